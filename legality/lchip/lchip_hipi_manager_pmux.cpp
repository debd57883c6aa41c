// The last stretch of a hipi register's clock: the P-mux selection point and the fanin
// the clock takes there, the LAB clock (CLKA / CLKB) of a LAB-clock-fed register, the
// LAB clock's inversion and delay taps, and the follow-up steps for a register whose
// output routing reaches copies of it at other hipi sites.
#include <array>
#include <string>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "cdb_re_routing_modifier.h"
#include "cga_interface.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "place_db.h"
#include "zgl_search_detail_sys.h"

// Settles the final elements of a hipi register's clock path by walking first fanins in the device
// graph and then consulting usage records. On the P-mux side, the selection point is found first
// and one of its fanins is then chosen from the pair, P-mux and per-gid records. On the LAB side,
// the LAB clock element fixes the LAB's location, allocation decides between CLKA and CLKB, and
// the waypoint builder adds the inversion and delay taps hanging off that clock. The last two
// functions work on finished routing: one routes the clock to the register's copies, the other
// splits the routing at them. Elements are named by gid while routing trees use node indices, and
// the two must not be mixed.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// Stands for "no such element": the port lookup returns it for an unknown port, and the fanin
// walks yield it when a gid has no fanin.
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int TOO_MANY_PMUX_FANINS_LINE = 5038;
constexpr int NO_FANIN_ON_THE_WAY_LINE = 5363;
constexpr int ILLEGAL_PULSE_WIDTH_LINE = 5444;
constexpr int NO_A2C_MAPPING_LINE = 5731;
constexpr int UNEXPECTED_A2C_MAPPING_LINE = 5737;

// Must not return: mapped_labclk ends with a call to it and has no return statement after it.
[[noreturn]] void report_at(const std::string& text, int line) {
    MSG_INTERNAL_ERROR::report(text.c_str(), "LCHIP", LCHIP_SOURCE_PATH, line);
}

int fanin_count(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    int n = 0;
    for (auto it = route_info->begin_fanin_gids(gid); it != route_info->end_fanin_gids(gid); ++it) ++n;
    return n;
}

bool has_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid, unsigned fanin) {
    // The element test comes before the walk, so a gid that names no element answers false without
    // its fanin list being read.
    if (lchip_hipi_element_of(route_info, gid) == DEV_ELEMENT_NONE) return false;
    for (auto it = route_info->begin_fanin_gids(gid); it != route_info->end_fanin_gids(gid); ++it)
        if ((*it).from == fanin) return true;
    return false;
}

// The fanin a pair's records give the signal: the P-mux a preserved tree of the clock
// keeps, the P-mux the signal is on or the one the other signals leave free, else the
// first P-mux for the pair's first signal.
unsigned choose_pair_fanin(const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair, const LCHIP_HIPI_SIGNAL& signal,
                           bool prefer_preserved_fanin,
                           const ZTL_HASH_LITE<const CDB_ATOM_OTERM*, LCHIP_HIPI_CLOCK_RESOURCE>& clock_resources,
                           const LCHIP_ROWCLK_ROUTER& router) {
    // This preference outranks the usage lists below. A fanin needs both marks: the clock's own
    // record lists it and the router holds a preserved sink on it. When both fanins qualify, the
    // first in pair order wins.
    if (prefer_preserved_fanin) {
        const auto record = clock_resources.find(signal.first);
        if (record != clock_resources.end()) {
            const ZTL::DENSE_HASH_SET<unsigned>& kept = record->second.pmux_and_local_sel_gids;
            for (unsigned fanin : pair.fanin_gids)
                if (kept.find(fanin) != kept.end() && router.has_preserved_sink(fanin)) return fanin;
        }
    }
    // An occupied fanin settles the matter at once. If fanin 0 holds only another signal, the
    // answer is fanin 1 without looking at its list; fanin 1's list is read only when fanin 0's is
    // empty.
    for (int k = 0; k < 2; ++k) {
        const LCHIP_HIPI_USAGE_LIST& own = pair.fanin_signals[std::size_t(k)];
        if (lchip_hipi_usage_find(own, signal) >= 0) return pair.fanin_gids[std::size_t(k)];
        if (!own.empty()) return pair.fanin_gids[std::size_t(1 - k)];
    }
    // Neither fanin is in use yet. The pair's first signal gets fanin 0 and any other signal fanin
    // 1, so two signals sharing a pair are kept apart whichever is asked about first.
    const bool first = !pair.signals.empty() && pair.signals.front().is(signal);
    return pair.fanin_gids[first ? 0 : 1];
}

