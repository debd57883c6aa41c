// The preserved-A2C rowclock route fix-up: finds every rowclock that a register
// of a preserved partition is tied to through its A2C mapping while another
// source's routing runs through it, and moves that routing, node by node with the
// tap-offs and LAB clocks below, to another rowclock of the same region. Every
// move is planned and checked before the first edit, so a fix-up that cannot be
// done leaves the routing as it was.
#include "lchip_w3_route_fixup_due_to_preserved_a2c.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "cut_clock_region_lookup.h"
#include "cut_dev_dygr_dbcm_util.h"
#include "dbcm_bundle.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_util.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_router_path.h"
#include "u2b2_port_map_db.h"
#include "zhd_partition.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_hash_lite_sys.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_w3_route_fixup_due_to_preserved_a2c";

namespace {

// The fixed lines these two internal errors are reported at.
constexpr int ALL_ROWCLOCKS_USED_LINE = 252;
constexpr int NO_TAPOFF_LINE = 306;
// A rowclock reaches, in each column, the tap-offs of one index group of six.
constexpr int TAPOFF_GROUP = 6;

struct A2C_FIXUP_STATE {
    CUT_DEV_CLOCK_REGION_LOOKUP rowclock_regions;
    // The source of the first preserved clock input found behind a rowclock.
    ZTL::DENSE_HASH_MAP<unsigned, const CDB_ATOM_OTERM*> bound_source_of_rowclock;
    // Per source, the rowclock bound in each region (the last binding found).
    ZTL_HASH_LITE<const CDB_ATOM_OTERM*, ZTL::DENSE_HASH_MAP<short, int>> bound_rowclocks_of_source;
    // Rowclocks bound to one source and used by another source's routing.
    ZTL::DENSE_HASH_SET<unsigned> conflicting_rowclocks;
};

using REPLACEMENT_MAP = ZTL::DENSE_HASH_MAP<unsigned, unsigned>;

// One node of the move pass and the gid it will carry, in the order of the edits.
struct PLANNED_MOVE {
    enum KIND { ROWCLOCK, TAPOFF, LAB_CLOCK } kind;
    int node;
    unsigned old_gid, new_gid;
};

unsigned device_gid(const CDB_RE_ROUTING& routing, int node) {
    const int entry = routing.get_entry(node);
    return CDB_RE_ROUTING::is_routing_element(entry) ? static_cast<unsigned>(entry) : DEV_ILLEGAL_GLOBAL_ID;
}

bool is_element(const DYGR_ROUTE_INFO* route_info, unsigned gid, DEV_ELEMENT_ENUM element) {
    const DYGR_ROUTE_ELEMENT* e = route_info->get_dygr_route_element(gid);
    return e != nullptr && e->get_element_enum() == element;
}

bool drives(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to) {
    for (auto it = route_info->begin_fanout_gids(from), end = route_info->end_fanout_gids(from); !(it == end); ++it)
        if ((*it).to == to) return true;
    return false;
}

// Every rowclock node of the routing trees of output terms that drive a global
// input: output terms in netlist order (leaf atoms through black boxes), each
// tree in pre-order.
template <class VISIT>
void for_each_routed_rowclock(const CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing,
                              const DYGR_ROUTE_INFO* route_info, VISIT&& visit) {
    for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_OTERM* oterm : atom->oterms()) {
            if (!lchip_oterm_drives_global_input(oterm)) continue;
            const int root = routing.get_oterm_node(oterm);
            if (root == -1) continue;
            const int end = routing.get_next_after_subtree(root);
            for (auto it = routing.preorder_at(root); *it != end; ++it) {
                const unsigned gid = device_gid(routing, *it);
                if (is_element(route_info, gid, DEV_ELEMENT_ROWCLK)) visit(oterm, gid);
            }
        }
}

