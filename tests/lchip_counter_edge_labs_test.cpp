// Edge-LAB determination: which LAB clock elements an index-0 rowclock reaches
// within five fanout steps only through the cross-region kind, the process-wide
// cache (kept per device) and the connectivity dump files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cfg.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"
#include "read_file.h"
#include "scoped_working_directory.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// A small route graph written out by hand: elements by (kind, x, y, index) and
// edges between their positions in the list.
struct ELEMENT {
    DEV_ELEMENT_ENUM kind;
    int x, y, index;
};
struct GRAPH {
    int nx, ny;
    std::vector<ELEMENT> elements;
    std::vector<std::pair<int, int>> edges;
};

struct DEVICE {
    std::unique_ptr<DYGR_DIE_INFO> die;
    std::vector<unsigned> gids;
    const DYGR_PLACE_INFO* place() const { return die->get_place_info(); }
    const DYGR_ROUTE_INFO* route() const { return die->get_route_info(); }
};

DEVICE build(const GRAPH& graph) {
    DEVICE device{std::make_unique<DYGR_DIE_INFO>(graph.nx, graph.ny), {}};
    DYGR_ROUTE_INFO* route = device.die->get_route_info();
    int z = 0;
    for (const ELEMENT& e : graph.elements) device.gids.push_back(route->add_element(e.kind, e.x, e.y, z++, e.index));
    for (auto [from, to] : graph.edges) route->add_edge(device.gids[from], device.gids[to]);
    route->finalize();
    return device;
}

// A chain rowclock -> n intermediate elements -> LAB clock at (x, y); `via` is the
// kind of the intermediates.
GRAPH chain(int nx, int ny, int x, int y, int intermediates, DEV_ELEMENT_ENUM via, int rowclock_index = 0) {
    GRAPH g{nx, ny, {{DEV_ELEMENT_ROWCLK, 0, 0, rowclock_index}}, {}};
    for (int i = 0; i < intermediates; ++i) {
        g.elements.push_back({via, x, y, 0});
        g.edges.emplace_back(i, i + 1);
    }
    g.elements.push_back({DEV_ELEMENT_LAB_CLK, x, y, 0});
    g.edges.emplace_back(intermediates, intermediates + 1);
    return g;
}

std::vector<std::pair<int, int>> edge_locations(const std::vector<bool>& bits, int nx) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out.emplace_back(static_cast<int>(i) % nx, static_cast<int>(i) / nx);
    }
    return out;
}

bool logged(const std::string& text) {
    const auto& lines = MSG_CHANNEL::instance().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const MSG_LINE& l) { return l.text == text; });
}

class EdgeLabs : public ::testing::Test {
protected:
    void SetUp() override {
        lchip_crc_reset_edge_lab_cache();
        DEV_FAMILY_MANAGER::reset();
        MSG_CHANNEL::instance().clear_lines();
    }
    void TearDown() override { lchip_crc_reset_edge_lab_cache(); }
    SCOPED_WORKING_DIRECTORY m_directory;  // the dump files have fixed names
};

const char* const CACHE_HIT = "LCHIP_CRC::   early-exited using cached contents!";

