// The hipi manager's full clock routing pass (commit_clock_routing): after the
// optional cross-sector gate rewiring and the preserved-A2C fix-up it drops the
// incremental router context and, in a context of its own ("lchip_hipi_clock_router"),
// reloads what the routing gives every clock, repairs the LAB clocks of LAB atoms,
// removes the modifiable routing of hipi register clocks and routes every hipi
// register clock again through its P-mux fanin, LAB clock, inversion and delay.
//
// Everything that would refuse the call for a register (a location that is no hipi
// gid, a missing sublocation, a selection point without fanins, a LAB clock hipi mux
// without LAB records, a clock without clock record) is checked before the first edit.
// Each placement counts once in the resource tables: a register whose placement the
// tables hold already adds its clock only to the LAB records, which the pass rebuilds,
// and the LAB records take a hipi register's clock from its placement alone. A register
// the rewiring gives another gate keeps its placement under that gate's clock.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "cfg.h"
#include "cga_interface.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_routing_dump.h"
#include "lchip_w3_route_fixup_due_to_preserved_a2c.h"
#include "zsym.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The fixed lines these internal errors are reported at.
constexpr int NON_HIPI_GID_LINE = 1785;
constexpr int LABCLK_WITHOUT_CLOCK_RESOURCE_LINE = 1839;
constexpr int LABCLK_FED_WITHOUT_CLOCK_RESOURCE_LINE = 1868;
constexpr int PMUX_WITHOUT_CLOCK_RESOURCE_LINE = 1901;
constexpr LCHIP_HIPI_ROUTE_ERROR_LINES PASS_ROUTE_LINES{LABCLK_WITHOUT_CLOCK_RESOURCE_LINE, 1851,
                                                       LABCLK_FED_WITHOUT_CLOCK_RESOURCE_LINE,
                                                       PMUX_WITHOUT_CLOCK_RESOURCE_LINE};

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

using CLOCK = std::chrono::steady_clock;
double seconds_since(CLOCK::time_point start) { return std::chrono::duration<double>(CLOCK::now() - start).count(); }

// What the LAB clock repair gathers per LAB location.
struct LCHIP_HIPI_LOCATION_ENTRY {
    CDB_ATOM_NODE* hipi_register = nullptr;  // at the LAB's site of LAB hipi type 2
    std::vector<CDB_ATOM_ITERM*> clka_iterms;
    std::vector<CDB_ATOM_ITERM*> clkb_iterms;
};
using LCHIP_HIPI_LOCATION_MAP = ZTL_HASH_LITE<std::pair<int, int>, LCHIP_HIPI_LOCATION_ENTRY>;

// Roots to merge at routing registers, and the modifiable hipi register sinks with the
// output term driving their tree.
struct LCHIP_HIPI_MODIFIABLE_ROUTING {
    std::vector<int> merge_roots;
    std::vector<std::pair<int, const CDB_ATOM_OTERM*>> sinks;
};

CDB_ATOM_ITERM* clock_input_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }

bool has_connected_clock_input(const CDB_ATOM_NODE* atom) {
    for (const CDB_ATOM_ITERM* iterm : atom->iterms())
        if (iterm->is_used_as(DB_PORT_CLK) && iterm->is_connected(false)) return true;
    return false;
}

// A register's clock as the pass routes it: its source without hierarchy and the inversion.
LCHIP_HIPI_SIGNAL clock_signal_of(const CDB_ATOM_ITERM* clock) {
    return {clock->get_source(CDB_TRAVERSE_FLAT), clock->is_inverted()};
}

bool contains(const ZTL_SMALL_VECTOR<unsigned>& gids, unsigned gid) {
    for (unsigned g : gids)
        if (g == gid) return true;
    return false;
}

// The pass's view of the manager.
struct PASS {
    LCHIP_HIPI_MANAGER::IMPL& impl;
    bool debug = false;
    DEV_FAMILY_ENUM family = DEV_FAMILY_NONE;
    bool pr = false;  // a PR partition, or a partition whose netlist is not modifiable
    LCHIP_HIPI_ROUTING_PHASE_TIMES* times = nullptr;
    const CDB_RE_ROUTING* routing = nullptr;  // of the top partition, read by every step

    bool has_lab_records() const { return family != DEV_FAMILY_VESKAR; }
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter() const { return impl.device.m_counter; }

    bool keeps_its_routing(const CDB_ATOM_NODE* atom, const LCHIP_ROWCLK_ROUTER& router) const;
    void check_registers_before_any_edit() const;
    void reload_clock_resources(LCHIP_ROWCLK_ROUTER& router, bool pr_flag) const;
    std::vector<CDB_ATOM_ITERM*> repair_lab_clocks(LCHIP_ROWCLK_ROUTER& router) const;
    LCHIP_HIPI_MODIFIABLE_ROUTING collect_modifiable_routing() const;
    void remove_modifiable_routing(LCHIP_ROWCLK_ROUTER& router, const LCHIP_HIPI_MODIFIABLE_ROUTING& modifiable) const;
    void allocate_lab_clocks() const;
    std::vector<LCHIP_HIPI_CLOCK_TO_ROUTE> collect_clocks_to_route(LCHIP_ROWCLK_ROUTER& router) const;
    void place_once(unsigned location, const LCHIP_HIPI_SIGNAL& signal,
                    ZTL::DENSE_HASH_MAP<unsigned, std::uint64_t>& matched) const;
    void route(const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, LCHIP_ROWCLK_ROUTER& router,
               ZTL::DENSE_HASH_SET<unsigned>& pmux_metadata_gids) const;
};

