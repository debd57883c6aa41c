// The hipi manager's rowclock moves: which clock inputs share an input's routing
// branch below its rowclock, and moving that branch onto another rowclock through
// the incremental router context.
//
// A move is planned in full before its first edit. The plan knows which nodes the
// unroute will remove (as unroute_sink removes them: a leaf and every ancestor it
// leaves childless, up to a spine tap), so the head of the new routes, the LAB clock
// and every route-graph path are chosen as the routing will stand after the unroute.
// A plan whose paths would join another branch, the tree of another clock or a
// rowclock another clock owns is refused before anything changes.
#include <algorithm>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cga_interface.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_intersect_gids.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_router_path.h"
#include "place_db.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int SHARED_NO_LABCLK_LINE = 3397;
constexpr int SHARED_NO_PARENT_LINE = 3435;
constexpr int LAB_REGISTER_NO_LABCLK_LINE = 3490;
constexpr int LAB_REGISTER_NOT_LABCLK_LINE = 3498;
constexpr int LAB_REGISTER_OUTSIDE_LINE = 3533;
constexpr int LABCLK_FED_NOT_LABCLK_LINE = 3630;
constexpr int LABCLK_FED_OUTSIDE_LINE = 3662;
constexpr int GENERAL_NO_PARENT_LINE = 3756;
constexpr int GENERAL_OUTSIDE_LINE = 3804;

const LAB::LAB_SUBLOCATION_INFO NO_SUBLOCATION{};  // what a sublocation the LAB library lacks reads as

const CDB_ATOM_ITERM* clock_input_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }

bool has_single_fanin(const DYGR_ROUTE_INFO* route_info, int entry) {
    if (lchip_hipi_element_of(route_info, unsigned(entry)) == DEV_ELEMENT_NONE) return false;
    auto it = route_info->begin_fanin_gids(unsigned(entry));
    const auto end = route_info->end_fanin_gids(unsigned(entry));
    return it != end && ++it == end;
}

// The routing forest's nodes of an input, copied: every unroute removes one of them.
std::vector<int> nodes_of(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm) {
    const CDB_RE_ROUTING::NODE_LIST& nodes = routing.get_iterm_nodes(iterm);
    return std::vector<int>(nodes.begin(), nodes.end());
}

// The LAB clock of an inputs' LAB register or LAB-clock-fed register's branch.
struct LAB_CLOCKS {
    int x = 0, y = 0;
    unsigned clka = NO_GID, clkb = NO_GID;
};

// The unroute a move makes, simulated on the routing as it stands: which nodes go,
// which rowclocks come free, and what the routing then holds.
class UNROUTE_PLAN {
public:
    UNROUTE_PLAN(const CDB_RE_ROUTING& routing, const LCHIP_ROWCLK_ROUTER& router)
        : m_routing(routing), m_router(router) {}

    // unroute_sink (node): the node and each ancestor it leaves childless, up to a spine tap.
    void add(int node) {
        if (node == -1 || is_removed(node)) return;
        m_targets.push_back(node);
        const DYGR_ROUTE_INFO* route_info = m_router.get_route_info();
        for (int n = node; n != -1 && is_leaf_after(n); n = m_routing.get_parent(n)) {
            const int entry = m_routing.get_entry(n);
            if (CDB_RE_ROUTING::is_routing_element(entry)) {
                const unsigned gid = unsigned(entry);
                if (lchip_hipi_element_of(route_info, gid) == DEV_ELEMENT_SPINE_TAP) break;
                if (lchip_hipi_is_rowclock_element(route_info, gid) &&
                    m_router.get_rowclock_regions().is_clock_region_routing_gid(gid, route_info))
                    m_freed_rowclocks.push_back(gid);
            }
            m_removed.insert(n);
        }
    }
    bool is_removed(int node) const { return m_removed.contains(node); }
    // The node of a gid once the unroute is done; -1 when it is not routed then.
    int node_after(unsigned gid) const {
        const int node = m_router.find_re_id(gid);
        return node == -1 || is_removed(node) ? -1 : node;
    }
    int first_child_after(int node) const {
        for (int c : m_routing.children(node))
            if (!is_removed(c)) return c;
        return -1;
    }
    bool frees(unsigned rowclock) const {
        return std::find(m_freed_rowclocks.begin(), m_freed_rowclocks.end(), rowclock) != m_freed_rowclocks.end();
    }
    const std::vector<int>& targets() const { return m_targets; }
    const std::vector<unsigned>& freed_rowclocks() const { return m_freed_rowclocks; }

private:
    bool is_leaf_after(int node) const { return first_child_after(node) == -1; }

