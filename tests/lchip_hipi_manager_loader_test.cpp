// The hipi manager's routed clock-region loader: rowclock and delay of routed
// inputs, the rowclock delay table, the netlist predicates, region boxes, and
// the load of clock records, pair records and the hidden-atom gid sets.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cut_atom_util.h"
#include "expect_internal_error.h"
#include "lchip_hipi_manager_impl.h"
#include "route_graph_edges.h"
#include "rowclock_router_fixture.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr unsigned NONE = DEV_ILLEGAL_GLOBAL_ID;

class HipiLoaderTest : public RowclockRouterTest {
protected:
    void SetUp() override {
        RowclockRouterTest::SetUp();
        lchip_hipi_reset_hidden_gids();
    }
    void TearDown() override {
        lchip_hipi_reset_hidden_gids();
        RowclockRouterTest::TearDown();
    }
};

// ---------------------------------------------------------------- rowclock and delay

// Family 29, six rowclocks per region; rowclock 1 has a delay stage (node type 18)
// whose fanouts delay by 1, 2 and 3 (node types 22, 23, 24).
DEVICE_BUILDER delayed_device() {
    return DEVICE_BUILDER(4, 2)
        .family(DEV_FAMILY_KW29)
        .rowclocks_per_region(6)
        .delayed_rowclocks({1})
        .rowclock_delay_kinds();
}

TEST_F(HipiLoaderTest, RoutedRowclockAndDelayAreTheNearestAboveTheInput) {
    ROUTER_FIXTURE f(delayed_device());
    const DEVICE_DESCRIPTION::REGION& region = f.device.rowclock_regions[0];
    const unsigned rowclock1 = region.routing_gids[1], stage = region.delay_stages[1];
    std::vector<unsigned> delays{stage};  // by delay: the stage, then its fanouts 3243, 3244, 3245
    for (DEV_ELEMENT_ENUM kind : {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2, DEV_ELEMENT_ROWCLK_DELAY_3})
        for (unsigned gid : fanout_gids(f.device.route_info, stage))
            if (f.device.route_info->get_dygr_route_element(gid)->get_element_enum() == kind) delays.push_back(gid);
    ASSERT_EQ(delays.size(), 4u);
    const unsigned tapoff1 = f.device.tapoff(0, 1, 1), tapoff0 = f.device.tapoff(0, 1, 0);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");

    struct CASE {
        const char* name;
        std::vector<unsigned> chain;  // below the spine tap, down to the port the register's clock hangs under
        unsigned rowclock;
        int delay;
    };
    const std::vector<CASE> cases = {
        {"delay kind 1 below a delayed rowclock",
         {rowclock1, stage, delays[1], tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]},
         rowclock1,
         1},
        {"delay kind 3", {rowclock1, stage, delays[3], tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]}, rowclock1, 3},
        {"the delay stage itself: delay 0",
         {rowclock1, stage, tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]},
         rowclock1,
         0},
        {"a rowclock without delay elements",
         {region.routing_gids[0], tapoff0, lab.lab_clocks[5], lab.rowclk_bufs[5]},
         region.routing_gids[0],
         -1},
        {"no rowclock above the input", {lab.lab_clocks[5], lab.rowclk_bufs[5]}, NONE, -1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CDB_ATOM_NODE* ff = f.placed_register(clk, 1, 0, "ff" + std::to_string(i));
        const CDB_ATOM_ITERM* input = ff->get_input_term_by_type(DB_PORT_CLK);
        {
            TREE_WRITER t(f.routing());
            int n = t.dev(t.source(clk), f.spine_tap(0));
            for (unsigned gid : cases[i].chain) n = t.dev(n, gid);
            t.sink(n, input);
        }
        EXPECT_EQ(lchip_hipi_get_routed_rowclock_and_delay(input, f.routing(), f.device.route_info),
                  std::make_pair(cases[i].rowclock, cases[i].delay));
        TREE_WRITER(f.routing()).modifier.erase(input);
    }
    const CDB_ATOM_NODE* unrouted = f.placed_register(clk, 2, 0, "unrouted");
    EXPECT_EQ(lchip_hipi_get_routed_rowclock_and_delay(unrouted->get_input_term_by_type(DB_PORT_CLK), f.routing(),
                                                       f.device.route_info),
              std::make_pair(NONE, -1));

    DMGR_UTILITY::reset();  // no device, no clock block database
    expect_internal_error(
        [&] { lchip_hipi_get_routed_rowclock_and_delay(unrouted->get_iterm(0), f.routing(), f.device.route_info); },
        "clk_db", HIPI_PATH);
}

