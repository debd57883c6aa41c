// The demo's hipi phase. Hipi registers are flip-flops that stand on routing elements
// inside a LAB; each takes its clock through the hipi clock mux above its site, fed
// by a LAB clock or by P-muxes, below a rowclock of its region.
//
// The device (family KW28, LAB columns only): rowclock regions of 8 x 4 LABs with 4
// rowclocks each, two sectors (the left and the right half), every rowclock reaching
// every hipi clock mux of its region. Each LAB has 8 hipi sites, each below a hipi
// clock mux of its own: two fed through a LAB clock (one through each LAB clock's
// element to the hipi clock muxes; the routing gives all LAB-clock-fed registers of a
// LAB one LAB clock, so can_place lets them share one clock source), three on its P-mux
// pair (the pair's mux and one below each P-mux), one below its two unpaired P-muxes,
// one below a chain from a global local select, and one fed by a delay chain and its bypass.
//
// The design: 6 global clocks, routed to their spine taps; clk5 reaches the right
// sector only. The registers form pipelines of four; those of clock c gather around
// a home column of the clock, a tenth of them inverted. Each register tries the sites
// of a LAB drawn near its home in order and takes the first that can_place accepts;
// a refusal of the region (outside the clock's region, no rowclock left) sends it on
// to the next LAB. Then commit_clock_routing routes every placed register, a few
// registers move to a free rowclock of their region (move_iterm_to_rowclock, which
// takes the inputs sharing their branch along), and every clock input's routing is
// checked from the routing database: reached from its own clock's source, through a
// rowclock of its LAB's region, over edges of the route graph.
#include "placer_demo_hipi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cdb_re_routing_modifier.h"
#include "clock_routing_builder.h"
#include "device_builder.h"
#include "lchip_hipi_manager.h"
#include "msg.h"
#include "netlist_builder.h"
#include "place_db.h"
#include "zhd_partition.h"

namespace {

constexpr int CLOCKS = 6;
constexpr int ROWS = 24;
constexpr int REGION_WIDTH = 8, REGION_HEIGHT = 4;
constexpr int ROWCLOCKS_PER_REGION = 4;
constexpr int SITES_PER_LAB = 8;
constexpr int PIPELINE_STAGES = 4;
constexpr int LABS_PER_REGISTER = 32;  // LABs a register tries before it stays unplaced
constexpr int MOVES = 6;

using CONFLICT = LCHIP_HIPI_CONFLICT;
using SYSTEM_CLOCK = std::chrono::steady_clock;

double seconds_since(SYSTEM_CLOCK::time_point start) {
    return std::chrono::duration<double>(SYSTEM_CLOCK::now() - start).count();
}

// Enough LAB columns (in whole regions) for about three sites per register.
int columns_for(int registers) {
    const int labs = (registers * 3 + SITES_PER_LAB - 1) / SITES_PER_LAB;
    const int columns = (labs + ROWS - 1) / ROWS;
    return std::max(2, (columns + REGION_WIDTH - 1) / REGION_WIDTH) * REGION_WIDTH;
}

DEVICE_DESCRIPTION build_device(int columns) {
    using MUX = DEVICE_BUILDER::HIPI_MUX;
    using PATH = DEVICE_BUILDER::FANIN_PATH;
    DEVICE_BUILDER::HIPI_SITE delay{MUX::DELAY_FANINS, 1};
    delay.sel_fanins[0] = {PATH::DELAY_CHAIN, 2, 0};
    delay.sel_fanins[1] = {PATH::BYPASS, 2, 1};
    // Site i of a LAB-clock-fed kind takes the element of LAB clock i % 2.
    const std::vector<DEVICE_BUILDER::HIPI_SITE> layout = {
        {MUX::LAB_CLOCK_FED, 0}, {MUX::LAB_CLOCK_FED, 1}, {MUX::PMUX_PAIR, 1},
        {MUX::PMUX_PAIR_0, 0},   {MUX::PMUX_PAIR_1, 1},   {MUX::PMUX, 0},
        {MUX::CHAIN, 1, DEV_ELEMENT_NONE, 2, 2},          delay};
    return DEVICE_BUILDER(columns, ROWS)
        .family(DEV_FAMILY_KW28)
        .rowclock_regions(REGION_WIDTH, REGION_HEIGHT)
        .sectors(columns / 2, ROWS)
        .rowclocks_per_region(ROWCLOCKS_PER_REGION)
        .spine_taps_per_sector(CLOCKS)
        .hipi_sites_per_lab(SITES_PER_LAB)
        .hipi_site_layout(layout)
        .lab_sublocation_blocks()
        .lab_clock_taps()
        .hipi_clocks_from_every_tapoff()
        .build();
}

// The flow design: the netlist, its chip entry with the clocks routed to their spine
// taps, and the top partition.
struct HIPI_DEMO_DESIGN {
    const DEVICE_DESCRIPTION& dev;
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER builder{netlist};
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;
    std::vector<CDB_ATOM_OTERM*> clocks;
    std::vector<CDB_ATOM_NODE*> registers;
    std::vector<int> clock_of;  // per register
    CDB_ATOM_OTERM* right_sector_clock = nullptr;

