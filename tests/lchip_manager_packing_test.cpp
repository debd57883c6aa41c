/*
 * Tests how a manager packs atoms into rowclock regions, counts the clocks of its blocks, rejects
 * bad ids, lists placed signals and writes dumps. A packing case gives an anchor atom a list of
 * constraint boxes, packs another atom against it, then reads the region counts back. Where a
 * result needs an independent reference, the manager gets two device copies: copy 0 goes through
 * the public calls, while the same steps are made by hand on the counter of copy 1. Blocks are
 * added before the manager is initialized, and placing or packing comes after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lchip_manager_fixture.h"
#include "lchip_manager_impl.h"
#include "read_file.h"

namespace {

using BOX = LBLK_REGION_BOX;
using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// The fixture's 8 x 4 device with four rowclock regions of 4 x 2 and three
// rowclocks each (capacity 3), clocks 0..11 numbered in order.
struct PackingTest : LCHIP_MANAGER_FIXTURE {
    // The random test draws clock ids below this bound, so each drawn id has a clock made in
    // SetUp.
    static constexpr int CLOCKS = 12;

    void SetUp() override {
        LCHIP_MANAGER_FIXTURE::SetUp();
        build_device();
        make_clocks(CLOCKS);
    }

    // Reaches behind the public interface to the counter of one copy, which lets a test commit by
    // hand or read per-clock uses.
    LCHIP_DEVICE& copy(LCHIP_MANAGER& m, int device) { return LCHIP_MANAGER_ACCESS::impl(m).devices[size_t(device)]; }

    // An anchor whose region constraint is the given boxes.
    CDB_ATOM_NODE* anchor(const std::vector<BOX>& boxes) {
        // Each call makes a new atom, so constraints never pile up between cases. An empty list
        // leaves the atom unconstrained.
        CDB_ATOM_NODE* a = plain(CDB_ATOM_KIND::LAB_FF);
        for (const BOX& b : boxes) a->traits().region_constraint.push_back(b);
        return a;
    }
    // The count of every region of one copy, and its per-clock uses.
    std::vector<int> counts(LCHIP_MANAGER& m, int device) {
        // Only the first half of each pair, the count, is kept; the capacity is checked in the
        // layout test.
        std::vector<int> result;
        for (short r = 0; r < m.num_clock_region_ids(device); ++r) result.push_back(m.get_count_and_capacity(r, device).first);
        return result;
    }
    // Finer than counts(): two states with equal region totals can still differ in how often each
    // clock is used.
    std::vector<std::vector<int>> signal_counts(LCHIP_MANAGER& m, int device) {
        std::vector<std::vector<int>> result;
        for (short r = 0; r < m.num_clock_region_ids(device); ++r)
            result.push_back(copy(m, device).m_counter.get_signal_counts_in_rowclock_region(r));
        return result;
    }
};

TEST_F(PackingTest, DeviceLayoutTheCasesRelyOn) {
    LCHIP_MANAGER m;
    initialize(m);
    ASSERT_EQ(m.num_clock_region_ids(0), 4);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(m.get_clock_region_id(x, y, 0), device.rowclock_region_at(x, y)) << x << "," << y;
    for (short r = 0; r < 4; ++r) {
        // Values no region has, so an output the call fails to write makes the comparison below
        // fail.
        int xmin = -9, ymin = -9, xmax = -9, ymax = -9;
        m.get_clock_region_size(r, &xmin, &ymin, &xmax, &ymax, 0);
        const DEVICE_RECT& box = device.rowclock_regions[size_t(r)].box;
        EXPECT_EQ((DEVICE_RECT{xmin, ymin, xmax, ymax}), box) << r;
        EXPECT_EQ(m.get_count_and_capacity(r, 0), std::make_pair(0, 3)) << r;
    }
    // Valid region ids are 0 to 3. A bad one raises std::out_of_range, unlike a bad device number,
    // which is an internal error.
    EXPECT_THROW(m.get_count_and_capacity(-1, 0), std::out_of_range);
    EXPECT_THROW(m.get_count_and_capacity(4, 0), std::out_of_range);
}

// Which constraint box lists name one clock region. An atom of four clocks
// overfills any region (capacity 3), so can_pack_atoms answers false exactly
// when the counter is asked, that is when the list names a region.
TEST_F(PackingTest, RegionOfBoxListDecidesWhetherTheCounterIsAsked) {
    LCHIP_MANAGER m;
    initialize(m);
    // Regions are 4 wide, so x = 0 and x = 4 must fall into different ones; the cases that cross a
    // border depend on it.
    const short r0 = m.get_clock_region_id(0, 0, 0), r1 = m.get_clock_region_id(4, 0, 0);
    ASSERT_NE(r0, r1);
    CDB_ATOM_NODE* wide = lut({0, 1, 2, 3});
    struct CASE {
        const char* name;
        std::vector<BOX> boxes;
        bool region_found;
    };
    // Boxes are given as low x, low y, high x, high y, all inclusive. On the 8 x 4 grid the last
    // valid location is (7, 3), so a high x of 8 or a high y of 4 is off by one. A box with y from
    // 1 to 2 crosses into the next row of regions. A box whose low corner exceeds its high corner
    // is invalid and adds nothing to the union.
    const std::vector<CASE> cases = {
        {"no constraint (the whole device)", {}, false},
        {"one box inside region 0", {BOX(0, 0, 1, 1)}, true},
        {"a whole region", {BOX(0, 0, 3, 1)}, true},
        {"a single location in the last region", {BOX(7, 3, 7, 3)}, true},
        {"a box across regions 0 and 1", {BOX(2, 0, 5, 1)}, false},
        {"a box across regions 0 and 2", {BOX(0, 1, 1, 2)}, false},
        {"two boxes in region 0", {BOX(0, 0, 0, 0), BOX(3, 1, 3, 1)}, true},
        {"boxes in regions 0 and 1", {BOX(0, 0, 0, 0), BOX(4, 0, 4, 0)}, false},
        {"negative low x", {BOX(-1, 0, 1, 1)}, false},
        {"negative low y", {BOX(0, -1, 1, 1)}, false},
        {"high x at the grid width", {BOX(6, 0, 8, 1)}, false},
        {"high y at the grid height", {BOX(4, 2, 5, 4)}, false},
        {"an invalid box is ignored by the union", {BOX(5, 5, 4, 4), BOX(4, 2, 5, 3)}, true},
        {"an invalid first box off the chip", {BOX(-5, -5, -9, -9), BOX(1, 0, 2, 1)}, true},
        {"only invalid boxes", {BOX(5, 5, 4, 4), BOX(1, 1, 0, 0)}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CDB_ATOM_NODE* a = anchor(c.boxes);
        // Finding no single region means the packing is allowed without a capacity check, so the
        // expected answer is the negation.
        EXPECT_EQ(m.can_pack_atoms(wide, a, 0), !c.region_found);
        EXPECT_EQ(m.pack_atoms(wide, a, 0), !c.region_found);
        EXPECT_EQ(counts(m, 0), std::vector<int>(4, 0));  // a region never takes four clocks
    }
}

TEST_F(PackingTest, AtomWithoutGlobalInputsPacksAnywhereAndCommitsNothing) {
    LCHIP_MANAGER m;
    initialize(m);
    CDB_ATOM_NODE* bare = plain(CDB_ATOM_KIND::LAB_FF);
    // The second list names region 0, so the result has to come from the atom's lack of clocks and
    // not from a missing region.
    for (const std::vector<BOX>& boxes : {std::vector<BOX>{}, std::vector<BOX>{BOX(0, 0, 1, 1)}}) {
        CDB_ATOM_NODE* a = anchor(boxes);
        EXPECT_TRUE(m.can_pack_atoms(bare, a, 0));
        EXPECT_TRUE(m.pack_atoms(bare, a, 0));
    }
    EXPECT_EQ(counts(m, 0), std::vector<int>(4, 0));
}

// Every signal of the packed atom counts as a dedicated use: data ids c become
// (c, -1) ahead of the atom's dedicated pairs. Copy 1 gets that merged list
// committed directly; both copies must end with the same counts and uses.
TEST_F(PackingTest, PackedSignalsAreTheMergedDedicatedList) {
    LCHIP_MANAGER m;
    initialize(m, 2);
    struct CASE {
        const char* name;
        CDB_ATOM_NODE* atom;
        std::vector<int> clocks;  // the clocks of the merged list, in order, repeats collapsed
    };
    // The cases build on each other: clocks 3 and 5 stay in the region when the last one arrives,
    // and that one is expected to be refused. Its list keeps the second 1 because only
    // neighbouring repeats are collapsed.
    const std::vector<CASE> cases = {
        {"data ids of clock 3 only", lut({3, 3}), {3}},
        {"a register on clock 5", registers({5})[0], {5}},
        {"data ids 1, 2, 1", lut({1, 2, 1}), {1, 2, 1}},
    };
    const int x = 4, y = 2;
    // The low corner of this box is (4, 2), the same point at which the reference commits on copy
    // 1, so both copies charge one region.
    CDB_ATOM_NODE* a = anchor({BOX(x, y, 5, 3)});
    // Stays empty, since all data ids are moved into the merged list.
    const COUNTER::DATA_CLOCK_IDS no_data;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated, merged;
        copy(m, 0).m_counter.calculate_clock_ids_for_atom(data, dedicated, c.atom, false);
        // Data ids go first and dedicated pairs after them; the order matters for the comparison
        // with the expected clocks.
        for (int d : data) merged.push_back({d, -1});
        for (const auto& p : dedicated) merged.push_back(p);
        std::vector<int> merged_clocks;
        for (const auto& [clock, partition] : merged) {
            EXPECT_EQ(partition, -1);
            if (merged_clocks.empty() || merged_clocks.back() != clock) merged_clocks.push_back(clock);
        }
        EXPECT_EQ(merged_clocks, c.clocks);
        // Asked before anything is committed in this round, so the reference and the manager judge
        // the same state.
        const bool reference = copy(m, 1).m_counter.can_commit(no_data, merged, x, y, nullptr, nullptr, false);
        // Has to precede pack_atoms, which changes the counts the question depends on.
        EXPECT_EQ(m.can_pack_atoms(c.atom, a, 0), reference);
        EXPECT_EQ(m.pack_atoms(c.atom, a, 0), reference);
        // A refused list is committed on neither copy, which keeps the two comparable for the next
        // case.
        if (reference)
            copy(m, 1).m_counter.commit(no_data, merged, x, y, nullptr, nullptr, /*lock=*/false, /*report=*/false);
        EXPECT_EQ(counts(m, 0), counts(m, 1));
        EXPECT_EQ(signal_counts(m, 0), signal_counts(m, 1));
    }
    // Clocks 3 and 5 fit; 1 and 2 on top would need four rowclocks of three.
    EXPECT_EQ(m.get_count_and_capacity(m.get_clock_region_id(x, y, 0), 0), std::make_pair(2, 3));
}

