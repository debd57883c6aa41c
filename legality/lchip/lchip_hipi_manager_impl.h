#pragma once
// The state behind LCHIP_HIPI_MANAGER and its resource records, shared by the
// library's own sources (not exported).
//
// Every clock resource above a hipi site keeps a usage list: one entry per
// distinct clock signal (output term, inverted) in first-use order, with the
// number of placements that use it. A resource is legal while its list holds no
// more signals than it can carry:
//   - a P-mux selection point: at most its capacity;
//   - a P-mux pair (the two P-muxes feeding one 1930 selection element): the
//     pair's signals plus the signals that occupy both P-muxes at most 2, and
//     each P-mux's own list (destinations reaching the pair through it alone)
//     at most one;
//   - a LAB: its two LAB clocks carry the signals of its hipi registers plus one
//     when both carry the same preserved signal; each half-ALE slot one signal.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "cut_clock_region_lookup.h"
#include "hipi_util.h"
#include "lblk_lab.h"
#include "lchip_device.h"
#include "lchip_hipi_manager.h"
#include "lchip_rowclock_router.h"
#include "ztl_2d_array_sys.h"
#include "ztl_bbox_sys.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_hash_set_lite_sys.h"
#include "ztl_small_vector_sys.h"

class CDB_ATOM_ITERM;
class CDB_ATOM_NETLIST;
class CDB_ATOM_OTERM;
class CDB_CHIP_DB_ENTRY;
class CDB_RE_ROUTING;
class DYGR_DIE_INFO;
class DYGR_PLACE_INFO;
class DYGR_ROUTE_INFO;

// A clock signal: the clock's output term and whether the register sees it inverted.
using LCHIP_HIPI_SIGNAL = std::pair<const CDB_ATOM_OTERM*, bool>;

// One entry of a usage list.
struct LCHIP_HIPI_SIGNAL_USAGE {
    const CDB_ATOM_OTERM* oterm = nullptr;
    bool inverted = false;
    int count = 0;  // placements that use the signal on this resource
};
using LCHIP_HIPI_USAGE_LIST = std::vector<LCHIP_HIPI_SIGNAL_USAGE>;

// Counts one more use of the signal (appending an entry with count 1 when it has
// none); returns the entry's index.
int lchip_hipi_usage_add(LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal);
// Counts one use less; an entry whose count reaches 0 is erased (order kept), an
// absent signal is ignored. Returns the remaining count.
int lchip_hipi_usage_remove(LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal);
// The index of the signal's entry, or -1.
int lchip_hipi_usage_find(const LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal);

// The clock's equivalent source: the source, through hierarchy, of the input term
// that drives the output term from inside its black box; the term itself when
// there is none.
const CDB_ATOM_OTERM* lchip_hipi_get_clock_source(const CDB_ATOM_OTERM* oterm);

using LCHIP_HIPI_BOX = ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>;

// What the existing routing of one clock source gives it.
struct LCHIP_HIPI_CLOCK_RESOURCE {
    std::vector<unsigned> reachable_sclks;                // spine taps the routing reaches
    ZTL::DENSE_HASH_SET<unsigned> pmux_and_local_sel_gids;  // only in designs with PR or fixed partitions
    std::vector<LCHIP_HIPI_BOX> routed_region_boxes;      // normalised
    LCHIP_HIPI_BOX routed_region_bbox;                    // the compiler-placed region of the source; empty when none
    ZTL::DENSE_HASH_MAP<short, int> rowclock_per_region;  // rowclock region -> the rowclock the clock uses there
};

// Clock source -> what its existing routing gives it.
using LCHIP_HIPI_CLOCK_RESOURCES = ZTL_HASH_LITE<const CDB_ATOM_OTERM*, LCHIP_HIPI_CLOCK_RESOURCE>;

// The usage of one P-mux selection point.
struct LCHIP_HIPI_PMUX_RESOURCE {
    LCHIP_HIPI_USAGE_LIST signals;
    std::uint64_t capacity = 0;  // distinct signals the point can select among

    // Whether the signal would fit a point of this capacity.
    bool can_add(const LCHIP_HIPI_SIGNAL& signal, std::uint64_t capacity) const;
};

// Two P-muxes, the fanins of one 1930 selection element, that share the clocks of
// the hipi sites below them. The destination of an operation is the selection
// point below the pair; when it has exactly one fanin it reaches the pair through
// that P-mux alone, and the signal is also kept in that P-mux's list.
struct LCHIP_HIPI_PMUX_PAIR_RESOURCE {
    LCHIP_HIPI_PMUX_PAIR_RESOURCE(unsigned first_fanin, unsigned second_fanin);

