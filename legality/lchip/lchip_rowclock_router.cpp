// The rowclock router context: set-up on a chip's routing, the gid maps, the
// walks of routed trees, the netlist tests the router shares, unroute_sink, the
// rowclock reservations with their owners, the hidden-atom collection and the
// routing-constraint reader.
#include "lchip_rowclock_router.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <deque>
#include <utility>

#include "cdb_network.h"
#include "cfg.h"
#include "cga_interface.h"
#include "clk_block_db.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "gen_profiler.h"
#include "lchip_clock_region_util.h"
#include "lchip_hidden_routing.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router_path.h"
#include "rcf_drl.h"
#include "zhd_partition.h"
#include "ztl_enum_type_sys.h"

// Tracks which net holds each rowclock and which forest node holds a device gid while clock nets
// are unrouted and rerouted. initialize comes first: it loads the region lookups, fills the gid
// map and opens the modifier that the reserving and unrouting methods work on. Reservations from
// routed trees, preserved sinks, routing constraints and hidden atoms pass through take_rowclock,
// which keeps the region lookup's free lists and m_rowclock_owners in step; unroute_sink undoes
// both. A caller's per-region map holds one chosen rowclock per region, while a net may own more
// of them than that map shows.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_rowclock_router";

namespace {

// The kind is looked up by symbol name at run time. Callers fetch it once before their loop, so
// the lookup is not repeated for the nodes of a tree.
DEV_ELEMENT_ENUM sclkmux_element() { return dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE")); }

// The element kind of a routing entry, DEV_ELEMENT_NONE for an atom port, a
// virtual node or a gid the device does not know.
DEV_ELEMENT_ENUM element_of_entry(const DYGR_ROUTE_INFO* route_info, int entry) {
    // The sign carries meaning here: entries from 0 up index port_info, -1 is a virtual node, and
    // the remaining negative values are device gids seen as int. Without this test the cast would
    // turn -1 into gid 4294967295.
    if (!CDB_RE_ROUTING::is_routing_element(entry)) return DEV_ELEMENT_NONE;
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(static_cast<unsigned>(entry));
    return element ? element->get_element_enum() : DEV_ELEMENT_NONE;
}

// Forest ids come from callers: anything but a live node seen by the navigation is refused.
void require_routing_node(const CDB_RE_ROUTING& routing, int re_id) {
    // The live test stands first so that is_connection is asked about live ids alone.
    if (!(routing.is_live(re_id) && !routing.is_connection(re_id)))
        LCHIP_INTERNAL_ERROR(msg_sprintf("Forest id %d is not a node of the routing", re_id).c_str());
}

// The input term of a leaf that is an input atom port, else null.
const CDB_ATOM_ITERM* input_term_of(const CDB_RE_ROUTING& routing, int node) {
    const int entry = routing.get_entry(node);
    // port_info is indexed by the entry itself, so a negative entry has to be turned away before
    // the lookup.
    if (entry < 0 || !routing.port_info[entry].is_input_atom_port()) return nullptr;
    return routing.get_node(node).get_iterm();
}

// The nodes of a subtree in pre-order (the root first).
template <class VISIT>
void for_each_in_preorder(const CDB_RE_ROUTING& routing, int root, VISIT&& visit) {
    // The walk needs no stack. With root 5, children 6 and 8, and 7 below 6, it visits 5, 6 and 7,
    // finds no child at 7, and get_next_after_subtree(7) leads on to 8. The node after the root's
    // own subtree is where it ends. A visit that returns false ends the whole walk, not just the
    // current branch.
    const int stop = routing.get_next_after_subtree(root);
    for (int n = root; n != stop;) {
        if (!visit(n)) return;
        const int c = routing.get_first_child(n);
        n = c != -1 ? c : routing.get_next_after_subtree(n);
    }
}

// Breadth first from a node: a node `take` accepts is collected and not descended.
template <class TAKE>
std::vector<unsigned> collect_breadth_first(const CDB_RE_ROUTING& routing, int re_id, TAKE&& take) {
    require_routing_node(routing, re_id);
    std::vector<unsigned> found;
    std::deque<int> queue{re_id};
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry) && take(static_cast<unsigned>(entry))) {
            found.push_back(static_cast<unsigned>(entry));
            // A collected node hides what lies below it: if a match sits above another match, the
            // upper one alone is reported. The start node is tested too, so starting on a match
            // returns just that gid.
            continue;
        }
        for (int c : routing.children(n)) queue.push_back(c);
    }
    return found;
}

// Whether a tree is one clock work keeps whole: it ends at a clock destination
// or at a spine tap.
bool is_clock_leaf(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, DEV_FAMILY_ENUM family,
                   int leaf) {
    const int entry = routing.get_entry(leaf);
    if (entry >= 0) {
        // A childless source is no destination.
        const CDB_ATOM_ITERM* iterm = input_term_of(routing, leaf);
        if (!iterm) return false;
        const CDB_ATOM_NODE* node = iterm->get_my_node();
        // A global input or a HIPI-marked register counts whatever the port. The clock gate and
        // the MLAB count through one particular clock port, and the MLAB for DEV_FAMILY_VESKAR
        // alone, so another pin of the same atom does not make the tree a clock tree.
        return iterm->is_global() || CUT_ATOM_UTIL::is_hipi_marked_reg(node) ||
               (lchip_is_sector_level_clock_gate(node) && iterm->is_used_as(DB_PORT_GATE_CLK_IN)) ||
               (family == DEV_FAMILY_VESKAR && node->is_mlab() && iterm->is_used_as(DB_PORT_MLAB_CLK_A));
    }
    if (entry == -1) {
        // A virtual leaf has no device element of its own, so its parent decides. A virtual root
        // has no parent and does not count.
        const int parent = routing.get_parent(leaf);
        return parent != -1 && element_of_entry(route_info, routing.get_entry(parent)) == DEV_ELEMENT_SPINE_TAP;
    }
    return element_of_entry(route_info, entry) == DEV_ELEMENT_SPINE_TAP;
}

// Whether every leaf below a spine tap is the input of a sector-level clock gate
// (a childless tap counts as well: it reaches nothing).
bool feeds_only_clock_gates(const CDB_RE_ROUTING& routing, int tap) {
    if (routing.get_first_child(tap) == -1) return true;
    for (auto it = routing.begin_leaves(tap); it != routing.end_leaves(); ++it) {
        const CDB_ATOM_ITERM* iterm = input_term_of(routing, *it);
        // A virtual leaf or a port that is no input has no input term, and one such leaf is enough
        // for a false answer.
        if (!iterm || !lchip_is_sector_level_clock_gate(iterm->get_my_node())) return false;
    }
    return true;
}

// Name and location of an element, for messages of the form "%s_X%d_Y%d_N%d_I%d".
struct ELEMENT_LABEL {
    const char* name = "UNKNOWN";
    int x = -1, y = -1, z = -1, index = -1;
};

