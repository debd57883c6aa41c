#pragma once
// LCHIP_HIPI_MANAGER: the clock legality of registers placed at hipi sites,
// judged against the clock resources that carry their clocks (P-muxes, P-mux
// pairs, LAB clocks, rowclocks). It owns its resource tables, one device record
// with its counter and the incremental router context, all behind m_impl.
// LCHIP_HIPI_CONFLICT is one over-used resource as the manager reports it to the
// placer: the signals involved, with their hipi gids, the kind and the amount.
#include <tuple>
#include <utility>
#include <vector>

#include "lchip_export.h"
#include "zsym.h"
#include "ztl_bbox_sys.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_small_vector_sys.h"

class CDB_ATOM_ITERM;
class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_ATOM_OTERM;
class CDB_CHIP_DB_ENTRY;
class CDB_RE_ROUTING;
class CDB_RE_ROUTING_MODIFIER;
class DYGR_ROUTE_INFO;

struct LCHIP_EXPORT LCHIP_HIPI_CONFLICT {
    enum TYPE : int {
        REGISTER_OVERUSE = 0,
        OUTSIDE_OF_CLOCK_REGION = 1,
        RESTRICTED_BY_PR = 2,
        PMUX_OVERUSE = 3,
        LABCLK_OVERUSE = 4,
        ROWCLOCK_OVERUSE = 5,
        NO_CONFLICT = 6,
    };
    // One signal of the conflict and the hipi placement gids where it takes part.
    struct ITEM {
        std::vector<unsigned> hipi_gids;
        bool inverted = false;
        CDB_ATOM_OTERM* clock = nullptr;
    };

    LCHIP_HIPI_CONFLICT();
    LCHIP_HIPI_CONFLICT(const LCHIP_HIPI_CONFLICT& other);
    LCHIP_HIPI_CONFLICT(LCHIP_HIPI_CONFLICT&& other);
    LCHIP_HIPI_CONFLICT& operator=(const LCHIP_HIPI_CONFLICT& other);
    // Takes over the items, leaving the source without any.
    LCHIP_HIPI_CONFLICT& operator=(LCHIP_HIPI_CONFLICT&& other);
    ~LCHIP_HIPI_CONFLICT();

    // The constant text of a type ("" for NO_CONFLICT); any other value is an internal error.
    static const char* describe_conflict_type(TYPE type);

    std::vector<ITEM> items;
    TYPE type;
    int amount;
};

class LCHIP_EXPORT LCHIP_HIPI_MANAGER {
public:
    struct IMPL;

    // ---- construction and initialization ----

    // A manager of the current device for a netlist alone (set up with
    // initialize_for_unit_testing), or for a chip database entry (set up with initialize).
    explicit LCHIP_HIPI_MANAGER(CDB_ATOM_NETLIST* netlist);
    explicit LCHIP_HIPI_MANAGER(CDB_CHIP_DB_ENTRY* entry);
    ~LCHIP_HIPI_MANAGER();
    // One implementation object per manager: copying would delete it twice.
    LCHIP_HIPI_MANAGER(const LCHIP_HIPI_MANAGER&) = delete;
    LCHIP_HIPI_MANAGER& operator=(const LCHIP_HIPI_MANAGER&) = delete;

    // Takes back every placement, seeds the counter with the rowclocks the existing
    // routing uses, loads what the routing gives each clock (once), builds the LAB
    // clock records and, with place_all, places every hipi register where it stands.
    void initialize(bool place_all, bool seed_top_level_ports, bool seed_per_branch, bool allow_retiming,
                    bool use_local_source);
    // Clock records of every global clock reaching the whole device; nothing else.
    void initialize_for_unit_testing();

    // ---- placement legality ----
    // A placement is (hipi site gid, clock output term, inverted); strict tests the
    // clock's routed region boxes, else the box of its compiler-placed region.

