// Header kind: inline half of host classes (included by their host header).
#pragma once
// Fanin and fanout gid iterators over the device route graph, in both storage
// modes of the route graph (0: the element's own lists, 1: UDM offset arrays).
//
// Gid convention: every edge an iterator yields carries full gids (bit 31 set) in
// both of its fields, whatever form the walked element's gid was given in; the
// normalisation happens once, in the iterator's constructor and dereference. A
// search that numbers route-graph nodes by the low 31 bits masks them itself.
//
// End test: an iterator is at its end when its edge index has reached the edge
// count (mode 0) or its at-end flag is set (mode 1, where every increment
// re-evaluates the flag); two iterators over one element compare equal when both
// are at their end or both stand on the same edge index.
#include <cstdint>
#include <limits>
#include <vector>

#include "dygr_device_graph.h"
#include "lchip_internal_error.h"

// The route graph: a route info and whether fanout walks include the purely redundant edges.
class DYGR_ROUTE_GRAPH {
public:
    DYGR_ROUTE_GRAPH() = default;
    explicit DYGR_ROUTE_GRAPH(const DYGR_ROUTE_INFO* route_info, bool include_purely_redundant_edges = false)
        : m_route_info(route_info), m_include_purely_redundant_edges(include_purely_redundant_edges) {}
    const DYGR_ROUTE_INFO* get_route_info() const { return m_route_info; }
    bool includes_purely_redundant_edges() const { return m_include_purely_redundant_edges; }
    const DYGR_ROUTE_ELEMENT* get_dygr_route_element(unsigned gid) const {
        return m_route_info->get_dygr_route_element(gid);
    }

    inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER begin_fanins(unsigned gid) const;
    inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER end_fanins(unsigned gid) const;
    inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER begin_fanouts(unsigned gid) const;
    inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER end_fanouts(unsigned gid) const;

private:
    const DYGR_ROUTE_INFO* m_route_info = nullptr;
    bool m_include_purely_redundant_edges = false;
};

namespace DYGR_DETAIL {

inline constexpr const char* ROUTE_GRAPH_PATH = "h/dygr_route_graph_sys";
inline constexpr std::uint16_t UDM_COUNT_NOT_SET = 0xFFFF;
// Fixed line numbers reported by this header's internal errors.
inline constexpr int UNHANDLED_MODE_LINE = 146;
inline constexpr int FANIN_SIZE_LINE = 391;
inline constexpr int UNHANDLED_MODE_IN_DEREFERENCE_LINE = 450;

[[noreturn]] inline void route_graph_internal_error(const char* text, int line) {
    MSG_INTERNAL_ERROR::report(text, "LCHIP", ROUTE_GRAPH_PATH, line);
}

// One edge as a dereference gives it.
struct ROUTE_GID_EDGE {
    unsigned from;
    unsigned to;
    bool purely_redundant;
    bool operator==(const ROUTE_GID_EDGE&) const = default;
};

// Fields shared by both iterators, in the order the route graph keeps them.
class ROUTE_GID_ITER_BASE {
public:
    bool operator==(const ROUTE_GID_ITER_BASE& other) const {
        if (m_gid != other.m_gid) return false;
        if (m_mode == DYGR::UDM) return m_at_end == other.m_at_end && (m_at_end || m_index == other.m_index);
        return m_index == other.m_index;
    }
    unsigned get_gid() const { return m_gid; }
    int get_index() const { return m_index; }

protected:
    ROUTE_GID_ITER_BASE(const DYGR_ROUTE_GRAPH& graph, unsigned gid, int index)
        : m_graph(graph), m_gid(dygr_gid_of_node(gid)), m_index(index),
          m_mode(DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_mode()) {}
    const DYGR_ROUTE_ELEMENT& element() const {
        const DYGR_ROUTE_ELEMENT* e = m_graph.get_dygr_route_element(m_gid);
        LCHIP_REQUIRE_AT(e != nullptr, ROUTE_GRAPH_PATH);
        return *e;
    }
    const DYGR_ROUTE_ELEMENT& element_of(unsigned gid) const {
        const DYGR_ROUTE_ELEMENT* e = m_graph.get_dygr_route_element(gid);
        LCHIP_REQUIRE_AT(e != nullptr, ROUTE_GRAPH_PATH);
        return *e;
    }
    void step() {
        ++m_index;
        if (m_mode == DYGR::UDM) m_at_end = m_index >= int(m_count);
    }

