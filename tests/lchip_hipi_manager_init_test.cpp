// The hipi manager's construction and initialization: the records a manager starts
// with, the counter seeded from existing routing and top-level ports, the LAB clock
// records and what existing registers keep on them, the switches, placing every hipi
// register, a second initialize, and the unit-test set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfg.h"
#include "counter_fixture.h"
#include "dbcm_bundle.h"
#include "expect_internal_error.h"
#include "hdb_derived_option.h"
#include "hipi_manager_fixture.h"
#include "hipi_manager_state.h"
#include "lchip_clock_region_util.h"
#include "lchip_msg.h"
#include "route_graph_edges.h"
#include "scoped_working_directory.h"
#include "u2b2_port_map_db.h"

namespace {

using namespace hipi_fixture;
using CONFLICT = LCHIP_HIPI_CONFLICT;
constexpr const char* PATH = "legality/lchip/lchip_hipi_manager";

class HipiInitTest : public RowclockRouterTest {
protected:
    void TearDown() override {
        lchip_hipi_reset_hidden_gids();
        lchip_hipi_reset_cached_switches_for_tests();
        lchip_crc_reset_edge_lab_cache();
        HDB_OPTION_STORE::instance().clear();
        RowclockRouterTest::TearDown();
    }
};

CDB_ATOM_ITERM* clock_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }
unsigned first_fanin(const HIPI_WORLD& w, unsigned gid) { return fanin_gids(w.f.device.route_info, gid).at(0); }

// A device of a family with LAB grids (not 51), the standard layout.
DEVICE_BUILDER grid_device() { return standard_device().family(DEV_FAMILY_KW28); }

// Routes a clock from its buffer's output to the rowclocks given (each with `branches`
// children, tap-offs of columns 0, 1, ...): the buffer stands at the LAB of (7, 3),
// whose rowclk_buf[0] port its output is mapped to and its tree starts at.
void route_clock(HIPI_WORLD& w, CDB_ATOM_OTERM* clock, const std::vector<unsigned>& rowclocks, int branches = 1) {
    const DEVICE_DESCRIPTION::LAB_SITE& far = w.lab(7, 3);
    w.f.builder.place(clock->get_my_node(), far.block);
    DBCM_BUNDLE_SINGLETON::get_bundle()->get_u2b2_port_map_db()->add(
        U2B2_LOGICAL_PORT_FACTORY::create(clock),
        {U2B2_PORT_MAP_TYPE_DEVICE_PORT, far.block, DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM("rowclk_buf[0]")});
    TREE_WRITER t(w.f.routing());
    const int top = t.dev(t.source(clock), far.rowclk_bufs[0]);
    for (unsigned rowclock : rowclocks) {
        const int r = t.dev(top, rowclock);
        const int index = w.f.device.route_info->get_dygr_route_element(rowclock)->get_index();
        for (int b = 0; b < branches; ++b) t.virtual_sink(t.dev(r, w.f.device.tapoff(0, b, index)));
    }
}

// ---------------------------------------------------------------- construction

