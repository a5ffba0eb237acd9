/*
 * Checks the wrapper that swallows listed exception types, logs them and returns a substitute
 * value. parse_positive supplies a different error for each range of input, which shows which
 * types are caught and which pass through.
 */
#include "lexivore/utils/ignore.h"

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::utils {
namespace {

// Values from 1 to 100 come back unchanged; those outside throw one of three types.
int parse_positive(int value) {
    if (value < 0) throw ValueError("negative: " + std::to_string(value));
    if (value == 0) throw KeyError("zero");
    if (value > 100) throw RuntimeError("too large");
    return value;
}

TEST(Ignore, ListedErrorsGiveTheRetvalOthersPropagate) {
    auto safe = ignore<ValueError, LookupError>("parse_positive", parse_positive, -1);
    EXPECT_EQ(safe(7), 7);
    EXPECT_EQ(safe(-3), -1);
    EXPECT_EQ(safe(0), -1);  // KeyError is a LookupError
    EXPECT_THROW(safe(101), RuntimeError);
    // Standard errors can be listed too.
    auto at = ignore<std::out_of_range>("at", [](const std::vector<int>& v, std::size_t i) {
        return v.at(i);
    }, 0);
    EXPECT_EQ(at(std::vector<int>{4, 5}, 1), 5);
    EXPECT_EQ(at(std::vector<int>{4, 5}, 9), 0);
}

TEST(Ignore, WithoutRetval) {
    int calls = 0;
    // The count rises before the throw, so 2 shows that the second call ran and its error was
    // swallowed.
    auto count = ignore<ValueError>("count", [&calls](int v) {
        ++calls;
        parse_positive(v);
    });
    count(1);
    count(-1);
    EXPECT_EQ(calls, 2);
    auto maybe = ignore<ValueError>("maybe", parse_positive);
    EXPECT_EQ(maybe(5), std::optional<int>(5));
    // With no substitute given, a function that returns a value yields an optional.
    EXPECT_EQ(maybe(-5), std::nullopt);
    EXPECT_THROW(maybe(0), KeyError);
}

TEST(Ignore, LogsTheErrorAndTheFunction) {
    std::ostringstream records;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(records);
    sink->set_pattern("%l %v");
    auto logger = get_logger("utils");
    logger->sinks().push_back(sink);
    ignore<ValueError>("parse_positive", parse_positive, 0)(-2);
    // The logger is shared by name and the sink refers to the local stream, so it must be taken
    // off before the stream goes away.
    logger->sinks().pop_back();
    const std::string text = records.str();
    EXPECT_NE(text.find("Ignored exc negative: -2 in parse_positive"), std::string::npos) << text;
}

}  // namespace
}  // namespace lexivore::utils
