// The hipi manager's incremental router context: created by the first operation
// that needs it, kept until the next full routing pass or the manager's end, so
// that every incremental edit of that span is one routing transaction.
#include <memory>
#include <utility>
#include <vector>

#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The delays the routing gives its rowclocks replace their entries: a rowclock the
// routing uses without a delay (or with delay 0) loses its entry, one it uses with a
// delay gets that delay. Entries of rowclocks the routing does not use (bookings)
// stay. The context knows every rowclock of the routing (its clock gid map).
void refresh_rowclock_delays(ZTL::DENSE_HASH_MAP<unsigned, int>& rowclock_delays,
                             const ZTL::DENSE_HASH_MAP<unsigned, int>& routed_delays,
                             const LCHIP_ROWCLK_ROUTER& router) {
    std::vector<unsigned> undelayed;
    for (const auto& [rowclock, delay] : rowclock_delays)
        if (router.find_re_id(rowclock) != -1 && routed_delays.find(rowclock) == routed_delays.end())
            undelayed.push_back(rowclock);
    for (unsigned rowclock : undelayed) rowclock_delays.erase(rowclock);
    for (const auto& [rowclock, delay] : routed_delays) rowclock_delays[rowclock] = delay;
}

}  // namespace

void lchip_hipi_create_incremental_router(LCHIP_HIPI_MANAGER::IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry && impl.place_info && impl.route_info);
    // Everything is built beside the manager's tables and taken over at the end, so a
    // load that ends in an internal error leaves the tables as they were.
    auto router = std::make_unique<LCHIP_ROWCLK_ROUTER>();
    router->initialize(impl.chip_db_entry, LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER, /*incremental=*/true);
    LCHIP_HIPI_CLOCK_RESOURCES clock_resources;
    std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE> pmux_pair_resources = impl.pmux_pair_resources;
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pmux_pair_index = impl.pmux_pair_index;
    lchip_hipi_load_routed_clock_regions(
        impl.place_info, impl.route_info, impl.chip_db_entry, clock_resources, *router, impl.clock_regions,
        /*pr=*/impl.has_pr_partition || impl.has_unmodifiable_partition,
        /*cross_sector=*/impl.allow_cross_sector_gate_retiming, pmux_pair_resources, pmux_pair_index);
    ZTL::DENSE_HASH_MAP<unsigned, int> routed_delays;
    lchip_hipi_fill_rowclock_delays(routed_delays, impl.chip_db_entry, impl.route_info);

    refresh_rowclock_delays(impl.rowclock_delays, routed_delays, *router);
    impl.clock_resources = std::move(clock_resources);
    impl.pmux_pair_resources = std::move(pmux_pair_resources);
    impl.pmux_pair_index = std::move(pmux_pair_index);
    impl.router = std::move(router);  // a previous context ends its transaction here
}

LCHIP_ROWCLK_ROUTER& lchip_hipi_incremental_router(LCHIP_HIPI_MANAGER::IMPL& impl) {
    if (!impl.router) lchip_hipi_create_incremental_router(impl);
    return *impl.router;
}
