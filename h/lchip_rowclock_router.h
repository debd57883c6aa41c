#pragma once
// Internal header of the library (its sources and tests): LCHIP_ROWCLK_ROUTER, the
// context of one clock-routing transaction on a chip's routing database, and the
// free functions that build its gid maps and walk routed trees.
//
// A context loads the rowclock regions (kind 3) and sector-clock regions (kind 7)
// of the current device, maps every routed device gid to the forest node that
// carries it (a gid is routed exactly when it is a key), and owns the one routing
// modifier through which every edit of the transaction goes. Gids are full gids
// (bit 31 set) everywhere.
//
// Rowclock ownership. Each rowclock the context takes out of a region's free list
// is recorded with its owner: the clock source whose rowclock it is, or for a
// rowclock of a hidden net the net's recorded source (null for a removed net).
// One owner per rowclock: the same source taking it again changes nothing, a
// second source claiming it is an internal error naming both (a routing-constraint
// rowclock owned by another source is skipped instead, since it comes from a user
// file), and giving a rowclock back (unroute_sink) drops its owner. So after any
// sequence of reservations a region's free list is its rowclocks minus those
// owned, and every entry of a source's rowclock-per-region map is owned by it.
//
// Every operation checks its input before it changes anything: a refused call (an
// internal error) leaves the routing, the gid map, the free lists, the owners and
// the caller's maps as they were.
//
// The reservations, the hidden-atom collection and the routing-constraint reader
// are members of this class too, and so are the routing operations built on them
// (legality/lchip/lchip_rowclock_router*.cpp).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cut_clock_region_lookup.h"
#include "dygr_device_graph.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_hash_set_lite_sys.h"
#include "ztl_small_vector_sys.h"

namespace HIPI {
class UTIL;
}

// The names of the library's routing transactions.
inline constexpr const char* LCHIP_MODIFIER_ROWCLOCK_ROUTER = "lchip_rowclock_router";
inline constexpr const char* LCHIP_MODIFIER_ROWCLOCK_UNROUTER = "lchip_rowclock_unrouter";
inline constexpr const char* LCHIP_MODIFIER_REWIRE_SPINES = "lchip_rewire_spines_to_sector_level_clock_gates";
inline constexpr const char* LCHIP_MODIFIER_UNWIRE_SPINES = "lchip_unwire_spines_from_sector_level_clock_gates";
inline constexpr const char* LCHIP_MODIFIER_ROUTE_FIXUP_FOR_PRESERVED_A2C = "lchip_route_fixup_for_preserved_a2c";
inline constexpr const char* LCHIP_MODIFIER_HIPI_INITIALIZATION = "lchip_hipi_clock_router_initialization";
inline constexpr const char* LCHIP_MODIFIER_HIPI_CLOCK_ROUTER = "lchip_hipi_clock_router";
inline constexpr const char* LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER = "lchip_incremental_hipi_clock_router";
inline constexpr const char* LCHIP_MODIFIER_SPINELESS_FLOW = "lchip_create_hipi_clock_routing_for_spineless_flow";

// The profiler category of every clock-routing scope.
inline constexpr const char* LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY = "LCHIP - Clock Routing";

// Rowclock-region id -> the one rowclock gid a clock source uses there (owned by the caller).
using LCHIP_ROWCLOCK_PER_REGION = ZTL::DENSE_HASH_MAP<short, int>;
// Rowclock gid -> the output term driving the hidden net on it, null when the net's driver is gone.
using LCHIP_HIDDEN_ROWCLOCK_MAP = ZTL_HASH_LITE<unsigned, const CDB_ATOM_OTERM*>;
using LCHIP_GID_SET = ZTL_HASH_SET_LITE<unsigned>;

class LCHIP_ROWCLK_ROUTER;

// The hidden-atom rowclocks go out of their regions' free lists, each owned by
// the hidden net's recorded source. The context stands for its rowclock lookup so
// that the owners stay in step with the free lists.
void lchip_reserve_rcr_for_bbic_hidden_atoms(LCHIP_ROWCLK_ROUTER& router, const LCHIP_HIDDEN_ROWCLOCK_MAP& hidden);