TEST_F(HipiInitTest, ConstructionFromANetlistOrAChipEntry) {
    HIPI_WORLD w;
    const LCHIP_HIPI_MANAGER::IMPL& from_entry = w.impl();
    EXPECT_EQ(from_entry.chip_db_entry, w.f.chip.get());
    EXPECT_EQ(from_entry.netlist, &w.f.netlist);
    EXPECT_EQ(from_entry.place_info, w.f.device.place_info);
    EXPECT_EQ(from_entry.route_info, w.f.device.route_info);
    EXPECT_EQ(from_entry.lab_sublocations.size(), 30u);  // ten half-ALE slots of three sublocations
    EXPECT_FALSE(from_entry.has_pr_partition);
    EXPECT_FALSE(from_entry.has_unmodifiable_partition);
    // Its own device record: every global clock numbered, each region's rowclocks as its capacity.
    EXPECT_EQ(from_entry.device.m_counter.get_num_global_signals(), 4);
    for (short r = 0; r < 4; ++r) EXPECT_EQ(from_entry.device.m_counter.get_count_and_capacity(r).second, 6);

    LCHIP_HIPI_MANAGER netlist_only(&w.f.netlist);
    const LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(netlist_only);
    EXPECT_EQ(impl.chip_db_entry, nullptr);
    EXPECT_TRUE(impl.lab_sublocations.empty());
    EXPECT_TRUE(impl.clock_resources.empty());
    expect_internal_error([&] { netlist_only.initialize(false, false, false, false, false); },
                          "m_impl->chip_db_entry", PATH);

    // Partitions: a PR partition and one whose netlist may not be modified.
    ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &w.f.netlist);
    CDB_ATOM_NETLIST fixed;
    fixed.set_modifiable(false);
    design.add_partition("fixed", top, &fixed)->set_pr_partition(true);
    LCHIP_HIPI_MANAGER partitioned(w.f.chip.get());
    EXPECT_TRUE(LCHIP_HIPI_MANAGER_ACCESS::impl(partitioned).has_pr_partition);
    EXPECT_TRUE(LCHIP_HIPI_MANAGER_ACCESS::impl(partitioned).has_unmodifiable_partition);
    EXPECT_TRUE(lchip_hipi_has_unmodifiable_partition());

    DMGR_UTILITY::reset();
    expect_internal_error([&] { LCHIP_HIPI_MANAGER no_device(&w.f.netlist); }, "dev_device", PATH);
}