// A register that may not be modified and whose clock is routed (at its hipi mux, or at
// the top-level port of its clock input for a placement location outside family 51)
// keeps that routing: the pass neither routes it nor counts it again. A clock input
// with routing of its own is routed too, wherever the routing reaches it: a LAB clock
// hipi mux's clock may come through the LAB's other LAB clock.
bool PASS::keeps_its_routing(const CDB_ATOM_NODE* atom, const LCHIP_ROWCLK_ROUTER& router) const {
    if (atom->is_modifiable()) return false;
    const CDB_ATOM_ITERM* input = clock_input_of(atom);
    if (input && !routing->get_iterm_nodes(input).empty()) return true;
    const unsigned location = atom->get_location_index();
    unsigned gid = NO_GID;
    if ((location & DYGR_GID_BIT) != 0 || family == DEV_FAMILY_VESKAR) {
        gid = lchip_get_first_hipi_clk_mux(location);
    } else if (const CDB_ATOM_ITERM* clock = clock_input_of(atom)) {
        const ZTL_SMALL_VECTOR<unsigned> ports = lchip_get_top_level_iport_re_gids(clock);
        if (!ports.empty()) gid = ports.front();
    }
    return router.find_re_id(gid) != -1;
}

// The refusals of the clock collection and the routing, before anything changes: every
// hipi register with a connected clock input stands at a hipi gid that has a hipi mux,
// its placement finds the half-ALE slot it needs, a hipi mux routed through a P-mux
// choice has a selection point with fanins, and a clock routed from a rowclock will
// have a clock record. A LAB clock hipi mux needs the LAB records, which family 51
// does not have.
void PASS::check_registers_before_any_edit() const {
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || !has_connected_clock_input(atom)) continue;
        const unsigned location = atom->get_location_index();
        if (location == CDB_ATOM_UNPLACED) continue;
        if (!is_hipi_gid(impl.route_info, impl.place_info, location))
            LCHIP_INTERNAL_ERROR_LINE(msg_sprintf("HiPI Atom %u in non-hipi gid: %u", atom->get_id(), location).c_str(),
                                      NON_HIPI_GID_LINE);
        const LCHIP_HIPI_GID_INFO info = impl.gid_info(location);
        const bool lab_clock_mux = info.kind != LCHIP_HIPI_GID_INFO::SELECTION;
        if (lab_clock_mux && !has_lab_records()) LCHIP_INTERNAL_ERROR("LAB clock hipi mux without LAB clock records");
        if (info.kind != LCHIP_HIPI_GID_INFO::LAB_CLOCK && info.first_fanin == NO_GID)
            LCHIP_INTERNAL_ERROR("pmux_gid != DEV_ILLEGAL_GLOBAL_ID");
        const bool slot = info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_0 || info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_1;
        if (info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK && info.first_fanin != NO_GID && slot)
            (void)lchip_hipi_half_ale_slot(impl, location);  // std::out_of_range without a sublocation
        // A clock routed from its rowclock needs the clock record the reload makes for a
        // source that reaches a global input.
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            if (!iterm->is_used_as(DB_PORT_CLK) || !iterm->is_connected(false)) continue;
            if (info.kind == LCHIP_HIPI_GID_INFO::SELECTION && !iterm->is_global()) continue;
            if (lchip_hipi_reaches_global_iterm(iterm->get_source(CDB_TRAVERSE_LEAVES))) continue;
            const int line = info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK       ? LABCLK_WITHOUT_CLOCK_RESOURCE_LINE
                             : info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK_FED ? LABCLK_FED_WITHOUT_CLOCK_RESOURCE_LINE
                                                                               : PMUX_WITHOUT_CLOCK_RESOURCE_LINE;
            LCHIP_INTERNAL_ERROR_LINE("clk_res_ptr", line);
        }
    }
}

void PASS::reload_clock_resources(LCHIP_ROWCLK_ROUTER& router, bool pr_flag) const {
    const CLOCK::time_point start = CLOCK::now();
    impl.clock_resources.clear();
    lchip_hipi_load_routed_clock_regions(
        impl.place_info, impl.route_info, impl.chip_db_entry, impl.clock_resources, router, impl.clock_regions, pr_flag,
        /*cross_sector=*/impl.allow_cross_sector_gate_retiming, impl.pmux_pair_resources, impl.pmux_pair_index);
    if (times) times->reload += seconds_since(start);
}

