/*
 * Translates between device element enums and interned name symbols in both directions, and turns
 * a family number into debug text. The first lookup that passes its null or range check builds one
 * table joining the explicit names with generated ones, and later lookups share it. Enum to symbol
 * is a vector index, while symbol to enum is a hash lookup by text.
 */
#include "dsym.h"

#include <unordered_map>
#include <vector>

namespace {

struct NAMED_ELEMENT {
    DEV_ELEMENT_ENUM element;
    const char* name;
};

// Row order is free, because NAME_TABLE places each row by its element value, which must lie below
// DEV_ELEMENT_GENERIC, the size of the symbols vector. The text need not match the enumerator:
// DEV_ELEMENT_SCLKMUX is found as SCLKMUX_RE.
const NAMED_ELEMENT ELEMENT_NAMES[] = {
    {DEV_ELEMENT_NO_EXPAND_A, "NO_EXPAND_A"},
    {DEV_ELEMENT_GLOBAL_LOCAL_SEL, "GLOBAL_LOCAL_SEL"},
    {DEV_ELEMENT_NO_EXPAND_B, "NO_EXPAND_B"},
    {DEV_ELEMENT_CROSS_REGION_CLK, "CROSS_REGION_CLK"},
    {DEV_ELEMENT_HIPI_SITE, "HIPI_SITE"},
    {DEV_ELEMENT_LAB_CLK, "LAB_CLK"},
    {DEV_ELEMENT_ROWCLK_TAPOFF, "ROWCLK_TAPOFF"},
    {DEV_ELEMENT_ROWCLK, "ROWCLK"},
    {DEV_ELEMENT_SPINE_TAP, "SPINE_TAP"},
    {DEV_ELEMENT_ROWCLK_BASE_53, "ROWCLK_BASE_53"},
    {DEV_ELEMENT_DELAY_CHAIN, "DELAY_CHAIN"},
    {DEV_ELEMENT_PMUX, "PMUX"},
    {DEV_ELEMENT_HIPI_CLK_MUX, "HIPI_CLK_MUX"},
    {DEV_ELEMENT_HIPI_CLK_MUX_PAIR, "HIPI_CLK_MUX_PAIR"},
    {DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX, "LAB_CLK_TO_HIPI_MUX"},
    {DEV_ELEMENT_MUX_STOP_A, "MUX_STOP_A"},
    {DEV_ELEMENT_ROWCLK_DELAY_STAGE, "ROWCLK_DELAY_STAGE"},
    {DEV_ELEMENT_ROWCLK_DELAY_1, "ROWCLK_DELAY_1"},
    {DEV_ELEMENT_ROWCLK_DELAY_2, "ROWCLK_DELAY_2"},
    {DEV_ELEMENT_ROWCLK_DELAY_3, "ROWCLK_DELAY_3"},
    {DEV_ELEMENT_ROWCLK_OUTPUT_STAGE, "ROWCLK_OUTPUT_STAGE"},
    {DEV_ELEMENT_MUX_STOP_B, "MUX_STOP_B"},
    {DEV_ELEMENT_RAM, "RAM"},
    {DEV_ELEMENT_LAB, "LAB"},
    {DEV_ELEMENT_MLAB, "MLAB"},
    {DEV_ELEMENT_LAB_SUBLOCATION, "LAB_SUBLOCATION"},
    {DEV_ELEMENT_DSP, "DSP"},
    {DEV_ELEMENT_LAB_ROWCLK_BUF, "LAB_ROWCLK_BUF"},
    {DEV_ELEMENT_BLOCK_CLK_PORT, "BLOCK_CLK_PORT"},
    {DEV_ELEMENT_GCLK, "GCLK"},
    {DEV_ELEMENT_SCLKMUX, "SCLKMUX_RE"},
    {DEV_ELEMENT_DELAY_CHAIN_BYPASS, "DELAY_CHAIN_BYPASS"},
    {DEV_ELEMENT_VIRTUAL, "VIRTUAL"},
    {DEV_ELEMENT_HIPI_OUTPUT, "HIPI_OUTPUT"},
    {DEV_ELEMENT_HIPI_CHAIN, "HIPI_CHAIN"},
    {DEV_ELEMENT_CASCADE_DELAY, "CASCADE_DELAY"},
    {DEV_ELEMENT_CASCADE_STAGE, "CASCADE_STAGE"},
    {DEV_ELEMENT_CASCADE_SEL, "CASCADE_SEL"},
    {DEV_ELEMENT_HIPI_SEL_FANIN, "HIPI_SEL_FANIN"},
    {DEV_ELEMENT_CLOCK_GATE_SITE, "CLOCK_GATE_SITE"},
    {DEV_ELEMENT_CLOCK_GATE_IN, "CLOCK_GATE_IN"},
    {DEV_ELEMENT_CLOCK_GATE_OUT, "CLOCK_GATE_OUT"},
    {DEV_ELEMENT_CLOCK_WIRE, "CLOCK_WIRE"},
};

struct NAME_TABLE {
    std::vector<ZSYM> symbols;  // by element
    std::unordered_map<std::string, DEV_ELEMENT_ENUM> elements;
    NAME_TABLE() : symbols(DEV_ELEMENT_GENERIC) {
        for (const NAMED_ELEMENT& n : ELEMENT_NAMES) symbols[n.element] = ZSYM(n.name);
        // Starts at 1, so slot 0 gets neither a generated name nor an entry in the text map. If
        // element 7 had no row above, it would become ELEMENT_7 here.
        for (int e = 1; e < DEV_ELEMENT_GENERIC; ++e) {
            if (symbols[std::size_t(e)].is_null()) symbols[std::size_t(e)] = ZSYM("ELEMENT_" + std::to_string(e));
            // emplace keeps the first entry, so if two elements shared a text the lower number
            // would answer for it.
            elements.emplace(symbols[std::size_t(e)].str(), DEV_ELEMENT_ENUM(e));
        }
    }
};

const NAME_TABLE& names() {
    // Built on the first call; concurrent first calls wait for the one construction.
    static const NAME_TABLE table;
    return table;
}

}  // namespace

DEV_ELEMENT_ENUM dsym_get_generic_dev_element_enum() { return DEV_ELEMENT_GENERIC; }

ZSYM dsym_enum_to_symbol(DEV_ELEMENT_ENUM element) {
    // symbols has no slot for DEV_ELEMENT_GENERIC, so this test must come before the index.
    if (element == DEV_ELEMENT_NONE || element >= DEV_ELEMENT_GENERIC) return ZSYM();
    return names().symbols[element];
}

DEV_ELEMENT_ENUM dsym_symbol_to_enum(ZSYM symbol) {
    if (symbol.is_null()) return DEV_ELEMENT_NONE;
    auto it = names().elements.find(symbol.str());
    return it == names().elements.end() ? DEV_ELEMENT_NONE : it->second;
}

std::string dstr_get_debug_string(int family) {
    switch (family) {
    case DEV_FAMILY_KW28: return "KW28";
    case DEV_FAMILY_KW29: return "KW29";
    case DEV_FAMILY_VESKAR: return "VESKAR";
    case DEV_FAMILY_BASE_53: return "BASE_53";
    case DEV_FAMILY_KW65: return "KW65";
    default: return "FAMILY_" + std::to_string(family);
    }
}
