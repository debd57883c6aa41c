// The rowclock routing pass and what surrounds it: routing every unrouted global
// clock input of the sources routed to spine taps, unrouting rowclock routing, and
// rewiring spine taps to sector-level clock gates and back; the four exported
// entry points.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "gen_profiler.h"
#include "lchip_clock_region_util.h"
#include "lchip_host_lookups.h"
#include "lchip_intersect_gids.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_routing_dump.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_router_path.h"
#include "lchip_rowclock_routing.h"
#include "lchip_w3_route_fixup_due_to_preserved_a2c.h"

// Routes global clock inputs through regional rowclocks, and undoes that routing on request. The
// exported functions each edit the chip's routing through a modifier, and three of them do so by
// way of an LCHIP_ROWCLK_ROUTER that must be initialized before any routing step. The main pass
// first rewires clock gates and reserves every rowclock in use, then draws new ones, then routes
// inputs, and last retries the inputs still without routing. Its steps share two things:
// m_gid_to_re_id, which finds the routing node of a device element, and a map per source from
// region to chosen rowclock. An input for which no rowclock, tap or path is found is left unrouted
// without an error.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_rowclock_router";

namespace {

bool network_dump_on() { return cfg_is_on("lchip_rowclock_router_network_dump"); }

// The first valid gid of a placed gate's block port of a port type; -1 when the
// gate is unplaced or its block has no such port.
unsigned gate_port_gid(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                       const CDB_ATOM_NODE* gate, int port_type) {
    const DYGR_PLACE_BLOCK* block = lchip_location_block(place_info, route_info, gate->get_location_index());
    if (block == nullptr || block->get_physical_implementation() == nullptr) return DEV_ILLEGAL_GLOBAL_ID;
    const DYGR_BLK_PORT_INFO* port = block->get_physical_implementation()->get_port_info_by_enum(port_type);
    if (port == nullptr || port->begin_valid_gids() == port->end_valid_gids()) return DEV_ILLEGAL_GLOBAL_ID;
    return dygr_gid_of_node(*port->begin_valid_gids());
}

// The sector-level clock gates of a netlist, in walk order.
std::vector<CDB_ATOM_NODE*> sector_level_clock_gates(const CDB_ATOM_NETLIST* netlist) {
    // Gathering the gates first lets callers edit routing as they go and walk the same list twice,
    // as the unwiring does. The cast is needed because the walk yields const nodes while the
    // rewiring takes a mutable gate.
    std::vector<CDB_ATOM_NODE*> gates;
    for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES))
        if (lchip_is_sector_level_clock_gate(node)) gates.push_back(const_cast<CDB_ATOM_NODE*>(node));
    return gates;
}

CDB_ATOM_ITERM* gate_input(const CDB_ATOM_NODE* gate) { return gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN, 0); }
CDB_ATOM_OTERM* gate_output(const CDB_ATOM_NODE* gate) {
    return gate->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0);
}

// Whether every leaf of a branch is the clock input of a sector-level clock gate:
// another gate's routing, which stays where it is when a gate takes over its tap.
bool leads_only_to_gate_inputs(const CDB_RE_ROUTING& routing, int branch) {
    // A single leaf that is virtual, an output port or any other kind of input makes the answer
    // false. A branch that mixes gate inputs with ordinary sinks therefore counts as ordinary
    // routing and moves with the rest.
    for (auto leaf = routing.begin_leaves(branch); leaf != routing.end_leaves(); ++leaf) {
        const int entry = routing.get_entry(*leaf);
        if (entry < 0 || !routing.port_info[entry].is_input_atom_port()) return false;
        const CDB_ATOM_ITERM* iterm = routing.get_node(*leaf).get_iterm();
        if (!lchip_is_sector_level_clock_gate(iterm->get_my_node()) || !iterm->is_used_as(DB_PORT_GATE_CLK_IN))
            return false;
    }
    return true;
}

// The first virtual child of a node, else a new virtual sink below it.
int virtual_child(CDB_RE_ROUTING_MODIFIER& modifier, int node) {
    // Reusing an existing virtual child gathers the sinks of one element below one virtual node
    // instead of adding a new one per input.
    const CDB_RE_ROUTING& routing = modifier.get_routing();
    for (int child : routing.children(node))
        if (routing.get_entry(child) == -1) return child;
    return modifier.insert_virtual_sink(node);
}

