// The rowclock router's services for hipi clocks: routing a clock to a hipi
// register through waypoints or through a P-mux, routing inputs through a chain
// of gids, putting a hipi register into a clock tree and taking it out again,
// swapping the inputs of a LAB's two LAB clocks, anchoring a routed gid with a
// virtual sink, and the preserved-sink test.
//
// Each service plans its whole edit before it writes anything: a leg without a
// route-graph path, or a check that fails, leaves the routing, the gid map and
// the rowclock reservations as they were. Every node an edit adds or removes
// enters or leaves the gid map.
#include <algorithm>
#include <utility>

#include "cut_dev_hipi_util.h"
#include "dsym.h"
#include "hipi_util.h"
#include "lchip_clock_region_util.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_router_path.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_rowclock_router";

namespace {

using GID_MAP = ZTL::DENSE_HASH_MAP<unsigned, int>;
using GID_NODES = std::vector<std::pair<unsigned, int>>;

const ZTL::DENSE_HASH_SET<unsigned> NO_EXCLUDED_GIDS;

DEV_ELEMENT_ENUM element_of_gid(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    return element ? element->get_element_enum() : DEV_ELEMENT_NONE;
}

// The gid's only fanin (bit 31 set), or DEV_ILLEGAL_GLOBAL_ID when it has none or several.
unsigned single_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    if (!route_info->get_dygr_route_element(gid)) return DEV_ILLEGAL_GLOBAL_ID;
    auto it = route_info->begin_fanin_gids(gid);
    const auto end = route_info->end_fanin_gids(gid);
    if (it == end) return DEV_ILLEGAL_GLOBAL_ID;
    const unsigned fanin = dygr_gid_of_node((*it).from);
    return ++it == end ? fanin : DEV_ILLEGAL_GLOBAL_ID;
}

bool feeds(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to) {
    if (!route_info->get_dygr_route_element(to)) return false;
    for (auto it = route_info->begin_fanin_gids(to), end = route_info->end_fanin_gids(to); it != end; ++it)
        if (dygr_node_of_gid((*it).from) == dygr_node_of_gid(from)) return true;
    return false;
}

// The first of the free rowclocks from which the route graph leads to the gid along a
// path the routing can take (every routed gid on it entered from its routing parent);
// the first free one when none does. Where a region's rowclocks do not all reach every
// hipi clock mux, the first free one may reach nothing the clock needs, and a clock whose
// rowclock the unrouting gave back would stay unrouted though another free one reaches it.
unsigned first_rowclock_reaching(const DYGR_ROUTE_INFO* route_info, const CDB_RE_ROUTING& routing,
                                 const GID_MAP& gid_to_re_id, const std::vector<unsigned>& free, unsigned gid) {
    std::vector<unsigned> path;
    for (unsigned rowclock : free) {
        path.clear();
        if (!lchip_find_route_graph_path(route_info, path, rowclock, gid, NO_EXCLUDED_GIDS)) continue;
        bool takeable = true;
        for (std::size_t i = 1; i < path.size() && takeable; ++i) {
            const auto routed = gid_to_re_id.find(path[i]);
            if (routed == gid_to_re_id.end()) continue;
            const auto above = gid_to_re_id.find(path[i - 1]);
            takeable = above != gid_to_re_id.end() && routing.get_parent(routed->second) == above->second;
        }
        if (takeable) return rowclock;
    }
    return free.front();
}

// Appends the path from -> to after dropping the gid the path ends with (the
// previous leg's end, which this leg starts from).
bool append_leg(const DYGR_ROUTE_INFO* route_info, std::vector<unsigned>& path, unsigned from, unsigned to,
                const ZTL::DENSE_HASH_SET<unsigned>& no_expand = NO_EXCLUDED_GIDS) {
    if (!path.empty()) path.pop_back();
    return lchip_find_route_graph_path(route_info, path, from, to, no_expand);
}

// The device nodes an erase starting at `node` may remove: the node's subtree and
// its ancestors.
void collect_erasable_device_nodes(const CDB_RE_ROUTING& routing, int node, GID_NODES& out) {
    auto take = [&](int n) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry)) out.emplace_back(static_cast<unsigned>(entry), n);
    };
    if (!routing.is_connection(node)) {
        const int stop = routing.get_next_after_subtree(node);
        for (int n = routing.get_first_child(node); n != -1 && n != stop;) {
            take(n);
            const int c = routing.get_first_child(n);
            n = c != -1 ? c : routing.get_next_after_subtree(n);
        }
        take(node);
    }
    for (int n = routing.get_parent(node); n != -1; n = routing.get_parent(n)) take(n);
}

