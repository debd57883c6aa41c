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
#include <optional>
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
class CDB_ATOM_NODE;
class CDB_ATOM_OTERM;
class CDB_CHIP_DB_ENTRY;
class CDB_RE_ROUTING;
class CGA_INTERFACE;
class DYGR_DIE_INFO;
class DYGR_PLACE_BLOCK;
class DYGR_PLACE_INFO;
class DYGR_ROUTE_GRAPH;
class DYGR_ROUTE_INFO;
class LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// A clock signal: the clock's output term and whether the register sees it inverted.
using LCHIP_HIPI_SIGNAL = std::pair<const CDB_ATOM_OTERM*, bool>;

// One entry of a usage list.
struct LCHIP_HIPI_SIGNAL_USAGE {
    const CDB_ATOM_OTERM* oterm = nullptr;
    bool inverted = false;
    int count = 0;  // placements that use the signal on this resource

    bool is(const LCHIP_HIPI_SIGNAL& signal) const { return oterm == signal.first && inverted == signal.second; }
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
    // The same, given the destination's single fanin (DEV_ILLEGAL_GLOBAL_ID when it has another number).
    bool place_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin);
    bool can_place_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin) const;
    void unplace_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin);

    std::array<LCHIP_HIPI_USAGE_LIST, 2> fanin_signals;
    LCHIP_HIPI_USAGE_LIST signals;
    std::array<unsigned, 2> fanin_gids;
    std::uint64_t shared_count = 0;  // signals in both fanin lists

private:
    // The fanin list a destination with this single fanin reaches the pair through (0 or
    // 1); -1 for no single fanin, -2 when it is neither P-mux.
    int fanin_side(unsigned fanin) const;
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
    // The same, given the gid's half-ALE slot (-1 for the LAB as a whole or a type without one).
    bool place_in_slot(const LCHIP_HIPI_SIGNAL& signal, int slot);
    bool can_place_in_slot(const LCHIP_HIPI_SIGNAL& signal, int slot) const;
    void unplace_from_slot(const LCHIP_HIPI_SIGNAL& signal, int slot);
    // Records that one LAB clock carries the signal (preserved registers, LAB hipi type 2).
    void assign_labclk(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, int labclk_gid, bool skip_slot,
                       const LCHIP_HIPI_MANAGER::IMPL& impl);
    // Whether assign_labclk (without a slot) of the signal to `labclk_gid` leaves the LAB
    // clocks legal: the state a LAB hipi type 2 register's placement makes.
    bool can_assign_labclk(const LCHIP_HIPI_SIGNAL& signal, int labclk_gid) const;
    // When both LAB clocks carried one signal, frees `labclk_gid` of it.
    void release_labclk(int labclk_gid);
    // Whether the gid's slot is over-used by a signal that no preserved register there accounts for.
    bool is_in_conflict(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, const LCHIP_HIPI_MANAGER::IMPL& impl) const;
    // The LAB clock the signal is routed on.
    int choose_labclk(const LCHIP_HIPI_SIGNAL& signal, bool prefer_clka) const;
    // The LAB clock gid of a hipi register of this LAB, from its sublocation (a hipi-register
    // sublocation takes CLKA) or from the routed clock of an ALE partner in its half; -1
    // when neither answers. A partner whose z is not a sublocation throws std::out_of_range.
    int find_register_labclk(const CDB_ATOM_NODE* reg, const CDB_RE_ROUTING& routing,
                             const DYGR_PLACE_INFO* place_info,
                             const std::map<int, LAB::LAB_SUBLOCATION_INFO>& lab_sublocations) const;
    // LAB-clock-fed registers. The routing takes every one of a LAB through the one LAB
    // clock of labclk_allocation, so they must share one clock source (an inversion or a
    // pulse width takes a tap of that LAB clock). place_labclk_fed counts the signal on the
    // LAB and in `labclk_fed_signals` and answers whether the LAB clocks hold and one
    // source feeds them; can_place_labclk_fed gives that answer before placing.
    bool place_labclk_fed(const LCHIP_HIPI_SIGNAL& signal);
    bool can_place_labclk_fed(const LCHIP_HIPI_SIGNAL& signal) const;
    void unplace_labclk_fed(const LCHIP_HIPI_SIGNAL& signal);
    // The number of clock sources among `labclk_fed_signals`.
    int labclk_fed_sources() const;
    // Decides labclk_allocation for the LAB at (x, y) and a LAB-clock-fed register's signal,
    // from the pulse widths and LAB clocks of the LAB's other clock users.
    void allocate_labclk(int x, int y, const LCHIP_HIPI_SIGNAL& signal, const HIPI::UTIL* hipi_util,
                         const DYGR_ROUTE_INFO* route_info, const CDB_RE_ROUTING& routing);

    LCHIP_HIPI_USAGE_LIST signals;
    std::vector<LCHIP_HIPI_USAGE_LIST> half_ale_signals;
    ZTL_2D_ARRAY<bool> half_ale_bits;  // row 0 CLKA, row 1 CLKB: the slot's preserved register takes that LAB clock
    int clka_gid = -1;
    int clkb_gid = -1;
    LCHIP_HIPI_SIGNAL clka_signal{nullptr, false};
    LCHIP_HIPI_SIGNAL clkb_signal{nullptr, false};
    std::uint64_t same_signal_on_both = 0;  // counts as one more LAB clock in use
    LABCLK_ALLOCATION labclk_allocation = LABCLK_ALLOCATION::UNALLOCATED;
    LCHIP_HIPI_USAGE_LIST labclk_fed_signals;  // the signals of the LAB's LAB-clock-fed registers

