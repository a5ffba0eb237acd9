// The built-in services, registered in this order once the main window exists.
#pragma once

#include <vector>

#include "lexivore/service/service.h"

namespace lexivore {

namespace service {
class ServiceHandler;
}

// Update check, text-to-speech, annotation, web-services base, OCR settings, OCR, bookshelf,
// URL open, Wikipedia, EPUB web viewer: each joins this list when it exists.
extern const std::vector<service::ServiceClass> BUILTIN_SERVICES;

void register_builtin_services(service::ServiceHandler& handler);

}  // namespace lexivore
