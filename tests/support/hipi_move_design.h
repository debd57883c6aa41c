#pragma once
// Hipi designs for rowclock moves: a family-29 device whose LAB clocks several
// rowclocks reach, registers of every move case (LAB flip-flops, hipi registers at
// LAB-clock-fed sites and on a P-mux pair, MLABs) and their clock routing written
// with the router's own services, so that the moves meet routing of the shape the
// router makes. A random design of any size comes from a seed.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hipi_manager_fixture.h"
#include "place_db.h"

// The device: rowclock regions of 4 x 2 with twelve rowclocks, sectors of
// `sector_width` columns (the whole width by default) with four spine taps.
//   - CLKA and CLKB (LAB clocks 0 and 1) share their fanins: rowclocks 4, 5, 10 and 11 reach both.
//   - Rowclocks 5 and 10 have delay stages with delay kinds 1 to 3; every rowclock has an
//     output stage (3246) that its paths to the tap-offs leave from.
//   - Seven hipi sites per LAB: 0, 2 and 4 are fed by CLKA, 1, 3 and 5 by CLKB (each through a
//     2890 of its own, with the LAB clock's inversion and delay taps), 6 sits on the LAB's
//     P-mux pair, which tap-offs 0 to 3 feed (rowclocks 0-3 and 6-9).
// Routes from a rowclock of tap-off class c (its index modulo 6) to a LAB clock or a P-mux
// pass tap-off c of the column: two rowclocks of one class meet there.
struct HIPI_MOVE_DESIGN : HIPI_MANAGER_FIXTURE {
    static constexpr int LAB_CLOCK_ROWCLOCKS[] = {4, 5, 10, 11};
    static constexpr int PMUX_ROWCLOCKS[] = {0, 1, 2, 3, 6, 7, 8, 9};
    static constexpr int PMUX_SITE = 6;
    static constexpr int ROWCLOCKS = 12;

    static DEVICE_BUILDER device_builder(int width = 8, int height = 4, int sector_width = 0) {
        using B = DEVICE_BUILDER;
        B::HIPI_SITE fed;
        B::HIPI_SITE pair;
        pair.mux = B::HIPI_MUX::PMUX_PAIR;
        DEVICE_BUILDER builder(width, height);
        builder.family(DEV_FAMILY_KW29)
            .rowclock_regions(4, 2)
            .rowclocks_per_region(ROWCLOCKS)
            .delayed_rowclocks({5, 10})
            .rowclock_delay_kinds()
            .rowclock_output_stages()
            .lab_clocks_share_fanins()
            .hipi_sites_per_lab(7)
            .hipi_site_layout({fed, fed, fed, fed, fed, fed, pair})
            .lab_clock_taps()
            .own_lab_clock_feeds();
        if (sector_width > 0) builder.sectors(sector_width, height);
        return builder;
    }

    explicit HIPI_MOVE_DESIGN(DEVICE_BUILDER builder = device_builder()) : HIPI_MANAGER_FIXTURE(std::move(builder)) {
        PLACE_DB::get().set_netlist(&netlist);
    }

    // ---- clocks, registers and their routing ----

    // A global clock routed to spine tap j (its index) of every sector. Clocks come first:
    // routes go through one router context, made at the first route.
    CDB_ATOM_OTERM* clock(const std::string& name) {
        CDB_ATOM_OTERM* clk = builder.global_clock(name);
        const int j = int(clocks.size());
        clocks.push_back(clk);
        TREE_WRITER t(routing());
        const int gclk = t.dev(t.source(clk), device.global_clocks[std::size_t(j)]);
        for (std::size_t s = 0; s < device.sectors.size(); ++s) t.dev(gclk, spine_tap(j, int(s)));
        return clk;
    }
    CDB_ATOM_NODE* lab_register(int clk, int x, int y, const std::string& name) {
        return remember(placed_register(clocks[std::size_t(clk)], x, y, name));
    }
    CDB_ATOM_NODE* mlab(int clk, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* atom = builder.atom(CDB_ATOM_KIND::MLAB, name);
        builder.clock(clocks[std::size_t(clk)], atom);
        builder.place(atom, lab(x, y).block);
        return remember(atom);
    }
    CDB_ATOM_NODE* site_register(int clk, int x, int y, int site, const std::string& name) {
        CDB_ATOM_NODE* reg = hipi_register(name, x, y, site);
        builder.clock(clocks[std::size_t(clk)], reg);
        return remember(reg);
    }