// Whether the other fanin's path from a tap-off suits the register better than the
// candidate's: without a pulse width the shorter path, or at equal length the delay
// chain's bypass; with one the longer path or the delay chain. A fanin whose path
// reaches no tap-off never wins.
bool other_path_is_better(unsigned candidate, unsigned other, bool pulsed, const DYGR_ROUTE_INFO* route_info) {
    // Static, so the symbol is looked up once, on the first call, and not for each comparison.
    static const DEV_ELEMENT_ENUM bypass = dsym_symbol_to_enum(ZSYM::use("DELAY_CHAIN_BYPASS"));
    const DYGR_ROUTE_GRAPH graph = route_info->get_route_graph();
    std::vector<unsigned> candidate_path, other_path;
    const bool candidate_traced = lchip_hipi_trace_path_to_tap_off(candidate, graph, candidate_path);
    const bool other_traced = lchip_hipi_trace_path_to_tap_off(other, graph, other_path);
    // With a path missing, lengths mean nothing. The other fanin wins only if it reaches a tap-off
    // and the candidate does not; if neither does, the candidate stays.
    if (!candidate_traced || !other_traced) return !candidate_traced && other_traced;
    // For a candidate path of 4 elements and another of 3, an unpulsed register switches to the
    // other while a pulsed one keeps the candidate.
    if (candidate_path.size() != other_path.size())
        return pulsed ? other_path.size() > candidate_path.size() : other_path.size() < candidate_path.size();
    // A path counts as the delaying one only when it holds the delay chain and its rival holds the
    // bypass. A delay chain on one side with no bypass on the other does not decide anything.
    const bool candidate_delays = lchip_path_has_element(candidate_path, graph, DEV_ELEMENT_DELAY_CHAIN) &&
                                  lchip_path_has_element(other_path, graph, bypass);
    const bool other_delays = lchip_path_has_element(other_path, graph, DEV_ELEMENT_DELAY_CHAIN) &&
                              lchip_path_has_element(candidate_path, graph, bypass);
    // Equal flags mean the paths cannot be told apart by delay, and the candidate is kept.
    if (candidate_delays == other_delays) return false;
    return candidate_delays ? !pulsed : pulsed;
}

const LCHIP_HIPI_USAGE_LIST* usage_of(const ZTL_HASH_LITE<unsigned, LCHIP_HIPI_USAGE_LIST>& gid_signal_usages,
                                      unsigned gid) {
    // The returned pointer refers to the list inside the map, so it must not be kept across
    // changes to the map. Null means no usage is recorded, which callers treat like a free fanin.
    const auto it = gid_signal_usages.find(gid);
    return it == gid_signal_usages.end() ? nullptr : &it->second;
}

// A clock input with the signal's source and inversion.
bool carries(const CDB_ATOM_ITERM* clock, const LCHIP_HIPI_SIGNAL& signal) {
    // Source and inversion must both match: the same source with opposite inversion is a different
    // signal here. A missing clock input matches nothing.
    return clock != nullptr && clock->get_source(CDB_TRAVERSE_LEAVES) == signal.first &&
           clock->is_inverted() == signal.second;
}

const CDB_ATOM_ITERM* clock_input_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }

LABCLK_ALLOCATION other_labclk(LABCLK_ALLOCATION allocation) {
    return allocation == LABCLK_ALLOCATION::CLKA ? LABCLK_ALLOCATION::CLKB : LABCLK_ALLOCATION::CLKA;
}

// The LAB clock a LAB flip-flop is mapped to in the A2C store.
LABCLK_ALLOCATION mapped_labclk(const CDB_ATOM_ITERM* clock) {
    // Only the first mapping entry is read, and it must be exactly "clka" or "clkb". Anything
    // else, or an empty mapping, ends in an internal error, which is why LAB flip-flops without a
    // mapping are not collected as LAB clock users.
    const std::vector<ZSYM>& mapping = A2C_INTERFACE::get_instance()->get_atom_mapping(clock);
    if (mapping.empty()) report_at("!a2c_mapping.empty()", NO_A2C_MAPPING_LINE);
    if (mapping.front().str() == "clka") return LABCLK_ALLOCATION::CLKA;
    if (mapping.front().str() == "clkb") return LABCLK_ALLOCATION::CLKB;
    report_at("Unexpected clock a2c mapping", UNEXPECTED_A2C_MAPPING_LINE);
}

// The hipi sites above the fanout input's routing nodes other than the register's own;
// empty unless the register's own site is among them.
struct COPY_NODE {
    // The gid of the copy's hipi site, used to find the clock mux when a route is made to the
    // copy.
    unsigned site;
    // The site's node index in the routing, used when the tree is split there. It holds only as
    // long as the routing keeps its node numbering.
    int node;
};
std::vector<COPY_NODE> register_copy_nodes(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* fanout,
                                           const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                           const DYGR_PLACE_INFO* place_info) {
    const unsigned own = reg->get_location_index();
    bool own_met = false;
    std::vector<COPY_NODE> copies;
    for (int node : routing.lookup_iterm_nodes(fanout)) {
        // Each node of the fanout input climbs to the closest hipi node above it; branches with
        // none (-1) do not pass a hipi site and are skipped.
        const int hipi = lchip_hipi_nearest_hipi_node_above(routing, route_info, place_info, node);
        if (hipi == -1) continue;
        const unsigned site = unsigned(routing.get_entry(hipi));
        if (site == own)
            own_met = true;
        else
            copies.push_back({site, hipi});
    }
    // Sites are taken as copies only if the same fanout is also reached through the register's own
    // site. Otherwise the list is emptied and callers do nothing.
    if (!own_met) copies.clear();
    return copies;
}

}  // namespace

