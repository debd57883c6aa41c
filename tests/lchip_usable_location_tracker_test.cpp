/*
 * Checks how a tracker answers is_location_usable() from three sets: dead zones derived from the
 * routing of fixed partitions, locations of hidden atoms in stored netlists, and lists passed in
 * by the caller. A test wires a small routing graph by hand, finalizes it, adds partitions, calls
 * initialize() and then asks about single locations. The elements the routing is to use are
 * gathered in hard_routed, which has to be filled before add_fixed_partition() reads it.
 * Configuration, message log, design root and device are global state, so the fixture resets them
 * around each test, and the log is read back for counts that the answers alone don't show.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "dygr_device_graph.h"
#include "lchip_usable_location_tracker.h"
#include "msg.h"
#include "zhd_partition.h"

namespace {

using LOCATION = std::pair<int, int>;

// The text must match in full, including a trailing newline if the message has one, and the tag
// and level must match too. It searches all lines kept since the log was last reset or cleared, so
// a hit may come from an earlier initialize() in the same test.
bool has_line(const std::string& text) {
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        if (line.text == text && line.tag == "LCHIP" && line.level == 2) return true;
    return false;
}

// Calling rfind with position 0 can only match at the start of the text, so this is a prefix test.
// Unlike has_line() it ignores tag and level.
int count_lines_starting(const std::string& prefix) {
    int n = 0;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        if (line.text.rfind(prefix, 0) == 0) ++n;
    return n;
}

// A small device whose routing graph a test wires by hand, a design with a top
// partition, and helpers for fixed (unmodifiable) and preserved partitions.
class UsableLocationTrackerTest : public ::testing::Test {
public:
    static constexpr int WIDTH = 16, HEIGHT = 8;

    // Every pointer taken here is fetched anew on each call, so a test may call TearDown() and
    // SetUp() itself to start over. hard_routed, next_index and partitions are not cleared here;
    // they start out empty or zero because gtest builds a new fixture object for each test.
    void SetUp() override {
        CFG_STORE::instance().clear();
        MSG_CHANNEL::instance().reset();
        ZHD_ROOT::get().reset();
        DMGR_UTILITY::reset();
        // The device has to be current before the route and place info below can be fetched from
        // it.
        DMGR_UTILITY::set_current_device(std::make_unique<DEV_DEVICE>(DEV_FAMILY_VESKAR, WIDTH, HEIGHT));
        DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
        route_info = device->get_die_info()->get_dygr_die_info()->get_route_info();
        place_info = device->get_die_info()->get_dygr_die_info()->get_place_info();
        design = &ZHD_ROOT::get().create_design("");
        // The partition is given a plain pointer to a fixture member. That member outlives the
        // design, because TearDown() resets the root before the fixture object is destroyed.
        top = design->add_partition("top", nullptr, &top_netlist);
    }
    void TearDown() override {
        ZHD_ROOT::get().reset();
        DMGR_UTILITY::reset();
        CFG_STORE::instance().clear();
    }

    // Returns the global id of the new element. The running index keeps elements apart even when
    // they share kind and coordinates, which is the normal case here since an output and its
    // fanouts sit at one location.
    unsigned element(DEV_ELEMENT_ENUM kind, int x, int y) { return route_info->add_element(kind, x, y, 0, next_index++); }
    unsigned wire(int x, int y) { return element(DEV_ELEMENT_DELAY_CHAIN, x, y); }

    // An output element at (x, y) feeding `claims` elements that hard routing
    // uses and `free_fanouts` others; each free fanout is a dead end or leads on.
    unsigned output_with_fanouts(int x, int y, int claims, int free_fanouts, bool dead_ends,
                                 DEV_ELEMENT_ENUM free_kind = DEV_ELEMENT_DELAY_CHAIN) {
        // The output itself is not put in hard_routed. Only its fanouts are used by the routing,
        // and that is what makes it a candidate for a dead zone.
        const unsigned output = element(DEV_ELEMENT_LOCAL_OUTPUT_A, x, y);
        for (int i = 0; i < claims; ++i) {
            const unsigned used = wire(x, y);
            route_info->add_edge(output, used);
            // Remembered only; the routing that uses these ids is built later by
            // add_fixed_partition(), so fanouts of several outputs can be collected first and end
            // up in one partition.
            hard_routed.push_back(used);
        }
        for (int i = 0; i < free_fanouts; ++i) {
            // A free fanout stays out of hard_routed. Without the extra edge below it has no
            // fanout of its own and counts as a dead end; with the edge a signal could still
            // travel on through it.
            const unsigned free = element(free_kind, x, y);
            route_info->add_edge(output, free);
            if (!dead_ends) route_info->add_edge(free, wire(x, y));
        }
        return output;
    }

    // A fixed partition whose stored routing uses every element of hard_routed,
    // each as its own branch under one virtual source.
    ZHD_PARTITION* add_fixed_partition(std::unique_ptr<CDB_ATOM_NETLIST> netlist = nullptr) {
        // Callers that pass no netlist get an empty one, so the partition adds dead zones but no
        // hidden atoms.
        if (!netlist) netlist = std::make_unique<CDB_ATOM_NETLIST>();
        // The plain pointer is taken before the unique_ptr is moved into preserve(); moving the
        // unique_ptr leaves the netlist at the same address, so the pointer given to
        // add_partition() stays valid.
        CDB_ATOM_NETLIST* raw = netlist.get();
        raw->set_modifiable(false);
        auto routing = std::make_unique<CDB_RE_ROUTING>(route_info);
        {
            // The inner block ends the modifier's life before the routing it refers to is moved
            // away below.
            CDB_RE_ROUTING_MODIFIER modifier(*routing, "test_hard_routing");
            const int root = modifier.insert_virtual_source();
            for (unsigned gid : hard_routed) modifier.append_child(root, static_cast<int>(dygr_node_of_gid(gid)));
        }
        ZHD_PARTITION* partition = design->add_partition("fixed" + std::to_string(++partitions), top, raw);
        partition->preserve(std::move(netlist), std::move(routing));
        return partition;
    }

    // A preserved partition (its netlist modifiable, so not fixed) holding hidden atoms.
    ZHD_PARTITION* add_preserved_partition(std::unique_ptr<CDB_ATOM_NETLIST> netlist) {
        CDB_ATOM_NETLIST* raw = netlist.get();
        // The counter is shared with add_fixed_partition(), so names stay unique within a test,
        // for example "fixed1" followed by "preserved2".
        ZHD_PARTITION* partition = design->add_partition("preserved" + std::to_string(++partitions), top, raw);
        partition->preserve(std::move(netlist), std::make_unique<CDB_RE_ROUTING>(route_info));
        return partition;
    }

    // Makes a new block for each atom, even at coordinates already in use, so two atoms can share
    // a location and still have different location indices. The netlist must still be in the
    // test's hands, so atoms are placed before it is moved into a partition.
    CDB_ATOM_NODE* placed_atom(CDB_ATOM_NETLIST& netlist, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* atom = netlist.add_node(CDB_ATOM_KIND::LAB_FF, name);
        atom->set_location_index(place_info->add_block(DEV_ELEMENT_LAB, x, y, next_index++));
        return atom;
    }

    DYGR_ROUTE_INFO* route_info = nullptr;
    DYGR_PLACE_INFO* place_info = nullptr;
    ZHD_DESIGN* design = nullptr;
    ZHD_PARTITION* top = nullptr;
    CDB_ATOM_NETLIST top_netlist;
    // Global ids that become branches of the next fixed partition's routing. output_with_fanouts()
    // fills it, and a test may push further ids itself.
    std::vector<unsigned> hard_routed;
    // One counter serves both routing elements and placement blocks.
    int next_index = 0;
    int partitions = 0;
};

TEST_F(UsableLocationTrackerTest, FreshTrackerReportsEveryLocationUsable) {
    const LCHIP_USABLE_LOCATION_TRACKER tracker;
    // Runs one step beyond the device on every side, so coordinates outside it must be accepted as
    // well. Bit 0 of flags is the first ignore argument and bit 1 the second, which gives all four
    // combinations.
    for (int x = -1; x <= WIDTH; ++x)
        for (int y = -1; y <= HEIGHT; ++y)
            for (int flags = 0; flags < 4; ++flags) EXPECT_TRUE(tracker.is_location_usable(x, y, flags & 1, flags & 2));
}

// Which set refuses a location under which ignore flags: hidden-node locations
// only when not ignored, hard-routing dead zones only when not ignored, caller
// locations always.
TEST_F(UsableLocationTrackerTest, ThreeChecksAndTheirIgnoreFlags) {
    const LOCATION dead{1, 1}, hidden{3, 1}, caller{5, 1}, dead_and_caller{7, 1}, hidden_and_dead{9, 1}, free_loc{11, 1};
    // Four claims and no free fanout is enough for a dead zone under the default settings, as the
    // DeadZoneTest cases show in detail.
    output_with_fanouts(dead.first, dead.second, 4, 0, true);
    output_with_fanouts(dead_and_caller.first, dead_and_caller.second, 4, 0, true);
    output_with_fanouts(hidden_and_dead.first, hidden_and_dead.second, 4, 0, true);
    route_info->finalize();
    add_fixed_partition();
    auto hidden_netlist = std::make_unique<CDB_ATOM_NETLIST>();
    placed_atom(*hidden_netlist, hidden.first, hidden.second, "h0");
    placed_atom(*hidden_netlist, hidden_and_dead.first, hidden_and_dead.second, "h1");
    // This partition's netlist stays modifiable, so it contributes hidden atoms only; the dead
    // zones come from the fixed partition added before it.
    add_preserved_partition(std::move(hidden_netlist));

    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({caller, dead_and_caller});

    // Locations that belong to two sets show that the checks are independent: ignoring one set
    // must not hide a refusal by the other. For example, the hidden and dead location becomes
    // usable only when both flags are set.
    struct CASE {
        const char* name;
        LOCATION location;
        bool ignore_rcf, ignore_empty_netlist, usable;
    };
    const CASE cases[] = {
        {"dead zone", dead, false, false, false},
        {"dead zone, rcf ignored", dead, true, false, true},
        {"dead zone, hidden ignored", dead, false, true, false},
        {"dead zone, both ignored", dead, true, true, true},
        {"hidden", hidden, false, false, false},
        {"hidden, rcf ignored", hidden, true, false, false},
        {"hidden, hidden ignored", hidden, false, true, true},
        {"hidden, both ignored", hidden, true, true, true},
        {"caller", caller, false, false, false},
        {"caller, both ignored", caller, true, true, false},
        {"dead and caller, both ignored", dead_and_caller, true, true, false},
        {"dead and caller, rcf ignored", dead_and_caller, true, false, false},
        {"hidden and dead, rcf ignored", hidden_and_dead, true, false, false},
        {"hidden and dead, hidden ignored", hidden_and_dead, false, true, false},
        {"hidden and dead, both ignored", hidden_and_dead, true, true, true},
        {"free", free_loc, false, false, true},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(tracker.is_location_usable(c.location.first, c.location.second, c.ignore_rcf, c.ignore_empty_netlist),
                  c.usable)
            << c.name;
    EXPECT_TRUE(has_line("LCHIP_USABLE_LOCATION_TRACKER::initialize called\n"));
}

// One output element per case, all in one device and one fixed partition; the
// answer is whether the output's location becomes a dead zone.
struct DEADZONE_CASE {
    const char* name;
    int claims;
    int free_fanouts;
    // Has no effect when free_fanouts is 0.
    bool dead_end_fanouts;
    // The expected result: true means the location must be refused.
    bool blacklisted;
    DEV_ELEMENT_ENUM free_kind = DEV_ELEMENT_DELAY_CHAIN;
};

class DeadZoneTest : public UsableLocationTrackerTest {
protected:
    // Runs the cases under the configuration already set.
    void run(const std::vector<DEADZONE_CASE>& cases) {
        // Case i sits at x = i, y = 2, so no case affects another's location and the list must not
        // be longer than WIDTH, which is 16.
        for (size_t i = 0; i < cases.size(); ++i)
            output_with_fanouts(static_cast<int>(i), 2, cases[i].claims, cases[i].free_fanouts,
                                cases[i].dead_end_fanouts, cases[i].free_kind);
        route_info->finalize();
        add_fixed_partition();
        LCHIP_USABLE_LOCATION_TRACKER tracker;
        // With no caller locations and an empty fixed netlist, a refusal below can only come from
        // a dead zone.
        tracker.initialize({});
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(tracker.is_location_usable(static_cast<int>(i), 2, /*ignore_rcf_deadzones=*/false,
                                                 /*ignore_empty_netlist_deadzones=*/false),
                      !cases[i].blacklisted)
                << cases[i].name;
    }
};

