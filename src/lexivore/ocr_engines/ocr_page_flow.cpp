/*
 * Takes a page from options to shown text: it gets the options, tries the page cache, and
 * otherwise builds a request and runs it behind the notice. Each run gets a token, which ties its
 * later outcome to whether it is still running or was cancelled. Outcomes meet in process_result,
 * which either hands the text to the completion or reports the failure. Automatic OCR reuses the
 * same path at page turns, relying on options kept beforehand so that the dialog need not return.
 */
#include "lexivore/ocr_engines/ocr_page_flow.h"

#include <utility>

#include "lexivore/announce.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/signals.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::ocr_engines {

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.ocr_page_flow");
    return instance;
}

}  // namespace

OcrPageFlow::OcrPageFlow(View& view, OcrPageFlowHooks hooks)
    : view_(view), hooks_(std::move(hooks)) {}

std::optional<OcrOptions> OcrPageFlow::_get_ocr_options(bool from_cache, bool force_save) {
    // Copied before anything is reset, so the dialog can still be given the previous choice.
    const std::optional<OcrOptions> last = stored_options;
    if (!from_cache) init_saved_options();
    if (stored_options) return stored_options;
    auto answer = _get_ocr_options_from_dlg(last, force_save);
    if (answer && (answer->store_options || force_save)) {
        stored_options = answer;
    } else {
        // An answer meant for one use is still returned, but the next scan asks again.
        stored_options.reset();
    }
    return answer;
}

std::optional<OcrOptions> OcrPageFlow::_get_ocr_options_from_dlg(
    const std::optional<OcrOptions>& last, bool force_save) {
    // This also clears the kept options and the page cache, which is why the caller passes its own
    // copy of the last options.
    _init_ocr_engine();
    if (current_ocr_engine == nullptr) return std::nullopt;
    std::vector<i18n::LocaleInfo> languages;
    try {
        languages = current_ocr_engine->get_sorted_languages();
    } catch (const std::exception& error) {
        log_exception(*logger(), "Could not list the recognition languages", error);
    }
    // A failure to list languages ends here too, since the list is then still empty.
    if (languages.empty()) {
        view_.notify_user(_("No Languages for OCR"),
                          _("No language for OCR is present.\nPlease checkout Lexivore user manual "
                            "to learn how to add new languages."),
                          View::MessageIcon::Error);
        return std::nullopt;
    }
    saved_scanned_pages.clear();
    return hooks_.ask_options(current_ocr_engine, languages, last, force_save);
}

void OcrPageFlow::scan_current_page() {
    const auto options = _get_ocr_options();
    if (!options) {
        announce(_("Canceled"), true);
        return;
    }
    const auto page = hooks_.current_page();
    if (!page) return;
    // The dialog path empties this cache before asking, so texts carry over from one scan to the
    // next when the options are kept.
    if (auto cached = saved_scanned_pages.get(*page)) {
        view_.set_content(*cached);
        return;
    }
    // The page index travels as the cookie, which lets the completion know its page after the
    // reader has moved on.
    OcrRequest request(options->languages, hooks_.page_image(*page, options->zoom_factor),
                       options->image_processing_pipelines, static_cast<std::int64_t>(*page),
                       options->engine_options);
    _run_ocr(std::move(request), [this](const OcrResult& result) {
        const auto index = static_cast<std::size_t>(result.cookie().value_or(-1));
        const std::u32string text = utils::utf8_to_utf32(result.recognized_text);
        // Stored even when the reader has left the page, so that turning back finds the text.
        saved_scanned_pages.put(index, text);
        // With no document the hook gives an empty optional, which equals no index, so the view is
        // left alone.
        if (hooks_.current_page() == index) {
            view_.set_content(text);
            view_.set_text_direction(result.ocr_request.language().is_rtl());
        }
    });
}