    HIPI_DEMO_DESIGN(const DEVICE_DESCRIPTION& device, int count, std::mt19937& rng) : dev(device) {
        auto routing = std::make_unique<CDB_RE_ROUTING>(dev.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), dev.family);
        ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
        design.set_chip_db_entry(chip.get());
        design.add_partition("top", nullptr, &netlist);
        PLACE_DB::get().set_netlist(&netlist);

        for (int c = 0; c < CLOCKS; ++c) clocks.push_back(builder.global_clock("clk" + std::to_string(c)));
        right_sector_clock = clocks.back();
        route_clocks_to_spine_taps(chip->get_routing(), dev,
                                   std::vector<const CDB_ATOM_OTERM*>(clocks.begin(), clocks.end() - 1));
        route_to_right_sector(right_sector_clock, CLOCKS - 1);

        // The registers of each clock form pipelines clk<c>_p<i> of up to 4 stages (chains
        // of hipi registers, stage k named clk<c>_p<i>_<k>); the clocks take turns.
        std::vector<std::vector<CDB_ATOM_NODE*>> of_clock(CLOCKS);
        for (int c = 0; c < CLOCKS; ++c) {
            const int length = (count + CLOCKS - 1 - c) / CLOCKS;
            for (int first = 0; first < length; first += PIPELINE_STAGES) {
                const std::string name =
                    clocks[std::size_t(c)]->get_my_node()->get_name() + "_p" + std::to_string(first / PIPELINE_STAGES);
                for (CDB_ATOM_NODE* reg :
                     builder.hipi_register_chain(name, std::min(PIPELINE_STAGES, length - first), nullptr))
                    of_clock[std::size_t(c)].push_back(reg);
            }
        }
        std::bernoulli_distribution inverted(0.1);
        for (int r = 0; r < count; ++r) {
            const int c = r % CLOCKS;
            CDB_ATOM_NODE* reg = of_clock[std::size_t(c)][std::size_t(r / CLOCKS)];
            builder.clock(clocks[std::size_t(c)], reg)->set_inverted(inverted(rng));
            registers.push_back(reg);
            clock_of.push_back(c);
        }
    }
    ~HIPI_DEMO_DESIGN() {
        PLACE_DB::reset();
        ZHD_ROOT::get().reset();
    }

    // The clock through its global clock driver to the spine tap of the right sector alone.
    void route_to_right_sector(const CDB_ATOM_OTERM* clock, int index) {
        CDB_RE_ROUTING_MODIFIER modifier(chip->get_routing(), "spine_tap_routing");
        const int source = modifier.insert_source(clock);
        const int gclk = modifier.append_child(source, int(dygr_node_of_gid(dev.global_clocks[std::size_t(index)])));
        const unsigned tap = dev.sectors.back().routing_gids[std::size_t(index)];
        modifier.insert_virtual_sink(modifier.append_child(gclk, int(dygr_node_of_gid(tap))));
    }

    static CDB_ATOM_ITERM* clock_input(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_CLK, 0); }
};

// ---------------------------------------------------------------- placement

struct PLACEMENT {
    std::vector<int> lab_of;  // per register, -1 when unplaced
    int placed = 0;
    long refused[CONFLICT::NO_CONFLICT + 1] = {};  // NO_CONFLICT: the site holds that clock already
    bool consistent = true;                         // place agreed with every can_place
};