// Rebuilds the LAB records and gives each LAB's hipi register of LAB hipi type 2 the
// LAB's CLKA: when the LAB atoms on CLKA carry another clock, or those on CLKB carry
// its clock, the two groups exchange LAB clocks. Records every LAB atom clock on its
// LAB clock; returns the first input of each group that was moved.
std::vector<CDB_ATOM_ITERM*> PASS::repair_lab_clocks(LCHIP_ROWCLK_ROUTER& router) const {
    const CDB_RE_ROUTING& routing = *this->routing;
    lchip_hipi_build_lab_grid(impl);
    LCHIP_HIPI_LOCATION_MAP entries;
    for (CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        const unsigned location = atom->get_location_index();
        if (CUT_ATOM_UTIL::is_hipi_marked_reg(atom) && lchip_hipi_is_place_location(location) &&
            impl.hipi_util.get_lab_hipi_type(location) == HIPI::LAB_HIPI_TYPE_2) {
            const DYGR_PLACE_BLOCK* block = impl.place_info->get_place_block(location);
            LCHIP_REQUIRE(block);
            entries[{block->get_x(), block->get_y()}].hipi_register = atom;  // a later one replaces it
            continue;
        }
        if (!atom->is_lab_ff() && !atom->is_mlab()) continue;
        // The clock of a hipi register that the pass routes is counted when it is
        // collected; counting it here as well would count it twice.
        if (CUT_ATOM_UTIL::is_hipi_marked_reg(atom) && location != CDB_ATOM_UNPLACED &&
            !keeps_its_routing(atom, router))
            continue;
        const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, location);
        if (!block) continue;
        const int x = block->get_x(), y = block->get_y();
        const unsigned clka = lchip_get_lab_clock_port_gid(x, y, impl.route_info, "CLKA");
        const unsigned clkb = lchip_get_lab_clock_port_gid(x, y, impl.route_info, "CLKB");
        for (CDB_ATOM_ITERM* input : atom->iterms()) {
            if (atom->is_modifiable()) {
                const CDB_RE_ROUTING::NODE_LIST& nodes = routing.get_iterm_nodes(input);
                if (nodes.empty() || nodes[0] == -1) continue;
            }
            const ZTL_SMALL_VECTOR<unsigned> ports = lchip_get_top_level_iport_re_gids(input);
            if (contains(ports, clka))
                entries[{x, y}].clka_iterms.push_back(input);
            else if (contains(ports, clkb))
                entries[{x, y}].clkb_iterms.push_back(input);
        }
    }

    std::vector<CDB_ATOM_ITERM*> swapped;
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    for (auto& [location, entry] : entries) {
        if (!entry.hipi_register) continue;
        const CDB_ATOM_ITERM* clock = clock_input_of(entry.hipi_register);
        const CDB_ATOM_OTERM* source = clock ? clock->get_source(CDB_TRAVERSE_FLAT) : nullptr;
        if (!source) continue;
        auto first_source = [](const std::vector<CDB_ATOM_ITERM*>& list) {
            return list.empty() ? nullptr : list.front()->get_source(CDB_TRAVERSE_FLAT);
        };
        const CDB_ATOM_OTERM* on_clka = first_source(entry.clka_iterms);
        const CDB_ATOM_OTERM* on_clkb = first_source(entry.clkb_iterms);
        if (!((on_clka && on_clka != source) || (on_clkb && on_clkb == source))) continue;
        const auto [x, y] = location;
        // Two groups of different clocks would each end in the other clock's tree; such a
        // LAB (three LAB clocks wanted) keeps its LAB clocks and the register its clock's.
        if (on_clka && on_clkb && on_clka != on_clkb) {
            if (debug) lchip_debug("LCHIP: Not swapping the LAB clocks of two clocks at (%d, %d)", x, y);
            continue;
        }
        std::swap(entry.clka_iterms, entry.clkb_iterms);
        router.swap_labclk_routing(int(lchip_get_lab_clock_port_gid(x, y, impl.route_info, "CLKA")), entry.clka_iterms,
                                   int(lchip_get_lab_clock_port_gid(x, y, impl.route_info, "CLKB")), entry.clkb_iterms);
        if (!entry.clka_iterms.empty()) swapped.push_back(entry.clka_iterms.front());
        if (!entry.clkb_iterms.empty()) swapped.push_back(entry.clkb_iterms.front());
        for (const CDB_ATOM_ITERM* input : entry.clka_iterms) a2c->delete_atom_mapping(input);
        for (const CDB_ATOM_ITERM* input : entry.clkb_iterms) a2c->delete_atom_mapping(input);
    }

    for (const auto& [location, entry] : entries) {
        // Plain copies: the lambda below captures them.
        const int x = location.first;
        const int y = location.second;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(x, y);
        auto record = [&](const std::vector<CDB_ATOM_ITERM*>& inputs, const char* port) {
            const int labclk = int(lchip_get_lab_clock_port_gid(x, y, impl.route_info, port));
            for (const CDB_ATOM_ITERM* input : inputs) {
                const CDB_ATOM_NODE* atom = input->get_my_node();
                const LCHIP_HIPI_SIGNAL signal{input->get_source(CDB_TRAVERSE_LEAVES), input->is_inverted()};
                lab.assign_labclk(signal, atom->get_location_index(), labclk, /*skip_slot=*/atom->is_mlab(), impl);
            }
        };
        record(entry.clka_iterms, "CLKA");
        record(entry.clkb_iterms, "CLKB");
    }
    return swapped;
}