// Inputs whose A2C mapping ties them to one rowclock: the clock-side inputs of
// the LAB flip-flop kind and of the MLAB kind.
bool is_clock_side_input(const CDB_ATOM_NODE* atom, const CDB_ATOM_ITERM* iterm) {
    const int type = iterm->get_port_type();
    if (atom->is_lab_ff()) return type == DB_PORT_ENABLE || type == DB_PORT_CLK || type == DB_PORT_CLEAR;
    return type == DB_PORT_ENABLE || type == DB_PORT_MLAB_CLK_A || type == DB_PORT_MLAB_CLK_B;
}

// A partition whose registers keep their A2C mapping: its netlist is fixed, it is
// no partial-reconfiguration partition, and no child partition with a modifiable
// netlist numbers its contents on its own.
bool has_preserved_partition(const std::vector<ZHD_PARTITION*>& partitions) {
    for (const ZHD_PARTITION* partition : partitions) {
        if (!lchip_is_fixed_partition(partition) || partition->is_pr_partition()) continue;
        const auto children = partition->children();
        if (std::none_of(children.begin(), children.end(), [](const ZHD_PARTITION* child) {
                return lchip_has_modifiable_netlist(child) && child->starts_own_partition_id();
            }))
            return true;
    }
    return false;
}

unsigned get_top_level_iport_re_gid(const CDB_ATOM_ITERM* iterm, const U2B2_PORT_MAP_DB* port_map_db,
                                    const CUT_DEV_DYGR_DBCM_UTIL* util) {
    for (const U2B2_PORT_MAP_VALUE& value :
         port_map_db->get(U2B2_LOGICAL_PORT_FACTORY::create(iterm), U2B2_PORT_MAP_TYPE_DEVICE_PORT)) {
        const unsigned gid = util->get_top_level_dygr_port_gid(value);
        if (gid != DEV_ILLEGAL_GLOBAL_ID) return gid;
    }
    return DEV_ILLEGAL_GLOBAL_ID;
}

void mark_conflicting_rowclocks(const CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing,
                                const DYGR_ROUTE_INFO* route_info, A2C_FIXUP_STATE& state) {
    for_each_routed_rowclock(netlist, routing, route_info, [&](const CDB_ATOM_OTERM* source, unsigned gid) {
        auto bound = state.bound_source_of_rowclock.find(gid);
        if (bound != state.bound_source_of_rowclock.end() && bound->second != source)
            state.conflicting_rowclocks.insert(gid);
    });
}

void collect_preserved_a2c_rowclocks(A2C_FIXUP_STATE& state, CDB_CHIP_DB_ENTRY* chip_db_entry) {
    if (chip_db_entry->get_base_family_enum() != DEV_FAMILY_VESKAR) return;
    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH);
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(route_info && die.place_info);
    state.rowclock_regions.load_clock_region_mapping_from_dygr(die.place_info, route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                                               DEV_FAMILY_VESKAR);
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    LCHIP_REQUIRE(bundle);
    const U2B2_PORT_MAP_DB* port_map_db = bundle->get_u2b2_port_map_db();
    const std::shared_ptr<const CUT_DEV_DYGR_DBCM_UTIL> util =
        cut_dev_obtain_dygr_dbcm_util(die.die_info, bundle->get_device());
    const CDB_ATOM_NETLIST* netlist = chip_db_entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);

    for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        if (!atom->is_lab_ff() && !atom->is_mlab()) continue;
        if (CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || CUT_ATOM_UTIL::is_periphery_ff(atom) || atom->is_modifiable())
            continue;
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            if (!iterm->is_global() || !is_clock_side_input(atom, iterm)) continue;
            const unsigned port = get_top_level_iport_re_gid(iterm, port_map_db, util.get());
            if (port == DEV_ILLEGAL_GLOBAL_ID) continue;
            // Breadth-first over fanins, each gid once, so a cycle above the port ends;
            // an input with no rowclock above has none to keep free.
            const unsigned rowclock = lchip_find_fanin_re_gid_of_type(route_info, port, DEV_ELEMENT_ROWCLK);
            if (rowclock == DEV_ILLEGAL_GLOBAL_ID) continue;
            const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
            state.bound_source_of_rowclock.insert({rowclock, source});
            const short region = state.rowclock_regions.get_clock_region(rowclock, route_info);
            state.rowclock_regions.reserve_re_gid_from_region(region, rowclock);
            state.bound_rowclocks_of_source[source][region] = static_cast<int>(rowclock);
        }
    }
    mark_conflicting_rowclocks(netlist, chip_db_entry->get_routing(), route_info, state);
}

