// Header kind: library-internal (beside the library's sources; not installed).
#pragma once
// One helper per lookup the library makes in the host's databases, named for
// the rule it applies, so that every caller reaches the current device, the
// design's partitions and their stored models the same way.
// A helper that can fail takes the caller's internal-error texts and source
// path: each caller keeps its own condition texts, reported at its own line.
#include <vector>

#include "lchip_internal_error.h"

class CDB_ATOM_NETLIST;
class CDB_CHIP_DB_ENTRY;
class CDB_ATOM_ZDB_MODEL;
class CDB_RE_ROUTING;
class CDB_ROUTING_MODEL;
class DEV_DEVICE;
class DEV_DIE_INFO;
class DYGR_DIE_INFO;
class DYGR_PLACE_INFO;
class DYGR_ROUTE_INFO;
class ZHD_DESIGN;
class ZHD_PARTITION;

// ---- The current device ----

// The current device, its die and the die's device graphs with their routing and
// placement graphs. A link is null when it, or a link before it, is missing.
struct LCHIP_CURRENT_DIE {
    DEV_DEVICE* dev_device = nullptr;
    DEV_DIE_INFO* die_info = nullptr;
    DYGR_DIE_INFO* dygr_die_info = nullptr;
    DYGR_ROUTE_INFO* route_info = nullptr;
    DYGR_PLACE_INFO* place_info = nullptr;
};

// The condition texts a caller reports for a missing device, die or graph die.
struct LCHIP_CURRENT_DIE_TEXTS {
    const char* dev_device;
    const char* die_info;
    const char* dygr_die_info;
};

LCHIP_CURRENT_DIE lchip_find_current_die();
// The same chain, each of its first three links required (the internal error of
// its text otherwise); the caller checks the routing and placement graphs it reads.
LCHIP_CURRENT_DIE lchip_require_current_die(const LCHIP_CURRENT_DIE_TEXTS& texts, const char* path,
                                            LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());

// ---- The design's partitions ----

// The flow's design (the partition tree's design named ""), or null.
const ZHD_DESIGN* lchip_flow_design();
// The chip database entry of the flow's design (its root partition's), or null
// without a design or an entry.
CDB_CHIP_DB_ENTRY* lchip_flow_chip_db_entry();

// Preserved: keeps a stored database of kind 1, whose "netlist" and "routing"
// models hold the contents the placer does not see.
bool lchip_is_preserved_partition(const ZHD_PARTITION* partition);
// Fixed: has an atom netlist that may not be modified (its routing is hard).
bool lchip_is_fixed_partition(const ZHD_PARTITION* partition);
// Has an atom netlist that the flow may modify.
bool lchip_has_modifiable_netlist(const ZHD_PARTITION* partition);

// The flow design's partitions of each kind, in partition order; none without a design.
std::vector<const ZHD_PARTITION*> lchip_preserved_partitions();
std::vector<const ZHD_PARTITION*> lchip_fixed_partitions();
bool lchip_design_has_preserved_partition();

// ---- Stored models of a preserved partition ----

// The "routing" / "netlist" model of the partition's stored database of kind 1;
// null when there is no such database, no model of the name, or one of another type.
const CDB_ROUTING_MODEL* lchip_stored_routing_model(const ZHD_PARTITION* partition);
const CDB_ATOM_ZDB_MODEL* lchip_stored_netlist_model(const ZHD_PARTITION* partition);

// What those models hold, required: a missing model is the internal error
// `model_text`, a model holding nothing the internal error `content_text`.
CDB_RE_ROUTING& lchip_require_stored_routing(const ZHD_PARTITION* partition, const char* model_text,
                                             const char* content_text, const char* path,
                                             LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());
CDB_ATOM_NETLIST& lchip_require_stored_netlist(const ZHD_PARTITION* partition, const char* model_text,
                                               const char* content_text, const char* path,
                                               LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current());
