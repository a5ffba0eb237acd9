#include "lexivore/runtime.h"

#include <fstream>
#include <string>

#include "lexivore/errors.h"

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
            m.present = true;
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
        if (ec) throw OSError("Cannot find the running executable: " + ec.message(), ec.value());
        return p;
    }();
    return path;
}

bool is_frozen() { return !source_marker().present; }
const fs::path& source_root() { return source_marker().source_root; }
const fs::path& stage_path() { return source_marker().stage; }

PackagingMode current_packaging_mode() {
    static const PackagingMode mode = is_frozen() ? PackagingMode::Installed : PackagingMode::Source;
    return mode;
}

}  // namespace lexivore
