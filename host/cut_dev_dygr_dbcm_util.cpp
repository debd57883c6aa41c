#include "cut_dev_dygr_dbcm_util.h"

unsigned CUT_DEV_DYGR_DBCM_UTIL::get_top_level_dygr_port_gid(const U2B2_PORT_MAP_VALUE& value) const {
    if (!m_die_info || value.port_name.is_null()) return DEV_ILLEGAL_GLOBAL_ID;
    const DYGR_ROUTE_INFO* route_info = m_die_info->get_dygr_die_info()->get_route_info();
    if (!route_info->is_finalized()) return DEV_ILLEGAL_GLOBAL_ID;
    return route_info->get_block_icd_port_gid(value.block, value.port_kind, value.port_name.str());
}

std::shared_ptr<const CUT_DEV_DYGR_DBCM_UTIL> cut_dev_obtain_dygr_dbcm_util(const DEV_DIE_INFO* die_info,
                                                                            const DEV_DEVICE* device) {
    // The last pair asked for; the utility reads the die's graphs on every call,
    // so a new device at an old address is still answered from its own graph.
    static std::shared_ptr<const CUT_DEV_DYGR_DBCM_UTIL> last;
    if (!last || last->get_die_info() != die_info || last->get_device() != device)
        last = std::make_shared<const CUT_DEV_DYGR_DBCM_UTIL>(die_info, device);
    return last;
}