// ---------------------------------------------------------------- delay table

TEST_F(HipiLoaderTest, RowclockDelayTableTakesDelaysAboveZeroOfTheRoutedGlobalInputs) {
    ROUTER_FIXTURE f(delayed_device().rowclocks_per_region(12).delayed_rowclocks({1, 2}));
    const DEVICE_DESCRIPTION::REGION& region = f.device.rowclock_regions[0];
    auto delay_element = [&](int k, DEV_ELEMENT_ENUM kind) {
        for (unsigned gid : fanout_gids(f.device.route_info, region.delay_stages[std::size_t(k)]))
            if (f.device.route_info->get_dygr_route_element(gid)->get_element_enum() == kind) return gid;
        return NONE;
    };
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    // Rowclock 1: delay 1 for the first input, delay 3 for the second (the first
    // stays). Rowclock 2: its delay stage only (delay 0, no entry). Rowclock 0: no delay element.
    std::vector<CDB_ATOM_ITERM*> inputs;
    for (int x = 0; x < 4; ++x)
        inputs.push_back(f.placed_register(clk, x, 0, "ff" + std::to_string(x))->get_input_term_by_type(DB_PORT_CLK));
    auto to_lab = [&](TREE_WRITER& t, int parent, int x, int k) {
        return t.chain(parent, {f.device.tapoff(0, x, k), f.lab(x, 0).lab_clocks[5 - k]});
    };
    {
        TREE_WRITER t(f.routing());
        const int tap = t.dev(t.source(clk), f.spine_tap(0));
        const int stage1 = t.chain(tap, {region.routing_gids[1], region.delay_stages[1]});
        t.sink(to_lab(t, t.dev(stage1, delay_element(1, DEV_ELEMENT_ROWCLK_DELAY_1)), 0, 1), inputs[0]);
        t.sink(to_lab(t, t.dev(stage1, delay_element(1, DEV_ELEMENT_ROWCLK_DELAY_3)), 1, 1), inputs[1]);
        t.sink(to_lab(t, t.chain(tap, {region.routing_gids[2], region.delay_stages[2]}), 2, 2), inputs[2]);
        t.sink(to_lab(t, t.dev(tap, region.routing_gids[0]), 3, 0), inputs[3]);
    }
    EXPECT_EQ(lchip_hipi_get_routed_rowclock_and_delay(inputs[1], f.routing(), f.device.route_info),
              std::make_pair(region.routing_gids[1], 3));
    ZTL::DENSE_HASH_MAP<unsigned, int> delays;
    delays.insert({region.routing_gids[5], 2});  // an entry the table had: kept, and not cleared
    lchip_hipi_fill_rowclock_delays(delays, f.chip.get(), f.device.route_info);
    EXPECT_EQ(as_map(delays), (std::map<unsigned, int>{{region.routing_gids[1], 1}, {region.routing_gids[5], 2}}));

    ZTL::DENSE_HASH_MAP<unsigned, int> again;
    again.insert({region.routing_gids[1], 3});
    lchip_hipi_fill_rowclock_delays(again, f.chip.get(), f.device.route_info);
    EXPECT_EQ(as_map(again), (std::map<unsigned, int>{{region.routing_gids[1], 3}}));  // not replaced
    expect_internal_error([&] { lchip_hipi_fill_rowclock_delays(delays, nullptr, f.device.route_info); }, "chip_db",
                          HIPI_PATH);
}