ELEMENT_LABEL element_label(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    ELEMENT_LABEL label;
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    // An unknown gid keeps the defaults, so the message shows UNKNOWN_X-1_Y-1_N-1_I-1 instead of
    // failing while an error is being reported.
    if (!element) return label;
    label.name = dsym_enum_to_cname(element->get_element_enum());
    label.x = element->get_x();
    label.y = element->get_y();
    label.z = element->get_z();
    label.index = element->get_index();
    return label;
}

}  // namespace

// ---------------------------------------------------------------- gid maps

using GID_PAIRS = std::vector<std::pair<unsigned, int>>;

// Inserts (gid, forest id) pairs into a map reserved for them, in the order of
// their home slots: on large routings the map outgrows the cache, and inserting
// in visiting order would miss it on nearly every pair. Pairs of one gid keep
// their order, so the first stays. Answers whether every gid was new.
bool insert_by_home_slot(ZTL::DENSE_HASH_MAP<unsigned, int>& map, const GID_PAIRS& pairs, GID_PAIRS& scratch) {
    constexpr std::size_t GROUPED_FROM = 1u << 15;  // below this the map stays in the cache
    bool all_new = true;
    if (pairs.size() < GROUPED_FROM) {
        // The &= form does not short-circuit: emplace still runs for the pairs after a duplicate,
        // so the remaining gids are entered as well.
        for (const auto& [gid, id] : pairs) all_new &= map.emplace(gid, id).second;
        return all_new;
    }
    // A stable counting sort on the high bits of the home slot: 4096 groups.
    const std::uint32_t capacity = map.capacity();
    // The capacity is taken to be a power of two. For 131072 slots, which is 2 to the 17th, the
    // shift is 5, so slots 0 to 31 form group 0 and the last group is 4095. A capacity below 4096
    // gives shift 0 and one group per slot.
    const int shift = std::max(0, std::countr_zero(capacity) - 12);
    auto group_of = [&](unsigned gid) { return (ZTL_OPS<unsigned>::hash(gid) & (capacity - 1)) >> shift; };
    // Counts are stored one place up, so that after the running sum start[g] is the first scratch
    // index of group g. Group sizes 2, 0 and 3 give 0, 2, 2, 5.
    std::vector<std::uint32_t> start((capacity >> shift) + 1, 0);
    for (const auto& pair : pairs) ++start[group_of(pair.first) + 1];
    for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    scratch.resize(pairs.size());
    // The pairs are placed in their original order and the group's index moves on after each one.
    // This keeps the sort stable, which decides which of two pairs with the same gid is inserted
    // first and so stays.
    for (const auto& pair : pairs) scratch[start[group_of(pair.first)]++] = pair;
    for (const auto& [gid, id] : scratch) all_new &= map.emplace(gid, id).second;
    return all_new;
}

void lchip_build_gid_to_re_id_map(const CDB_RE_ROUTING& routing, ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id) {
    GID_PAIRS pairs;
    for (int n : routing.nodes())
        if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n)))
            pairs.emplace_back(static_cast<unsigned>(routing.get_entry(n)), n);
    // Filled aside and moved in, so that a duplicate leaves the caller's map as it was.
    ZTL::DENSE_HASH_MAP<unsigned, int> map(gid_to_re_id);
    // insert_by_home_slot derives the home slots from the current capacity, so the room is made
    // before the call. If the map grew during the insertion, the groups would no longer match its
    // slots and the saving in cache misses would be lost.
    map.reserve(map.size() + pairs.size());
    GID_PAIRS scratch;
    if (!insert_by_home_slot(map, pairs, scratch)) {
        // Name the duplicate the walk in index order meets first.
        map = gid_to_re_id;
        // The grouped insertion tells that a gid repeats but not which one, so the pairs are
        // entered again in walk order. If gid 70 sits at forest ids 4 and 9, the message names 9
        // first and then 4. A gid that the caller's map already held counts as a duplicate too.
        for (const auto& [gid, n] : pairs) {
            const auto [it, inserted] = map.emplace(gid, n);
            if (!inserted)
                LCHIP_INTERNAL_ERROR(
                    msg_sprintf("Routing gid %u is duplicated in the routing with forest ids %d and %d", gid, n, it->second)
                        .c_str());
        }
    }
    gid_to_re_id = std::move(map);
}

void lchip_build_clock_gid_to_re_id_map(const DYGR_ROUTE_INFO* route_info, DEV_FAMILY_ENUM family,
                                        const CDB_RE_ROUTING& routing,
                                        ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id) {
    LCHIP_REQUIRE(route_info);
    ZTL::DENSE_HASH_MAP<unsigned, int> map(gid_to_re_id);
    // The device nodes of a tree kept whole, in pre-order.
    GID_PAIRS tree, scratch;
    for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root)) {
        if (routing.is_connection(root)) continue;
        bool keep_whole = false;
        // The first walk does two jobs: it enters the rowclock gids and looks for a clock leaf. It
        // stops at the first such leaf, because the second walk then enters the whole tree. A tree
        // without a clock leaf leaves just its rowclock gids in the map.
        for_each_in_preorder(routing, root, [&](int n) {
            const int entry = routing.get_entry(n);
            if (CDB_RE_ROUTING::is_routing_element(entry) && route_info->is_rowclock_gid(static_cast<unsigned>(entry)))
                map.emplace(static_cast<unsigned>(entry), n);
            if (routing.get_first_child(n) == -1 && is_clock_leaf(routing, route_info, family, n)) keep_whole = true;
            return !keep_whole;
        });
        if (!keep_whole) continue;
        tree.clear();
        for_each_in_preorder(routing, root, [&](int n) {
            const int entry = routing.get_entry(n);
            if (CDB_RE_ROUTING::is_routing_element(entry)) tree.emplace_back(static_cast<unsigned>(entry), n);
            return true;
        });
        map.reserve(map.size() + tree.size());
        // The answer is dropped on purpose: the first walk may already have entered some rowclocks
        // of this tree, so a repeat is expected here. The id entered first stays.
        insert_by_home_slot(map, tree, scratch);
    }
    gid_to_re_id = std::move(map);
}

// ---------------------------------------------------------------- routed-tree walks

std::vector<unsigned> lchip_find_routed_re_gids_of_type(const DYGR_ROUTE_INFO* route_info, int re_id,
                                                        DEV_ELEMENT_ENUM type) {
    // This variant works on the routing of the flow's current chip entry, whereas the two walks
    // below are handed their routing by the caller.
    LCHIP_REQUIRE(route_info);
    const CDB_CHIP_DB_ENTRY* entry = lchip_flow_chip_db_entry();
    LCHIP_REQUIRE(entry);
    const CDB_RE_ROUTING& routing = entry->get_routing();
    return collect_breadth_first(routing, re_id, [&](unsigned gid) {
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
        return element && element->get_element_enum() == type;
    });
}

