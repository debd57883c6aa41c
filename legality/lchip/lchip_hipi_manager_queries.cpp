// The hipi manager's rowclock and delay queries: which rowclock and delay a routed
// clock input uses, which rowclocks of a region exist and which are still free,
// the free LAB clocks of a LAB, and the delays booked on rowclocks. Region
// questions go to the manager's own rowclock lookup (every rowclock of a region)
// except the free lists, which only the incremental router context keeps.
#include <string>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int UNUSED_NO_GID_LINE = 3183;
constexpr int UNUSED_INVALID_GID_LINE = 3192;
constexpr int ALL_NO_GID_LINE = 3201;
constexpr int ALL_INVALID_GID_LINE = 3206;
constexpr int REGION_NO_GID_LINE = 3215;
constexpr int ASSIGN_USED_LINE = 3266;
constexpr int UNASSIGN_USED_LINE = 3286;

void require_gid(unsigned gid, int line) {
    if (gid == NO_GID) LCHIP_INTERNAL_ERROR_LINE("rowclock_gid != DEV_ILLEGAL_GLOBAL_ID", line);
}

// The rowclock region of a gid in the manager's own lookup; -1 is an internal error.
short require_region(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid, int line) {
    const short region = impl.device.m_clock_region_lookup.get_clock_region(gid, impl.route_info);
    if (region < 0) LCHIP_INTERNAL_ERROR_LINE(msg_sprintf("Invalid rowclock_gid %u", gid).c_str(), line);
    return region;
}

const CDB_RE_ROUTING& chip_routing(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry);
    return impl.chip_db_entry->get_routing();
}

int table_delay(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid) {
    const auto it = impl.rowclock_delays.find(gid);
    return it == impl.rowclock_delays.end() ? 0 : it->second;
}

// A rowclock the incremental context has routed may not take a booking.
void require_unrouted(LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid, int line) {
    if (lchip_hipi_incremental_router(impl).find_re_id(gid) != -1)
        LCHIP_INTERNAL_ERROR_LINE("Rowclock must not be used", line);
}

}  // namespace

int LCHIP_HIPI_MANAGER::get_num_unused_labclks(int x, int y) const {
    const auto& labs = m_impl->labclk_resources;
    if (x < 0 || y < 0 || x >= labs.num_rows() || y >= labs.num_cols()) return 0;
    const LCHIP_HIPI_LABCLK_RESOURCE& lab = labs(x, y);
    return 2 - int(lab.signals.size()) - int(lab.same_signal_on_both);
}

std::pair<unsigned, int> LCHIP_HIPI_MANAGER::get_routed_rowclock(const CDB_ATOM_ITERM* iterm) const {
    LCHIP_REQUIRE(iterm);
    const CDB_RE_ROUTING& routing = chip_routing(*m_impl);
    for (int n = routing.get_iterm_node(iterm); n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(entry) &&
            lchip_hipi_is_rowclock_element(m_impl->route_info, unsigned(entry)))
            return {unsigned(entry), n};
    }
    return {NO_GID, -1};
}

int LCHIP_HIPI_MANAGER::get_routed_rowclock_delay(const CDB_ATOM_ITERM* iterm) const {
    LCHIP_REQUIRE(iterm);
    return lchip_hipi_get_routed_rowclock_and_delay(iterm, chip_routing(*m_impl), m_impl->route_info).second;
}

const std::vector<unsigned>& LCHIP_HIPI_MANAGER::get_unused_rowclocks(unsigned rowclock_gid) const {
    // The gid is checked before the context is made, so a refused call makes none.
    require_gid(rowclock_gid, UNUSED_NO_GID_LINE);
    require_region(*m_impl, rowclock_gid, UNUSED_INVALID_GID_LINE);
    const CUT_DEV_CLOCK_REGION_LOOKUP& free = lchip_hipi_incremental_router(*m_impl).get_rowclock_regions();
    const short region = free.get_clock_region(rowclock_gid, m_impl->route_info);
    if (region < 0)
        LCHIP_INTERNAL_ERROR_LINE(msg_sprintf("Invalid rowclock_gid %u", rowclock_gid).c_str(),
                                  UNUSED_INVALID_GID_LINE);
    return free.get_routing_gids(region);
}

const std::vector<unsigned>& LCHIP_HIPI_MANAGER::get_all_rowclocks(unsigned rowclock_gid) const {
    require_gid(rowclock_gid, ALL_NO_GID_LINE);
    return m_impl->device.m_clock_region_lookup.get_routing_gids(
        require_region(*m_impl, rowclock_gid, ALL_INVALID_GID_LINE));
}

short LCHIP_HIPI_MANAGER::get_rowclock_gid_region_id(unsigned rowclock_gid) const {
    require_gid(rowclock_gid, REGION_NO_GID_LINE);
    return m_impl->device.m_clock_region_lookup.get_clock_region(rowclock_gid, m_impl->route_info);
}

unsigned LCHIP_HIPI_MANAGER::find_rowclock_with_delay(const CDB_ATOM_ITERM* iterm, int delay) {
    const unsigned routed = get_routed_rowclock(iterm).first;
    if (routed == NO_GID) return NO_GID;
    const short region = require_region(*m_impl, routed, ALL_INVALID_GID_LINE);
    const LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(*m_impl);
    const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
    const CDB_RE_ROUTING& routing = chip_routing(*m_impl);
    for (unsigned rowclock : m_impl->device.m_clock_region_lookup.get_routing_gids(region)) {
        const int node = router.find_re_id(rowclock);
        if (node == -1 || table_delay(*m_impl, rowclock) != delay) continue;
        // The rowclock carries the source its first input leaf is driven by.
        for (auto leaf = routing.begin_leaves(node); leaf != routing.end_leaves(); ++leaf) {
            const CDB_ATOM_ITERM* input = lchip_hipi_input_term_of(routing, *leaf);
            if (!input) continue;
            if (input->get_source(CDB_TRAVERSE_LEAVES) == source) return rowclock;
            break;
        }
    }
    return NO_GID;
}

int LCHIP_HIPI_MANAGER::assign_rowclock_to_delay(unsigned rowclock_gid, int delay) {
    require_unrouted(*m_impl, rowclock_gid, ASSIGN_USED_LINE);
    int& entry = m_impl->rowclock_delays[rowclock_gid];  // a new entry starts at 0
    const int previous = entry;
    entry = delay;
    return previous;
}

int LCHIP_HIPI_MANAGER::unassign_delayed_rowclock(unsigned rowclock_gid) {
    require_unrouted(*m_impl, rowclock_gid, UNASSIGN_USED_LINE);
    const auto it = m_impl->rowclock_delays.find(rowclock_gid);
    if (it == m_impl->rowclock_delays.end()) return 0;
    const int delay = it->second;
    m_impl->rowclock_delays.erase(it);
    return delay;
}

int LCHIP_HIPI_MANAGER::get_delay_from_rowclk_gid(unsigned rowclock_gid) const {
    return table_delay(*m_impl, rowclock_gid);
}
