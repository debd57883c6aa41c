// Pre-counting of rowclock usage that is fixed before placement: global clocks
// routed to hipi P-muxes, and the routing of preserved partitions (hidden atoms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_network.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "counter_fixture.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"
#include "netlist_builder.h"
#include "read_file.h"
#include "scoped_working_directory.h"
#include "zhd_partition.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// The routing modifier takes node numbers as int, while the device description hands out unsigned
// gids, so every routing element passes through this conversion before it goes into a tree.
int node_of(unsigned gid) { return static_cast<int>(dygr_node_of_gid(gid)); }

// Matches a whole line exactly, not a part of it. Lines pile up in the channel until clear_lines,
// so a test that checks one step's output has to clear the channel before that step.
bool logged(const std::string& text) {
    const auto& lines = MSG_CHANNEL::instance().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const MSG_LINE& l) { return l.text == text; });
}

// A frozen counter over a synthetic 8 x 4 device in four rowclock regions of 4 x 2
// (low corners (0,0), (4,0), (0,2), (4,2)), its netlist of clocked registers, and
// the flow's design whose chip database entry holds the routing.
struct PRECOUNT_FIXTURE {
    // Members are destroyed in reverse order, so the counter and the chip database entry go before
    // the netlist and device they were built on. Keep device and netlist declared first.
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;
    COUNTER counter;

    // The order of steps matters: the device must exist before the counter is set up on it, the
    // counter is frozen before any pass runs, and the routing gets its netlist before it moves
    // into the chip database entry.
    explicit PRECOUNT_FIXTURE(DEV_FAMILY_ENUM family = DEV_FAMILY_VESKAR, int num_signals = 3) {
        device = DEVICE_BUILDER(8, 4).family(family).rowclock_regions(4, 2).hipi_sites_per_lab(2).build();
        COUNTER_SETUP setup;
        setup.num_signals = num_signals;
        setup.kw = family != DEV_FAMILY_VESKAR;
        // Four clocks per region is the baseline for the numbers in the tests below. A single
        // reserved capacity, for example, shows up as 3.
        setup.capacity = 4;
        setup_counter(counter, netlist, device, setup);
        counter.freeze();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), family);
        // The design gets a plain pointer while the fixture keeps ownership. The empty name is the
        // key under which later code looks the design up with get_design.
        ZHD_ROOT::get().create_design("").set_chip_db_entry(chip.get());
    }
    // The destructor body runs before the members are destroyed, so the global root is reset while
    // the chip entry it points to still exists.
    ~PRECOUNT_FIXTURE() { ZHD_ROOT::get().reset(); }

    CDB_RE_ROUTING& routing() { return chip->get_routing(); }
    const CDB_ATOM_OTERM* clock_source(int i) const { return counter.get_global_oterm_for_signal_id(i); }
    unsigned rowclock(int region, int index = 0) const { return device.rowclock_regions[region].routing_gids[index]; }
    // Gives the first clock mux of a hipi site. The fixture builds two sites per LAB, so site is 0
    // or 1, and (x, y) has to be a LAB location because the lookup result is used unchecked.
    unsigned hipi_mux(int x, int y, int site) const {
        const DEVICE_DESCRIPTION::LAB_SITE* lab = device.lab_at(x, y);
        return HIPI::UTIL(device.device).get_hipi_clk_muxes(lab->hipi_sites[site]).at(0);
    }
};

// The process-wide state is reset both before and after each test, so nothing a test leaves there
// can reach the next one, whatever the order they run in.
class HipiPmuxPrecount : public ::testing::Test {
protected:
    void SetUp() override {
        lchip_crc_reset_process_state_for_tests();
        MSG_CHANNEL::instance().clear_lines();
    }
    void TearDown() override { lchip_crc_reset_process_state_for_tests(); }
};

