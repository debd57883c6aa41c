// Module load, its statics and the fatal-error hooks. The fatal paths end the
// process, so they run as death tests that check exit code 2 and the exact text
// on standard error.
#include "lchip_module.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "cfg.h"
#include "lchip_internal_error.h"
#include "main_eh.h"
#include "mem_initializer.h"

namespace {

// The death tests compare the whole of standard error with these texts, so a changed space or
// newline on either side fails a case.
const std::string TERMINATION_TEXT = "Fatal error: Program termination requested. The Korvane software will now exit.\n";
const std::string RECURSION_TEXT = "\n*** Internal Error: Recursive termination requested.\n";
const std::string FAILED_TEXT = "\n*** Fatal Error: Failed to complete termination procedures\n";

// The code is passed in as signed decimal text because the message prints the 32-bit code as
// signed: 0xC0000005 is 3221225477, and 3221225477 - 4294967296 = -1073741819.
std::string se_text(const char* code) {
    return std::string("Fatal error: SE ") + code + " thrown. The Korvane software will now exit.\n";
}

// The hooks are plain function pointers that can't capture, so their results come back through
// these globals. A death test runs in a child process, so counts made there don't reach the
// parent.
int g_terminator_calls = 0;
int g_seh_calls = 0;
MAIN_EXCEPTION_POINTERS* g_seh_pointers = nullptr;

void counting_terminator() { ++g_terminator_calls; }
void throwing_terminator() { throw std::runtime_error("terminator failed"); }
// It returns instead of ending the process, so the test can go on. The value 17 lets the test see
// that the callback's own result is passed back.
long counting_seh(MAIN_EXCEPTION_POINTERS* pointers) {
    ++g_seh_calls;
    g_seh_pointers = pointers;
    return 17;
}
long throwing_seh(MAIN_EXCEPTION_POINTERS*) { throw std::runtime_error("seh handler failed"); }
// Enters std::terminate from inside the structured-exception callback, which makes the terminate
// handler run while the first fatal path is still active.
long terminating_seh(MAIN_EXCEPTION_POINTERS*) { std::terminate(); }
// Recognised by its address when a test asks which handler is in force. It aborts because a
// terminate handler must not return.
void sentinel_terminate() { std::abort(); }

// Replaces the attach work of the entry point, to show what happens to an exception that leaves
// it. The next function replaces it with work that reports failure by returning 0.
int throwing_dispatch(void*, unsigned long, void*) { throw std::runtime_error("attach failed"); }
int refusing_dispatch(void*, unsigned long, void*) { return 0; }

// Every test starts and ends with the host's default hooks and the terminate
// handler that was in force when the test began.
class LchipModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style each death test runs the test program again from the start, so the child
        // has fresh load-time statics and doesn't inherit a fork of a process that has already run
        // threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        main_eh_reset();
        g_terminator_calls = 0;
        g_seh_calls = 0;
        g_seh_pointers = nullptr;
        m_terminate_handler = std::get_terminate();
    }
    void TearDown() override {
        // The terminate handler belongs to the whole process. Without this step a sentinel left by
        // one test would break the check that loading put the library's handler in place.
        std::set_terminate(m_terminate_handler);
        main_eh_reset();
    }

private:
    std::terminate_handler m_terminate_handler = nullptr;
};