TEST_F(PackingTest, PackingThatWouldOverfillTheRegionIsRefusedAndChangesNothing) {
    LCHIP_MANAGER m;
    initialize(m);
    CDB_ATOM_NODE* a = anchor({BOX(0, 0, 3, 1)});
    const short region = m.get_clock_region_id(0, 0, 0);
    EXPECT_TRUE(m.pack_atoms(lut({0, 1}), a, 0));
    EXPECT_EQ(m.get_count_and_capacity(region, 0), std::make_pair(2, 3));
    // Taken after the first packing, so the later comparison shows that the refused attempt left
    // no partial uses behind.
    const auto before = signal_counts(m, 0);
    CDB_ATOM_NODE* two_more = lut({2, 3});
    // The region holds 2 clocks and the atom brings 2 new ones: 4 exceeds the capacity of 3,
    // although either clock alone would fit.
    EXPECT_FALSE(m.can_pack_atoms(two_more, a, 0));
    EXPECT_FALSE(m.pack_atoms(two_more, a, 0));
    EXPECT_EQ(m.get_count_and_capacity(region, 0), std::make_pair(2, 3));
    EXPECT_EQ(signal_counts(m, 0), before);
    // Clocks the region already carries still pack; one more new clock fills it.
    EXPECT_TRUE(m.pack_atoms(lut({1, 0}), a, 0));
    // Clock 2 was part of the refused pair above. It fits now because it comes alone, raising the
    // count from 2 to 3.
    EXPECT_TRUE(m.pack_atoms(lut({2}), a, 0));
    EXPECT_EQ(m.get_count_and_capacity(region, 0), std::make_pair(3, 3));
    // The region is full, so a single new clock is enough for a refusal.
    EXPECT_FALSE(m.pack_atoms(lut({4}), a, 0));
    EXPECT_EQ(m.get_count_and_capacity(region, 0), std::make_pair(3, 3));
}