// Base family 53 keeps no LAB sublocations: a LAB hipi register's slot cannot be found.
TEST_F(HipiInitTest, BaseFamily53HasNoLabSublocations) {
    HIPI_WORLD w(standard_device().family(DEV_FAMILY_BASE_53));
    EXPECT_TRUE(w.impl().lab_sublocations.empty());
    const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
    try {
        w.manager->place(w.site(0, 0, LAB_CLOCK_0), w.clocks[0], false, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    EXPECT_EQ(hipi_state_of(*w.manager), before);
    // Sites without a slot do not need one.
    EXPECT_TRUE(w.manager->place(w.site(0, 0, LAB_CLOCK_TYPE_2), w.clocks[0], false, true));
}

// ---------------------------------------------------------------- seeding the counter

TEST_F(HipiInitTest, SeedingCountsTheRowclocksExistingRoutingUses) {
    struct CASE {
        const char* name;
        std::vector<int> rowclocks;  // of region 0
        int branches;
        bool per_branch;
        int count, capacity, locked_count;
    };
    const CASE cases[] = {
        {"one rowclock", {3}, 1, false, 1, 6, 1},
        {"two rowclocks of a region: counted once, one unit more taken", {3, 4}, 1, false, 1, 5, 1},
        {"per branch: every branch a use, unlocked", {3}, 3, true, 1, 6, 0},
        {"per branch: a rowclock without branches counts nothing and takes a unit", {3}, 0, true, 0, 5, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_WORLD w;
        std::vector<unsigned> rowclocks;
        for (int k : c.rowclocks) rowclocks.push_back(w.f.rowclock(0, k));
        route_clock(w, w.clocks[1], rowclocks, c.branches);
        w.manager->initialize(false, false, c.per_branch, false, false);
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter = w.counter();
        EXPECT_EQ(counter.get_count_and_capacity(0, 0), std::make_pair(c.count, c.capacity));
        EXPECT_EQ(counter.get_locked_count(0, 0), c.locked_count);
        const auto& usage = LCHIP_CRC_TEST_ACCESS::regions(counter)[0].all_usage.clock_ids_rowclk_usage;
        const int commits = int(c.rowclocks.size()) * (c.per_branch ? c.branches : 1);
        EXPECT_EQ(usage[std::size_t(w.clock_id(w.clocks[1]))].num_usage_of_1_rowclk, commits);
        for (short r = 1; r < 4; ++r) EXPECT_EQ(counter.get_count_and_capacity(r), std::make_pair(0, 6));
    }
}

// Placed inputs that no routing reaches count at the rowclock their port's nearest
// search finds; more clocks than a region's rowclocks stop the set-up with the dump.
TEST_F(HipiInitTest, SeedingTopLevelPortsOfUnroutedInputs) {
    SCOPED_WORKING_DIRECTORY directory;
    HIPI_WORLD w(standard_device(), 7);
    std::vector<CDB_ATOM_NODE*> registers;
    for (int c = 0; c < 7; ++c) registers.push_back(w.f.placed_register(w.clocks[std::size_t(c)], c % 4, c / 4, "r"));
    // Six clocks in region 0: within its six rowclocks; a register of region 2 is not seeded here.
    registers[6]->set_location_index(CDB_ATOM_UNPLACED);
    CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
    w.manager->initialize(false, /*seed_top_level_ports=*/true, false, false, false);
    EXPECT_EQ(w.counter().get_count_and_capacity(0, 0), std::make_pair(6, 6));
    EXPECT_EQ(w.counter().get_locked_count(0, 0), 6);
    EXPECT_TRUE(logged(msg_sprintf("Adding clock %d to (%d, %d) from top-level port rather than RE network for atom %u",
                                   w.clock_id(w.clocks[5]), 0, 0, registers[5]->get_id())));
    // Without the switch, the same seeding writes no line; without seeding, nothing is counted.
    CFG_STORE::instance().unset("lchip_rowclock_router_debug");
    MSG_CHANNEL::instance().clear_lines();
    w.manager->initialize(false, true, false, false, false);
    EXPECT_FALSE(logged_containing("from top-level port"));
    w.manager->initialize(false, false, false, false, false);
    EXPECT_EQ(w.counter().get_count_and_capacity(0, 0), std::make_pair(0, 6));

    // A seventh clock in region 0.
    w.f.builder.place(registers[6], w.lab(3, 1).block);
    MSG_CHANNEL::instance().clear_lines();
    expect_internal_error([&] { w.manager->initialize(false, true, false, false, false); }, "count <= capacity", PATH);
    EXPECT_TRUE(logged("*** Erroring out due to atom netlist violating rowclock check at (0,0) ***"));
    EXPECT_TRUE(logged("*** See lchip_hipi_clock_regions.txt for more info ***"));
    EXPECT_TRUE(std::filesystem::exists("lchip_hipi_clock_regions.txt"));
}

TEST_F(HipiInitTest, EmulationReadbackSourcesAreNeverSeeded) {
    HIPI_WORLD w;
    route_clock(w, w.clocks[1], {w.f.rowclock(0, 3)});
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    HDB_OPTION_STORE::instance().set(w.clocks[1]->get_instance_name(), 1200, 0);
    ASSERT_EQ(LCHIP_EMULATION_READBACK_CLOCKING::get_sources(&w.f.netlist).size(), 1u);
    // The counter reserves the readback clock in every region itself; its routing adds nothing.
    w.manager->initialize(false, false, false, false, false);
    const auto& regions = LCHIP_CRC_TEST_ACCESS::regions(w.counter());
    EXPECT_EQ(LCHIP_REGION_STATE::of(regions[0]), LCHIP_REGION_STATE::of(regions[1]));
    HDB_OPTION_STORE::instance().clear();
    w.manager->initialize(false, false, false, false, false);
    EXPECT_EQ(w.counter().get_locked_count(0, 0), 1);
    EXPECT_EQ(w.counter().get_locked_count(0, 2), 0);
}

// ---------------------------------------------------------------- clock records, LAB records, registers

TEST_F(HipiInitTest, ClockRecordsAreLoadedOnlyWhileThereAreNone) {
    HIPI_WORLD w;
    auto& ended = w.f.routing().m_ended_transactions;
    const std::size_t before = ended.size();
    w.manager->initialize(false, false, false, false, false);  // records from the unit-test set-up
    EXPECT_EQ(ended.size(), before);

    LCHIP_HIPI_MANAGER fresh(w.f.chip.get());
    ASSERT_TRUE(LCHIP_HIPI_MANAGER_ACCESS::impl(fresh).clock_resources.empty());
    fresh.initialize(false, false, false, false, false);
    ASSERT_EQ(ended.size(), before + 1);
    EXPECT_EQ(ended.back().name, "lchip_hipi_clock_router_initialization");
    EXPECT_EQ(ended.back().edits, 0);
}

TEST_F(HipiInitTest, LabGridOutsideFamily51AndTheLabClocksOfRoutedRegisters) {
    {
        SCOPED_TRACE("family 51");
        HIPI_WORLD w(standard_device(), 4, /*lab_grid=*/false);
        w.manager->initialize(false, false, false, false, false);
        EXPECT_TRUE(w.impl().labclk_resources.empty());
    }
    HIPI_WORLD w(grid_device(), 4, /*lab_grid=*/false);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = w.lab(1, 0);
    // A LAB register clocked on CLKA, an MLAB on CLKB, one on another LAB clock.
    CDB_ATOM_NODE* ff = w.f.placed_register(w.clocks[0], 1, 0, "ff");
    CDB_ATOM_NODE* mlab = w.f.builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
    w.f.builder.clock(w.clocks[1], mlab);
    w.f.builder.place(mlab, lab.block);
    CDB_ATOM_NODE* other = w.f.placed_register(w.clocks[2], 1, 0, "other");
    TREE_WRITER t(w.f.routing());
    const unsigned lab_clocks[] = {lab.lab_clocks[0], lab.lab_clocks[1], lab.lab_clocks[3]};
    const CDB_ATOM_ITERM* inputs[] = {clock_of(ff), mlab->get_input_term_by_type(DB_PORT_MLAB_CLK_A, 0), clock_of(other)};
    for (int k = 0; k < 3; ++k) t.sink(t.dev(t.source(w.clocks[std::size_t(k)]), lab_clocks[k]), inputs[k]);
    clock_of(ff)->set_inverted(true);

    w.manager->initialize(false, false, false, false, false);
    ASSERT_EQ(w.impl().labclk_resources.num_rows(), 8);
    const LCHIP_HIPI_LABCLK_RESOURCE& record = w.lab_record(1, 0);
    EXPECT_EQ(record.clka_signal, (LCHIP_HIPI_SIGNAL{w.clocks[0], true}));
    EXPECT_EQ(record.clkb_signal, (LCHIP_HIPI_SIGNAL{w.clocks[1], false}));
    EXPECT_EQ(record.signals.size(), 2u);
    // The register takes its slot (z 0: slot 0) on CLKA; the MLAB takes none.
    EXPECT_TRUE(record.half_ale_bits(0, 0));
    EXPECT_EQ(record.half_ale_signals[0].size(), 1u);
    EXPECT_EQ(std::count(record.half_ale_bits.elements().begin(), record.half_ale_bits.elements().end(), true), 1);
    EXPECT_EQ(w.lab_record(0, 0).signals.size(), 0u);

    // A second initialize rebuilds the grid: the same records, not twice the signals.
    const std::string first = hipi_state_of(*w.manager).sections.at("labs");
    w.manager->initialize(false, false, false, false, false);
    EXPECT_EQ(hipi_state_of(*w.manager).sections.at("labs"), first);
}

TEST_F(HipiInitTest, PreservedHipiRegistersKeepTheirMuxAndLabClock) {
    HIPI_WORLD w(grid_device(), 4, /*lab_grid=*/false);
    w.impl().has_pr_partition = true;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = w.lab(2, 1);
    std::vector<CDB_ATOM_NODE*> regs = w.f.builder.hipi_register_chain("h", 3, nullptr);
    const int sites[] = {LAB_FED_COUNTED_AT_LAB, LAB_FED, PMUX_A};
    for (int k = 0; k < 3; ++k) {
        w.f.builder.clock(w.clocks[std::size_t(k)], regs[std::size_t(k)]);
        w.f.builder.place(regs[std::size_t(k)], lab.hipi_sites[std::size_t(sites[k])]);
    }
    regs[0]->set_modifiable(false);
    regs[2]->set_modifiable(false);
    // The preserved LAB-clock-fed register's clock is routed on CLKB (LAB clock 1).
    const unsigned mux = lab.hipi_muxes[LAB_FED_COUNTED_AT_LAB];
    TREE_WRITER t(w.f.routing());
    t.sink(t.chain(t.source(w.clocks[0]),
                   {lab.lab_clocks[1], first_fanin(w, mux), mux, lab.hipi_sites[LAB_FED_COUNTED_AT_LAB]}),
           clock_of(regs[0]));
    w.manager->initialize(false, false, false, false, false);
    const auto& preserved = w.impl().preserved_hipi_mux_gids;
    EXPECT_EQ(std::set<unsigned>(preserved.begin(), preserved.end()),
              (std::set<unsigned>{mux, lab.hipi_muxes[PMUX_A]}));
    EXPECT_EQ(w.lab_record(2, 1).labclk_allocation, LABCLK_ALLOCATION::CLKB);
    EXPECT_TRUE(w.impl().placements.empty());  // without place_all
}

// ---------------------------------------------------------------- placing every hipi register

TEST_F(HipiInitTest, PlaceAllPlacesEveryHipiRegisterAndReportsAnIllegalOne) {
    HIPI_WORLD w(grid_device(), 4, /*lab_grid=*/false);
    std::vector<CDB_ATOM_NODE*> regs = w.f.builder.hipi_register_chain("h", 3, nullptr);
    const unsigned sites[] = {w.site(0, 0, PMUX_A), w.site(0, 0, LAB_FED), w.site(1, 0, PAIR_MUX)};
    for (int k = 0; k < 3; ++k) {
        w.f.builder.clock(w.clocks[std::size_t(k)], regs[std::size_t(k)]);
        w.f.builder.place(regs[std::size_t(k)], sites[k]);
    }
    clock_of(regs[1])->set_inverted(true);
    w.manager->initialize(/*place_all=*/true, false, false, false, false);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(w.impl().placements.at(sites[k])[0],
                  std::make_pair(w.clocks[std::size_t(k)], k == 1)) << k;
    EXPECT_TRUE(w.manager->get_illegal_hipi_re_gids().empty());

    // A second register at the first one's site.
    CDB_ATOM_NODE* extra = w.f.builder.hipi_register_chain("x", 1, nullptr)[0];
    w.f.builder.clock(w.clocks[3], extra);
    w.f.builder.place(extra, sites[0]);
    const unsigned later = regs[0]->get_id() < extra->get_id() ? extra->get_id() : regs[0]->get_id();
    expect_internal_error([&] { w.manager->initialize(true, false, false, false, false); },
                          msg_sprintf("Hipi atom id=%u, placed at %u, is illegal due to Register Overuse", later, sites[0]),
                          PATH);
}

// Fault: a second initialize started from an uncommitted counter and a rebuilt LAB grid
// but kept the placements, so place_all placed every register twice (an internal error)
// and a later unplace took back what the counter no longer held. It now begins by
// taking every placement back.
TEST_F(HipiInitTest, SecondInitializeEndsInTheStateOfTheFirst) {
    HIPI_WORLD w(grid_device(), 4, /*lab_grid=*/false);
    std::vector<CDB_ATOM_NODE*> regs = w.f.builder.hipi_register_chain("h", 4, nullptr);
    const int sites[] = {LAB_CLOCK_0, LAB_FED, PMUX_A, PAIR_FIRST};
    for (int k = 0; k < 4; ++k) {
        w.f.builder.clock(w.clocks[std::size_t(k)], regs[std::size_t(k)]);
        w.f.builder.place(regs[std::size_t(k)], w.site(1, 1, sites[k]));
    }
    route_clock(w, w.clocks[3], {w.f.rowclock(1, 2)});
    w.manager->initialize(true, true, false, false, false);
    const HIPI_MANAGER_STATE first = hipi_state_of(*w.manager);
    // The placer moves a register meanwhile (onto resources that have records already).
    w.manager->unplace(w.site(1, 1, PMUX_A), w.clocks[2], false);
    w.manager->place(w.site(1, 1, PMUX_B), w.clocks[2], false, true);
    w.manager->initialize(true, true, false, false, false);
    const HIPI_MANAGER_STATE second = hipi_state_of(*w.manager);
    EXPECT_EQ(second, first) << second.describe_difference(first);
    // Every placement still takes back what it counted.
    w.manager->unplace_all();
    w.manager->initialize(false, true, false, false, false);
    const HIPI_MANAGER_STATE seeded = hipi_state_of(*w.manager);
    w.manager->unplace_all();
    EXPECT_EQ(hipi_state_of(*w.manager), seeded);
}

// ---------------------------------------------------------------- switches

TEST_F(HipiInitTest, RetimingAndLocalSourceSwitchesAreReadOnce) {
    const struct {
        const char* name;
        bool argument;
        const char* allow;
        const char* always;
        bool retiming;
    } cases[] = {{"argument alone", true, nullptr, nullptr, false},
                 {"argument and switch", true, "on", nullptr, true},
                 {"switch alone", false, "on", nullptr, false},
                 {"always", false, nullptr, "on", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFG_STORE::instance().clear();
        lchip_hipi_reset_cached_switches_for_tests();
        if (c.allow) CFG_STORE::instance().set("lchip_allow_cross_sector_gate_retiming", c.allow);
        if (c.always) CFG_STORE::instance().set("lchip_always_allow_cross_sector_gate_retiming", c.always);
        HIPI_WORLD w;
        w.manager->initialize(false, false, false, c.argument, false);
        EXPECT_EQ(w.impl().allow_cross_sector_gate_retiming, c.retiming);
        // Kept for the process: a later change of the switches is not read.
        CFG_STORE::instance().set("lchip_always_allow_cross_sector_gate_retiming", c.always ? "off" : "on");
        w.manager->initialize(false, false, false, c.argument, false);
        EXPECT_EQ(w.impl().allow_cross_sector_gate_retiming, c.retiming);
    }
    CFG_STORE::instance().clear();
    lchip_hipi_reset_cached_switches_for_tests();
    HIPI_WORLD w;
    w.manager->initialize(false, false, false, false, /*use_local_source=*/true);
    EXPECT_TRUE(w.impl().use_local_clock_source);
    w.manager->initialize(false, false, false, false, false);
    EXPECT_FALSE(w.impl().use_local_clock_source);
    CFG_STORE::instance().set("lchip_use_local_clock_source", "on");
    lchip_hipi_reset_cached_switches_for_tests();
    const int reads = CFG_STORE::instance().read_count("lchip_use_local_clock_source");
    w.manager->initialize(false, false, false, false, false);
    EXPECT_TRUE(w.impl().use_local_clock_source);
    w.manager->initialize(false, false, false, false, false);
    EXPECT_EQ(CFG_STORE::instance().read_count("lchip_use_local_clock_source"), reads + 1);
}

// ---------------------------------------------------------------- unit-test set-up

TEST_F(HipiInitTest, UnitTestSetUpGivesEveryGlobalClockTheWholeDevice) {
    HIPI_WORLD w(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).spine_taps_per_sector(3));
    std::vector<unsigned> taps;
    for (const auto& sector : w.f.device.sectors) taps.insert(taps.end(), sector.routing_gids.begin(), sector.routing_gids.end());
    ASSERT_EQ(taps.size(), 6u);
    ASSERT_EQ(w.impl().clock_resources.size(), w.clocks.size());  // the clock that is no global signal has none
    for (CDB_ATOM_OTERM* clock : w.clocks) {
        const LCHIP_HIPI_CLOCK_RESOURCE& record = w.impl().clock_resources.at(clock);
        EXPECT_EQ(record.reachable_sclks, taps);
        ASSERT_EQ(record.routed_region_boxes.size(), 1u);
        EXPECT_EQ(record.routed_region_boxes[0], LCHIP_HIPI_BOX(0, 0, 8, 4));
        EXPECT_FALSE(record.routed_region_bbox.is_valid());
        EXPECT_TRUE(record.pmux_and_local_sel_gids.empty() && record.rowclock_per_region.empty());
    }
    // A record that exists is kept.
    w.clock_record(0).routed_region_boxes.clear();
    w.manager->initialize_for_unit_testing();
    EXPECT_TRUE(w.clock_record(0).routed_region_boxes.empty());
}

}  // namespace