// Counts by walking the nodes; unroute_rowclocks takes the difference of two such counts to report
// how many elements it removed.
int count_live_nodes(const CDB_RE_ROUTING& routing) {
    int live = 0;
    for ([[maybe_unused]] int n : routing.nodes()) ++live;
    return live;
}

}  // namespace

// ---------------------------------------------------------------- exported entry points

bool lchip_route_rowclocks(CDB_CHIP_DB_ENTRY* chip_db_entry, bool read_rcf) {
    // Each call uses a fresh router, so reservations and maps held in the router do not carry over
    // from one call to the next.
    LCHIP_ROWCLK_ROUTER router;
    return router.route_rowclocks(chip_db_entry, read_rcf);
}

void lchip_unroute_rowclocks(CDB_CHIP_DB_ENTRY* chip_db_entry) {
    // The fixup comes before initialize so that the router starts from routing that has already
    // been fixed up.
    lchip_route_fixup_for_preserved_a2c(chip_db_entry);
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(chip_db_entry, LCHIP_MODIFIER_ROWCLOCK_UNROUTER, /*incremental=*/false);
    router.unroute_rowclocks();
    lchip_post_rcr_dump(chip_db_entry);
}

void lchip_rewire_spine_tap_to_sector_level_clk_gate(CDB_CHIP_DB_ENTRY* chip_db_entry) {
    LCHIP_ROWCLK_ROUTER router;
    router.rewire_sector_level_clock_gates(chip_db_entry);
}

// Undoes rewire_spine_tap_to_gate: whatever hangs below a gate's output goes back under the
// element that feeds the gate's input, and then the gate's own routing is erased. If tap f drives
// the gate input and the gate output h drives x, then x ends up directly below f again.
void lchip_unwire_spine_tap_to_sector_level_clk_gate(CDB_CHIP_DB_ENTRY* chip_db_entry) {
    LCHIP_REQUIRE(chip_db_entry);
    const CDB_ATOM_NETLIST* netlist = chip_db_entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);
    CDB_RE_ROUTING_MODIFIER modifier(chip_db_entry->get_routing(), LCHIP_MODIFIER_UNWIRE_SPINES);
    const CDB_RE_ROUTING& routing = modifier.get_routing();
    const std::vector<CDB_ATOM_NODE*> gates = sector_level_clock_gates(netlist);
    for (const CDB_ATOM_NODE* gate : gates) {
        const CDB_ATOM_OTERM* output = gate_output(gate);
        const CDB_ATOM_ITERM* input = gate_input(gate);
        // Here b is the routing node of the gate's output term, in is the element holding the
        // input sink, and f is the element above it, the tap. Each step passes -1 on, so one
        // missing link leaves f at -1.
        const int b = output ? routing.get_oterm_node(output) : -1;
        const int sink = input ? routing.get_iterm_node(input) : -1;
        const int in = sink == -1 ? -1 : routing.get_parent(sink);
        const int f = in == -1 ? -1 : routing.get_parent(in);
        // With no output routing there is nothing to move, and with no f there is nowhere to move
        // it. Such a gate is skipped here but still goes through the erase loop below.
        if (b == -1 || f == -1) continue;
        std::vector<int> gate_outputs;
        for (int h : routing.children(b)) gate_outputs.push_back(h);
        for (int h : gate_outputs) {
            // The new virtual sink stays behind, so h still has a child after all its others have
            // moved away. It must be left out of the moved list.
            const int kept = modifier.insert_virtual_sink(h);
            // Children are copied to a list first because moving a tree changes the child list
            // being walked.
            std::vector<int> moved;
            for (int child : routing.children(h))
                if (child != kept) moved.push_back(child);
            for (int child : moved) modifier.move_tree_under(f, child);
        }
    }
    // Erasing waits until every move is done. The loop above finds both ends through these terms,
    // and anything still below a gate's output would be erased along with it.
    for (const CDB_ATOM_NODE* gate : gates) {
        if (const CDB_ATOM_OTERM* output = gate_output(gate)) modifier.erase(output);
        if (const CDB_ATOM_ITERM* input = gate_input(gate)) modifier.erase(input);
    }
}

