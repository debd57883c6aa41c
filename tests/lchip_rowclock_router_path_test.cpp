// The rowclock router's paths: the backward route-graph search (a table on a
// small graph, random graphs against a plain forward reading of its rules, both
// storage modes), the sector clock -> rowclock -> port path on the synthetic
// clock network, appending paths to a routing, and the LAB rowclock buffer port
// of a rowclock with its A2C mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "dbcm_bundle.h"
#include "device_builder.h"
#include "lchip_rowclock_router_path.h"
#include "msg.h"
#include "netlist_builder.h"
#include "clock_routing_builder.h"
#include "rowclock_router_fixture.h"

namespace {

using GIDS = std::vector<unsigned>;

// Builds the exclusion set the search takes by reference. A gid that occurs twice in the list ends
// up in the set once, and an empty list gives an empty set, which the path table uses for searches
// that exclude nothing.
ZTL::DENSE_HASH_SET<unsigned> set_of(const GIDS& gids) {
    ZTL::DENSE_HASH_SET<unsigned> set;
    for (unsigned g : gids) set.insert(g);
    return set;
}

std::string condition_of(const MSG_INTERNAL_ERROR_EXCEPTION& e) { return e.condition; }

// ------------------------------------------------------------ the search table

// A small graph of named elements, edges in signal-flow direction:
//   s1 -> r, s2 -> r, r -> p         sector clocks to a rowclock to a port
//   s1 -> s2                         a path that runs through another sector clock
//   s1 -> a -> q, s1 -> b -> c -> q  two ways to q, the short one through a
//   u -> v -> w -> v                 a cycle below u
//   x -> y, z -> y                   two fanins of y, x first
class SearchGraph : public ::testing::TestWithParam<DYGR::MODE> {
protected:
    // The storage mode is a process-wide setting, so it is chosen before the first element is
    // added, and building, finalizing and searching then run in the same mode. The edges must all
    // be in place before finalize(), and the tests search only after it.
    void SetUp() override {
        DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(GetParam());
        const char* names[] = {"s1", "s2", "r", "p", "a", "b", "c", "q", "u", "v", "w", "x", "y", "z", "lone"};
        int index = 0;
        // All elements get the same type and coordinates and differ by index alone. The search
        // therefore has nothing but the edges and the exclusion set to go by, and a name such as
        // s1 or p matters only to the reader of the table.
        for (const char* n : names) gid[n] = route.add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, index++);
        // The order of this list is part of the test. The edge from x to y is added before the one
        // from z to y, which makes x the first fanin of y, and the two tie cases in the table rely
        // on that.
        const std::pair<const char*, const char*> edges[] = {
            {"s1", "r"}, {"s2", "r"}, {"r", "p"}, {"s1", "s2"}, {"s1", "a"}, {"a", "q"}, {"s1", "b"},
            {"b", "c"},  {"c", "q"},  {"u", "v"}, {"v", "w"},   {"w", "v"},  {"x", "y"}, {"z", "y"}};
        for (auto [from, to] : edges) route.add_edge(gid[from], gid[to]);
        route.finalize();
    }
    // Puts the mode back to NORMAL because the setting outlives the fixture. Without this, tests
    // that run later without choosing a mode would inherit UDM from the second instantiation.
    void TearDown() override { DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL); }

    // Looks names up with at(), so a misspelled name in a table throws instead of quietly adding
    // an entry with gid 0, as operator[] would.
    GIDS gids(const std::vector<std::string>& names) {
        GIDS out;
        for (const std::string& n : names) out.push_back(gid.at(n));
        return out;
    }

    DYGR_ROUTE_INFO route;
    std::map<std::string, unsigned> gid;
};

struct SEARCH_CASE {
    const char* name;
    const char* from;
    const char* to;
    // Names of the elements the search may not pass through. Both ends of the path are exempt: an
    // end in the set is still expanded and a start in the set is still accepted.
    std::vector<std::string> no_expand;
    std::vector<std::string> path;  // empty: no path
};

// Paths come back in signal-flow order although the search walks fanins from the end. For s1 to q
// with a excluded, q has the fanins a and c; a is skipped, c leads to b and b to s1, so the answer
// is s1, b, c, q. With c excluded as well, nothing is left to expand and there is no path.
TEST_P(SearchGraph, PathTable) {
    const SEARCH_CASE cases[] = {
        {"sclk through rowclock to port", "s1", "p", {}, {"s1", "r", "p"}},
        // The sector clock a path starts from is in the set with every other one.
        {"start sclk in the set", "s1", "p", {"s1", "s2"}, {"s1", "r", "p"}},
        {"start sclk in the set, one step", "s2", "r", {"s1", "s2"}, {"s2", "r"}},
        {"other sclk is not passed through", "s1", "s2", {"s2"}, {"s1", "s2"}},
        {"shortest of two ways", "s1", "q", {}, {"s1", "a", "q"}},
        {"excluded element forces the long way", "s1", "q", {"a"}, {"s1", "b", "c", "q"}},
        {"excluded elements cut every way", "s1", "q", {"a", "c"}, {}},
        {"end in the set is still expanded", "s1", "p", {"p", "s2"}, {"s1", "r", "p"}},
        {"first fanin wins a tie", "x", "y", {}, {"x", "y"}},
        {"second fanin", "z", "y", {}, {"z", "y"}},
        {"unreachable", "s2", "q", {}, {}},
        {"downstream is not upstream", "p", "s1", {}, {}},
        {"no fanins at all", "s1", "lone", {}, {}},
        {"cycle, from outside", "u", "w", {}, {"u", "v", "w"}},
        {"cycle, unreachable from", "s1", "w", {}, {}},
        {"cycle, through the cycle to its entry", "w", "v", {}, {"w", "v"}},
        {"from is to", "r", "r", {"r"}, {"r"}},
    };
    for (const SEARCH_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        GIDS path = {7};  // the search appends
        const bool found = lchip_find_route_graph_path(&route, path, gid.at(c.from), gid.at(c.to), set_of(gids(c.no_expand)));
        EXPECT_EQ(found, !c.path.empty());
        // The leading 7 is in the expected vector in both outcomes. A found path must be added
        // behind it, and a failed search must leave the vector at exactly {7}, so partial results
        // written before giving up would show here.
        GIDS want = {7};
        for (unsigned g : gids(c.path)) want.push_back(g);
        EXPECT_EQ(path, want);
    }
}

// The masks cover the four combinations of start and end with and without the top bit: 0xFFFFFFFF
// keeps the gid as it is and 0x7FFFFFFF clears bit 31. Whatever form the caller passes, the path
// holds full gids, its two ends included, so it can be compared with gids from add_element.
TEST_P(SearchGraph, GidsWithoutBit31FindTheSamePathWithFullGids) {
    const ZTL::DENSE_HASH_SET<unsigned> sclks = set_of(gids({"s1", "s2"}));
    for (unsigned from_mask : {0xFFFFFFFFu, 0x7FFFFFFFu})
        for (unsigned to_mask : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
            GIDS path;
            ASSERT_TRUE(lchip_find_route_graph_path(&route, path, gid["s1"] & from_mask, gid["p"] & to_mask, sclks));
            EXPECT_EQ(path, gids({"s1", "r", "p"}));
            for (unsigned g : path) EXPECT_NE(g & DYGR_GID_BIT, 0u);
        }
}

