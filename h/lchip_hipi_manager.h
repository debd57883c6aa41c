#pragma once
// LCHIP_HIPI_MANAGER: the clock legality of registers placed at hipi sites,
// judged against the clock resources that carry their clocks (P-muxes, P-mux
// pairs, LAB clocks, rowclocks). It owns its resource tables, one device record
// with its counter and the incremental router context, all behind m_impl.
// LCHIP_HIPI_CONFLICT is one over-used resource as the manager reports it to the
// placer: the signals involved, with their hipi gids, the kind and the amount.
#include <vector>

#include "lchip_export.h"

class CDB_ATOM_OTERM;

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

    ~LCHIP_HIPI_MANAGER();
    // One implementation object per manager: copying would delete it twice.
    LCHIP_HIPI_MANAGER(const LCHIP_HIPI_MANAGER&) = delete;
    LCHIP_HIPI_MANAGER& operator=(const LCHIP_HIPI_MANAGER&) = delete;

private:
    IMPL* m_impl;
};