class LCHIP_ROWCLK_ROUTER {
public:
    using OWNER_MAP = ZTL::DENSE_HASH_MAP<unsigned, const CDB_ATOM_OTERM*>;

    LCHIP_ROWCLK_ROUTER();
    LCHIP_ROWCLK_ROUTER(const LCHIP_ROWCLK_ROUTER&) = delete;
    LCHIP_ROWCLK_ROUTER& operator=(const LCHIP_ROWCLK_ROUTER&) = delete;
    ~LCHIP_ROWCLK_ROUTER();

    // Opens the transaction `modifier_name` on the entry's routing (replacing any
    // the context had), loads the region maps of the current device and fills the
    // gid map on top of what it holds: every routed gid, or with `incremental` only
    // what clock work can touch (lchip_build_clock_gid_to_re_id_map).
    void initialize(CDB_CHIP_DB_ENTRY* entry, const std::string& modifier_name, bool incremental);

    // The forest id of a routed gid, -1 when the gid is not routed.
    int find_re_id(unsigned gid) const;

    // Removes the branch that ends at a childless node, climbing while the nodes it
    // leaves are childless, up to (not including) a spine tap. Each rowclock on the
    // way goes back to its region (and loses its owner); the caller's map loses the
    // entry of that region only when the entry names that rowclock.
    void unroute_sink(int re_id, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region);

    // ---- reservations ----

    // The rowclocks of the routed tree below re_id become `source`'s: each is taken;
    // the first of a region becomes the map's entry, a later one replaces it when a
    // clock sink hangs below it (on family 29 a delayed rowclock never replaces one).
    void reserve_routed_rowclocks(int re_id, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                  const CDB_ATOM_OTERM* source);
    // The rowclock above each preserved LAB destination of the source (found up a
    // chain of single fanins from its port) is taken and becomes the entry of an
    // empty region.
    void reserve_rowclocks_of_preserved_sinks(const CDB_ATOM_OTERM* source,
                                              LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region);
    // Routing-constraint rowclocks become the source's entries of their regions,
    // overwriting; each is taken as it is assigned, and one owned by another source
    // (or not a free rowclock of its region) is skipped with a log line.
    void assign_rcf_rowclocks(const std::vector<unsigned>& rowclock_gids, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                              const CDB_ATOM_OTERM* source);
    // Rowclocks (and P-mux gids, first hipi clock muxes of hidden hipi registers
    // when sets are given) used by the routing of preserved partitions.
    void collect_rowclock_usage_for_hidden_atoms(LCHIP_HIDDEN_ROWCLOCK_MAP& hidden, LCHIP_GID_SET* pmux_gids,
                                                 LCHIP_GID_SET* hipi_mux_gids);
    // The hidden rowclocks recorded for the source are taken for it at once and
    // become the entries of empty regions.
    void claim_bbic_rowclocks(const CDB_ATOM_OTERM* source, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                              const LCHIP_HIDDEN_ROWCLOCK_MAP& hidden);
    // Keeps the existing routing of a periphery clock input (the hard constraint set).
    void lock_periphery_routing(const CDB_ATOM_ITERM* iterm);
    // A rowclock node with a delay stage (3242) below it, or a node two below a
    // delayed rowclock of the clock block database.
    bool is_delayed_rowclock(int node, const CDB_RE_ROUTING& routing) const;
    // Reads the rowclocks that routing constraints give global clock sources.
    void read_rcf_rowclocks(CDB_CHIP_DB_ENTRY* entry);

    // ---- routing one destination and the routing pass ----
    // (lchip_rowclock_router_path.cpp, lchip_rowclock_router_pass.cpp)

    // Whether the gid is routed in a tree whose root is the source's output port.
    bool is_routed_from(const CDB_ATOM_OTERM* source, unsigned gid) const;

    // ---- services for hipi clocks (lchip_rowclock_router_hipi.cpp) ----
    // Each plans its whole edit first: a leg without a route-graph path writes
    // nothing, and every node added or removed enters or leaves the gid map.

