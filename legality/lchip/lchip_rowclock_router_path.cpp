// The rowclock router's paths: the backward route-graph search, the sector clock
// -> rowclock -> port path, appending a path to the routing, the LAB rowclock
// buffer port of a rowclock with its A2C mapping, and the router's members that
// route one destination along them.
#include "lchip_rowclock_router_path.h"

#include <optional>
#include <utility>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "dsym_dev_element_enum_sys.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_util.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "zgl_search_detail_sys.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_rowclock_router";

namespace {

std::optional<bool> s_router_debug;

constexpr int LAB_CLOCKS = 6;
constexpr int HIGHEST_ROWCLOCK_INDEX = 11;

// The search's predecessor map and queue, kept between searches so that the
// many small searches of a routing pass allocate nothing. Each search empties
// them when it ends, however it ends, and gives back what a large one grew.
class SEARCH_SCRATCH {
public:
    ZGL::BOUNDED_ID_MAP<int> predecessor;
    std::vector<unsigned> queue;

    static SEARCH_SCRATCH& acquire() {
        static SEARCH_SCRATCH scratch;
        return scratch;
    }
    struct RELEASE {
        SEARCH_SCRATCH& scratch;
        ~RELEASE() { scratch.empty(); }
    };

private:
    static constexpr std::uint32_t KEPT_ENTRIES = 4096;
    void empty() {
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
    const int parent = routing.get_parent(node);
    if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(parent))) return DEV_ILLEGAL_GLOBAL_ID;
    return static_cast<unsigned>(routing.get_entry(parent));
}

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
    std::vector<std::pair<unsigned, unsigned>> appended;  // (gid, its parent's gid)
    for (std::size_t i = 1; i < path.size(); ++i) {
        const unsigned a = path[i - 1], b = path[i];
        if (auto routed = gid_to_re_id.find(b); routed != gid_to_re_id.end()) {
            auto a_node = gid_to_re_id.find(a);
            if (a_node == gid_to_re_id.end() || routing.get_parent(routed->second) != a_node->second)
                cannot_route(route_info, a, b, parent_gid(routing, routed->second));
            continue;
        }
        bool seen = false;
        for (const auto& [gid, parent] : appended)
            if (gid == b) {
                if (parent != a) cannot_route(route_info, a, b, parent);
                seen = true;
            }
        if (!seen) appended.emplace_back(b, a);
    }
}

}  // namespace

bool lchip_rowclock_router_debug() {
    if (!s_router_debug) s_router_debug = cfg_is_on("lchip_rowclock_router_debug");
    return *s_router_debug;
}

void lchip_rowclock_router_reset_process_state_for_tests() { s_router_debug.reset(); }

std::string lchip_route_element_label(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* e = route_info ? route_info->get_dygr_route_element(gid) : nullptr;
    if (e == nullptr) return "NONE_X-1_Y-1_N-1_I-1";
    return msg_sprintf("%s_X%d_Y%d_N%d_I%d", dsym_enum_to_cname(e->get_element_enum()), e->get_x(), e->get_y(),
                       e->get_z(), e->get_index());
}

bool lchip_find_route_graph_path(const DYGR_ROUTE_INFO* route_info, std::vector<unsigned>& path, unsigned from,
                                 unsigned to, const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
    LCHIP_REQUIRE(route_info);
    if (route_info->get_dygr_route_element(from) == nullptr || route_info->get_dygr_route_element(to) == nullptr)
        return false;
    const unsigned from_node = dygr_node_of_gid(from), to_node = dygr_node_of_gid(to);
    if (from_node == to_node) {
        path.push_back(dygr_gid_of_node(from_node));
        return true;
    }
    const DYGR_ROUTE_GRAPH graph = route_info->get_route_graph();
    SEARCH_SCRATCH& scratch = SEARCH_SCRATCH::acquire();
    const SEARCH_SCRATCH::RELEASE release{scratch};
    ZGL::BOUNDED_ID_MAP<int>& predecessor = scratch.predecessor;
    std::vector<unsigned>& queue = scratch.queue;
    // The start stands for itself, so a cycle back to it does not queue it again.
    predecessor.reach(int(to_node), int(to_node));
    bool found = false;
    for (std::size_t head = 0; !found; ++head) {
        const unsigned n = head == 0 ? to_node : queue[head - 1];
        const unsigned n_gid = dygr_gid_of_node(n);
        for (auto it = graph.begin_fanins(n_gid), end = graph.end_fanins(n_gid); !(it == end); ++it) {
            const unsigned v = dygr_node_of_gid((*it).from);
            // The set holds the sector clocks the path may not pass through, the
            // one it starts from among them.
            if (v != from_node && no_expand.contains(route_info->get_global_id(v))) continue;
            if (!predecessor.reach(int(v), int(n))) continue;
            if (v == from_node) {
                found = true;
                break;
            }
            queue.push_back(v);
        }
        if (head == queue.size()) break;
    }
    if (found)
        for (unsigned n = from_node;; n = unsigned(predecessor.at(int(n)))) {
            path.push_back(dygr_gid_of_node(n));
            if (n == to_node) break;
        }
    return found;
}

