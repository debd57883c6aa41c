/*
 * Maps grid positions and routing gids to clock regions and hands out each region's gids as a
 * reservable pool. Loading fills a cell grid, a list of regions and a gid table sorted for binary
 * search; the queries and reservations work on those copies. Each region keeps its full gid
 * sequence in order and the unreserved part in free, while the gid table carries a matching
 * is_free flag. Reserving, restoring and reordering must keep flag and list in step, and free in
 * the sequence of order.
 */
#include "cut_clock_region_lookup.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dygr_device_graph.h"
#include "msg.h"

static constexpr const char* SOURCE_PATH = "host/cut_clock_region_lookup";
// The do/while wrapper makes the check a single statement, so it can stand as the body of an
// unbraced for, as in the duplicate check below.
#define CUT_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "CUT", SOURCE_PATH, __LINE__); \
    } while (0)

static const std::vector<unsigned>& no_gids() {
    static const std::vector<unsigned> none;
    return none;
}

// A member-wise move would leave the grid size behind with no cells to read: the
// source becomes an empty lookup instead.
CUT_DEV_CLOCK_REGION_LOOKUP::CUT_DEV_CLOCK_REGION_LOOKUP(CUT_DEV_CLOCK_REGION_LOOKUP&& other) noexcept {
    *this = std::move(other);
}

CUT_DEV_CLOCK_REGION_LOOKUP& CUT_DEV_CLOCK_REGION_LOOKUP::operator=(CUT_DEV_CLOCK_REGION_LOOKUP&& other) noexcept {
    if (this == &other) return *this;
    m_region_type = std::exchange(other.m_region_type, -1);
    m_family = std::exchange(other.m_family, 0);
    m_width = std::exchange(other.m_width, 0);
    m_height = std::exchange(other.m_height, 0);
    m_region_at = std::exchange(other.m_region_at, {});
    m_regions = std::exchange(other.m_regions, {});
    m_gids = std::exchange(other.m_gids, {});
    return *this;
}

void CUT_DEV_CLOCK_REGION_LOOKUP::load_clock_region_mapping_from_dygr(const DYGR_PLACE_INFO* place_info,
                                                                      const DYGR_ROUTE_INFO* route_info,
                                                                      int region_type, int family) {
    CUT_REQUIRE(place_info != nullptr && route_info != nullptr);
    *this = CUT_DEV_CLOCK_REGION_LOOKUP();
    // The empty lookup assigned just above drops earlier regions and reservations, so a reload
    // starts with every gid free.
    m_region_type = region_type;
    m_family = family;
    m_width = place_info->get_width();
    m_height = place_info->get_height();
    // Cells are stored row by row, x + y * width, and -1 marks a cell outside every region.
    m_region_at.assign(std::size_t(m_width) * std::size_t(m_height), -1);
    const std::vector<DYGR_CLOCK_REGION>& list = place_info->get_clock_region_info().get_clock_region_list(region_type);
    // Region ids are list positions held in a short, with -1 taken for "none", so the list must
    // stay below 32767 entries.
    CUT_REQUIRE(list.size() < 0x7FFF);
    for (const DYGR_CLOCK_REGION& source : list) {
        const short id = short(m_regions.size());
        REGION region;
        region.x_lo = source.get_lower_left_corner().x;
        region.y_lo = source.get_lower_left_corner().y;
        region.x_hi = source.get_upper_right_corner().x;
        region.y_hi = source.get_upper_right_corner().y;
        // Only the grid fill is clipped; the region keeps its corners as given. With width 10, a
        // region spanning x 8 to 12 fills columns 8 and 9, yet get_clock_region_size still reports
        // 12. Where regions overlap, the later one owns the cell.
        for (int y = std::max(region.y_lo, 0); y <= std::min(region.y_hi, m_height - 1); ++y)
            for (int x = std::max(region.x_lo, 0); x <= std::min(region.x_hi, m_width - 1); ++x)
                m_region_at[std::size_t(x) + std::size_t(y) * std::size_t(m_width)] = id;
        for (unsigned gid : source.get_routing_gids()) {
            const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
            CUT_REQUIRE(element != nullptr);
            // The element's own gid goes into both order and m_gids, because later code looks up
            // entries of order with find_gid and uses the result without a null check.
            region.order.push_back(element->get_gid());
            m_gids.push_back({element->get_gid(), id, element->get_index(), true});
        }
        region.free = region.order;
        m_regions.push_back(std::move(region));
    }
    // find_gid searches by bisection, so the table must be sorted before its first use.
    std::sort(m_gids.begin(), m_gids.end(), [](const GID_ENTRY& a, const GID_ENTRY& b) { return a.gid < b.gid; });
    // After sorting, duplicates are neighbours. A gid listed twice would have two entries and so
    // two conflicting is_free flags.
    for (std::size_t i = 1; i < m_gids.size(); ++i) CUT_REQUIRE(m_gids[i - 1].gid != m_gids[i].gid);
}

