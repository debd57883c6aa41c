// The message idiom: safe printf-style formatting, the mismatch report, the
// debug-level gate, the hand-over to the host channel and the Boost assertion
// handler. Boost assertions here go to the library's handler, as they do inside it.
#define BOOST_ENABLE_ASSERT_HANDLER
#include <boost/assert.hpp>

#include "lchip_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "msg.h"

namespace {

class LchipMsgTest : public ::testing::Test {
protected:
    // The channel is one object for the whole process. Lines or settings left by an earlier test
    // would upset checks such as the exact count of four lines below.
    void SetUp() override { MSG_CHANNEL::instance().reset(); }
    void TearDown() override { MSG_CHANNEL::instance().reset(); }
};

// Typed as a C string on purpose: a bare nullptr has a type of its own and would not be formatted
// as a null string.
const char* const NULL_TEXT = nullptr;

TEST_F(LchipMsgTest, SprintfFormatsOrReportsTheMismatch) {
    struct CASE {
        const char* name;
        // Filled while the table is built, so all the formatting is done before the first
        // comparison.
        std::string actual;
        std::string expected;
    };
    // A mismatch never throws to the caller but comes back as text: "%d %d" with only 5 gives the
    // format and then "arg[0]: 5". The format is copied as it stands, so "{}" in it must not be
    // taken as a placeholder. An argument that can't be printed, such as the null string, gets a
    // marker in its own line.
    const CASE cases[] = {
        {"one int", msg_sprintf("%d", 5), "5"},
        {"mixed", msg_sprintf("Adding clock %d to (%d, %d) for atom %u", 3, -1, 7, 42u),
         "Adding clock 3 to (-1, 7) for atom 42"},
        {"string", msg_sprintf("oterm %s", "clk"), "oterm clk"},
        {"std::string", msg_sprintf("oterm %s", std::string("clk")), "oterm clk"},
        {"no args", msg_sprintf("plain"), "plain"},
        {"escaped percent", msg_sprintf("100%% done"), "100% done"},
        {"missing argument", msg_sprintf("%d %d", 5),
         "ERROR: args not compatible with format string\nformat: %d %d\narg[0]: 5\n"},
        {"zero arguments", msg_sprintf("%d"), "ERROR: args not compatible with format string\nformat: %d\n"},
        {"two arguments", msg_sprintf("%d %s %d", 1, "x"),
         "ERROR: args not compatible with format string\nformat: %d %s %d\narg[0]: 1\narg[1]: x\n"},
        {"unprintable argument", msg_sprintf("%s %s", NULL_TEXT),
         "ERROR: args not compatible with format string\nformat: %s %s\narg[0]: (unprintable)\n"},
        {"braces in format", msg_sprintf("{} %d %d", 2),
         "ERROR: args not compatible with format string\nformat: {} %d %d\narg[0]: 2\n"},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST_F(LchipMsgTest, SafeVsprintfGivesUnprintableOnFailure) {
    // The old content shows that a failure replaces the output and doesn't append to it or leave
    // it alone.
    std::string out = "old";
    EXPECT_FALSE(msg_safe_vsprintf(out, "%d %d", fmt::make_printf_args(1)));
    EXPECT_EQ(out, "(unprintable)");
    // The count is right here but the type is wrong, which must fail in the same way as a missing
    // argument.
    EXPECT_FALSE(msg_safe_vsprintf(out, "%d", fmt::make_printf_args("text")));
    EXPECT_EQ(out, "(unprintable)");
    EXPECT_TRUE(msg_safe_vsprintf(out, "%u:%s", fmt::make_printf_args(7u, "a")));
    EXPECT_EQ(out, "7:a");
}

TEST_F(LchipMsgTest, SafeVformatIsTheBraceTwin) {
    std::string out;
    EXPECT_TRUE(msg_safe_vformat(out, "{} and {}", fmt::make_format_args(1, "b")));
    EXPECT_EQ(out, "1 and b");
    EXPECT_FALSE(msg_safe_vformat(out, "{} {}", fmt::make_format_args(1)));
    EXPECT_EQ(out, "(unprintable)");
    // A text argument under an integer format is a type error, found only when formatting runs. It
    // must give false and not an exception.
    EXPECT_FALSE(msg_safe_vformat(out, "{:d}", fmt::make_format_args("text")));
    EXPECT_EQ(out, "(unprintable)");
}

TEST_F(LchipMsgTest, MismatchReportReplacesTheOutput) {
    std::string out = "stale text";
    int a = 4;
    const char* b = "y";
    // The argument count is passed on its own and decides how many "arg" lines follow. The format
    // is only quoted, so an invalid conversion such as "%q" does no harm.
    msg_report_format_mismatch(out, "%q", 2, fmt::make_format_args(a, b));
    EXPECT_EQ(out, "ERROR: args not compatible with format string\nformat: %q\narg[0]: 4\narg[1]: y\n");
    // With a count of 0 the report ends after the format line, and nothing of the previous report
    // remains.
    msg_report_format_mismatch(out, "%d", 0, fmt::make_format_args());
    EXPECT_EQ(out, "ERROR: args not compatible with format string\nformat: %d\n");
}

TEST_F(LchipMsgTest, LocalDebugHandsTheTextToTheChannel) {
    EXPECT_TRUE(lchip_msg_local_debug(2, "%s", "a line"));
    lchip_debug_line("100% of 50%s and %d");
    lchip_debug("LCHIP_CRC:: region %d has %u", 3, 9u);
    // A mismatch doesn't drop the message: the report text goes to the channel as the fourth line.
    lchip_debug("%d %d", 1);
    const auto& lines = MSG_CHANNEL::instance().lines();
    // Fatal on failure, because the indexed reads below would go past the end of a shorter list.
    ASSERT_EQ(lines.size(), 4u);
    for (const MSG_LINE& line : lines) {
        EXPECT_EQ(line.tag, "LCHIP");
        EXPECT_EQ(line.level, 2);
    }
    EXPECT_EQ(lines[0].text, "a line");
    EXPECT_EQ(lines[1].text, "100% of 50%s and %d");  // verbatim: the channel's format is "%s"
    EXPECT_EQ(lines[2].text, "LCHIP_CRC:: region 3 has 9");
    EXPECT_EQ(lines[3].text, "ERROR: args not compatible with format string\nformat: %d %d\narg[0]: 1\n");
}

TEST_F(LchipMsgTest, DebugMessagesEnabledNeedsAllThreeHostAnswers) {
    struct CASE {
        const char* name;
        bool initialized;
        bool debug_enabled;
        int shown_level;
        bool expected;
    };
    // The level rule is "at least 2": shown levels 2 and 3 pass and 1 fails. Each of the next rows
    // turns off one answer while the others hold, so no single answer can be skipped.
    const CASE cases[] = {
        {"all on", true, true, 2, true},
        {"higher level shown", true, true, 3, true},
        {"not initialised", false, true, 3, false},
        {"debug messages off", true, false, 3, false},
        {"level 2 not shown", true, true, 1, false},
        {"nothing", false, false, 0, false},
    };
    for (const CASE& c : cases) {
        MSG_CHANNEL& channel = MSG_CHANNEL::instance();
        // The reset comes before the three setters, which would otherwise be undone, and no row
        // sees the previous row's settings.
        channel.reset();
        channel.set_initialized(c.initialized);
        channel.set_debug_enabled(c.debug_enabled);
        channel.set_debug_level("LCHIP", c.shown_level);
        EXPECT_EQ(lchip_debug_messages_enabled(), c.expected) << c.name;
    }
}

TEST_F(LchipMsgTest, BoostAssertionsAreInternalErrors) {
    struct CASE {
        const char* name;
        void (*fail)();
        const char* condition;
    };
    // The macros turn the expression into text, so the expected condition is its exact source
    // spelling. For the assertion with a message the condition is still "2 < 1", not the message.
    const CASE cases[] = {
        {"assert", [] { BOOST_ASSERT(1 + 1 == 3); }, "1 + 1 == 3"},
        {"assert with message", [] { BOOST_ASSERT_MSG(2 < 1, "two is not less"); }, "2 < 1"},
        {"direct call", [] { boost::assertion_failed("m_impl", "f", "legality/lchip/lchip_manager", 12); }, "m_impl"},
    };
    for (const CASE& c : cases) {
        try {
            c.fail();
            // Reached only if the handler returns. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name << ": the assertion returned";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.condition) << c.name;
            EXPECT_EQ(e.tag, "LCHIP") << c.name;
            EXPECT_GT(e.line, 0) << c.name;
        }
    }
    try {
        // A direct call gives a known path and line, so both can be checked exactly, where the
        // macro cases can only ask for a positive line.
        boost::assertion_failed("m_impl", "some_function", "legality/lchip/lchip_manager", 12);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.path, "legality/lchip/lchip_manager");
        EXPECT_EQ(e.line, 12);
    }
    BOOST_ASSERT(1 + 1 == 2);  // a holding assertion reports nothing
}

}  // namespace
