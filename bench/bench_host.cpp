// Host device graphs at benchmark scale: a 300 x 200 device with its full clock
// network, against a plain adjacency-list graph (std::vector lists and a
// std::unordered_map key index) built from the same elements and edges:
// - device build: the whole synthetic device (ours) against the peer's graph build;
// - route graph build: the same element and edge lists into each graph;
// - fanout / fanin walks over every element, both storage modes for ours;
// - gid lookup by (element, x, y, z, index).
// Every case is registered as "<case>/ours" and "<case>/peer"; the binary ends with
// a table of ours / peer per case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "device_builder.h"
#include "dygr_device_graph.h"

namespace {

// Times a synthetic device build, then route graph building, walking and lookup against a
// standard-container peer fed the same data. graph_data() extracts elements, edges and lookup keys
// once as plain values, and both build_route_info() and STD_GRAPH are filled from them, so neither
// side depends on the original device. Edges name zero-based nodes, while the peer's lists and
// lookups work in gids, hence the conversions through dygr_gid_of_node. The storage mode and the
// current device are process-wide state, so cases that change them put them back before returning.
DEVICE_DESCRIPTION build_large_device() {
    return DEVICE_BUILDER(300, 200)
        .columns("LLLMLLDLLLRL")
        .rowclock_regions(30, 10)
        .sectors(60, 50)
        .hipi_sites_per_lab(2)
        .build();
}

struct ELEMENT {
    DEV_ELEMENT_ENUM element;
    int x, y, z, index;
};
// Both ends are node numbers, that is positions in GRAPH_DATA::elements, not gids.
struct EDGE {
    unsigned from, to;
    bool redundant;
};

// The large device's elements and edges, read once from our own graph.
struct GRAPH_DATA {
    // Position i is node i. Both graphs must be filled in this order or the edges would join the
    // wrong elements.
    std::vector<ELEMENT> elements;
    std::vector<EDGE> edges;
    std::vector<ELEMENT> probes;  // keys to look up
};

// The function-local static is filled on the first call and shared from then on. Benchmarks call
// this ahead of their timing loop, so extraction is not measured. That first call also resets the
// device manager, so no caller may rely on a current device across it.
const GRAPH_DATA& graph_data() {
    static const GRAPH_DATA data = [] {
        GRAPH_DATA g;
        // The returned description is dropped on purpose: the call is made for the current device
        // it leaves behind, which the next line reads.
        build_large_device();
        const DYGR_ROUTE_INFO* route = DMGR_UTILITY::get_current_device()->get_die_info()->get_dygr_die_info()->get_route_info();
        for (std::size_t i = 0; i < route->get_num_elements(); ++i) {
            const DYGR_ROUTE_ELEMENT* e = route->get_dygr_route_element(dygr_gid_of_node(unsigned(i)));
            g.elements.push_back({e->get_element_enum(), e->get_x(), e->get_y(), e->get_z(), e->get_index()});
            // Regular fanouts come first in the combined list, so the position tells the kind:
            // with 3 regular fanouts out of 5, k = 3 and 4 are marked redundant.
            for (int k = 0; k < e->get_fanout_size_incl_purely_redundant_edges(); ++k)
                g.edges.push_back({unsigned(i), dygr_node_of_gid(e->get_fanout_incl_purely_redundant_edges(k)),
                                   k >= e->get_fanout_size()});
        }
        // A fixed seed gives the same probe sequence on every run, keeping lookup times
        // comparable.
        std::mt19937 rng(42);
        for (int i = 0; i < 100000; ++i) g.probes.push_back(g.elements[rng() % g.elements.size()]);
        // Only after the copying is done, since route belongs to the device being dropped.
        DMGR_UTILITY::reset();
        return g;
    }();
    return data;
}

// The peer: adjacency lists and a hash index of element keys.
struct STD_GRAPH {
    std::vector<ELEMENT> elements;
    std::vector<std::vector<unsigned>> fanouts, fanins;
    std::unordered_map<std::uint64_t, unsigned> by_key;
    // Packs the key into separate bit fields: index takes 16 bits, then z, y and x 12 bits each,
    // with the element type on top. For example x=1, y=2, z=3, index=4 contributes 0x10020030004.
    // Fields stay apart only while x, y and z are in 0..4095 and index is in 0..65535; a negative
    // value would spill into the higher fields.
    static std::uint64_t key(const ELEMENT& e) {
        return (std::uint64_t(e.element) << 52) | (std::uint64_t(e.x) << 40) | (std::uint64_t(e.y) << 28) |
               (std::uint64_t(e.z) << 16) | std::uint64_t(e.index);
    }
    explicit STD_GRAPH(const GRAPH_DATA& g) : elements(g.elements), fanouts(g.elements.size()), fanins(g.elements.size()) {
        by_key.reserve(g.elements.size());
        // emplace keeps the first entry if two elements share a key.
        for (std::size_t i = 0; i < g.elements.size(); ++i) by_key.emplace(key(g.elements[i]), dygr_gid_of_node(unsigned(i)));
        for (const EDGE& e : g.edges) {
            fanouts[e.from].push_back(dygr_gid_of_node(e.to));
            fanins[e.to].push_back(dygr_gid_of_node(e.from));
        }
    }
};

// Elements go in first, in node order, then the edges that refer to them, and finalize() closes
// the graph before anyone reads it. The caller owns the result.
std::unique_ptr<DYGR_ROUTE_INFO> build_route_info(const GRAPH_DATA& g) {
    auto route = std::make_unique<DYGR_ROUTE_INFO>();
    for (const ELEMENT& e : g.elements) route->add_element(e.element, e.x, e.y, e.z, e.index);
    for (const EDGE& e : g.edges)
        route->add_edge(e.from, e.to, e.redundant ? DYGR_ROUTE_INFO::PURELY_REDUNDANT : DYGR_ROUTE_INFO::REGULAR);
    route->finalize();
    return route;
}

void bm_device_build_ours(benchmark::State& state) {
    for (auto _ : state) {
        DEVICE_DESCRIPTION d = build_large_device();
        benchmark::DoNotOptimize(d.labs.size());
    }
    DMGR_UTILITY::reset();
}

void bm_graph_build_ours(benchmark::State& state) {
    const GRAPH_DATA& g = graph_data();
    // The temporary graph dies at the end of this statement, so each iteration times destruction
    // as well as building, just as the peer's case does.
    for (auto _ : state) benchmark::DoNotOptimize(build_route_info(g)->get_num_edges());
}

void bm_graph_build_peer(benchmark::State& state) {
    const GRAPH_DATA& g = graph_data();
    for (auto _ : state) {
        STD_GRAPH peer(g);
        benchmark::DoNotOptimize(peer.by_key.size());
    }
}

void bm_fanout_walk_ours(benchmark::State& state, DYGR::MODE mode) {
    const auto route = build_route_info(graph_data());
    // Set after the graph is built and before the route graph is taken from it, so construction
    // runs in the normal mode.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
    const DYGR_ROUTE_GRAPH graph = route->get_route_graph(true);
    const unsigned n = unsigned(route->get_num_elements());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned gid = dygr_gid_of_node(i);
            for (auto it = graph.begin_fanouts(gid), end = graph.end_fanouts(gid); it != end; ++it) sum += (*it).to;
        }
        benchmark::DoNotOptimize(sum);
    }
    // The mode outlives this function, so without this the next benchmark would start in the mode
    // of this one.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