    DYGR_ROUTE_GRAPH m_graph;
    unsigned m_gid;
    int m_index;
    UDM_OFFSET_ARRAY_AND_TOP_PATH_ID m_udm;
    std::uint16_t m_count = UDM_COUNT_NOT_SET;
    bool m_at_end = false;
    DYGR::MODE m_mode;
};

// The fanins of one element. A leading fanin whose element has only a virtual edge is passed over.
class ROUTE_FANIN_GID_ITER : public ROUTE_GID_ITER_BASE {
public:
    ROUTE_FANIN_GID_ITER(const DYGR_ROUTE_GRAPH& graph, unsigned gid, int start, bool at_end)
        : ROUTE_GID_ITER_BASE(graph, gid, start) {
        if (m_mode == DYGR::NORMAL) {
            if (at_end) return;
            const DYGR_ROUTE_ELEMENT& e = element();
            const int fanin_size = e.get_fanin_size();
            if (!(fanin_size < std::numeric_limits<std::uint16_t>::max()))
                route_graph_internal_error("fanin_size < std::numeric_limits<uint16_t>::max()", FANIN_SIZE_LINE);
            if (start == 0 && fanin_size > 0 && element_of(e.get_fanin(0)).has_only_virtual_edge())
                m_index = start + 1;
        } else if (m_mode == DYGR::UDM) {
            m_at_end = at_end;
            if (at_end) return;
            m_udm = element().get_udm_input_offset_array();
            m_count = std::uint16_t(m_udm.counts & 0xFFFF);
            if (start == 0 && m_count != 0 &&
                element_of(DYGR::UDM_TEMPLATE_GRAPH_ITER(m_udm).follow_to_node_id(0)).has_only_virtual_edge())
                m_index = start + 1;
            m_at_end = m_index >= int(m_count);
        }
    }
    ROUTE_GID_EDGE operator*() const {
        if (m_mode == DYGR::NORMAL) return {dygr_gid_of_node(element().get_fanin(m_index)), m_gid, false};
        if (m_mode == DYGR::UDM)
            return {dygr_gid_of_node(DYGR::UDM_TEMPLATE_GRAPH_ITER(m_udm).follow_to_node_id(m_index)), m_gid, false};
        route_graph_internal_error("Unhandled mode", UNHANDLED_MODE_IN_DEREFERENCE_LINE);
    }
    ROUTE_FANIN_GID_ITER& operator++() {
        step();
        return *this;
    }
    // The end of an element's fanins.
    static ROUTE_FANIN_GID_ITER end(const DYGR_ROUTE_GRAPH& graph, unsigned gid) {
        if (DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_mode() == DYGR::UDM)
            return ROUTE_FANIN_GID_ITER(graph, gid, -1, true);
        const DYGR_ROUTE_ELEMENT* e = graph.get_dygr_route_element(gid);
        LCHIP_REQUIRE_AT(e != nullptr, ROUTE_GRAPH_PATH);
        return ROUTE_FANIN_GID_ITER(graph, gid, e->get_fanin_size(), true);
    }
};

// The fanouts of one element: the regular ones, then (when the graph includes them)
// the purely redundant ones, marked.
class ROUTE_FANOUT_GID_ITER : public ROUTE_GID_ITER_BASE {
public:
    ROUTE_FANOUT_GID_ITER(const DYGR_ROUTE_GRAPH& graph, unsigned gid, int start, bool at_end)
        : ROUTE_GID_ITER_BASE(graph, gid, start) {
        if (m_mode == DYGR::NORMAL) {
            if (!at_end) element();  // an unknown gid is refused here rather than at the first dereference
            return;
        }
        if (m_mode != DYGR::UDM) route_graph_internal_error("Unhandled mode", UNHANDLED_MODE_LINE);
        m_at_end = at_end;
        if (at_end) return;
        const DYGR_ROUTE_ELEMENT& e = element();
        m_udm = e.get_udm_offset_array();
        m_count = std::uint16_t(graph.includes_purely_redundant_edges() ? m_udm.counts >> 16 : m_udm.counts & 0xFFFF);
        if (m_count == 1 && e.has_only_virtual_edge()) m_count = 0;
        m_at_end = m_index >= int(m_count);
    }
    ROUTE_GID_EDGE operator*() const {
        const bool include = m_graph.includes_purely_redundant_edges();
        if (m_mode == DYGR::UDM) {
            const bool redundant = include && m_index >= int(m_udm.counts & 0xFFFF);
            return {m_gid, dygr_gid_of_node(DYGR::UDM_TEMPLATE_GRAPH_ITER(m_udm).follow_to_node_id(m_index)),
                    redundant};
        }
        const DYGR_ROUTE_ELEMENT& e = element();
        const bool redundant = include && m_index >= e.get_fanout_size();
        return {m_gid, dygr_gid_of_node(e.get_fanout_incl_purely_redundant_edges(m_index)), redundant};
    }
    ROUTE_FANOUT_GID_ITER& operator++() {
        step();
        return *this;
    }
    static ROUTE_FANOUT_GID_ITER end(const DYGR_ROUTE_GRAPH& graph, unsigned gid) {
        const DYGR::MODE mode = DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_mode();
        if (mode == DYGR::UDM) return ROUTE_FANOUT_GID_ITER(graph, gid, -1, true);
        if (mode != DYGR::NORMAL) route_graph_internal_error("Unhandled mode", UNHANDLED_MODE_LINE);
        const DYGR_ROUTE_ELEMENT* e = graph.get_dygr_route_element(gid);
        LCHIP_REQUIRE_AT(e != nullptr, ROUTE_GRAPH_PATH);
        const int size = graph.includes_purely_redundant_edges() ? e->get_fanout_size_incl_purely_redundant_edges()
                                                                 : e->get_fanout_size();
        return ROUTE_FANOUT_GID_ITER(graph, gid, size, true);
    }
};

}  // namespace DYGR_DETAIL

inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER DYGR_ROUTE_GRAPH::begin_fanins(unsigned gid) const {
    return DYGR_DETAIL::ROUTE_FANIN_GID_ITER(*this, gid, 0, false);
}
inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER DYGR_ROUTE_GRAPH::end_fanins(unsigned gid) const {
    return DYGR_DETAIL::ROUTE_FANIN_GID_ITER::end(*this, gid);
}
inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER DYGR_ROUTE_GRAPH::begin_fanouts(unsigned gid) const {
    return DYGR_DETAIL::ROUTE_FANOUT_GID_ITER(*this, gid, 0, false);
}
inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER DYGR_ROUTE_GRAPH::end_fanouts(unsigned gid) const {
    return DYGR_DETAIL::ROUTE_FANOUT_GID_ITER::end(*this, gid);
}

inline DYGR_ROUTE_GRAPH DYGR_ROUTE_INFO::get_route_graph(bool include_purely_redundant_edges) const {
    return DYGR_ROUTE_GRAPH(this, include_purely_redundant_edges);
}
inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER DYGR_ROUTE_INFO::begin_fanin_gids(unsigned gid) const {
    return get_route_graph().begin_fanins(gid);
}
inline DYGR_DETAIL::ROUTE_FANIN_GID_ITER DYGR_ROUTE_INFO::end_fanin_gids(unsigned gid) const {
    return get_route_graph().end_fanins(gid);
}
inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER DYGR_ROUTE_INFO::begin_fanout_gids(unsigned gid) const {
    return get_route_graph().begin_fanouts(gid);
}
inline DYGR_DETAIL::ROUTE_FANOUT_GID_ITER DYGR_ROUTE_INFO::end_fanout_gids(unsigned gid) const {
    return get_route_graph().end_fanouts(gid);
}

namespace HIPI {
class UTIL;
}

// The first hipi clock mux of a hipi site of the current device, DEV_ILLEGAL_GLOBAL_ID when it has none.
// (A template only so that the hipi utility, which includes the device graphs, may come later.)
template <class HIPI_UTIL = HIPI::UTIL>
unsigned lchip_get_first_hipi_clk_mux(unsigned gid) {
    const std::vector<unsigned> muxes = HIPI_UTIL::obtain(DMGR_UTILITY::get_current_device()).get_hipi_clk_muxes(gid);
    return muxes.empty() ? DEV_ILLEGAL_GLOBAL_ID : muxes.front();
}

#include "hipi_util.h"
