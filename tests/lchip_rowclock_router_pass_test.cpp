// The rowclock routing pass, unrouting, and the sector-level clock gates: what the
// pass gives each kind of destination, what it leaves to its last step, the
// rowclocks drawn for the readback clock and the routing constraints, the gates'
// rewiring and routing, and a randomized property test of the whole pass on
// synthetic devices.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clock_routing_builder.h"
#include "hdb_derived_option.h"
#include "lchip_rowclock_router_path.h"
#include "lchip_rowclock_routing.h"
#include "read_file.h"
#include "rowclock_router_fixture.h"
#include "scoped_working_directory.h"

namespace {

constexpr int READBACK_CLOCK_OPTION = 1200;

bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RowclockPass : public RowclockRouterTest {
protected:
    void SetUp() override {
        RowclockRouterTest::SetUp();
        HDB_OPTION_STORE::instance().clear();
        lchip_rowclock_router_reset_process_state_for_tests();
    }
    void TearDown() override {
        HDB_OPTION_STORE::instance().clear();
        lchip_rowclock_router_reset_process_state_for_tests();
        RowclockRouterTest::TearDown();
    }
};

// ---------------------------------------------------------------- what a routing looks like

const DYGR_ROUTE_INFO* route_info_of(const CDB_RE_ROUTING& routing) { return routing.get_dygr_route_info(); }

unsigned gid_of(const CDB_RE_ROUTING& routing, int node) {
    const int entry = routing.get_entry(node);
    return CDB_RE_ROUTING::is_routing_element(entry) ? unsigned(entry) : DEV_ILLEGAL_GLOBAL_ID;
}

// "I:<node>:<port type>", "O:<term path>", "V" or the gid.
std::string label_of(const CDB_RE_ROUTING& routing, int node) {
    const int entry = routing.get_entry(node);
    if (entry == -1) return "V";
    if (entry < 0) return std::to_string(unsigned(entry));
    if (routing.port_info[entry].is_output_atom_port()) return "O:" + routing.get_node(node).get_oterm()->get_string_hpath();
    const CDB_ATOM_ITERM* iterm = routing.get_node(node).get_iterm();
    return "I:" + iterm->get_my_node()->get_hierarchical_name() + ":" + std::to_string(iterm->get_port_type());
}

// Every node as the path of labels from its root: equal lists are the same forest
// whatever the node ids and sibling orders.
std::vector<std::string> canonical_forest(const CDB_RE_ROUTING& routing) {
    std::vector<std::string> paths;
    for (int n : routing.nodes()) {
        if (routing.is_connection(n)) continue;
        std::string path = label_of(routing, n);
        for (int p = routing.get_parent(n); p != -1; p = routing.get_parent(p)) path = label_of(routing, p) + "/" + path;
        paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool is_device_edge(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to) {
    for (auto it = route_info->begin_fanout_gids(from), end = route_info->end_fanout_gids(from); it != end; ++it)
        if (dygr_gid_of_node((*it).to) == to) return true;
    return false;
}

// The first link between two device nodes that is no edge of the device, "" when none.
std::string non_device_link(const CDB_RE_ROUTING& routing) {
    for (int n : routing.nodes()) {
        const int p = routing.is_connection(n) ? -1 : routing.get_parent(n);
        if (p == -1) continue;
        const unsigned from = gid_of(routing, p), to = gid_of(routing, n);
        if (from != DEV_ILLEGAL_GLOBAL_ID && to != DEV_ILLEGAL_GLOBAL_ID && !is_device_edge(route_info_of(routing), from, to))
            return lchip_route_element_label(route_info_of(routing), from) + " -> " +
                   lchip_route_element_label(route_info_of(routing), to);
    }
    return "";
}

// The rowclocks on the way from a node up to its root.
std::vector<unsigned> rowclocks_above(const CDB_RE_ROUTING& routing, int node) {
    std::vector<unsigned> rowclocks;
    for (int n = node; n != -1; n = routing.get_parent(n))
        if (gid_of(routing, n) != DEV_ILLEGAL_GLOBAL_ID && route_info_of(routing)->is_rowclock_gid(gid_of(routing, n)))
            rowclocks.push_back(gid_of(routing, n));
    return rowclocks;
}

// The output term at the root of a node's tree, null for a virtual root.
const CDB_ATOM_OTERM* root_source(const CDB_RE_ROUTING& routing, int node) {
    const int root = lchip_get_routing_root(routing, node);
    const int entry = root == -1 ? -1 : routing.get_entry(root);
    if (entry < 0 || !routing.port_info[entry].is_output_atom_port()) return nullptr;
    return routing.get_node(root).get_oterm();
}

bool roots_are_all_sources(const CDB_RE_ROUTING& routing) {
    for (int n : routing.nodes())
        if (!routing.is_connection(n) && routing.raw_parent(n) == -1 && root_source(routing, n) == nullptr) return false;
    return true;
}

int element_index(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    return route_info->get_dygr_route_element(gid)->get_index();
}

// ---------------------------------------------------------------- fixtures

// A router fixture whose clocks the caller routes to their spine taps.
struct PASS_FIXTURE : ROUTER_FIXTURE {
    using ROUTER_FIXTURE::ROUTER_FIXTURE;
    std::vector<const CDB_ATOM_OTERM*> clocks;

    CDB_ATOM_OTERM* clock(const std::string& name) {
        CDB_ATOM_OTERM* clk = builder.global_clock(name);
        clocks.push_back(clk);
        return clk;
    }
    // The forest ids of each clock's routing, by clock.
    std::vector<SPINE_TAP_ROUTE> spine_tap_routes;
    void route_to_spine_taps() { spine_tap_routes = route_clocks_to_spine_taps(routing(), device, clocks); }
    // The node of clock i's spine tap in a sector.
    int tap_node(std::size_t i, std::size_t sector = 0) const { return spine_tap_routes.at(i).taps.at(sector); }
    static CDB_ATOM_ITERM* clock_input(CDB_ATOM_NODE* atom) {
        for (CDB_ATOM_ITERM* iterm : atom->iterms())
            if (iterm->is_global()) return iterm;
        return nullptr;
    }
    CDB_ATOM_NODE* dsp(CDB_ATOM_OTERM* clk, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* mac = builder.atom(CDB_ATOM_KIND::DSP_MAC, name);
        builder.clock(clk, mac);
        builder.place(mac, device.block_at(x, y)->block);
        return mac;
    }
    // A RAM clocked through its port-35 input (port 7 of a RAM is no clock destination).
    CDB_ATOM_NODE* ram(CDB_ATOM_OTERM* clk, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* ram = builder.atom(CDB_ATOM_KIND::RAM, name);
        builder.drive(clk, netlist.add_iterm(ram, DB_PORT_MLAB_CLK_A, "clka"), /*global=*/true);
        builder.place(ram, device.block_at(x, y)->block);
        return ram;
    }
    CDB_ATOM_NODE* periphery_register(CDB_ATOM_OTERM* clk, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* ff = placed_register(clk, x, y, name);
        ff->traits().must_be_in_periphery = true;
        return ff;
    }
    // A sector-level clock gate on gate site g of spine tap j of a sector, its input driven by clk.
    CDB_ATOM_NODE* gate(CDB_ATOM_OTERM* clk, int sector, int j, const std::string& name, int g = 0) {
        CDB_ATOM_NODE* gate = builder.sector_clock_gate(name, "group");
        builder.drive(clk, gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN), /*global=*/true);
        builder.place(gate, device.gate_site(sector, j, g)->block);
        return gate;
    }
    static CDB_ATOM_OTERM* gate_output(CDB_ATOM_NODE* gate) {
        return gate->get_output_term_by_type(DB_PORT_GATE_CLK_OUT);
    }
    // The routing constraint file gives clk the rowclocks (region, index).
    void constrain(const CDB_ATOM_OTERM* clk, std::vector<std::pair<int, int>> rowclocks) {
        RCF_DRL_NET net{clk->get_string_hpath(), {}};
        for (auto [region, k] : rowclocks) {
            const DYGR_ROUTE_ELEMENT* e = device.route_info->get_dygr_route_element(rowclock(region, k));
            net.routes.push_back(RCF_DRL_ROUTE({{e->get_element_enum(), e->get_x(), e->get_y(), e->get_z(), e->get_index()}}));
        }
        rcf_nets.push_back(std::move(net));
        RCF_DRL_STORE::instance().add_file("design.rcf", rcf_nets);
        RCF_DRL_STORE::instance().set_current_file("design.rcf");
    }
    std::vector<RCF_DRL_NET> rcf_nets;

    int sink_of(CDB_ATOM_NODE* atom) { return routing().get_iterm_node(clock_input(atom)); }
    // The rowclock above an atom's clock sink (exactly one expected).
    unsigned rowclock_of(CDB_ATOM_NODE* atom) {
        const int sink = sink_of(atom);
        EXPECT_NE(sink, -1) << atom->get_name();
        if (sink == -1) return DEV_ILLEGAL_GLOBAL_ID;
        const std::vector<unsigned> above = rowclocks_above(routing(), sink);
        EXPECT_EQ(above.size(), 1u) << atom->get_name();
        return above.empty() ? DEV_ILLEGAL_GLOBAL_ID : above.front();
    }
    unsigned parent_gid_of(CDB_ATOM_NODE* atom) { return gid_of(routing(), routing().get_parent(sink_of(atom))); }
};

// ---------------------------------------------------------------- the pass on ordinary destinations

// LAB registers, an MLAB, a DSP and a RAM of three clocks in four regions: each
// sink hangs below its block's port, one rowclock per source and region, taken in
// order, and every link is a device edge.
TEST_F(RowclockPass, EachDestinationHangsBelowItsPortAndItsSourcesRowclockOfTheRegion) {
    PASS_FIXTURE f(DEVICE_BUILDER(10, 4).columns("LLDRM").rowclock_regions(5, 2));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_OTERM* c = f.clock("c");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 0, 0, "a0");
    CDB_ATOM_NODE* a1 = f.placed_register(a, 0, 0, "a1");  // the same LAB: the same port
    CDB_ATOM_NODE* a2 = f.placed_register(a, 1, 1, "a2");  // the same region: the same rowclock
    CDB_ATOM_NODE* a3 = f.placed_register(a, 6, 3, "a3");
    CDB_ATOM_NODE* b0 = f.placed_register(b, 0, 0, "b0");
    CDB_ATOM_NODE* b1 = f.dsp(b, 2, 1, "b1");
    CDB_ATOM_NODE* b2 = f.ram(b, 3, 2, "b2");
    CDB_ATOM_NODE* c0 = f.builder.atom(CDB_ATOM_KIND::MLAB, "c0");
    f.builder.clock(c, c0);
    f.builder.place(c0, f.lab(4, 0).block);
    f.route_to_spine_taps();
    ASSERT_TRUE(lchip_route_rowclocks(f.chip.get(), /*read_rcf=*/true));

    EXPECT_EQ(f.routing().check_invariants(), "");
    EXPECT_EQ(non_device_link(f.routing()), "");
    EXPECT_EQ(f.routing().m_ended_transactions.back().name, "lchip_rowclock_router");
    // Sources in walk order take the region's rowclocks in index order.
    const struct {
        CDB_ATOM_NODE* atom;
        int region, k;
    } sinks[] = {{a0, 0, 0}, {a1, 0, 0}, {a2, 0, 0}, {a3, 3, 0}, {b0, 0, 1},
                 {b1, 0, 1}, {b2, 2, 0}, {c0, 0, 2}};
    for (const auto& s : sinks) {
        SCOPED_TRACE(s.atom->get_name());
        EXPECT_EQ(f.rowclock_of(s.atom), f.rowclock(s.region, s.k));
        EXPECT_EQ(root_source(f.routing(), f.sink_of(s.atom)), s.atom == b1 || s.atom == b2 || s.atom == b0 ? b
                                                                 : s.atom == c0                             ? c
                                                                                                            : a);
    }
    for (CDB_ATOM_NODE* ff : {a0, a1, a2, a3, b0, c0}) {
        const auto [x, y] = std::pair{f.device.place_info->get_place_block(ff->get_location_index())->get_x(),
                                      f.device.place_info->get_place_block(ff->get_location_index())->get_y()};
        const int n = (11 - element_index(f.device.route_info, f.rowclock_of(ff))) % 6;
        EXPECT_EQ(f.parent_gid_of(ff), f.lab(x, y).rowclk_bufs[n]) << ff->get_name();
        EXPECT_EQ(A2C_INTERFACE::get_instance()->get_atom_mapping(PASS_FIXTURE::clock_input(ff)),
                  std::vector<ZSYM>{ZSYM("rowclk_buf[" + std::to_string(n) + "]")});
    }
    EXPECT_EQ(f.routing().get_parent(f.sink_of(a0)), f.routing().get_parent(f.sink_of(a1)));
    EXPECT_EQ(f.parent_gid_of(b1), f.device.block_at(2, 1)->clock_port);
    EXPECT_EQ(f.parent_gid_of(b2), f.device.block_at(3, 2)->clock_port);
}

// A design without global clock inputs edits nothing; a source without spine
// taps is left alone; the dump switch writes both dumps either way.
TEST_F(RowclockPass, NothingToRouteEditsNothing) {
    SCOPED_WORKING_DIRECTORY directory;
    CFG_STORE::instance().set("lchip_rowclock_router_network_dump", "on");
    PASS_FIXTURE f;
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_NODE* local = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "local");
    f.builder.drive(a, local->get_input_term_by_type(DB_PORT_CLK));  // not global
    f.builder.place(local, f.lab(0, 0).block);
    CDB_ATOM_OTERM* untapped = f.builder.global_clock("untapped");
    f.placed_register(untapped, 1, 0, "ff");
    f.route_to_spine_taps();
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.dev(t.source(untapped), f.device.global_clocks[1]));
    }
    const std::vector<std::string> before = canonical_forest(f.routing());
    EXPECT_TRUE(lchip_route_rowclocks(f.chip.get(), true));
    EXPECT_EQ(canonical_forest(f.routing()), before);
    EXPECT_EQ(f.routing().m_ended_transactions.back(), (CDB_RE_TRANSACTION_RECORD{"lchip_rowclock_router", 0}));
    EXPECT_FALSE(read_file("lchip_pre_rcr_dump_routing.txt").empty());
    EXPECT_FALSE(read_file("lchip_post_rcr_dump_routing.txt").empty());
}