void bm_fanin_walk_ours(benchmark::State& state, DYGR::MODE mode) {
    const auto route = build_route_info(graph_data());
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
    const unsigned n = unsigned(route->get_num_elements());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned gid = dygr_gid_of_node(i);
            for (auto it = route->begin_fanin_gids(gid), end = route->end_fanin_gids(gid); it != end; ++it)
                sum += (*it).from;
        }
        benchmark::DoNotOptimize(sum);
    }
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

// The direction is a compile-time constant and the lists are bound by reference, so choosing
// between them copies nothing and adds no test to the inner loop.
template <bool FANOUT>
void bm_walk_peer(benchmark::State& state) {
    const STD_GRAPH peer(graph_data());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& list : FANOUT ? peer.fanouts : peer.fanins)
            for (unsigned gid : list) sum += gid;
        benchmark::DoNotOptimize(sum);
    }
}

void bm_lookup_ours(benchmark::State& state) {
    const GRAPH_DATA& g = graph_data();
    const auto route = build_route_info(g);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // One iteration looks up all 100000 probes, so a reported 1 ms means 10 ns per lookup.
        for (const ELEMENT& e : g.probes) sum += route->get_gid(e.element, e.x, e.y, e.z, e.index);
        benchmark::DoNotOptimize(sum);
    }
}