// ---------------------------------------------------------------- netlist predicates and boxes

TEST_F(HipiLoaderTest, HipiRegisterChainsAndRingsAreSeenThrough) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    // clk -> h_0 -> h_1 -> a global clock input.
    const std::vector<CDB_ATOM_NODE*> chain = f.builder.hipi_register_chain("h", 2, clk);
    CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    f.builder.drive(f.builder.output(chain[1]), ff->get_input_term_by_type(DB_PORT_CLK), true);
    // clk2 -> g_0 -> a data input that is not global.
    CDB_ATOM_OTERM* clk2 = f.builder.global_clock("clk2");
    const std::vector<CDB_ATOM_NODE*> to_data = f.builder.hipi_register_chain("g", 1, clk2);
    CDB_ATOM_NODE* lut = f.builder.atom(CDB_ATOM_KIND::LUT_CELL, "lut");
    f.builder.drive(f.builder.output(to_data[0]), lut->get_iterm(0));
    // A ring of three hipi registers (each input has one driver, so nothing enters it).
    const std::vector<CDB_ATOM_NODE*> ring = f.builder.hipi_register_chain("r", 3, nullptr, /*ring=*/true);
    CDB_ATOM_ITERM* ring_in = ring[0]->get_input_term_by_type(DB_PORT_DATA_IN);

    EXPECT_EQ(lchip_hipi_skip_hipi_registers(chain[0]->get_input_term_by_type(DB_PORT_DATA_IN)),
              ff->get_input_term_by_type(DB_PORT_CLK));
    EXPECT_EQ(lchip_hipi_skip_hipi_registers(ff->get_input_term_by_type(DB_PORT_CLK)),
              ff->get_input_term_by_type(DB_PORT_CLK));
    // The ring ends at the register met again.
    EXPECT_EQ(lchip_hipi_skip_hipi_registers(ring_in), ring_in);
    EXPECT_TRUE(lchip_hipi_reaches_global_iterm(clk));
    EXPECT_FALSE(lchip_hipi_reaches_global_iterm(clk2));
    EXPECT_FALSE(lchip_hipi_reaches_global_iterm(f.builder.output(ring[2])));
    expect_internal_error([&] { lchip_hipi_skip_hipi_registers(nullptr); }, "iterm", HIPI_PATH);
}

TEST_F(HipiLoaderTest, SectorClockRegionBoxOfAGid) {
    ROUTER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4));
    CUT_DEV_CLOCK_REGION_LOOKUP sectors;
    sectors.load_clock_region_mapping_from_dygr(f.device.place_info, f.device.route_info, DYGR_CLOCK_REGION_SECTOR,
                                                f.device.family);
    EXPECT_EQ(lchip_hipi_get_sclk_region_box(f.spine_tap(0, 1), sectors, f.device.route_info),
              LCHIP_HIPI_BOX(4, 0, 7, 3));
    EXPECT_EQ(lchip_hipi_get_sclk_region_box(f.lab(1, 2).lab_clocks[0], sectors, f.device.route_info),
              LCHIP_HIPI_BOX(0, 0, 3, 3));
    EXPECT_EQ(lchip_hipi_get_sclk_region_box(NONE, sectors, f.device.route_info), LCHIP_HIPI_BOX());
}

// ---------------------------------------------------------------- the load

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;

// An 8 x 4 LAB device: four rowclock regions of 4 x 2, two sectors of 4 x 4, and
// in every LAB hipi site 0 clocked through its own 1931 below the pair's first
// P-mux, site 1 through the pair's 1930 and site 2 through a 266.
DEVICE_BUILDER loader_device() {
    return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).hipi_sites_per_lab(3).hipi_site_layout(
        {{HIPI_MUX::PMUX_PAIR_0, 0}, {HIPI_MUX::PMUX_PAIR, 2}, {HIPI_MUX::CHAIN, 0}});
}

