#pragma once
// The demo's hipi phase (placer_demo --hipi N): N hipi registers placed at hipi sites
// with LCHIP_HIPI_MANAGER as the only judge, their clocks routed by the manager's
// full pass, a few rowclock moves, and a check of every clock input's routing.
// Builds a device of its own, which becomes the current device.

// Prints the phase and returns whether every placed register's clock is routed.
bool run_hipi_phase(int registers, unsigned seed);
