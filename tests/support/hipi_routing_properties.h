#pragma once
// Properties of a routing database after a hipi routing pass, for the tests of the
// full and the incremental passes: the record is sound on its own (its invariants,
// every device parent->child link a route-graph edge, no gid on two live nodes),
// each register's clock input leads up, through connection pairs, to its own
// clock's source, and no rowclock carries two sources. For the incremental context:
// its gid map names live nodes of those gids, its free rowclock lists hold no routed
// rowclock, and on family 51 a P-mux has at most one register holding "PMUX" below it.
// ROUTING_TREES is the routing
// as trees per source (their gids, sinks and rowclocks; node ids and order left
// out), so two states of a routing compare with one assertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_re_routing.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "zsym.h"

// The root above a node, connection pairs seen through.
inline int routing_root_of(const CDB_RE_ROUTING& routing, int node) {
    for (int p = routing.get_parent(node); p != -1; p = routing.get_parent(p)) node = p;
    return node;
}

// The output term a root stands for, null for a virtual root.
inline const CDB_ATOM_OTERM* routing_source_of(const CDB_RE_ROUTING& routing, int root) {
    const int entry = routing.get_entry(root);
    if (entry < 0 || !routing.port_info[std::size_t(entry)].is_output_atom_port()) return nullptr;
    return routing.get_node(root).get_oterm();
}

inline bool is_rowclock_gid(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    return element && (element->get_element_enum() == DEV_ELEMENT_ROWCLK ||
                       element->get_element_enum() == dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE")));
}

inline bool is_clock_port_type(int port_type) {
    return port_type == DB_PORT_CLK || port_type == DB_PORT_MLAB_CLK_A || port_type == DB_PORT_MLAB_CLK_B;
}

// The record's invariants hold, each device node under a device node stands on a
// route-graph edge from it, and no gid is on two live nodes.
inline void expect_sound_routing_record(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    EXPECT_EQ(routing.check_invariants(), "");
    std::map<unsigned, int> seen;
    for (int n : routing.nodes()) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
        const auto [it, first] = seen.emplace(unsigned(entry), n);
        EXPECT_TRUE(first) << "gid " << unsigned(entry) << " on nodes " << it->second << " and " << n;
        const int parent = routing.get_parent(n);
        if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(parent))) continue;
        const unsigned from = unsigned(routing.get_entry(parent));
        bool edge = false;
        for (auto f = route_info->begin_fanin_gids(unsigned(entry)), end = route_info->end_fanin_gids(unsigned(entry));
             f != end && !edge; ++f)
            edge = (*f).from == from;
        EXPECT_TRUE(edge) << "no route-graph edge " << from << " -> " << unsigned(entry);
    }
}

// The gids from the root down to the term's first routing node.
inline std::vector<unsigned> routing_gids_above(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm) {
    std::vector<unsigned> gids;
    for (int n = routing.get_iterm_node(iterm); n != -1; n = routing.get_parent(n))
        if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n)))
            gids.insert(gids.begin(), static_cast<unsigned>(routing.get_entry(n)));
    return gids;
}

// Each register's clock input (port type 7) has routing, and every node of it lies in
// a tree whose root is the input's source (through hierarchy).
inline void expect_clock_inputs_routed_from_their_sources(const CDB_RE_ROUTING& routing,
                                                          const std::vector<CDB_ATOM_NODE*>& registers) {
    for (const CDB_ATOM_NODE* reg : registers) {
        const CDB_ATOM_ITERM* clock = reg->get_input_term_by_type(DB_PORT_CLK, 0);
        if (!clock || !clock->is_connected(false)) continue;
        const CDB_RE_ROUTING::NODE_LIST& nodes = routing.get_iterm_nodes(clock);
        EXPECT_FALSE(nodes.empty()) << reg->get_name() << ": clock not routed";
        for (int n : nodes) {
            const CDB_ATOM_OTERM* source = routing_source_of(routing, routing_root_of(routing, n));
            EXPECT_EQ(source, clock->get_source(CDB_TRAVERSE_LEAVES))
                << reg->get_name() << ": routed from " << (source ? source->get_string_hpath() : "a virtual source");
        }
    }
}

