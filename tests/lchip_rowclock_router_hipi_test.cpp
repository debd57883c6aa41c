// The rowclock router's services for hipi clocks: routing along gids, a hipi
// clock through waypoints or through a P-mux, hipi registers put into and taken
// out of clock trees, the LAB clock swap, virtual-sink anchors and the
// preserved-sink test. After every call the routing is sound, each device link
// is a route-graph edge and the gid map equals a fresh build of the routing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cut_dev_hipi_util.h"
#include "expect_internal_error.h"
#include "hipi_routing_checks.h"
#include "hipi_util.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router_path.h"
#include "route_graph_edges.h"
#include "rowclock_router_fixture.h"

namespace {

constexpr const char* ROUTER_PATH = "legality/lchip/lchip_rowclock_router";
using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;

class HipiRouterServices : public RowclockRouterTest {};

// A 4 x 2 LAB device with one rowclock region of twelve rowclocks and one sector
// of four spine taps. Rowclocks k and k + 6 feed tap-offs k and k + 6, which feed
// LAB clock 5 - k % 6. Hipi sites of every LAB:
//   0: type 0, its 1930 <- 2890 <- LAB clock 0; first fanout LAB clock 2
//   1: type 1, its 1930 <- 2890 <- LAB clock 1; first fanout LAB clock 3
//   2: type 2, the LAB's P-mux pair mux
//   3: type 0, the 1931 of two unpaired P-muxes
// Every P-mux has two core input ports.
DEVICE_BUILDER hipi_device(DEV_FAMILY_ENUM family = DEV_FAMILY_VESKAR) {
    return DEVICE_BUILDER(4, 2)
        .family(family)
        .hipi_sites_per_lab(4)
        .hipi_site_layout({{HIPI_MUX::LAB_CLOCK_FED, 0, DEV_ELEMENT_LAB_CLK},
                           {HIPI_MUX::LAB_CLOCK_FED, 1, DEV_ELEMENT_LAB_CLK},
                           {HIPI_MUX::PMUX_PAIR, 2},
                           {HIPI_MUX::PMUX, 0}})
        .pmux_core_inputs();
}

struct HIPI_FIXTURE : ROUTER_FIXTURE {
    CDB_ATOM_OTERM* clk = builder.global_clock("clk");
    CDB_ATOM_OTERM* other_clk = builder.global_clock("other_clk");
    LCHIP_ROWCLK_ROUTER router;
    LCHIP_ROWCLOCK_PER_REGION map;
    std::vector<unsigned> reachable;

    explicit HIPI_FIXTURE(DEVICE_BUILDER b = hipi_device()) : ROUTER_FIXTURE(std::move(b)) {
        reachable = {spine_tap(0)};
    }
    void initialize() { router.initialize(chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, false); }
    // clk -> GCLK 0 -> spine tap 0, as the flow leaves a global clock.
    int tap_of(TREE_WRITER& t, CDB_ATOM_OTERM* source, int j = 0) {
        return t.chain(t.source(source), {device.global_clocks[j], spine_tap(j)});
    }
    // A hipi-marked register placed at site i of the LAB at (x, y), its data input driven by source.
    CDB_ATOM_NODE* hipi_register(const std::string& name, int x, int y, int i, CDB_ATOM_OTERM* source) {
        CDB_ATOM_NODE* reg = builder.hipi_register_chain(name, 1, source).front();
        builder.place(reg, lab(x, y).hipi_sites[i]);
        return reg;
    }
    static CDB_ATOM_ITERM* data_in(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_DATA_IN); }
    static CDB_ATOM_OTERM* data_out(const CDB_ATOM_NODE* reg) { return reg->get_output_term_by_type(DB_PORT_DATA_OUT); }
    static CDB_ATOM_ITERM* clock_in(const CDB_ATOM_NODE* ff) { return ff->get_input_term_by_type(DB_PORT_CLK); }
    int node(unsigned gid) const { return router.find_re_id(gid); }
    int parent_gid(unsigned gid) const {
        const CDB_RE_ROUTING& r = chip->get_routing();
        return r.get_entry(r.get_parent(node(gid)));
    }
    ZTL_SMALL_VECTOR<int> gids(std::initializer_list<unsigned> list) const {
        ZTL_SMALL_VECTOR<int> v;
        for (unsigned g : list) v.push_back(static_cast<int>(g));
        return v;
    }
};

// ---------------------------------------------------------------- routing along gids

