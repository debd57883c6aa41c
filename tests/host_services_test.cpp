// The host service stand-ins: configuration, the message channel and its
// level query, memory tags, paths, interned symbols and the error-handling hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "cfg.h"
#include "fio.h"
#include "gen_profiler.h"
#include "mem_detail.h"
#include "main_eh.h"
#include "mem_initializer.h"
#include "msg.h"
#include "zsym.h"

namespace {

TEST(HostCfgTest, SwitchesAndIntegersWithDefaults) {
    CFG_STORE& store = CFG_STORE::instance();
    // The store is one object for the whole process, so a value left by another test would reach
    // the row that expects nothing set. The test clears it here and again at its end.
    store.clear();
    struct CASE {
        const char* value;  // null: not set
        bool on_default_false;
        bool on_default_true;
        int int_default_7;
    };
    // A default counts only where no usable value is set. "42" is set but is no on-word, so the
    // switch reads false even with default true. The integer needs the whole text to be a number
    // that fits: " 12 " gives 12, while "12abc" and "99999999999", too big for a 32-bit int, fall
    // back to 7.
    const CASE cases[] = {
        {nullptr, false, true, 7}, {"on", true, true, 7},   {"ON", true, true, 7},    {"true", true, true, 7},
        {"1", true, true, 1},      {"yes", true, true, 7},  {"off", false, false, 7}, {"0", false, false, 0},
        {"42", false, false, 42},  {"-3", false, false, -3}, {" 12 ", false, false, 12}, {"12abc", false, false, 7},
        {"", false, false, 7},     {"99999999999", false, false, 7},
    };
    for (const CASE& c : cases) {
        const std::string label = c.value ? c.value : "(unset)";
        // Each row uses the same key, so a null row has to remove what an earlier row stored
        // instead of just skipping the set.
        if (c.value)
            store.set("switch", c.value);
        else
            store.unset("switch");
        EXPECT_EQ(cfg_is_on("switch"), c.on_default_false) << label;
        EXPECT_EQ(cfg_is_on("switch", false), c.on_default_false) << label;
        EXPECT_EQ(cfg_is_on("switch", true), c.on_default_true) << label;
        EXPECT_EQ(cfg_get_int_value("switch", 7), c.int_default_7) << label;
    }
    store.clear();
}

TEST(HostCfgTest, CountsReadsPerKeyUntilCleared) {
    CFG_STORE& store = CFG_STORE::instance();
    store.clear();
    // Asking for the count is not itself a read, otherwise the exact 3 below would come out
    // higher.
    EXPECT_EQ(store.read_count("a"), 0);
    // Neither key has a value, so a read counts even when it ends in the default. Both kinds of
    // query add to the same counter: two switch reads and one integer read make 3 for "a".
    cfg_is_on("a");
    cfg_is_on("a", true);
    cfg_get_int_value("a", 1);
    cfg_is_on("b");
    EXPECT_EQ(store.read_count("a"), 3);
    EXPECT_EQ(store.read_count("b"), 1);
    store.clear();
    EXPECT_EQ(store.read_count("a"), 0);
}

TEST(HostMsgTest, ChannelCapturesLinesAndAnswersTheLevelQuery) {
    MSG_CHANNEL& channel = MSG_CHANNEL::instance();
    channel.reset();
    EXPECT_TRUE(msg_initialized());
    EXPECT_TRUE(msg_local_vdebug_no_checking_impl("LCHIP", 2, "%s=%d", "x", 4));
    // Fatal on purpose: with no captured line, the lines()[0] below would index an empty list.
    ASSERT_EQ(channel.lines().size(), 1u);
    EXPECT_EQ(channel.lines()[0].tag, "LCHIP");
    EXPECT_EQ(channel.lines()[0].level, 2);
    EXPECT_EQ(channel.lines()[0].text, "x=4");

    const MSG_D query(nullptr);
    EXPECT_TRUE(MSG_D::debug_messages_enabled(nullptr));
    EXPECT_TRUE(query.is_level_enabled("LCHIP", 2));
    // A level set for a tag is a ceiling for that tag alone: with 1, level 1 passes and 2 does
    // not, while "OTHER" still passes at 2.
    channel.set_debug_level("LCHIP", 1);
    EXPECT_TRUE(query.is_level_enabled("LCHIP", 1));
    EXPECT_FALSE(query.is_level_enabled("LCHIP", 2));
    EXPECT_TRUE(query.is_level_enabled("OTHER", 2));
    // The global switch overrides the per-tag answer: "OTHER" at level 2 passed just before and is
    // now refused.
    channel.set_debug_enabled(false);
    EXPECT_FALSE(MSG_D::debug_messages_enabled(nullptr));
    EXPECT_FALSE(query.is_level_enabled("OTHER", 2));
    channel.set_initialized(false);
    EXPECT_FALSE(msg_initialized());
    // The reset has to undo the captured line, the ceiling of 1, the disabled switch and the
    // cleared initialized flag. The last query passes only if both the ceiling and the switch are
    // back at their defaults.
    channel.reset();
    EXPECT_TRUE(channel.lines().empty());
    EXPECT_TRUE(msg_initialized());
    EXPECT_TRUE(query.is_level_enabled("LCHIP", 2));
}

TEST(HostMemInitializerTest, TagIsRegisteredWhileAnInitializerLives) {
    // Registrations are counted per living object, not per distinct tag, so the count runs 0, 1,
    // 2, 1, 0. A plain present-or-absent flag would lose the tag when the inner initializer ends.
    EXPECT_EQ(MEM_INITIALIZER::registration_count("HOST_TEST"), 0);
    {
        MEM_INITIALIZER first("HOST_TEST");
        EXPECT_EQ(first.tag(), "HOST_TEST");
        EXPECT_EQ(MEM_INITIALIZER::registration_count("HOST_TEST"), 1);
        {
            MEM_INITIALIZER second("HOST_TEST");
            EXPECT_EQ(MEM_INITIALIZER::registration_count("HOST_TEST"), 2);
        }
        EXPECT_EQ(MEM_INITIALIZER::registration_count("HOST_TEST"), 1);
    }
    EXPECT_EQ(MEM_INITIALIZER::registration_count("HOST_TEST"), 0);
}

TEST(HostProfilerTest, ScopeKeepsItsNames) {
    GEN_PROFILER plain("LCHIP_ROUTE_FIXUP_FOR_A2C", "LCHIP");
    EXPECT_STREQ(plain.name(), "LCHIP_ROUTE_FIXUP_FOR_A2C");
    EXPECT_STREQ(plain.category(), "LCHIP");
    // The two constructors order their arguments differently: "LCHIP" is the category in the short
    // form above but the tag in this one, where the category comes last.
    GEN_PROFILER tagged("LCHIP", "LCHIP_HIPI_MANAGER::initialize", 0x7fffffff, "LCHIP - HiPI Clock Legality");
    EXPECT_STREQ(tagged.tag(), "LCHIP");
    EXPECT_STREQ(tagged.name(), "LCHIP_HIPI_MANAGER::initialize");
    EXPECT_EQ(tagged.level(), 0x7fffffff);
    EXPECT_STREQ(tagged.category(), "LCHIP - HiPI Clock Legality");
}

TEST(HostFioTest, FullPathIsAbsoluteAndNormalised) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    struct CASE {
        std::string input;
        std::filesystem::path expected;
    };
    const CASE cases[] = {
        {"dump.txt", cwd / "dump.txt"},
        {"./a/../dump.txt", cwd / "dump.txt"},
        {"/tmp/x/./y.txt", "/tmp/x/y.txt"},
        {"/tmp//z.txt", "/tmp/z.txt"},
    };
    for (const CASE& c : cases) EXPECT_EQ(fio_get_unc_full_path(c.input), c.expected.wstring()) << c.input;
    // Empty input is the exception to the rule above: it stays empty and does not become the
    // current directory.
    EXPECT_TRUE(fio_get_unc_full_path("").empty());

