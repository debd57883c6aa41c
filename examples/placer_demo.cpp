// placer_demo: a small simulated-annealing placer on a synthetic device. It asks
// LCHIP_MANAGER, and nothing else, whether a move is legal: every trial is
// unplace_block, can_place_block, then place_block at the new or the old location.
//
// The netlist has a few hundred LABs whose registers use global clocks drawn from
// clock groups; nets tie LABs mostly within a group, sometimes across groups. A
// rowclock region has 6 rowclocks, so a region can hold about one group's clocks:
// moves that bring a foreign group's clock into a full region are refused by the
// rowclock check. Some LABs carry a region constraint; DSP and RAM columns refuse
// LABs by type; moves near the border leave the chip.
//
// After placement the best copy's placement is written into the netlist (each
// atom's location), the design gets its chip entry with every global clock routed
// to its spine taps, and lchip_route_rowclocks routes every clock on through the
// rowclocks to the registers' clock ports; the demo prints the rowclocks each
// region gives its clocks and checks that every clock destination is reached.
//
// With --hipi, a hipi phase follows on a device of its own (placer_demo_hipi.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "clock_routing_builder.h"
#include "cut_clock_region_lookup.h"
#include "device_builder.h"
#include "lchip_manager.h"
#include "lchip_rowclock_routing.h"
#include "msg.h"
#include "netlist_builder.h"
#include "placer_demo_hipi.h"
#include "zhd_partition.h"

namespace {

struct OPTIONS {
    int width = 40;
    int height = 30;
    int clocks = 30;
    int labs = 300;
    int copies = 1;
    unsigned seed = 1;
    int moves_per_lab = 400;
    int hipi = 0;  // hipi registers of the hipi phase; 0: no hipi phase
};

void usage() {
    std::puts(
        "usage: placer_demo [--width W] [--height H] [--clocks N] [--labs L] [--copies C]\n"
        "                   [--seed S] [--moves-per-lab M] [--hipi R]\n"
        "  W x H     device grid (default 40 x 30), tiled by 12 rowclock regions of 6 rowclocks\n"
        "  N         global clocks (default 30, at most 64), in groups of 5\n"
        "  L         LABs to place (default 300)\n"
        "  C         device copies (default 1): one independent annealing run per copy\n"
        "  S         random seed (default 1)\n"
        "  M         trial moves per LAB and copy (default 400)\n"
        "  R         hipi registers of the hipi phase, run after the LAB phases on a device of its own\n"
        "            (default 0: no hipi phase)");
}

bool parse(int argc, char** argv, OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "placer_demo: %s needs a value\n", arg.c_str());
            return false;
        }
        const int value = std::atoi(argv[++i]);
        if (arg == "--width") o.width = value;
        else if (arg == "--height") o.height = value;
        else if (arg == "--clocks") o.clocks = value;
        else if (arg == "--labs") o.labs = value;
        else if (arg == "--copies") o.copies = value;
        else if (arg == "--seed") o.seed = unsigned(value);
        else if (arg == "--moves-per-lab") o.moves_per_lab = value;
        else if (arg == "--hipi") o.hipi = value;
        else {
            std::fprintf(stderr, "placer_demo: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (o.width < 8 || o.height < 6 || o.clocks < 1 || o.labs < 1 || o.copies < 1 || o.moves_per_lab < 1) {
        std::fprintf(stderr, "placer_demo: sizes must be at least 8 x 6, counts at least 1\n");
        return false;
    }
    if (o.hipi < 0 || o.hipi > 100000) {
        std::fprintf(stderr, "placer_demo: --hipi takes 0 to 100000 registers\n");
        return false;
    }
    if (o.clocks > 64) {
        std::fprintf(stderr, "placer_demo: at most 64 global clocks (one spine tap each per sector)\n");
        return false;
    }
    return true;
}

constexpr int CLOCK_GROUP = 5;

// The design: LAB contents and nets over LAB indexes.
struct DESIGN {
    CDB_ATOM_NETLIST netlist;
    std::vector<const CDB_ATOM_OTERM*> clocks;
    std::vector<std::vector<CDB_ATOM_NODE*>> lab_atoms;
    std::vector<int> lab_group;
    std::vector<bool> lab_constrained;        // has a region constraint
    std::vector<std::vector<int>> nets;       // LAB indexes
    std::vector<std::vector<int>> nets_of_lab;
};