// An illegal id at either end, or a gid beyond the 15 elements of this graph, is an ordinary "no
// path" answer: false and an untouched vector. This differs from lchip_build_sclk_to_port_path,
// which raises an internal error for an illegal id.
TEST_P(SearchGraph, GidsOfNoElementHaveNoPath) {
    for (auto [from, to] : {std::pair{DEV_ILLEGAL_GLOBAL_ID, gid["p"]}, std::pair{gid["s1"], DEV_ILLEGAL_GLOBAL_ID},
                            std::pair{gid["s1"], dygr_gid_of_node(1000)}}) {
        GIDS path;
        EXPECT_FALSE(lchip_find_route_graph_path(&route, path, from, to, {}));
        EXPECT_TRUE(path.empty());
    }
}

// The search keeps its map and queue between searches; neither a large search
// nor one stopped by an internal error leaves anything behind for the next.
TEST_P(SearchGraph, NoSearchLeavesStateForTheNext) {
    // A chain in which each element has at most one fanin, so the search from the last element has
    // to visit all 6000 to reach the first. That fills the kept map and queue far beyond what the
    // small graph needs, and leftovers would then be present in the searches on the small graph
    // below.
    DYGR_ROUTE_INFO chain;
    GIDS line;
    for (int i = 0; i < 6000; ++i) {
        line.push_back(chain.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 0, 0, 0, i));
        if (i > 0) chain.add_edge(line[i - 1], line[i]);
    }
    chain.finalize();
    GIDS path;
    ASSERT_TRUE(lchip_find_route_graph_path(&chain, path, line.front(), line.back(), {}));
    EXPECT_EQ(path, line);

    // The value 2 is neither of the two modes the suite runs in, and it makes the search stop with
    // an internal error. The real mode has to be restored before the next search, since the small
    // graph was built in it.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::MODE(2));
    path.clear();
    EXPECT_THROW(lchip_find_route_graph_path(&route, path, gid["s1"], gid["r"], {}), MSG_INTERNAL_ERROR_EXCEPTION);
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(GetParam());
    // The first round runs right after the search that threw, the second right after one that
    // succeeded, so both ways of ending a search are followed by a check. The path is cleared each
    // time because the search appends.
    for (int repeat = 0; repeat < 2; ++repeat) {
        path.clear();
        ASSERT_TRUE(lchip_find_route_graph_path(&route, path, gid["s1"], gid["p"], {}));
        EXPECT_EQ(path, gids({"s1", "r", "p"}));
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, SearchGraph, ::testing::Values(DYGR::NORMAL, DYGR::UDM));

// ---------------------------------------------------- random graphs, properties

// Shortest distance from `from` to `to` over fanouts, entering no element of the
// set but `to`; -1 when there is none.
int forward_distance(const std::vector<std::vector<int>>& fanouts, const std::vector<bool>& excluded, int from,
                     int to) {
    // Answered before the excluded set is looked at, so an excluded element still reaches itself
    // at distance 0. This agrees with the table case in which r is both ends and also in the set.
    if (from == to) return 0;
    std::vector<int> distance(fanouts.size(), -1);
    // Breadth first from the start, which is the opposite direction to the search under test, so
    // the two are unlikely to share a mistake. The start is seeded without a look at the set,
    // which is how an excluded start stays allowed.
    std::deque<int> queue{from};
    distance[from] = 0;
    while (!queue.empty()) {
        const int u = queue.front();
        queue.pop_front();
        for (int v : fanouts[u]) {
            // The distance doubles as the visited mark, so cycles and self edges end here. The end
            // is exempt from the exclusion; other excluded elements get no distance and are not
            // queued, hence nothing is reached through them.
            if (distance[v] != -1 || (excluded[v] && v != to)) continue;
            distance[v] = distance[u] + 1;
            // The queue hands out elements in order of distance, so the first time the end is
            // reached is also the shortest, and the rest of the queue need not be read.
            if (v == to) return distance[v];
            queue.push_back(v);
        }
    }
    return -1;
}

// The seed is fixed, so a failure repeats. One generator runs through both modes and all rounds,
// so the UDM rounds see other graphs than the NORMAL ones, and a single round can be reproduced
// only by running those before it. Adding or removing an rng() call changes all that follows.
TEST(RouteGraphSearch, RandomGraphsGiveShortestPathsThatAvoidTheSet) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    for (DYGR::MODE mode : {DYGR::NORMAL, DYGR::UDM})
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " mode " +
                         std::to_string(int(mode)));
            DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
            DYGR_ROUTE_INFO route;
            // Gives 20 to 79 elements, and the edge count below draws one to three times as many
            // edges as elements. That keeps the graphs sparse enough for unreachable pairs and
            // dense enough for competing paths.
            const int n = 20 + int(rng() % 60);
            GIDS gid;
            for (int i = 0; i < n; ++i) gid.push_back(route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 0, 0, 0, i));
            std::vector<std::vector<int>> fanouts(n);
            const int edges = n * (1 + int(rng() % 3));
            for (int e = 0; e < edges; ++e) {
                const int a = int(rng() % n), b = int(rng() % n);
                // A repeated pair is dropped from both descriptions of the graph, so `fanouts` and
                // the route graph hold the same edges. The number of edges can therefore be lower
                // than drawn. An element may also drive itself, since a and b can be equal.
                if (std::find(fanouts[a].begin(), fanouts[a].end(), b) != fanouts[a].end()) continue;
                fanouts[a].push_back(b);
                route.add_edge(gid[a], gid[b]);
            }
            route.finalize();
            std::vector<bool> excluded(n, false);
            ZTL::DENSE_HASH_SET<unsigned> set;
            for (int i = 0; i < n; ++i)
                if (rng() % 4 == 0) {
                    // The excluded elements, about one in four, are recorded twice: by index for
                    // the forward reading and by gid for the search. The two must stay in step or
                    // the comparison means nothing.
                    excluded[i] = true;
                    set.insert(gid[i]);
                }
            for (int query = 0; query < 30; ++query) {
                const int from = int(rng() % n), to = int(rng() % n);
                GIDS path;
                const bool found = lchip_find_route_graph_path(&route, path, gid[from], gid[to], set);
                const int distance = forward_distance(fanouts, excluded, from, to);
                ASSERT_EQ(found, distance >= 0) << from << " -> " << to;
                if (!found) {
                    EXPECT_TRUE(path.empty());
                    continue;
                }
                // Only the length is compared, since several shortest paths may exist and the two
                // searches may pick different ones. A distance counts edges and the path counts
                // elements: distance 3 means a path of 4 gids. The checks below then confirm that
                // the path is a real one.
                ASSERT_EQ(int(path.size()), distance + 1) << from << " -> " << to;
                EXPECT_EQ(path.front(), gid[from]);
                EXPECT_EQ(path.back(), gid[to]);
                for (std::size_t k = 0; k + 1 < path.size(); ++k) {
                    // The node number of a gid is used as an index into `fanouts`. This works
                    // because the elements were added in index order to a fresh graph, so element
                    // i has node number i.
                    const int a = int(dygr_node_of_gid(path[k])), b = int(dygr_node_of_gid(path[k + 1]));
                    EXPECT_NE(std::find(fanouts[a].begin(), fanouts[a].end(), b), fanouts[a].end());
                    // Skipping k = 0 leaves out the start, and the loop bound leaves out the end,
                    // so only elements in between are tested against the set. For a path of 4 gids
                    // these are positions 1 and 2.
                    if (k > 0) {
                        EXPECT_FALSE(excluded[a]) << "passes through " << a;
                    }
                }
            }
        }
    // This test has no fixture to restore the process-wide mode, so it does so itself after the
    // UDM rounds.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

