#pragma once
// The library's message idiom. A debug line is built first (printf-style, through
// msg_sprintf) and then handed to the host channel under the tag "LCHIP" at level 2
// with the format "%s", so no character of the finished text is read as a directive.
// Formatting never throws out of a message: when the arguments do not fit the
// format, the text becomes a report of the mismatch instead.
//
//   if (lchip_debug_messages_enabled()) lchip_debug("LCHIP_CRC:: region %d full", id);
#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstddef>
#include <string>

// The level of every debug line of the library.
inline constexpr int LCHIP_DEBUG_LEVEL = 2;

// Forwards to the host's msg_local_vdebug("LCHIP", level, format, ...).
bool lchip_msg_local_debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf-style formatting into `out`; on any exception `out` becomes "(unprintable)"
// and the result is false.
bool msg_safe_vsprintf(std::string& out, const char* format, fmt::printf_args args);

// The {}-style twin of msg_safe_vsprintf.
bool msg_safe_vformat(std::string& out, const char* format, fmt::format_args args);

// Replaces `out` with a report of a format that does not fit its `count` arguments:
// two header lines, then "arg[i]: " and the argument's {}-style rendering per argument
// ("(unprintable)" for one that cannot be rendered). The report renders {}-style, so
// it takes the {}-style view of the same values.
void msg_report_format_mismatch(std::string& out, const char* format, std::size_t count, fmt::format_args args);

// Formats a message: the printf-style text, or the mismatch report when the
// arguments do not fit.
template <typename... ARGS>
std::string msg_sprintf(const char* format, const ARGS&... args) {
    std::string text;
    if (!msg_safe_vsprintf(text, format, fmt::make_printf_args(args...)))
        msg_report_format_mismatch(text, format, sizeof...(ARGS), fmt::make_format_args(args...));
    return text;
}

// True only when the host's message system is initialised, debug messages are
// enabled and the host shows level 2 for "LCHIP".
bool lchip_debug_messages_enabled();

// Hands one finished text to the channel at level 2 with the format "%s".
void lchip_debug_line(const std::string& text);

// msg_sprintf followed by lchip_debug_line: one debug line of the library.
template <typename... ARGS>
void lchip_debug(const char* format, const ARGS&... args) {
    lchip_debug_line(msg_sprintf(format, args...));
}