// ---------------------------------------------------------------- LAB clock elements

unsigned lchip_get_lab_port_gid(int x, int y, const DYGR_ROUTE_INFO* route_info, int port_kind,
                                const char* port_name) {
    const int index = route_info->get_block_type_port_index(DEV_ELEMENT_LAB, port_kind, port_name);
    // A negative index means the LAB block has no port of that kind and name; it is turned into
    // the illegal gid before it can be used as an index.
    return index < 0 ? NO_GID : route_info->get_port_element_gid(DEV_ELEMENT_LAB_CLK, x, y, index);
}

unsigned lchip_get_lab_clock_port_gid(int x, int y, const DYGR_ROUTE_INFO* route_info, const char* port_name) {
    return lchip_get_lab_port_gid(x, y, route_info, DYGR_BLOCK_PORT_CLOCK_INPUT, port_name);
}

// Follows first fanins upward until a LAB clock element is met and returns that element's
// coordinates, which the waypoint builder uses to index the LAB clock records. A gid that is
// already a LAB clock returns its own location without a step.
std::pair<int, int> lchip_hipi_find_labclk_location(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    LCHIP_HIPI_CYCLE_GUARD<unsigned> guard(gid);
    unsigned current = gid;
    while (lchip_hipi_element_of(route_info, current) != DEV_ELEMENT_LAB_CLK) {
        const unsigned next = lchip_hipi_first_fanin(route_info, current);
        if (next == NO_GID)
            report_at(msg_sprintf("Expecting clock re from hipi clock %u to have fanin", current),
                      NO_FANIN_ON_THE_WAY_LINE);
        // Without this check a ring of first fanins would keep the loop running forever.
        if (guard.revisits(next))
            LCHIP_INTERNAL_ERROR(
                msg_sprintf("The first fanins above hipi clock %u run round a cycle without a LAB clock", gid).c_str());
        current = next;
    }
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(current);
    return {element->get_x(), element->get_y()};
}

// Recognises one exact shape over two first-fanin steps: hipi clock mux, LAB-clock-to-hipi mux,
// LAB clock. The answer decides whether a signal is looked up as given or by its equivalent
// source, and whether LAB clock taps are added as waypoints.
bool lchip_hipi_is_labclk_fed_mux(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    if (lchip_hipi_element_of(route_info, gid) != DEV_ELEMENT_HIPI_CLK_MUX) return false;
    const unsigned feeder = lchip_hipi_first_fanin(route_info, gid);
    if (lchip_hipi_element_of(route_info, feeder) != DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX) return false;
    return lchip_hipi_element_of(route_info, lchip_hipi_first_fanin(route_info, feeder)) == DEV_ELEMENT_LAB_CLK;
}

// Finds the inversion tap by asking which one the given LAB clock feeds. Only LABCLK0's tap is
// tested and LABCLK1's is the fallback, so the caller must pass a LAB clock belonging to the LAB
// at x, y.
unsigned lchip_hipi_get_labclk_inversion_gid(int x, int y, unsigned labclk_gid, const DYGR_ROUTE_INFO* route_info) {
    const unsigned first = lchip_get_lab_port_gid(x, y, route_info, DYGR_BLOCK_PORT_CLOCK_TAP, "LABCLK0_INV");
    if (has_fanin(route_info, first, labclk_gid)) return first;
    return lchip_get_lab_port_gid(x, y, route_info, DYGR_BLOCK_PORT_CLOCK_TAP, "LABCLK1_INV");
}

unsigned lchip_hipi_get_labclk_delay_gid(int x, int y, int pulse_width, unsigned labclk_gid,
                                         const DYGR_ROUTE_INFO* route_info) {
    // Pulse width 3 has no delay element: widths 4 and 5 take the third and fourth.
    static constexpr const char* PORTS[6][2] = {{nullptr, nullptr},
                                                {"LABCLK0_PHI1_DLY1", "LABCLK1_PHI1_DLY1"},
                                                {"LABCLK0_PHI1_DLY2", "LABCLK1_PHI1_DLY2"},
                                                {nullptr, nullptr},
                                                {"LABCLK0_PHI1_DLY3", "LABCLK1_PHI1_DLY3"},
                                                {"LABCLK0_PHI1_DLY4", "LABCLK1_PHI1_DLY4"}};
    // The range test must come first because the width indexes the table. Width 0 is rejected here
    // as well, so callers ask for a delay tap only when the register is pulsed.
    if (pulse_width < 0 || pulse_width > 5 || PORTS[pulse_width][0] == nullptr)
        report_at(msg_sprintf("pulse_width value %d on a hipi register is illegal", pulse_width),
                  ILLEGAL_PULSE_WIDTH_LINE);
    const char* const* ports = PORTS[pulse_width];
    // Width 4, for example, picks the DLY3 row: LABCLK0_PHI1_DLY3 if the given LAB clock feeds it,
    // otherwise LABCLK1_PHI1_DLY3, which is returned without a fanin test.
    const unsigned first = lchip_get_lab_port_gid(x, y, route_info, DYGR_BLOCK_PORT_CLOCK_TAP, ports[0]);
    if (has_fanin(route_info, first, labclk_gid)) return first;
    return lchip_get_lab_port_gid(x, y, route_info, DYGR_BLOCK_PORT_CLOCK_TAP, ports[1]);
}