// What step 8 leaves to the last step: a periphery register is not routed, its
// existing routing becomes hard; one without routing hangs below a virtual node
// under the spine tap, or on a device of sector clock muxes under the source's
// mux of the region, one virtual node per source and region.
TEST_F(RowclockPass, PeripheryInputsAreAttachedBelowTheSectorClockLevel) {
    for (const bool sclkmux : {false, true}) {
        SCOPED_TRACE(sclkmux ? "SCLKMUX_RE" : "rowclocks");
        reset_router_host_state();
        DEVICE_BUILDER builder = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2);
        if (sclkmux) builder.rowclock_element(DEV_ELEMENT_SCLKMUX);
        PASS_FIXTURE f(builder);
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_NODE* ff = f.placed_register(a, 1, 0, "ff");
        CDB_ATOM_NODE* p0 = f.periphery_register(a, 2, 0, "p0");  // in ff's region
        CDB_ATOM_NODE* p1 = f.periphery_register(a, 3, 1, "p1");
        CDB_ATOM_NODE* p2 = f.periphery_register(a, 5, 2, "p2");  // a region of its own
        CDB_ATOM_NODE* p3 = f.periphery_register(a, 6, 3, "p3");
        CDB_ATOM_NODE* locked = f.periphery_register(a, 7, 0, "locked");
        f.route_to_spine_taps();
        {
            TREE_WRITER t(f.routing());
            t.sink(t.virtual_source(), PASS_FIXTURE::clock_input(locked));
        }
        f.chip->enable_crf_routing_constraint_nodes();
        ASSERT_TRUE(lchip_route_rowclocks(f.chip.get(), true));
        EXPECT_EQ(non_device_link(f.routing()), "");
        const CDB_RE_ROUTING& r = f.routing();
        const unsigned ff_rowclock = f.rowclock_of(ff);
        for (CDB_ATOM_NODE* p : {p0, p1, p2, p3}) {
            SCOPED_TRACE(p->get_name());
            const int sink = f.sink_of(p);
            ASSERT_NE(sink, -1);
            const int hang = r.get_parent(sink);
            EXPECT_EQ(r.get_entry(hang), -1);
            const unsigned above = gid_of(r, r.get_parent(hang));
            if (!sclkmux) {
                EXPECT_EQ(above, f.spine_tap(0));
            } else {
                EXPECT_EQ(f.device.route_info->get_dygr_route_element(above)->get_element_enum(), DEV_ELEMENT_SCLKMUX);
                EXPECT_EQ(above, p == p2 || p == p3 ? f.rowclock(3, 0) : ff_rowclock);
            }
            EXPECT_EQ(root_source(r, sink), a);
        }
        // One virtual node per source and region.
        EXPECT_EQ(r.get_parent(f.sink_of(p0)), r.get_parent(f.sink_of(p1)));
        EXPECT_EQ(r.get_parent(f.sink_of(p2)), r.get_parent(f.sink_of(p3)));
        EXPECT_EQ(r.get_parent(f.sink_of(p0)) == r.get_parent(f.sink_of(p2)), !sclkmux);
        const std::set<int>& hard = *f.chip->get_crf_routing_constraint_nodes_explicitly_marked_as_hard();
        EXPECT_EQ(hard.count(r.get_entry(f.sink_of(locked))), 1u);
        EXPECT_EQ(r.get_iterm_nodes(PASS_FIXTURE::clock_input(locked)).size(), 1u);
    }
}