TEST_F(PackingTest, PackingIsChargedAtTheFirstValidBoxOfTheAnchor) {
    LCHIP_MANAGER m;
    initialize(m);
    // The first box is invalid and off the chip, so the charge must land at (4, 0), the low corner
    // of the second.
    EXPECT_TRUE(m.pack_atoms(lut({0, 1}), anchor({BOX(-5, -5, -9, -9), BOX(4, 0, 5, 1)}), 0));
    // Comparing all four regions also proves that nothing was charged elsewhere.
    std::vector<int> expected(4, 0);
    expected[size_t(m.get_clock_region_id(4, 0, 0))] = 2;
    EXPECT_EQ(counts(m, 0), expected);
}

// Randomized: a sequence of pack_atoms on copy 0 against the literal steps on
// copy 1 (merged list, region test, commit, take back an overfill), compared
// after every step.
TEST_F(PackingTest, RandomPackingMatchesTheLiteralSteps) {
    // A fixed seed repeats the same sequence in each run, and the trace prints it with the step,
    // so a failure can be replayed.
    const unsigned seed = 20261218;
    std::mt19937 random(seed);
    LCHIP_MANAGER m;
    initialize(m, 2);
    const COUNTER::DATA_CLOCK_IDS no_data;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        std::vector<int> clock_ids;
        // Draws 0 to 3 ids, with repeats possible. Zero ids gives an atom without clocks, which
        // must pack anywhere.
        for (int n = int(random() % 4); n > 0; --n) clock_ids.push_back(int(random() % CLOCKS));
        // About one atom in three is a register using the first drawn id; the others are luts. The
        // emptiness test protects the access to clock_ids[0].
        CDB_ATOM_NODE* atom = random() % 3 == 0 && !clock_ids.empty() ? registers({clock_ids[0]})[0] : lut(clock_ids);
        // x0 runs from -1 to 8 and y0 from -1 to 4, so some boxes start just outside the grid on
        // each side.
        const int x0 = int(random() % 10) - 1, y0 = int(random() % 6) - 1;
        // Boxes are 1 to 3 wide and 1 to 2 high. With x0 = 3 and a width of 2, for example, the
        // box covers x 3 to 4 and crosses a region border.
        const BOX box(short(x0), short(y0), short(x0 + int(random() % 3)), short(y0 + int(random() % 2)));
        CDB_ATOM_NODE* a = anchor({box});

        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated, merged;
        copy(m, 1).m_counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
        for (int d : data) merged.push_back({d, -1});
        for (const auto& p : dedicated) merged.push_back(p);
        const bool inside = box.m_min_point[0] >= 0 && box.m_min_point[1] >= 0 && box.m_max_point[0] < 8 &&
                            box.m_max_point[1] < 4;
        // The inside test comes first so that the device is not asked about locations off the
        // grid. Regions are rectangles, so if two opposite corners share a region, the whole box
        // lies in it.
        const bool one_region = inside && device.rowclock_region_at(box.m_min_point[0], box.m_min_point[1]) ==
                                              device.rowclock_region_at(box.m_max_point[0], box.m_max_point[1]);
        // Stays true when the atom has no clocks or the box names no single region: such a packing
        // succeeds and commits nothing.
        bool expected = true;
        if (!merged.empty() && one_region) {
            LCHIP_DEVICE& ref = copy(m, 1);
            const int x = box.m_min_point[0], y = box.m_min_point[1];
            int count = 0, capacity = 0;
            // A successful commit may still leave the region overfull, so the returned count has
            // to be compared with the capacity afterwards.
            expected = ref.m_counter.commit(no_data, merged, x, y, &count, &capacity, /*lock=*/false, /*report=*/false);
            if (expected && count > capacity) {
                // Takes back exactly the list just committed, at the same point. With 2 clocks
                // present and 2 new ones the count would be 4 of 3, and this returns it to 2.
                ref.m_counter.uncommit(no_data, merged, x, y, nullptr, nullptr, false);
                expected = false;
            }
        }
        // These are assertions because once the copies differ, each later step would only report
        // the same divergence again.
        ASSERT_EQ(m.pack_atoms(atom, a, 0), expected);
        ASSERT_EQ(counts(m, 0), counts(m, 1));
        ASSERT_EQ(signal_counts(m, 0), signal_counts(m, 1));
    }
}

