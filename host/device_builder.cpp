/*
 * Assembles a complete device from a few settings: grid size, column pattern, clock region boxes
 * and clock counts. The chained setters record their values, some with a check, and build() does
 * the construction. It lays the clock network from global clocks through spine taps, rowclocks and
 * tapoffs down to the clock inputs of the blocks, creating each layer before the next one needs
 * its gids. It then finalizes the graph, makes the device current and returns a description
 * holding the gids and sites, which the lookups at the end answer from.
 */
#include "device_builder.h"

#include <algorithm>
#include <memory>
#include <string>

#include "dbcm_bundle.h"
#include "msg.h"

static constexpr const char* SOURCE_PATH = "host/device_builder";
// The do/while wrapper makes the macro a single statement, so it can stand under an if without
// braces. The text of the condition becomes the error message.
#define BUILDER_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "DYGR", SOURCE_PATH, __LINE__); \
    } while (0)

// The wiring loops in build() use the literals 6 and 5 for this count and its last index, so they
// must change together with it.
static constexpr int LAB_CLOCKS = 6;

// Both tile sizes start as the whole grid, so without further settings there is one rowclock
// region and one sector, each covering everything.
DEVICE_BUILDER::DEVICE_BUILDER(int width, int height)
    : m_width(width), m_height(height), m_region_tile(width, height), m_sector_tile(width, height) {
    BUILDER_REQUIRE(width > 0 && height > 0);
}

