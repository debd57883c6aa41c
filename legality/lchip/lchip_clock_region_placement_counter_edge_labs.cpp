// Edge-LAB determination of the clock-region placement counter. An edge LAB is a
// location whose LAB clock element a rowclock of index 0 reaches within five fanout
// steps only when the search may pass through the cross-region element kind 279.
// The answer depends on the device's route graph alone and is kept for the process;
// it is recomputed when a different device asks.
#include <cstdint>
#include <string>
#include <vector>

#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_dump_stream.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zgl_search_detail_sys.h"
#include "ztl_2d_array_sys.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

constexpr int NUM_ROWCLOCK_INDEXES = 12;
constexpr const char* DUMP_PREFIX = "rowclock_connectivity_dump_for_rowclk";

enum LAB_LINE_KIND : int { LABLINE_NONE = 0, LABLINE_LOCAL = 1, LABLINE_CROSS_REGION = 2 };

// What identifies the device a cached answer belongs to. Graph addresses alone
// are not enough (a freed device's storage may be reused by the next one), so the
// sizes are compared as well, and the places of the cross-region elements, which
// decide where edge LABs are (there are few of them, so the key stays cheap).
struct DEVICE_KEY {
    const DYGR_PLACE_INFO* place_info = nullptr;
    const DYGR_ROUTE_INFO* route_info = nullptr;
    int nx = 0;
    int ny = 0;
    std::size_t num_route_elements = 0;
    std::size_t num_route_edges = 0;
    int family = 0;
    std::uint64_t cross_region_fingerprint = 0;
    bool operator==(const DEVICE_KEY&) const = default;
};

std::uint64_t cross_region_fingerprint(const DYGR_ROUTE_INFO* route_info) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&](std::uint64_t value) { hash = (hash ^ value) * 0x100000001b3ull; };
    for (unsigned gid : route_info->gids(DEV_ELEMENT_CROSS_REGION_CLK)) {
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
        mix(gid);
        if (element) mix((std::uint64_t(std::uint32_t(element->get_x())) << 32) | std::uint32_t(element->get_y()));
    }
    return hash;
}

struct EDGE_LAB_CACHE {
    bool valid = false;
    DEVICE_KEY device;
    std::vector<bool> edge_labs;
};

EDGE_LAB_CACHE& edge_lab_cache() {
    static EDGE_LAB_CACHE cache;
    return cache;
}

DEVICE_KEY key_of(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info, int family) {
    return DEVICE_KEY{place_info,
                      route_info,
                      place_info->get_width(),
                      place_info->get_height(),
                      route_info->get_num_elements(),
                      route_info->get_num_edges(),
                      family,
                      cross_region_fingerprint(route_info)};
}

// Marks every LAB clock element among the found nodes in the working grid (for
// index-0 rowclocks) and in the rowclock index's dump grid. Elements off the grid
// and indexes without a dump grid are passed over.
void mark_lab_clocks(const std::vector<int>& found, const DYGR_ROUTE_INFO* route_info, int rowclock_index,
                     int value, ZTL_2D_ARRAY<int>& grid, std::vector<ZTL_2D_ARRAY<int>>& dump_grids, int nx, int ny) {
    for (int node : found) {
        const DYGR_ROUTE_ELEMENT* route_element =
            route_info->get_dygr_route_element(dygr_gid_of_node(static_cast<unsigned>(node)));
        LCHIP_REQUIRE(route_element);
        if (route_element->get_element_enum() != DEV_ELEMENT_LAB_CLK) continue;
        const int x = route_element->get_x();
        const int y = route_element->get_y();
        if (x < 0 || x >= nx || y < 0 || y >= ny) continue;
        if (rowclock_index == 0) grid(x, y) = value;
        if (rowclock_index >= 0 && static_cast<std::size_t>(rowclock_index) < dump_grids.size())
            dump_grids[rowclock_index](x, y) = value;
    }
}