private:
    // The slot's list; a slot outside the lists is an internal error.
    LCHIP_HIPI_USAGE_LIST& slot_list(int slot);
    const LCHIP_HIPI_USAGE_LIST& slot_list(int slot) const;
};

// The half-ALE slot of a hipi placement gid: 2 x the ALE index of its place
// block's sublocation, plus its half index. A sublocation missing from
// `lab_sublocations` throws std::out_of_range("invalid map<K, T> key").
int lchip_hipi_half_ale_slot(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid);

// What the placement checks need to know of one hipi gid. Only device facts, so a
// manager works them out once per gid and keeps them (IMPL::gid_info_cache).
struct LCHIP_HIPI_GID_INFO {
    // How the hipi mux takes its clock: a LAB clock element itself, through a LAB clock
    // (a 1930 fed by a 2890 fed by a LAB clock), or through P-muxes and other selections.
    enum MUX_KIND : std::uint8_t { LAB_CLOCK, LAB_CLOCK_FED, SELECTION };

    // The half-ALE slot of a LAB clock mux's site: none (a type without slots), or not
    // in the sublocation map (the record's own lookup then reports it).
    static constexpr int NO_SLOT = -1, SLOT_NOT_FOUND = -2;

    unsigned gid = DEV_ILLEGAL_GLOBAL_ID;
    unsigned hipi_mux = DEV_ILLEGAL_GLOBAL_ID;
    unsigned select = DEV_ILLEGAL_GLOBAL_ID;       // the hipi mux's P-mux selection point
    unsigned first_fanin = DEV_ILLEGAL_GLOBAL_ID;  // the selection point's first fanin; none without fanins
    unsigned single_fanin = DEV_ILLEGAL_GLOBAL_ID;  // the first fanin when it is the only one
    unsigned destination = DEV_ILLEGAL_GLOBAL_ID;  // key of gid_signal_usages
    std::uint32_t capacity = 0;                    // P-mux capacity of the selection point
    // When the first fanin is a P-mux whose first fanout is a 1930: that 1930's two fanins.
    unsigned pair_fanins[2] = {DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};
    MUX_KIND kind = SELECTION;
    bool first_fanin_is_pmux = false;
    bool has_point = false, has_corner = false;
    HIPI::LAB_HIPI_TYPE lab_hipi_type = HIPI::LAB_HIPI_TYPE_NONE;
    int slot = NO_SLOT;
    short lab_x = -1, lab_y = -1;  // LAB kinds: the LAB whose record counts the clock
    int lab_clka = -1;             // LAB kinds: that LAB's CLKA clock element
    // The counting point of a placement, and the low corner of the region of the rowclock
    // driving the hipi mux; neither when no rowclock of a region drives it.
    short point_x = 0, point_y = 0, corner_x = 0, corner_y = 0;
};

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

    // Added after the record's own members, for the placement checks: the facts of
    // each hipi gid met (filled on first use; tests turn it off to compare answers)
    // and the one-clock list a check hands the counter, so that a check allocates nothing.
    mutable ZTL::DENSE_HASH_MAP<unsigned, LCHIP_HIPI_GID_INFO> gid_info_cache;
    bool use_gid_info_cache = true;
    mutable LCHIP_HIPI_GID_INFO uncached_gid_info;
    mutable LCHIP_DEVICE::DEDICATED_CLOCK_IDS one_dedicated_clock{{-1, -1}};

    // The facts of a hipi gid: internal errors for a gid that is no hipi gid or has no hipi
    // mux. The reference holds until the next call.
    const LCHIP_HIPI_GID_INFO& gid_info(unsigned gid) const;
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
// The group number of a sector-level clock gate (atom type 1850 with the metadata
// "SECTOR_LEVEL_CLK_GATE_GROUP", its text read as atoi reads it); false for any other atom.
bool lchip_hipi_gate_group_of(const CDB_ATOM_NODE* node, int& group);
// A rowclock element: 311, or the element of the device symbol "SCLKMUX_RE".
bool lchip_hipi_is_rowclock_element(const DYGR_ROUTE_INFO* route_info, unsigned gid);

