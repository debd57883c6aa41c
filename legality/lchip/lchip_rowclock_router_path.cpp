// The rowclock router's paths: the backward route-graph search, the sector clock
// -> rowclock -> port path, appending a path to the routing, the LAB rowclock
// buffer port of a rowclock with its A2C mapping, and the router's members that
// route one destination along them.
#include "lchip_rowclock_router_path.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "dsym.h"
#include "dsym_dev_element_enum_sys.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_util.h"
#include "lchip_internal_error.h"
#include "lchip_intersect_gids.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "zgl_search_detail_sys.h"

// Finds clock routes by walking the device graph backwards from a destination port, then writes
// them into the chip's routing forest. Both path builders share one two-leg search and differ only
// in which fanins they admit. For a single destination, a const planning step picks rowclock and
// port, a path is searched from each candidate sector clock, the append writes it, and only then
// is the plan applied. That order matters, because planning and the path check raise their errors
// before anything is edited. The gid map must match the forest throughout, since searches and
// checks read routed state through it.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_rowclock_router";

namespace {

// Empty means not read yet. The accessor fills it on first use, so a later configuration change
// goes unseen until the reset function empties it.
std::optional<bool> s_router_debug;
std::optional<bool> s_read_rcf;

// Modulus of the port folding: rowclock indexes that differ by six share a port name.
constexpr int LAB_CLOCKS = 6;
constexpr int HIGHEST_ROWCLOCK_INDEX = 11;

// The search's predecessor map and queue, kept between searches so that the
// many small searches of a routing pass allocate nothing. Each search empties
// them when it ends, however it ends, and gives back what a large one grew.
class SEARCH_SCRATCH {
public:
    // Maps a reached node to the node it was reached from, which lies one edge closer to the
    // destination. Its reach() answers false for a node already entered, so the map doubles as the
    // visited set.
    ZGL::BOUNDED_ID_MAP<int> predecessor;
    // Nodes waiting for expansion in the order reached. The destination itself is never stored
    // here; find_path treats it as the entry before the first.
    std::vector<unsigned> queue;

    // Every search in the process gets the same object, so two searches must not overlap. In
    // particular, an admit callback must not start another search, whose release would empty the
    // map under the outer one.
    static SEARCH_SCRATCH& acquire() {
        static SEARCH_SCRATCH scratch;
        return scratch;
    }
    // Held as a local in find_path, so the emptying also happens when the callback or a container
    // operation throws.
    struct RELEASE {
        SEARCH_SCRATCH& scratch;
        ~RELEASE() { scratch.empty(); }
    };

private:
    static constexpr std::uint32_t KEPT_ENTRIES = 4096;
    void empty() {
        // Testing the map alone covers the queue too: a node is queued only after it entered the
        // map, so the queue is never the longer of the two. The swap with a temporary is what
        // frees the vector's storage, as clear() would keep the capacity.
        if (predecessor.size() > KEPT_ENTRIES) {
            predecessor.clear();
            std::vector<unsigned>().swap(queue);
        } else {
            predecessor.reset();
            queue.clear();
        }
    }
};

// Which "rowclk_buf[N]" a rowclock of this element index reaches (truncating remainder).
int rowclock_port_number(int rowclock_index) { return (HIGHEST_ROWCLOCK_INDEX - rowclock_index) % LAB_CLOCKS; }

// The routing parent of a routed node as a gid, DEV_ILLEGAL_GLOBAL_ID when it is no device node.
unsigned parent_gid(const CDB_RE_ROUTING& routing, int node) {
    // A tree's root has no parent, and a parent entry may be something other than a device node,
    // such as an atom port. Neither has a gid to report.
    const int parent = routing.get_parent(node);
    if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(parent))) return DEV_ILLEGAL_GLOBAL_ID;
    return static_cast<unsigned>(routing.get_entry(parent));
}

// Being noreturn, it lets the checks below call it as the last step of a refusal, without a result
// to pass back.
[[noreturn]] void cannot_route(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to, unsigned parent) {
    const std::string text =
        msg_sprintf("Cannot route from %u (%s) to %u (%s) since %u (%s) already routes to the destination", from,
                    lchip_route_element_label(route_info, from).c_str(), to,
                    lchip_route_element_label(route_info, to).c_str(), parent,
                    lchip_route_element_label(route_info, parent).c_str());
    LCHIP_INTERNAL_ERROR(text.c_str());
}