// Every collected gid whose node an edit removed leaves the map.
void forget_removed_nodes(const CDB_RE_ROUTING& routing, const GID_NODES& candidates, GID_MAP& gid_to_re_id) {
    for (const auto& [gid, node] : candidates) {
        if (routing.is_live(node) && !routing.is_connection(node) && routing.get_entry(node) == static_cast<int>(gid))
            continue;
        auto it = gid_to_re_id.find(gid);
        if (it != gid_to_re_id.end() && it->second == node) gid_to_re_id.erase(it);
    }
}

// Erases the terms' sinks and the routing only they used, keeping the gid map.
template <class TERMS>
void erase_sinks(CDB_RE_ROUTING_MODIFIER& modifier, const TERMS& terms, GID_MAP& gid_to_re_id) {
    const CDB_RE_ROUTING& routing = modifier.get_routing();
    GID_NODES candidates;
    for (const CDB_ATOM_ITERM* iterm : terms)
        for (int n : routing.get_iterm_nodes(iterm))
            if (routing.is_live(n)) collect_erasable_device_nodes(routing, n, candidates);
    for (const CDB_ATOM_ITERM* iterm : terms) modifier.erase(iterm);
    forget_removed_nodes(routing, candidates, gid_to_re_id);
}

// Removes a leaf and each ancestor it leaves childless, keeping the gid map.
void erase_leaf_keeping_map(CDB_RE_ROUTING_MODIFIER& modifier, int leaf, GID_MAP& gid_to_re_id) {
    const CDB_RE_ROUTING& routing = modifier.get_routing();
    GID_NODES candidates;
    collect_erasable_device_nodes(routing, leaf, candidates);
    modifier.erase_leaf(leaf);
    forget_removed_nodes(routing, candidates, gid_to_re_id);
}

// A register placed at a routed site is split off there, which needs its data
// input and output; checked before any edit.
void require_splittable(const CDB_ATOM_NODE* reg) {
    LCHIP_REQUIRE(reg && reg->get_input_term_by_type(DB_PORT_DATA_IN, 0) &&
                  reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0));
}

// The site node to split at, -1 when the site is not routed or the tree is split
// right above it already.
int split_node_of_site(const CDB_RE_ROUTING& routing, int site_node) {
    if (site_node == -1) return -1;
    const int parent = routing.raw_parent(site_node);
    return parent == -1 || routing.is_connection(parent) ? -1 : site_node;
}

// The routing parent of the first term that has a routing node, -1 when none has.
int parent_of_first_routed(const CDB_RE_ROUTING& routing, const std::vector<CDB_ATOM_ITERM*>& terms) {
    for (const CDB_ATOM_ITERM* iterm : terms) {
        if (!iterm) continue;
        const int node = routing.get_iterm_node(iterm);
        if (node != -1) return routing.get_parent(node);
    }
    return -1;
}

// The moves of one swap: every node recorded for a term goes to the end of the target's children.
struct TERM_MOVE {
    int target;
    int node;
};

void add_term_moves(const CDB_RE_ROUTING& routing, const std::vector<CDB_ATOM_ITERM*>& terms, int target,
                    std::vector<TERM_MOVE>& moves) {
    for (const CDB_ATOM_ITERM* iterm : terms)
        if (iterm)
            for (int n : routing.get_iterm_nodes(iterm)) moves.push_back({target, n});
}

}  // namespace

// ---------------------------------------------------------------- routing along gids

void LCHIP_ROWCLK_ROUTER::route_iterms_through_gids(const std::vector<CDB_ATOM_ITERM*>& iterms,
                                                    const ZTL_SMALL_VECTOR<int>& gids) {
    if (!(gids.size() > 1U)) LCHIP_INTERNAL_ERROR("gids.size() > 1U");
    require_initialized();
    for (const CDB_ATOM_ITERM* iterm : iterms) LCHIP_REQUIRE(iterm);
    std::vector<unsigned> path;
    for (std::size_t i = 0; i + 1 < gids.size(); ++i)
        if (!append_leg(m_route_info, path, static_cast<unsigned>(gids[i]), static_cast<unsigned>(gids[i + 1]))) return;
    // The rowclocks of the path become the inputs' source's; one another source
    // owns refuses the call before anything is written.
    const CDB_ATOM_OTERM* owner = iterms.empty() ? nullptr : iterms.front()->get_source(CDB_TRAVERSE_LEAVES);
    std::vector<ROWCLOCK_TAKE> takes;
    for (unsigned gid : path) {
        if (!m_rowclock_regions.is_clock_region_routing_gid(gid, m_route_info)) continue;
        require_no_other_owner(gid, owner);
        takes.push_back({m_rowclock_regions.get_clock_region(gid, m_route_info), gid});
    }
    const int node = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
    if (node != -1)
        for (const CDB_ATOM_ITERM* iterm : iterms) m_modifier->insert_sink(node, iterm, false);
    for (const ROWCLOCK_TAKE& take : takes) take_rowclock(take.region, take.gid, owner);
}

