// Header kind: library-internal (beside the library's sources; not installed).
#pragma once
// The state behind LCHIP_MANAGER, shared by the library's own sources (not
// exported). A block has at most one placement record: the location and the
// device copy it sits on.
#include <cstddef>
#include <vector>

#include "lchip_internal_error.h"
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
    int device = -1;  // the copy the block sits on; -1: not placed
};

// What a placement trial needs of a block, by id, without a hash lookup. The
// pointers reach into the block maps, whose nodes never move.
struct LCHIP_BLOCK_ENTRY {
    const LBLK_LAB* lab = nullptr;                      // a LAB block
    const std::vector<CDB_ATOM_NODE*>* atoms = nullptr;  // an atom-vector block
    unsigned char site_bit = 0;                         // the bit of the site type it needs in IMPL::site_bits; 0: none fits
    bool one_region_box = false;                        // a LAB whose region is the single box below
    LBLK_REGION_BOX region_box;
    LCHIP_BLOCK_PLACEMENT placement;                    // one record per block for all copies
    bool placed() const { return placement.device >= 0; }
};

struct LCHIP_MANAGER::IMPL {
    LAB_MAP labs;
    ATOM_VEC_MAP atom_vecs;
    const DYGR_PLACE_INFO* place_info = nullptr;
    const DYGR_ROUTE_INFO* route_info = nullptr;
    ZTL::DENSE_HASH_MAP<unsigned short, size_t> element_counts;
    std::vector<LCHIP_DEVICE> devices;
    LOCATION_TABLE location_table;
    std::vector<unsigned char> site_bits;  // per location x + y * width: the site types of its cell, one bit each
    std::vector<LCHIP_BLOCK_ENTRY> blocks;  // by id, next_id entries
    int next_id = 0;
    bool require_legal = true;
    bool ignore_preplaced_core_atoms = false;
    bool debug = false;
    bool veskar_style_clocking = false;
    int grid_width = 0;   // of place_info, read once
    int grid_height = 0;
    LCHIP_BLOCK_ENTRY* entry(int id) { return id >= 0 && id < next_id ? &blocks[size_t(id)] : nullptr; }
    const LCHIP_BLOCK_ENTRY* entry(int id) const { return id >= 0 && id < next_id ? &blocks[size_t(id)] : nullptr; }
    // A device index names an existing copy, else the internal error `text`.
    void require_device(int device, const char* text = "m_impl->devices.size() > device",
                        LCHIP_CALL_LINE where = LCHIP_CALL_LINE::current()) const {
        if (device < 0 || size_t(device) >= devices.size()) no_such_device(text, where);
    }
    [[noreturn]] static void no_such_device(const char* text, LCHIP_CALL_LINE where);
    // Signal lists of place and unplace, kept so that moves allocate nothing.
    DATA_CLOCK_IDS scratch_old_data, scratch_new_data;
    DEDICATED_CLOCK_IDS scratch_old_dedicated, scratch_new_dedicated;
};

// Reaches the implementation of a manager; for the library's sources and tests.
struct LCHIP_MANAGER_ACCESS {
    static LCHIP_MANAGER::IMPL& impl(LCHIP_MANAGER& manager) { return *manager.m_impl; }
    static const LCHIP_MANAGER::IMPL& impl(const LCHIP_MANAGER& manager) { return *manager.m_impl; }
};
