#pragma once
// CUT_DEV_HIPI_UTIL: the device library's answers about the hipi clock network
// that the clock router asks. A P-mux (1929) takes clocks from the rowclock
// network and, through two core input ports (DEV_ELEMENT_PMUX_CORE_INPUT among
// its fanins), from the core routing.
#include <utility>

class DYGR_ROUTE_INFO;

namespace CUT_DEV_HIPI_UTIL {

// The P-mux's two core input ports in fanin order; DEV_ILLEGAL_GLOBAL_ID for a
// port it does not have (both for a gid that is no P-mux).
std::pair<unsigned, unsigned> get_w3_hipi_core_input_ports(const DYGR_ROUTE_INFO* route_info, unsigned pmux_gid);

}  // namespace CUT_DEV_HIPI_UTIL