const CUT_DEV_CLOCK_REGION_LOOKUP::GID_ENTRY* CUT_DEV_CLOCK_REGION_LOOKUP::find_gid(unsigned gid) const {
    if (gid == DEV_ILLEGAL_GLOBAL_ID) return nullptr;
    const unsigned full = dygr_gid_of_node(gid);
    auto it = std::lower_bound(m_gids.begin(), m_gids.end(), full,
                               [](const GID_ENTRY& e, unsigned g) { return e.gid < g; });
    return it != m_gids.end() && it->gid == full ? &*it : nullptr;
}

CUT_DEV_CLOCK_REGION_LOOKUP::GID_ENTRY* CUT_DEV_CLOCK_REGION_LOOKUP::find_gid(unsigned gid) {
    return const_cast<GID_ENTRY*>(static_cast<const CUT_DEV_CLOCK_REGION_LOOKUP*>(this)->find_gid(gid));
}

short CUT_DEV_CLOCK_REGION_LOOKUP::get_clock_region(int x, int y) const {
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) return -1;
    return m_region_at[std::size_t(x) + std::size_t(y) * std::size_t(m_width)];
}

short CUT_DEV_CLOCK_REGION_LOOKUP::get_clock_region(unsigned gid, const DYGR_ROUTE_INFO* route_info) const {
    // A gid in the table answers with the region that lists it, even if its element lies
    // elsewhere; only other gids are resolved by their element's position.
    if (const GID_ENTRY* entry = find_gid(gid)) return entry->region;
    if (route_info == nullptr) return -1;
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    return element == nullptr ? short(-1) : get_clock_region(element->get_x(), element->get_y());
}

void CUT_DEV_CLOCK_REGION_LOOKUP::get_clock_region_size(short region, int* xmin, int* ymin, int* xmax,
                                                        int* ymax) const {
    CUT_REQUIRE(region >= 0 && region < num_clock_region_ids());
    const REGION& r = m_regions[std::size_t(region)];
    if (xmin) *xmin = r.x_lo;
    if (ymin) *ymin = r.y_lo;
    if (xmax) *xmax = r.x_hi;
    if (ymax) *ymax = r.y_hi;
}

const std::vector<unsigned>& CUT_DEV_CLOCK_REGION_LOOKUP::get_routing_gids(short region) const {
    if (region < 0 || region >= num_clock_region_ids()) return no_gids();
    // This is a reference to the live free list, so reserving or restoring while iterating over it
    // invalidates the iteration.
    return m_regions[std::size_t(region)].free;
}

const std::vector<unsigned>& CUT_DEV_CLOCK_REGION_LOOKUP::get_routing_gids(int x, int y) const {
    return get_routing_gids(get_clock_region(x, y));
}

