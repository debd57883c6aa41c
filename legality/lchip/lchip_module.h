#pragma once
// Module load, its statics and the fatal-error hooks.
//
// Loading the library registers its memory tag "LCHIP", interns the symbols the
// components share, reads the switch "sync_place_db" (its value is not used) and,
// when the host has error handling enabled, installs the structured-exception
// translator for the loading thread and the terminate handler; unloading puts the
// previous terminate handler back. This platform raises no structured exceptions:
// the translator and its fatal path are plain functions that nothing triggers,
// and the terminate handler is process-wide, so one installation covers every thread.
#include "main_eh.h"
#include "zsym.h"

// Symbols interned at load.
const ZSYM& lchip_lut6_symbol();      // "LUT6"
const ZSYM& lchip_lut_mode_symbol();  // "LUT_MODE"
const ZSYM& lchip_leimc0_symbol();    // "leimc0"
const ZSYM& lchip_leimc1_symbol();    // "leimc1"
const ZSYM& lchip_leimd0_symbol();    // "leimd0"
const ZSYM& lchip_leimd1_symbol();    // "leimd1"

using LCHIP_SE_TRANSLATOR = void (*)(unsigned code, MAIN_EXCEPTION_POINTERS* exception_pointers);

// The runtime's notifications to the entry point.
enum LCHIP_DLL_REASON : unsigned long {
    LCHIP_DLL_PROCESS_DETACH = 0,
    LCHIP_DLL_PROCESS_ATTACH = 1,
    LCHIP_DLL_THREAD_ATTACH = 2,
    LCHIP_DLL_THREAD_DETACH = 3,
};
// The attach and detach work that the entry point runs.
using LCHIP_DLL_DISPATCH = int (*)(void* module, unsigned long reason, void* reserved);

// The structured-exception translator of the calling thread (null when none).
LCHIP_SE_TRANSLATOR lchip_thread_se_translator();

// When error handling is enabled, installs lchip_se_translator for the calling thread.
void lchip_install_se_translator();

// When error handling is enabled: tells the host no termination is starting,
// installs the translator for the calling thread and the terminate handler
// (keeping the previous handler for unload). Returns whether it installed them.
bool lchip_install_thread_error_hooks();

// Puts back the terminate handler that was in force before the library's, when
// the library's is still the current one.
void lchip_restore_terminate_handler();

// Does nothing when termination is under way; otherwise the fatal path.
void lchip_se_translator(unsigned code, MAIN_EXCEPTION_POINTERS* exception_pointers);

// The fatal path of a structured exception: hands it to the host's callback
// (returning its result) or prints the code and ends the process with exit code 2.
long lchip_handle_structured_exception(MAIN_EXCEPTION_POINTERS* exception_pointers);

// The terminate handler: hands over to the host's callback (and returns) or
// prints the termination text and ends the process with exit code 2.
void lchip_terminate_handler();

// The library's own attach and detach work: process and thread attach install
// the thread's hooks, process detach restores the terminate handler.
int lchip_runtime_dispatch(void* module, unsigned long reason, void* reserved);

// The entry point: with error handling enabled, runs `dispatch` under a catch-all
// that turns an escaping exception into a termination request (and then returns 1);
// otherwise runs it unguarded and returns its result.
int lchip_dll_entry(void* module, unsigned long reason, void* reserved,
                    LCHIP_DLL_DISPATCH dispatch = &lchip_runtime_dispatch);