// Separates three numbers for one clock: uses, distinct clocks and locked clocks. Two mux leaves
// under one rowclock give two uses of clk1 in region 1, but that region still holds only one
// clock, and it is locked.
TEST_F(HipiPmuxPrecount, CommitsOneLockedUsePerRoutingElementLeaf) {
    PRECOUNT_FIXTURE f;
    {
        // clk1 -> rowclock of region 1 -> tap-off -> two hipi clock muxes (leaves);
        // clk1 -> rowclock of region 2 -> the register's clock port only.
        CDB_RE_ROUTING_MODIFIER m(f.routing(), "test");
        const int source = m.insert_source(f.clock_source(1));
        const int rowclock = m.append_child(source, node_of(f.rowclock(1)));
        const int tapoff = m.append_child(rowclock, node_of(f.device.tapoff(1, 5, 0)));
        m.append_child(tapoff, node_of(f.hipi_mux(5, 0, 0)));
        m.append_child(tapoff, node_of(f.hipi_mux(5, 0, 1)));
        const int other = m.append_child(source, node_of(f.rowclock(2)));
        // This branch ends at an atom port instead of a routing element. Region 2 therefore has to
        // stay at zero, although clk1 does pass through its rowclock.
        m.insert_sink(other, f.clock_source(1)->begin_raw_iterm_fanout());
    }
    f.counter.initialize_rowclock_count_for_hipi_pmux();

    // Each of the two mux leaves adds a use, so the signal count is 2, while get_count at (4, 0),
    // the low corner of region 1, stays 1 because both uses belong to clock 1.
    EXPECT_EQ(f.counter.get_signal_count_in_rowclock_region(1, 1), 2);  // no de-duplication
    EXPECT_EQ(f.counter.get_count(4, 0), 1);
    EXPECT_EQ(f.counter.get_locked_count(4, 0), 1);
    EXPECT_TRUE(f.counter.is_clock_locked(4, 0, 1));
    for (short r : {0, 2, 3}) EXPECT_EQ(f.counter.get_count_and_capacity(r).first, 0) << r;
    EXPECT_TRUE(logged("CRC: Preallocating clock resources hipi pmux splitting, 3 globals"));
    EXPECT_TRUE(logged("CRC:    Checking global signal 1:"));
    EXPECT_TRUE(logged("CRC:    Preallocate for hipi pmux global signal 1, rowclk region 1 (at 4,0)"));
    EXPECT_FALSE(logged("CRC:    Preallocate for hipi pmux global signal 1, rowclk region 2 (at 0,2)"));

    // Locked: an ordinary uncommit of the same use leaves the locked table.
    f.counter.uncommit({}, {{1, -1}}, 4, 0, nullptr, nullptr, false);
    EXPECT_EQ(f.counter.get_locked_count(4, 0), 1);
}

// Each row has to leave the counter untouched. The last two rows do have a mux leaf, which would
// be counted otherwise, so the switch or the family alone must be what stops the pass.
TEST_F(HipiPmuxPrecount, NothingToCommitTable) {
    struct CASE {
        const char* name;
        DEV_FAMILY_ENUM family;
        bool disabled;
        bool only_port_leaves;
        const char* expected_line;  // null: nothing is printed at all
    } cases[] = {
        {"routing ends only at atom ports", DEV_FAMILY_VESKAR, false, true, "CRC:    Checking global signal 0:"},
        {"switched off", DEV_FAMILY_VESKAR, true, false,
         "CRC: not preallocating rowclk counts for HIPI pmux splitting because it is disabled by INI"},
        {"no Veskar-style clocking", DEV_FAMILY_KW28, false, false, nullptr},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().clear();
        // Set before the fixture is built, so the switch is in place for the counter's whole life.
        // The store is cleared at the start of each row and after the loop, which keeps one row's
        // switch out of the next.
        if (c.disabled) CFG_STORE::instance().set("lchip_disable_rowclk_count_for_hipi_pmux_splitting", "on");
        PRECOUNT_FIXTURE f(c.family);
        {
            CDB_RE_ROUTING_MODIFIER m(f.routing(), "test");
            const int source = m.insert_source(f.clock_source(0));
            const int rowclock = m.append_child(source, node_of(f.rowclock(0)));
            if (c.only_port_leaves)
                m.insert_sink(rowclock, f.clock_source(0)->begin_raw_iterm_fanout());
            else
                m.append_child(rowclock, node_of(f.hipi_mux(1, 0, 0)));
        }
        // A full copy of the counter serves as the reference, so the comparison also catches a
        // change in state that no single getter check would name.
        const COUNTER before = f.counter;
        // Building the fixture may print lines of its own. Clearing here makes the empty-channel
        // check of the last row speak about the pass alone.
        MSG_CHANNEL::instance().clear_lines();
        f.counter.initialize_rowclock_count_for_hipi_pmux();
        expect_same_state(f.counter, before);
        if (c.expected_line)
            EXPECT_TRUE(logged(c.expected_line)) << c.name;
        else
            EXPECT_TRUE(MSG_CHANNEL::instance().lines().empty()) << c.name;
    }
    CFG_STORE::instance().clear();
}