TEST_F(HipiRouterServices, RouteItermsThroughGids) {
    HIPI_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_NODE* ff1 = f.placed_register(f.clk, 1, 0, "ff1");
    CDB_ATOM_NODE* ff2 = f.placed_register(f.clk, 1, 0, "ff2");
    CDB_ATOM_NODE* other = f.placed_register(f.other_clk, 1, 0, "other");
    {
        TREE_WRITER t(f.routing());
        f.tap_of(t, f.clk);
    }
    f.initialize();
    const unsigned rowclock0 = f.rowclock(0, 0), tapoff0 = f.device.tapoff(0, 1, 0);
    const std::vector<unsigned> below_rowclock0 = {rowclock0, tapoff0, lab.lab_clocks[5], lab.rowclk_bufs[5]};

    // Two gids joined by a path: one segment under a virtual source, both inputs at its end.
    f.router.route_iterms_through_gids({HIPI_FIXTURE::clock_in(ff1), HIPI_FIXTURE::clock_in(ff2)},
                                       f.gids({rowclock0, lab.rowclk_bufs[5]}));
    expect_sound_routing(f.router);
    EXPECT_EQ(routing_gids_above(f.routing(), HIPI_FIXTURE::clock_in(ff1)), below_rowclock0);
    EXPECT_EQ(f.routing().get_parent(f.routing().get_iterm_node(HIPI_FIXTURE::clock_in(ff2))),
              f.node(lab.rowclk_bufs[5]));
    EXPECT_EQ(f.router.get_rowclock_owners().at(rowclock0), f.clk);  // the path's rowclock is taken
    const std::vector<unsigned>& free = f.router.get_rowclock_regions().get_routing_gids(short(0));
    EXPECT_EQ(std::count(free.begin(), free.end(), rowclock0), 0);

    // Three gids: the middle one stands once in the path, which joins the routed spine tap.
    const DEVICE_DESCRIPTION::LAB_SITE& lab2 = f.lab(2, 0);
    CDB_ATOM_NODE* ff3 = f.placed_register(f.clk, 2, 0, "ff3");
    f.router.route_iterms_through_gids({HIPI_FIXTURE::clock_in(ff3)},
                                       f.gids({f.spine_tap(0), f.rowclock(0, 6), lab2.rowclk_bufs[5]}));
    expect_sound_routing(f.router);
    EXPECT_EQ(routing_gids_above(f.routing(), HIPI_FIXTURE::clock_in(ff3)),
              (std::vector<unsigned>{f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 6),
                                     f.device.tapoff(0, 2, 0), lab2.lab_clocks[5], lab2.rowclk_bufs[5]}));

    // No path (against the signal flow): nothing is written or taken.
    const ROUTER_STATE before(f.router);
    f.router.route_iterms_through_gids({HIPI_FIXTURE::clock_in(other)}, f.gids({lab.rowclk_bufs[4], f.rowclock(0, 1)}));
    EXPECT_EQ(ROUTER_STATE(f.router), before);

    // Refusals before any change: one gid; a rowclock another source owns.
    expect_internal_error([&] { f.router.route_iterms_through_gids({}, f.gids({rowclock0})); }, "gids.size() > 1U",
                          ROUTER_PATH);
    try {
        f.router.route_iterms_through_gids({HIPI_FIXTURE::clock_in(other)}, f.gids({rowclock0, lab.rowclk_bufs[5]}));
        ADD_FAILURE() << "a rowclock of clk given to other_clk";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_NE(e.condition.find("is claimed by other_clk"), std::string::npos) << e.condition;
        EXPECT_NE(e.condition.find("is owned by clk"), std::string::npos) << e.condition;
    }
    EXPECT_EQ(ROUTER_STATE(f.router), before);
}

// ---------------------------------------------------------------- hipi clock through waypoints

TEST_F(HipiRouterServices, RouteHipiClockFromTheSourcesRowclock) {
    HIPI_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    const DEVICE_DESCRIPTION::LAB_SITE& lab2 = f.lab(2, 0);
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    CDB_ATOM_NODE* h2 = f.hipi_register("h2", 2, 0, 0, f.clk);
    {
        TREE_WRITER t(f.routing());
        f.tap_of(t, f.clk);
    }
    f.initialize();
    const unsigned rowclock5 = f.rowclock(0, 5);
    f.map[0] = static_cast<int>(rowclock5);  // the source's rowclock of the region
    const ROUTER_STATE before(f.router);

    // The rowclock is unrouted: the leg from the source's spine tap comes first.
    f.router.route_hipi_clock(f.gids({lab.lab_clocks[0], lab.hipi_muxes[0]}), HIPI_FIXTURE::data_in(h),
                              static_cast<int>(lab.hipi_sites[0]), f.map, f.reachable);
    expect_sound_routing(f.router);
    const unsigned to_hipi_mux = fanin_gids(f.device.route_info, lab.hipi_muxes[0]).at(0);
    EXPECT_EQ(routing_gids_above(f.routing(), HIPI_FIXTURE::data_in(h)),
              (std::vector<unsigned>{f.device.global_clocks[0], f.spine_tap(0), rowclock5, f.device.tapoff(0, 1, 5),
                                     lab.lab_clocks[0], to_hipi_mux, lab.hipi_muxes[0]}));
    EXPECT_EQ(as_map(f.map), (std::map<short, int>{{0, int(rowclock5)}}));
    EXPECT_EQ(ROUTER_STATE(f.router).free_rowclocks, before.free_rowclocks);  // nothing reserved

    // The rowclock is routed now: no spine-tap leg, the new path joins the tree there.
    f.router.route_hipi_clock(f.gids({lab2.lab_clocks[0], lab2.hipi_muxes[0]}), HIPI_FIXTURE::data_in(h2),
                              static_cast<int>(lab2.hipi_sites[0]), f.map, f.reachable);
    expect_sound_routing(f.router);
    EXPECT_EQ(f.parent_gid(f.device.tapoff(0, 2, 5)), int(rowclock5));
    int children = 0;
    for (int c : f.routing().children(f.node(rowclock5))) children += c >= 0;
    EXPECT_EQ(children, 2);
}