// read_rcf false, or the read switch off: no routing-constraint rowclock applies.
TEST_F(RowclockPass, RoutingConstraintsApplyOnlyWhenReadAndAllowed) {
    const struct {
        const char* name;
        bool read_rcf;
        const char* read_switch;
        int k;
    } cases[] = {{"read", true, nullptr, 7}, {"not asked", false, nullptr, 0}, {"switched off", true, "off", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        lchip_rowclock_router_reset_process_state_for_tests();
        if (c.read_switch) CFG_STORE::instance().set("lchip_rowclock_router_read_rcf", c.read_switch);
        PASS_FIXTURE f;
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_NODE* ff = f.placed_register(a, 1, 0, "ff");
        f.constrain(a, {{0, 7}});
        f.route_to_spine_taps();
        ASSERT_TRUE(lchip_route_rowclocks(f.chip.get(), c.read_rcf));
        EXPECT_EQ(f.rowclock_of(ff), f.rowclock(0, c.k));
    }
}

// The exported entry points refuse a missing chip entry with an internal error.
TEST_F(RowclockPass, EntryPointsRefuseAMissingEntry) {
    ROUTER_FIXTURE f;
    const std::function<void()> calls[] = {
        [] { lchip_route_rowclocks(nullptr, true); },
        [] { lchip_unroute_rowclocks(nullptr); },
        [] { lchip_rewire_spine_tap_to_sector_level_clk_gate(nullptr); },
        [] { lchip_unwire_spine_tap_to_sector_level_clk_gate(nullptr); },
    };
    for (const auto& call : calls) EXPECT_NE(condition_of(call), "");
}

// ---------------------------------------------------------------- rowclocks drawn after the reservations

struct READBACK_CASE {
    const char* name;
    // Rowclock indexes of region 0 that b's existing routing holds.
    std::vector<int> b_holds;
    int readback_k;           // the readback clock's rowclock of region 0, -1: the pass stops
    const char* error_part;   // what the stop says
};

// The readback clock takes, in every region, the last rowclock of the first free
// one's group of six, drawn after every source has reserved its rowclocks: a
// later source's routing on the group's first rowclocks moves the draw to the
// next group, one on the drawn rowclock itself stops the pass.
TEST_F(RowclockPass, ReadbackClockDrawsAfterEveryReservation) {
    const READBACK_CASE cases[] = {
        {"nothing held", {}, 5, nullptr},
        {"the first group held by a later source", {0, 1, 2, 3, 4, 5}, 11, nullptr},
        {"the drawn rowclock held by a later source", {5}, -1, "is claimed by"},
    };
    for (const READBACK_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        HDB_OPTION_STORE::instance().clear();
        CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
        PASS_FIXTURE f;
        CDB_ATOM_OTERM* r = f.clock("readback");
        CDB_ATOM_OTERM* b = f.clock("b");
        HDB_OPTION_STORE::instance().set(r->get_instance_name(), READBACK_CLOCK_OPTION, 0);
        CDB_ATOM_NODE* r0 = f.placed_register(r, 1, 0, "r0");
        CDB_ATOM_NODE* r3 = f.placed_register(r, 5, 3, "r3");
        f.placed_register(b, 2, 1, "b0");
        f.route_to_spine_taps();
        {
            TREE_WRITER t(f.routing());
            for (int k : c.b_holds) t.virtual_sink(t.dev(f.tap_node(1), f.rowclock(0, k)));
        }
        const std::string error = condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); });
        if (c.readback_k < 0) {
            EXPECT_TRUE(has_text(error, c.error_part)) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(f.rowclock_of(r0), f.rowclock(0, c.readback_k));
        EXPECT_EQ(f.rowclock_of(r3), f.rowclock(3, 5));
        EXPECT_EQ(non_device_link(f.routing()), "");
    }
}

// Regions of four rowclocks have no last rowclock of a group of six to draw.
TEST_F(RowclockPass, ReadbackClockWithoutTheGroupsLastRowclockStops) {
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    PASS_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(4));
    CDB_ATOM_OTERM* r = f.clock("readback");
    HDB_OPTION_STORE::instance().set(r->get_instance_name(), READBACK_CLOCK_OPTION, 0);
    f.placed_register(r, 1, 0, "r0");
    f.route_to_spine_taps();
    EXPECT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }),
              "LCHIP_RCR_ERROR: Rowclock region 0 has no rowclock of index 5 for the emulation readback clock "
              "readback|outclk");
}

// A routing-constraint rowclock of an earlier source that a later source's routing
// holds is skipped (the later source keeps it) instead of stopping that source's
// reservation.
TEST_F(RowclockPass, RoutingConstraintRowclockHeldByALaterSourceIsSkipped) {
    PASS_FIXTURE f;
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 1, 0, "a0");
    CDB_ATOM_NODE* b0 = f.placed_register(b, 2, 0, "b0");
    f.constrain(a, {{0, 3}});
    f.route_to_spine_taps();
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.dev(f.tap_node(1), f.rowclock(0, 3)));
    }
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    EXPECT_EQ(f.rowclock_of(b0), f.rowclock(0, 3));
    EXPECT_EQ(f.rowclock_of(a0), f.rowclock(0, 0));
    EXPECT_TRUE(logged_containing("Routing-constraint rowclock " + std::to_string(f.rowclock(0, 3)) + " of a|outclk is skipped"));
}

// ---------------------------------------------------------------- other sources' routing

