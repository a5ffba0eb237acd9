/*
 * Starts from the default hosts of the header and, only in builds with test hooks enabled,
 * replaces the fields whose hook yields a URL; a service without an override keeps its default
 * host.
 */
#include "lexivore/ocr_engines/cloud_endpoints.h"

#include "lexivore/test_hooks.h"

namespace lexivore::ocr_engines {

CloudEndpoints cloud_endpoints() {
    CloudEndpoints endpoints;
    if constexpr (test_hooks::enabled) {
        const auto apply = [](std::string& field, const char* name) {
            if (auto url = test_hooks::cloud_endpoint(name)) field = *url;
        };
        apply(endpoints.baidu, "baidu");
        apply(endpoints.vivo_gateway, "vivo");
        apply(endpoints.nvdacn_signing, "nvdacn");
        apply(endpoints.project_files, "project_files");
        apply(endpoints.tesseract_models, "tesseract_models");
    }
    return endpoints;
}

}  // namespace lexivore::ocr_engines