// =============================================================================
// Routing utilities (lchip_hipi_manager_utils.cpp): small queries over the routing
// forest and the route graph shared by initialization, placement checks and the
// routing passes. None keeps state; the claims write the router context (and may
// reserve delayed rowclocks on the counter), the ancestor pruning rewrites its list.
// =============================================================================

// The route graph's own hipi test of the gid, else a hipi site inside a LAB-like block.
bool is_hipi_gid(const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO* place_info, unsigned gid);
// Tells the context of the routing above each node of the input: every device gid up to
// the root enters the gid map (a walk ends at a gid the map has with that very node), and
// each rowclock on the way that is still free in its region is taken for the input's
// source: a delayed one on family 29 is reserved on the counter, any other becomes the
// region's entry of `rowclock_per_region` unless the region has one.
void lchip_hipi_claim_routing_above_iterm(LCHIP_ROWCLK_ROUTER& router, const CDB_ATOM_ITERM* iterm,
                                          ZTL::DENSE_HASH_MAP<short, int>& rowclock_per_region,
                                          LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter);
// The same, recording and reserving only the gids of the list; others are passed over.
void lchip_hipi_claim_routing_above_iterm_through_gids(LCHIP_ROWCLK_ROUTER& router, const CDB_ATOM_ITERM* iterm,
                                                       ZTL::DENSE_HASH_MAP<short, int>& rowclock_per_region,
                                                       LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter,
                                                       const ZTL_SMALL_VECTOR<unsigned>& gids);
// The input a chain of hipi registers finally feeds: the first fanout that is not a
// hipi register, or a routed input of a hipi register at a place location; when the
// chain ends (or runs round a ring) without one, the first input-port leaf below the
// node of the register's location in the context; null when there is none.
const CDB_ATOM_ITERM* lchip_hipi_find_register_chain_sink(const CDB_ATOM_NODE* reg, const CDB_RE_ROUTING& routing,
                                                          const LCHIP_ROWCLK_ROUTER& router);
// The hipi locations above the sink's routing nodes (node order, duplicates kept) when
// the register's own location is among them, else just the register's location.
ZTL_SMALL_VECTOR<unsigned> lchip_hipi_register_copy_gids(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* sink,
                                                         const CDB_RE_ROUTING& routing,
                                                         const DYGR_ROUTE_INFO* route_info,
                                                         const DYGR_PLACE_INFO* place_info);
// The register's copy gids (above); the routing above the sink through those gids is
// claimed in the context. A null sink gives an empty list and claims nothing; a claim
// needs the counter.
ZTL_SMALL_VECTOR<unsigned> lchip_hipi_claim_register_copy_routing(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* sink,
                                                                  const CDB_RE_ROUTING& routing,
                                                                  const DYGR_ROUTE_INFO* route_info,
                                                                  const DYGR_PLACE_INFO* place_info,
                                                                  LCHIP_ROWCLK_ROUTER& router,
                                                                  LCHIP_CLOCK_REGION_PLACEMENT_COUNTER* counter);