// ---------------------------------------------------------------- P-mux selection points

unsigned lchip_hipi_get_pmux_select_gid(const DYGR_ROUTE_INFO* route_info, unsigned hipi_mux_gid) {
    // A chain of single fanins that runs round a cycle never reaches a selection point;
    // the guard keeps the walk free of allocations, as placement checks call it often.
    LCHIP_HIPI_CYCLE_GUARD<unsigned> guard(hipi_mux_gid);
    // Climbs while there is exactly one fanin and it is not a P-mux, so the walk stops just below
    // a P-mux, at a branching element or at one with no fanin. For a mux with the single fanin A,
    // where A has two P-mux fanins, the result is A.
    unsigned current = hipi_mux_gid;
    int fanins = fanin_count(route_info, current);
    unsigned next = fanins > 0 ? lchip_hipi_first_fanin(route_info, current) : NO_GID;
    while (fanins == 1 && lchip_hipi_element_of(route_info, next) != DEV_ELEMENT_PMUX) {
        if (guard.revisits(next))
            LCHIP_INTERNAL_ERROR(
                msg_sprintf("The single fanins above hipi clock %u run round a cycle", hipi_mux_gid).c_str());
        current = next;
        fanins = fanin_count(route_info, current);
        next = fanins > 0 ? lchip_hipi_first_fanin(route_info, current) : NO_GID;
    }
    // A stop with more than two fanins is no two-way selection, so the starting mux is returned
    // instead. If that mux has a single fanin, the choice made later simply yields that fanin.
    return fanins <= 2 ? current : hipi_mux_gid;
}

// Normally gives the plain selection point. It moves to the element below the P-mux only when
// another clock's tree already runs through that P-mux and the element's other fanin is in the
// routing too.
unsigned lchip_hipi_get_shared_pmux_select_gid(const CDB_ATOM_ITERM* clock_input, unsigned hipi_mux_gid,
                                               const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                               const LCHIP_ROWCLK_ROUTER& router) {
    const unsigned select = lchip_hipi_get_pmux_select_gid(route_info, hipi_mux_gid);
    if (lchip_hipi_element_of(route_info, select) != DEV_ELEMENT_HIPI_CLK_MUX_PAIR) return select;
    const unsigned pmux = lchip_hipi_first_fanin(route_info, select);
    if (lchip_hipi_element_of(route_info, pmux) != DEV_ELEMENT_PMUX) return select;
    const int pmux_node = router.find_re_id(pmux);
    if (pmux_node == -1) return select;

    // The P-mux carries another clock's tree.
    const int root = lchip_get_routing_root(routing, pmux_node);
    // The root's entry is tested for being negative before it indexes port_info. A tree not rooted
    // at an atom's output port has no clock source to compare, so the plain selection point
    // stands.
    const int root_entry = root == -1 ? -1 : routing.get_entry(root);
    if (root_entry < 0 || !routing.port_info[std::size_t(root_entry)].is_output_atom_port()) return select;
    // Without a clock input the source is null, so the tree does not match through any real output
    // term and is treated as another clock's.
    const CDB_ATOM_OTERM* source = clock_input ? clock_input->get_source(CDB_TRAVERSE_LEAVES) : nullptr;
    if (routing.get_node(root).get_oterm() == source) return select;

    const int child = routing.get_first_child(pmux_node);
    const int child_entry = child == -1 ? -1 : routing.get_entry(child);
    if (!CDB_RE_ROUTING::is_routing_element(child_entry)) return select;
    const unsigned below = unsigned(child_entry);
    // The first fanin other than the P-mux settles the answer, and any after it are not examined.
    // It must already be routed for the lower element to become the shared selection point.
    for (auto it = route_info->begin_fanin_gids(below); it != route_info->end_fanin_gids(below); ++it)
        if ((*it).from != pmux) return router.find_re_id((*it).from) != -1 ? below : select;
    return select;
}

