// The hipi manager's routed clock-region loader: what the existing routing of
// every clock source already gives it (the spine taps it reaches, their region
// boxes, the rowclocks it owns, the P-mux and local-select gids it passes), the
// pair records of the P-muxes that preserved hipi registers use, and the
// rowclock and delay of a routed clock input.
#include "lchip_hipi_manager_impl.h"

#include <cstdlib>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "clk_block_db.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zhd_partition.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The delay a clock block database node type stands for, -1 for a type that delays nothing.
int delay_of_node_type(int node_type) {
    switch (node_type) {
        case CLK_NODE_TYPE_DELAY_0:
            return 0;
        case CLK_NODE_TYPE_DELAY_1:
            return 1;
        case CLK_NODE_TYPE_DELAY_2:
            return 2;
        case CLK_NODE_TYPE_DELAY_3:
            return 3;
        default:
            return -1;
    }
}

// Gate group number -> the spine taps the routing of the group's sector-level clock gates reaches.
using GATE_GROUPS = ZTL::DENSE_HASH_MAP<int, std::vector<unsigned>>;

GATE_GROUPS collect_gate_groups(const CDB_ATOM_NETLIST& netlist, const CDB_RE_ROUTING& routing,
                                const DYGR_ROUTE_INFO* route_info) {
    GATE_GROUPS groups;
    for (const CDB_ATOM_NODE* node : netlist.nodes(CDB_TRAVERSE_LEAVES)) {
        int group = 0;
        if (!lchip_hipi_gate_group_of(node, group)) continue;
        std::vector<unsigned>& taps = groups[group];
        const CDB_ATOM_OTERM* output = node->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0);
        if (!output) continue;
        const int node_id = routing.get_oterm_node(output);
        if (node_id == -1) continue;
        const std::vector<unsigned> reached = lchip_find_routed_spine_tap_re_gids(routing, route_info, node_id);
        taps.insert(taps.end(), reached.begin(), reached.end());
    }
    return groups;
}

// The selection element below a gid that makes it one of a pair: its first
// fanout in route-graph order, when that is a 1930; DEV_ILLEGAL_GLOBAL_ID otherwise.
unsigned pair_mux_below(const DYGR_ROUTE_INFO* route_info, unsigned pmux) {
    auto it = route_info->begin_fanout_gids(pmux);
    if (it == route_info->end_fanout_gids(pmux)) return DEV_ILLEGAL_GLOBAL_ID;
    const unsigned first = dygr_gid_of_node((*it).to);
    const DYGR_ROUTE_ELEMENT* mux = route_info->get_dygr_route_element(first);
    return mux && mux->get_element_enum() == DEV_ELEMENT_HIPI_CLK_MUX ? first : DEV_ILLEGAL_GLOBAL_ID;
}

// The pair record a gid belongs to: the indexed one, else a new record of the
// two fanins of the 1930 below it, indexed by both (an existing index entry of
// the other fanin stays); `only_pmux` asks for a new record only below a P-mux.
// -1 when the gid is no pair's.
int find_or_add_pair(const DYGR_ROUTE_INFO* route_info, unsigned pmux, bool only_pmux,
                     std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE>& pairs,
                     ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pair_index, bool& added) {
    added = false;
    if (auto it = pair_index.find(pmux); it != pair_index.end()) return static_cast<int>(it->second);
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(pmux);
    LCHIP_REQUIRE(element);
    if (only_pmux && element->get_element_enum() != DEV_ELEMENT_PMUX) return -1;
    const unsigned mux = pair_mux_below(route_info, pmux);
    if (mux == DEV_ILLEGAL_GLOBAL_ID) return -1;
    unsigned fanins[2] = {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};
    int count = 0;
    for (auto it = route_info->begin_fanin_gids(mux), end = route_info->end_fanin_gids(mux); it != end && count < 2;
         ++it)
        fanins[count++] = dygr_gid_of_node((*it).from);
    const unsigned index = static_cast<unsigned>(pairs.size());
    pairs.emplace_back(fanins[0], fanins[1]);
    for (unsigned fanin : fanins)
        if (fanin != DEV_ILLEGAL_GLOBAL_ID) pair_index.insert({fanin, index});
    added = true;
    return static_cast<int>(index);
}

