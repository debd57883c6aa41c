// Header kind: containers and searches.
#pragma once
// Breadth-first searches over the device route graph.
//
// ZGL::BOUNDED_BFS collects everything within exactly five fanout steps of a
// node; over ZGL::FILTERED_GRAPH it never enters elements of kind 279.
// ZGL::BACKWARD_BFS searches backwards over fanins for the nearest element of
// kind 310 and returns the path to it. Both keep their visited nodes in a
// ZGL::BOUNDED_ID_MAP from node to predecessor.
//
// Node ids are gids with bit 31 cleared; an element is looked up with bit 31
// set again. A search object may be reused: each search after the first starts
// by erasing what the previous one left, keeping the map's node pool and
// buckets and the queue's nodes, so repeated searches allocate little and
// answer exactly as a fresh object would.
#include <cstdint>
#include <vector>

#include "dygr_device_graph.h"
#include "lchip_internal_error.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_pooled_list_sys.h"

namespace ZGL {

// Node -> predecessor, for ids below a bound. A predecessor of -1 counts as not
// reached. Lowering the bound prunes the entries at or above it; the bound never
// refuses an insertion.
template <class ID>
class BOUNDED_ID_MAP {
public:
    ID m_id_bound = 0;
    ZTL_HASH_LITE<ID, ID> m_map;

    ID get_id_bound() const { return m_id_bound; }
    void set_id_bound(ID bound) {
        if (bound < m_id_bound) {
            std::vector<ID> kept;
            for (ID k : m_keys) {
                if (k < bound) kept.push_back(k);
                else m_map.erase(k);
            }
            m_keys.swap(kept);
        }
        m_id_bound = bound;
    }

    std::uint32_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    bool holds(ID v) const { return m_map.find(v) != m_map.end(); }
    // v was reached: held with a predecessor other than -1.
    bool reached(ID v) const {
        auto it = m_map.find(v);
        return it != m_map.end() && it->second != -1;
    }
    ID at(ID v) const { return m_map.at(v); }
    void set(ID v, ID predecessor) {
        auto [it, inserted] = m_map.insert(v, predecessor);
        if (inserted) m_keys.push_back(v);
        else it->second = predecessor;
    }
    void erase(ID v) { m_map.erase(v); }
    // Records v as reached from predecessor unless it was reached already; one
    // table lookup. True when v is newly reached.
    bool reach(ID v, ID predecessor) {
        auto [it, inserted] = m_map.insert(v, predecessor);
        if (inserted) {
            m_keys.push_back(v);
            return true;
        }
        if (it->second != -1) return false;
        it->second = predecessor;
        return true;
    }

    // Every entry goes; the table's nodes and buckets stay for the next search.
    void reset() {
        for (ID k : m_keys) m_map.erase(k);
        m_keys.clear();
    }
    // Back to a new map: node pool and bucket array released, bound 0.
    void clear() {
        m_map.clear();
        m_keys.clear();
        m_keys.shrink_to_fit();
        m_id_bound = 0;
    }

private:
    std::vector<ID> m_keys;  // every key inserted since the last reset
};

// The route graph with every fanout into an element of kind 279 left out.
template <class GRAPH>
class FILTERED_GRAPH {
public:
    explicit FILTERED_GRAPH(const GRAPH& graph) : m_graph(graph) {}
    const GRAPH& get_graph() const { return m_graph; }

private:
    GRAPH m_graph;
};

// How the searches walk a graph: node-id bound, fanouts and fanins by node id.
template <class GRAPH>
struct SEARCH_GRAPH_TRAITS;

template <>
struct SEARCH_GRAPH_TRAITS<DYGR_ROUTE_GRAPH> {
    static int node_id_bound(const DYGR_ROUTE_GRAPH& g) { return static_cast<int>(g.get_route_info()->get_num_elements()); }
    template <class F>
    static void for_each_fanout(const DYGR_ROUTE_GRAPH& g, int u, F&& f) {
        const unsigned gid = dygr_gid_of_node(static_cast<unsigned>(u));
        for (auto it = g.begin_fanouts(gid), end = g.end_fanouts(gid); !(it == end); ++it)
            f(static_cast<int>(dygr_node_of_gid((*it).to)));
    }
    template <class F>
    static void for_each_fanin(const DYGR_ROUTE_GRAPH& g, int u, F&& f) {
        const unsigned gid = dygr_gid_of_node(static_cast<unsigned>(u));
        for (auto it = g.begin_fanins(gid), end = g.end_fanins(gid); !(it == end); ++it)
            f(static_cast<int>(dygr_node_of_gid((*it).from)));
    }
};

template <>
struct SEARCH_GRAPH_TRAITS<FILTERED_GRAPH<DYGR_ROUTE_GRAPH>> {
    using BASE = SEARCH_GRAPH_TRAITS<DYGR_ROUTE_GRAPH>;
    static int node_id_bound(const FILTERED_GRAPH<DYGR_ROUTE_GRAPH>& g) { return BASE::node_id_bound(g.get_graph()); }
    template <class F>
    static void for_each_fanout(const FILTERED_GRAPH<DYGR_ROUTE_GRAPH>& g, int u, F&& f) {
        const DYGR_ROUTE_GRAPH& graph = g.get_graph();
        BASE::for_each_fanout(graph, u, [&](int v) {
            const DYGR_ROUTE_ELEMENT* e = graph.get_dygr_route_element(dygr_gid_of_node(static_cast<unsigned>(v)));
            if (e == nullptr || e->get_route_node().get_element_enum() != DEV_ELEMENT_CROSS_REGION_CLK) f(v);
        });
    }
};

// Everything within exactly five fanout steps of a start node.
template <class GRAPH>
class BOUNDED_BFS {
public:
    static constexpr int LEVELS = 5;
    // Where the level check reports from.
    static constexpr int LEVEL_CHECK_LINE = 384;
    using TRAITS = SEARCH_GRAPH_TRAITS<GRAPH>;

