#pragma once
// CLK::BLOCK_DB: the clock library's block database of a device. It answers the
// node type of a clock routing element; the stand-in derives the type from the
// element kind (one table, below in clk_block_db.cpp), so the database holds
// nothing but its device.
#include "dygr_device_graph.h"

namespace CLK {

class BLOCK_DB {
public:
    explicit BLOCK_DB(const DEV_DEVICE* device) : m_device(device) {}
    // The node type of a routing element; CLK_NODE_TYPE_NONE for an untyped or unknown gid.
    int get_node_type(unsigned gid) const;

private:
    const DEV_DEVICE* m_device;
};

// The block database of a device (kept for the life of the process); null without a
// device. `load` is accepted for the library's calls; the stand-in has nothing to load.
const BLOCK_DB* obtain_block_db(const DEV_DEVICE* device, bool load);

}  // namespace CLK
