// Chained table and pooled list in the clear-and-reuse cycle of a graph search,
// against std::unordered_map and std::deque. Included by bench_containers.cpp,
// which provides add_case and prints the ratio table.
//
// Cases, each at searches that reach 100, 1000 and 10000 nodes:
// - chained_bfs: a bounded breadth-first search on a 300 x 200 grid graph, with a
//   predecessor map and a FIFO queue that are cleared after every search;
// - chained_visited_map: only the map's part of that cycle (insert-if-absent of
//   the reached nodes, lookups, clear);
// - pooled_list_queue: only the queue's part (push, pop, clear).
#include <deque>
#include <random>
#include <unordered_map>
#include <vector>

#include "ztl_hash_lite_sys.h"
#include "ztl_pooled_list_sys.h"

namespace chained_cases {

constexpr int GRID_NX = 300;
constexpr int GRID_NY = 200;
constexpr int SEARCHES = 16;  // searches per benchmark iteration

// Sources of the searches, the same for every implementation.
inline const std::vector<int>& search_sources() {
    static const std::vector<int> sources = [] {
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> node(0, GRID_NX * GRID_NY - 1);
        std::vector<int> s(SEARCHES);
        for (int& v : s) v = node(rng);
        return s;
    }();
    return sources;
}

// Visits up to `limit` nodes reached from source, in breadth-first order; both
// containers are cleared at the end, as a search does before its next run.
template <class MAP, class QUEUE, class VISIT>
void bounded_bfs(int source, int limit, MAP& predecessor, QUEUE& queue, VISIT&& visit) {
    predecessor[source] = -1;
    queue.push_back(source);
    int reached = 1;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        visit(n);
        const int x = n / GRID_NY, y = n % GRID_NY;
        const int neighbours[4] = {x > 0 ? n - GRID_NY : -1, x + 1 < GRID_NX ? n + GRID_NY : -1, y > 0 ? n - 1 : -1,
                                   y + 1 < GRID_NY ? n + 1 : -1};
        for (int m : neighbours) {
            if (m < 0 || reached >= limit || predecessor.find(m) != predecessor.end()) continue;
            predecessor[m] = n;
            queue.push_back(m);
            ++reached;
        }
    }
    predecessor.clear();
    queue.clear();
}

template <class MAP, class QUEUE>
void bench_bfs(benchmark::State& state, int limit) {
    MAP predecessor;
    QUEUE queue;
    for (auto _ : state) {
        long sum = 0;
        for (int source : search_sources())
            bounded_bfs(source, limit, predecessor, queue, [&sum](int n) { sum += n; });
        benchmark::DoNotOptimize(sum);
    }
}

// The nodes one search reaches, in order: the map workload without the graph walk.
inline std::vector<int> reached_nodes(int source, int limit) {
    std::unordered_map<int, int> predecessor;
    std::deque<int> queue;
    std::vector<int> order;
    bounded_bfs(source, limit, predecessor, queue, [&order](int n) { order.push_back(n); });
    return order;
}

template <class MAP>
void bench_visited_map(benchmark::State& state, int limit) {
    std::vector<std::vector<int>> searches;
    for (int source : search_sources()) searches.push_back(reached_nodes(source, limit));
    MAP predecessor;
    for (auto _ : state) {
        long sum = 0;
        for (const std::vector<int>& nodes : searches) {
            int previous = -1;
            for (int n : nodes) {
                if (predecessor.find(n) == predecessor.end()) predecessor[n] = previous;
                previous = n;
            }
            for (int n : nodes) sum += predecessor.find(n)->second;
            predecessor.clear();
        }
        benchmark::DoNotOptimize(sum);
    }
}

template <class QUEUE>
void bench_queue(benchmark::State& state, int limit) {
    QUEUE queue;
    for (auto _ : state) {
        long sum = 0;
        for (int search = 0; search < SEARCHES; ++search) {
            // A breadth-first frontier: about three pushes for every pop until the limit.
            int pushed = 0;
            queue.push_back(search);
            ++pushed;
            while (!queue.empty()) {
                sum += queue.front();
                queue.pop_front();
                for (int k = 0; k < 3 && pushed < limit; ++k, ++pushed) queue.push_back(pushed);
            }
            queue.clear();
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace chained_cases

inline void register_chained_cases() {
    using namespace chained_cases;
    using STD_MAP = std::unordered_map<int, int>;
    for (int limit : {100, 1000, 10000}) {
        const std::string n = "_" + std::to_string(limit);
        add_case("chained_bfs" + n, "ours", [limit](benchmark::State& s) {
            bench_bfs<ZTL_HASH_LITE<int, int>, ZTL_POOLED_LIST<int>>(s, limit);
        });
        add_case("chained_bfs" + n, "std_unordered_map+deque",
                 [limit](benchmark::State& s) { bench_bfs<STD_MAP, std::deque<int>>(s, limit); });
        add_case("chained_visited_map" + n, "ours",
                 [limit](benchmark::State& s) { bench_visited_map<ZTL_HASH_LITE<int, int>>(s, limit); });
        add_case("chained_visited_map" + n, "std_unordered_map",
                 [limit](benchmark::State& s) { bench_visited_map<STD_MAP>(s, limit); });
        add_case("pooled_list_queue" + n, "ours",
                 [limit](benchmark::State& s) { bench_queue<ZTL_POOLED_LIST<int>>(s, limit); });
        add_case("pooled_list_queue" + n, "std_deque",
                 [limit](benchmark::State& s) { bench_queue<std::deque<int>>(s, limit); });
    }
}