TEST_F(DeadZoneTest, DefaultsExamineOutputsClaimedFourTimesAndAllowOneFreeFanout) {
    // An output is refused when it has at least 4 claims and at most 1 free fanout. Fanouts into
    // cross-region clock elements are not counted as free: the last case has 2 of them and is
    // still refused, while 2 ordinary ones keep the location usable.
    run({
        {"claimed 3 times, no free fanout: not examined", 3, 0, true, false},
        {"claimed 4 times, 0 free", 4, 0, true, true},
        {"claimed 4 times, 1 free leading on", 4, 1, false, true},
        {"claimed 4 times, 1 free dead end", 4, 1, true, true},
        {"claimed 4 times, 2 free", 4, 2, false, false},
        {"claimed 4 times, 2 free dead ends", 4, 2, true, false},
        {"claimed 6 times, 1 free fanout into a cross-region clock element", 6, 1, false, true,
         DEV_ELEMENT_CROSS_REGION_CLK},
        {"claimed 5 times, 2 free into cross-region clock elements", 5, 2, false, true, DEV_ELEMENT_CROSS_REGION_CLK},
    });
    // The second number counts all claimed outputs, including the one with 3 claims that is too
    // low to be examined further. Hence 8 for the 8 cases, of which 5 are refused.
    EXPECT_TRUE(has_line("Blacklisted 5 locations for 8 interesting REs"));
    EXPECT_EQ(count_lines_starting("Output RE at "), 0);  // only with "deadzone_verbose"
}

