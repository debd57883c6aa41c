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
// (Without a hipi site layout a site's element has z 0 and index i.) LAB blocks give
// "CLKA" and "CLKB" the port indexes 0 and 1 for the block type too.
//
// Sector-level clock gate sites (sector_clock_gates_per_spine_tap): per spine tap j of
// a sector, n gate sites (block 3409 at the sector's low corner, z = 1 + j * n + g),
// each with an input port (3410, the block's port 3622) fed by the tap and an output
// port (3411, the block's port 4550) that drives every rowclock of the sector.
//
// Hipi clock network options (hipi_site_layout and the ones after it) add the P-mux
// network, LAB sublocations and delay kinds the hipi manager reads; see there.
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

    struct GATE_SITE {
        int sector = -1, spine_tap = -1;
        unsigned block = 0;
        unsigned input_port = DEV_ILLEGAL_GLOBAL_ID;   // fed by the spine tap
        unsigned output_port = DEV_ILLEGAL_GLOBAL_ID;  // drives the sector's rowclocks
    };
    std::vector<GATE_SITE> gate_sites;  // sector by sector, spine tap by spine tap
    // Gate site g of spine tap j of a sector, or null.
    const GATE_SITE* gate_site(int sector, int spine_tap, int g = 0) const;

    struct LAB_SITE {
        int x = 0, y = 0;
        unsigned block = 0;
        bool mlab_capable = false;
        bool edge = false;
        unsigned lab_clocks[6] = {};
        unsigned rowclk_bufs[6] = {};
        std::vector<unsigned> hipi_sites;
        // With a hipi site layout:
        std::vector<unsigned> hipi_muxes;   // per site, its hipi clock mux
        unsigned pmux_pair[2] = {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};  // the pair's P-muxes
        unsigned pmux_pair_mux = DEV_ILLEGAL_GLOBAL_ID;  // the 1930 both feed
        unsigned pmuxes[2] = {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};  // two P-muxes that form no pair
        unsigned pmux_mux = DEV_ILLEGAL_GLOBAL_ID;       // the 1931 both feed
        unsigned shared_pmux = DEV_ILLEGAL_GLOBAL_ID;      // a P-mux feeding a LAB-clock-fed 1930 ...
        unsigned shared_pmux_mux = DEV_ILLEGAL_GLOBAL_ID;  // ... this one (LAB_CLOCK_FED_AND_PMUX, SHARED_PMUX)
        std::vector<unsigned> sublocation_blocks;        // with sublocation blocks: the 643 block of each z
        // With LAB clock taps, per LAB clock 0 and 1: its inversion and its four delays.
        unsigned lab_clock_inversions[2] = {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};
        unsigned lab_clock_delays[2][4] = {{DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID,
                                            DEV_ILLEGAL_GLOBAL_ID},
                                           {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID,
                                            DEV_ILLEGAL_GLOBAL_ID}};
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
    // Rowclock indexes that no spine tap feeds, in every region (default: none).
    DEVICE_BUILDER& unfed_rowclocks(std::vector<int> indexes);
    DEVICE_BUILDER& edge_lab(int x, int y);
    DEVICE_BUILDER& hipi_sites_per_lab(int n);
    // Sector-level clock gate sites per spine tap of every sector (0..2, default 0).
    DEVICE_BUILDER& sector_clock_gates_per_spine_tap(int n);
    DEVICE_BUILDER& storage_mode(DYGR::MODE mode);  // default 0
    // Turns a trait of the builder's family on or off (process-wide, from build() on).
    DEVICE_BUILDER& family_trait(int trait, bool on = true);

    // ---- Hipi clock network; each default keeps the device described above ----
    // How a hipi site's clock arrives: its hipi clock mux, the site's only fanin.
    enum class HIPI_MUX {
        LAB_CLOCK_FED,  // its own 1930 <- 2890 <- LAB clock i % 2 (the default)
        LAB_CLOCK,      // LAB clock i % 2 (282) itself
        PMUX_PAIR,      // the LAB's pair mux: a 1930 fed by both P-muxes (1929) of the LAB's pair
        PMUX_PAIR_0,    // its own 1931 fed by the pair's first P-mux alone
        PMUX_PAIR_1,    // its own 1931 fed by the pair's second P-mux alone
        PMUX,           // the LAB's 1931 fed by two P-muxes that form no pair
        CHAIN,          // its own 1930 <- chain_length single-fanin elements (3408) <- a 266
                        // element fed by chain_width tap-offs of the column
        DELAY_FANINS,   // its own 1930 fed by two elements 3412, each at the end of its sel_fanins path
        LAB_CLOCK_FED_AND_PMUX,  // the LAB's shared 1930: fed first by the 2890 of LAB clock 0, then by
                                 // the LAB's shared P-mux, whose first fanout it is
        SHARED_PMUX,             // its own 1931 fed by the LAB's shared P-mux alone
    };
    // The path above one fanin of a DELAY_FANINS mux: from tap-off `tapoff` of the LAB's
    // column through `length` elements 677 (DELAY_CHAIN) or DELAY_CHAIN_BYPASS (BYPASS),
    // or straight (DIRECT); NO_TAPOFF: `length` elements 677 that no tap-off feeds.
    enum class FANIN_PATH { DIRECT, DELAY_CHAIN, BYPASS, NO_TAPOFF };
    struct SEL_FANIN {  // all zero: straight from tap-off 0
        FANIN_PATH path;
        int length;  // DIRECT: not used
        int tapoff;
    };
    struct HIPI_SITE {
        HIPI_MUX mux = HIPI_MUX::LAB_CLOCK_FED;
        int lab_hipi_type = -1;  // the site's element index; -1: the site number
        // The site's only fanout: 282 (LAB clock 2 + i % 4), an element of another
        // kind of its own at the LAB (283, 284, 3407, ...), or none.
        DEV_ELEMENT_ENUM first_fanout = DEV_ELEMENT_NONE;
        int chain_length = 0;
        int chain_width = 2;
        SEL_FANIN sel_fanins[2] = {};
        // A fanout element of its own kind sits this many rows above the LAB (modulo the height).
        int fanout_rows = 0;
    };
    // Site i of every LAB follows sites[i % size]; its element sits at the z of its
    // sublocation (the i-th kind-4 sublocation of the LAB). P-muxes and 266 elements
    // are fed by the column's tap-offs in the LAB's rowclock region (pair: 0, 1 and
    // 2, 3; unpaired: 4 and 5; shared: 8 and 9; t modulo the rowclocks per region).
    DEVICE_BUILDER& hipi_site_layout(std::vector<HIPI_SITE> sites);
    // The layout runs on from LAB to LAB: site i of the n-th LAB (in LAB order) follows
    // sites[(n * hipi_sites_per_lab + i) % size], so a few sites per LAB still meet every kind.
    DEVICE_BUILDER& hipi_layout_across_labs(bool on = true);
    // The sublocation kinds of one half-ALE slot (host/lblk_lab.h; default {4}).
    DEVICE_BUILDER& lab_sublocation_pattern(std::vector<int> kinds);
    // One placement block (643) per LAB sublocation z; a hipi site stands on the block
    // of its sublocation (otherwise on the LAB block).
    DEVICE_BUILDER& lab_sublocation_blocks(bool on = true);
    // LAB clocks 0 and 1 share their fanins: each is fed by the tap-offs of both.
    DEVICE_BUILDER& lab_clocks_share_fanins(bool on = true);
    // Every delay stage (delayed_rowclocks) also feeds its rowclock's tap-offs through
    // its fanouts 3243, 3244, 3245; the clock block database gives the stage delay 0
    // (node type 18) and its fanouts delays 1, 2, 3 (node types 22, 23, 24).
    DEVICE_BUILDER& rowclock_delay_kinds(bool on = true);
    // The LAB clock taps of every LAB: for LAB clocks 0 and 1 an inversion and four delay
    // elements (282, indexes 6 + c and 8 + 4c + j), the LAB block's kind-4 ports
    // "LABCLK<c>_INV" and "LABCLK<c>_PHI1_DLY<j+1>". LAB clock c feeds its taps, its
    // inversion feeds its delays, and every tap feeds the LAB's 2890 element of clock c.
    DEVICE_BUILDER& lab_clock_taps(bool on = true);
    // Family 51 as the real family: no hipi site there is clocked through a LAB clock;
    // a LAB_CLOCK, LAB_CLOCK_FED or LAB_CLOCK_FED_AND_PMUX site gets the LAB's unpaired P-muxes (PMUX) instead.
    DEVICE_BUILDER& family_hipi_rules(bool on = true);
    // Each delayed rowclock (delayed_rowclocks) gets a cascade above it: its first fanin
    // is an element 3411 fed by a stage 3410 (node type 20) fed by three elements 3409
    // (node types 22, 23, 24, delay kinds 1 to 3) that the sector's spine taps feed.
    DEVICE_BUILDER& rowclock_cascade_stages(bool on = true);
    // Every P-mux also has two core input ports (DEV_ELEMENT_PMUX_CORE_INPUT, fanins
    // of nothing), its first two fanins, through which core routing reaches it.
    DEVICE_BUILDER& pmux_core_inputs(bool on = true);

    // Builds the device, makes it the current device and describes it.
    DEVICE_DESCRIPTION build();

    // The LAB block's kind-4 port names of the LAB clock taps (delay 0..3 is "_DLY1".."_DLY4")
    // and the 282 element indexes they resolve to.
    static std::string lab_clock_inversion_port(int clock);
    static std::string lab_clock_delay_port(int clock, int delay);
    static constexpr int LAB_CLOCK_INVERSION_INDEX = 6;
    static constexpr int LAB_CLOCK_DELAYS = 4;
    static constexpr int lab_clock_delay_index(int clock, int delay) { return 8 + LAB_CLOCK_DELAYS * clock + delay; }

private:
    // Hipi clock network (device_builder_hipi.cpp).
    void add_hipi_sites(DYGR_ROUTE_INFO& route, DYGR_PLACE_INFO& place, DEVICE_DESCRIPTION::LAB_SITE& lab,
                        const DEVICE_DESCRIPTION::REGION* region, int lab_number) const;
    void add_rowclock_delay_kinds(DYGR_ROUTE_INFO& route, CLK::BLOCK_DB& block_db,
                                  const DEVICE_DESCRIPTION::REGION& region) const;
    void add_lab_clock_taps(DYGR_ROUTE_INFO& route, DEVICE_DESCRIPTION::LAB_SITE& lab,
                            const unsigned (&to_hipi_mux)[2]) const;
    // The cascade above a delayed rowclock, made before the rowclock's other fanins.
    void add_rowclock_cascade(DYGR_ROUTE_INFO& route, CLK::BLOCK_DB& block_db, unsigned rowclock, int k,
                              const DEVICE_RECT& box, const std::vector<unsigned>& spine_taps) const;
    bool hipi_sites_at_sublocations() const { return !m_hipi_layout.empty() || m_sublocation_blocks; }

    int m_width, m_height;
    DEV_FAMILY_ENUM m_family = DEV_FAMILY_VESKAR;
    std::string m_columns = "L";
    std::pair<int, int> m_region_tile, m_sector_tile;
    std::vector<DEVICE_RECT> m_region_boxes, m_sector_boxes;
    int m_rowclocks = 12;
    int m_spine_taps = 4;
    DEV_ELEMENT_ENUM m_rowclock_element = DEV_ELEMENT_ROWCLK;
    std::vector<int> m_delayed_rowclocks;
    std::vector<int> m_unfed_rowclocks;
    std::vector<std::pair<int, int>> m_edge_labs;
    int m_hipi_sites = 0;
    int m_gates_per_tap = 0;
    DYGR::MODE m_mode = DYGR::NORMAL;
    std::vector<std::pair<int, bool>> m_traits;
    std::vector<HIPI_SITE> m_hipi_layout;
    bool m_hipi_layout_across_labs = false;
    std::vector<int> m_sublocation_pattern;
    bool m_sublocation_blocks = false;
    bool m_lab_clocks_share_fanins = false;
    bool m_rowclock_delay_kinds = false;
    bool m_lab_clock_taps = false;
    bool m_family_hipi_rules = false;
    bool m_rowclock_cascade_stages = false;
    bool m_pmux_core_inputs = false;
};
