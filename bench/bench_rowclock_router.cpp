// The rowclock router context on chip routings of about 10^4, 10^5 and 10^6
// device nodes (six global clocks routed through every spine tap, rowclock,
// tap-off and LAB clock of synthetic devices):
// - lchip_build_gid_to_re_id_map against the same walk over the live nodes filling
//   a sorted vector of (gid, forest id) pairs with its duplicate check;
// - lchip_build_clock_gid_to_re_id_map against the same two pre-order walks
//   filling such a vector, sorted stably and reduced to the first id of a gid;
// - LCHIP_ROWCLK_ROUTER::initialize (region maps and the plain gid map), alone;
// and the rowclock routing pass (lchip_route_rowclocks) on designs of 10^3 to
// 10^6 clock destinations (16 to 1024 regions, six clocks, every LAB using each),
// whole, and by phase in a replay through the context's members on the same
// iterations: the context's set-up, the reservations of the sources, the routing
// of every destination (route_iterm). Every case is
// registered as "<case>/<impl>"; the binary ends with a table of ours / peer per
// case, the pass's phases per size, and the growth of ours from 10^5 to 10^6.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "a2c.h"
#include "bench_support.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "clock_routing_builder.h"
#include "cut_atom_util.h"
#include "device_builder.h"
#include "lchip_rowclock_router.h"
#include "lchip_rowclock_routing.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

constexpr int CLOCKS = 6;

// ---------------------------------------------------------------- the routing

struct SIZE {
    const char* name;
    int width, height;
};
constexpr SIZE SIZES[] = {{"1e4", 30, 24}, {"1e5", 96, 76}, {"1e6", 300, 240}};

// Clock c: source -> GCLK c -> spine tap c of every sector -> rowclock c of each of
// the sector's regions -> tap-off c of every column -> LAB clock 5 - c of every
// LAB there -> its rowclock buffer. Clocks 0-2 end at one register's clock input
// (their trees are kept whole by the clock map), the other leaves are virtual.
struct CHIP {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    std::unique_ptr<CDB_CHIP_DB_ENTRY> entry;
    int device_nodes = 0;

    explicit CHIP(const SIZE& size) {
        device = DEVICE_BUILDER(size.width, size.height).rowclock_regions(10, 2).sectors(30, 24).spine_taps_per_sector(CLOCKS).build();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routing->attach_atom_netlist(&netlist);
        NETLIST_BUILDER builder(netlist);
        CDB_RE_ROUTING_MODIFIER m(*routing, "bench");
        for (int c = 0; c < CLOCKS; ++c) {
            CDB_ATOM_OTERM* clk = builder.global_clock("clk" + std::to_string(c));
            const CDB_ATOM_ITERM* sink = nullptr;
            if (c < CLOCKS / 2) sink = builder.clock(clk, builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(c)));
            const int gclk = m.append_child(m.insert_source(clk), int(dygr_node_of_gid(device.global_clocks[c])));
            for (std::size_t s = 0; s < device.sectors.size(); ++s) {
                const int tap = m.append_child(gclk, int(dygr_node_of_gid(device.sectors[s].routing_gids[c])));
                for (std::size_t r = 0; r < device.rowclock_regions.size(); ++r) {
                    const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[r];
                    if (region.sector != int(s)) continue;
                    const int rowclock = m.append_child(tap, int(dygr_node_of_gid(region.routing_gids[c])));
                    for (int x = region.box.x_lo; x <= region.box.x_hi; ++x) {
                        const int tapoff = m.append_child(rowclock, int(dygr_node_of_gid(device.tapoff(int(r), x, c))));
                        for (int y = region.box.y_lo; y <= region.box.y_hi; ++y) {
                            const DEVICE_DESCRIPTION::LAB_SITE* lab = device.lab_at(x, y);
                            const int lab_clock = m.append_child(tapoff, int(dygr_node_of_gid(lab->lab_clocks[5 - c])));
                            const int buffer = m.append_child(lab_clock, int(dygr_node_of_gid(lab->rowclk_bufs[5 - c])));
                            if (sink) {
                                m.insert_sink(buffer, sink, false);
                                sink = nullptr;
                            } else {
                                m.insert_virtual_sink(buffer);
                            }
                        }
                    }
                }
            }
        }
        entry = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), device.family);
        ZHD_ROOT::get().create_design("").set_chip_db_entry(entry.get());
        for (int n : entry->get_routing().nodes())
            device_nodes += CDB_RE_ROUTING::is_routing_element(entry->get_routing().get_entry(n));
    }
    const CDB_RE_ROUTING& routing() const { return entry->get_routing(); }
};

// One chip at a time: building the next device ends the current one. The chip
// goes before main returns, while the routing library's statics still live.
std::unique_ptr<CHIP>& chip_slot() {
    static std::unique_ptr<CHIP> chip;
    return chip;
}