// Walks the roots of the routing the pass reads: connection roots of modifiable (or
// foreign) registers are merged back, and every clock input of a modifiable hipi
// register (or a plain input of an atom of another netlist) is a modifiable sink.
LCHIP_HIPI_MODIFIABLE_ROUTING PASS::collect_modifiable_routing() const {
    const CDB_RE_ROUTING& routing = *this->routing;
    LCHIP_HIPI_MODIFIABLE_ROUTING modifiable;
    for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root)) {
        const int entry = routing.get_entry(root);
        if (entry < 0 || !routing.port_info[std::size_t(entry)].is_output_atom_port()) continue;
        const CDB_RE_PORT_INFO& root_port = routing.port_info[std::size_t(entry)];
        const CDB_ATOM_OTERM* oterm = routing.get_node(root).get_oterm();
        if (root_port.pair_offset != 0) {
            const CDB_ATOM_NODE* atom = impl.netlist->get_atom_by_id(root_port.logical_port.id);
            if (!atom || atom->is_modifiable()) modifiable.merge_roots.push_back(root);
        }
        // The raw leaves of the root's subtree (connection pairs not followed).
        for (int n = routing.raw_first_child(root); n != -1;) {
            if (routing.raw_first_child(n) != -1) {
                n = routing.raw_first_child(n);
                continue;
            }
            const int leaf_entry = routing.get_entry(n);
            if (leaf_entry >= 0 && routing.port_info[std::size_t(leaf_entry)].is_input_atom_port()) {
                const CDB_RE_PORT_INFO& port = routing.port_info[std::size_t(leaf_entry)];
                const CDB_ATOM_NODE* atom = impl.netlist->get_atom_by_id(port.logical_port.id);
                const bool sink = atom ? routing.get_node(n).get_iterm()->is_used_as(DB_PORT_CLK) &&
                                             CUT_ATOM_UTIL::is_hipi_marked_reg(atom) && atom->is_modifiable()
                                       : port.pair_offset == 0;
                if (sink) modifiable.sinks.emplace_back(n, oterm);
            }
            while (n != root && routing.raw_next_sibling(n) == -1) n = routing.raw_parent(n);
            n = n == root ? -1 : routing.raw_next_sibling(n);
        }
    }
    return modifiable;
}

void PASS::remove_modifiable_routing(LCHIP_ROWCLK_ROUTER& router,
                                     const LCHIP_HIPI_MODIFIABLE_ROUTING& modifiable) const {
    const CDB_RE_ROUTING& routing = *this->routing;
    CDB_RE_ROUTING_MODIFIER& modifier = *router.get_modifier();
    for (int root : modifiable.merge_roots) {
        const int child = routing.get_first_child(root);
        if (child == -1) continue;
        const int parent = routing.get_parent(child);
        if (parent == -1) continue;
        const unsigned atom_id = routing.port_info[std::size_t(routing.get_entry(root))].logical_port.id;
        for (int c = routing.raw_first_child(parent); c != -1; c = routing.raw_next_sibling(c)) {
            const int entry = routing.get_entry(c);
            if (entry < 0 || routing.port_info[std::size_t(entry)].logical_port.id != atom_id) continue;
            modifier.merge_at_routing_register(routing.get_node(c).get_iterm(), routing.get_node(root).get_oterm());
            break;
        }
    }
    LCHIP_ROWCLOCK_PER_REGION no_rowclocks;
    for (const auto& [leaf, oterm] : modifiable.sinks) {
        auto record = impl.clock_resources.find(oterm);
        if (record != impl.clock_resources.end()) {
            router.unroute_sink(leaf, record->second.rowclock_per_region);
            if (debug)
                lchip_debug("Removed modifiable routing to CDB_RE_ROUTING id %u, driven by oterm %s", unsigned(leaf),
                            oterm->get_string_hpath().c_str());
        } else {
            no_rowclocks.clear();
            router.unroute_sink(leaf, no_rowclocks);
            if (debug)
                lchip_debug("Removed modifiable routing to CDB_RE_ROUTING id %u with non-global oterm", unsigned(leaf));
        }
    }
}

