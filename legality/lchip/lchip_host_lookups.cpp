/*
 * Turns the host's global state into plain pointers: the current device's chain of graphs, the
 * flow design's partitions, and the models stored in a preserved partition. The plain lookups hand
 * back null at the first missing link; the `require` variants run the same lookup and then raise
 * an internal error with the caller's own text and line. Both partition lists share one filtered
 * walk, and both stored models share one database lookup. Nothing is cached here, so a call reads
 * the host's present state.
 */
#include "lchip_host_lookups.h"

#include "cdb_atom_netlist.h"
#include "dygr_device_graph.h"
#include "zhd_partition.h"

namespace {

template <class KEEP>
std::vector<const ZHD_PARTITION*> partitions_where(KEEP keep) {
    // Stays empty without a design. Null partitions are dropped before `keep` runs, so the list
    // holds no null.
    std::vector<const ZHD_PARTITION*> partitions;
    if (const ZHD_DESIGN* design = lchip_flow_design())
        for (const ZHD_PARTITION* partition : design->get_partitions())
            if (partition && keep(partition)) partitions.push_back(partition);
    return partitions;
}

const CDB_MODEL* stored_model(const ZHD_PARTITION* partition, const char* name) {
    // A null partition or a missing database ends as null, which the two model lookups pass on to
    // cdb_model_cast.
    const ZHD_STORED_DB* db = partition ? partition->get_stored_db(ZHD_PRESERVED_DB_KIND) : nullptr;
    return db ? db->get_model(name) : nullptr;
}

}  // namespace

LCHIP_CURRENT_DIE lchip_find_current_die() {
    LCHIP_CURRENT_DIE die;
    die.dev_device = DMGR_UTILITY::get_current_device();
    // An early return leaves the later members at their null defaults, so a non-null link also
    // proves the ones before it.
    if (!die.dev_device) return die;
    die.die_info = die.dev_device->get_die_info();
    if (!die.die_info) return die;
    die.dygr_die_info = die.die_info->get_dygr_die_info();
    if (!die.dygr_die_info) return die;
    die.route_info = die.dygr_die_info->get_route_info();
    die.place_info = die.dygr_die_info->get_place_info();
    return die;
}

LCHIP_CURRENT_DIE lchip_require_current_die(const LCHIP_CURRENT_DIE_TEXTS& texts, const char* path,
                                            LCHIP_CALL_LINE where) {
    const LCHIP_CURRENT_DIE die = lchip_find_current_die();
    // Checked in chain order, so the text reported names the first missing link and not a later
    // one that is null only as a consequence.
    if (!die.dev_device) lchip_internal_error_at_call(texts.dev_device, path, where);
    if (!die.die_info) lchip_internal_error_at_call(texts.die_info, path, where);
    if (!die.dygr_die_info) lchip_internal_error_at_call(texts.dygr_die_info, path, where);
    return die;
}

const ZHD_DESIGN* lchip_flow_design() { return ZHD_ROOT::get().get_design(""); }

CDB_CHIP_DB_ENTRY* lchip_flow_chip_db_entry() {
    const ZHD_DESIGN* design = lchip_flow_design();
    return design ? design->get_chip_db_entry() : nullptr;
}

bool lchip_is_preserved_partition(const ZHD_PARTITION* partition) {
    return partition && partition->get_stored_db(ZHD_PRESERVED_DB_KIND);
}

// A partition without a netlist is neither fixed nor modifiable, so this is not the negation of
// lchip_has_modifiable_netlist.
bool lchip_is_fixed_partition(const ZHD_PARTITION* partition) {
    return partition && partition->get_netlist() && !partition->get_netlist()->is_modifiable();
}

bool lchip_has_modifiable_netlist(const ZHD_PARTITION* partition) {
    return partition && partition->get_netlist() && partition->get_netlist()->is_modifiable();
}

std::vector<const ZHD_PARTITION*> lchip_preserved_partitions() { return partitions_where(lchip_is_preserved_partition); }

std::vector<const ZHD_PARTITION*> lchip_fixed_partitions() { return partitions_where(lchip_is_fixed_partition); }

bool lchip_design_has_preserved_partition() {
    const ZHD_DESIGN* design = lchip_flow_design();
    if (!design) return false;
    // Ends at the first match and builds no list, unlike lchip_preserved_partitions.
    for (const ZHD_PARTITION* partition : design->get_partitions())
        if (lchip_is_preserved_partition(partition)) return true;
    return false;
}

const CDB_ROUTING_MODEL* lchip_stored_routing_model(const ZHD_PARTITION* partition) {
    return cdb_model_cast<CDB_ROUTING_MODEL>(stored_model(partition, "routing"));
}

const CDB_ATOM_ZDB_MODEL* lchip_stored_netlist_model(const ZHD_PARTITION* partition) {
    return cdb_model_cast<CDB_ATOM_ZDB_MODEL>(stored_model(partition, "netlist"));
}

CDB_RE_ROUTING& lchip_require_stored_routing(const ZHD_PARTITION* partition, const char* model_text,
                                             const char* content_text, const char* path, LCHIP_CALL_LINE where) {
    const CDB_ROUTING_MODEL* model = lchip_stored_routing_model(partition);
    // The dereferences below count on lchip_internal_error_at_call not returning.
    if (!model) lchip_internal_error_at_call(model_text, path, where);
    if (!model->get_routing()) lchip_internal_error_at_call(content_text, path, where);
    return *model->get_routing();
}

CDB_ATOM_NETLIST& lchip_require_stored_netlist(const ZHD_PARTITION* partition, const char* model_text,
                                               const char* content_text, const char* path,
                                               LCHIP_CALL_LINE where) {
    const CDB_ATOM_ZDB_MODEL* model = lchip_stored_netlist_model(partition);
    if (!model) lchip_internal_error_at_call(model_text, path, where);
    if (!model->get_netlist()) lchip_internal_error_at_call(content_text, path, where);
    return *model->get_netlist();
}
