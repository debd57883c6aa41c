#pragma once
// Checks of a router context's routing after a hipi routing service: the record
// is sound, every device link it holds is an edge of the route graph, and the
// context's gid map is what a fresh build of the routing gives; and a shape of
// the routing that ignores node ids, sibling order and connection pairs, so
// that an edit and its reverse can be compared with the routing before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hipi_routing_properties.h"
#include "lchip_rowclock_router.h"
#include "rowclock_router_fixture.h"

// One node's label: its gid, its term or "virtual".
inline std::string routing_node_label(const CDB_RE_ROUTING& routing, int n) {
    const int entry = routing.get_entry(n);
    if (entry == -1) return "virtual";
    if (CDB_RE_ROUTING::is_routing_element(entry)) return std::to_string(static_cast<unsigned>(entry));
    const CDB_RE_PORT_INFO& info = routing.port_info[entry];
    const CDB_ATOM_NODE* node = info.is_input_atom_port() ? routing.ports[entry].iterm->get_my_node()
                                                          : routing.ports[entry].oterm->get_my_node();
    return (info.is_input_atom_port() ? "in " : "out ") + node->get_name() + "." + info.logical_port.symbol.str();
}

inline std::string routing_subtree_shape(const CDB_RE_ROUTING& routing, int n) {
    std::vector<std::string> children;
    for (int c : routing.children(n)) children.push_back(routing_subtree_shape(routing, c));
    std::sort(children.begin(), children.end());
    std::string shape = routing_node_label(routing, n);
    if (children.empty()) return shape;
    shape += " (";
    for (const std::string& c : children) shape += c + "; ";
    return shape + ")";
}

// Every tree as the navigation sees it, trees and children in sorted order.
inline std::string routing_shape(const CDB_RE_ROUTING& routing) {
    std::vector<std::string> trees;
    for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root))
        if (!routing.is_connection(root)) trees.push_back(routing_subtree_shape(routing, root));
    std::sort(trees.begin(), trees.end());
    std::string shape;
    for (const std::string& t : trees) shape += t + "\n";
    return shape;
}

// The record is sound on its own, and the context's gid map is what a fresh build of
// the routing gives.
inline void expect_sound_routing(const LCHIP_ROWCLK_ROUTER& router) {
    const CDB_RE_ROUTING& routing = router.get_chip_db_entry()->get_routing();
    expect_sound_routing_record(routing, router.get_route_info());
    EXPECT_EQ(as_map(router.get_gid_to_re_id()), device_nodes_of(routing));
}