void write_dump_grid(const ZTL_2D_ARRAY<int>& grid, int index, int nx, int ny) {
    const std::string name = std::string(DUMP_PREFIX) + "_" + std::to_string(index) + ".txt";
    lchip_std::dunmere_ofstream out;
    out.open(name.c_str());
    if (!out) return;
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) out << ' ' << grid(x, y);
        out << '\n';
    }
}

}  // namespace

void lchip_crc_reset_edge_lab_cache() { edge_lab_cache() = EDGE_LAB_CACHE{}; }

std::vector<bool> COUNTER::determine_edge_labs(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                               DEV_FAMILY_ENUM family, bool use_cache, bool dump) {
    GEN_PROFILER profiler("LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::determine_edge_labs", "LCHIP", 0x7fffffff);
    lchip_debug("LCHIP_CRC::determine_edge_labs() with cache %s", use_cache ? "enabled" : "disabled");
    const bool dumping = dump || l_lchip_crc_ini.lchip_dump_rowclock_connectivity;

    EDGE_LAB_CACHE& cache = edge_lab_cache();
    if (use_cache && cache.valid && place_info && route_info && cache.device == key_of(place_info, route_info, family)) {
        lchip_debug("LCHIP_CRC::   early-exited using cached contents!");
        return cache.edge_labs;
    }

    LCHIP_REQUIRE(place_info != nullptr);
    LCHIP_REQUIRE(route_info != nullptr);

    const int nx = place_info->get_width();
    const int ny = place_info->get_height();
    std::vector<bool> edge_labs(nx > 0 && ny > 0 ? static_cast<std::size_t>(nx) * ny : 0, false);

    if (!DEV_FAMILY_MANAGER::test_trait_of(family, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING)) {
        lchip_debug(
            "LCHIP_CRC::   does not support families that are not DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING!");
        return edge_labs;
    }

    ZTL_2D_ARRAY<int> grid(nx, ny, LABLINE_NONE);
    std::vector<ZTL_2D_ARRAY<int>> dump_grids;
    if (dumping) dump_grids.assign(NUM_ROWCLOCK_INDEXES, ZTL_2D_ARRAY<int>(nx, ny, LABLINE_NONE));

    const std::vector<unsigned>& rowclocks = route_info->gids(DEV_ELEMENT_ROWCLK);
    // Free pass first: the restricted pass then overwrites every LAB clock it also
    // reaches, whichever rowclock reached it freely.
    auto search_from_rowclocks = [&](auto& search, int value) {
        for (unsigned gid : rowclocks) {
            const int index = route_info->get_dygr_route_element(gid)->get_index();
            if (index != 0 && !dumping) continue;
            const std::vector<int> found = search.search(static_cast<int>(dygr_node_of_gid(gid)));
            mark_lab_clocks(found, route_info, index, value, grid, dump_grids, nx, ny);
        }
    };
    const DYGR_ROUTE_GRAPH graph = route_info->get_route_graph();
    ZGL::BOUNDED_BFS<DYGR_ROUTE_GRAPH> free_search(graph);
    search_from_rowclocks(free_search, LABLINE_CROSS_REGION);
    ZGL::BOUNDED_BFS<ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>> restricted_search{
        ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>(graph)};
    search_from_rowclocks(restricted_search, LABLINE_LOCAL);

    if (dumping) {
        lchip_debug("LCHIP_CRC::   dump files to %s.txt, %d rowclocks in total, interested in idx=%d", DUMP_PREFIX,
                    NUM_ROWCLOCK_INDEXES, 0);
        lchip_debug("LCHIP_CRC::      LABLINE: NONE = 0, LOCAL = 1, CROSS_REGION(Edge LAB) = 2");
        for (int k = 0; k < NUM_ROWCLOCK_INDEXES; ++k) write_dump_grid(dump_grids[k], k, nx, ny);
    }

    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) edge_labs[x + static_cast<std::size_t>(y) * nx] = grid(x, y) == LABLINE_CROSS_REGION;
    }

    if (use_cache) {
        cache.valid = true;
        cache.device = key_of(place_info, route_info, family);
        cache.edge_labs = edge_labs;
    }
    lchip_debug("LCHIP_CRC::   finished! nx=%d, ny=%d", nx, ny);
    return edge_labs;
}