// Rowclocks k and k + 6 share their tap-offs and LAB clocks. In one column the
// second source takes the other tap-off; in one LAB the port is the first
// source's, and hanging the second there would join the clocks.
TEST_F(RowclockPass, RowclocksKAndK6ShareNoRoutingOfAnotherSource) {
    PASS_FIXTURE f;
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 1, 0, "a0");
    CDB_ATOM_NODE* b0 = f.placed_register(b, 1, 1, "b0");  // the same column and region
    f.constrain(b, {{0, 6}});
    f.route_to_spine_taps();
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    EXPECT_EQ(non_device_link(f.routing()), "");
    EXPECT_EQ(f.rowclock_of(a0), f.rowclock(0, 0));
    EXPECT_EQ(f.rowclock_of(b0), f.rowclock(0, 6));
    const CDB_RE_ROUTING& r = f.routing();
    auto tapoff_of = [&](CDB_ATOM_NODE* ff) { return gid_of(r, r.get_parent(r.get_parent(r.get_parent(f.sink_of(ff))))); };
    EXPECT_EQ(tapoff_of(a0), f.device.tapoff(0, 1, 0));
    EXPECT_EQ(tapoff_of(b0), f.device.tapoff(0, 1, 6));

    reset_router_host_state();
    PASS_FIXTURE g;
    a = g.clock("a");
    b = g.clock("b");
    g.placed_register(a, 1, 0, "a0");
    g.placed_register(b, 1, 0, "b0");  // the same LAB
    g.constrain(b, {{0, 6}});
    g.route_to_spine_taps();
    const std::string error = condition_of([&] { lchip_route_rowclocks(g.chip.get(), true); });
    EXPECT_EQ(error, "LCHIP_RCR_ERROR: Cannot route b0(7) of clock source b|outclk to port " +
                         std::to_string(g.lab(1, 0).rowclk_bufs[5]) + " (" +
                         lchip_route_element_label(g.device.route_info, g.lab(1, 0).rowclk_bufs[5]) +
                         "), which the routing of another clock source holds");
}

// On a device of sector clock muxes whose regions are full, an input left for the
// last step stays unrouted.
TEST_F(RowclockPass, InputOfAFullRegionStaysUnrouted) {
    PASS_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(1).rowclock_element(DEV_ELEMENT_SCLKMUX));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 1, 0, "a0");
    CDB_ATOM_NODE* p = f.periphery_register(b, 2, 0, "p");
    CDB_ATOM_NODE* q = f.periphery_register(b, 5, 0, "q");
    f.route_to_spine_taps();
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    EXPECT_EQ(f.rowclock_of(a0), f.rowclock(0, 0));
    EXPECT_EQ(f.sink_of(p), -1);
    EXPECT_EQ(f.rowclock_of(q), f.rowclock(1, 0));
}

// A register placed at a hipi site's gid (bit 31 set): its block is the one at the
// site's x and y, in the routing of a destination and in the last step.
TEST_F(RowclockPass, LocationOfAHipiSiteIsReadFromTheSitesElement) {
    PASS_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).hipi_sites_per_lab(2));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    f.builder.clock(a, ff);
    f.builder.place(ff, f.lab(5, 2).hipi_sites[1]);
    CDB_ATOM_NODE* p = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "p");
    p->traits().must_be_in_periphery = true;
    f.builder.clock(a, p);
    f.builder.place(p, f.lab(2, 1).hipi_sites[0]);
    f.route_to_spine_taps();
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    EXPECT_EQ(f.rowclock_of(ff), f.rowclock(3, 0));
    EXPECT_EQ(f.parent_gid_of(ff), f.lab(5, 2).rowclk_bufs[5]);
    const CDB_RE_ROUTING& r = f.routing();
    ASSERT_NE(f.sink_of(p), -1);
    EXPECT_EQ(gid_of(r, r.get_parent(r.get_parent(f.sink_of(p)))), f.spine_tap(0));
}

// A source of a family other than the readback clock's stops the pass at the draw.
TEST_F(RowclockPass, ReadbackSourceOnAnotherFamilyStops) {
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    PASS_FIXTURE f;
    CDB_ATOM_OTERM* r = f.clock("readback");
    HDB_OPTION_STORE::instance().set(r->get_instance_name(), READBACK_CLOCK_OPTION, 0);
    f.placed_register(r, 1, 0, "r0");
    f.route_to_spine_taps();
    // The readback sources come from the flow's entry (family 51); the pass runs on another entry.
    auto routing = std::make_unique<CDB_RE_ROUTING>(f.routing());
    CDB_CHIP_DB_ENTRY other(&f.netlist, std::move(routing), DEV_FAMILY_KW29);
    EXPECT_EQ(condition_of([&] { lchip_route_rowclocks(&other, true); }),
              "m_chip_db_entry->get_base_family_enum() == DEV_FAMILY_VESKAR");
}

// ---------------------------------------------------------------- sector-level clock gates

// Two sectors of 4 x 4, regions of 4 x 2, two gate sites per spine tap.
DEVICE_BUILDER gate_device() {
    return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).sector_clock_gates_per_spine_tap(2);
}

// The gate's input hangs below its input port under the spine tap; its output is
// a source whose output port holds what the tap drove.
void expect_rewired(PASS_FIXTURE& f, CDB_ATOM_NODE* gate, const DEVICE_DESCRIPTION::GATE_SITE& site) {
    SCOPED_TRACE(gate->get_name());
    const CDB_RE_ROUTING& r = f.routing();
    const int sink = r.get_iterm_node(gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN));
    ASSERT_NE(sink, -1);
    EXPECT_EQ(gid_of(r, r.get_parent(sink)), site.input_port);
    EXPECT_EQ(gid_of(r, r.get_parent(r.get_parent(sink))), f.device.sectors[site.sector].routing_gids[site.spine_tap]);
    const int source = r.get_oterm_node(PASS_FIXTURE::gate_output(gate));
    ASSERT_NE(source, -1);
    EXPECT_EQ(gid_of(r, r.get_first_child(source)), site.output_port);
    EXPECT_EQ(r.get_next_sibling(r.get_first_child(source)), -1);
}