    const CDB_RE_ROUTING& m_routing;
    const LCHIP_ROWCLK_ROUTER& m_router;
    std::vector<int> m_targets;
    ZTL::DENSE_HASH_SET<int> m_removed;
    std::vector<unsigned> m_freed_rowclocks;
};

// One route_iterms_through_gids call of a move, with the path the router will find.
struct ROUTE_CALL {
    std::vector<CDB_ATOM_ITERM*> iterms;
    ZTL_SMALL_VECTOR<int> waypoints;
    std::vector<unsigned> path;  // empty when some leg has none
};

// The start of the new routes and what taking an unrouted rowclock means.
struct HEAD {
    ZTL_SMALL_VECTOR<unsigned> gids;
    bool takes_rowclock = false;  // the rowclock is not routed once the unroute is done
    bool delayed = false;         // ... and has a delay booked: the counter reserves it
};

class ROWCLOCK_MOVE {
public:
    ROWCLOCK_MOVE(LCHIP_HIPI_MANAGER::IMPL& impl, LCHIP_ROWCLK_ROUTER& router, CDB_ATOM_ITERM* input, unsigned rowclock,
                  const CDB_ATOM_OTERM* source)
        : m_impl(impl),
          m_router(router),
          m_routing(impl.chip_db_entry->get_routing()),
          m_route_info(impl.route_info),
          m_input(input),
          m_rowclock(rowclock),
          m_source(source),
          m_record(impl.clock_resources.at(source)),
          m_unroute(m_routing, router) {}

    // Step 2's delay of the input's routed rowclock, as the table will hold it.
    void read_routed_delay() {
        const auto [rowclock, delay] = lchip_hipi_get_routed_rowclock_and_delay(m_input, m_routing, m_route_info);
        if (rowclock == NO_GID || delay < 0 || delay > 3) return;
        m_routed_rowclock = rowclock;
        m_routed_delay = delay;
    }
    int delay_of(unsigned rowclock) const {
        if (rowclock == m_routed_rowclock) return m_routed_delay;
        const auto it = m_impl.rowclock_delays.find(rowclock);
        return it == m_impl.rowclock_delays.end() ? 0 : it->second;
    }

    void unroute(const CDB_ATOM_ITERM* iterm) {
        for (int node : nodes_of(m_routing, iterm)) m_unroute.add(node);
    }
    void unroute_node(int node) { m_unroute.add(node); }
    const UNROUTE_PLAN& unroute_plan() const { return m_unroute; }

