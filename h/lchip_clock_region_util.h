// Header kind: exported API.
#pragma once
// Small device-graph questions shared by the counter, the rowclock router and the
// hipi manager: the device ports a placed atom's term occupies, the nearest
// element of a kind above a gid, the rowclock or sector-clock mux above a mux, and
// the emulation readback clock sources of a netlist.
#include "lchip_export.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_small_vector_sys.h"

class CDB_ATOM_ITERM;
class CDB_ATOM_OTERM;
class CDB_ATOM_NETLIST;
class DYGR_ROUTE_INFO;

// Top-level device port gids of a placed atom's input term (empty when unplaced);
// a clock input of a register at a hipi site gets the site's first hipi clock mux.
ZTL_SMALL_VECTOR<unsigned> lchip_get_top_level_iport_re_gids(const CDB_ATOM_ITERM* iterm);
// Top-level device port gids of a placed atom's output term (empty when unplaced).
ZTL_SMALL_VECTOR<unsigned> lchip_get_top_level_oport_re_gids(const CDB_ATOM_OTERM* oterm);

// Breadth-first backwards over fanins, at most 10 steps above the start, never
// above elements of kinds 270 and 46; -1 when none of the wanted kind is found.
unsigned lchip_find_nearest_fanin_re_gid_of_type(const DYGR_ROUTE_INFO* route_info, unsigned start_gid,
                                                 unsigned short wanted_element);
// Unbounded breadth-first backwards over fanins; -1 when none is reachable.
unsigned lchip_find_fanin_re_gid_of_type(const DYGR_ROUTE_INFO* route_info, unsigned start_gid,
                                         unsigned short wanted_element);
// The rowclock (311) or sector-clock mux ("SCLKMUX_RE") above a mux, depth first; -1 when none.
unsigned lchip_find_rowclock_re_gid_driving_mux(const DYGR_ROUTE_INFO* route_info, unsigned mux_gid);

namespace LCHIP_EMULATION_READBACK_CLOCKING {
// Output terms of the netlist that drive the emulation readback clock (family 51,
// switch "lchip_readback_clock_on_rowclk0"); empty otherwise.
LCHIP_EXPORT ZTL::DENSE_HASH_SET<const CDB_ATOM_OTERM*> get_sources(const CDB_ATOM_NETLIST* netlist);
}  // namespace LCHIP_EMULATION_READBACK_CLOCKING
