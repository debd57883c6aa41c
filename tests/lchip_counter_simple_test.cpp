// Simple counting (one rowclock per clock used in a region), the multi-region
// test, placement hints, and the rowclock locations of a gid and of a routed
// global input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "cut_clock_region_lookup.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"
#include "netlist_builder.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using DATA = COUNTER::DATA_CLOCK_IDS;
using DEDICATED = COUNTER::DEDICATED_CLOCK_IDS;

// An 8 x 4 device in four rowclock regions of 4 x 2 (region r has its low corner
// at CORNER[r]) and a netlist of `num_clocks` global clocks, each driving the clock
// input of one flip-flop; a frozen counter over both, every region at `capacity`.
constexpr std::pair<int, int> CORNER[] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}};

// Everything a test needs to ask the counter about real coordinates. Each instance builds its own
// device, netlist and counter, so the table tests create one per case and start without any uses.
struct COUNTER_FIXTURE {
    DEVICE_DESCRIPTION device;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = std::make_unique<CDB_ATOM_NETLIST>();
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    // Declared after the netlist, whose raw pointer it is given, so that it is destroyed before
    // the netlist is.
    COUNTER counter;

    COUNTER_FIXTURE(int num_clocks, int capacity, DEV_FAMILY_ENUM family = DEV_FAMILY_VESKAR,
                    DEV_ELEMENT_ENUM rowclock_element = DEV_ELEMENT_ROWCLK, int hipi_sites_per_lab = 0) {
        // Regions of 4 x 2 on an 8 x 4 grid give two columns and two rows, hence the four regions
        // that the tests count on.
        device = DEVICE_BUILDER(8, 4)
                     .family(family)
                     .rowclock_regions(4, 2)
                     .rowclock_element(rowclock_element)
                     .hipi_sites_per_lab(hipi_sites_per_lab)
                     .build();
        // One driver node carries an output per clock, so each clock is a net of its own although
        // they all share the node.
        CDB_ATOM_NODE* driver = netlist->add_node(CDB_ATOM_KIND::CLOCK_BUFFER, "clock_driver");
        for (int c = 0; c < num_clocks; ++c) {
            CDB_ATOM_OTERM* out = netlist->add_oterm(driver, DB_PORT_DATA_OUT, "out");
            CDB_ATOM_NODE* ff = netlist->add_node(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(c));
            CDB_ATOM_ITERM* clk = netlist->add_iterm(ff, DB_PORT_CLK, "clk");
            netlist->connect(out, clk);
            // The inputs are marked global before counter.init, which takes its global signals
            // from the netlist. The test of the fixture expects as many signals as there are
            // clocks.
            clk->set_global(true);
        }
        counter.init(netlist.get(), family, COUNTER::OFF);
        // The mapping must be loaded before the capacity loop, which takes its number of regions
        // from it.
        lookup.load_clock_region_mapping_from_dygr(device.place_info, device.route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                                   family);
        counter.set_clock_region_mapping(lookup);
        for (short r = 0; r < lookup.num_clock_region_ids(); ++r) counter.set_clock_region_capacity(capacity, r, true);
        // One flag for each of the 32 locations, 8 to a row. None is set, so every LAB here
        // follows the rules for normal LABs.
        counter.set_edge_labs(std::vector<bool>(8 * 4, false), 8);
        // Comes last, once mapping, capacities and edge LABs are in place. The tests commit only
        // to a frozen counter.
        counter.freeze();
    }
};

// Everything a simple-counting call may change, for "nothing changed" checks.
struct SNAPSHOT {
    // Uses per clock, one inner list per region.
    std::vector<std::vector<int>> usages;
    // Rowclock count and capacity of each region.
    std::vector<std::pair<int, int>> counts;
    bool operator==(const SNAPSHOT&) const = default;
};
// Reads all four regions, so a comparison also catches a change made in a region that the call was
// not meant to touch.
SNAPSHOT snapshot(const COUNTER& counter) {
    SNAPSHOT s;
    for (short r = 0; r < 4; ++r) {
        s.usages.push_back(counter.get_signal_counts_in_rowclock_region(r));
        s.counts.push_back(counter.get_count_and_capacity(r));
    }
    return s;
}