void build_design(DESIGN& design, const OPTIONS& o, std::mt19937& rng) {
    NETLIST_BUILDER b(design.netlist);
    std::vector<CDB_ATOM_OTERM*> clocks;
    for (int c = 0; c < o.clocks; ++c) clocks.push_back(b.global_clock("clk" + std::to_string(c)));
    design.clocks.assign(clocks.begin(), clocks.end());
    const int groups = std::max(1, o.clocks / CLOCK_GROUP);
    for (int l = 0; l < o.labs; ++l) {
        const int group = l % groups;
        const int first = group * CLOCK_GROUP;
        const int in_group = std::min(CLOCK_GROUP, o.clocks - first);
        std::vector<CDB_ATOM_NODE*> atoms;
        const int registers = 2 + int(rng() % 3);
        const int clocks_used = 1 + int(rng() % 2);
        const int base = int(rng() % unsigned(in_group));
        for (int r = 0; r < registers; ++r) {
            CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "lab" + std::to_string(l) + "_ff" + std::to_string(r));
            b.clock(clocks[size_t(first + (base + r % clocks_used) % in_group)], ff);
            atoms.push_back(ff);
        }
        design.lab_atoms.push_back(std::move(atoms));
        design.lab_group.push_back(group);
        design.lab_constrained.push_back(rng() % 10 == 0);
    }
    design.nets_of_lab.resize(size_t(o.labs));
    for (int l = 0; l < o.labs; ++l) {
        // Two nets per LAB: one inside its group, one to any LAB.
        for (int k = 0; k < 2; ++k) {
            int other = int(rng() % unsigned(o.labs));
            if (k == 0) other = other - other % groups + design.lab_group[size_t(l)];
            if (other >= o.labs || other == l) continue;
            design.nets_of_lab[size_t(l)].push_back(int(design.nets.size()));
            design.nets_of_lab[size_t(other)].push_back(int(design.nets.size()));
            design.nets.push_back({l, other});
        }
    }
}

// Why the library refused a location, from the line can_place_block writes when verbose.
enum REASON { BOUNDS, OCCUPANCY, TYPE, REGION, ROWCLOCK, OTHER, NUM_REASONS };
const char* const REASON_NAMES[NUM_REASONS] = {"bounds", "occupancy", "type", "region", "rowclock", "other"};

REASON refusal_reason(const LCHIP_MANAGER& manager, int id, std::pair<int, int> at, int device) {
    MSG_CHANNEL& channel = MSG_CHANNEL::instance();
    channel.clear_lines();
    manager.can_place_block(id, at, /*hipi=*/false, device, /*verbose=*/true);
    REASON reason = OTHER;
    for (const MSG_LINE& line : channel.lines()) {
        const std::string& t = line.text;
        if (t.find("chip bounds check failed") != std::string::npos) reason = BOUNDS;
        else if (t.find("check occupied location failed") != std::string::npos) reason = OCCUPANCY;
        else if (t.find("check type constraint failed") != std::string::npos) reason = TYPE;
        else if (t.find("check lab region failed") != std::string::npos) reason = REGION;
        else if (t.find("check rowclk constraint failed") != std::string::npos) reason = ROWCLOCK;
    }
    channel.clear_lines();
    return reason;
}

struct RUN {
    std::vector<int> ids;  // block id of each LAB on this copy
    std::vector<std::pair<int, int>> where;
    long tried = 0, accepted = 0, rejected = 0;  // rejected: legal but not taken by the annealer
    long refused[NUM_REASONS] = {};
    double initial_cost = 0, cost = 0;
};

double net_cost(const DESIGN& design, const RUN& run, int net) {
    int xlo = 1 << 30, xhi = -1, ylo = 1 << 30, yhi = -1;
    for (int l : design.nets[size_t(net)]) {
        const auto [x, y] = run.where[size_t(l)];
        xlo = std::min(xlo, x), xhi = std::max(xhi, x), ylo = std::min(ylo, y), yhi = std::max(yhi, y);
    }
    return double(xhi - xlo + yhi - ylo);
}

double lab_cost(const DESIGN& design, const RUN& run, int lab) {
    double total = 0;
    for (int net : design.nets_of_lab[size_t(lab)]) total += net_cost(design, run, net);
    return total;
}