void lchip_post_rcr_dump(CDB_CHIP_DB_ENTRY* entry) {
    // The switch is tested before the entry, so a null entry is an error only when dumping is on.
    if (!network_dump_on()) return;
    LCHIP_REQUIRE(entry);
    lchip_hipi_dump_routing_to_file(entry->get_routing(), "lchip_post_rcr_dump_routing.txt");
}

// ---------------------------------------------------------------- the routing pass

bool LCHIP_ROWCLK_ROUTER::route_rowclocks(CDB_CHIP_DB_ENTRY* entry, bool read_rcf) {
    initialize(entry, LCHIP_MODIFIER_ROWCLOCK_ROUTER, /*incremental=*/false);
    // Both the configuration switch and the caller's argument must be on. The reading has to come
    // before the pass, which looks up m_rcf_rowclocks for each source.
    if (lchip_rowclock_router_read_rcf() && read_rcf) read_rcf_rowclocks(entry);
    const bool result = route_rowclock_paths();
    lchip_post_rcr_dump(entry);
    return result;
}

// Works in strict phases: rewire gates and reserve what is in use, draw readback and constraint
// rowclocks, route ordinary sources, route gate outputs, then retry what is left. The result is
// true whenever the end is reached, so it does not tell the caller that some inputs stayed
// unrouted.
bool LCHIP_ROWCLK_ROUTER::route_rowclock_paths() {
    GEN_PROFILER profiler("LCHIP", "LCHIP_ROWCLK_ROUTER: Routing rowclock paths", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    require_initialized();
    if (network_dump_on())
        lchip_hipi_dump_routing_to_file(m_chip_db_entry->get_routing(), "lchip_pre_rcr_dump_routing.txt");
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr);
    const CDB_ATOM_NETLIST* netlist = m_chip_db_entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);
    const ZTL::DENSE_HASH_SET<const CDB_ATOM_OTERM*> readback_sources =
        LCHIP_EMULATION_READBACK_CLOCKING::get_sources(netlist);
    // Source roots and their spine taps are looked up in the routing of the flow's entry, while
    // edits go through m_modifier.
    const CDB_CHIP_DB_ENTRY* source_entry = lchip_flow_chip_db_entry();
    LCHIP_REQUIRE(source_entry);
    const CDB_RE_ROUTING& source_routing = source_entry->get_routing();

    // Deques matter here: sources keeps pointers to the maps held in both, and growing a deque at
    // its end leaves references to its elements valid. A vector could reallocate and leave those
    // pointers dangling.
    std::deque<SECTOR_CLOCK_GATE> gates;
    std::deque<LCHIP_ROWCLOCK_PER_REGION> maps;
    ROUTED_SOURCES sources;
    // The gates first: a rewired gate takes its tap's routing, so no source lists a
    // tap that only feeds a gate, and a second pass finds every tap as it left it.
    for (CDB_ATOM_NODE* gate : sector_level_clock_gates(netlist)) {
        SECTOR_CLOCK_GATE& record = gates.emplace_back();
        record.gate = gate;
        // Rowclocks of the gate's preserved sinks and hidden nets are reserved before the
        // rewiring, and those of the routing that moved below the gate's output after it, once
        // that routing can be found there.
        for (const CDB_ATOM_OTERM* term : gate->oterms()) {
            reserve_rowclocks_of_preserved_sinks(term, record.rowclock_per_region);
            claim_bbic_rowclocks(term, record.rowclock_per_region, hidden);
        }
        const unsigned out = rewire_spine_tap_to_gate(gate);
        const int out_node = out == DEV_ILLEGAL_GLOBAL_ID ? -1 : find_re_id(out);
        if (out_node != -1) reserve_routed_rowclocks(out_node, record.rowclock_per_region, gate_output(gate));
    }
    LCHIP_HIPI_REGISTER_WALKS walks;
    for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        // Gates were handled in the loop above, and their output terms join sources later, in
        // route_sector_clock_gate. Listing them here as well would give one term two maps.
        if (lchip_is_sector_level_clock_gate(node)) continue;
        for (const CDB_ATOM_OTERM* term : node->oterms()) {
            // A source is recorded only if its fanout reaches a global input, it has a routing
            // root and that root reaches at least one spine tap. Without a tap there is nothing to
            // start a path from.
            if (!walks.fanout_reaches_global_input(term)) continue;
            const int root = source_routing.get_oterm_node(term);
            if (root == -1) continue;
            std::vector<unsigned> reachable = lchip_find_routed_spine_tap_re_gids(source_routing, m_route_info, root);
            if (reachable.empty()) continue;
            LCHIP_ROWCLOCK_PER_REGION& map = maps.emplace_back();
            sources.push_back({std::move(reachable), &map, term});
            reserve_rowclocks_of_preserved_sinks(term, map);
            reserve_routed_rowclocks(root, map, term);
            claim_bbic_rowclocks(term, map, hidden);
        }
    }
    if (!hidden.empty()) lchip_reserve_rcr_for_bbic_hidden_atoms(*this, hidden);
    // Rowclocks drawn and assigned now, after every rowclock in use is reserved, so
    // that a draw or a routing-constraint rowclock cannot take one that a later
    // source's routing or a hidden net holds.
    for (const ROUTED_SOURCE& record : sources) {
        // Readback rowclocks are taken before the constraint ones, and both go into the same
        // per-region map that the routing loops below read.
        if (readback_sources.contains(record.source)) reserve_readback_rowclocks(record.source, *record.rowclock_per_region);
        auto rcf = m_rcf_rowclocks.find(record.source);
        if (rcf != m_rcf_rowclocks.end()) assign_rcf_rowclocks(rcf->second, *record.rowclock_per_region, record.source);
    }

    // First attempt, for ordinary sources only: gate outputs are not in sources yet. Registers
    // marked for hipi are turned away by should_route_iterm.
    for (const ROUTED_SOURCE& record : sources)
        for (CDB_ATOM_ITERM* input : record.source->fanout(CDB_TRAVERSE_LEAVES))
            if (input->is_global() && should_route_iterm(input))
                route_iterm(input, *record.rowclock_per_region, record.reachable_sclks);
    // Each call appends the gate's output terms to sources, so the retry loop below covers them
    // too. This must not be moved inside a loop over sources, since the append could invalidate
    // its iterators.
    for (SECTOR_CLOCK_GATE& record : gates) route_sector_clock_gate(record.gate, record.rowclock_per_region, sources);

    // Asks whether the device has any SCLKMUX_RE element at all. If it has none, inputs are
    // attached directly to a spine tap of their region instead of going through a mux.
    const bool has_sclkmux = !m_route_info->gids(dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"))).empty();
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    for (const ROUTED_SOURCE& record : sources)
        for (CDB_ATOM_ITERM* input : record.source->fanout(CDB_TRAVERSE_LEAVES)) {
            // Inputs that already have a routing node, from earlier routing or from the steps
            // above, are left alone.
            if (!input->is_global() || !routing.lookup_iterm_nodes(input).empty()) continue;
            const CDB_ATOM_NODE* node = input->get_my_node();
            if (node->get_location_index() == CDB_ATOM_UNPLACED) continue;
            // Only the clock input of a marked register is skipped. Its other global inputs, which
            // the first attempt refused, can still be routed here.
            if (CUT_ATOM_UTIL::is_hipi_marked_reg(node) && input->is_used_as(DB_PORT_CLK)) continue;
            if (lchip_get_top_level_iport_re_gids(input).empty()) continue;
            const DYGR_PLACE_BLOCK* block = lchip_location_block(m_place_info, m_route_info, node->get_location_index());
            const short region = block ? m_rowclock_regions.get_clock_region(block->get_x(), block->get_y()) : -1;
            if (region < 0) continue;
            if (!has_sclkmux) {
                route_iterm_to_region_sclk(region, record, input);
                continue;
            }
            LCHIP_ROWCLOCK_PER_REGION& map = *record.rowclock_per_region;
            // Inputs of one source in one region share a rowclock. The first input without an
            // entry draws a free one and stores it, and later inputs find it in the map, so a
            // second rowclock is not used up.
            auto entry = map.find(region);
            unsigned sclkmux = entry != map.end() ? static_cast<unsigned>(entry->second) : DEV_ILLEGAL_GLOBAL_ID;
            if (entry == map.end()) {
                // No rowclock left in the region: the input stays unrouted.
                sclkmux = take_free_rowclock(region, record.source);
                if (sclkmux == DEV_ILLEGAL_GLOBAL_ID) continue;
                map[region] = static_cast<int>(sclkmux);
            }
            route_iterm_through_sclkmux(sclkmux, record, input);
        }
    return true;
}