// Each LAB whose LAB-clock-fed hipi registers have no LAB clock yet gets one for the
// first such register's clock.
void PASS::allocate_lab_clocks() const {
    if (impl.labclk_resources.empty()) return;
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        const unsigned location = atom->get_location_index();
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || location == CDB_ATOM_UNPLACED) continue;
        if ((location & DYGR_GID_BIT) == 0) continue;  // only a site's mux is LAB-clock fed
        if (!lchip_hipi_is_labclk_fed_mux(impl.route_info, lchip_get_first_hipi_clk_mux(location))) continue;
        const DYGR_ROUTE_ELEMENT* site = impl.route_info->get_dygr_route_element(location);
        const CDB_ATOM_ITERM* clock = clock_input_of(atom);
        if (!site || !clock) continue;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(site->get_x(), site->get_y());
        if (lab.labclk_allocation != LABCLK_ALLOCATION::UNALLOCATED) continue;
        lab.allocate_labclk(site->get_x(), site->get_y(), clock_signal_of(clock), &impl.hipi_util, impl.route_info,
                            *routing);
    }
}

// Counts the register's clock in the resource tables once. A placement the tables hold
// already (the first entry at the location with the same equivalent source and
// inversion that no register took yet) is in every table but the LAB records, which
// the pass rebuilt: only they get it again.
void PASS::place_once(unsigned location, const LCHIP_HIPI_SIGNAL& signal,
                      ZTL::DENSE_HASH_MAP<unsigned, std::uint64_t>& matched) const {
    const LCHIP_HIPI_GID_INFO info = impl.gid_info(location);
    const LCHIP_HIPI_PLACED_SIGNAL placed =
        lchip_hipi_placed_signal(impl, const_cast<CDB_ATOM_OTERM*>(signal.first), signal.second);
    bool counted = false;
    if (auto entries = impl.placements.find(location); entries != impl.placements.end()) {
        std::uint64_t& taken = matched[location];
        const LCHIP_HIPI_MANAGER::IMPL::PLACED_SIGNALS& list = entries->second;
        for (std::size_t i = 0; i < list.size() && i < 64 && !counted; ++i) {
            if ((taken >> i) & 1u) continue;
            if (list[i].second != signal.second ||
                lchip_hipi_get_clock_source(list[i].first) != lchip_hipi_get_clock_source(signal.first))
                continue;
            taken |= std::uint64_t(1) << i;
            counted = true;
        }
    }
    if (!counted) {
        lchip_hipi_place_in_resources(impl, placed, info);
        return;
    }
    if (info.kind == LCHIP_HIPI_GID_INFO::SELECTION || impl.labclk_resources.empty() || info.first_fanin == NO_GID)
        return;
    LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(info.lab_x, info.lab_y);
    if (info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK) {
        if (info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_2)
            lab.assign_labclk(placed.placed, location, info.lab_clka, /*skip_slot=*/false, impl);
        else
            lab.place(placed.placed, location, impl);
    } else {
        lab.place_labclk_fed(placed.placed);
    }
}

std::vector<LCHIP_HIPI_CLOCK_TO_ROUTE> PASS::collect_clocks_to_route(LCHIP_ROWCLK_ROUTER& router) const {
    const CLOCK::time_point start = CLOCK::now();
    std::vector<LCHIP_HIPI_CLOCK_TO_ROUTE> clocks;
    ZTL::DENSE_HASH_MAP<unsigned, std::uint64_t> matched;
    for (CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        const unsigned location = atom->get_location_index();
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || location == CDB_ATOM_UNPLACED) continue;
        if (keeps_its_routing(atom, router)) continue;
        router.route_hipi_register(atom, &impl.hipi_util);
        for (CDB_ATOM_ITERM* iterm : atom->iterms()) {
            if (!iterm->is_used_as(DB_PORT_CLK) || !iterm->is_connected(false)) continue;
            auto record = impl.clock_resources.find(iterm->get_source(CDB_TRAVERSE_LEAVES));
            LCHIP_HIPI_CLOCK_TO_ROUTE clock;
            clock.iterm = iterm;
            clock.clock_resource = record == impl.clock_resources.end() ? nullptr : &record->second;
            clock.hipi_mux_gid = lchip_get_first_hipi_clk_mux(location);
            clock.signal = clock_signal_of(iterm);
            place_once(location, clock.signal, matched);
            clocks.push_back(clock);
        }
    }
    if (times) times->collection += seconds_since(start);
    return clocks;
}

void PASS::route(const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, LCHIP_ROWCLK_ROUTER& router,
                 ZTL::DENSE_HASH_SET<unsigned>& pmux_metadata_gids) const {
    const LCHIP_HIPI_CLOCK_ROUTE how{impl, *routing, router, family, debug, PASS_ROUTE_LINES,
                                     /*register_labclk_first=*/false};
    const unsigned pmux = lchip_hipi_route_clock(how, clock);
    const CDB_ATOM_NODE* atom = clock.iterm->get_my_node();
    if (pmux == NO_GID || !atom->is_modifiable() || family != DEV_FAMILY_VESKAR) return;
    // The first register routed through a P-mux in the pass marks it; later ones do not.
    const ZSYM key("PMUX");
    if (pmux_metadata_gids.insert(pmux).second)
        A2C_INTERFACE::get_instance()->set_atom_metadata(atom, key, key);
    else
        A2C_INTERFACE::get_instance()->delete_atom_metadata(atom, key);
}

