#pragma once
// Whether a global input of an atom counts as a data input of the clock-region
// placement counter (with Veskar-style clocking, data inputs take rowclocks too):
// the one rule for the counting of placed atoms and the pre-counting of hidden
// ones. Internal to the counter's sources; not exported.
#include "cdb_atom_netlist.h"

inline bool lchip_crc_is_data_input(const CDB_ATOM_NODE* atom, const CDB_ATOM_ITERM* term) {
    const int port_type = term->get_port_type();
    if (atom->is_lut_cell() || atom->is_lab_cell()) return true;
    if (atom->is_lab_ff() || atom->is_dsp())
        return !(port_type == DB_PORT_ENABLE || port_type == DB_PORT_CLK || port_type == DB_PORT_CLEAR);
    if (!atom->is_ram() && atom->is_mlab())
        return !(port_type == DB_PORT_ENABLE || port_type == DB_PORT_MLAB_CLK_A || port_type == DB_PORT_MLAB_CLK_B ||
                 port_type == DB_PORT_MLAB_ENABLE_A || port_type == DB_PORT_MLAB_ENABLE_B);
    return false;
}