// Each case starts from clk routed to spine tap 0 and an initialised context.
TEST_F(HipiRouterServices, RouteHipiClockCases) {
    struct CASE {
        const char* name;
        DEVICE_BUILDER device;
        bool rowclock5_in_map;  // else the map is empty and a free rowclock of the region is taken
        enum { LAB_CLOCK_0_PATH, LAB_CLOCK_5_PATH, NO_ROWCLOCK_ABOVE, OTHER_SECTOR_TAPS } waypoints;
        bool written;
        const char* error;  // the internal error's condition, or null
        int taken = 0;      // without an entry: the rowclock (its index) taken when written
        bool others_hold_the_reaching_rowclocks = false;  // other_clk routed from rowclocks 5 and 11 first
    };
    const std::vector<CASE> cases = {
        {"a map entry: no reservation", hipi_device(), true, CASE::LAB_CLOCK_0_PATH, true, nullptr},
        {"no entry: the first free rowclock is taken", hipi_device(), false, CASE::LAB_CLOCK_5_PATH, true, nullptr},
        // Rowclock k reaches LAB clock 5 - k % 6 only: LAB clock 0 is reached from rowclock 5.
        {"no entry, and the first free rowclock does not reach the waypoint: the first that does is taken",
         hipi_device(), false, CASE::LAB_CLOCK_0_PATH, true, nullptr, 5},
        {"no entry, and no free rowclock reaches the waypoint", hipi_device(), false, CASE::LAB_CLOCK_0_PATH, false,
         nullptr, 0, true},
        // No spine tap feeds rowclocks 5 and 11: no candidate has a path, so nothing may be written.
        {"no candidate reaches the rowclock", hipi_device().unfed_rowclocks({5, 11}), true, CASE::LAB_CLOCK_0_PATH,
         false, nullptr},
        {"no rowclock above the first waypoint", hipi_device(), true, CASE::NO_ROWCLOCK_ABOVE, false,
         "LCHIP_HIPI_ERROR: No rowclock drives hipi clock waypoint (%u)"},
        {"no reachable spine tap in the rowclock's sector", hipi_device(), true, CASE::OTHER_SECTOR_TAPS, false,
         "LCHIP_HIPI_ERROR: Hipi mux (%u) does not fall into any sectors clock the source can reach"},
        {"no free rowclock left", hipi_device().rowclocks_per_region(1), false, CASE::LAB_CLOCK_5_PATH, false,
         "No more rowclocks can be used to route hipi clock"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_FIXTURE f(c.device);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
        {
            TREE_WRITER t(f.routing());
            f.tap_of(t, f.clk);
            f.tap_of(t, f.other_clk, 1);
        }
        f.initialize();
        const unsigned core_port =
            CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(f.device.route_info, lab.pmux_pair[0]).first;
        ZTL_SMALL_VECTOR<int> waypoints;
        switch (c.waypoints) {
            case CASE::LAB_CLOCK_0_PATH:
                waypoints = f.gids({lab.lab_clocks[0], lab.hipi_muxes[0]});
                break;
            case CASE::LAB_CLOCK_5_PATH:
                waypoints = f.gids({lab.lab_clocks[5], lab.rowclk_bufs[5]});
                break;
            case CASE::NO_ROWCLOCK_ABOVE:
                waypoints = f.gids({core_port, lab.pmux_pair[0]});
                break;
            case CASE::OTHER_SECTOR_TAPS:
                waypoints = f.gids({lab.lab_clocks[0], lab.hipi_muxes[0]});
                break;
        }
        if (c.rowclock5_in_map)
            f.map[0] = static_cast<int>(f.rowclock(0, std::min(5, f.device.rowclocks_per_region - 1)));
        if (c.waypoints == CASE::OTHER_SECTOR_TAPS) f.reachable = {f.device.global_clocks[0]};
        LCHIP_ROWCLOCK_PER_REGION other_map;
        if (f.device.rowclocks_per_region == 1)  // other_clk takes the region's one rowclock first
            f.router.route_hipi_clock(f.gids({lab.lab_clocks[5], lab.rowclk_bufs[5]}),
                                      HIPI_FIXTURE::clock_in(f.placed_register(f.other_clk, 1, 0, "o")), -1, other_map,
                                      {f.spine_tap(1)});
        if (c.others_hold_the_reaching_rowclocks)
            for (int x : {2, 3}) {
                const DEVICE_DESCRIPTION::LAB_SITE& other = f.lab(x, 0);
                LCHIP_ROWCLOCK_PER_REGION own;
                f.router.route_hipi_clock(
                    f.gids({other.lab_clocks[0], other.rowclk_bufs[0]}),
                    HIPI_FIXTURE::clock_in(f.placed_register(f.other_clk, x, 0, "o" + std::to_string(x))), -1, own,
                    {f.spine_tap(1)});
                ASSERT_EQ(as_map(own), (std::map<short, int>{{0, int(f.rowclock(0, x == 2 ? 5 : 11))}}));
            }
        const ROUTER_STATE before(f.router);
        const std::map<short, int> map_before = as_map(f.map);
        auto call = [&] {
            f.router.route_hipi_clock(waypoints, HIPI_FIXTURE::data_in(h), static_cast<int>(lab.hipi_sites[0]), f.map,
                                      f.reachable);
        };
        if (c.error) {
            std::string condition = c.error;
            if (c.waypoints == CASE::NO_ROWCLOCK_ABOVE)
                condition = msg_sprintf(c.error, core_port);
            else if (c.waypoints == CASE::OTHER_SECTOR_TAPS)
                condition = msg_sprintf(c.error, lab.hipi_muxes[0]);
            expect_internal_error(call, condition, ROUTER_PATH);
        } else {
            call();
        }
        expect_sound_routing(f.router);
        const ROUTER_STATE after(f.router);
        EXPECT_EQ(after.routing_dump != before.routing_dump, c.written);
        EXPECT_EQ(f.routing().get_iterm_node(HIPI_FIXTURE::data_in(h)) != -1, c.written);
        if (!c.written) {
            EXPECT_EQ(after, before);  // nothing routed, nothing reserved
            EXPECT_EQ(as_map(f.map), map_before);
        } else if (!c.rowclock5_in_map) {
            const unsigned taken = f.rowclock(0, c.taken);
            EXPECT_EQ(as_map(f.map), (std::map<short, int>{{0, int(taken)}}));
            EXPECT_EQ(f.router.get_rowclock_owners().at(taken), f.clk);
        } else {
            EXPECT_EQ(as_map(f.map), map_before);
            EXPECT_EQ(after.free_rowclocks, before.free_rowclocks);
        }
    }
}

TEST_F(HipiRouterServices, RouteHipiClockRefusesEmptyInputs) {
    HIPI_FIXTURE f;
    f.initialize();
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    expect_internal_error([&] { f.router.route_hipi_clock({}, HIPI_FIXTURE::data_in(h), -1, f.map, f.reachable); },
                          "!waypoint_gids.empty()", ROUTER_PATH);
    expect_internal_error(
        [&] { f.router.route_hipi_clock(f.gids({lab.hipi_muxes[0]}), HIPI_FIXTURE::data_in(h), -1, f.map, {}); },
        "!reachable_sclks.empty()", ROUTER_PATH);
}

// The register's site is routed already (the clock passes it to the register's
// fanout): the new clock input ends at the hipi mux and the tree is split at the site.
TEST_F(HipiRouterServices, RouteHipiClockSplitsTheTreeAtARoutedSite) {
    HIPI_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    CDB_ATOM_NODE* ff = f.placed_register(f.clk, 1, 0, "ff");
    const unsigned site = lab.hipi_sites[0];
    {
        TREE_WRITER t(f.routing());
        const int mux =
            t.chain(f.tap_of(t, f.clk), {f.rowclock(0, 5), f.device.tapoff(0, 1, 5), lab.lab_clocks[0],
                                         fanin_gids(f.device.route_info, lab.hipi_muxes[0]).at(0), lab.hipi_muxes[0]});
        t.sink(t.chain(mux, {site, lab.lab_clocks[2], lab.rowclk_bufs[2]}), HIPI_FIXTURE::clock_in(ff));
    }
    f.initialize();
    f.map[0] = static_cast<int>(f.rowclock(0, 5));
    f.router.route_hipi_clock(f.gids({lab.lab_clocks[0], lab.hipi_muxes[0]}), HIPI_FIXTURE::data_in(h),
                              static_cast<int>(site), f.map, f.reachable);
    expect_sound_routing(f.router);
    const CDB_RE_ROUTING& r = f.routing();
    EXPECT_EQ(r.get_parent(r.get_iterm_node(HIPI_FIXTURE::data_in(h))), f.node(lab.hipi_muxes[0]));
    const int above_site = r.raw_parent(f.node(site));
    ASSERT_TRUE(r.is_connection(above_site));
    EXPECT_EQ(r.ports[r.get_entry(above_site)].oterm, HIPI_FIXTURE::data_out(h));
    EXPECT_EQ(r.get_parent(f.node(site)), f.node(lab.hipi_muxes[0]));  // seen through the pair
}

// On family 29 the rowclock above a routed first waypoint replaces the map's.
TEST_F(HipiRouterServices, RouteHipiClockOnFamily29TakesTheRowclockOfTheExistingRouting) {
    HIPI_FIXTURE f(hipi_device(DEV_FAMILY_KW29));
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    CDB_ATOM_NODE* ff = f.placed_register(f.clk, 1, 0, "ff");
    {
        TREE_WRITER t(f.routing());
        const int labclk = t.chain(f.tap_of(t, f.clk), {f.rowclock(0, 5), f.device.tapoff(0, 1, 5), lab.lab_clocks[0]});
        t.sink(t.dev(labclk, lab.rowclk_bufs[0]), HIPI_FIXTURE::clock_in(ff));
    }
    f.initialize();
    f.map[0] = static_cast<int>(f.rowclock(0, 11));
    f.router.route_hipi_clock(f.gids({lab.lab_clocks[0], lab.hipi_muxes[0]}), HIPI_FIXTURE::data_in(h),
                              static_cast<int>(lab.hipi_sites[0]), f.map, f.reachable);
    expect_sound_routing(f.router);
    EXPECT_EQ(f.node(f.rowclock(0, 11)), -1);
    EXPECT_EQ(f.routing().get_parent(f.routing().get_iterm_node(HIPI_FIXTURE::data_in(h))), f.node(lab.hipi_muxes[0]));
    EXPECT_EQ(as_map(f.map), (std::map<short, int>{{0, int(f.rowclock(0, 11))}}));
}

// ---------------------------------------------------------------- hipi clock through a P-mux

TEST_F(HipiRouterServices, RouteHipiClockThroughPmuxStartsAtTheCorePortTheSourceDrives) {
    struct CASE {
        const char* name;
        int routed_port;  // 0 or 1: the core port of the P-mux the source drives; -1: another source drives both
        bool dest_fed;    // the destination is below the P-mux
        bool written;
    };
    const CASE cases[] = {
        {"first port", 0, true, true},
        {"second port", 1, true, true},
        {"neither port on the source's tree", -1, true, false},
        {"no path from the P-mux to the destination", 0, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_FIXTURE f;
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        CDB_ATOM_NODE* lut = f.builder.atom(CDB_ATOM_KIND::LUT_CELL, "core");
        CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 2, f.builder.output(lut));  // site 2: the pair mux
        const unsigned pmux = lab.pmux_pair[0];
        const auto [port0, port1] = CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(f.device.route_info, pmux);
        {
            TREE_WRITER t(f.routing());
            const int root =
                t.source(c.routed_port == -1 ? f.builder.output(f.builder.atom(CDB_ATOM_KIND::LUT_CELL, "x"))
                                             : f.builder.output(lut));
            t.virtual_sink(t.dev(root, c.routed_port == 1 ? port1 : port0));
            if (c.routed_port == -1) t.virtual_sink(t.dev(root, port1));
        }
        f.initialize();
        const unsigned dest = c.dest_fed ? lab.pmux_pair_mux : lab.pmux_mux;
        const ROUTER_STATE before(f.router);
        f.router.route_hipi_clock_through_pmux(pmux, dest, HIPI_FIXTURE::data_in(h));
        expect_sound_routing(f.router);
        const ROUTER_STATE after(f.router);
        if (!c.written) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(routing_gids_above(f.routing(), HIPI_FIXTURE::data_in(h)),
                  (std::vector<unsigned>{c.routed_port == 1 ? port1 : port0, pmux, lab.pmux_pair_mux}));
    }
    HIPI_FIXTURE f;
    f.initialize();
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 2, nullptr);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    expect_internal_error(
        [&] {
            f.router.route_hipi_clock_through_pmux(lab.pmux_pair[0], DEV_ILLEGAL_GLOBAL_ID, HIPI_FIXTURE::data_in(h));
        },
        "dest_gid != DEV_ILLEGAL_GLOBAL_ID", ROUTER_PATH);
    expect_internal_error(
        [&] {
            f.router.route_hipi_clock_through_pmux(DEV_ILLEGAL_GLOBAL_ID, lab.pmux_pair_mux, HIPI_FIXTURE::data_in(h));
        },
        "pmux_gid != DEV_ILLEGAL_GLOBAL_ID", ROUTER_PATH);
    expect_internal_error([&] { f.router.route_hipi_clock_through_pmux(lab.pmux_pair[0], lab.pmux_pair_mux, nullptr); },
                          "hipi_clock_iterm", ROUTER_PATH);
}