// Every check of an append before its first edit, so that a refused path leaves
// the routing and the gid map as they were: each gid is an element's gid, and each
// gid routed already hangs under its predecessor's node (a gid appended earlier
// in the same path under its predecessor's gid).
void check_siso_path(const DYGR_ROUTE_INFO* route_info, const CDB_RE_ROUTING& routing,
                     const ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id, const std::vector<unsigned>& path) {
    for (unsigned gid : path)
        if ((gid & DYGR_GID_BIT) == 0 || route_info->get_dygr_route_element(gid) == nullptr) {
            const std::string text = msg_sprintf("Cannot route through %u since it is no routing element gid", gid);
            LCHIP_INTERNAL_ERROR(text.c_str());
        }
    // Stands in for the edits that have not been made yet, so that a gid repeated within the path
    // is judged as if its first occurrence were already routed.
    std::vector<std::pair<unsigned, unsigned>> appended;  // (gid, its parent's gid)
    // Starts at the second gid because the first has no predecessor in the path; it may be routed
    // anywhere or not at all.
    for (std::size_t i = 1; i < path.size(); ++i) {
        const unsigned a = path[i - 1], b = path[i];
        // The map lookup has two ways to fail. If b is routed but a is not, b would need a new
        // parent; if both are routed, b must already hang directly under a. Either mismatch is
        // refused, as a node can have only one driver.
        if (auto routed = gid_to_re_id.find(b); routed != gid_to_re_id.end()) {
            auto a_node = gid_to_re_id.find(a);
            if (a_node == gid_to_re_id.end() || routing.get_parent(routed->second) != a_node->second)
                cannot_route(route_info, a, b, parent_gid(routing, routed->second));
            continue;
        }
        // For the path x, y, y the first step records y under x. The second finds y with parent x
        // while its predecessor is y, and refuses. A repeat under the same predecessor passes and
        // is not recorded twice.
        bool seen = false;
        for (const auto& [gid, parent] : appended)
            if (gid == b) {
                if (parent != a) cannot_route(route_info, a, b, parent);
                seen = true;
            }
        if (!seen) appended.emplace_back(b, a);
    }
}

// The backward breadth-first search over fanins from `to` towards `from`: a
// fanin v of an expanded node n is entered when admit(v, n) holds (route-graph
// node numbers). Appends from ... to and answers true, or appends nothing.
template <class ADMIT>
bool find_path(const DYGR_ROUTE_INFO* route_info, std::vector<unsigned>& path, unsigned from, unsigned to,
               ADMIT&& admit) {
    // Checked before the conversion to node numbers, so an illegal gid ends as "no path" and never
    // indexes the graph.
    if (route_info->get_dygr_route_element(from) == nullptr || route_info->get_dygr_route_element(to) == nullptr)
        return false;
    // Comparing node numbers makes the search indifferent to bit 31 in the arguments. The gids
    // written to the path are rebuilt from node numbers, so they come out in one form.
    const unsigned from_node = dygr_node_of_gid(from), to_node = dygr_node_of_gid(to);
    if (from_node == to_node) {
        path.push_back(dygr_gid_of_node(from_node));
        return true;
    }
    const DYGR_ROUTE_GRAPH graph = route_info->get_route_graph();
    SEARCH_SCRATCH& scratch = SEARCH_SCRATCH::acquire();
    // Lives until the function returns, which is after the path has been read back out of the
    // predecessor map.
    const SEARCH_SCRATCH::RELEASE release{scratch};
    ZGL::BOUNDED_ID_MAP<int>& predecessor = scratch.predecessor;
    std::vector<unsigned>& queue = scratch.queue;
    // The start stands for itself, so a cycle back to it does not queue it again.
    predecessor.reach(int(to_node), int(to_node));
    bool found = false;
    // head counts expanded nodes: 0 is the destination and k is queue[k - 1]. If the destination
    // has fanins A and B, the queue becomes A, B; head 1 expands A and head 2 expands B.
    for (std::size_t head = 0; !found; ++head) {
        const unsigned n = head == 0 ? to_node : queue[head - 1];
        const unsigned n_gid = dygr_gid_of_node(n);
        for (auto it = graph.begin_fanins(n_gid), end = graph.end_fanins(n_gid); !(it == end); ++it) {
            const unsigned v = dygr_node_of_gid((*it).from);
            // Must come before reach(). A fanin refused from this n stays unmarked, so it can
            // still be entered from another node for which admit() holds.
            if (!admit(v, n)) continue;
            // The first arrival wins. As nodes are expanded in order of distance, the recorded
            // link gives a path with the fewest edges among the admitted ones.
            if (!predecessor.reach(int(v), int(n))) continue;
            // The search stops as soon as the start is seen, without expanding it; its link to n
            // has just been recorded, which is all the walk below needs.
            if (v == from_node) {
                found = true;
                break;
            }
            queue.push_back(v);
        }
        // The last waiting node has been expanded and added nothing, so the next round would read
        // past the queue's end. With no admitted fanin at the destination this holds at once: head
        // 0, size 0.
        if (head == queue.size()) break;
    }
    // The links point towards the destination, so following them from the start gives signal-flow
    // order without a reversal. The destination is its own predecessor, hence the explicit stop at
    // to_node.
    if (found)
        for (unsigned n = from_node;; n = unsigned(predecessor.at(int(n)))) {
            path.push_back(dygr_gid_of_node(n));
            if (n == to_node) break;
        }
    return found;
}

