/*
 * Holds the process-wide switches and callbacks for fatal errors and supplies the default
 * termination handler. All shared state is atomic, so threads can read and change it without a
 * lock. The handler builds its whole message first, then flushes standard output, writes to
 * standard error and exits.
 */
#include "main_eh.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>

std::atomic<MAIN_SEH_CALLBACK> main_seh_callback{nullptr};
std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback{&main_report_uncaught_exception};

namespace {
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_terminate_called{false};

// The readable name of a type: demangled when the runtime can.
std::string type_name(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it is released with free, which also
    // accepts the null of a failed call.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// "Uncaught exception of type T: what" for the exception in flight; empty without one.
std::string describe_current_exception() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "";
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string text = "Uncaught exception of type " + (type ? type_name(*type) : std::string("unknown"));
    // Rethrowing is the way to reach the object behind an exception_ptr; an exception not derived
    // from std::exception adds no text beyond its type.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
    } catch (...) {
    }
    return text + "\n";
}
}  // namespace

bool main_eh_enabled() { return g_enabled.load(); }

bool main_terminate_called(bool starting) {
    // The exchange reads and sets in one step, so when several threads fail together just one of
    // them gets false and knows it is first.
    return starting ? g_terminate_called.exchange(true) : g_terminate_called.load();
}

void main_report_uncaught_exception() {
    const std::string text = describe_current_exception() +
                             "Fatal error: Program termination requested. The Korvane software will now exit.\n";
    std::cout.flush();
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    // Skips static destructors and atexit handlers, which could hang or fail in a process already
    // broken.
    _exit(2);
}

void main_eh_set_enabled(bool on) { g_enabled.store(on); }

void main_eh_reset() {
    g_enabled.store(true);
    g_terminate_called.store(false);
    main_seh_callback.store(nullptr);
    // Leaves the terminator null, unlike at program start, where it is
    // main_report_uncaught_exception.
    main_terminator_callback.store(nullptr);
}
