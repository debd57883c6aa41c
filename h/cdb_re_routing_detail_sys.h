// Header kind: inline half of host classes (included by their host header).
#pragma once
// The terminal of a port node: its port record must name an atom port of the
// right direction, and the port tables must be of equal length.
#include "cdb_re_routing.h"
#include "lchip_internal_error.h"

inline const CDB_ATOM_OTERM* CDB_RE_ROUTING_NODE::get_oterm() const {
    constexpr const char* path = "h/cdb_re_routing_detail_sys";
    const auto& port_info = m_routing->port_info;
    const auto& ports = m_routing->ports;
    const int port_id = m_entry;
    LCHIP_REQUIRE_AT(port_id >= 0 && static_cast<size_t>(port_id) < port_info.size(), path);
    LCHIP_REQUIRE_AT(port_info[port_id].is_output_atom_port(), path);
    LCHIP_REQUIRE_AT(ports.size() == port_info.size(), path);
    return ports[port_id].oterm;
}

inline const CDB_ATOM_ITERM* CDB_RE_ROUTING_NODE::get_iterm() const {
    constexpr const char* path = "h/cdb_re_routing_detail_sys";
    const auto& port_info = m_routing->port_info;
    const auto& ports = m_routing->ports;
    const int port_id = m_entry;
    LCHIP_REQUIRE_AT(port_id >= 0 && static_cast<size_t>(port_id) < port_info.size(), path);
    LCHIP_REQUIRE_AT(port_info[port_id].is_input_atom_port(), path);
    LCHIP_REQUIRE_AT(ports.size() == port_info.size(), path);
    return ports[port_id].iterm;
}