// A rowclock that lies outside every rowclock region: its use has no region to go
// to, and the record of locations outside every region must not take it.
TEST_F(HipiPmuxPrecount, RowclockOutsideEveryRegionIsNotCommitted) {
    // The device is put together by hand because the test needs a rowclock that no region covers.
    // The raw pointer stays usable after ownership moves to the device manager further down.
    auto owned = std::make_unique<DEV_DEVICE>(DEV_FAMILY_VESKAR, 8, 4);
    DEV_DEVICE* dev = owned.get();
    DYGR_ROUTE_INFO* route = dev->get_die_info()->get_dygr_die_info()->get_route_info();
    DYGR_PLACE_INFO* place = dev->get_die_info()->get_dygr_die_info()->get_place_info();
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y) place->add_block(DEV_ELEMENT_LAB, x, y, 0);
    const unsigned inside = route->add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, 0);
    const unsigned outside = route->add_element(DEV_ELEMENT_ROWCLK, 6, 3, 0, 0);
    const unsigned mux = route->add_element(DEV_ELEMENT_HIPI_CLK_MUX, 6, 3, 0, 0);
    route->add_edge(outside, mux);
    route->finalize();
    // The only region spans (0, 0) to (3, 3), the left half of the 8 x 4 grid. The rowclock at (6,
    // 3) and its mux therefore have no region.
    place->get_clock_region_info().add_clock_region(DYGR_CLOCK_REGION_ROWCLOCK, {0, 0}, {3, 3}, {inside});
    DMGR_UTILITY::set_current_device(std::move(owned));

    DEVICE_DESCRIPTION d;
    d.device = dev;
    d.route_info = route;
    d.place_info = place;
    d.width = 8;
    d.height = 4;
    d.family = DEV_FAMILY_VESKAR;
    CDB_ATOM_NETLIST netlist;
    COUNTER counter;
    COUNTER_SETUP setup;
    setup.num_signals = 1;
    setup_counter(counter, netlist, d, setup);
    counter.freeze();
    auto routing = std::make_unique<CDB_RE_ROUTING>(route);
    routing->attach_atom_netlist(&netlist);
    CDB_CHIP_DB_ENTRY chip(&netlist, std::move(routing), DEV_FAMILY_VESKAR);
    ZHD_ROOT::get().create_design("").set_chip_db_entry(&chip);
    {
        CDB_RE_ROUTING_MODIFIER m(chip.get_routing(), "test");
        const int source = m.insert_source(counter.get_global_oterm_for_signal_id(0));
        // The inner call appends the rowclock and returns its position in the tree, which becomes
        // the parent of the mux. The mux is a routing element leaf, so only the missing region can
        // keep this use from being counted.
        m.append_child(m.append_child(source, node_of(outside)), node_of(mux));
    }
    const COUNTER before = counter;
    counter.initialize_rowclock_count_for_hipi_pmux();
    expect_same_state(counter, before);
    // Asked at the location itself as well, since a use booked under "no region" could slip in
    // there without touching a region's count.
    EXPECT_EQ(counter.get_count(6, 3), 0);
    EXPECT_EQ(counter.get_locked_count(6, 3), 0);
    // The root holds a pointer to the local chip entry, so it is reset before that object goes out
    // of scope. This test has no PRECOUNT_FIXTURE whose destructor would do it.
    ZHD_ROOT::get().reset();
    DMGR_UTILITY::reset();
}

}  // namespace

namespace {

// Tests on this fixture turn configuration switches on, so the configuration store is cleared
// along with the process state, before and after each test.
class HiddenAtomPrecount : public ::testing::Test {
protected:
    void SetUp() override {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().clear();
    }
    void TearDown() override {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().clear();
    }
};

// What the pass finds before it counts anything: the switch, then the preserved
// partitions of the design and their stored routing.
TEST_F(HiddenAtomPrecount, PartitionWalkTable) {
    // The three states differ in what preserve receives: it is not called, it gets a netlist with
    // null routing, or it gets a netlist with an empty routing object. Null routing is an error,
    // whereas empty routing is valid and adds nothing.
    enum PARTITION_STATE { NOT_PRESERVED, PRESERVED_WITHOUT_ROUTING, PRESERVED_WITH_ROUTING };
    struct CASE {
        const char* name;
        bool bbic_support;
        PARTITION_STATE state;
        bool throws;
    } cases[] = {
        {"no preserved partition", true, NOT_PRESERVED, false},
        {"support switched off", false, PRESERVED_WITH_ROUTING, false},
        {"a preserved partition without its routing model", true, PRESERVED_WITHOUT_ROUTING, true},
        {"a preserved partition with empty routing counts nothing", true, PRESERVED_WITH_ROUTING, false},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().set("lchip_support_for_bbic", c.bbic_support ? "on" : "off");
        PRECOUNT_FIXTURE f;
        ZHD_DESIGN* design = ZHD_ROOT::get().get_design("");
        // The parent partition carries the chip netlist that is later passed to the pass. The
        // child starts with none and gets its own only through preserve.
        ZHD_PARTITION* top = design->add_partition("top", nullptr, &f.netlist);
        ZHD_PARTITION* child = design->add_partition("child", top, nullptr);
        if (c.state == PRESERVED_WITHOUT_ROUTING) child->preserve(std::make_unique<CDB_ATOM_NETLIST>(), nullptr);
        if (c.state == PRESERVED_WITH_ROUTING)
            child->preserve(std::make_unique<CDB_ATOM_NETLIST>(), std::make_unique<CDB_RE_ROUTING>(f.device.route_info));
        const COUNTER before = f.counter;
        if (c.throws) {
            EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true),
                         MSG_INTERNAL_ERROR_EXCEPTION)
                << c.name;
        } else {
            f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
        }
        // Checked in the throwing row too: an error on missing routing must come before the
        // counter has been changed.
        expect_same_state(f.counter, before);
        EXPECT_FALSE(f.counter.has_precounted_atoms_for_bbic()) << c.name;
        // No merge outlives the pass, also one stopped inside the merge loop.
        EXPECT_THROW(CDB_RE_NETWORK_MERGER::get().add_network(ZGL::FOREST<int, int>()), MSG_INTERNAL_ERROR_EXCEPTION)
            << c.name;
    }
}

}  // namespace

