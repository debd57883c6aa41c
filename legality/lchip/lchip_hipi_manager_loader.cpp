// The hipi manager's routed clock-region loader: what the existing routing of
// every clock source already gives it (the spine taps it reaches, their region
// boxes, the rowclocks it owns, the P-mux and local-select gids it passes), the
// pair records of the P-muxes that preserved hipi registers use, and the
// rowclock and delay of a routed clock input.
#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "clk_block_db.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The delay a clock block database node type stands for, -1 for a type that delays nothing.
int delay_of_node_type(int node_type) {
    switch (node_type) {
        case CLK_NODE_TYPE_DELAY_0:
            return 0;
        case CLK_NODE_TYPE_DELAY_1:
            return 1;
        case CLK_NODE_TYPE_DELAY_2:
            return 2;
        case CLK_NODE_TYPE_DELAY_3:
            return 3;
        default:
            return -1;
    }
}

}  // namespace

std::pair<unsigned, int> lchip_hipi_get_routed_rowclock_and_delay(const CDB_ATOM_ITERM* input,
                                                                  const CDB_RE_ROUTING& routing,
                                                                  const DYGR_ROUTE_INFO* route_info) {
    const CLK::BLOCK_DB* clk_db = CLK::obtain_block_db(DMGR_UTILITY::get_current_device());
    if (!clk_db) LCHIP_INTERNAL_ERROR("clk_db");
    LCHIP_REQUIRE(route_info);
    const DEV_ELEMENT_ENUM sclkmux = dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"));
    unsigned rowclock = DEV_ILLEGAL_GLOBAL_ID;
    int delay = -1;
    // The nearest delay element and the nearest rowclock above the input.
    for (int n = routing.get_iterm_node(input); n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
        const unsigned gid = static_cast<unsigned>(entry);
        if (delay == -1) delay = delay_of_node_type(clk_db->get_node_type(gid));
        if (rowclock == DEV_ILLEGAL_GLOBAL_ID) {
            const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
            if (element &&
                (element->get_element_enum() == DEV_ELEMENT_ROWCLK || element->get_element_enum() == sclkmux))
                rowclock = gid;
        }
        if (delay != -1 && rowclock != DEV_ILLEGAL_GLOBAL_ID) break;
    }
    return {rowclock, delay};
}
