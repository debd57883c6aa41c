// Hipi clock routing for a flow step that has no hipi manager of its own (the
// spineless flow): a copy of a chip entry's routing to which every hipi register
// whose clock input has no routing yet gets its clock, from the rowclock that drives
// its hipi clock mux down to the input. The call keeps short-lived resource tables of
// the manager's kinds, so that P-mux fanins and LAB clocks are chosen as the manager
// chooses them. The entry, its routing and its netlist are only read.
//
// A new path joins the copy at the deepest of its gids the copy routes already below a
// rowclock (or that an earlier path of the call added), but only in a tree of the
// register's own clock: its source's tree, or a virtual source the call started for that
// clock. A path that would join another clock's tree is not written, as a path the route
// graph does not have is not. A register whose route lacks a hipi mux, a rowclock above
// it, a P-mux fanin or a LAB clock element is passed over before anything is recorded.
#include <tuple>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cdb_re_routing_modifier.h"
#include "cga_interface.h"
#include "cut_atom_util.h"
#include "dbcm_bundle.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lblk_lab.h"
#include "lchip_clock_region_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_router_path.h"
#include "zsym.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The fixed lines these internal errors are reported at.
constexpr int DEV_DEVICE_LINE = 3888;
constexpr int DEV_DIE_INFO_LINE = 3890;
constexpr int DIE_INFO_LINE = 3892;
constexpr int PLACE_INFO_LINE = 3894;
constexpr int ROUTE_INFO_LINE = 3896;

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

using GID_MAP = ZTL::DENSE_HASH_MAP<unsigned, int>;
// The virtual roots the path builder started, each with the clock source it was started for.
using VIRTUAL_SOURCES = ZTL::DENSE_HASH_MAP<int, const CDB_ATOM_OTERM*>;

// The clock source whose tree holds the node: the output term of its root, or the
// source a virtual root was started for by this builder; null for any other root.
const CDB_ATOM_OTERM* tree_source(const CDB_RE_ROUTING& routing, int node, const VIRTUAL_SOURCES& virtual_sources) {
    for (int parent = routing.get_parent(node); parent != -1; parent = routing.get_parent(parent)) node = parent;
    const int entry = routing.get_entry(node);
    if (entry == -1) {
        const auto it = virtual_sources.find(node);
        return it == virtual_sources.end() ? nullptr : it->second;
    }
    if (entry < 0 || !routing.port_info[std::size_t(entry)].is_output_atom_port()) return nullptr;
    return routing.get_node(node).get_oterm();
}

// The route through the waypoints, first waypoint first; false when some leg has no
// route-graph path.
bool join_waypoints(const ZTL_SMALL_VECTOR<unsigned>& waypoints, const DYGR_ROUTE_INFO* route_info,
                    std::vector<unsigned>& path) {
    static const ZTL::DENSE_HASH_SET<unsigned> nothing_excluded;
    path.assign(1, waypoints[0]);
    for (std::size_t i = 1; i < waypoints.size(); ++i) {
        path.pop_back();  // the leg starts with it again
        if (!lchip_find_route_graph_path(route_info, path, waypoints[i - 1], waypoints[i], nothing_excluded))
            return false;
    }
    return true;
}

void append_clock_path(const ZTL_SMALL_VECTOR<unsigned>& waypoints, const DYGR_ROUTE_INFO* route_info,
                       CDB_ATOM_ITERM* sink, CDB_RE_ROUTING_MODIFIER* modifier, GID_MAP& gid_map,
                       VIRTUAL_SOURCES& virtual_sources) {
    LCHIP_REQUIRE(route_info && sink && modifier);
    if (waypoints.empty()) return;
    for (unsigned gid : waypoints)
        if (route_info->get_dygr_route_element(gid) == nullptr) return;
    std::vector<unsigned> path;
    if (!join_waypoints(waypoints, route_info, path)) return;

    // The deepest gid already routed is where the path joins; only the gids after it are new.
    int attachment = -1;
    std::size_t first_new = 0;
    for (std::size_t i = path.size(); i-- > 0;) {
        const auto it = gid_map.find(path[i]);
        if (it == gid_map.end()) continue;
        attachment = it->second;
        first_new = i + 1;
        break;
    }
    const CDB_ATOM_OTERM* source = sink->get_source(CDB_TRAVERSE_LEAVES);
    if (attachment != -1 &&
        (source == nullptr || tree_source(modifier->get_routing(), attachment, virtual_sources) != source))
        return;
    // Two legs of a route graph with cycles may meet again; one gid never goes on two nodes.
    for (std::size_t i = first_new; i < path.size(); ++i)
        for (std::size_t j = i + 1; j < path.size(); ++j)
            if (path[i] == path[j]) return;

    if (attachment == -1) {
        attachment = modifier->insert_virtual_source();
        virtual_sources.emplace(attachment, source);
    }
    int current = modifier->insert_sink(attachment, sink, false);
    for (std::size_t i = path.size(); i-- > first_new;) {
        current = modifier->insert_wire_as_parent(current, int(dygr_node_of_gid(path[i])));
        gid_map.emplace(path[i], current);
    }
}