std::vector<unsigned> lchip_find_routed_rowclock_re_gids(const CDB_RE_ROUTING& routing,
                                                         const DYGR_ROUTE_INFO* route_info,
                                                         const CUT_DEV_CLOCK_REGION_LOOKUP& rowclock_regions,
                                                         int re_id) {
    return collect_breadth_first(routing, re_id, [&](unsigned gid) {
        return rowclock_regions.is_clock_region_routing_gid(gid, route_info);
    });
}

std::vector<unsigned> lchip_find_routed_spine_tap_re_gids(const CDB_RE_ROUTING& routing,
                                                          const DYGR_ROUTE_INFO* route_info, int re_id) {
    LCHIP_REQUIRE(route_info);
    require_routing_node(routing, re_id);
    const DEV_ELEMENT_ENUM sclkmux = sclkmux_element();
    std::vector<unsigned> taps;
    unsigned current_tap = DEV_ILLEGAL_GLOBAL_ID;  // the tap met last; kept when the walk backtracks
    // A tap node becomes current once, when it is popped, and an earlier one does not come back.
    // Comparing with the last listed tap is therefore enough to avoid listing one twice, as long
    // as a gid occurs once in the tree.
    auto append_current_tap = [&] {
        if (current_tap != DEV_ILLEGAL_GLOBAL_ID && (taps.empty() || taps.back() != current_tap))
            taps.push_back(current_tap);
    };
    std::vector<int> stack{re_id};
    auto push_children = [&](int n) {
        // The child pushed last is popped first, so siblings are visited from last to first and
        // the order of the result follows from that.
        for (int c : routing.children(n)) stack.push_back(c);
    };
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        const int entry = routing.get_entry(n);
        const DEV_ELEMENT_ENUM element = element_of_entry(route_info, entry);
        if (element == DEV_ELEMENT_SPINE_TAP) {
            // The tap is passed over with its whole subtree and does not become current, so leaves
            // met later are still credited to the tap before it.
            if (feeds_only_clock_gates(routing, n)) continue;
            current_tap = static_cast<unsigned>(entry);
            push_children(n);
        } else if ((element == DEV_ELEMENT_ROWCLK || element == sclkmux) && current_tap != DEV_ILLEGAL_GLOBAL_ID) {
            if (taps.empty() || taps.back() != current_tap)
                taps.push_back(current_tap);
            else
                push_children(n);
        } else if (routing.get_first_child(n) == -1) {
            // A leaf reached without passing a rowclock still lists the current tap. Before the
            // first tap is met there is nothing to list.
            append_current_tap();
        } else {
            push_children(n);
        }
    }
    return taps;
}

// ---------------------------------------------------------------- netlist tests

bool lchip_is_sector_level_clock_gate(const CDB_ATOM_NODE* node) {
    LCHIP_REQUIRE(node);
    // The enable type is an attribute of clock gates, so other atoms are turned away before it is
    // read.
    if (!node->is_clock_gate()) return false;
    const ZTL_ENUM_TYPE<CDB_CLOCK_GATE_ENABLE_TYPE_ENUM> type(
        cga_current_interface()->get_atom_enum_attribute(node, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE));
    return type == CDB_CLOCK_GATE_ENABLE_SECTOR_LEVEL;
}

// Follows the first fanout of each pass-through register. For registers A and B in a row that feed
// the clock pin of D, a walk from A's data input returns D's clock input. A register entered by a
// port other than data, one without a data output and one whose output drives nothing all end the
// walk at their own input.
const CDB_ATOM_ITERM* lchip_skip_hipi_registers(const CDB_ATOM_ITERM* iterm) {
    LCHIP_REQUIRE(iterm);
    ZTL::DENSE_HASH_SET<const CDB_ATOM_NODE*> passed;
    for (;;) {
        const CDB_ATOM_NODE* node = iterm->get_my_node();
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(node) || !iterm->is_used_as(DB_PORT_DATA_IN)) return iterm;
        const CDB_ATOM_OTERM* output = node->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
        if (!output) return iterm;
        auto first = output->begin_iterm_fanout(CDB_TRAVERSE_LEAVES);
        if (first == output->end_iterm_fanout()) return iterm;
        // In a ring of A and B entered at A, the walk passes both, meets A again and returns A's
        // data input. Without this test it would not end.
        if (!passed.insert(node).second) return iterm;  // a ring of pass-through registers
        iterm = *first;
    }
}

// Unlike lchip_oterm_drives_global_input, this also counts a global input that lies behind
// pass-through registers.
bool lchip_fanout_reaches_global_input(const CDB_ATOM_OTERM* oterm) {
    LCHIP_REQUIRE(oterm);
    for (const CDB_ATOM_ITERM* iterm : oterm->fanout(CDB_TRAVERSE_LEAVES))
        if (lchip_skip_hipi_registers(iterm)->is_global()) return true;
    return false;
}

// Gives the same end as lchip_skip_hipi_registers but remembers it for the inputs passed, so nets
// that share a chain walk it once. The remembered ends are plain pointers, so the netlist must
// stay unchanged while the object is in use. m_walked and m_passed are scratch space reset at the
// start of a call, which rules out using one object from two threads at once.
const CDB_ATOM_ITERM* LCHIP_HIPI_REGISTER_WALKS::skip_hipi_registers(const CDB_ATOM_ITERM* iterm) {
    LCHIP_REQUIRE(iterm);
    m_walked.clear();
    m_passed.clear();
    const CDB_ATOM_ITERM* end = nullptr;
    for (;;) {
        // A kept end is that of any walk through this input: the rest of the walk meets
        // none of the registers passed before (the kept walk would have met a ring then).
        if (const auto kept = m_end.find(iterm); kept != m_end.end()) {
            end = kept->second;
            break;
        }
        // Set before the tests, so that whichever of them breaks the loop, the current input is
        // the end.
        end = iterm;
        const CDB_ATOM_NODE* node = iterm->get_my_node();
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(node) || !iterm->is_used_as(DB_PORT_DATA_IN)) break;
        const CDB_ATOM_OTERM* output = node->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
        if (!output) break;
        auto first = output->begin_iterm_fanout(CDB_TRAVERSE_LEAVES);
        if (first == output->end_iterm_fanout()) break;
        // In a ring of A and B, a walk begun at A ends at A and one begun at B ends at B. Storing
        // either end would give the wrong answer to the other walk, so this return skips the store
        // below.
        if (!m_passed.insert(node).second) return iterm;  // a ring: the end depends on where the walk began
        m_walked.push_back(iterm);
        iterm = *first;
    }
    // A walk through A and B that ends at D stores D for both inputs. D itself is not stored,
    // since looking at it again costs one step.
    for (const CDB_ATOM_ITERM* walked : m_walked) m_end.insert({walked, end});
    return end;
}

bool LCHIP_HIPI_REGISTER_WALKS::fanout_reaches_global_input(const CDB_ATOM_OTERM* oterm) {
    LCHIP_REQUIRE(oterm);
    for (const CDB_ATOM_ITERM* iterm : oterm->fanout(CDB_TRAVERSE_LEAVES))
        if (skip_hipi_registers(iterm)->is_global()) return true;
    return false;
}