struct LOADER_FIXTURE : ROUTER_FIXTURE {
    LCHIP_ROWCLK_ROUTER router;
    LCHIP_HIPI_CLOCK_RESOURCES clock_resources;
    CUT_DEV_CLOCK_REGION_LOOKUP clock_regions;
    std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE> pairs;
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pair_index;
    ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &netlist);

    std::map<std::string, CDB_ATOM_NODE*> registers;

    explicit LOADER_FIXTURE(DEVICE_BUILDER b = loader_device()) : ROUTER_FIXTURE(std::move(b)) {}
    void initialize() { router.initialize(chip.get(), LCHIP_MODIFIER_HIPI_INITIALIZATION, false); }
    void load(bool pr, bool cross_sector = false) {
        lchip_hipi_load_routed_clock_regions(device.place_info, device.route_info, chip.get(), clock_resources, router,
                                             clock_regions, pr, cross_sector, pairs, pair_index);
    }
    // A clock whose output drives a global clock input of a register at LAB (x, y).
    CDB_ATOM_OTERM* clock(const std::string& name, int x = 1, int y = 0) {
        CDB_ATOM_OTERM* clk = builder.global_clock(name);
        registers[name + "_ff"] = placed_register(clk, x, y, name + "_ff");
        return clk;
    }
    CDB_ATOM_ITERM* clock_in_of(const std::string& name) const {
        return registers.at(name)->get_input_term_by_type(DB_PORT_CLK);
    }
    const LCHIP_HIPI_CLOCK_RESOURCE* record(const CDB_ATOM_OTERM* clk) const {
        auto it = clock_resources.find(clk);
        return it == clock_resources.end() ? nullptr : &it->second;
    }
    // tap j of a sector -> rowclock k of a region -> the tap-off and LAB clock reaching (x, y).
    int to_lab(TREE_WRITER& t, int tap, int region, int k, int x, int y) {
        return t.chain(tap, {rowclock(region, k), device.tapoff(region, x, k), lab(x, y).lab_clocks[5 - k % 6]});
    }
};

std::set<unsigned> as_set(const std::vector<unsigned>& v) { return std::set<unsigned>(v.begin(), v.end()); }
std::set<unsigned> as_set(const ZTL::DENSE_HASH_SET<unsigned>& s) { return std::set<unsigned>(s.begin(), s.end()); }

