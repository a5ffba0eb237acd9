// Recognition of the reader's current page as the OCR menu runs it, without the window: the
// kept options, the page cache, automatic OCR at page turns, and what the user hears and sees
// when a recognition ends. The window side supplies the options dialog, the modal wait notice
// and the reader's page; everything else goes through the View.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/document/image_io.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/ocr_engines/ocr_manager.h"
#include "lexivore/reader/view.h"

namespace lexivore::ocr_engines {

struct OcrPageFlowHooks {
    // The options dialog over the window; nothing when cancelled.
    std::function<std::optional<OcrOptions>(OcrEngineClass engine,
                                            const std::vector<i18n::LocaleInfo>& languages,
                                            const std::optional<OcrOptions>& last, bool force_save)>
        ask_options;
    // The reader's current page (0-based); nothing without a document.
    std::function<std::optional<std::size_t>()> current_page;
    std::function<document::ImageIO(std::size_t page, double zoom_factor)> page_image;
    // Runs `work` off the GUI thread behind the modal notice "Running OCR, please wait...",
    // whose Escape calls `on_escape` (true hides it); `done` runs later on the GUI thread.
    std::function<void(std::function<OcrResult()> work, std::function<bool()> on_escape,
                       std::function<void(const Future<OcrResult>&)> done)>
        run_with_notice;
};

class OcrPageFlow : public OCRManagerMixin {
  public:
    OcrPageFlow(View& view, OcrPageFlowHooks hooks);

    // The kept options, else the dialog's answer (kept when it says so, or with force_save).
    std::optional<OcrOptions> _get_ocr_options(bool from_cache = true, bool force_save = false);
    std::optional<OcrOptions> _get_ocr_options_from_dlg(const std::optional<OcrOptions>& last,
                                                        bool force_save);

    // F4: the cached text at once, else a recognition whose text shows if its page is still
    // current when it ends.
    void scan_current_page();
    // Recognises `request` behind the wait notice; `completion` gets a successful result on the
    // GUI thread. A request cancelled by Escape never reaches it, even when it ends late.
    void _run_ocr(OcrRequest request, std::function<void(const OcrResult&)> completion);

    // Ctrl-F4 after the toggle: answers whether automatic OCR stays on.
    bool set_automatic_ocr(bool checked);
    bool automatic_ocr() const { return automatic_ocr_; }

    // Receivers of the reader and of speech.
    void on_page_changed();
    void on_unloaded();
    bool should_auto_navigate_to_next_page() const { return !automatic_ocr_; }

    // Change OCR Options...
    void change_options() { _get_ocr_options(false); }

    // Whether a recognition's notice is up (shutdown dismisses it).
    bool is_running() const { return running_ != 0; }
    // The running recognition's result is dropped when it comes, without a word (shutdown).
    void forget_running();

  private:
    void process_result(std::uint64_t token, const Future<OcrResult>& outcome,
                        const std::function<void(const OcrResult&)>& completion);

    View& view_;
    OcrPageFlowHooks hooks_;
    bool automatic_ocr_ = false;
    std::uint64_t last_token_ = 0;
    std::uint64_t running_ = 0;
    std::set<std::uint64_t> cancelled_;
    // Results that come after the flow is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lexivore::ocr_engines