std::vector<unsigned> lchip_build_sclk_to_port_path(const DYGR_ROUTE_INFO* route_info, unsigned sclk_gid,
                                                    unsigned rowclock_gid, unsigned port_gid, bool rowclock_routed,
                                                    const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
    if (sclk_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("sclk_re_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (rowclock_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("rowclk_mux_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (port_gid == DEV_ILLEGAL_GLOBAL_ID) LCHIP_INTERNAL_ERROR("dest_iport_gid != DEV_ILLEGAL_GLOBAL_ID");
    std::vector<unsigned> path;
    if (!rowclock_routed) {
        if (!lchip_find_route_graph_path(route_info, path, sclk_gid, rowclock_gid, no_expand)) return {};
        path.pop_back();  // the rowclock starts the second leg
    }
    if (!lchip_find_route_graph_path(route_info, path, rowclock_gid, port_gid, no_expand)) return {};
    return path;
}

int lchip_append_siso_path(const DYGR_ROUTE_INFO* route_info, CDB_CHIP_DB_ENTRY* chip_db,
                           ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id, CDB_RE_ROUTING_MODIFIER* modifier,
                           const std::vector<unsigned>& siso_path) {
    LCHIP_REQUIRE(chip_db);
    LCHIP_REQUIRE(!siso_path.empty());
    LCHIP_REQUIRE(route_info && modifier && &modifier->get_routing() == &chip_db->get_routing());
    const bool debug = lchip_rowclock_router_debug();
    if (debug) {
        lchip_debug("LCHIP_RE_NETWORK: Attempting to route the following path:");
        for (unsigned gid : siso_path)
            lchip_debug("LCHIP_RE_NETWORK:    %u (%s)", gid, lchip_route_element_label(route_info, gid).c_str());
    }
    if (siso_path.size() == 1) return -1;
    const CDB_RE_ROUTING& routing = chip_db->get_routing();
    check_siso_path(route_info, routing, gid_to_re_id, siso_path);

    const auto node_of = [&](unsigned gid) { return static_cast<int>(route_info->get_node_id(0, gid)); };
    for (std::size_t i = 1; i < siso_path.size(); ++i) {
        const unsigned a = siso_path[i - 1], b = siso_path[i];
        auto a_entry = gid_to_re_id.find(a);
        if (a_entry == gid_to_re_id.end()) {
            const int source = modifier->insert_virtual_source();
            a_entry = gid_to_re_id.insert({a, modifier->append_child(source, node_of(a))}).first;
        }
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
    if (rowclock_gid == DEV_ILLEGAL_GLOBAL_ID) return DEV_ILLEGAL_GLOBAL_ID;
    LCHIP_REQUIRE(route_info && input);
    const DYGR_ROUTE_ELEMENT* rowclock = route_info->get_dygr_route_element(rowclock_gid);
    LCHIP_REQUIRE(rowclock);
    const std::string name = msg_sprintf("rowclk_buf[%d]", rowclock_port_number(rowclock->get_index()));
    const unsigned port = route_info->get_block_icd_port_gid(lab_block_gid, DYGR_BLOCK_PORT_CLOCK_INPUT, name);
    if (port != DEV_ILLEGAL_GLOBAL_ID) {
        lchip_add_rowclock_port_mapping(input, name);
        return port;
    }
    const ZTL_SMALL_VECTOR<unsigned> top_level_iport_re_gids = lchip_get_top_level_iport_re_gids(input);
    if (top_level_iport_re_gids.empty()) return DEV_ILLEGAL_GLOBAL_ID;
    LCHIP_REQUIRE(top_level_iport_re_gids.size() == 1);
    return top_level_iport_re_gids[0];
}

void lchip_add_rowclock_port_mapping(const CDB_ATOM_ITERM* input, const std::string& port_name) {
    LCHIP_REQUIRE(input);
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    const ZSYM port(port_name);
    const std::vector<ZSYM>& mapping = a2c->get_atom_mapping(input);
    if (!mapping.empty() && mapping.front() == port) return;
    if (lchip_rowclock_router_debug())
        lchip_debug("LCHIP_RCR: Adding a2c atom mapping: %s (port_type %d) ---> %s",
                    input->get_my_node()->get_hierarchical_name().c_str(), input->get_port_type(), port_name.c_str());
    a2c->set_atom_mapping(input, port, 0);
}

// ---------------------------------------------------------------- the router's members

bool LCHIP_ROWCLK_ROUTER::is_routed_from(const CDB_ATOM_OTERM* source, unsigned gid) const {
    const int node = find_re_id(gid);
    if (node == -1 || m_chip_db_entry == nullptr) return false;
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    const int root = lchip_get_routing_root(routing, node);
    if (root == -1) return false;
    const int entry = routing.get_entry(root);
    if (entry < 0 || !routing.port_info[entry].is_output_atom_port()) return false;
    return routing.ports[entry].oterm == source;
}
