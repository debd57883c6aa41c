// The rowclock router context on chip routings of about 10^4, 10^5 and 10^6
// device nodes (six global clocks routed through every spine tap, rowclock,
// tap-off and LAB clock of synthetic devices):
// - lchip_build_gid_to_re_id_map against the same walk over the live nodes filling
//   a sorted vector of (gid, forest id) pairs with its duplicate check;
// - lchip_build_clock_gid_to_re_id_map against the same two pre-order walks
//   filling such a vector, sorted stably and reduced to the first id of a gid;
// - LCHIP_ROWCLK_ROUTER::initialize (region maps and the plain gid map), alone.
// Every case is registered as "<case>/<impl>"; the binary ends with a table of
// ours / peer per case and the growth of ours from 10^5 to 10^6.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cut_atom_util.h"
#include "device_builder.h"
#include "lchip_rowclock_router.h"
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

CHIP& chip_of(const SIZE& size) {
    static const SIZE* built = nullptr;
    if (built != &size) {
        chip_slot().reset();
        ZHD_ROOT::get().reset();
        chip_slot() = std::make_unique<CHIP>(size);
        built = &size;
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

// ---------------------------------------------------------------- the table
// (A reporter of the shape of the shared bench support: swapping it in is an
// include and a using-declaration.)

class RATIO_REPORTER : public benchmark::ConsoleReporter {
public:
    // The median of repetitions when there are several, else the single run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (!median && run.run_type != Run::RT_Iteration)) continue;
            const std::string name = run.run_name.str();
            if (!m_ns.count(name)) m_order.push_back(name);
            if (median || !m_median.count(name))
                m_ns[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (median) m_median.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ns(const std::string& name) const {
        auto it = m_ns.find(name);
        return it == m_ns.end() ? 0 : it->second;
    }
    const std::vector<std::string>& names() const { return m_order; }

private:
    std::map<std::string, double> m_ns;
    std::set<std::string> m_median;
    std::vector<std::string> m_order;
};

void print_ratio_table(const RATIO_REPORTER& reporter) {
    std::printf("\n%-16s %12s %-14s %12s %8s\n", "case", "ours ms", "peer", "peer ms", "ratio");
    for (const std::string& name : reporter.names()) {
        const std::size_t slash = name.rfind('/');
        const std::string c = name.substr(0, slash), impl = name.substr(slash + 1);
        if (impl == "ours") continue;
        const double ours = reporter.ns(c + "/ours"), peer = reporter.ns(name);
        std::printf("%-16s %12.3f %-14s %12.3f %8.2f\n", c.c_str(), ours * 1e-6, impl.c_str(), peer * 1e-6,
                    peer > 0 ? ours / peer : 0.0);
    }
    for (const char* c : {"plain_map", "clock_map", "initialize"}) {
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!same_answers(SIZES[0]) || !same_answers(SIZES[1])) {
        std::fprintf(stderr, "the gid maps and their peers disagree\n");
        chip_slot().reset();
        return 1;
    }
    RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio_table(reporter);
    chip_slot().reset();
    ZHD_ROOT::get().reset();
    benchmark::Shutdown();
    return 0;
}