// Rewiring and unwiring: one gate, two gates on one tap, a gate that is not
// placed. Every link stays a device edge, and unwiring gives the routing back.
TEST_F(RowclockPass, RewireAndUnwireRoundTrip) {
    const struct {
        const char* name;
        int gates;  // on spine tap 0 of sector 0
        bool placed;
    } cases[] = {{"one gate", 1, true}, {"two gates on one tap", 2, true}, {"not placed", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        PASS_FIXTURE f(gate_device());
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_OTERM* b = f.clock("b");
        std::vector<CDB_ATOM_NODE*> gates;
        for (int g = 0; g < c.gates; ++g) {
            gates.push_back(f.gate(a, 0, 0, "gate" + std::to_string(g), g));
            if (!c.placed) gates.back()->set_location_index(CDB_ATOM_UNPLACED);
            f.placed_register(PASS_FIXTURE::gate_output(gates.back()), 1, g, "gated" + std::to_string(g));
        }
        CDB_ATOM_NODE* b0 = f.placed_register(b, 1, 0, "b0");
        f.route_to_spine_taps();
        {
            // What tap 0 of sector 0 drives: its virtual sink and a rowclock branch.
            TREE_WRITER t(f.routing());
            t.virtual_sink(t.dev(f.tap_node(0), f.rowclock(0, 4)));
        }
        const std::vector<std::string> before = canonical_forest(f.routing());
        lchip_rewire_spine_tap_to_sector_level_clk_gate(f.chip.get());
        EXPECT_EQ(f.routing().m_ended_transactions.back().name, "lchip_rewire_spines_to_sector_level_clock_gates");
        EXPECT_EQ(f.routing().check_invariants(), "");
        EXPECT_EQ(non_device_link(f.routing()), "");
        const CDB_RE_ROUTING& r = f.routing();
        if (!c.placed) {
            EXPECT_EQ(canonical_forest(r), before);
            continue;
        }
        for (int g = 0; g < c.gates; ++g) expect_rewired(f, gates[g], *f.device.gate_site(0, 0, g));
        // The tap drives the gate inputs alone; the first gate's output took the rest.
        for (int child : r.children(f.tap_node(0)))
            EXPECT_EQ(f.device.route_info->get_dygr_route_element(gid_of(r, child))->get_element_enum(),
                      DEV_ELEMENT_CLOCK_GATE_IN);
        const int out0 = r.get_first_child(r.get_oterm_node(PASS_FIXTURE::gate_output(gates[0])));
        std::set<std::string> below;
        for (int child : r.children(out0)) below.insert(label_of(r, child));
        EXPECT_EQ(below, (std::set<std::string>{"V", std::to_string(f.rowclock(0, 4))}));
        EXPECT_EQ(root_source(r, f.sink_of(b0) == -1 ? f.tap_node(1) : f.sink_of(b0)), b);  // b's routing is b's

        lchip_unwire_spine_tap_to_sector_level_clk_gate(f.chip.get());
        EXPECT_EQ(f.routing().m_ended_transactions.back().name, "lchip_unwire_spines_from_sector_level_clock_gates");
        EXPECT_EQ(f.routing().check_invariants(), "");
        EXPECT_EQ(canonical_forest(f.routing()), before);
    }
}

// Without gates the rewire opens no transaction and writes no dump; a gate whose
// output was routed already keeps its one source; the unwire of a gate without
// output routing still erases both terminals.
TEST_F(RowclockPass, RewireAndUnwireEdgeCases) {
    SCOPED_WORKING_DIRECTORY directory;
    CFG_STORE::instance().set("lchip_rowclock_router_network_dump", "on");
    {
        PASS_FIXTURE f(gate_device());
        f.placed_register(f.clock("a"), 1, 0, "ff");
        f.route_to_spine_taps();
        const std::size_t transactions = f.routing().m_ended_transactions.size();
        lchip_rewire_spine_tap_to_sector_level_clk_gate(f.chip.get());
        EXPECT_EQ(f.routing().m_ended_transactions.size(), transactions);
        EXPECT_TRUE(read_file("lchip_post_rcr_dump_routing.txt").empty());
    }
    reset_router_host_state();
    CFG_STORE::instance().set("lchip_rowclock_router_network_dump", "on");
    {
        PASS_FIXTURE f(gate_device());
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_NODE* gate = f.gate(a, 1, 0, "gate");
        f.placed_register(PASS_FIXTURE::gate_output(gate), 5, 0, "gated");
        f.route_to_spine_taps();
        const DEVICE_DESCRIPTION::GATE_SITE& site = *f.device.gate_site(1, 0);
        {
            TREE_WRITER t(f.routing());
            t.virtual_sink(t.dev(t.source(PASS_FIXTURE::gate_output(gate)), site.output_port));
        }
        lchip_rewire_spine_tap_to_sector_level_clk_gate(f.chip.get());
        EXPECT_FALSE(read_file("lchip_post_rcr_dump_routing.txt").empty());
        expect_rewired(f, gate, site);
        const int out = f.routing().get_first_child(f.routing().get_oterm_node(PASS_FIXTURE::gate_output(gate)));
        EXPECT_EQ(std::distance(f.routing().children(out).begin(), f.routing().children(out).end()), 2);
        int roots = 0;
        for (int n : f.routing().nodes()) roots += f.routing().raw_parent(n) == -1;
        EXPECT_EQ(roots, 2);  // a and the gate
    }
    reset_router_host_state();
    {
        PASS_FIXTURE f(gate_device());
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_NODE* gate = f.gate(a, 0, 0, "gate");
        f.route_to_spine_taps();
        {
            TREE_WRITER t(f.routing());
            t.sink(t.dev(f.tap_node(0), f.device.gate_site(0, 0)->input_port), gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN));
        }
        lchip_unwire_spine_tap_to_sector_level_clk_gate(f.chip.get());
        EXPECT_EQ(f.routing().get_iterm_node(gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN)), -1);
        EXPECT_EQ(f.routing().get_oterm_node(PASS_FIXTURE::gate_output(gate)), -1);
        for (int n : f.routing().nodes())
            EXPECT_NE(gid_of(f.routing(), n), f.device.gate_site(0, 0)->input_port);
    }
}

// A gate whose spine tap is not routed gets a tree of its own, grown from its
// output port down to the elements that drive rowclocks: each gid once (the
// device here has a cycle below the port), and none of another source's routing.
TEST_F(RowclockPass, GateTreeGrowsOnceThroughEachGidAndStopsAtOtherTrees) {
    PASS_FIXTURE f(gate_device());
    CDB_ATOM_OTERM* a = f.clock("a");
    DYGR_ROUTE_INFO& route = *f.device.route_info;
    // in (no fanin), out -> w1 -> w2 -> w1, w2 -> w3 -> rowclock (0, 0), w2 -> x -> y; x is a's.
    const unsigned in = route.add_element(DEV_ELEMENT_CLOCK_GATE_IN, 0, 0, 9, 0);
    const unsigned out = route.add_element(DEV_ELEMENT_CLOCK_GATE_OUT, 0, 0, 9, 0);
    unsigned w[4], x, y;
    for (int i = 1; i <= 3; ++i) w[i] = route.add_element(DEV_ELEMENT_CLOCK_WIRE, 0, 0, 9, i);
    x = route.add_element(DEV_ELEMENT_CLOCK_WIRE, 0, 0, 9, 4);
    y = route.add_element(DEV_ELEMENT_CLOCK_WIRE, 0, 0, 9, 5);
    for (auto [from, to] : {std::pair{out, w[1]}, {w[1], w[2]}, {w[2], w[1]}, {w[2], w[3]}, {w[3], f.rowclock(0, 0)},
                            {w[2], x}, {x, y}})
        route.add_edge(from, to);
    route.finalize();
    const unsigned block = f.device.place_info->add_block_with_ports(
        DEV_ELEMENT_CLOCK_GATE_SITE, 0, 0, 9,
        {DYGR_BLK_PORT_INFO(DB_PORT_GATE_CLK_IN, {in}), DYGR_BLK_PORT_INFO(DB_PORT_GATE_CLK_OUT, {out})});
    CDB_ATOM_NODE* gate = f.builder.sector_clock_gate("gate", "group");
    f.builder.drive(a, gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN), /*global=*/true);
    f.builder.place(gate, block);
    f.placed_register(PASS_FIXTURE::gate_output(gate), 1, 0, "gated");
    f.route_to_spine_taps();
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.dev(f.tap_node(0), x));
    }
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(f.chip.get(), LCHIP_MODIFIER_REWIRE_SPINES, false);
    EXPECT_EQ(router.rewire_spine_tap_to_gate(gate), out);
    const CDB_RE_ROUTING& r = f.routing();
    std::map<unsigned, int> count;
    for (int n : r.nodes())
        if (gid_of(r, n) != DEV_ILLEGAL_GLOBAL_ID) ++count[gid_of(r, n)];
    for (unsigned g : {out, w[1], w[2], w[3]}) EXPECT_EQ(count[g], 1) << lchip_route_element_label(&route, g);
    EXPECT_EQ(count.count(y), 0u);
    EXPECT_EQ(count.count(f.rowclock(0, 0)), 0u);  // w3 drives rowclocks: the tree stops there
    EXPECT_EQ(root_source(r, router.find_re_id(x)), a);
    EXPECT_EQ(root_source(r, router.find_re_id(w[3])), PASS_FIXTURE::gate_output(gate));
    EXPECT_EQ(as_map(router.get_gid_to_re_id()), device_nodes_of(r));
}