    // The head of the new routes (the rowclock with the spine tap that reaches it, or
    // the branch of the routed rowclock the routes join), as the routing will stand.
    void plan_head(int outside_line) {
        const int node = m_unroute.node_after(m_rowclock);
        if (node != -1) {
            // New routes leave from the output stage the existing ones pass, so they keep their delay.
            for (int n = node; n != -1; n = m_unroute.first_child_after(n)) {
                const int entry = m_routing.get_entry(n);
                if (lchip_hipi_element_of(m_route_info, unsigned(entry)) == DEV_ELEMENT_ROWCLK_OUTPUT_STAGE) {
                    m_head.gids.push_back(unsigned(entry));
                    return;
                }
            }
            m_head.gids.push_back(m_rowclock);
            return;
        }
        const DYGR_ROUTE_ELEMENT* element = m_route_info->get_dygr_route_element(m_rowclock);
        const std::vector<unsigned> candidates = lchip_intersect_gids(
            m_record.reachable_sclks, m_impl.clock_regions.get_routing_gids(element->get_x(), element->get_y()));
        if (candidates.empty()) LCHIP_INTERNAL_ERROR_LINE("The rowclock is not inside the clock region", outside_line);
        m_head.takes_rowclock = true;
        m_head.gids.push_back(candidates.front());
        m_head.gids.push_back(m_rowclock);
        const int delay = delay_of(m_rowclock);
        if (delay == 0) return;
        m_head.delayed = true;
        const unsigned select = lchip_hipi_find_cascade_local_sel(m_rowclock, delay, m_route_info);
        if (element->get_element_enum() == DEV_ELEMENT_ROWCLK)
            m_head.gids.push_back(select);
        else
            m_head.gids.insert(m_head.gids.begin() + 1, select);
    }
    const HEAD& head() const { return m_head; }

    void add_route(std::vector<CDB_ATOM_ITERM*> iterms, const ZTL_SMALL_VECTOR<unsigned>& waypoints) {
        ROUTE_CALL call;
        call.iterms = std::move(iterms);
        for (unsigned gid : waypoints) call.waypoints.push_back(int(gid));
        for (std::size_t i = 0; i + 1 < waypoints.size(); ++i) {
            if (!call.path.empty()) call.path.pop_back();
            if (!lchip_find_route_graph_path(m_route_info, call.path, waypoints[i], waypoints[i + 1],
                                             ZTL::DENSE_HASH_SET<unsigned>())) {
                call.path.clear();
                break;
            }
        }
        m_calls.push_back(std::move(call));
    }
    // The head followed by the gids.
    ZTL_SMALL_VECTOR<unsigned> waypoints(std::initializer_list<unsigned> gids) const {
        ZTL_SMALL_VECTOR<unsigned> result(m_head.gids);
        for (unsigned gid : gids) result.push_back(gid);
        return result;
    }

    // Why the planned routes cannot be written as they are, or "" when they can.
    std::string find_conflict() const {
        ZTL::DENSE_HASH_MAP<unsigned, unsigned> added;  // gid an earlier route adds -> its parent's gid
        const CUT_DEV_CLOCK_REGION_LOOKUP& regions = m_router.get_rowclock_regions();
        for (const ROUTE_CALL& call : m_calls) {
            if (call.path.size() < 2) continue;
            const unsigned first = call.path.front();
            const int first_node = m_unroute.node_after(first);
            if (!added.contains(first) && (first_node == -1 || !m_router.is_routed_from(m_source, first)))
                return msg_sprintf("the route would start at %u, which the clock's tree does not hold", first);
            for (std::size_t i = 1; i < call.path.size(); ++i) {
                const unsigned parent = call.path[i - 1], gid = call.path[i];
                if (const auto it = added.find(gid); it != added.end()) {
                    if (it->second != parent) return msg_sprintf("two routes would pass %u from different gids", gid);
                    continue;
                }
                if (const int node = m_unroute.node_after(gid); node != -1) {
                    const int above = m_routing.get_parent(node);
                    if (above == -1 || m_routing.get_entry(above) != int(parent))
                        return msg_sprintf("the route would join %u, which is routed from another gid", gid);
                    continue;
                }
                if (regions.is_clock_region_routing_gid(gid, m_route_info) && !m_unroute.frees(gid)) {
                    const auto& owners = m_router.get_rowclock_owners();
                    const auto owner = owners.find(dygr_gid_of_node(gid));
                    if (owner != owners.end() && owner->second != m_source)
                        return msg_sprintf("rowclock %u belongs to another clock", gid);
                }
                added.insert({gid, parent});
            }
        }
        return "";
    }

