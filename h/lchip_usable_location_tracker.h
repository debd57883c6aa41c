// Header kind: exported API.
#pragma once
// LCHIP_USABLE_LOCATION_TRACKER tells the placer which grid locations it must not
// use. `initialize` gathers three sets of (x, y) locations:
//   - dead zones of hard routing: output routing elements of fixed partitions
//     (whose netlist is not modifiable) whose remaining fanout that routing has
//     used up, so logic placed there could not get its signals out;
//   - locations of hidden nodes of preserved partitions (empty-netlist flow);
//   - locations the caller names.
// Queries are constant-time membership tests in chained location sets and
// allocate nothing. A later `initialize` recomputes the hard-routing dead zones
// from scratch and adds to the other two sets.
#include <utility>
#include <vector>

#include "lchip_export.h"
#include "ztl_hash_set_lite_sys.h"

class LCHIP_EXPORT LCHIP_USABLE_LOCATION_TRACKER {
public:
    using LOCATION_SET = ZTL_HASH_SET_LITE<std::pair<int, int>>;

    LCHIP_USABLE_LOCATION_TRACKER();
    LCHIP_USABLE_LOCATION_TRACKER(const LCHIP_USABLE_LOCATION_TRACKER& other);
    LCHIP_USABLE_LOCATION_TRACKER(LCHIP_USABLE_LOCATION_TRACKER&& other);
    LCHIP_USABLE_LOCATION_TRACKER& operator=(const LCHIP_USABLE_LOCATION_TRACKER& other);
    LCHIP_USABLE_LOCATION_TRACKER& operator=(LCHIP_USABLE_LOCATION_TRACKER&& other);
    ~LCHIP_USABLE_LOCATION_TRACKER();

    void initialize(const std::vector<std::pair<int, int>>& caller_locations);

    // Hidden-node locations first (unless ignored), then hard-routing dead zones
    // (unless ignored), then the caller's locations, which are never ignored.
    bool is_location_usable(int x, int y, bool ignore_rcf_deadzones, bool ignore_empty_netlist_deadzones) const;

private:
    void detect_location_deadzones_due_to_rcf_constraints();
    void detect_location_deadzones_due_to_empty_netlist_flow();
    void detect_caller_unusable_locations(const std::vector<std::pair<int, int>>& caller_locations);

    LOCATION_SET lchip_location_deadzones_for_rcf;
    LOCATION_SET lchip_location_deadzones_for_empty_netlist;
    LOCATION_SET caller_unusable_locations;
};