class SimpleCounting : public ::testing::Test {
protected:
    // The message channel is shared by the whole process, so lines from an earlier test are
    // dropped first.
    void SetUp() override { MSG_CHANNEL::instance().clear_lines(); }
};

// The other tests use a region id as an index into CORNER. This one checks that the lookup numbers
// the regions in that order.
TEST_F(SimpleCounting, FixtureHasFourRegions) {
    COUNTER_FIXTURE f(3, 4);
    ASSERT_EQ(f.counter.get_num_global_signals(), 3);
    ASSERT_EQ(f.lookup.num_clock_region_ids(), 4);
    for (short r = 0; r < 4; ++r)
        EXPECT_EQ(f.lookup.get_clock_region(CORNER[r].first, CORNER[r].second), r);
}

// The steps of a case build on each other within one fixture. Usage counts every listed id, while
// the count rises only when a clock gets its first use in the region and falls when its last use
// goes: {0, 0} gives usage 2 but count 1.
TEST_F(SimpleCounting, CommitAndUncommitTable) {
    struct STEP {
        bool commit;
        DATA ids;
        // Only the region of the location matters. The last case commits at (0, 3) and uncommits
        // at (1, 2) and (3, 3), which all lie in region 2.
        int x, y;
        int expected_count;
        std::vector<int> expected_usage;  // of the step's region, per clock
    };
    struct CASE {
        const char* name;
        std::vector<STEP> steps;
    } cases[] = {
        {"one clock", {{true, {0}, 1, 1, 1, {1, 0, 0}}}},
        {"the same clock twice costs one rowclock", {{true, {0, 0}, 1, 1, 1, {2, 0, 0}}}},
        {"two clocks", {{true, {0, 2}, 5, 0, 2, {1, 0, 1}}, {true, {2}, 6, 1, 2, {1, 0, 2}}}},
        {"uncommit to zero frees the rowclock",
         {{true, {1, 1}, 0, 3, 1, {0, 2, 0}}, {false, {1}, 1, 2, 1, {0, 1, 0}}, {false, {1}, 3, 3, 0, {0, 0, 0}}}},
    };
    for (const CASE& c : cases) {
        COUNTER_FIXTURE f(3, 4);
        for (const STEP& s : c.steps) {
            // A count or capacity can never be -7, so an output that the call fails to write is
            // noticed.
            int count = -7, capacity = -7;
            if (s.commit)
                f.counter.commit_simple_counting(s.ids, s.x, s.y, &count, &capacity);
            else
                f.counter.uncommit_simple_counting(s.ids, s.x, s.y, &count, &capacity);
            const short region = f.lookup.get_clock_region(s.x, s.y);
            EXPECT_EQ(count, s.expected_count) << c.name;
            EXPECT_EQ(capacity, 4) << c.name;
            // The query must agree with the count that the call itself handed back.
            EXPECT_EQ(f.counter.get_count(s.x, s.y), s.expected_count) << c.name;
            EXPECT_EQ(f.counter.get_signal_counts_in_rowclock_region(region), s.expected_usage) << c.name;
        }
    }
}