void bm_lookup_peer(benchmark::State& state) {
    const GRAPH_DATA& g = graph_data();
    const STD_GRAPH peer(g);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // The result of find() is used without a check because every probe is a copy of an indexed
        // element.
        for (const ELEMENT& e : g.probes) sum += peer.by_key.find(STD_GRAPH::key(e))->second;
        benchmark::DoNotOptimize(sum);
    }
}

// main() picks these by position, so their order must match the registrations there.
const char* const CASES[] = {"device 300x200 build (peer: graph only)", "route graph build", "fanout walk mode 0",
                             "fanout walk mode 1", "fanin walk mode 0", "fanin walk mode 1", "gid lookup x100k"};

}  // namespace

int main(int argc, char** argv) {
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    ms(benchmark::RegisterBenchmark((std::string(CASES[0]) + "/ours").c_str(), bm_device_build_ours));
    ms(benchmark::RegisterBenchmark((std::string(CASES[0]) + "/peer").c_str(), bm_graph_build_peer));
    ms(benchmark::RegisterBenchmark((std::string(CASES[1]) + "/ours").c_str(), bm_graph_build_ours));
    ms(benchmark::RegisterBenchmark((std::string(CASES[1]) + "/peer").c_str(), bm_graph_build_peer));
    ms(benchmark::RegisterBenchmark((std::string(CASES[2]) + "/ours").c_str(), bm_fanout_walk_ours, DYGR::NORMAL));
    ms(benchmark::RegisterBenchmark((std::string(CASES[2]) + "/peer").c_str(), bm_walk_peer<true>));
    ms(benchmark::RegisterBenchmark((std::string(CASES[3]) + "/ours").c_str(), bm_fanout_walk_ours, DYGR::UDM));
    // The peer has no storage modes, so the same walk is the baseline for both mode rows.
    ms(benchmark::RegisterBenchmark((std::string(CASES[3]) + "/peer").c_str(), bm_walk_peer<true>));
    ms(benchmark::RegisterBenchmark((std::string(CASES[4]) + "/ours").c_str(), bm_fanin_walk_ours, DYGR::NORMAL));
    ms(benchmark::RegisterBenchmark((std::string(CASES[4]) + "/peer").c_str(), bm_walk_peer<false>));
    ms(benchmark::RegisterBenchmark((std::string(CASES[5]) + "/ours").c_str(), bm_fanin_walk_ours, DYGR::UDM));
    ms(benchmark::RegisterBenchmark((std::string(CASES[5]) + "/peer").c_str(), bm_walk_peer<false>));
    ms(benchmark::RegisterBenchmark((std::string(CASES[6]) + "/ours").c_str(), bm_lookup_ours));
    ms(benchmark::RegisterBenchmark((std::string(CASES[6]) + "/peer").c_str(), bm_lookup_peer));
    benchmark::Initialize(&argc, argv);
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // If a command-line filter skipped every case that needs the graph, it is built here, just for
    // the counts.
    const GRAPH_DATA& g = graph_data();
    std::printf("\nlarge device: %zu routing elements, %zu edges\n", g.elements.size(), g.edges.size());
    bench_support::RATIO_TABLE table;
    table.unit = "ms";
    table.precision = 2;
    bench_support::print_ratio_table(reporter, table);
    return 0;
}
