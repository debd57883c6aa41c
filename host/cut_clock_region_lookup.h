#pragma once
// CUT_DEV_CLOCK_REGION_LOOKUP: clock regions of one type (3 rowclock regions,
// 7 sector-clock regions) loaded from the device graphs: the region of every grid
// location and of every region routing gid, each region's inclusive box, and the
// region's free routing gids (for type 3 the rowclocks, for type 7 the spine taps).
//
// Each region keeps a canonical order of its routing gids (the device graph's
// order after loading, element index order after reorder_re_gids_for_rowclock_router)
// and its free list is always the canonical order restricted to the free gids, so
// reserve / restore round trips give the same list back. A value type: copies are
// independent. Unknown regions and gids are refused (empty list, -1, or
// DEV_ILLEGAL_GLOBAL_ID); only get_clock_region_size of an unknown region is an
// internal error, since it has no way to refuse. A moved-from lookup is an empty
// one (no regions, every location outside), and a self-move keeps everything.
#include <vector>

class DYGR_PLACE_INFO;
class DYGR_ROUTE_INFO;

class CUT_DEV_CLOCK_REGION_LOOKUP {
public:
    CUT_DEV_CLOCK_REGION_LOOKUP() = default;
    CUT_DEV_CLOCK_REGION_LOOKUP(const CUT_DEV_CLOCK_REGION_LOOKUP&) = default;
    CUT_DEV_CLOCK_REGION_LOOKUP& operator=(const CUT_DEV_CLOCK_REGION_LOOKUP&) = default;
    CUT_DEV_CLOCK_REGION_LOOKUP(CUT_DEV_CLOCK_REGION_LOOKUP&& other) noexcept;
    CUT_DEV_CLOCK_REGION_LOOKUP& operator=(CUT_DEV_CLOCK_REGION_LOOKUP&& other) noexcept;
    ~CUT_DEV_CLOCK_REGION_LOOKUP() = default;

    void load_clock_region_mapping_from_dygr(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                             int region_type, int family);
    short num_clock_region_ids() const { return short(m_regions.size()); }
    int get_region_type() const { return m_region_type; }

    // The region of a location, -1 outside every region.
    short get_clock_region(int x, int y) const;
    // The region of a routing gid: the region that owns it as a routing gid, else the
    // region holding the element's location; -1 for an unknown gid.
    short get_clock_region(unsigned gid, const DYGR_ROUTE_INFO* route_info) const;
    void get_clock_region_size(short region, int* xmin, int* ymin, int* xmax, int* ymax) const;

    // Free routing gids of a region, or of the region holding (x, y); empty when none.
    const std::vector<unsigned>& get_routing_gids(short region) const;
    const std::vector<unsigned>& get_routing_gids(int x, int y) const;
    bool is_clock_region_routing_gid(unsigned gid, const DYGR_ROUTE_INFO* route_info) const;

    // Takes the first free gid of the region; DEV_ILLEGAL_GLOBAL_ID when none is left.
    unsigned reserve_re_gid_from_region(short region);
    // Takes this gid out of the region's free list; the gid when it was free there, else DEV_ILLEGAL_GLOBAL_ID.
    unsigned reserve_re_gid_from_region(short region, unsigned gid);
    // Puts a routing gid back into its region's free list; its region, or -1 when it is no routing gid.
    short restore_re_gid(unsigned gid, const DYGR_ROUTE_INFO* route_info);
    // Canonical order becomes the rowclock router's: element index ascending, then gid.
    void reorder_re_gids_for_rowclock_router();

    // One line per region on the message channel (tag "CUT", level 2):
    // "clock region <type>:<id> (<xmin>,<ymin>)-(<xmax>,<ymax>) free <n>/<total>: <gid> <gid> ..."
    void dump_clock_region_info() const;

private:
    struct REGION {
        int x_lo = 0, y_lo = 0, x_hi = 0, y_hi = 0;
        std::vector<unsigned> order;  // canonical order of all routing gids
        std::vector<unsigned> free;
    };
    struct GID_ENTRY {
        unsigned gid;
        short region;
        int element_index;
        bool is_free;
    };
    const GID_ENTRY* find_gid(unsigned gid) const;
    GID_ENTRY* find_gid(unsigned gid);
    void rebuild_free_list(REGION& region);

    int m_region_type = -1;
    int m_family = 0;
    int m_width = 0, m_height = 0;
    std::vector<short> m_region_at;   // x + y * width
    std::vector<REGION> m_regions;
    std::vector<GID_ENTRY> m_gids;    // sorted by gid
};
