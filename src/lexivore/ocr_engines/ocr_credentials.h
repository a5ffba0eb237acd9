// The cloud engines' credentials, read at every recognition so that a change in the settings
// applies to the next one.
#pragma once

#include <string>
#include <string_view>

namespace lexivore::ocr_engines {

// A key of the section "ocr"; empty when unset or there is no configuration.
std::string read_ocr_setting(std::string_view key);

// A secret key of the section "ocr": the credential store's value when it holds one, else the
// value still found in the configuration file (credential_store.h).
std::string read_ocr_secret(std::string_view key);

}  // namespace lexivore::ocr_engines