// Records are consulted in order of strength. A pair record decides alone; otherwise the signal's
// position in the P-mux record proposes a fanin, the path comparison may swap it, and per-gid
// usage has the last word.
unsigned lchip_hipi_choose_pmux_fanin(
    const DYGR_ROUTE_INFO* route_info, LCHIP_HIPI_SIGNAL signal, unsigned hipi_mux_gid,
    const ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_index,
    const std::vector<LCHIP_HIPI_PMUX_RESOURCE>& pmux_resources,
    const ZTL_HASH_LITE<unsigned, LCHIP_HIPI_USAGE_LIST>& gid_signal_usages,
    const ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_pair_index,
    const std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE>& pmux_pair_resources, bool prefer_preserved_fanin, bool pulsed,
    const ZTL_HASH_LITE<const CDB_ATOM_OTERM*, LCHIP_HIPI_CLOCK_RESOURCE>& clock_resources,
    const LCHIP_ROWCLK_ROUTER& router) {
    LCHIP_REQUIRE(signal.first);
    const unsigned select = lchip_hipi_get_pmux_select_gid(route_info, hipi_mux_gid);
    unsigned fanins[2] = {NO_GID, NO_GID};
    int count = 0;
    for (auto it = route_info->begin_fanin_gids(select); it != route_info->end_fanin_gids(select); ++it) {
        // A third fanin must stop here, before it is written past the two-entry array.
        if (count == 2)
            MSG_INTERNAL_ERROR::report("Expecting at most 2 P-mux fanins", "LCHIP", LCHIP_SOURCE_PATH,
                                       TOO_MANY_PMUX_FANINS_LINE);
        fanins[count++] = (*it).from;
    }
    // With one fanin there is nothing to choose, and with none the illegal gid is returned.
    if (count < 2) return fanins[0];

    // Resources other than the LAB's record the clock's equivalent source.
    const LCHIP_HIPI_SIGNAL source_signal{lchip_hipi_get_clock_source(signal.first), signal.second};
    // Both indexes are looked up by the selection point's first fanin, so their keys must follow
    // the same fanin order as this walk.
    if (const auto pair = pmux_pair_index.find(fanins[0]); pair != pmux_pair_index.end()) {
        LCHIP_REQUIRE(pair->second < pmux_pair_resources.size());
        return choose_pair_fanin(pmux_pair_resources[pair->second], source_signal, prefer_preserved_fanin,
                                 clock_resources, router);
    }

    const unsigned index = pmux_index.at(fanins[0]);
    LCHIP_REQUIRE(index < pmux_resources.size());
    // The form of the signal must match how the record was filled. With the wrong form the search
    // can miss, and a miss silently means the first fanin.
    const LCHIP_HIPI_SIGNAL& recorded = lchip_hipi_is_labclk_fed_mux(route_info, hipi_mux_gid) ? signal : source_signal;
    const int position = lchip_hipi_usage_find(pmux_resources[index].signals, recorded);
    // Only position 1 takes the second fanin; position 0 and an unrecorded signal (-1) both take
    // the first.
    unsigned candidate = fanins[position == 1 ? 1 : 0];
    unsigned other = fanins[position == 1 ? 0 : 1];
    // Paths are compared only at a hipi clock mux whose candidate is not a P-mux. For P-mux fanins
    // the recorded position stands, which keeps two signals on separate P-muxes.
    if (lchip_hipi_element_of(route_info, hipi_mux_gid) == DEV_ELEMENT_HIPI_CLK_MUX &&
        lchip_hipi_element_of(route_info, candidate) != DEV_ELEMENT_PMUX &&
        other_path_is_better(candidate, other, pulsed, route_info))
        std::swap(candidate, other);

    // A fanin that carries another signal as a destination of its own is left to it.
    if (!gid_signal_usages.empty()) {
        // Two or more signals on the candidate, or a single foreign one, push this signal to the
        // other fanin without checking what that fanin carries.
        const LCHIP_HIPI_USAGE_LIST* on_candidate = usage_of(gid_signal_usages, candidate);
        if (on_candidate && (on_candidate->size() >= 2 ||
                             (on_candidate->size() == 1 && !on_candidate->front().is(source_signal))))
            return other;
        // The candidate is free or carries just this signal. The other fanin is still preferred if
        // this signal is its sole user, so an existing use is joined.
        const LCHIP_HIPI_USAGE_LIST* on_other = usage_of(gid_signal_usages, other);
        if (on_other && on_other->size() == 1 && on_other->front().is(source_signal)) return other;
    }
    return candidate;
}

// ---------------------------------------------------------------- paths to tap-offs

bool lchip_hipi_trace_path_to_tap_off(unsigned gid, const DYGR_ROUTE_GRAPH& route_graph, std::vector<unsigned>& path) {
    // Searches backward from the gid, against signal flow, and turns the nodes found back into
    // gids. Earlier contents of the path are dropped even when the search fails, and an empty path
    // is the sign of failure.
    ZGL::BACKWARD_BFS<DYGR_ROUTE_GRAPH> search(route_graph);
    std::vector<int> nodes;
    const std::array<int, 1> starts{int(dygr_node_of_gid(gid))};
    search.search_path(starts, route_graph.get_route_info(), nodes);
    path.clear();
    for (int node : nodes) path.push_back(dygr_gid_of_node(unsigned(node)));
    return !path.empty();
}

bool lchip_path_has_element(const std::vector<unsigned>& path, const DYGR_ROUTE_GRAPH& route_graph,
                            DEV_ELEMENT_ENUM element) {
    for (unsigned gid : path) {
        const DYGR_ROUTE_ELEMENT* e = route_graph.get_dygr_route_element(gid);
        // Gids without a route element are passed over and do not end the search.
        if (e != nullptr && e->get_route_node().get_element_enum() == element) return true;
    }
    return false;
}