// ---- signal counts of blocks ----

TEST_F(PackingTest, SignalCountsOfBlocks) {
    LCHIP_MANAGER m;
    // The expected pair holds the distinct dedicated clocks first and the distinct data clocks
    // second. Registers on 4 and 4 with a lut on 7, 7, 8 give {1, 2}.
    struct CASE {
        const char* name;
        std::vector<int> register_clocks;
        std::vector<std::vector<int>> luts;
        std::pair<int, int> unique;
    };
    const std::vector<CASE> cases = {
        {"dedicated 4, 4 and data 7, 7, 8", {4, 4}, {{7, 7, 8}}, {1, 2}},
        {"three registers of three clocks", {1, 2, 3}, {}, {3, 0}},
        {"no atoms", {}, {}, {0, 0}},
        {"one data use", {}, {{5}}, {0, 1}},
        {"repeats across atoms", {0, 0, 1}, {{2}, {2, 3}}, {2, 2}},
    };
    std::vector<int> ids;
    std::vector<std::vector<CDB_ATOM_NODE*>> atoms_of;
    for (const CASE& c : cases) {
        std::vector<CDB_ATOM_NODE*> atoms = registers(c.register_clocks);
        for (const auto& l : c.luts) atoms.push_back(lut(l));
        // Cases alternate between the two ways of adding a block: even positions go in as a lab
        // copy, odd ones as a plain atom vector. Both must be counted by the same rules.
        ids.push_back(ids.size() % 2 ? m.add_atom_vec(atoms) : m.add_lab_copy(lab_of(atoms)));
        // Kept so that the reference lists can be computed from the same atoms after
        // initialization.
        atoms_of.push_back(atoms);
    }
    initialize(m);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The lists as the counter gives them atom by atom.
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated;
        // The lists are not cleared between atoms, so they gather the whole block in atom order.
        for (const CDB_ATOM_NODE* atom : atoms_of[i])
            copy(m, 0).m_counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
        // These are list lengths, so a clock used by two atoms counts twice here and once in the
        // unique counts below.
        EXPECT_EQ(m.get_num_global_signals_for_block(ids[i], 0), std::make_pair(int(dedicated.size()), int(data.size())));
        EXPECT_EQ(m.get_num_unique_global_signals_for_block(ids[i], 0), cases[i].unique);
        const auto [driver_dedicated, driver_data] = m.get_clock_driver_ids(ids[i], 0);
        using PAIRS = std::vector<std::pair<int, int>>;
        // Both sides are copied into plain vectors, so contents and order are compared whatever
        // container the manager returns.
        EXPECT_EQ(PAIRS(driver_dedicated.begin(), driver_dedicated.end()), PAIRS(dedicated.begin(), dedicated.end()));
        EXPECT_EQ(std::vector<int>(driver_data.begin(), driver_data.end()), std::vector<int>(data.begin(), data.end()));
    }
}

