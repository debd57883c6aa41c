#pragma once
// Shared by the hipi manager's utility and P-mux tests: the internal error a call
// reports, the clock and data inputs of a register, and a fixture that also resets
// the placement database.
#include <gtest/gtest.h>

#include <functional>

#include "cdb_atom_netlist.h"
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

class HipiRoutingTest : public RowclockRouterTest {
protected:
    void TearDown() override {
        PLACE_DB::reset();
        RowclockRouterTest::TearDown();
    }
};