// ----------------------------------------------------- the synthetic clock network

// One rowclock region of 12 rowclocks in one sector of 4 spine taps; columns LAB,
// LAB, DSP, LAB; a register placed in the LAB at (1, 0) and a DSP atom at (2, 0).
class ClockNetwork : public ::testing::Test {
protected:
    // The atoms are created, clocked and placed on a device that already exists, because the block
    // gids for the placement come from it. DMGR_UTILITY is reset first so that the device is built
    // from a clean process-wide state.
    void SetUp() override {
        DMGR_UTILITY::reset();
        device = DEVICE_BUILDER(4, 2).columns("LLDL").build();
        clk = builder.global_clock("clk");
        ff = builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
        builder.clock(clk, ff);
        builder.place(ff, lab().block);
        mac = builder.atom(CDB_ATOM_KIND::DSP_MAC, "mac");
        builder.clock(clk, mac);
        builder.place(mac, dsp().block);
    }
    // The A2C store, the settings, the router's process state and the port map bundle are shared
    // by the whole process. They are emptied here so that a mapping or a debug setting from one
    // test cannot change what the next one sees.
    void TearDown() override {
        A2C_INTERFACE::reset();
        CFG_STORE::instance().clear();
        lchip_rowclock_router_reset_process_state_for_tests();
        DBCM_BUNDLE_SINGLETON::reset();
        DMGR_UTILITY::reset();
    }

    const DEVICE_DESCRIPTION::LAB_SITE& lab() const { return *device.lab_at(1, 0); }
    const DEVICE_DESCRIPTION::BLOCK_SITE& dsp() const { return *device.block_at(2, 0); }
    const DEVICE_DESCRIPTION::REGION& region() const { return device.rowclock_regions[0]; }
    unsigned rowclock(int k) const { return region().routing_gids[k]; }
    const GIDS& taps() const { return device.sectors[0].routing_gids; }
    CDB_ATOM_ITERM* ff_clock() const { return ff->get_input_term_by_type(DB_PORT_CLK); }
    CDB_ATOM_ITERM* mac_clock() const { return mac->get_input_term_by_type(DB_PORT_CLK); }

    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER builder{netlist};
    CDB_ATOM_OTERM* clk = nullptr;
    CDB_ATOM_NODE* ff = nullptr;
    CDB_ATOM_NODE* mac = nullptr;
};

TEST_F(ClockNetwork, SclkToPortPathRunsThroughTheRowclockWithEverySclkInTheSet) {
    // Every spine tap of the sector is in the set, the path's own among them.
    const ZTL::DENSE_HASH_SET<unsigned> sclks = set_of(taps());
    struct CASE {
        int rowclock, tap, lab_clock, tapoff;
    };
    // In these cases rowclock k goes through tap-off k % 6 to LAB clock (11 - k) % 6. Rowclock 9
    // gives tap-off 3 and LAB clock 2; rowclocks 0 and 6 both give tap-off 0 and LAB clock 5. The
    // tap varies as well, since each of the four can drive the rowclock.
    for (CASE c : {CASE{0, 2, 5, 0}, CASE{6, 0, 5, 0}, CASE{5, 3, 0, 5}, CASE{11, 1, 0, 5}, CASE{9, 0, 2, 3}}) {
        SCOPED_TRACE("rowclock " + std::to_string(c.rowclock));
        const unsigned port = lab().rowclk_bufs[c.lab_clock];
        const GIDS want = {taps()[c.tap], rowclock(c.rowclock), device.tapoff(0, 1, c.tapoff), lab().lab_clocks[c.lab_clock],
                           port};
        EXPECT_EQ(lchip_build_sclk_to_port_path(device.route_info, taps()[c.tap], rowclock(c.rowclock), port, false, sclks),
                  want);
        // A routed rowclock starts the path.
        EXPECT_EQ(lchip_build_sclk_to_port_path(device.route_info, taps()[c.tap], rowclock(c.rowclock), port, true, sclks),
                  GIDS(want.begin() + 1, want.end()));
    }
}

// The path is joined from two legs, sector clock to rowclock and rowclock to port, and one missing
// leg makes the whole answer empty instead of returning the half that was found. The last case
// fails on the first leg alone: rowclock 5 does reach port (11 - 5) % 6 = 0.
TEST_F(ClockNetwork, SclkToPortPathIsEmptyWhenALegHasNone) {
    const ZTL::DENSE_HASH_SET<unsigned> sclks = set_of(taps());
    // Rowclock 1 reaches rowclk_buf[4], not [5].
    EXPECT_TRUE(lchip_build_sclk_to_port_path(device.route_info, taps()[0], rowclock(1), lab().rowclk_bufs[5], false, sclks)
                    .empty());
    // With the rowclock marked as routed the first leg is not part of the path, yet the missing
    // second leg must still give an empty answer.
    EXPECT_TRUE(lchip_build_sclk_to_port_path(device.route_info, taps()[0], rowclock(1), lab().rowclk_bufs[5], true, sclks)
                    .empty());
    // A sector clock that does not drive the rowclock: the LAB clock is not one.
    EXPECT_TRUE(lchip_build_sclk_to_port_path(device.route_info, lab().lab_clocks[0], rowclock(5), lab().rowclk_bufs[0],
                                              false, sclks)
                    .empty());
}

// Each case makes one of the three gids illegal and keeps the other two valid, so the reported
// condition shows which argument was refused. The texts are compared exactly, so renaming one of
// the checked parameters in the router changes the expected strings here.
TEST_F(ClockNetwork, SclkToPortPathRefusesMissingGids) {
    const struct {
        unsigned sclk, rowclock, port;
        const char* condition;
    } cases[] = {
        {DEV_ILLEGAL_GLOBAL_ID, rowclock(0), lab().rowclk_bufs[5], "sclk_re_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {taps()[0], DEV_ILLEGAL_GLOBAL_ID, lab().rowclk_bufs[5], "rowclk_mux_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {taps()[0], rowclock(0), DEV_ILLEGAL_GLOBAL_ID, "dest_iport_gid != DEV_ILLEGAL_GLOBAL_ID"},
    };
    for (const auto& c : cases) {
        try {
            lchip_build_sclk_to_port_path(device.route_info, c.sclk, c.rowclock, c.port, false, {});
            // Reached only if the call returned normally. Without it, a check that no longer
            // throws would let the case pass silently.
            ADD_FAILURE() << c.condition;
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.condition);
            EXPECT_EQ(e.path, "legality/lchip/lchip_rowclock_router");
        }
    }
}