    // One shortest path through the gids (at least two), the inputs sinks at its
    // end; its rowclocks are taken for the inputs' source.
    void route_iterms_through_gids(const std::vector<CDB_ATOM_ITERM*>& iterms, const ZTL_SMALL_VECTOR<int>& gids);
    // The hipi clock input from the source's rowclock of the first waypoint's region
    // (reached from one of the source's spine taps when it is not routed yet)
    // through the waypoints; a routed site of the register splits the tree there.
    // Without an entry for the region it takes the first free rowclock that reaches the
    // first waypoint (the first free one when none does); a rowclock the call takes
    // becomes the region's entry of the map.
    void route_hipi_clock(const ZTL_SMALL_VECTOR<int>& waypoint_gids, CDB_ATOM_ITERM* hipi_clock_iterm,
                          int register_gid, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                          const std::vector<unsigned>& reachable_sclks);
    // A clock input that is not global: from the P-mux core input port its source
    // drives already, through the P-mux to the destination.
    void route_hipi_clock_through_pmux(unsigned pmux_gid, unsigned dest_gid, CDB_ATOM_ITERM* hipi_clock_iterm);
    // A virtual sink under the routed gid's node (unless it has one), so that the
    // node stays when the sinks below it go.
    void ensure_virtual_sink(unsigned gid);
    // The tree that reaches the register's fanout ends at the register's input instead.
    void insert_hipi_register(CDB_ATOM_OTERM* output, CDB_ATOM_ITERM* input);
    // The reverse: the register's fanout hangs where its input did.
    void bypass_hipi_register(CDB_ATOM_ITERM* input, CDB_ATOM_OTERM* output);
    // Puts a placed hipi-marked register into its clock's tree as its LAB hipi type says.
    void route_hipi_register(CDB_ATOM_NODE* reg, const HIPI::UTIL* hipi_util);
    // Gives the inputs of the first list the LAB clock A and those of the second the
    // LAB clock B (their LAB clocks are the other way about), creating the missing
    // LAB clock beside the routed one; nothing changes when it cannot join there.
    void swap_labclk_routing(int clka_gid, const std::vector<CDB_ATOM_ITERM*>& clka_iterms, int clkb_gid,
                             const std::vector<CDB_ATOM_ITERM*>& clkb_iterms);
    // Whether a leaf below the routed gid is virtual or an input of an unmodifiable atom.
    bool has_preserved_sink(unsigned gid) const;

    // ---- existing routing that the hipi manager claims ----
    // Enters a routed gid's node into the gid map, replacing the node the gid had; the
    // node must be a node of the routing that holds the gid.
    void record_routed_gid(unsigned gid, int re_id);
    // The gid leaves the gid map, its node staying in the routing: later tests see it
    // as not routed (the host gave it up).
    void forget_routed_gid(unsigned gid);
    // Takes a rowclock of existing routing out of its region's free list for `owner` when
    // it is free there; true when it was. A rowclock taken before keeps its owner.
    bool reserve_free_rowclock(short region, unsigned gid, const CDB_ATOM_OTERM* owner);
    // Routes one global clock input of a placed atom: its source's rowclock of the
    // destination's region (a free one taken when the map has none), a sector clock
    // among the reachable ones that drives that rowclock, and the destination's
    // clock port, appended to the routing with the input as a sink. The path never
    // runs through a gid routed in another source's tree. An input that is no clock
    // sink, or whose port the source's routing reaches already, gets no path (it
    // hangs below that port). A port or rowclock routed from another source, and
    // no sector clock with a path, are internal errors that change nothing.
    void route_iterm(CDB_ATOM_ITERM* input, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                     const std::vector<unsigned>& reachable_sclks);
    // The rowclock and the port the input is routed through, taken and recorded
    // (the rowclock in the map, the LAB port in the input's A2C mapping);
    // (-1, -1) when there is nothing to route: no clock sink, an input with routing
    // of its own (kept as a hard constraint), or a port the source reaches already,
    // below which the input now hangs.
    std::pair<unsigned, unsigned> choose_rowclock_and_port(CDB_ATOM_ITERM* input,
                                                           LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region);

