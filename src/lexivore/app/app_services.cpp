/*
 * Keeps the ordered list of built-in services and hands it to the service handler in one call. In
 * builds with LEXIVORE_TESTING the list first passes through with_test_services, which can append
 * a service whose set-up fails on purpose. The handler then meets that failure after the real
 * services, with the list itself unchanged.
 */
#include "lexivore/app/app_services.h"

#include <string_view>

#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/bookshelf/gui/bookshelf_service.h"
#include "lexivore/epub_serve/gui/epub_serve_service.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/ocr/ocr_service.h"
#include "lexivore/otau/gui/otau_service.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/test_hooks.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/webservices/gui/url_open_service.h"
#include "lexivore/webservices/gui/webservices_base_service.h"
#include "lexivore/webservices/gui/wikipedia_service.h"

namespace lexivore {

#ifdef LEXIVORE_TESTING
namespace {
// LEXIVORE_TEST_FAILING_SERVICE: a service that connects receivers and then fails its set-up.
class FailingTestService final : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "failing_test_service";
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    // Connects before it throws, so the failure leaves three receivers behind for the handler to
    // deal with. An error line from `fired` in the log means that a receiver was still connected
    // when its signal was sent.
    void post_init() override {
        const auto fired = [] { get_logger("service")->error("failing_test_service receiver fired"); };
        connect(signals::app_started, fired);
        connect(signals::app_window_shown, fired);
        connect(signals::app_shuttingdown, fired);
        throw RuntimeError("Set-up failure injected into failing_test_service");
    }
};

// Takes the list by value: the test service is added to a copy, and BUILTIN_SERVICES stays as it
// is.
std::vector<service::ServiceClass> with_test_services(std::vector<service::ServiceClass> classes) {
    if (test_hooks::failing_service()) {
        classes.push_back(service::service_class<FailingTestService>());
    }
    return classes;
}
}  // namespace
#endif

// Filled during static initialisation, so the static initialisers of other source files must not
// read it. Register it only once main() runs.
const std::vector<service::ServiceClass> BUILTIN_SERVICES = {
    service::service_class<otau::gui::OTAUService>(),
    service::service_class<text_to_speech::TextToSpeechService>(),
    service::service_class<annotation::gui::AnnotationService>(),
    service::service_class<webservices::gui::WebservicesBaseService>(),
    service::service_class<ocr::OCRSettingsService>(),
    service::service_class<ocr::OCRService>(),
    service::service_class<bookshelf::gui::BookshelfService>(),
    service::service_class<webservices::gui::UrlOpenService>(),
    service::service_class<webservices::gui::WikipediaService>(),
    service::service_class<epub_serve::gui::EpubServeService>(),  // last
};

void register_builtin_services(service::ServiceHandler& handler) {
#ifdef LEXIVORE_TESTING
    handler.register_services(with_test_services(BUILTIN_SERVICES));
#else
    handler.register_services(BUILTIN_SERVICES);
#endif
}

}  // namespace lexivore