    bool place(const LCHIP_HIPI_SIGNAL& signal, unsigned destination, const DYGR_ROUTE_INFO* route_info);
    bool can_place(const LCHIP_HIPI_SIGNAL& signal, unsigned destination, const DYGR_ROUTE_INFO* route_info) const;
    void unplace(const LCHIP_HIPI_SIGNAL& signal, unsigned destination, const DYGR_ROUTE_INFO* route_info);

    std::array<LCHIP_HIPI_USAGE_LIST, 2> fanin_signals;
    LCHIP_HIPI_USAGE_LIST signals;
    std::array<unsigned, 2> fanin_gids;
    std::uint64_t shared_count = 0;  // signals in both fanin lists

private:
    // The fanin list the destination reaches the pair through alone (0 or 1); -1 when
    // the destination has no single fanin, -2 when its single fanin is neither P-mux.
    int fanin_side(unsigned destination, const DYGR_ROUTE_INFO* route_info) const;
};

enum class LABCLK_ALLOCATION : int { UNALLOCATED = 0, CLKA = 1, CLKB = 2 };

// The clock usage of one LAB. Operations take the hipi register's placement gid
// (DEV_ILLEGAL_GLOBAL_ID for the LAB as a whole) and the manager state that gives
// the gid's LAB hipi type and half-ALE slot; only types 0 and 1 have a slot.
struct LCHIP_HIPI_LABCLK_RESOURCE {
    LCHIP_HIPI_LABCLK_RESOURCE() = default;
    // The record of the LAB at (x, y): its CLKA / CLKB LAB clocks and one empty slot
    // list per half-ALE slot.
    LCHIP_HIPI_LABCLK_RESOURCE(int x, int y, const DYGR_ROUTE_INFO* route_info);

    bool place(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, const LCHIP_HIPI_MANAGER::IMPL& impl);
    bool can_place(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, const LCHIP_HIPI_MANAGER::IMPL& impl) const;
    void unplace(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, const LCHIP_HIPI_MANAGER::IMPL& impl);
    // Records that one LAB clock carries the signal (preserved registers, LAB hipi type 2).
    void assign_labclk(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, int labclk_gid, bool skip_slot,
                       const LCHIP_HIPI_MANAGER::IMPL& impl);
    // When both LAB clocks carried one signal, frees `labclk_gid` of it.
    void release_labclk(int labclk_gid);
    // Whether the gid's slot is over-used by a signal that no preserved register there accounts for.
    bool is_in_conflict(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, const LCHIP_HIPI_MANAGER::IMPL& impl) const;
    // The LAB clock the signal is routed on.
    int choose_labclk(const LCHIP_HIPI_SIGNAL& signal, bool prefer_clka) const;

    LCHIP_HIPI_USAGE_LIST signals;
    std::vector<LCHIP_HIPI_USAGE_LIST> half_ale_signals;
    ZTL_2D_ARRAY<bool> half_ale_bits;  // row 0 CLKA, row 1 CLKB: the slot's preserved register takes that LAB clock
    int clka_gid = -1;
    int clkb_gid = -1;
    LCHIP_HIPI_SIGNAL clka_signal{nullptr, false};
    LCHIP_HIPI_SIGNAL clkb_signal{nullptr, false};
    std::uint64_t same_signal_on_both = 0;  // counts as one more LAB clock in use
    LABCLK_ALLOCATION labclk_allocation = LABCLK_ALLOCATION::UNALLOCATED;

private:
    // The slot's list; a slot outside the lists is an internal error.
    LCHIP_HIPI_USAGE_LIST& slot_list(int slot);
    const LCHIP_HIPI_USAGE_LIST& slot_list(int slot) const;
};

// The half-ALE slot of a hipi placement gid: 2 x the ALE index of its place
// block's sublocation, plus its half index. A sublocation missing from
// `lab_sublocations` throws std::out_of_range("invalid map<K, T> key").
int lchip_hipi_half_ale_slot(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid);

struct LCHIP_HIPI_MANAGER::IMPL {
    using PLACED_SIGNALS = ZTL_SMALL_VECTOR<std::pair<CDB_ATOM_OTERM*, bool>>;