    // A clock source of the routing pass: the spine taps its routing reaches, its
    // rowclock per region (held by the pass, or by a gate record), the source.
    struct ROUTED_SOURCE {
        std::vector<unsigned> reachable_sclks;
        LCHIP_ROWCLOCK_PER_REGION* rowclock_per_region = nullptr;
        const CDB_ATOM_OTERM* source = nullptr;
    };
    // A sector-level clock gate of the routing pass and its own rowclock per region.
    struct SECTOR_CLOCK_GATE {
        CDB_ATOM_NODE* gate = nullptr;
        LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
    };
    using ROUTED_SOURCES = std::vector<ROUTED_SOURCE>;

    // The routing pass on the entry: initialises the context (transaction
    // "lchip_rowclock_router"), reads the routing-constraint rowclocks when asked and
    // allowed, routes, and writes the post-routing dump when it is switched on.
    bool route_rowclocks(CDB_CHIP_DB_ENTRY* entry, bool read_rcf);
    // Every unrouted global clock input of the sources routed to spine taps, after
    // the gates are rewired and the rowclocks in use reserved; true (failures are
    // internal errors).
    bool route_rowclock_paths();
    // A connected input that is no periphery or hipi register input and has no routing node.
    bool should_route_iterm(CDB_ATOM_ITERM* input);
    // Hangs an input below the source's sector clock mux v of its region (reached from a reachable spine tap).
    void route_iterm_through_sclkmux(unsigned sclkmux_gid, const ROUTED_SOURCE& record, CDB_ATOM_ITERM* input);
    // Hangs an input below the reachable spine tap that serves rowclock region t.
    void route_iterm_to_region_sclk(short region, const ROUTED_SOURCE& record, CDB_ATOM_ITERM* input);

    // Removes the rowclock-level routing of every global clock input should_unroute_iterm accepts.
    void unroute_rowclocks();
    // A modifiable input (not of a periphery or hipi register), or a preserved one whose ports are not routed.
    bool should_unroute_iterm(const CDB_ATOM_ITERM* input) const;
    // Rewires every sector-level clock gate of the entry's netlist (transaction
    // "lchip_rewire_spines_to_sector_level_clock_gates"; none opened without gates).
    void rewire_sector_level_clock_gates(CDB_CHIP_DB_ENTRY* entry);
    // Feeds the gate's input from the spine tap that drives it and moves what the
    // tap drove below the gate's output, which becomes a source of its own; answers
    // the output port's gid, -1 for an unplaced gate or one without fanout whose
    // tap is not routed.
    unsigned rewire_spine_tap_to_gate(CDB_ATOM_NODE* gate);
    // Routes the gate's fanout from its output port through rowclocks and appends
    // a routed source per output term of the gate.
    void route_sector_clock_gate(CDB_ATOM_NODE* gate, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region,
                                 ROUTED_SOURCES& sources);

    // ---- what the context holds ----
    const CUT_DEV_CLOCK_REGION_LOOKUP& get_rowclock_regions() const { return m_rowclock_regions; }
    const CUT_DEV_CLOCK_REGION_LOOKUP& get_sclk_regions() const { return m_sclk_regions; }
    const ZTL::DENSE_HASH_MAP<unsigned, int>& get_gid_to_re_id() const { return m_gid_to_re_id; }
    CDB_CHIP_DB_ENTRY* get_chip_db_entry() const { return m_chip_db_entry; }
    const DYGR_PLACE_INFO* get_place_info() const { return m_place_info; }
    const DYGR_ROUTE_INFO* get_route_info() const { return m_route_info; }
    CDB_RE_ROUTING_MODIFIER* get_modifier() const { return m_modifier.get(); }
    const ZTL_HASH_LITE<const CDB_ATOM_OTERM*, std::vector<unsigned>>& get_rcf_rowclocks() const {
        return m_rcf_rowclocks;
    }
    const OWNER_MAP& get_rowclock_owners() const { return m_rowclock_owners; }

private:
    friend void lchip_reserve_rcr_for_bbic_hidden_atoms(LCHIP_ROWCLK_ROUTER&, const LCHIP_HIDDEN_ROWCLOCK_MAP&);

