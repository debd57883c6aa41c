// The placement database: the atoms at a location and the atoms of an ALE, read
// from the netlist it is given and the current device.
#include <gtest/gtest.h>

#include <vector>

#include "cdb_atom_netlist.h"
#include "device_builder.h"
#include "lblk_lab.h"
#include "netlist_builder.h"
#include "place_db.h"

namespace {

using ATOMS = std::vector<CDB_ATOM_NODE*>;

// A 3 x 1 LAB device with sublocation blocks {1, 4, 4} per half-ALE slot: z 0-2 are
// slot 0 (ALE 0, half 0), z 3-5 slot 1 (ALE 0, half 1), z 6-8 slot 2 (ALE 1).
class PlaceDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = DEVICE_BUILDER(3, 1)
                     .hipi_sites_per_lab(4)
                     .lab_sublocation_pattern({LAB::LAB_SUBLOCATION_KIND_COMBINATIONAL,
                                               LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER,
                                               LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER})
                     .lab_sublocation_blocks()
                     .build();
        PLACE_DB::get().set_netlist(&netlist);
    }
    void TearDown() override {
        PLACE_DB::reset();
        DMGR_UTILITY::reset();
    }
    CDB_ATOM_NODE* ff(const std::string& name, unsigned location) {
        CDB_ATOM_NODE* atom = b.atom(CDB_ATOM_KIND::LAB_FF, name);
        b.place(atom, location);
        return atom;
    }
    ATOMS at(int x, int y, bool include_flagged = false) const {
        ATOMS atoms{nullptr};  // replaced, not appended to
        PLACE_DB::get().get_atoms_at({x, y}, atoms, include_flagged);
        return atoms;
    }
    ATOMS ale_of(const CDB_ATOM_NODE* atom) const {
        ATOMS atoms{nullptr};
        PLACE_DB::get().get_ale_atoms_of(atom, atoms);
        return atoms;
    }

    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b{netlist};
};

TEST_F(PlaceDbTest, AtomsAtALocationInNetlistOrder) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(1, 0);
    CDB_ATOM_NODE* on_lab = ff("on_lab", lab.block);
    CDB_ATOM_NODE* elsewhere = ff("elsewhere", device.lab_at(2, 0)->block);
    CDB_ATOM_NODE* hipi = ff("hipi", lab.hipi_sites[2]);
    CDB_ATOM_NODE* unplaced = b.atom(CDB_ATOM_KIND::LAB_FF, "unplaced");
    CDB_ATOM_NODE* hidden = ff("hidden", lab.sublocation_blocks[4]);
    hidden->set_flagged(true);
    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    CDB_ATOM_NODE* inside = inner.atom(CDB_ATOM_KIND::LAB_FF, "inside");
    inner.place(inside, lab.sublocation_blocks[7]);

    EXPECT_EQ(at(1, 0), (ATOMS{on_lab, hipi, inside}));
    EXPECT_EQ(at(1, 0, /*include_flagged=*/true), (ATOMS{on_lab, hipi, hidden, inside}));
    EXPECT_EQ(at(2, 0), ATOMS{elsewhere});
    EXPECT_EQ(at(0, 0), ATOMS{});
    EXPECT_EQ(at(5, 0), ATOMS{});
    (void)unplaced;
    PLACE_DB::reset();
    EXPECT_EQ(at(1, 0), ATOMS{});  // no netlist
}

// The index of the atoms at each location follows every move, flag, new atom and device.
TEST_F(PlaceDbTest, AnswersFollowTheNetlistAsItChanges) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(1, 0);
    CDB_ATOM_NODE* moving = ff("moving", lab.block);
    EXPECT_EQ(at(1, 0), ATOMS{moving});
    b.place(moving, device.lab_at(2, 0)->block);
    EXPECT_EQ(at(1, 0), ATOMS{});
    EXPECT_EQ(at(2, 0), ATOMS{moving});
    CDB_ATOM_NODE* added = ff("added", device.lab_at(2, 0)->block);
    EXPECT_EQ(at(2, 0), (ATOMS{moving, added}));
    moving->set_flagged(true);
    EXPECT_EQ(at(2, 0), ATOMS{added});
    EXPECT_EQ(at(2, 0, /*include_flagged=*/true), (ATOMS{moving, added}));
    moving->set_location_index(CDB_ATOM_UNPLACED);
    EXPECT_EQ(at(2, 0, /*include_flagged=*/true), ATOMS{added});
    device = DEVICE_BUILDER(1, 1).build();  // (2, 0) is off the new device's grid
    EXPECT_EQ(at(2, 0), ATOMS{});
    CDB_ATOM_NETLIST other;
    PLACE_DB::get().set_netlist(&other);
    EXPECT_EQ(at(0, 0), ATOMS{});
}

TEST_F(PlaceDbTest, AtomsOfAnAle) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(0, 0);
    CDB_ATOM_NODE* half0 = ff("half0", lab.sublocation_blocks[1]);
    CDB_ATOM_NODE* hipi = ff("hipi", lab.hipi_sites[3]);  // z 5: ALE 0, half 1
    CDB_ATOM_NODE* lab_block = ff("lab_block", lab.block);  // the LAB block stands at z 0
    CDB_ATOM_NODE* ale1 = ff("ale1", lab.sublocation_blocks[7]);
    CDB_ATOM_NODE* other_lab = ff("other_lab", device.lab_at(1, 0)->sublocation_blocks[1]);
    EXPECT_EQ(ale_of(half0), (ATOMS{half0, hipi, lab_block}));
    EXPECT_EQ(ale_of(hipi), (ATOMS{half0, hipi, lab_block}));
    EXPECT_EQ(ale_of(ale1), ATOMS{ale1});
    EXPECT_EQ(ale_of(other_lab), ATOMS{other_lab});
    EXPECT_EQ(ale_of(b.atom(CDB_ATOM_KIND::LAB_FF, "unplaced")), ATOMS{});
    EXPECT_EQ(ale_of(nullptr), ATOMS{});
}

}  // namespace
