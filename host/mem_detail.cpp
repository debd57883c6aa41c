/*
 * Formats in two passes, one to measure and one to write; a failed or empty result gives an empty
 * string.
 */
#include "mem_detail.h"

#include <cstdarg>
#include <cstdio>

namespace MEM_DETAIL {

std::string stl_raw_sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so it works on a copy.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

}  // namespace MEM_DETAIL