void OcrPageFlow::_run_ocr(OcrRequest request, std::function<void(const OcrResult&)> completion) {
    // The engine of the options in use: kept options keep theirs.
    OcrEngineClass engine = current_ocr_engine ? current_ocr_engine : first_available_engine();
    if (engine == nullptr) return;
    // Tokens start at 1, which leaves 0 in running_ to mean that nothing runs.
    const std::uint64_t token = ++last_token_;
    running_ = token;
    signals::ocr_started.send(view_.as_sender());
    play_sound("ocr_start");
    hooks_.run_with_notice(
        [engine, request = std::move(request)] {
            // The work holds its own request and the engine pointer, not the flow, because it runs
            // off the GUI thread.
            return engine->preprocess_and_recognize(request);
        },
        [this, token] {
            // Escape does not stop the engine; it marks the token so that the outcome is discarded
            // on arrival.
            cancelled_.insert(token);
            if (running_ == token) running_ = 0;
            announce(_("OCR canceled"), true);
            play_sound("ocr_end");
            return true;
        },
        [this, alive = std::weak_ptr<bool>(alive_), token,
         completion = std::move(completion)](const Future<OcrResult>& outcome) {
            // Checked before any member is used, since the flow may have been destroyed while the
            // work ran.
            if (alive.expired()) return;
            process_result(token, outcome, completion);
        });
}

void OcrPageFlow::forget_running() {
    if (running_ == 0) return;
    // The same mark as Escape leaves, but without speech or sound; ocr_ended still goes out when
    // the outcome arrives.
    cancelled_.insert(running_);
    running_ = 0;
}

void OcrPageFlow::process_result(std::uint64_t token, const Future<OcrResult>& outcome,
                                 const std::function<void(const OcrResult&)>& completion) {
    // A late outcome must not clear a newer run: if 3 was cancelled and 4 has started, running_
    // stays 4 when 3 ends.
    if (running_ == token) running_ = 0;
    // Erasing both tests the mark and removes it, so the set does not grow with finished runs.
    if (cancelled_.erase(token) != 0) {
        signals::ocr_ended.send(view_.as_sender(), {true});
        return;
    }
    try {
        const OcrResult& result = outcome.get();
        // Called inside the try, so an exception from the completion is reported like one from the
        // engine.
        completion(result);
    } catch (const OcrAuthenticationError& error) {
        signals::ocr_ended.send(view_.as_sender(), {true});
        view_.notify_user(_("Authentication Error"), error.what(), View::MessageIcon::Error);
        return;
    } catch (const OcrNetworkError& error) {
        signals::ocr_ended.send(view_.as_sender(), {true});
        view_.notify_user(_("Network Error"), error.what(), View::MessageIcon::Error);
        return;
    } catch (const OcrProcessingError& error) {
        signals::ocr_ended.send(view_.as_sender(), {true});
        view_.notify_user(_("OCR Service Error"), error.what(), View::MessageIcon::Error);
        return;
    } catch (const std::exception& error) {
        log_exception(*logger(), "An unexpected error occurred during OCR.", error);
        signals::ocr_ended.send(view_.as_sender(), {true});
        view_.notify_user(
            _("Error"),
            _("An unexpected error occurred during OCR. Please check the logs for details."),
            View::MessageIcon::Error);
        return;
    }
    play_sound("ocr_end");
    announce(_("Scan finished."), true);
    view_.focus_content_view();
    signals::ocr_ended.send(view_.as_sender(), {false});
}

bool OcrPageFlow::set_automatic_ocr(bool checked) {
    automatic_ocr_ = checked;
    if (checked && !stored_options) {
        // The answer is kept whatever its own store flag says; otherwise each page turn would open
        // the dialog.
        if (!_get_ocr_options(false, true)) {
            announce(_("Automatic OCR setup canceled."), true);
            automatic_ocr_ = false;
            return false;
        }
    }
    if (automatic_ocr_) {
        announce(_("Automatic OCR is enabled"));
        // A page that already has text is not scanned at once.
        if (view_.is_empty()) scan_current_page();
    } else {
        announce(_("Automatic OCR is disabled"));
    }
    return automatic_ocr_;
}

void OcrPageFlow::on_page_changed() {
    if (automatic_ocr_) scan_current_page();
}

void OcrPageFlow::on_unloaded() {
    init_saved_options();
    automatic_ocr_ = false;
}

}  // namespace lexivore::ocr_engines