bool CUT_DEV_CLOCK_REGION_LOOKUP::is_clock_region_routing_gid(unsigned gid, const DYGR_ROUTE_INFO*) const {
    return find_gid(gid) != nullptr;
}

unsigned CUT_DEV_CLOCK_REGION_LOOKUP::reserve_re_gid_from_region(short region) {
    if (region < 0 || region >= num_clock_region_ids()) return DEV_ILLEGAL_GLOBAL_ID;
    REGION& r = m_regions[std::size_t(region)];
    if (r.free.empty()) return DEV_ILLEGAL_GLOBAL_ID;
    const unsigned gid = r.free.front();
    // Erasing from the front keeps the remaining gids in order, so successive calls hand them out
    // in that sequence.
    r.free.erase(r.free.begin());
    find_gid(gid)->is_free = false;
    return gid;
}

unsigned CUT_DEV_CLOCK_REGION_LOOKUP::reserve_re_gid_from_region(short region, unsigned gid) {
    GID_ENTRY* entry = find_gid(gid);
    // A gid of another region or one already reserved is refused without changing anything.
    if (entry == nullptr || entry->region != region || !entry->is_free) return DEV_ILLEGAL_GLOBAL_ID;
    REGION& r = m_regions[std::size_t(region)];
    // The search cannot miss, since is_free was just seen true and a flagged gid is in its
    // region's free list; erasing end() would be undefined.
    r.free.erase(std::find(r.free.begin(), r.free.end(), entry->gid));
    entry->is_free = false;
    return entry->gid;
}

void CUT_DEV_CLOCK_REGION_LOOKUP::rebuild_free_list(REGION& region) {
    region.free.clear();
    for (unsigned gid : region.order)
        if (find_gid(gid)->is_free) region.free.push_back(gid);
}

short CUT_DEV_CLOCK_REGION_LOOKUP::restore_re_gid(unsigned gid, const DYGR_ROUTE_INFO*) {
    GID_ENTRY* entry = find_gid(gid);
    if (entry == nullptr) return -1;
    // Restoring a gid that is already free changes nothing but still returns its region. Otherwise
    // the rebuild puts it back at its place in order, not at the end: with order A, B, C and A and
    // B reserved, restoring B gives B, C, so B is handed out next.
    if (!entry->is_free) {
        entry->is_free = true;
        rebuild_free_list(m_regions[std::size_t(entry->region)]);
    }
    return entry->region;
}

void CUT_DEV_CLOCK_REGION_LOOKUP::reorder_re_gids_for_rowclock_router() {
    for (REGION& region : m_regions) {
        // Sorts by element index, then by gid, so the result does not depend on the loaded
        // sequence. Sorting order rather than free lets gids restored later fall into the new
        // sequence too, and the rebuild leaves reserved ones out.
        std::stable_sort(region.order.begin(), region.order.end(), [this](unsigned a, unsigned b) {
            const int ia = find_gid(a)->element_index, ib = find_gid(b)->element_index;
            return ia != ib ? ia < ib : a < b;
        });
        rebuild_free_list(region);
    }
}

void CUT_DEV_CLOCK_REGION_LOOKUP::dump_clock_region_info() const {
    for (std::size_t id = 0; id < m_regions.size(); ++id) {
        const REGION& r = m_regions[id];
        std::string line = "clock region " + std::to_string(m_region_type) + ":" + std::to_string(id) + " (" +
                           std::to_string(r.x_lo) + "," + std::to_string(r.y_lo) + ")-(" + std::to_string(r.x_hi) +
                           "," + std::to_string(r.y_hi) + ") free " + std::to_string(r.free.size()) + "/" +
                           std::to_string(r.order.size()) + ":";
        // Lists only unreserved gids; a region with three gids, one of them reserved, shows "free
        // 2/3" and two gids.
        for (unsigned gid : r.free) line += " " + std::to_string(gid);
        MSG_CHANNEL::instance().add("CUT", 2, std::move(line));
    }
}