    // The edits, in the order the move makes them; nothing of this refuses.
    void apply() {
        const bool routes =
            std::any_of(m_calls.begin(), m_calls.end(), [](const ROUTE_CALL& call) { return !call.path.empty(); });
        // The one reservation that can fail comes first. A rowclock this unroute frees and
        // the head takes again keeps its reservation rather than being restored.
        const bool reserve = routes && m_head.takes_rowclock && m_head.delayed;
        if (reserve) m_impl.device.m_counter.reserve_delayed_rowclock(m_rowclock, m_route_info);
        if (m_routed_rowclock != NO_GID) {
            const auto it = m_impl.rowclock_delays.find(m_routed_rowclock);
            const int table = it == m_impl.rowclock_delays.end() ? 0 : it->second;
            if (m_routed_delay != table) {
                if (m_routed_delay == 0)
                    m_impl.rowclock_delays.erase(m_routed_rowclock);
                else
                    m_impl.rowclock_delays[m_routed_rowclock] = m_routed_delay;
            }
        }
        for (int node : m_unroute.targets()) m_router.unroute_sink(node, m_record.rowclock_per_region);
        for (unsigned rowclock : m_unroute.freed_rowclocks())
            if (!(reserve && rowclock == m_rowclock) && m_router.find_re_id(rowclock) == -1)
                m_impl.device.m_counter.restore_delayed_rowclock(rowclock, m_route_info);
        if (routes && m_head.takes_rowclock && !m_head.delayed) {
            const short region = m_impl.device.m_clock_region_lookup.get_clock_region(m_rowclock, m_route_info);
            if (m_record.rowclock_per_region.find(region) == m_record.rowclock_per_region.end())
                m_record.rowclock_per_region[region] = int(m_rowclock);
        }
        for (const ROUTE_CALL& call : m_calls) {
            if (!call.path.empty()) {
                m_router.route_iterms_through_gids(call.iterms, call.waypoints);
                continue;
            }
            lchip_debug(
                "Rowclock move of %s to rowclock %u: no route through the waypoints, %d clock inputs left "
                "unrouted",
                m_input->get_my_node()->get_hierarchical_name().c_str(), m_rowclock, int(call.iterms.size()));
        }
    }

    bool is_routed_after_unroute(unsigned gid) const { return gid != NO_GID && m_unroute.node_after(gid) != -1; }

private:
    LCHIP_HIPI_MANAGER::IMPL& m_impl;
    LCHIP_ROWCLK_ROUTER& m_router;
    const CDB_RE_ROUTING& m_routing;
    const DYGR_ROUTE_INFO* m_route_info;
    CDB_ATOM_ITERM* m_input;
    unsigned m_rowclock;
    const CDB_ATOM_OTERM* m_source;
    LCHIP_HIPI_CLOCK_RESOURCE& m_record;
    UNROUTE_PLAN m_unroute;
    HEAD m_head;
    std::vector<ROUTE_CALL> m_calls;
    unsigned m_routed_rowclock = NO_GID;
    int m_routed_delay = 0;
};

// The router takes the inputs as the routing records them; the move only lists them as const.
CDB_ATOM_ITERM* as_routed(const CDB_ATOM_ITERM* iterm) { return const_cast<CDB_ATOM_ITERM*>(iterm); }

std::vector<CDB_ATOM_ITERM*> input_then(CDB_ATOM_ITERM* input, const std::vector<const CDB_ATOM_ITERM*>& list) {
    std::vector<CDB_ATOM_ITERM*> iterms{input};
    for (const CDB_ATOM_ITERM* iterm : list) iterms.push_back(as_routed(iterm));
    return iterms;
}

