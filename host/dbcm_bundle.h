#pragma once
// The device bundle: the current device together with its U2B2 port-map
// database. The bundle follows the current device: asked for while another device
// is current, it starts afresh with an empty port map; a device build drops it
// (reset), so no port of an old device's atoms survives into a new one.
//
// Placing an atom ties its clock inputs to the clock ports of its block
// (map_atom_ports): a LAB's "CLKA" (its "CLKB" for a second clock input of port
// type 36), the single "clk" port of any other block. Hipi placements and
// unplaced atoms have no port-map values.
#include <memory>

#include "dygr_device_graph.h"
#include "u2b2_port_map_db.h"

class DBCM_BUNDLE {
public:
    explicit DBCM_BUNDLE(DEV_DEVICE* device) : m_device(device) {}
    DEV_DEVICE* get_device() const { return m_device; }
    U2B2_PORT_MAP_DB* get_u2b2_port_map_db() { return &m_port_map_db; }
    const U2B2_PORT_MAP_DB* get_u2b2_port_map_db() const { return &m_port_map_db; }

private:
    DEV_DEVICE* m_device;
    U2B2_PORT_MAP_DB m_port_map_db;
};

class DBCM_BUNDLE_SINGLETON {
public:
    // The bundle of the current device; null when there is no current device.
    static DBCM_BUNDLE* get_bundle();
    // Drops the bundle and its port map.
    static void reset();
    // Replaces the port-map values of the atom's terms by those of its current
    // location index; without a current device nothing is recorded.
    static void map_atom_ports(const CDB_ATOM_NODE* atom);
};
