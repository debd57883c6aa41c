// The rowclock router's backward path search (lchip_find_route_graph_path)
// against two peers on the same graphs and queries:
// - plain_bfs: the same search over the same fanin iterators with the same
//   no-expand test, keeping predecessors in a dense array reset only where a
//   search touched it, so the ratio measures the chained predecessor map and
//   the per-fanin costs of ours;
// - bgl: Boost Graph Library breadth_first_visit on a CSR copy of the fanin
//   graph, filtered by the same no-expand test, as the outside anchor.
// Graphs: the clock network of the large synthetic device (300 x 200; per query
// the sector-clock leg and the rowclock-to-port leg of a LAB clock input, every
// spine tap of the sector in the no-expand set), and meshes of 10^5 and 10^6
// elements (each element fed by its four neighbours, 1% of the elements in the
// set) with queries between distant corners. Every query's three paths are
// checked identical before timing. The binary ends with a table: case, ours,
// peer, ratio.
#include <benchmark/benchmark.h>

#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <boost/property_map/property_map.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "device_builder.h"
#include "lchip_rowclock_router_path.h"

namespace {

using GIDS = std::vector<unsigned>;

struct QUERY {
    unsigned from, to;
    const ZTL::DENSE_HASH_SET<unsigned>* no_expand;
};

// ------------------------------------------------------------- the plain BFS

// The search as the router's, with a dense predecessor array of the graph's size.
class PLAIN_BFS {
public:
    explicit PLAIN_BFS(const DYGR_ROUTE_INFO* route_info)
        : m_route_info(route_info), m_predecessor(route_info->get_num_elements(), NONE) {}

    bool search(GIDS& path, unsigned from, unsigned to, const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
        for (unsigned n : m_touched) m_predecessor[n] = NONE;
        m_touched.clear();
        m_queue.clear();
        const unsigned from_node = dygr_node_of_gid(from), to_node = dygr_node_of_gid(to);
        const DYGR_ROUTE_GRAPH graph = m_route_info->get_route_graph();
        reach(to_node, to_node);
        bool found = false;
        for (std::size_t head = 0; !found; ++head) {
            const unsigned n = head == 0 ? to_node : m_queue[head - 1];
            const unsigned n_gid = dygr_gid_of_node(n);
            for (auto it = graph.begin_fanins(n_gid), end = graph.end_fanins(n_gid); !(it == end); ++it) {
                const unsigned v = dygr_node_of_gid((*it).from);
                if (v != from_node && no_expand.contains(m_route_info->get_global_id(v))) continue;
                if (m_predecessor[v] != NONE) continue;
                reach(v, n);
                if (v == from_node) {
                    found = true;
                    break;
                }
                m_queue.push_back(v);
            }
            if (head == m_queue.size()) break;
        }
        if (!found) return false;
        for (unsigned n = from_node;; n = m_predecessor[n]) {
            path.push_back(dygr_gid_of_node(n));
            if (n == to_node) break;
        }
        return true;
    }

private:
    static constexpr unsigned NONE = 0xFFFFFFFFu;
    void reach(unsigned v, unsigned predecessor) {
        m_predecessor[v] = predecessor;
        m_touched.push_back(v);
    }

    const DYGR_ROUTE_INFO* m_route_info;
    std::vector<unsigned> m_predecessor;
    std::vector<unsigned> m_touched, m_queue;
};

// ------------------------------------------------------------- the BGL anchor

using CSR = boost::compressed_sparse_row_graph<boost::directedS>;
using VERTEX = boost::graph_traits<CSR>::vertex_descriptor;
using EDGE = boost::graph_traits<CSR>::edge_descriptor;

// The fanin graph copied into a CSR graph, edges of a vertex in fanin order; the
// no-expand test as an edge filter (an edge into a set element other than `from` is left out).
class BGL_BFS {
public:
    explicit BGL_BFS(const DYGR_ROUTE_INFO* route_info) {
        const std::size_t n = route_info->get_num_elements();
        const DYGR_ROUTE_GRAPH graph = route_info->get_route_graph();
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        for (std::size_t u = 0; u < n; ++u) {
            const unsigned gid = dygr_gid_of_node(unsigned(u));
            for (auto it = graph.begin_fanins(gid), end = graph.end_fanins(gid); !(it == end); ++it)
                edges.emplace_back(u, dygr_node_of_gid((*it).from));
        }
        m_graph = std::make_unique<CSR>(boost::edges_are_sorted, edges.begin(), edges.end(), n);
        m_color.assign(n, boost::white_color);
        m_predecessor.assign(n, 0);
    }