// After this a free rowclock is one that neither a preserved register nor any
// routing other than the moved one uses.
void reserve_rowclocks_in_use(const CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing,
                              const DYGR_ROUTE_INFO* route_info, A2C_FIXUP_STATE& state) {
    for_each_routed_rowclock(netlist, routing, route_info, [&](const CDB_ATOM_OTERM*, unsigned gid) {
        if (state.conflicting_rowclocks.contains(gid)) return;
        state.rowclock_regions.reserve_re_gid_from_region(state.rowclock_regions.get_clock_region(gid, route_info), gid);
    });
}

// The first tree met decides each conflicting rowclock's replacement: the
// rowclock its own source is bound to in the region, else a free one.
void choose_replacement_rowclocks(const CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing,
                                  const DYGR_ROUTE_INFO* route_info, A2C_FIXUP_STATE& state,
                                  REPLACEMENT_MAP& replacement) {
    for_each_routed_rowclock(netlist, routing, route_info, [&](const CDB_ATOM_OTERM* source, unsigned gid) {
        if (!state.conflicting_rowclocks.contains(gid) || replacement.contains(gid)) return;
        const short region = state.rowclock_regions.get_clock_region(gid, route_info);
        unsigned chosen = DEV_ILLEGAL_GLOBAL_ID;
        auto bound = state.bound_rowclocks_of_source.find(source);
        if (bound != state.bound_rowclocks_of_source.end())
            if (auto in_region = bound->second.find(region); in_region != bound->second.end() && in_region->second != -1)
                chosen = static_cast<unsigned>(in_region->second);
        if (chosen == DEV_ILLEGAL_GLOBAL_ID) chosen = state.rowclock_regions.reserve_re_gid_from_region(region);
        if (chosen == DEV_ILLEGAL_GLOBAL_ID)
            MSG_INTERNAL_ERROR::report("Failed to fix-up routing since all rowclocks are used", "LCHIP",
                                       LCHIP_SOURCE_PATH, ALL_ROWCLOCKS_USED_LINE);
        replacement.insert({gid, chosen});
    });
}

// The new node takes the node's place under its parent with the node's children;
// the node goes. (A childless node is erased directly, so its replacement stays.)
int replace_routing_node_gid(CDB_RE_ROUTING_MODIFIER& modifier, int node, const CDB_RE_ROUTING& routing,
                             unsigned gid) {
    const int replacement = modifier.insert_wire_as_parent(node, static_cast<int>(dygr_node_of_gid(gid)));
    const std::vector<int> children(routing.begin_children(node), routing.end_children());
    for (int child : children) modifier.move_tree_under(replacement, child);
    modifier.erase(node);
    return replacement;
}

// The smallest gid that the new tap-off drives and that drives the LAB-clock
// node's first device child; -1 when there is none.
unsigned find_replacement_lab_clock_gid(unsigned new_tapoff, int lab_clock_node, const CDB_RE_ROUTING& routing,
                                        const DYGR_ROUTE_INFO* route_info) {
    int child = routing.get_first_child(lab_clock_node);
    while (child != -1 && device_gid(routing, child) == DEV_ILLEGAL_GLOBAL_ID) child = routing.get_next_sibling(child);
    if (child == -1) return DEV_ILLEGAL_GLOBAL_ID;
    const unsigned child_gid = device_gid(routing, child);
    std::vector<unsigned> fanouts, fanins, common;
    for (auto it = route_info->begin_fanout_gids(new_tapoff), end = route_info->end_fanout_gids(new_tapoff);
         !(it == end); ++it)
        fanouts.push_back((*it).to);
    for (auto it = route_info->begin_fanin_gids(child_gid), end = route_info->end_fanin_gids(child_gid); !(it == end);
         ++it)
        fanins.push_back((*it).from);
    std::sort(fanouts.begin(), fanouts.end());
    std::sort(fanins.begin(), fanins.end());
    std::set_intersection(fanouts.begin(), fanouts.end(), fanins.begin(), fanins.end(), std::back_inserter(common));
    return common.empty() ? DEV_ILLEGAL_GLOBAL_ID : common.front();
}