TEST_F(ClockNetwork, LabRowclockPortNumbers) {
    const struct {
        int rowclock, port_number;
    } cases[] = {{5, 0}, {11, 0}, {0, 5}, {6, 5}, {1, 4}, {7, 4}, {3, 2}, {10, 1}};
    // The port number is (11 - k) % 6, so rowclocks six apart share a port: 5 and 11 both give 0,
    // while 1 and 7 both give 4. The port alone therefore does not tell which rowclock feeds it.
    for (const auto& c : cases) {
        SCOPED_TRACE("rowclock " + std::to_string(c.rowclock));
        // Clears the mapping of the previous case, so the single entry checked below must have
        // been written by this call.
        A2C_INTERFACE::reset();
        EXPECT_EQ(lchip_get_lab_rowclock_port(device.route_info, ff_clock(), rowclock(c.rowclock), lab().block),
                  lab().rowclk_bufs[c.port_number]);
        const std::vector<ZSYM>& mapping = A2C_INTERFACE::get_instance()->get_atom_mapping(ff_clock());
        ASSERT_EQ(mapping.size(), 1u);
        EXPECT_EQ(mapping[0].str(), "rowclk_buf[" + std::to_string(c.port_number) + "]");
    }
}

// The fallback covers blocks without rowclock buffers. It needs at most one top-level port for the
// input: none gives the illegal id, one is the answer, and two raise an internal error because
// there would be no rule for choosing.
TEST_F(ClockNetwork, LabRowclockPortFallsBackToTheSingleTopLevelPort) {
    // No rowclock: no port, and no mapping.
    EXPECT_EQ(lchip_get_lab_rowclock_port(device.route_info, ff_clock(), DEV_ILLEGAL_GLOBAL_ID, lab().block),
              DEV_ILLEGAL_GLOBAL_ID);
    // A block without rowclock buffer ports: the input's top-level port.
    EXPECT_EQ(lchip_get_lab_rowclock_port(device.route_info, mac_clock(), rowclock(0), dsp().block), dsp().clock_port);
    // The fallback only looks up a port and leaves the A2C store alone; an entry is written only
    // when a rowclk_buf port is found.
    EXPECT_TRUE(A2C_INTERFACE::get_instance()->get_atom_mapping(mac_clock()).empty());
    // Unplaced: no top-level port.
    builder.place(mac, CDB_ATOM_UNPLACED);
    // The block argument is still the DSP, but the answer is now illegal. The top-level port is
    // thus derived from where the input's atom is placed and not from the block passed in.
    EXPECT_EQ(lchip_get_lab_rowclock_port(device.route_info, mac_clock(), rowclock(0), dsp().block),
              DEV_ILLEGAL_GLOBAL_ID);
    // Two top-level ports.
    builder.place(mac, dsp().block);
    // Adds a second device port for the same input by hand. The atom was put back on the DSP just
    // before, so its own port counts again and the total becomes two.
    DBCM_BUNDLE_SINGLETON::get_bundle()->get_u2b2_port_map_db()->add(
        U2B2_LOGICAL_PORT_FACTORY::create(mac_clock()),
        {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab().block, DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM("CLKA")});
    try {
        lchip_get_lab_rowclock_port(device.route_info, mac_clock(), rowclock(0), dsp().block);
        ADD_FAILURE() << "two top-level ports";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(condition_of(e), "top_level_iport_re_gids.size() == 1");
    }
}

// The mapping function compares the name with entry 0 only. An equal name leaves the list alone
// and prints nothing; a different name replaces entry 0. The entry at index 1 is there to show
// that later entries survive both.
TEST_F(ClockNetwork, RowclockPortMappingKeepsAMatchingFirstEntry) {
    A2C_INTERFACE& a2c = *A2C_INTERFACE::get_instance();
    CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
    a2c.set_atom_mapping(ff_clock(), ZSYM("rowclk_buf[2]"), 0);
    a2c.set_atom_mapping(ff_clock(), ZSYM("extra"), 1);
    // Drops the messages logged so far, so the empty check below speaks only about the call that
    // finds a matching entry.
    MSG_CHANNEL::instance().clear_lines();
    lchip_add_rowclock_port_mapping(ff_clock(), "rowclk_buf[2]");
    EXPECT_EQ(a2c.get_atom_mapping(ff_clock()), (std::vector<ZSYM>{ZSYM("rowclk_buf[2]"), ZSYM("extra")}));
    EXPECT_TRUE(MSG_CHANNEL::instance().lines().empty());

    lchip_add_rowclock_port_mapping(ff_clock(), "rowclk_buf[4]");
    EXPECT_EQ(a2c.get_atom_mapping(ff_clock()), (std::vector<ZSYM>{ZSYM("rowclk_buf[4]"), ZSYM("extra")}));
    ASSERT_EQ(MSG_CHANNEL::instance().lines().size(), 1u);
    EXPECT_EQ(MSG_CHANNEL::instance().lines()[0].text,
              "LCHIP_RCR: Adding a2c atom mapping: ff (port_type 7) ---> rowclk_buf[4]");
    EXPECT_EQ(MSG_CHANNEL::instance().lines()[0].tag, "LCHIP");
}

// ------------------------------------------------------------------ the append

// A chip entry over the clock network with an empty routing, the gid map the
// append keeps, and a snapshot of both for "a refused call changes nothing".
class AppendPath : public ClockNetwork {
protected:
    // The base fixture must run first, since the routing is created on its device and netlist.
    void SetUp() override {
        ClockNetwork::SetUp();
        start_empty();
    }
    // Gives a table case a fresh routing. The modifier goes first because it works on the old
    // entry's routing, and the gid map is emptied because its values are node ids of that routing
    // and would point at unrelated nodes in the new one.
    void start_empty() {
        modifier.reset();
        gid_map.clear();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info, "chip");
        routing->attach_atom_netlist(&netlist);
        // The entry takes ownership of the routing, so the netlist is attached before the move,
        // and later access goes through entry->get_routing().
        entry = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), DEV_FAMILY_VESKAR);
        modifier = std::make_unique<CDB_RE_ROUTING_MODIFIER>(entry->get_routing(), "lchip_rowclock_router");
    }
    // The same order as in start_empty: the modifier is destroyed while the routing it edits still
    // exists, then the entry, then the state of the base fixture.
    void TearDown() override {
        modifier.reset();
        entry.reset();
        ClockNetwork::TearDown();
    }

    int append(const GIDS& path) {
        return lchip_append_siso_path(device.route_info, entry.get(), gid_map, modifier.get(), path);
    }
    // Routes a chain of gids under a fresh virtual source directly; answers the node ids.
    std::vector<int> route_chain(const GIDS& chain, int parent = -1) {
        std::vector<int> nodes;
        // A parent of -1 asks for a new tree. Passing a node id instead continues below that node.
        if (parent == -1) parent = modifier->insert_virtual_source();
        for (unsigned g : chain) {
            // The modifier takes the node number without the gid bit, while the gid map is keyed
            // by the full gid. The map entry is what lets a later append recognise the gid as
            // routed, so a chain written without it would not be seen.
            parent = modifier->append_child(parent, int(dygr_node_of_gid(g)));
            gid_map.insert({g, parent});
            nodes.push_back(parent);
        }
        return nodes;
    }
    // The routing dump and the gid map are joined in one string, so a single comparison covers
    // both. The map is copied into a sorted one first because the order of a hash map could make
    // equal contents print differently.
    std::string snapshot() const {
        std::ostringstream os;
        entry->get_routing().debug_dump(os);
        std::map<unsigned, int> sorted(gid_map.begin(), gid_map.end());
        for (auto [g, id] : sorted) os << g << "->" << id << "\n";
        return os.str();
    }
    // Each routed gid's parent gid as the routing has it (-1 for a virtual parent).
    std::map<unsigned, long> parents() const {
        std::map<unsigned, long> out;
        const CDB_RE_ROUTING& r = entry->get_routing();
        for (auto [g, id] : gid_map) {
            EXPECT_EQ(unsigned(r.get_entry(id)), g);
            const int p = r.get_parent(id);
            // The cast through unsigned matters: a gid has bit 31 set and would be negative as an
            // int. Where long has 64 bits, the result keeps gids positive, and -1 stays free for a
            // root or a virtual parent.
            out[g] = p == -1 || !CDB_RE_ROUTING::is_routing_element(r.get_entry(p)) ? -1 : long(unsigned(r.get_entry(p)));
        }
        return out;
    }

    // Gives the full path of rowclock k to the LAB at (1, 0), starting at tap 0. For k = 0 this is
    // tap-off 0, LAB clock 5, buffer 5; for k = 7 it would be tap-off 1, LAB clock 4, buffer 4.
    GIDS lab_path(int k) const {
        const int n = (11 - k) % 6;
        return {taps()[0], rowclock(k), device.tapoff(0, 1, k % 6), lab().lab_clocks[n], lab().rowclk_bufs[n]};
    }

    std::unique_ptr<CDB_CHIP_DB_ENTRY> entry;
    std::unique_ptr<CDB_RE_ROUTING_MODIFIER> modifier;
    ZTL::DENSE_HASH_MAP<unsigned, int> gid_map;
};

