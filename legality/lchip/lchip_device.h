// Header kind: library-internal (beside the library's sources; not installed).
#pragma once
// LCHIP_DEVICE: the placement state of one copy of the device. It keeps the
// block ids at every grid location (entry x + y * nx; one word per location, as a
// location nearly always holds no block or one), the hipi atoms per
// location (x * ny + y), the rowclock-region map with the counter that counts
// the global signals of everything placed on this copy, and a per-block cache
// of clock ids with the counting rule's summary of them. Copies share the
// manager's site table but nothing else.
#include <utility>
#include <vector>

#include "cut_clock_region_lookup.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_placement_counter_summary.h"
#include "lchip_manager.h"
#include "ztl_2d_array_sys.h"
#include "ztl_small_vector_sys.h"
#include "ztl_tiny_vector_sys.h"

class CDB_ATOM_NETLIST;

class LCHIP_DEVICE {
public:
    using DEDICATED_CLOCK_IDS = ZTL_SMALL_VECTOR<std::pair<int, int>>;
    using DATA_CLOCK_IDS = ZTL_SMALL_VECTOR<int>;
    using BLOCK_LIST = LCHIP_MANAGER::BLOCK_LIST;

    LCHIP_DEVICE();
    LCHIP_DEVICE(LCHIP_MANAGER::LOCATION_TABLE* table, int nx, int ny, CDB_ATOM_NETLIST* netlist,
                 int num_hipi_per_lab, bool cap_region_capacity,
                 LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::LEIM_HIPI_WORKAROUND_MODE mode);
    LCHIP_DEVICE(const LCHIP_DEVICE&) = default;
    LCHIP_DEVICE(LCHIP_DEVICE&&) = default;
    LCHIP_DEVICE& operator=(LCHIP_DEVICE&&) = default;
    LCHIP_DEVICE& operator=(const LCHIP_DEVICE&) = delete;
    ~LCHIP_DEVICE() = default;

    // Loads the rowclock regions, sets capacities and edge LABs, freezes the counter.
    void initialize();

    void add_block(int id, int x, int y);
    void remove_block(int id, int x, int y);
    void remove_hipi_block(int id, int x, int y, int n);
    const BLOCK_LIST& get_blocks_at_location(int x, int y) const { return m_blocks_at_location[location_index(x, y)]; }
    bool contains_location(int x, int y) const { return x >= 0 && y >= 0 && x < m_nx && y < m_ny; }

    // A block's clock ids and, when its cache entry is kept, the counting rule's
    // summary of them (null otherwise).
    struct BLOCK_SIGNALS {
        const DATA_CLOCK_IDS* data;
        const DEDICATED_CLOCK_IDS* dedicated;
        const LCHIP_CRC_LAB_SUMMARY* summary;
    };
    // One fill for all three; they stay valid until a call with a larger id grows the cache.
    BLOCK_SIGNALS get_signals_of_block(int id, const LCHIP_MANAGER& owner) {
        bool cached = clock_ids_cached(id);
        if (!cached) {
            fill_clock_ids_of_block(id, owner);
            cached = m_use_block_clock_id_cache;  // the fill keeps the entry exactly then
        }
        const size_t index = size_t(id);
        return {&m_data_clock_ids_cache[index], &m_dedicated_clock_ids_cache[index],
                cached ? &m_summary_cache[index] : nullptr};
    }
    // A returned list stays valid until a call with a larger id grows the cache.
    const DEDICATED_CLOCK_IDS& get_dedicated_clock_ids_of_block(int id, const LCHIP_MANAGER& owner) {
        if (!clock_ids_cached(id)) fill_clock_ids_of_block(id, owner);
        return m_dedicated_clock_ids_cache[size_t(id)];
    }
    const DATA_CLOCK_IDS& get_data_clock_ids_of_block(int id, const LCHIP_MANAGER& owner) {
        if (!clock_ids_cached(id)) fill_clock_ids_of_block(id, owner);
        return m_data_clock_ids_cache[size_t(id)];
    }
    // Drops the cached clock ids of one block, or of every block.
    void invalidate_clock_ids_of_block(int id);
    void invalidate_all_clock_ids();
    size_t clock_ids_cache_size() const { return m_clock_ids_cache_valid.size(); }
    bool clock_ids_cached(int id) const {
        return id >= 0 && size_t(id) < m_clock_ids_cache_valid.size() && m_clock_ids_cache_valid[size_t(id)];
    }

    int hipi_count(int x, int y) const;
    void add_hipi_count(int x, int y, int n);

    bool m_initialized = false;
    bool m_use_block_clock_id_cache = false;
    LCHIP_MANAGER::LOCATION_TABLE* m_location_table = nullptr;
    CUT_DEV_CLOCK_REGION_LOOKUP m_clock_region_lookup;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER m_counter;
    std::vector<BLOCK_LIST> m_blocks_at_location;
    int m_nx = 0;
    int m_ny = 0;
    std::vector<DEDICATED_CLOCK_IDS> m_dedicated_clock_ids_cache;
    std::vector<DATA_CLOCK_IDS> m_data_clock_ids_cache;
    std::vector<bool> m_clock_ids_cache_valid;
    // The counting rule's summary of every kept entry; as long as the three vectors above.
    std::vector<LCHIP_CRC_LAB_SUMMARY> m_summary_cache;
    ZTL_2D_ARRAY<int> m_hipi_count;
    int m_num_hipi_per_lab = 0;
    bool m_cap_region_capacity = true;

private:
    void fill_clock_ids_of_block(int id, const LCHIP_MANAGER& owner);
    DATA_CLOCK_IDS m_fill_data;  // scratch of the fill
    DEDICATED_CLOCK_IDS m_fill_dedicated;
    size_t location_index(int x, int y) const {
        if (!contains_location(x, y)) location_off_the_grid();
        return size_t(x) + size_t(y) * size_t(m_nx);
    }
    [[noreturn]] static void location_off_the_grid();
};