// ---------------------------------------------------------------- pulse widths

int lchip_hipi_pulse_width(const CGA_INTERFACE* cga, const CDB_ATOM_NODE* atom) {
    // Zero doubles as "not pulsed" and "cannot tell", so with no CGA interface every register is
    // handled as unpulsed.
    return cga != nullptr && atom != nullptr ? cga->get_atom_enum_attribute(atom, CGA_ATTRIBUTE_PULSE_WIDTH) : 0;
}

// Checks the clock inputs at the leaves below a routing node for a conflicting width. With
// pulse_width 2, leaves of width 0 and 2 give false and one of width 4 gives true; with
// pulse_width 0, any pulsed leaf is a conflict. A node of -1 is not routed and conflicts with
// nothing.
bool lchip_hipi_labclk_feeds_other_pulse_width(const CDB_RE_ROUTING& routing, const CGA_INTERFACE* cga,
                                               int pulse_width, int re_id) {
    if (re_id == -1) return false;
    for (auto leaf = routing.begin_leaves(re_id); leaf != routing.end_leaves(); ++leaf) {
        const CDB_ATOM_ITERM* iterm = lchip_hipi_input_term_of(routing, *leaf);
        if (iterm == nullptr || !iterm->is_used_as(DB_PORT_CLK)) continue;
        const int width = lchip_hipi_pulse_width(cga, iterm->get_my_node());
        if (width != 0 && width != pulse_width) return true;
    }
    return false;
}

// ---------------------------------------------------------------- LAB clock allocation

LCHIP_HIPI_LAB_CLOCK_ATOMS lchip_hipi_collect_lab_clock_atoms(int x, int y, const HIPI::UTIL* hipi_util,
                                                              const DYGR_ROUTE_INFO* route_info) {
    // Sorts the atoms placed in one LAB into three lists that allocate_labclk reads: drivers on
    // the LAB's own hipi sites, users of the LAB clocks, and hipi registers that are not type 2.
    LCHIP_REQUIRE(hipi_util && route_info);
    LCHIP_HIPI_LAB_CLOCK_ATOMS result;
    std::vector<CDB_ATOM_NODE*> atoms;
    PLACE_DB::get().get_atoms_at({x, y}, atoms, false);
    // One driver can feed many inputs in the LAB, so it is matched by atom id and listed once.
    auto listed_source = [&](const CDB_ATOM_NODE* atom) {
        for (const CDB_ATOM_NODE* s : result.local_clock_sources)
            if (s->get_id() == atom->get_id()) return true;
        return false;
    };
    // An atom at one of this LAB's hipi sites.
    auto at_lab_site = [&](const CDB_ATOM_NODE* atom) {
        // The location is confirmed to be a hipi site before the element's coordinates are read.
        const unsigned location = atom->get_location_index();
        if (lchip_hipi_element_of(route_info, location) != DEV_ELEMENT_HIPI_SITE) return false;
        const DYGR_ROUTE_ELEMENT* site = route_info->get_dygr_route_element(location);
        return site->get_x() == x && site->get_y() == y;
    };
    for (CDB_ATOM_NODE* atom : atoms) {
        const bool hipi = CUT_ATOM_UTIL::is_hipi_marked_reg(atom);
        if (!hipi)
            for (const CDB_ATOM_ITERM* input : atom->iterms()) {
                // All inputs of an atom that is not a hipi register are looked at, not just its
                // clock, and the driver counts only if it sits at a hipi site with these same
                // coordinates.
                const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
                CDB_ATOM_NODE* driver = source ? source->get_my_node() : nullptr;
                if (driver && !listed_source(driver) && at_lab_site(driver))
                    result.local_clock_sources.push_back(driver);
            }
        if (atom->is_mlab()) {
            result.labclk_users.push_back(atom);
        } else if (atom->is_lab_ff() && !hipi) {
            const CDB_ATOM_ITERM* clock = clock_input_of(atom);
            // An unmapped flip-flop is left out because its LAB clock could not be read back
            // later.
            if (clock && !A2C_INTERFACE::get_instance()->get_atom_mapping(clock).empty())
                result.labclk_users.push_back(atom);
        } else if (hipi) {
            // Type-2 hipi registers count as LAB clock users. The others are kept apart, since
            // their LAB clock has to be read from the routing.
            if (hipi_util->get_lab_hipi_type(atom->get_location_index()) != HIPI::LAB_HIPI_TYPE_2)
                result.other_hipi_registers.push_back(atom);
            else
                result.labclk_users.push_back(atom);
        }
    }
    return result;
}

