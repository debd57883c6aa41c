/*
 * Keeps node types in a hash map whose setter and getter both convert the id with
 * dygr_gid_of_node, so they agree on the key.
 */
#include "clk_block_db.h"

#include "dygr_device_graph.h"

int CLK::BLOCK_DB::get_node_type(unsigned gid) const {
    auto it = m_node_types.find(dygr_gid_of_node(gid));
    return it == m_node_types.end() ? CLK_NODE_TYPE_NONE : it->second;
}

void CLK::BLOCK_DB::set_node_type(unsigned gid, int type) { m_node_types[dygr_gid_of_node(gid)] = type; }

const CLK::BLOCK_DB* CLK::obtain_block_db(const DEV_DEVICE* device) {
    return device == nullptr ? nullptr : &device->get_clock_block_db();
}