    bool search(GIDS& path, unsigned from, unsigned to, const ZTL::DENSE_HASH_SET<unsigned>& no_expand) {
        for (VERTEX v : m_touched) m_color[v] = boost::white_color;
        m_touched.clear();
        const VERTEX from_v = dygr_node_of_gid(from), to_v = dygr_node_of_gid(to);
        const FILTER filter{m_graph.get(), &no_expand, from_v};
        boost::filtered_graph<CSR, FILTER> g(*m_graph, filter);
        bool found = false;
        STOPPING_QUEUE queue{{}, 0, &found};
        VISITOR visitor{this, from_v, &found};
        boost::breadth_first_visit(
            g, to_v, queue, visitor,
            boost::make_iterator_property_map(m_color.begin(), boost::get(boost::vertex_index, *m_graph)));
        if (!found) return false;
        for (VERTEX n = from_v;; n = m_predecessor[n]) {
            path.push_back(dygr_gid_of_node(unsigned(n)));
            if (n == to_v) break;
        }
        return true;
    }

private:
    struct FILTER {
        const CSR* graph = nullptr;
        const ZTL::DENSE_HASH_SET<unsigned>* no_expand = nullptr;
        VERTEX from = 0;
        bool operator()(const EDGE& e) const {
            const VERTEX t = boost::target(e, *graph);
            return t == from || !no_expand->contains(dygr_gid_of_node(unsigned(t)));
        }
    };
    // A FIFO that reads empty once the search has found its goal, which ends
    // breadth_first_visit without an exception.
    struct STOPPING_QUEUE {
        std::vector<VERTEX> items;
        std::size_t head;
        const bool* found;
        void push(VERTEX v) { items.push_back(v); }
        VERTEX& top() { return items[head]; }
        void pop() { ++head; }
        bool empty() const { return *found || head == items.size(); }
    };
    struct VISITOR : boost::default_bfs_visitor {
        BGL_BFS* bfs;
        VERTEX from;
        bool* found;
        VISITOR(BGL_BFS* b, VERTEX f, bool* d) : bfs(b), from(f), found(d) {}
        template <class G>
        void discover_vertex(VERTEX v, const G&) const {
            bfs->m_touched.push_back(v);
        }
        template <class G>
        void tree_edge(const EDGE& e, const G& g) const {
            const VERTEX t = boost::target(e, g);
            bfs->m_predecessor[t] = boost::source(e, g);
            if (t == from) *found = true;
        }
    };

    std::unique_ptr<CSR> m_graph;
    std::vector<boost::default_color_type> m_color;
    std::vector<VERTEX> m_predecessor, m_touched;
};

// ------------------------------------------------------------------ the graphs

struct SEARCH_DATA {
    std::string name;
    std::unique_ptr<DYGR_ROUTE_INFO> owned_route;  // the meshes; the clock network is the current device's
    const DYGR_ROUTE_INFO* route_info = nullptr;
    std::vector<ZTL::DENSE_HASH_SET<unsigned>> sets;
    std::vector<QUERY> queries;
    std::unique_ptr<PLAIN_BFS> plain;
    std::unique_ptr<BGL_BFS> bgl;