// A placed hipi register's clock input and the clock (through hierarchy) it had.
struct PLACED_CLOCK {
    const CDB_ATOM_ITERM* input;
    CDB_ATOM_OTERM* source;
};
std::vector<PLACED_CLOCK> placed_clocks(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    std::vector<PLACED_CLOCK> clocks;
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || atom->get_location_index() == CDB_ATOM_UNPLACED) continue;
        for (const CDB_ATOM_ITERM* iterm : atom->iterms())
            if (iterm->is_used_as(DB_PORT_CLK) && iterm->is_connected(false))
                clocks.push_back({iterm, iterm->get_source(CDB_TRAVERSE_LEAVES)});
    }
    return clocks;
}

// A register the rewiring gave another gate's clock keeps its placement, now under
// that clock: counted once, and taken back with the clock it has.
void move_rewired_placements(LCHIP_HIPI_MANAGER& manager, const std::vector<PLACED_CLOCK>& before) {
    const LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(manager);
    for (const PLACED_CLOCK& clock : before) {
        CDB_ATOM_OTERM* source = clock.input->get_source(CDB_TRAVERSE_LEAVES);
        if (source == clock.source) continue;
        const unsigned location = clock.input->get_my_node()->get_location_index();
        const bool inverted = clock.input->is_inverted();
        auto placed = impl.placements.find(location);
        if (placed == impl.placements.end()) continue;
        bool held = false;
        for (const auto& [placed_clock, placed_inverted] : placed->second)
            held |= placed_clock == clock.source && placed_inverted == inverted;
        if (!held) continue;
        manager.unplace(location, clock.source, inverted);
        manager.batch_place(location, source, inverted, /*strict=*/true);
    }
}

// ---- the route legs of one clock, shared with the incremental commit ----

unsigned choose_pmux_fanin(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, bool pulsed) {
    const LCHIP_HIPI_MANAGER::IMPL& impl = how.impl;
    return lchip_hipi_choose_pmux_fanin(
        impl.route_info, clock.signal, clock.hipi_mux_gid, impl.pmux_index, impl.pmux_resources, impl.gid_signal_usages,
        impl.pmux_pair_index, impl.pmux_pair_resources,
        /*prefer_preserved_fanin=*/impl.has_unmodifiable_partition, pulsed, impl.clock_resources, how.router);
}

// Both LAB clocks routed and one clock in the LAB: a pulsed clock takes both.
void raise_same_signal_on_both(LCHIP_HIPI_LABCLK_RESOURCE& lab, const LCHIP_ROWCLK_ROUTER& router) {
    if (router.find_re_id(unsigned(lab.clka_gid)) == -1 || router.find_re_id(unsigned(lab.clkb_gid)) == -1) return;
    if (lab.signals.size() + lab.same_signal_on_both == 1) lab.same_signal_on_both = 1;
}

// The LAB clock a LAB clock hipi mux's register takes: the one the LAB record chooses for
// the signal, moved to the other LAB clock when a pulsed register would share it with
// another pulse width. With register_labclk_first, the one the register's sublocation or an
// ALE partner gives comes before that choice, and the other LAB clock after it: the first
// of them that no other clock's tree holds (a route could not join that tree), since no
// LAB clock repair frees one between two incremental commits.
int choose_labclk(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock,
                  const LCHIP_HIPI_LABCLK_RESOURCE& lab, int pulse_width, bool pulsed) {
    int labclk = lab.choose_labclk(clock.signal, /*prefer_clka=*/false);
    if (pulsed && lchip_hipi_labclk_feeds_other_pulse_width(how.routing, cga_current_interface(), pulse_width,
                                                            how.router.find_re_id(unsigned(labclk))))
        labclk = labclk == lab.clka_gid ? lab.clkb_gid : lab.clka_gid;
    if (!how.register_labclk_first) return labclk;
    const CDB_ATOM_OTERM* source = clock.iterm->get_source(CDB_TRAVERSE_LEAVES);
    auto joinable = [&](int gid) {
        return gid != -1 &&
               (how.router.find_re_id(unsigned(gid)) == -1 || how.router.is_routed_from(source, unsigned(gid)));
    };
    const int own = lab.find_register_labclk(clock.iterm->get_my_node(), how.routing, how.impl.place_info,
                                             how.impl.lab_sublocations);
    const int other = labclk == lab.clka_gid ? lab.clkb_gid : lab.clka_gid;
    for (int candidate : {own, labclk, other})
        if (joinable(candidate)) return candidate;
    return own != -1 ? own : labclk;
}

void route_labclk(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, int pulse_width,
                  bool pulsed) {
    const auto [x, y] = lchip_hipi_find_labclk_location(how.impl.route_info, clock.hipi_mux_gid);
    LCHIP_HIPI_LABCLK_RESOURCE& lab = how.impl.labclk_resources(x, y);
    const int labclk = choose_labclk(how, clock, lab, pulse_width, pulsed);
    if (how.debug) lchip_hipi_print_labclk_path(unsigned(labclk), clock.iterm);
    if (!clock.clock_resource) LCHIP_INTERNAL_ERROR_LINE("clk_res_ptr", how.lines.labclk_without_clock_resource);
    how.router.route_hipi_clock({labclk}, clock.iterm, int(clock.iterm->get_my_node()->get_location_index()),
                                clock.clock_resource->rowclock_per_region, clock.clock_resource->reachable_sclks);
    if (pulsed) raise_same_signal_on_both(lab, how.router);
}

