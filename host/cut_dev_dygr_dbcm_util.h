#pragma once
// CUT_DEV_DYGR_DBCM_UTIL: turns a port-map value (a named block port) into the
// routing gid of that port in the device graph of one die.
#include <memory>

#include "dygr_device_graph.h"
#include "u2b2_port_map_db.h"

class CUT_DEV_DYGR_DBCM_UTIL {
public:
    CUT_DEV_DYGR_DBCM_UTIL(const DEV_DIE_INFO* die_info, const DEV_DEVICE* device)
        : m_die_info(die_info), m_device(device) {}
    const DEV_DIE_INFO* get_die_info() const { return m_die_info; }
    const DEV_DEVICE* get_device() const { return m_device; }
    // The gid of the block port the value names; DEV_ILLEGAL_GLOBAL_ID when the
    // block has no such port (or there is no die).
    unsigned get_top_level_dygr_port_gid(const U2B2_PORT_MAP_VALUE& value) const;

private:
    const DEV_DIE_INFO* m_die_info;
    const DEV_DEVICE* m_device;
};

// The utility of (die, device), shared by every caller asking for the same pair.
std::shared_ptr<const CUT_DEV_DYGR_DBCM_UTIL> cut_dev_obtain_dygr_dbcm_util(const DEV_DIE_INFO* die_info,
                                                                            const DEV_DEVICE* device);