TEST_F(SimpleCounting, DedicatedPairsCountOnlyTheirClockAndNullOutputsAreAllowed) {
    COUNTER_FIXTURE f(3, 4);
    // Both pairs name clock 2, so this is two uses and one rowclock. Partition 7 adds nothing
    // here, unlike in the rule tables with partition tracking.
    f.counter.commit_simple_counting(DEDICATED{{2, 7}, {2, -1}}, 4, 3, nullptr, nullptr);
    EXPECT_EQ(f.counter.get_signal_counts_in_rowclock_region(3), (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(f.counter.get_count(4, 3), 1);
    // The location differs from that of the commit but lies in the same region 3, so both uses are
    // found and removed.
    f.counter.uncommit_simple_counting(DEDICATED{{2, 7}, {2, -1}}, 7, 2, nullptr, nullptr);
    EXPECT_EQ(f.counter.get_count(4, 3), 0);
}

// A region's count covers the clocks of both ways of counting, and a clock used in both is counted
// once.
TEST_F(SimpleCounting, CountIncludesRuleBasedCommits) {
    COUNTER_FIXTURE f(3, 4);
    // Clock 1 gets its rowclock through the rules here, before any simple commit.
    ASSERT_TRUE(f.counter.commit(DATA{}, DEDICATED{{1, -1}}, 0, 0, nullptr, nullptr, /*lock=*/false, /*report=*/false));
    int count = 0;
    f.counter.commit_simple_counting(DATA{0}, 1, 0, &count, nullptr);
    EXPECT_EQ(count, 2);
    // Clock 1 already has a rowclock from the rule-based commit, so its first simple use leaves
    // the count at 2.
    f.counter.commit_simple_counting(DATA{1}, 1, 0, &count, nullptr);
    EXPECT_EQ(count, 2);
}

TEST_F(SimpleCounting, RefusedChangesLeaveTheRegionAsItWas) {
    COUNTER_FIXTURE f(3, 4);
    f.counter.commit_simple_counting(DATA{0, 1}, 0, 0, nullptr, nullptr);
    const SNAPSHOT before = snapshot(f.counter);
    // An id outside the table anywhere in the list: nothing of the list is applied.
    EXPECT_THROW(f.counter.commit_simple_counting(DATA{2, 3}, 0, 0, nullptr, nullptr), std::out_of_range);
    // The -1 that is refused is the clock of the second pair. The -1 in the first pair is a
    // partition and is valid.
    EXPECT_THROW(f.counter.commit_simple_counting(DEDICATED{{1, -1}, {-1, -1}}, 0, 0, nullptr, nullptr),
                 std::out_of_range);
    // Removing more uses than there are is an internal error, also when the first
    // ids of the list could be removed.
    EXPECT_THROW(f.counter.uncommit_simple_counting(DATA{0, 1, 1}, 0, 0, nullptr, nullptr),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // Clock 2 has no use in region 0, so removing even one is already too many.
    EXPECT_THROW(f.counter.uncommit_simple_counting(DATA{2}, 0, 0, nullptr, nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
    // One comparison after all four calls is enough, since a change left behind by any of them
    // would still show.
    EXPECT_EQ(snapshot(f.counter), before);
}

TEST_F(SimpleCounting, DebugLines) {
    COUNTER_FIXTURE f(3, 4);
    f.counter.set_debug(true);
    // Cleared again after the fixture is built, so only lines written from here on are searched.
    MSG_CHANNEL::instance().clear_lines();
    f.counter.commit_simple_counting(DATA{0, 1}, 5, 2, nullptr, nullptr);
    f.counter.uncommit_simple_counting(DATA{1}, 5, 2, nullptr, nullptr);
    std::vector<std::string> texts;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines()) texts.push_back(line.text);
    // Looks for the line anywhere in the output, so other debug lines may appear around it.
    // Location (5,2) lies in region 3.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "LCHIP_CRC::commit_simple_counting (5,2), 2 signals to region 3."),
              texts.end());
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "LCHIP_CRC::uncommit_simple_counting (5,2), 1 signals from region 3."),
        texts.end());
}

// Random simple commits and uncommits against a plain map of uses per (region, clock).
TEST_F(SimpleCounting, RandomTraceMatchesReference) {
    // A fixed seed makes a failing step repeatable, and it is printed together with the step
    // number.
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    // Six clocks can never exceed a capacity of 10, so the capacity plays no part in this trace.
    COUNTER_FIXTURE f(6, 10);
    std::map<std::pair<int, int>, int> uses;
    for (int step = 0; step < 2000; ++step) {
        const int x = int(rng() % 8), y = int(rng() % 4);
        const int region = f.lookup.get_clock_region(x, y);
        DATA ids;
        // One to three ids are drawn independently, so the same clock can occur more than once in
        // a call.
        const int n = 1 + int(rng() % 3);
        for (int i = 0; i < n; ++i) ids.push_back(int(rng() % 6));
        bool can_remove = true;
        // Uses are tallied per clock first, because a list such as {1, 1} may be removed only if
        // region and clock have at least two uses.
        std::map<int, int> wanted;
        for (int id : ids) ++wanted[id];
        for (auto [id, k] : wanted) can_remove = can_remove && uses[{region, id}] >= k;
        // When the list can be removed, a random draw chooses between uncommit and commit,
        // otherwise it is committed. An uncommit that the reference does not cover would be an
        // internal error, so it is never tried.
        if (can_remove && rng() % 2) {
            f.counter.uncommit_simple_counting(ids, x, y, nullptr, nullptr);
            for (int id : ids) --uses[{region, id}];
        } else {
            f.counter.commit_simple_counting(ids, x, y, nullptr, nullptr);
            for (int id : ids) ++uses[{region, id}];
        }
        // All four regions are compared after every step, which also catches a change that lands
        // in the wrong region.
        for (int r = 0; r < 4; ++r) {
            int expected_count = 0;
            std::vector<int> expected_usage;
            for (int c = 0; c < 6; ++c) {
                expected_usage.push_back(uses[{r, c}]);
                // A clock costs one rowclock as soon as it has a use, however many there are.
                expected_count += uses[{r, c}] > 0 ? 1 : 0;
            }
            ASSERT_EQ(f.counter.get_signal_counts_in_rowclock_region(r), expected_usage)
                << "seed " << seed << " step " << step;
            ASSERT_EQ(f.counter.get_count_and_capacity(short(r)).first, expected_count)
                << "seed " << seed << " step " << step;
        }
    }
}

using DATA_ENTRIES = std::vector<COUNTER::SIMPLE_DATA_ENTRY>;
using DEDICATED_ENTRIES = std::vector<COUNTER::SIMPLE_DEDICATED_ENTRY>;

// The call works out what the regions would hold after all uncommits and commits together, and
// answers whether every touched region still fits its capacity. That is why clock 1 can be
// replaced by clock 2 in a full region: the usage goes from {1, 1, 0} to {1, 0, 1}, still two
// clocks.
TEST_F(SimpleCounting, MultiRegionTestTable) {
    // The entries hold references made with std::cref, so these lists have to be named variables
    // that outlive the cases.
    const DATA d0{0}, d01{0, 1}, d2{2}, d_all{0, 1, 2};
    const DEDICATED p1{{1, -1}}, p2{{2, 5}};
    struct CASE {
        const char* name;
        DATA_ENTRIES commit_data, uncommit_data;
        DEDICATED_ENTRIES commit_dedicated, uncommit_dedicated;
        bool expected;
        // Each touched region is listed once, even if both data and dedicated entries name it. The
        // old and new usages below follow the same order, one inner list per affected region.
        std::vector<short> affected;
        std::vector<std::vector<int>> expected_old, expected_new;
    };
    // Region 0 holds clock 0 once and clock 1 once (count 2, capacity 2); region 1 is empty.
    CASE cases[] = {
        {"nothing", {}, {}, {}, {}, true, {}, {}, {}},
        {"uncommit and commit of one clock in one region",
         {{0, std::cref(d0)}}, {{0, std::cref(d0)}}, {}, {}, true, {0}, {{1, 1, 0}}, {{1, 1, 0}}},
        {"a new clock in a full region", {{0, std::cref(d2)}}, {}, {}, {}, false, {0}, {{1, 1, 0}}, {{1, 1, 1}}},
        {"a full region listed first still gives every new usage",
         {{0, std::cref(d2)}, {1, std::cref(d01)}}, {}, {}, {}, false, {0, 1},
         {{1, 1, 0}, {0, 0, 0}}, {{1, 1, 1}, {1, 1, 0}}},
        {"replacing a clock in a full region",
         {}, {}, {{0, std::cref(p2)}}, {{0, std::cref(p1)}}, true, {0}, {{1, 1, 0}}, {{1, 0, 1}}},
        {"three clocks in an empty region of capacity 2",
         {{1, std::cref(d_all)}}, {}, {}, {}, false, {1}, {{0, 0, 0}}, {{1, 1, 1}}},
        {"dedicated and data of one region share its copy",
         {{1, std::cref(d0)}}, {}, {{1, std::cref(p1)}}, {}, true, {1}, {{0, 0, 0}}, {{1, 1, 0}}},
    };
    for (const CASE& c : cases) {
        // Capacity 2 makes region 0 exactly full after the commit on the next line, so one more
        // clock there has to be refused.
        COUNTER_FIXTURE f(3, 2);
        f.counter.commit_simple_counting(d01, 0, 0, nullptr, nullptr);
        const SNAPSHOT before = snapshot(f.counter);
        // The outputs start with leftover values to check that the call replaces them rather than
        // appending to them. The case without entries must hand back three empty lists.
        ZTL_SMALL_VECTOR<short> affected{99};
        std::vector<std::vector<int>> old_usage{{9}}, new_usage{{9}};
        EXPECT_EQ(f.counter.can_commit_simple_counting(c.commit_data, c.uncommit_data, c.commit_dedicated,
                                                       c.uncommit_dedicated, affected, old_usage, new_usage),
                  c.expected)
            << c.name;
        EXPECT_EQ(std::vector<short>(affected.begin(), affected.end()), c.affected) << c.name;
        EXPECT_EQ(old_usage, c.expected_old) << c.name;
        EXPECT_EQ(new_usage, c.expected_new) << c.name;
        // The call is only a test, so whatever its answer, the counter must be as it was before.
        EXPECT_EQ(snapshot(f.counter), before) << c.name;
    }
}

// Region ids 4 and -1, and an uncommit without a matching use, are internal errors, while clock id
// 9 outside the table raises std::out_of_range. Callers that catch one kind will not catch the
// other.
TEST_F(SimpleCounting, MultiRegionTestRefusals) {
    COUNTER_FIXTURE f(3, 2);
    const DATA d0{0}, d9{9};
    ZTL_SMALL_VECTOR<short> affected;
    std::vector<std::vector<int>> old_usage, new_usage;
    EXPECT_THROW(f.counter.can_commit_simple_counting({{4, std::cref(d0)}}, {}, {}, {}, affected, old_usage, new_usage),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.counter.can_commit_simple_counting({{-1, std::cref(d0)}}, {}, {}, {}, affected, old_usage, new_usage),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // Nothing was committed in this fixture, so region 0 has no use of clock 0 to give back.
    EXPECT_THROW(f.counter.can_commit_simple_counting({}, {{0, std::cref(d0)}}, {}, {}, affected, old_usage, new_usage),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.counter.can_commit_simple_counting({{0, std::cref(d9)}}, {}, {}, {}, affected, old_usage, new_usage),
                 std::out_of_range);
}

// Regions come in order of how many new rowclocks they would need, and by region id where that is
// equal. A region that would exceed its capacity is left out. For clocks 0 and 5, region 2 needs
// one more and comes first, regions 0 and 1 need two, and region 3 would reach 4 of 3 and is
// dropped.
TEST_F(SimpleCounting, PlacementHintsTable) {
    // Clocks 0 and 1 already run in region 2; region 3 is full (capacity 3, count 3).
    struct CASE {
        const char* name;
        DATA data;
        DEDICATED dedicated;
        std::vector<short> expected;
    } cases[] = {
        {"clocks already in region 2 come first", {0, 1}, {}, {2, 3, 0, 1}},
        {"a dedicated clock of region 2", {}, {{1, -1}}, {2, 3, 0, 1}},
        {"one new clock: a full region is left out", {5}, {}, {0, 1, 2}},
        {"a new and an old clock", {0}, {{5, -1}}, {2, 0, 1}},
        {"no signals: every region fits at no cost", {}, {}, {0, 1, 2, 3}},
        {"five LAB lines are refused", {0, 1, 2, 3, 4}, {}, {}},
    };
    for (const CASE& c : cases) {
        COUNTER_FIXTURE f(6, 3);
        // Location (0, 2) is in region 2 and (4, 2) in region 3. Clocks 0 and 1 are put in both,
        // so the first two rows find two regions that cost nothing, and region 2 leads by its
        // lower id.
        ASSERT_TRUE(f.counter.commit(DATA{}, DEDICATED{{0, -1}, {1, -1}}, 0, 2, nullptr, nullptr, /*lock=*/false,
                                     /*report=*/false));
        ASSERT_TRUE(f.counter.commit(DATA{}, DEDICATED{{0, -1}, {1, -1}, {2, -1}}, 4, 2, nullptr, nullptr,
                                     /*lock=*/false, /*report=*/false));
        // Starts with a region that does not exist, to check that old contents are replaced.
        std::vector<short> regions{42};
        f.counter.get_rowclock_region_placement_hints(c.data, c.dedicated, regions);
        EXPECT_EQ(regions, c.expected) << c.name;
    }
}

// Any rowclock of a region maps to the low corner of that region, not to a position of its own,
// and the illegal id maps to (-1, -1).
TEST_F(SimpleCounting, RowclockLocationOfGid) {
    COUNTER_FIXTURE f(1, 4);
    EXPECT_EQ(f.counter.get_rowclock_location_of_gid(DEV_ILLEGAL_GLOBAL_ID, f.device.route_info),
              std::make_pair(-1, -1));
    for (int r = 0; r < 4; ++r) {
        for (unsigned gid : f.device.rowclock_regions[r].routing_gids)
            EXPECT_EQ(f.counter.get_rowclock_location_of_gid(gid, f.device.route_info), CORNER[r]) << r;
    }
}

// The clock input of register "ff<c>" of a fixture's netlist.
CDB_ATOM_ITERM* clock_input_of(COUNTER_FIXTURE& f, int c) {
    // Finds the register by the name that the fixture gave it. The result is null when no atom has
    // that name, which the table test below checks before using it.
    for (CDB_ATOM_NODE* atom : f.netlist->nodes(CDB_TRAVERSE_LEAVES))
        if (atom->get_name() == "ff" + std::to_string(c)) return atom->get_input_term_by_type(DB_PORT_CLK, 0);
    return nullptr;
}

// The routing modifier works with node numbers as int, while the device description lists its
// elements by gid.
int node_of(unsigned gid) { return static_cast<int>(dygr_node_of_gid(gid)); }

// Routes clock c through a rowclock of a region, one of its tap-offs and a LAB
// clock to the register's clock input.
void route_clock(COUNTER_FIXTURE& f, CDB_RE_ROUTING& routing, int c, int region, int rowclock_index, int lab_x) {
    // The route is built from the source towards the register, because each step needs the node
    // number that the previous one returned as its parent.
    CDB_RE_ROUTING_MODIFIER m(routing, "test");
    const DEVICE_DESCRIPTION::REGION& r = f.device.rowclock_regions[region];
    const int source = m.insert_source(f.counter.get_global_oterm_for_signal_id(c));
    const int rowclock = m.append_child(source, node_of(r.routing_gids[rowclock_index]));
    // The tap-off index is the rowclock index modulo 6, so rowclock 3 uses tap-off 3, and so would
    // rowclock 9.
    const int tapoff = m.append_child(rowclock, node_of(f.device.tapoff(region, lab_x, rowclock_index % 6)));
    const int lab_clock = m.append_child(tapoff, node_of(f.device.lab_at(lab_x, r.box.y_lo)->lab_clocks[0]));
    // The sink is the register's clock input even if the register is placed in another region. The
    // first row of the table below uses this to tell the routing's answer from the placement's.
    m.insert_sink(lab_clock, clock_input_of(f, c));
}

// Where the family reads the routing, a routed input is answered from it. Otherwise the search
// starts at the clock port of the block where the register is placed. Register and route are put
// in different regions, 2 and 3, so the expected region shows which way was taken.
TEST_F(SimpleCounting, RowclockLocationOfRoutedGlobalInputTable) {
    using LOCATION = std::tuple<int, int, unsigned>;
    // The answer for no location: both coordinates are -1 and the gid is the illegal one.
    const LOCATION none{-1, -1, DEV_ILLEGAL_GLOBAL_ID};
    struct CASE {
        const char* name;
        DEV_FAMILY_ENUM family;
        DEV_ELEMENT_ENUM rowclock_element;
        bool place;       // the register goes to the LAB at (1, 3), region 2
        bool route;       // clock 0 is routed through rowclock 3 of region 3
        bool global;
        int region;       // expected region of the rowclock (-1: no answer)
        int rowclock;     // expected rowclock index in that region
    } cases[] = {
        {"routed: the routing's rowclock, wherever the register is", DEV_FAMILY_VESKAR, DEV_ELEMENT_ROWCLK, true,
         true, true, 3, 3},
        {"unrouted: the nearest rowclock above the block's clock port", DEV_FAMILY_VESKAR, DEV_ELEMENT_ROWCLK, true,
         false, true, 2, 5},
        {"no Veskar-style clocking: routing not read, the base-53 rowclock's own x and y", DEV_FAMILY_KW28,
         DEV_ELEMENT_ROWCLK_BASE_53, true, true, true, 2, 5},
        {"no Veskar-style clocking looks for the base-53 rowclock, which a device of ordinary rowclocks lacks",
         DEV_FAMILY_KW28, DEV_ELEMENT_ROWCLK, true, true, true, -1, 0},
        {"unplaced: no top-level port", DEV_FAMILY_VESKAR, DEV_ELEMENT_ROWCLK, false, true, true, -1, 0},
        {"not a global input", DEV_FAMILY_VESKAR, DEV_ELEMENT_ROWCLK, true, true, false, -1, 0},
    };
    for (const CASE& c : cases) {
        COUNTER_FIXTURE f(2, 4, c.family, c.rowclock_element);
        CDB_ATOM_ITERM* clk = clock_input_of(f, 0);
        ASSERT_NE(clk, nullptr);
        if (c.place) NETLIST_BUILDER(*f.netlist).place(clk->get_my_node(), f.device.lab_at(1, 3)->block);
        // The fixture built its counter with this input global, so clearing the flag here changes
        // only what the call sees on the input.
        clk->set_global(c.global);
        CDB_RE_ROUTING routing(f.device.route_info);
        routing.attach_atom_netlist(f.netlist.get());
        // Column 5 belongs to region 3, whose rowclock 3 starts the route.
        if (c.route) route_clock(f, routing, 0, 3, 3, 5);

        const LOCATION got =
            f.counter.get_rowclock_location_of_routed_global_iterm(clk, routing, f.device.route_info, false);
        if (c.region < 0) {
            EXPECT_EQ(got, none) << c.name;
            continue;
        }
        const unsigned gid = f.device.rowclock_regions[c.region].routing_gids[c.rowclock];
        const DYGR_ROUTE_ELEMENT* element = f.device.route_info->get_dygr_route_element(gid);
        // For Veskar the expected position is the low corner of the rowclock's region. For the
        // other family it is the element's own x and y, so the same rowclock gives a different
        // location.
        const auto [x, y] = c.family == DEV_FAMILY_VESKAR ? CORNER[c.region]
                                                          : std::make_pair(element->get_x(), element->get_y());
        EXPECT_EQ(got, LOCATION(x, y, gid)) << c.name;
    }
}

// Inputs that lead nowhere give the empty answer, while contradictory port data is an internal
// error.
TEST_F(SimpleCounting, RowclockLocationOfInputsWithoutAnAnswer) {
    COUNTER_FIXTURE f(2, 4);
    CDB_RE_ROUTING routing(f.device.route_info);
    routing.attach_atom_netlist(f.netlist.get());
    const std::tuple<int, int, unsigned> none{-1, -1, DEV_ILLEGAL_GLOBAL_ID};
    // A null input is allowed and gives the empty answer.
    EXPECT_EQ(f.counter.get_rowclock_location_of_routed_global_iterm(nullptr, routing, f.device.route_info, true), none);

    // Disconnected input of a placed register.
    CDB_ATOM_ITERM* clk = clock_input_of(f, 1);
    // The register is placed, so the missing connection and not a missing port is what leaves the
    // call without an answer.
    NETLIST_BUILDER(*f.netlist).place(clk->get_my_node(), f.device.lab_at(0, 0)->block);
    f.netlist->disconnect(clk);
    // Set after the disconnect, so the input still counts as global when the call looks at it.
    clk->set_global(true);
    EXPECT_EQ(f.counter.get_rowclock_location_of_routed_global_iterm(clk, routing, f.device.route_info, false), none);

    // A second fixture with its own netlist keeps the disconnected input above out of the port
    // check.
    COUNTER_FIXTURE g(1, 4);
    CDB_ATOM_ITERM* gclk = clock_input_of(g, 0);
    NETLIST_BUILDER(*g.netlist).place(gclk->get_my_node(), g.device.lab_at(2, 1)->block);
    CDB_RE_ROUTING g_routing(g.device.route_info);
    g_routing.attach_atom_netlist(g.netlist.get());
    // Two device ports for one input is an internal error.
    U2B2_PORT_MAP_DB& db = *DBCM_BUNDLE_SINGLETON::get_bundle()->get_u2b2_port_map_db();
    // Placing the register already gave its clock input a device port. This adds a second one on
    // the same block, which leaves no single port to start the search from.
    db.add(U2B2_LOGICAL_PORT_FACTORY::create(gclk), {U2B2_PORT_MAP_TYPE_DEVICE_PORT, g.device.lab_at(2, 1)->block,
                                                     DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM("CLKB")});
    EXPECT_THROW(g.counter.get_rowclock_location_of_routed_global_iterm(gclk, g_routing, g.device.route_info, false),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(SimpleCounting, RowclockLocationOfAClockInputAtAHipiSite) {
    // Site 1 of the LAB at (6, 1) is clocked from LAB clock 1, which tap-offs 4 and
    // 10 feed; rowclock 4 of region 1 is the nearest rowclock above its hipi clock mux.
    COUNTER_FIXTURE f(1, 4, DEV_FAMILY_VESKAR, DEV_ELEMENT_ROWCLK, 2);
    CDB_ATOM_ITERM* clk = clock_input_of(f, 0);
    // Placed on the site itself instead of the LAB block, so the search has to start from that
    // site's clock port.
    NETLIST_BUILDER(*f.netlist).place(clk->get_my_node(), f.device.lab_at(6, 1)->hipi_sites.at(1));
    CDB_RE_ROUTING routing(f.device.route_info);
    routing.attach_atom_netlist(f.netlist.get());
    // Nothing is routed here, so the answer comes from the search upwards from the port. It is the
    // corner of region 1 together with the gid of its rowclock 4.
    EXPECT_EQ(f.counter.get_rowclock_location_of_routed_global_iterm(clk, routing, f.device.route_info, false),
              std::make_tuple(CORNER[1].first, CORNER[1].second, f.device.rowclock_regions[1].routing_gids[4]));
}

TEST_F(SimpleCounting, RowclockLocationOnADeviceWithoutRowclockElements) {
    // Without 311 elements the search looks for the sector-clock mux instead.
    COUNTER_FIXTURE f(1, 4, DEV_FAMILY_VESKAR, DEV_ELEMENT_SCLKMUX);
    CDB_ATOM_ITERM* clk = clock_input_of(f, 0);
    NETLIST_BUILDER(*f.netlist).place(clk->get_my_node(), f.device.lab_at(6, 3)->block);
    CDB_RE_ROUTING routing(f.device.route_info);
    routing.attach_atom_netlist(f.netlist.get());
    const auto [x, y, gid] =
        f.counter.get_rowclock_location_of_routed_global_iterm(clk, routing, f.device.route_info, false);
    // Stops the test here if nothing was found, because the next line looks up the element by this
    // gid.
    ASSERT_NE(gid, DEV_ILLEGAL_GLOBAL_ID);
    // The test does not fix which mux is found. It checks the element's type and that the location
    // is the corner of region 3, where the register at (6, 3) lies.
    EXPECT_EQ(f.device.route_info->get_dygr_route_element(gid)->get_element_enum(), DEV_ELEMENT_SCLKMUX);
    EXPECT_EQ(std::make_pair(x, y), CORNER[3]);
}

}  // namespace
