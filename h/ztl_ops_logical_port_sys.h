// Header kind: containers and searches.
#pragma once
// Key policy of the netlist's logical ports for the dense tables: the port's
// node id, its port-name symbol (by id) and its index, hashed as
// 37 * index + 9509 * symbol + 2443813 * id + 1033731285 (32-bit, wrapping).
#include <cstdint>

#include "cdb_atom_netlist.h"
#include "ztl_dense_hash_sys.h"

template <>
struct ZTL_OPS<CDB_ATOM_LOGICAL_PORT, void> {
    static std::uint32_t hash(const CDB_ATOM_LOGICAL_PORT& port) noexcept {
        return ztl_logical_port_hash(static_cast<int>(port.id), static_cast<int>(port.symbol.id()), port.index);
    }
    static bool equal(const CDB_ATOM_LOGICAL_PORT& a, const CDB_ATOM_LOGICAL_PORT& b) noexcept { return a == b; }
};
