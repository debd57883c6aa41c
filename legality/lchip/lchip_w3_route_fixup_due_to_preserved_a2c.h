#pragma once
// Library-internal: the preserved-A2C rowclock route fix-up. On family 51 a
// register of a preserved partition keeps its atom-to-port mapping, so its clock
// port is fed by one fixed rowclock; clock routing of other sources through that
// rowclock moves, with the tap-offs and LAB clocks below it, to another rowclock
// of the region. Unrouting rowclocks and the hipi clock routing commit run it
// before any edit of their own.
class CDB_CHIP_DB_ENTRY;

// True when rowclocks were found that preserved registers need and other sources'
// routing uses, and that routing was moved (one edit named
// "lchip_route_fixup_for_preserved_a2c"); false, with the routing untouched, in
// every other case.
bool lchip_route_fixup_for_preserved_a2c(CDB_CHIP_DB_ENTRY* chip_db_entry);