// First fit in scan order, group by group, so that every region starts legal.
bool initial_placement(LCHIP_MANAGER& manager, const DESIGN& design, RUN& run, int device,
                       const DEVICE_DESCRIPTION& dev) {
    std::vector<int> order(design.lab_atoms.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return design.lab_group[size_t(a)] < design.lab_group[size_t(b)]; });
    // Scan region by region so that a group fills whole regions before the next starts.
    std::vector<std::pair<int, int>> scan;
    for (const auto& region : dev.rowclock_regions)
        for (int y = region.box.y_lo; y <= region.box.y_hi; ++y)
            for (int x = region.box.x_lo; x <= region.box.x_hi; ++x) scan.emplace_back(x, y);
    size_t cursor = 0;
    for (int lab : order) {
        bool placed = false;
        for (size_t k = 0; k < scan.size() && !placed; ++k) {
            const auto at = scan[(cursor + k) % scan.size()];
            if (manager.place_block(run.ids[size_t(lab)], at, /*hipi=*/false, device, /*verbose=*/false)) {
                run.where[size_t(lab)] = at;
                cursor = (cursor + k + 1) % scan.size();
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

double total_cost(const DESIGN& design, const RUN& run) {
    double total = 0;
    for (size_t net = 0; net < design.nets.size(); ++net) total += net_cost(design, run, int(net));
    return total;
}

void anneal(LCHIP_MANAGER& manager, const DESIGN& design, RUN& run, int device, const OPTIONS& o,
            std::mt19937& rng) {
    const int labs = int(run.ids.size());
    run.initial_cost = run.cost = total_cost(design, run);
    const long total_moves = long(o.moves_per_lab) * labs;
    const int steps = 50;
    double temperature = 8.0;
    std::uniform_real_distribution<double> unit(0, 1);
    for (int step = 0; step < steps; ++step, temperature *= 0.9) {
        const int radius = std::max(2, int(std::max(o.width, o.height) * (1.0 - double(step) / steps) / 3));
        for (long m = 0; m < total_moves / steps; ++m) {
            const int lab = int(rng() % unsigned(labs));
            const int id = run.ids[size_t(lab)];
            const auto from = run.where[size_t(lab)];
            const std::pair<int, int> to{from.first + int(rng() % unsigned(2 * radius + 1)) - radius,
                                         from.second + int(rng() % unsigned(2 * radius + 1)) - radius};
            if (to == from) continue;
            ++run.tried;
            manager.unplace_block(id, device);
            if (!manager.can_place_block(id, to, /*hipi=*/false, device, /*verbose=*/false)) {
                ++run.refused[refusal_reason(manager, id, to, device)];
                manager.place_block(id, from, /*hipi=*/false, device, /*verbose=*/false);
                continue;
            }
            const double before = lab_cost(design, run, lab);
            run.where[size_t(lab)] = to;
            const double delta = lab_cost(design, run, lab) - before;
            if (delta <= 0 || unit(rng) < std::exp(-delta / temperature)) {
                manager.place_block(id, to, /*hipi=*/false, device, /*verbose=*/false);
                run.cost += delta;
                ++run.accepted;
            } else {
                run.where[size_t(lab)] = from;
                manager.place_block(id, from, /*hipi=*/false, device, /*verbose=*/false);
                ++run.rejected;
            }
        }
    }
}

// The rowclocks above a routing node, up to its root.
std::vector<unsigned> rowclocks_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    std::vector<unsigned> rowclocks;
    for (int n = node; n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry) && route_info->is_rowclock_gid(unsigned(entry)))
            rowclocks.push_back(unsigned(entry));
    }
    return rowclocks;
}

// The clock at the root of a routing node's tree, null when the root is no clock's.
const CDB_ATOM_OTERM* root_clock(const CDB_RE_ROUTING& routing, int node) {
    const int root = lchip_get_routing_root(routing, node);
    const int entry = root == -1 ? -1 : routing.get_entry(root);
    if (entry < 0 || !routing.port_info[size_t(entry)].is_output_atom_port()) return nullptr;
    return routing.ports[size_t(entry)].oterm;
}