void LCHIP_ROWCLK_ROUTER::route_hipi_clock(const ZTL_SMALL_VECTOR<int>& waypoint_gids, CDB_ATOM_ITERM* hipi_clock_iterm,
                                           int register_gid, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                           const std::vector<unsigned>& reachable_sclks) {
    if (waypoint_gids.empty()) LCHIP_INTERNAL_ERROR("!waypoint_gids.empty()");
    if (reachable_sclks.empty()) LCHIP_INTERNAL_ERROR("!reachable_sclks.empty()");
    require_initialized();
    LCHIP_REQUIRE(hipi_clock_iterm);
    const unsigned first_waypoint = static_cast<unsigned>(waypoint_gids.front());
    const unsigned last_waypoint = static_cast<unsigned>(waypoint_gids.back());

    // The rowclock of the first waypoint's region: the source's own there, else the
    // region's first free one (taken once the path is written).
    const unsigned driving_rowclock = lchip_find_rowclock_re_gid_driving_mux(m_route_info, first_waypoint);
    if (driving_rowclock == DEV_ILLEGAL_GLOBAL_ID)
        LCHIP_INTERNAL_ERROR(
            msg_sprintf("LCHIP_HIPI_ERROR: No rowclock drives hipi clock waypoint (%u)", first_waypoint).c_str());
    const short region = m_rowclock_regions.get_clock_region(driving_rowclock, m_route_info);
    unsigned rowclock = DEV_ILLEGAL_GLOBAL_ID;
    bool newly_reserved = false;
    if (auto entry = rowclock_per_region.find(region); entry != rowclock_per_region.end()) {
        rowclock = static_cast<unsigned>(entry->second);
    } else {
        const std::vector<unsigned>& free = m_rowclock_regions.get_routing_gids(region);
        if (free.empty()) LCHIP_INTERNAL_ERROR("No more rowclocks can be used to route hipi clock");
        rowclock = first_rowclock_reaching(m_route_info, m_modifier->get_routing(), m_gid_to_re_id, free,
                                           first_waypoint);
        newly_reserved = true;
    }
    const unsigned reserved_rowclock = rowclock;

    // Family 29 reuses the rowclock that routing above the first waypoint has already.
    if (m_chip_db_entry->get_base_family_enum() == DEV_FAMILY_KW29) {
        const DEV_ELEMENT_ENUM rowclock_element = m_route_info->gids(DEV_ELEMENT_ROWCLK).empty()
                                                      ? dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"))
                                                      : DEV_ELEMENT_ROWCLK;
        const CDB_RE_ROUTING& routing = m_modifier->get_routing();
        for (int n = find_re_id(first_waypoint); n != -1; n = routing.get_parent(n)) {
            const int entry = routing.get_entry(n);
            if (!CDB_RE_ROUTING::is_routing_element(entry)) break;
            if (element_of_gid(m_route_info, static_cast<unsigned>(entry)) == rowclock_element) {
                rowclock = static_cast<unsigned>(entry);
                break;
            }
        }
    }

    std::vector<unsigned> path;
    if (find_re_id(rowclock) == -1) {
        // A spine tap of the source in the rowclock's sector leads to it, passing no other tap there.
        const DYGR_ROUTE_ELEMENT* element = m_route_info->get_dygr_route_element(rowclock);
        LCHIP_REQUIRE(element);
        const std::vector<unsigned>& sector_sclks = m_sclk_regions.get_routing_gids(element->get_x(), element->get_y());
        std::vector<unsigned> candidates;
        for (unsigned sclk : reachable_sclks)
            if (std::find(sector_sclks.begin(), sector_sclks.end(), sclk) != sector_sclks.end())
                candidates.push_back(sclk);
        if (candidates.empty())
            LCHIP_INTERNAL_ERROR(
                msg_sprintf("LCHIP_HIPI_ERROR: Hipi mux (%u) does not fall into any sectors clock the source can reach",
                            last_waypoint)
                    .c_str());
        const ZTL::DENSE_HASH_SET<unsigned> other_sclks(sector_sclks.begin(), sector_sclks.end());
        bool found = false;
        for (unsigned sclk : candidates)
            if ((found = lchip_find_route_graph_path(m_route_info, path, sclk, rowclock, other_sclks))) break;
        // An unrouted rowclock that no tap of the source reaches cannot carry the clock.
        if (!found) return;
        path.pop_back();  // the rowclock starts the next leg
    }
    if (!lchip_find_route_graph_path(m_route_info, path, rowclock, first_waypoint, NO_EXCLUDED_GIDS)) return;
    for (std::size_t i = 1; i < waypoint_gids.size(); ++i)
        if (!append_leg(m_route_info, path, static_cast<unsigned>(waypoint_gids[i - 1]),
                        static_cast<unsigned>(waypoint_gids[i])))
            return;

    const unsigned site = static_cast<unsigned>(register_gid);
    if (find_re_id(site) != -1 || std::find(path.begin(), path.end(), site) != path.end())
        require_splittable(hipi_clock_iterm->get_my_node());
    const int node = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
    if (node == -1) return;
    m_modifier->insert_sink(node, hipi_clock_iterm, false);
    if (const int split_node = split_node_of_site(m_modifier->get_routing(), find_re_id(site)); split_node != -1)
        m_modifier->split_at_routing_register(hipi_clock_iterm->get_my_node(), split_node);
    if (newly_reserved && take_rowclock(region, reserved_rowclock, hipi_clock_iterm->get_source(CDB_TRAVERSE_LEAVES)))
        rowclock_per_region[region] = static_cast<int>(reserved_rowclock);
}

