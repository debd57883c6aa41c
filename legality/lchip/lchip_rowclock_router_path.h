#pragma once
// Library-internal, part of the rowclock router: the device-graph paths it routes
// a clock input along. A path is a list of gids (bit 31 set) in signal-flow order,
// source first. The backward path search finds one, the sector-clock-to-port path joins
// two searches through a rowclock, and the append writes a path into a routing
// through the caller's modifier, keeping the caller's gid map (routed gid ->
// forest id) in step. The LAB's rowclock buffer port of a rowclock and its A2C
// mapping are the pieces the router names a destination port with.
#include <string>
#include <vector>

#include "ztl_dense_hash_sys.h"

class CDB_ATOM_ITERM;
class CDB_CHIP_DB_ENTRY;
class CDB_RE_ROUTING_MODIFIER;
class DYGR_PLACE_BLOCK;
class DYGR_PLACE_INFO;
class DYGR_ROUTE_INFO;

// Backward breadth-first search over fanins from `to` towards `from`; appends the
// path from ... to to `path` and answers true, or answers false and appends
// nothing. A fanin in `no_expand` is never entered, except `from` itself, which
// the search must be able to reach even when it is in the set; `to` is expanded
// whatever the set holds. Gids may be given with or without bit 31; a gid that
// names no element has no path. from == to is the one-gid path.
bool lchip_find_route_graph_path(const DYGR_ROUTE_INFO* route_info, std::vector<unsigned>& path, unsigned from,
                                 unsigned to, const ZTL::DENSE_HASH_SET<unsigned>& no_expand);

// sclk ... rowclock ... port, or rowclock ... port when the rowclock is routed
// already; empty when either leg has no path. -1 arguments are internal errors.
std::vector<unsigned> lchip_build_sclk_to_port_path(const DYGR_ROUTE_INFO* route_info, unsigned sclk_gid,
                                                    unsigned rowclock_gid, unsigned port_gid, bool rowclock_routed,
                                                    const ZTL::DENSE_HASH_SET<unsigned>& no_expand);

// Writes the path into the entry's routing: an unrouted first gid starts a tree
// under a virtual source, every unrouted gid is appended under its predecessor.
// A routed gid whose parent is not its predecessor's node is an internal error,
// checked for the whole path before anything is written. Answers the forest id
// of the last gid's node, -1 (nothing written) for a path of one gid.
int lchip_append_siso_path(const DYGR_ROUTE_INFO* route_info, CDB_CHIP_DB_ENTRY* chip_db,
                           ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id, CDB_RE_ROUTING_MODIFIER* modifier,
                           const std::vector<unsigned>& siso_path);

// The LAB's "rowclk_buf[N]" port for the rowclock (recording the input's A2C
// mapping to it), else the input's single top-level port; -1 for no rowclock or
// no port. An input with several top-level ports is an internal error.
unsigned lchip_get_lab_rowclock_port(const DYGR_ROUTE_INFO* route_info, const CDB_ATOM_ITERM* input,
                                     unsigned rowclock_gid, unsigned lab_block_gid);

// The LAB port "rowclk_buf[N]" a rowclock of this element index reaches: N = (11 - index) % 6,
// the truncating remainder.
std::string lchip_rowclock_port_name(int rowclock_index);

// Maps the input to the named port in the A2C store unless its first mapping is that port already.
void lchip_add_rowclock_port_mapping(const CDB_ATOM_ITERM* input, const std::string& port_name);

// The placement block an atom's location index names: for a block index the
// enclosing block of the site, else the site's own block; for a hipi site's gid
// (bit 31 set) the first block at the site element's (x, y). Null when the index
// names none.
const DYGR_PLACE_BLOCK* lchip_location_block(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                             unsigned location_index);

// "NAME_X%d_Y%d_N%d_I%d" of a gid's element, as the router's messages print it;
// "NONE_X-1_Y-1_N-1_I-1" for a gid that names no element.
std::string lchip_route_element_label(const DYGR_ROUTE_INFO* route_info, unsigned gid);

// The router's debug switch "lchip_rowclock_router_debug", read once per process.
bool lchip_rowclock_router_debug();
// The switch "lchip_rowclock_router_read_rcf" (default on), read once per process.
bool lchip_rowclock_router_read_rcf();
// Forgets the cached switches, so that a test can read them again.
void lchip_rowclock_router_reset_process_state_for_tests();