    // The three searches agree on every query, and every query has a path.
    void check() {
        plain = std::make_unique<PLAIN_BFS>(route_info);
        bgl = std::make_unique<BGL_BFS>(route_info);
        for (const QUERY& q : queries) {
            GIDS ours, p, b;
            const bool found = lchip_find_route_graph_path(route_info, ours, q.from, q.to, *q.no_expand);
            plain->search(p, q.from, q.to, *q.no_expand);
            bgl->search(b, q.from, q.to, *q.no_expand);
            if (!found || ours != p || ours != b) {
                std::fprintf(stderr, "%s: paths differ for %u -> %u (%zu, %zu, %zu)\n", name.c_str(), q.from, q.to,
                             ours.size(), p.size(), b.size());
                std::exit(1);
            }
        }
    }
};

SEARCH_DATA& clock_network() {
    static SEARCH_DATA data = [] {
        SEARCH_DATA d;
        d.name = "clock_network";
        static DEVICE_DESCRIPTION device =
            DEVICE_BUILDER(300, 200).columns("LLLMLLDLLR").rowclock_regions(30, 20).sectors(60, 40).build();
        d.route_info = device.route_info;
        for (const DEVICE_DESCRIPTION::REGION& sector : device.sectors) {
            ZTL::DENSE_HASH_SET<unsigned> taps;
            for (unsigned g : sector.routing_gids) taps.insert(g);
            d.sets.push_back(std::move(taps));
        }
        std::mt19937 rng(4242);
        for (int k = 0; k < 4096; ++k) {
            const DEVICE_DESCRIPTION::LAB_SITE& lab = device.labs[rng() % device.labs.size()];
            const DEVICE_DESCRIPTION::REGION& region =
                device.rowclock_regions[std::size_t(device.rowclock_region_at(lab.x, lab.y))];
            const int index = int(rng() % region.routing_gids.size());
            const unsigned rowclock = region.routing_gids[std::size_t(index)];
            const ZTL::DENSE_HASH_SET<unsigned>* taps = &d.sets[std::size_t(region.sector)];
            const GIDS& sector_taps = device.sectors[std::size_t(region.sector)].routing_gids;
            d.queries.push_back({sector_taps[rng() % sector_taps.size()], rowclock, taps});
            d.queries.push_back({rowclock, lab.rowclk_bufs[(11 - index) % 6], taps});
        }
        d.check();
        return d;
    }();
    return data;
}

// A side x side mesh, each element fed by its four neighbours (left, right, down,
// up); queries between opposite corners and from the middle to a corner.
SEARCH_DATA make_mesh(int side) {
    SEARCH_DATA d;
    d.name = "mesh_" + std::to_string(side * side);
    d.owned_route = std::make_unique<DYGR_ROUTE_INFO>();
    DYGR_ROUTE_INFO& route = *d.owned_route;
    std::vector<unsigned> gid(std::size_t(side) * std::size_t(side));
    auto at = [&](int x, int y) -> unsigned& { return gid[std::size_t(x) + std::size_t(y) * std::size_t(side)]; };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) at(x, y) = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, x, y, 0, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (x > 0) route.add_edge(at(x - 1, y), at(x, y));
            if (x + 1 < side) route.add_edge(at(x + 1, y), at(x, y));
            if (y > 0) route.add_edge(at(x, y - 1), at(x, y));
            if (y + 1 < side) route.add_edge(at(x, y + 1), at(x, y));
        }
    route.finalize();
    d.route_info = &route;
    std::mt19937 rng(777);
    ZTL::DENSE_HASH_SET<unsigned> blocked;
    for (std::size_t k = 0; k < gid.size() / 100; ++k) blocked.insert(gid[rng() % gid.size()]);
    const int last = side - 1, mid = side / 2;
    for (auto [a, b] : {std::pair{at(0, 0), at(last, last)}, std::pair{at(last, 0), at(0, last)},
                        std::pair{at(mid, mid), at(0, 0)}, std::pair{at(0, mid), at(last, mid)}}) {
        blocked.erase(a);
        blocked.erase(b);
        d.queries.push_back({a, b, nullptr});
    }
    d.sets.push_back(std::move(blocked));
    for (QUERY& q : d.queries) q.no_expand = &d.sets[0];
    d.check();
    return d;
}

SEARCH_DATA& mesh(int side) {
    static std::map<int, SEARCH_DATA> meshes;
    auto it = meshes.find(side);
    if (it == meshes.end()) it = meshes.emplace(side, make_mesh(side)).first;
    return it->second;
}

// ----------------------------------------------------------------- the cases

enum class IMPL { OURS, PLAIN, BGL };

void run_queries(benchmark::State& state, SEARCH_DATA& d, IMPL impl) {
    GIDS path;
    for (auto _ : state) {
        std::size_t total = 0;
        for (const QUERY& q : d.queries) {
            path.clear();
            switch (impl) {
                case IMPL::OURS: lchip_find_route_graph_path(d.route_info, path, q.from, q.to, *q.no_expand); break;
                case IMPL::PLAIN: d.plain->search(path, q.from, q.to, *q.no_expand); break;
                case IMPL::BGL: d.bgl->search(path, q.from, q.to, *q.no_expand); break;
            }
            total += path.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["queries"] = double(d.queries.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, SEARCH_DATA& (*)()> graphs[] = {
        {"clock_network_8192", [] () -> SEARCH_DATA& { return clock_network(); }},
        {"mesh_1e5", [] () -> SEARCH_DATA& { return mesh(317); }},
        {"mesh_1e6", [] () -> SEARCH_DATA& { return mesh(1000); }},
    };
    const std::pair<const char*, IMPL> impls[] = {{"ours", IMPL::OURS}, {"plain_bfs", IMPL::PLAIN}, {"bgl", IMPL::BGL}};
    for (auto [name, graph] : graphs)
        for (auto [impl_name, impl] : impls)
            benchmark::RegisterBenchmark((std::string(name) + "/" + impl_name).c_str(),
                                         [graph = graph, impl = impl](benchmark::State& s) { run_queries(s, graph(), impl); })
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::RATIO_TABLE table;
    table.precision = 0;
    bench_support::print_ratio_table(reporter, table);
    benchmark::Shutdown();
    return 0;
}