// The nearest node above the input's first routing node that holds the LAB's CLKA or
// CLKB clock element (282 of that port's index); -1 when none. Its gid, or -1.
int lchip_hipi_find_labclk_node_of_iterm(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm,
                                         const DYGR_ROUTE_INFO* route_info);
unsigned lchip_hipi_find_labclk_gid_of_iterm(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm,
                                             const DYGR_ROUTE_INFO* route_info);
// When another register at the location of the input's routing parent has a global
// clock routed on a rowclock other than a and b, `list` becomes the other input-port
// children of that parent; otherwise it is left as it is.
void lchip_hipi_collect_iterms_sharing_parent(const CDB_ATOM_ITERM* iterm, std::vector<const CDB_ATOM_ITERM*>& list,
                                              int rowclock_a, int rowclock_b, const DYGR_ROUTE_INFO* route_info,
                                              const CDB_RE_ROUTING& routing);
// The cascade local select a rowclock offers for delay kind 1 to 3 (below a rowclock
// 311, above any other element); -1 for another kind or none.
unsigned lchip_hipi_find_cascade_local_sel(unsigned gid, int delay_kind, const DYGR_ROUTE_INFO* route_info);
// Some box holds the point (bounds inclusive); false for no box.
bool lchip_point_in_boxes(const std::vector<LCHIP_HIPI_BOX>& boxes, int x, int y);
// Where a placement at the location is tested against a clock's regions: the LAB-side
// element a hipi site's first fanout is, else the low corner of the rowclock region of
// the rowclock driving the hipi mux; no point when no rowclock in a region drives it.
std::optional<std::pair<int, int>> lchip_hipi_get_region_test_point(const DYGR_ROUTE_INFO* route_info,
                                                                    const CUT_DEV_CLOCK_REGION_LOOKUP* regions,
                                                                    unsigned location_gid, unsigned hipi_mux_gid);
// The second form alone: the low corner of the region of the rowclock driving the hipi mux.
std::optional<std::pair<int, int>> lchip_hipi_get_region_low_corner(const DYGR_ROUTE_INFO* route_info,
                                                                    const CUT_DEV_CLOCK_REGION_LOOKUP* regions,
                                                                    unsigned hipi_mux_gid);
// The nearest spine-tap node strictly above the node; -1 when none.
int lchip_find_spine_tap_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node);
// Removes every id that is an ancestor of another listed id and merges duplicates; the
// list comes back in the order of a hash set's slots.
void lchip_drop_ancestor_re_ids(std::vector<int>& ids, const CDB_RE_ROUTING& routing);

// Shared by the utilities and the P-mux choice.
// An atom's location index: a placement location (a place block), or a routing-element
// location (a hipi site's gid); CDB_ATOM_UNPLACED is neither.
inline bool lchip_hipi_is_place_location(unsigned location) {
    return location != CDB_ATOM_UNPLACED && (location & DYGR_GID_BIT) == 0;
}
inline bool lchip_hipi_is_routing_element_location(unsigned location) {
    return location != CDB_ATOM_UNPLACED && (location & DYGR_GID_BIT) != 0;
}
// The input term of a routing node that is an input atom port, else null.
const CDB_ATOM_ITERM* lchip_hipi_input_term_of(const CDB_RE_ROUTING& routing, int node);
// The element of a device gid, DEV_ELEMENT_NONE for anything else.
DEV_ELEMENT_ENUM lchip_hipi_element_of(const DYGR_ROUTE_INFO* route_info, unsigned gid);
// The nearest node strictly above the node whose device gid passes is_hipi_gid; -1 when none.
int lchip_hipi_nearest_hipi_node_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                       const DYGR_PLACE_INFO* place_info, int node);
// The place block of an atom's location index (a place block, or a hipi site's block); null when none.
const DYGR_PLACE_BLOCK* lchip_hipi_place_block_of(const DYGR_PLACE_INFO* place_info, unsigned location_index);
// The first fanin of a gid, DEV_ILLEGAL_GLOBAL_ID when it has none.
unsigned lchip_hipi_first_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid);
// The first fanout (in the traverse mode given) of the atom's output term of port type
// 10, null when it has no such term or fanout.
CDB_ATOM_ITERM* lchip_hipi_first_fanout_of_output(const CDB_ATOM_NODE* atom, int traverse);