// Places the atoms where the run put their LABs, routes the clocks to their spine
// taps and then through rowclocks to every register, prints the rowclocks each
// region gives its clocks, and checks every clock destination: it hangs below
// exactly one rowclock, of its own region, in its own clock's tree.
bool route_clocks(DESIGN& design, const DEVICE_DESCRIPTION& dev, const RUN& run) {
    NETLIST_BUILDER builder(design.netlist);
    for (size_t l = 0; l < design.lab_atoms.size(); ++l)
        for (CDB_ATOM_NODE* atom : design.lab_atoms[l])
            builder.place(atom, dev.lab_at(run.where[l].first, run.where[l].second)->block);
    auto routing = std::make_unique<CDB_RE_ROUTING>(dev.route_info);
    routing->attach_atom_netlist(&design.netlist);
    route_clocks_to_spine_taps(*routing, dev, design.clocks);
    CDB_CHIP_DB_ENTRY entry(&design.netlist, std::move(routing), dev.family);
    ZHD_ROOT::get().create_design("").set_chip_db_entry(&entry);

    const auto start = std::chrono::steady_clock::now();
    lchip_route_rowclocks(&entry, /*read_rcf=*/false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const CDB_RE_ROUTING& r = entry.get_routing();
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(dev.place_info, dev.route_info, DYGR_CLOCK_REGION_ROWCLOCK, dev.family);
    // Region -> (rowclock index -> clock).
    std::vector<std::map<int, std::string>> used(size_t(lookup.num_clock_region_ids()));
    int routed_nodes = 0;
    for (int n : r.nodes()) {
        const int entry_value = r.get_entry(n);
        routed_nodes += CDB_RE_ROUTING::is_routing_element(entry_value);
        if (!CDB_RE_ROUTING::is_routing_element(entry_value) || !dev.route_info->is_rowclock_gid(unsigned(entry_value)))
            continue;
        const unsigned gid = unsigned(entry_value);
        const CDB_ATOM_OTERM* clock = root_clock(r, n);
        used[size_t(lookup.get_clock_region(gid, dev.route_info))][dev.route_info->get_dygr_route_element(gid)->get_index()] =
            clock ? clock->get_my_node()->get_name() : "?";
    }
    std::printf("\nclock routing: rowclocks per region (index: clock)\n");
    for (size_t region = 0; region < used.size(); ++region) {
        std::printf("  region %2zu:", region);
        for (const auto& [index, clock] : used[region]) std::printf(" %d:%s", index, clock.c_str());
        std::printf("\n");
    }
    long sinks = 0, reached = 0;
    for (size_t l = 0; l < design.lab_atoms.size(); ++l) {
        const short region = lookup.get_clock_region(run.where[l].first, run.where[l].second);
        for (const CDB_ATOM_NODE* atom : design.lab_atoms[l]) {
            const CDB_ATOM_ITERM* clock_input = atom->get_input_term_by_type(DB_PORT_CLK);
            ++sinks;
            const int node = r.get_iterm_node(clock_input);
            if (node == -1) continue;
            const std::vector<unsigned> above = rowclocks_above(r, dev.route_info, node);
            reached += above.size() == 1 && lookup.get_clock_region(above[0], dev.route_info) == region &&
                       root_clock(r, node) == clock_input->get_source(CDB_TRAVERSE_LEAVES);
        }
    }
    std::printf("%ld of %ld clock destinations reached through their clock's rowclock of their region; "
                "%d routing elements; lchip_route_rowclocks took %.3f s\n",
                reached, sinks, routed_nodes, seconds);
    ZHD_ROOT::get().reset();
    return reached == sinks;
}

// The LAB phases: placement and annealing on every device copy, the region recount
// and the clock routing of the best copy; true when every check passed.
bool run_lab_phases(const OPTIONS& o) {
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 rng(o.seed);

    const DEVICE_DESCRIPTION dev = DEVICE_BUILDER(o.width, o.height)
                                       .columns("LLMLDLLLLR")
                                       .rowclock_regions((o.width + 3) / 4, (o.height + 2) / 3)
                                       .rowclocks_per_region(6)
                                       .spine_taps_per_sector(o.clocks)
                                       .build();
    DESIGN design;
    build_design(design, o, rng);

    // A block sits on one copy at a time, so every copy gets its own copy of each LAB.
    LCHIP_MANAGER manager;
    std::vector<RUN> runs(size_t(o.copies));
    for (RUN& run : runs) {
        for (size_t l = 0; l < design.lab_atoms.size(); ++l) {
            LBLK_LAB lab(design.lab_atoms[l]);
            if (design.lab_constrained[l]) {
                // Constrained LABs stay in the left half of the device.
                lab.set_region_bbox_union({ZTL::BBOX<2, short>(0, 0, short(o.width / 2 - 1), short(o.height - 1))});
            }
            run.ids.push_back(manager.add_lab_copy(lab));
        }
        run.where.assign(design.lab_atoms.size(), {-1, -1});
        std::string capacity_message;
        if (&run == &runs.front() && !manager.check_capacity(&capacity_message)) {
            std::printf("%s", capacity_message.c_str());
            return false;
        }
    }
    CDB_RE_ROUTING routing;
    manager.initialize_devices(&design.netlist, routing, true, o.copies, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);

    std::printf("device %d x %d, %zu rowclock regions of 6 rowclocks, %zu LAB sites; %d LABs over %d global clocks; "
                "%d device cop%s\n",
                o.width, o.height, dev.rowclock_regions.size(), dev.labs.size(), o.labs, o.clocks, o.copies,
                o.copies == 1 ? "y" : "ies");
    for (int d = 0; d < o.copies; ++d) {
        std::mt19937 copy_rng(o.seed * 7919u + unsigned(d));
        if (!initial_placement(manager, design, runs[size_t(d)], d, dev)) {
            std::printf("copy %d: no legal initial placement found\n", d);
            return false;
        }
        anneal(manager, design, runs[size_t(d)], d, o, copy_rng);
    }

    RUN totals;
    size_t best = 0;
    for (size_t d = 0; d < runs.size(); ++d) {
        totals.tried += runs[d].tried, totals.accepted += runs[d].accepted, totals.rejected += runs[d].rejected;
        for (int r = 0; r < NUM_REASONS; ++r) totals.refused[r] += runs[d].refused[r];
        if (runs[d].cost < runs[best].cost) best = d;
        std::printf("copy %zu: wirelength %.0f after the first-fit start, %.0f after annealing\n", d,
                    runs[d].initial_cost, total_cost(design, runs[d]));
    }
    long refused = 0;
    for (long r : totals.refused) refused += r;
    std::printf("\nmoves tried %ld, accepted %ld, legal but not taken %ld, refused %ld\n", totals.tried,
                totals.accepted, totals.rejected, refused);
    for (int r = 0; r < NUM_REASONS; ++r)
        if (r != OTHER || totals.refused[r]) std::printf("  refused by %-10s %ld\n", REASON_NAMES[r], totals.refused[r]);

    // Recount every region of the best copy from scratch with a fresh counter.
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER counter;
    counter.init(&design.netlist, dev.family, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(dev.place_info, dev.route_info, DYGR_CLOCK_REGION_ROWCLOCK, dev.family);
    counter.set_clock_region_mapping(lookup);
    for (short r = 0; r < lookup.num_clock_region_ids(); ++r)
        counter.set_clock_region_capacity(int(lookup.get_routing_gids(r).size()), r, false);
    counter.set_edge_labs(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::determine_edge_labs(
                              dev.place_info, dev.route_info, dev.family, /*use_cache=*/true, /*dump=*/false),
                          dev.width);
    counter.freeze();
    const RUN& run = runs[best];
    for (size_t l = 0; l < run.ids.size(); ++l) {
        LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS data;
        LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS dedicated;
        for (const CDB_ATOM_NODE* atom : design.lab_atoms[l])
            counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
        counter.commit(data, dedicated, run.where[l].first, run.where[l].second, nullptr, nullptr, /*lock=*/false,
                       /*report=*/false);
    }
    std::printf("\nrowclock regions of copy %zu (count: rowclocks in use as the library counts them;\n"
                "recount: the same from scratch with a fresh counter):\n",
                best);
    std::printf("  region  box                 LABs  count  recount  capacity\n");
    bool all_legal = true;
    const int device = int(best);
    for (short r = 0; r < short(manager.num_clock_region_ids(device)); ++r) {
        int xmin, ymin, xmax, ymax;
        manager.get_clock_region_size(r, &xmin, &ymin, &xmax, &ymax, device);
        int labs_in_region = 0;
        for (const auto& at : run.where) labs_in_region += manager.get_clock_region_id(at.first, at.second, device) == r;
        const auto [count, capacity] = manager.get_count_and_capacity(r, device);
        const int recount = counter.get_count_and_capacity(r).first;
        const bool legal = count <= capacity && recount == count;
        all_legal = all_legal && legal;
        std::printf("  %6d  (%2d,%2d)-(%2d,%2d)   %4d  %5d  %7d  %8d%s\n", r, xmin, ymin, xmax, ymax, labs_in_region,
                    count, recount, capacity, legal ? "" : "  WRONG");
    }
    std::printf("\n%s\n", all_legal ? "every region legal" : "SOME REGION OVER CAPACITY OR MISCOUNTED");
    if (totals.refused[ROWCLOCK] == 0) std::printf("note: no rowclock refusal happened in this run\n");

    const bool all_reached = route_clocks(design, dev, run);
    if (!all_reached) std::printf("SOME CLOCK DESTINATION NOT REACHED\n");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\ntotal time %.2f s\n", seconds);
    return all_legal && all_reached;
}

}  // namespace

int main(int argc, char** argv) {
    OPTIONS o;
    if (!parse(argc, argv, o)) {
        usage();
        return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) ? 0 : 1;
    }
    const bool lab_phases_passed = run_lab_phases(o);
    const bool hipi_phase_passed = o.hipi == 0 || run_hipi_phase(o.hipi, o.seed);
    return lab_phases_passed && hipi_phase_passed ? 0 : 1;
}
