/*
 * Keeps secrets by key in one of two interchangeable back ends, the desktop's Secret Service or a
 * JSON file, and empties their old place in the configuration. The first call to credential_store
 * picks the back end for the life of the process. Failures to reach it surface as RuntimeError,
 * which reading a setting turns into a warning and saving a setting passes on. Both the move and
 * the save write the store before they empty the configuration key, so a failed write leaves the
 * configured value in place.
 */
#include "lexivore/ocr_engines/credential_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/test_hooks.h"
#include "lexivore/utils/files.h"

namespace lexivore::ocr_engines {

namespace fs = std::filesystem;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.credential_store");
    return instance;
}

// Reads and writes must share this schema and its single attribute "key": libsecret matches items
// by both, so changing the schema name would make values saved earlier impossible to find.
const SecretSchema* schema() {
    static const SecretSchema s{
        "org.emberlynxes.lexivore.ocr",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

class SecretServiceStore final : public CredentialStore {
  public:
    std::optional<std::string> read(std::string_view key) override {
        const std::string k(key);
        GError* error = nullptr;
        gchar* value =
            secret_password_lookup_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
        // A null value means either a failed lookup or no stored item, so the error has to be
        // examined first; only a null without an error counts as "no value".
        if (error != nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw RuntimeError("The credential store is not available: " + message);
        }
        if (value == nullptr) return std::nullopt;
        std::string out(value);
        // The password belongs to libsecret's allocator and is released with its own function,
        // after the copy has been made.
        secret_password_free(value);
        return out;
    }
    void write(std::string_view key, std::string_view value) override {
        const std::string k(key);
        const std::string v(value);
        const std::string label = "Lexivore OCR " + k;
        GError* error = nullptr;
        // Storing under a key that already has an item replaces that item, so a changed password
        // does not leave a duplicate behind.
        const gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       v.c_str(), nullptr, &error, "key", k.c_str(), nullptr);
        // The call can also report failure without filling in an error; the message then ends in
        // "refused".
        if (error != nullptr || !ok) {
            const std::string message = error ? error->message : "refused";
            if (error) g_error_free(error);
            throw RuntimeError("The credential store is not available: " + message);
        }
    }
};

// Test builds: a JSON object in a file only this user may read.
class JsonFileStore final : public CredentialStore {
  public:
    explicit JsonFileStore(fs::path file) : file_(std::move(file)) {}
    std::optional<std::string> read(std::string_view key) override {
        std::lock_guard lock(mutex_);
        const auto data = load();
        auto it = data.find(std::string(key));
        // A value of another JSON type, such as a number, is treated like a missing key.
        if (it == data.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    void write(std::string_view key, std::string_view value) override {
        std::lock_guard lock(mutex_);
        // The whole object is loaded and written back, so the other keys survive a change to one
        // of them.
        auto data = load();
        data[std::string(key)] = std::string(value);
        try {
            if (!fs::exists(file_)) {
                // O_EXCL and O_NOFOLLOW make this create a new file or do nothing, and mode 0600
                // limits a new file to its owner before any secret is written.
                const int fd =
                    ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
                if (fd >= 0) ::close(fd);
            }
            utils::write_file_atomically(file_, data.dump());
        } catch (const std::exception& e) {
            throw RuntimeError(std::string("The credential store is not available: ") + e.what());
        }
    }

  private:
    nlohmann::json load() const {
        std::error_code ec;
        // No file yet means an empty store, while something else at that path, such as a
        // directory, is an error.
        if (!fs::is_regular_file(file_, ec)) {
            if (fs::exists(file_, ec)) throw RuntimeError("The credential store is not available");
            return nlohmann::json::object();
        }
        std::ifstream in(file_, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so reads as an empty store.
        auto data = nlohmann::json::parse(text, nullptr, false);
        return data.is_object() ? data : nlohmann::json::object();
    }
    fs::path file_;
    std::mutex mutex_;
};

}  // namespace

CredentialStore& credential_store() {
    static const std::unique_ptr<CredentialStore> store = []() -> std::unique_ptr<CredentialStore> {
        if (auto file = test_hooks::credential_file())
            return std::make_unique<JsonFileStore>(*file);
        return std::make_unique<SecretServiceStore>();
    }();
    return *store;
}

std::string read_secret_setting(std::string_view key) {
    const auto provider = config::conf();
    const std::string in_file =
        provider ? config::get_or<std::string>(*provider, "ocr", key, std::string())
                 : std::string();
    try {
        // A stored value wins over one in the configuration, which is then neither moved nor
        // emptied.
        if (auto stored = credential_store().read(key)) return *stored;
        if (!in_file.empty() && provider) {
            credential_store().write(key, in_file);
            provider->set("ocr", std::string(key), config::Value(std::string()));
            config::save();
        }
    } catch (const std::exception& error) {
        logger()->warn("The setting ocr.{} stays in the configuration file: {}", key, error.what());
    }
    // The value was copied before the key was emptied, so this is right after a successful move as
    // well as after a failure; it is empty when neither place has a value.
    return in_file;
}

void save_secret_setting(std::string_view key, std::string_view value) {
    credential_store().write(key, value);
    if (auto provider = config::conf()) {
        provider->set("ocr", std::string(key), config::Value(std::string()));
    }
}

}  // namespace lexivore::ocr_engines