// Adds the signal to the fanin list of the pair's P-mux `pmux` (nothing when it is neither of the pair).
void add_fanin_signal(LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair, unsigned pmux, const LCHIP_HIPI_SIGNAL& signal) {
    for (int side = 0; side < 2; ++side)
        if (pair.fanin_gids[std::size_t(side)] == pmux) {
            lchip_hipi_usage_add(pair.fanin_signals[std::size_t(side)], signal);
            return;
        }
}

}  // namespace

bool lchip_hipi_gate_group_of(const CDB_ATOM_NODE* node, int& group) {
    if (node->get_atom_type() != DB_ATOM_TYPE_CLOCK_GATE) return false;
    const ZSYM text = A2C_INTERFACE::get_instance()->get_atom_metadata(node, ZSYM::use("SECTOR_LEVEL_CLK_GATE_GROUP"));
    if (text.is_null()) return false;
    group = std::atoi(text.c_str());
    return true;
}

bool lchip_hipi_is_rowclock_element(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    static const DEV_ELEMENT_ENUM sclkmux = dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"));
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    return element && (element->get_element_enum() == DEV_ELEMENT_ROWCLK || element->get_element_enum() == sclkmux);
}

std::pair<unsigned, int> lchip_hipi_get_routed_rowclock_and_delay(const CDB_ATOM_ITERM* input,
                                                                  const CDB_RE_ROUTING& routing,
                                                                  const DYGR_ROUTE_INFO* route_info) {
    const CLK::BLOCK_DB* clk_db = CLK::obtain_block_db(DMGR_UTILITY::get_current_device());
    if (!clk_db) LCHIP_INTERNAL_ERROR("clk_db");
    LCHIP_REQUIRE(route_info);
    unsigned rowclock = DEV_ILLEGAL_GLOBAL_ID;
    int delay = -1;
    // The nearest delay element and the nearest rowclock above the input.
    for (int n = routing.get_iterm_node(input); n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
        const unsigned gid = static_cast<unsigned>(entry);
        if (delay == -1) delay = delay_of_node_type(clk_db->get_node_type(gid));
        if (rowclock == DEV_ILLEGAL_GLOBAL_ID && lchip_hipi_is_rowclock_element(route_info, gid)) rowclock = gid;
        if (delay != -1 && rowclock != DEV_ILLEGAL_GLOBAL_ID) break;
    }
    return {rowclock, delay};
}

void lchip_hipi_fill_rowclock_delays(ZTL::DENSE_HASH_MAP<unsigned, int>& rowclock_delays,
                                     const CDB_CHIP_DB_ENTRY* entry, const DYGR_ROUTE_INFO* route_info) {
    if (!entry) LCHIP_INTERNAL_ERROR("chip_db");
    const CDB_ATOM_NETLIST* netlist = entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);
    const CDB_RE_ROUTING& routing = entry->get_routing();
    for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_ITERM* iterm : node->iterms()) {
            if (!iterm->is_global()) continue;
            const auto [rowclock, delay] = lchip_hipi_get_routed_rowclock_and_delay(iterm, routing, route_info);
            if (rowclock != DEV_ILLEGAL_GLOBAL_ID && delay > 0) rowclock_delays.insert({rowclock, delay});
        }
}

// The clock goes through hipi-marked registers the way the router sees it.
CDB_ATOM_ITERM* lchip_hipi_skip_hipi_registers(CDB_ATOM_ITERM* iterm) {
    if (!iterm) LCHIP_INTERNAL_ERROR("iterm");
    return const_cast<CDB_ATOM_ITERM*>(lchip_skip_hipi_registers(iterm));
}

bool lchip_hipi_reaches_global_iterm(const CDB_ATOM_OTERM* oterm) {
    LCHIP_REQUIRE(oterm);
    return lchip_fanout_reaches_global_input(oterm);
}

LCHIP_HIPI_BOX lchip_hipi_get_sclk_region_box(unsigned gid, const CUT_DEV_CLOCK_REGION_LOOKUP& sclk_regions,
                                              const DYGR_ROUTE_INFO* route_info) {
    const short region = sclk_regions.get_clock_region(gid, route_info);
    if (region < 0) return LCHIP_HIPI_BOX();
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    sclk_regions.get_clock_region_size(region, &xmin, &ymin, &xmax, &ymax);
    return LCHIP_HIPI_BOX(xmin, ymin, xmax, ymax);
}

