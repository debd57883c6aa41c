// Fanin and fanout gid iterators of the route graph in both storage modes: virtual and
// purely redundant edges, the end of every walk, the gid form of every edge, and a
// randomized comparison of both modes against a literal edge list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "device_builder.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "msg.h"

namespace {

using DYGR_DETAIL::ROUTE_GID_EDGE;

// Walks [begin, end) with a step bound, so a walk that never reaches its end fails instead of hanging.
template <class IT>
std::vector<ROUTE_GID_EDGE> walk(IT it, IT end) {
    std::vector<ROUTE_GID_EDGE> edges;
    for (int steps = 0; it != end; ++it) {
        // The step is counted before the edge is stored, so up to 1000 edges are accepted and the
        // 1001st step reports a failure. The break still returns the first 1000 edges, and the
        // caller's comparison then runs on them. The limit has to stay above the longest genuine
        // walk; the random test below creates at most 79 edges.
        if (++steps > 1000) {
            ADD_FAILURE() << "walk does not reach its end";
            break;
        }
        edges.push_back(*it);
    }
    return edges;
}

// The mode belongs to the singleton manager, not to a graph object, so it outlives each test.
// SetUp selects the mode under test, and TearDown puts NORMAL back for tests that do not use this
// fixture.
class RouteGraphTest : public ::testing::TestWithParam<DYGR::MODE> {
protected:
    void SetUp() override { DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(GetParam()); }
    void TearDown() override { DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL); }
};

// v -> t (virtual, first fanin of t), a -> t, b -> t; t -> c, t -> a, t -> r (purely redundant);
// w -> u (virtual, u's only fanin).
struct SMALL_GRAPH {
    DYGR_ROUTE_INFO route;
    unsigned v, a, b, t, c, r, w, u;
    // Elements and edges go in first and finalize() comes last, since lookups are refused before
    // it. The last argument tells apart elements of the same type: a and b are both ROWCLK at 0,
    // 0, 0 and differ only in 0 and 1.
    SMALL_GRAPH() {
        v = route.add_element(DEV_ELEMENT_VIRTUAL, 0, 0, 0, 0);
        a = route.add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, 0);
        b = route.add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, 1);
        t = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 0, 0, 0, 0);
        c = route.add_element(DEV_ELEMENT_LAB_CLK, 0, 0, 0, 0);
        r = route.add_element(DEV_ELEMENT_LAB_CLK, 0, 0, 0, 1);
        w = route.add_element(DEV_ELEMENT_VIRTUAL, 0, 0, 0, 1);
        u = route.add_element(DEV_ELEMENT_LAB_CLK, 0, 0, 0, 2);
        route.set_only_virtual_edge(v);
        route.set_only_virtual_edge(w);
        // This edge has to be added before the ones from a and b. Only the first fanin of an
        // element is tested for being virtual, so in a later position v would show up in the walk.
        route.add_edge(v, t);
        route.add_edge(a, t);
        route.add_edge(b, t);
        route.add_edge(t, c);
        // The redundant edge is added between two regular ones on purpose. The walk is expected to
        // give c, a, r, which proves regular edges are grouped first instead of following
        // insertion order c, r, a.
        route.add_edge(t, r, DYGR_ROUTE_INFO::PURELY_REDUNDANT);
        route.add_edge(t, a);
        route.add_edge(w, u);
        route.finalize();
    }
};