void route_labclk_fed(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, int pulse_width,
                      bool pulsed) {
    const LCHIP_HIPI_MANAGER::IMPL& impl = how.impl;
    const auto [x, y] = lchip_hipi_find_labclk_location(impl.route_info, clock.hipi_mux_gid);
    LCHIP_HIPI_LABCLK_RESOURCE& lab = how.impl.labclk_resources(x, y);
    if (lab.labclk_allocation == LABCLK_ALLOCATION::UNALLOCATED)
        LCHIP_INTERNAL_ERROR_LINE("labclk_allocation != LABCLK_ALLOCATION::UNALLOCATED", how.lines.unallocated_labclk);
    const unsigned labclk = unsigned(lab.labclk_allocation == LABCLK_ALLOCATION::CLKA ? lab.clka_gid : lab.clkb_gid);
    const unsigned leim = choose_pmux_fanin(how, clock, pulsed);
    if (how.debug) lchip_hipi_print_leim_path(labclk, leim, clock.hipi_mux_gid, clock.iterm);
    if (!clock.clock_resource) LCHIP_INTERNAL_ERROR_LINE("clk_res_ptr", how.lines.labclk_fed_without_clock_resource);
    ZTL_SMALL_VECTOR<int> waypoints{int(labclk)};
    if (clock.signal.second)
        waypoints.push_back(int(lchip_hipi_get_labclk_inversion_gid(x, y, labclk, impl.route_info)));
    if (pulsed) waypoints.push_back(int(lchip_hipi_get_labclk_delay_gid(x, y, pulse_width, labclk, impl.route_info)));
    waypoints.push_back(int(leim));
    waypoints.push_back(int(clock.hipi_mux_gid));
    how.router.route_hipi_clock(waypoints, clock.iterm, int(clock.iterm->get_my_node()->get_location_index()),
                                clock.clock_resource->rowclock_per_region, clock.clock_resource->reachable_sclks);
    lchip_hipi_split_labclk_register_copies(clock.iterm, how.routing, impl.route_info, impl.place_info, how.router);
    if (pulsed) raise_same_signal_on_both(lab, how.router);
}

unsigned route_pmux(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock, bool pulsed) {
    const LCHIP_HIPI_MANAGER::IMPL& impl = how.impl;
    const unsigned pmux = choose_pmux_fanin(how, clock, pulsed);
    if (how.debug) lchip_hipi_print_pmux_path(pmux, clock.hipi_mux_gid, clock.iterm);
    if (clock.iterm->is_global()) {
        if (!clock.clock_resource) LCHIP_INTERNAL_ERROR_LINE("clk_res_ptr", how.lines.pmux_without_clock_resource);
        // A selection without fanin is refused before any region of the route is looked up.
        if (pmux == NO_GID) LCHIP_INTERNAL_ERROR("pmux_gid != DEV_ILLEGAL_GLOBAL_ID");
        how.router.route_hipi_clock({int(pmux), int(clock.hipi_mux_gid)}, clock.iterm,
                                    int(clock.iterm->get_my_node()->get_location_index()),
                                    clock.clock_resource->rowclock_per_region, clock.clock_resource->reachable_sclks);
        lchip_hipi_route_pmux_clock_to_register_copies(clock.iterm, pmux, how.routing, impl.route_info,
                                                       impl.place_info, how.router, *clock.clock_resource);
    } else {
        how.router.route_hipi_clock_through_pmux(pmux, clock.hipi_mux_gid, clock.iterm);
    }
    return pmux;
}

// The hierarchical paths of the clock's driver (through hierarchy) and of the register.
void print_path_ends(const CDB_ATOM_ITERM* clock_input) {
    const CDB_ATOM_OTERM* source = clock_input->get_source(CDB_TRAVERSE_LEAVES);
    lchip_debug("LCHIP:    source: %s", source ? source->get_my_node()->get_string_hpath().c_str() : "");
    lchip_debug("LCHIP:    destin: %s", clock_input->get_my_node()->get_string_hpath().c_str());
}

}  // namespace

void lchip_hipi_print_labclk_path(unsigned labclk_gid, const CDB_ATOM_ITERM* clock_input) {
    lchip_debug("LCHIP: Routing the following path with labclk/hipi clock(%u)", labclk_gid);
    print_path_ends(clock_input);
}

void lchip_hipi_print_leim_path(unsigned labclk_gid, unsigned leim_gid, unsigned hipi_mux_gid,
                                const CDB_ATOM_ITERM* clock_input) {
    lchip_debug("LCHIP: Routing the following path with labclk(%u), leimclkale(%u) and hipi clock(%u)", labclk_gid,
                leim_gid, hipi_mux_gid);
    print_path_ends(clock_input);
}