struct PASS_DESIGN;
std::unique_ptr<PASS_DESIGN>& pass_slot();

// The size the current fixture (a chip or a pass design) was built for.
const void*& built_for() {
    static const void* built = nullptr;
    return built;
}

void drop_fixtures();

CHIP& chip_of(const SIZE& size) {
    if (built_for() != &size) {
        drop_fixtures();
        chip_slot() = std::make_unique<CHIP>(size);
        built_for() = &size;
    }
    return *chip_slot();
}

// ---------------------------------------------------------------- the peers

using PAIRS = std::vector<std::pair<unsigned, int>>;

void sort_and_check(PAIRS& pairs) {
    std::sort(pairs.begin(), pairs.end());
    const auto twice = std::adjacent_find(pairs.begin(), pairs.end(),
                                          [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != pairs.end()) std::abort();
}

PAIRS plain_peer(const CDB_RE_ROUTING& routing) {
    PAIRS pairs;
    pairs.reserve(std::size_t(routing.get_node_count()));
    for (int n : routing.nodes())
        if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n))) pairs.emplace_back(unsigned(routing.get_entry(n)), n);
    sort_and_check(pairs);
    return pairs;
}

// The clock map's two walks and leaf rule, filling pairs; the first id of a gid stays.
PAIRS clock_peer(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    PAIRS pairs;
    auto element_of = [&](int entry) {
        return CDB_RE_ROUTING::is_routing_element(entry)
                   ? route_info->get_dygr_route_element(unsigned(entry))->get_element_enum()
                   : DEV_ELEMENT_NONE;
    };
    auto clock_leaf = [&](int n) {
        const int entry = routing.get_entry(n);
        if (entry >= 0) {
            if (!routing.port_info[entry].is_input_atom_port()) return false;
            const CDB_ATOM_ITERM* iterm = routing.ports[entry].iterm;
            return iterm->is_global() || CUT_ATOM_UTIL::is_hipi_marked_reg(iterm->get_my_node());
        }
        if (entry == -1) return element_of(routing.get_entry(routing.get_parent(n))) == DEV_ELEMENT_SPINE_TAP;
        return element_of(entry) == DEV_ELEMENT_SPINE_TAP;
    };
    for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root)) {
        if (routing.is_connection(root)) continue;
        const int stop = routing.get_next_after_subtree(root);
        bool whole = false;
        for (int n = root; n != stop && !whole;) {
            const int entry = routing.get_entry(n);
            if (CDB_RE_ROUTING::is_routing_element(entry) && route_info->is_rowclock_gid(unsigned(entry)))
                pairs.emplace_back(unsigned(entry), n);
            const int c = routing.get_first_child(n);
            if (c == -1 && clock_leaf(n)) whole = true;
            n = c != -1 ? c : routing.get_next_after_subtree(n);
        }
        if (!whole) continue;
        for (int n = root; n != stop;) {
            if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n))) pairs.emplace_back(unsigned(routing.get_entry(n)), n);
            const int c = routing.get_first_child(n);
            n = c != -1 ? c : routing.get_next_after_subtree(n);
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                pairs.end());
    return pairs;
}

// ---------------------------------------------------------------- the cases

void plain_ours(benchmark::State& state, const SIZE* size) {
    CHIP& chip = chip_of(*size);
    for (auto _ : state) {
        ZTL::DENSE_HASH_MAP<unsigned, int> map;
        lchip_build_gid_to_re_id_map(chip.routing(), map);
        benchmark::DoNotOptimize(map.size());
    }
    state.counters["device_nodes"] = chip.device_nodes;
}

void plain_sorted_vector(benchmark::State& state, const SIZE* size) {
    CHIP& chip = chip_of(*size);
    for (auto _ : state) benchmark::DoNotOptimize(plain_peer(chip.routing()).size());
}

void clock_ours(benchmark::State& state, const SIZE* size) {
    CHIP& chip = chip_of(*size);
    for (auto _ : state) {
        ZTL::DENSE_HASH_MAP<unsigned, int> map;
        lchip_build_clock_gid_to_re_id_map(chip.device.route_info, chip.device.family, chip.routing(), map);
        benchmark::DoNotOptimize(map.size());
    }
}

void clock_sorted_vector(benchmark::State& state, const SIZE* size) {
    CHIP& chip = chip_of(*size);
    for (auto _ : state) benchmark::DoNotOptimize(clock_peer(chip.routing(), chip.device.route_info).size());
}

void initialize_ours(benchmark::State& state, const SIZE* size) {
    CHIP& chip = chip_of(*size);
    for (auto _ : state) {
        LCHIP_ROWCLK_ROUTER router;
        router.initialize(chip.entry.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, /*incremental=*/false);
        benchmark::DoNotOptimize(router.find_re_id(chip.device.global_clocks[0]));
    }
}