// The path sclk ... rowclock ... port (rowclock ... port when the rowclock is
// routed), as two searches; empty when either finds none. A fanin v of n is
// entered when it is the leg's start or not in the no-expand set, and not blocked.
template <class IN_SET, class BLOCKED>
std::vector<unsigned> two_leg_path(const DYGR_ROUTE_INFO* route_info, unsigned sclk_gid, unsigned rowclock_gid,
                                   unsigned port_gid, bool rowclock_routed, IN_SET&& in_no_expand_set,
                                   BLOCKED&& blocked) {
    std::vector<unsigned> path;
    // Both legs append to the same vector. The exemption from the no-expand set belongs to the
    // current leg's start only, so a sector clock that starts the first leg gets no exemption in
    // the second.
    auto leg = [&](unsigned from, unsigned to) {
        const unsigned from_node = dygr_node_of_gid(from);
        return find_path(route_info, path, from, to, [&](unsigned v, unsigned n) {
            return (v == from_node || !in_no_expand_set(v)) && !blocked(v, n);
        });
    };
    if (!rowclock_routed) {
        if (!leg(sclk_gid, rowclock_gid)) return {};
        // The first leg ends with the rowclock and the second begins with it. Legs s, m, r and r,
        // q, p join to s, m, r, q, p; without the pop, r would appear twice and the append would
        // refuse it.
        path.pop_back();  // the rowclock starts the second leg
    }
    // Returns a fresh empty vector, so a first leg that succeeded is not handed out as half a
    // path.
    if (!leg(rowclock_gid, port_gid)) return {};
    return path;
}

// The LAB's "rowclk_buf[N]" port of the rowclock, its name in `name`; else the
// input's single top-level port (name left empty); -1 for none.
unsigned lab_rowclock_port(const DYGR_ROUTE_INFO* route_info, const CDB_ATOM_ITERM* input, unsigned rowclock_gid,
                           unsigned lab_block_gid, std::string& name) {
    // Cleared before any return, because callers take a non-empty name as the sign that a mapping
    // has to be recorded.
    name.clear();
    if (rowclock_gid == DEV_ILLEGAL_GLOBAL_ID) return DEV_ILLEGAL_GLOBAL_ID;
    LCHIP_REQUIRE(route_info && input);
    const DYGR_ROUTE_ELEMENT* rowclock = route_info->get_dygr_route_element(rowclock_gid);
    LCHIP_REQUIRE(rowclock);
    const std::string port_name = lchip_rowclock_port_name(rowclock->get_index());
    const unsigned port = route_info->get_block_icd_port_gid(lab_block_gid, DYGR_BLOCK_PORT_CLOCK_INPUT, port_name);
    if (port != DEV_ILLEGAL_GLOBAL_ID) {
        name = port_name;
        return port;
    }
    // Reached when the block has no port of that name. An input without a top-level port is an
    // ordinary "none" answer, while several would make the choice ambiguous and are an error.
    const ZTL_SMALL_VECTOR<unsigned> top_level_iport_re_gids = lchip_get_top_level_iport_re_gids(input);
    if (top_level_iport_re_gids.empty()) return DEV_ILLEGAL_GLOBAL_ID;
    LCHIP_REQUIRE(top_level_iport_re_gids.size() == 1);
    return top_level_iport_re_gids[0];
}

}  // namespace

// Indexes count down while port numbers count up: 11 gives 0, 10 gives 1, 6 gives 5, then 5 gives
// 0 again and 0 gives 5.
std::string lchip_rowclock_port_name(int rowclock_index) {
    // The six names, formatted once: every destination of a routing pass asks.
    static const std::array<std::string, LAB_CLOCKS> port_names = [] {
        std::array<std::string, LAB_CLOCKS> names;
        for (int n = 0; n < LAB_CLOCKS; ++n) names[std::size_t(n)] = msg_sprintf("rowclk_buf[%d]", n);
        return names;
    }();
    // C++ remainder keeps the sign of the dividend, so an index above 11 can give a negative
    // number: 12 gives -1 % 6 = -1. Such a number must not index the array and is formatted
    // directly instead.
    const int number = rowclock_port_number(rowclock_index);
    return number >= 0 ? port_names[std::size_t(number)] : msg_sprintf("rowclk_buf[%d]", number);
}

bool lchip_rowclock_router_debug() {
    if (!s_router_debug) s_router_debug = cfg_is_on("lchip_rowclock_router_debug");
    return *s_router_debug;
}

