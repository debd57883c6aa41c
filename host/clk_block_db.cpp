#include "clk_block_db.h"

#include <map>
#include <memory>

namespace {

struct TYPED_ELEMENT {
    DEV_ELEMENT_ENUM element;
    CLK_NODE_TYPE type;
};

// The cascade stage under a rowclock passes the clock with delay 0; its three
// fanouts add delay 1, 2 and 3.
const TYPED_ELEMENT NODE_TYPES[] = {
    {DEV_ELEMENT_CASCADE_LOCAL_SEL, CLK_NODE_TYPE_DELAY_0},
    {DEV_ELEMENT_CASCADE_DELAY_1, CLK_NODE_TYPE_DELAY_1},
    {DEV_ELEMENT_CASCADE_DELAY_2, CLK_NODE_TYPE_DELAY_2},
    {DEV_ELEMENT_CASCADE_DELAY_3, CLK_NODE_TYPE_DELAY_3},
};

}  // namespace

int CLK::BLOCK_DB::get_node_type(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* element =
        m_device->get_die_info()->get_dygr_die_info()->get_route_info()->get_dygr_route_element(gid);
    if (element == nullptr) return CLK_NODE_TYPE_NONE;
    for (const TYPED_ELEMENT& t : NODE_TYPES)
        if (t.element == element->get_element_enum()) return t.type;
    return CLK_NODE_TYPE_NONE;
}

const CLK::BLOCK_DB* CLK::obtain_block_db(const DEV_DEVICE* device, bool) {
    // A database holds only its device's address, so one kept for an address stays
    // right for any later device at that address.
    static std::map<const DEV_DEVICE*, std::unique_ptr<BLOCK_DB>> databases;
    if (device == nullptr) return nullptr;
    std::unique_ptr<BLOCK_DB>& db = databases[device];
    if (!db) db = std::make_unique<BLOCK_DB>(device);
    return db.get();
}