// A gate on a spine tap that carries another clock is refused before any edit.
TEST_F(RowclockPass, GateOnATapOfAnotherClockIsRefused) {
    PASS_FIXTURE f(gate_device());
    CDB_ATOM_OTERM* a = f.clock("a");
    f.clock("b");
    CDB_ATOM_NODE* gate = f.gate(a, 0, 1, "gate");  // tap 1 carries b
    f.placed_register(PASS_FIXTURE::gate_output(gate), 1, 0, "gated");
    f.route_to_spine_taps();
    const std::vector<std::string> before = canonical_forest(f.routing());
    EXPECT_TRUE(has_text(condition_of([&] { lchip_rewire_spine_tap_to_sector_level_clk_gate(f.chip.get()); }),
                         "Sector-level clock gate gate is fed by"));
    EXPECT_EQ(canonical_forest(f.routing()), before);
}

// The pass rewires each gate first and routes its fanout from its output port
// through rowclocks of the gate's own; a destination its port cannot reach stays
// unrouted (no half path below a virtual source). A second pass changes nothing.
TEST_F(RowclockPass, GatesRouteTheirFanoutFromTheirOutputPort) {
    PASS_FIXTURE f(gate_device());
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_NODE* gate = f.gate(a, 0, 0, "gate");
    CDB_ATOM_OTERM* gated = PASS_FIXTURE::gate_output(gate);
    CDB_ATOM_NODE* g0 = f.placed_register(gated, 1, 0, "g0");
    CDB_ATOM_NODE* g1 = f.placed_register(gated, 2, 1, "g1");
    CDB_ATOM_NODE* g2 = f.placed_register(gated, 0, 3, "g2");
    CDB_ATOM_NODE* far = f.placed_register(gated, 6, 0, "far");  // sector 1
    CDB_ATOM_NODE* b0 = f.placed_register(b, 1, 1, "b0");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 5, 2, "a0");  // a reaches sector 1 through its own tap
    f.route_to_spine_taps();
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    const CDB_RE_ROUTING& r = f.routing();
    EXPECT_EQ(r.check_invariants(), "");
    EXPECT_EQ(non_device_link(r), "");
    EXPECT_TRUE(roots_are_all_sources(r));
    expect_rewired(f, gate, *f.device.gate_site(0, 0));
    // b routes first (step 8), the gate's fanout after it (step 9).
    EXPECT_EQ(f.rowclock_of(b0), f.rowclock(0, 0));
    EXPECT_EQ(f.rowclock_of(g0), f.rowclock(0, 1));
    EXPECT_EQ(f.rowclock_of(g1), f.rowclock(0, 1));
    EXPECT_EQ(f.rowclock_of(g2), f.rowclock(2, 0));
    EXPECT_EQ(f.rowclock_of(a0), f.rowclock(3, 0));
    for (CDB_ATOM_NODE* g : {g0, g1, g2}) EXPECT_EQ(root_source(r, f.sink_of(g)), gated);
    EXPECT_EQ(f.sink_of(far), -1);
    const std::vector<std::string> after = canonical_forest(r);
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    EXPECT_EQ(canonical_forest(f.routing()), after);
}

// On a device of sector clock muxes a gate's leftovers hang below its mux of the
// region when the gate routed something there, and stay unrouted otherwise: the
// gate's tree has no spine tap to start from.
TEST_F(RowclockPass, GateLeftoversOnSectorClockMuxDevices) {
    PASS_FIXTURE f(gate_device().rowclock_element(DEV_ELEMENT_SCLKMUX));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_NODE* gate = f.gate(a, 0, 0, "gate");
    CDB_ATOM_OTERM* gated = PASS_FIXTURE::gate_output(gate);
    CDB_ATOM_NODE* g0 = f.placed_register(gated, 1, 0, "g0");
    CDB_ATOM_NODE* p0 = f.periphery_register(gated, 2, 1, "p0");
    CDB_ATOM_NODE* p2 = f.periphery_register(gated, 2, 3, "p2");
    f.route_to_spine_taps();
    ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }), "");
    const CDB_RE_ROUTING& r = f.routing();
    EXPECT_EQ(non_device_link(r), "");
    const unsigned mux = f.rowclock_of(g0);
    EXPECT_EQ(mux, f.rowclock(0, 0));
    ASSERT_NE(f.sink_of(p0), -1);
    EXPECT_EQ(r.get_entry(r.get_parent(f.sink_of(p0))), -1);
    EXPECT_EQ(gid_of(r, r.get_parent(r.get_parent(f.sink_of(p0)))), mux);
    EXPECT_EQ(f.sink_of(p2), -1);
}

// A clock that drives a gate reaches the gate's sector only through the gate: its
// tap there feeds the gate alone, so a destination of the clock itself in that
// sector has no spine tap (before the gate took the tap it would have been routed
// below it, and a second pass would have moved it below the gate).
TEST_F(RowclockPass, ClockOfAGateReachesTheGatesSectorOnlyThroughTheGate) {
    PASS_FIXTURE f(gate_device());
    CDB_ATOM_OTERM* a = f.clock("a");
    f.placed_register(a, 5, 0, "elsewhere");
    f.placed_register(a, 1, 0, "beside");
    CDB_ATOM_NODE* gate = f.gate(a, 0, 0, "gate");
    f.placed_register(PASS_FIXTURE::gate_output(gate), 2, 0, "gated");
    f.route_to_spine_taps();
    EXPECT_TRUE(has_text(condition_of([&] { lchip_route_rowclocks(f.chip.get(), true); }),
                         "LCHIP_RCR_ERROR: Clock source a has no SCLKs that can reach destination"));
}

// ---------------------------------------------------------------- unrouting

// Unrouting gives the routing back to the spine taps and drops the LAB ports'
// A2C mappings; it keeps periphery, hipi and preserved inputs whose port is routed.
TEST_F(RowclockPass, UnrouteTakesTheRoutingBackToTheSpineTaps) {
    PASS_FIXTURE f(DEVICE_BUILDER(10, 4).columns("LLDRM").rowclock_regions(5, 2));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    CDB_ATOM_NODE* a0 = f.placed_register(a, 0, 0, "a0");
    f.placed_register(a, 6, 3, "a1");
    f.dsp(b, 2, 1, "b0");
    CDB_ATOM_NODE* m = f.builder.atom(CDB_ATOM_KIND::MLAB, "m");
    f.builder.clock(b, m);
    f.builder.place(m, f.lab(4, 0).block);
    f.route_to_spine_taps();
    const std::vector<std::string> before = canonical_forest(f.routing());
    ASSERT_TRUE(lchip_route_rowclocks(f.chip.get(), true));
    const int routed = int(canonical_forest(f.routing()).size());
    EXPECT_FALSE(A2C_INTERFACE::get_instance()->get_atom_mapping(PASS_FIXTURE::clock_input(a0)).empty());
    lchip_unroute_rowclocks(f.chip.get());
    EXPECT_EQ(f.routing().m_ended_transactions.back().name, "lchip_rowclock_unrouter");
    EXPECT_EQ(canonical_forest(f.routing()), before);
    for (CDB_ATOM_NODE* atom : {a0, m})
        EXPECT_TRUE(A2C_INTERFACE::get_instance()->get_atom_mapping(PASS_FIXTURE::clock_input(atom)).empty());
    EXPECT_TRUE(logged("LCHIP unroute_rowclocks removed " + std::to_string(routed - int(before.size())) +
                       " routing elements"));
}

