// LCHIP_MANAGER: blocks and ids, the site table and capacity check, device
// copies, placement legality and its refusals, and a randomized differential
// test against a model that recounts every region from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "counter_reference.h"
#include "counter_test_access.h"
#include "lchip_manager_fixture.h"
#include "lchip_manager_model.h"
#include "hipi_util.h"
#include "lchip_manager_state.h"
#include "zhd_partition.h"

namespace {

using STATE = LCHIP_MANAGER_STATE;

// The whole state is read again and compared, so a change the test did not think to ask for, such
// as a moved next_id, still fails it. EXPECT lets a table of cases run on after a mismatch. The
// do/while makes the macro a single statement, and the underscore in after_ keeps it apart from a
// caller's own variable named after. The argument before is expanded twice, so pass a plain
// variable.
#define EXPECT_STATE_UNCHANGED(before, manager)                            \
    do {                                                                   \
        const STATE after_ = STATE::of(manager);                           \
        EXPECT_TRUE(before == after_) << describe_difference(before, after_); \
    } while (0)

static_assert(!std::is_copy_constructible_v<LCHIP_MANAGER>, "one implementation object per manager");
static_assert(!std::is_copy_assignable_v<LCHIP_MANAGER>, "one implementation object per manager");

struct MANAGER : LCHIP_MANAGER_FIXTURE {};

// ---------------------------------------------------------------------------
// Blocks and ids

TEST_F(MANAGER, IdsAreSharedByLabsAndAtomVectorsAndNeverReused) {
    build_device();
    make_clocks(2);
    LCHIP_MANAGER manager;
    // One counter serves both kinds of block: the adopted LAB takes 0, the atom vector 1 and the
    // copied LAB 2. An id alone does not tell the kind, so lab_id_is_legal must refuse 1 although
    // a block with that id exists. The number given to registers is the index of the clock that
    // each new register uses.
    const int lab0 = manager.adopt_lab(lab_of(registers({0})));
    const int vec1 = manager.add_atom_vec({plain(CDB_ATOM_KIND::DSP_MAC)});
    const LBLK_LAB original = lab_of(registers({1}));
    const int lab2 = manager.add_lab_copy(original);
    EXPECT_EQ(lab0, 0);
    EXPECT_EQ(vec1, 1);
    EXPECT_EQ(lab2, 2);
    EXPECT_EQ(manager.get_lab(lab2).get_id(), 2);
    EXPECT_EQ(original.get_id(), LBLK_LAB().get_id()) << "the caller's LAB is copied, not renumbered";
    EXPECT_TRUE(manager.lab_id_is_legal(lab0));
    EXPECT_FALSE(manager.lab_id_is_legal(vec1));
    EXPECT_TRUE(manager.atom_vec_id_is_legal(vec1));
    EXPECT_EQ(manager.blocks_size(), 3u);
    EXPECT_EQ(manager.labs_size(), 2u);
    EXPECT_EQ(manager.atom_vecs_size(), 1u);
    EXPECT_EQ(std::distance(manager.begin_labs(), manager.end_labs()), 2);
    EXPECT_EQ(std::distance(manager.begin_atom_vecs(), manager.end_atom_vecs()), 1);
    EXPECT_EQ(manager.get_atoms_for_block(vec1), manager.get_atom_vec(vec1));
    EXPECT_EQ(manager.get_atoms_for_block(lab0), manager.get_lab(lab0).get_atoms());

    // Erasing 1 leaves a gap, and the next block gets 3 rather than the freed id. Code that keeps
    // an old id can therefore find it missing, but not find another block under it.
    manager.erase_block(vec1);
    EXPECT_EQ(manager.add_atom_vec({}), 3);
    // orphan_lab hands the LAB back to the caller and forgets it, which also resets the id the LAB
    // carries. Adopting it again below gives it a new id, 4, and not its old one: clear_blocks
    // empties the blocks but does not restart the counter.
    LBLK_LAB orphan = manager.orphan_lab(lab0);
    EXPECT_EQ(orphan.get_id(), 0);
    EXPECT_FALSE(manager.lab_id_is_legal(lab0));
    manager.clear_blocks();
    EXPECT_EQ(manager.blocks_size(), 0u);
    EXPECT_EQ(manager.adopt_lab(std::move(orphan)), 4);
}

TEST_F(MANAGER, LookupsOfUnknownIdsThrowTheMapError) {
    build_device();
    LCHIP_MANAGER manager;
    const int vec = manager.add_atom_vec({});
    struct CASE {
        const char* name;
        std::function<void()> call;
    };
    const CASE cases[] = {
        {"get_lab of an atom vector", [&] { manager.get_lab(vec); }},
        {"get_atom_vec of nothing", [&] { manager.get_atom_vec(99); }},
        {"get_atoms_for_block of nothing", [&] { manager.get_atoms_for_block(-1); }},
    };
    // The cases cover an id of the wrong kind, an id not yet given out and a negative id. The text
    // of the exception is compared too, so replacing the lookup with one that throws another
    // message breaks this test.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
        }
    }
    // Here the wrong kind of id is an internal error and not the out_of_range of the lookups
    // above, so a caller that catches only std::out_of_range does not catch it.
    EXPECT_THROW(manager.orphan_lab(vec), MSG_INTERNAL_ERROR_EXCEPTION);
}

// ---------------------------------------------------------------------------
// Site table and capacity check

TEST_F(MANAGER, SiteTableListsEveryTypeAndMlabCapableLabs) {
    build_device();
    LCHIP_MANAGER manager;
    struct CASE {
        int x, y;
        DEV_ELEMENT_ENUM expected;
    };
    // The device is 8 wide and 4 high, so x = 8 and y = 4 are the first coordinates past each edge
    // and -1 the last before it. All four must answer DEV_ELEMENT_NONE instead of failing.
    const CASE cases[] = {
        {0, 0, DEV_ELEMENT_LAB}, {2, 3, DEV_ELEMENT_MLAB}, {4, 1, DEV_ELEMENT_DSP}, {6, 2, DEV_ELEMENT_RAM},
        {-1, 0, DEV_ELEMENT_NONE}, {8, 0, DEV_ELEMENT_NONE}, {0, 4, DEV_ELEMENT_NONE}, {0, -1, DEV_ELEMENT_NONE},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(manager.get_element_enum_from_location({c.x, c.y}), c.expected) << c.x << "," << c.y;
    // The top right location is the last valid cell, (7, 3), and not the size, 8 by 4. A loop over
    // the chip has to include it.
    EXPECT_EQ(manager.get_top_right_location(), std::make_pair(7, 3));
}

TEST_F(MANAGER, EmptyCellAnswersNone) {
    // The string has one letter per column, and the dot at x = 1 is a column without any element.
    // A cell on the chip can therefore give the same answer as one off the chip, so
    // DEV_ELEMENT_NONE alone does not prove that a location is out of bounds.
    build_device(3, 4, 2, "L.LL", 4, 2);
    LCHIP_MANAGER manager;
    EXPECT_EQ(manager.get_element_enum_from_location({1, 0}), DEV_ELEMENT_NONE);
}

TEST_F(MANAGER, CheckCapacityMessages) {
    // The device: 24 LAB sites (4 of them MLAB-capable), 4 DSP and 4 RAM sites.
    struct CASE {
        const char* name;
        int labs, mlabs, dsps, rams;
        bool fits;
        std::string message;
    };
    // Each kind is compared with its own site count and reported on its own line, in the order
    // LAB, MLAB, DSP, RAM, whatever order the blocks were added in. In the last case 30 is over 24
    // and 9 is over 4 three times, which gives four lines; a kind that fits adds none.
    const CASE cases[] = {
        {"everything fits", 24, 4, 4, 4, true, ""},
        {"one LAB too many", 25, 0, 0, 0, false,
         "Fitter requires 25 LABs to implement the design, but the device contains only 24 LABs\n"},
        {"MLAB", 0, 5, 0, 0, false,
         "Fitter requires 5 MLABs to implement the design, but the device contains only 4 MLABs\n"},
        {"DSP and RAM in order", 0, 0, 6, 7, false,
         "Fitter requires 6 DSPs to implement the design, but the device contains only 4 DSPs\n"
         "Fitter requires 7 RAMs to implement the design, but the device contains only 4 RAMs\n"},
        {"all four in order", 30, 9, 9, 9, false,
         "Fitter requires 30 LABs to implement the design, but the device contains only 24 LABs\n"
         "Fitter requires 9 MLABs to implement the design, but the device contains only 4 MLABs\n"
         "Fitter requires 9 DSPs to implement the design, but the device contains only 4 DSPs\n"
         "Fitter requires 9 RAMs to implement the design, but the device contains only 4 RAMs\n"},
    };
    build_device();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        LCHIP_MANAGER manager;
        for (int i = 0; i < c.labs; ++i) manager.adopt_lab(LBLK_LAB());
        // The first non-null atom decides the kind of an atom vector.
        for (int i = 0; i < c.mlabs; ++i)
            manager.add_atom_vec({nullptr, plain(CDB_ATOM_KIND::MLAB), plain(CDB_ATOM_KIND::DSP_MAC)});
        for (int i = 0; i < c.dsps; ++i) manager.add_atom_vec({plain(CDB_ATOM_KIND::DSP_FP)});
        for (int i = 0; i < c.rams; ++i) manager.add_atom_vec({plain(CDB_ATOM_KIND::RAM)});
        manager.add_atom_vec({plain(CDB_ATOM_KIND::LUT_CELL)});  // LAB-like vectors need no site of their own
        // The text put in beforehand shows that check_capacity appends to the caller's string and
        // does not clear it. When everything fits, the string must come back as it went in. The
        // call with nullptr below must give the same answer without a message.
        std::string message = "kept: ";
        EXPECT_EQ(manager.check_capacity(&message), c.fits);
        EXPECT_EQ(message, "kept: " + c.message);
        EXPECT_EQ(manager.check_capacity(nullptr), c.fits);
    }
}