// The LAB clocks of the LAB whose LAB clock `labclk` is; `labclk` must be one of them.
LAB_CLOCKS lab_clocks_of(const DYGR_ROUTE_INFO* route_info, unsigned labclk, int line) {
    LAB_CLOCKS lab;
    const DYGR_ROUTE_ELEMENT* element = lchip_hipi_element_of(route_info, labclk) == DEV_ELEMENT_NONE
                                            ? nullptr
                                            : route_info->get_dygr_route_element(labclk);
    if (element != nullptr) {
        lab.x = element->get_x();
        lab.y = element->get_y();
        lab.clka = lchip_get_lab_clock_port_gid(lab.x, lab.y, route_info, "CLKA");
        lab.clkb = lchip_get_lab_clock_port_gid(lab.x, lab.y, route_info, "CLKB");
    }
    if (element == nullptr || !(labclk == lab.clka || labclk == lab.clkb))
        LCHIP_INTERNAL_ERROR_LINE("old_labclk == clka_gid || old_labclk == clkb_gid", line);
    return lab;
}

int routed_count(const LCHIP_ROWCLK_ROUTER& router, const LAB_CLOCKS& lab) {
    return int(router.find_re_id(lab.clka) != -1) + int(router.find_re_id(lab.clkb) != -1);
}

// The LAB record after a move off the LAB clock `old`: a LAB clock routed beside it
// now carries the signal on both, one routed no more gives the signal up.
void update_lab_record(LCHIP_HIPI_MANAGER::IMPL& impl, const LAB_CLOCKS& lab, unsigned old, int before) {
    ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>& labs = impl.labclk_resources;
    if (lab.x >= labs.num_rows() || lab.y >= labs.num_cols()) return;  // no LAB records (family 51)
    const int after = routed_count(*impl.router, lab);
    if (after == before) return;
    LCHIP_HIPI_LABCLK_RESOURCE& record = labs(lab.x, lab.y);
    if (after == 2)
        record.same_signal_on_both = 1;
    else
        record.release_labclk(int(old));
}

// The first rowclock above a node; NO_GID when the walk meets none.
unsigned rowclock_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    for (int n = node; n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry) && lchip_hipi_is_rowclock_element(route_info, unsigned(entry)))
            return unsigned(entry);
    }
    return NO_GID;
}

}  // namespace