// Tells, without allocating, when a walk that steps to one successor at a time has come
// back to a value it passed (Brent's cycle detection): revisits(v) for each new value.
template <class T>
class LCHIP_HIPI_CYCLE_GUARD {
public:
    explicit LCHIP_HIPI_CYCLE_GUARD(T start) : m_saved(start) {}
    bool revisits(T next) {
        if (next == m_saved) return true;
        if (++m_steps == m_power) {
            m_saved = next;
            m_power *= 2;
            m_steps = 0;
        }
        return false;
    }

private:
    T m_saved;
    std::uint64_t m_power = 1;
    std::uint64_t m_steps = 0;
};

// =============================================================================
// P-mux choice, LAB-clock delay and inversion (lchip_hipi_manager_pmux.cpp): the
// device elements of the last stretch of a hipi register's clock. Gids carry bit 31;
// DEV_ILLEGAL_GLOBAL_ID is none.
// =============================================================================

// The 282 element at (x, y) that the LAB block's named port of that kind resolves to
// (kind 1: "CLKA", "CLKB"; kind 4: the inversion and delay taps).
unsigned lchip_get_lab_port_gid(int x, int y, const DYGR_ROUTE_INFO* route_info, int port_kind, const char* port_name);
unsigned lchip_get_lab_clock_port_gid(int x, int y, const DYGR_ROUTE_INFO* route_info, const char* port_name);
// The (x, y) of the LAB clock element (282) that first fanins lead to from the gid.
std::pair<int, int> lchip_hipi_find_labclk_location(const DYGR_ROUTE_INFO* route_info, unsigned gid);
// A 1930 fed first by a 2890 fed first by a LAB clock element.
bool lchip_hipi_is_labclk_fed_mux(const DYGR_ROUTE_INFO* route_info, unsigned gid);
// The P-mux selection point of a hipi mux: up its chain of single fanins to the first
// node whose fanin is a P-mux or that has another number of fanins; that node when it
// has at most 2 fanins, else the hipi mux itself.
unsigned lchip_hipi_get_pmux_select_gid(const DYGR_ROUTE_INFO* route_info, unsigned hipi_mux_gid);
// The selection point, or the element below a routed P-mux of another clock's tree
// whose other fanin the context has routed (a P-mux the two clocks share).
unsigned lchip_hipi_get_shared_pmux_select_gid(const CDB_ATOM_ITERM* clock_input, unsigned hipi_mux_gid,
                                               const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                               const LCHIP_ROWCLK_ROUTER& router);
// The fanin of the selection point the signal is routed through (-1 for a point without
// fanins): a pair's or a P-mux's usage decides, then the delay of the two paths from the
// rowclock tap-offs (for a 1930 mux), then the usage of the fanins as destinations.
unsigned lchip_hipi_choose_pmux_fanin(
    const DYGR_ROUTE_INFO* route_info, LCHIP_HIPI_SIGNAL signal, unsigned hipi_mux_gid,
    const ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_index,
    const std::vector<LCHIP_HIPI_PMUX_RESOURCE>& pmux_resources,
    const ZTL_HASH_LITE<unsigned, LCHIP_HIPI_USAGE_LIST>& gid_signal_usages,
    const ZTL::DENSE_HASH_MAP<unsigned, unsigned>& pmux_pair_index,
    const std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE>& pmux_pair_resources, bool prefer_preserved_fanin, bool pulsed,
    const ZTL_HASH_LITE<const CDB_ATOM_OTERM*, LCHIP_HIPI_CLOCK_RESOURCE>& clock_resources,
    const LCHIP_ROWCLK_ROUTER& router);
// The path from the nearest rowclock tap-off (310) to the gid, tap-off first; true when found.
bool lchip_hipi_trace_path_to_tap_off(unsigned gid, const DYGR_ROUTE_GRAPH& route_graph, std::vector<unsigned>& path);
bool lchip_path_has_element(const std::vector<unsigned>& path, const DYGR_ROUTE_GRAPH& route_graph,
                            DEV_ELEMENT_ENUM element);
