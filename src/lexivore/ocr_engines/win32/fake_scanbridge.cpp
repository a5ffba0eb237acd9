/*
 * Plays the native recogniser when LEXIVORE_TESTING is defined: its answers depend on the tag and
 * the image size, not on what the pixels show. Creating and recognising write their log line first
 * and fail on demand afterwards, so a test finds failed calls in the log too.
 */
#include "lexivore/ocr_engines/win32/fake_scanbridge.h"

#ifdef LEXIVORE_TESTING

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/test_hooks.h"

namespace lexivore::ocr_engines::win32 {

namespace {

void log_call(const std::string& line) {
    if (const auto file = test_hooks::variable("LEXIVORE_TEST_SCANWELL_LOG"))
        test_hooks::record_line(*file, line);
}

// An unset variable equals no name, so nothing fails by default. The whole value is compared, so
// one setting makes one kind of call fail.
bool fails(std::string_view call) {
    return test_hooks::variable("LEXIVORE_TEST_SCANWELL_FAIL") == std::string(call);
}

class FakeRecognizer : public ScanbridgeRecognizer {
  public:
    explicit FakeRecognizer(std::string tag) : tag_(std::move(tag)) {}
    std::string recognize(std::span<const std::uint8_t> rgba, int width, int height) override {
        log_call(fmt::format("recognize {} {}x{} {}", tag_, width, height, rgba.size()));
        if (fails("recognize")) throw RuntimeError("The recogniser failed");
        // The signs are tested first because a negative int would become a huge size_t.
        // Multiplying as size_t keeps large images from overflowing int; 2x3 pixels need 2 * 3 * 4
        // = 24 bytes.
        if (width <= 0 || height <= 0 ||
            rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
            throw ValueError("The pixels are not RGBA of the given size");
        return fmt::format("Scanwell read {} {}x{}", tag_, width, height);
    }

  private:
    std::string tag_;
};

class FakeScanbridge : public Scanbridge {
  public:
    std::vector<std::string> get_supported_languages() const override {
        log_call("languages");
        std::vector<std::string> tags;
        const auto value = test_hooks::variable("LEXIVORE_TEST_SCANWELL_LANGUAGES");
        if (!value) return tags;
        // A view into `value`, which must outlive the loop. "en-US,,zh-CN" gives two tags, as the
        // empty middle piece is skipped; when no comma is left, substr takes the remainder and the
        // loop ends.
        std::string_view rest = *value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (const auto tag = rest.substr(0, comma); !tag.empty()) tags.emplace_back(tag);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return tags;
    }
    std::unique_ptr<ScanbridgeRecognizer> create_recognizer(const std::string& tag) const override {
        log_call("create " + tag);
        if (fails("create")) throw RuntimeError("No recogniser for " + tag);
        return std::make_unique<FakeRecognizer>(tag);
    }
    // Must begin with "10", or ScanwellEngine::check() would turn the fake down.
    std::string windows_version() const override { return "10.0.22631"; }
};

}  // namespace

std::shared_ptr<const Scanbridge> make_fake_scanbridge() {
    return std::make_shared<const FakeScanbridge>();
}

}  // namespace lexivore::ocr_engines::win32

#else

namespace lexivore::ocr_engines::win32 {
std::shared_ptr<const Scanbridge> make_fake_scanbridge() { return nullptr; }
}  // namespace lexivore::ocr_engines::win32

#endif