// Gives the source a fixed-position rowclock in every region that still has a free one, whether or
// not the source has sinks there. Any other family, or a rowclock that is missing or already
// taken, is an internal error rather than a skipped region.
void LCHIP_ROWCLK_ROUTER::reserve_readback_rowclocks(const CDB_ATOM_OTERM* source,
                                                     LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) {
    if (m_chip_db_entry->get_base_family_enum() != DEV_FAMILY_VESKAR)
        LCHIP_INTERNAL_ERROR("m_chip_db_entry->get_base_family_enum() == DEV_FAMILY_VESKAR");
    constexpr int GROUP = 6;
    for (short region = 0; region < m_rowclock_regions.num_clock_region_ids(); ++region) {
        const std::vector<unsigned>& free = m_rowclock_regions.get_routing_gids(region);
        // A region without free rowclocks is passed over and gets no entry in the map.
        if (free.empty()) continue;
        // The last rowclock of the first free one's group of six: the one whose LAB port is rowclk_buf[0].
        const DYGR_ROUTE_ELEMENT* first = m_route_info->get_dygr_route_element(free.front());
        LCHIP_REQUIRE(first);
        // Integer division finds the group and adding five picks its last member: a first free
        // index of 8 gives 8 / 6 * 6 + 5 = 11, and an index of 3 gives 5. The result may differ
        // from the first free rowclock, so it still has to be checked and taken below.
        const unsigned gid = m_route_info->get_gid(first->get_element_enum(), first->get_x(), first->get_y(),
                                                   first->get_z(), first->get_index() / GROUP * GROUP + GROUP - 1);
        if (gid == DEV_ILLEGAL_GLOBAL_ID)
            LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Rowclock region %d has no rowclock of index %d for the "
                                             "emulation readback clock %s",
                                             static_cast<int>(region), first->get_index() / GROUP * GROUP + GROUP - 1,
                                             source->get_string_hpath().c_str())
                                     .c_str());
        require_no_other_owner(gid, source);
        if (!take_rowclock(region, gid, source))
            LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Rowclock %u (%s) for the emulation readback clock %s is "
                                             "no free rowclock of region %d",
                                             gid, lchip_route_element_label(m_route_info, gid).c_str(),
                                             source->get_string_hpath().c_str(), static_cast<int>(region))
                                     .c_str());
        rowclock_per_region[region] = static_cast<int>(gid);
    }
}