// The inversion / delay tap of the LAB at (x, y) that the LAB clock feeds (LAB clock 0's
// when the labclk is its fanin, else LAB clock 1's). Pulse widths 1, 2, 4 and 5 have delays.
unsigned lchip_hipi_get_labclk_inversion_gid(int x, int y, unsigned labclk_gid, const DYGR_ROUTE_INFO* route_info);
unsigned lchip_hipi_get_labclk_delay_gid(int x, int y, int pulse_width, unsigned labclk_gid,
                                         const DYGR_ROUTE_INFO* route_info);
// The pulse width of a register (0: none or unreadable).
int lchip_hipi_pulse_width(const CGA_INTERFACE* cga, const CDB_ATOM_NODE* atom);
// Some clock input below the node belongs to a register of a non-zero pulse width other than this one.
bool lchip_hipi_labclk_feeds_other_pulse_width(const CDB_RE_ROUTING& routing, const CGA_INTERFACE* cga,
                                               int pulse_width, int re_id);

// The LAB clock users of one LAB.
struct LCHIP_HIPI_LAB_CLOCK_ATOMS {
    std::vector<CDB_ATOM_NODE*> other_hipi_registers;  // hipi registers at sites of a LAB hipi type other than 2
    std::vector<CDB_ATOM_NODE*> labclk_users;  // MLABs, LAB flip-flops mapped to a LAB clock, type-2 hipi registers
    std::vector<CDB_ATOM_NODE*> local_clock_sources;   // atoms at the LAB's hipi sites driving its other atoms
};
LCHIP_HIPI_LAB_CLOCK_ATOMS lchip_hipi_collect_lab_clock_atoms(int x, int y, const HIPI::UTIL* hipi_util,
                                                              const DYGR_ROUTE_INFO* route_info);
// The route of a LAB-clock-fed register's clock: the leading gids, the LAB clock's
// inversion and delay taps the first input needs, the final gid. The inputs are released.
ZTL_SMALL_VECTOR<unsigned> lchip_hipi_build_labclk_waypoints(
    const ZTL_SMALL_VECTOR<unsigned>& leading_gids, std::vector<CDB_ATOM_ITERM*>&& clock_inputs, unsigned final_gid,
    const DYGR_ROUTE_INFO* route_info, const ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>& labclk_resources,
    bool no_hierarchy);
// After a P-mux route of a register whose output's routing also reaches copies of it at
// other hipi sites (its own site among them): each copy gets the clock through the P-mux
// and the copy's first hipi clock mux, on the clock's rowclocks and spine taps.
void lchip_hipi_route_pmux_clock_to_register_copies(CDB_ATOM_ITERM* clock_input, unsigned pmux_gid,
                                                    const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                                    const DYGR_PLACE_INFO* place_info, LCHIP_ROWCLK_ROUTER& router,
                                                    LCHIP_HIPI_CLOCK_RESOURCE& clock_resource);
// After a LAB-clock route of a register whose output's routing also reaches copies of it
// at other hipi sites: the tree is split at the register for each copy's node.
void lchip_hipi_split_labclk_register_copies(const CDB_ATOM_ITERM* clock_input, const CDB_RE_ROUTING& routing,
                                             const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO* place_info,
                                             LCHIP_ROWCLK_ROUTER& router);

// =============================================================================
// Placement legality (lchip_hipi_manager_placement.cpp): the clock resources a hipi
// placement is recorded in, checked against and removed from. Every operation sorts
// the placement the same way, in this order: a selection point without fanins
// (nothing), a LAB clock hipi mux, a LAB-clock-fed hipi mux, a P-mux pair above the
// selection point, else the P-mux record and the one-signal destination. Without a
// LAB grid (family 51) the LAB records take no part.
// =============================================================================

// A placement's signal as the resources see it: the placed term (LAB records and the
// P-mux record of a LAB-clock-fed mux), its equivalent source (every other resource)
// and the source's clock id (none for a clock that is not a global signal).
struct LCHIP_HIPI_PLACED_SIGNAL {
    LCHIP_HIPI_SIGNAL placed;
    LCHIP_HIPI_SIGNAL source;
    std::optional<int> clock_id;
};
LCHIP_HIPI_PLACED_SIGNAL lchip_hipi_placed_signal(const LCHIP_HIPI_MANAGER::IMPL& impl, CDB_ATOM_OTERM* clock,
                                                  bool inverted);