// Both builds give what their peers give.
bool same_answers(const SIZE& size) {
    CHIP& chip = chip_of(size);
    ZTL::DENSE_HASH_MAP<unsigned, int> plain, clock;
    lchip_build_gid_to_re_id_map(chip.routing(), plain);
    lchip_build_clock_gid_to_re_id_map(chip.device.route_info, chip.device.family, chip.routing(), clock);
    auto sorted = [](const ZTL::DENSE_HASH_MAP<unsigned, int>& m) {
        PAIRS pairs(m.begin(), m.end());
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    return sorted(plain) == plain_peer(chip.routing()) && sorted(clock) == clock_peer(chip.routing(), chip.device.route_info);
}

// ---------------------------------------------------------------- the routing pass

struct PASS_SIZE {
    const char* name;
    int width, height, sinks;
};
// Regions of 8 x 4 LABs, sectors of 64 x 32 with six spine taps: 16, 64, 256, 1024 regions.
constexpr PASS_SIZE PASS_SIZES[] = {
    {"1e3", 32, 16, 1000}, {"1e4", 64, 32, 10000}, {"1e5", 128, 64, 100000}, {"1e6", 256, 128, 1000000}};

// Six clocks routed to their spine taps; destination i is a register of LAB
// i % labs clocked by clock (i / labs + LAB number) % 6, so every region sees the
// six clocks and no more.
struct PASS_DESIGN {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    std::vector<const CDB_ATOM_OTERM*> clocks;
    std::vector<const CDB_ATOM_ITERM*> sinks;
    std::unique_ptr<CDB_RE_ROUTING> pristine;
    std::unique_ptr<CDB_CHIP_DB_ENTRY> entry;

    explicit PASS_DESIGN(const PASS_SIZE& size) {
        device = DEVICE_BUILDER(size.width, size.height)
                     .rowclock_regions(8, 4)
                     .sectors(64, 32)
                     .spine_taps_per_sector(CLOCKS)
                     .build();
        NETLIST_BUILDER builder(netlist);
        std::vector<CDB_ATOM_OTERM*> clks;
        for (int c = 0; c < CLOCKS; ++c) clks.push_back(builder.global_clock("clk" + std::to_string(c)));
        clocks.assign(clks.begin(), clks.end());
        const int labs = int(device.labs.size());
        sinks.reserve(std::size_t(size.sinks));
        for (int i = 0; i < size.sinks; ++i) {
            const int lab = i % labs;
            CDB_ATOM_NODE* ff = builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i));
            sinks.push_back(builder.clock(clks[std::size_t((i / labs + lab) % CLOCKS)], ff));
            builder.place(ff, device.labs[std::size_t(lab)].block);
        }
        pristine = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        pristine->attach_atom_netlist(&netlist);
        route_clocks_to_spine_taps(*pristine, device, clocks);
    }
    // The design as the flow step finds it: clocks routed to their spine taps only.
    void reset() {
        entry.reset();
        ZHD_ROOT::get().reset();
        A2C_INTERFACE::reset();
        entry = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::make_unique<CDB_RE_ROUTING>(*pristine), device.family);
        ZHD_ROOT::get().create_design("").set_chip_db_entry(entry.get());
    }
    bool every_sink_routed() const {
        for (const CDB_ATOM_ITERM* sink : sinks)
            if (entry->get_routing().get_iterm_node(sink) == -1) return false;
        return true;
    }
};

std::unique_ptr<PASS_DESIGN>& pass_slot() {
    static std::unique_ptr<PASS_DESIGN> design;
    return design;
}

void drop_fixtures() {
    chip_slot().reset();
    pass_slot().reset();
    ZHD_ROOT::get().reset();
    built_for() = nullptr;
}

