#pragma once
// Random hipi designs for the hipi manager's routing passes. A device whose LABs
// carry every hipi mux kind (LAB-clock fed for both LAB clocks, a LAB clock itself
// for a LAB hipi type 2 and a type 0 site, the P-mux pair's mux and its two single
// P-muxes, the unpaired P-muxes, a single-fanin chain to a 266, a 1930 between a delay
// chain and its bypass) at sublocation blocks, with LAB clock taps and P-mux core
// inputs, and hipi clocks routable from every tap-off; global clocks routed to their
// spine taps; a sector-level clock gate of one gate group per sector, routed to a
// spine tap of its own sector; LAB flip-flops on CLKA and CLKB with their routing;
// and unplaced hipi registers clocked by a global clock, a gate or a non-global
// source, some inverted, some with a pulse width (family 29). Optionally a preserved
// partition.
//
//     HIPI_DESIGN d({.family = DEV_FAMILY_KW29, .registers = 200, .seed = 7});
//     LCHIP_HIPI_MANAGER manager(d.chip.get());
//     manager.initialize(false, false, false, false, false);
//     d.place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
//         return manager.can_place(location, clock, inverted, true).first && manager.place(location, clock, inverted,
//         true);
//     });
//     manager.commit_clock_routing();
//
// place_registers tries random sites for each register and keeps the first that the
// caller accepts (its legality check) and that the routing can serve in this device:
// one clock per hipi mux that ends a route, one clock (inversion and pulse width
// included) for the LAB clock sites of a LAB (with any_clocks_on_labclk_fed_sites, its
// LAB-clock-fed sites take among themselves what the caller accepts), the CLKA clock
// for them when the LAB has flip-flops on both LAB clocks, non-global clocks only at the LAB's unpaired P-muxes
// (whose core inputs their source then reaches), one register per site, and gate
// clocks in their gate's sector (with gates_cross_sectors, only those at a placement
// location, which the rewiring does not move). Every source takes at most one rowclock per region,
// so a region has a rowclock for each.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "a2c.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cga_interface.h"
#include "clock_routing_builder.h"
#include "device_builder.h"
#include "netlist_builder.h"
#include "place_db.h"
#include "route_graph_edges.h"
#include "zhd_partition.h"

struct HIPI_DESIGN_OPTIONS {
    DEV_FAMILY_ENUM family = DEV_FAMILY_KW28;
    int width = 8, height = 4;                // LAB columns and rows
    int region_width = 4, region_height = 2;  // rowclock regions
    int sector_width = 4, sector_height = 4;  // sectors (kind 7)
    int clocks = 4;                           // global clocks (at most 256, 255 with gates)
    int registers = 60;                       // hipi registers
    bool gates = true;                        // a sector-level clock gate per sector, one group
    bool non_global_clocks = true;
    bool lab_flip_flops = true;
    bool preserved_partition = false;
    bool gates_cross_sectors = false;                     // gate-clocked registers may sit in other sectors
    bool family_hipi_rules = true;                        // family 51 has no LAB clock hipi muxes
    // The LAB-clock-fed sites of a LAB take any clocks the caller accepts, not only one.
    bool any_clocks_on_labclk_fed_sites = false;
    std::vector<DEVICE_RECT> rowclock_region_boxes = {};  // explicit boxes in place of the tiling
    DEV_ELEMENT_ENUM rowclock_element = DEV_ELEMENT_ROWCLK;  // DEV_ELEMENT_SCLKMUX: no 311 elements
    unsigned seed = 1;
};

class HIPI_DESIGN {
public:
    // The sites of every LAB, by index.
    enum SITE : int {
        LAB_CLOCK_FED_0,   // type 0, fed through LAB clock 0's 2890
        LAB_CLOCK_FED_1,   // type 1, LAB clock 1's 2890
        LAB_CLOCK_TYPE_2,  // LAB clock 0 (CLKA) itself, type 2: its register stands at the site's block
        LAB_CLOCK_B,       // LAB clock 1 (CLKB) itself, type 0
        PAIR_MUX,          // type 0, the P-mux pair's 1930
        PAIR_FIRST,        // type 1, a 1931 fed by the pair's first P-mux alone
        PAIR_SECOND,       // type 0, the pair's second P-mux alone
        UNPAIRED,          // type 1, the 1931 of the two unpaired P-muxes
        CHAIN,             // type 0, a chain of two 3408 elements to a 266
        DELAY,             // type 1, a 1930 fed by a delay chain and its bypass
        SITES
    };
    using ACCEPT = std::function<bool(unsigned location, CDB_ATOM_OTERM* clock, bool inverted)>;