// Records the placement in the resources above the gid; false when one of them is
// over-used or partial reconfiguration refuses the hipi mux (which also enters
// pr_restricted_placements). Records even when the answer is false.
bool lchip_hipi_place_in_resources(LCHIP_HIPI_MANAGER::IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal,
                                   const LCHIP_HIPI_GID_INFO& info);
// Whether recording would keep every resource legal, and the conflict when not.
std::pair<bool, LCHIP_HIPI_CONFLICT::TYPE> lchip_hipi_check_resources(const LCHIP_HIPI_MANAGER::IMPL& impl,
                                                                      const LCHIP_HIPI_PLACED_SIGNAL& signal,
                                                                      const LCHIP_HIPI_GID_INFO& info);
void lchip_hipi_unplace_from_resources(LCHIP_HIPI_MANAGER::IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal,
                                       const LCHIP_HIPI_GID_INFO& info);
// Whether partial reconfiguration lets the clock (its equivalent source) use the hipi mux.
bool lchip_hipi_is_allowed_by_pr(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned hipi_mux, unsigned select,
                                 const CDB_ATOM_OTERM* source);
// Whether the P-muxes hidden atoms use leave the hipi mux free (asked only while there are any).
bool lchip_hipi_is_mux_allowed_by_hidden_atoms(const DYGR_ROUTE_INFO* route_info, unsigned hipi_mux);

// =============================================================================
// Construction and initialization (lchip_hipi_manager_init.cpp)
// =============================================================================

// The manager's switches that are read once per process and kept.
enum class LCHIP_HIPI_SWITCH {
    ZHD_ENABLE_SHARED_PMUX_SPLITTING,              // default on
    LCHIP_ALLOW_CROSS_SECTOR_GATE_RETIMING,        // default off
    LCHIP_ALWAYS_ALLOW_CROSS_SECTOR_GATE_RETIMING, // default off
    LCHIP_USE_LOCAL_CLOCK_SOURCE,                  // default off
};
bool lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH which);
// Test reset: every cached switch is read again.
void lchip_hipi_reset_cached_switches_for_tests();

// Some partition of the flow's design has a netlist that may not be modified.
bool lchip_hipi_has_unmodifiable_partition();
// The LAB clock records: one per grid position, built for the LAB there.
void lchip_hipi_build_lab_grid(LCHIP_HIPI_MANAGER::IMPL& impl);

// =============================================================================
// The manager's own access to its implementation (library sources and tests).
// =============================================================================
struct LCHIP_HIPI_MANAGER_ACCESS {
    static LCHIP_HIPI_MANAGER::IMPL& impl(LCHIP_HIPI_MANAGER& manager) { return *manager.m_impl; }
    static const LCHIP_HIPI_MANAGER::IMPL& impl(const LCHIP_HIPI_MANAGER& manager) { return *manager.m_impl; }
    // A manager owning the record.
    static std::unique_ptr<LCHIP_HIPI_MANAGER> adopt(std::unique_ptr<LCHIP_HIPI_MANAGER::IMPL> impl) {
        return std::unique_ptr<LCHIP_HIPI_MANAGER>(new LCHIP_HIPI_MANAGER(impl.release()));
    }
};

// =============================================================================
// The incremental router context (lchip_hipi_manager_incremental_router.cpp): one
// context named "lchip_incremental_hipi_clock_router" shared by the incremental
// operations and the rowclock queries that need it, from the first of them until
// the next full routing pass or the manager's end.
// =============================================================================

// Builds the context on the manager's chip entry, reloads the clock records from the
// routing as it stands, and sets the delay of every rowclock the routing uses to the
// delay read from it (a rowclock the routing does not use keeps its booked delay).
// It replaces `router`. A refused creation (an internal error) leaves the manager's
// tables and `router` as they were.
void lchip_hipi_create_incremental_router(LCHIP_HIPI_MANAGER::IMPL& impl);
// The context, created first when the manager has none.
LCHIP_ROWCLK_ROUTER& lchip_hipi_incremental_router(LCHIP_HIPI_MANAGER::IMPL& impl);

// =============================================================================
// Cross-sector clock-gate rewiring (lchip_hipi_manager_gates.cpp).
// =============================================================================

