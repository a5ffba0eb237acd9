// The user's credential store, where the two secret settings of the section `ocr` live
// ("baidu_secret_key", "vivo_nvdacn_pass"): the Secret Service through libsecret, or in test
// builds a private JSON file named by a test variable (child processes see it too). The calls
// may block (an unlock prompt): make them off the GUI thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lexivore::ocr_engines {

inline constexpr std::array<std::string_view, 2> SECRET_SETTING_KEYS{"baidu_secret_key",
                                                                     "vivo_nvdacn_pass"};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Nothing when the store holds no value; RuntimeError when the store cannot be reached.
    virtual std::optional<std::string> read(std::string_view key) = 0;
    // RuntimeError when the store cannot be reached or refuses.
    virtual void write(std::string_view key, std::string_view value) = 0;
};

// The process's store, picked once.
CredentialStore& credential_store();

// A secret setting: the store's value, else a value still in the configuration file. A file
// value is moved into the store at once (the file key emptied and saved); when the store
// cannot take it, it stays in the file and a warning is logged. Never logs the value.
std::string read_secret_setting(std::string_view key);
// Writes the store, then empties the key in the configuration (saved by the caller with the
// rest). RuntimeError when the store fails; the configuration is then untouched.
void save_secret_setting(std::string_view key, std::string_view value);

}  // namespace lexivore::ocr_engines