// Has a side effect besides its answer: a global input of a periphery node gets its routing locked
// here, though the result is false. Calling it merely to ask is therefore not harmless.
bool LCHIP_ROWCLK_ROUTER::should_route_iterm(CDB_ATOM_ITERM* input) {
    if (input == nullptr || !input->is_connected()) return false;
    const CDB_ATOM_NODE* node = input->get_my_node();
    if (CUT_ATOM_UTIL::must_be_in_periphery(node)) {
        if (input->is_global()) lock_periphery_routing(input);
        return false;
    }
    if (CUT_ATOM_UTIL::is_hipi_marked_reg(node)) return false;
    // An input that already has a routing node is refused, which keeps it from getting a second
    // sink.
    return m_modifier->get_routing().lookup_iterm_nodes(input).empty();
}

// Two cases: a mux already in the routing just gains a sink, while a new mux needs a path from one
// of the source's spine taps. If the path cannot be built, the input stays unrouted.
void LCHIP_ROWCLK_ROUTER::route_iterm_through_sclkmux(unsigned sclkmux_gid, const ROUTED_SOURCE& record,
                                                      CDB_ATOM_ITERM* input) {
    // An empty list of spine taps means no candidate: a gate's tree has none.
    const int node = find_re_id(sclkmux_gid);
    if (node != -1) {
        // Only below the source's own routing: anything else would join two clocks.
        if (!is_routed_from(record.source, sclkmux_gid)) return;
        m_modifier->insert_sink(virtual_child(*m_modifier, node), input, false);
        return;
    }
    const DYGR_ROUTE_ELEMENT* sclkmux = m_route_info->get_dygr_route_element(sclkmux_gid);
    LCHIP_REQUIRE(sclkmux);
    // A usable tap must be both reachable from the source and listed for the sclk region at the
    // mux's location. Only the first one is tried.
    const std::vector<unsigned> candidates = lchip_intersect_gids(
        record.reachable_sclks, m_sclk_regions.get_routing_gids(sclkmux->get_x(), sclkmux->get_y()));
    if (candidates.empty()) return;
    std::vector<unsigned> path;
    if (!lchip_find_route_graph_path(m_route_info, path, candidates.front(), sclkmux_gid, {})) return;
    const int last = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
    if (last == -1) return;
    // The sink goes in first because the virtual connection is placed above an existing node. The
    // result has the same shape as in the branch above: element, virtual node, sink.
    const int sink = m_modifier->insert_sink(last, input, false);
    m_modifier->insert_virtual_connection_as_parent(sink);
}

