#pragma once
// The CGA interface: atom attributes read as enumeration values. The clock-gate
// attribute (146) of a clock gate follows its trait `sector_level_clock_gate`
// (0 sector level, else 1) unless set; every other attribute answers what was
// set, else 0. Process-wide, with a reset for tests.
#include <map>
#include <utility>

#include "element_enums.h"

class CDB_ATOM_NODE;

class CGA_INTERFACE {
public:
    int get_atom_enum_attribute(const CDB_ATOM_NODE* atom, int attribute) const;
    void set_atom_enum_attribute(const CDB_ATOM_NODE* atom, int attribute, int value);
    void reset() { m_values.clear(); }

private:
    std::map<std::pair<const CDB_ATOM_NODE*, int>, int> m_values;
};

CGA_INTERFACE* cga_current_interface();