namespace {

// A chip of three clocks (PRECOUNT_FIXTURE) with a preserved partition whose
// stored routing continues or adds to the chip's clock routing. The partition's
// netlist starts with its own copy of clock source clk0 (same atom id, same port),
// as a preserved partition keeps the sources of the nets it uses.
struct HIDDEN_FIXTURE : PRECOUNT_FIXTURE {
    // Held by unique_ptr because preserve() hands both the netlist and the routing to the
    // partition. Tests must finish building on them before that call, since these members are null
    // afterwards.
    std::unique_ptr<CDB_ATOM_NETLIST> partition_netlist = std::make_unique<CDB_ATOM_NETLIST>();
    std::unique_ptr<CDB_RE_ROUTING> partition_routing;
    // A plain pointer into the partition's netlist. It is the partition's copy of the source, not
    // the chip's oterm, so partition routing has to start from this one and chip routing from
    // clock_source(0).
    CDB_ATOM_OTERM* partition_clk0 = nullptr;
    ZHD_PARTITION* top = nullptr;
    ZHD_PARTITION* hidden = nullptr;

    // The base constructor runs first, so the device's route info and the unnamed design already
    // exist when the partition routing and the top partition are made here.
    explicit HIDDEN_FIXTURE(DEV_FAMILY_ENUM family = DEV_FAMILY_VESKAR) : PRECOUNT_FIXTURE(family) {
        partition_routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        partition_routing->attach_atom_netlist(partition_netlist.get());
        partition_clk0 = NETLIST_BUILDER(*partition_netlist).global_clock("clk0");
        top = ZHD_ROOT::get().get_design("")->add_partition("top", nullptr, &netlist);
    }
    // Makes the partition preserved; its netlist and routing go to its stored models.
    void preserve() {
        hidden = add_preserved_partition(*ZHD_ROOT::get().get_design(""), top, "hidden", std::move(partition_netlist),
                                         std::move(partition_routing));
    }
    unsigned spine_tap(int j) const { return device.sectors[0].routing_gids[j]; }
    // Clock sources and registers alternate in the chip netlist, so the register of clock i has
    // atom id 2i + 1: ff0 is atom 1, ff1 is atom 3 and ff2 is atom 5.
    CDB_ATOM_ITERM* clock_input(int i) {
        return netlist.get_atom_by_id(unsigned(2 * i + 1))->get_input_term_by_type(DB_PORT_CLK, 0);
    }
    // The counter returns the pair (count, capacity) for a region. A commit raises the first
    // number, while a reservation lowers the second, and the tests use this to tell the two apart.
    int capacity(short region) const { return counter.get_count_and_capacity(region).second; }
    int count(short region) const { return counter.get_count_and_capacity(region).first; }
};

// Adds a working directory of its own and an empty message channel to the base fixture, because
// this pass can write files and the tests look for particular log lines.
class HiddenAtomPass : public HiddenAtomPrecount {
protected:
    void SetUp() override {
        HiddenAtomPrecount::SetUp();
        MSG_CHANNEL::instance().clear_lines();
    }
    SCOPED_WORKING_DIRECTORY m_directory;  // the dump files have fixed names
};

// clk0's chip routing: spine tap 0 -> rowclocks 0 and 6 of region 0 (the first on to
// ff0's clock), and GCLK 1 -> spine tap 1, a leaf that the partition's routing
// continues into rowclock 1 of region 3.
void route_clk0_with_partition_continuation(HIDDEN_FIXTURE& f) {
    {
        CDB_RE_ROUTING_MODIFIER m(f.routing(), "chip");
        const int source = m.insert_source(f.clock_source(0));
        const int tap0 = m.append_child(source, node_of(f.spine_tap(0)));
        const int rowclock = m.append_child(tap0, node_of(f.rowclock(0, 0)));
        const int tapoff = m.append_child(rowclock, node_of(f.device.tapoff(0, 1, 0)));
        const int lab_clock = m.append_child(tapoff, node_of(f.device.lab_at(1, 0)->lab_clocks[5]));
        m.insert_sink(lab_clock, f.clock_input(0));
        // A second rowclock of region 0 for the same clock. This is the duplicate that the pass
        // either reserves a capacity for or commits again.
        m.append_child(tap0, node_of(f.rowclock(0, 6)));
        m.append_child(m.append_child(source, node_of(f.device.global_clocks[1])), node_of(f.spine_tap(1)));
    }
    CDB_RE_ROUTING_MODIFIER m(*f.partition_routing, "partition");
    const int source = m.insert_source(f.partition_clk0);
    const int tap1 = m.append_child(source, node_of(f.spine_tap(1)));
    const int rowclock = m.append_child(tap1, node_of(f.rowclock(3, 1)));
    m.append_child(rowclock, node_of(f.device.tapoff(3, 5, 1)));
}

// Clock 0 enters region 0 through rowclocks 0 and 6. With the switch on, the second one lowers the
// capacity from 4 to 3 and leaves one use; with it off, the capacity stays 4 and there are two
// uses. The region counts one clock either way.
TEST_F(HiddenAtomPass, DedicatedClockThroughChipAndPartitionRoutingTable) {
    struct CASE {
        const char* name;
        bool reserve_duplicate;
        int region0_capacity;  // the second rowclock of region 0 costs one capacity with the switch
        int clock0_uses_in_region0;
    } cases[] = {
        {"duplicate reserves a capacity", true, 3, 1},
        {"duplicate committed again", false, 4, 2},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        HIDDEN_FIXTURE f;
        route_clk0_with_partition_continuation(f);
        f.preserve();
        f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, c.reserve_duplicate);

        EXPECT_EQ(f.count(0), 1) << c.name;
        EXPECT_EQ(f.capacity(0), c.region0_capacity) << c.name;
        EXPECT_EQ(f.counter.get_signal_count_in_rowclock_region(0, 0), c.clock0_uses_in_region0) << c.name;
        EXPECT_EQ(f.counter.get_locked_count(0, 0), 1) << c.name;
        EXPECT_TRUE(f.counter.is_clock_locked(0, 0, 0)) << c.name;
        // Region 3 is reached only through the partition's continuation of the net.
        EXPECT_EQ(f.count(3), 1) << c.name;
        // (4, 2) is the low corner of region 3. The chip tree stops at spine tap 1, so a lock here
        // shows that the two trees were joined under clock 0.
        EXPECT_TRUE(f.counter.is_clock_locked(4, 2, 0)) << c.name;
        for (short r : {1, 2}) {
            EXPECT_EQ(f.count(r), 0) << c.name << " region " << r;
            EXPECT_EQ(f.capacity(r), 4) << c.name << " region " << r;
        }

        // Locked: ordinary uncommits leave it; uncommit_all gives the reserved capacity back.
        f.counter.uncommit({}, {{0, -1}}, 0, 0, nullptr, nullptr, false);
        EXPECT_EQ(f.counter.get_locked_count(0, 0), 1) << c.name;
        // Unlike the ordinary uncommit above, this drops locked uses too and restores reserved
        // capacity, so region 0 returns from 3 to 4 even in the row that reserved one.
        f.counter.uncommit_all();
        EXPECT_EQ(f.capacity(0), 4) << c.name;
        EXPECT_EQ(f.count(0), 0) << c.name;
    }
}