    explicit BOUNDED_BFS(const GRAPH& graph) : m_graph(graph) { m_predecessors.set_id_bound(TRAITS::node_id_bound(m_graph)); }

    // s first, then each node first reached at distance 1, 2, ... 5 in
    // breadth-first order, once each; s again when a path of at most five steps
    // leads back to it (s itself is not entered in the map at the start).
    std::vector<int> search(int s) {
        if (!m_clean) m_predecessors.reset();
        std::vector<int>& all_nodes = m_all_nodes;
        all_nodes.clear();
        all_nodes.push_back(s);
        size_t frontier_begin = 0;
        for (int level = 0; level < LEVELS; ++level) {
            const size_t orig_size = all_nodes.size();
            for (size_t k = frontier_begin; k < orig_size; ++k) {
                const int u = all_nodes[k];
                TRAITS::for_each_fanout(m_graph, u, [&](int v) {
                    if (m_predecessors.reach(v, u)) all_nodes.push_back(v);
                });
            }
            if (!(all_nodes.size() >= orig_size))
                MSG_INTERNAL_ERROR::report("all_nodes.size() >= orig_size", "LCHIP", "h/zgl_search_detail_sys",
                                           LEVEL_CHECK_LINE);
            frontier_begin = orig_size;
        }
        m_clean = false;
        return all_nodes;
    }

    const BOUNDED_ID_MAP<int>& get_predecessors() const { return m_predecessors; }

private:
    GRAPH m_graph;
    bool m_clean = true;
    BOUNDED_ID_MAP<int> m_predecessors;
    ZTL_POOLED_LIST<int> m_queue;  // kept for the common layout; this search needs no queue
    std::vector<int> m_all_nodes;  // scratch, reused by every search
};

// Backwards over fanins to the nearest element of kind 310.
template <class GRAPH>
class BACKWARD_BFS {
public:
    using TRAITS = SEARCH_GRAPH_TRAITS<GRAPH>;

    explicit BACKWARD_BFS(const GRAPH& graph) : m_graph(graph) { m_predecessors.set_id_bound(TRAITS::node_id_bound(m_graph)); }

    // Appends the path: the element of kind 310 first, then each node towards
    // the start it was reached from, that start last. Nothing when no element of
    // kind 310 is reachable. The starts themselves are never tested.
    template <class RANGE>
    void search_path(const RANGE& starts, const DYGR_ROUTE_INFO* route_info, std::vector<int>& out) {
        if (!m_clean) {
            m_queue.clear();
            m_predecessors.reset();
        }
        m_clean = true;
        for (int s : starts) expand(s);
        while (!m_queue.empty()) {
            const DYGR_ROUTE_ELEMENT* e = route_info->get_dygr_route_element(dygr_gid_of_node(static_cast<unsigned>(m_queue.front())));
            if (e != nullptr && e->get_element_enum() == DEV_ELEMENT_ROWCLK_TAPOFF) break;
            const int u = m_queue.front();
            m_queue.pop_front();
            expand(u);
        }
        m_clean = false;
        if (m_queue.empty()) return;
        const int f = m_queue.front();
        for (int s : starts)
            if (s != f) m_predecessors.erase(s);
        out.push_back(f);
        // Every node is held at most once, so the walk ends within size() steps
        // even when a start was reached again round a cycle.
        int current = f;
        for (std::uint32_t steps = m_predecessors.size() + 1; steps > 0 && !m_predecessors.empty(); --steps) {
            if (!m_predecessors.holds(current)) break;
            const int p = m_predecessors.at(current);
            out.push_back(p);
            if (p == -1 || p == f || !m_predecessors.holds(p)) break;
            current = p;
        }
    }

    const BOUNDED_ID_MAP<int>& get_predecessors() const { return m_predecessors; }

private:
    void expand(int u) {
        TRAITS::for_each_fanin(m_graph, u, [&](int v) {
            if (m_predecessors.reach(v, u)) m_queue.push_back(v);
        });
    }

    GRAPH m_graph;
    bool m_clean = true;
    BOUNDED_ID_MAP<int> m_predecessors;
    ZTL_POOLED_LIST<int> m_queue;
};

}  // namespace ZGL