TEST_F(PackingTest, BadDeviceAndBlockIdsAreInternalErrors) {
    LCHIP_MANAGER m;
    // The only block in the manager, so id + 1 is the first id not handed out.
    const int id = m.add_atom_vec(registers({1}));
    initialize(m);
    struct CASE {
        const char* name;
        std::function<void()> call;
        const char* condition;
    };
    // Atom and anchor are valid, so the device number is the only thing wrong in the packing
    // calls.
    CDB_ATOM_NODE* atom = lut({1});
    CDB_ATOM_NODE* a = anchor({BOX(0, 0, 1, 1)});
    // The error carries the text of the failed condition, so these strings must match it character
    // by character. Calls that take a block id test both bounds of the device.
    const char* device_text = "0 <= device && device < m_impl->devices.size()";
    const char* id_text = "0 <= id && id < m_impl->next_id";
    // This text has no lower bound, yet device -1 must fail it too: compared with an unsigned
    // size, -1 converts to a huge value.
    const char* short_device_text = "device < m_impl->devices.size()";
    const std::vector<CASE> cases = {
        {"signal counts, device 1", [&] { m.get_num_global_signals_for_block(id, 1); }, device_text},
        {"signal counts, device -1", [&] { m.get_num_global_signals_for_block(id, -1); }, device_text},
        {"unique counts, device 1", [&] { m.get_num_unique_global_signals_for_block(id, 1); }, device_text},
        {"signal counts, id -1", [&] { m.get_num_global_signals_for_block(-1, 0); }, id_text},
        {"unique counts, id next", [&] { m.get_num_unique_global_signals_for_block(id + 1, 0); }, id_text},
        {"clock drivers, id next", [&] { m.get_clock_driver_ids(id + 1, 0); }, id_text},
        {"clock drivers, device 1", [&] { m.get_clock_driver_ids(id, 1); }, device_text},
        {"can pack, device 1", [&] { m.can_pack_atoms(atom, a, 1); }, short_device_text},
        {"pack, device -1", [&] { m.pack_atoms(atom, a, -1); }, short_device_text},
        {"placed oterms, device 1", [&] { m.get_placed_global_oterms(1); }, short_device_text},
        {"region count, device 1", [&] { m.num_clock_region_ids(1); }, short_device_text},
        {"region id, device 1", [&] { m.get_clock_region_id(0, 0, 1); }, short_device_text},
        {"region size, device 1",
         [&] {
             int v[4];
             m.get_clock_region_size(0, &v[0], &v[1], &v[2], &v[3], 1);
         },
         short_device_text},
        {"count and capacity, device 1", [&] { m.get_count_and_capacity(0, 1); }, short_device_text},
        {"dump, device 1", [&] { m.lchip_crpc_dump("never", 0, 1); }, short_device_text},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call returned, which would mean that the bad id was accepted.
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.condition);
            EXPECT_EQ(e.path, "legality/lchip/lchip_manager");
        }
    }
    // The rejected calls, including both packing attempts, must leave the one valid copy
    // untouched.
    EXPECT_EQ(counts(m, 0), std::vector<int>(4, 0));
}

