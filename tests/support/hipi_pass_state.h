#pragma once
// What a hipi routing pass may change outside the manager's tables, as snapshots for
// "a refused call changes nothing" (the manager's own tables: hipi_manager_state.h):
// the netlist's connectivity, locations, modifiability, A2C mappings and "PMUX"
// metadata, and the routing exactly (its dump and its log of ended transactions).
// Also the test that taking every placement back leaves the placement usage lists
// empty. Header-only.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "lchip_hipi_manager_impl.h"

// The usage lists placements fill hold nothing: P-mux records, pair records, one-signal
// destinations and the LABs' LAB-clock-fed lists (records and index entries stay when
// their lists empty).
inline bool hipi_placement_usage_lists_empty(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    for (const LCHIP_HIPI_LABCLK_RESOURCE& lab : impl.labclk_resources.elements())
        if (!lab.labclk_fed_signals.empty()) return false;
    for (const LCHIP_HIPI_PMUX_RESOURCE& record : impl.pmux_resources)
        if (!record.signals.empty()) return false;
    for (const auto& [gid, list] : impl.gid_signal_usages)
        if (!list.empty()) return false;
    for (const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair : impl.pmux_pair_resources)
        if (!pair.signals.empty() || !pair.fanin_signals[0].empty() || !pair.fanin_signals[1].empty() ||
            pair.shared_count != 0)
            return false;
    return true;
}

// The netlist as far as a hipi pass may change it: per leaf atom its location and
// modifiability, per input its source, global and inversion flags and A2C mapping, and
// the atom's "PMUX" metadata.
struct HIPI_NETLIST_STATE {
    struct INPUT {
        const CDB_ATOM_OTERM* source;
        bool global, inverted;
        std::vector<std::string> mapping;
        bool operator==(const INPUT&) const = default;
    };
    struct ATOM {
        unsigned location;
        bool modifiable;
        std::string pmux;
        std::vector<INPUT> inputs;
        bool operator==(const ATOM&) const = default;
    };
    std::map<unsigned, ATOM> atoms;
    bool operator==(const HIPI_NETLIST_STATE&) const = default;

    static HIPI_NETLIST_STATE of(CDB_ATOM_NETLIST& netlist) {
        HIPI_NETLIST_STATE s;
        const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
        for (const CDB_ATOM_NODE* node : netlist.nodes(CDB_TRAVERSE_LEAVES)) {
            ATOM& atom = s.atoms[node->get_id()];
            atom.location = node->get_location_index();
            atom.modifiable = node->is_modifiable();
            const ZSYM pmux = a2c->get_atom_metadata(node, ZSYM("PMUX"));
            atom.pmux = pmux.is_null() ? "" : pmux.str();
            for (const CDB_ATOM_ITERM* iterm : node->iterms()) {
                INPUT in{iterm->get_source(CDB_TRAVERSE_FLAT), iterm->is_global(), iterm->is_inverted(), {}};
                for (ZSYM port : a2c->get_atom_mapping(iterm)) in.mapping.push_back(port.is_null() ? "" : port.str());
                atom.inputs.push_back(std::move(in));
            }
        }
        return s;
    }
};

// The routing exactly: its dump (node ids included) and its ended transactions.
struct HIPI_ROUTING_STATE {
    std::string dump;
    std::vector<CDB_RE_TRANSACTION_RECORD> transactions;
    bool operator==(const HIPI_ROUTING_STATE&) const = default;

    static HIPI_ROUTING_STATE of(const CDB_RE_ROUTING& routing) {
        std::ostringstream os;
        routing.debug_dump(os);
        return {os.str(), routing.m_ended_transactions};
    }
};
