// Pre-counting of rowclock usage that is fixed before placement: global clocks
// routed to hipi P-muxes, and the routing of preserved partitions (hidden atoms).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "counter_fixture.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

int node_of(unsigned gid) { return static_cast<int>(dygr_node_of_gid(gid)); }

bool logged(const std::string& text) {
    const auto& lines = MSG_CHANNEL::instance().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const MSG_LINE& l) { return l.text == text; });
}

// A frozen counter over a synthetic 8 x 4 device in four rowclock regions of 4 x 2
// (low corners (0,0), (4,0), (0,2), (4,2)), its netlist of clocked registers, and
// the flow's design whose chip database entry holds the routing.
struct PRECOUNT_FIXTURE {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;
    COUNTER counter;

    explicit PRECOUNT_FIXTURE(DEV_FAMILY_ENUM family = DEV_FAMILY_VESKAR, int num_signals = 3) {
        device = DEVICE_BUILDER(8, 4).family(family).rowclock_regions(4, 2).hipi_sites_per_lab(2).build();
        COUNTER_SETUP setup;
        setup.num_signals = num_signals;
        setup.kw = family != DEV_FAMILY_VESKAR;
        setup.capacity = 4;
        setup_counter(counter, netlist, device, setup);
        counter.freeze();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), family);
        ZHD_ROOT::get().create_design("").set_chip_db_entry(chip.get());
    }
    ~PRECOUNT_FIXTURE() { ZHD_ROOT::get().reset(); }

    CDB_RE_ROUTING& routing() { return chip->get_routing(); }
    const CDB_ATOM_OTERM* clock_source(int i) const { return counter.get_global_oterm_for_signal_id(i); }
    unsigned rowclock(int region, int index = 0) const { return device.rowclock_regions[region].routing_gids[index]; }
    unsigned hipi_mux(int x, int y, int site) const {
        const DEVICE_DESCRIPTION::LAB_SITE* lab = device.lab_at(x, y);
        return HIPI::UTIL(device.device).get_hipi_clk_muxes(lab->hipi_sites[site]).at(0);
    }
};

class HipiPmuxPrecount : public ::testing::Test {
protected:
    void SetUp() override {
        lchip_crc_reset_process_state_for_tests();
        MSG_CHANNEL::instance().clear_lines();
    }
    void TearDown() override { lchip_crc_reset_process_state_for_tests(); }
};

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
        m.insert_sink(other, f.clock_source(1)->begin_raw_iterm_fanout());
    }
    f.counter.initialize_rowclock_count_for_hipi_pmux();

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
        const COUNTER before = f.counter;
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
        m.append_child(m.append_child(source, node_of(outside)), node_of(mux));
    }
    const COUNTER before = counter;
    counter.initialize_rowclock_count_for_hipi_pmux();
    expect_same_state(counter, before);
    EXPECT_EQ(counter.get_count(6, 3), 0);
    EXPECT_EQ(counter.get_locked_count(6, 3), 0);
    ZHD_ROOT::get().reset();
    DMGR_UTILITY::reset();
}

}  // namespace

namespace {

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
        {"a preserved partition with routing is refused, not counted short", true, PRESERVED_WITH_ROUTING, true},
    };
    for (const CASE& c : cases) {
        lchip_crc_reset_process_state_for_tests();
        CFG_STORE::instance().set("lchip_support_for_bbic", c.bbic_support ? "on" : "off");
        PRECOUNT_FIXTURE f;
        ZHD_DESIGN* design = ZHD_ROOT::get().get_design("");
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
        expect_same_state(f.counter, before);
        EXPECT_FALSE(f.counter.has_precounted_atoms_for_bbic()) << c.name;
    }
}

}  // namespace
