/*
 * Checks that a thrown error keeps its type name, message and call trace, and that errno becomes a
 * readable OSError.
 */
#include "lexivore/errors.h"

#include <gtest/gtest.h>

namespace lexivore {
namespace {

// Must not be inlined, or its name could be missing from the trace.
[[gnu::noinline]] void raise_value_error() { throw ValueError("bad value"); }

TEST(Errors, CarryTypeNameAndTraceback) {
    try {
        raise_value_error();
        FAIL();
    } catch (const LexivoreError& e) {
        EXPECT_STREQ(e.type_name(), "ValueError");
        EXPECT_STREQ(e.what(), "bad value");
        EXPECT_NE(e.traceback().find("raise_value_error"), std::string::npos) << e.traceback();
    }
}

TEST(Errors, OSErrorNamesTheCause) {
    errno = ENOENT;
    try {
        throw_os_error("open x");
    } catch (const OSError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_STREQ(e.what(), "open x: No such file or directory");
    }
}

}  // namespace
}  // namespace lexivore