bool lchip_oterm_drives_global_input(const CDB_ATOM_OTERM* oterm) {
    for (const CDB_ATOM_ITERM* iterm : oterm->fanout(CDB_TRAVERSE_LEAVES))
        if (iterm->is_global()) return true;
    return false;
}

// Looks at the direct fanout of the atom's outputs and does not pass through registers. The
// hidden-atom collection uses it to choose the atoms of its local netlist.
bool lchip_drives_global_input(const CDB_ATOM_NODE* node) {
    LCHIP_REQUIRE(node);
    for (const CDB_ATOM_OTERM* oterm : node->oterms())
        if (lchip_oterm_drives_global_input(oterm)) return true;
    return false;
}

// Decides by atom kind first and by port second, and the first kind that fits settles the answer.
// An atom of none of the listed kinds gives false, which means its input is treated as a clock
// sink.
bool lchip_is_non_clock_sink(const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* iterm, bool no_rowclock_elements) {
    LCHIP_REQUIRE(node && iterm);
    if (node->is_clock_network_atom() || node->is_clock_feedthrough_atom()) return true;
    const int port = iterm->get_port_type();
    if (node->is_lab_ff() || node->is_dsp()) {
        if (port == DB_PORT_ENABLE || port == DB_PORT_CLK || port == DB_PORT_SECONDARY_CLK) return false;
        // A clear is served like a clock except on a LAB register when the caller says the device
        // has no rowclock elements. So a LAB clear gives true with that flag and false without it,
        // and a DSP clear gives false either way.
        if (port == DB_PORT_CLEAR) return node->is_lab_ff() && no_rowclock_elements;
        return true;
    }
    if (node->is_ram()) {
        switch (port) {
            case DB_PORT_ENABLE: case DB_PORT_MLAB_CLK_A: case DB_PORT_MLAB_CLK_B: case DB_PORT_RAM_CLK_ENABLE_A:
            case DB_PORT_RAM_CLK_ENABLE_B: case DB_PORT_RAM_ADDR_CLK_ENABLE_A: case DB_PORT_RAM_ADDR_CLK_ENABLE_B:
            case DB_PORT_RAM_READ_CLK: case DB_PORT_RAM_WRITE_CLK: return false;
            default: return true;
        }
    }
    if (node->is_mlab()) return !(port == DB_PORT_ENABLE || port == DB_PORT_MLAB_CLK_A || port == DB_PORT_MLAB_CLK_B);
    return false;
}

// ---------------------------------------------------------------- the context

LCHIP_ROWCLK_ROUTER::LCHIP_ROWCLK_ROUTER() = default;

// Members go in reverse order of declaration: the owners and the routing-constraint
// lists, then the modifier (ending the transaction; its edits stay), the gid map
// and the two lookups.
LCHIP_ROWCLK_ROUTER::~LCHIP_ROWCLK_ROUTER() = default;

void LCHIP_ROWCLK_ROUTER::initialize(CDB_CHIP_DB_ENTRY* entry, const std::string& modifier_name, bool incremental) {
    GEN_PROFILER profiler("LCHIP", "LCHIP_ROWCLK_ROUTER: Initializing rowclock router info", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    LCHIP_REQUIRE(entry);
    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH);
    const DYGR_PLACE_INFO* place_info = die.place_info;
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(place_info);
    LCHIP_REQUIRE(route_info);

    // Everything that can fail runs on copies; the context changes only at the end.
    const int family = entry->get_base_family_enum();
    CUT_DEV_CLOCK_REGION_LOOKUP sclk_regions, rowclock_regions;
    sclk_regions.load_clock_region_mapping_from_dygr(place_info, route_info, DYGR_CLOCK_REGION_SECTOR, family);
    rowclock_regions.load_clock_region_mapping_from_dygr(place_info, route_info, DYGR_CLOCK_REGION_ROWCLOCK, family);
    if (cfg_is_on("lchip_dump_clock_region_info")) {
        sclk_regions.dump_clock_region_info();
        rowclock_regions.dump_clock_region_info();
    }
    // The optional dump above runs before this step, so it shows the gids in the order in which
    // they were loaded.
    rowclock_regions.reorder_re_gids_for_rowclock_router();
    ZTL::DENSE_HASH_MAP<unsigned, int> gid_to_re_id(m_gid_to_re_id);
    // The incremental map holds rowclock gids and the trees kept whole for clock work, so
    // find_re_id answers -1 for other gids even when they are routed. The full map covers the
    // whole routing and treats a repeated gid as an internal error, which the incremental one does
    // not.
    if (incremental)
        lchip_build_clock_gid_to_re_id_map(route_info, static_cast<DEV_FAMILY_ENUM>(family), entry->get_routing(),
                                           gid_to_re_id);
    else
        lchip_build_gid_to_re_id_map(entry->get_routing(), gid_to_re_id);

    m_modifier.reset();  // the old transaction ends before the new one opens
    m_modifier = std::make_unique<CDB_RE_ROUTING_MODIFIER>(entry->get_routing(), modifier_name);
    m_chip_db_entry = entry;
    m_place_info = place_info;
    m_route_info = route_info;
    m_sclk_regions = std::move(sclk_regions);
    m_rowclock_regions = std::move(rowclock_regions);
    m_gid_to_re_id = std::move(gid_to_re_id);
    m_rowclock_owners.clear();  // the free lists are fresh
}

// Keys are forest entries cast to unsigned, and the gid is looked up as given. forget_routed_gid,
// in contrast, passes its gid through dygr_gid_of_node first.
int LCHIP_ROWCLK_ROUTER::find_re_id(unsigned gid) const {
    auto it = m_gid_to_re_id.find(gid);
    return it == m_gid_to_re_id.end() ? -1 : it->second;
}

void LCHIP_ROWCLK_ROUTER::require_initialized() const { LCHIP_REQUIRE(m_modifier && m_route_info); }