// A clock without a chip signal has no id to commit, so it can only take away capacity. Region 1
// drops from 4 to 3 with a count of 0, while region 3, already at 1 of 1, has nothing left to
// take.
TEST_F(HiddenAtomPass, HiddenClockReservesCapacityOnlyInRegionsWithRoomLeft) {
    HIDDEN_FIXTURE f;
    // Region 3 is full: capacity 1, one clock in use.
    f.counter.set_clock_region_capacity(1, 3, true);
    ASSERT_TRUE(f.counter.commit({}, {{1, -1}}, 4, 2, nullptr, nullptr, /*lock=*/false, /*report=*/false));
    {
        // A tree of the partition that no chip net reaches: GCLK 3 -> spine tap 3 ->
        // rowclock 2 of regions 1 and 3.
        CDB_RE_ROUTING_MODIFIER m(*f.partition_routing, "partition");
        // The virtual source stands where a clock's output would be, so this tree carries no
        // netlist source by which it could be matched to a chip clock.
        const int root = m.append_child(m.insert_virtual_source(), node_of(f.device.global_clocks[3]));
        const int tap = m.append_child(root, node_of(f.spine_tap(3)));
        m.append_child(tap, node_of(f.rowclock(1, 2)));
        m.append_child(tap, node_of(f.rowclock(3, 2)));
    }
    f.preserve();
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);

    EXPECT_EQ(f.capacity(1), 3);
    EXPECT_EQ(f.count(1), 0);
    EXPECT_EQ(f.capacity(3), 1) << "a full region is not changed";
    EXPECT_EQ(f.count(3), 1);
    for (short r : {0, 2}) EXPECT_EQ(f.capacity(r), 4) << r;
    f.counter.uncommit_all();
    EXPECT_EQ(f.capacity(1), 4);
}