// Cached separately from the debug switch, so reading one does not fix the value of the other.
bool lchip_rowclock_router_read_rcf() {
    if (!s_read_rcf) s_read_rcf = cfg_is_on("lchip_rowclock_router_read_rcf", true);
    return *s_read_rcf;
}

void lchip_rowclock_router_reset_process_state_for_tests() {
    s_router_debug.reset();
    s_read_rcf.reset();
}

// Tolerates a null route_info as well as an unknown gid, so error messages can be built from
// whatever values failed.
std::string lchip_route_element_label(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* e = route_info ? route_info->get_dygr_route_element(gid) : nullptr;
    if (e == nullptr) return "NONE_X-1_Y-1_N-1_I-1";
    return msg_sprintf("%s_X%d_Y%d_N%d_I%d", dsym_enum_to_cname(e->get_element_enum()), e->get_x(), e->get_y(),
                       e->get_z(), e->get_index());
}

bool lchip_find_route_graph_path(const DYGR_ROUTE_INFO* route_info, std::vector<unsigned>& path, unsigned from,
                                 unsigned to, const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
    LCHIP_REQUIRE(route_info);
    // Converted once so that the exemption below compares node numbers; the given gid may lack bit
    // 31 and would not match otherwise.
    const unsigned from_node = dygr_node_of_gid(from);
    // The set holds the sector clocks the path may not pass through, the one it starts from among them.
    return find_path(route_info, path, from, to, [&](unsigned v, unsigned) {
        return v == from_node || !no_expand.contains(route_info->get_global_id(v));
    });
}