TEST_F(HipiLoaderTest, ClockRecordsFromTheExistingRouting) {
    for (const bool splitter_data : {false, true}) {
        SCOPED_TRACE(splitter_data ? "with splitter data" : "without splitter data");
        LOADER_FIXTURE f;
        if (splitter_data) f.design.get_pr_interface().create_splitter_data().add_partition(f.top);
        CDB_ATOM_OTERM* a = f.clock("a");
        CDB_ATOM_OTERM* no_taps = f.clock("no_taps");
        CDB_ATOM_OTERM* unrouted = f.clock("unrouted");
        CDB_ATOM_OTERM* data_only = f.builder.global_clock("data_only");  // drives no global input
        f.builder.drive(data_only, f.builder.atom(CDB_ATOM_KIND::LUT_CELL, "lut")->get_iterm(0));
        const int r0 = f.device.rowclock_region_at(1, 0);
        {
            TREE_WRITER t(f.routing());
            // a: spine tap 0 of both sectors, rowclock 0 of (1, 0)'s region below the first.
            const int gclk = t.dev(t.source(a), f.device.global_clocks[0]);
            t.sink(f.to_lab(t, t.dev(gclk, f.spine_tap(0, 0)), r0, 0, 1, 0), f.clock_in_of("a_ff"));
            t.virtual_sink(t.dev(gclk, f.spine_tap(0, 1)));
            t.virtual_sink(t.dev(t.source(no_taps), f.device.global_clocks[1]));
            t.virtual_sink(t.dev(t.source(data_only), f.device.global_clocks[2]));
        }
        f.builder.compiler_placed_region(a, ZTL::BBOX<2, int>(1, 0, 2, 1));
        f.builder.compiler_placed_region(a, ZTL::BBOX<2, int>(5, 0, 6, 1));  // the same id again: the first stays
        f.builder.compiler_placed_region(no_taps, ZTL::BBOX<2, int>(0, 0, 1, 1));
        f.initialize();
        f.load(/*pr=*/false);

        EXPECT_EQ(f.clock_resources.size(), 3u);
        const LCHIP_HIPI_CLOCK_RESOURCE* ra = f.record(a);
        ASSERT_NE(ra, nullptr);
        EXPECT_EQ(as_set(ra->reachable_sclks), (std::set<unsigned>{f.spine_tap(0, 0), f.spine_tap(0, 1)}));
        // The two sectors' boxes, normalised into one.
        EXPECT_EQ(ra->routed_region_boxes, std::vector<LCHIP_HIPI_BOX>{LCHIP_HIPI_BOX(0, 0, 7, 3)});
        EXPECT_EQ(ra->routed_region_bbox, LCHIP_HIPI_BOX(1, 0, 2, 1));
        EXPECT_EQ(as_map(ra->rowclock_per_region), (std::map<short, int>{{short(r0), int(f.rowclock(r0, 0))}}));
        EXPECT_EQ(f.router.get_rowclock_owners().at(f.rowclock(r0, 0)), a);
        EXPECT_TRUE(ra->pmux_and_local_sel_gids.empty());  // only with pr
        for (const CDB_ATOM_OTERM* clk : {no_taps, unrouted}) {
            const LCHIP_HIPI_CLOCK_RESOURCE* r = f.record(clk);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->reachable_sclks.empty());
            EXPECT_TRUE(r->routed_region_boxes.empty());
            EXPECT_EQ(r->routed_region_bbox, LCHIP_HIPI_BOX());
            EXPECT_TRUE(r->rowclock_per_region.empty());
        }
        EXPECT_EQ(f.record(data_only), nullptr);
        EXPECT_EQ(f.clock_regions.num_clock_region_ids(), 2);  // loaded: the two sectors
        EXPECT_TRUE(f.pairs.empty());
    }
}

// A sector-clock lookup that holds none of the clock's spine taps (here one of
// rowclock regions that leave the taps' corner out) leaves no box: the clock may
// go anywhere on the device.
TEST_F(HipiLoaderTest, SpineTapsInNoSectorClockRegionGiveTheWholeDevice) {
    LOADER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_region({4, 0, 7, 3}));
    CDB_ATOM_OTERM* a = f.clock("a", 5, 0);
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.chain(t.source(a), {f.device.global_clocks[0], f.spine_tap(0)}));
    }
    f.clock_regions.load_clock_region_mapping_from_dygr(f.device.place_info, f.device.route_info,
                                                        DYGR_CLOCK_REGION_ROWCLOCK, f.device.family);
    f.initialize();
    f.load(false);
    ASSERT_NE(f.record(a), nullptr);
    EXPECT_EQ(f.record(a)->reachable_sclks, std::vector<unsigned>{f.spine_tap(0)});
    EXPECT_EQ(f.record(a)->routed_region_boxes, std::vector<LCHIP_HIPI_BOX>{LCHIP_HIPI_BOX(0, 0, 8, 4)});
}