TEST_F(DeadZoneTest, SameAnswersWhenTheRouteGraphIsStoredAsOffsetArrays) {
    // The mode is chosen before run() adds elements and finalizes the graph. The expected answers
    // are those of the default storage.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::UDM);
    run({
        {"claimed 3 times: not examined", 3, 0, true, false},
        {"0 free", 4, 0, true, true},
        {"1 free leading on", 4, 1, false, true},
        {"2 free", 4, 2, false, false},
        {"1 free into a cross-region clock element", 5, 1, false, true, DEV_ELEMENT_CROSS_REGION_CLK},
    });
}

TEST_F(DeadZoneTest, ThresholdZeroKeepsOneFreeFanoutUnlessItIsADeadEnd) {
    CFG_STORE::instance().set("deadzone_threshold", "0");
    // A single free fanout that is a dead end is discounted, so 1 - 1 = 0 meets the threshold of
    // 0. One that leads on stays at 1 and exceeds it. The discount applies to a lone fanout only,
    // so 2 dead ends stay at 2.
    run({
        {"1 free leading on", 4, 1, false, false},
        {"1 free dead end", 4, 1, true, true},
        {"0 free", 4, 0, true, true},
        {"2 free dead ends: no discount above one", 4, 2, true, false},
    });
}

TEST_F(DeadZoneTest, NegativeThresholdBlacklistsNothing) {
    CFG_STORE::instance().set("deadzone_threshold", "-1");
    // Even a count of 0 is above -1, so no output can qualify. The outputs are still examined and
    // counted, as the message below shows.
    run({
        {"0 free", 4, 0, true, false},
        {"1 free dead end", 4, 1, true, false},
        {"2 free", 4, 2, false, false},
    });
    EXPECT_TRUE(has_line("Blacklisted 0 locations for 3 interesting REs"));
}