std::vector<unsigned> lchip_build_sclk_to_port_path(const DYGR_ROUTE_INFO* route_info, unsigned sclk_gid,
                                                    unsigned rowclock_gid, unsigned port_gid, bool rowclock_routed,
                                                    const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
    // The sector clock is required even when the rowclock is routed, although the search then
    // starts at the rowclock and does not use it.
    if (sclk_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("sclk_re_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (rowclock_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("rowclk_mux_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (port_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("dest_iport_gid != DEV_ILLEGAL_GLOBAL_ID");
    // Nothing is blocked here: this variant ignores existing routing. A path that conflicts with
    // it is found all the same and is refused later by the append's check.
    return two_leg_path(
        route_info, sclk_gid, rowclock_gid, port_gid, rowclock_routed,
        [&](unsigned v) { return no_expand.contains(route_info->get_global_id(v)); },
        [](unsigned, unsigned) { return false; });
}

int lchip_append_siso_path(const DYGR_ROUTE_INFO* route_info, CDB_CHIP_DB_ENTRY* chip_db,
                           ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id, CDB_RE_ROUTING_MODIFIER* modifier,
                           const std::vector<unsigned>& siso_path) {
    LCHIP_REQUIRE(chip_db);
    LCHIP_REQUIRE(!siso_path.empty());
    // The modifier must edit the very routing object the entry holds. The checks read one and the
    // edits go through the other, so with two objects the check would prove nothing about the
    // result.
    LCHIP_REQUIRE(route_info && modifier && &modifier->get_routing() == &chip_db->get_routing());
    const bool debug = lchip_rowclock_router_debug();
    if (debug) {
        lchip_debug("LCHIP_RE_NETWORK: Attempting to route the following path:");
        for (unsigned gid : siso_path)
            lchip_debug("LCHIP_RE_NETWORK:    %u (%s)", gid, lchip_route_element_label(route_info, gid).c_str());
    }
    // A single gid has no edge to write. The answer is -1 even if that gid is already routed, so
    // callers must test it before hanging a sink.
    if (siso_path.size() == 1) return -1;
    const CDB_RE_ROUTING& routing = chip_db->get_routing();
    // Has to precede the loop below, which skips routed gids without looking at their parents and
    // relies on this check for that.
    check_siso_path(route_info, routing, gid_to_re_id, siso_path);

    const auto node_of = [&](unsigned gid) { return static_cast<int>(route_info->get_node_id(0, gid)); };
    for (std::size_t i = 1; i < siso_path.size(); ++i) {
        const unsigned a = siso_path[i - 1], b = siso_path[i];
        // Only the first gid can be missing from the map. Each later a was the b of the previous
        // step, and so was either routed already or inserted there. One path therefore starts at
        // most one new tree.
        auto a_entry = gid_to_re_id.find(a);
        if (a_entry == gid_to_re_id.end()) {
            const int source = modifier->insert_virtual_source();
            a_entry = gid_to_re_id.insert({a, modifier->append_child(source, node_of(a))}).first;
        }
        // The id is copied out here, so the entry's iterator is no longer needed once the map
        // grows below.
        const int a_node = a_entry->second;
        if (gid_to_re_id.contains(b)) continue;
        const int id = modifier->append_child(a_node, node_of(b));
        gid_to_re_id.insert({b, id});
        if (debug) lchip_debug("LCHIP_RE_NETWORK:    appended edge from %u to %u with re id %d", a, b, id);
    }
    return gid_to_re_id.at(siso_path.back());
}

unsigned lchip_get_lab_rowclock_port(const DYGR_ROUTE_INFO* route_info, const CDB_ATOM_ITERM* input,
                                     unsigned rowclock_gid, unsigned lab_block_gid) {
    std::string name;
    const unsigned port = lab_rowclock_port(route_info, input, rowclock_gid, lab_block_gid, name);
    // The name stays empty when the port came from the input's own top-level port, so that
    // fallback leaves the A2C store alone.
    if (!name.empty()) lchip_add_rowclock_port_mapping(input, name);
    return port;
}

void lchip_add_rowclock_port_mapping(const CDB_ATOM_ITERM* input, const std::string& port_name) {
    LCHIP_REQUIRE(input);
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    const ZSYM port(port_name);
    const std::vector<ZSYM>& mapping = a2c->get_atom_mapping(input);
    // Returning here also keeps the debug output to mappings that are really set, as repeated
    // requests for the same port end before the message.
    if (!mapping.empty() && mapping.front() == port) return;
    if (lchip_rowclock_router_debug())
        lchip_debug("LCHIP_RCR: Adding a2c atom mapping: %s (port_type %d) ---> %s",
                    input->get_my_node()->get_hierarchical_name().c_str(), input->get_port_type(), port_name.c_str());
    a2c->set_atom_mapping(input, port, 0);
}

// ---------------------------------------------------------------- the router's members

bool LCHIP_ROWCLK_ROUTER::is_routed_from(const CDB_ATOM_OTERM* source, unsigned gid) const {
    // Ownership is read from the tree: climb from the gid's node to its root and compare the atom
    // output recorded there with the source.
    const int node = find_re_id(gid);
    if (node == -1 || m_chip_db_entry == nullptr) return false;
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    const int root = lchip_get_routing_root(routing, node);
    if (root == -1) return false;
    const int entry = routing.get_entry(root);
    // The entry indexes the port tables, so a negative one must be ruled out first. A root that is
    // no output atom port belongs to no source, and the answer is false for every caller.
    if (entry < 0 || !routing.port_info[entry].is_output_atom_port()) return false;
    return routing.ports[entry].oterm == source;
}

const DYGR_PLACE_BLOCK* lchip_location_block(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                             unsigned location_index) {
    LCHIP_REQUIRE(place_info && route_info);
    if (location_index == DEV_ILLEGAL_GLOBAL_ID) return nullptr;
    // Bit 31 tells the two kinds of location apart. Without it the value is a block index, and a
    // negative enclosing index means there is no enclosing block, so the index itself is looked
    // up.
    if ((location_index & DYGR_GID_BIT) == 0) {
        const int enclosing = place_info->get_enclosing_block_index(location_index);
        return place_info->get_place_block(enclosing >= 0 ? static_cast<unsigned>(enclosing) : location_index);
    }
    // A hipi site's gid: its element says where it is.
    const DYGR_ROUTE_ELEMENT* site = route_info->get_dygr_route_element(location_index);
    if (site == nullptr) return nullptr;
    const std::vector<unsigned>& blocks = place_info->get_block_gids_at(site->get_x(), site->get_y());
    return blocks.empty() ? nullptr : place_info->get_place_block(blocks.front());
}

// Three outcomes: -1 when the port is unrouted and needs a path, its node when the input's own
// source already drives it, and an internal error when something else does. The input must have a
// source, which the planner requires before calling this.
int LCHIP_ROWCLK_ROUTER::port_node_of_source(const CDB_ATOM_ITERM* input, unsigned port) const {
    const int node = find_re_id(port);
    if (node == -1) return -1;
    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    if (is_routed_from(source, port)) return node;
    // Hanging the input there would join two clocks.
    const std::string text = msg_sprintf(
        "LCHIP_RCR_ERROR: Cannot route %s(%d) of clock source %s to port %u (%s), which the routing of another "
        "clock source holds",
        input->get_my_node()->get_hierarchical_name().c_str(), input->get_port_type(),
        source->get_string_hpath().c_str(), port, lchip_route_element_label(m_route_info, port).c_str());
    LCHIP_INTERNAL_ERROR(text.c_str());
}

// Decides without changing anything, so the caller can still fail afterwards and leave the router
// as it was. A LAB picks the rowclock first and derives the port from its index; any other block
// starts from its single port and finds the region from what can drive that port.
LCHIP_ROWCLK_ROUTER::ROWCLOCK_PORT_CHOICE LCHIP_ROWCLK_ROUTER::plan_rowclock_and_port(
    const CDB_ATOM_ITERM* input, const LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) const {
    require_initialized();
    LCHIP_REQUIRE(input);
    const CDB_ATOM_NODE* node = input->get_my_node();
    if (node == nullptr) LCHIP_INTERNAL_ERROR("dest_atom");
    ROWCLOCK_PORT_CHOICE choice;
    const bool no_rowclock_elements = m_route_info->gids(DEV_ELEMENT_ROWCLK).empty();
    if (lchip_is_non_clock_sink(node, input, no_rowclock_elements)) return choice;
    LCHIP_REQUIRE(input->get_source(CDB_TRAVERSE_LEAVES));
    const unsigned location = node->get_location_index();
    if (location == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("dest_block_gid != DEV_ILLEGAL_GLOBAL_ID");
    const DYGR_PLACE_BLOCK* block = lchip_location_block(m_place_info, m_route_info, location);
    if (block == nullptr)
        LCHIP_INTERNAL_ERROR(msg_sprintf("Location %u of %s names no placement block", location,
                                         node->get_hierarchical_name().c_str())
                                 .c_str());
    // The source's rowclock of a region: its map entry, else the region's first free rowclock.
    auto use_rowclock_of_region = [&](short region) {
        choice.region = region;
        // The map entry comes first, so a source's destinations in one region share a rowclock and
        // use up only one of the region's free ones.
        if (auto entry = rowclock_per_region.find(region); entry != rowclock_per_region.end()) {
            choice.rowclock = static_cast<unsigned>(entry->second);
            return;
        }
        const std::vector<unsigned>& free = m_rowclock_regions.get_routing_gids(region);
        if (free.empty())
            LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Aborting routing to %s(%d), because rowclock region %d "
                                             "is either fully reserved or initially empty",
                                             node->get_hierarchical_name().c_str(), input->get_port_type(),
                                             static_cast<int>(region))
                                     .c_str());
        // Only a proposal: the rowclock stays in the free list until the plan is applied, so
        // nothing may take it in between.
        choice.rowclock = free.front();
        choice.take_rowclock = true;
    };

    if (block->get_element_enum() == DEV_ELEMENT_LAB) {
        // The region follows the block's position, and this must run before the port lookup, which
        // needs the chosen rowclock.
        use_rowclock_of_region(m_rowclock_regions.get_clock_region(block->get_x(), block->get_y()));
        choice.port = lab_rowclock_port(m_route_info, input, choice.rowclock, block->get_gid(), choice.port_mapping);
        if (choice.port != DEV_ILLEGAL_GLOBAL_ID) choice.sink_node = port_node_of_source(input, choice.port);
        return choice;
    }
    const ZTL_SMALL_VECTOR<unsigned> ports = lchip_get_top_level_iport_re_gids(input);
    if (ports.size() != 1)
        LCHIP_INTERNAL_ERROR(msg_sprintf("Expecting 1 top-level port, got %u on atom %s (%u)",
                                         static_cast<unsigned>(ports.size()), node->get_hierarchical_name().c_str(),
                                         node->get_id())
                                 .c_str());
    // The input is already placed in the routing, so the plan is to lock what exists. No port or
    // rowclock is chosen, which makes route_iterm stop after applying it.
    if (!m_modifier->get_routing().get_iterm_nodes(input).empty()) {
        choice.lock_periphery = true;
        return choice;
    }
    choice.port = ports[0];
    choice.sink_node = port_node_of_source(input, choice.port);
    // The source already reaches this port, so the input only has to be attached. Returning here
    // avoids reserving a rowclock that no path would use.
    if (choice.sink_node != -1) return choice;
    // On a device without ROWCLK elements, the SCLKMUX_RE kind takes their place in the fanin
    // search.
    const DEV_ELEMENT_ENUM kind =
        no_rowclock_elements ? dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE")) : DEV_ELEMENT_ROWCLK;
    const unsigned lab_clock = lchip_find_fanin_re_gid_of_type(m_route_info, choice.port, kind);
    if (lab_clock == DEV_ILLEGAL_GLOBAL_ID)
        LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Cannot find any labclk driving dest iport %s (%u)",
                                         node->get_hierarchical_name().c_str(), choice.port)
                                 .c_str());
    // The element found serves only to name the region. The rowclock used is the source's own or a
    // free one of that region, and may be a different element.
    use_rowclock_of_region(m_rowclock_regions.get_clock_region(lab_clock, m_route_info));
    return choice;
}

