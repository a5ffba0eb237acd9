/*
 * Hands out addresses of symbols from shared objects that are opened on first request. A request
 * takes one mutex, looks the name up in a process-wide map of dlopen handles, opens the file from
 * the first folder where that works if the name is new, and then asks dlsym. Nothing here closes a
 * handle, so an address stays usable for the life of the process.
 */
#include "lexivore/utils/loadable_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::utils {

namespace {
std::mutex& modules_mutex() {
    static std::mutex mutex;
    return mutex;
}
// The transparent std::less<> lets find and contains take a string_view without building a
// std::string.
std::map<std::string, void*, std::less<>>& loaded_modules() {
    static std::map<std::string, void*, std::less<>> modules;
    return modules;
}
}  // namespace

std::vector<std::filesystem::path> module_folders() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(executable.parent_path() / "modules");
#ifdef LEXIVORE_MODULE_DIR
    folders.emplace_back(LEXIVORE_MODULE_DIR);
#endif
    return folders;
}

void* module_symbol(std::string_view name, const char* symbol) {
    // Held across dlopen as well, so two threads cannot load the same module twice. A module's
    // static initialisers must therefore not call back into this function.
    std::lock_guard lock(modules_mutex());
    auto& modules = loaded_modules();
    auto found = modules.find(name);
    if (found == modules.end()) {
        const std::string file = fmt::format("lib{}.so", name);
        void* handle = nullptr;
        std::string errors;
        for (const auto& folder : module_folders()) {
            std::error_code ec;
            const auto path = folder / file;
            // A missing file adds nothing to `errors`; only a failed dlopen does, so an empty text
            // below means that no folder had the file.
            if (!std::filesystem::exists(path, ec)) continue;
            // Global: the module's libraries are then found by name too (the web view looks up
            // WebKit's settings call that way).
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (handle != nullptr) break;
            const char* error = dlerror();
            errors += fmt::format(" {}: {}", path.string(), error ? error : "unknown error");
        }
        if (handle == nullptr) {
            throw RuntimeError(fmt::format("Cannot load the module {}.{}", file,
                                           errors.empty() ? " It was not found." : errors));
        }
        get_logger("utils")->debug("Loaded the module {}", file);
        found = modules.emplace(std::string(name), handle).first;
    }
    void* address = dlsym(found->second, symbol);
    if (address == nullptr) {
        throw RuntimeError(fmt::format("The module {} has no {}", name, symbol));
    }
    return address;
}

bool module_loaded(std::string_view name) {
    std::lock_guard lock(modules_mutex());
    return loaded_modules().contains(name);
}

}  // namespace lexivore::utils
