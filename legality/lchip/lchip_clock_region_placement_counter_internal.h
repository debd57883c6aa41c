// Header kind: library-internal (beside the library's sources; not installed).
#pragma once
// What the clock-region placement counter's sources share (its core, family
// rules, signal numbering and dumps).
#include <string>

#include "cdb_atom_netlist.h"
#include "lchip_clock_region_placement_counter.h"

// The setting "lchip_kw_aggressive_rowclock_counting", read once per process.
bool lchip_crc_kw_aggressive_rowclock_counting();

inline bool lchip_crc_is_lut_or_lab_cell(const CDB_ATOM_NODE* node) { return node->is_lut_cell() || node->is_lab_cell(); }

// "instance|port" of a global signal's source.
inline std::string lchip_crc_oterm_name(const CDB_ATOM_OTERM* oterm) {
    return oterm->get_instance_name() + "|" + oterm->get_port_name().c_str();
}

// The clock ids of a data list, each after a space.
inline std::string lchip_crc_data_list_text(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS& data) {
    std::string text;
    for (int clock : data) text += " " + std::to_string(clock);
    return text;
}