// A single gid has no edge to append, so the answer is -1. The gid must not be entered in the map
// either, as it has no node in the routing.
TEST_F(AppendPath, OneGidAppendsNothing) {
    const std::string before = snapshot();
    EXPECT_EQ(append({rowclock(0)}), -1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(AppendPath, UnroutedPathStartsATreeUnderAVirtualSource) {
    const GIDS path = lab_path(0);
    const int last = append(path);
    ASSERT_EQ(gid_map.size(), path.size());
    EXPECT_EQ(last, gid_map.at(path.back()));
    const std::map<unsigned, long> p = parents();
    EXPECT_EQ(p.at(path[0]), -1);
    for (std::size_t k = 1; k < path.size(); ++k) EXPECT_EQ(p.at(path[k]), long(path[k - 1]));
    const CDB_RE_ROUTING& r = entry->get_routing();
    // The path's first gid is not a root itself. It has a parent node whose entry is -1, which is
    // the virtual source the append created for it.
    EXPECT_EQ(r.get_entry(r.get_parent(gid_map.at(path[0]))), -1);
    EXPECT_EQ(r.check_invariants(), "");
}

TEST_F(AppendPath, RoutedPrefixIsReusedAndTheRestHangsBelowIt) {
    const GIDS first = lab_path(0);
    // Only the tap and the rowclock are routed in advance. The append of all five gids must keep
    // these two node ids and create nodes for the last three, the first of them directly below the
    // rowclock's node.
    const std::vector<int> nodes = route_chain({first[0], first[1]});
    append(first);
    EXPECT_EQ(gid_map.at(first[0]), nodes[0]);
    EXPECT_EQ(gid_map.at(first[1]), nodes[1]);
    EXPECT_EQ(entry->get_routing().get_parent(gid_map.at(first[2])), nodes[1]);
    // Everything routed: the same node answers and nothing is written.
    const std::string before = snapshot();
    EXPECT_EQ(append(first), gid_map.at(first.back()));
    EXPECT_EQ(snapshot(), before);
    // A LAB of another column below the same rowclock shares the rowclock's node.
    const DEVICE_DESCRIPTION::LAB_SITE& other = *device.lab_at(0, 0);
    // This path starts at the rowclock and not at a sector clock. Since its first gid is already
    // routed, no virtual source is needed and the new branch starts at the existing node.
    const GIDS second = {first[1], device.tapoff(0, 0, 0), other.lab_clocks[5], other.rowclk_bufs[5]};
    append(second);
    EXPECT_EQ(entry->get_routing().get_parent(gid_map.at(second[1])), nodes[1]);
    EXPECT_EQ(entry->get_routing().check_invariants(), "");
}

// A gid can have one parent in the routing, so each step of a path must agree with what is already
// routed. In the repeated case nothing is routed beforehand: the path itself puts path[1] below
// path[0] and then asks for it below path[2]. Finding this before any edit means checking against
// the path's own earlier steps too.
TEST_F(AppendPath, RoutedGidUnderAnotherParentIsRefusedBeforeAnyEdit) {
    const GIDS path = lab_path(0);  // tap0, rowclock0, tapoff0, labclk5, buf5
    const unsigned other_tapoff = device.tapoff(0, 1, 6);
    struct CASE {
        const char* name;
        std::vector<GIDS> routed;  // chains under virtual sources
        GIDS path;
        // These three fill the expected message: the step that was refused and the parent that
        // already holds its end. An illegal parent stands for a virtual source, which has no gid
        // of its own.
        unsigned from, to, parent;
    };
    const CASE cases[] = {
        // The LAB clock already hangs under the other tap-off of the column.
        {"routed below another gid", {{rowclock(6), other_tapoff, lab().lab_clocks[5]}}, path, path[2], path[3],
         other_tapoff},
        // The path's first gid is new, but the second is routed already.
        {"routed below a virtual source", {{rowclock(0)}}, path, path[0], path[1], DEV_ILLEGAL_GLOBAL_ID},
        // A gid twice in one path.
        {"repeated gid", {}, {path[0], path[1], path[2], path[1]}, path[2], path[1], path[0]},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        start_empty();
        for (const GIDS& chain : c.routed) route_chain(chain);
        // Taken after the case's chains are routed, so it is those chains, not an empty routing,
        // that the refused append must leave as they were.
        const std::string before = snapshot();
        try {
            append(c.path);
            ADD_FAILURE() << "appended";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            const std::string want = "Cannot route from " + std::to_string(c.from) + " (" +
                                     lchip_route_element_label(device.route_info, c.from) + ") to " +
                                     std::to_string(c.to) + " (" + lchip_route_element_label(device.route_info, c.to) +
                                     ") since " + std::to_string(c.parent) + " (" +
                                     lchip_route_element_label(device.route_info, c.parent) +
                                     ") already routes to the destination";
            EXPECT_EQ(e.condition, want);
            EXPECT_EQ(e.path, "legality/lchip/lchip_rowclock_router");
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// The two bad gids come after good ones, so a function that edited while it checked would already
// have added nodes by the time it stopped. Unlike the search, the append insists on bit 31,
// because the gid map is keyed by the full gid.
TEST_F(AppendPath, BadArgumentsAreInternalErrorsThatChangeNothing) {
    const std::string before = snapshot();
    const GIDS good = lab_path(0);
    const struct {
        const char* name;
        CDB_CHIP_DB_ENTRY* entry;
        GIDS path;
        const char* condition;
    } cases[] = {
        {"no chip entry", nullptr, good, "chip_db"},
        {"empty path", entry.get(), {}, "!siso_path.empty()"},
        {"gid of no element", entry.get(), {good[0], good[1], dygr_gid_of_node(999999)}, nullptr},
        {"gid without bit 31", entry.get(), {good[0], dygr_node_of_gid(good[1])}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            lchip_append_siso_path(device.route_info, c.entry, gid_map, modifier.get(), c.path);
            ADD_FAILURE() << "appended";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            // A null condition marks the cases whose message contains more than a fixed text. For
            // those only the characteristic part is looked for.
            if (c.condition) {
                EXPECT_EQ(e.condition, c.condition);
            } else {
                EXPECT_NE(e.condition.find("no routing element gid"), std::string::npos) << e.condition;
            }
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// The whole path is printed before the first edit, then one line for each appended edge. Two gids
// give a heading, two path lines and one edge line. The first gid gets no edge line although it is
// new, since it hangs below a virtual source.
TEST_F(AppendPath, DebugLinesNameEveryGidAndEveryAppendedEdge) {
    CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
    const GIDS path = {rowclock(0), device.tapoff(0, 1, 0)};
    MSG_CHANNEL::instance().clear_lines();
    const int id = append(path);
    std::vector<std::string> lines;
    for (const MSG_LINE& l : MSG_CHANNEL::instance().lines()) lines.push_back(l.text);
    const std::vector<std::string> want = {
        "LCHIP_RE_NETWORK: Attempting to route the following path:",
        "LCHIP_RE_NETWORK:    " + std::to_string(path[0]) + " (ROWCLK_X0_Y0_N0_I0)",
        "LCHIP_RE_NETWORK:    " + std::to_string(path[1]) + " (ROWCLK_TAPOFF_X1_Y0_N0_I0)",
        "LCHIP_RE_NETWORK:    appended edge from " + std::to_string(path[0]) + " to " + std::to_string(path[1]) +
            " with re id " + std::to_string(id),
    };
    EXPECT_EQ(lines, want);
}

// ------------------------------------------------------------ the router's members

class RouterMembers : public RowclockRouterTest {};

TEST_F(RouterMembers, RoutedFromAsksForTheSourceAtTheRootOfTheGidsTree) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* a = f.builder.global_clock("a");
    CDB_ATOM_OTERM* b = f.builder.global_clock("b");
    CDB_ATOM_NODE* hipi = f.builder.hipi_register_chain("h", 1, nullptr).front();
    {
        TREE_WRITER t(f.routing());
        // a: tap 0 -> rowclock 0, split at a hipi register below rowclock 0.
        const int rowclock = t.chain(t.source(a), {f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 0)});
        const int tapoff = t.dev(rowclock, f.device.tapoff(0, 0, 0));
        // Splits the tree above the tap-off, so the tap-off now lies below the register's output
        // while the register's input hangs on the part from clock a. The two tap-off cases in the
        // table show that the walk to the root crosses this pair and ends at a, not at the
        // register.
        t.modifier.split_at(tapoff, hipi->get_input_term_by_type(DB_PORT_DATA_IN),
                            f.builder.output(hipi));
        t.chain(t.source(b), {f.device.global_clocks[1], f.spine_tap(1)});
        t.chain(t.virtual_source(), {f.rowclock(1, 0)});
    }
    LCHIP_ROWCLK_ROUTER router;
    // Initialized after the tree is written, so the routing built above is what the router starts
    // from.
    router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    const struct {
        const char* name;
        const CDB_ATOM_OTERM* source;
        unsigned gid;
        bool routed_from;
    } cases[] = {
        {"a's rowclock", a, f.rowclock(0, 0), true},
        {"a's rowclock asked for b", b, f.rowclock(0, 0), false},
        {"below a connection pair, a at the root", a, f.device.tapoff(0, 0, 0), true},
        {"below a connection pair, asked for the register", f.builder.output(hipi), f.device.tapoff(0, 0, 0), false},
        {"b's tap", b, f.spine_tap(1), true},
        {"under a virtual source", a, f.rowclock(1, 0), false},
        {"not routed", a, f.rowclock(2, 0), false},
        {"no source", nullptr, f.rowclock(1, 0), false},
    };
    // A gid that is not routed and a gid below a virtual source both answer false, whichever
    // source is asked for. This holds for a null source too: a tree without a source does not
    // count as a match for "no source".
    for (const auto& c : cases) EXPECT_EQ(router.is_routed_from(c.source, c.gid), c.routed_from) << c.name;
}

// A context on the default fixture: clocks a and b routed to their spine taps, a
// register of each, a DSP of a.
struct DESTINATION_FIXTURE : ROUTER_FIXTURE {
    DESTINATION_FIXTURE() : ROUTER_FIXTURE(DEVICE_BUILDER(8, 4).columns("LLDL").rowclock_regions(4, 2)) {
        a = builder.global_clock("a");
        b = builder.global_clock("b");
        ff = placed_register(a, 1, 0, "ff");
        ff_b = placed_register(b, 1, 1, "ff_b");
        mac = builder.atom(CDB_ATOM_KIND::DSP_MAC, "mac");
        builder.clock(a, mac);
        builder.place(mac, device.block_at(2, 1)->block);
        // Routed last, once the loads are clocked and placed. The tests rely on the order of the
        // list: a is reached at spine tap 0 and b at spine tap 1.
        routes = route_clocks_to_spine_taps(routing(), device, {a, b});
    }
    // Kept out of the constructor so that a test can still add to the routing before the router is
    // set up on it.
    void initialize() { router.initialize(chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false); }
    static CDB_ATOM_ITERM* clock_of(CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK); }
    std::vector<ZSYM> mapping(CDB_ATOM_NODE* atom) const {
        return A2C_INTERFACE::get_instance()->get_atom_mapping(clock_of(atom));
    }
    CDB_ATOM_OTERM* a = nullptr;
    CDB_ATOM_OTERM* b = nullptr;
    CDB_ATOM_NODE* ff = nullptr;
    CDB_ATOM_NODE* ff_b = nullptr;
    CDB_ATOM_NODE* mac = nullptr;
    std::vector<SPINE_TAP_ROUTE> routes;
    LCHIP_ROWCLK_ROUTER router;
};

// Every refusal of choose_rowclock_and_port and route_iterm is an internal error
// that leaves the routing, the gid map, the free lists, the owners, the caller's
// map and the A2C store as they were.
TEST_F(RouterMembers, RefusalsOfOneDestinationChangeNothing) {
    // Each case prepares the fixture, makes the one call that must be refused, and then gives the
    // expected message. The message is a function because it contains gids that exist only once
    // the case's own fixture has been built.
    const struct CASE {
        const char* name;
        std::function<void(DESTINATION_FIXTURE&, LCHIP_ROWCLOCK_PER_REGION&)> arrange;
        std::function<void(DESTINATION_FIXTURE&, LCHIP_ROWCLOCK_PER_REGION&)> call;
        std::function<std::string(DESTINATION_FIXTURE&)> condition;
        // Runs between building the fixture and initializing the router, for a case that needs
        // something routed before the router starts. It does nothing by default, so the other
        // cases can leave it out.
        std::function<void(DESTINATION_FIXTURE&)> before_initialize = [](DESTINATION_FIXTURE&) {};
    } cases[] = {
        {"unplaced destination", [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION&) {
             f.ff->set_location_index(CDB_ATOM_UNPLACED);
         },
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.choose_rowclock_and_port(f.clock_of(f.ff), map); },
         [](DESTINATION_FIXTURE&) { return std::string("dest_block_gid != DEV_ILLEGAL_GLOBAL_ID"); }},
        {"region without a free rowclock", [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION&) {
             LCHIP_ROWCLOCK_PER_REGION other;
             // Takes all rowclocks of region 0 for clock b. Clock a has no entry for the region in
             // its own map, so it needs a free rowclock and finds none.
             f.router.assign_rcf_rowclocks(f.device.rowclock_regions[0].routing_gids, other, f.b);
         },
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.route_iterm(f.clock_of(f.ff), map, {f.spine_tap(0)}); },
         [](DESTINATION_FIXTURE&) {
             return std::string("LCHIP_RCR_ERROR: Aborting routing to ff(7), because rowclock region 0 is either fully "
                                "reserved or initially empty");
         }},
        {"the port is another source's", [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) {
             LCHIP_ROWCLOCK_PER_REGION map_b;
             // Routes b to the LAB at (1, 1) on rowclock 0, which ends at buffer (11 - 0) % 6 = 5.
             // Clock a is then given rowclock 6, and (11 - 6) % 6 is 5 again. The two rowclocks
             // differ, but the port is the same and already belongs to b's tree.
             f.router.route_iterm(f.clock_of(f.ff_b), map_b, {f.spine_tap(1)});
             f.ff->set_location_index(f.lab(1, 1).block);  // at ff_b's LAB, on b's rowclock k + 6
             LCHIP_ROWCLOCK_PER_REGION map_a;
             f.router.assign_rcf_rowclocks({f.rowclock(0, 6)}, map_a, f.a);
             map = map_a;
         },
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.choose_rowclock_and_port(f.clock_of(f.ff), map); },
         [](DESTINATION_FIXTURE& f) {
             const unsigned port = f.lab(1, 1).rowclk_bufs[5];
             return "LCHIP_RCR_ERROR: Cannot route ff(7) of clock source a|outclk to port " + std::to_string(port) + " (" +
                    lchip_route_element_label(f.device.route_info, port) +
                    "), which the routing of another clock source holds";
         }},
        {"the rowclock is routed from another source",
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.assign_rcf_rowclocks({f.rowclock(0, 0)}, map, f.a); },
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.route_iterm(f.clock_of(f.ff), map, {f.spine_tap(0)}); },
         [](DESTINATION_FIXTURE& f) {
             return "LCHIP_RCR_ERROR: Rowclock " + std::to_string(f.rowclock(0, 0)) + " (" +
                    lchip_route_element_label(f.device.route_info, f.rowclock(0, 0)) +
                    ") of clock source a|outclk is routed from another clock source";
         },
         /*before_initialize=*/[](DESTINATION_FIXTURE& f) {
             // Routes rowclock 0 below a virtual source. The router still lets the case assign it
             // to a, and the conflict comes out only when the input is routed: a tree without a
             // source counts as another source's.
             TREE_WRITER t(f.routing());
             t.virtual_sink(t.chain(t.virtual_source(), {f.rowclock(0, 0)}));
         }},
        {"no reachable sector clock", [](DESTINATION_FIXTURE&, LCHIP_ROWCLOCK_PER_REGION&) {},
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.route_iterm(f.clock_of(f.ff), map, {}); },
         [](DESTINATION_FIXTURE&) { return std::string("!reachable_sclks.empty()"); }},
        {"no reachable sector clock drives the rowclock", [](DESTINATION_FIXTURE&, LCHIP_ROWCLOCK_PER_REGION&) {},
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) {
             // A global clock stands in for the reachable sector clocks. The list is not empty, so
             // the earlier check passes, but this element does not drive the rowclock directly.
             f.router.route_iterm(f.clock_of(f.ff), map, {f.device.global_clocks[0]});
         },
         [](DESTINATION_FIXTURE& f) {
             // With an empty map the choice falls on the region's first free rowclock, 0, and so
             // on buffer 5. Both appear in the message, so the choice was made before the refusal
             // and has to leave no trace in the free lists, owners, map or A2C store.
             const unsigned port = f.lab(1, 0).rowclk_bufs[5], rowclock = f.rowclock(0, 0);
             return "LCHIP_RCR_ERROR: Clock source a has no SCLKs that can reach destination (" + std::to_string(port) +
                    " " + lchip_route_element_label(f.device.route_info, port) + ") via rowclock (" +
                    std::to_string(rowclock) + " " + lchip_route_element_label(f.device.route_info, rowclock) +
                    ") iterm=ff";
         }},
        {"no path from the sector clocks",
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) {
             f.router.assign_rcf_rowclocks({f.rowclock(3, 0)}, map, f.a);
             // The map's entry for region 0 is taken at its word, so a rowclock of region 3 is
             // used for a LAB in region 0. Assigning it to a beforehand gives it the right owner,
             // which leaves the missing path as the reason for the refusal.
             map[0] = int(f.rowclock(3, 0));  // a rowclock of another region
         },
         [](DESTINATION_FIXTURE& f, LCHIP_ROWCLOCK_PER_REGION& map) { f.router.route_iterm(f.clock_of(f.ff), map, {f.spine_tap(0)}); },
         [](DESTINATION_FIXTURE& f) {
             const DYGR_ROUTE_INFO* r = f.device.route_info;
             const unsigned tap = f.spine_tap(0), rowclock = f.rowclock(3, 0), port = f.lab(1, 0).rowclk_bufs[5];
             return "LCHIP_RCR: Disconnected route from any of sclks:\n     " + std::to_string(tap) + " " +
                    lchip_route_element_label(r, tap) + "\n through rowclock_mux:\n " + std::to_string(rowclock) + " " +
                    lchip_route_element_label(r, rowclock) + "\n to dest input port:\n " + std::to_string(port) + " " +
                    lchip_route_element_label(r, port);
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        DESTINATION_FIXTURE f;
        c.before_initialize(f);
        f.initialize();
        LCHIP_ROWCLOCK_PER_REGION map;
        c.arrange(f, map);
        // Recorded after the preparation, so the rowclocks and routes a case sets up belong to the
        // state that must be preserved, and only the effects of the refused call would show as a
        // difference.
        const ROUTER_STATE before(f.router);
        const std::vector<ZSYM> mapping = f.mapping(f.ff);
        std::string condition;
        LCHIP_ROWCLOCK_PER_REGION map_before = map;
        try {
            c.call(f, map);
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            // The text is only stored here and compared after the handler. If nothing was thrown
            // it stays empty and the comparison fails as well.
            condition = e.condition;
            EXPECT_EQ(e.path, "legality/lchip/lchip_rowclock_router");
        }
        EXPECT_EQ(condition, c.condition(f));
        EXPECT_TRUE(ROUTER_STATE(f.router) == before);
        EXPECT_EQ(f.mapping(f.ff), mapping);
        EXPECT_EQ(as_map(map), as_map(map_before));
    }
}