int LCHIP_HIPI_MANAGER::get_same_rowclock_shared_iterms(CDB_ATOM_ITERM* input,
                                                        std::vector<const CDB_ATOM_ITERM*>& out) const {
    LCHIP_REQUIRE(input && m_impl->chip_db_entry);
    const CDB_RE_ROUTING& routing = m_impl->chip_db_entry->get_routing();
    const DYGR_ROUTE_INFO* route_info = m_impl->route_info;
    const CDB_ATOM_NODE* atom = input->get_my_node();
    const unsigned location = atom->get_location_index();

    if (atom->is_lab_ff() && lchip_hipi_is_place_location(location)) {
        const int first = routing.get_iterm_node(input);
        if (first == -1) return -1;
        const int parent = routing.get_parent(first);
        const DYGR_PLACE_BLOCK* block = m_impl->place_info->get_place_block(location);
        LCHIP_REQUIRE(block);
        const int x = block->get_x(), y = block->get_y(), z = block->get_z();
        // Read without inserting: an entry made here would answer later slot lookups.
        const auto own = m_impl->lab_sublocations.find(z);
        const LAB::LAB_SUBLOCATION_INFO& s = own == m_impl->lab_sublocations.end() ? NO_SUBLOCATION : own->second;
        const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
        bool partners = false;
        if (s.kind != LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER) {
            std::vector<CDB_ATOM_NODE*> atoms;
            PLACE_DB::get().get_atoms_at({x, y}, atoms, /*include_flagged=*/true);
            const auto at_lab_clock_site = std::find_if(atoms.begin(), atoms.end(), [&](const CDB_ATOM_NODE* a) {
                const DEV_ELEMENT_ENUM element = lchip_hipi_element_of(route_info, a->get_location_index());
                return element == DEV_ELEMENT_HIPI_SITE || element == DEV_ELEMENT_MUX_STOP_A;
            });
            const CDB_ATOM_ITERM* site_clock =
                at_lab_clock_site == atoms.end() ? nullptr : clock_input_of(*at_lab_clock_site);
            partners = at_lab_clock_site == atoms.end() ||
                       (site_clock != nullptr && site_clock->get_source(CDB_TRAVERSE_LEAVES) == source);
        }
        if (partners) {
            // The registers of the same half ALE; one of another clock does not share the branch.
            for (const auto& [key, info] : m_impl->lab_sublocations) {
                if (key == z || info.kind == LAB::LAB_SUBLOCATION_KIND_COMBINATIONAL ||
                    info.half_index != s.half_index || info.ale_index != s.ale_index)
                    continue;
                const unsigned partner_location =
                    m_impl->place_info->get_location_index(DEV_ELEMENT_LAB_SUBLOCATION, x, y, key);
                const CDB_ATOM_NODE* partner =
                    partner_location == NO_GID ? nullptr : PLACE_DB::get().get_atom(partner_location);
                const CDB_ATOM_ITERM* clock = partner ? clock_input_of(partner) : nullptr;
                if (clock && !routing.get_iterm_nodes(clock).empty() &&
                    clock->get_source(CDB_TRAVERSE_LEAVES) == source)
                    out.push_back(clock);
            }
            return parent;
        }
        if (parent != -1)
            for (int child : routing.children(parent))
                if (const CDB_ATOM_ITERM* other = lchip_hipi_input_term_of(routing, child); other && other != input)
                    out.push_back(other);
        return parent;
    }

    if (lchip_hipi_is_routing_element_location(location) &&
        lchip_hipi_is_labclk_fed_mux(route_info, lchip_get_first_hipi_clk_mux(location))) {
        const int labclk = lchip_hipi_find_labclk_node_of_iterm(routing, input, route_info);
        if (labclk == -1) LCHIP_INTERNAL_ERROR_LINE("labclk_re_id != ZGL::INVALID_ID", SHARED_NO_LABCLK_LINE);
        for (int child : routing.children(labclk)) {
            if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(child))) {
                for (auto leaf = routing.begin_leaves(child); leaf != routing.end_leaves(); ++leaf) {
                    const CDB_ATOM_ITERM* other = lchip_hipi_input_term_of(routing, *leaf);
                    if (other && other != input && (out.empty() || out.back() != other)) out.push_back(other);
                }
            } else if (const CDB_ATOM_ITERM* other = lchip_hipi_input_term_of(routing, child);
                       other && other->get_my_node()->is_mlab()) {
                out.push_back(other);
            }
        }
        return labclk;
    }

    const std::vector<int> nodes = nodes_of(routing, input);
    if (nodes.empty()) return -1;
    ZTL::DENSE_HASH_SET<const CDB_ATOM_ITERM*> listed;
    int branch = -1;
    for (int node : nodes) {
        branch = routing.get_parent(node);
        if (branch == -1) LCHIP_INTERNAL_ERROR_LINE("parent_id != ZGL::INVALID_ID", SHARED_NO_PARENT_LINE);
        while (has_single_fanin(route_info, routing.get_entry(branch)) && routing.get_parent(branch) != -1)
            branch = routing.get_parent(branch);
        for (auto leaf = routing.begin_leaves(branch); leaf != routing.end_leaves(); ++leaf)
            if (const CDB_ATOM_ITERM* iterm = lchip_hipi_input_term_of(routing, *leaf);
                iterm && listed.insert(iterm).second)
                out.push_back(iterm);
    }
    return branch;
}

