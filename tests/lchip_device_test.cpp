// LCHIP_DEVICE: block lists, hipi counts, set-up of its counter and the per-block
// clock-id cache.
#include <gtest/gtest.h>

#include "counter_test_access.h"
#include "lchip_manager_fixture.h"
#include "lchip_manager_impl.h"
#include "lchip_manager_state.h"

namespace {

// Each test builds the device first and then its records, because make() reads the grid size and
// the netlist when it is called. The location table belongs to the fixture and the records get
// only its address, so it has to outlive them.
struct DEVICE : LCHIP_MANAGER_FIXTURE {
    LCHIP_MANAGER::LOCATION_TABLE table;

    // A hipi_per_lab of 0 gives a record that keeps no hipi counts. The cap flag decides whether
    // the configured maximum limits the region capacities.
    LCHIP_DEVICE make(int hipi_per_lab = 0, bool cap = true) {
        return LCHIP_DEVICE(&table, device.width, device.height, netlist.get(), hipi_per_lab, cap,
                            LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    }
};

TEST_F(DEVICE, BlockListsRemoveBySwappingWithTheLast) {
    build_device();
    LCHIP_DEVICE record = make();
    record.add_block(1, 2, 3);
    record.add_block(2, 2, 3);
    record.add_block(3, 2, 3);
    // Removing the first entry of {1, 2, 3} moves the last one into its place, giving {3, 2}.
    // Callers therefore can't rely on the order in which blocks were added.
    record.remove_block(1, 2, 3);
    EXPECT_EQ(ids(record.get_blocks_at_location(2, 3)), (std::vector<int>{3, 2}));
    record.add_block(7, 0, 0);
    // Duplicates are kept as separate entries: after two adds, one removal still leaves a 7 in the
    // list.
    record.add_block(7, 0, 0);
    record.remove_block(7, 0, 0);
    EXPECT_EQ(ids(record.get_blocks_at_location(0, 0)), std::vector<int>{7});
    record.remove_block(7, 0, 0);
    EXPECT_TRUE(record.get_blocks_at_location(0, 0).empty());
    try {
        // The list is empty by now, so a further removal must raise the internal error instead of
        // passing silently.
        record.remove_block(7, 0, 0);
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Block not found in location");
        EXPECT_EQ(e.path, "legality/lchip/lchip_device");
    }
}

TEST_F(DEVICE, LocationsOffTheGridAreInternalErrors) {
    build_device();
    // A nonzero capacity makes the record keep hipi counts, so hipi_count has a table to look
    // into.
    LCHIP_DEVICE record = make(4);
    // Each pair leaves the grid on one side only, so every bound is tested by itself. With four
    // rows, an unchecked (0, 4) would become hipi element 0 * 4 + 4 = 4, which belongs to (1, 0).
    const std::pair<int, int> off[] = {{8, 0}, {-1, 0}, {0, 4}, {0, -1}};
    for (const auto& [x, y] : off) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_THROW(record.add_block(1, x, y), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(record.remove_block(1, x, y), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(record.remove_hipi_block(1, x, y, 1), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(record.get_blocks_at_location(x, y), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(record.hipi_count(x, y), MSG_INTERNAL_ERROR_EXCEPTION);
    }
}

TEST_F(DEVICE, HipiCountsExistOnlyWithACapacity) {
    build_device();
    LCHIP_DEVICE with = make(24);
    with.add_hipi_count(3, 1, 5);
    with.add_block(9, 3, 1);
    EXPECT_EQ(with.hipi_count(3, 1), 5);
    // With four rows this is element 3 * 4 + 1 = 13.
    EXPECT_EQ(with.m_hipi_count(3, 1), 5) << "element x * ny + y";
    // One call undoes both steps above: it takes the block off the list and subtracts its 5 from
    // the count.
    with.remove_hipi_block(9, 3, 1, 5);
    EXPECT_EQ(with.hipi_count(3, 1), 0);
    EXPECT_TRUE(with.get_blocks_at_location(3, 1).empty());

    LCHIP_DEVICE without = make(0);
    EXPECT_EQ(without.hipi_count(3, 1), 0);
    // Without a capacity, adding zero is accepted, while a nonzero amount is an internal error
    // because there is nowhere to keep it.
    without.add_hipi_count(3, 1, 0);
    EXPECT_THROW(without.add_hipi_count(3, 1, 2), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(DEVICE, InitializeLoadsRegionsCapacitiesAndFreezes) {
    build_device(7);
    make_clocks(2);
    LCHIP_DEVICE record = make();
    // Construction already gives the counter its number of clocks, but only initialize() loads the
    // regions and freezes it.
    EXPECT_FALSE(record.m_counter.frozen());
    EXPECT_EQ(record.m_counter.get_num_global_signals(), 2);
    record.initialize();
    EXPECT_TRUE(record.m_initialized);
    EXPECT_TRUE(record.m_counter.frozen());
    // An assertion that ends the test here keeps the loop below from asking for regions that do
    // not exist.
    ASSERT_EQ(record.m_clock_region_lookup.num_clock_region_ids(), 4);
    for (short r = 0; r < 4; ++r) EXPECT_EQ(record.m_counter.get_count_and_capacity(r).second, 7);
    // A second set-up of a frozen record reloads the regions but does not freeze again.
    const auto before = LCHIP_CRC_TEST_ACCESS::regions(record.m_counter).size();
    record.initialize();
    // Reloading replaces the regions; appending them would make this list longer.
    EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(record.m_counter).size(), before);
}

TEST_F(DEVICE, UncappedCapacityIsExact) {
    build_device(12);
    // The maximum must be set before the records are made and initialized. With 12 per region, the
    // capped record gets min(12, 5) = 5 and the exact one keeps 12.
    CFG_STORE::instance().set("lchip_rowclock_region_max_capacity", "5");
    make_clocks(1);
    LCHIP_DEVICE capped = make(0, true);
    capped.initialize();
    LCHIP_DEVICE exact = make(0, false);
    exact.initialize();
    EXPECT_EQ(capped.m_counter.get_count_and_capacity(short(0)).second, 5);
    EXPECT_EQ(exact.m_counter.get_count_and_capacity(short(0)).second, 12);
}

TEST_F(DEVICE, CopiesShareTheTableButNothingElse) {
    build_device();
    make_clocks(2);
    LCHIP_DEVICE record = make();
    record.initialize();
    LCHIP_DEVICE copy(record);
    EXPECT_EQ(copy.m_location_table, &table);
    copy.add_block(4, 1, 1);
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS data;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS dedicated;
    dedicated.push_back({0, -1});
    // The commit inside the assertion is the step under test: it changes the copy's counter, and
    // the checks below show the original still at 0.
    ASSERT_TRUE(copy.m_counter.commit(data, dedicated, 1, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false));
    EXPECT_TRUE(record.get_blocks_at_location(1, 1).empty());
    EXPECT_EQ(record.m_counter.get_count(1, 1), 0);
    EXPECT_EQ(copy.m_counter.get_count(1, 1), 1);
    LCHIP_DEVICE moved(std::move(copy));
    EXPECT_EQ(ids(moved.get_blocks_at_location(1, 1)), std::vector<int>{4});
    EXPECT_EQ(moved.m_counter.get_count(1, 1), 1);
}

TEST_F(DEVICE, ClockIdCacheFillsOnceWhenOn) {
    build_device(12);
    make_clocks(3);
    std::vector<CDB_ATOM_NODE*> atoms = registers({0, 1});
    // A block may have empty atom slots, so collecting clock ids has to step over null entries.
    atoms.push_back(nullptr);
    atoms.push_back(lut({2}));
    LCHIP_MANAGER manager;
    initialize(manager);
    const int id = manager.add_atom_vec(atoms);
    const int empty = manager.add_atom_vec({});
    LCHIP_DEVICE& record = LCHIP_MANAGER_ACCESS::impl(manager).devices[0];

    // Off: every request computes afresh, so a changed netlist shows at once.
    EXPECT_EQ(record.get_dedicated_clock_ids_of_block(id, manager).size(), 2u);
    EXPECT_FALSE(record.get_data_clock_ids_of_block(id, manager).empty());
    EXPECT_FALSE(record.clock_ids_cached(id));
    // Even with the cache off, a request grows it to reach the block's id, but leaves the entry
    // marked as not valid.
    EXPECT_EQ(record.clock_ids_cache_size(), size_t(id) + 1);
    // Cutting the second register's clock leaves one dedicated clock out of two, which the next
    // request must report.
    netlist->disconnect(atoms[1]->get_input_term_by_type(DB_PORT_CLK));
    EXPECT_EQ(record.get_dedicated_clock_ids_of_block(id, manager).size(), 1u);
    EXPECT_TRUE(record.get_dedicated_clock_ids_of_block(empty, manager).empty());
    EXPECT_TRUE(record.get_data_clock_ids_of_block(empty, manager).empty());

    // On: the first request fills the entry, later ones reuse it until it is dropped.
    manager.set_use_block_clock_id_cache(true);
    EXPECT_EQ(record.get_dedicated_clock_ids_of_block(id, manager).size(), 1u);
    EXPECT_TRUE(record.clock_ids_cached(id));
    // The clock is connected again behind the cache's back. The stored answer stays at 1 until the
    // entry is invalidated, so whoever changes a block's clocks must drop its entry.
    NETLIST_BUILDER(*netlist).clock(clocks[1], atoms[1]);
    EXPECT_EQ(record.get_dedicated_clock_ids_of_block(id, manager).size(), 1u) << "the stored lists";
    record.invalidate_clock_ids_of_block(id);
    EXPECT_EQ(record.get_dedicated_clock_ids_of_block(id, manager).size(), 2u);
    record.invalidate_all_clock_ids();
    EXPECT_FALSE(record.clock_ids_cached(id));
    record.invalidate_clock_ids_of_block(1000);  // beyond the cache: nothing
    // The lists, the summaries and the valid flags are parallel vectors indexed by block id, so
    // they must grow together.
    EXPECT_EQ(record.m_dedicated_clock_ids_cache.size(), record.m_clock_ids_cache_valid.size());
    EXPECT_EQ(record.m_data_clock_ids_cache.size(), record.m_clock_ids_cache_valid.size());
    EXPECT_EQ(record.m_summary_cache.size(), record.m_clock_ids_cache_valid.size());
    // A negative id is caught as an internal error, whereas an id past the manager's blocks ends
    // in std::out_of_range.
    EXPECT_THROW(record.get_data_clock_ids_of_block(-1, manager), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(record.get_data_clock_ids_of_block(99, manager), std::out_of_range);
}

}  // namespace