// Only one of the five atoms may count: a placed LUT whose data input is driven as a global. The
// others lie in regions 0 and 2 or are unplaced, so a wrongly counted one would show up in the
// zero checks for regions 0 to 2.
TEST_F(HiddenAtomPass, DataInputsOfPlacedPartitionAtomsTable) {
    struct CASE {
        const char* name;
        DEV_FAMILY_ENUM family;
        int count_at_5_3;  // the LUT placed at (5, 3)
    } cases[] = {
        {"Veskar-style clocking: a locked data use", DEV_FAMILY_VESKAR, 1},
        {"no data clock ids on other families", DEV_FAMILY_KW28, 0},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        HIDDEN_FIXTURE f(c.family);
        NETLIST_BUILDER b(*f.partition_netlist);
        auto lut = [&](const char* name, unsigned location) {
            CDB_ATOM_NODE* atom = b.atom(CDB_ATOM_KIND::LUT_CELL, name);
            // The last argument of drive marks the connection as global. The "not_global" atom
            // below has the same source, port type and a valid LAB location, and differs only by
            // passing false.
            b.drive(f.partition_clk0, atom->get_input_term_by_type(DB_PORT_DATA_A, 0), true);
            b.place(atom, location);
            return atom;
        };
        lut("placed", f.device.lab_at(5, 3)->block);
        lut("unplaced", CDB_ATOM_UNPLACED);
        lut("at_hipi_site", f.device.lab_at(1, 1)->hipi_sites[0]);
        CDB_ATOM_NODE* local = b.atom(CDB_ATOM_KIND::LUT_CELL, "not_global");
        b.drive(f.partition_clk0, local->get_input_term_by_type(DB_PORT_DATA_A, 0), false);
        b.place(local, f.device.lab_at(1, 0)->block);
        CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "dedicated");
        // This is a clock port, not a data input, and the partition routing is empty in this test.
        // Region 2 must therefore get neither a data use nor a dedicated clock use.
        b.clock(f.partition_clk0, ff);
        b.place(ff, f.device.lab_at(1, 2)->block);
        f.preserve();

        f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
        EXPECT_EQ(f.counter.get_count(5, 3), c.count_at_5_3) << c.name;
        EXPECT_EQ(f.counter.get_locked_count(5, 3), c.count_at_5_3) << c.name;
        for (short r : {0, 1, 2}) EXPECT_EQ(f.count(r), 0) << c.name << " region " << r;
    }
}