void LCHIP_ROWCLK_ROUTER::unroute_sink(int re_id, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) {
    static const bool debug = cfg_is_on("lchip_rowclock_router_debug");
    require_initialized();
    CDB_RE_ROUTING& routing = m_modifier->get_routing();
    // An id of -1 stands for no node: it passes this check and the loop below does nothing.
    if (re_id != -1) require_routing_node(routing, re_id);
    const DEV_ELEMENT_ENUM sclkmux = sclkmux_element();
    // Climbs from the leaf and erases nodes for as long as they have no child left. For tap T,
    // rowclock R, mux M and port P in a chain, starting at P erases P, M and R and stops at T. If
    // R also fed another branch, R would still have a child after M is gone, and the climb would
    // end there with R still reserved. An id that has children to begin with is left alone.
    for (int n = re_id; n != -1 && routing.get_first_child(n) == -1;) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry)) {
            const unsigned gid = static_cast<unsigned>(entry);
            const DEV_ELEMENT_ENUM element = element_of_entry(m_route_info, entry);
            // The spine tap stays routed, and the return comes before its gid or node is touched.
            if (element == DEV_ELEMENT_SPINE_TAP) return;
            if (element == DEV_ELEMENT_ROWCLK ||
                (element == sclkmux && m_rowclock_regions.is_clock_region_routing_gid(gid, m_route_info))) {
                // Giving the rowclock back and dropping its owner belong together: with one step
                // missing, take_rowclock would refuse a free rowclock, or the free list would lack
                // one that nobody owns.
                const short region = m_rowclock_regions.restore_re_gid(gid, m_route_info);
                m_rowclock_owners.erase(gid);
                auto it = rowclock_per_region.find(region);
                // The region's entry goes away just when it names this rowclock. If the net chose
                // another rowclock in the same region, that choice stays.
                if (it != rowclock_per_region.end() && static_cast<unsigned>(it->second) == gid)
                    rowclock_per_region.erase(it);
            }
            if (debug) {
                const ELEMENT_LABEL l = element_label(m_route_info, gid);
                lchip_debug("Unrouting: %u (%s_X%d_Y%d_N%d_I%d) with re id %d", gid, l.name, l.x, l.y, l.z, l.index, n);
            }
            // The gid leaves the map together with its node, otherwise find_re_id would hand out
            // the id of an erased node.
            m_gid_to_re_id.erase(gid);
        }
        // The parent is read before the erase, because n is no longer a valid node afterwards.
        const int parent = routing.get_parent(n);
        m_modifier->erase(n);
        n = parent;
    }
}

// ---------------------------------------------------------------- rowclock owners

namespace {

// A null owner is a real value and not an error: the hidden-atom collection records it for trees
// that no output term of the netlist claims.
std::string owner_name(const CDB_ATOM_OTERM* owner) { return owner ? owner->get_string_hpath() : "a removed net"; }

// The rowclock at the top of a chain of single fanins above a port, or none.
unsigned rowclock_above_single_fanins(const DYGR_ROUTE_INFO* route_info, unsigned port_gid) {
    // A chain longer than the device has elements runs in a circle.
    std::size_t steps_left = route_info->get_num_elements();
    for (unsigned gid = port_gid; steps_left-- != 0;) {
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
        if (!element) return DEV_ILLEGAL_GLOBAL_ID;
        // The kind is tested before the fanins are counted, so a rowclock with several fanins of
        // its own is still found.
        if (element->get_element_enum() == DEV_ELEMENT_ROWCLK) return element->get_gid();
        auto fanin = route_info->begin_fanin_gids(gid);
        const auto end = route_info->end_fanin_gids(gid);
        if (fanin == end) return DEV_ILLEGAL_GLOBAL_ID;
        const unsigned next = dygr_gid_of_node((*fanin).from);
        // With a second fanin the source above this element is not determined, so no rowclock is
        // reported. A port behind a single-input mux below a rowclock gives that rowclock, while
        // one behind a two-input mux gives none.
        if (++fanin != end) return DEV_ILLEGAL_GLOBAL_ID;
        gid = next;
    }
    return DEV_ILLEGAL_GLOBAL_ID;
}

bool rowclock_router_debug() { return cfg_is_on("lchip_rowclock_router_debug") || cfg_is_on("zhd_bbic_debug"); }

}  // namespace

// A rowclock without an owner gives false. A null owner recorded for a removed net counts as
// another owner for a real net.
bool LCHIP_ROWCLK_ROUTER::is_owned_by_other(unsigned gid, const CDB_ATOM_OTERM* owner) const {
    auto it = m_rowclock_owners.find(dygr_gid_of_node(gid));
    return it != m_rowclock_owners.end() && it->second != owner;
}

// Callers run this for their candidates before they take the first one, so a conflict is raised
// while the free lists and owners are still as they were.
void LCHIP_ROWCLK_ROUTER::require_no_other_owner(unsigned gid, const CDB_ATOM_OTERM* owner) const {
    auto it = m_rowclock_owners.find(dygr_gid_of_node(gid));
    if (it == m_rowclock_owners.end() || it->second == owner) return;
    const ELEMENT_LABEL l = element_label(m_route_info, gid);
    LCHIP_INTERNAL_ERROR(msg_sprintf("Rowclock %u (%s_X%d_Y%d_N%d_I%d) is claimed by %s but is owned by %s", gid,
                                     l.name, l.x, l.y, l.z, l.index, owner_name(owner).c_str(),
                                     owner_name(it->second).c_str())
                             .c_str());
}

// Gives true both when the net already holds the rowclock and when it is free and gets reserved
// now, so asking again for the same net does no harm. It gives false when another net owns it or
// when the region does not have it free.
bool LCHIP_ROWCLK_ROUTER::take_rowclock(short region, unsigned gid, const CDB_ATOM_OTERM* owner) {
    const unsigned full = dygr_gid_of_node(gid);
    auto it = m_rowclock_owners.find(full);
    if (it != m_rowclock_owners.end()) return it->second == owner;
    return reserve_free_rowclock(region, full, owner);
}

void LCHIP_ROWCLK_ROUTER::record_routed_gid(unsigned gid, int re_id) {
    require_initialized();
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    require_routing_node(routing, re_id);
    // The map has to mirror the forest, because unroute_sink and find_re_id rely on it. An id
    // whose entry is a different gid is therefore refused before anything is written.
    if (routing.get_entry(re_id) != static_cast<int>(gid))
        LCHIP_INTERNAL_ERROR(msg_sprintf("Forest id %d does not hold gid %u", re_id, gid).c_str());
    // Assignment and not emplace, so that a gid routed again at another node replaces its old
    // forest id.
    m_gid_to_re_id[gid] = re_id;
}

void LCHIP_ROWCLK_ROUTER::forget_routed_gid(unsigned gid) {
    require_initialized();
    m_gid_to_re_id.erase(dygr_gid_of_node(gid));
}

bool LCHIP_ROWCLK_ROUTER::reserve_free_rowclock(short region, unsigned gid, const CDB_ATOM_OTERM* owner) {
    require_initialized();
    const unsigned full = dygr_gid_of_node(gid);
    // An owned rowclock gives false here even when the owner is the same net; take_rowclock is the
    // variant that accepts that case.
    if (m_rowclock_owners.find(full) != m_rowclock_owners.end()) return false;
    // The lookup answers with the gid it reserved, so a different answer means this rowclock was
    // not available in the region. The owner is entered after that test, which keeps a failed
    // reservation from leaving an owner behind.
    if (m_rowclock_regions.reserve_re_gid_from_region(region, full) != full) return false;
    m_rowclock_owners.emplace(full, owner);
    return true;
}

// ---------------------------------------------------------------- reservations

