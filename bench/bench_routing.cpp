// Routing walks and the backward route-graph search against plain flat-array
// peers on the same data:
// - pre-order and leaf walks of a routing of 10^6 nodes (with register splits,
//   so the walks go through connection pairs) against the same walks over flat
//   first-child / next-sibling / parent arrays of the forest as it is seen, and
//   over a ZGL::FOREST of the same shape (the routing's own record layout,
//   without connection pairs), which separates layout from pair handling;
// - the backward search to the nearest tap-off from hipi sites of the large
//   synthetic device (300 x 200) against a plain breadth-first search over a flat
//   fanin adjacency array of the same graph with a flat predecessor array.
// Every case is registered as "<case>/<impl>"; the binary ends with a table of
// ours / peer per case.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdb_re_routing_modifier.h"
#include "device_builder.h"
#include "zgl_search_detail_sys.h"

namespace {

// ---------------------------------------------------------------- the routing

struct ROUTING_DATA {
    CDB_ATOM_NETLIST netlist;
    CDB_RE_ROUTING routing;
    // The forest as the navigation sees it, in flat arrays indexed by node id.
    std::vector<int> first_child, next_sibling, parent;
    std::vector<int> roots;
    int first_root = -1;
    ZGL::FOREST<int, int> unsplit;  // the same forest in the record layout, no pairs

    ROUTING_DATA() {
        routing.attach_atom_netlist(&netlist);
        std::mt19937 rng(12345);
        constexpr int NODES = 1000000;
        constexpr int TREE_SIZE = 1000;
        CDB_RE_ROUTING_MODIFIER m(routing, "bench");
        std::vector<int> made;
        made.reserve(NODES);
        for (int i = 0; i < NODES; ++i) {
            if (i % TREE_SIZE == 0) {
                made.push_back(m.insert_virtual_source());
                continue;
            }
            const int back = 1 + int(rng() % std::min<unsigned>(64, unsigned(i % TREE_SIZE)));
            made.push_back(m.append_child(made[made.size() - back], int(rng() % 1000000)));
        }
        // Split at a thousand registers, as hipi routing leaves it.
        for (int k = 0; k < 1000; ++k) {
            const int n = made[rng() % made.size()];
            const int p = routing.raw_parent(n);
            if (p == -1 || routing.is_connection(p)) continue;
            CDB_ATOM_NODE* reg = netlist.add_node(CDB_ATOM_KIND::LAB_FF, "reg" + std::to_string(k));
            netlist.add_iterm(reg, DB_PORT_DATA_IN, "d");
            netlist.add_oterm(reg, DB_PORT_DATA_OUT, "q");
            m.split_at_routing_register(reg, n);
        }
        const int size = routing.get_node_count();
        first_child.assign(size, -1);
        next_sibling.assign(size, -1);
        parent.assign(size, -1);
        for (int n : routing.nodes()) {
            first_child[n] = routing.get_first_child(n);
            next_sibling[n] = routing.get_next_sibling(n);
            parent[n] = routing.get_parent(n);
            if (parent[n] == -1) roots.push_back(n);
        }
        first_root = routing.begin_preorder().node;
        unsplit.nodes.resize(size);
        for (int n = 0; n < size; ++n) {
            const bool live = routing.is_live(n) && !routing.is_connection(n);
            unsplit.nodes[n] = {live ? routing.get_entry(n) : 0, live ? first_child[n] : -1,
                                live ? routing.get_last_child(n) : -1,
                                live ? routing.get_prev_sibling(n) : ZGL::FREE_SLOT_MARK, next_sibling[n], parent[n]};
        }
        unsplit.first_root = first_root;
    }