// Leaves its answer in labclk_allocation. The first rule that applies wins: a pulsed user of the
// signal, then the type-2 hipi registers, then the signals already recorded for CLKA and CLKB, so
// those members must be up to date before the call.
void LCHIP_HIPI_LABCLK_RESOURCE::allocate_labclk(int x, int y, const LCHIP_HIPI_SIGNAL& signal,
                                                 const HIPI::UTIL* hipi_util, const DYGR_ROUTE_INFO* route_info,
                                                 const CDB_RE_ROUTING& routing) {
    const LCHIP_HIPI_LAB_CLOCK_ATOMS atoms = lchip_hipi_collect_lab_clock_atoms(x, y, hipi_util, route_info);
    const CGA_INTERFACE* cga = cga_current_interface();
    int lab_width = 0;
    // The first local source with a nonzero width sets the LAB's width. If none is pulsed, the
    // width stays 0 and the pulsed rules are skipped.
    for (auto it = atoms.local_clock_sources.begin(); lab_width == 0 && it != atoms.local_clock_sources.end(); ++it)
        lab_width = lchip_hipi_pulse_width(cga, *it);

    // A pulsed user of the signal decides: the same pulse width as the LAB's local clock
    // shares that user's LAB clock, another width takes the other one.
    if (lab_width != 0) {
        for (const CDB_ATOM_NODE* user : atoms.labclk_users) {
            const int width = lchip_hipi_pulse_width(cga, user);
            if (width == 0 || !carries(clock_input_of(user), signal)) continue;
            // Marked hipi registers in this list are type 2 and take CLKA without a lookup; for
            // the rest the A2C mapping names the clock.
            const LABCLK_ALLOCATION used =
                CUT_ATOM_UTIL::is_hipi_marked_reg(user) ? LABCLK_ALLOCATION::CLKA : mapped_labclk(clock_input_of(user));
            // With a LAB width of 2, a width-2 user on CLKB gives CLKB, while a width-4 user on
            // CLKB gives CLKA.
            labclk_allocation = width == lab_width ? used : other_labclk(used);
            return;
        }
        for (const CDB_ATOM_NODE* reg : atoms.other_hipi_registers) {
            const int width = lchip_hipi_pulse_width(cga, reg);
            const CDB_ATOM_ITERM* clock = clock_input_of(reg);
            if (width == 0 || !carries(clock, signal)) continue;
            // These registers have no mapping to consult here, so the clock in use is the routing
            // element directly above the clock input. Registers not yet routed, or whose parent is
            // not a routing element, say nothing and are skipped.
            const int node = routing.get_iterm_node(clock);
            const int parent = node == -1 ? -1 : routing.get_parent(node);
            if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(parent))) continue;
            // Any parent other than CLKA's element is counted as CLKB.
            const LABCLK_ALLOCATION used =
                routing.get_entry(parent) == clka_gid ? LABCLK_ALLOCATION::CLKA : LABCLK_ALLOCATION::CLKB;
            labclk_allocation = width == lab_width ? used : other_labclk(used);
            return;
        }
    }

    // The LAB's type-2 hipi registers are clocked through CLKA: the signal joins them there
    // when it is theirs (the last one decides).
    bool decided = false;
    for (const CDB_ATOM_NODE* user : atoms.labclk_users) {
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(user)) continue;
        labclk_allocation = carries(clock_input_of(user), signal) ? LABCLK_ALLOCATION::CLKA : LABCLK_ALLOCATION::CLKB;
        decided = true;
    }
    // Reached without a decision only when the LAB has no type-2 hipi registers; their verdict
    // must not be overwritten by the rules below.
    if (decided) return;

    // A signal already on a LAB clock stays there, and if both clocks are one element the answer
    // is CLKA even for CLKB's signal. The first listed signal takes CLKA while that is unclaimed.
    // Any other signal gets CLKB if it is free, else CLKA.
    if (signal == clka_signal)
        labclk_allocation = LABCLK_ALLOCATION::CLKA;
    else if (signal == clkb_signal)
        labclk_allocation = clka_gid == clkb_gid ? LABCLK_ALLOCATION::CLKA : LABCLK_ALLOCATION::CLKB;
    else if (!signals.empty() && signals.front().is(signal) &&
             clka_signal.first == nullptr)
        labclk_allocation = LABCLK_ALLOCATION::CLKA;
    else
        labclk_allocation = clkb_signal.first != nullptr ? LABCLK_ALLOCATION::CLKA : LABCLK_ALLOCATION::CLKB;
}

// ---------------------------------------------------------------- waypoints and register copies

