#include "lexivore/ocr_engines/ocr_credentials.h"

#include <mutex>

#include "lexivore/config/config_provider.h"

namespace lexivore::ocr_engines {

namespace {
std::mutex lookup_mutex;
SecretLookup secret_lookup;
}  // namespace

std::string read_ocr_setting(std::string_view key) {
    const auto provider = config::conf();
    if (!provider) return {};
    return config::get_or<std::string>(*provider, "ocr", std::string(key), std::string());
}

std::string read_ocr_secret(std::string_view key) {
    SecretLookup lookup;
    {
        std::lock_guard lock(lookup_mutex);
        lookup = secret_lookup;
    }
    if (lookup) {
        if (auto value = lookup(key); value && !value->empty()) return *value;
    }
    return read_ocr_setting(key);
}

void set_secret_lookup(SecretLookup lookup) {
    std::lock_guard lock(lookup_mutex);
    secret_lookup = std::move(lookup);
}

}  // namespace lexivore::ocr_engines