// ---- placed signals and dumps ----

TEST_F(PackingTest, PlacedGlobalOtermsPerRegion) {
    LCHIP_MANAGER m;
    const int lab = m.add_lab_copy(lab_of(registers({0, 1})));
    initialize(m);
    std::vector<std::vector<const CDB_ATOM_OTERM*>> oterms = m.get_placed_global_oterms(0);
    // One list per region, empty ones included. This is an assertion because the lists are indexed
    // by region below.
    ASSERT_EQ(oterms.size(), 4u);
    for (const auto& list : oterms) EXPECT_TRUE(list.empty());
    // Location (5, 2) lies in the region covering x 4 to 7 and y 2 to 3, so only that region's
    // list may fill.
    ASSERT_TRUE(m.place_block(lab, {5, 2}, /*hipi=*/false, 0, /*verbose=*/false));
    // Fetched again because the vector obtained earlier is a snapshot that the placement does not
    // update.
    oterms = m.get_placed_global_oterms(0);
    const short region = m.get_clock_region_id(5, 2, 0);
    for (short r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const std::vector<const CDB_ATOM_OTERM*> expected =
            r == region ? std::vector<const CDB_ATOM_OTERM*>{clocks[0], clocks[1]} : std::vector<const CDB_ATOM_OTERM*>{};
        EXPECT_EQ(oterms[size_t(r)], expected);
        // The manager's answer must also equal what the counter of that copy reports for the
        // region.
        EXPECT_EQ(oterms[size_t(r)], copy(m, 0).m_counter.get_global_oterms(r));
    }
}