    CDB_CHIP_DB_ENTRY* chip_db_entry = nullptr;  // null for a manager built from a netlist alone
    CDB_ATOM_NETLIST* netlist = nullptr;
    DYGR_DIE_INFO* die_info = nullptr;
    const DYGR_PLACE_INFO* place_info = nullptr;
    const DYGR_ROUTE_INFO* route_info = nullptr;
    HIPI::UTIL hipi_util;
    std::map<int, LAB::LAB_SUBLOCATION_INFO> lab_sublocations;  // z -> sublocation
    LCHIP_DEVICE device;                                        // its counter is the manager's
    CUT_DEV_CLOCK_REGION_LOOKUP clock_regions;                  // sector-clock regions
    LCHIP_HIPI_CLOCK_RESOURCES clock_resources;
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pmux_index;  // fanin gid of a selection point -> pmux_resources
    std::vector<LCHIP_HIPI_PMUX_RESOURCE> pmux_resources;
    ZTL_HASH_LITE<unsigned, LCHIP_HIPI_USAGE_LIST> gid_signal_usages;  // one signal per destination
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pmux_pair_index;  // both P-muxes of a pair -> pmux_pair_resources
    std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE> pmux_pair_resources;
    ZTL::DENSE_HASH_MAP<unsigned, const CDB_ATOM_OTERM*> outside_region_placements;
    ZTL::DENSE_HASH_MAP<unsigned, const CDB_ATOM_OTERM*> pr_restricted_placements;
    ZTL_HASH_LITE<unsigned, PLACED_SIGNALS> placements;  // one entry per placement, in order
    ZTL::DENSE_HASH_SET<unsigned> preserved_hipi_mux_gids;
    ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE> labclk_resources;  // (x, y) at x * height + y
    std::unique_ptr<LCHIP_ROWCLK_ROUTER> router;                // the incremental router context
    bool has_pr_partition = false;
    bool has_unmodifiable_partition = false;
    bool allow_cross_sector_gate_retiming = false;
    bool use_local_clock_source = false;
    std::vector<LCHIP_HIPI_BOX> empty_region_boxes;  // always empty
    ZTL::DENSE_HASH_MAP<unsigned, int> rowclock_delays;
};

// The process-wide gid sets of hidden (preserved, black-box) atoms, shared by every
// manager and only ever added to: the P-mux gids they use, and the first hipi clock
// mux of hidden hipi registers.
ZTL_HASH_SET_LITE<unsigned>& lchip_hipi_hidden_pmux_gids();
ZTL_HASH_SET_LITE<unsigned>& lchip_hipi_hidden_hipi_mux_gids();
// Test reset: both sets empty again.
void lchip_hipi_reset_hidden_gids();

// ---- the routed clock-region loader (lchip_hipi_manager_loader.cpp) ----

// The rowclock (311 or "SCLKMUX_RE") and the delay (0-3, from the clock block
// database's node type) nearest above a routed input, each -1 when the walk to
// the root meets none; (-1, -1) for an input without routing node.
std::pair<unsigned, int> lchip_hipi_get_routed_rowclock_and_delay(const CDB_ATOM_ITERM* input,
                                                                  const CDB_RE_ROUTING& routing,
                                                                  const DYGR_ROUTE_INFO* route_info);

// Fills the rowclock delay table from the routing: each global input's rowclock
// with the delay above it, when that is above 0 (an entry of a rowclock stays).
void lchip_hipi_fill_rowclock_delays(ZTL::DENSE_HASH_MAP<unsigned, int>& rowclock_delays, const CDB_CHIP_DB_ENTRY* entry,
                                     const DYGR_ROUTE_INFO* route_info);

// The input the clock reaches through hipi-marked pass-through registers (their
// data input, then their data output's first fanout); a ring of them ends at the
// register met again.
CDB_ATOM_ITERM* lchip_hipi_skip_hipi_registers(CDB_ATOM_ITERM* iterm);
// Some fanout input of the term, seen through hipi-marked registers, is global.
bool lchip_hipi_reaches_global_iterm(const CDB_ATOM_OTERM* oterm);

// The box of the sector-clock region of the gid; the empty box when it is in none.
LCHIP_HIPI_BOX lchip_hipi_get_sclk_region_box(unsigned gid, const CUT_DEV_CLOCK_REGION_LOOKUP& sclk_regions,
                                              const DYGR_ROUTE_INFO* route_info);

// What the existing routing gives every clock source, gathered into its clock
// record (added when absent; its lists replaced): the spine taps it reaches (or,
// for a sector-level clock gate of a group with cross-sector retiming, the taps
// of the whole group), their region boxes, the rowclocks it owns, the region
// its instance was placed in and, with `pr`, the P-mux and local-select gids of
// its routing. Also the process's hidden-atom gid sets (they only grow) and, with
// `pr`, the fanin signals of the P-mux pairs that preserved hipi registers and
// dangling P-muxes use (a P-mux that is indexed already keeps its pair record).
void lchip_hipi_load_routed_clock_regions(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                          CDB_CHIP_DB_ENTRY* entry, LCHIP_HIPI_CLOCK_RESOURCES& clock_resources,
                                          LCHIP_ROWCLK_ROUTER& router, CUT_DEV_CLOCK_REGION_LOOKUP& clock_regions,
                                          bool pr, bool cross_sector,
                                          std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE>& pmux_pair_resources,
                                          ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_pair_index);