    HIPI_DESIGN_OPTIONS options;
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER builder{netlist};
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;
    ZHD_DESIGN* design = nullptr;
    ZHD_PARTITION* top = nullptr;
    std::mt19937 rng;

    std::vector<CDB_ATOM_OTERM*> clocks;         // global clocks
    std::vector<CDB_ATOM_NODE*> gates;           // by sector
    std::vector<CDB_ATOM_NODE*> lab_flip_flops;  // on CLKA or CLKB
    std::vector<CDB_ATOM_NODE*> registers;       // hipi registers, in netlist order

    explicit HIPI_DESIGN(HIPI_DESIGN_OPTIONS o) : options(o), rng(o.seed) {
        device = device_builder(o).build();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), device.family);
        design = &ZHD_ROOT::get().create_design("");
        design->set_chip_db_entry(chip.get());
        top = design->add_partition("top", nullptr, &netlist);
        PLACE_DB::get().set_netlist(&netlist);
        if (o.preserved_partition) {
            auto kept = std::make_unique<CDB_ATOM_NETLIST>();
            NETLIST_BUILDER(*kept).global_clock("preserved_clk");
            add_preserved_partition(*design, top, "preserved", std::move(kept), std::make_unique<CDB_RE_ROUTING>());
        }
        for (int i = 0; i < o.clocks; ++i) clocks.push_back(builder.global_clock("clk" + std::to_string(i)));
        std::vector<const CDB_ATOM_OTERM*> routed(clocks.begin(), clocks.end());
        spine_routes = route_clocks_to_spine_taps(chip->get_routing(), device, routed);
        if (o.gates) add_gates();
        if (o.lab_flip_flops) add_random_lab_flip_flops();
        add_random_registers();
    }
    HIPI_DESIGN(const HIPI_DESIGN&) = delete;
    HIPI_DESIGN& operator=(const HIPI_DESIGN&) = delete;

    // One 4 x 2 LAB area, one rowclock region and one sector, three global clocks and
    // nothing else: for designs a test makes by hand.
    static HIPI_DESIGN_OPTIONS small_options(DEV_FAMILY_ENUM family) {
        return {.family = family,
                .width = 4,
                .height = 2,
                .region_width = 4,
                .region_height = 2,
                .sector_width = 4,
                .sector_height = 2,
                .clocks = 3,
                .registers = 0,
                .gates = false,
                .non_global_clocks = false,
                .lab_flip_flops = false};
    }

    // The device these designs use (the caller may change it further before building).
    static DEVICE_BUILDER device_builder(const HIPI_DESIGN_OPTIONS& o) {
        using MUX = DEVICE_BUILDER::HIPI_MUX;
        using PATH = DEVICE_BUILDER::FANIN_PATH;
        DEVICE_BUILDER::HIPI_SITE delay{MUX::DELAY_FANINS, 1};
        delay.sel_fanins[0] = {PATH::DELAY_CHAIN, 2, 0};
        delay.sel_fanins[1] = {PATH::BYPASS, 2, 1};
        const std::vector<DEVICE_BUILDER::HIPI_SITE> layout = {{MUX::LAB_CLOCK_FED, 0},
                                                               {MUX::LAB_CLOCK_FED, 1},
                                                               {MUX::LAB_CLOCK, 2},
                                                               {MUX::LAB_CLOCK, 0},
                                                               {MUX::PMUX_PAIR, 0},
                                                               {MUX::PMUX_PAIR_0, 1},
                                                               {MUX::PMUX_PAIR_1, 0},
                                                               {MUX::PMUX, 1},
                                                               {MUX::CHAIN, 0, DEV_ELEMENT_NONE, 2, 2},
                                                               delay};
        DEVICE_BUILDER b(o.width, o.height);
        b.family(o.family)
            .rowclock_regions(o.region_width, o.region_height)
            .sectors(o.sector_width, o.sector_height)
            .rowclocks_per_region(o.clocks + (o.gates ? 1 : 0))
            .spine_taps_per_sector(o.clocks + (o.gates ? 1 : 0))
            .hipi_sites_per_lab(SITES)
            .hipi_site_layout(layout)
            .lab_sublocation_blocks()
            .lab_clock_taps()
            .pmux_core_inputs()
            .hipi_clocks_from_every_tapoff()
            .family_hipi_rules(o.family_hipi_rules)
            .rowclock_element(o.rowclock_element);
        for (const DEVICE_RECT& box : o.rowclock_region_boxes) b.rowclock_region(box);
        return b;
    }

    // Places the registers one by one where `accept` lets them (see the header); a
    // register that finds no site within a few tries stays unplaced. Then each placed
    // register with a non-global clock gets its source routed to the core inputs of
    // its P-muxes.
    void place_registers(const ACCEPT& accept, int tries = 24) {
        for (CDB_ATOM_NODE* reg : registers) {
            const REGISTER_CLOCK& c = clock_of_register.at(reg);
            for (int attempt = 0; attempt < tries; ++attempt) {
                const int lab = pick_lab(c);
                if (lab < 0) break;
                const int site = pick(SITES);
                if (!site_can_take(lab, site, c)) continue;
                const unsigned location = location_of(lab, site);
                if (!accept(location, c.source, c.inverted)) continue;
                place_register(reg, lab, site);
                break;
            }
        }
        route_non_global_sources();
    }

    // A move of a placed register (its placement taken back from the manager already): it
    // leaves its site and tries random sites as place_registers does, keeping the first
    // other site that `accept` takes, else goes back to its site when `accept` takes that.
    // True when it moved.
    // Registers of a non-global clock keep their LAB (their source reaches its P-muxes only).
    bool move_register(CDB_ATOM_NODE* reg, const ACCEPT& accept, int tries = 24) {
        const int old_lab = lab_of_register.at(reg), old_site = site_of_register.at(reg);
        unplace_register(reg);
        const REGISTER_CLOCK& c = clock_of_register.at(reg);
        for (int attempt = 0; attempt < tries; ++attempt) {
            const int lab = c.global ? pick_lab(c) : old_lab;
            if (lab < 0) break;
            const int site = pick(SITES);
            if ((lab == old_lab && site == old_site) || !site_can_take(lab, site, c)) continue;
            const unsigned location = location_of(lab, site);
            if (!accept(location, c.source, c.inverted)) continue;
            place_register(reg, lab, site);
            return true;
        }
        if (accept(location_of(old_lab, old_site), c.source, c.inverted)) place_register(reg, old_lab, old_site);
        return false;
    }
    // Takes the register off its site (the manager's placement is the caller's); what its
    // LAB holds is worked out again from the registers left there.
    void unplace_register(CDB_ATOM_NODE* reg) {
        const auto at = lab_of_register.find(reg);
        if (at == lab_of_register.end()) return;
        const int l = at->second;
        builder.place(reg, CDB_ATOM_UNPLACED);
        lab_of_register.erase(at);
        site_of_register.erase(reg);
        LAB_STATE& state = labs[l];
        state.sites.clear();
        state.lab_clock.reset();
        state.type_2_clock = nullptr;
        state.mux_clocks.clear();
        for (const auto& [other, lab] : lab_of_register)
            if (lab == l) take_site(l, site_of_register.at(other), clock_of_register.at(other));
    }

    // The placed registers.
    std::vector<CDB_ATOM_NODE*> placed_registers() const {
        std::vector<CDB_ATOM_NODE*> placed;
        for (CDB_ATOM_NODE* reg : registers)
            if (reg->get_location_index() != CDB_ATOM_UNPLACED) placed.push_back(reg);
        return placed;
    }

    // Marks placed registers (with the given chance, none at the P-mux pair's sites,
    // whose clocks partial-reconfiguration loading records beside their placement) as
    // not modifiable: a preserved partition's registers, whose routing stays.
    std::vector<CDB_ATOM_NODE*> preserve_registers(double chance) {
        std::vector<CDB_ATOM_NODE*> kept;
        std::bernoulli_distribution keep(chance);
        for (CDB_ATOM_NODE* reg : placed_registers()) {
            const int site = site_of_register.at(reg);
            if (site == PAIR_MUX || site == PAIR_FIRST || site == PAIR_SECOND || !keep(rng)) continue;
            reg->set_modifiable(false);
            kept.push_back(reg);
        }
        return kept;
    }

    // The global clocks and gates that clock no hipi register and whose LAB flip-flops
    // share no LAB with a LAB hipi type 2 register of another clock: the pass leaves
    // their routing as it is.
    std::vector<const CDB_ATOM_OTERM*> clocks_the_pass_leaves_alone() const {
        std::set<const CDB_ATOM_OTERM*> touched;
        for (CDB_ATOM_NODE* reg : placed_registers()) touched.insert(clock_of_register.at(reg).source);
        for (const auto& [lab, state] : labs)
            if (state.type_2_clock) {
                if (state.clka) touched.insert(state.clka);
                if (state.clkb) touched.insert(state.clkb);
            }
        std::vector<const CDB_ATOM_OTERM*> alone;
        for (CDB_ATOM_OTERM* clk : clocks)
            if (!touched.count(clk)) alone.push_back(clk);
        for (CDB_ATOM_NODE* gate : gates)
            if (!touched.count(builder.output(gate))) alone.push_back(builder.output(gate));
        return alone;
    }

    static CDB_ATOM_ITERM* clock_input(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_CLK, 0); }

    int site_of(const CDB_ATOM_NODE* reg) const { return site_of_register.at(reg); }
    int lab_of(const CDB_ATOM_NODE* reg) const { return lab_of_register.at(reg); }
    const DEVICE_DESCRIPTION::LAB_SITE& lab(int l) const { return device.labs[std::size_t(l)]; }
    int lab_index(int x, int y) const { return device.lab_index_at[std::size_t(x + y * device.width)]; }

    // ---- building blocks of the random designs, for hand-made ones ----

    // `count` LAB flip-flops of LAB l clocked by clocks[clock] on LAB clock `labclk` (0
    // CLKA, 1 CLKB): A2C mapping and port map to that LAB clock, routed from the clock's
    // spine tap through its rowclock of the region (index = clock) and that rowclock's tap-off.
    std::vector<CDB_ATOM_NODE*> add_lab_flip_flops(int l, int clock, int labclk, int count) {
        const DEVICE_DESCRIPTION::LAB_SITE& site = lab(l);
        const int region = device.rowclock_region_at(site.x, site.y), sector = device.sector_at(site.x, site.y);
        CDB_RE_ROUTING_MODIFIER modifier(chip->get_routing(), "lab_clock_routing");
        auto node = [&](std::map<std::pair<int, unsigned>, int>& nodes, int parent, unsigned gid) {
            auto [it, added] = nodes.try_emplace({clock, gid}, -1);
            if (added) it->second = modifier.append_child(parent, node_of_gid(gid));
            return it->second;
        };
        const int rowclock = node(rowclock_nodes, spine_routes[std::size_t(clock)].taps[std::size_t(sector)],
                                  device.rowclock_regions[std::size_t(region)].routing_gids[std::size_t(clock)]);
        const int tapoff = node(tapoff_nodes, rowclock, device.tapoff(region, site.x, clock));
        const int clock_node = modifier.append_child(tapoff, node_of_gid(site.lab_clocks[labclk]));
        std::vector<CDB_ATOM_NODE*> added;
        for (int n = 0; n < count; ++n) {
            CDB_ATOM_NODE* ff = builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(lab_flip_flops.size()));
            builder.clock(clocks[std::size_t(clock)], ff);
            builder.place(ff, site.block);
            if (labclk == 1) NETLIST_BUILDER::map_clock_to_lab_port(ff, "CLKB");
            NETLIST_BUILDER::lab_clock_mapping(ff, labclk == 0 ? "clka" : "clkb");
            modifier.insert_sink(clock_node, clock_input(ff), false);
            lab_flip_flops.push_back(ff);
            added.push_back(ff);
        }
        (labclk == 0 ? labs[l].clka : labs[l].clkb) = clocks[std::size_t(clock)];
        return added;
    }

    // An unplaced hipi register whose clock input (port type 7) `source` drives, globally
    // unless said otherwise; its data input and output are open.
    CDB_ATOM_NODE* add_register(CDB_ATOM_OTERM* source, bool inverted = false, int pulse_width = 0,
                                bool global = true) {
        CDB_ATOM_NODE* reg = builder.hipi_register_chain("h" + std::to_string(registers.size()), 1, nullptr).front();
        builder.drive(source, clock_input(reg), global)->set_inverted(inverted);
        if (pulse_width) NETLIST_BUILDER::pulse_width(reg, pulse_width);
        registers.push_back(reg);
        REGISTER_CLOCK& c = clock_of_register[reg];
        c = {source, inverted, pulse_width, global, -1};
        for (const auto& [gate, s] : gate_sector)
            if (builder.output(const_cast<CDB_ATOM_NODE*>(gate)) == source) c.sector = s;
        return reg;
    }
    // A source of clocks that are not global signals (an IO pad's output).
    CDB_ATOM_OTERM* add_non_global_source() {
        return builder.output(builder.atom(CDB_ATOM_KIND::IO, "pad" + std::to_string(pads++)));
    }

    // Where a register of site `site` of LAB l stands: the site's gid, or for LAB hipi
    // type 2 (outside family 51) the site's sublocation block.
    unsigned location_of(int l, int site) const {
        const unsigned gid = lab(l).hipi_sites[std::size_t(site)];
        if (site == LAB_CLOCK_TYPE_2 && !on_family_51())
            return device.place_info->get_route_element_block(gid)->get_gid();
        return gid;
    }
    // Puts the register at the site without asking anybody (a placement the caller makes itself).
    void place_register(CDB_ATOM_NODE* reg, int l, int site) {
        builder.place(reg, location_of(l, site));
        take_site(l, site, clock_of_register.at(reg));
        site_of_register[reg] = site;
        lab_of_register[reg] = l;
    }
    // Each placed register with a non-global clock gets its source routed to the first core
    // input of each P-mux of its LAB's unpaired pair (the manager routes from there).
    void route_non_global_sources() {
        CDB_RE_ROUTING_MODIFIER modifier(chip->get_routing(), "core_routing");
        for (CDB_ATOM_NODE* reg : placed_registers()) {
            const REGISTER_CLOCK& c = clock_of_register.at(reg);
            if (c.global || !routed_sources.insert(c.source).second) continue;
            const DYGR_ROUTE_ELEMENT* site = device.route_info->get_dygr_route_element(reg->get_location_index());
            const DEVICE_DESCRIPTION::LAB_SITE& at = *device.lab_at(site->get_x(), site->get_y());
            const int root = modifier.insert_source(c.source);
            for (unsigned pmux : fanin_gids(device.route_info, at.hipi_muxes[UNPAIRED]))
                for (unsigned port : fanin_gids(device.route_info, pmux))
                    if (device.route_info->get_dygr_route_element(port)->get_element_enum() ==
                        DEV_ELEMENT_PMUX_CORE_INPUT) {
                        modifier.insert_virtual_sink(modifier.append_child(root, node_of_gid(port)));
                        break;
                    }
        }
    }