// Carries out a plan and returns the rowclock and port that still need a path, or two illegal gids
// when no routing is left to do. The plan must be fresh: it is applied without being reconsidered.
std::pair<unsigned, unsigned> LCHIP_ROWCLK_ROUTER::apply_rowclock_and_port(
    const ROWCLOCK_PORT_CHOICE& choice, CDB_ATOM_ITERM* input, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) {
    constexpr std::pair<unsigned, unsigned> nothing{DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};
    if (choice.lock_periphery) {
        lock_periphery_routing(input);
        return nothing;
    }
    if (choice.take_rowclock) {
        // The take must succeed, since the plan saw this rowclock free. The map is updated only
        // afterwards, so later destinations find an entry for a rowclock the source really owns.
        LCHIP_REQUIRE(take_rowclock(choice.region, choice.rowclock, input->get_source(CDB_TRAVERSE_LEAVES)));
        rowclock_per_region[choice.region] = static_cast<int>(choice.rowclock);
    }
    if (!choice.port_mapping.empty()) lchip_add_rowclock_port_mapping(input, choice.port_mapping);
    if (choice.sink_node != -1) {
        // The port's node already exists in this source's tree, so hanging the input there
        // completes the connection.
        m_modifier->insert_sink(choice.sink_node, input, false);
        return nothing;
    }
    return {choice.rowclock, choice.port};
}