// A LAB near the clock's home column, on any row.
int pick_lab(const DEVICE_DESCRIPTION& dev, int clock, std::mt19937& rng) {
    const double spacing = double(dev.width) / (CLOCKS - 1);
    const double home = clock == CLOCKS - 1 ? dev.width * 0.6 : (clock + 0.5) * spacing;
    std::normal_distribution<double> column(home, spacing * 0.8);
    const int x = std::clamp(int(std::lround(column(rng))), 0, dev.width - 1);
    const int y = std::uniform_int_distribution<int>(0, dev.height - 1)(rng);
    return dev.lab_index_at[std::size_t(x + y * dev.width)];
}

PLACEMENT place_registers(HIPI_DEMO_DESIGN& d, LCHIP_HIPI_MANAGER& manager, std::mt19937& rng) {
    PLACEMENT p;
    p.lab_of.assign(d.registers.size(), -1);
    for (std::size_t r = 0; r < d.registers.size(); ++r) {
        CDB_ATOM_NODE* reg = d.registers[r];
        CDB_ATOM_OTERM* clock = d.clocks[std::size_t(d.clock_of[r])];
        const bool inverted = HIPI_DEMO_DESIGN::clock_input(reg)->is_inverted();
        for (int attempt = 0; attempt < LABS_PER_REGISTER && p.lab_of[r] < 0; ++attempt) {
            const int lab = pick_lab(d.dev, d.clock_of[r], rng);
            for (unsigned site : d.dev.labs[std::size_t(lab)].hipi_sites) {
                const auto [legal, conflict] = manager.can_place(site, clock, inverted, /*strict=*/true);
                if (!legal) {
                    ++p.refused[conflict];
                    // The region refuses the clock at every site of the LAB.
                    if (conflict == CONFLICT::OUTSIDE_OF_CLOCK_REGION || conflict == CONFLICT::ROWCLOCK_OVERUSE) break;
                    continue;
                }
                p.consistent = manager.place(site, clock, inverted, /*strict=*/true) && p.consistent;
                d.builder.place(reg, site);
                p.lab_of[r] = lab;
                ++p.placed;
                break;
            }
        }
    }
    return p;
}

// ---------------------------------------------------------------- the routing check

// Counts of placed registers' clock inputs.
struct ROUTING_CHECK {
    int reached = 0;  // from its own clock's source, through one rowclock, of its region, over real edges
    int unrouted = 0;
    int other_source = 0;      // its tree starts at another term
    int foreign_rowclock = 0;  // not exactly one rowclock above it, or one of another region
    int false_edges = 0;       // a parent and its child are no edge of the route graph
};

bool is_route_graph_edge(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to) {
    for (auto it = route_info->begin_fanin_gids(to), end = route_info->end_fanin_gids(to); it != end; ++it)
        if ((*it).from == from) return true;
    return false;
}

// The rowclock region of each rowclock gid.
std::map<unsigned, int> rowclock_regions(const DEVICE_DESCRIPTION& dev) {
    std::map<unsigned, int> region_of;
    for (std::size_t r = 0; r < dev.rowclock_regions.size(); ++r)
        for (unsigned gid : dev.rowclock_regions[r].routing_gids) region_of[gid] = int(r);
    return region_of;
}

