/*
 * Builds one temporary folder tree per test program, points the environment at it, and offers file
 * helpers for tests. A namespace-scope constant forces the tree into being during static
 * initialisation, and a function-local static holds it until exit, when the tree is deleted.
 * Folders for single tests are made inside the same tree, so they go with it.
 */
#include "support/test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lexivore::testing {

namespace fs = std::filesystem;

namespace {
// Runs before main (and before any test reads the environment): the program's own sandbox.
struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "lexivore-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string; afterwards tmpl holds
        // the real path.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        for (const char* sub : {"home", "data", "config", "cache", "runtime", "tmp"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("LEXIVORE_TEST_DATA_DIR", (root / "appdata").c_str(), 1);
    }
    ~Sandbox() {
        std::error_code ec;
        // The error_code overload keeps a failed deletion from throwing out of a destructor at
        // exit.
        fs::remove_all(root, ec);
    }
};
Sandbox& sandbox() {
    static Sandbox s;
    return s;
}
[[maybe_unused]] const bool kSandboxReady = (sandbox(), true);
}  // namespace

fs::path make_temp_dir(const std::string& prefix) {
    // The counter keeps folders with the same prefix apart: t-0, then t-1.
    static std::atomic<int> counter{0};
    fs::path dir = sandbox().root / "tmp" / (prefix + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir;
}

fs::path write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace lexivore::testing