TEST_F(DeadZoneTest, EffortSetsHowOftenAnOutputMustBeClaimed) {
    CFG_STORE::instance().set("deadzone_effort", "2");
    CFG_STORE::instance().set("deadzone_verbose", "on");
    run({
        {"claimed once", 1, 0, true, false},
        {"claimed twice", 2, 0, true, true},
        {"claimed 3 times", 3, 1, false, true},
    });
    // The output claimed once stays below the effort of 2 and gets no line. The other two are each
    // reported once and then refused, the last because its 1 free fanout is within the default
    // threshold.
    EXPECT_EQ(count_lines_starting("Output RE at "), 2);
    EXPECT_EQ(count_lines_starting("BLACKLIST "), 2);
}

TEST_F(UsableLocationTrackerTest, LogLinesNameTheOutputAndItsCounts) {
    CFG_STORE::instance().set("deadzone_verbose", "on");
    const unsigned output = output_with_fanouts(4, 3, 4, 1, true);
    route_info->finalize();
    add_fixed_partition();
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({});
    // X, Y and Z repeat the values given to add_element(). The index is I0 because the output is
    // the first element this test creates.
    const std::string name = "ELEMENT_283:X4:Y3:Z0:I0";
    EXPECT_TRUE(has_line(
        "Found 1 preserved partitions - checking for unroutable locations due to hard routing constraints!"));
    EXPECT_TRUE(has_line("Output RE at 4, 3 (" + std::to_string(output) + ":" + name + ") has 1 free fanouts (4 claimed)"))
        << output;
    // The lone dead-end fanout shows up as a discount of 1, while fanout keeps the count before
    // the discount.
    EXPECT_TRUE(has_line("BLACKLIST 4, 3 due to RE " + std::to_string(output) + ":" + name +
                         " with used=4 disc=1 fanout=1"));
    EXPECT_TRUE(has_line("Blacklisted 1 locations for 1 interesting REs"));
}