ZTL_SMALL_VECTOR<unsigned> lchip_hipi_build_labclk_waypoints(
    const ZTL_SMALL_VECTOR<unsigned>& leading_gids, std::vector<CDB_ATOM_ITERM*>&& clock_inputs, unsigned final_gid,
    const DYGR_ROUTE_INFO* route_info, const ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>& labclk_resources,
    bool no_hierarchy) {
    std::vector<CDB_ATOM_ITERM*> inputs;
    // Takes over the caller's vector, which is left empty even though only its first input is
    // used.
    inputs.swap(clock_inputs);
    ZTL_SMALL_VECTOR<unsigned> waypoints(leading_gids);
    // Without LAB records (family 51 builds none) no LAB clock tap is known.
    const CDB_ATOM_ITERM* input = inputs.empty() ? nullptr : inputs.front();
    const CDB_ATOM_NODE* reg = input ? input->get_my_node() : nullptr;
    if (reg && !labclk_resources.empty() && CUT_ATOM_UTIL::is_hipi_marked_reg(reg)) {
        const unsigned mux = lchip_get_first_hipi_clk_mux(reg->get_location_index());
        // Taps are added only for a mux fed straight from a LAB clock; for others the waypoints
        // are just the leading gids and the final one.
        if (mux != NO_GID && lchip_hipi_is_labclk_fed_mux(route_info, mux)) {
            const int pulse_width = lchip_hipi_pulse_width(cga_current_interface(), reg);
            const auto [x, y] = lchip_hipi_find_labclk_location(route_info, mux);
            // no_hierarchy selects how the source is traced. The source has to be found the same
            // way as in the LAB records, or choose_labclk would be asked about a different signal.
            const LCHIP_HIPI_SIGNAL signal{input->get_source(no_hierarchy ? CDB_TRAVERSE_FLAT : CDB_TRAVERSE_LEAVES),
                                           input->is_inverted()};
            const unsigned labclk = unsigned(labclk_resources(x, y).choose_labclk(signal, /*prefer_clka=*/true));
            // Waypoints are in path order, so inversion precedes delay. An inverted clock of pulse
            // width 2 gives the leading gids, the inversion tap, the DLY2 tap and then final_gid;
            // an upright, unpulsed one gets neither tap.
            if (input->is_inverted())
                waypoints.push_back(lchip_hipi_get_labclk_inversion_gid(x, y, labclk, route_info));
            if (pulse_width != 0)
                waypoints.push_back(lchip_hipi_get_labclk_delay_gid(x, y, pulse_width, labclk, route_info));
        }
    }
    waypoints.push_back(final_gid);
    return waypoints;
}

void lchip_hipi_route_pmux_clock_to_register_copies(CDB_ATOM_ITERM* clock_input, unsigned pmux_gid,
                                                    const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                                    const DYGR_PLACE_INFO* place_info, LCHIP_ROWCLK_ROUTER& router,
                                                    LCHIP_HIPI_CLOCK_RESOURCE& clock_resource) {
    LCHIP_REQUIRE(clock_input);
    // A clock input that already has two or more routing nodes is left as it is, so a repeated
    // call does not route the copies again.
    if (routing.lookup_iterm_nodes(clock_input).size() >= 2) return;
    const CDB_ATOM_NODE* reg = clock_input->get_my_node();
    const CDB_ATOM_ITERM* fanout = lchip_hipi_first_fanout_of_output(reg, CDB_TRAVERSE_LEAVES);
    // Copies show up as several nodes on the first fanout input; with one node or none there is
    // nothing more to clock.
    if (fanout == nullptr || routing.lookup_iterm_nodes(fanout).size() <= 1) return;
    // Every copy is found before the first route changes the routing.
    for (const COPY_NODE& copy : register_copy_nodes(reg, fanout, routing, route_info, place_info)) {
        // Each copy's route is led from the same P-mux to the first clock mux of the copy's own
        // site.
        const ZTL_SMALL_VECTOR<int> waypoints{int(pmux_gid), int(lchip_get_first_hipi_clk_mux(copy.site))};
        // The register's single clock input is the sink of every route, with the copy's site
        // telling them apart. The clock's row clock and reachable-sclk records are passed along
        // for the router to use.
        router.route_hipi_clock(waypoints, clock_input, int(copy.site), clock_resource.rowclock_per_region,
                                clock_resource.reachable_sclks);
    }
}

void lchip_hipi_split_labclk_register_copies(const CDB_ATOM_ITERM* clock_input, const CDB_RE_ROUTING& routing,
                                             const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO* place_info,
                                             LCHIP_ROWCLK_ROUTER& router) {
    LCHIP_REQUIRE(clock_input);
    const CDB_ATOM_NODE* reg = clock_input->get_my_node();
    const CDB_ATOM_ITERM* fanout = lchip_hipi_first_fanout_of_output(reg, CDB_TRAVERSE_LEAVES);
    if (fanout == nullptr) return;
    // Two or more nodes on the data input mean it already reaches several places, so no split is
    // made.
    if (routing.lookup_iterm_nodes(reg->get_input_term_by_type(DB_PORT_DATA_IN, 0)).size() >= 2) return;
    if (routing.lookup_iterm_nodes(fanout).size() < 2) return;
    const std::vector<COPY_NODE> copies = register_copy_nodes(reg, fanout, routing, route_info, place_info);
    if (copies.empty()) return;
    // The modifier is demanded only once there is a copy to split, so a router without one is
    // acceptable in the earlier exits.
    CDB_RE_ROUTING_MODIFIER* modifier = router.get_modifier();
    LCHIP_REQUIRE(modifier);
    // All nodes were collected before the first split, so each split must leave the indices of the
    // remaining copies valid.
    for (const COPY_NODE& copy : copies) modifier->split_at_routing_register(reg, copy.node);
}