TEST_F(HipiRouterServices, RouteHipiClockThroughPmuxSplitsAtTheRegistersRoutedSite) {
    HIPI_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_NODE* lut = f.builder.atom(CDB_ATOM_KIND::LUT_CELL, "core");
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 2, f.builder.output(lut));
    CDB_ATOM_NODE* ff = f.placed_register(f.clk, 1, 0, "ff");
    const unsigned pmux = lab.pmux_pair[0];
    const unsigned port0 = CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(f.device.route_info, pmux).first;
    {
        TREE_WRITER t(f.routing());
        // The core clock reaches the register's fanout through the site already.
        t.sink(t.chain(t.source(f.builder.output(lut)), {port0, pmux, lab.pmux_pair_mux, lab.hipi_sites[2]}),
               HIPI_FIXTURE::clock_in(ff));
    }
    f.initialize();
    f.router.route_hipi_clock_through_pmux(pmux, lab.pmux_pair_mux, HIPI_FIXTURE::data_in(h));
    expect_sound_routing(f.router);
    const CDB_RE_ROUTING& r = f.routing();
    EXPECT_EQ(r.get_parent(r.get_iterm_node(HIPI_FIXTURE::data_in(h))), f.node(lab.pmux_pair_mux));
    ASSERT_TRUE(r.is_connection(r.raw_parent(f.node(lab.hipi_sites[2]))));
    EXPECT_EQ(r.ports[r.get_entry(r.raw_parent(f.node(lab.hipi_sites[2])))].oterm, HIPI_FIXTURE::data_out(h));
}