// Covers atoms that are modifiable, unmodifiable with a routed clock, unmodifiable without one,
// and unmodifiable behind a hipi-marked register. In the last case the answer depends on the
// register's data input, one step further back.
TEST_F(HiddenAtomPass, PrecountedAtomsAreUnmodifiableAtomsWithARoutedInput) {
    HIDDEN_FIXTURE f;
    route_clk0_with_partition_continuation(f);
    // A hipi-marked register between clk1 and an atom: the atom counts as routed
    // when the register's data input is routed.
    NETLIST_BUILDER b(f.netlist);
    CDB_ATOM_NODE* hipi_reg = b.atom(CDB_ATOM_KIND::LAB_FF, "hipi_reg");
    hipi_reg->traits().hipi_marked_reg = true;
    b.drive(f.clock_source(1)->get_my_node()->get_oterm(0), hipi_reg->get_input_term_by_type(DB_PORT_DATA_IN, 0),
            true);
    CDB_ATOM_NODE* behind_hipi = b.atom(CDB_ATOM_KIND::LAB_FF, "behind_hipi");
    b.drive(b.output(hipi_reg), behind_hipi->get_input_term_by_type(DB_PORT_CLK, 0), true);
    CDB_ATOM_NODE* behind_unrouted_hipi = b.atom(CDB_ATOM_KIND::LAB_FF, "behind_unrouted_hipi");
    // Nothing drives this register's data input, so looking back through it finds no routing, and
    // the atom behind it must not count as pre-counted.
    CDB_ATOM_NODE* unrouted_reg = b.atom(CDB_ATOM_KIND::LAB_FF, "unrouted_hipi_reg");
    unrouted_reg->traits().hipi_marked_reg = true;
    b.drive(b.output(unrouted_reg), behind_unrouted_hipi->get_input_term_by_type(DB_PORT_CLK, 0), true);
    {
        CDB_RE_ROUTING_MODIFIER m(f.routing(), "chip");
        const int source = m.insert_source(f.clock_source(1));
        const int rowclock = m.append_child(m.append_child(source, node_of(f.spine_tap(2))), node_of(f.rowclock(1, 3)));
        // The tree ends at the register's data input, not at the clock port of behind_hipi. That
        // atom can be found routed only by looking through the register.
        m.insert_sink(rowclock, hipi_reg->get_input_term_by_type(DB_PORT_DATA_IN, 0));
    }
    CDB_ATOM_NODE* ff0 = f.clock_input(0)->get_my_node();
    CDB_ATOM_NODE* ff1 = f.clock_input(1)->get_my_node();  // unmodifiable, clock not routed
    for (CDB_ATOM_NODE* atom : {ff0, ff1, behind_hipi, behind_unrouted_hipi}) atom->set_modifiable(false);
    f.preserve();
    // The skip reasons checked below are debug lines, so the counter's debug flag has to be on
    // before the pass runs.
    f.counter.set_debug(true);
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);

    EXPECT_TRUE(f.counter.is_atom_precounted_for_bbic(ff0));
    EXPECT_TRUE(f.counter.is_atom_precounted_for_bbic(behind_hipi));
    EXPECT_FALSE(f.counter.is_atom_precounted_for_bbic(ff1));
    EXPECT_FALSE(f.counter.is_atom_precounted_for_bbic(behind_unrouted_hipi));
    EXPECT_FALSE(f.counter.is_atom_precounted_for_bbic(f.clock_input(2)->get_my_node())) << "modifiable";
    EXPECT_TRUE(logged("ff2 is modifiable. Skipped"));
    EXPECT_TRUE(logged("ff1 [clk] is not routed. Next"));
    EXPECT_TRUE(logged("ff1 [d] is unconnected. Next"));
    EXPECT_TRUE(logged("behind_unrouted_hipi [clk] driven by hipi unrouted_hipi_reg [DB_DATA_IN] is not connected or "
                       "routed. Next"));

    // The pass runs once per counter state: again only after uncommit_all.
    const COUNTER before = f.counter;
    // A second run would count the same locked uses twice, so it is refused, and refused before
    // any state changes. After uncommit_all the pass is allowed again and gives the same result as
    // the first time.
    EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true), MSG_INTERNAL_ERROR_EXCEPTION);
    expect_same_state(f.counter, before);
    f.counter.uncommit_all();
    EXPECT_FALSE(f.counter.has_precounted_atoms_for_bbic());
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
    EXPECT_TRUE(f.counter.is_atom_precounted_for_bbic(ff0));
    EXPECT_EQ(f.count(0), 1);
}

// The counterpart of the hidden clock in a full region, which is skipped quietly. Here clock 0 is
// a real chip clock that must be committed in region 3, where clk1 already fills the capacity of
// 1, so the pass has to stop.
TEST_F(HiddenAtomPass, CommitBeyondCapacityIsAnInternalError) {
    HIDDEN_FIXTURE f;
    f.counter.set_clock_region_capacity(1, 3, true);
    ASSERT_TRUE(f.counter.commit({}, {{1, -1}}, 4, 2, nullptr, nullptr, /*lock=*/false, /*report=*/false));
    route_clk0_with_partition_continuation(f);  // clk0 reaches full region 3 through the partition
    f.preserve();
    EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true), MSG_INTERNAL_ERROR_EXCEPTION);
}

// Both a null netlist and one that does not belong to the design are refused, and the comparison
// shows that neither attempt left anything in the counter.
TEST_F(HiddenAtomPass, ChecksBeforeCounting) {
    HIDDEN_FIXTURE f;
    route_clk0_with_partition_continuation(f);
    f.preserve();
    CDB_ATOM_NETLIST other;
    const COUNTER before = f.counter;
    EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(nullptr, true), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(&other, true), MSG_INTERNAL_ERROR_EXCEPTION);
    expect_same_state(f.counter, before);
}

