#pragma once
// Port maps of placed atoms: for the logical port of a term, the device ports it is
// tied to, kept as stored values per port-map type, in the order they were added.
// The DBCM bundle holds the process-wide port-map database and its device; the
// DBCM utility turns a stored value into a top-level routing gid of the device's
// route graph (here a stored value is the element's gid; one the graph does not
// know has no top-level port). Tests fill the database and reset it.
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

class CDB_ATOM_ITERM;
class CDB_ATOM_OTERM;
class DEV_DEVICE;
class DYGR_DIE_INFO;

// The identity of a term as the port maps see it.
struct U2B2_LOGICAL_PORT {
    std::uint32_t atom_id = 0;
    std::uint32_t port_symbol = 0;
    std::uint16_t index = 0;
    bool output = false;
    auto key() const { return std::tuple(atom_id, port_symbol, index, output); }
};

class U2B2_LOGICAL_PORT_FACTORY {
public:
    static U2B2_LOGICAL_PORT create(const CDB_ATOM_ITERM* iterm);
    static U2B2_LOGICAL_PORT create(const CDB_ATOM_OTERM* oterm);
};

class U2B2_PORT_MAP_DB {
public:
    // The stored values of one port-map type for a port, in insertion order.
    std::vector<unsigned> get(const U2B2_LOGICAL_PORT& port, int type) const;
    void add(const U2B2_LOGICAL_PORT& port, int type, unsigned value);
    void clear() { m_stores.clear(); }

private:
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t, bool>, std::vector<std::pair<int, unsigned>>>
        m_stores;
};

class DBCM_BUNDLE {
public:
    U2B2_PORT_MAP_DB* get_u2b2_port_map_db() { return &m_port_map_db; }
    // The bundle's device: the current device.
    const DEV_DEVICE* get_device() const;

private:
    U2B2_PORT_MAP_DB m_port_map_db;
};

class DBCM_BUNDLE_SINGLETON {
public:
    static DBCM_BUNDLE& get_bundle();
    static void reset();  // an empty port-map database
};

class CUT_DEV_DYGR_DBCM_UTIL {
public:
    explicit CUT_DEV_DYGR_DBCM_UTIL(const DYGR_DIE_INFO* die_info) : m_die_info(die_info) {}
    // The top-level routing gid of a stored port value; 0xFFFFFFFF when it has none.
    unsigned get_top_level_dygr_port_gid(unsigned value) const;

private:
    const DYGR_DIE_INFO* m_die_info;
};

CUT_DEV_DYGR_DBCM_UTIL cut_dev_obtain_dygr_dbcm_util(const DYGR_DIE_INFO* die_info, const DEV_DEVICE* device);
