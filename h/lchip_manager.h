// Header kind: exported API.
#pragma once
// LCHIP_MANAGER: the placer's view of chip legality. It owns the placer's
// blocks (LABs and atom vectors, one id space), a table of site types per grid
// location, and one or more device copies (LCHIP_DEVICE), each with its own
// block lists and rowclock counter. For a block at a location on one copy it
// answers can-place (bounds, occupancy, site type, region, hipi capacity,
// rowclock usage) and places or unplaces it. All state sits behind m_impl.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "element_enums.h"
#include "lblk_lab.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_export.h"
#include "ztl_small_vector_sys.h"
#include "ztl_tiny_vector_sys.h"

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_ATOM_OTERM;
class CDB_RE_ROUTING;

class LCHIP_EXPORT LCHIP_MANAGER {
public:
    struct IMPL;
    struct LOCATION_TABLE;
    using LAB_MAP = std::unordered_map<int, LBLK_LAB>;
    using ATOM_VEC_MAP = std::unordered_map<int, std::vector<CDB_ATOM_NODE*>>;
    using DEDICATED_CLOCK_IDS = ZTL_SMALL_VECTOR<std::pair<int, int>>;
    using DATA_CLOCK_IDS = ZTL_SMALL_VECTOR<int>;
    // The block ids at one location: nearly always none or one.
    using BLOCK_LIST = ZTL_TINY_VECTOR<int>;

    LCHIP_MANAGER();
    ~LCHIP_MANAGER();
    // One implementation object per manager: copying would delete it twice.
    LCHIP_MANAGER(const LCHIP_MANAGER&) = delete;
    LCHIP_MANAGER& operator=(const LCHIP_MANAGER&) = delete;

    // Blocks and ids.
    int adopt_lab(LBLK_LAB&& lab);
    int add_lab_copy(const LBLK_LAB& lab);
    int add_atom_vec(const std::vector<CDB_ATOM_NODE*>& atoms);
    bool lab_id_is_legal(int id) const;
    bool atom_vec_id_is_legal(int id) const;
    const LBLK_LAB& get_lab(int id) const;
    const std::vector<CDB_ATOM_NODE*>& get_atom_vec(int id) const;
    std::vector<CDB_ATOM_NODE*> get_atoms_for_block(int id) const;
    size_t labs_size() const;
    size_t atom_vecs_size() const;
    size_t blocks_size() const;
    LAB_MAP::const_iterator begin_labs() const;
    LAB_MAP::const_iterator end_labs() const;
    ATOM_VEC_MAP::const_iterator begin_atom_vecs() const;
    ATOM_VEC_MAP::const_iterator end_atom_vecs() const;

    // Erasing blocks unplaces them from every device copy first.
    LBLK_LAB orphan_lab(int id);
    void erase_lab(int id);
    void erase_atom_vec(int id);
    void erase_block(int id);
    void clear_blocks();

    // Site capacity: false (and one line per short type in *message) when the
    // device has fewer LAB, MLAB, DSP or RAM sites than the blocks need.
    bool check_capacity(std::string* message) const;

    // Locations.
    DEV_ELEMENT_ENUM get_element_enum_from_location(std::pair<int, int> location) const;
    std::pair<int, int> get_top_right_location() const;
    std::pair<int, int> get_placement_location(int id, int device) const;
    const BLOCK_LIST& get_blocks_at_location(int x, int y, int device) const;

    // Device copies.
    void initialize_devices(CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing, bool preallocate, int n,
                            LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::LEIM_HIPI_WORKAROUND_MODE mode);
    void remove_devices(int n);
    int get_num_devices() const;

    // Placement.
    bool can_place_block(int id, std::pair<int, int> location, bool hipi, int device, bool verbose) const;
    bool place_block(int id, std::pair<int, int> location, bool hipi, int device, bool verbose);
    bool place_blocks(const std::vector<int>& ids, const std::vector<std::pair<int, int>>& points, bool hipi,
                      int device, bool verbose);
    void unplace_block(int id, int device);
    void unplace_block(int id, const std::pair<DEDICATED_CLOCK_IDS, DATA_CLOCK_IDS>& clock_ids, int device);
    void unplace_blocks(const std::vector<int>& ids, int device);
    void unplace_all(int device);

    // Switches.
    void set_require_legal(bool on);
    bool require_legal() const;
    void set_ignore_preplaced_core_atoms(bool on);
    bool ignore_preplaced_core_atoms() const;
    void set_use_block_clock_id_cache(bool on);
    static void set_num_hipi_per_lab(int n);

    // Hipi capacity of one location, handed to every device record built later.
    static int s_num_hipi_per_lab;

    // ---- Atom packing, signal counts, clock-region queries and dumps (lchip_manager_packing.cpp) ----
    // May `atom` join `anchor` inside the anchor's region constraint without
    // overfilling that clock region? Every signal of the atom counts as a
    // dedicated use. pack_atoms commits the atom's signals when it answers true
    // and leaves the counter unchanged when it answers false.
    bool can_pack_atoms(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* anchor, int device) const;
    bool pack_atoms(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* anchor, int device);
    // The block's (dedicated, data) clock ids on one copy.
    std::pair<DEDICATED_CLOCK_IDS, DATA_CLOCK_IDS> get_clock_driver_ids(int id, int device);
    // (dedicated, data) signal counts of a block: all uses, or distinct clock ids.
    std::pair<int, int> get_num_global_signals_for_block(int id, int device);
    std::pair<int, int> get_num_unique_global_signals_for_block(int id, int device);
    // Per region id, the global signals placed in it on one copy.
    std::vector<std::vector<const CDB_ATOM_OTERM*>> get_placed_global_oterms(int device) const;
    // The copy's rowclock-region map and the (count, capacity) of a region.
    int num_clock_region_ids(int device);
    short get_clock_region_id(int x, int y, int device);
    void get_clock_region_size(short region, int* xmin, int* ymin, int* xmax, int* ymax, int device);
    std::pair<int, int> get_count_and_capacity(short region, int device);
    // Writes prefix_<n>.txt (placement) and prefix_netlist_<n>.txt (atom netlist) of one copy's counter.
    void lchip_crpc_dump(std::string prefix, int n, int device) const;

private:
    friend struct LCHIP_MANAGER_ACCESS;  // the library's own components and its tests
    IMPL* m_impl;
};