TEST_F(PackingTest, DumpWritesThePlacementAndNetlistFilesOfOneCopy) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "lchip_manager_packing_dump";
    // Clears leftovers of an interrupted run, which could otherwise satisfy the existence checks.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Saved because the dump names are relative: the test moves into its own directory and has to
    // return afterwards.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    LCHIP_MANAGER m;
    const int lab = m.add_lab_copy(lab_of(registers({2, 3})));
    initialize(m, 2);
    // Only copy 1 receives the block. Copy 0 stays empty, which makes the dumps of the two copies
    // distinguishable.
    ASSERT_TRUE(m.place_block(lab, {1, 1}, /*hipi=*/false, 1, /*verbose=*/false));
    // Drops earlier messages, so the line looked for below can only come from a dump.
    MSG_CHANNEL::instance().clear_lines();
    struct CASE {
        std::string prefix;
        int n, device;
        std::string placement, netlist;
    };
    // The number is appended after an underscore with its sign kept, so -2 gives "run_-2.txt". The
    // netlist file puts "_netlist" between prefix and number. Two cases share a prefix and differ
    // in number, so neither overwrites the other.
    const CASE cases[] = {
        {"run", 3, 0, "run_3.txt", "run_netlist_3.txt"},
        {"run", -2, 1, "run_-2.txt", "run_netlist_-2.txt"},
        {"sub_dir_less", 0, 1, "sub_dir_less_0.txt", "sub_dir_less_netlist_0.txt"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.placement);
        m.lchip_crpc_dump(c.prefix, c.n, c.device);
        ASSERT_TRUE(std::filesystem::exists(c.placement));
        ASSERT_TRUE(std::filesystem::exists(c.netlist));
        // The counter of the same copy writes the reference files, which are overwritten in each
        // round.
        copy(m, c.device).m_counter.dump_placement_to_file("expected_placement.txt", false);
        copy(m, c.device).m_counter.dump_atom_netlist_to_file("expected_netlist.txt");
        EXPECT_EQ(read_file(c.placement), read_file("expected_placement.txt"));
        EXPECT_EQ(read_file(c.netlist), read_file("expected_netlist.txt"));
        // Without this, two empty files would pass the equality check above.
        EXPECT_FALSE(read_file(c.placement).empty());
        // The message names the placement file only, not the netlist file.
        EXPECT_TRUE(has_line(take_lines(), "LCHIP_MANAGER::lchip_crpc_dump to \"" + c.placement + "\""));
    }
    // The two copies differ, and so do their dumps.
    EXPECT_NE(read_file("run_3.txt"), read_file("run_-2.txt"));

    // The process must leave the directory before it is removed, since some platforms refuse to
    // delete the current one.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

}  // namespace