    // The clock input of a register, LAB flip-flop or MLAB.
    static CDB_ATOM_ITERM* clock_input(const CDB_ATOM_NODE* atom) {
        CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
        return clock ? clock : atom->get_input_term_by_type(DB_PORT_MLAB_CLK_A, 0);
    }
    unsigned rowclock_at(int x, int y, int k) const { return rowclock(device.rowclock_region_at(x, y), k); }
    unsigned labclk(int x, int y, int n) const { return lab(x, y).lab_clocks[n]; }
    unsigned output_stage(int region, int k) const {
        return device.rowclock_regions[std::size_t(region)].output_stages[std::size_t(k)];
    }
    // The gid of hipi site `site` of the LAB the atom stands at (a site or the LAB block).
    unsigned lab_site_of(const CDB_ATOM_NODE* atom, int site) const {
        const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(device.place_info, atom->get_location_index());
        return block ? lab(block->get_x(), block->get_y()).hipi_sites[std::size_t(site)] : DEV_ILLEGAL_GLOBAL_ID;
    }
    int clock_index(const CDB_ATOM_OTERM* clk) const {
        return int(std::find(clocks.begin(), clocks.end(), clk) - clocks.begin());
    }

    // The register's clock from its spine tap through rowclock k to LAB clock n.
    void route_to_lab_clock(const CDB_ATOM_NODE* atom, int k, int n) {
        const auto [x, y] = xy_of(atom);
        route(atom, {rowclock_at(x, y, k), labclk(x, y, n)});
    }
    // A hipi register's clock through rowclock k, its site's LAB clock, the inversion
    // and delay taps it needs, to its hipi clock mux; on the P-mux site straight to the mux.
    void route_to_site(const CDB_ATOM_NODE* reg, int k) {
        const unsigned site = reg->get_location_index();
        const DYGR_ROUTE_ELEMENT* element = device.route_info->get_dygr_route_element(site);
        const int x = element->get_x(), y = element->get_y();
        const int i = int(std::find(lab(x, y).hipi_sites.begin(), lab(x, y).hipi_sites.end(), site) -
                          lab(x, y).hipi_sites.begin());
        std::vector<unsigned> gids{rowclock_at(x, y, k)};
        if (i != PMUX_SITE) {
            const int c = i % 2;
            gids.push_back(labclk(x, y, c));
            if (clock_input(reg)->is_inverted()) gids.push_back(lab(x, y).lab_clock_inversions[c]);
            const int width = cga_current_interface()->get_atom_enum_attribute(reg, CGA_ATTRIBUTE_PULSE_WIDTH);
            if (width != 0) gids.push_back(lab(x, y).lab_clock_delays[c][delay_tap(width)]);
        }
        gids.push_back(lab(x, y).hipi_muxes[std::size_t(i)]);
        route(reg, gids);
    }
    // The delay tap (0-3) of pulse widths 1, 2, 4 and 5.
    static int delay_tap(int width) { return width < 3 ? width - 1 : width - 2; }

    // Ends the routing context the routes went through and builds the manager.
    LCHIP_HIPI_MANAGER& finish() {
        build_router.reset();
        return make_manager();
    }

    // ---- random designs ----