// Gate groups are read as atoi reads their text: "3" and "03" are one group,
// "abc" is group 0. With cross-sector retiming every gate of a group reaches the
// spine taps of all of them, in atom order.
TEST_F(HipiLoaderTest, SectorLevelClockGatesOfAGroupShareTheirSpineTaps) {
    struct GATE {
        const char* group;
        int tap;
        int sector;
    };
    const GATE gates[] = {{"3", 0, 0}, {"03", 1, 0}, {"7", 2, 0}, {"abc", 3, 0}, {"0", 0, 1}};
    for (const bool cross_sector : {false, true}) {
        SCOPED_TRACE(cross_sector ? "cross-sector retiming" : "no retiming");
        LOADER_FIXTURE f;
        std::vector<const CDB_ATOM_OTERM*> outputs;
        {
            TREE_WRITER t(f.routing());
            for (std::size_t i = 0; i < std::size(gates); ++i) {
                CDB_ATOM_NODE* gate = f.builder.sector_clock_gate("gate" + std::to_string(i), gates[i].group);
                CDB_ATOM_OTERM* out = gate->get_output_term_by_type(DB_PORT_GATE_CLK_OUT);
                f.builder.clock(out, f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i)));
                t.virtual_sink(t.dev(t.source(out), f.spine_tap(gates[i].tap, gates[i].sector)));
                outputs.push_back(out);
            }
        }
        f.initialize();
        f.load(false, cross_sector);
        auto taps_of = [&](std::initializer_list<std::size_t> gate_indexes) {
            std::vector<unsigned> taps;
            for (std::size_t i : gate_indexes) taps.push_back(f.spine_tap(gates[i].tap, gates[i].sector));
            return taps;
        };
        const std::vector<std::vector<unsigned>> expected =
            cross_sector ? std::vector<std::vector<unsigned>>{taps_of({0, 1}), taps_of({0, 1}), taps_of({2}),
                                                              taps_of({3, 4}), taps_of({3, 4})}
                         : std::vector<std::vector<unsigned>>{taps_of({0}), taps_of({1}), taps_of({2}), taps_of({3}),
                                                              taps_of({4})};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            ASSERT_NE(f.record(outputs[i]), nullptr) << i;
            EXPECT_EQ(f.record(outputs[i])->reachable_sclks, expected[i]) << "gate " << i;
        }
    }
}

