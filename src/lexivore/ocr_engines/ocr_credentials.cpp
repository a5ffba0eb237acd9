/*
 * Looks keys up in the "ocr" section, plain ones through the configuration provider and secret
 * ones through the credential store, keeping nothing between calls.
 */
#include "lexivore/ocr_engines/ocr_credentials.h"

#include "lexivore/config/config_provider.h"
#include "lexivore/ocr_engines/credential_store.h"

namespace lexivore::ocr_engines {

std::string read_ocr_setting(std::string_view key) {
    const auto provider = config::conf();
    if (!provider) return {};
    return config::get_or<std::string>(*provider, "ocr", std::string(key), std::string());
}

std::string read_ocr_secret(std::string_view key) { return read_secret_setting(key); }

}  // namespace lexivore::ocr_engines
