// The executable's command line, run as a real process.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

int exit_code_of(const std::string& args) {
    const std::string command = std::string(LEXIVORE_EXECUTABLE) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, ExitCodes) {
    EXPECT_EQ(exit_code_of("--help"), 0);
    EXPECT_EQ(exit_code_of("--version"), 2);
    EXPECT_EQ(exit_code_of("--no-such-option"), 2);
}

}  // namespace
