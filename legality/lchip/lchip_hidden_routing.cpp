/*
 * Joins the chip routing and the stored routing of the preserved partitions into one network that
 * can be walked as a whole. The partition forests are first added, one by one, to the caller's
 * forest through a shared merger. That forest, two views of the chip routing and the port-map
 * interface of the device bundle then go to the stitcher. The merge has to come first, because the
 * stitcher takes its result as const input. Each missing piece is reported as an internal error
 * before its pointer is used.
 */
#include "lchip_hidden_routing.h"

#include "cdb_re_routing.h"
#include "dbcm_bundle.h"
#include "lchip_host_lookups.h"
#include "u2b2_port_map_db.h"

int lchip_merge_preserved_partition_routing(ZGL::FOREST<int, int>& merged, const char* path,
                                            LCHIP_CALL_LINE where) {
    CDB_RE_NETWORK_MERGER& merger = CDB_RE_NETWORK_MERGER::get();
    merger.start(merged);
    // The merger must not keep pointing at `merged`, whatever ends the merge.
    struct MERGE_SCOPE {
        CDB_RE_NETWORK_MERGER& merger;
        ~MERGE_SCOPE() { merger.finish(); }
    } merge_scope{merger};
    int num_merged = 0;
    for (const ZHD_PARTITION* partition : lchip_preserved_partitions()) {
        CDB_RE_ROUTING& partition_routing =
            lchip_require_stored_routing(partition, "routing_model", "routing_model", path, where);
        partition_routing.extract_component_networks();
        // The forest is a copy of the first component network, so sorting it leaves the
        // partition's own network as it was. Extracting and freeing the component networks bracket
        // its use, partition by partition.
        ZGL::FOREST<int, int> network = partition_routing.get_component_networks()[0];
        network.sort_siblings_by_value(network.begin_children(ZGL::INVALID_ID), network.end_siblings(), true);
        merger.add_network(network);
        partition_routing.free_component_networks();
        ++num_merged;
    }
    return num_merged;
}

const U2B2_PORT_MAP_INTERFACE* lchip_require_port_map_interface(const char* path, LCHIP_CALL_LINE where) {
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    if (!bundle) lchip_internal_error_at_call("bundle", path, where);
    const U2B2_PORT_MAP_DB* port_map_db = bundle->get_u2b2_port_map_db();
    if (!port_map_db) lchip_internal_error_at_call("port_map_db", path, where);
    const U2B2_PORT_MAP_INTERFACE* port_map_interface = U2B2_PORT_MAP_INTERFACE::get_instance(port_map_db, nullptr);
    if (!port_map_interface) lchip_internal_error_at_call("port_map_interface", path, where);
    return port_map_interface;
}

std::unique_ptr<CDB_RE_STITCHED_NETWORK> lchip_stitch_chip_and_hidden_routing(
    const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, const ZGL::FOREST<int, int>& merged,
    const CDB_ATOM_NETLIST* netlist, const U2B2_PORT_MAP_INTERFACE* port_map_interface, const char* path,
    LCHIP_CALL_LINE where) {
    const ZGL::FOREST<int, int> clock_network =
        ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&routing, route_info, DYGR_GRAPH_TYPE_CLOCK));
    const ZGL::FOREST<int, int> core_network =
        ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&routing, route_info, DYGR_GRAPH_TYPE_CORE));
    std::unique_ptr<CDB_RE_STITCHED_NETWORK> stitched_network =
        cdb_re_create_stitched_network({&clock_network, &core_network, &merged}, netlist, port_map_interface);
    if (!stitched_network.get()) lchip_internal_error_at_call("stitched_network.get()", path, where);
    return stitched_network;
}