TEST_F(EdgeLabs, GraphTable) {
    const DEV_ELEMENT_ENUM TAP = DEV_ELEMENT_ROWCLK_TAPOFF;
    const DEV_ELEMENT_ENUM CROSS = DEV_ELEMENT_CROSS_REGION_CLK;
    // Two rowclocks of index 0 (A, B) and one LAB clock at (2, 1); A reaches it
    // through the cross-region kind, B through a tap-off.
    GRAPH two_rowclocks_cross_first{4, 3,
                                    {{DEV_ELEMENT_ROWCLK, 0, 0, 0},
                                     {DEV_ELEMENT_ROWCLK, 0, 0, 0},
                                     {CROSS, 2, 1, 0},
                                     {TAP, 2, 1, 0},
                                     {DEV_ELEMENT_LAB_CLK, 2, 1, 0}},
                                    {{0, 2}, {2, 4}, {1, 3}, {3, 4}}};
    GRAPH two_rowclocks_local_first = two_rowclocks_cross_first;
    std::swap(two_rowclocks_local_first.edges[0], two_rowclocks_local_first.edges[2]);
    std::swap(two_rowclocks_local_first.edges[1], two_rowclocks_local_first.edges[3]);
    // One LAB clock reached freely and locally through different paths.
    GRAPH both_paths{4, 3,
                     {{DEV_ELEMENT_ROWCLK, 0, 0, 0}, {CROSS, 1, 1, 0}, {TAP, 1, 1, 0}, {DEV_ELEMENT_LAB_CLK, 1, 1, 0}},
                     {{0, 1}, {1, 3}, {0, 2}, {2, 3}}};
    // A LAB clock with no path at all, beside one reached only through 279.
    GRAPH unreached{4, 3,
                    {{DEV_ELEMENT_ROWCLK, 0, 0, 0},
                     {CROSS, 3, 2, 0},
                     {DEV_ELEMENT_LAB_CLK, 3, 2, 0},
                     {DEV_ELEMENT_LAB_CLK, 1, 2, 0}},
                    {{0, 1}, {1, 2}}};
    // A rowclock of index 3 reaching a LAB clock only through 279.
    GRAPH other_index = chain(4, 3, 2, 2, 1, CROSS, 3);

    struct CASE {
        const char* name;
        GRAPH graph;
        bool dump;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"reached by both searches", chain(4, 3, 1, 1, 2, TAP), false, {}},
        {"reached only by the free search", chain(4, 3, 2, 1, 2, CROSS), false, {{2, 1}}},
        {"reached by both through different paths", both_paths, false, {}},
        {"reached by neither", unreached, false, {{3, 2}}},
        {"five steps through a cross-region clock element is an edge LAB", chain(4, 3, 3, 0, 4, CROSS), false,
         {{3, 0}}},
        {"six steps is out of reach", chain(4, 3, 3, 0, 5, CROSS), false, {}},
        {"different rowclocks, cross-region first", two_rowclocks_cross_first, false, {}},
        {"different rowclocks, local first", two_rowclocks_local_first, false, {}},
        {"a rowclock of another index counts for nothing", other_index, false, {}},
        {"nor does it while dumping", other_index, true, {}},
        {"no rowclocks at all", GRAPH{4, 3, {{DEV_ELEMENT_LAB_CLK, 1, 1, 0}}, {}}, false, {}},
    };
    for (const CASE& c : cases) {
        const DEVICE device = build(c.graph);
        const std::vector<bool> bits = COUNTER::determine_edge_labs(device.place(), device.route(), DEV_FAMILY_VESKAR,
                                                                    /*use_cache=*/false, c.dump);
        ASSERT_EQ(bits.size(), static_cast<size_t>(c.graph.nx * c.graph.ny)) << c.name;
        EXPECT_EQ(edge_locations(bits, c.graph.nx), c.expected) << c.name;
    }
}

// A synthetic device's clock network: rowclock -> tap-off -> LAB clock, with a
// cross-region element in front of the LAB clocks of its edge LABs.
TEST_F(EdgeLabs, SyntheticDeviceEdgeLabsAreFound) {
    const DEVICE_DESCRIPTION d =
        DEVICE_BUILDER(8, 4).columns("LLDL").rowclock_regions(4, 2).edge_lab(0, 1).edge_lab(7, 3).build();
    const std::vector<bool> bits = COUNTER::determine_edge_labs(d.place_info, d.route_info, DEV_FAMILY_VESKAR,
                                                                /*use_cache=*/false, /*dump=*/false);
    EXPECT_EQ(edge_locations(bits, 8), (std::vector<std::pair<int, int>>{{0, 1}, {7, 3}}));
}