// Moves the clock input of each hipi register whose spine tap lies outside the
// sector box of the sector-level clock gate driving it onto the member of the gate's
// group whose box holds that spine tap. Every move is found before the first is
// made, so a refused call (an internal error) changes nothing. Inputs of registers
// that may not be modified stay where they are (with a debug line).
void lchip_hipi_rewire_cross_sector_clock_gates(CDB_ATOM_NETLIST* netlist, const DYGR_PLACE_INFO* place_info,
                                                const DYGR_ROUTE_INFO* route_info, const HIPI::UTIL* hipi_util,
                                                bool debug);

// =============================================================================
// Full clock routing (lchip_hipi_manager_routing.cpp).
// =============================================================================

// Seconds the phases of one full routing pass took, added up: reloading the clock
// records (the context's set-up included), the LAB clock repair, removing modifiable
// routing, collecting the clocks (LAB clock allocation and resource counting) and
// routing them.
struct LCHIP_HIPI_ROUTING_PHASE_TIMES {
    double reload = 0;
    double lab_repair = 0;
    double removal = 0;
    double collection = 0;
    double routing = 0;
};
// LCHIP_HIPI_MANAGER::commit_clock_routing, timing its phases into `times` when given.
void lchip_hipi_commit_clock_routing(LCHIP_HIPI_MANAGER& manager, LCHIP_HIPI_ROUTING_PHASE_TIMES* times);
// One connected clock input of a hipi register to route.
struct LCHIP_HIPI_CLOCK_TO_ROUTE {
    CDB_ATOM_ITERM* iterm = nullptr;
    LCHIP_HIPI_CLOCK_RESOURCE* clock_resource = nullptr;  // null when the source has no record
    unsigned hipi_mux_gid = DEV_ILLEGAL_GLOBAL_ID;         // the first hipi clock mux of the location
    LCHIP_HIPI_SIGNAL signal{nullptr, false};             // the source without hierarchy, inverted
};
// The fixed lines at which a routing call reports the internal errors of its route legs.
struct LCHIP_HIPI_ROUTE_ERROR_LINES {
    int labclk_without_clock_resource;
    int unallocated_labclk;
    int labclk_fed_without_clock_resource;
    int pmux_without_clock_resource;
};
// How a routing call (the full pass, the incremental commit) routes its clocks.
struct LCHIP_HIPI_CLOCK_ROUTE {
    LCHIP_HIPI_MANAGER::IMPL& impl;
    const CDB_RE_ROUTING& routing;  // the routing the context edits
    LCHIP_ROWCLK_ROUTER& router;
    DEV_FAMILY_ENUM family;
    bool debug;
    LCHIP_HIPI_ROUTE_ERROR_LINES lines;
    // A LAB clock hipi mux's register takes the LAB clock its sublocation or an ALE
    // partner gives before the LAB record's choice.
    bool register_labclk_first;
};
// Routes one clock by its hipi mux's kind: through the LAB clock itself, through the
// LAB's allocated LAB clock, its inversion and delay taps and the P-mux choice, or
// through the P-mux choice alone (register copies included). Returns the P-mux choice
// of that last kind, DEV_ILLEGAL_GLOBAL_ID for the LAB clock kinds.
unsigned lchip_hipi_route_clock(const LCHIP_HIPI_CLOCK_ROUTE& how, const LCHIP_HIPI_CLOCK_TO_ROUTE& clock);
// The debug lines of one routed clock: the LAB clock, LAB-clock-fed or P-mux path,
// the driver of the clock and the register.
void lchip_hipi_print_labclk_path(unsigned labclk_gid, const CDB_ATOM_ITERM* clock_input);
void lchip_hipi_print_leim_path(unsigned labclk_gid, unsigned leim_gid, unsigned hipi_mux_gid,
                                const CDB_ATOM_ITERM* clock_input);
void lchip_hipi_print_pmux_path(unsigned pmux_gid, unsigned hipi_mux_gid, const CDB_ATOM_ITERM* clock_input);
// After a clock's routing was removed: hands its LAB clock back to its LAB record and its
// rowclock back to the counter's delayed rowclocks, each only when the incremental
// context routes nothing through it any more. DEV_ILLEGAL_GLOBAL_ID stands for none.
void lchip_hipi_release_unrouted_clock(LCHIP_HIPI_MANAGER::IMPL& impl, const LCHIP_ROWCLK_ROUTER& router,
                                       unsigned labclk, unsigned rowclock);
