#pragma once
// The state behind LCHIP_MANAGER, shared by the library's own sources (not
// exported). A block has at most one placement record: the location and the
// device copy it sits on.
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "lchip_device.h"
#include "lchip_manager.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_small_vector_sys.h"

class DYGR_PLACE_INFO;
class DYGR_ROUTE_INFO;

struct LCHIP_MANAGER::LOCATION_TABLE {
    bool initialized = false;
    int width = 0;
    std::vector<ZTL_SMALL_VECTOR<unsigned short>> cells;  // element enums of the sites at x + y * width

    void resize(int nx, int ny) {
        cells.resize(size_t(nx) * size_t(ny));
        width = nx;
    }
    const ZTL_SMALL_VECTOR<unsigned short>& cell(int x, int y) const { return cells[size_t(x) + size_t(y) * size_t(width)]; }
};

struct LCHIP_BLOCK_PLACEMENT {
    int x = -1;
    int y = -1;
    bool hipi = false;
    int device = -1;  // the copy the block sits on
};

struct LCHIP_MANAGER::IMPL {
    LAB_MAP labs;
    ATOM_VEC_MAP atom_vecs;
    const DYGR_PLACE_INFO* place_info = nullptr;
    const DYGR_ROUTE_INFO* route_info = nullptr;
    ZTL::DENSE_HASH_MAP<unsigned short, size_t> element_counts;
    std::vector<LCHIP_DEVICE> devices;
    LOCATION_TABLE location_table;
    std::unordered_map<int, LCHIP_BLOCK_PLACEMENT> placements;
    int next_id = 0;
    bool require_legal = true;
    bool ignore_preplaced_core_atoms = false;
    bool debug = false;
    bool veskar_style_clocking = false;
    int grid_width = 0;   // of place_info, read once
    int grid_height = 0;
    // Signal lists of place and unplace, kept so that moves allocate nothing.
    DATA_CLOCK_IDS scratch_old_data, scratch_new_data;
    DEDICATED_CLOCK_IDS scratch_old_dedicated, scratch_new_dedicated;
};

// Reaches the implementation of a manager; for the library's sources and tests.
struct LCHIP_MANAGER_ACCESS {
    static LCHIP_MANAGER::IMPL& impl(LCHIP_MANAGER& manager) { return *manager.m_impl; }
    static const LCHIP_MANAGER::IMPL& impl(const LCHIP_MANAGER& manager) { return *manager.m_impl; }
};