// The new rowclock's tap-off in the old tap-off's column and index group.
unsigned find_replacement_tapoff_gid(const DYGR_ROUTE_INFO* route_info, unsigned new_rowclock, unsigned old_tapoff) {
    const DYGR_ROUTE_ELEMENT* old = route_info->get_dygr_route_element(old_tapoff);
    for (auto it = route_info->begin_fanout_gids(new_rowclock), end = route_info->end_fanout_gids(new_rowclock);
         !(it == end); ++it) {
        const DYGR_ROUTE_ELEMENT* e = route_info->get_dygr_route_element((*it).to);
        if (e && e->get_element_enum() == DEV_ELEMENT_ROWCLK_TAPOFF && e->get_x() == old->get_x() &&
            e->get_index() / TAPOFF_GROUP == old->get_index() / TAPOFF_GROUP)
            return (*it).to;
    }
    MSG_INTERNAL_ERROR::report("Could not find ROWCLK_TAPOFF gid", "LCHIP", LCHIP_SOURCE_PATH, NO_TAPOFF_LINE);
}

// Each moved rowclock, then each tap-off below it with the LAB clocks below that
// tap-off which have a replacement; a LAB clock without one keeps its gid.
std::vector<PLANNED_MOVE> plan_moves(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                     const std::vector<std::pair<int, unsigned>>& move_list) {
    std::vector<PLANNED_MOVE> plan;
    for (const auto& [node, rowclock] : move_list) {
        plan.push_back({PLANNED_MOVE::ROWCLOCK, node, device_gid(routing, node), rowclock});
        for (int tapoff : routing.children(node)) {
            const unsigned old_tapoff = device_gid(routing, tapoff);
            if (!is_element(route_info, old_tapoff, DEV_ELEMENT_ROWCLK_TAPOFF)) continue;
            const unsigned new_tapoff = find_replacement_tapoff_gid(route_info, rowclock, old_tapoff);
            plan.push_back({PLANNED_MOVE::TAPOFF, tapoff, old_tapoff, new_tapoff});
            for (int lab_clock : routing.children(tapoff)) {
                const unsigned old_lab_clock = device_gid(routing, lab_clock);
                if (!is_element(route_info, old_lab_clock, DEV_ELEMENT_LAB_CLK)) continue;
                const unsigned k = find_replacement_lab_clock_gid(new_tapoff, lab_clock, routing, route_info);
                if (k != DEV_ILLEGAL_GLOBAL_ID) plan.push_back({PLANNED_MOVE::LAB_CLOCK, lab_clock, old_lab_clock, k});
            }
        }
    }
    return plan;
}