    // (legal, the gid holds signals already, the conflict); changes nothing.
    std::tuple<bool, bool, LCHIP_HIPI_CONFLICT::TYPE> can_merge(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted,
                                                                bool strict) const;
    // Legal at a gid that holds nothing yet; changes nothing.
    std::pair<bool, LCHIP_HIPI_CONFLICT::TYPE> can_place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted,
                                                         bool strict) const;
    // Records the placement however it is judged; true when it is legal.
    bool place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted, bool strict);
    void batch_place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted, bool strict);
    // Whether what the gid holds is legal now; changes nothing.
    std::pair<bool, LCHIP_HIPI_CONFLICT::TYPE> is_legal(unsigned gid) const;
    // Takes back one placement of the signal, every placement at the gid, or all.
    void unplace(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted);
    void unplace(unsigned gid);
    void unplace_all();

    // ---- conflict listing ----

    // Every over-used resource of the current placements, with the signals and gids involved.
    std::vector<LCHIP_HIPI_CONFLICT> get_illegal_hipi_re_gids() const;

    // ---- core-signal usage and spine-tap queries (lchip_hipi_manager_signals.cpp) ----
    // A core atom's global input I is counted against its clock source (seen through a
    // placed hipi register that drives I's clear, data or synchronous-clear input) at
    // I's atom's position in the manager's counter. use_signal commits it and says
    // whether it fits the source's routed regions and the region's capacity (false
    // without a routing record of the source, and then nothing is committed);
    // unuse_signal takes back a use that use_signal committed; can_use_signal asks
    // the same at (x, y) and changes nothing.
    bool use_signal(CDB_ATOM_ITERM* iterm);
    void unuse_signal(CDB_ATOM_ITERM* iterm);
    bool can_use_signal(CDB_ATOM_ITERM* iterm, int x, int y) const;
    // The spine taps of the clock's routing whose sector holds the spine tap that
    // serves the hipi site (in the order the routing reaches them), and the first of them.
    std::vector<unsigned> get_all_clock_spine_tap_res_driving_hipi(CDB_ATOM_OTERM* clock, unsigned hipi_gid);
    unsigned get_clock_spine_tap_re_driving_hipi(CDB_ATOM_OTERM* clock, unsigned hipi_gid) const;
    // The clock-region boxes the clock's routing serves (empty without a routing record);
    // valid until the records are reloaded.
    const std::vector<ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>>& get_routed_clock_region(
        CDB_ATOM_OTERM* clock) const;

    // ---- rowclock and delay queries (lchip_hipi_manager_queries.cpp) ----
    // Only get_unused_rowclocks, find_rowclock_with_delay (for a routed input),
    // assign_rowclock_to_delay and unassign_delayed_rowclock create the incremental
    // router context. Returned lists belong to the lookup they come from.
    // Free LAB clocks of the LAB at (x, y); 0 off the grid.
    int get_num_unused_labclks(int x, int y) const;
    // The nearest rowclock above a routed input and its routing node; (-1, -1) when none.
    std::pair<unsigned, int> get_routed_rowclock(const CDB_ATOM_ITERM* iterm) const;
    // The delay (0-3) of the routed input's clock path, -1 when it has no delay element.
    int get_routed_rowclock_delay(const CDB_ATOM_ITERM* iterm) const;
    // The rowclocks of the gid's rowclock region that are still free, and all of them.
    const std::vector<unsigned>& get_unused_rowclocks(unsigned rowclock_gid) const;
    const std::vector<unsigned>& get_all_rowclocks(unsigned rowclock_gid) const;
    // The rowclock region of a gid, -1 when it is in none.
    short get_rowclock_gid_region_id(unsigned rowclock_gid) const;
    // A routed rowclock of the input's rowclock region that carries the input's source
    // with the given delay; -1 when none.
    unsigned find_rowclock_with_delay(const CDB_ATOM_ITERM* iterm, int delay);
    // Books a delay on a free rowclock (the previous delay is returned), takes a
    // booking back (its delay is returned), and reads a rowclock's delay (0 when none).
    int assign_rowclock_to_delay(unsigned rowclock_gid, int delay);
    int unassign_delayed_rowclock(unsigned rowclock_gid);
    int get_delay_from_rowclk_gid(unsigned rowclock_gid) const;

    // ---- full clock routing (lchip_hipi_manager_routing.cpp) ----
    // Writes the clock routing of every placed hipi register in one routing transaction
    // ("lchip_hipi_clock_router") and ends the incremental router context. A register
    // the pass cannot route (a location that is no hipi gid, a missing sublocation, a
    // selection point without fanins) refuses the call before anything changes.
    void commit_clock_routing();

    // ---- incremental clock routing (lchip_hipi_manager_incremental.cpp) ----
    // Between two full passes the placer moves hipi registers one at a time and reroutes
    // their clocks in the incremental router context (each call but
    // get_routed_spine_tap_re_id creates it when the manager has none).
    // Removes the register's clock routing, takes it out of its clock's tree, gives back
    // the LAB clock (family 29) and delayed rowclock it leaves unused, and hands its
    // "PMUX" metadata on to another register below the same P-mux. Refuses an unplaced register.
    void incremental_unroute_hipi_clock(CDB_ATOM_NODE* reg);
    // The spine-tap nodes whose routing a move of the registers to where they stand now
    // touches, and the clock inputs of other modifiable hipi registers sharing their P-mux
    // selection point, each list without duplicates. Changes no routing.
    std::pair<std::vector<int>, std::vector<CDB_ATOM_ITERM*>> incremental_get_clocks_to_be_rerouted(
        const std::vector<CDB_ATOM_NODE*>& registers);
    // The node of the nearest spine tap above the routed input, -1 when none; an
    // unrouted input is refused.
    int get_routed_spine_tap_re_id(const CDB_ATOM_ITERM* clock_input) const;
    // The routed spine taps of the inputs' sources whose sector holds the input's atom
    // (ancestors of others dropped); an input without clock record adds none.
    std::vector<int> get_spine_tap_re_ids_from_placement(const std::vector<CDB_ATOM_ITERM*>& clock_inputs);
    // Routes the clocks of the registers, and of the modifiable hipi registers sharing
    // their P-mux selection point (unrouted first), that have no routing. A register at
    // a location that is no hipi gid, a selection point without fanins, or a clock
    // without the clock record its route needs refuses the call before anything changes.
    void incremental_commit_clock_routing(const std::vector<CDB_ATOM_NODE*>& registers);

    // ---- rowclock moves (lchip_hipi_manager_moves.cpp) ----
    // The clock inputs whose routing shares the input's branch below its rowclock are
    // appended to `out` (a LAB register's LAB slot, the inputs below a LAB clock that
    // feeds hipi muxes, or every input below the branch the input's routing climbs
    // to); the result is the routing node the branch hangs from, -1 when the input
    // has no routing. Changes nothing.
    int get_same_rowclock_shared_iterms(CDB_ATOM_ITERM* input, std::vector<const CDB_ATOM_ITERM*>& out) const;
    // Routes the input, with every input sharing its branch, again from the rowclock
    // `new_rowclock` and returns the inputs whose routing was redone besides the input
    // (in the general case the input too). Everything is planned before the first
    // edit: a move that would join the tree of another clock, or routing its branch
    // does not own, is refused with an empty list and changes nothing (an empty list
    // can also be a move without sharing inputs: get_routed_rowclock tells). A route
    // the route graph does not have leaves its inputs unrouted, with a debug line.
    std::vector<const CDB_ATOM_ITERM*> move_iterm_to_rowclock(CDB_ATOM_ITERM* input, unsigned new_rowclock);

    // ---- ALM flip-flop clock port maps (lchip_hipi_manager_alm_ff.cpp) ----
    // Only with LAB clock records (not on family 51). A register's port map is the
    // first symbol of its clock input's A2C mapping, "clka" or "clkb".
    // Brings the LAB records of the atoms' LABs (each once) in line with the port maps
    // of their registers: a signal on both LAB clocks, or a LAB clock given up.
    void incremental_sync_locally_clocked_alm_ff_with_clock_skew(const std::vector<unsigned>& atom_ids);
    // The port map an ALM flip-flop's clock input should get from the LAB clocks as
    // they are routed; the null symbol when it is no such input or no LAB clock decides.
    ZSYM get_alm_ff_clock_port_map_for_kw(CDB_ATOM_ITERM* clock_input);
    // The port-map changes (atom id, port map; null: clear it) that keep registers of
    // different pulse widths off one LAB clock, for the host to apply.
    std::vector<std::pair<unsigned, ZSYM>> solve_delayed_alm_ff_port_maps_for_kw(
        const std::vector<const CDB_ATOM_NODE*>& registers);

    // ---- core-atom clocks (lchip_hipi_manager_core_atoms.cpp) ----
    // The clock inputs of ordinary core atoms (LAB flip-flops, DSPs, RAMs, MLABs, and hipi
    // registers whose clock reaches them the way a core clock does), edited in the
    // incremental router context between two full routing passes. An input that
    // supports_core_atom_clock refuses is ignored by the other three. Clock records are
    // read without adding one: without its source's record an input is unrouted against
    // an empty rowclock map, and a commit is refused as a source without spine taps is.
    // Whether the input is such a clock: a connected global clock, enable or clear-style
    // input of its atom's kind, or a hipi register's clock as said above.
    static bool supports_core_atom_clock(const CDB_ATOM_ITERM* input);
    // Removes the input's clock routing; the LAB clock (family 29) and the delayed
    // rowclock it leaves unused are given back, and on family 51 its A2C port mapping goes.
    void incremental_unroute_core_atom_clock(CDB_ATOM_ITERM* input);
    // Routes an input without routing from its source's rowclock of the region (an input
    // with routing keeps it), and records the LAB clock it lands on in its LAB's record.
    void incremental_commit_core_atom_clock_routing(CDB_ATOM_ITERM* input);
    // Tells the context of routing the host gave the input itself: the gids above it, the
    // rowclocks it uses, its LAB port mapping (family 51), and for a hipi register its
    // place in its clock's tree (`routed_iterm`: the routed sink of a register copy at a
    // routing element; null for none). An unplaced atom is an internal error.
    void incremental_sync_clock_routing(CDB_ATOM_ITERM* input, const CDB_ATOM_ITERM* routed_iterm);
    // The context forgets the gid (its routing node stays); nothing without a context.
    void incremental_mark_routing_gid_unused(unsigned gid);