void LCHIP_ROWCLK_ROUTER::reserve_routed_rowclocks(int re_id, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                                   const CDB_ATOM_OTERM* source) {
    require_initialized();
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    const std::vector<unsigned> rowclocks =
        lchip_find_routed_rowclock_re_gids(routing, m_route_info, m_rowclock_regions, re_id);
    const bool family_29 = m_chip_db_entry->get_base_family_enum() == DEV_FAMILY_KW29;
    // On a KW29 device without ROWCLK elements, the clear of a LAB register does not count as a
    // clock sink in the test further down.
    const bool no_rowclock_elements = family_29 && m_route_info->gids(DEV_ELEMENT_ROWCLK).empty();
    for (unsigned gid : rowclocks) {
        if (find_re_id(gid) == ZGL::INVALID_ID) LCHIP_INTERNAL_ERROR("re_id != ZGL::INVALID_ID");
        require_no_other_owner(gid, source);
    }
    for (unsigned gid : rowclocks) {
        const short region = m_rowclock_regions.get_clock_region(gid, m_route_info);
        // A rowclock that is not free in its region is passed over and gets no entry in the
        // caller's map.
        if (!take_rowclock(region, gid, source)) continue;
        auto entry = rowclock_per_region.find(region);
        // The first rowclock of a region takes the entry, and a later one replaces it if it
        // reaches a clock sink. With 100 and then 101 in region 7, the entry starts as 100 and
        // becomes 101 when a leaf below 101 is a clock input. Both stay reserved for the net
        // either way.
        if (entry == rowclock_per_region.end()) {
            rowclock_per_region[region] = static_cast<int>(gid);
            continue;
        }
        const int node = find_re_id(gid);
        // A delayed rowclock on KW29 stays reserved but does not displace the rowclock already
        // chosen for the region.
        if (family_29 && is_delayed_rowclock(node, routing)) continue;
        for (auto leaf = routing.begin_leaves(node); leaf != routing.end_leaves(); ++leaf) {
            const CDB_ATOM_ITERM* iterm = input_term_of(routing, *leaf);
            if (iterm && !lchip_is_non_clock_sink(iterm->get_my_node(), iterm, no_rowclock_elements)) {
                entry->second = static_cast<int>(gid);
                break;
            }
        }
    }
}