    // A rowclock taken by a source: one (region, gid) the take has checked.
    struct ROWCLOCK_TAKE {
        short region;
        unsigned gid;
    };
    // Internal error when a different owner holds the gid.
    void require_no_other_owner(unsigned gid, const CDB_ATOM_OTERM* owner) const;
    bool is_owned_by_other(unsigned gid, const CDB_ATOM_OTERM* owner) const;
    // Takes a checked rowclock for its owner: true when the owner holds it now (it
    // was free in the region, or the owner had it already).
    bool take_rowclock(short region, unsigned gid, const CDB_ATOM_OTERM* owner);
    void require_initialized() const;

    // ---- routing one destination and the routing pass: private ----
    // What choose_rowclock_and_port finds for an input, before anything changes.
    struct ROWCLOCK_PORT_CHOICE {
        unsigned rowclock = 0xFFFFFFFFu;
        unsigned port = 0xFFFFFFFFu;
        short region = -1;
        bool take_rowclock = false;  // the rowclock is a free one of the region, to become the source's
        std::string port_mapping;    // the input's A2C mapping to a LAB port, empty for none
        int sink_node = -1;          // the input hangs here: its port carries the source already
        bool lock_periphery = false; // the input has routing of its own, kept as a hard constraint
    };
    ROWCLOCK_PORT_CHOICE plan_rowclock_and_port(const CDB_ATOM_ITERM* input,
                                                const LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region) const;
    // Records the choice (rowclock, map entry, A2C mapping, sink, lock); answers (rowclock, port) or (-1, -1).
    std::pair<unsigned, unsigned> apply_rowclock_and_port(const ROWCLOCK_PORT_CHOICE& choice, CDB_ATOM_ITERM* input,
                                                          LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region);
    // The node of a routed port when the input's source reaches it; -1 when the port
    // is not routed; an internal error when another source's routing holds it.
    int port_node_of_source(const CDB_ATOM_ITERM* input, unsigned port) const;
    // The path sclk ... rowclock ... port for the source (rowclock ... port when the
    // rowclock is routed), through no gid of `no_expand_sclks` but its start, and
    // entering a routed gid only from its routing parent, so that it stays in the
    // source's tree; empty when there is none (or when it would start in another's).
    std::vector<unsigned> find_path_of_source(const CDB_ATOM_OTERM* source, unsigned sclk_gid, unsigned rowclock_gid,
                                              unsigned port_gid, const std::vector<unsigned>& no_expand_sclks) const;
    // The region's first free rowclock, taken for the owner; -1 when none is left.
    unsigned take_free_rowclock(short region, const CDB_ATOM_OTERM* owner);
    // The emulation readback clock's rowclock in every region with a free one: the
    // last of the first free rowclock's group of six, which must be free or the
    // source's already (family 51 only).
    void reserve_readback_rowclocks(const CDB_ATOM_OTERM* source, LCHIP_ROWCLOCK_PER_REGION& rowclock_per_region);

    CUT_DEV_CLOCK_REGION_LOOKUP m_rowclock_regions;
    CUT_DEV_CLOCK_REGION_LOOKUP m_sclk_regions;
    ZTL::DENSE_HASH_MAP<unsigned, int> m_gid_to_re_id;
    CDB_CHIP_DB_ENTRY* m_chip_db_entry = nullptr;
    const DYGR_PLACE_INFO* m_place_info = nullptr;
    const DYGR_ROUTE_INFO* m_route_info = nullptr;
    std::unique_ptr<CDB_RE_ROUTING_MODIFIER> m_modifier;
    ZTL_HASH_LITE<const CDB_ATOM_OTERM*, std::vector<unsigned>> m_rcf_rowclocks;
    // Added after the context's own members: the owner of each rowclock taken.
    OWNER_MAP m_rowclock_owners;
};