// Below every rowclock node, each clock input is driven (in the netlist) by the
// source of the rowclock's tree.
inline void expect_rowclocks_carry_one_source(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    for (int n : routing.nodes()) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry) || !is_rowclock_gid(route_info, unsigned(entry))) continue;
        const CDB_ATOM_OTERM* source = routing_source_of(routing, routing_root_of(routing, n));
        if (!source) continue;
        for (auto leaf = routing.begin_leaves(n); leaf != routing.end_leaves(); ++leaf) {
            const int e = routing.get_entry(*leaf);
            if (e < 0 || !routing.port_info[std::size_t(e)].is_input_atom_port()) continue;
            const CDB_ATOM_ITERM* iterm = routing.get_node(*leaf).get_iterm();
            if (!is_clock_port_type(iterm->get_port_type())) continue;
            EXPECT_EQ(iterm->get_source(CDB_TRAVERSE_LEAVES), source)
                << "rowclock " << unsigned(entry) << " of " << source->get_string_hpath() << " carries "
                << iterm->get_my_node()->get_name();
        }
    }
}

// Every key of a context's gid map names a live node (not a connection) that carries that gid.
template <class GID_MAP>
void expect_gid_map_names_live_nodes(const GID_MAP& gid_to_re_id, const CDB_RE_ROUTING& routing) {
    for (const auto& [gid, node] : gid_to_re_id) {
        const bool live = node >= 0 && routing.is_live(node) && !routing.is_connection(node);
        EXPECT_TRUE(live) << "gid " << gid << " maps to dead node " << node;
        if (live) {
            EXPECT_EQ(unsigned(routing.get_entry(node)), gid) << "node " << node;
        }
    }
}

// The routed rowclocks, as gids.
inline std::set<unsigned> routed_rowclocks(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    std::set<unsigned> rowclocks;
    for (int n : routing.nodes()) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry) && is_rowclock_gid(route_info, unsigned(entry)))
            rowclocks.insert(unsigned(entry));
    }
    return rowclocks;
}

// No routed rowclock is in its region's free list (`unused_of(gid)`: the free rowclocks of
// the gid's region), and every rowclock of `freed` (routed before an unroute, no longer
// routed) is there again.
template <class UNUSED_OF>
void expect_free_rowclocks_match_routing(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                         UNUSED_OF&& unused_of, const std::set<unsigned>& freed = {}) {
    auto listed = [&](unsigned gid) {
        const std::vector<unsigned>& unused = unused_of(gid);
        return std::find(unused.begin(), unused.end(), gid) != unused.end();
    };
    for (unsigned gid : routed_rowclocks(routing, route_info))
        EXPECT_FALSE(listed(gid)) << "routed rowclock " << gid << " is listed as unused";
    for (unsigned gid : freed) EXPECT_TRUE(listed(gid)) << "freed rowclock " << gid << " is not listed as unused";
}

// Below each P-mux node at most one atom holds the A2C metadata "PMUX".
inline void expect_one_pmux_holder_per_pmux(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
    const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    const ZSYM key = ZSYM::use("PMUX");
    for (int n : routing.nodes()) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(unsigned(entry));
        if (!element || element->get_element_enum() != DEV_ELEMENT_PMUX) continue;
        std::set<std::string> holders;
        for (auto leaf = routing.begin_leaves(n); leaf != routing.end_leaves(); ++leaf) {
            const int e = routing.get_entry(*leaf);
            if (e < 0 || !routing.port_info[std::size_t(e)].is_input_atom_port()) continue;
            const CDB_ATOM_NODE* atom = routing.get_node(*leaf).get_iterm()->get_my_node();
            if (a2c->get_atom_metadata(atom, key) == key) holders.insert(atom->get_name());
        }
        EXPECT_LE(holders.size(), 1u) << "P-mux " << unsigned(entry) << " has " << holders.size() << " PMUX holders";
    }
}