// ---------------------------------------------------------------- anchors and the preserved-sink test

TEST_F(HipiRouterServices, EnsureVirtualSinkAndHasPreservedSink) {
    HIPI_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_NODE* ff = f.placed_register(f.clk, 1, 0, "ff");
    CDB_ATOM_NODE* fixed = f.placed_register(f.other_clk, 2, 0, "fixed");
    fixed->set_modifiable(false);
    {
        TREE_WRITER t(f.routing());
        const int rowclock = t.dev(f.tap_of(t, f.clk), f.rowclock(0, 0));
        t.sink(t.chain(rowclock, {f.device.tapoff(0, 1, 0), lab.lab_clocks[5], lab.rowclk_bufs[5]}),
               HIPI_FIXTURE::clock_in(ff));
        t.sink(t.chain(f.tap_of(t, f.other_clk, 1), {f.rowclock(0, 1), f.device.tapoff(0, 2, 1),
                                                     f.lab(2, 0).lab_clocks[4], f.lab(2, 0).rowclk_bufs[4]}),
               HIPI_FIXTURE::clock_in(fixed));
    }
    f.initialize();
    const unsigned tapoff = f.device.tapoff(0, 1, 0);
    struct CASE {
        const char* name;
        unsigned gid;
        bool preserved;
    };
    const CASE before_anchor[] = {
        {"an unrouted gid", f.rowclock(0, 2), false},
        {"a subtree of modifiable sinks", tapoff, false},
        {"a spine tap above modifiable sinks only", f.spine_tap(0), false},
        {"a subtree with an unmodifiable atom's input", f.rowclock(0, 1), true},
    };
    for (const CASE& c : before_anchor) EXPECT_EQ(f.router.has_preserved_sink(c.gid), c.preserved) << c.name;

    expect_internal_error([&] { f.router.ensure_virtual_sink(f.rowclock(0, 2)); }, "re_id != ZGL::INVALID_ID",
                          ROUTER_PATH);
    f.router.ensure_virtual_sink(tapoff);
    expect_sound_routing(f.router);
    EXPECT_TRUE(f.router.has_preserved_sink(tapoff));
    EXPECT_TRUE(f.router.has_preserved_sink(f.spine_tap(0)));
    const ROUTER_STATE anchored(f.router);
    f.router.ensure_virtual_sink(tapoff);  // it has a virtual child already
    EXPECT_EQ(ROUTER_STATE(f.router), anchored);
    // The anchor keeps the tap-off when the real sink goes.
    const int tapoff_node = f.node(tapoff);
    f.router.get_modifier()->erase(HIPI_FIXTURE::clock_in(ff));
    EXPECT_TRUE(f.routing().is_live(tapoff_node));
    EXPECT_EQ(f.routing().get_entry(tapoff_node), int(tapoff));
    LCHIP_ROWCLK_ROUTER never_initialised;
    EXPECT_FALSE(never_initialised.has_preserved_sink(tapoff));
}

// ---------------------------------------------------------------- hipi registers in a clock tree