void lchip_hipi_print_pmux_path(unsigned pmux_gid, unsigned hipi_mux_gid, const CDB_ATOM_ITERM* clock_input) {
    lchip_debug("LCHIP: Routing the following path with pmux(%u) and hipi clock(%u)", pmux_gid, hipi_mux_gid);
    print_path_ends(clock_input);
}

unsigned lchip_hipi_route_clock(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock) {
    const int pulse_width = lchip_hipi_pulse_width(cga_current_interface(), clock.iterm->get_my_node());
    const bool pulsed = how.family == DEV_FAMILY_KW29 && pulse_width != 0;
    if (lchip_hipi_element_of(how.impl.route_info, clock.hipi_mux_gid) == DEV_ELEMENT_LAB_CLK) {
        route_labclk(how, clock, pulse_width, pulsed);
        return NO_GID;
    }
    if (lchip_hipi_is_labclk_fed_mux(how.impl.route_info, clock.hipi_mux_gid)) {
        route_labclk_fed(how, clock, pulse_width, pulsed);
        return NO_GID;
    }
    return route_pmux(how, clock, pulsed);
}

void lchip_hipi_commit_clock_routing(LCHIP_HIPI_MANAGER& manager, LCHIP_HIPI_ROUTING_PHASE_TIMES* times) {
    LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(manager);
    // A manager of a netlist alone has no routing to write.
    if (!impl.chip_db_entry) LCHIP_INTERNAL_ERROR("m_impl->chip_db_entry");
    PASS pass{impl};
    pass.debug = cfg_is_on("lchip_rowclock_router_debug", false);
    pass.family = DEV_FAMILY_ENUM(impl.chip_db_entry->get_base_family_enum());
    pass.pr = impl.has_pr_partition || impl.has_unmodifiable_partition;
    pass.times = times;
    pass.check_registers_before_any_edit();

    if (cfg_is_on("lchip_allow_cross_sector_gate_retiming", false) ||
        cfg_is_on("lchip_always_allow_cross_sector_gate_retiming", false)) {
        const std::vector<PLACED_CLOCK> before = placed_clocks(impl);
        lchip_hipi_rewire_cross_sector_clock_gates(impl.netlist, impl.place_info, impl.route_info, &impl.hipi_util,
                                                   pass.debug);
        move_rewired_placements(manager, before);
    }
    (void)lchip_route_fixup_for_preserved_a2c(impl.chip_db_entry);
    impl.router.reset();  // ends the incremental transaction

    GEN_PROFILER profiler("LCHIP_HIPI::commit_clock_routing", LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    LCHIP_ROWCLK_ROUTER router;
    CLOCK::time_point start = CLOCK::now();
    router.initialize(impl.chip_db_entry, LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, /*incremental=*/false);
    if (times) times->reload += seconds_since(start);
    pass.reload_clock_resources(router, pass.pr);
    const CDB_CHIP_DB_ENTRY* flow_entry = lchip_flow_chip_db_entry();
    LCHIP_REQUIRE(flow_entry);
    const CDB_RE_ROUTING& routing = flow_entry->get_routing();
    pass.routing = &routing;

    start = CLOCK::now();
    std::vector<CDB_ATOM_ITERM*> swapped;
    if (pass.has_lab_records()) swapped = pass.repair_lab_clocks(router);
    if (times) times->lab_repair += seconds_since(start);
    if (cfg_is_on("lchip_rowclock_router_network_dump", false))
        lchip_hipi_dump_routing_to_file(routing, "lchip_pre_rcr_dump_stitched_network.txt");

    start = CLOCK::now();
    pass.remove_modifiable_routing(router, pass.collect_modifiable_routing());
    LCHIP_ROWCLOCK_PER_REGION claimed;
    for (const CDB_ATOM_ITERM* input : swapped) {
        claimed.clear();
        lchip_hipi_claim_routing_above_iterm(router, input, claimed, pass.counter());
    }
    if (times) times->removal += seconds_since(start);
    if (pass.pr) pass.reload_clock_resources(router, /*pr_flag=*/true);

    start = CLOCK::now();
    pass.allocate_lab_clocks();
    if (times) times->collection += seconds_since(start);
    const std::vector<LCHIP_HIPI_CLOCK_TO_ROUTE> clocks = pass.collect_clocks_to_route(router);

    start = CLOCK::now();
    ZTL::DENSE_HASH_SET<unsigned> pmux_metadata_gids;
    for (const LCHIP_HIPI_CLOCK_TO_ROUTE& clock : clocks) pass.route(clock, router, pmux_metadata_gids);
    if (times) times->routing += seconds_since(start);
    if (cfg_is_on("lchip_rowclock_router_network_dump", false))
        lchip_hipi_dump_routing_to_file(routing, "lchip_post_hipi_dump_stitched_network.txt");
}  // the context ends its transaction, then the profiler scope closes

void LCHIP_HIPI_MANAGER::commit_clock_routing() { lchip_hipi_commit_clock_routing(*this, nullptr); }