void LCHIP_ROWCLK_ROUTER::reserve_rowclocks_of_preserved_sinks(const CDB_ATOM_OTERM* source,
                                                               LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) {
    require_initialized();
    LCHIP_REQUIRE(source);
    // Takes are gathered first and carried out after the loop, so an internal error raised at a
    // later sink leaves no reservation half done.
    std::vector<ROWCLOCK_TAKE> takes;
    for (const CDB_ATOM_ITERM* iterm : source->fanout(CDB_TRAVERSE_LEAVES)) {
        const CDB_ATOM_NODE* node = iterm->get_my_node();
        // What remains are global clock inputs of atoms that may not be modified. The flag is
        // passed as false, so the clear of a LAB register is treated as a clock sink here on every
        // device.
        if (!iterm->is_global() || node->is_modifiable() || CUT_ATOM_UTIL::is_hipi_marked_reg(node) ||
            CUT_ATOM_UTIL::must_be_in_periphery(node) || lchip_is_non_clock_sink(node, iterm, false))
            continue;
        const unsigned location = node->get_location_index();
        if (location == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("dest_block_gid != DEV_ILLEGAL_GLOBAL_ID");
        const DYGR_PLACE_BLOCK* block = lchip_location_block(m_place_info, m_route_info, location);
        if (!block || block->get_element_enum() != DEV_ELEMENT_LAB) continue;
        const ZTL_SMALL_VECTOR<unsigned> ports = lchip_get_top_level_iport_re_gids(iterm);
        // A sink without a top-level port is passed over, but several ports are an internal error,
        // since the climb to the rowclock needs one starting point.
        if (ports.empty()) continue;
        if (ports.size() != 1) LCHIP_INTERNAL_ERROR("top_level_iport_re_gids.size() == 1");
        const unsigned rowclock = rowclock_above_single_fanins(m_route_info, ports[0]);
        if (rowclock == DEV_ILLEGAL_GLOBAL_ID) continue;
        require_no_other_owner(rowclock, source);
        // The region comes from the location of the sink's block, not from the rowclock's gid as
        // in the other reservations.
        takes.push_back({m_rowclock_regions.get_clock_region(block->get_x(), block->get_y()), rowclock});
    }
    // Several sinks may name the same rowclock; take_rowclock accepts the repeats because the net
    // already holds it. An entry that the region already has is kept.
    for (const ROWCLOCK_TAKE& take : takes)
        if (take_rowclock(take.region, take.gid, source) && rowclock_per_region.find(take.region) == rowclock_per_region.end())
            rowclock_per_region[take.region] = static_cast<int>(take.gid);
}

void LCHIP_ROWCLK_ROUTER::assign_rcf_rowclocks(const std::vector<unsigned>& rowclock_gids,
                                               LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                               const CDB_ATOM_OTERM* source) {
    require_initialized();
    for (unsigned gid : rowclock_gids) {
        const short region = m_rowclock_regions.get_clock_region(gid, m_route_info);
        // Ownership is tested apart from take_rowclock so that the debug line can name the owner.
        // The at() below relies on this test, which is true just when an owner is recorded. A
        // conflict skips the constraint here and raises no internal error.
        if (is_owned_by_other(gid, source)) {
            lchip_debug("LCHIP_RCR: Routing-constraint rowclock %u of %s is skipped: it is owned by %s", gid,
                        owner_name(source).c_str(), owner_name(m_rowclock_owners.at(dygr_gid_of_node(gid))).c_str());
            continue;
        }
        if (!take_rowclock(region, gid, source)) {
            lchip_debug("LCHIP_RCR: Routing-constraint rowclock %u of %s is skipped: it is no free rowclock of region %d",
                        gid, owner_name(source).c_str(), static_cast<int>(region));
            continue;
        }
        // A constraint overrides the rowclock chosen earlier for its region, and of two
        // constraints in one region the later one wins. The rowclock that loses its entry remains
        // reserved for its owner.
        rowclock_per_region[region] = static_cast<int>(dygr_gid_of_node(gid));
    }
}

void LCHIP_ROWCLK_ROUTER::claim_bbic_rowclocks(const CDB_ATOM_OTERM* source,
                                               LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                               const LCHIP_HIDDEN_ROWCLOCK_MAP& hidden) {
    // This return comes before the check for initialisation, so a call without hidden rowclocks is
    // allowed at any time.
    if (hidden.empty()) return;
    require_initialized();
    const bool debug = rowclock_router_debug();
    // The owner checks run over the net's recorded rowclocks before the loop below takes the first
    // of them.
    for (const auto& [gid, recorded] : hidden)
        if (recorded == source) require_no_other_owner(gid, source);
    for (const auto& [gid, recorded] : hidden) {
        if (recorded != source) continue;
        const short region = m_rowclock_regions.get_clock_region(gid, m_route_info);
        if (!take_rowclock(region, gid, source)) continue;
        // A rowclock already chosen for the region keeps its place; the hidden one is then
        // reserved for the net without being its choice.
        if (rowclock_per_region.find(region) == rowclock_per_region.end())
            rowclock_per_region[region] = static_cast<int>(gid);
        if (debug) lchip_debug("BBIC: claiming GID %u for rowclock region %u", gid, static_cast<unsigned>(region));
    }
}

// Takes the rowclocks of all recorded nets at once, including those of removed nets, whereas
// claim_bbic_rowclocks works for one net and also fills its per-region map.
void lchip_reserve_rcr_for_bbic_hidden_atoms(LCHIP_ROWCLK_ROUTER& router, const LCHIP_HIDDEN_ROWCLOCK_MAP& hidden) {
    if (hidden.empty()) return;
    router.require_initialized();
    GEN_PROFILER profiler("LCHIP", "lchip_reserve_rcr_for_bbic_hidden_atoms", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    const bool debug = rowclock_router_debug();
    for (const auto& [gid, source] : hidden) router.require_no_other_owner(gid, source);
    for (const auto& [gid, source] : hidden) {
        const short region = router.m_rowclock_regions.get_clock_region(gid, router.m_route_info);
        // The source is stored as owner even when it is null. A real net asking for that rowclock
        // later is refused, because its own pointer differs from null.
        router.take_rowclock(region, gid, source);
        if (debug) lchip_debug("BBIC: removing GID %u from rowclock region %u", gid, static_cast<unsigned>(region));
    }
}

void LCHIP_ROWCLK_ROUTER::lock_periphery_routing(const CDB_ATOM_ITERM* iterm) {
    if (!(iterm && iterm->is_global())) LCHIP_INTERNAL_ERROR("iterm && iterm->is_global()");
    // The setting is read on the first call and kept for the rest of the process.
    static const bool lock = cfg_is_on("lchip_lock_crf_routing", true);
    if (!lock) return;
    require_initialized();
    std::set<int>* hard = m_chip_db_entry->get_crf_routing_constraint_nodes_explicitly_marked_as_hard();
    if (!hard) return;
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    for (int node : routing.get_iterm_nodes(iterm))
        hard->insert(static_cast<int>(static_cast<unsigned>(routing.get_entry(node)) & ~DYGR_GID_BIT));
}

// Works in two ways. For a ROWCLK element, a delay stage among its direct children decides. For
// another node, the answer depends on the type that the clock block database gives to the element
// two levels up, so in a chain G, P, N a question about N is answered by G.
bool LCHIP_ROWCLK_ROUTER::is_delayed_rowclock(int node, const CDB_RE_ROUTING& routing) const {
    require_initialized();
    require_routing_node(routing, node);
    if (element_of_entry(m_route_info, routing.get_entry(node)) == DEV_ELEMENT_ROWCLK) {
        for (int child : routing.children(node))
            if (element_of_entry(m_route_info, routing.get_entry(child)) == DEV_ELEMENT_ROWCLK_DELAY_STAGE) return true;
        return false;
    }
    const int parent = routing.get_parent(node);
    const int grandparent = parent == -1 ? -1 : routing.get_parent(parent);
    // A node with fewer than two ancestors, or one whose grandparent is a port or a virtual node,
    // has no element to look up in the clock database.
    if (grandparent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(grandparent))) return false;
    const CLK::BLOCK_DB* clk_db = CLK::obtain_block_db(DMGR_UTILITY::get_current_device());
    LCHIP_REQUIRE(clk_db);
    return clk_db->get_node_type(static_cast<unsigned>(routing.get_entry(grandparent))) == CLK_NODE_TYPE_DELAYED_ROWCLK;
}

// ---------------------------------------------------------------- hidden atoms

void LCHIP_ROWCLK_ROUTER::collect_rowclock_usage_for_hidden_atoms(LCHIP_HIDDEN_ROWCLOCK_MAP& hidden,
                                                                  LCHIP_GID_SET* pmux_gids,
                                                                  LCHIP_GID_SET* hipi_mux_gids) {
    require_initialized();
    ZGL::FOREST<int, int> merged_network;
    // With no preserved routing to merge, the function leaves here and the caller's map and both
    // gid sets keep their contents.
    if (lchip_merge_preserved_partition_routing(merged_network, LCHIP_SOURCE_PATH) == 0) return;

    GEN_PROFILER profiler("LCHIP", "collect_rowclock_usage_for_hidden_atoms", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    const CDB_CHIP_DB_ENTRY* entry = lchip_flow_chip_db_entry();
    LCHIP_REQUIRE(entry);
    const CDB_ATOM_NETLIST* netlist = entry->get_atom_netlist();
    // Without a netlist there is nothing to stitch the terms of, local or not.
    if (!netlist) LCHIP_INTERNAL_ERROR("netlist");
    // The stitcher only needs the atoms that drive global inputs.
    CDB_ATOM_NETLIST local_netlist(/*owns_nodes=*/false);
    if (cfg_is_on("rcr_bbic_use_local_netlist_for_stitcher", true)) {
        for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES))
            if (lchip_drives_global_input(node)) local_netlist.add_borrowed_node(const_cast<CDB_ATOM_NODE*>(node));
        netlist = &local_netlist;
    }
    const U2B2_PORT_MAP_INTERFACE* port_map_interface = lchip_require_port_map_interface(LCHIP_SOURCE_PATH);
    const std::unique_ptr<CDB_RE_STITCHED_NETWORK> stitched_network = lchip_stitch_chip_and_hidden_routing(
        entry->get_routing(), m_route_info, merged_network, netlist, port_map_interface, LCHIP_SOURCE_PATH);
    const CDB_RE_STITCHED_NETWORK& network = *stitched_network;
    const bool debug = rowclock_router_debug();
    if (debug) cdb_re_dump_stitched_network(network, "collect_rowclock_usage_for_hidden_atoms-stitched.echo", netlist);
    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH);
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(route_info);

    // The two gid sets are emptied and describe this run alone, while hidden is added to and keeps
    // what the caller put there.
    if (pmux_gids) pmux_gids->clear();
    if (hipi_mux_gids) hipi_mux_gids->clear();
    const DEV_ELEMENT_ENUM sclkmux = sclkmux_element();
    // Records the rowclocks and P-muxes of one stitched tree; true for each rowclock recorded.
    auto record_tree = [&](int root, const CDB_ATOM_OTERM* source, auto&& log_rowclock) {
        for (int node : network.preorder_subtree(root)) {
            const CDB_RE_STITCHED_NETWORK_NODE& value = network.value(node);
            // Virtual nodes and ports carry no device gid, so there is no element kind to test.
            if (value.entry == -1 || value.port != -1) continue;
            const unsigned gid = static_cast<unsigned>(value.entry);
            const DEV_ELEMENT_ENUM element = element_of_entry(route_info, value.entry);
            if (element == DEV_ELEMENT_PMUX) {
                if (pmux_gids) pmux_gids->insert(gid);
            } else if (element == DEV_ELEMENT_ROWCLK ||
                       (element == sclkmux && m_rowclock_regions.is_clock_region_routing_gid(gid, route_info))) {
                hidden.insert(gid, source);
                if (debug) log_rowclock(gid);
            }
        }
    };
    const CDB_RE_STITCHED_NETWORK_LOOKUP lookup(netlist, network);
    // Holds the roots that belong to an output term, so that the walk over all roots further down
    // can tell which trees are left without one.
    ZTL_HASH_SET_LITE<int> visited_roots;
    for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        for (const CDB_ATOM_OTERM* oterm : node->oterms()) {
            const int root = lookup.lookup(oterm);
            // A term that has no tree in the stitched network contributes nothing.
            if (root == -1) continue;
            visited_roots.insert(root);
            record_tree(root, oterm, [&](unsigned gid) {
                lchip_debug("BBIC: found rowclkbuf %u for oterm on atom %d %d", gid, static_cast<int>(node->get_id()),
                            oterm->get_index());
            });
        }
    }
    for (int root = network.first_root; root != ZGL::INVALID_ID; root = network.get_next_sibling(root)) {
        // A tree recorded above already has its source; recording it again here would offer the
        // same rowclocks with a null source.
        if (visited_roots.find(root) != visited_roots.end()) continue;
        record_tree(root, nullptr,
                    [](unsigned gid) { lchip_debug("BBIC: found rowclkbuf %u for completely removed net", gid); });
    }

    // The HIPI clock muxes come from the registers in the stored netlists of the preserved
    // partitions, not from the stitched trees, so this part is skipped when the caller does not
    // want them.
    if (!hipi_mux_gids) return;
    for (const ZHD_PARTITION* partition : lchip_preserved_partitions()) {
        const CDB_ATOM_ZDB_MODEL* model = lchip_stored_netlist_model(partition);
        if (!model || !model->get_netlist()) continue;  // no stored netlist, no hidden registers
        for (const CDB_ATOM_NODE* node : model->get_netlist()->nodes(CDB_TRAVERSE_FLAT)) {
            if (!node->is_lab_ff() || !CUT_ATOM_UTIL::is_hipi_marked_reg(node)) continue;
            // The mux is looked up by location, which an unplaced register does not have.
            if (node->get_location_index() == CDB_ATOM_UNPLACED) continue;
            const unsigned mux = lchip_get_first_hipi_clk_mux(node->get_location_index());
            if (mux != DEV_ILLEGAL_GLOBAL_ID) hipi_mux_gids->insert(mux);
        }
    }
}

