#pragma once
// Host memory library helpers.
#include <string>

namespace MEM_DETAIL {
// printf-style formatting into a new string (the C library's rules).
std::string stl_raw_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace MEM_DETAIL
