#pragma once
// Shared by the hipi manager's tests: the internal error a call reports, the clock
// and data inputs of a register, the reset of the manager's process-wide state, and a
// fixture that also resets the placement database.
#include <gtest/gtest.h>

#include <functional>

#include "cdb_atom_netlist.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_rowclock_router_path.h"
#include "msg.h"
#include "place_db.h"
#include "rowclock_router_fixture.h"

// The internal error a call reports (its condition empty when it reports none).
inline MSG_INTERNAL_ERROR_EXCEPTION internal_error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        return e;
    }
    return MSG_INTERNAL_ERROR_EXCEPTION("", "", "", 0);
}

inline CDB_ATOM_ITERM* clock_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }
inline CDB_ATOM_ITERM* data_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_DATA_IN, 0); }

// The hidden gids, the switches read once per process, the edge-LAB cache and the
// router's process state back to their defaults.
inline void reset_hipi_process_state() {
    lchip_hipi_reset_hidden_gids();
    lchip_hipi_reset_cached_switches_for_tests();
    lchip_crc_reset_edge_lab_cache();
    lchip_rowclock_router_reset_process_state_for_tests();
}

// The router fixture that also clears the placement database after each test.
class HipiPlaceDbTest : public RowclockRouterTest {
protected:
    void TearDown() override {
        PLACE_DB::reset();
        RowclockRouterTest::TearDown();
    }
};