// ---------------------------------------------------------------- routing constraints

namespace {

// The filter a routing-constraint reader is given: only nets whose source, by its
// hierarchical path, drives a global clock input are read.
class RCF_GLOBAL_FILTER : public RCF_FILTER {
public:
    // One walks object serves the whole netlist, so register chains shared between nets are
    // followed once. The table keeps plain pointers to output terms, so the netlist must outlive
    // the filter.
    explicit RCF_GLOBAL_FILTER(const CDB_ATOM_NETLIST* netlist) {
        LCHIP_HIPI_REGISTER_WALKS walks;
        for (const CDB_ATOM_NODE* node : netlist->nodes(CDB_TRAVERSE_LEAVES))
            for (const CDB_ATOM_OTERM* oterm : node->oterms())
                if (walks.fanout_reaches_global_input(oterm)) m_sources.insert(oterm->get_string_hpath(), oterm);
    }
    ~RCF_GLOBAL_FILTER() override = default;
    bool has_src_filter() override { return true; }
    bool accept_src(std::string& name) override { return !m_sources.empty() && m_sources.find(name) != m_sources.end(); }

    // The source of a path, null when none was entered (the first of equal paths stays).
    const CDB_ATOM_OTERM* find_source(const std::string& name) const {
        auto it = m_sources.find(name);
        return it == m_sources.end() ? nullptr : it->second;
    }

private:
    ZTL_HASH_LITE<std::string, const CDB_ATOM_OTERM*> m_sources;
};

struct RCF_READER_DELETE {
    // The reader comes from a factory and goes back through its matching delete function, also
    // when an error leaves read_rcf_rowclocks early.
    void operator()(RCF_DRL_RCF_WRAPPER* reader) const { rcf_drl_rcf_wrapper_delete(reader); }
};

// A route that pins a rowclock: no property, valid, one element.
bool is_single_element_route(const RCF_DRL_ROUTE& route) {
    // One property of whatever kind disqualifies the route. The caller relies on the element count
    // tested below when it reads element 0.
    for (int property = 0; property < RCF_DRL_ROUTE::NUM_PROPERTIES; ++property)
        if (route.has_property(property)) return false;
    return route.is_valid() && route.get_num_elements() == 1;
}

}  // namespace

void LCHIP_ROWCLK_ROUTER::read_rcf_rowclocks(CDB_CHIP_DB_ENTRY* entry) {
    require_initialized();
    LCHIP_REQUIRE(entry);
    const CDB_ATOM_NETLIST* netlist = entry->get_atom_netlist();
    LCHIP_REQUIRE(netlist);
    const std::unique_ptr<RCF_DRL_RCF_WRAPPER, RCF_READER_DELETE> reader(rcf_drl_rcf_wrapper_factory());
    LCHIP_REQUIRE(reader);
    const std::string file_name = reader->get_rcf_file_name();
    reader->load(file_name, true, 0);
    // The filter is used twice: the reader asks it which nets to keep, and the loop below uses it
    // to turn a net's name back into its output term. It therefore has to live until the loop is
    // done.
    RCF_GLOBAL_FILTER filter(netlist);
    reader->apply_filter(0, &filter);
    for (int i = 0; i < reader->get_num_nets(); ++i) {
        const RCF_DRL_NET& net = reader->get_net(i);
        const CDB_ATOM_OTERM* source = filter.find_source(net.name);
        if (!source) continue;
        // The entry is created before the routes are examined, so a net whose routes pin no
        // rowclock still gets an empty list. Gids are appended, so two nets with the same name add
        // to one list.
        std::vector<unsigned>& rowclocks = m_rcf_rowclocks[source];
        for (const RCF_DRL_ROUTE& route : net.routes) {
            if (!is_single_element_route(route)) continue;
            const RCF_DRL_ROUTE_ELEMENT& element = route.get_element(0);
            // A single element of another kind pins no rowclock and is passed over without a
            // message.
            if (element.type != DEV_ELEMENT_ROWCLK) continue;
            const unsigned gid = m_route_info->get_gid(element.type, element.x, element.y, element.z, element.index);
            // The coordinates come from a user file: one that names no element is left out.
            if (gid == DEV_ILLEGAL_GLOBAL_ID) {
                lchip_debug("LCHIP_RCR: Routing constraint of %s names no rowclock at X%d Y%d N%d I%d; it is skipped",
                            net.name.c_str(), element.x, element.y, element.z, element.index);
                continue;
            }
            rowclocks.push_back(gid);
        }
    }
}
