#pragma once
// Library-internal: the stitched routing network through which the counter's
// hidden-atom pre-count and the router's hidden-atom collection see the routing
// of preserved partitions. Both merge the partitions' stored routing into one
// forest and stitch it below the chip routing's clock-graph and core-graph views.
// Each helper reports its internal errors with the caller's source path, at the
// caller's line.
#include <memory>

#include "cdb_network.h"
#include "lchip_internal_error.h"
#include "zgl_forest_sys.h"

class CDB_RE_ROUTING;
class DYGR_ROUTE_INFO;
class U2B2_PORT_MAP_INTERFACE;

// Merges the stored routing of every preserved partition (its device-element
// forest, siblings in node-value order) into `merged` and returns how many were
// merged; the merge ends with the call. A partition without a routing model is
// the internal error "routing_model".
int lchip_merge_preserved_partition_routing(ZGL::FOREST<int, int>& merged, const char* path,
                                            LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());

// The port-map interface of the device bundle; internal errors "bundle",
// "port_map_db" and "port_map_interface" for the missing pieces.
const U2B2_PORT_MAP_INTERFACE* lchip_require_port_map_interface(
    const char* path, LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());

// The stitched network of the routing's clock-graph and core-graph views and the
// merged partition routing, in that order, with the terms of the netlist's atoms;
// the internal error "stitched_network.get()" when the stitcher gives nothing.
std::unique_ptr<CDB_RE_STITCHED_NETWORK> lchip_stitch_chip_and_hidden_routing(
    const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, const ZGL::FOREST<int, int>& merged,
    const CDB_ATOM_NETLIST* netlist, const U2B2_PORT_MAP_INTERFACE* port_map_interface, const char* path,
    LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());