TEST_F(RowclockPass, UnrouteTable) {
    PASS_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(6));
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_NODE* modifiable = f.placed_register(a, 1, 0, "modifiable");
    CDB_ATOM_NODE* periphery = f.periphery_register(a, 2, 0, "periphery");
    CDB_ATOM_NODE* hipi = f.placed_register(a, 3, 0, "hipi");
    hipi->traits().hipi_marked_reg = true;
    CDB_ATOM_NODE* port_routed = f.placed_register(a, 1, 1, "port_routed");
    CDB_ATOM_NODE* port_free = f.placed_register(a, 2, 1, "port_free");
    port_routed->set_modifiable(false);
    port_free->set_modifiable(false);
    f.route_to_spine_taps();
    {
        // Each through rowclock k of region 0 and LAB clock 5 - k: the top-level
        // port of a register (its "CLKA", LAB clock 0) is routed through rowclock 5.
        TREE_WRITER t(f.routing());
        auto branch = [&](CDB_ATOM_NODE* ff, int k) {
            const auto* block = f.device.place_info->get_place_block(ff->get_location_index());
            const auto& lab = f.lab(block->get_x(), block->get_y());
            t.sink(t.chain(f.tap_node(0), {f.rowclock(0, k), f.device.tapoff(0, block->get_x(), k), lab.lab_clocks[5 - k],
                                           lab.rowclk_bufs[5 - k]}),
                   PASS_FIXTURE::clock_input(ff));
        };
        branch(modifiable, 0);
        branch(periphery, 1);
        branch(hipi, 2);
        branch(port_routed, 5);
        branch(port_free, 3);
    }
    lchip_unroute_rowclocks(f.chip.get());
    const struct {
        CDB_ATOM_NODE* atom;
        bool kept;
    } cases[] = {{modifiable, false}, {periphery, true}, {hipi, true}, {port_routed, true}, {port_free, false}};
    for (const auto& c : cases) EXPECT_EQ(f.sink_of(c.atom) != -1, c.kept) << c.atom->get_name();
    EXPECT_EQ(non_device_link(f.routing()), "");
}

// ---------------------------------------------------------------- randomized

// One random design on a random device: clocks routed to their spine taps, LAB,
// MLAB, DSP and RAM destinations (some of the periphery, some preserved, some
// inputs no clock destination), sector-level clock gates with their own
// destinations, hidden nets of a preserved partition, routing constraints and an
// emulation readback clock. At most four sources reach a region: a clock
// feeding a gate has no destination of its own in the gate's sector.
struct RANDOM_DESIGN : PASS_FIXTURE {
    enum SINK_KIND { CLOCK_SINK, PERIPHERY, NOT_A_CLOCK_SINK };
    struct SINK {
        CDB_ATOM_ITERM* input;
        const CDB_ATOM_OTERM* source;
        SINK_KIND kind;
    };
    std::vector<SINK> sinks;
    std::set<unsigned> hidden_rowclocks;
    std::string columns;
    bool has_preserved_sinks = false, has_constraints = false, has_readback = false;

    static std::string random_columns(std::mt19937& rng) {
        const char* patterns[] = {"L", "LM", "LLD", "LDLR", "LMDR", "LLRL"};
        return patterns[rng() % 6];
    }
    static DEVICE_BUILDER random_device(std::mt19937& rng, const std::string& columns) {
        const int rw = 2 + int(rng() % 3), rh = 1 + int(rng() % 2), nx = 1 + int(rng() % 3), ny = 1 + int(rng() % 3);
        const int width = rw * nx, height = rh * ny;
        DEVICE_BUILDER b(width, height);
        b.columns(columns).rowclock_regions(rw, rh).rowclocks_per_region(rng() % 2 ? 6 : 12);
        switch (rng() % 3) {
            case 0: break;  // one sector
            case 1: b.sectors(rw, height); break;
            default: b.sectors(width, rh); break;
        }
        if (rng() % 4 == 0) b.rowclock_element(DEV_ELEMENT_SCLKMUX);
        if (rng() % 3 == 0) b.sector_clock_gates_per_spine_tap(1);
        for (int n = int(rng() % 3); n > 0; --n) {
            const int x = int(rng() % unsigned(width)), y = int(rng() % unsigned(height));
            const char c = columns[std::size_t(x) % columns.size()];
            if (c == 'L' || c == 'M') b.edge_lab(x, y);
        }
        return b;
    }

    RANDOM_DESIGN(std::mt19937& rng, std::string cols) : PASS_FIXTURE(random_device(rng, cols)), columns(std::move(cols)) {}

    void generate(std::mt19937& rng) {
        const int num_clocks = 1 + int(rng() % 4);
        std::vector<CDB_ATOM_OTERM*> clks;
        for (int i = 0; i < num_clocks; ++i) clks.push_back(clock("clk" + std::to_string(i)));
        // Gates: (gate output, its sector); a clock feeding one keeps out of its sector.
        std::vector<std::pair<CDB_ATOM_OTERM*, int>> gates;
        std::set<std::pair<int, int>> gated;  // (clock, sector)
        for (const DEVICE_DESCRIPTION::GATE_SITE& site : device.gate_sites)
            if (site.spine_tap < num_clocks && rng() % 3 == 0) {
                CDB_ATOM_NODE* g = gate(clks[std::size_t(site.spine_tap)], site.sector, site.spine_tap,
                                        "gate" + std::to_string(gates.size()));
                gates.emplace_back(gate_output(g), site.sector);
                gated.insert({site.spine_tap, site.sector});
            }
        const bool preserved_sinks = has_preserved_sinks = rng() % 3 == 0;
        std::set<unsigned> used_blocks;
        auto add_sinks = [&](CDB_ATOM_OTERM* source, int clock_index, int sector) {
            for (int n = 1 + int(rng() % 8), tries = 0; n > 0 && tries < 50; ++tries) {
                const int x = int(rng() % unsigned(device.width)), y = int(rng() % unsigned(device.height));
                const int s = device.sector_at(x, y);
                if (sector >= 0 ? s != sector : gated.count({clock_index, s}) != 0) continue;
                const std::string name = "d" + std::to_string(sinks.size());
                if (const DEVICE_DESCRIPTION::LAB_SITE* lab = device.lab_at(x, y)) {
                    --n;
                    const unsigned kind = rng() % 16;
                    if (lab->mlab_capable && kind < 4) {
                        CDB_ATOM_NODE* m = builder.atom(CDB_ATOM_KIND::MLAB, name);
                        builder.clock(source, m);
                        builder.place(m, lab->block);
                        sinks.push_back({clock_input(m), source, CLOCK_SINK});
                    } else if (kind == 4) {
                        sinks.push_back({clock_input(periphery_register(source, x, y, name)), source, PERIPHERY});
                    } else if (kind == 5) {
                        CDB_ATOM_NODE* ff = builder.atom(CDB_ATOM_KIND::LAB_FF, name);
                        builder.drive(source, ff->get_input_term_by_type(DB_PORT_DATA_IN), /*global=*/true);
                        builder.place(ff, lab->block);
                        sinks.push_back({clock_input(ff), source, NOT_A_CLOCK_SINK});
                    } else {
                        CDB_ATOM_NODE* ff = placed_register(source, x, y, name);
                        if (preserved_sinks && clock_index == 0 && kind < 9) ff->set_modifiable(false);
                        sinks.push_back({clock_input(ff), source, CLOCK_SINK});
                    }
                } else if (const DEVICE_DESCRIPTION::BLOCK_SITE* block = device.block_at(x, y)) {
                    if (!used_blocks.insert(block->block).second) continue;
                    --n;
                    CDB_ATOM_NODE* atom = block->type == DEV_ELEMENT_DSP ? dsp(source, x, y, name) : ram(source, x, y, name);
                    sinks.push_back({clock_input(atom), source, CLOCK_SINK});
                }
            }
        };
        for (int i = 0; i < num_clocks; ++i) add_sinks(clks[std::size_t(i)], i, -1);
        for (auto [output, sector] : gates) add_sinks(output, -1, sector);
        route_to_spine_taps();

        if (rng() % 4 == 0) {
            auto hidden_routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
            {
                CDB_RE_ROUTING_MODIFIER m(*hidden_routing, "hidden");
                // A rowclock and one of its tap-offs: a hidden net is seen through its device links.
                for (int n = 1 + int(rng() % 2); n > 0; --n) {
                    const int r = int(rng() % device.rowclock_regions.size());
                    const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[std::size_t(r)];
                    const int k = int(rng() % region.routing_gids.size());
                    if (!hidden_rowclocks.insert(region.routing_gids[std::size_t(k)]).second) continue;
                    const int rowclock = m.append_child(m.insert_virtual_source(), node_of(region.routing_gids[std::size_t(k)]));
                    m.append_child(rowclock, node_of(device.tapoff(r, region.box.x_lo, k)));
                }
            }
            ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
            add_preserved_partition(design, design.add_partition("top", nullptr, &netlist), "hidden",
                                    std::make_unique<CDB_ATOM_NETLIST>(), std::move(hidden_routing));
        }
        if (device.rowclock_element == DEV_ELEMENT_ROWCLK && rng() % 4 == 0)
            for (CDB_ATOM_OTERM* clk : clks) {
                std::vector<std::pair<int, int>> rowclocks;
                for (int n = int(rng() % 3); n > 0; --n)
                    rowclocks.emplace_back(int(rng() % device.rowclock_regions.size()),
                                           int(rng() % unsigned(device.rowclocks_per_region)));
                constrain(clk, rowclocks);
                has_constraints = true;
            }
        if (!preserved_sinks && rng() % 5 == 0) {
            CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
            has_readback = true;
            HDB_OPTION_STORE::instance().set(clks[rng() % clks.size()]->get_instance_name(), READBACK_CLOCK_OPTION, 0);
        }
    }