// Every device gid of the routing below a rowclock (the rowclock included), with its
// node: the points where new paths may join. Rowclocks are elements 311, or on a device
// without them the sector-clock muxes.
GID_MAP rowclock_subtree_gids(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    const DEV_ELEMENT_ENUM rowclock = route_info->gids(DEV_ELEMENT_ROWCLK).empty()
                                          ? dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"))
                                          : DEV_ELEMENT_ROWCLK;
    GID_MAP gid_map;
    for (auto it = routing.begin_preorder(); it != routing.end_preorder();) {
        const int entry = routing.get_entry(*it);
        if (!CDB_RE_ROUTING::is_routing_element(entry) ||
            lchip_hipi_element_of(route_info, unsigned(entry)) != rowclock) {
            ++it;
            continue;
        }
        // The subtree in one go; the walk goes on after it.
        const int end = routing.get_next_after_subtree(*it);
        for (; *it != end; ++it) {
            const int e = routing.get_entry(*it);
            if (CDB_RE_ROUTING::is_routing_element(e)) gid_map.emplace(unsigned(e), *it);
        }
    }
    return gid_map;
}

// One call: the device objects, the resource tables (in a manager record of their own,
// which no manager owns), the empty router context the P-mux choice reads, and the
// state of the paths written so far.
struct SPINELESS_FLOW {
    const CDB_RE_ROUTING& entry_routing;
    DEV_FAMILY_ENUM family = DEV_FAMILY_NONE;
    const CGA_INTERFACE* cga = nullptr;
    LCHIP_HIPI_MANAGER::IMPL tables;
    LCHIP_ROWCLK_ROUTER router;  // never initialised: every gid reads as unrouted
    VIRTUAL_SOURCES virtual_sources;

    explicit SPINELESS_FLOW(const CDB_CHIP_DB_ENTRY* entry);
    void route_register(CDB_ATOM_NODE* atom, CDB_RE_ROUTING_MODIFIER& modifier, GID_MAP& gid_map);
};

SPINELESS_FLOW::SPINELESS_FLOW(const CDB_CHIP_DB_ENTRY* entry) : entry_routing(entry->get_routing()) {
    DEV_DEVICE* dev_device = DMGR_UTILITY::get_current_device();
    if (!dev_device) LCHIP_INTERNAL_ERROR_LINE("dev_device", DEV_DEVICE_LINE);
    DEV_DIE_INFO* dev_die_info = dev_device->get_die_info();
    if (!dev_die_info) LCHIP_INTERNAL_ERROR_LINE("dev_die_info", DEV_DIE_INFO_LINE);
    tables.die_info = dev_die_info->get_dygr_die_info();
    if (!tables.die_info) LCHIP_INTERNAL_ERROR_LINE("die_info", DIE_INFO_LINE);
    tables.place_info = tables.die_info->get_place_info();
    if (!tables.place_info) LCHIP_INTERNAL_ERROR_LINE("place_info", PLACE_INFO_LINE);
    tables.route_info = tables.die_info->get_route_info();
    if (!tables.route_info) LCHIP_INTERNAL_ERROR_LINE("route_info", ROUTE_INFO_LINE);
    tables.netlist = entry->get_atom_netlist();
    if (!tables.netlist) LCHIP_INTERNAL_ERROR("netlist");
    tables.hipi_util = HIPI::UTIL(dev_device);
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    if (!bundle) LCHIP_INTERNAL_ERROR("dbcm_bundle");
    tables.lab_sublocations = LAB::INFO(bundle->get_device()).get_lab_sublocation_info();
    family = DEV_FAMILY_ENUM(entry->get_base_family_enum());
    cga = cga_current_interface();
    if (family != DEV_FAMILY_VESKAR) lchip_hipi_build_lab_grid(tables);
}

