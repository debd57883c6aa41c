/*
 * Answers questions about hipi sites by reading the device's routing and placement graphs,
 * changing neither. The public queries other than is_hipi first pass their index through
 * hipi_site, which turns a routing gid or a LAB sublocation block into a site element or null, and
 * null becomes each query's "nothing" answer. From the site they read its index, look at the
 * blocks on its grid position or walk its fanins backwards. The two graph pointers are set once by
 * the constructor and stay null without a device, in which case hipi_site finds nothing.
 */
#include "hipi_util.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

namespace HIPI {

namespace {

// Fanins of an element as gids, whatever the storage mode.
template <class FN>
void for_each_fanin(const DYGR_ROUTE_ELEMENT& element, FN&& fn) {
    for (int i = 0; i < element.get_fanin_size(); ++i) fn(dygr_gid_of_node(dygr_node_of_gid(element.get_fanin(i))));
}

bool is_lab_like_block(DEV_ELEMENT_ENUM type) { return type == DEV_ELEMENT_LAB || type == DEV_ELEMENT_MLAB; }

// A site's clock arrives through a hipi clock mux or straight from a LAB clock.
bool is_hipi_clk_mux(DEV_ELEMENT_ENUM type) {
    return type == DEV_ELEMENT_HIPI_CLK_MUX || type == DEV_ELEMENT_HIPI_CLK_MUX_PAIR || type == DEV_ELEMENT_LAB_CLK;
}

}  // namespace

UTIL::UTIL(const DEV_DEVICE* device) {
    // Both graph pointers keep their null defaults here, and hipi_site tests for that before it
    // uses them.
    if (!device) return;
    const DYGR_DIE_INFO* die = device->get_die_info()->get_dygr_die_info();
    m_route_info = die->get_route_info();
    m_place_info = die->get_place_info();
}

const DYGR_ROUTE_ELEMENT* UTIL::hipi_site(unsigned location_index) const {
    if (!m_route_info || location_index == DEV_ILLEGAL_GLOBAL_ID) return nullptr;
    // An index without the gid bit is a placement block. The block's routing element goes through
    // this same function again, so the illegal-id and element-kind checks apply to it too.
    if ((location_index & DYGR_GID_BIT) == 0) {
        const DYGR_PLACE_BLOCK* block = m_place_info ? m_place_info->get_place_block(location_index) : nullptr;
        if (!block || block->get_element_enum() != DEV_ELEMENT_LAB_SUBLOCATION) return nullptr;
        const DYGR_ROUTE_ELEMENT* site = hipi_site(m_place_info->get_block_route_element(location_index));
        // Only type 2 sites may be addressed through their block; a type 0 or 1 site found this
        // way is refused, though its own gid would be accepted.
        return site && site->get_index() == LAB_HIPI_TYPE_2 ? site : nullptr;
    }
    const DYGR_ROUTE_ELEMENT* element = m_route_info->get_dygr_route_element(location_index);
    return element && element->get_element_enum() == DEV_ELEMENT_HIPI_SITE ? element : nullptr;
}

// Works on the caller's routing graph, not the stored one, so it can answer even on a
// default-constructed object.
bool UTIL::is_hipi(unsigned location_index, const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO*) const {
    if (!route_info || (location_index & DYGR_GID_BIT) == 0 || location_index == DEV_ILLEGAL_GLOBAL_ID) return false;
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(location_index);
    return element && element->get_element_enum() == DEV_ELEMENT_HIPI_SITE;
}

bool UTIL::is_lab_hipi(unsigned gid, const DYGR_PLACE_INFO* place_info) const {
    const DYGR_ROUTE_ELEMENT* site = hipi_site(gid);
    if (!site || !place_info) return false;
    const auto& blocks = place_info->get_block_gids_at(site->get_x(), site->get_y());
    // The site and the block are matched by grid position alone: one LAB or MLAB block at the
    // site's x and y is enough.
    return std::any_of(blocks.begin(), blocks.end(), [&](unsigned block) {
        const DYGR_PLACE_BLOCK* b = place_info->get_place_block(block);
        return b && is_lab_like_block(b->get_element_enum());
    });
}

std::vector<unsigned> UTIL::get_hipi_clk_muxes(unsigned gid) const {
    std::vector<unsigned> muxes;
    const DYGR_ROUTE_ELEMENT* site = hipi_site(gid);
    if (!site) return muxes;
    for_each_fanin(*site, [&](unsigned fanin) {
        const DYGR_ROUTE_ELEMENT* e = m_route_info->get_dygr_route_element(fanin);
        if (e && is_hipi_clk_mux(e->get_element_enum())) muxes.push_back(fanin);
    });
    return muxes;
}

LAB_HIPI_TYPE UTIL::get_lab_hipi_type(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* site = hipi_site(gid);
    if (!site) return LAB_HIPI_TYPE_NONE;
    const int index = site->get_index();
    // The range check comes before the cast, so an index such as 3 becomes LAB_HIPI_TYPE_NONE and
    // not an enum value without a name.
    return index >= 0 && index <= 2 ? static_cast<LAB_HIPI_TYPE>(index) : LAB_HIPI_TYPE_NONE;
}

unsigned UTIL::get_any_clk_re_gid_for_hipi(unsigned location_index, const std::vector<DEV_ELEMENT_ENUM>& kinds,
                                           int depth) const {
    const DYGR_ROUTE_ELEMENT* site = hipi_site(location_index);
    if (!site) return DEV_ILLEGAL_GLOBAL_ID;
    // The walk starts from the site's own gid because location_index may be a block index, which
    // would not match any fanin gid.
    const unsigned gid = site->get_gid();
    std::deque<std::pair<unsigned, int>> queue{{gid, 0}};
    // Seeding the set with the start keeps a routing loop from queueing the site again; each
    // element is queued at most once, at its shortest distance.
    std::unordered_set<unsigned> seen{gid};
    while (!queue.empty()) {
        // Plain locals, not a structured binding: the lambda below captures the distance.
        const unsigned current = queue.front().first;
        const int distance = queue.front().second;
        queue.pop_front();
        const DYGR_ROUTE_ELEMENT* element = m_route_info->get_dygr_route_element(current);
        if (!element) continue;
        // The site itself is never an answer, even if its kind is in the list.
        if (current != gid && std::find(kinds.begin(), kinds.end(), element->get_element_enum()) != kinds.end())
            return current;
        // Tested after the kind match, so elements exactly depth steps away are examined but not
        // expanded. With depth 1 only the direct fanins are candidates; with depth 0 nothing is
        // found.
        if (distance >= depth) continue;
        for_each_fanin(*element, [&](unsigned fanin) {
            if (seen.insert(fanin).second) queue.emplace_back(fanin, distance + 1);
        });
    }
    return DEV_ILLEGAL_GLOBAL_ID;
}

}  // namespace HIPI
