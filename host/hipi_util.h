#pragma once
// HIPI::UTIL: the device library's answers about hipi sites (registers placed on
// routing elements inside a LAB). A hipi site is a routing element of kind 281; its
// hipi clock muxes are its fanins of kinds 1930 and 1931 and the LAB clocks (282)
// that feed it directly, in fanin order; the site's element index is its LAB hipi
// type (0, 1 or 2). A register of a type 2 site standing on a LAB sublocation block
// (643) may also be placed at that placement block, as a LAB flip-flop is: every
// query answers for the block's index as for the site's gid. The object only borrows
// the device's graphs, so it is cheap to copy and must not outlive the device.
#include <vector>

#include "dygr_device_graph.h"

namespace HIPI {

enum LAB_HIPI_TYPE : int {
    LAB_HIPI_TYPE_0 = 0,
    LAB_HIPI_TYPE_1 = 1,
    LAB_HIPI_TYPE_2 = 2,  // clocked through the LAB's CLKA clock
    LAB_HIPI_TYPE_NONE = -1,
};

class UTIL {
public:
    UTIL() = default;
    explicit UTIL(const DEV_DEVICE* device);
    // The utility of a device (null: one that knows no hipi site).
    static UTIL obtain(const DEV_DEVICE* device) { return UTIL(device); }

    // Whether a location index names a hipi site (a gid with bit 31 whose element is of kind 281).
    bool is_hipi(unsigned location_index, const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO* place_info) const;
    // A hipi site inside a LAB-like block of the placement grid.
    bool is_lab_hipi(unsigned gid, const DYGR_PLACE_INFO* place_info) const;
    // The hipi clock muxes of a site, in fanin order; empty for anything else.
    std::vector<unsigned> get_hipi_clk_muxes(unsigned gid) const;
    // The LAB hipi type of a site; LAB_HIPI_TYPE_NONE for anything else.
    LAB_HIPI_TYPE get_lab_hipi_type(unsigned gid) const;
    // The nearest element of one of the kinds at most `depth` fanin steps above the
    // site (breadth-first, fanin order); DEV_ILLEGAL_GLOBAL_ID when none.
    unsigned get_any_clk_re_gid_for_hipi(unsigned location_index, const std::vector<DEV_ELEMENT_ENUM>& kinds,
                                         int depth) const;

private:
    // The site of a gid, or of a placement block a type 2 site stands on; null for anything else.
    const DYGR_ROUTE_ELEMENT* hipi_site(unsigned location_index) const;
    const DYGR_ROUTE_INFO* m_route_info = nullptr;
    const DYGR_PLACE_INFO* m_place_info = nullptr;
};

}  // namespace HIPI
