// What every fuzz program shares: a private home folder (caches land there, never in the
// user's), the formats registered once, and quiet logs.
#pragma once

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lexivore/document/format_registry.h"

namespace lexivore::fuzz {

inline const std::filesystem::path& work_folder() {
    static const std::filesystem::path folder = [] {
        std::string place = (std::filesystem::temp_directory_path() / "lexivore-fuzz-XXXXXX").string();
        if (::mkdtemp(place.data()) == nullptr) std::abort();
        return std::filesystem::path(place);
    }();
    return folder;
}

// Called from LLVMFuzzerInitialize, before any thread exists.
inline void initialise() {
    const auto home = work_folder() / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    spdlog::set_level(spdlog::level::off);
    document::register_document_formats();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as a file of that name in the work folder, replaced on each run.
inline std::filesystem::path write_input(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const auto path = work_folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace lexivore::fuzz