void SPINELESS_FLOW::route_register(CDB_ATOM_NODE* atom, CDB_RE_ROUTING_MODIFIER& modifier, GID_MAP& gid_map) {
    const DYGR_ROUTE_INFO* route_info = tables.route_info;
    const unsigned location = atom->get_location_index();
    if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom) || location == CDB_ATOM_UNPLACED) return;
    CDB_ATOM_ITERM* input = atom->get_input_term_by_type(DB_PORT_CLK, 0);
    if (!input || !input->is_connected(false) || !entry_routing.get_iterm_nodes(input).empty()) return;

    // Everything the route needs that the tables do not decide, checked before the tables
    // record the register: a -1 among the waypoints has no path.
    const unsigned mux = lchip_get_first_hipi_clk_mux(location);
    if (mux == NO_GID) return;
    const unsigned rowclock = lchip_find_rowclock_re_gid_driving_mux(route_info, mux);
    if (rowclock == NO_GID) return;
    const LCHIP_HIPI_SIGNAL signal{input->get_source(CDB_TRAVERSE_FLAT), input->is_inverted()};
    const int pulse_width = lchip_hipi_pulse_width(cga, atom);
    const bool pulsed = family == DEV_FAMILY_KW29 && pulse_width != 0;
    const bool lab_clock_mux = lchip_hipi_element_of(route_info, mux) == DEV_ELEMENT_LAB_CLK;
    const bool labclk_fed = !lab_clock_mux && lchip_hipi_is_labclk_fed_mux(route_info, mux);
    int x = -1, y = -1;
    if (lab_clock_mux || labclk_fed) std::tie(x, y) = lchip_hipi_find_labclk_location(route_info, mux);

    ZTL_SMALL_VECTOR<unsigned> waypoints{rowclock};
    if (lab_clock_mux) {
        if (tables.labclk_resources.empty()) LCHIP_INTERNAL_ERROR("LAB clock hipi mux without LAB clock records");
        if (tables.labclk_resources(x, y).clka_gid == -1) return;
    } else {
        if (labclk_fed) {
            // A record that holds no signal yet: the LAB's CLKB.
            const unsigned labclk =
                unsigned(LCHIP_HIPI_LABCLK_RESOURCE(x, y, route_info).choose_labclk(signal, /*prefer_clka=*/false));
            if (labclk == NO_GID) return;
            waypoints.push_back(labclk);
            if (signal.second) waypoints.push_back(lchip_hipi_get_labclk_inversion_gid(x, y, labclk, route_info));
            if (pulsed) waypoints.push_back(lchip_hipi_get_labclk_delay_gid(x, y, pulse_width, labclk, route_info));
        }
        if (lchip_hipi_first_fanin(route_info, lchip_hipi_get_pmux_select_gid(route_info, mux)) == NO_GID) return;
    }
    for (unsigned gid : waypoints)
        if (gid == NO_GID) return;

    const LCHIP_HIPI_PLACED_SIGNAL placed{signal, {lchip_hipi_get_clock_source(signal.first), signal.second}, {}};
    lchip_hipi_place_in_resources(tables, placed, tables.gid_info(location));
    if (lab_clock_mux) {
        waypoints.push_back(unsigned(tables.labclk_resources(x, y).choose_labclk(signal, /*prefer_clka=*/false)));
    } else {
        waypoints.push_back(
            lchip_hipi_choose_pmux_fanin(route_info, signal, mux, tables.pmux_index, tables.pmux_resources,
                                         tables.gid_signal_usages, tables.pmux_pair_index, tables.pmux_pair_resources,
                                         /*prefer_preserved_fanin=*/false, pulsed, tables.clock_resources, router));
        waypoints.push_back(mux);
    }
    append_clock_path(waypoints, route_info, input, &modifier, gid_map, virtual_sources);
}

}  // namespace

void lchip_hipi_append_clock_path(const ZTL_SMALL_VECTOR<unsigned>& waypoints, const DYGR_ROUTE_INFO* route_info,
                                  CDB_ATOM_ITERM* sink, CDB_RE_ROUTING_MODIFIER* modifier,
                                  ZTL::DENSE_HASH_MAP<unsigned, int>& gid_map) {
    VIRTUAL_SOURCES none;
    append_clock_path(waypoints, route_info, sink, modifier, gid_map, none);
}

CDB_RE_ROUTING lchip_create_hipi_clock_routing_for_spineless_flow(const CDB_CHIP_DB_ENTRY* entry) {
    if (!entry) LCHIP_INTERNAL_ERROR("chip_db_entry");
    SPINELESS_FLOW flow(entry);
    CDB_RE_ROUTING result(entry->get_routing());
    {
        CDB_RE_ROUTING_MODIFIER modifier(result, LCHIP_MODIFIER_SPINELESS_FLOW);
        GID_MAP gid_map = rowclock_subtree_gids(result, flow.tables.route_info);
        for (CDB_ATOM_NODE* atom : flow.tables.netlist->nodes(CDB_TRAVERSE_LEAVES))
            flow.route_register(atom, modifier, gid_map);
    }  // the transaction ends here, so the copy is complete
    return result;
}