    short region_of(const CDB_ATOM_ITERM* input, const LCHIP_ROWCLK_ROUTER& router) const {
        const DYGR_PLACE_BLOCK* block =
            lchip_location_block(device.place_info, device.route_info, input->get_my_node()->get_location_index());
        return router.get_rowclock_regions().get_clock_region(block->get_x(), block->get_y());
    }
};

// Internal errors a random design may meet: two sources on rowclocks k and k + 6
// at one LAB, a region without a free rowclock, a drawn rowclock already taken.
bool is_expected_stop(const std::string& condition) {
    return has_text(condition, "which the routing of another clock source holds") ||
           has_text(condition, "is either fully reserved or initially empty") || has_text(condition, "is claimed by");
}

// What one pass must leave: device edges only; each clock destination below
// exactly one rowclock, its source's one of the region; each rowclock of the
// routing owned by the source at its root and off every free list; the hidden
// nets' rowclocks unused and still theirs.
void check_routed_design(const RANDOM_DESIGN& d, const LCHIP_ROWCLK_ROUTER& router) {
    const CDB_RE_ROUTING& r = d.chip->get_routing();
    EXPECT_EQ(r.check_invariants(), "");
    EXPECT_EQ(non_device_link(r), "");
    EXPECT_TRUE(roots_are_all_sources(r));
    const DYGR_ROUTE_INFO* route_info = d.device.route_info;
    std::map<std::pair<const CDB_ATOM_OTERM*, short>, unsigned> rowclock_of;
    for (const RANDOM_DESIGN::SINK& s : d.sinks) {
        SCOPED_TRACE(s.input->get_my_node()->get_name());
        const int sink = r.get_iterm_node(s.input);
        if (s.kind == RANDOM_DESIGN::NOT_A_CLOCK_SINK) {
            EXPECT_EQ(sink, -1);
            continue;
        }
        if (s.kind == RANDOM_DESIGN::PERIPHERY && sink == -1) continue;  // a full region on sector clock muxes
        ASSERT_NE(sink, -1);
        EXPECT_EQ(root_source(r, sink), s.source);
        const std::vector<unsigned> above = rowclocks_above(r, sink);
        if (s.kind == RANDOM_DESIGN::PERIPHERY) {
            EXPECT_EQ(r.get_entry(r.get_parent(sink)), -1);
            EXPECT_LE(above.size(), 1u);
            continue;
        }
        ASSERT_EQ(above.size(), 1u);
        const short region = d.region_of(s.input, router);
        EXPECT_EQ(router.get_rowclock_regions().get_clock_region(above[0], route_info), region);
        const auto [it, first] = rowclock_of.emplace(std::pair{s.source, region}, above[0]);
        EXPECT_EQ(it->second, above[0]) << "a second rowclock of the source in region " << region;
    }
    const auto& owners = router.get_rowclock_owners();
    for (int n : r.nodes()) {
        const unsigned g = gid_of(r, n);
        if (g == DEV_ILLEGAL_GLOBAL_ID || !route_info->is_rowclock_gid(g)) continue;
        auto owner = owners.find(g);
        ASSERT_NE(owner, owners.end()) << lchip_route_element_label(route_info, g);
        EXPECT_EQ(owner->second, root_source(r, n)) << lchip_route_element_label(route_info, g);
        const std::vector<unsigned>& free =
            router.get_rowclock_regions().get_routing_gids(router.get_rowclock_regions().get_clock_region(g, route_info));
        EXPECT_EQ(std::count(free.begin(), free.end(), g), 0) << lchip_route_element_label(route_info, g);
        EXPECT_EQ(d.hidden_rowclocks.count(g), 0u) << lchip_route_element_label(route_info, g);
    }
    for (unsigned g : d.hidden_rowclocks) {
        auto owner = owners.find(g);
        ASSERT_NE(owner, owners.end());
        EXPECT_EQ(owner->second, nullptr);
    }
}

bool fixup_moved_something(const CDB_RE_ROUTING& routing) {
    for (const CDB_RE_TRANSACTION_RECORD& t : routing.m_ended_transactions)
        if (t.name == "lchip_route_fixup_for_preserved_a2c" && t.edits > 0) return true;
    return false;
}

// The pass on random designs: the checks above, a second pass changes nothing,
// and unrouting then routing again gives the same forest.
TEST_F(RowclockPass, RandomDesignsKeepEveryRoutingProperty) {
    constexpr unsigned SEED = 20240917;
    constexpr int ROUNDS = 150;
    int clean = 0, stopped = 0, with_gates = 0, sclkmux = 0, hidden = 0, preserved = 0, constrained = 0, readback = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << SEED << " round " << round);
        reset_router_host_state();
        HDB_OPTION_STORE::instance().clear();
        std::mt19937 rng(SEED + unsigned(round));
        RANDOM_DESIGN d(rng, RANDOM_DESIGN::random_columns(rng));
        d.generate(rng);
        const bool read_rcf = rng() % 2 == 0;
        std::vector<std::string> routed;
        {
            LCHIP_ROWCLK_ROUTER router;
            std::string stop;
            try {
                router.route_rowclocks(d.chip.get(), read_rcf);
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                stop = e.condition;
            }
            if (!stop.empty()) {
                EXPECT_TRUE(is_expected_stop(stop)) << stop;
                ++stopped;
                continue;
            }
            check_routed_design(d, router);
            routed = canonical_forest(d.routing());
        }
        ++clean;
        with_gates += !d.device.gate_sites.empty();
        sclkmux += d.device.rowclock_element == DEV_ELEMENT_SCLKMUX;
        hidden += !d.hidden_rowclocks.empty();
        preserved += d.has_preserved_sinks;
        constrained += d.has_constraints && read_rcf;
        readback += d.has_readback;
        ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(d.chip.get(), read_rcf); }), "");
        EXPECT_EQ(canonical_forest(d.routing()), routed) << "the second pass";
        ASSERT_EQ(condition_of([&] { lchip_unroute_rowclocks(d.chip.get()); }), "");
        EXPECT_EQ(non_device_link(d.routing()), "");
        ASSERT_EQ(condition_of([&] { lchip_route_rowclocks(d.chip.get(), read_rcf); }), "");
        if (!fixup_moved_something(d.routing())) {
            EXPECT_EQ(canonical_forest(d.routing()), routed) << "unrouted and routed again";
        }
    }
    EXPECT_GT(clean, ROUNDS * 3 / 4);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(with_gates, 10);
    EXPECT_GT(sclkmux, 10);
    for (int covered : {hidden, preserved, constrained, readback}) EXPECT_GT(covered, 5);
}

}  // namespace
