// CUT_ATOM_UTIL: each query answers its own trait, and false for a null atom.
#include <gtest/gtest.h>

#include "cdb_atom_netlist.h"
#include "cut_atom_util.h"
#include "netlist_builder.h"

namespace {

TEST(CutAtomUtil, EachQueryAnswersItsOwnTraitAndFalseForNull) {
    struct CASE {
        const char* name;
        bool (*query)(const CDB_ATOM_NODE*);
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
        marked->traits().*c.trait = true;
        EXPECT_TRUE(c.query(marked));
        // The other queries do not read this trait.
        for (const CASE& other : cases)
            if (other.query != c.query) {
                EXPECT_FALSE(other.query(marked)) << other.name;
            }
        EXPECT_FALSE(c.query(b.atom(CDB_ATOM_KIND::LAB_FF, "plain")));
    }
}

}  // namespace