private:
    struct REGISTER_CLOCK {
        CDB_ATOM_OTERM* source = nullptr;
        bool inverted = false;
        int pulse_width = 0;
        bool global = true;
        int sector = -1;  // a gate's sector
        bool operator==(const REGISTER_CLOCK& o) const {
            return source == o.source && inverted == o.inverted && pulse_width == o.pulse_width;
        }
    };
    // What a LAB holds already.
    struct LAB_STATE {
        std::set<int> sites;
        const CDB_ATOM_OTERM* clka = nullptr;  // the clock of its flip-flops on CLKA
        const CDB_ATOM_OTERM* clkb = nullptr;
        std::optional<REGISTER_CLOCK> lab_clock;  // of its sites at a LAB clock itself
        std::vector<REGISTER_CLOCK> labclk_fed_clocks;  // of its LAB-clock-fed sites
        const CDB_ATOM_OTERM* type_2_clock = nullptr;
        std::map<unsigned, std::pair<const CDB_ATOM_OTERM*, bool>> mux_clocks;  // route-ending hipi mux -> its signal
    };

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    bool on_family_51() const { return options.family == DEV_FAMILY_VESKAR; }

    void add_gates() {
        CDB_RE_ROUTING_MODIFIER modifier(chip->get_routing(), "gate_routing");
        for (std::size_t s = 0; s < device.sectors.size(); ++s) {
            const DEVICE_RECT& box = device.sectors[s].box;
            const DEVICE_DESCRIPTION::LAB_SITE* lab = nullptr;
            for (int x = box.x_lo; x <= box.x_hi && !lab; ++x)
                for (int y = box.y_lo; y <= box.y_hi && !lab; ++y) lab = device.lab_at(x, y);
            if (!lab) continue;
            CDB_ATOM_NODE* gate = builder.sector_clock_gate("gate" + std::to_string(s), "1");
            builder.drive(builder.global_clock("gate_src" + std::to_string(s)),
                          gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN, 0));
            builder.place(gate, lab->block);
            const int root = modifier.insert_source(builder.output(gate));
            const unsigned tap = device.sectors[s].routing_gids[std::size_t(options.clocks)];
            modifier.insert_virtual_sink(modifier.append_child(root, int(dygr_node_of_gid(tap))));
            gates.push_back(gate);
            gate_sector[gate] = int(s);
        }
    }

    // Flip-flops on CLKA and CLKB of some LABs, each LAB clock of one clock.
    void add_random_lab_flip_flops() {
        if (options.clocks == 0) return;
        for (std::size_t l = 0; l < device.labs.size(); ++l) {
            const DEVICE_DESCRIPTION::LAB_SITE& site = device.labs[l];
            if (device.rowclock_region_at(site.x, site.y) < 0 || device.sector_at(site.x, site.y) < 0 || !chance(0.5))
                continue;
            const int first = pick(options.clocks);
            const bool first_on_clkb = chance(0.3);
            add_lab_flip_flops(int(l), first, first_on_clkb ? 1 : 0, 1 + pick(2));
            if (options.clocks > 1 && chance(0.4))
                add_lab_flip_flops(int(l), (first + 1 + pick(options.clocks - 1)) % options.clocks,
                                   first_on_clkb ? 0 : 1, 1 + pick(2));
        }
    }

    void add_random_registers() {
        const int pulse_widths[] = {1, 2, 4, 5};
        for (int i = 0; i < options.registers; ++i) {
            CDB_ATOM_OTERM* source = nullptr;
            bool global = true;
            const int kind = pick(100);
            if (options.gates && !gates.empty() && kind < 15) {
                source = builder.output(gates[std::size_t(pick(int(gates.size())))]);
            } else if (options.non_global_clocks && kind < 20) {
                source = add_non_global_source();
                global = false;
            } else if (options.clocks > 0) {
                source = clocks[std::size_t(pick(options.clocks))];
            } else {
                continue;
            }
            const bool inverted = chance(0.2);
            const int pulse_width = options.family == DEV_FAMILY_KW29 && chance(0.3) ? pulse_widths[pick(4)] : 0;
            add_register(source, inverted, pulse_width, global);
        }
    }

    int pick_lab(const REGISTER_CLOCK& c) {
        if (device.labs.empty()) return -1;
        if (c.sector < 0 || options.gates_cross_sectors) return pick(int(device.labs.size()));
        std::vector<int> in_sector;
        for (std::size_t l = 0; l < device.labs.size(); ++l)
            if (device.sector_at(device.labs[l].x, device.labs[l].y) == c.sector) in_sector.push_back(int(l));
        return in_sector.empty() ? -1 : in_sector[std::size_t(pick(int(in_sector.size())))];
    }

    // How a site's register takes its clock in this device.
    enum class MUX_KIND { LAB_CLOCK, LAB_CLOCK_FED, SELECTION };
    MUX_KIND mux_kind(const DEVICE_DESCRIPTION::LAB_SITE& lab, int site) const {
        const unsigned mux = lab.hipi_muxes[std::size_t(site)];
        const DEV_ELEMENT_ENUM element = device.route_info->get_dygr_route_element(mux)->get_element_enum();
        if (element == DEV_ELEMENT_LAB_CLK) return MUX_KIND::LAB_CLOCK;
        const std::vector<unsigned> in = fanin_gids(device.route_info, mux);
        const bool fed =
            element == DEV_ELEMENT_HIPI_CLK_MUX && !in.empty() &&
            device.route_info->get_dygr_route_element(in[0])->get_element_enum() == DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX;
        return fed ? MUX_KIND::LAB_CLOCK_FED : MUX_KIND::SELECTION;
    }

    bool site_can_take(int l, int site, const REGISTER_CLOCK& c) {
        const DEVICE_DESCRIPTION::LAB_SITE& lab = device.labs[std::size_t(l)];
        LAB_STATE& state = labs[l];
        if (state.sites.count(site)) return false;
        // The rewiring moves only registers at routing gids: a gate clock at a placement location stays in its sector.
        if (c.sector >= 0 && location_of(l, site) < DYGR_GID_BIT && device.sector_at(lab.x, lab.y) != c.sector)
            return false;
        if (!c.global) {
            if (site != UNPAIRED || state.mux_clocks.count(lab.hipi_muxes[std::size_t(site)])) return false;
        }
        if (const MUX_KIND kind = mux_kind(lab, site); kind != MUX_KIND::SELECTION) {
            if (state.lab_clock && !(*state.lab_clock == c)) return false;
            if (state.clka && state.clkb && c.source != state.clka) return false;
            if (kind == MUX_KIND::LAB_CLOCK_FED && options.any_clocks_on_labclk_fed_sites) return true;
            return std::all_of(state.labclk_fed_clocks.begin(), state.labclk_fed_clocks.end(),
                               [&](const REGISTER_CLOCK& fed) { return fed == c; });
        }
        auto it = state.mux_clocks.find(lab.hipi_muxes[std::size_t(site)]);
        return it == state.mux_clocks.end() ||
               it->second == std::pair<const CDB_ATOM_OTERM*, bool>(c.source, c.inverted);
    }

    void take_site(int l, int site, const REGISTER_CLOCK& c) {
        const DEVICE_DESCRIPTION::LAB_SITE& lab = device.labs[std::size_t(l)];
        LAB_STATE& state = labs[l];
        state.sites.insert(site);
        if (const MUX_KIND kind = mux_kind(lab, site); kind == MUX_KIND::LAB_CLOCK_FED) {
            state.labclk_fed_clocks.push_back(c);
        } else if (kind == MUX_KIND::LAB_CLOCK) {
            state.lab_clock = c;
            if (site == LAB_CLOCK_TYPE_2) state.type_2_clock = c.source;
        } else {
            state.mux_clocks[lab.hipi_muxes[std::size_t(site)]] = {c.source, c.inverted};
        }
    }

    static int node_of_gid(unsigned gid) { return int(dygr_node_of_gid(gid)); }

    std::vector<SPINE_TAP_ROUTE> spine_routes;
    std::map<const CDB_ATOM_NODE*, int> gate_sector;
    std::map<const CDB_ATOM_NODE*, REGISTER_CLOCK> clock_of_register;
    std::map<const CDB_ATOM_NODE*, int> site_of_register;
    std::map<const CDB_ATOM_NODE*, int> lab_of_register;
    std::map<int, LAB_STATE> labs;
    std::map<std::pair<int, unsigned>, int> rowclock_nodes, tapoff_nodes;  // (clock, gid) -> its node
    std::set<const CDB_ATOM_OTERM*> routed_sources;
    int pads = 0;
};