    int flat_next_after_subtree(int n) const {
        for (; n != -1; n = parent[n])
            if (next_sibling[n] != -1) return next_sibling[n];
        return -1;
    }
    int flat_first_leaf(int n) const {
        while (first_child[n] != -1) n = first_child[n];
        return n;
    }
    int flat_postorder_next(int n) const {
        return next_sibling[n] == -1 ? parent[n] : flat_first_leaf(next_sibling[n]);
    }
};

const ROUTING_DATA& routing_data() {
    static const ROUTING_DATA data;
    return data;
}

void preorder_ours(benchmark::State& state) {
    const CDB_RE_ROUTING& r = routing_data().routing;
    for (auto _ : state) {
        long sum = 0;
        for (auto it = r.begin_preorder(); it != r.end_preorder(); ++it) sum += *it;
        benchmark::DoNotOptimize(sum);
    }
}

void preorder_flat(benchmark::State& state) {
    const ROUTING_DATA& d = routing_data();
    for (auto _ : state) {
        long sum = 0;
        for (int n = d.first_root; n != -1;) {
            sum += n;
            n = d.first_child[n] != -1 ? d.first_child[n] : d.flat_next_after_subtree(n);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void preorder_forest(benchmark::State& state) {
    const ZGL::FOREST<int, int>& f = routing_data().unsplit;
    for (auto _ : state) {
        long sum = 0;
        for (int n : f.preorder()) sum += n;
        benchmark::DoNotOptimize(sum);
    }
}

void leaves_forest(benchmark::State& state) {
    const ROUTING_DATA& d = routing_data();
    for (auto _ : state) {
        long sum = 0;
        for (int root : d.roots)
            for (auto it = d.unsplit.begin_leaves(root); it != d.unsplit.end_leaves(); ++it) sum += *it;
        benchmark::DoNotOptimize(sum);
    }
}

void leaves_ours(benchmark::State& state) {
    const ROUTING_DATA& d = routing_data();
    for (auto _ : state) {
        long sum = 0;
        for (int root : d.roots)
            for (auto it = d.routing.begin_leaves(root); it != d.routing.end_leaves(); ++it) sum += *it;
        benchmark::DoNotOptimize(sum);
    }
}

void leaves_flat(benchmark::State& state) {
    const ROUTING_DATA& d = routing_data();
    for (auto _ : state) {
        long sum = 0;
        for (int root : d.roots) {
            for (int n = d.flat_first_leaf(root);;) {
                sum += n;
                if (n == root) break;
                n = d.flat_postorder_next(n);
                while (n != root && d.first_child[n] != -1) n = d.flat_postorder_next(n);
                if (n == root) break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---------------------------------------------------------------- the device

struct DEVICE_DATA {
    DEVICE_DESCRIPTION device;
    std::vector<int> starts;  // hipi sites, node ids
    // Flat fanin adjacency (node ids) and element kinds.
    std::vector<int> fanin_begin, fanins;
    std::vector<unsigned short> kind;

    DEVICE_DATA() {
        device = DEVICE_BUILDER(300, 200).columns("LLLMLLDLLR").rowclock_regions(30, 20).sectors(60, 40)
                     .hipi_sites_per_lab(2).build();
        const DYGR_ROUTE_INFO& info = *device.route_info;
        std::mt19937 rng(99);
        for (int k = 0; k < 4096; ++k) {
            const auto& lab = device.labs[rng() % device.labs.size()];
            starts.push_back(int(dygr_node_of_gid(lab.hipi_sites[rng() % lab.hipi_sites.size()])));
        }
        const int n = int(info.get_num_elements());
        const DYGR_ROUTE_GRAPH g = info.get_route_graph();
        fanin_begin.assign(n + 1, 0);
        kind.resize(n);
        for (int u = 0; u < n; ++u) {
            const unsigned gid = dygr_gid_of_node(unsigned(u));
            kind[u] = info.get_dygr_route_element(gid)->get_element_enum();
            for (auto it = g.begin_fanins(gid), end = g.end_fanins(gid); !(it == end); ++it)
                fanins.push_back(int(dygr_node_of_gid((*it).from)));
            fanin_begin[u + 1] = int(fanins.size());
        }
    }
};

const DEVICE_DATA& device_data() {
    static const DEVICE_DATA data;
    return data;
}

void backward_ours(benchmark::State& state) {
    const DEVICE_DATA& d = device_data();
    ZGL::BACKWARD_BFS<DYGR_ROUTE_GRAPH> bfs(d.device.route_info->get_route_graph());
    std::vector<int> path;
    for (auto _ : state) {
        long sum = 0;
        for (int s : d.starts) {
            path.clear();
            const int one[1] = {s};
            bfs.search_path(one, d.device.route_info, path);
            sum += long(path.size());
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The same search over flat arrays: the starts expanded untested, the first
// queue front of kind 310 ends it, predecessors read back to the start.
void backward_flat(benchmark::State& state) {
    const DEVICE_DATA& d = device_data();
    std::vector<int> pred(d.kind.size(), -2), touched, queue, path;
    for (auto _ : state) {
        long sum = 0;
        for (int s : d.starts) {
            for (int t : touched) pred[t] = -2;
            touched.clear();
            queue.clear();
            path.clear();
            auto expand = [&](int u) {
                for (int k = d.fanin_begin[u]; k < d.fanin_begin[u + 1]; ++k) {
                    const int v = d.fanins[k];
                    if (pred[v] != -2) continue;
                    pred[v] = u;
                    touched.push_back(v);
                    queue.push_back(v);
                }
            };
            expand(s);
            size_t head = 0;
            while (head < queue.size() && d.kind[queue[head]] != DEV_ELEMENT_ROWCLK_TAPOFF) expand(queue[head++]);
            if (head < queue.size()) {
                const int f = queue[head];
                path.push_back(f);
                for (int cur = f; cur != s && pred[cur] >= 0;) {
                    cur = pred[cur];
                    path.push_back(cur);
                    if (cur == f) break;
                }
            }
            sum += long(path.size());
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("preorder_1M/ours", preorder_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("preorder_1M/flat", preorder_flat)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("preorder_1M/forest", preorder_forest)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("leaves_1M/ours", leaves_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("leaves_1M/flat", leaves_flat)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("leaves_1M/forest", leaves_forest)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("backward_4096/ours", backward_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("backward_4096/flat_bfs", backward_flat)->Unit(benchmark::kMillisecond);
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
