// Running the real `lexivore` executable under the test display, with its own folders.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lexivore/platforms/process.h"
#include "support/test_env.h"

namespace lexivore::testing::e2e {

namespace fs = std::filesystem;
namespace lx = lexivore::platforms;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One run of the program: a private data folder (or, installed, a private HOME), a record of
// its start-up signals and its captured standard streams.
class ProgramRun {
public:
    explicit ProgramRun(std::string prefix = "run") : dir_(make_temp_dir(prefix)) {
        env_ = lx::current_environment();
        env_["LEXIVORE_TEST_DATA_DIR"] = (dir_ / "data").string();
        env_["LEXIVORE_TEST_SIGNAL_RECORD"] = signals_file().string();
        env_.erase("LEXIVORE_DEBUG");
    }

    const fs::path& dir() const { return dir_; }
    fs::path data() const { return dir_ / "data"; }
    fs::path logs() const { return data() / "logs"; }
    fs::path signals_file() const { return dir_ / "signals.txt"; }
    std::string app_log() const { return read_text(logs() / "lexivore.log"); }
    std::string stderr_text() const { return read_text(dir_ / "stderr.txt"); }
    std::vector<std::string> signals() const { return read_lines(signals_file()); }

    ProgramRun& set(const std::string& name, const std::string& value) {
        env_[name] = value;
        return *this;
    }
    ProgramRun& unset(const std::string& name) {
        env_.erase(name);
        return *this;
    }
    // A packaged copy: the executable with the program folder's data (resources, database
    // migrations) but without the source marker, data under a new HOME.
    ProgramRun& installed() {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        // A link where the file system allows it: the executable is large.
        std::error_code linked;
        fs::create_hard_link(LEXIVORE_EXECUTABLE, bin / "lexivore", linked);
        if (linked) fs::copy_file(LEXIVORE_EXECUTABLE, bin / "lexivore", fs::copy_options::overwrite_existing);
        const fs::path stage = fs::path(LEXIVORE_BINARY_DIR) / "stage";
        for (const char* folder : {"resources", "db_migrations"}) {
            fs::copy(stage / folder, bin / folder,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        executable_ = bin / "lexivore";
        home_ = dir_ / "home";
        fs::create_directories(*home_);
        env_["HOME"] = home_->string();
        env_["XDG_DATA_HOME"] = (*home_ / ".local" / "share").string();
        env_.erase("LEXIVORE_TEST_DATA_DIR");
        return *this;
    }
    fs::path home() const { return home_.value_or(fs::path()); }
    fs::path installed_logs() const { return home() / ".local" / "share" / "lexivore" / "logs"; }

    // Standard output and error both on `fd` (a terminal, say) instead of the two files.
    ProgramRun& streams_on(int fd) {
        streams_fd_ = fd;
        return *this;
    }

    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{executable_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        lx::SpawnOptions options;
        options.executable = argv.front();
        options.argv = argv;
        options.env = &env_;
        if (streams_fd_) {
            options.fds = {{*streams_fd_, 1}, {*streams_fd_, 2}};
            pid_ = lx::spawn(options);
            return;
        }
        const int out = ::open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.fds = {{out, 1}, {err, 2}};
        pid_ = lx::spawn(options);
        ::close(out);
        ::close(err);
    }

    // The exit code, or -signal; nothing when it did not end in time (it is then killed).
    std::optional<int> wait(std::chrono::milliseconds timeout = 60s) {
        auto status = lx::wait_for_exit(pid_, timeout);
        if (!status) {
            lx::terminate_and_reap(pid_, 1s);
            return std::nullopt;
        }
        return lx::returncode_of(*status);
    }

    std::optional<int> run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s) {
        start(args);
        return wait(timeout);
    }

    // Waits until the signal record holds `id`.
    bool wait_for_signal(const std::string& id, std::chrono::milliseconds timeout = 30s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& line : signals()) {
                if (line == id) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void send(int signal_number) { ::kill(pid_, signal_number); }

private:
    fs::path dir_;
    fs::path executable_ = LEXIVORE_EXECUTABLE;
    std::optional<fs::path> home_;
    lx::Environment env_;
    std::optional<int> streams_fd_;
    pid_t pid_ = -1;
};

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The log without the error line that every run from a source tree has: the update service's
// check is false there, which the service handler reports at error level.
inline std::string without_expected_errors(std::string log) {
    const std::string expected = "ERROR - lexivore.service";
    for (auto at = log.find(expected); at != std::string::npos; at = log.find(expected, at)) {
        const auto end = log.find("Service otau check returned false.", at);
        if (end == std::string::npos || log.find('\n', at) < end - 1) {
            at += expected.size();
            continue;
        }
        log.erase(at, expected.size());
    }
    return log;
}

inline const std::string kAtspiHelper = LEXIVORE_SOURCE_DIR "/tests/e2e/atspi_helper.py";

// Waits over AT-SPI for a window of the program showing `text`, writes its texts to `output` and
// presses the button; 0 when pressed.
inline int press_dialog_button(const std::string& text, const std::string& button,
                               const std::string& output) {
    const auto result = lx::run_process({"/usr/bin/python3", kAtspiHelper, "press", text, button}, {},
                                        std::chrono::milliseconds(60s));
    std::ofstream(output) << result.stdout_bytes << result.stderr_bytes;
    return result.returncode;
}

// "<role>: <name>" of every accessible object of the program.
inline std::string accessible_objects() {
    return lx::run_process({"/usr/bin/python3", kAtspiHelper, "dump"}, {},
                           std::chrono::milliseconds(60s))
        .stdout_bytes;
}

}  // namespace lexivore::testing::e2e