void LCHIP_ROWCLK_ROUTER::route_iterm_to_region_sclk(short region, const ROUTED_SOURCE& record,
                                                     CDB_ATOM_ITERM* input) {
    // The corners start at -1 so that a region whose size is not filled in can be recognised and
    // skipped.
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    m_rowclock_regions.get_clock_region_size(region, &x0, &y0, &x1, &y1);
    if (x0 == -1 || y0 == -1 || x1 == -1 || y1 == -1) return;
    const std::vector<unsigned> candidates =
        lchip_intersect_gids(record.reachable_sclks, m_sclk_regions.get_routing_gids(x0, y0));
    if (candidates.empty()) return;
    // A later candidate that reaches the region's one column or row wins; the last such one.
    unsigned chosen = candidates.front();
    // The search starts at 1 because candidate 0 is already the default, and the break ends only
    // the fanout loop. For a region with x0 = x1 = 10 and candidates A, B and C, where B and C
    // have a fanout at x = 10, C is chosen. In a region wider and taller than one, no candidate
    // matches and A stays.
    for (std::size_t i = 1; i < candidates.size(); ++i)
        for (auto it = m_route_info->begin_fanout_gids(candidates[i]), end = m_route_info->end_fanout_gids(candidates[i]);
             it != end; ++it) {
            const DYGR_ROUTE_ELEMENT* fanout = m_route_info->get_dygr_route_element((*it).to);
            if (fanout && ((x1 == x0 && fanout->get_x() == x0) || (y1 == y0 && fanout->get_y() == y0))) {
                chosen = candidates[i];
                break;
            }
        }
    // No path is built here: the chosen tap must already be in the routing, otherwise the input
    // stays unrouted.
    const int node = find_re_id(chosen);
    if (node == -1) return;
    m_modifier->insert_sink(virtual_child(*m_modifier, node), input, false);
}

// ---------------------------------------------------------------- unrouting

void LCHIP_ROWCLK_ROUTER::unroute_rowclocks() {
    GEN_PROFILER profiler("LCHIP", "LCHIP_ROWCLK_ROUTER: Unrouting rowclock paths", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    require_initialized();
    // unroute_sink takes a per-region map, but nothing in this method reads it, so one map serves
    // all sinks.
    LCHIP_ROWCLOCK_PER_REGION scratch;
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    const int live_before = count_live_nodes(routing);
    const CDB_ATOM_NETLIST* netlist = m_chip_db_entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_ITERM* input : node->iterms()) {
            if (!input->is_global() || !should_unroute_iterm(input)) continue;
            unroute_sink(routing.get_iterm_node(input), scratch);
            // For modifiable LAB registers and MLABs the atom mapping of the input is deleted
            // along with its routing.
            if (node->is_modifiable() && (node->is_lab_ff() || node->is_mlab())) a2c->delete_atom_mapping(input);
        }
    lchip_debug("LCHIP unroute_rowclocks removed %zu routing elements",
                static_cast<std::size_t>(live_before - count_live_nodes(routing)));
}

// Inputs of modifiable nodes qualify at once. Other nodes qualify only if the input has top-level
// ports and none of them is in the routing, so one routed port is enough to keep the input as it
// is.
bool LCHIP_ROWCLK_ROUTER::should_unroute_iterm(const CDB_ATOM_ITERM* input) const {
    if (input == nullptr || !input->is_connected()) return false;
    const CDB_ATOM_NODE* node = input->get_my_node();
    if (CUT_ATOM_UTIL::must_be_in_periphery(node) || CUT_ATOM_UTIL::is_hipi_marked_reg(node)) return false;
    if (node->is_modifiable()) return true;
    const ZTL_SMALL_VECTOR<unsigned> ports = lchip_get_top_level_iport_re_gids(input);
    if (ports.empty()) return false;
    for (unsigned port : ports)
        if (find_re_id(port) != -1) return false;
    return true;
}