// A hipi register h at site 0 of LAB (1, 0) whose output drives ff1 and ff2; the
// clock reaches both directly (the register bypassed): through LAB clock 0 of
// LAB (1, 0) for ff1, and for ff2 the same way, or through LAB (2, 0) apart.
struct BYPASSED_REGISTER {
    HIPI_FIXTURE& f;
    CDB_ATOM_NODE* h;
    CDB_ATOM_NODE* ff1;
    CDB_ATOM_NODE* ff2;

    BYPASSED_REGISTER(HIPI_FIXTURE& fixture, bool ff2_apart, int site = 0)
        : f(fixture), h(f.hipi_register("h", 1, 0, site, f.clk)) {
        ff1 = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff1");
        ff2 = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff2");
        f.builder.drive(HIPI_FIXTURE::data_out(h), HIPI_FIXTURE::clock_in(ff1), true);
        f.builder.drive(HIPI_FIXTURE::data_out(h), HIPI_FIXTURE::clock_in(ff2), true);
        TREE_WRITER t(f.routing());
        const int rowclock = t.dev(f.tap_of(t, f.clk), f.rowclock(0, 5));
        const int buf =
            t.chain(rowclock, {f.device.tapoff(0, 1, 5), f.lab(1, 0).lab_clocks[0], f.lab(1, 0).rowclk_bufs[0]});
        t.sink(buf, HIPI_FIXTURE::clock_in(ff1));
        if (ff2_apart)
            t.sink(t.chain(rowclock, {f.device.tapoff(0, 2, 5), f.lab(2, 0).lab_clocks[0], f.lab(2, 0).rowclk_bufs[0]}),
                   HIPI_FIXTURE::clock_in(ff2));
        else
            t.sink(buf, HIPI_FIXTURE::clock_in(ff2));
    }
    CDB_ATOM_ITERM* input() const { return HIPI_FIXTURE::data_in(h); }
    CDB_ATOM_OTERM* output() const { return HIPI_FIXTURE::data_out(h); }
};

TEST_F(HipiRouterServices, InsertThenBypassRestoresTheRouting) {
    HIPI_FIXTURE f;
    BYPASSED_REGISTER r(f, /*ff2_apart=*/false);
    f.initialize();
    const std::string bypassed = routing_shape(f.routing());
    f.router.insert_hipi_register(r.output(), r.input());
    expect_sound_routing(f.router);
    const CDB_RE_ROUTING& routing = f.routing();
    EXPECT_EQ(routing.get_parent(routing.get_iterm_node(r.input())), f.node(f.lab(1, 0).rowclk_bufs[0]));
    EXPECT_EQ(routing.get_iterm_node(HIPI_FIXTURE::clock_in(r.ff1)), -1);
    EXPECT_EQ(routing.get_iterm_node(HIPI_FIXTURE::clock_in(r.ff2)), -1);
    f.router.bypass_hipi_register(r.input(), r.output());
    expect_sound_routing(f.router);
    EXPECT_EQ(routing_shape(f.routing()), bypassed);
}

// The branch that only a removed sink used goes, and its gids leave the gid map.
TEST_F(HipiRouterServices, InsertForgetsTheGidsOfTheBranchesItRemoves) {
    HIPI_FIXTURE f;
    BYPASSED_REGISTER r(f, /*ff2_apart=*/true);
    f.initialize();
    const DEVICE_DESCRIPTION::LAB_SITE& lab2 = f.lab(2, 0);
    const std::vector<unsigned> apart = {f.device.tapoff(0, 2, 5), lab2.lab_clocks[0], lab2.rowclk_bufs[0]};
    f.router.insert_hipi_register(r.output(), r.input());
    expect_sound_routing(f.router);
    for (unsigned gid : apart) EXPECT_EQ(f.node(gid), -1) << gid;
}

TEST_F(HipiRouterServices, BypassForgetsTheGidsOfTheBranchesItRemoves) {
    // The register input hangs under LAB (1, 0) and, apart, under LAB (2, 0); its
    // fanout goes where the first of them is, and the other branch goes with the input.
    HIPI_FIXTURE f;
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    f.builder.drive(HIPI_FIXTURE::data_out(h), HIPI_FIXTURE::clock_in(ff), true);
    const DEVICE_DESCRIPTION::LAB_SITE& lab2 = f.lab(2, 0);
    const std::vector<unsigned> apart = {f.device.tapoff(0, 2, 5), lab2.lab_clocks[0], lab2.rowclk_bufs[0]};
    {
        TREE_WRITER t(f.routing());
        const int rowclock = t.dev(f.tap_of(t, f.clk), f.rowclock(0, 5));
        t.sink(t.chain(rowclock, {f.device.tapoff(0, 1, 5), f.lab(1, 0).lab_clocks[0], f.lab(1, 0).rowclk_bufs[0]}),
               HIPI_FIXTURE::data_in(h));
        t.sink(t.chain(rowclock, {apart[0], apart[1], apart[2]}), HIPI_FIXTURE::data_in(h));
    }
    f.initialize();
    f.router.bypass_hipi_register(HIPI_FIXTURE::data_in(h), HIPI_FIXTURE::data_out(h));
    expect_sound_routing(f.router);
    for (unsigned gid : apart) EXPECT_EQ(f.node(gid), -1) << gid;
    EXPECT_EQ(f.routing().get_iterm_node(HIPI_FIXTURE::data_in(h)), -1);
    EXPECT_EQ(f.routing().get_parent(f.routing().get_iterm_node(HIPI_FIXTURE::clock_in(ff))),
              f.node(f.lab(1, 0).rowclk_bufs[0]));
}