// The routing as trees, per source (an output term's path, or "virtual"): the gids,
// the sinks (term paths, "virtual" for a virtual sink) and the rowclocks of its trees.
struct ROUTING_TREES {
    struct TREES {
        std::multiset<unsigned> gids;
        std::multiset<std::string> sinks;
        std::set<unsigned> rowclocks;
        bool operator==(const TREES&) const = default;
    };
    std::map<std::string, TREES> sources;
    bool operator==(const ROUTING_TREES&) const = default;

    static ROUTING_TREES of(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info) {
        ROUTING_TREES trees;
        for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root)) {
            if (routing.is_connection(root)) continue;
            const CDB_ATOM_OTERM* source = routing_source_of(routing, root);
            TREES& t = trees.sources[source ? source->get_string_hpath() : "virtual"];
            const int end = routing.get_next_after_subtree(root);
            for (auto it = routing.preorder_at(root); *it != end; ++it) {
                const int n = *it, entry = routing.get_entry(n);
                if (CDB_RE_ROUTING::is_routing_element(entry)) {
                    t.gids.insert(unsigned(entry));
                    if (is_rowclock_gid(route_info, unsigned(entry))) t.rowclocks.insert(unsigned(entry));
                }
                if (n == root || routing.get_first_child(n) != -1) continue;
                if (entry == -1) {
                    t.sinks.insert("virtual");
                } else if (entry >= 0 && routing.port_info[std::size_t(entry)].is_input_atom_port()) {
                    const CDB_ATOM_ITERM* iterm = routing.get_node(n).get_iterm();
                    t.sinks.insert(iterm->get_my_node()->get_string_hpath() + "|" + iterm->get_port_name().str());
                }
            }
        }
        return trees;
    }

    // The trees of the given sources alone.
    ROUTING_TREES only(const std::vector<const CDB_ATOM_OTERM*>& kept) const {
        ROUTING_TREES part;
        for (const CDB_ATOM_OTERM* source : kept)
            if (auto it = sources.find(source->get_string_hpath()); it != sources.end()) part.sources.insert(*it);
        return part;
    }

    // The sources whose trees differ, for failure messages.
    friend std::string describe_difference(const ROUTING_TREES& a, const ROUTING_TREES& b) {
        std::ostringstream out;
        std::set<std::string> names;
        for (const auto& [name, t] : a.sources) names.insert(name);
        for (const auto& [name, t] : b.sources) names.insert(name);
        for (const std::string& name : names) {
            auto ia = a.sources.find(name), ib = b.sources.find(name);
            if (ia == a.sources.end() || ib == b.sources.end()) {
                out << name << " only in " << (ia == a.sources.end() ? "the second" : "the first") << "; ";
                continue;
            }
            if (ia->second == ib->second) continue;
            out << name << ":";
            auto only_in = [&](const auto& x, const auto& y, const char* what) {
                std::vector<typename std::decay_t<decltype(x)>::value_type> rest;
                std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(rest));
                if (rest.empty()) return;
                out << " " << what << ":";
                for (const auto& v : rest) out << " " << v;
            };
            only_in(ia->second.gids, ib->second.gids, "gids only in the first");
            only_in(ib->second.gids, ia->second.gids, "gids only in the second");
            only_in(ia->second.sinks, ib->second.sinks, "sinks only in the first");
            only_in(ib->second.sinks, ia->second.sinks, "sinks only in the second");
            only_in(ia->second.rowclocks, ib->second.rowclocks, "rowclocks only in the first");
            only_in(ib->second.rowclocks, ia->second.rowclocks, "rowclocks only in the second");
            out << "; ";
        }
        return out.str();
    }
};
