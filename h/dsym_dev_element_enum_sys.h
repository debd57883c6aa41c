// Header kind: inline half of host classes (included by their host header).
#pragma once
// Element names as C strings for messages; an out-of-range element is an internal error.
#include <cstdint>
#include <string>

#include "dsym.h"
#include "lchip_internal_error.h"

// Reported with a fixed line number.
[[noreturn]] inline void dsym_invalid_element_error(int element) {
    const std::string text = "Invalid element " + std::to_string(element);
    MSG_INTERNAL_ERROR::report(text.c_str(), "LCHIP", "h/dsym_dev_element_enum_sys", 3658);
}

inline const char* dsym_enum_to_cname(DEV_ELEMENT_ENUM element) {
    const std::uint16_t e = std::uint16_t(element);
    if (e > 0 && e < std::uint16_t(dsym_get_generic_dev_element_enum())) return dsym_enum_to_symbol(element).c_str();
    dsym_invalid_element_error(int(e));
}