// ---- gid maps and routed-tree walks ----

// Every routed device gid -> its node, added to what the map holds; a gid met twice
// is an internal error, which leaves the map as it was.
void lchip_build_gid_to_re_id_map(const CDB_RE_ROUTING& routing, ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id);
// The gids clock work can touch: the rowclocks of every tree, and every gid of a
// tree that ends at a global clock input, a hipi-marked register, a sector-level
// clock gate input, an MLAB clock on family 51, or a spine tap. The first node of
// a gid stays.
void lchip_build_clock_gid_to_re_id_map(const DYGR_ROUTE_INFO* route_info, DEV_FAMILY_ENUM family,
                                        const CDB_RE_ROUTING& routing,
                                        ZTL::DENSE_HASH_MAP<unsigned, int>& gid_to_re_id);
// Breadth first below a node of the root design's routing: the gids of one element
// kind, each without what lies below it.
std::vector<unsigned> lchip_find_routed_re_gids_of_type(const DYGR_ROUTE_INFO* route_info, int re_id,
                                                        DEV_ELEMENT_ENUM type);
// Breadth first below a node: the clock-region routing gids (rowclocks) of the lookup.
std::vector<unsigned> lchip_find_routed_rowclock_re_gids(const CDB_RE_ROUTING& routing,
                                                         const DYGR_ROUTE_INFO* route_info,
                                                         const CUT_DEV_CLOCK_REGION_LOOKUP& rowclock_regions,
                                                         int re_id);
// The spine taps a clock source's tree reaches down to a rowclock or a sink, in
// depth-first order without consecutive repeats; taps that lead only to
// sector-level clock-gate inputs, and childless taps, are left out.
std::vector<unsigned> lchip_find_routed_spine_tap_re_gids(const CDB_RE_ROUTING& routing,
                                                          const DYGR_ROUTE_INFO* route_info, int re_id);

// Writes the entry's routing to "lchip_post_rcr_dump_routing.txt" when the switch
// "lchip_rowclock_router_network_dump" is on (read on every call).
void lchip_post_rcr_dump(CDB_CHIP_DB_ENTRY* entry);

// ---- netlist tests ----

// A clock gate whose clock-gate attribute says sector level.
bool lchip_is_sector_level_clock_gate(const CDB_ATOM_NODE* node);
// The input reached from iterm through hipi-marked pass-through registers (their
// data input, their data output's first fanout); a ring of them ends at the
// register met again.
const CDB_ATOM_ITERM* lchip_skip_hipi_registers(const CDB_ATOM_ITERM* iterm);
// Some fanout input of the term, seen through hipi-marked registers, is global.
bool lchip_fanout_reaches_global_input(const CDB_ATOM_OTERM* oterm);
// The two tests above for the many terms of one pass over a netlist, with the same
// answers: every input of a walk that ends without meeting a register again keeps the
// walk's end, so a chain of n pass-through registers costs n steps in all, not n^2.
// Valid while the netlist does not change.
class LCHIP_HIPI_REGISTER_WALKS {
public:
    const CDB_ATOM_ITERM* skip_hipi_registers(const CDB_ATOM_ITERM* iterm);
    bool fanout_reaches_global_input(const CDB_ATOM_OTERM* oterm);

private:
    ZTL::DENSE_HASH_MAP<const CDB_ATOM_ITERM*, const CDB_ATOM_ITERM*> m_end;
    std::vector<const CDB_ATOM_ITERM*> m_walked;  // scratch of one walk
    ZTL::DENSE_HASH_SET<const CDB_ATOM_NODE*> m_passed;
};
// The output term has a global input among its hierarchical fanout.
bool lchip_oterm_drives_global_input(const CDB_ATOM_OTERM* oterm);
// Some output term of the node does.
bool lchip_drives_global_input(const CDB_ATOM_NODE* node);
// True when the input is not a clock destination of its node and must not decide
// a source's rowclock.
bool lchip_is_non_clock_sink(const CDB_ATOM_NODE* node, const CDB_ATOM_ITERM* iterm, bool no_rowclock_elements);