// With pr, the P-mux and local-select gids of a clock's routing are recorded; with
// splitter data, those of an atom that may not be modified get a virtual sink.
TEST_F(HipiLoaderTest, PmuxAndLocalSelectGidsAndTheirAnchors) {
    struct CASE {
        const char* name;
        bool splitter_data;
        bool modifiable;
        bool anchored;
    };
    const CASE cases[] = {
        {"no splitter data", false, false, false},
        {"splitter data, modifiable source", true, true, false},
        {"splitter data, fixed source", true, false, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        LOADER_FIXTURE f;
        if (c.splitter_data) f.design.get_pr_interface().create_splitter_data();
        CDB_ATOM_OTERM* a = f.clock("a");
        a->get_my_node()->set_modifiable(c.modifiable);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        const unsigned local_sel = fanin_gids(f.device.route_info, lab.hipi_muxes[2]).at(0);
        {
            TREE_WRITER t(f.routing());
            const int rowclock = t.chain(t.source(a), {f.spine_tap(0), f.rowclock(0, 0)});
            const int tapoff = t.dev(rowclock, f.device.tapoff(0, 1, 0));
            t.virtual_sink(t.chain(tapoff, {lab.pmux_pair[0], lab.pmux_pair_mux}));
            t.virtual_sink(t.chain(tapoff, {local_sel, lab.hipi_muxes[2]}));
            t.sink(t.dev(tapoff, lab.lab_clocks[5]), f.clock_in_of("a_ff"));
        }
        f.initialize();
        f.load(/*pr=*/true);
        ASSERT_NE(f.record(a), nullptr);
        EXPECT_EQ(as_set(f.record(a)->pmux_and_local_sel_gids), (std::set<unsigned>{lab.pmux_pair[0], local_sel}));
        for (unsigned gid : {lab.pmux_pair[0], local_sel}) {
            int virtual_children = 0;
            for (int child : f.routing().children(f.router.find_re_id(gid)))
                virtual_children += f.routing().get_entry(child) == -1;
            EXPECT_EQ(virtual_children, c.anchored ? 1 : 0) << gid;
        }
        EXPECT_TRUE(f.pairs.empty());  // nothing dangles, no preserved register
    }
}

// A preserved hipi register whose hipi clock mux hangs under a P-mux of a pair
// puts its clock into that P-mux's list of the pair; the pair record is made once.
TEST_F(HipiLoaderTest, PreservedHipiRegistersJoinTheirPmuxPairsFaninLists) {
    LOADER_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    const DEVICE_DESCRIPTION::LAB_SITE& lab2 = f.lab(2, 0);
    CDB_ATOM_OTERM* a = f.clock("a");
    CDB_ATOM_OTERM* b = f.clock("b");
    struct REGISTER {
        const char* name;
        const DEVICE_DESCRIPTION::LAB_SITE* lab;
        int site;
        bool preserved;
    };
    // h0: site 0 (its 1931 under the pair's first P-mux); h1: site 1 (the pair's 1930
    // under its second P-mux); h2 modifiable; h3 and h4: muxes under a virtual source
    // and under a source port (no device parent).
    const REGISTER registers[] = {{"h0", &lab, 0, true},
                                  {"h1", &lab, 1, true},
                                  {"h2", &lab2, 0, false},
                                  {"h3", &lab2, 1, true},
                                  {"h4", &f.lab(3, 0), 0, true}};
    std::vector<CDB_ATOM_NODE*> regs;
    for (const REGISTER& r : registers) {
        CDB_ATOM_NODE* h = f.builder.hipi_register_chain(r.name, 1, nullptr).front();
        f.builder.clock(r.site == 1 ? b : a, h)->set_inverted(std::string(r.name) == "h0");
        f.builder.place(h, r.lab->hipi_sites[std::size_t(r.site)]);
        h->set_modifiable(!r.preserved);
        regs.push_back(h);
    }
    {
        TREE_WRITER t(f.routing());
        const int tap = t.dev(t.source(a), f.spine_tap(0));
        const int tapoff = t.chain(tap, {f.rowclock(0, 0), f.device.tapoff(0, 1, 0)});
        t.virtual_sink(t.chain(tapoff, {lab.pmux_pair[0], lab.hipi_muxes[0]}));
        t.virtual_sink(t.chain(tap, {f.rowclock(0, 2), f.device.tapoff(0, 1, 2), lab.pmux_pair[1], lab.pmux_pair_mux}));
        t.virtual_sink(
            t.chain(tap, {f.rowclock(0, 6), f.device.tapoff(0, 2, 0), lab2.pmux_pair[0], lab2.hipi_muxes[0]}));
        t.virtual_sink(t.dev(t.virtual_source(), lab2.pmux_pair_mux));
        t.virtual_sink(t.dev(t.source(b), f.lab(3, 0).hipi_muxes[0]));
        t.sink(t.dev(tapoff, lab.lab_clocks[5]), f.clock_in_of("a_ff"));
    }
    f.initialize();
    f.load(/*pr=*/true);
    ASSERT_EQ(f.pairs.size(), 1u);
    const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = f.pairs[0];
    EXPECT_EQ(pair.fanin_gids, (std::array<unsigned, 2>{lab.pmux_pair[0], lab.pmux_pair[1]}));
    EXPECT_EQ((std::map<unsigned, unsigned>(f.pair_index.begin(), f.pair_index.end())),
              (std::map<unsigned, unsigned>{{lab.pmux_pair[0], 0}, {lab.pmux_pair[1], 0}}));
    ASSERT_EQ(pair.fanin_signals[0].size(), 1u);
    EXPECT_EQ(pair.fanin_signals[0][0].oterm, a);
    EXPECT_TRUE(pair.fanin_signals[0][0].inverted);
    ASSERT_EQ(pair.fanin_signals[1].size(), 1u);
    EXPECT_EQ(pair.fanin_signals[1][0].oterm, b);
    EXPECT_TRUE(pair.signals.empty());
    EXPECT_EQ(pair.shared_count, 0u);

    // A second load over the same tables finds the pair indexed: no new record.
    f.clock_resources.clear();
    f.load(/*pr=*/true);
    EXPECT_EQ(f.pairs.size(), 1u);
    EXPECT_EQ(f.pairs[0].fanin_signals[0].size(), 1u);
}

// A recorded P-mux whose node has no device child dangles: its pair is kept with
// the clock in the P-mux's list. A P-mux of a pair indexed already (by an earlier
// load, or by a preserved register of this one) uses that record.
TEST_F(HipiLoaderTest, DanglingPmuxesKeepTheirPairOnceAcrossLoads) {
    LOADER_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_OTERM* a = f.clock("a");
    {
        TREE_WRITER t(f.routing());
        const int tapoff = t.chain(t.source(a), {f.spine_tap(0), f.rowclock(0, 0), f.device.tapoff(0, 1, 0)});
        t.virtual_sink(t.dev(tapoff, lab.pmux_pair[0]));  // dangling
        t.sink(t.dev(tapoff, lab.lab_clocks[5]), f.clock_in_of("a_ff"));
    }
    f.initialize();
    f.load(/*pr=*/true);
    const std::string pmux = std::to_string(lab.pmux_pair[0]);
    EXPECT_TRUE(logged("Found dangling pmux_gid " + pmux));
    EXPECT_TRUE(logged("Preserving dangling pmux_gid " + pmux + " at new index 0"));
    ASSERT_EQ(f.pairs.size(), 1u);
    EXPECT_EQ(f.pairs[0].fanin_gids, (std::array<unsigned, 2>{lab.pmux_pair[0], lab.pmux_pair[1]}));
    ASSERT_EQ(f.pairs[0].fanin_signals[0].size(), 1u);
    EXPECT_EQ(f.pairs[0].fanin_signals[0][0].oterm, a);
    EXPECT_FALSE(f.pairs[0].fanin_signals[0][0].inverted);
    EXPECT_TRUE(f.pairs[0].fanin_signals[1].empty());

    MSG_CHANNEL::instance().reset();
    f.clock_resources.clear();
    f.load(/*pr=*/true);
    EXPECT_TRUE(logged("Found dangling pmux_gid " + pmux));
    EXPECT_FALSE(logged_containing("Preserving dangling pmux_gid"));
    EXPECT_EQ(f.pairs.size(), 1u);
    EXPECT_EQ(f.pairs[0].fanin_signals[0].size(), 1u);

    // A recorded gid the context does not know.
    f.clock_resources[a].pmux_and_local_sel_gids.insert(lab.pmux_pair[1]);
    expect_internal_error([&] { f.load(/*pr=*/true); }, "node_id != ZGL::INVALID_ID", HIPI_PATH);
}

// The hidden-atom gid sets of the process only grow: a load adds the P-muxes of
// the preserved partitions' routing to what the sets held.
TEST_F(HipiLoaderTest, HiddenAtomGidSetsOnlyGrow) {
    LOADER_FIXTURE f;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_OTERM* a = f.clock("a");
    auto partition_netlist = std::make_unique<CDB_ATOM_NETLIST>();
    auto partition_routing = std::make_unique<CDB_RE_ROUTING>(f.device.route_info);
    partition_routing->attach_atom_netlist(partition_netlist.get());
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.chain(t.source(a), {f.device.global_clocks[1], f.spine_tap(1)}));
        CDB_RE_ROUTING_MODIFIER m(*partition_routing, "partition");
        int n = m.append_child(m.insert_virtual_source(), node_of(f.spine_tap(1)));
        for (unsigned gid : {f.rowclock(0, 1), f.device.tapoff(0, 1, 1), lab.pmux_pair[0]})
            n = m.append_child(n, node_of(gid));
    }
    add_preserved_partition(f.design, f.top, "hidden", std::move(partition_netlist), std::move(partition_routing));
    lchip_hipi_hidden_pmux_gids().insert(lab.pmuxes[0]);  // from an earlier load
    f.initialize();
    f.load(false);
    const ZTL_HASH_SET_LITE<unsigned>& hidden = lchip_hipi_hidden_pmux_gids();
    EXPECT_EQ(std::set<unsigned>(hidden.begin(), hidden.end()), (std::set<unsigned>{lab.pmuxes[0], lab.pmux_pair[0]}));
    // The hidden net's rowclock belongs to a, whose routing continues into it.
    EXPECT_EQ(as_map(f.record(a)->rowclock_per_region), (std::map<short, int>{{0, int(f.rowclock(0, 1))}}));
}

}  // namespace