    const FIO_PATH path("lchip_preallocate_rowclocks_atom_netlist.echo");
    EXPECT_EQ(path.str(), "lchip_preallocate_rowclocks_atom_netlist.echo");
    EXPECT_EQ(path.full_path(), (cwd / "lchip_preallocate_rowclocks_atom_netlist.echo").wstring());
}

TEST(HostMemDetailTest, RawSprintfFormatsIntoAString) {
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%s:%d:%u", "PMUX", -4, 7u), "PMUX:-4:7");
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%s", ""), "");
    // With the two brackets the result has 1002 characters, which shows up formatting that cuts at
    // a smaller fixed buffer.
    const std::string long_text(1000, 'x');
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(HostZsymTest, InterningIsPerNamespace) {
    const ZSYM a = ZSYM::use("host_test_clka", 1);
    const ZSYM b("host_test_clka", 1);
    const ZSYM other_space("host_test_clka", 8);
    const ZSYM default_space(std::string("host_test_clka"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other_space);
    EXPECT_NE(a, default_space);
    EXPECT_EQ(a.get_namespace(), 1);
    EXPECT_EQ(other_space.get_namespace(), 8);
    EXPECT_EQ(default_space.get_namespace(), 0);
    EXPECT_STREQ(a.c_str(), "host_test_clka");
    EXPECT_EQ(other_space.str(), "host_test_clka");
    EXPECT_FALSE(a.is_null());
    EXPECT_LT(a, other_space);  // interned later

    EXPECT_EQ(ZSYM::find("host_test_clka", 1), a);
    // A failed search answers the null symbol and does not intern the text. The next line shows
    // that a text known in namespaces 0, 1 and 8 is still unknown in 2.
    EXPECT_TRUE(ZSYM::find("host_test_never_interned").is_null());
    EXPECT_TRUE(ZSYM::find("host_test_clka", 2).is_null());

    const ZSYM null_symbol;
    EXPECT_EQ(null_symbol, ZSYM::NULL_VALUE);
    EXPECT_TRUE(null_symbol.is_null());
    EXPECT_STREQ(null_symbol.c_str(), "");
    // Null and the empty symbol both have "" as text, so the text cannot tell them apart;
    // is_null() or the namespace -1 can.
    EXPECT_EQ(null_symbol.get_namespace(), -1);
    EXPECT_NE(ZSYM(""), ZSYM::NULL_VALUE);  // the empty text is a symbol of its own

    // Five symbols go in and four stay, because a and b are equal; this needs the hash to agree
    // with operator==.
    std::unordered_set<ZSYM> set{a, b, other_space, default_space, null_symbol};
    EXPECT_EQ(set.size(), 4u);
}

class HostMainEhTest : public ::testing::Test {
protected:
    // The callbacks and flags are process-wide, so each test hands them back in the reset state.
    void TearDown() override { main_eh_reset(); }
};

long seh_callback(MAIN_EXCEPTION_POINTERS*) { return 7; }
void terminator_callback() {}

const std::string HOST_TERMINATION_TEXT =
    "Fatal error: Program termination requested. The Korvane software will now exit.\n";

// Until a test replaces it, the host's own handler takes termination requests.
TEST_F(HostMainEhTest, TerminatorCallbackStartsAsTheUncaughtExceptionReport) {
    // Has to run before the first main_eh_reset() of the process, because the reset leaves this
    // callback null and not at its starting value.
    EXPECT_EQ(main_terminator_callback.load(), &main_report_uncaught_exception);
}

TEST_F(HostMainEhTest, UncaughtExceptionReportNamesTheExceptionInFlight) {
    // In this style the child process runs the test binary afresh up to the death test, instead of
    // going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct CASE {
        const char* name;
        void (*run)();
        std::string text;
    };
    const CASE cases[] = {
        {"std::out_of_range",
         [] {
             try {
                 throw std::out_of_range("Key not found");
             } catch (...) {
                 // Called inside the handler, because only there is the exception still current;
                 // the report takes no argument and has to find it by itself.
                 main_report_uncaught_exception();
             }
         },
         "Uncaught exception of type std::out_of_range: Key not found\n" + HOST_TERMINATION_TEXT},
        {"not a std::exception",
         [] {
             try {
                 throw 42;
             } catch (...) {
                 // An int has no what(), so the expected text ends after the type name.
                 main_report_uncaught_exception();
             }
         },
         "Uncaught exception of type int\n" + HOST_TERMINATION_TEXT},
        {"no exception", [] { main_report_uncaught_exception(); }, HOST_TERMINATION_TEXT},
    };
    // The report ends the process, so each case runs in a child. Eq compares its whole error
    // output, so one extra line would fail the case.
    for (const CASE& c : cases)
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(2), ::testing::Eq(c.text)) << c.name;
}

TEST_F(HostMainEhTest, TerminationFlagAndSettings) {
    main_eh_reset();
    EXPECT_TRUE(main_eh_enabled());
    main_eh_set_enabled(false);
    EXPECT_FALSE(main_eh_enabled());

    // The argument says whether to set the flag, and the answer is its value before the call.
    // Asking with false leaves it clear, so the next call with true still answers false, and only
    // later calls answer true.
    EXPECT_FALSE(main_terminate_called(false));
    EXPECT_FALSE(main_terminate_called(true));  // the first fatal path
    EXPECT_TRUE(main_terminate_called(false));
    EXPECT_TRUE(main_terminate_called(true));  // a second one is a recursion

    main_seh_callback = &seh_callback;
    main_terminator_callback = &terminator_callback;
    EXPECT_EQ(main_seh_callback.load()(nullptr), 7);
    main_eh_reset();
    EXPECT_TRUE(main_eh_enabled());
    EXPECT_FALSE(main_terminate_called(false));
    EXPECT_EQ(main_seh_callback.load(), nullptr);
    EXPECT_EQ(main_terminator_callback.load(), nullptr);
}

}  // namespace