TEST_P(RouteGraphTest, FaninsPassTheLeadingVirtualEdgeAndReachTheEnd) {
    SMALL_GRAPH g;
    const DYGR_ROUTE_GRAPH graph = g.route.get_route_graph();
    struct CASE {
        unsigned gid;
        std::vector<ROUTE_GID_EDGE> expected;
    };
    // The fanins of t were added as v, a, b; the walk has to start past v and give a, then b. For
    // u the skip uses up the only fanin, so begin must already equal end.
    const CASE cases[] = {{g.t, {{g.a, g.t, false}, {g.b, g.t, false}}},
                          {g.a, {{g.t, g.a, false}}},
                          {g.v, {}},   // no fanins
                          {g.u, {}}};  // only a virtual fanin
    for (const CASE& c : cases) {
        EXPECT_EQ(walk(graph.begin_fanins(c.gid), graph.end_fanins(c.gid)), c.expected) << c.gid;
        // The element number without bit 31 walks the same edges, as full gids.
        const unsigned node = dygr_node_of_gid(c.gid);
        EXPECT_EQ(walk(graph.begin_fanins(node), graph.end_fanins(node)), c.expected) << c.gid;
        EXPECT_EQ(walk(g.route.begin_fanin_gids(c.gid), g.route.end_fanin_gids(c.gid)), c.expected);
        // End iterators made from the gid and from the bare element number must compare equal, so
        // a walk may start with one form and stop at the other.
        EXPECT_TRUE(graph.end_fanins(c.gid) == graph.end_fanins(node));
    }
}

TEST_P(RouteGraphTest, FanoutsGiveRegularEdgesThenMarkedRedundantOnes) {
    SMALL_GRAPH g;
    const DYGR_ROUTE_GRAPH regular = g.route.get_route_graph(false);
    const DYGR_ROUTE_GRAPH with_redundant = g.route.get_route_graph(true);
    EXPECT_EQ(walk(regular.begin_fanouts(g.t), regular.end_fanouts(g.t)),
              (std::vector<ROUTE_GID_EDGE>{{g.t, g.c, false}, {g.t, g.a, false}}));
    EXPECT_EQ(walk(with_redundant.begin_fanouts(g.t), with_redundant.end_fanouts(g.t)),
              (std::vector<ROUTE_GID_EDGE>{{g.t, g.c, false}, {g.t, g.a, false}, {g.t, g.r, true}}));
    // The route's own gid iterators take no redundancy flag and leave the redundant edge out: two
    // edges here, not three.
    EXPECT_EQ(walk(g.route.begin_fanout_gids(g.t), g.route.end_fanout_gids(g.t)).size(), 2u);
    EXPECT_TRUE(walk(regular.begin_fanouts(g.c), regular.end_fanouts(g.c)).empty());
    // An element whose only edge is virtual: mode 1 counts it away, mode 0 keeps the edge.
    const std::vector<ROUTE_GID_EDGE> virtual_fanouts = walk(regular.begin_fanouts(g.v), regular.end_fanouts(g.v));
    if (GetParam() == DYGR::UDM)
        EXPECT_TRUE(virtual_fanouts.empty());
    else
        EXPECT_EQ(virtual_fanouts, (std::vector<ROUTE_GID_EDGE>{{g.v, g.t, false}}));
}