TEST_F(HipiRouterServices, InsertAndBypassWithoutTheRoutingTheyChangeDoNothing) {
    HIPI_FIXTURE f;
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    CDB_ATOM_NODE* lonely = f.hipi_register("lonely", 1, 0, 1, f.clk);  // its output drives nothing
    f.builder.drive(HIPI_FIXTURE::data_out(h), HIPI_FIXTURE::clock_in(ff), true);
    {
        TREE_WRITER t(f.routing());
        f.tap_of(t, f.clk);
    }
    f.initialize();
    const ROUTER_STATE before(f.router);
    f.router.insert_hipi_register(HIPI_FIXTURE::data_out(h), HIPI_FIXTURE::data_in(h));            // fanout unrouted
    f.router.insert_hipi_register(HIPI_FIXTURE::data_out(lonely), HIPI_FIXTURE::data_in(lonely));  // no fanout
    f.router.bypass_hipi_register(HIPI_FIXTURE::data_in(h), HIPI_FIXTURE::data_out(h));            // input unrouted
    EXPECT_EQ(ROUTER_STATE(f.router), before);
}

TEST_F(HipiRouterServices, RouteHipiRegisterByLabHipiType) {
    struct CASE {
        const char* name;
        int site;  // -1: unplaced; -2: placed in the LAB block
        enum { INSERTED, SOURCE_REPLACED, NOTHING } effect;
    };
    const CASE cases[] = {
        {"type 0: the register goes into the tree", 0, CASE::INSERTED},
        {"type 1: the same", 1, CASE::INSERTED},
        {"type 2: its output becomes the tree's source", 2, CASE::SOURCE_REPLACED},
        {"unplaced", -1, CASE::NOTHING},
        {"placed at a block, not a hipi site", -2, CASE::NOTHING},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_FIXTURE f;
        BYPASSED_REGISTER r(f, false, c.site < 0 ? 0 : c.site);
        if (c.site == -1) r.h->set_location_index(CDB_ATOM_UNPLACED);
        if (c.site == -2) r.h->set_location_index(f.lab(1, 0).block);
        f.initialize();
        const ROUTER_STATE before(f.router);
        const HIPI::UTIL util(f.device.device);
        f.router.route_hipi_register(r.h, &util);
        expect_sound_routing(f.router);
        const CDB_RE_ROUTING& routing = f.routing();
        switch (c.effect) {
            case CASE::INSERTED:
                EXPECT_EQ(routing.get_parent(routing.get_iterm_node(r.input())), f.node(f.lab(1, 0).rowclk_bufs[0]));
                EXPECT_EQ(routing.get_iterm_node(HIPI_FIXTURE::clock_in(r.ff1)), -1);
                break;
            case CASE::SOURCE_REPLACED:
                EXPECT_EQ(routing.get_oterm_node(f.clk), -1);
                EXPECT_TRUE(f.router.is_routed_from(r.output(), f.spine_tap(0)));
                break;
            case CASE::NOTHING:
                EXPECT_EQ(ROUTER_STATE(f.router), before);
                break;
        }
    }
}

// ---------------------------------------------------------------- LAB clock swap

// LAB (1, 0) with LAB clocks A (0) and B (1); terms on a LAB clock hang under its
// rowclk_buf port. `ia` asks for A, `ib` for B; they sit the other way about.
struct SWAP_FIXTURE : HIPI_FIXTURE {
    std::vector<CDB_ATOM_ITERM*> ia, ib;
    unsigned a, b;

    explicit SWAP_FIXTURE(DEVICE_BUILDER device) : HIPI_FIXTURE(std::move(device)) {
        a = lab(1, 0).lab_clocks[0];
        b = lab(1, 0).lab_clocks[1];
    }
    CDB_ATOM_ITERM* input(const std::string& name) { return clock_in(placed_register(clk, 1, 0, name)); }
    // tap 0 -> rowclock k -> tap-off k -> LAB clock 5 - k % 6 -> its rowclk_buf -> the terms.
    void route_on(TREE_WRITER& t, int tap, int k, const std::vector<CDB_ATOM_ITERM*>& terms) {
        const int n = 5 - k % 6;
        const int buf =
            t.chain(tap, {rowclock(0, k), device.tapoff(0, 1, k), lab(1, 0).lab_clocks[n], lab(1, 0).rowclk_bufs[n]});
        for (CDB_ATOM_ITERM* term : terms) t.sink(buf, term);
    }
    void swap() { router.swap_labclk_routing(int(a), ia, int(b), ib); }
};

DEVICE_BUILDER shared_lab_clock_device() { return hipi_device().lab_clocks_share_fanins(); }

TEST_F(HipiRouterServices, SwapOfTwoRoutedGroupsExchangesTheirParentsAndSwapsBack) {
    SWAP_FIXTURE f(shared_lab_clock_device());
    f.ia = {f.input("a1"), f.input("a2")};
    f.ib = {f.input("b1")};
    {
        TREE_WRITER t(f.routing());
        const int tap = f.tap_of(t, f.clk);
        f.route_on(t, tap, 4, f.ia);  // on B
        f.route_on(t, tap, 5, f.ib);  // on A
    }
    f.initialize();
    const std::string before = routing_shape(f.routing());
    const int nodes = f.routing().get_node_count();
    f.swap();
    expect_sound_routing(f.router);
    EXPECT_TRUE(logged("Swapping routing from " + std::to_string(f.a) + " and " + std::to_string(f.b)));
    const CDB_RE_ROUTING& routing = f.routing();
    for (CDB_ATOM_ITERM* term : f.ia)
        EXPECT_EQ(routing.get_parent(routing.get_iterm_node(term)), f.node(f.lab(1, 0).rowclk_bufs[0]));
    EXPECT_EQ(routing.get_parent(routing.get_iterm_node(f.ib[0])), f.node(f.lab(1, 0).rowclk_bufs[1]));
    EXPECT_EQ(routing.get_node_count(), nodes + 2);  // the two anchors' slots, free again
    std::swap(f.ia, f.ib);
    f.swap();
    expect_sound_routing(f.router);
    EXPECT_EQ(routing_shape(f.routing()), before);
}