    // Up to four clocks. In every region two of them take LAB clocks, each through a
    // rowclock of its own tap-off class (4 or 5, the classes that reach LAB clocks), and
    // each takes a rowclock of P-mux class (its index) for the P-mux sites; so no two
    // clocks meet at a tap-off. Every LAB gets such a clock on CLKA and one on CLKB (now
    // and then the same), up to `per_lab` LAB flip-flops below each, an MLAB now and then,
    // hipi registers at its LAB-clock-fed sites (some inverted, some pulsed) and one on its
    // P-mux pair.
    void build_random(std::mt19937& rng, int clock_count, int per_lab) {
        LCHIP_REQUIRE_AT(clock_count >= 1 && clock_count <= 4, "tests/support/hipi_move_design");
        for (int c = 0; c < clock_count; ++c) clock("clk" + std::to_string(c));
        auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
        struct REGION_CLOCKS {
            int lab_clock[2];      // the clocks that take LAB clocks
            int lab_rowclock[2];   // ... and their rowclocks
            int pmux_rowclock[4];  // per clock
        };
        std::vector<REGION_CLOCKS> regions(device.rowclock_regions.size());
        for (REGION_CLOCKS& r : regions) {
            r.lab_clock[0] = pick(clock_count);
            r.lab_clock[1] =
                clock_count == 1 ? r.lab_clock[0] : (r.lab_clock[0] + 1 + pick(clock_count - 1)) % clock_count;
            for (int i = 0; i < 2; ++i) r.lab_rowclock[i] = 4 + i + 6 * pick(2);
            for (int c = 0; c < 4; ++c) r.pmux_rowclock[c] = c + 6 * pick(2);
        }
        int serial = 0;
        auto name = [&](const char* kind) { return std::string(kind) + std::to_string(serial++); };
        for (const DEVICE_DESCRIPTION::LAB_SITE& l : device.labs) {
            const REGION_CLOCKS& r = regions[std::size_t(device.rowclock_region_at(l.x, l.y))];
            const int first = pick(2);
            const int on[2] = {first, pick(4) == 0 ? first : 1 - first};  // indexes into r.lab_clock
            for (int n = 0; n < 2; ++n) {
                const int clk = r.lab_clock[on[n]], k = r.lab_rowclock[on[n]];
                for (int i = pick(per_lab + 1); i > 0; --i)
                    route_to_lab_clock(lab_register(clk, l.x, l.y, name("ff")), k, n);
                if (pick(3) == 0) route_to_lab_clock(mlab(clk, l.x, l.y, name("mlab")), k, n);
                // A LAB clock has one delay tap per pulse width, fed by the LAB clock or by its
                // inversion: its pulsed registers are all inverted or none is.
                const bool inverted_pulses = pick(2) == 0;
                for (int site = n; site < PMUX_SITE; site += 2) {
                    if (pick(2) == 0) continue;
                    CDB_ATOM_NODE* reg = site_register(clk, l.x, l.y, site, name("h"));
                    const bool pulsed = pick(3) == 0;
                    if (pulsed) NETLIST_BUILDER::pulse_width(reg, std::vector<int>{1, 2, 4, 5}[std::size_t(pick(4))]);
                    clock_input(reg)->set_inverted(pulsed ? inverted_pulses : pick(3) == 0);
                    route_to_site(reg, k);
                }
            }
            if (pick(2) == 0) {
                const int clk = pick(clock_count);
                route_to_site(site_register(clk, l.x, l.y, PMUX_SITE, name("p")), r.pmux_rowclock[clk]);
            }
        }
    }

    std::vector<CDB_ATOM_OTERM*> clocks;
    std::vector<CDB_ATOM_NODE*> atoms;  // every clocked atom, in creation order

private:
    CDB_ATOM_NODE* remember(CDB_ATOM_NODE* atom) {
        atoms.push_back(atom);
        return atom;
    }
    std::pair<int, int> xy_of(const CDB_ATOM_NODE* atom) const {
        const DYGR_PLACE_BLOCK* block = device.place_info->get_place_block(atom->get_location_index());
        return {block->get_x(), block->get_y()};
    }
    // From the atom's clock's spine tap in the sector of the first gid, through the gids.
    void route(const CDB_ATOM_NODE* atom, const std::vector<unsigned>& gids) {
        if (!build_router) {
            build_router = std::make_unique<LCHIP_ROWCLK_ROUTER>();
            build_router->initialize(chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, /*incremental=*/false);
        }
        CDB_ATOM_ITERM* input = clock_input(atom);
        const DYGR_ROUTE_ELEMENT* first = device.route_info->get_dygr_route_element(gids.front());
        const int sector = device.sector_at(first->get_x(), first->get_y());
        ZTL_SMALL_VECTOR<int> waypoints{int(spine_tap(clock_index(input->get_source(CDB_TRAVERSE_LEAVES)), sector))};
        for (unsigned gid : gids) waypoints.push_back(int(gid));
        build_router->route_iterms_through_gids({input}, waypoints);
    }

    std::unique_ptr<LCHIP_ROWCLK_ROUTER> build_router;
};
