#pragma once
// CLK::BLOCK_DB: the clock block database of a device, which tells what a clock
// routing element is for (its node type, CLK_NODE_TYPE in element_enums.h). Each
// device owns one; elements without a recorded type answer CLK_NODE_TYPE_NONE.
#include <unordered_map>

#include "element_enums.h"

class DEV_DEVICE;

namespace CLK {

class BLOCK_DB {
public:
    int get_node_type(unsigned gid) const;
    // Records the type of a routing gid (bit 31 set or clear).
    void set_node_type(unsigned gid, int type);

private:
    std::unordered_map<unsigned, int> m_node_types;  // by gid with bit 31 set
};

// The clock block database of a device; null for no device.
const BLOCK_DB* obtain_block_db(const DEV_DEVICE* device);

}  // namespace CLK
