// The command line: exit codes of the real executable, and the parsed arguments in-process.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lexivore/app/bootstrap.h"
#include "lexivore/command_line_args.h"
#include "lexivore/app/commandline_handler.h"
#include "lexivore/identity.h"
#include "lexivore/signals.h"

namespace lexivore {
namespace {

// Runs the built executable through the shell with its output thrown away. The value from
// std::system is a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
// WEXITSTATUS turns it back into 2. When the shell itself did not exit normally the result is -1,
// which matches no expected code.
int exit_code_of(const std::string& args) {
    const std::string command = std::string(LEXIVORE_EXECUTABLE) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, ExitCodes) {
    struct Case {
        const char* args;
        int code;
    };
    // A usage error gives 2: a missing or extra file name, an unknown word, or a flag given in the
    // wrong place, such as --debug after the subcommand.
    for (const auto& c : {Case{"--help", 0}, Case{"launcher --help", 0}, Case{"--version", 2},
                          Case{"--no-such-option", 2}, Case{"no-such-subcommand", 2},
                          Case{"launcher", 2}, Case{"benchmark", 2}, Case{"launcher a b", 2},
                          Case{"launcher a.txt --debug", 2}, Case{"benchmark a.txt --restarted", 2},
                          // Association flags exist only in an installed copy.
                          Case{"shell", 0}, Case{"shell --shell-integrate", 2},
                          Case{"shell --setup-file-assoc", 2}}) {
        EXPECT_EQ(exit_code_of(c.args), c.code) << c.args;
    }
}

// Records what it was given; returns 7 to end the process.
class EchoSubcommand final : public BaseSubcommandHandler {
public:
    std::string_view subcommand_name() const override { return "echo-test"; }
    std::string_view class_name() const override { return "EchoSubcommand"; }
    void add_arguments(SubcommandParser& parser) const override {
        parser.add_positional("filename", "File to open");
        parser.add_flag("--shell-integrate", "A flag with dashes");
        parser.add_option("--level", "An optional value");
    }
    std::optional<int> handle_commandline_args(const DefaultCommandlineArgumentNamespace& args) const override {
        last = args;
        return 7;
    }
    // Static, because the subcommand is registered by type and the tests hold no instance to ask.
    static inline DefaultCommandlineArgumentNamespace last;
};

// Builds an argv as main would get it: the program name first and a null pointer last. The
// pointers lead into the strings of words, so the vector must not change once they are taken, and
// it lives until the call returns.
std::optional<int> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "lexivore");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return handle_app_commandline_args(static_cast<int>(words.size()), argv.data());
}

class ParsedArguments : public ::testing::Test {
protected:
    void SetUp() override {
        register_builtin_subcommands();
        // SetUp runs before each test, so registering has to bear repetition when the tests share
        // a process.
        register_subcommand<EchoSubcommand>();
        booted = 0;
        booting = signals::app_booting.connect([this] { ++booted; });
    }
    int booted = 0;
    signals::Connection booting;
};

TEST_F(ParsedArguments, NoSubcommandGoesOnWithDebugOnFromASourceTree) {
    // An empty result means that start-up goes on; a number would be the exit code.
    EXPECT_EQ(parse({}), std::nullopt);
    EXPECT_EQ(booted, 1);
    EXPECT_TRUE(app.args.debug);  // tests run from the build tree
    EXPECT_EQ(app.args.subcommand_cls, nullptr);
    EXPECT_EQ(app.args.to_string(), "debug=True, subcommand_cls=None, subparser_name=None");
}

TEST_F(ParsedArguments, ASubcommandGetsItsArgumentsAndEndsTheProcessWithItsCode) {
    EXPECT_EQ(parse({"--debug", "echo-test", "book.epub", "--shell-integrate"}), 7);
    const auto& args = EchoSubcommand::last;
    EXPECT_EQ(args.subparser_name, "echo-test");
    EXPECT_EQ(args.get("filename"), "book.epub");
    EXPECT_TRUE(args.flag("shell_integrate"));
    // An option that was not given reads as empty and is left out of the printed form below, while
    // a flag is looked up with underscores for its dashes.
    EXPECT_EQ(args.get("level"), std::nullopt);
    EXPECT_EQ(app.args.to_string(),
              "debug=True, subcommand_cls=EchoSubcommand, subparser_name=echo-test, "
              "filename=book.epub, shell_integrate=True");
}

TEST_F(ParsedArguments, LauncherAndBenchmarkLetTheGuiStartGoOn) {
    EXPECT_EQ(parse({"launcher", "--restarted", "/dev/null"}), std::nullopt);
    EXPECT_EQ(app.args.get("filename"), "/dev/null");
    EXPECT_TRUE(app.args.flag("restarted"));
    // The second parse replaces the arguments of the first in app.args.
    EXPECT_EQ(parse({"benchmark", "book.txt"}), std::nullopt);
    EXPECT_EQ(app.args.subparser_name, "benchmark");
}

TEST_F(ParsedArguments, UsageErrorsEndTheProcessWithTwoAfterBooting) {
    try {
        parse({"launcher"});
        FAIL() << "no usage error";
    } catch (const ProcessExit& exit) {
        EXPECT_EQ(exit.code, 2);
    }
    EXPECT_EQ(booted, 1);  // "app/booting" comes before parsing
}

}  // namespace
}  // namespace lexivore