std::vector<const CDB_ATOM_ITERM*> LCHIP_HIPI_MANAGER::move_iterm_to_rowclock(CDB_ATOM_ITERM* input,
                                                                              unsigned new_rowclock) {
    LCHIP_REQUIRE(input && m_impl->chip_db_entry && m_impl->route_info);
    IMPL& impl = *m_impl;
    const DYGR_ROUTE_INFO* route_info = impl.route_info;
    // The rowclock is checked before the context is made, so a refused call makes none.
    if (!lchip_hipi_is_rowclock_element(route_info, new_rowclock) ||
        impl.device.m_clock_region_lookup.get_clock_region(new_rowclock, route_info) < 0)
        LCHIP_INTERNAL_ERROR(msg_sprintf("Invalid rowclock_gid %u", new_rowclock).c_str());
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    ROWCLOCK_MOVE move(impl, router, input, new_rowclock, source);  // no record: std::out_of_range
    const CDB_RE_ROUTING& routing = impl.chip_db_entry->get_routing();
    auto refuse = [&](const std::string& reason) {
        lchip_debug("Rowclock move of %s to rowclock %u refused: %s",
                    input->get_my_node()->get_hierarchical_name().c_str(), new_rowclock, reason.c_str());
        return std::vector<const CDB_ATOM_ITERM*>();
    };
    // Joining a rowclock that carries another clock would short the two.
    if (router.find_re_id(new_rowclock) != -1 && !router.is_routed_from(source, new_rowclock))
        return refuse("the rowclock carries another clock");
    move.read_routed_delay();

    const CDB_ATOM_NODE* atom = input->get_my_node();
    const unsigned location = atom->get_location_index();
    std::vector<const CDB_ATOM_ITERM*> list;
    enum class KIND { LAB_REGISTER, LABCLK_FED, GENERAL };
    KIND kind = KIND::GENERAL;
    if (atom->is_lab_ff() && lchip_hipi_is_place_location(location))
        kind = KIND::LAB_REGISTER;
    else if (lchip_hipi_is_routing_element_location(location) &&
             lchip_hipi_is_labclk_fed_mux(route_info, lchip_get_first_hipi_clk_mux(location)))
        kind = KIND::LABCLK_FED;

    LAB_CLOCKS lab;
    unsigned old_labclk = NO_GID;
    int before = 0;
    LABCLK_ALLOCATION allocation = LABCLK_ALLOCATION::UNALLOCATED;
    if (kind == KIND::LAB_REGISTER) {
        const int branch = get_same_rowclock_shared_iterms(input, list);
        if (branch == -1) LCHIP_INTERNAL_ERROR_LINE("labclk_re_id != ZGL::INVALID_ID", LAB_REGISTER_NO_LABCLK_LINE);
        old_labclk = unsigned(routing.get_entry(branch));
        lab = lab_clocks_of(route_info, old_labclk, LAB_REGISTER_NOT_LABCLK_LINE);
        before = routed_count(router, lab);
        const unsigned routed = get_routed_rowclock(input).first;
        lchip_hipi_collect_iterms_sharing_parent(input, list, int(routed), int(new_rowclock), route_info, routing);
        move.unroute(input);
        for (const CDB_ATOM_ITERM* iterm : list) move.unroute(iterm);
        move.plan_head(LAB_REGISTER_OUTSIDE_LINE);
        // The other LAB clock, unless another rowclock than the new one feeds it.
        const unsigned other = old_labclk == lab.clka ? lab.clkb : lab.clka;
        unsigned labclk = other == NO_GID ? old_labclk : other;
        if (const int node = move.unroute_plan().node_after(other); node != -1) {
            const unsigned feeding = rowclock_above(routing, route_info, node);
            if (feeding != NO_GID && feeding != new_rowclock) labclk = old_labclk;
        }
        move.add_route(input_then(input, list), move.waypoints({labclk}));
    } else if (kind == KIND::LABCLK_FED) {
        get_same_rowclock_shared_iterms(input, list);
        old_labclk = lchip_hipi_find_labclk_gid_of_iterm(routing, input, route_info);
        lab = lab_clocks_of(route_info, old_labclk, LABCLK_FED_NOT_LABCLK_LINE);
        before = routed_count(router, lab);
        move.unroute(input);
        for (const CDB_ATOM_ITERM* iterm : list) move.unroute(iterm);
        move.plan_head(LABCLK_FED_OUTSIDE_LINE);
        const unsigned labclk = move.is_routed_after_unroute(lab.clka) ? lab.clkb : lab.clka;
        const CGA_INTERFACE* cga = cga_current_interface();
        // Each input gets its own route through the inversion and delay taps it needs.
        for (CDB_ATOM_ITERM* iterm : input_then(input, list)) {
            const CDB_ATOM_NODE* reg = iterm->get_my_node();
            const unsigned mux = lchip_get_first_hipi_clk_mux(reg->get_location_index());
            ZTL_SMALL_VECTOR<unsigned> waypoints = move.waypoints({labclk});
            // An input that hangs below the LAB clock itself (an MLAB) returns there.
            if (mux != NO_GID) {
                if (iterm->is_inverted())
                    waypoints.push_back(lchip_hipi_get_labclk_inversion_gid(lab.x, lab.y, labclk, route_info));
                if (const int width = lchip_hipi_pulse_width(cga, reg); width != 0)
                    waypoints.push_back(lchip_hipi_get_labclk_delay_gid(lab.x, lab.y, width, labclk, route_info));
                waypoints.push_back(mux);
            }
            move.add_route({iterm}, waypoints);
        }
        allocation = labclk == lab.clka ? LABCLK_ALLOCATION::CLKA : LABCLK_ALLOCATION::CLKB;
    } else {
        // Every leaf below the branches the input's routing climbs to, each once; virtual
        // leaves anchor routing that is not the move's and stay.
        ZTL::DENSE_HASH_SET<int> leaves;
        ZTL::DENSE_HASH_SET<const CDB_ATOM_ITERM*> listed;
        ZTL_HASH_LITE<unsigned, std::vector<CDB_ATOM_ITERM*>> by_parent;
        for (int node : nodes_of(routing, input)) {
            int branch = routing.get_parent(node);
            if (branch == -1) LCHIP_INTERNAL_ERROR_LINE("parent_id != ZGL::INVALID_ID", GENERAL_NO_PARENT_LINE);
            while (has_single_fanin(route_info, routing.get_entry(branch)) && routing.get_parent(branch) != -1)
                branch = routing.get_parent(branch);
            for (auto it = routing.begin_leaves(branch); it != routing.end_leaves(); ++it) {
                const int leaf = *it;
                if (routing.get_entry(leaf) == -1 || !leaves.insert(leaf).second) continue;
                if (const CDB_ATOM_ITERM* iterm = lchip_hipi_input_term_of(routing, leaf)) {
                    const int parent_entry = routing.get_entry(routing.get_parent(leaf));
                    // An input hung from no device element has no gid to return to: it stays.
                    if (!CDB_RE_ROUTING::is_routing_element(parent_entry)) continue;
                    by_parent[unsigned(parent_entry)].push_back(as_routed(iterm));
                    if (listed.insert(iterm).second) list.push_back(iterm);
                }
                move.unroute_node(leaf);
            }
        }
        move.plan_head(GENERAL_OUTSIDE_LINE);
        for (const auto& [gid, inputs] : by_parent) {
            const ZTL_SMALL_VECTOR<unsigned> waypoints =
                lchip_hipi_build_labclk_waypoints(move.head().gids, std::vector<CDB_ATOM_ITERM*>(inputs), gid,
                                                  route_info, impl.labclk_resources, impl.use_local_clock_source);
            move.add_route(inputs, waypoints);
        }
    }
    if (const std::string conflict = move.find_conflict(); !conflict.empty()) return refuse(conflict);
    move.apply();
    if (kind == KIND::GENERAL) return list;
    ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>& labs = impl.labclk_resources;
    if (kind == KIND::LABCLK_FED && lab.x < labs.num_rows() && lab.y < labs.num_cols())
        labs(lab.x, lab.y).labclk_allocation = allocation;
    update_lab_record(impl, lab, old_labclk, before);
    return list;
}