TEST_F(LchipModuleTest, LoadTimeStaticsAreInPlace) {
    EXPECT_GE(MEM_INITIALIZER::registration_count("LCHIP"), 1);
    struct CASE {
        const ZSYM& symbol;
        const char* text;
    };
    const CASE cases[] = {
        {lchip_lut6_symbol(), "LUT6"},     {lchip_lut_mode_symbol(), "LUT_MODE"}, {lchip_leimc0_symbol(), "leimc0"},
        {lchip_leimc1_symbol(), "leimc1"}, {lchip_leimd0_symbol(), "leimd0"},     {lchip_leimd1_symbol(), "leimd1"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(c.symbol.str(), c.text);
        // The lookup by text must give an equal symbol, so the static agrees with the symbol table
        // and not just with its own string.
        EXPECT_EQ(c.symbol, ZSYM::find(c.text)) << c.text;
        EXPECT_EQ(c.symbol.get_namespace(), 0) << c.text;
    }
    // The host enables error handling by default, so loading installed the hooks.
    EXPECT_EQ(lchip_thread_se_translator(), &lchip_se_translator);
    EXPECT_EQ(std::get_terminate(), &lchip_terminate_handler);
}

#ifdef LCHIP_SHARED_LIBRARY_PATH
// Loads and unloads the shared library as a host would, and checks what its
// load-time statics do to the process.
TEST_F(LchipModuleTest, SharedLibraryLoadAndUnload) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "error handling enabled" : "error handling disabled");
        // The switch and the sentinel must be set before dlopen, because the library's statics run
        // inside that call: they read the switch and find the sentinel as the handler to put back.
        main_eh_set_enabled(enabled);
        std::set_terminate(&sentinel_terminate);
        // This binary has a registration of its own, so the checks below compare with counts taken
        // just before the load, not with fixed numbers.
        const int tags = MEM_INITIALIZER::registration_count("LCHIP");
        const int reads = CFG_STORE::instance().read_count("sync_place_db");

        // RTLD_LOCAL keeps the library's symbols out of the global scope, and RTLD_NOW makes an
        // unresolved symbol fail here and not at a later call.
        void* library = dlopen(LCHIP_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_EQ(MEM_INITIALIZER::registration_count("LCHIP"), tags + 1);
        EXPECT_EQ(CFG_STORE::instance().read_count("sync_place_db"), reads + 1);
        // The library's own copy of the handler, not this binary's.
        const std::terminate_handler loaded = std::get_terminate();
        if (enabled) {
            EXPECT_NE(loaded, &sentinel_terminate);
            EXPECT_NE(loaded, &lchip_terminate_handler);
        } else {
            EXPECT_EQ(loaded, &sentinel_terminate);
        }

        ASSERT_EQ(dlclose(library), 0);
        // RTLD_NOLOAD gives a handle only if the library is still resident, so null proves the
        // unload. If the library stayed, its unload-time work would not have run and the next two
        // checks would mean nothing.
        ASSERT_EQ(dlopen(LCHIP_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library stayed loaded";
        // The handler must be put back on unload, since a pointer into the unmapped library would
        // crash the next std::terminate.
        EXPECT_EQ(std::get_terminate(), &sentinel_terminate);
        EXPECT_EQ(MEM_INITIALIZER::registration_count("LCHIP"), tags);
    }
}
#endif

TEST_F(LchipModuleTest, ThreadHooksFollowTheHostSwitch) {
    std::set_terminate(&sentinel_terminate);
    // Both variables start with the opposite of the expected result, so a hook call that wrongly
    // installs nothing or something can't pass by chance.
    bool installed = true;
    LCHIP_SE_TRANSLATOR translator = &lchip_se_translator;
    main_eh_set_enabled(false);
    // The translator is kept per thread, so a new thread gives a clean start whatever the main
    // thread installed at load. The join comes before the results are read.
    std::thread([&] {
        installed = lchip_install_thread_error_hooks();
        lchip_install_se_translator();
        translator = lchip_thread_se_translator();
    }).join();
    EXPECT_FALSE(installed);
    EXPECT_EQ(translator, nullptr);
    EXPECT_EQ(std::get_terminate(), &sentinel_terminate);

    main_eh_set_enabled(true);
    std::thread([&] {
        translator = lchip_thread_se_translator();  // a new thread starts without one
        EXPECT_EQ(translator, nullptr);
        installed = lchip_install_thread_error_hooks();
        translator = lchip_thread_se_translator();
    }).join();
    EXPECT_TRUE(installed);
    EXPECT_EQ(translator, &lchip_se_translator);
    // Installed by the worker but seen here, because std::set_terminate acts on the whole process,
    // unlike the translator.
    EXPECT_EQ(std::get_terminate(), &lchip_terminate_handler);
    EXPECT_FALSE(main_terminate_called(false));

    // Installing again keeps the handler that was there before the library's.
    EXPECT_TRUE(lchip_install_thread_error_hooks());
    // Had the second install recorded the library's own handler as the previous one, this call
    // would put that one back and the sentinel would be lost.
    lchip_restore_terminate_handler();
    EXPECT_EQ(std::get_terminate(), &sentinel_terminate);

    // A handler installed after the library's is left in place.
    EXPECT_TRUE(lchip_install_thread_error_hooks());
    std::set_terminate(&counting_terminator);
    lchip_restore_terminate_handler();
    EXPECT_EQ(std::get_terminate(), &counting_terminator);
}

TEST_F(LchipModuleTest, TerminateHandlerHandsOverToTheHostCallback) {
    main_terminator_callback = &counting_terminator;
    ::testing::internal::CaptureStderr();
    // Called directly and not through std::terminate, because counting_terminator returns and the
    // handler then returns too, which std::terminate does not allow.
    lchip_terminate_handler();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_terminator_calls, 1);
    EXPECT_TRUE(main_terminate_called(false));
}