// What choose_rowclock_and_port answers and records for each kind of destination.
TEST_F(RouterMembers, ChoiceOfRowclockAndPort) {
    DESTINATION_FIXTURE f;
    f.initialize();
    const unsigned none = DEV_ILLEGAL_GLOBAL_ID;
    using CHOICE = std::pair<unsigned, unsigned>;
    // Not a clock destination: nothing.
    CDB_ATOM_NODE* data = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "data");
    f.builder.drive(f.a, data->get_input_term_by_type(DB_PORT_DATA_IN), true);
    f.builder.place(data, f.lab(0, 0).block);
    LCHIP_ROWCLOCK_PER_REGION map;
    // Both values are illegal for an input that is not a clock destination, even though clock a
    // drives it. The empty map shows that no rowclock was taken from the region's free list on the
    // way.
    EXPECT_EQ(f.router.choose_rowclock_and_port(data->get_input_term_by_type(DB_PORT_DATA_IN), map), (CHOICE{none, none}));
    EXPECT_TRUE(map.empty());
    // A LAB: the region's first free rowclock, taken for the source, and its rowclk_buf port.
    EXPECT_EQ(f.router.choose_rowclock_and_port(f.clock_of(f.ff), map), (CHOICE{f.rowclock(0, 0), f.lab(1, 0).rowclk_bufs[5]}));
    EXPECT_EQ(as_map(map), (std::map<short, int>{{0, int(f.rowclock(0, 0))}}));
    EXPECT_EQ(f.router.get_rowclock_owners().at(f.rowclock(0, 0)), f.a);
    EXPECT_EQ(f.mapping(f.ff), std::vector<ZSYM>{ZSYM("rowclk_buf[5]")});
    // The map's entry is used as it is: rowclock 7 reaches rowclk_buf[4].
    LCHIP_ROWCLOCK_PER_REGION seven;
    // Uses a map of its own so that the entry for region 0 in the main map, rowclock 0, is still
    // there for the later steps. The expected port follows from (11 - 7) % 6 = 4.
    seven[0] = int(f.rowclock(0, 7));
    EXPECT_EQ(f.router.choose_rowclock_and_port(f.clock_of(f.ff), seven), (CHOICE{f.rowclock(0, 7), f.lab(1, 0).rowclk_bufs[4]}));
    // Another block: its single top-level port, the rowclock of the region its rowclock feeds.
    EXPECT_EQ(f.router.choose_rowclock_and_port(f.clock_of(f.mac), map), (CHOICE{f.rowclock(0, 0), f.device.block_at(2, 1)->clock_port}));
    // A port the source reaches already: the input hangs there, nothing to route.
    f.router.route_iterm(f.clock_of(f.ff), map, {f.spine_tap(0)});
    // A second register of clock a in the same LAB as ff. The map leads it to rowclock 0 and so to
    // buffer 5, which the route of ff has just brought into a's tree. Both clock inputs then share
    // one parent node, and the caller gets illegal ids as the sign that nothing is left to route.
    CDB_ATOM_NODE* twin = f.placed_register(f.a, 1, 0, "twin");
    EXPECT_EQ(f.router.choose_rowclock_and_port(f.clock_of(twin), map), (CHOICE{none, none}));
    EXPECT_EQ(f.routing().get_parent(f.routing().get_iterm_node(f.clock_of(twin))),
              f.routing().get_parent(f.routing().get_iterm_node(f.clock_of(f.ff))));
    // Another block with routing of its own: kept as a hard constraint.
    f.chip->enable_crf_routing_constraint_nodes();
    {
        TREE_WRITER t(f.routing());
        // Gives the DSP's clock input a node in the routing below a virtual source, without any
        // device element in between.
        t.sink(t.virtual_source(), f.clock_of(f.mac));
    }
    // The sink was added after the first router was initialized, so a second router is initialized
    // on the changed routing. It answers with illegal ids, and the single marked node shows that
    // the existing routing was recorded as a constraint and not replaced.
    LCHIP_ROWCLK_ROUTER again;
    again.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    EXPECT_EQ(again.choose_rowclock_and_port(f.clock_of(f.mac), map), (CHOICE{none, none}));
    EXPECT_EQ(f.chip->get_crf_routing_constraint_nodes_explicitly_marked_as_hard()->size(), 1u);
}

