#pragma once
// Host error-handling hooks. The host says whether modules install their fatal-error
// hooks, records that termination has started, and may take over structured
// exceptions and termination requests through two callbacks. Tests steer all of it.
#include <atomic>
#include <cstdint>

// What a structured exception carries: the record (its first field is the
// exception code) and the processor context, which this platform never fills.
struct MAIN_EXCEPTION_RECORD {
    uint32_t exception_code;
    uint32_t exception_flags;
    MAIN_EXCEPTION_RECORD* exception_record;
    void* exception_address;
};
struct MAIN_EXCEPTION_POINTERS {
    MAIN_EXCEPTION_RECORD* exception_record;
    void* context_record;
};

using MAIN_SEH_CALLBACK = long (*)(MAIN_EXCEPTION_POINTERS* exception_pointers);
using MAIN_TERMINATOR_CALLBACK = void (*)();

// True when modules are to install their error hooks (on by default).
bool main_eh_enabled();
// With true: marks that a fatal path has started and answers whether one had
// started before. With false: only answers whether termination is under way.
bool main_terminate_called(bool starting);

// The host's handlers; null when the host has none. Read once per event.
// main_terminator_callback starts as main_report_uncaught_exception.
extern std::atomic<MAIN_SEH_CALLBACK> main_seh_callback;
extern std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback;

// The host's termination handler: names the exception in flight, when there is
// one ("Uncaught exception of type <type>: <what()>", the type alone for an
// exception that is no std::exception), then writes "Fatal error: Program
// termination requested. The Korvane software will now exit." and ends the process
// with exit code 2, all on standard error after flushing standard output.
[[noreturn]] void main_report_uncaught_exception();

// Test controls.
void main_eh_set_enabled(bool on);
void main_eh_reset();  // enabled, no termination under way, no callbacks (the modules' own fatal paths)