TEST_F(LchipModuleTest, StructuredExceptionHandsOverToTheHostCallback) {
    MAIN_EXCEPTION_RECORD record{0xC0000005u, 0, nullptr, nullptr};
    MAIN_EXCEPTION_POINTERS pointers{&record, nullptr};
    main_seh_callback = &counting_seh;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lchip_handle_structured_exception(&pointers), 17);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_seh_calls, 1);
    EXPECT_EQ(g_seh_pointers, &pointers);

    // The reset brings back the default hooks, so the callback is set again. The counter belongs
    // to this file and is not reset, hence 2 after the second call.
    main_eh_reset();
    main_seh_callback = &counting_seh;
    lchip_se_translator(record.exception_code, &pointers);
    EXPECT_EQ(g_seh_calls, 2);
}

TEST_F(LchipModuleTest, TranslatorLeavesAnExceptionAloneDuringTermination) {
    main_seh_callback = &counting_seh;
    // The call returns the earlier state, false here, and marks termination as under way. The
    // translator must then return without a message and without calling the callback.
    EXPECT_FALSE(main_terminate_called(true));
    ::testing::internal::CaptureStderr();
    lchip_se_translator(0xC0000005u, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_seh_calls, 0);
}

TEST_F(LchipModuleTest, EntryPointGuardsTheAttachWork) {
    main_terminator_callback = &counting_terminator;
    // The exception is caught at the entry point and goes to the terminator callback. As that
    // callback returns, the entry point returns too, with 1 even though the attach work failed.
    EXPECT_EQ(lchip_dll_entry(nullptr, LCHIP_DLL_THREAD_ATTACH, nullptr, &throwing_dispatch), 1);
    EXPECT_EQ(g_terminator_calls, 1);
    // Without an exception the result of the attach work is passed on unchanged, so its 0 reaches
    // the caller.
    EXPECT_EQ(lchip_dll_entry(nullptr, LCHIP_DLL_THREAD_ATTACH, nullptr, &refusing_dispatch), 0);

    main_eh_set_enabled(false);
    // With error handling off there is no guard: the exception reaches the caller and the
    // terminator count stays at 1.
    EXPECT_THROW(lchip_dll_entry(nullptr, LCHIP_DLL_THREAD_ATTACH, nullptr, &throwing_dispatch), std::runtime_error);
    EXPECT_EQ(lchip_dll_entry(nullptr, LCHIP_DLL_THREAD_ATTACH, nullptr, &refusing_dispatch), 0);
    EXPECT_EQ(g_terminator_calls, 1);

    main_eh_set_enabled(true);
    std::set_terminate(&sentinel_terminate);
    // With no dispatch argument the default work runs: a thread attach installs the handler over
    // the sentinel, and the process detach below restores the sentinel.
    EXPECT_EQ(lchip_dll_entry(nullptr, LCHIP_DLL_THREAD_ATTACH, nullptr), 1);
    EXPECT_EQ(std::get_terminate(), &lchip_terminate_handler);
    EXPECT_EQ(lchip_dll_entry(nullptr, LCHIP_DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(std::get_terminate(), &sentinel_terminate);
}

// Each fatal path: what it is given, and the one text it writes before exit code 2.
struct FATAL_CASE {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture. The records they use
    // therefore live at namespace scope.
    void (*run)();
    std::string text;
};

MAIN_EXCEPTION_RECORD g_access_violation{0xC0000005u, 0, nullptr, nullptr};
MAIN_EXCEPTION_POINTERS g_access_violation_pointers{&g_access_violation, nullptr};
MAIN_EXCEPTION_RECORD g_divide_by_zero{0xC0000094u, 0, nullptr, nullptr};
MAIN_EXCEPTION_POINTERS g_divide_by_zero_pointers{&g_divide_by_zero, nullptr};
// A code below 0x80000000 stays positive when read as signed, so 5 is printed as "5".
MAIN_EXCEPTION_RECORD g_small_code{5u, 0, nullptr, nullptr};
MAIN_EXCEPTION_POINTERS g_small_code_pointers{&g_small_code, nullptr};
MAIN_EXCEPTION_POINTERS g_pointers_without_record{nullptr, nullptr};

// The table copies the text constants while statics are built, so it must stay below them in this
// file. Except where a callback is set, the cases run with the default hooks.
const FATAL_CASE FATAL_CASES[] = {
    {"terminate handler", [] { lchip_terminate_handler(); }, TERMINATION_TEXT},
    {"std::terminate reaches the installed handler", [] { std::terminate(); }, TERMINATION_TEXT},
    {"exception escaping a noexcept function",
     [] {
         // Static, so the noexcept lambda can use it without a capture. The exception can't leave
         // that lambda, so the language calls std::terminate.
         static void (*const thrower)() = &throwing_terminator;
         auto escape = []() noexcept { thrower(); };
         escape();
     },
     TERMINATION_TEXT},
    {"recursive termination",
     [] {
         // Marks termination as already under way, so the handler takes the recursive branch and
         // the normal termination text is not written.
         main_terminate_called(true);
         lchip_terminate_handler();
     },
     RECURSION_TEXT},
    {"the host's terminator callback names the escaping exception",
     [] {
         // The callback takes no arguments, but the escaping exception is still the current one
         // while std::terminate runs. After the callback returns, the normal text follows, so both
         // are expected.
         main_terminator_callback = &main_report_uncaught_exception;
         static void (*const thrower)() = &throwing_terminator;
         auto escape = []() noexcept { thrower(); };
         escape();
     },
     "Uncaught exception of type std::runtime_error: terminator failed\n" + TERMINATION_TEXT},
    {"terminator callback throws",
     [] {
         // The failure text is expected alone: the callback runs before the normal message, and
         // its exception replaces that message.
         main_terminator_callback = &throwing_terminator;
         lchip_terminate_handler();
     },
     FAILED_TEXT},
    {"entry point with an escaping exception",
     [] { lchip_dll_entry(nullptr, LCHIP_DLL_PROCESS_ATTACH, nullptr, &throwing_dispatch); }, TERMINATION_TEXT},
    {"access violation", [] { lchip_handle_structured_exception(&g_access_violation_pointers); },
     se_text("-1073741819")},
    {"division by zero through the translator",
     [] { lchip_se_translator(g_divide_by_zero.exception_code, &g_divide_by_zero_pointers); },
     se_text("-1073741676")},
    {"small code", [] { lchip_handle_structured_exception(&g_small_code_pointers); }, se_text("5")},
    {"no exception pointers", [] { lchip_handle_structured_exception(nullptr); }, se_text("-1")},
    {"no exception record", [] { lchip_handle_structured_exception(&g_pointers_without_record); }, se_text("-1")},
    {"structured exception during termination",
     [] {
         main_terminate_called(true);
         lchip_handle_structured_exception(&g_access_violation_pointers);
     },
     RECURSION_TEXT},
    {"termination request while a structured exception is handled",
     [] {
         // The std::terminate call in the callback reaches the installed handler, which finds a
         // fatal path already active and reports recursion, not the structured exception.
         main_seh_callback = &terminating_seh;
         lchip_handle_structured_exception(&g_access_violation_pointers);
     },
     RECURSION_TEXT},
    {"structured-exception callback throws",
     [] {
         main_seh_callback = &throwing_seh;
         lchip_handle_structured_exception(&g_access_violation_pointers);
     },
     FAILED_TEXT},
};

TEST_F(LchipModuleTest, FatalPathsExitWithCodeTwoAndTheirText) {
    for (const FATAL_CASE& c : FATAL_CASES) {
        // Each case runs in its own child process, so hooks and termination marks set by one can't
        // affect the next.
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(2), ::testing::Eq(c.text)) << c.name;
    }
}

TEST_F(LchipModuleTest, FatalPathFlushesStandardOutputFirst) {
    const std::string path = ::testing::TempDir() + "lchip_module_test_stdout.txt";
    // Clears a file left by an earlier run, so the text read below can only come from this one.
    std::remove(path.c_str());
    // Output to a file is normally buffered, so the text reaches it only if the fatal path flushes
    // before exit. Code 3 tells a failed redirect from the expected 2.
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(3);
            std::fputs("pending output", stdout);
            lchip_terminate_handler();
        },
        ::testing::ExitedWithCode(2), ::testing::Eq(TERMINATION_TEXT));
    std::ifstream written(path);
    // The extra parentheses around the first argument stop the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "pending output");
    std::remove(path.c_str());
}

TEST(InternalErrorTest, ReportThrowsUnderTheTestHandler) {
    try {
        LCHIP_INTERNAL_ERROR_AT("n > saved_capacity", "legality/lchip/lchip_manager");
        FAIL() << "report returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "n > saved_capacity");
        EXPECT_EQ(e.tag, "LCHIP");
        EXPECT_EQ(e.path, "legality/lchip/lchip_manager");
        // Just a positive number is asked for, so edits that move the macro call don't break the
        // test.
        EXPECT_GT(e.line, 0);
    }
}

}  // namespace
