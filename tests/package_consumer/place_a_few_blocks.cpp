// A tiny placer built against the installed package: a synthetic device and
// netlist from the host's builders, three LABs handed to LCHIP_MANAGER, and the
// manager's answers for a legal placement, an occupied site, a DSP site and a
// region whose rowclocks are all in use. Exits 0 when every answer is the
// expected one.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cdb_re_routing.h"
#include "device_builder.h"
#include "lchip_manager.h"
#include "netlist_builder.h"

namespace {

int g_failures = 0;

void expect(bool answer, bool expected, const char* what) {
    std::printf("%-52s %s\n", what, answer ? "yes" : "no");
    if (answer != expected) {
        std::printf("  expected %s\n", expected ? "yes" : "no");
        ++g_failures;
    }
}

}  // namespace

int main() {
    // 8 x 6 sites, column 2 of every four a DSP column; rowclock regions of 4 x 3
    // sites with 2 rowclocks each.
    DEVICE_BUILDER(8, 6).columns("LLDL").rowclock_regions(4, 3).rowclocks_per_region(2).build();

    // Three LABs, each with one register on a clock of its own.
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER builder(netlist);
    LCHIP_MANAGER manager;
    std::vector<int> labs;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        CDB_ATOM_NODE* ff = builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + n);
        builder.clock(builder.global_clock("clk" + n), ff);
        labs.push_back(manager.add_lab_copy(LBLK_LAB({ff})));
    }
    const CDB_RE_ROUTING routing;
    manager.initialize_devices(&netlist, routing, /*preallocate=*/true, 1, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);

    const int device = 0;
    expect(manager.place_block(labs[0], {0, 0}, /*hipi=*/false, device, /*verbose=*/false), true,
           "LAB 0 placed at (0, 0)");
    expect(manager.can_place_block(labs[1], {0, 0}, /*hipi=*/false, device, /*verbose=*/false), false,
           "LAB 1 fits at (0, 0), where LAB 0 is");
    expect(manager.can_place_block(labs[1], {2, 0}, /*hipi=*/false, device, /*verbose=*/false), false,
           "LAB 1 fits at (2, 0), a DSP site");
    expect(manager.place_block(labs[1], {1, 0}, /*hipi=*/false, device, /*verbose=*/false), true,
           "LAB 1 placed at (1, 0)");
    expect(manager.can_place_block(labs[2], {3, 0}, /*hipi=*/false, device, /*verbose=*/false), false,
           "LAB 2 fits at (3, 0), a third clock in the region");
    expect(manager.place_block(labs[2], {4, 0}, /*hipi=*/false, device, /*verbose=*/false), true,
           "LAB 2 placed at (4, 0), in the next region");
    std::printf("%s\n", g_failures == 0 ? "package consumer: every answer as expected" : "package consumer: FAILED");
    return g_failures == 0 ? 0 : 1;
}