TEST_F(UsableLocationTrackerTest, OutputsAtTheFixedPartitionsOwnAtomsAreNotClaimed) {
    // Both outputs are wired alike, with 5 claims and no free fanout. The only difference is the
    // atom placed at (2, 2) below, so it alone explains the different answers.
    output_with_fanouts(2, 2, 5, 0, true);
    output_with_fanouts(6, 2, 5, 0, true);
    route_info->finalize();
    auto netlist = std::make_unique<CDB_ATOM_NETLIST>();
    placed_atom(*netlist, 2, 2, "own");
    add_fixed_partition(std::move(netlist));
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({});
    // Hidden atoms are ignored here so that only the dead zone check can refuse the location.
    EXPECT_TRUE(
        tracker.is_location_usable(2, 2, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/true));
    EXPECT_FALSE(
        tracker.is_location_usable(6, 2, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/true));
    EXPECT_FALSE(
        tracker.is_location_usable(2, 2, /*ignore_rcf_deadzones=*/false,
                                   /*ignore_empty_netlist_deadzones=*/false));  // the atom itself is a hidden node
}

TEST_F(UsableLocationTrackerTest, AnOutputTheRoutingUsesItselfIsNotClaimed) {
    const unsigned output = output_with_fanouts(3, 4, 4, 0, true);
    // Has to happen before add_fixed_partition() turns the list into routing. The 4 claims alone
    // would make this a dead zone, but an output that the routing passes through is not even
    // counted as interesting.
    hard_routed.push_back(output);
    route_info->finalize();
    add_fixed_partition();
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({});
    EXPECT_TRUE(
        tracker.is_location_usable(3, 4, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    EXPECT_TRUE(has_line("Blacklisted 0 locations for 0 interesting REs"));
}

TEST_F(UsableLocationTrackerTest, NoDeadZonesWithoutFixedPartitionsOrWithTheSwitchOff) {
    output_with_fanouts(1, 1, 4, 0, true);
    route_info->finalize();
    {
        // The graph already holds an output that would qualify, but without a fixed partition no
        // routing claims its fanouts.
        LCHIP_USABLE_LOCATION_TRACKER tracker;
        tracker.initialize({});
        EXPECT_TRUE(
            tracker.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
        EXPECT_TRUE(has_line(
            "Found 0 preserved partitions - checking for unroutable locations due to hard routing constraints!"));
    }
    add_fixed_partition();
    CFG_STORE::instance().set("lchip_detect_dead_zones", "off");
    // The first half logged a "Found " line, which would spoil the count of zero at the end.
    MSG_CHANNEL::instance().clear_lines();
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({});
    EXPECT_TRUE(
        tracker.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    EXPECT_EQ(count_lines_starting("Found "), 0);
}

TEST_F(UsableLocationTrackerTest, SecondInitializeRecomputesDeadZonesAndAddsCallerLocations) {
    output_with_fanouts(1, 1, 4, 0, true);
    route_info->finalize();
    add_fixed_partition();
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({{5, 5}});
    EXPECT_FALSE(
        tracker.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    // Caller locations add up over calls: (5, 5) from the first call must still be refused
    // although this list holds only (6, 6).
    EXPECT_NO_THROW(tracker.initialize({{6, 6}}));
    EXPECT_FALSE(
        tracker.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    EXPECT_FALSE(
        tracker.is_location_usable(5, 5, /*ignore_rcf_deadzones=*/true, /*ignore_empty_netlist_deadzones=*/true));
    EXPECT_FALSE(
        tracker.is_location_usable(6, 6, /*ignore_rcf_deadzones=*/true, /*ignore_empty_netlist_deadzones=*/true));
    EXPECT_TRUE(has_line("Blacklisted 1 locations for 1 interesting REs"));
    // With detection switched off the earlier dead zones do not linger.
    CFG_STORE::instance().set("lchip_detect_dead_zones", "off");
    tracker.initialize({});
    EXPECT_TRUE(
        tracker.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
}

TEST_F(UsableLocationTrackerTest, HiddenNodesOfPreservedPartitionsAreCountedOncePerLocation) {
    CFG_STORE::instance().set("zhd_bbic_debug", "on");
    // This site is a routing element, not a placement block, so the test also covers an atom whose
    // location index comes from the routing side. It has to be added before the graph is
    // finalized.
    const unsigned hipi_site = element(DEV_ELEMENT_HIPI_SITE, 9, 6);
    route_info->finalize();
    auto netlist = std::make_unique<CDB_ATOM_NETLIST>();
    CDB_ATOM_NODE* a = placed_atom(*netlist, 2, 3, "a");
    CDB_ATOM_NODE* b = netlist->add_node(CDB_ATOM_KIND::LAB_FF, "b");
    b->set_location_index(a->get_location_index());  // same location: counted once
    CDB_ATOM_NODE* hipi = netlist->add_node(CDB_ATOM_KIND::LAB_FF, "hipi");
    hipi->set_location_index(hipi_site);
    CDB_ATOM_NODE* nowhere = netlist->add_node(CDB_ATOM_KIND::LAB_FF, "nowhere");
    nowhere->set_location_index(0x7FFFFFF0u);  // names no location of the die
    netlist->add_blackbox("box");              // a black box has no location of its own
    add_preserved_partition(std::move(netlist));

    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({});
    EXPECT_FALSE(
        tracker.is_location_usable(2, 3, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    EXPECT_TRUE(
        tracker.is_location_usable(2, 3, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/true));
    EXPECT_FALSE(
        tracker.is_location_usable(9, 6, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    // Atoms a and b share (2, 3) and hipi adds (9, 6). The atom with an unknown index and the
    // black box add nothing, so 2 locations remain from 5 nodes.
    EXPECT_TRUE(has_line("Blacklisted 2 locations for Empty Netlist flow"));
    // The line names a, the first atom added at that location; b gets no line of its own.
    EXPECT_TRUE(has_line("BBIC: location 2,3 contains hidden node " + std::to_string(a->get_id()) + " a"));
    EXPECT_EQ(count_lines_starting("BBIC: "), 2);
}

TEST_F(UsableLocationTrackerTest, BrokenInputsAreInternalErrors) {
    // Each condition is the exact text of the check that must fail. The fixture's members are
    // public because these lambdas reach them through a base class reference, which protected
    // access would not allow from a derived test class.
    struct CASE {
        const char* name;
        std::string condition;
        std::function<void(UsableLocationTrackerTest&)> arrange;
    };
    const std::vector<CASE> cases = {
        {"fixed partition without stored models", "nm",
         [](UsableLocationTrackerTest& t) {
             t.route_info->finalize();
             // Static because the partition only gets a plain pointer and initialize() reads the
             // netlist after this lambda has returned.
             static CDB_ATOM_NETLIST locked;
             locked.set_modifiable(false);
             t.design->add_partition("bare", t.top, &locked);
         }},
        {"fixed partition without routing model", "routing_model",
         [](UsableLocationTrackerTest& t) {
             t.route_info->finalize();
             auto netlist = std::make_unique<CDB_ATOM_NETLIST>();
             netlist->set_modifiable(false);
             ZHD_PARTITION* p = t.design->add_partition("no_routing", t.top, netlist.get());
             p->preserve(std::move(netlist), nullptr);
         }},
        {"route data not loaded", "di->is_data_loaded(DEV_DIE_INFO_TYPE_ROUTE)",
         [](UsableLocationTrackerTest& t) { t.add_fixed_partition(); }},
        {"unplaced hidden node", "gid != DEV_ILLEGAL_GLOBAL_ID",
         [](UsableLocationTrackerTest& t) {
             t.route_info->finalize();
             auto netlist = std::make_unique<CDB_ATOM_NETLIST>();
             // The atom never gets a location index. That is an error, unlike an index that names
             // no location of the die, which is skipped.
             netlist->add_node(CDB_ATOM_KIND::LAB_FF, "unplaced");
             t.add_preserved_partition(std::move(netlist));
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a fresh device and design, so partitions of the case before cannot
        // trigger their own error first. The framework has already called SetUp() once and will
        // call TearDown() once more at the end.
        TearDown();
        SetUp();
        c.arrange(*this);
        LCHIP_USABLE_LOCATION_TRACKER tracker;
        try {
            tracker.initialize({});
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.condition);
            EXPECT_EQ(e.path, "legality/lchip/lchip_usable_location_tracker");
        }
    }
}

// Random hidden nodes and caller lists over several initialisations against
// two std::set references: hidden locations and the union of all caller lists.
TEST_F(UsableLocationTrackerTest, RandomLocationsMatchPlainSets) {
    // A fixed seed makes each run repeat the same locations, and it is printed on failure.
    const unsigned seed = 4242;
    std::mt19937 random(seed);
    route_info->finalize();
    std::set<LOCATION> hidden, caller;
    auto netlist = std::make_unique<CDB_ATOM_NETLIST>();
    for (int i = 0; i < 40; ++i) {
        // 40 atoms on 16 x 8 = 128 locations may well collide; the set absorbs repeats just as the
        // tracker has to.
        const LOCATION at{int(random() % WIDTH), int(random() % HEIGHT)};
        placed_atom(*netlist, at.first, at.second, "h" + std::to_string(i));
        hidden.insert(at);
    }
    add_preserved_partition(std::move(netlist));
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    for (int round = 0; round < 5; ++round) {
        std::vector<LOCATION> list;
        // The list has 0 to 29 entries, so empty lists can occur. The cast to int comes before the
        // subtraction because the generator's result is unsigned and would wrap: 3 - 10 must give
        // -7. Many entries lie outside the device.
        for (int i = int(random() % 30); i > 0; --i) list.push_back({int(random() % 40) - 10, int(random() % 20) - 5});
        // Never cleared between rounds, since the tracker keeps the locations of earlier calls
        // too.
        caller.insert(list.begin(), list.end());
        tracker.initialize(list);
        // Covers exactly the range the caller lists are drawn from, x from -10 to 29 and y from -5
        // to 14.
        for (int x = -10; x < 30; ++x)
            for (int y = -5; y < 15; ++y)
                for (int flags = 0; flags < 4; ++flags) {
                    const bool ignore_rcf = flags & 1, ignore_hidden = flags & 2;
                    // The first flag does not appear in the expectation: there is no fixed
                    // partition, so there are no dead zones and setting it must change nothing.
                    const bool expected = !caller.count({x, y}) && (ignore_hidden || !hidden.count({x, y}));
                    // Stops at the first mismatch, as one wrong set could otherwise produce
                    // thousands of failures.
                    ASSERT_EQ(tracker.is_location_usable(x, y, ignore_rcf, ignore_hidden), expected)
                        << "seed " << seed << " round " << round << " at " << x << "," << y << " flags " << flags;
                }
    }
}

TEST_F(UsableLocationTrackerTest, CopiesAndMovesKeepEverySet) {
    output_with_fanouts(1, 1, 4, 0, true);
    route_info->finalize();
    add_fixed_partition();
    auto hidden = std::make_unique<CDB_ATOM_NETLIST>();
    placed_atom(*hidden, 2, 2, "h");
    add_preserved_partition(std::move(hidden));
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    tracker.initialize({{3, 3}});
    // Each refusal is asked for with the other sets ignored where a flag allows it, so losing any
    // one of the three sets in a copy or move makes a specific line fail. (4, 4) guards against a
    // tracker that refuses everything.
    auto check = [](const LCHIP_USABLE_LOCATION_TRACKER& t) {
        EXPECT_FALSE(
            t.is_location_usable(1, 1, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/true));
        EXPECT_FALSE(
            t.is_location_usable(2, 2, /*ignore_rcf_deadzones=*/true, /*ignore_empty_netlist_deadzones=*/false));
        EXPECT_FALSE(
            t.is_location_usable(3, 3, /*ignore_rcf_deadzones=*/true, /*ignore_empty_netlist_deadzones=*/true));
        EXPECT_TRUE(
            t.is_location_usable(4, 4, /*ignore_rcf_deadzones=*/false, /*ignore_empty_netlist_deadzones=*/false));
    };
    LCHIP_USABLE_LOCATION_TRACKER copy(tracker);
    check(copy);
    LCHIP_USABLE_LOCATION_TRACKER assigned;
    assigned = copy;
    check(assigned);
    // From here on copy, and later moved, have been moved from and are not queried again.
    LCHIP_USABLE_LOCATION_TRACKER moved(std::move(copy));
    check(moved);
    LCHIP_USABLE_LOCATION_TRACKER move_assigned;
    move_assigned = std::move(moved);
    check(move_assigned);
    // The original must still hold all its sets after its copies were assigned and moved around.
    check(tracker);
}

}  // namespace