PASS_DESIGN& pass_design_of(const PASS_SIZE& size) {
    if (built_for() != &size) {
        drop_fixtures();
        pass_slot() = std::make_unique<PASS_DESIGN>(size);
        built_for() = &size;
    }
    return *pass_slot();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first phases of the pass replayed through the context's members, in seconds.
struct PHASE_TIMES {
    double initialize = 0, reserve = 0, route = 0;
};

PHASE_TIMES replay_phases(PASS_DESIGN& design) {
    PHASE_TIMES times;
    LCHIP_ROWCLK_ROUTER router;
    auto start = std::chrono::steady_clock::now();
    router.initialize(design.entry.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    times.initialize = seconds_since(start);

    start = std::chrono::steady_clock::now();
    const CDB_RE_ROUTING& routing = design.entry->get_routing();
    std::deque<LCHIP_ROWCLOCK_PER_REGION> maps;
    std::vector<std::vector<unsigned>> reachable;
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    router.collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr);
    for (const CDB_ATOM_OTERM* clk : design.clocks) {
        const int root = routing.get_oterm_node(clk);
        reachable.push_back(lchip_find_routed_spine_tap_re_gids(routing, design.device.route_info, root));
        LCHIP_ROWCLOCK_PER_REGION& map = maps.emplace_back();
        router.reserve_rowclocks_of_preserved_sinks(clk, map);
        router.reserve_routed_rowclocks(root, map, clk);
    }
    times.reserve = seconds_since(start);

    start = std::chrono::steady_clock::now();
    for (std::size_t c = 0; c < design.clocks.size(); ++c)
        for (CDB_ATOM_ITERM* input : design.clocks[c]->fanout(CDB_TRAVERSE_LEAVES))
            if (input->is_global() && router.should_route_iterm(input)) router.route_iterm(input, maps[c], reachable[c]);
    times.route = seconds_since(start);
    return times;
}

// Every replay of each size, for the phase table.
std::map<const PASS_SIZE*, std::vector<PHASE_TIMES>>& phase_times() {
    static std::map<const PASS_SIZE*, std::vector<PHASE_TIMES>> times;
    return times;
}

// The whole pass is timed; each iteration first replays its phases on the same
// design, so that both see the same machine.
void pass_ours(benchmark::State& state, const PASS_SIZE* size) {
    PASS_DESIGN& design = pass_design_of(*size);
    for (auto _ : state) {
        design.reset();
        phase_times()[size].push_back(replay_phases(design));
        design.reset();
        const auto start = std::chrono::steady_clock::now();
        lchip_route_rowclocks(design.entry.get(), /*read_rcf=*/false);
        state.SetIterationTime(seconds_since(start));
    }
    if (!design.every_sink_routed()) state.SkipWithError("a destination is not routed");
    state.counters["sinks"] = double(design.sinks.size());
}

// ---------------------------------------------------------------- the tables

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Per size the medians of the replayed phases and the pass's own median (ms). The
// replay's phases are those of the pass up to its routing of the destinations;
// memory reuse makes the two runs differ by a few percent either way.
void print_pass_table(const bench_support::RATIO_REPORTER& reporter) {
    std::printf("\n%-10s %10s %12s %10s %10s %12s\n", "pass", "sinks", "initialize", "reserve", "route", "pass ms");
    for (const PASS_SIZE& size : PASS_SIZES) {
        const double total = reporter.ns(std::string("pass_") + size.name + "/ours") * 1e-6;
        const std::vector<PHASE_TIMES>& runs = phase_times()[&size];
        if (total <= 0 || runs.empty()) continue;
        auto median_ms = [&](double PHASE_TIMES::*phase) {
            std::vector<double> values;
            for (const PHASE_TIMES& run : runs) values.push_back(run.*phase * 1e3);
            return median_of(values);
        };
        std::printf("%-10s %10d %12.2f %10.2f %10.2f %12.2f\n", size.name, size.sinks, median_ms(&PHASE_TIMES::initialize),
                    median_ms(&PHASE_TIMES::reserve), median_ms(&PHASE_TIMES::route), total);
    }
}

void print_growth(const bench_support::RATIO_REPORTER& reporter) {
    std::printf("\n");
    for (const char* c : {"plain_map", "clock_map", "initialize", "pass"}) {
        const double small = reporter.ns(std::string(c) + "_1e5/ours"), large = reporter.ns(std::string(c) + "_1e6/ours");
        if (small > 0 && large > 0) std::printf("%-16s t(1e6) / t(1e5) = %.2f\n", c, large / small);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const SIZE& size : SIZES) {
        const std::string n = size.name;
        benchmark::RegisterBenchmark(("plain_map_" + n + "/ours").c_str(), plain_ours, &size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("plain_map_" + n + "/sorted_vector").c_str(), plain_sorted_vector, &size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("clock_map_" + n + "/ours").c_str(), clock_ours, &size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("clock_map_" + n + "/sorted_vector").c_str(), clock_sorted_vector, &size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("initialize_" + n + "/ours").c_str(), initialize_ours, &size)
            ->Unit(benchmark::kMillisecond);
    }
    for (const PASS_SIZE& size : PASS_SIZES) {
        const std::string n = std::string("pass_") + size.name;
        benchmark::RegisterBenchmark((n + "/ours").c_str(), pass_ours, &size)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!same_answers(SIZES[0]) || !same_answers(SIZES[1])) {
        std::fprintf(stderr, "the gid maps and their peers disagree\n");
        drop_fixtures();
        return 1;
    }
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::RATIO_TABLE table;
    table.unit = "ms";
    table.precision = 3;
    bench_support::print_ratio_table(reporter, table);
    print_pass_table(reporter);
    print_growth(reporter);
    drop_fixtures();
    benchmark::Shutdown();
    return 0;
}
