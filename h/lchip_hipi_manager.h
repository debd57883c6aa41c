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

class CDB_ATOM_NETLIST;
class CDB_ATOM_OTERM;
class CDB_CHIP_DB_ENTRY;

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

private:
    friend struct LCHIP_HIPI_MANAGER_ACCESS;  // the library's own components and its tests
    IMPL* m_impl;
};