// What the moves would leave must be sound routing: no gid on two live nodes,
// and every link to or from a moved node a device edge (a node that keeps its gid
// under a moved parent must still be driven by it).
void check_planned_moves(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                         const std::vector<PLANNED_MOVE>& plan) {
    ZTL::DENSE_HASH_MAP<int, unsigned> moved;
    for (const PLANNED_MOVE& move : plan) moved.insert({move.node, move.new_gid});
    const auto gid_after = [&](int node) {
        auto it = moved.find(node);
        return it != moved.end() ? it->second : device_gid(routing, node);
    };
    ZTL::DENSE_HASH_MAP<unsigned, int> carrier;
    for (int node : routing.nodes())
        if (!moved.contains(node) && device_gid(routing, node) != DEV_ILLEGAL_GLOBAL_ID)
            carrier.insert({device_gid(routing, node), node});
    for (const PLANNED_MOVE& move : plan) {
        auto [it, inserted] = carrier.insert({move.new_gid, move.node});
        if (inserted) continue;
        const std::string text = msg_sprintf(
            "Failed to fix-up routing since gid %u (%s) for forest id %d is already carried by forest id %d",
            move.new_gid, lchip_route_element_label(route_info, move.new_gid).c_str(), move.node, it->second);
        LCHIP_INTERNAL_ERROR(text.c_str());
    }
    const auto require_edge = [&](int from, int to) {
        const unsigned a = gid_after(from), b = gid_after(to);
        if (a == DEV_ILLEGAL_GLOBAL_ID || b == DEV_ILLEGAL_GLOBAL_ID || drives(route_info, a, b)) return;
        const std::string text =
            msg_sprintf("Failed to fix-up routing since %u (%s) of forest id %d does not drive %u (%s) of forest id %d",
                        a, lchip_route_element_label(route_info, a).c_str(), from, b,
                        lchip_route_element_label(route_info, b).c_str(), to);
        LCHIP_INTERNAL_ERROR(text.c_str());
    };
    for (const PLANNED_MOVE& move : plan) {
        if (const int parent = routing.get_parent(move.node); parent != -1) require_edge(parent, move.node);
        for (int child : routing.children(move.node)) require_edge(move.node, child);
    }
}

void move_conflicting_rowclock_routing(A2C_FIXUP_STATE& state, CDB_CHIP_DB_ENTRY* chip_db_entry) {
    const DYGR_ROUTE_INFO* route_info =
        lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH).route_info;
    LCHIP_REQUIRE(route_info);
    const CDB_ATOM_NETLIST* netlist = chip_db_entry->get_atom_netlist();
    CDB_RE_ROUTING& routing = chip_db_entry->get_routing();

    reserve_rowclocks_in_use(netlist, routing, route_info, state);
    REPLACEMENT_MAP replacement;
    choose_replacement_rowclocks(netlist, routing, route_info, state, replacement);
    std::vector<std::pair<int, unsigned>> move_list;
    for (int node : routing.nodes())
        if (auto it = replacement.find(device_gid(routing, node)); it != replacement.end())
            move_list.emplace_back(node, it->second);
    const std::vector<PLANNED_MOVE> plan = plan_moves(routing, route_info, move_list);
    check_planned_moves(routing, route_info, plan);

    CDB_RE_ROUTING_MODIFIER modifier(routing, "lchip_route_fixup_for_preserved_a2c");
    for (const PLANNED_MOVE& move : plan) {
        switch (move.kind) {
            case PLANNED_MOVE::ROWCLOCK: lchip_debug("Moving rowclk %u to %u", move.old_gid, move.new_gid); break;
            case PLANNED_MOVE::TAPOFF:
                lchip_debug("Moving rowclk_tapoff from %u to %u", move.old_gid, move.new_gid);
                break;
            case PLANNED_MOVE::LAB_CLOCK: lchip_debug("Moving lab_re from %u to %u", move.old_gid, move.new_gid); break;
        }
        // Planned ids stay valid: a node's own replacement is the only edit that removes it.
        replace_routing_node_gid(modifier, move.node, routing, move.new_gid);
    }
}

}  // namespace

bool lchip_route_fixup_for_preserved_a2c(CDB_CHIP_DB_ENTRY* chip_db_entry) {
    if (!cfg_is_on("lchip_do_route_fixup_to_honour_preserved_a2c_rowclk", true)) return false;
    LCHIP_REQUIRE(chip_db_entry);
    const ZHD_DESIGN* design = lchip_flow_design();
    if (design == nullptr || !has_preserved_partition(design->get_partitions())) return false;

    A2C_FIXUP_STATE state;
    const GEN_PROFILER profiler("LCHIP_ROUTE_FIXUP_FOR_A2C", "LCHIP");
    collect_preserved_a2c_rowclocks(state, chip_db_entry);
    if (state.conflicting_rowclocks.empty()) return false;
    move_conflicting_rowclock_routing(state, chip_db_entry);
    return true;
}