void LCHIP_ROWCLK_ROUTER::route_hipi_clock_through_pmux(unsigned pmux_gid, unsigned dest_gid,
                                                        CDB_ATOM_ITERM* hipi_clock_iterm) {
    if (!(dest_gid != DEV_ILLEGAL_GLOBAL_ID)) LCHIP_INTERNAL_ERROR("dest_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (!(pmux_gid != DEV_ILLEGAL_GLOBAL_ID)) LCHIP_INTERNAL_ERROR("pmux_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (!hipi_clock_iterm) LCHIP_INTERNAL_ERROR("hipi_clock_iterm");
    require_initialized();
    // The core input port of the P-mux that the clock's source already drives.
    const CDB_ATOM_OTERM* source = hipi_clock_iterm->get_source(CDB_TRAVERSE_LEAVES);
    const auto [first_port, second_port] = CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(m_route_info, pmux_gid);
    unsigned start = DEV_ILLEGAL_GLOBAL_ID;
    if (first_port != DEV_ILLEGAL_GLOBAL_ID && is_routed_from(source, first_port))
        start = first_port;
    else if (second_port != DEV_ILLEGAL_GLOBAL_ID && is_routed_from(source, second_port))
        start = second_port;
    if (start == DEV_ILLEGAL_GLOBAL_ID) return;
    std::vector<unsigned> path;
    if (!lchip_find_route_graph_path(m_route_info, path, start, pmux_gid, NO_EXCLUDED_GIDS)) return;
    if (!append_leg(m_route_info, path, pmux_gid, dest_gid)) return;

    const CDB_ATOM_NODE* reg = hipi_clock_iterm->get_my_node();
    const unsigned site = reg->get_location_index();
    if (find_re_id(site) != -1 || std::find(path.begin(), path.end(), site) != path.end()) require_splittable(reg);
    const int node = lchip_append_siso_path(m_route_info, m_chip_db_entry, m_gid_to_re_id, m_modifier.get(), path);
    if (node == -1) return;
    m_modifier->insert_sink(node, hipi_clock_iterm, false);
    if (const int split_node = split_node_of_site(m_modifier->get_routing(), find_re_id(site)); split_node != -1)
        m_modifier->split_at_routing_register(reg, split_node);
}

// ---------------------------------------------------------------- anchors and tests

void LCHIP_ROWCLK_ROUTER::ensure_virtual_sink(unsigned gid) {
    const int re_id = find_re_id(gid);
    if (!(re_id != ZGL::INVALID_ID)) LCHIP_INTERNAL_ERROR("re_id != ZGL::INVALID_ID");
    require_initialized();
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    for (int child : routing.children(re_id))
        if (routing.get_entry(child) == -1) return;
    m_modifier->insert_virtual_sink(re_id);
}

bool LCHIP_ROWCLK_ROUTER::has_preserved_sink(unsigned gid) const {
    const int re_id = find_re_id(gid);
    if (re_id == -1 || !m_chip_db_entry) return false;
    const CDB_RE_ROUTING& routing = m_chip_db_entry->get_routing();
    for (auto leaf = routing.begin_leaves(re_id); leaf != routing.end_leaves(); ++leaf) {
        const int entry = routing.get_entry(*leaf);
        if (entry == -1) return true;
        if (entry >= 0 && routing.port_info[entry].is_input_atom_port() &&
            !routing.get_node(*leaf).get_iterm()->get_my_node()->is_modifiable())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- hipi registers in a clock tree

void LCHIP_ROWCLK_ROUTER::insert_hipi_register(CDB_ATOM_OTERM* output, CDB_ATOM_ITERM* input) {
    LCHIP_REQUIRE(output && input);
    require_initialized();
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    const CDB_ATOM_ITERM* first_fanout = output->get_first_fanout(CDB_TRAVERSE_LEAVES);
    if (!first_fanout) return;
    const int node = routing.get_iterm_node(first_fanout);
    if (node == -1) return;
    const int parent = routing.get_parent(node);
    if (parent == -1) return;
    m_modifier->insert_sink(parent, input, false);
    std::vector<const CDB_ATOM_ITERM*> fanout;
    for (const CDB_ATOM_ITERM* iterm : output->fanout(CDB_TRAVERSE_LEAVES)) fanout.push_back(iterm);
    erase_sinks(*m_modifier, fanout, m_gid_to_re_id);
}

void LCHIP_ROWCLK_ROUTER::bypass_hipi_register(CDB_ATOM_ITERM* input, CDB_ATOM_OTERM* output) {
    LCHIP_REQUIRE(input && output);
    require_initialized();
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    const int node = routing.get_iterm_node(input);
    if (node == -1) return;
    const int parent = routing.get_parent(node);
    if (parent == -1) return;
    for (const CDB_ATOM_ITERM* iterm : output->fanout(CDB_TRAVERSE_LEAVES))
        m_modifier->insert_sink(parent, iterm, false);
    erase_sinks(*m_modifier, std::vector<const CDB_ATOM_ITERM*>{input}, m_gid_to_re_id);
}

void LCHIP_ROWCLK_ROUTER::route_hipi_register(CDB_ATOM_NODE* reg, const HIPI::UTIL* hipi_util) {
    LCHIP_REQUIRE(reg && hipi_util);
    require_initialized();
    const unsigned location = reg->get_location_index();
    if (location == CDB_ATOM_UNPLACED) return;
    CDB_ATOM_ITERM* input = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    CDB_ATOM_OTERM* output = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    if (!input || !output) return;
    switch (hipi_util->get_lab_hipi_type(location)) {
        case HIPI::LAB_HIPI_TYPE_0:
        case HIPI::LAB_HIPI_TYPE_1:
            insert_hipi_register(output, input);
            break;
        case HIPI::LAB_HIPI_TYPE_2:
            // The register takes the clock at the root: its output becomes the tree's source.
            if (const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES))
                m_modifier->replace_source(source, output);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- LAB clock swap

void LCHIP_ROWCLK_ROUTER::swap_labclk_routing(int clka_gid, const std::vector<CDB_ATOM_ITERM*>& clka_iterms,
                                              int clkb_gid, const std::vector<CDB_ATOM_ITERM*>& clkb_iterms) {
    require_initialized();
    const CDB_RE_ROUTING& routing = m_modifier->get_routing();
    const int a_parent = parent_of_first_routed(routing, clka_iterms);
    const int b_parent = parent_of_first_routed(routing, clkb_iterms);
    if (a_parent == -1 && b_parent == -1) return;
    lchip_debug("Swapping routing from %u and %u", static_cast<unsigned>(clka_gid), static_cast<unsigned>(clkb_gid));

    // Where the missing LAB clock goes: beside the routed one, under the node P
    // above the routed one's single-fanin chain, as the gid and the chain of its
    // single fanins. P must feed the chain's top and no chain gid may be routed
    // already; otherwise nothing changes.
    struct NEW_CHAIN {
        int parent = -1;
        std::vector<unsigned> gids;  // the missing LAB clock first, then upwards
    };
    auto plan_chain = [&](int routed_parent, unsigned missing_gid, NEW_CHAIN& chain) {
        int n = routed_parent;
        for (std::size_t steps = routing.get_node_count(); steps-- != 0;) {
            const int entry = routing.get_entry(n);
            if (!CDB_RE_ROUTING::is_routing_element(entry) ||
                single_fanin(m_route_info, static_cast<unsigned>(entry)) == DEV_ILLEGAL_GLOBAL_ID)
                break;
            const int up = routing.get_parent(n);
            if (up == -1) break;
            n = up;
        }
        chain.parent = routing.get_parent(n);
        if (chain.parent == -1) return false;
        const int parent_entry = routing.get_entry(chain.parent);
        if (!CDB_RE_ROUTING::is_routing_element(parent_entry)) return false;
        for (unsigned gid = dygr_gid_of_node(missing_gid); gid != DEV_ILLEGAL_GLOBAL_ID;
             gid = single_fanin(m_route_info, gid)) {
            if (!m_route_info->get_dygr_route_element(gid) || find_re_id(gid) != -1 ||
                std::find(chain.gids.begin(), chain.gids.end(), gid) != chain.gids.end())
                return false;  // one gid would stand on two nodes
            chain.gids.push_back(gid);
        }
        return feeds(m_route_info, static_cast<unsigned>(parent_entry), chain.gids.back());
    };

    std::vector<TERM_MOVE> moves;
    std::vector<int> anchors;
    NEW_CHAIN chain;
    int a_target = b_parent, b_target = a_parent;
    if (a_parent == -1 && !plan_chain(b_parent, static_cast<unsigned>(clkb_gid), chain)) return;
    if (b_parent == -1 && !plan_chain(a_parent, static_cast<unsigned>(clka_gid), chain)) return;
    // Check the moves before the first edit: a split register input (a connection
    // leaf) cannot be moved, nor a node above the place it goes to.
    auto check_moves = [&](const std::vector<CDB_ATOM_ITERM*>& terms, int target) {
        for (const CDB_ATOM_ITERM* iterm : terms) {
            if (!iterm) continue;
            for (int n : routing.get_iterm_nodes(iterm)) {
                if (routing.is_connection(n))
                    LCHIP_INTERNAL_ERROR(
                        msg_sprintf("Cannot move the split register input at forest id %d to another LAB clock", n)
                            .c_str());
                for (int up = target; up != -1; up = routing.get_parent(up))
                    if (up == n)
                        LCHIP_INTERNAL_ERROR(msg_sprintf("Cannot move forest id %d under its own subtree", n).c_str());
            }
        }
    };
    // Both routed: the groups exchange their parents; else the unrouted group stays
    // unrouted and the other group goes under the new LAB clock, below P.
    check_moves(clka_iterms, a_parent == -1 ? -1 : b_parent == -1 ? chain.parent : b_parent);
    check_moves(clkb_iterms, b_parent == -1 ? -1 : a_parent == -1 ? chain.parent : a_parent);

    if (a_parent != -1 && b_parent != -1) {
        anchors.push_back(m_modifier->insert_virtual_sink(b_parent));
        anchors.push_back(m_modifier->insert_virtual_sink(a_parent));
    } else {
        const int routed_parent = a_parent != -1 ? a_parent : b_parent;
        // The new chain grows upwards from a virtual sink under P.
        const int leaf = m_modifier->insert_virtual_sink(chain.parent);
        int top = leaf, missing_node = -1;
        for (unsigned gid : chain.gids) {
            top = m_modifier->insert_wire_as_parent(top, static_cast<int>(dygr_node_of_gid(gid)));
            m_gid_to_re_id.insert({gid, top});
            if (missing_node == -1) missing_node = top;
        }
        anchors.push_back(m_modifier->insert_virtual_sink(routed_parent));
        anchors.push_back(leaf);
        if (a_parent == -1) {
            a_target = b_parent;  // unrouted: nothing to move
            b_target = missing_node;
        } else {
            a_target = missing_node;
            b_target = a_parent;
        }
    }
    add_term_moves(routing, clka_iterms, a_target, moves);
    add_term_moves(routing, clkb_iterms, b_target, moves);
    for (const TERM_MOVE& move : moves) m_modifier->move_tree_under(move.target, move.node);
    // The anchors kept the old parents alive during the moves; what the moves left
    // without sinks goes with them.
    for (int anchor : anchors) erase_leaf_keeping_map(*m_modifier, anchor, m_gid_to_re_id);
}
