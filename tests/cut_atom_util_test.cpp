// CUT_ATOM_UTIL: each query answers its own trait, and false for a null atom.
#include <gtest/gtest.h>

#include "cdb_atom_netlist.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "netlist_builder.h"

namespace {

// These tests build small netlists through NETLIST_BUILDER, write traits or a location straight
// onto an atom, and compare what the CUT_ATOM_UTIL predicates answer. The first drives the plain
// trait queries from a table, the second changes one register step by step, and the third compares
// atoms that differ in a single trait. Each test has its own netlist, so a trait set in one cannot
// reach another.
TEST(CutAtomUtil, EachQueryAnswersItsOwnTraitAndFalseForNull) {
    struct CASE {
        const char* name;
        bool (*query)(const CDB_ATOM_NODE*);
        // A pointer to member lets a row pair its query with the field that query should read, so
        // the loop can set that field without a branch per trait.
        bool CDB_ATOM_TRAITS::*trait;
    };
    const CASE cases[] = {
        {"is_hipi_marked_reg", CUT_ATOM_UTIL::is_hipi_marked_reg, &CDB_ATOM_TRAITS::hipi_marked_reg},
        {"must_be_in_periphery", CUT_ATOM_UTIL::must_be_in_periphery, &CDB_ATOM_TRAITS::must_be_in_periphery},
        {"is_periphery_ff", CUT_ATOM_UTIL::is_periphery_ff, &CDB_ATOM_TRAITS::periphery_ff},
    };
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.query(nullptr));
        CDB_ATOM_NODE* marked = b.atom(CDB_ATOM_KIND::LAB_FF, "marked");
        // The member access binds tighter than .*, so this selects the row's trait inside the
        // atom's own traits object and leaves the others at their defaults.
        marked->traits().*c.trait = true;
        EXPECT_TRUE(c.query(marked));
        // The other queries do not read this trait.
        for (const CASE& other : cases)
            if (other.query != c.query) {
                EXPECT_FALSE(other.query(marked)) << other.name;
            }
        // A fresh atom without the trait must answer false, which rules out a query that is true
        // for any non-null atom.
        EXPECT_FALSE(c.query(b.atom(CDB_ATOM_KIND::LAB_FF, "plain")));
    }
}

// The place check asks for a hipi site (a routing gid); a clear is synchronous by the atom's trait.
TEST(CutAtomUtil, HipiRegisterPlaceCheckAndSynchronousClears) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* reg = b.atom(CDB_ATOM_KIND::LAB_FF, "reg");
    const struct {
        const char* name;
        bool marked;
        unsigned location;
        // Expected answers for the two values of the flag argument. They differ when the register
        // is marked but its location is not a routing gid, as with location 7.
        bool without_check, with_check;
    } cases[] = {
        {"unplaced", true, CDB_ATOM_UNPLACED, true, false},
        {"at a placement block", true, 7, true, false},
        {"at a hipi site", true, DYGR_GID_BIT | 12, true, true},
        {"not marked, at a hipi site", false, DYGR_GID_BIT | 12, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One register serves all the rows, so both inputs are rewritten each time and no row
        // depends on the one before it.
        reg->traits().hipi_marked_reg = c.marked;
        reg->set_location_index(c.location);
        EXPECT_EQ(CUT_ATOM_UTIL::is_hipi_marked_reg_with_place_check(reg, false), c.without_check);
        EXPECT_EQ(CUT_ATOM_UTIL::is_hipi_marked_reg_with_place_check(reg, true), c.with_check);
    }
    EXPECT_FALSE(CUT_ATOM_UTIL::is_hipi_marked_reg_with_place_check(nullptr, false));

    // The term comes from the enable port, yet its answer turns true once the atom's sclear trait
    // is set: the port type does not decide it. The same pointer is asked before and after, so the
    // trait must be read at call time.
    CDB_ATOM_ITERM* ena = reg->get_input_term_by_type(DB_PORT_ENABLE);
    EXPECT_FALSE(CUT_ATOM_UTIL::is_clear_iterm_sclear(ena));
    reg->traits().sclear = true;
    EXPECT_TRUE(CUT_ATOM_UTIL::is_clear_iterm_sclear(ena));
    EXPECT_FALSE(CUT_ATOM_UTIL::is_clear_iterm_sclear(nullptr));
}

TEST(CutAtomUtil, EveryAtomThatNeedNotBeInThePeripheryCanBeInTheCore) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* core = b.atom(CDB_ATOM_KIND::LAB_FF, "core");
    CDB_ATOM_NODE* periphery = b.atom(CDB_ATOM_KIND::LAB_FF, "periphery");
    periphery->traits().must_be_in_periphery = true;
    CDB_ATOM_NODE* periphery_ff = b.atom(CDB_ATOM_KIND::LAB_FF, "periphery_ff");
    periphery_ff->traits().periphery_ff = true;  // its own query; the core test reads the placement need
    EXPECT_TRUE(CUT_ATOM_UTIL::can_be_in_core(core));
    EXPECT_FALSE(CUT_ATOM_UTIL::can_be_in_core(periphery));
    EXPECT_TRUE(CUT_ATOM_UTIL::can_be_in_core(periphery_ff));
    // Null is not in need of the periphery either, so this answer cannot be a bare negation of
    // must_be_in_periphery, which is false for null too.
    EXPECT_FALSE(CUT_ATOM_UTIL::can_be_in_core(nullptr));
}

}  // namespace