TEST_P(RouteGraphTest, UnknownGidsAreInternalErrors) {
    SMALL_GRAPH g;
    const DYGR_ROUTE_GRAPH graph = g.route.get_route_graph();
    // The small graph has eight elements, so 100 names none of them. Starting a walk there throws
    // instead of giving an empty range, whereas looking up the illegal gid below quietly returns a
    // null pointer.
    EXPECT_THROW(graph.begin_fanins(dygr_gid_of_node(100)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(graph.begin_fanouts(dygr_gid_of_node(100)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(g.route.get_dygr_route_element(DEV_ILLEGAL_GLOBAL_ID), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothModes, RouteGraphTest, ::testing::Values(DYGR::NORMAL, DYGR::UDM));

TEST(RouteGraphModes, UnhandledModeIsRefused) {
    SMALL_GRAPH g;
    const DYGR_ROUTE_GRAPH graph = g.route.get_route_graph();
    // The graph was obtained under NORMAL, yet the calls below fail, because the mode is consulted
    // when an iterator is used and not fixed when the graph is created.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::MODE(2));
    // This is false for every mode tested other than UDM, so a false result does not by itself
    // mean NORMAL.
    EXPECT_FALSE(DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_is_udm_mode());
    try {
        graph.begin_fanouts(g.t);
        ADD_FAILURE() << "fanouts in mode 2";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Unhandled mode");
        EXPECT_EQ(e.path, "h/dygr_route_graph_sys");
        EXPECT_EQ(e.line, 146);
    }
    // Runs one call that must throw and checks the condition, path, line and tag carried by the
    // exception. The line is a parameter because call sites differ: end_fanouts reports 146,
    // dereferencing a fanin iterator 450.
    auto expect_unhandled_mode_at = [](auto&& call, int line) {
        try {
            call();
            ADD_FAILURE() << "no internal error, expected line " << line;
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, "Unhandled mode");
            EXPECT_EQ(e.path, "h/dygr_route_graph_sys");
            EXPECT_EQ(e.line, line);
            EXPECT_EQ(e.tag, "LCHIP");
        }
    };
    expect_unhandled_mode_at([&] { graph.end_fanouts(g.t); }, 146);
    auto fanin = graph.begin_fanins(g.t);  // constructing keeps the fields only
    expect_unhandled_mode_at([&] { (void)*fanin; }, 450);
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::UDM);
    EXPECT_TRUE(DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_is_udm_mode());
    // This test does not use the fixture, so it has to restore NORMAL itself.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

TEST(RouteGraphModes, RandomGraphsAgreeWithTheEdgeListInBothModes) {
    // A fixed seed makes the round number in a failure message enough to rebuild the same graph.
    // Values are taken with % from the raw generator, whose sequence the standard fixes, unlike
    // that of the distribution classes.
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        DYGR_ROUTE_INFO route;
        const int n = 2 + int(rng() % 30);
        std::vector<unsigned> gids;
        std::vector<bool> only_virtual;
        for (int i = 0; i < n; ++i) {
            // Using i as a coordinate keeps the keys unique, which finalize() insists on.
            gids.push_back(route.add_element(DEV_ELEMENT_ROWCLK, i, 0, 0, 0));
            only_virtual.push_back(rng() % 5 == 0);
            if (only_virtual.back()) route.set_only_virtual_edge(gids.back());
        }
        // Endpoints are indexes into gids, not gids. Self-loops and repeated edges can occur and
        // are kept, in insertion order.
        struct EDGE {
            int from, to;
            bool redundant;
        };
        std::vector<EDGE> edges;
        const int m = int(rng() % 80);
        for (int e = 0; e < m; ++e) {
            // Braced initializers are evaluated left to right, so the three draws always happen in
            // the order from, to, redundant.
            EDGE edge{int(rng() % n), int(rng() % n), rng() % 4 == 0};
            edges.push_back(edge);
            route.add_edge(gids[edge.from], gids[edge.to],
                           edge.redundant ? DYGR_ROUTE_INFO::PURELY_REDUNDANT : DYGR_ROUTE_INFO::REGULAR);
        }
        route.finalize();
        for (DYGR::MODE mode : {DYGR::NORMAL, DYGR::UDM}) {
            DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
            for (bool include : {false, true}) {
                const DYGR_ROUTE_GRAPH graph = route.get_route_graph(include);
                for (int i = 0; i < n; ++i) {
                    // The expected lists are rebuilt from the plain edge list for each element.
                    // Redundant edges count as ordinary fanins, with the flag false, whatever
                    // include says.
                    std::vector<ROUTE_GID_EDGE> fanins, fanouts, redundant;
                    for (const EDGE& e : edges)
                        if (e.to == i) fanins.push_back({gids[e.from], gids[i], false});
                    // Only the leading fanin can be dropped. If element 3 is marked and the edges
                    // into 1 come from 3, 4, 3, the expected fanins are 4, 3. Indexing by element
                    // number works because elements are numbered from 0 in the order added.
                    if (!fanins.empty() && only_virtual[dygr_node_of_gid(fanins.front().from)])
                        fanins.erase(fanins.begin());
                    for (const EDGE& e : edges) {
                        if (e.from != i) continue;
                        if (!e.redundant)
                            fanouts.push_back({gids[i], gids[e.to], false});
                        else if (include)
                            redundant.push_back({gids[i], gids[e.to], true});
                    }
                    fanouts.insert(fanouts.end(), redundant.begin(), redundant.end());
                    // The size is taken after redundant edges are appended. A marked element with
                    // one regular and one redundant fanout therefore loses its edge when include
                    // is false (size 1) but keeps both when it is true (size 2).
                    if (mode == DYGR::UDM && fanouts.size() == 1 && only_virtual[std::size_t(i)]) fanouts.clear();
                    EXPECT_EQ(walk(graph.begin_fanins(gids[i]), graph.end_fanins(gids[i])), fanins)
                        << "seed " << seed << " round " << round << " mode " << mode << " element " << i;
                    EXPECT_EQ(walk(graph.begin_fanouts(gids[i]), graph.end_fanouts(gids[i])), fanouts)
                        << "seed " << seed << " round " << round << " mode " << mode << " element " << i;
                }
            }
        }
        DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
    }
}

TEST(RouteInfo, LookupsByKeyPortAndGraphType) {
    DYGR_ROUTE_INFO route;
    const unsigned a = route.add_element(DEV_ELEMENT_ROWCLK, 3, 4, 0, 7);
    // The same coordinates are used as for a, so the element type must be part of the key for both
    // to coexist.
    const unsigned b = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 3, 4, 0, 7);
    route.add_edge(a, b, DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CORE);
    route.add_block_port(5, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk", b);
    route.finalize();
    EXPECT_EQ(route.get_gid(DEV_ELEMENT_ROWCLK, 3, 4, 0, 7), a);
    EXPECT_EQ(route.get_gid(DEV_ELEMENT_ROWCLK, 3, 4, 0, 6), DEV_ILLEGAL_GLOBAL_ID);
    // A negative coordinate in a lookup yields the illegal gid, while adding an element with an
    // out-of-range coordinate throws.
    EXPECT_EQ(route.get_gid(DEV_ELEMENT_ROWCLK, -1, 4, 0, 7), DEV_ILLEGAL_GLOBAL_ID);
    EXPECT_EQ(route.get_top_level_graph_from_edge(a, b, 0), DYGR_GRAPH_TYPE_CORE);
    // Edges are directed: nothing runs from b to a, so the answer falls back to ALL.
    EXPECT_EQ(route.get_top_level_graph_from_edge(b, a, 0), DYGR_GRAPH_TYPE_ALL);
    EXPECT_EQ(route.get_block_icd_port_gid(5, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk"), b);
    EXPECT_EQ(route.get_block_icd_port_gid(4, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk"), DEV_ILLEGAL_GLOBAL_ID);
    EXPECT_EQ(route.get_block_icd_port_gid(5, DYGR_BLOCK_PORT_CLOCK_INPUT, "other"), DEV_ILLEGAL_GLOBAL_ID);
    EXPECT_EQ(route.get_global_id(dygr_node_of_gid(a)), a);
    EXPECT_EQ(route.get_node_id(0, a), dygr_node_of_gid(a));
    EXPECT_EQ(route.gids(DEV_ELEMENT_ROWCLK), std::vector<unsigned>{a});
    EXPECT_TRUE(route.gids(DEV_ELEMENT_SPINE_TAP).empty());
    // Refusals: coordinates outside the key, edges to unknown elements, duplicate keys, queries before finalize.
    EXPECT_THROW(route.add_element(DEV_ELEMENT_ROWCLK, 5000, 0, 0, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(route.add_edge(a, dygr_gid_of_node(99)), MSG_INTERNAL_ERROR_EXCEPTION);
    // Adding a duplicate key succeeds at this point; the clash is only detected by the next
    // finalize(). Until then, lookups throw, even for an element that was readable before.
    route.add_element(DEV_ELEMENT_ROWCLK, 3, 4, 0, 7);
    EXPECT_THROW(route.get_dygr_route_element(a), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(route.finalize(), MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace

namespace {

TEST(ElementNames, NamesBothWaysAndInvalidElements) {
    EXPECT_STREQ(dsym_enum_to_cname(DEV_ELEMENT_ROWCLK), "ROWCLK");
    // The symbol text need not match the enumerator's name: SCLKMUX_RE maps to
    // DEV_ELEMENT_SCLKMUX.
    EXPECT_EQ(dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE")), DEV_ELEMENT_SCLKMUX);
    EXPECT_EQ(dsym_symbol_to_enum(ZSYM::use("DELAY_CHAIN_BYPASS")), DEV_ELEMENT_DELAY_CHAIN_BYPASS);
    EXPECT_EQ(dsym_symbol_to_enum(ZSYM("ROWCLK_TAPOFF", 5)), DEV_ELEMENT_ROWCLK_TAPOFF);  // by text
    EXPECT_EQ(dsym_symbol_to_enum(ZSYM::use("NO_SUCH_ELEMENT")), DEV_ELEMENT_NONE);
    EXPECT_EQ(dsym_symbol_to_enum(ZSYM()), DEV_ELEMENT_NONE);
    // Every element between 0 and the generic enum has a name that leads back to it.
    for (int e = 1; e < dsym_get_generic_dev_element_enum(); ++e)
        ASSERT_EQ(dsym_symbol_to_enum(dsym_enum_to_symbol(DEV_ELEMENT_ENUM(e))), e) << e;
    struct CASE {
        int element;
    };
    // These sit on both edges of the named range, 1 up to but excluding GENERIC, plus one far
    // outside. Asking for a name throws, whereas an unknown or empty symbol just gives NONE.
    for (CASE c : {CASE{0}, CASE{DEV_ELEMENT_GENERIC}, CASE{DEV_ELEMENT_GENERIC + 1}, CASE{0xFFFF}}) {
        try {
            dsym_enum_to_cname(DEV_ELEMENT_ENUM(c.element));
            ADD_FAILURE() << "element " << c.element << " has a name";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, "Invalid element " + std::to_string(c.element));
            EXPECT_EQ(e.path, "h/dsym_dev_element_enum_sys");
            EXPECT_EQ(e.line, 3658);
        }
    }
    EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_VESKAR), "VESKAR");
    // A family number without a name is printed as the number itself.
    EXPECT_EQ(dstr_get_debug_string(12), "FAMILY_12");
}

TEST(HipiClockMux, FirstHipiClockMuxOfASite) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(2, 1).hipi_sites_per_lab(2).build();
    const auto* lab = d.lab_at(1, 0);
    const unsigned site = lab->hipi_sites[1];
    // The expected mux is read from the route graph as the site's first fanin. Dereferencing
    // without an end check requires the built device to give each tested site a fanin.
    const unsigned mux = (*d.route_info->begin_fanin_gids(site)).from;
    EXPECT_EQ(d.route_info->get_dygr_route_element(mux)->get_element_enum(), DEV_ELEMENT_HIPI_CLK_MUX);
    EXPECT_EQ(lchip_get_first_hipi_clk_mux(site), mux);
    EXPECT_EQ(lchip_get_first_hipi_clk_mux(lab->lab_clocks[0]), DEV_ILLEGAL_GLOBAL_ID);  // not a hipi site
    // The lookup takes only a gid and finds its device through the current one, so this reset has
    // to follow the other checks. The description d still exists, but that alone is not enough.
    DMGR_UTILITY::reset();
    EXPECT_EQ(lchip_get_first_hipi_clk_mux(site), DEV_ILLEGAL_GLOBAL_ID);  // no current device
}

}  // namespace