// Plans and applies in one step, for a caller that routes the path itself. route_iterm keeps the
// two apart so that it can write the path in between.
std::pair<unsigned, unsigned> LCHIP_ROWCLK_ROUTER::choose_rowclock_and_port(
    CDB_ATOM_ITERM* input, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) {
    return apply_rowclock_and_port(plan_rowclock_and_port(input, rowclock_per_region), input, rowclock_per_region);
}

std::vector<unsigned> LCHIP_ROWCLK_ROUTER::find_path_of_source(const CDB_ATOM_OTERM* source, unsigned sclk_gid,
                                                              unsigned rowclock_gid, unsigned port_gid,
                                                              const std::vector<unsigned>& no_expand_sclks) const {
    // A gid routed already is entered only from its routing parent. The path
    // starts in the source's tree (or unrouted), so it stays there: it never runs
    // through another source's routing, and the append keeps every link.
    const bool rowclock_routed = find_re_id(rowclock_gid) != -1;
    // With a routed rowclock the path begins there, so the sector clock argument has no influence
    // on the result.
    const unsigned start = rowclock_routed ? rowclock_gid : sclk_gid;
    if (find_re_id(start) != -1 && !is_routed_from(source, start)) return {};
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    // Example: n is routed under q, and both q and r are its fanins. Only q is admitted; taking r
    // would give n a second driver. An unrouted v is refused for the same reason, while an
    // unrouted n accepts fanins freely.
    auto blocked = [&](unsigned v, unsigned n) {
        const int n_node = find_re_id(dygr_gid_of_node(n));
        if (n_node == -1) return false;
        const int v_node = find_re_id(dygr_gid_of_node(v));
        return v_node == -1 || routing.get_parent(n_node) != v_node;
    };
    auto in_no_expand_set = [&](unsigned v) {
        return std::find(no_expand_sclks.begin(), no_expand_sclks.end(), dygr_gid_of_node(v)) != no_expand_sclks.end();
    };
    return two_leg_path(m_route_info, sclk_gid, rowclock_gid, port_gid, rowclock_routed, in_no_expand_set, blocked);
}

// Answers the illegal gid when the region has nothing free, leaving that case to the caller,
// whereas the planner treats it as an internal error.
unsigned LCHIP_ROWCLK_ROUTER::take_free_rowclock(short region, const CDB_ATOM_OTERM* owner) {
    const std::vector<unsigned>& free = m_rowclock_regions.get_routing_gids(region);
    if (free.empty()) return DEV_ILLEGAL_GLOBAL_ID;
    // Copied out of the list before the take, so the answer does not depend on what the region's
    // list holds afterwards.
    const unsigned gid = free.front();
    LCHIP_REQUIRE(take_rowclock(region, gid, owner));
    return gid;
}

