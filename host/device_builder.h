#pragma once
// Synthetic devices for tests, benchmarks and the demo. A few parameters give a
// coherent device: the grid, column types, rowclock regions (kind 3) and sectors
// (kind 7), family and traits, hipi sites and edge LABs. The builder makes it the
// current device and returns its own description, which tests compare answers
// against; the description points into the device, so it is valid while that device
// is current (DMGR_UTILITY::reset ends it).
//
//     DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4).columns("LLML").rowclock_regions(4, 2).build();
//     const DEVICE_DESCRIPTION::LAB_SITE* lab = d.lab_at(1, 0);
//
// The clock network, per sector and rowclock region (R rowclocks, index k):
//   GCLK j -> spine tap j (318) of every sector -> every rowclock (311) of the sector's regions
//   rowclock k -> the tap-offs (310) of every column of its region whose index t has t % 6 == k % 6
//   tap-off t -> LAB clock n = 5 - t % 6 (282) of every LAB of that column in the region
//               (through a 279 element for an edge LAB), and the clock port of every other block there
//   LAB clock n -> the LAB's port "rowclk_buf[n]"; so rowclock k reaches port (11 - k) % 6.
// LAB blocks name their ports "rowclk_buf[0..5]" (kind 1, the rowclk_buf elements) and
// "CLKA" / "CLKB" (kind 1, LAB clocks 0 and 1); other blocks name one port "clk" (kind 1).
// A hipi site i of a LAB (281, z = i) is fed by a hipi clock mux (1930) fed by element
// 2890 of LAB clock i % 2. A delayed rowclock k also drives its delay stage (3242),
// which drives the same tap-offs. Element coordinates: rowclocks and tap-offs sit on their
// region's lowest row (rowclocks at its left column), spine taps at their sector's low corner.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dygr_device_graph.h"

struct DEVICE_RECT {
    int x_lo = 0, y_lo = 0, x_hi = 0, y_hi = 0;
    bool contains(int x, int y) const { return x >= x_lo && x <= x_hi && y >= y_lo && y <= y_hi; }
    bool operator==(const DEVICE_RECT&) const = default;
};

// What the builder made, in the terms tests check the device graphs against.
struct DEVICE_DESCRIPTION {
    DEV_DEVICE* device = nullptr;
    DYGR_ROUTE_INFO* route_info = nullptr;
    DYGR_PLACE_INFO* place_info = nullptr;
    int width = 0, height = 0;
    DEV_FAMILY_ENUM family = DEV_FAMILY_NONE;
    DEV_ELEMENT_ENUM rowclock_element = DEV_ELEMENT_ROWCLK;
    int rowclocks_per_region = 0;

    struct REGION {
        DEVICE_RECT box;
        std::vector<unsigned> routing_gids;  // rowclocks by index, or spine taps by index
        int sector = -1;                     // rowclock regions: the sector holding them
        std::vector<unsigned> tapoffs;       // rowclock regions: (x - x_lo) * rowclocks + t
        std::vector<unsigned> delay_stages;  // rowclock regions: by rowclock index, DEV_ILLEGAL_GLOBAL_ID for none
    };
    std::vector<REGION> rowclock_regions;  // region ids of kind 3
    std::vector<REGION> sectors;           // region ids of kind 7
    std::vector<unsigned> global_clocks;   // GCLK j drives spine tap j of every sector

    struct LAB_SITE {
        int x = 0, y = 0;
        unsigned block = 0;
        bool mlab_capable = false;
        bool edge = false;
        unsigned lab_clocks[6] = {};
        unsigned rowclk_bufs[6] = {};
        std::vector<unsigned> hipi_sites;
    };
    std::vector<LAB_SITE> labs;
    struct BLOCK_SITE {
        int x = 0, y = 0;
        unsigned block = 0;
        DEV_ELEMENT_ENUM type = DEV_ELEMENT_NONE;
        unsigned clock_port = DEV_ILLEGAL_GLOBAL_ID;
    };
    std::vector<BLOCK_SITE> blocks;  // DSP and RAM sites

    const LAB_SITE* lab_at(int x, int y) const;
    const BLOCK_SITE* block_at(int x, int y) const;
    int rowclock_region_at(int x, int y) const;  // -1 outside every region
    int sector_at(int x, int y) const;
    unsigned tapoff(int region, int x, int t) const;  // gid of tap-off t of column x in a region

    std::vector<int> lab_index_at;  // x + y * width -> index into labs, or -1
    std::vector<int> block_index_at;
};

class DEVICE_BUILDER {
public:
    DEVICE_BUILDER(int width, int height);
    DEVICE_BUILDER& family(DEV_FAMILY_ENUM family);
    // One character per column, repeated across the grid: 'L' LAB, 'M' MLAB-capable
    // LAB, 'D' DSP, 'R' RAM, '.' no site. Default: every column a LAB column.
    DEVICE_BUILDER& columns(std::string_view pattern);
    // Tile the grid with rowclock regions (kind 3) / sectors (kind 7) of this size;
    // the default is one of each covering the grid. Explicit boxes replace the tiling.
    DEVICE_BUILDER& rowclock_regions(int width, int height);
    DEVICE_BUILDER& rowclock_region(DEVICE_RECT box);
    DEVICE_BUILDER& sectors(int width, int height);
    DEVICE_BUILDER& sector(DEVICE_RECT box);
    // Counts per region, sector and LAB are capped at 64 (more is a builder error): rowclocks
    // (1..64), spine taps (0..64, so a sector reaches at most 64 global clocks) and hipi sites (0..64).
    DEVICE_BUILDER& rowclocks_per_region(int n);  // default 12
    DEVICE_BUILDER& spine_taps_per_sector(int n);  // default 4
    // The element kind of the rowclocks: 311 (default), 341, or DEV_ELEMENT_SCLKMUX (no rowclock elements).
    DEVICE_BUILDER& rowclock_element(DEV_ELEMENT_ENUM element);
    // Rowclock indexes that get a delay stage (element 3242, fed by the rowclock and
    // driving the rowclock's tap-offs) in every region; the device's clock block
    // database gives those rowclocks node type 20. Default: none (family 29 uses them).
    DEVICE_BUILDER& delayed_rowclocks(std::vector<int> indexes);
    DEVICE_BUILDER& edge_lab(int x, int y);
    DEVICE_BUILDER& hipi_sites_per_lab(int n);
    DEVICE_BUILDER& storage_mode(DYGR::MODE mode);  // default 0
    // Turns a trait of the builder's family on or off (process-wide, from build() on).
    DEVICE_BUILDER& family_trait(int trait, bool on = true);

    // Builds the device, makes it the current device and describes it.
    DEVICE_DESCRIPTION build();

private:
    int m_width, m_height;
    DEV_FAMILY_ENUM m_family = DEV_FAMILY_VESKAR;
    std::string m_columns = "L";
    std::pair<int, int> m_region_tile, m_sector_tile;
    std::vector<DEVICE_RECT> m_region_boxes, m_sector_boxes;
    int m_rowclocks = 12;
    int m_spine_taps = 4;
    DEV_ELEMENT_ENUM m_rowclock_element = DEV_ELEMENT_ROWCLK;
    std::vector<int> m_delayed_rowclocks;
    std::vector<std::pair<int, int>> m_edge_labs;
    int m_hipi_sites = 0;
    DYGR::MODE m_mode = DYGR::NORMAL;
    std::vector<std::pair<int, bool>> m_traits;
};