TEST_F(EdgeLabs, FamilyWithoutVeskarStyleClockingGivesAllFalseAndLeavesCacheEmpty) {
    const DEVICE device = build(chain(5, 2, 4, 1, 1, DEV_ELEMENT_CROSS_REGION_CLK));
    const std::vector<bool> none = COUNTER::determine_edge_labs(device.place(), device.route(), DEV_FAMILY_KW28,
                                                                /*use_cache=*/true, /*dump=*/false);
    EXPECT_EQ(none, std::vector<bool>(10, false));
    EXPECT_TRUE(logged(
        "LCHIP_CRC::   does not support families that are not DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING!"));
    // The cache stayed empty: a family with the trait computes.
    const std::vector<bool> bits = COUNTER::determine_edge_labs(device.place(), device.route(), DEV_FAMILY_VESKAR,
                                                                /*use_cache=*/true, /*dump=*/false);
    EXPECT_EQ(edge_locations(bits, 5), (std::vector<std::pair<int, int>>{{4, 1}}));
    EXPECT_FALSE(logged(CACHE_HIT));
}

TEST_F(EdgeLabs, CacheAnswersTheSameDeviceAndRecomputesForAnother) {
    const DEVICE first = build(chain(4, 3, 2, 1, 1, DEV_ELEMENT_CROSS_REGION_CLK));
    const std::vector<bool> computed = COUNTER::determine_edge_labs(first.place(), first.route(), DEV_FAMILY_VESKAR,
                                                                    /*use_cache=*/true, /*dump=*/false);
    EXPECT_FALSE(logged(CACHE_HIT));

    // Same device: the cached answer at once, and no dump files even when asked.
    std::remove("rowclock_connectivity_dump_for_rowclk_0.txt");
    MSG_CHANNEL::instance().clear_lines();
    EXPECT_EQ(COUNTER::determine_edge_labs(first.place(), first.route(), DEV_FAMILY_VESKAR, /*use_cache=*/true,
                                           /*dump=*/true),
              computed);
    EXPECT_TRUE(logged(CACHE_HIT));
    EXPECT_FALSE(std::ifstream("rowclock_connectivity_dump_for_rowclk_0.txt").good());

    // A device of another size is computed afresh (the first device's bits would
    // not even fit it) and becomes the cached one.
    const DEVICE second = build(chain(7, 5, 6, 4, 1, DEV_ELEMENT_CROSS_REGION_CLK));
    MSG_CHANNEL::instance().clear_lines();
    const std::vector<bool> other = COUNTER::determine_edge_labs(second.place(), second.route(), DEV_FAMILY_VESKAR,
                                                                 /*use_cache=*/true, /*dump=*/false);
    EXPECT_FALSE(logged(CACHE_HIT));
    ASSERT_EQ(other.size(), 35u);
    EXPECT_EQ(edge_locations(other, 7), (std::vector<std::pair<int, int>>{{6, 4}}));
    MSG_CHANNEL::instance().clear_lines();
    EXPECT_EQ(COUNTER::determine_edge_labs(second.place(), second.route(), DEV_FAMILY_VESKAR, /*use_cache=*/true,
                                           /*dump=*/false),
              other);
    EXPECT_TRUE(logged(CACHE_HIT));
}

// Two devices of one shape built one after the other (the first freed, so the
// second may take its storage) differ only in where their edge LABs are.
TEST_F(EdgeLabs, CacheTellsApartDevicesOfOneShape) {
    const std::vector<bool> first = [] {
        const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).edge_lab(0, 1).build();
        return COUNTER::determine_edge_labs(d.place_info, d.route_info, DEV_FAMILY_VESKAR, /*use_cache=*/true,
                                            /*dump=*/false);
    }();
    EXPECT_EQ(edge_locations(first, 8), (std::vector<std::pair<int, int>>{{0, 1}}));
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).edge_lab(7, 3).build();
    MSG_CHANNEL::instance().clear_lines();
    const std::vector<bool> second =
        COUNTER::determine_edge_labs(d.place_info, d.route_info, DEV_FAMILY_VESKAR, /*use_cache=*/true, /*dump=*/false);
    EXPECT_EQ(edge_locations(second, 8), (std::vector<std::pair<int, int>>{{7, 3}}));
    EXPECT_FALSE(logged(CACHE_HIT));
}