ROUTING_CHECK check_routing(const HIPI_DEMO_DESIGN& d, const PLACEMENT& p) {
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    const DYGR_ROUTE_INFO* route_info = d.dev.route_info;
    const std::map<unsigned, int> region_of = rowclock_regions(d.dev);
    ROUTING_CHECK check;
    for (std::size_t r = 0; r < d.registers.size(); ++r) {
        if (p.lab_of[r] < 0) continue;
        const CDB_ATOM_ITERM* input = HIPI_DEMO_DESIGN::clock_input(d.registers[r]);
        const int sink = routing.get_iterm_node(input);
        if (sink == -1) {
            ++check.unrouted;
            continue;
        }
        const int root = lchip_get_routing_root(routing, sink);
        const int root_entry = root == -1 ? -1 : routing.get_entry(root);
        const bool own_source = root_entry >= 0 && routing.port_info[std::size_t(root_entry)].is_output_atom_port() &&
                                routing.ports[std::size_t(root_entry)].oterm == input->get_source(CDB_TRAVERSE_LEAVES);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = d.dev.labs[std::size_t(p.lab_of[r])];
        const int region = d.dev.rowclock_region_at(lab.x, lab.y);
        std::vector<int> regions_above;  // of the rowclocks above the input
        bool real_edges = true;
        for (int n = sink; n != -1; n = routing.get_parent(n)) {
            const int entry = routing.get_entry(n), parent = routing.get_parent(n);
            if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
            if (const auto it = region_of.find(unsigned(entry)); it != region_of.end())
                regions_above.push_back(it->second);
            const int parent_entry = parent == -1 ? -1 : routing.get_entry(parent);
            if (CDB_RE_ROUTING::is_routing_element(parent_entry))
                real_edges = real_edges && is_route_graph_edge(route_info, unsigned(parent_entry), unsigned(entry));
        }
        const bool own_rowclock = regions_above.size() == 1 && regions_above[0] == region;
        check.other_source += !own_source;
        check.foreign_rowclock += !own_rowclock;
        check.false_edges += !real_edges;
        check.reached += own_source && own_rowclock && real_edges;
    }
    return check;
}

bool print_check(const char* when, const ROUTING_CHECK& check, int placed) {
    std::printf("routing check %s: %d of %d clock inputs reached from their own clock's source through one rowclock, "
                "of their region, over route-graph edges\n",
                when, check.reached, placed);
    if (check.unrouted) std::printf("  UNROUTED: %d\n", check.unrouted);
    if (check.other_source) std::printf("  ROUTED FROM ANOTHER SOURCE: %d\n", check.other_source);
    if (check.foreign_rowclock)
        std::printf("  NOT BELOW EXACTLY ONE ROWCLOCK, OF THEIR REGION: %d\n", check.foreign_rowclock);
    if (check.false_edges) std::printf("  ROUTING OVER A NON-EDGE OF THE ROUTE GRAPH: %d\n", check.false_edges);
    return check.reached == placed;
}

// ---------------------------------------------------------------- rowclock moves

// The reason of a refused move, from the debug line the manager writes.
std::string refusal_reason() {
    static const std::string marker = "refused: ";
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        if (const std::size_t at = line.text.find(marker); at != std::string::npos)
            return line.text.substr(at + marker.size());
    return "no reason given";
}

// Moves a few routed registers, in random order, to a free rowclock of their region.
// Returns false when a moved input is not below its new rowclock, or a refused move
// took an input off its rowclock.
bool move_registers(const HIPI_DEMO_DESIGN& d, const PLACEMENT& p, LCHIP_HIPI_MANAGER& manager, std::mt19937& rng) {
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < d.registers.size(); ++r)
        if (p.lab_of[r] >= 0) order.push_back(r);
    std::shuffle(order.begin(), order.end(), rng);
    const std::map<unsigned, int> region_of = rowclock_regions(d.dev);
    auto index_of = [&](unsigned gid) { return d.dev.route_info->get_dygr_route_element(gid)->get_index(); };
    std::printf("\nrowclock moves (move_iterm_to_rowclock to a free rowclock of the region):\n");
    int moved = 0, refused = 0;
    bool sound = true;
    for (std::size_t k = 0; k < order.size() && moved < MOVES; ++k) {
        const CDB_ATOM_NODE* reg = d.registers[order[k]];
        CDB_ATOM_ITERM* input = HIPI_DEMO_DESIGN::clock_input(reg);
        const unsigned from = manager.get_routed_rowclock(input).first;
        if (from == DEV_ILLEGAL_GLOBAL_ID) continue;
        const std::vector<unsigned>& unused = manager.get_unused_rowclocks(from);
        if (unused.empty()) continue;
        const unsigned to = unused[std::size_t(std::uniform_int_distribution<int>(0, int(unused.size()) - 1)(rng))];
        MSG_CHANNEL::instance().clear_lines();
        const std::vector<const CDB_ATOM_ITERM*> rerouted = manager.move_iterm_to_rowclock(input, to);
        const unsigned now = manager.get_routed_rowclock(input).first;
        if (now != to) {
            ++refused;
            std::printf("  %-12s region %2d: rowclock %d -> %d refused (%s)%s\n", reg->get_name().c_str(),
                        region_of.at(from), index_of(from), index_of(to), refusal_reason().c_str(),
                        now == from ? "" : ", BUT THE INPUT LEFT ITS ROWCLOCK");
            sound = sound && now == from;
            continue;
        }
        ++moved;
        int along = 0;
        for (const CDB_ATOM_ITERM* other : rerouted) {
            if (other == input) continue;
            ++along;
            sound = sound && manager.get_routed_rowclock(other).first == to;
        }
        std::printf("  %-12s region %2d: rowclock %d -> %d, ", reg->get_name().c_str(), region_of.at(from),
                    index_of(from), index_of(to));
        if (along == 0)
            std::printf("moved alone\n");
        else
            std::printf("%d input%s sharing its branch moved along\n", along, along == 1 ? "" : "s");
    }
    MSG_CHANNEL::instance().clear_lines();
    std::printf("%d moves made, %d refused\n", moved, refused);
    if (!sound) std::printf("A MOVED INPUT IS NOT BELOW ITS NEW ROWCLOCK\n");
    return sound;
}

}  // namespace