private:
    friend struct LCHIP_HIPI_MANAGER_ACCESS;  // the library's own sources and its tests
    // Takes over an implementation record (LCHIP_HIPI_MANAGER_ACCESS::adopt).
    explicit LCHIP_HIPI_MANAGER(IMPL* impl) : m_impl(impl) {}

    IMPL* m_impl;
};

// ---- clock routing of the spineless flow (lchip_hipi_manager_spineless.cpp) ----

// A copy of the entry's routing with the clock of every placed hipi register that has
// no routing yet added, from the rowclock driving its hipi clock mux; the entry is not
// changed. A register whose path would join another clock's tree, or that the route
// graph gives no path, stays without routing in the copy.
LCHIP_EXPORT CDB_RE_ROUTING lchip_create_hipi_clock_routing_for_spineless_flow(const CDB_CHIP_DB_ENTRY* entry);
// Writes the path through the waypoints (rowclock first, hipi clock mux last) down to
// the sink: below the node of the path's deepest gid in `gid_map` (device gid -> node)
// when that node lies in the tree whose root is the sink's source, else nothing; under
// a new virtual source when no gid of the path is in the map. The new nodes enter the
// map. Nothing is written when a waypoint names no element or a leg has no path.
LCHIP_EXPORT void lchip_hipi_append_clock_path(const ZTL_SMALL_VECTOR<unsigned>& waypoints,
                                               const DYGR_ROUTE_INFO* route_info, CDB_ATOM_ITERM* sink,
                                               CDB_RE_ROUTING_MODIFIER* modifier,
                                               ZTL::DENSE_HASH_MAP<unsigned, int>& gid_map);