// ---------------------------------------------------------------- sector-level clock gates

void LCHIP_ROWCLK_ROUTER::rewire_sector_level_clock_gates(CDB_CHIP_DB_ENTRY* entry) {
    LCHIP_REQUIRE(entry);
    LCHIP_REQUIRE(entry->get_atom_netlist());
    const std::vector<CDB_ATOM_NODE*> gates = sector_level_clock_gates(entry->get_atom_netlist());
    // Without gates the router is not even initialized and no dump is written.
    if (gates.empty()) return;
    initialize(entry, LCHIP_MODIFIER_REWIRE_SPINES, /*incremental=*/false);
    for (CDB_ATOM_NODE* gate : gates) rewire_spine_tap_to_gate(gate);
    lchip_post_rcr_dump(entry);
}

// Puts the gate between its feeding element and the routing that element drives, or grows a new
// tree from the gate's output if the feeding element is not routed. Returns the output's gid in
// both cases, and the illegal gid if the gate is unplaced or has no fanout to serve. A placed gate
// without usable ports or terms is an internal error.
unsigned LCHIP_ROWCLK_ROUTER::rewire_spine_tap_to_gate(CDB_ATOM_NODE* gate) {
    require_initialized();
    LCHIP_REQUIRE(gate);
    if (gate->get_location_index() == CDB_ATOM_UNPLACED) return DEV_ILLEGAL_GLOBAL_ID;
    const unsigned in = gate_port_gid(m_place_info, m_route_info, gate, DB_PORT_GATE_CLK_IN);
    const unsigned out = gate_port_gid(m_place_info, m_route_info, gate, DB_PORT_GATE_CLK_OUT);
    CDB_ATOM_ITERM* input = gate_input(gate);
    const CDB_ATOM_OTERM* output = gate_output(gate);
    if (in == DEV_ILLEGAL_GLOBAL_ID || out == DEV_ILLEGAL_GLOBAL_ID || input == nullptr || output == nullptr)
        LCHIP_INTERNAL_ERROR(msg_sprintf("Sector-level clock gate %s is placed on a block without clock gate ports",
                                         gate->get_hierarchical_name().c_str())
                                 .c_str());
    // Only the first fanin of the input port is considered as the feeding element d; a port
    // without fanin leads to the gate's own tree below.
    auto fanin = m_route_info->begin_fanin_gids(in);
    const unsigned d = fanin == m_route_info->end_fanin_gids(in) ? DEV_ILLEGAL_GLOBAL_ID : dygr_gid_of_node((*fanin).from);
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();

    if (d != DEV_ILLEGAL_GLOBAL_ID && find_re_id(d) != -1) {
        // The tap must carry the gate's own clock; anything else would join two clocks.
        const CDB_ATOM_OTERM* clock = input->get_source(CDB_TRAVERSE_LEAVES);
        if (!is_routed_from(clock, d))
            LCHIP_INTERNAL_ERROR(msg_sprintf("Sector-level clock gate %s is fed by %u (%s), which the routing of "
                                             "another clock than %s holds",
                                             gate->get_hierarchical_name().c_str(), d,
                                             lchip_route_element_label(m_route_info, d).c_str(),
                                             clock ? clock->get_string_hpath().c_str() : "none")
                                     .c_str());
        lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), {d, in});
        const int in_node = m_gid_to_re_id.at(in);
        // The sink is added only if the input element has no child, and the source below only if
        // the output has no node yet, so a repeated call does not create them twice.
        if (routing.get_first_child(in_node) == -1) m_modifier->insert_sink(in_node, input, false);
        if (find_re_id(out) == -1) {
            const int source = m_modifier->insert_source(output);
            m_gid_to_re_id.insert({out, m_modifier->append_child(source, static_cast<int>(dygr_node_of_gid(out)))});
        }
        // Everything the tap drove moves below the gate's output, except other gates' inputs.
        const int out_node = m_gid_to_re_id.at(out);
        // If the tap drives x, this gate's input and a second gate's input, only x is moved. The
        // second gate stays on the tap and can be rewired in its own turn.
        std::vector<int> moved;
        for (int child : routing.children(routing.get_parent(in_node)))
            if (child != in_node && !leads_only_to_gate_inputs(routing, child)) moved.push_back(child);
        for (int child : moved) m_modifier->move_tree_under(out_node, child);
        return out;
    }

    if (output->get_first_fanout(CDB_TRAVERSE_LEAVES) == nullptr) return DEV_ILLEGAL_GLOBAL_ID;
    // The gate's own tree, grown from its output down to the elements that drive
    // rowclocks; each gid once, and none that another source's routing holds.
    const int source = m_modifier->insert_source(output);
    ZTL::DENSE_HASH_SET<unsigned> visited;
    // Each entry pairs the routing node to attach to with the gid to add. An element can be pushed
    // several times through different parents; the first one popped decides its parent and the
    // visited set drops the rest.
    std::vector<std::pair<int, unsigned>> stack{{source, out}};
    while (!stack.empty()) {
        const auto [parent, gid] = stack.back();
        stack.pop_back();
        if (!visited.insert(gid).second) continue;
        // An element already routed from this output is not added again, but the walk goes on
        // through it to its fanouts.
        int node = find_re_id(gid);
        if (node != -1 && !is_routed_from(output, gid)) continue;
        if (node == -1) {
            node = m_modifier->append_child(parent, static_cast<int>(dygr_node_of_gid(gid)));
            m_gid_to_re_id.insert({gid, node});
        }
        // An element that drives rowclocks is kept in the tree but not expanded, so individual
        // rowclocks are added later, only as inputs need them.
        if (m_route_info->drives_rowclocks(gid)) continue;
        for (auto it = m_route_info->begin_fanout_gids(gid), end = m_route_info->end_fanout_gids(gid); it != end; ++it)
            stack.emplace_back(node, dygr_gid_of_node((*it).to));
    }
    return out;
}