bool run_hipi_phase(int registers, unsigned seed) {
    const auto start = SYSTEM_CLOCK::now();
    std::mt19937 rng(seed);
    DMGR_UTILITY::reset();
    const DEVICE_DESCRIPTION dev = build_device(columns_for(registers));
    bool all_routed = false;
    {
        HIPI_DEMO_DESIGN d(dev, registers, rng);
        std::printf("\nhipi phase: device %d x %d LABs, %zu rowclock regions of %d rowclocks, %zu sectors, %zu hipi "
                    "sites; %d hipi registers over %d global clocks (%s reaches the right sector only)\n",
                    dev.width, dev.height, dev.rowclock_regions.size(), ROWCLOCKS_PER_REGION, dev.sectors.size(),
                    dev.labs.size() * SITES_PER_LAB, registers, CLOCKS,
                    d.right_sector_clock->get_my_node()->get_name().c_str());
        LCHIP_HIPI_MANAGER manager(d.chip.get());
        manager.initialize(/*place_all=*/false, /*seed_top_level_ports=*/false, /*seed_per_branch=*/false,
                           /*allow_retiming=*/false, /*use_local_source=*/false);

        const auto placement_start = SYSTEM_CLOCK::now();
        const PLACEMENT p = place_registers(d, manager, rng);
        std::printf("registers placed %d of %d in %.3f s (%d found no site in %d LABs)\n", p.placed, registers,
                    seconds_since(placement_start), registers - p.placed, LABS_PER_REGISTER);
        std::printf("can_place refusals by conflict type:\n");
        for (int type = 0; type < CONFLICT::NO_CONFLICT; ++type)
            std::printf("  %-38s %ld\n", CONFLICT::describe_conflict_type(CONFLICT::TYPE(type)), p.refused[type]);
        std::printf("  %-38s %ld\n", "site holds that clock already (merge)", p.refused[CONFLICT::NO_CONFLICT]);
        const std::size_t conflicts = manager.get_illegal_hipi_re_gids().size();
        std::printf("conflicts listed after placement: %zu\n", conflicts);
        if (!p.consistent) std::printf("PLACE REFUSED A PLACEMENT CAN_PLACE ACCEPTED\n");

        const auto routing_start = SYSTEM_CLOCK::now();
        manager.commit_clock_routing();
        const double routing_seconds = seconds_since(routing_start);
        const ROUTING_CHECK first = check_routing(d, p);
        std::printf("\ncommit_clock_routing: %d of %d placed registers routed in %.3f s\n",
                    p.placed - first.unrouted, p.placed, routing_seconds);
        const bool routed = print_check("after the pass", first, p.placed);

        const bool moves_sound = move_registers(d, p, manager, rng);
        const bool still_routed = print_check("after the moves", check_routing(d, p), p.placed);
        all_routed = p.consistent && conflicts == 0 && routed && moves_sound && still_routed;
        std::printf("hipi phase took %.2f s\n", seconds_since(start));
    }
    std::printf("\n%s\n", all_routed ? "every hipi clock routed" : "SOME HIPI CLOCK NOT ROUTED");
    return all_routed;
}
