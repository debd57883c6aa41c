#pragma once
// Device element names: every element enum between 0 and the generic enum has a
// name (the table's, or "ELEMENT_<n>" for elements without one), as an interned
// symbol of namespace 0; names are looked up by their text. Also the debug names
// of device families. dsym_enum_to_cname lives in h/dsym_dev_element_enum_sys.h.
#include <string>

#include "element_enums.h"
#include "zsym.h"

// The first value that is not an element.
DEV_ELEMENT_ENUM dsym_get_generic_dev_element_enum();
// The name of an element; the null symbol for 0 and values from the generic enum up.
ZSYM dsym_enum_to_symbol(DEV_ELEMENT_ENUM element);
// The element of a name (by text, whatever the symbol's namespace); DEV_ELEMENT_NONE when unknown.
DEV_ELEMENT_ENUM dsym_symbol_to_enum(ZSYM symbol);
// "VESKAR", "KW29", ...; "FAMILY_<n>" for a family without a name.
std::string dstr_get_debug_string(int family);

#include "dsym_dev_element_enum_sys.h"