// Connects one clock input to its source, reusing existing routing where it can. reachable_sclks
// lists the sector clocks the source can use; the map carries the source's rowclock per region
// from one destination to the next.
void LCHIP_ROWCLK_ROUTER::route_iterm(CDB_ATOM_ITERM* input, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                      const std::vector<unsigned>& reachable_sclks) {
    const bool debug = lchip_rowclock_router_debug();
    if (reachable_sclks.empty()) LCHIP_INTERNAL_ERROR("!reachable_sclks.empty()");
    // Everything is checked before the first change: the choice is applied once the path is written.
    const ROWCLOCK_PORT_CHOICE choice = plan_rowclock_and_port(input, rowclock_per_region);
    // No path is needed or possible here: the input is not a clock sink, its routing is to be
    // locked, no port was found, or the port is already driven by this source. Applying the plan
    // still does the remaining work, such as attaching the sink.
    if (choice.rowclock == DEV_ILLEGAL_GLOBAL_ID || choice.port == DEV_ILLEGAL_GLOBAL_ID || choice.sink_node != -1) {
        apply_rowclock_and_port(choice, input, rowclock_per_region);
        return;
    }
    const unsigned g = choice.rowclock, p = choice.port;
    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    const CDB_ATOM_NODE* node = input->get_my_node();
    if (debug) {
        lchip_debug("LCHIP_RCR: Routing following path (rowclock_re_gid %u):", g);
        lchip_debug("LCHIP_RCR:    source: %s", source->get_my_node()->get_hierarchical_name().c_str());
        lchip_debug("LCHIP_RCR:    destin: %s (%u)", node->get_hierarchical_name().c_str(), p);
    }
    const DYGR_ROUTE_ELEMENT* rowclock = m_route_info->get_dygr_route_element(g);
    LCHIP_REQUIRE(rowclock);
    // The sector clock region is looked up at the rowclock's position, not the destination's,
    // because the sector clock has to drive the rowclock.
    const int x = rowclock->get_x(), y = rowclock->get_y();
    const std::vector<unsigned>& sclks = m_sclk_regions.get_routing_gids(x, y);
    if (debug)
        lchip_debug("LCHIP_RCR: Traverse re network to find an allocated sclk that also lies within sclk region #%d "
                    "driving rowclk located at (%d, %d), %zu possible candidates.",
                    static_cast<int>(m_sclk_regions.get_clock_region(x, y)), x, y, sclks.size());
    // A usable sector clock must satisfy both sides: reachable from the source and serving the
    // rowclock's region.
    const std::vector<unsigned> candidates = lchip_intersect_gids(reachable_sclks, sclks);
    if (candidates.empty()) {
        lchip_debug("LCHIP_RCR_ERROR: Clock source's reachable SCLKs cannot drive destination!");
        lchip_debug("LCHIP_RCR_ERROR:     Clock source's reachable SCLKs:");
        for (unsigned gid : reachable_sclks)
            lchip_debug("LCHIP_RCR_ERROR:         %u (%s)", gid, lchip_route_element_label(m_route_info, gid).c_str());
        lchip_debug("LCHIP_RCR_ERROR:     SCLKs that can drive desired rowclock");
        for (unsigned gid : sclks)
            lchip_debug("LCHIP_RCR_ERROR:         %u (%s)", gid, lchip_route_element_label(m_route_info, gid).c_str());
        LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Clock source %s has no SCLKs that can reach destination "
                                         "(%u %s) via rowclock (%u %s) iterm=%s",
                                         source->get_my_node()->get_hierarchical_name().c_str(), p,
                                         lchip_route_element_label(m_route_info, p).c_str(), g,
                                         lchip_route_element_label(m_route_info, g).c_str(), node->get_name().c_str())
                                 .c_str());
    }
    // find_path_of_source would answer with an empty path for every candidate in this case.
    // Testing it here reports the real cause in place of a disconnected route.
    if (find_re_id(g) != -1 && !is_routed_from(source, g))
        LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR_ERROR: Rowclock %u (%s) of clock source %s is routed from another "
                                         "clock source",
                                         g, lchip_route_element_label(m_route_info, g).c_str(),
                                         source->get_string_hpath().c_str())
                                 .c_str());
    std::vector<unsigned> path;
    // The first candidate with a path wins. All sector clocks of the region are passed as the
    // no-expand set, so a path starting at one cannot run through another.
    for (unsigned candidate : candidates) {
        path = find_path_of_source(source, candidate, g, p, sclks);
        if (!path.empty()) break;
    }
    if (path.empty()) {
        std::string lines;
        for (unsigned gid : candidates)
            lines += msg_sprintf("    %u %s\n", gid, lchip_route_element_label(m_route_info, gid).c_str());
        LCHIP_INTERNAL_ERROR(msg_sprintf("LCHIP_RCR: Disconnected route from any of sclks:\n %s through "
                                         "rowclock_mux:\n %u %s\n to dest input port:\n %u %s",
                                         lines.c_str(), g, lchip_route_element_label(m_route_info, g).c_str(), p,
                                         lchip_route_element_label(m_route_info, p).c_str())
                                 .c_str());
    }
    if (debug)
        lchip_debug("LCHIP_RE_NETWORK: SISO path to be appended: sclk(%u)---->rowclk(%u)--->iport(%u)", path.front(), g,
                    p);
    // The append comes before the plan is applied: if it refuses the path, the rowclock is still
    // free and neither the map nor the A2C mapping has changed.
    const int id = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
    apply_rowclock_and_port(choice, input, rowclock_per_region);
    // The id is the port's node, where the input is hung as a sink. It is -1 only for a path of
    // one gid, which wrote no node to attach to.
    if (id != -1) m_modifier->insert_sink(id, input, false);
}