// Only the group asking for A is routed (on B); A is created beside B: under the
// node above B's single-fanin chain, with A's own chain of single fanins.
TEST_F(HipiRouterServices, SwapCreatesTheMissingLabClockBesideTheRoutedOne) {
    struct CASE {
        const char* name;
        DEVICE_BUILDER device;
        std::vector<unsigned> (*expected)(const SWAP_FIXTURE&);  // the gids above the moved input
    };
    const CASE cases[] = {
        {"shared fanins: LAB clock B under tap-off 5", shared_lab_clock_device(),
         [](const SWAP_FIXTURE& f) {
             return std::vector<unsigned>{f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 5),
                                          f.device.tapoff(0, 1, 5), f.b};
         }},
        // Six rowclocks: LAB clock n has one fanin, tap-off 5 - n, fed by rowclock 5 - n alone.
        {"single-fanin chains up to the rowclock", hipi_device().rowclocks_per_region(6),
         [](const SWAP_FIXTURE& f) {
             return std::vector<unsigned>{f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 4),
                                          f.device.tapoff(0, 1, 4), f.b};
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWAP_FIXTURE f(c.device);
        f.ia = {f.input("a1")};  // unrouted
        f.ib = {f.input("b1")};
        {
            TREE_WRITER t(f.routing());
            f.route_on(t, f.tap_of(t, f.clk), 5, f.ib);  // on A
        }
        f.initialize();
        f.swap();
        expect_sound_routing(f.router);
        EXPECT_EQ(routing_gids_above(f.routing(), f.ib[0]), c.expected(f));
        EXPECT_EQ(f.routing().get_iterm_node(f.ia[0]), -1);
        EXPECT_EQ(f.node(f.a), -1);  // A's branch went with its last sink
        // Swapping there and back again gives the same routing.
        const std::string once = routing_shape(f.routing());
        std::swap(f.ia, f.ib);
        f.swap();
        expect_sound_routing(f.router);
        EXPECT_EQ(routing_gids_above(f.routing(), f.ia[0]).back(), f.a);
        std::swap(f.ia, f.ib);
        f.swap();
        expect_sound_routing(f.router);
        EXPECT_EQ(routing_shape(f.routing()), once);
    }
}

// Where the missing LAB clock cannot join the routing, nothing changes.
TEST_F(HipiRouterServices, SwapThatCannotCreateTheMissingLabClockChangesNothing) {
    struct CASE {
        const char* name;
        DEVICE_BUILDER device;
        enum { UNDER_A_VIRTUAL_SOURCE, ON_A, ON_A_AND_B_ROUTED_ELSEWHERE, NOTHING_ROUTED } routing;
    };
    const CASE cases[] = {
        {"the walk up ends at the root", shared_lab_clock_device(), CASE::UNDER_A_VIRTUAL_SOURCE},
        {"B is not fed by the node above A", hipi_device(), CASE::ON_A},
        {"B is routed already", shared_lab_clock_device(), CASE::ON_A_AND_B_ROUTED_ELSEWHERE},
        {"neither group is routed", shared_lab_clock_device(), CASE::NOTHING_ROUTED},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SWAP_FIXTURE f(c.device);
        f.ia = {f.input("a1")};
        f.ib = {f.input("b1")};
        {
            TREE_WRITER t(f.routing());
            const int tap = f.tap_of(t, f.clk);
            switch (c.routing) {
                case CASE::UNDER_A_VIRTUAL_SOURCE:
                    t.sink(t.dev(t.virtual_source(), f.lab(1, 0).rowclk_bufs[0]), f.ib[0]);
                    break;
                case CASE::ON_A_AND_B_ROUTED_ELSEWHERE:
                    f.route_on(t, f.tap_of(t, f.other_clk, 1), 4,
                               {f.clock_in(f.placed_register(f.other_clk, 1, 0, "o"))});
                    [[fallthrough]];
                case CASE::ON_A:
                    f.route_on(t, tap, 5, f.ib);
                    break;
                case CASE::NOTHING_ROUTED:
                    break;
            }
        }
        f.initialize();
        const ROUTER_STATE before(f.router);
        MSG_CHANNEL::instance().reset();
        f.swap();
        EXPECT_EQ(ROUTER_STATE(f.router), before);
        expect_sound_routing(f.router);
        EXPECT_EQ(logged_containing("Swapping routing"), c.routing != CASE::NOTHING_ROUTED);
    }
}

// A split register input cannot be moved to the other LAB clock: refused before any change.
TEST_F(HipiRouterServices, SwapRefusesToMoveASplitRegisterInput) {
    SWAP_FIXTURE f(shared_lab_clock_device());
    CDB_ATOM_NODE* h = f.hipi_register("h", 1, 0, 0, f.clk);
    f.ia = {f.input("a1")};
    f.ib = {f.input("b1"), HIPI_FIXTURE::data_in(h)};
    {
        TREE_WRITER t(f.routing());
        f.route_on(t, f.tap_of(t, f.clk), 5, {f.ib[0]});
        const int buf = t.modifier.get_routing().get_parent(t.modifier.get_routing().get_iterm_node(f.ib[0]));
        t.modifier.split_at(buf, HIPI_FIXTURE::data_in(h), HIPI_FIXTURE::data_out(h));
    }
    f.initialize();
    const ROUTER_STATE before(f.router);
    try {
        f.swap();
        ADD_FAILURE() << "a connection leaf was moved";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_NE(e.condition.find("Cannot move the split register input"), std::string::npos) << e.condition;
        EXPECT_EQ(e.path, ROUTER_PATH);
    }
    EXPECT_EQ(ROUTER_STATE(f.router), before);
}

}  // namespace