TEST_F(EdgeLabs, WithoutCacheComputesAndLeavesTheCacheAlone) {
    const DEVICE first = build(chain(4, 3, 2, 1, 1, DEV_ELEMENT_CROSS_REGION_CLK));
    const std::vector<bool> cached = COUNTER::determine_edge_labs(first.place(), first.route(), DEV_FAMILY_VESKAR,
                                                                  /*use_cache=*/true, /*dump=*/false);
    const DEVICE same_size = build(chain(4, 3, 0, 2, 1, DEV_ELEMENT_CROSS_REGION_CLK));
    MSG_CHANNEL::instance().clear_lines();
    const std::vector<bool> fresh = COUNTER::determine_edge_labs(
        same_size.place(), same_size.route(), DEV_FAMILY_VESKAR, /*use_cache=*/false, /*dump=*/false);
    EXPECT_FALSE(logged(CACHE_HIT));
    EXPECT_EQ(edge_locations(fresh, 4), (std::vector<std::pair<int, int>>{{0, 2}}));
    MSG_CHANNEL::instance().clear_lines();
    EXPECT_EQ(COUNTER::determine_edge_labs(first.place(), first.route(), DEV_FAMILY_VESKAR, /*use_cache=*/true,
                                           /*dump=*/false),
              cached);
    EXPECT_TRUE(logged(CACHE_HIT));
}

TEST_F(EdgeLabs, NullGraphsAreInternalErrors) {
    const DEVICE device = build(chain(2, 2, 1, 1, 1, DEV_ELEMENT_ROWCLK_TAPOFF));
    EXPECT_THROW(
        COUNTER::determine_edge_labs(nullptr, device.route(), DEV_FAMILY_VESKAR, /*use_cache=*/false, /*dump=*/false),
        MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(
        COUNTER::determine_edge_labs(device.place(), nullptr, DEV_FAMILY_VESKAR, /*use_cache=*/true, /*dump=*/false),
        MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(EdgeLabs, DumpWritesOneGridPerRowclockIndex) {
    // Index 0 reaches (1, 0) freely only; index 3 reaches (2, 1) locally and, off
    // the grid, nothing else.
    GRAPH g{3, 2,
            {{DEV_ELEMENT_ROWCLK, 0, 0, 0},
             {DEV_ELEMENT_CROSS_REGION_CLK, 1, 0, 0},
             {DEV_ELEMENT_LAB_CLK, 1, 0, 0},
             {DEV_ELEMENT_ROWCLK, 0, 1, 3},
             {DEV_ELEMENT_LAB_CLK, 2, 1, 0}},
            {{0, 1}, {1, 2}, {3, 4}}};
    const DEVICE device = build(g);
    const std::vector<bool> bits = COUNTER::determine_edge_labs(device.place(), device.route(), DEV_FAMILY_VESKAR,
                                                                /*use_cache=*/false, /*dump=*/true);
    EXPECT_EQ(edge_locations(bits, 3), (std::vector<std::pair<int, int>>{{1, 0}}));
    auto read = [](int k) { return read_file("rowclock_connectivity_dump_for_rowclk_" + std::to_string(k) + ".txt"); };
    EXPECT_EQ(read(0), " 0 2 0\n 0 0 0\n");
    EXPECT_EQ(read(3), " 0 0 0\n 0 0 1\n");
    EXPECT_EQ(read(11), " 0 0 0\n 0 0 0\n");
    EXPECT_TRUE(logged("LCHIP_CRC::      LABLINE: NONE = 0, LOCAL = 1, CROSS_REGION(Edge LAB) = 2"));
    EXPECT_TRUE(logged(
        "LCHIP_CRC::   dump files to rowclock_connectivity_dump_for_rowclk.txt, 12 rowclocks in total, interested in idx=0"));
}

}  // namespace
