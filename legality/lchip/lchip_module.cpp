// Module load, its statics and the fatal-error hooks. Every fatal path flushes
// standard output, writes its text to standard error and ends the process at
// once with exit code 2, running no clean-up.
#include "lchip_module.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "cfg.h"
#include "mem_initializer.h"

namespace {

const char* const RECURSION_TEXT = "\n*** Internal Error: Recursive termination requested.\n";
const char* const TERMINATION_TEXT = "Fatal error: Program termination requested. The Korvane software will now exit.\n";
const char* const FAILED_TERMINATION_TEXT = "\n*** Fatal Error: Failed to complete termination procedures\n";

void write_fatal_text(const char* text) {
    std::cout.flush();
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

[[noreturn]] void end_process() { _exit(2); }

// This platform's runtime keeps no structured-exception translator per thread; the
// library keeps it here.
thread_local LCHIP_SE_TRANSLATOR t_se_translator = nullptr;

// The terminate handler in force before the library installed its own.
std::terminate_handler g_previous_terminate_handler = nullptr;
bool g_terminate_handler_installed = false;

}  // namespace

const ZSYM& lchip_lut6_symbol() {
    static const ZSYM symbol("LUT6");
    return symbol;
}
const ZSYM& lchip_lut_mode_symbol() {
    static const ZSYM symbol("LUT_MODE");
    return symbol;
}
const ZSYM& lchip_leimc0_symbol() {
    static const ZSYM symbol("leimc0");
    return symbol;
}
const ZSYM& lchip_leimc1_symbol() {
    static const ZSYM symbol("leimc1");
    return symbol;
}
const ZSYM& lchip_leimd0_symbol() {
    static const ZSYM symbol("leimd0");
    return symbol;
}
const ZSYM& lchip_leimd1_symbol() {
    static const ZSYM symbol("leimd1");
    return symbol;
}

LCHIP_SE_TRANSLATOR lchip_thread_se_translator() { return t_se_translator; }

void lchip_install_se_translator() {
    if (main_eh_enabled()) t_se_translator = &lchip_se_translator;
}

bool lchip_install_thread_error_hooks() {
    if (!main_eh_enabled()) return false;
    main_terminate_called(false);
    t_se_translator = &lchip_se_translator;
    std::terminate_handler previous = std::set_terminate(&lchip_terminate_handler);
    if (previous != &lchip_terminate_handler) {
        g_previous_terminate_handler = previous;
        g_terminate_handler_installed = true;
    }
    return true;
}

void lchip_restore_terminate_handler() {
    if (!g_terminate_handler_installed) return;
    // A handler the host installed after ours stays.
    if (std::get_terminate() == &lchip_terminate_handler) std::set_terminate(g_previous_terminate_handler);
    g_terminate_handler_installed = false;
    g_previous_terminate_handler = nullptr;
}

void lchip_se_translator(unsigned, MAIN_EXCEPTION_POINTERS* exception_pointers) {
    if (main_terminate_called(false)) return;
    lchip_handle_structured_exception(exception_pointers);
}

long lchip_handle_structured_exception(MAIN_EXCEPTION_POINTERS* exception_pointers) {
    try {
        if (main_terminate_called(true)) {
            write_fatal_text(RECURSION_TEXT);
            end_process();
        }
        if (MAIN_SEH_CALLBACK callback = main_seh_callback.load()) return callback(exception_pointers);
        const int code = (exception_pointers && exception_pointers->exception_record)
                             ? static_cast<int>(exception_pointers->exception_record->exception_code)
                             : -1;
        char text[128];
        std::snprintf(text, sizeof text, "Fatal error: SE %d thrown. The Korvane software will now exit.\n", code);
        write_fatal_text(text);
        end_process();
    } catch (...) {
        write_fatal_text(FAILED_TERMINATION_TEXT);
        end_process();
    }
}

void lchip_terminate_handler() {
    try {
        if (main_terminate_called(true)) {
            write_fatal_text(RECURSION_TEXT);
            end_process();
        }
        if (MAIN_TERMINATOR_CALLBACK callback = main_terminator_callback.load()) {
            callback();
            return;
        }
        write_fatal_text(TERMINATION_TEXT);
        end_process();
    } catch (...) {
        write_fatal_text(FAILED_TERMINATION_TEXT);
        end_process();
    }
}

int lchip_runtime_dispatch(void*, unsigned long reason, void*) {
    switch (reason) {
        case LCHIP_DLL_PROCESS_ATTACH:
        case LCHIP_DLL_THREAD_ATTACH:
            lchip_install_thread_error_hooks();
            break;
        case LCHIP_DLL_PROCESS_DETACH:
            lchip_restore_terminate_handler();
            break;
        default:
            break;
    }
    return 1;
}

int lchip_dll_entry(void* module, unsigned long reason, void* reserved, LCHIP_DLL_DISPATCH dispatch) {
    if (!main_eh_enabled()) return dispatch(module, reason, reserved);
    try {
        return dispatch(module, reason, reserved);
    } catch (...) {
        lchip_terminate_handler();
        return 1;
    }
}

// Load-time statics, constructed in this order and destroyed in reverse at unload.
namespace {

struct SE_TRANSLATOR_AT_LOAD {
    SE_TRANSLATOR_AT_LOAD() { lchip_install_se_translator(); }
};
const SE_TRANSLATOR_AT_LOAD s_se_translator_at_load;

const MEM_INITIALIZER s_memory_tag("LCHIP");

struct SYMBOLS_AT_LOAD {
    SYMBOLS_AT_LOAD() {
        lchip_lut6_symbol();
        lchip_lut_mode_symbol();
        lchip_leimc0_symbol();
        lchip_leimc1_symbol();
        lchip_leimd0_symbol();
        lchip_leimd1_symbol();
    }
};
const SYMBOLS_AT_LOAD s_symbols_at_load;

// Read at load for the host's benefit; the library does not use the value.
[[maybe_unused]] const bool s_sync_place_db = cfg_is_on("sync_place_db", true);

// Stands in for the runtime's process attach and detach notifications: the
// thread-start hooks of the loading thread come after the other statics.
struct MODULE_ENTRY {
    MODULE_ENTRY() { lchip_dll_entry(nullptr, LCHIP_DLL_PROCESS_ATTACH, nullptr); }
    ~MODULE_ENTRY() { lchip_dll_entry(nullptr, LCHIP_DLL_PROCESS_DETACH, nullptr); }
};
const MODULE_ENTRY s_module_entry;

}  // namespace