TEST_F(MANAGER, CheckCapacitySingularSiteNames) {
    // The M column counts as a LAB site and as an MLAB site, which is how a row of four cells has
    // 2 LAB sites and 1 of each other kind. With a single site the message says "1 RAM", without
    // the plural s.
    build_device(3, 4, 1, "LMDR", 4, 1);  // 2 LAB sites, 1 MLAB, 1 DSP, 1 RAM
    LCHIP_MANAGER manager;
    for (int i = 0; i < 2; ++i) manager.add_atom_vec({plain(CDB_ATOM_KIND::RAM)});
    std::string message;
    EXPECT_FALSE(manager.check_capacity(&message));
    EXPECT_EQ(message, "Fitter requires 2 RAMs to implement the design, but the device contains only 1 RAM\n");
}

TEST_F(MANAGER, CheckCapacityWithoutASiteTypeThrows) {
    // A row of plain LAB columns has no MLAB, DSP or RAM entry in the site table. No block has
    // been added, yet the check still throws: it looks the site types up even when nothing needs
    // them.
    build_device(3, 4, 1, "LLLL", 4, 1);
    LCHIP_MANAGER manager;
    try {
        manager.check_capacity(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key not found");
    }
}

// ---------------------------------------------------------------------------
// Device copies

TEST_F(MANAGER, InitializeDevicesBuildsCopiesOnlyWhenMoreAreAsked) {
    build_device();
    make_clocks(2);
    LCHIP_MANAGER manager;
    initialize(manager, 0);
    EXPECT_EQ(manager.get_num_devices(), 0);
    initialize(manager, 3);
    EXPECT_EQ(manager.get_num_devices(), 3);
    // Saved while three copies exist, to show two things: new copies start out equal, and asking
    // for 2 when 3 exist changes nothing. initialize can raise the number of copies but does not
    // lower it; that is left to remove_devices.
    const STATE three = STATE::of(manager);
    EXPECT_TRUE(three.devices[0] == three.devices[1] && three.devices[1] == three.devices[2]);
    initialize(manager, 2);
    EXPECT_STATE_UNCHANGED(three, manager);
    // The argument is the number of copies to keep, not the number to drop: 5 leaves all three, 1
    // leaves one, and a negative number is an internal error.
    manager.remove_devices(5);
    EXPECT_EQ(manager.get_num_devices(), 3);
    manager.remove_devices(1);
    EXPECT_EQ(manager.get_num_devices(), 1);
    EXPECT_THROW(manager.remove_devices(-1), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(MANAGER, RegionCapacityIsCappedByTheSetting) {
    build_device(12);
    // The device has 12 rowclocks per region and the setting allows 5, so each region must end up
    // with the smaller number. The setting is written before initialize, which builds the regions.
    // The ASSERT below keeps the loop from passing on an empty list.
    CFG_STORE::instance().set("lchip_rowclock_region_max_capacity", "5");
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager);
    const STATE state = STATE::of(manager);
    ASSERT_FALSE(state.devices[0].regions.empty());
    for (const auto& region : state.devices[0].regions) EXPECT_EQ(region.capacity, 5);
}

TEST_F(MANAGER, DeviceCopiesAreIndependent) {
    build_device();
    make_clocks(3);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    const int a = manager.adopt_lab(lab_of(registers({0, 1})));
    const int b = manager.adopt_lab(lab_of(registers({2})));
    // Block a brings clocks 0 and 1 to region 0 of copy 0, hence a count of 2 there and 0 on copy
    // 1. Block b can then take the same cell on copy 1, because occupancy and clock counts are
    // kept per copy while the blocks and their ids are shared.
    ASSERT_TRUE(manager.place_block(a, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    const STATE placed_a = STATE::of(manager);
    EXPECT_FALSE(placed_a.devices[0] == placed_a.devices[1]);
    EXPECT_TRUE(manager.get_blocks_at_location(0, 0, 1).empty());
    EXPECT_EQ(placed_a.devices[0].regions[0].count, 2);
    EXPECT_EQ(placed_a.devices[1].regions[0].count, 0);
    ASSERT_TRUE(manager.place_block(b, {0, 0}, /*hipi=*/false, 1, /*verbose=*/false));
    EXPECT_EQ(ids(manager.get_blocks_at_location(0, 0, 0)), std::vector<int>{a});
    EXPECT_EQ(ids(manager.get_blocks_at_location(0, 0, 1)), std::vector<int>{b});

    // Copy 1 goes, and with it the placement of b, which stays a block but answers (-1, -1) as an
    // unplaced one. The copy made next is empty at (0, 0), so it is neither the old copy 1 nor a
    // duplicate of copy 0, where a still sits.
    manager.remove_devices(1);
    EXPECT_EQ(manager.get_placement_location(b, 0), std::make_pair(-1, -1)) << "the record of a dropped copy goes";
    initialize(manager, 2);
    EXPECT_TRUE(manager.get_blocks_at_location(0, 0, 1).empty()) << "a new copy is built afresh";
    // Copy 0 came through the removal and the new initialize with its counts intact: taking a away
    // must bring region 0 from 2 back to exactly 0.
    manager.unplace_block(a, 0);
    EXPECT_EQ(STATE::of(manager).devices[0].regions[0].count, 0);
}

// ---------------------------------------------------------------------------
// Placement

TEST_F(MANAGER, PlaceAndUnplaceALab) {
    build_device();
    make_clocks(3);
    LCHIP_MANAGER manager;
    initialize(manager);
    // Two snapshots serve two comparisons: empty, from before the LAB exists, is what erasing must
    // return to, and before, from after the adoption, is what unplacing must return to.
    const STATE empty = STATE::of(manager);
    const int lab = manager.adopt_lab(lab_of(registers({0, 1})));
    const STATE before = STATE::of(manager);
    EXPECT_TRUE(manager.can_place_block(lab, {1, 1}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_TRUE(manager.place_block(lab, {1, 1}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_EQ(ids(manager.get_blocks_at_location(1, 1, 0)), std::vector<int>{lab});
    EXPECT_EQ(manager.get_placement_location(lab, 0), std::make_pair(1, 1));
    // The placement record reads x, y, hipi, copy. Cell (1, 1) lies in region 0, and the LAB
    // brings two clocks there, which is the count expected below.
    EXPECT_EQ(STATE::of(manager).placements.at(lab), std::make_tuple(1, 1, false, 0));
    EXPECT_EQ(STATE::of(manager).devices[0].regions[0].count, 2);
    manager.unplace_block(lab, 0);
    EXPECT_STATE_UNCHANGED(before, manager);
    manager.unplace_block(lab, 0);  // not placed: nothing happens
    EXPECT_STATE_UNCHANGED(before, manager);
    manager.erase_lab(lab);
    // Erasing gives back everything but the id, since ids are not reused. next_id is therefore set
    // to its old value before the two states are compared.
    STATE erased = STATE::of(manager);
    erased.next_id = empty.next_id;
    EXPECT_TRUE(erased == empty);
}

TEST_F(MANAGER, AtomVectorsGoToTheSiteOfTheirKind) {
    build_device();
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager);
    struct CASE {
        CDB_ATOM_KIND kind;
        std::pair<int, int> good, bad;
    };
    const CASE cases[] = {
        {CDB_ATOM_KIND::DSP_MULT, {4, 0}, {6, 0}},
        {CDB_ATOM_KIND::RAM, {6, 1}, {4, 1}},
        {CDB_ATOM_KIND::MLAB, {2, 2}, {0, 2}},
        {CDB_ATOM_KIND::LAB_CELL, {0, 3}, {4, 3}},
        {CDB_ATOM_KIND::LUT_CELL, {2, 0}, {6, 3}},  // LAB-like atoms also fit an MLAB-capable site
    };
    // The bad site is tried first, while the block is still unplaced. The good sites are all
    // different cells, so the blocks can stay placed without one case occupying the site of the
    // next. An MLAB vector is refused on the plain LAB column x = 0, while a LUT vector is
    // accepted on the MLAB column x = 2.
    for (const CASE& c : cases) {
        const int id = manager.add_atom_vec({nullptr, plain(c.kind)});
        EXPECT_FALSE(manager.can_place_block(id, c.bad, /*hipi=*/false, 0, /*verbose=*/false));
        EXPECT_TRUE(manager.place_block(id, c.good, /*hipi=*/false, 0, /*verbose=*/false));
    }
    // A vector whose first non-null atom has no matching site, and a vector with no atoms at all,
    // are refused even on a free LAB cell. A vector needs a known kind before it can be placed
    // outside the hipi path.
    const int none = manager.add_atom_vec({nullptr, plain(CDB_ATOM_KIND::IO)});
    EXPECT_FALSE(manager.can_place_block(none, {1, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    const int empty = manager.add_atom_vec({});
    EXPECT_FALSE(manager.can_place_block(empty, {1, 0}, /*hipi=*/false, 0, /*verbose=*/false));
}

// Every refusal: the answer, the line it writes when verbose, and no change at all.
TEST_F(MANAGER, RefusalsChangeNothing) {
    LCHIP_MANAGER::s_num_hipi_per_lab = 4;
    build_device(3);
    make_clocks(6);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    // Region 0 (x 0-3, y 0-1) holds clocks 0, 1 and 2: its 3 rowclocks are all in use.
    const int full = manager.adopt_lab(lab_of(registers({0, 1, 2})));
    ASSERT_TRUE(manager.place_block(full, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    // Three atoms take 3 of the 4 hipi places at (5, 0). The case "hipi capacity" below then asks
    // for two more, and 3 + 2 = 5 is refused.
    const int hipi3 = manager.add_atom_vec(registers({3, 3, 3}));
    ASSERT_TRUE(manager.place_block(hipi3, {5, 0}, /*hipi=*/true, 0, /*verbose=*/false));

    LBLK_LAB constrained = lab_of(registers({4}));
    // The box covers x 0 to 1 and y 0 to 3, so (3, 2) is outside it by x alone. Below, an empty
    // list of boxes is set on purpose: it allows no cell at all, unlike a LAB whose region was not
    // set, such as lab, which is not restricted.
    constrained.set_region_bbox_union({ZTL::BBOX<2, short>(0, 0, 1, 3)});
    const int left_only = manager.adopt_lab(std::move(constrained));
    LBLK_LAB nowhere_lab = lab_of(registers({4}));
    nowhere_lab.set_region_bbox_union({});
    const int nowhere = manager.adopt_lab(std::move(nowhere_lab));
    // This LAB uses clock 3, which region 0 does not have yet. At (1, 0) the cell is free and of
    // the right kind, but a fourth clock would need a fourth rowclock where there are 3.
    const int lab = manager.adopt_lab(lab_of(registers({3})));
    const int dsp = manager.add_atom_vec({plain(CDB_ATOM_KIND::DSP_MAC)});
    const int hipi2 = manager.add_atom_vec(registers({3, 4}));
    const int hipi_data = manager.add_atom_vec({lut({5})});

    struct CASE {
        const char* name;
        int id;
        std::pair<int, int> at;
        bool hipi;
        int device;
        const char* line;  // nullptr: refused without a line
    };
    const CASE cases[] = {
        {"x at the width", lab, {8, 0}, false, 0, "   chip bounds check failed"},
        {"x negative", lab, {-1, 0}, false, 0, "   chip bounds check failed"},
        {"y at the height", lab, {1, 4}, false, 0, "   chip bounds check failed"},
        {"hipi off the chip", hipi2, {0, -1}, true, 0, "   chip bounds check failed"},
        {"hipi capacity", hipi2, {5, 0}, true, 0, "   check hipi capacity failed"},
        {"data ids on the hipi path", hipi_data, {5, 1}, true, 0, nullptr},
        {"occupied", lab, {0, 0}, false, 0, "   check occupied location failed"},
        {"LAB on a DSP site", lab, {4, 0}, false, 0, "   check type constraint failed"},
        {"DSP on a RAM site", dsp, {6, 0}, false, 0, "   check type constraint failed"},
        {"outside the LAB's region", left_only, {3, 2}, false, 0, "   check lab region failed"},
        {"empty region list", nowhere, {0, 2}, false, 0, "   check lab region failed"},
        {"rowclock", lab, {1, 0}, false, 0, "   check rowclk constraint failed"},
    };
    // can_place_block must refuse with the switch on and off alike, since it reports legality and
    // ignores the switch. place_block is tried only with the switch on, because with it off some
    // of these refused blocks would be put down anyway.
    for (bool require_legal : {true, false}) {
        manager.set_require_legal(require_legal);
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (require_legal ? "" : ", require_legal off"));
            const STATE before = STATE::of(manager);
            // Drops the lines collected so far, so that the list read after the call holds only
            // what this call wrote. Without it a line from an earlier case could satisfy has_line.
            take_lines();
            EXPECT_FALSE(manager.can_place_block(c.id, c.at, c.hipi, c.device, /*verbose=*/true));
            const auto lines = take_lines();
            if (c.line)
                EXPECT_TRUE(has_line(lines, c.line)) << "missing \"" << c.line << "\"";
            else
                EXPECT_TRUE(lines.empty());
            EXPECT_STATE_UNCHANGED(before, manager);
            if (require_legal) {
                EXPECT_FALSE(manager.place_block(c.id, c.at, c.hipi, c.device, /*verbose=*/false));
                EXPECT_STATE_UNCHANGED(before, manager);
            }
        }
    }
    manager.set_require_legal(true);
    // The same checks pass on the other copy, where nothing is placed.
    EXPECT_TRUE(manager.can_place_block(lab, {1, 0}, /*hipi=*/false, 1, /*verbose=*/false));
    // On copy 0 the same request failed with 3 + 2 atoms against 4. Copy 1 holds no atoms at (5,
    // 0), so 2 fit, which shows that hipi counts are kept per copy.
    EXPECT_TRUE(manager.can_place_block(hipi2, {5, 0}, /*hipi=*/true, 1, /*verbose=*/false));
}

TEST_F(MANAGER, LabRegionOfSeveralBoxes) {
    build_device(12);
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager);
    LBLK_LAB lab = lab_of(registers({0}));
    // The allowed area is the union of the boxes, and their corners belong to it: (5, 2) and (7,
    // 3) fit. (1, 1) is one column past the first box and (5, 1) one row below the second, so both
    // are refused although the cells are free LAB sites.
    lab.set_region_bbox_union({ZTL::BBOX<2, short>(0, 0, 0, 3), ZTL::BBOX<2, short>(5, 2, 7, 3)});
    const int id = manager.adopt_lab(std::move(lab));
    struct CASE {
        std::pair<int, int> at;
        bool fits;
    };
    const CASE cases[] = {{{0, 1}, true}, {{1, 1}, false}, {{5, 2}, true}, {{7, 3}, true}, {{5, 1}, false}};
    for (const CASE& c : cases)
        EXPECT_EQ(manager.can_place_block(id, c.at, /*hipi=*/false, 0, /*verbose=*/false), c.fits)
            << c.at.first << "," << c.at.second;
}

TEST_F(MANAGER, OutOfBoundsIsRefusedEvenWithRequireLegalOff) {
    build_device();
    make_clocks(1);
    // With this setting on, the lines are written even though the call passes verbose as false. It
    // is set before the manager is created.
    CFG_STORE::instance().set("lchip_debug", "on");
    LCHIP_MANAGER manager;
    initialize(manager);
    // With the switch off a block that fails a check can still be placed, but only on a cell that
    // exists. Being off the chip is the refusal that stays, and the third line below tells the
    // user why the block was left out.
    manager.set_require_legal(false);
    const int lab = manager.adopt_lab(lab_of(registers({0})));
    const STATE before = STATE::of(manager);
    take_lines();
    EXPECT_FALSE(manager.place_block(lab, {8, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    const auto lines = take_lines();
    EXPECT_TRUE(has_line(lines, "LCHIP_MANAGER::place_block 0 at (8,0)"));
    EXPECT_TRUE(has_line(lines, "   chip bounds check failed"));
    EXPECT_TRUE(has_line(lines, "   require_legal is off, but the location is out of bounds, so block 0 wasn't placed."));
    EXPECT_STATE_UNCHANGED(before, manager);
}

TEST_F(MANAGER, HipiBlocksCountAtomsAgainstTheLocationCapacity) {
    LCHIP_MANAGER::set_num_hipi_per_lab(24);
    build_device(12);
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager);
    // The registers share one clock, so rowclocks cannot be the reason for a refusal and only the
    // atom count matters. From 22 atoms, three more make 25 and are refused, and two more make 24,
    // which is exactly the limit and is accepted. The second block also shows that several hipi
    // blocks can share a cell.
    std::vector<int> many(22, 0);
    const int first = manager.add_atom_vec(registers(many));
    const int three = manager.add_atom_vec(registers({0, 0, 0}));
    const int two = manager.add_atom_vec(registers({0, 0}));
    ASSERT_TRUE(manager.place_block(first, {1, 1}, /*hipi=*/true, 0, /*verbose=*/false));
    EXPECT_FALSE(manager.can_place_block(three, {1, 1}, /*hipi=*/true, 0, /*verbose=*/false));
    EXPECT_TRUE(manager.place_block(two, {1, 1}, /*hipi=*/true, 0, /*verbose=*/false));
    // Hipi counts are keyed by x times the chip height plus y, so cell (1, 1) on a chip 4 high is
    // 1 * 4 + 1 = 5. That is the literal key used further down. After both blocks are gone no
    // entry may remain, not even one of zero, or the state would differ from a fresh one.
    EXPECT_EQ(STATE::of(manager).devices[0].hipi_counts.at(1 * 4 + 1), 24);
    // The hipi path ignores occupancy, and a hipi LAB id is a missing key.
    const int lab = manager.adopt_lab(lab_of(registers({0})));
    EXPECT_THROW(manager.can_place_block(lab, {0, 0}, /*hipi=*/true, 0, /*verbose=*/false), std::out_of_range);
    manager.unplace_block(first, 0);
    EXPECT_EQ(STATE::of(manager).devices[0].hipi_counts.at(5), 2);
    manager.unplace_block(two, 0);
    EXPECT_TRUE(STATE::of(manager).devices[0].hipi_counts.empty());
}

TEST_F(MANAGER, NoHipiCapacityRefusesEveryHipiBlock) {
    LCHIP_MANAGER::set_num_hipi_per_lab(0);
    build_device();
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager);
    const int vec = manager.add_atom_vec(registers({0}));
    const STATE before = STATE::of(manager);
    EXPECT_FALSE(manager.can_place_block(vec, {0, 0}, /*hipi=*/true, 0, /*verbose=*/false));
    EXPECT_FALSE(manager.place_block(vec, {0, 0}, /*hipi=*/true, 0, /*verbose=*/false));
    EXPECT_STATE_UNCHANGED(before, manager);
    manager.set_require_legal(false);
    // Taken again after the switch changed, so that the comparison covers only what place_block
    // does and not the switch itself.
    const STATE lenient = STATE::of(manager);
    EXPECT_FALSE(manager.place_block(vec, {0, 0}, /*hipi=*/true, 0, /*verbose=*/false))
        << "no count to add the atoms to";
    EXPECT_STATE_UNCHANGED(lenient, manager);
    // A vector without atoms takes no capacity.
    const int empty = manager.add_atom_vec({});
    EXPECT_TRUE(manager.place_block(empty, {0, 0}, /*hipi=*/true, 0, /*verbose=*/false));
    manager.unplace_block(empty, 0);
}

TEST_F(MANAGER, RequireLegalOffStacksBlocksAsOneLab) {
    // Twelve rowclocks are more than the clocks used here, so the LAB line limit is what decides
    // in this test and not the region.
    build_device(12);
    make_clocks(6);
    LCHIP_MANAGER manager;
    initialize(manager);
    manager.set_require_legal(false);
    EXPECT_FALSE(manager.require_legal());
    // Each LUT's data uses take a LAB line per clock: 3 and 1 lines fit the 4 of a LAB.
    const int a = manager.add_atom_vec({lut({0, 1, 2})});
    const int b = manager.add_atom_vec({lut({3})});
    const int c = manager.add_atom_vec({lut({4})});
    // Block a is placed legally and b is then put on top of it. The answer for b is false because
    // the cell is occupied, yet b is placed. With require_legal off a caller cannot read false as
    // "not placed" and has to ask get_placement_location.
    ASSERT_TRUE(manager.place_block(a, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_FALSE(manager.place_block(b, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false))
        << "placed, but the check failed (occupied)";
    EXPECT_EQ(ids(manager.get_blocks_at_location(0, 0, 0)), (std::vector<int>{a, b}));
    EXPECT_EQ(manager.get_placement_location(b, 0), std::make_pair(0, 0));

    // The merged LAB against the literal rules: one LAB of both blocks' signals.
    const auto& impl = LCHIP_MANAGER_ACCESS::impl(manager);
    const auto& counter = impl.devices[0].m_counter;
    crc_reference::SETTINGS settings;
    settings.fanout = l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line;
    settings.two_edge_lines = l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs;
    // The region record is copied from the counter, and its usage is then emptied and given one
    // slot per global signal, so that the reference rules count the merged LAB from nothing and do
    // not inherit the manager's result.
    crc_reference::RECORD expected = LCHIP_CRC_TEST_ACCESS::regions(counter)[0];
    expected.all_usage = crc_reference::USAGE();
    expected.all_usage.clock_ids_rowclk_usage.resize(size_t(counter.get_num_global_signals()));
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS data;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS dedicated;
    // The ids of both blocks are gathered into the same two containers before a single commit.
    // Committing the blocks one after the other would count two LABs, while stacked blocks have to
    // be counted as one. The ASSERT that follows makes sure there is something to compare.
    for (int id : {a, b})
        for (const CDB_ATOM_NODE* atom : manager.get_atom_vec(id))
            counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(crc_reference::commit(settings, expected, data, dedicated, counter.is_edge_lab(0, 0), /*lock=*/false));
    EXPECT_EQ(LCHIP_REGION_STATE::of(LCHIP_CRC_TEST_ACCESS::regions(counter)[0]).all_usage,
              LCHIP_REGION_STATE::of(expected).all_usage);
    EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(counter)[0].count, expected.count);

    // A fifth LAB line is more than a LAB has: the merge is reverted, even with require_legal off.
    const STATE before = STATE::of(manager);
    // Blocks a and b already use 3 + 1 = 4 lines, and the LUT in c needs one more. Here false does
    // mean not placed, and a and b have to keep their cell and their counts.
    EXPECT_FALSE(manager.place_block(c, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_STATE_UNCHANGED(before, manager);

    // Taking one block away leaves the other counted as if placed alone.
    manager.unplace_block(a, 0);
    // A second manager on the same device gives the expected result: only b's atoms, placed once.
    // Just the regions are compared, because b has id 1 in the first manager and 0 in this one.
    LCHIP_MANAGER alone;
    initialize(alone);
    const int b_alone = alone.add_atom_vec(manager.get_atom_vec(b));
    ASSERT_TRUE(alone.place_block(b_alone, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_TRUE(STATE::of(manager).devices[0].regions == STATE::of(alone).devices[0].regions);
}

TEST_F(MANAGER, PlacingAPlacedBlockIsRefused) {
    build_device(12);
    make_clocks(2);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    const int lab = manager.adopt_lab(lab_of(registers({0, 1})));
    ASSERT_TRUE(manager.place_block(lab, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    // Cell (5, 3) is a free LAB site on both copies, so the refusal can only come from the block
    // being placed already. A block has one placement across all copies, and turning require_legal
    // off does not lift that rule: to move a block, unplace it first.
    for (bool require_legal : {true, false}) {
        manager.set_require_legal(require_legal);
        const STATE before = STATE::of(manager);
        EXPECT_FALSE(manager.place_block(lab, {5, 3}, /*hipi=*/false, 0, /*verbose=*/false));
        EXPECT_FALSE(manager.place_block(lab, {5, 3}, /*hipi=*/false, 1, /*verbose=*/false));
        EXPECT_STATE_UNCHANGED(before, manager);
        EXPECT_EQ(manager.get_placement_location(lab, 0), std::make_pair(0, 0));
    }
}

TEST_F(MANAGER, UnplaceOnAnotherCopyChangesNothing) {
    build_device(12);
    make_clocks(3);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    const int a = manager.adopt_lab(lab_of(registers({0})));
    const int b = manager.adopt_lab(lab_of(registers({1, 2})));
    ASSERT_TRUE(manager.place_block(a, {0, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    ASSERT_TRUE(manager.place_block(b, {0, 0}, /*hipi=*/false, 1, /*verbose=*/false));
    const STATE before = STATE::of(manager);
    // Block a sits on copy 0 and b on copy 1, and each call names the copy where its block is not.
    // Every way of unplacing must then do nothing, including the one that is given clock ids,
    // instead of taking counts away from a copy that never had them.
    manager.unplace_block(a, 1);
    manager.unplace_block(b, 0);
    manager.unplace_block(a, {LCHIP_MANAGER::DEDICATED_CLOCK_IDS(), LCHIP_MANAGER::DATA_CLOCK_IDS()}, 1);
    manager.unplace_blocks({a}, 1);
    EXPECT_STATE_UNCHANGED(before, manager);
    // Clears copy 1 only: b loses its placement, while a and the whole of copy 0 stay as they
    // were.
    manager.unplace_all(1);
    EXPECT_EQ(manager.get_placement_location(a, 0), std::make_pair(0, 0));
    EXPECT_EQ(manager.get_placement_location(b, 0), std::make_pair(-1, -1));
    EXPECT_EQ(STATE::of(manager).devices[0], before.devices[0]);
}

TEST_F(MANAGER, UnplaceWithTheCommittedClockIds) {
    build_device(12);
    make_clocks(3);
    LCHIP_MANAGER manager;
    initialize(manager);
    const STATE empty = STATE::of(manager);
    std::vector<CDB_ATOM_NODE*> atoms = registers({0, 1});
    const int vec = manager.add_atom_vec(atoms);
    ASSERT_TRUE(manager.place_block(vec, {1, 0}, /*hipi=*/false, 0, /*verbose=*/false));
    // The clock ids as they were committed; the block's atoms then change.
    const auto& impl = LCHIP_MANAGER_ACCESS::impl(manager);
    LCHIP_MANAGER::DEDICATED_CLOCK_IDS dedicated;
    LCHIP_MANAGER::DATA_CLOCK_IDS data;
    // The ids have to be gathered before the disconnect below. Afterwards atoms[1] has no clock
    // input, so working the ids out again would find clock 0 only and leave clock 1 counted in the
    // region. Mind the order: this call takes data first, but the pair given to unplace_block has
    // dedicated first.
    for (const CDB_ATOM_NODE* atom : atoms) impl.devices[0].m_counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
    netlist->disconnect(atoms[1]->get_input_term_by_type(DB_PORT_CLK));
    manager.unplace_block(vec, {dedicated, data}, 0);
    STATE after = STATE::of(manager);
    // The vector is still a block, only no longer placed, so next_id and the atom vectors are
    // taken out of the comparison. The rest must equal the state from before the block existed.
    after.next_id = empty.next_id;
    after.atom_vecs.clear();
    EXPECT_TRUE(after == empty) << describe_difference(after, empty);
}

TEST_F(MANAGER, PlaceBlocksUndoesEverythingOnTheFirstFailure) {
    build_device(3);
    make_clocks(5);
    LCHIP_MANAGER manager;
    initialize(manager);
    const int earlier = manager.adopt_lab(lab_of(registers({4})));
    ASSERT_TRUE(manager.place_block(earlier, {7, 3}, /*hipi=*/false, 0, /*verbose=*/false));
    const int a = manager.adopt_lab(lab_of(registers({0})));
    const int b = manager.adopt_lab(lab_of(registers({1})));
    const int c = manager.adopt_lab(lab_of(registers({2, 3})));  // a fourth clock in region 0
    const STATE before = STATE::of(manager);
    // Blocks a and b go down with clocks 0 and 1. Block c then brings 2 and 3, which makes four
    // clocks against three rowclocks, so a and b have to be taken back. The earlier block in
    // region 3 is not part of the call and must not be touched.
    EXPECT_FALSE(manager.place_blocks({a, b, c}, {{0, 0}, {1, 0}, {2, 0}}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_STATE_UNCHANGED(before, manager);
    // A block that was placed before the call is refused, and stays where it was.
    EXPECT_FALSE(manager.place_blocks({a, earlier}, {{0, 0}, {0, 1}}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_STATE_UNCHANGED(before, manager);
    // Empty lists succeed, as there is nothing that could fail. Lists of different lengths are a
    // caller's error and throw, and do not count as a refusal.
    EXPECT_TRUE(manager.place_blocks({}, {}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_TRUE(manager.place_blocks({a, b}, {{0, 0}, {1, 0}}, /*hipi=*/false, 0, /*verbose=*/false));
    EXPECT_THROW(manager.place_blocks({a}, {}, /*hipi=*/false, 0, /*verbose=*/false), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(MANAGER, BadDeviceIndexesAreInternalErrors) {
    build_device();
    make_clocks(1);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    const int lab = manager.adopt_lab(lab_of(registers({0})));
    const int vec = manager.add_atom_vec(registers({0}));
    const STATE before = STATE::of(manager);
    struct CASE {
        const char* name;
        std::function<void()> call;
    };
    // With two copies the valid indexes are 0 and 1, so 2 is the first one past the end. A bad
    // index throws and is not answered with false, and the state must be unchanged afterwards,
    // which means the index has to be checked before anything is modified.
    const CASE cases[] = {
        {"can_place_block", [&] { manager.can_place_block(lab, {0, 0}, /*hipi=*/false, 2, /*verbose=*/false); }},
        {"can_place_block hipi", [&] { manager.can_place_block(vec, {0, 0}, /*hipi=*/true, 2, /*verbose=*/false); }},
        {"can_place_block negative",
         [&] { manager.can_place_block(lab, {0, 0}, /*hipi=*/false, -1, /*verbose=*/false); }},
        {"place_block", [&] { manager.place_block(lab, {0, 0}, /*hipi=*/false, 2, /*verbose=*/false); }},
        {"place_blocks", [&] { manager.place_blocks({lab}, {{0, 0}}, /*hipi=*/false, 7, /*verbose=*/false); }},
        {"unplace_block", [&] { manager.unplace_block(lab, 2); }},
        {"unplace_all", [&] { manager.unplace_all(-1); }},
        {"get_blocks_at_location", [&] { manager.get_blocks_at_location(0, 0, 2); }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_STATE_UNCHANGED(before, manager);
    }
}

TEST_F(MANAGER, ErasingUnplacesFromTheCopyItSitsOn) {
    build_device(12);
    make_clocks(3);
    LCHIP_MANAGER manager;
    initialize(manager, 3);
    // With the cache on, removing a block must also drop the clock ids stored for it. The three
    // blocks sit on copies 1 and 2 and none on copy 0, so code that only looked at the first copy
    // would leave them behind.
    manager.set_use_block_clock_id_cache(true);
    const int a = manager.adopt_lab(lab_of(registers({0})));
    const int b = manager.adopt_lab(lab_of(registers({1})));
    const int c = manager.add_atom_vec(registers({2}));
    ASSERT_TRUE(manager.place_block(a, {0, 0}, /*hipi=*/false, 1, /*verbose=*/false));
    ASSERT_TRUE(manager.place_block(b, {0, 0}, /*hipi=*/false, 2, /*verbose=*/false));
    ASSERT_TRUE(manager.place_block(c, {1, 0}, /*hipi=*/false, 2, /*verbose=*/false));
    // erase_block and orphan_lab take no copy index; the manager has to find the copy from the
    // placement itself. Block b, at the same coordinates on copy 2, must survive the removal of a
    // from copy 1.
    manager.erase_block(a);
    EXPECT_TRUE(manager.get_blocks_at_location(0, 0, 1).empty());
    EXPECT_EQ(ids(manager.get_blocks_at_location(0, 0, 2)), std::vector<int>{b});
    LBLK_LAB orphan = manager.orphan_lab(b);
    EXPECT_TRUE(manager.get_blocks_at_location(0, 0, 2).empty());
    // clear_blocks unplaces from every copy, and the caches stay of one length.
    manager.clear_blocks();
    const auto& impl = LCHIP_MANAGER_ACCESS::impl(manager);
    // The two caches and the valid flags are separate arrays indexed by block id, so they have to
    // grow and shrink together. The ids 0, 1 and 2 are a, b and c, and none may still count as
    // cached on any copy.
    for (const LCHIP_DEVICE& device : impl.devices) {
        EXPECT_EQ(device.m_dedicated_clock_ids_cache.size(), device.m_clock_ids_cache_valid.size());
        EXPECT_EQ(device.m_data_clock_ids_cache.size(), device.m_clock_ids_cache_valid.size());
        for (int id = 0; id < 3; ++id) EXPECT_FALSE(device.clock_ids_cached(id));
    }
    EXPECT_TRUE(STATE::of(manager).placements.empty());
    const STATE cleared = STATE::of(manager);
    for (const auto& device : cleared.devices) {
        EXPECT_TRUE(device.blocks.empty());
        for (const auto& region : device.regions) EXPECT_EQ(region.count, 0);
    }
}

TEST_F(MANAGER, SwitchesAreStored) {
    build_device();
    LCHIP_MANAGER manager;
    EXPECT_TRUE(manager.require_legal());
    EXPECT_FALSE(manager.ignore_preplaced_core_atoms());
    manager.set_ignore_preplaced_core_atoms(true);
    EXPECT_TRUE(manager.ignore_preplaced_core_atoms());
    // This number is a static member, so the call affects every manager, unlike the two switches
    // above, which belong to one manager.
    LCHIP_MANAGER::set_num_hipi_per_lab(7);
    EXPECT_EQ(LCHIP_MANAGER::s_num_hipi_per_lab, 7);
}

// Pre-allocation: rowclocks that existing routing already uses are committed locked
// on the first record, so every copy starts with them and unplacing keeps them.
struct PREALLOCATION : LCHIP_MANAGER_FIXTURE {
    // Owned by the fixture; the design receives only the raw pointer, so the design has to go
    // first.
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;

    // ZHD_ROOT is one global object, so whatever design it still holds is dropped before a new one
    // is built. The device and clocks come next, because the routing needs the device's route_info
    // and the netlist. The routing is attached to the netlist before it is moved into the chip
    // entry.
    void SetUp() override {
        LCHIP_MANAGER_FIXTURE::SetUp();
        ZHD_ROOT::get().reset();
        build_device(6, 8, 4, "LLMLDLRL", 4, 2, 2);  // 6 rowclocks: each LAB clock is reached
        make_clocks(3);
        auto routed = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routed->attach_atom_netlist(netlist.get());
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(netlist.get(), std::move(routed), device.family);
        ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
        design.set_chip_db_entry(chip.get());
        design.add_partition("top", nullptr, netlist.get());
    }
    // The global root is reset before the base fixture is torn down, because its design holds
    // plain pointers to this test's netlist and chip entry.
    void TearDown() override {
        ZHD_ROOT::get().reset();
        LCHIP_MANAGER_FIXTURE::TearDown();
    }
    static int node_of(unsigned gid) { return int(dygr_node_of_gid(gid)); }
    // Clock 1 routed through the first rowclock of region 1 to both hipi clock muxes of the LAB at (5, 0).
    void route_clock_to_hipi_muxes() {
        CDB_RE_ROUTING_MODIFIER m(chip->get_routing(), "test");
        // Each call returns the node it added, which is the parent for the next, so the tree runs
        // from source to rowclock to tapoff. The muxes of all hipi sites then hang from the same
        // tapoff: two uses of the clock, but only one rowclock taken.
        const int source = m.insert_source(clocks[1]);
        const int rowclock = m.append_child(source, node_of(device.rowclock_regions[1].routing_gids[0]));
        const int tapoff = m.append_child(rowclock, node_of(device.tapoff(1, 5, 0)));
        const DEVICE_DESCRIPTION::LAB_SITE* lab = device.lab_at(5, 0);
        for (unsigned site : lab->hipi_sites)
            m.append_child(tapoff, node_of(HIPI::UTIL(device.device).get_hipi_clk_muxes(site).at(0)));
    }
    // An empty preserved partition "kept" under the top, with its own empty routing.
    void add_empty_preserved_partition() {
        ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
        // The routing keeps a plain pointer to the new netlist. Moving the unique_ptr afterwards
        // changes the owner but not the address, so the pointer stays valid.
        auto kept_netlist = std::make_unique<CDB_ATOM_NETLIST>();
        auto kept_routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        kept_routing->attach_atom_netlist(kept_netlist.get());
        add_preserved_partition(design, design.get_top_partition(), "kept", std::move(kept_netlist),
                                std::move(kept_routing));
    }
    void initialize_routed(LCHIP_MANAGER& manager, int copies, bool preallocate) {
        // Here preallocate comes before copies, the reverse of this helper's own parameters. A
        // bool and an int convert into each other silently, so swapping them would still compile.
        manager.initialize_devices(netlist.get(), chip->get_routing(), preallocate, copies,
                                   LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    }
};

TEST_F(PREALLOCATION, HipiPmuxUsesAreLockedInEveryCopy) {
    route_clock_to_hipi_muxes();
    // The same routing without pre-allocation counts nothing, which shows that the count below
    // comes from pre-allocation and not from the routing being passed in.
    LCHIP_MANAGER without;
    initialize_routed(without, 1, false);
    EXPECT_EQ(STATE::of(without).devices[0].regions[1].count, 0);

    LCHIP_MANAGER manager;
    initialize_routed(manager, 2, true);
    const STATE state = STATE::of(manager);
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(state.devices[size_t(d)].regions[1].count, 1) << d;
        // The index is the clock, 1. The two muxes are two locked uses of it, while the region
        // count above is 1, since count goes by distinct clocks and not by uses.
        EXPECT_EQ(state.devices[size_t(d)].regions[1].locked_usage[1], std::make_pair(2, 0)) << d;
    }
    // Placing and unplacing a LAB of the same clock leaves the locked use.
    const int lab = manager.adopt_lab(lab_of(registers({1, 2})));
    // The LAB brings clocks 1 and 2 to region 1. Clock 1 is already there through the locked uses,
    // so the count rises from 1 to 2 and not to 3. Unplacing must take away only the LAB's share
    // and leave clock 1 in place.
    ASSERT_TRUE(manager.place_block(lab, {5, 1}, /*hipi=*/false, 1, /*verbose=*/false));
    EXPECT_EQ(STATE::of(manager).devices[1].regions[1].count, 2);
    manager.unplace_block(lab, 1);
    EXPECT_TRUE(STATE::of(manager).devices == state.devices);
}

TEST_F(PREALLOCATION, PreservedPartitionStillPrecountsHipiPmuxes) {
    CFG_STORE::instance().set("lchip_support_for_bbic", "off");  // the hidden atoms are not the point here
    route_clock_to_hipi_muxes();
    add_empty_preserved_partition();
    LCHIP_MANAGER manager;
    initialize_routed(manager, 1, true);
    // Compare PreservedPartitionSkipsPlacedInputs below: with a preserved partition in the design
    // the placed inputs are left out, but the hipi muxes found in the routing are still counted.
    EXPECT_EQ(STATE::of(manager).devices[0].regions[1].count, 1);
}

// Placed registers: their clock inputs reach a rowclock of their region.
struct ROUTED_PREALLOCATION : PREALLOCATION {
    CDB_ATOM_NODE* placed_register(int clock, int x, int y) {
        CDB_ATOM_NODE* ff = registers({clock})[0];
        // Records the location in the netlist and does not go through the manager. Pre-allocation
        // reads it there, so the register has to be placed before initialize_routed is called.
        NETLIST_BUILDER(*netlist).place(ff, device.lab_at(x, y)->block);
        return ff;
    }
};

TEST_F(ROUTED_PREALLOCATION, PlacedInputsAreLockedInTheirRegion) {
    // Regions are 4 wide and 2 high, two to a row, so the region of a cell is x / 4 + 2 * (y / 2).
    // (1, 0) gives 0, and (5, 3) gives 1 + 2 * 1 = 3.
    placed_register(0, 1, 0);
    placed_register(2, 5, 3);
    LCHIP_MANAGER manager;
    initialize_routed(manager, 2, true);
    const STATE state = STATE::of(manager);
    for (const auto& d : state.devices) {
        EXPECT_EQ(d.regions[0].count, 1);
        EXPECT_EQ(d.regions[0].locked_usage[0], std::make_pair(1, 0));
        EXPECT_EQ(d.regions[3].count, 1);
        EXPECT_EQ(d.regions[3].locked_usage[2], std::make_pair(1, 0));
        EXPECT_EQ(d.regions[1].count + d.regions[2].count, 0);
    }
    LCHIP_MANAGER without;
    initialize_routed(without, 1, false);
    EXPECT_EQ(STATE::of(without).devices[0].regions[0].count, 0);
}

TEST_F(ROUTED_PREALLOCATION, IgnoringPreplacedCoreAtomsKeepsPeripheryAtoms) {
    placed_register(0, 1, 0);                                      // a core register
    placed_register(1, 5, 0)->traits().must_be_in_periphery = true;  // region 1
    placed_register(2, 1, 2)->traits().periphery_ff = true;          // region 2
    LCHIP_MANAGER manager;
    // Has to be set before initialize_routed, where the pre-allocation happens. It drops the core
    // register in region 0 only; either of the two periphery traits is enough for a register to be
    // counted still.
    manager.set_ignore_preplaced_core_atoms(true);
    initialize_routed(manager, 1, true);
    const STATE state = STATE::of(manager);
    EXPECT_EQ(state.devices[0].regions[0].count, 0);
    EXPECT_EQ(state.devices[0].regions[1].count, 1);
    EXPECT_EQ(state.devices[0].regions[2].count, 1);
}

TEST_F(ROUTED_PREALLOCATION, PreservedPartitionSkipsPlacedInputs) {
    placed_register(0, 1, 0);
    // This empty partition is what changes the result: the same register at (1, 0) is counted in
    // PlacedInputsAreLockedInTheirRegion, where the design has no preserved partition.
    add_empty_preserved_partition();
    CFG_STORE::instance().set("lchip_support_for_bbic", "off");
    LCHIP_MANAGER manager;
    initialize_routed(manager, 1, true);
    EXPECT_EQ(STATE::of(manager).devices[0].regions[0].count, 0);
}

TEST_F(ROUTED_PREALLOCATION, OverfullRegionStopsOnlyWithRequireLegalAndDebugMessages) {
    // Region 0 has 6 rowclocks: seven clocks used there overfill it.
    make_clocks(7);
    // Clocks 0 to 3 go to x 0 to 3 in row 0 and clocks 4 to 6 to x 0 to 2 in row 1. All seven
    // cells lie in region 0, with one register each.
    for (int c = 0; c < 7; ++c) placed_register(c, c % 4, c / 4);
    struct CASE {
        bool require_legal, debug_msg, stops;
    };
    // Only both settings together stop the run. In the other three cases initialization finishes
    // with 7 clocks counted in a region of 6, so an overfull region can exist after
    // initialize_devices without any exception.
    const CASE cases[] = {{true, false, false}, {false, true, false}, {false, false, false}, {true, true, true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string("require_legal ") + (c.require_legal ? "on" : "off") + ", debug_msg " +
                     (c.debug_msg ? "on" : "off"));
        CFG_STORE::instance().set("debug_msg", c.debug_msg ? "on" : "off");
        LCHIP_MANAGER manager;
        manager.set_require_legal(c.require_legal);
        take_lines();
        if (!c.stops) {
            initialize_routed(manager, 1, true);
            EXPECT_EQ(STATE::of(manager).devices[0].regions[0].count, 7);
            continue;
        }
        try {
            initialize_routed(manager, 1, true);
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, "preallocate_passes");
            EXPECT_EQ(e.path, "legality/lchip/lchip_manager");
        }
        const auto lines = take_lines();
        // The seventh clock overfills region 0 (counted at its low corner); the dump pass lists what is there.
        EXPECT_TRUE(has_line(lines, "*** Erroring out due to atom netlist violating rowclock check at (0,0) ***"));
        EXPECT_TRUE(has_line(lines, "*** See lchip_clock_regions.txt for more info ***"));
        // Only the start of the line is compared, since the atom id that follows is not fixed by
        // this test. rfind with position 0 can match only at the beginning.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Pre-allocated: Conflicting atom (id=", 0) == 0;
        }));
    }
}

TEST_F(MANAGER, PreallocationWithoutRoutingHoldsOnlyTheFreezeReservation) {
    build_device();
    make_clocks(2);
    LCHIP_MANAGER with, without;
    // The third argument asks for pre-allocation. With no routing to read, it must give the same
    // devices as a manager that did not ask.
    initialize(with, 1, true);
    initialize(without, 1, false);
    EXPECT_TRUE(STATE::of(with).devices == STATE::of(without).devices);
}

// ---------------------------------------------------------------------------
// Randomized differential test: place / unplace / place_blocks streams across two
// device copies against the model of the test support, which keeps its own block
// lists and recounts every region from scratch with the literal rules.

// With require_legal off the model places a refused block on top of the others
// when it is on the chip and the merged LAB passes the rules, as the manager does.
struct DIFFERENTIAL : LCHIP_MANAGER_FIXTURE {
    // Drives the manager and the model with the same random stream and compares them after each
    // step. It returns void because the ASSERT macros leave the function with a plain return.
    void run(unsigned seed, bool require_legal, bool cache = true);
};

TEST_F(DIFFERENTIAL, RandomStreamsMatchAModelThatRecountsFromScratch) { run(20261218, true); }
TEST_F(DIFFERENTIAL, RandomStreamsWithRequireLegalOffStackBlocksLikeTheModel) { run(7, false); }
// Without the clock-id cache every trial works the block's clock ids out afresh.
TEST_F(DIFFERENTIAL, RandomStreamsWithoutTheClockIdCache) { run(20261218, true, false); }
TEST_F(DIFFERENTIAL, RandomStreamsWithRequireLegalOffWithoutTheClockIdCache) { run(7, false, false); }

void DIFFERENTIAL::run(unsigned seed, bool require_legal, bool cache) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (cache ? ", clock-id cache on" : ", clock-id cache off"));
    std::mt19937 rng(seed);
    build_device(4, 12, 8, "LLMLDLRLLMLL", 4, 4);
    make_clocks(10);
    LCHIP_MANAGER manager;
    initialize(manager, 2);
    manager.set_use_block_clock_id_cache(cache);
    manager.set_require_legal(require_legal);
    LCHIP_MANAGER_MODEL model(manager);

    // The model files its blocks under the loop index, so the manager has to hand out the same ids
    // 0 to 39; the ASSERT on each id guards that. Kinds 0 to 2 make LABs and 3 to 5
    // single-register vectors. Ten clocks against 4 rowclocks per region make refusals common.
    for (int i = 0; i < 40; ++i) {
        const int kind = int(rng() % 6);
        if (kind <= 2) {
            std::vector<int> uses;
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) uses.push_back(int(rng() % 10));
            std::vector<CDB_ATOM_NODE*> atoms = registers(uses);
            // A third of the LABs also get a LUT that uses two clocks as data, which brings the
            // LAB line rules into play. A clock can be drawn more than once within one LAB.
            if (kind == 2) atoms.push_back(lut({int(rng() % 10), int(rng() % 10)}));
            LBLK_LAB lab = lab_of(atoms);
            std::optional<ZTL::BBOX<2, short>> box;
            if (rng() % 4 == 0) {
                box = ZTL::BBOX<2, short>(0, 0, 5, 7);
                lab.set_region_bbox_union({*box});
            }
            model.blocks[i] = model.block_of(atoms, true, DEV_ELEMENT_LAB, box);
            ASSERT_EQ(manager.adopt_lab(std::move(lab)), i);
        } else {
            // The two arrays run in parallel and are indexed by kind - 3, so an entry added to one
            // needs its partner in the other.
            const CDB_ATOM_KIND kinds[] = {CDB_ATOM_KIND::DSP_MAC, CDB_ATOM_KIND::RAM, CDB_ATOM_KIND::MLAB};
            const unsigned short sites[] = {DEV_ELEMENT_DSP, DEV_ELEMENT_RAM, DEV_ELEMENT_MLAB};
            const std::vector<CDB_ATOM_NODE*> atoms = registers({int(rng() % 10)}, kinds[kind - 3]);
            model.blocks[i] = model.block_of(atoms, false, sites[kind - 3]);
            ASSERT_EQ(manager.add_atom_vec(atoms), i);
        }
    }

    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Unplacing draws its copy at random too, so it often names an unplaced block or the wrong
        // copy, which must do nothing in both the manager and the model. Of ten operations five
        // place one block, three unplace one and two place a list.
        const int device = int(rng() % 2);
        const int op = int(rng() % 10);
        const int id = int(rng() % 40);
        // On a chip of 12 by 8 this gives x from -1 to 12 and y from -1 to 8, one step past each
        // edge, so the bounds check is exercised as well.
        const int x = int(rng() % 14) - 1, y = int(rng() % 10) - 1;
        if (op < 5) {
            // can_place is compared only for an unplaced block, and before either side changes.
            // Placing a block that is already placed is still tried below, where both sides have
            // to refuse.
            if (!model.placed.count(id)) {
                ASSERT_EQ(manager.can_place_block(id, {x, y}, /*hipi=*/false, device, /*verbose=*/false), model.can_place(id, x, y, device));
            }
            const bool answer = model.place(id, x, y, device, require_legal).first;
            ASSERT_EQ(manager.place_block(id, {x, y}, /*hipi=*/false, device, /*verbose=*/false), answer);
        } else if (op < 8) {
            manager.unplace_block(id, device);
            model.unplace(id, device);
        } else {
            std::vector<int> ids;
            std::vector<std::pair<int, int>> points;
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) {
                // Ids are drawn without regard to repeats or to blocks already placed, so many
                // lists fail partway and test the undoing of the blocks placed before the failure.
                ids.push_back(int(rng() % 40));
                points.emplace_back(int(rng() % 12), int(rng() % 8));
            }
            const bool all = model.place_blocks(ids, points, device, require_legal);
            ASSERT_EQ(manager.place_blocks(ids, points, false, device, false), all);
        }
        // Comparing after every step makes a failure point at the operation that caused it, and
        // the ASSERT ends the stream there, before later steps build on two states that no longer
        // agree.
        ASSERT_EQ(model.difference(manager), "");
    }
    if (!require_legal) {
        // Counts the cells that hold more than one block at the end. If it were zero, the run with
        // require_legal off could pass without having shown any stacking.
        size_t stacked = 0;
        for (const auto& lists : model.at)
            for (const auto& [loc, list] : lists) stacked += list.size() > 1;
        EXPECT_GT(stacked, 0u) << "the stream should stack some blocks";
    }
}

}  // namespace
