// Message formatting of the library and its Boost assertion handler.
#include "lchip_msg.h"

#include <boost/assert.hpp>

#include <cstdarg>
#include <utility>

#include "msg.h"

// Builds message text, passes debug lines to the host's channel and turns failed Boost assertions
// into internal errors. The two msg_safe functions catch whatever fmt throws and leave a
// placeholder, and msg_report_format_mismatch then renders the arguments one at a time, so one bad
// argument does not hide the others. lchip_debug_line sends finished text through
// lchip_msg_local_debug.
bool lchip_msg_local_debug(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool result = msg_local_vdebug("LCHIP", level, format, args);
    va_end(args);
    return result;
}

bool msg_safe_vsprintf(std::string& out, const char* format, fmt::printf_args args) {
    try {
        // Formatting goes into a local first, so out is still intact while fmt may be reading
        // arguments that refer to it.
        std::string text = fmt::vsprintf(fmt::string_view(format), args);
        out = std::move(text);
        return true;
    } catch (...) {
        out = "(unprintable)";
        return false;
    }
}

bool msg_safe_vformat(std::string& out, const char* format, fmt::format_args args) {
    try {
        std::string text = fmt::vformat(fmt::string_view(format), args);
        out = std::move(text);
        return true;
    } catch (...) {
        out = "(unprintable)";
        return false;
    }
}

void msg_report_format_mismatch(std::string& out, const char* format, std::size_t count, fmt::format_args args) {
    out = fmt::format("ERROR: args not compatible with format string\nformat: {}\n", format);
    for (std::size_t i = 0; i < count; ++i) {
        out += fmt::format("arg[{}]: ", i);
        // Braces are plain characters to printf, so i = 2 gives the format {2} and a newline,
        // which picks the third argument.
        std::string argument_format = fmt::sprintf("{%d}\n", i);
        try {
            out += fmt::vformat(fmt::string_view(argument_format), args);
        } catch (...) {
            out += "(unprintable)\n";
        }
    }
}

bool lchip_debug_messages_enabled() {
    // This test comes first so that the host's debug queries run after its message system is up.
    if (!msg_initialized()) return false;
    if (!MSG_D::debug_messages_enabled(nullptr)) return false;
    const MSG_D query(nullptr);
    return query.is_level_enabled("LCHIP", LCHIP_DEBUG_LEVEL);
}

void lchip_debug_line(const std::string& text) { lchip_msg_local_debug(LCHIP_DEBUG_LEVEL, "%s", text.c_str()); }

// The handler of the Boost assertions compiled into the library: reported as
// internal errors. The function name is not passed on.
namespace boost {

void assertion_failed(char const* expr, char const*, char const* file, long line) {
    MSG_INTERNAL_ERROR::report(expr, "LCHIP", file, static_cast<int>(line));
}

void assertion_failed_msg(char const* expr, char const*, char const*, char const* file, long line) {
    MSG_INTERNAL_ERROR::report(expr, "LCHIP", file, static_cast<int>(line));
}

}  // namespace boost
