/*
 * Answers questions about the running process: where its executable is, whether it runs from a
 * source tree, how it is packaged and whether it is the main process. The answers build on each
 * other, from the executable's path to the marker file beside it to the packaging mode. They are
 * worked out on first use and kept in function-local statics, so later changes to the files or the
 * desktop are not seen.
 */
#include "lexivore/runtime.h"

#include <fstream>
#include <iterator>
#include <string>

#include "lexivore/errors.h"
#include "lexivore/platforms/win32/registry_uninstall.h"

namespace lexivore {

namespace fs = std::filesystem;

namespace {
struct SourceMarker {
    bool present = false;
    fs::path source_root;
    fs::path stage;
};

const SourceMarker& source_marker() {
    static const SourceMarker marker = [] {
        SourceMarker m;
        std::ifstream in(executable_path().parent_path() / "lexivore.source");
        std::string line;
        while (std::getline(in, line)) {
            // Any line at all sets this, even one with an unknown key; a missing or empty file
            // leaves it false.
            m.present = true;
            // The prefix is 12 characters long, so "source_root=/src/app" gives "/src/app". The
            // last such line wins.
            if (line.rfind("source_root=", 0) == 0) m.source_root = line.substr(12);
            if (line.rfind("stage=", 0) == 0) m.stage = line.substr(6);
        }
        return m;
    }();
    return marker;
}
}  // namespace

const fs::path& executable_path() {
    static const fs::path path = [] {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        // A throw leaves the static uninitialized, so the next call tries again.
        if (ec) throw OSError("Cannot find the running executable: " + ec.message(), ec.value());
        return p;
    }();
    return path;
}

bool is_frozen() { return !source_marker().present; }
const fs::path& source_root() { return source_marker().source_root; }
const fs::path& stage_path() { return source_marker().stage; }

PackagingMode decide_packaging_mode(bool is_frozen, platforms::win32::RegistryBackend* registry,
                                    const fs::path& exe_folder, bool portable_marker_present) {
    if (!is_frozen) return PackagingMode::Source;
    const bool portable =
        portable_marker_present ||
        (registry && !platforms::win32::is_registered_install(*registry, exe_folder));
    return portable ? PackagingMode::Portable : PackagingMode::Installed;
}

bool is_running_portable() {
    static const bool portable = platforms::backend().is_running_portable();
    return portable;
}

PackagingMode current_packaging_mode() {
    // The source check comes first, so the platform backend is not asked in a source run.
    static const PackagingMode mode = !is_frozen()           ? PackagingMode::Source
                                      : is_running_portable() ? PackagingMode::Portable
                                                              : PackagingMode::Installed;
    return mode;
}

bool is_high_contrast_active() {
    static const bool active = [] {
        try {
            return platforms::backend().is_high_contrast_active();
        } catch (...) {
            // A failed query counts as off, and that answer is kept as well.
            return false;
        }
    }();
    return active;
}

bool is_main_process_cmdline(std::string_view cmdline) {
    const auto end_of_first = cmdline.find('\0');
    // No NUL means there is no argument after the program name, which is also how an unreadable
    // command line, read as empty, arrives here.
    if (end_of_first == std::string_view::npos) return true;
    auto rest = cmdline.substr(end_of_first + 1);
    // Only the first argument is compared: "app\0doc.txt\0" yields "doc.txt". A worker must
    // therefore be started with its marker argument in first place.
    return rest.substr(0, rest.find('\0')) != kWorkerChildArgument;
}

bool is_in_main_process() {
    static const bool main = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        return is_main_process_cmdline(cmdline);
    }();
    return main;
}

}  // namespace lexivore