void lchip_hipi_load_routed_clock_regions(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                          CDB_CHIP_DB_ENTRY* entry, LCHIP_HIPI_CLOCK_RESOURCES& clock_resources,
                                          LCHIP_ROWCLK_ROUTER& router, CUT_DEV_CLOCK_REGION_LOOKUP& clock_regions,
                                          bool pr, bool cross_sector,
                                          std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE>& pmux_pair_resources,
                                          ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_pair_index) {
    LCHIP_REQUIRE(place_info && route_info && entry);
    if (clock_regions.num_clock_region_ids() == 0) {
        const DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
        LCHIP_REQUIRE(device);
        clock_regions.load_clock_region_mapping_from_dygr(place_info, route_info, DYGR_CLOCK_REGION_SECTOR,
                                                          device->get_family_enum());
    }
    // R: the routing of the root design's top partition.
    const CDB_CHIP_DB_ENTRY* flow_entry = lchip_flow_chip_db_entry();
    LCHIP_REQUIRE(flow_entry);
    const CDB_RE_ROUTING& routing = flow_entry->get_routing();
    const CDB_ATOM_NETLIST* chip_netlist = entry->get_atom_netlist();
    LCHIP_REQUIRE(chip_netlist);

    const GATE_GROUPS gate_groups =
        cross_sector ? collect_gate_groups(*chip_netlist, routing, route_info) : GATE_GROUPS();

    // The hidden-atom gid sets of the process only grow: a load adds what it finds.
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    LCHIP_GID_SET hidden_pmuxes, hidden_hipi_muxes;
    router.collect_rowclock_usage_for_hidden_atoms(hidden, &hidden_pmuxes, &hidden_hipi_muxes);
    for (unsigned gid : hidden_pmuxes) lchip_hipi_hidden_pmux_gids().insert(gid);
    for (unsigned gid : hidden_hipi_muxes) lchip_hipi_hidden_hipi_mux_gids().insert(gid);

    const ZHD_DESIGN* design = lchip_flow_design();
    LCHIP_REQUIRE(design);
    const bool has_splitter_data = design->get_pr_interface().get_splitter_data() != nullptr;
    const LCHIP_HIPI_BOX whole_device(0, 0, place_info->get_width(), place_info->get_height());
    ZTL::DENSE_HASH_MAP<int, LCHIP_HIPI_BOX> placed_regions;
    for (const ZHD_PARTITION* partition : design->get_partitions()) {
        CDB_ATOM_NETLIST* netlist = partition->get_netlist();
        if (!netlist) continue;
        placed_regions.clear();
        for (const CDB_COMPILER_PLACED_REGION& region :
             netlist->get_compiler_placed_regions(DB_PLACED_REGION_TYPE_COMPILER))
            placed_regions.insert({region.id, region.box});  // the first box of an id stays

        for (CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_FLAT)) {
            int group = 0;
            const bool grouped = cross_sector && lchip_hipi_gate_group_of(node, group);
            for (const CDB_ATOM_OTERM* oterm : node->oterms()) {
                if (!lchip_hipi_reaches_global_iterm(oterm)) continue;
                LCHIP_HIPI_CLOCK_RESOURCE& record = clock_resources[oterm];
                const int root = routing.get_oterm_node(oterm);
                if (root == -1) continue;
                if (grouped) {
                    auto taps = gate_groups.find(group);
                    record.reachable_sclks = taps == gate_groups.end() ? std::vector<unsigned>() : taps->second;
                } else {
                    record.reachable_sclks = lchip_find_routed_spine_tap_re_gids(routing, route_info, root);
                }
                if (record.reachable_sclks.empty()) continue;
                if (pr) {
                    const std::vector<unsigned> pmuxes =
                        lchip_find_routed_re_gids_of_type(route_info, root, DEV_ELEMENT_PMUX);
                    const std::vector<unsigned> local_sels =
                        lchip_find_routed_re_gids_of_type(route_info, root, DEV_ELEMENT_GLOBAL_LOCAL_SEL);
                    for (unsigned gid : pmuxes) record.pmux_and_local_sel_gids.insert(gid);
                    for (unsigned gid : local_sels) record.pmux_and_local_sel_gids.insert(gid);
                    // A preserved atom's P-muxes and local selects keep their routing
                    // when the modifiable routing is removed.
                    if (has_splitter_data && !node->is_modifiable()) {
                        for (unsigned gid : pmuxes) router.ensure_virtual_sink(gid);
                        for (unsigned gid : local_sels) router.ensure_virtual_sink(gid);
                    }
                }
                router.reserve_rowclocks_of_preserved_sinks(oterm, record.rowclock_per_region);
                router.reserve_routed_rowclocks(root, record.rowclock_per_region, oterm);
                router.claim_bbic_rowclocks(oterm, record.rowclock_per_region, hidden);
                record.routed_region_boxes.clear();
                for (unsigned gid : record.reachable_sclks)
                    record.routed_region_boxes.push_back(
                        lchip_hipi_get_sclk_region_box(gid, clock_regions, route_info));
                LCHIP_HIPI_BOX::normalize_box_list(record.routed_region_boxes);
                if (auto region = placed_regions.find(oterm->get_instance_name_id()); region != placed_regions.end())
                    record.routed_region_bbox = region->second;
                if (record.routed_region_boxes.empty()) record.routed_region_boxes.push_back(whole_device);
            }
        }
    }
    if (!hidden.empty()) lchip_reserve_rcr_for_bbic_hidden_atoms(router, hidden);
    if (!pr) return;

    // Preserved hipi registers: the P-mux above each one's routed hipi clock mux
    // carries its clock in that P-mux's list of the pair.
    const CDB_RE_ROUTING& context_routing = router.get_chip_db_entry()->get_routing();
    for (const CDB_ATOM_NODE* node : chip_netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(node) || node->is_modifiable()) continue;
        if (node->get_location_index() == CDB_ATOM_UNPLACED) continue;
        const unsigned mux = lchip_get_first_hipi_clk_mux(node->get_location_index());
        const DYGR_ROUTE_ELEMENT* mux_element = route_info->get_dygr_route_element(mux);
        if (!mux_element || (mux_element->get_element_enum() != DEV_ELEMENT_HIPI_CLK_MUX &&
                             mux_element->get_element_enum() != DEV_ELEMENT_HIPI_CLK_MUX_PAIR))
            continue;
        const int mux_node = router.find_re_id(mux);
        if (mux_node == -1) continue;
        const int parent = context_routing.get_parent(mux_node);
        if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(context_routing.get_entry(parent))) continue;
        const unsigned pmux = static_cast<unsigned>(context_routing.get_entry(parent));
        const CDB_ATOM_ITERM* clock = node->get_input_term_by_type(DB_PORT_CLK, 0);
        if (!clock) continue;
        const LCHIP_HIPI_SIGNAL signal{clock->get_source(CDB_TRAVERSE_LEAVES), clock->is_inverted()};
        bool added = false;
        const int pair =
            find_or_add_pair(route_info, pmux, /*only_pmux=*/true, pmux_pair_resources, pmux_pair_index, added);
        if (pair >= 0) add_fanin_signal(pmux_pair_resources[std::size_t(pair)], pmux, signal);
    }

    // Dangling P-muxes: recorded for a clock, routed, with no device node below.
    for (const auto& [clock, record] : clock_resources)
        for (unsigned gid : record.pmux_and_local_sel_gids) {
            const int node_id = router.find_re_id(gid);
            if (!(node_id != ZGL::INVALID_ID)) LCHIP_INTERNAL_ERROR("node_id != ZGL::INVALID_ID");
            bool feeds_device = false;
            for (int child : context_routing.children(node_id))
                feeds_device |= CDB_RE_ROUTING::is_routing_element(context_routing.get_entry(child));
            if (feeds_device) continue;
            lchip_debug("Found dangling pmux_gid %u", gid);
            // A P-mux indexed already keeps its record, so a reload adds none.
            bool added = false;
            const int pair =
                find_or_add_pair(route_info, gid, /*only_pmux=*/false, pmux_pair_resources, pmux_pair_index, added);
            if (pair < 0) continue;
            if (added) lchip_debug("Preserving dangling pmux_gid %u at new index %u", gid, static_cast<unsigned>(pair));
            add_fanin_signal(pmux_pair_resources[std::size_t(pair)], gid, LCHIP_HIPI_SIGNAL{clock, false});
        }
}