DEVICE_BUILDER& DEVICE_BUILDER::family(DEV_FAMILY_ENUM family) {
    m_family = family;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::columns(std::string_view pattern) {
    // An empty pattern must be refused because build() takes x modulo its length. The pattern
    // repeats across the grid: "LLD" on a width of 7 puts DSP columns at x 2 and 5.
    BUILDER_REQUIRE(!pattern.empty() && pattern.find_first_not_of("LMDR.") == std::string_view::npos);
    m_columns = std::string(pattern);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclock_regions(int width, int height) {
    BUILDER_REQUIRE(width > 0 && height > 0);
    m_region_tile = {width, height};
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclock_region(DEVICE_RECT box) {
    // One explicit box is enough to switch off the tiling for rowclock regions. Cells that no box
    // covers then belong to no region. The box itself is checked in build(), when it is painted on
    // the grid.
    m_region_boxes.push_back(box);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::sectors(int width, int height) {
    BUILDER_REQUIRE(width > 0 && height > 0);
    m_sector_tile = {width, height};
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::sector(DEVICE_RECT box) {
    m_sector_boxes.push_back(box);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclocks_per_region(int n) {
    BUILDER_REQUIRE(n > 0 && n <= 64);
    m_rowclocks = n;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::spine_taps_per_sector(int n) {
    BUILDER_REQUIRE(n >= 0 && n <= 64);
    m_spine_taps = n;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclock_element(DEV_ELEMENT_ENUM element) {
    m_rowclock_element = element;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::unfed_rowclocks(std::vector<int> indexes) {
    // The indexes are rowclock positions within a region and apply to every region alike. A new
    // call replaces the previous list, and an index beyond the rowclock count matches nothing.
    m_unfed_rowclocks = std::move(indexes);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::delayed_rowclocks(std::vector<int> indexes) {
    m_delayed_rowclocks = std::move(indexes);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::edge_lab(int x, int y) {
    // The position is checked in build(), so the column pattern may still be set after this call.
    m_edge_labs.emplace_back(x, y);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::hipi_sites_per_lab(int n) {
    BUILDER_REQUIRE(n >= 0 && n <= 64);
    m_hipi_sites = n;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::sector_clock_gates_per_spine_tap(int n) {
    BUILDER_REQUIRE(n >= 0 && n <= 2);
    m_gates_per_tap = n;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::storage_mode(DYGR::MODE mode) {
    m_mode = mode;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::family_trait(int trait, bool on) {
    m_traits.emplace_back(trait, on);
    return *this;
}

static std::vector<DEVICE_RECT> tile(int width, int height, std::pair<int, int> size) {
    std::vector<DEVICE_RECT> boxes;
    // Boxes run row by row from the origin, and the last one in each direction is clipped to the
    // grid. A width of 10 with tiles of 4 gives x ranges 0-3, 4-7 and 8-9.
    for (int y = 0; y < height; y += size.second)
        for (int x = 0; x < width; x += size.first)
            boxes.push_back({x, y, std::min(x + size.first, width) - 1, std::min(y + size.second, height) - 1});
    return boxes;
}

// Grid of box ids (-1 where none); boxes must lie on the grid and must not overlap.
static std::vector<int> paint(const std::vector<DEVICE_RECT>& boxes, int width, int height) {
    std::vector<int> grid(std::size_t(width) * std::size_t(height), -1);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const DEVICE_RECT& b = boxes[i];
        // The bounds are tested before painting because the loops below index the grid directly
        // from the box corners.
        BUILDER_REQUIRE(b.x_lo >= 0 && b.y_lo >= 0 && b.x_lo <= b.x_hi && b.y_lo <= b.y_hi && b.x_hi < width &&
                        b.y_hi < height);
        for (int y = b.y_lo; y <= b.y_hi; ++y)
            for (int x = b.x_lo; x <= b.x_hi; ++x) {
                int& cell = grid[std::size_t(x) + std::size_t(y) * std::size_t(width)];
                BUILDER_REQUIRE(cell == -1);  // clock regions of one kind do not overlap
                cell = int(i);
            }
    }
    return grid;
}

static std::string rowclk_buf_name(int n) { return "rowclk_buf[" + std::to_string(n) + "]"; }

// The settings are only read here, so a second call builds another device from the same values.
// Sectors come before rowclock regions, which take their spine taps, and regions come before gate
// sites and LABs, which connect to rowclocks and tapoffs.
DEVICE_DESCRIPTION DEVICE_BUILDER::build() {
    auto device = std::make_unique<DEV_DEVICE>(m_family, m_width, m_height);
    DYGR_DIE_INFO* die = device->get_die_info()->get_dygr_die_info();
    DYGR_ROUTE_INFO& route = *die->get_route_info();
    DYGR_PLACE_INFO& place = *die->get_place_info();
    const int width = m_width, height = m_height, rowclocks = m_rowclocks;

    DEVICE_DESCRIPTION d;
    d.width = width;
    d.height = height;
    d.family = m_family;
    d.rowclock_element = m_rowclock_element;
    d.rowclocks_per_region = rowclocks;
    const std::vector<DEVICE_RECT> region_boxes =
        m_region_boxes.empty() ? tile(width, height, m_region_tile) : m_region_boxes;
    const std::vector<DEVICE_RECT> sector_boxes =
        m_sector_boxes.empty() ? tile(width, height, m_sector_tile) : m_sector_boxes;
    const std::vector<int> region_grid = paint(region_boxes, width, height);
    const std::vector<int> sector_grid = paint(sector_boxes, width, height);
    auto cell = [width](int x, int y) { return std::size_t(x) + std::size_t(y) * std::size_t(width); };

    for (int j = 0; j < m_spine_taps; ++j) d.global_clocks.push_back(route.add_element(DEV_ELEMENT_GCLK, 0, 0, 0, j));
    for (const DEVICE_RECT& box : sector_boxes) {
        DEVICE_DESCRIPTION::REGION sector{box, {}, -1, {}, {}};
        for (int j = 0; j < m_spine_taps; ++j) {
            const unsigned tap = route.add_element(DEV_ELEMENT_SPINE_TAP, box.x_lo, box.y_lo, 0, j);
            // Global clock j drives tap j of every sector. With 2 sectors and 4 taps there are 4
            // global clocks and 8 taps, and each global clock has two fanouts.
            route.add_edge(d.global_clocks[j], tap);
            sector.routing_gids.push_back(tap);
        }
        d.sectors.push_back(std::move(sector));
    }
    for (const DEVICE_RECT& box : region_boxes) {
        // A region belongs to the sector that holds its low corner, even if the box reaches into
        // other sectors. When that corner lies in no sector the value is -1 and the rowclocks get
        // no spine tap edges.
        DEVICE_DESCRIPTION::REGION region{box, {}, sector_grid[cell(box.x_lo, box.y_lo)], {}, {}};
        for (int k = 0; k < rowclocks; ++k) {
            const unsigned rowclock = route.add_element(m_rowclock_element, box.x_lo, box.y_lo, 0, k);
            const bool delayed =
                std::find(m_delayed_rowclocks.begin(), m_delayed_rowclocks.end(), k) != m_delayed_rowclocks.end();
            const bool unfed =
                std::find(m_unfed_rowclocks.begin(), m_unfed_rowclocks.end(), k) != m_unfed_rowclocks.end();
            if (region.sector >= 0 && !unfed) {
                const std::vector<unsigned>& taps = d.sectors[region.sector].routing_gids;
                if (delayed && m_rowclock_cascade_stages)
                    add_rowclock_cascade(route, device->get_clock_block_db(), rowclock, k, box, taps);
                for (unsigned tap : taps) route.add_edge(tap, rowclock);
            }
            // Unfed rowclocks are listed too, so that position k in this vector is always rowclock
            // k.
            region.routing_gids.push_back(rowclock);
            // The delay stage list runs parallel to routing_gids. A rowclock without a stage
            // stores the illegal id to hold its position, and the tapoff loop below tests for it.
            unsigned stage = DEV_ILLEGAL_GLOBAL_ID;
            if (delayed) {
                stage = route.add_element(DEV_ELEMENT_ROWCLK_DELAY_STAGE, box.x_lo, box.y_lo, 0, k);
                route.add_edge(rowclock, stage);
                device->get_clock_block_db().set_node_type(rowclock, CLK_NODE_TYPE_DELAYED_ROWCLK);
            }
            region.delay_stages.push_back(stage);
        }
        // Tapoffs are made once per column, at the bottom row of the box, and shared by all rows
        // of that column. They are stored by column and then by t, so with 8 rowclocks the tapoff
        // t = 3 of the third column is entry 2 * 8 + 3 = 19. Both tapoff lookups depend on this
        // order.
        for (int x = box.x_lo; x <= box.x_hi; ++x)
            for (int t = 0; t < rowclocks; ++t) {
                const unsigned tapoff = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, x, box.y_lo, 0, t);
                // Tapoff t is fed by the rowclocks whose index has the same remainder modulo 6.
                // With 16 rowclocks, tapoff 8 starts at k = 2 and takes rowclocks 2, 8 and 14, the
                // same set as tapoff 2.
                for (int k = t % 6; k < rowclocks; k += 6) {
                    route.add_edge(region.routing_gids[k], tapoff);
                    if (region.delay_stages[k] != DEV_ILLEGAL_GLOBAL_ID) route.add_edge(region.delay_stages[k], tapoff);
                }
                region.tapoffs.push_back(tapoff);
            }
        if (m_rowclock_delay_kinds) add_rowclock_delay_kinds(route, device->get_clock_block_db(), region);
        d.rowclock_regions.push_back(std::move(region));
    }

    for (std::size_t s = 0; s < d.sectors.size(); ++s) {
        const DEVICE_DESCRIPTION::REGION& sector = d.sectors[s];
        for (int j = 0; j < m_spine_taps; ++j)
            for (int g = 0; g < m_gates_per_tap; ++g) {
                // Numbers the gates of a sector across all its taps: with two gates per tap, the
                // first gate of tap 1 gets k = 2. The ports use k as their element index.
                const int k = j * m_gates_per_tap + g;
                DEVICE_DESCRIPTION::GATE_SITE site;
                site.sector = int(s);
                site.spine_tap = j;
                site.input_port = route.add_element(DEV_ELEMENT_CLOCK_GATE_IN, sector.box.x_lo, sector.box.y_lo, 0, k);
                site.output_port = route.add_element(DEV_ELEMENT_CLOCK_GATE_OUT, sector.box.x_lo, sector.box.y_lo, 0, k);
                route.add_edge(sector.routing_gids[std::size_t(j)], site.input_port);
                for (const DEVICE_DESCRIPTION::REGION& region : d.rowclock_regions)
                    if (region.sector == int(s))
                        for (unsigned rowclock : region.routing_gids) route.add_edge(site.output_port, rowclock);
                // The z value starts at 1 because the LAB, DSP and RAM blocks sit at z 0, and one
                // of them may share the sector's corner cell.
                site.block = place.add_block_with_ports(DEV_ELEMENT_CLOCK_GATE_SITE, sector.box.x_lo, sector.box.y_lo, 1 + k,
                                                        {DYGR_BLK_PORT_INFO(DB_PORT_GATE_CLK_IN, {site.input_port}),
                                                         DYGR_BLK_PORT_INFO(DB_PORT_GATE_CLK_OUT, {site.output_port})});
                d.gate_sites.push_back(site);
            }
    }

    // Edge positions are turned into a per-cell mark first, so the site loop below can test each
    // LAB directly. Naming the same position twice has no further effect.
    std::vector<char> edge_cells(std::size_t(width) * std::size_t(height), 0);
    for (auto [x, y] : m_edge_labs) {
        BUILDER_REQUIRE(x >= 0 && x < width && y >= 0 && y < height);
        const char c = m_columns[std::size_t(x) % m_columns.size()];
        BUILDER_REQUIRE(c == 'L' || c == 'M');  // an edge LAB is a LAB site
        edge_cells[cell(x, y)] = 1;
    }
    // These grids map a cell to its index in labs or blocks, with -1 for none. A cell has an entry
    // in at most one of them.
    d.lab_index_at.assign(std::size_t(width) * std::size_t(height), -1);
    d.block_index_at.assign(std::size_t(width) * std::size_t(height), -1);
    const std::string clk_names[2] = {"CLKA", "CLKB"};
    std::string buf_names[LAB_CLOCKS];
    for (int n = 0; n < LAB_CLOCKS; ++n) buf_names[n] = rowclk_buf_name(n);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const char c = m_columns[std::size_t(x) % m_columns.size()];
            if (c == '.') continue;
            const int r = region_grid[cell(x, y)];
            // May be called only when r is not negative, since it indexes the region list with it.
            // The cell then lies inside the region's box, which keeps the column offset in range.
            auto tapoff = [&](int t) {
                const DEVICE_DESCRIPTION::REGION& region = d.rowclock_regions[r];
                return region.tapoffs[std::size_t(x - region.box.x_lo) * rowclocks + t];
            };
            if (c == 'L' || c == 'M') {
                DEVICE_DESCRIPTION::LAB_SITE lab;
                lab.x = x;
                lab.y = y;
                lab.mlab_capable = c == 'M';
                lab.edge = edge_cells[cell(x, y)] != 0;
                lab.block = place.add_block(DEV_ELEMENT_LAB, x, y, 0,
                                            lab.mlab_capable ? DEV_PHYS_IMPL_MLAB_CAPABLE_LAB : DEV_PHYS_IMPL_NONE);
                for (int n = 0; n < LAB_CLOCKS; ++n) {
                    lab.lab_clocks[n] = route.add_element(DEV_ELEMENT_LAB_CLK, x, y, 0, n);
                    lab.rowclk_bufs[n] = route.add_element(DEV_ELEMENT_LAB_ROWCLK_BUF, x, y, 0, n);
                    // Each lab clock drives its own rowclock buffer, and the buffer, not the lab
                    // clock, is published under the "rowclk_buf[n]" name.
                    route.add_edge(lab.lab_clocks[n], lab.rowclk_bufs[n]);
                    route.add_block_port(lab.block, DYGR_BLOCK_PORT_CLOCK_INPUT, buf_names[n], lab.rowclk_bufs[n]);
                }
                // Only lab clocks 0 and 1 are published as "CLKA" and "CLKB". These are the names
                // the port map looks up when an atom is placed on a LAB.
                for (int n = 0; n < 2; ++n)
                    route.add_block_port(lab.block, DYGR_BLOCK_PORT_CLOCK_INPUT, clk_names[n], lab.lab_clocks[n]);
                if (r >= 0) {
                    // Filled only for an edge LAB and read only under the same test. There the
                    // path gains a step: tapoff, cross-region clock, lab clock.
                    unsigned cross[LAB_CLOCKS];
                    if (lab.edge)
                        for (int n = 0; n < LAB_CLOCKS; ++n) {
                            cross[n] = route.add_element(DEV_ELEMENT_CROSS_REGION_CLK, x, y, 0, n);
                            route.add_edge(cross[n], lab.lab_clocks[n]);
                        }
                    for (int t = 0; t < rowclocks; ++t) {
                        // Lab clocks are assigned in reverse: tapoff 0 feeds lab clock 5, tapoff 5
                        // feeds lab clock 0, and tapoff 6 starts again at 5. Fewer than six
                        // rowclocks leave the low lab clocks without a tapoff of their own: with
                        // 4, only lab clocks 5 to 2 are reached.
                        const int n = 5 - t % 6;
                        route.add_edge(tapoff(t), lab.edge ? cross[n] : lab.lab_clocks[n]);
                        // With shared fanins, a tapoff of lab clock 0 or 1 also feeds the other of
                        // the two. Tapoffs 4 and 5 then each reach both clocks.
                        if (m_lab_clocks_share_fanins && n < 2)
                            route.add_edge(tapoff(t), lab.edge ? cross[1 - n] : lab.lab_clocks[1 - n]);
                    }
                }
                // The index passed is the one this LAB receives when it is pushed below, so the
                // call has to come before the push_back.
                add_hipi_sites(route, place, lab, r >= 0 ? &d.rowclock_regions[r] : nullptr, int(d.labs.size()));
                d.lab_index_at[cell(x, y)] = int(d.labs.size());
                d.labs.push_back(std::move(lab));
            } else {
                DEVICE_DESCRIPTION::BLOCK_SITE block;
                block.x = x;
                block.y = y;
                // Here the letter can only be 'D' or 'R': the columns() check admits no others,
                // and '.', 'L' and 'M' were handled above.
                block.type = c == 'D' ? DEV_ELEMENT_DSP : DEV_ELEMENT_RAM;
                block.block = place.add_block(block.type, x, y, 0);
                block.clock_port = route.add_element(DEV_ELEMENT_BLOCK_CLK_PORT, x, y, 0, 0);
                route.add_block_port(block.block, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk", block.clock_port);
                // A DSP or RAM has a single clock port, so every tapoff of its column feeds it
                // directly, without the lab clock stage.
                if (r >= 0)
                    for (int t = 0; t < rowclocks; ++t) route.add_edge(tapoff(t), block.clock_port);
                d.block_index_at[cell(x, y)] = int(d.blocks.size());
                d.blocks.push_back(block);
            }
        }

    // The port indexes 0 and 1 agree with the positions of CLKA and CLKB in each LAB's lab_clocks.
    for (int n = 0; n < 2; ++n)
        route.add_block_type_port(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_INPUT, clk_names[n], n);
    if (m_lab_clock_taps)
        for (int c = 0; c < 2; ++c) {
            route.add_block_type_port(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_TAP, lab_clock_inversion_port(c),
                                      LAB_CLOCK_INVERSION_INDEX + c);
            for (int k = 0; k < LAB_CLOCK_DELAYS; ++k)
                route.add_block_type_port(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_TAP, lab_clock_delay_port(c, k),
                                          lab_clock_delay_index(c, k));
        }
    place.set_lab_sublocation_pattern(m_sublocation_pattern);

    DYGR_CLOCK_REGION_INFO& regions = place.get_clock_region_info();
    // The corners are inclusive, as in the boxes. Rowclock regions pass their rowclocks as routing
    // gids, and sectors pass their spine taps.
    for (const DEVICE_DESCRIPTION::REGION& r : d.rowclock_regions)
        regions.add_clock_region(DYGR_CLOCK_REGION_ROWCLOCK, {r.box.x_lo, r.box.y_lo}, {r.box.x_hi, r.box.y_hi},
                                 r.routing_gids);
    for (const DEVICE_DESCRIPTION::REGION& s : d.sectors)
        regions.add_clock_region(DYGR_CLOCK_REGION_SECTOR, {s.box.x_lo, s.box.y_lo}, {s.box.x_hi, s.box.y_hi},
                                 s.routing_gids);
    // Comes after the last element, edge and port. Location lookups by gid and the port mapping of
    // atoms give no result until the graph is finalized.
    route.finalize();

    // The description keeps plain pointers into the device and does not own it. They are taken
    // before the device is handed to the manager below, and are valid only while that device
    // exists.
    d.device = device.get();
    d.route_info = &route;
    d.place_info = &place;
    DBCM_BUNDLE_SINGLETON::reset();  // no port map of the old device
    DMGR_UTILITY::set_current_device(std::move(device));
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(m_mode);
    for (auto [trait, on] : m_traits) DEV_FAMILY_MANAGER::set_trait(m_family, trait, on);
    return d;
}

const DEVICE_DESCRIPTION::LAB_SITE* DEVICE_DESCRIPTION::lab_at(int x, int y) const {
    // Without the range test a bad x would land in another row: on a width of 10, (10, 2) computes
    // index 30, which is the cell (0, 3).
    if (x < 0 || x >= width || y < 0 || y >= height) return nullptr;
    const int i = lab_index_at[std::size_t(x) + std::size_t(y) * std::size_t(width)];
    return i < 0 ? nullptr : &labs[std::size_t(i)];
}

const DEVICE_DESCRIPTION::BLOCK_SITE* DEVICE_DESCRIPTION::block_at(int x, int y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return nullptr;
    const int i = block_index_at[std::size_t(x) + std::size_t(y) * std::size_t(width)];
    return i < 0 ? nullptr : &blocks[std::size_t(i)];
}

const DEVICE_DESCRIPTION::GATE_SITE* DEVICE_DESCRIPTION::gate_site(int sector, int spine_tap, int g) const {
    for (const GATE_SITE& site : gate_sites)
        if (site.sector == sector && site.spine_tap == spine_tap && g-- == 0) return &site;
    return nullptr;
}

static int region_containing(const std::vector<DEVICE_DESCRIPTION::REGION>& regions, int x, int y) {
    // The first hit is the only one, because build() refuses overlapping boxes of one kind.
    for (std::size_t i = 0; i < regions.size(); ++i)
        if (regions[i].box.contains(x, y)) return int(i);
    return -1;
}

int DEVICE_DESCRIPTION::rowclock_region_at(int x, int y) const { return region_containing(rowclock_regions, x, y); }
int DEVICE_DESCRIPTION::sector_at(int x, int y) const { return region_containing(sectors, x, y); }

// Takes no y because all rows of a region's column share their tapoffs. An unknown region, a
// column outside its box or a t out of range gives the illegal id.
unsigned DEVICE_DESCRIPTION::tapoff(int region, int x, int t) const {
    if (region < 0 || std::size_t(region) >= rowclock_regions.size()) return DEV_ILLEGAL_GLOBAL_ID;
    const REGION& r = rowclock_regions[std::size_t(region)];
    if (x < r.box.x_lo || x > r.box.x_hi || t < 0 || t >= rowclocks_per_region) return DEV_ILLEGAL_GLOBAL_ID;
    return r.tapoffs[std::size_t(x - r.box.x_lo) * std::size_t(rowclocks_per_region) + std::size_t(t)];
}