// Routes the inputs fed by the gate, then lists its output terms as sources for the retry loop of
// the pass. Unlike the loops over ordinary sources, it does not require an input to be global,
// except for locking periphery routing.
void LCHIP_ROWCLK_ROUTER::route_sector_clock_gate(CDB_ATOM_NODE* gate, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                                  ROUTED_SOURCES& sources) {
    require_initialized();
    LCHIP_REQUIRE(gate);
    // An unplaced gate returns before anything is appended, so the retry loop does not see its
    // outputs.
    if (gate->get_location_index() == CDB_ATOM_UNPLACED) return;
    const unsigned out = gate_port_gid(m_place_info, m_route_info, gate, DB_PORT_GATE_CLK_OUT);
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    for (const CDB_ATOM_OTERM* term : gate->oterms()) {
        for (CDB_ATOM_ITERM* input : term->fanout(CDB_TRAVERSE_LEAVES)) {
            if (!input->is_connected()) continue;
            const CDB_ATOM_NODE* node = input->get_my_node();
            if (CUT_ATOM_UTIL::must_be_in_periphery(node)) {
                if (input->is_global()) lock_periphery_routing(input);
                continue;
            }
            if (CUT_ATOM_UTIL::is_hipi_marked_reg(node) || !routing.lookup_iterm_nodes(input).empty()) continue;
            const auto [rowclock, port] = choose_rowclock_and_port(input, rowclock_per_region);
            if (rowclock == DEV_ILLEGAL_GLOBAL_ID || port == DEV_ILLEGAL_GLOBAL_ID || out == DEV_ILLEGAL_GLOBAL_ID) continue;
            // Both legs or nothing: half a path would hang the input below a virtual source.
            const std::vector<unsigned> path = find_path_of_source(term, out, rowclock, port, {});
            if (path.empty()) continue;
            const int id = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
            if (id != -1) m_modifier->insert_sink(id, input, false);
        }
        // Looked up after the inputs are routed, so the tap list reflects the tree as it now
        // stands. A term without routing is still listed, with no taps: its inputs can then only
        // join a rowclock mux already routed from it. All terms of the gate share one map.
        const int source = routing.get_oterm_node(term);
        sources.push_back({source == -1 ? std::vector<unsigned>{}
                                        : lchip_find_routed_spine_tap_re_gids(routing, m_route_info, source),
                           &rowclock_per_region, term});
    }
}
