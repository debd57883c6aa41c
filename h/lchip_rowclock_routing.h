// Header kind: exported API.
#pragma once
// Rowclock routing of a chip's global clocks, for the flow steps after placement.
// Each call works on the entry's routing database through one named transaction
// and leaves every routing it does not own as it was.
//
//   lchip_rewire_spine_tap_to_sector_level_clk_gate(entry);  // optional: gates become sources
//   lchip_route_rowclocks(entry, /*read_rcf=*/true);          // spine taps -> rowclocks -> ports
//   lchip_unroute_rowclocks(entry);                           // back to the spine taps
#include "lchip_export.h"

class CDB_CHIP_DB_ENTRY;

// Routes every unrouted global clock input of the clock sources whose routing
// reaches spine taps, through a spine tap, the source's rowclock of the input's
// region and the destination's clock port (transaction "lchip_rowclock_router").
// Rowclocks already taken (existing routing, preserved partitions, hidden nets, the
// emulation readback clock and, with read_rcf, the routing-constraint file) are
// kept. Sector-level clock gates are rewired and route their own fanout. True
// whenever it returns: failures are internal errors.
LCHIP_EXPORT bool lchip_route_rowclocks(CDB_CHIP_DB_ENTRY* chip_db_entry, bool read_rcf);

// Moves routing off rowclocks that preserved partitions claim, then removes the
// rowclock-level routing of every modifiable global clock input (and of preserved
// ones whose ports are not routed), back to the spine taps (transaction
// "lchip_rowclock_unrouter").
LCHIP_EXPORT void lchip_unroute_rowclocks(CDB_CHIP_DB_ENTRY* chip_db_entry);

// Inserts each placed sector-level clock gate into the clock routing: its input
// hangs below the spine tap that drives it, and what the tap drove moves below the
// gate's output, a clock source of its own (transaction
// "lchip_rewire_spines_to_sector_level_clock_gates"; none without gates).
LCHIP_EXPORT void lchip_rewire_spine_tap_to_sector_level_clk_gate(CDB_CHIP_DB_ENTRY* chip_db_entry);

// Undoes the rewiring: what each gate's output drives moves back below the spine
// tap that feeds the gate, and both gate terminals leave the routing (transaction
// "lchip_unwire_spines_from_sector_level_clock_gates").
LCHIP_EXPORT void lchip_unwire_spine_tap_to_sector_level_clk_gate(CDB_CHIP_DB_ENTRY* chip_db_entry);