TEST_F(HiddenAtomPass, MergeEndsWithThePassEvenWhenItStops) {
    HIDDEN_FIXTURE f;
    route_clk0_with_partition_continuation(f);
    f.preserve();
    // Empty on purpose: add_network throws here because no merge is running, so the exception
    // shows that the pass has closed its merge, both after a refusal and after a normal run.
    const ZGL::FOREST<int, int> network;
    // A refused pass must not leave the merger pointing at its local network.
    EXPECT_THROW(f.counter.initialize_rowclock_count_for_hidden_atoms(nullptr, true), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(CDB_RE_NETWORK_MERGER::get().add_network(network), MSG_INTERNAL_ERROR_EXCEPTION);
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
    EXPECT_THROW(CDB_RE_NETWORK_MERGER::get().add_network(network), MSG_INTERNAL_ERROR_EXCEPTION);
}

// A log line with one gid filled in.
std::string line_with_gid(const char* format, unsigned gid) {
    // The format must hold exactly one unsigned conversion. snprintf cuts the text at 511
    // characters and still terminates it, so a longer line would simply fail to match in logged().
    char text[512];
    std::snprintf(text, sizeof text, format, gid);
    return text;
}

TEST_F(HiddenAtomPass, DebugSwitchWritesDumpsAndNumbersThePrecountedAtomFiles) {
    CFG_STORE::instance().set("lchip_rowclock_counter_debug", "on");
    HIDDEN_FIXTURE f;
    route_clk0_with_partition_continuation(f);
    // Makes ff0 the only pre-counted atom: its clock is routed and it is now unmodifiable, so the
    // numbered file holds just "[1] ff0", where 1 is its atom id.
    f.clock_input(0)->get_my_node()->set_modifiable(false);
    f.preserve();
    for (const char* file : {"initialize_rowclock_count_for_hidden_atoms_chip.echo",
                             "initialize_rowclock_count_for_hidden_atoms_full.echo", "lchip_crc_cdb_stitched_network.dump"})
        std::filesystem::remove(file);

    // Reads the file number from the log, since the test does not assume where the numbering
    // starts. stoi stops at the first character that is not a digit, the last matching line wins,
    // and -1 means no dump was reported.
    auto dumped_number = [] {
        const std::string prefix = "LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Dumped to lchip_crc_precounted_atoms_";
        int number = -1;
        for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
            if (line.text.rfind(prefix, 0) == 0) number = std::stoi(line.text.substr(prefix.size()));
        return number;
    };
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
    const int first = dumped_number();
    ASSERT_GE(first, 0);
    EXPECT_EQ(read_file("lchip_crc_precounted_atoms_" + std::to_string(first) + ".txt"), "[1] ff0\n");
    for (const char* file : {"initialize_rowclock_count_for_hidden_atoms_chip.echo",
                             "initialize_rowclock_count_for_hidden_atoms_full.echo", "lchip_crc_cdb_stitched_network.dump"})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_NE(read_file("lchip_crc_cdb_stitched_network.dump").find("OTERM clk0|outclk"), std::string::npos);
    const unsigned rowclock = f.rowclock(0, 0);
    EXPECT_TRUE(logged(line_with_gid("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Committing dedicated clock_id=0 "
                                "at (0,0) with gid=%u, usage=1/4", rowclock)));
    // The first rowclock brings the usage to 1 of 4. The duplicate on rowclock 6 then takes one
    // capacity, so this later line reports 1 and 3.
    EXPECT_TRUE(logged(line_with_gid("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Reserving a capacity because of "
                                "dedicated clock_id=0 has a duplicate at (0,0) with gid=%u, usage = 1,3",
                                f.rowclock(0, 6))));

    // uncommit_all is needed before the pass may run again, and clearing the channel keeps
    // dumped_number from finding the first run's line. The number still rises by one, so the
    // earlier file is not overwritten.
    f.counter.uncommit_all();
    MSG_CHANNEL::instance().clear_lines();
    f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
    EXPECT_EQ(dumped_number(), first + 1);
}

// Echo files and log lines are separate outputs: the counter's own flag turns on only the lines,
// while the configuration switch turns on both.
TEST_F(HiddenAtomPass, DumpsAndLinesOnlyWithADebugSwitchTable) {
    struct CASE {
        const char* name;
        const char* key;  // the switch turned on, or null
        bool counter_debug;
        bool echo_files;
        bool lines;
    } cases[] = {
        {"no switch", nullptr, false, false, false},
        {"the counter's own debug flag: lines and the pre-counted dump, no echoes", nullptr, true, false, true},
        {"zhd_bbic_debug stands in for the counter switch", "zhd_bbic_debug", false, true, true},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().clear();
        if (c.key) CFG_STORE::instance().set(c.key, "on");
        MSG_CHANNEL::instance().clear_lines();
        // The rows share one working directory, so an echo file written by an earlier row has to
        // be removed before its absence can mean anything.
        std::filesystem::remove("initialize_rowclock_count_for_hidden_atoms_chip.echo");
        HIDDEN_FIXTURE f;
        route_clk0_with_partition_continuation(f);
        f.preserve();
        f.counter.set_debug(c.counter_debug);
        f.counter.initialize_rowclock_count_for_hidden_atoms(&f.netlist, true);
        EXPECT_EQ(std::filesystem::exists("initialize_rowclock_count_for_hidden_atoms_chip.echo"), c.echo_files)
            << c.name;
        EXPECT_EQ(logged(line_with_gid("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Committing dedicated "
                                       "clock_id=0 at (0,0) with gid=%u, usage=1/4",
                                       f.rowclock(0, 0))),
                  c.lines)
            << c.name;
        // Debug output must not affect counting, so region 0 holds one clock in every row.
        EXPECT_EQ(f.count(0), 1) << c.name;
    }
}

}  // namespace
