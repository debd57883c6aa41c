// Header kind: shared support (the internal-error idiom of the containers, the host stand-ins and the library).
#pragma once
// The internal-error idiom: a broken invariant hands its condition text, the tag
// "LCHIP", the source path and the line to the host's report, which never returns.
// A source file names its own path once:
//   static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_manager";
#include "msg.h"

#define LCHIP_INTERNAL_ERROR_AT(text, path) MSG_INTERNAL_ERROR::report((text), "LCHIP", (path), __LINE__)
#define LCHIP_REQUIRE_AT(cond, path)                     \
    do {                                                 \
        if (!(cond)) LCHIP_INTERNAL_ERROR_AT(#cond, path); \
    } while (0)

#define LCHIP_INTERNAL_ERROR(text) LCHIP_INTERNAL_ERROR_AT(text, LCHIP_SOURCE_PATH)
// An internal error reported at a fixed line of the source rather than where it is raised.
#define LCHIP_INTERNAL_ERROR_LINE(text, line) MSG_INTERNAL_ERROR::report((text), "LCHIP", LCHIP_SOURCE_PATH, (line))
#define LCHIP_REQUIRE(cond) LCHIP_REQUIRE_AT(cond, LCHIP_SOURCE_PATH)

// The line of a call site, for helpers that report an internal error on behalf of
// their caller: as a default argument, LCHIP_CALL_LINE::current() is the caller's
// line (std::source_location would do, but clang 14's library lacks it).
struct LCHIP_CALL_LINE {
    int value;
    static constexpr LCHIP_CALL_LINE current(int line = __builtin_LINE()) { return {line}; }
    constexpr int line() const { return value; }
};

// The internal error `text` reported on behalf of a caller, with the caller's source path and line.
[[noreturn]] inline void lchip_internal_error_at_call(const char* text, const char* path, LCHIP_CALL_LINE where) {
    MSG_INTERNAL_ERROR::report(text, "LCHIP", path, where.line());
}