// The debug lines of one routed destination, and the error lines before a stop.
TEST_F(RouterMembers, RouteItermMessages) {
    CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
    // The router's process state is reset after each change of the debug setting in this test, so
    // nothing kept from the earlier setting decides what is printed.
    lchip_rowclock_router_reset_process_state_for_tests();
    DESTINATION_FIXTURE f;
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map;
    MSG_CHANNEL::instance().clear_lines();
    f.router.route_iterm(f.clock_of(f.ff), map, {f.spine_tap(0)});
    const unsigned g = f.rowclock(0, 0), p = f.lab(1, 0).rowclk_bufs[5];
    // Checks only that each line was logged, not the order or that there are no others. The 4
    // candidates are the spine taps that can drive the rowclock, and the one chosen is the tap
    // passed as reachable.
    for (const std::string& line :
         {"LCHIP_RCR: Routing following path (rowclock_re_gid " + std::to_string(g) + "):", std::string("LCHIP_RCR:    source: a"),
          "LCHIP_RCR:    destin: ff (" + std::to_string(p) + ")",
          std::string("LCHIP_RCR: Traverse re network to find an allocated sclk that also lies within sclk region #0 "
                      "driving rowclk located at (0, 0), 4 possible candidates."),
          "LCHIP_RE_NETWORK: SISO path to be appended: sclk(" + std::to_string(f.spine_tap(0)) + ")---->rowclk(" +
              std::to_string(g) + ")--->iport(" + std::to_string(p) + ")"})
        EXPECT_TRUE(logged(line)) << line;
    // Debug output is switched off for the second half. The error lines must appear all the same,
    // because they explain the stop that follows.
    CFG_STORE::instance().clear();
    lchip_rowclock_router_reset_process_state_for_tests();
    MSG_CHANNEL::instance().clear_lines();
    // The map still holds rowclock 0 for the region, so the DSP would be routed through it, but
    // the global clock offered does not drive that rowclock. Of the sector clocks listed as able
    // to drive it, the check picks out spine tap 3.
    EXPECT_THROW(f.router.route_iterm(f.clock_of(f.mac), map, {f.device.global_clocks[0]}), MSG_INTERNAL_ERROR_EXCEPTION);
    for (const std::string& line :
         {std::string("LCHIP_RCR_ERROR: Clock source's reachable SCLKs cannot drive destination!"),
          std::string("LCHIP_RCR_ERROR:     Clock source's reachable SCLKs:"),
          "LCHIP_RCR_ERROR:         " + std::to_string(f.device.global_clocks[0]) + " (" +
              lchip_route_element_label(f.device.route_info, f.device.global_clocks[0]) + ")",
          std::string("LCHIP_RCR_ERROR:     SCLKs that can drive desired rowclock"),
          "LCHIP_RCR_ERROR:         " + std::to_string(f.spine_tap(3)) + " (" +
              lchip_route_element_label(f.device.route_info, f.spine_tap(3)) + ")"})
        EXPECT_TRUE(logged(line)) << line;
}

}  // namespace
