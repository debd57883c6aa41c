// The hipi manager's data model: usage lists, the conflict record, the P-mux,
// P-mux pair and LAB clock records, and the manager state they live in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "device_builder.h"
#include "lblk_lab.h"
#include "hipi_manager_state.h"
#include "lchip_hipi_manager_impl.h"
#include "msg.h"
#include "netlist_builder.h"

namespace {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using SIGNAL = LCHIP_HIPI_SIGNAL;
// Gid argument that stands for the LAB as a whole: place and can_place then weigh the two LAB
// clocks and leave the half-ALE slots alone, since no hipi site is named.
constexpr unsigned WHOLE_LAB = DEV_ILLEGAL_GLOBAL_ID;

// A 4 x 2 LAB device whose LABs have eight hipi sites. Sublocations {1, 4, 4} per
// half-ALE slot put sites 2k and 2k + 1 into slot k. Sites 0-1 are type 0, 2-3
// type 1, 4-7 type 2; sites 5, 6, 7 are clocked through the LAB's P-mux pair (the
// pair mux, the pair's first P-mux alone, its second P-mux alone).
class HipiRecordsTest : public ::testing::Test {
protected:
    // Builds the device first because impl, lab and the record helpers take their pointers and
    // gids from it. The clocks come last and live in the fixture's netlist, so the terms outlast
    // the local builder.
    void SetUp() override {
        // The position in this list is the site number and the second member is the register type.
        // Entries 6 and 7 must stay the two single P-mux sites, because only_first() and
        // only_second() pick hipi_muxes[6] and hipi_muxes[7].
        const std::vector<DEVICE_BUILDER::HIPI_SITE> layout = {
            {HIPI_MUX::LAB_CLOCK_FED, 0}, {HIPI_MUX::LAB_CLOCK_FED, 0}, {HIPI_MUX::LAB_CLOCK_FED, 1},
            {HIPI_MUX::LAB_CLOCK_FED, 1}, {HIPI_MUX::LAB_CLOCK_FED, 2}, {HIPI_MUX::PMUX_PAIR, 2},
            {HIPI_MUX::PMUX_PAIR_0, 2},   {HIPI_MUX::PMUX_PAIR_1, 2}};
        device = DEVICE_BUILDER(4, 2)
                     .columns("LLLD")
                     .hipi_sites_per_lab(8)
                     .hipi_site_layout(layout)
                     .lab_sublocation_pattern({LAB::LAB_SUBLOCATION_KIND_COMBINATIONAL,
                                               LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER,
                                               LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER})
                     .lab_sublocation_blocks()
                     .build();
        // The records do not own device data; the slot operations reach it through impl, so these
        // fields have to be filled before a test calls place, can_place or
        // lchip_hipi_half_ale_slot.
        impl.place_info = device.place_info;
        impl.route_info = device.route_info;
        impl.hipi_util = HIPI::UTIL(device.device);
        // A modifiable map from sublocation z to its description. SlotLookupsThatFailChangeNothing
        // erases and edits entries here and rebuilds the map with this same expression.
        impl.lab_sublocations = LAB::INFO(device.device).get_lab_sublocation_info();
        // Column 1 of "LLLD" is a LAB column, so this location has LAB clocks, a P-mux pair and
        // hipi sites. Column 3 would give none of the LAB clocks.
        lab = device.lab_at(1, 1);
        NETLIST_BUILDER b(netlist);
        for (int i = 0; i < 4; ++i) clocks.push_back(b.global_clock("clk" + std::to_string(i)));
    }
    // The reset is a static call on state outside the fixture, which would otherwise carry over
    // from one test's device to the next.
    void TearDown() override { DMGR_UTILITY::reset(); }

    // A signal is the pair of clock term and inversion, so signal(0) and signal(0, true) compare
    // as different. SetUp makes four clocks, which limits i to 0 through 3.
    SIGNAL signal(int i, bool inverted = false) const { return {clocks[std::size_t(i)], inverted}; }
    unsigned site(int i) const { return lab->hipi_sites[std::size_t(i)]; }
    // Each call returns a new, unused record for the same LAB, so a test can hold several side by
    // side without them sharing usage.
    LCHIP_HIPI_LABCLK_RESOURCE lab_record() const {
        return LCHIP_HIPI_LABCLK_RESOURCE(lab->x, lab->y, device.route_info);
    }
    // The order of the two gids matters: the first becomes index 0 of fanin_signals and the second
    // index 1, which is how only_first() and only_second() line up with the lists.
    LCHIP_HIPI_PMUX_PAIR_RESOURCE pair_record() const {
        return LCHIP_HIPI_PMUX_PAIR_RESOURCE(lab->pmux_pair[0], lab->pmux_pair[1]);
    }
    // Destinations below the pair: the pair mux (two fanins), the muxes fed by one
    // P-mux alone, and a mux whose single fanin is no P-mux of the pair.
    unsigned pair_mux() const { return lab->pmux_pair_mux; }
    // Follows from the layout in SetUp, where site 6 is PMUX_PAIR_0; reordering that list changes
    // which P-mux this destination reaches.
    unsigned only_first() const { return lab->hipi_muxes[6]; }
    unsigned only_second() const { return lab->hipi_muxes[7]; }
    unsigned neither() const { return lab->hipi_muxes[0]; }

    // Declared ahead of lab and impl, which point into it, so it is destroyed after them.
    DEVICE_DESCRIPTION device;
    const DEVICE_DESCRIPTION::LAB_SITE* lab = nullptr;
    LCHIP_HIPI_MANAGER::IMPL impl;
    CDB_ATOM_NETLIST netlist;
    std::vector<CDB_ATOM_OTERM*> clocks;
};

// ---------------------------------------------------------------- usage lists, conflicts, clock source

TEST_F(HipiRecordsTest, UsageListsCountSignalsInFirstUseOrder) {
    // Adding returns the signal's index in the list, not its count. The third add finds clock 0
    // again at index 0 and raises its count to 2, while the inverted clock 0 opens a new entry at
    // index 2.
    LCHIP_HIPI_USAGE_LIST list;
    EXPECT_EQ(lchip_hipi_usage_add(list, signal(0)), 0);
    EXPECT_EQ(lchip_hipi_usage_add(list, signal(1)), 1);
    EXPECT_EQ(lchip_hipi_usage_add(list, signal(0)), 0);
    EXPECT_EQ(lchip_hipi_usage_add(list, signal(0, true)), 2);  // the inverted clock is another signal
    EXPECT_EQ(lchip_hipi_usage_add(list, signal(2)), 3);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].count, 2);
    EXPECT_EQ(lchip_hipi_usage_find(list, signal(2)), 3);
    EXPECT_EQ(lchip_hipi_usage_find(list, signal(3)), -1);

    // Removing returns the uses that remain. An absent signal also gives 0, so a result of 0 does
    // not tell a caller whether an entry was erased.
    EXPECT_EQ(lchip_hipi_usage_remove(list, signal(3)), 0);  // absent: ignored
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(lchip_hipi_usage_remove(list, signal(0)), 1);  // the entry stays
    EXPECT_EQ(lchip_hipi_usage_find(list, signal(0)), 0);
    // Erasing keeps the order of the rest: the inverted clock 0 moves from index 2 to 1 and clock
    // 2 from 3 to 2. An index kept from before a removal may therefore name another signal.
    EXPECT_EQ(lchip_hipi_usage_remove(list, signal(1)), 0);  // erased; later entries move down
    EXPECT_EQ(lchip_hipi_usage_find(list, signal(0, true)), 1);
    EXPECT_EQ(lchip_hipi_usage_find(list, signal(2)), 2);
    // Takes back the second of the two uses of clock 0, so this time its entry goes and just the
    // inverted clock 0 and clock 2 are left.
    EXPECT_EQ(lchip_hipi_usage_remove(list, signal(0)), 0);
    EXPECT_EQ(hipi_text(list), hipi_text(LCHIP_HIPI_USAGE_LIST{{clocks[0], true, 1}, {clocks[2], false, 1}}));
}

TEST(HipiConflict, SpecialMembersAndTypeTexts) {
    // NO_CONFLICT has the value 6, not 0, so the constructor must set it: a zeroed type would read
    // as REGISTER_OVERUSE.
    const LCHIP_HIPI_CONFLICT fresh;
    EXPECT_TRUE(fresh.items.empty());
    EXPECT_EQ(fresh.type, LCHIP_HIPI_CONFLICT::NO_CONFLICT);
    EXPECT_EQ(fresh.amount, 0);

    // Pins the numeric values together with the texts, so inserting or reordering an enumerator
    // fails here even if the texts still match.
    const struct {
        LCHIP_HIPI_CONFLICT::TYPE type;
        int value;
        const char* text;
    } types[] = {{LCHIP_HIPI_CONFLICT::REGISTER_OVERUSE, 0, "Register Overuse"},
                 {LCHIP_HIPI_CONFLICT::OUTSIDE_OF_CLOCK_REGION, 1, "Outside of Clock Region"},
                 {LCHIP_HIPI_CONFLICT::RESTRICTED_BY_PR, 2, "Restricted by PR"},
                 {LCHIP_HIPI_CONFLICT::PMUX_OVERUSE, 3, "P-mux Overuse"},
                 {LCHIP_HIPI_CONFLICT::LABCLK_OVERUSE, 4, "LABCLK Overuse"},
                 {LCHIP_HIPI_CONFLICT::ROWCLOCK_OVERUSE, 5, "Rowclock Overuse"},
                 {LCHIP_HIPI_CONFLICT::NO_CONFLICT, 6, ""}};
    for (const auto& c : types) {
        EXPECT_EQ(int(c.type), c.value);
        EXPECT_STREQ(LCHIP_HIPI_CONFLICT::describe_conflict_type(c.type), c.text) << c.value;
    }
    // 7 and -1 lie just outside the range 0 to 6 on either side. They must raise an internal error
    // instead of giving the empty text that belongs to NO_CONFLICT.
    EXPECT_THROW(LCHIP_HIPI_CONFLICT::describe_conflict_type(LCHIP_HIPI_CONFLICT::TYPE(7)),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(LCHIP_HIPI_CONFLICT::describe_conflict_type(LCHIP_HIPI_CONFLICT::TYPE(-1)),
                 MSG_INTERNAL_ERROR_EXCEPTION);

    // Two items of different length and inversion, so that a copy which dropped an item or
    // shortened a gid list would show.
    LCHIP_HIPI_CONFLICT a;
    a.type = LCHIP_HIPI_CONFLICT::PMUX_OVERUSE;
    a.amount = 2;
    a.items.push_back({{0x80000001u, 0x80000002u}, true, nullptr});
    a.items.push_back({{0x80000003u}, false, nullptr});
    LCHIP_HIPI_CONFLICT copy(a);
    LCHIP_HIPI_CONFLICT assigned;
    assigned = a;
    // Copy construction and copy assignment have to agree, so both results go through the same
    // checks.
    for (const LCHIP_HIPI_CONFLICT* c : {&copy, &assigned}) {
        ASSERT_EQ(c->items.size(), 2u);
        EXPECT_EQ(c->items[0].hipi_gids, a.items[0].hipi_gids);
        EXPECT_TRUE(c->items[0].inverted);
        EXPECT_EQ(c->type, a.type);
        EXPECT_EQ(c->amount, 2);
    }
    // Reading the source after the move is intended. The record promises more than the language
    // does: its items are gone, while its type and amount keep their values.
    LCHIP_HIPI_CONFLICT moved(std::move(copy));
    EXPECT_TRUE(copy.items.empty());
    EXPECT_EQ(copy.type, LCHIP_HIPI_CONFLICT::PMUX_OVERUSE);  // type and amount are copied
    EXPECT_EQ(copy.amount, 2);
    EXPECT_EQ(moved.items.size(), 2u);
    LCHIP_HIPI_CONFLICT target;
    // Gives the target an item of its own before the assignment. Ending with 2 items, not 3, shows
    // that the move replaces the old contents, and the empty source shows that they were not
    // swapped back into it.
    target.items.push_back({});
    target = std::move(moved);
    EXPECT_TRUE(moved.items.empty());
    EXPECT_EQ(target.items.size(), 2u);
    EXPECT_EQ(target.items[1].hipi_gids, std::vector<unsigned>{0x80000003u});
    EXPECT_EQ(target.amount, 2);
    // The reference names the same object, so the next line is a self-move. An assignment that
    // cleared its source after taking the items would lose both of them here.
    LCHIP_HIPI_CONFLICT& self = target;
    target = std::move(self);
    EXPECT_EQ(target.items.size(), 2u);
}

TEST(HipiClockSource, ThroughTheBlackBoxThatDrivesTheTerm) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_OTERM* top_clock = b.global_clock("top_clk");
    // With no black box driving the term there is no inner netlist to look into, so the search
    // ends where it began.
    EXPECT_EQ(lchip_hipi_get_clock_source(top_clock), top_clock);  // no black box: the term itself

    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    // The output port exists but nothing drives its counterpart inside the black box yet. The
    // lookup then falls back to the port's own term and does not return null.
    CDB_ATOM_OTERM* driven = bb->add_port_output(DB_PORT_DATA_OUT, "out");
    EXPECT_EQ(lchip_hipi_get_clock_source(driven), driven);  // its inside term has no source
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    CDB_ATOM_OTERM* inside_clock = inner.global_clock("inner_clk");
    // Connects the inner clock to the input term that matches the port on the inside. The same
    // query on the same port now crosses the boundary and gives the inner term.
    inner.drive(inside_clock, cdb_hier_get_equivalent_iterm(driven));
    EXPECT_EQ(lchip_hipi_get_clock_source(driven), inside_clock);
}

TEST_F(HipiRecordsTest, ManagerStateStartsEmpty) {
    EXPECT_EQ(impl.chip_db_entry, nullptr);
    EXPECT_EQ(impl.router, nullptr);
    // The expected size goes through the table's own prime function, so the test fixes the
    // requested size of 60 and not a particular prime.
    EXPECT_EQ(impl.clock_resources.bucket_count(), ztl_hash_lite_get_next_prime(60));
    EXPECT_EQ(impl.placements.bucket_count(), ztl_hash_lite_get_next_prime(60));
    EXPECT_TRUE(impl.labclk_resources.empty());
    EXPECT_TRUE(impl.pmux_index.empty() && impl.pmux_pair_index.empty() && impl.rowclock_delays.empty());
    EXPECT_FALSE(impl.has_pr_partition || impl.has_unmodifiable_partition || impl.allow_cross_sector_gate_retiming ||
                 impl.use_local_clock_source);
    // Indexing with a clock that has no entry yields a default record: no reachable clocks, no
    // boxes, and a bounding box that reports itself invalid, which differs from a valid box of
    // zero size.
    const LCHIP_HIPI_CLOCK_RESOURCE record = impl.clock_resources[clocks[0]];
    EXPECT_TRUE(record.reachable_sclks.empty() && record.routed_region_boxes.empty());
    EXPECT_FALSE(record.routed_region_bbox.is_valid());
    // The hidden gid lists are reached through free functions and not through impl, so a new
    // fixture does not empty them; the reset makes the checks below independent of earlier tests.
    lchip_hipi_reset_hidden_gids();
    EXPECT_TRUE(lchip_hipi_hidden_pmux_gids().empty());
    EXPECT_EQ(lchip_hipi_hidden_hipi_mux_gids().bucket_count(), ztl_hash_lite_get_next_prime(60));
}

// ---------------------------------------------------------------- P-mux and pair records

TEST_F(HipiRecordsTest, PmuxCanAddAgainstCapacity) {
    // can_add asks whether the number of distinct signals after the addition stays within the
    // capacity. With two signals held and capacity 2, a third would make 3 and is refused, while a
    // repeat leaves 2 and fits. With capacity 1 the mux is already over, so even a repeat is
    // refused.
    LCHIP_HIPI_PMUX_RESOURCE pmux;
    lchip_hipi_usage_add(pmux.signals, signal(0));
    lchip_hipi_usage_add(pmux.signals, signal(1));
    const struct {
        int signal;
        std::uint64_t capacity;
        bool expected;
    } cases[] = {
        {2, 1, false}, {0, 1, false},  // over-used already
        {2, 2, false}, {0, 2, true},   {1, 2, true},  // full: only a signal it carries
        {2, 3, true},  {0, 3, true},   // room for one more
    };
    for (const auto& c : cases)
        EXPECT_EQ(pmux.can_add(signal(c.signal), c.capacity), c.expected) << c.signal << " cap " << c.capacity;
}

// UNPLACE has no result to compare, so the runner ignores a step's expected value for it.
enum class OP { PLACE, CAN_PLACE, UNPLACE };
// One row of a scenario. The shared count is compared after each step, CAN_PLACE included, which
// also catches a query that changes the record.
struct PAIR_STEP {
    OP op;
    int signal;
    int destination;  // 0 pair mux, 1 first P-mux alone, 2 second alone, 3 neither
    bool expected;    // PLACE and CAN_PLACE
    std::uint64_t shared_after;
};

TEST_F(HipiRecordsTest, PairRecordsShareTwoPmuxes) {
    // The pair holds at most two: distinct signals plus signals that sit on both P-muxes. In the
    // first scenario signal 0 on both costs 1 + 1 = 2, so signal 1 would make 3 and is refused
    // everywhere. A refused place is still recorded, which is why an UNPLACE follows it. In the
    // second, signal 0 is placed twice and removed once, so one use remains and signal 1 still
    // cannot join the first P-mux.
    const struct {
        const char* name;
        std::vector<PAIR_STEP> steps;
    } scenarios[] = {
        {"a signal on both P-muxes counts twice",
         {{OP::PLACE, 0, 1, true, 0},
          {OP::CAN_PLACE, 0, 2, true, 0},
          {OP::PLACE, 0, 2, true, 1},
          {OP::CAN_PLACE, 1, 0, false, 1},
          {OP::CAN_PLACE, 1, 1, false, 1},
          {OP::CAN_PLACE, 1, 2, false, 1},
          {OP::PLACE, 1, 0, false, 1},
          {OP::UNPLACE, 1, 0, true, 1},
          {OP::UNPLACE, 0, 2, true, 0},
          {OP::CAN_PLACE, 1, 2, true, 0}}},
        {"one P-mux alone carries one signal",
         {{OP::PLACE, 0, 1, true, 0},
          {OP::PLACE, 0, 1, true, 0},
          {OP::CAN_PLACE, 1, 1, false, 0},
          {OP::CAN_PLACE, 1, 2, true, 0},
          {OP::PLACE, 1, 2, true, 0},
          {OP::CAN_PLACE, 0, 2, false, 0},
          {OP::PLACE, 2, 1, false, 0},
          {OP::UNPLACE, 2, 1, true, 0},
          {OP::UNPLACE, 0, 1, true, 0},
          {OP::CAN_PLACE, 1, 1, false, 0}}},
        {"the pair mux: two signals",
         {{OP::PLACE, 0, 0, true, 0},
          {OP::PLACE, 1, 0, true, 0},
          {OP::PLACE, 0, 0, true, 0},
          {OP::CAN_PLACE, 2, 0, false, 0},
          {OP::PLACE, 2, 0, false, 0}}},
        {"a single fanin that is neither P-mux",
         {{OP::CAN_PLACE, 0, 3, true, 0}, {OP::PLACE, 0, 3, false, 0}, {OP::CAN_PLACE, 1, 0, true, 0}}},
    };
    // Indexed by PAIR_STEP::destination, so the order must match the numbers listed there.
    const unsigned destinations[] = {pair_mux(), only_first(), only_second(), neither()};
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new pair for each scenario; within one, the steps build on each other and cannot be
        // reordered.
        LCHIP_HIPI_PMUX_PAIR_RESOURCE pair = pair_record();
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const PAIR_STEP& s = scenario.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const unsigned destination = destinations[s.destination];
            if (s.op == OP::PLACE)
                EXPECT_EQ(pair.place(signal(s.signal), destination, device.route_info), s.expected);
            else if (s.op == OP::CAN_PLACE)
                EXPECT_EQ(pair.can_place(signal(s.signal), destination, device.route_info), s.expected);
            else
                pair.unplace(signal(s.signal), destination, device.route_info);
            EXPECT_EQ(pair.shared_count, s.shared_after) << hipi_text(pair);
        }
    }
}

TEST_F(HipiRecordsTest, PairUnplaceOfALoadedSharedSignalKeepsTheCountAtZero) {
    // The routed-region loader puts a preserved signal on both fanin lists without counting it.
    LCHIP_HIPI_PMUX_PAIR_RESOURCE pair = pair_record();
    // Writing to the fanin lists directly bypasses place, so shared_count stays 0 although the
    // signal is on both sides.
    lchip_hipi_usage_add(pair.fanin_signals[0], signal(0));
    lchip_hipi_usage_add(pair.fanin_signals[1], signal(0));
    // Removing a signal that is on both lists would normally lower the shared count. Here it is
    // already 0 and has to stay there, because the capacity sum adds this count to the number of
    // signals.
    pair.unplace(signal(0), only_first(), device.route_info);
    EXPECT_EQ(pair.shared_count, 0u);
    EXPECT_TRUE(pair.fanin_signals[0].empty());
    EXPECT_EQ(pair.fanin_signals[1].size(), 1u);
    // A signal that never reached the first P-mux does not uncount a shared one.
    LCHIP_HIPI_PMUX_PAIR_RESOURCE shared = pair_record();
    ASSERT_TRUE(shared.place(signal(1), only_first(), device.route_info));
    ASSERT_TRUE(shared.place(signal(1), only_second(), device.route_info));
    EXPECT_EQ(shared.shared_count, 1u);
    // Signal 2 is on the second list alone, while the shared count of 1 belongs to signal 1.
    // Unplacing signal 2 from the first P-mux finds nothing there and must leave signal 1's count
    // as it is.
    lchip_hipi_usage_add(shared.fanin_signals[1], signal(2));
    shared.unplace(signal(2), only_first(), device.route_info);
    EXPECT_EQ(shared.shared_count, 1u);
}

// ---------------------------------------------------------------- LAB records

TEST_F(HipiRecordsTest, LabRecordOfALocation) {
    const LCHIP_HIPI_LABCLK_RESOURCE record = lab_record();
    // The gids are stored as signed values so that -1 can mean no LAB clock; the cast brings them
    // back to the device's unsigned gids.
    EXPECT_EQ(unsigned(record.clka_gid), lab->lab_clocks[0]);
    EXPECT_EQ(unsigned(record.clkb_gid), lab->lab_clocks[1]);
    // The slot count comes from the device family: logic elements per LAB divided by those per
    // half ALE. The slot lists and the bit matrix must both have this size, since one slot index
    // is used for both.
    const int slots = LUTIL_DEVICE::get_num_bles_per_lab() / LUTIL_DEVICE::get_num_bles_per_half_ale();
    EXPECT_EQ(record.half_ale_signals.size(), std::size_t(slots));
    // Row 0 is for CLKA and row 1 for CLKB, with a column per slot.
    EXPECT_EQ(record.half_ale_bits.num_rows(), 2);
    EXPECT_EQ(record.half_ale_bits.num_cols(), slots);
    EXPECT_EQ(std::count(record.half_ale_bits.elements().begin(), record.half_ale_bits.elements().end(), true), 0);
    // A null term with false is the mark for a LAB clock that holds no preserved signal.
    EXPECT_EQ(record.clka_signal, SIGNAL(nullptr, false));
    EXPECT_EQ(record.same_signal_on_both, 0u);
    EXPECT_EQ(record.labclk_allocation, LABCLK_ALLOCATION::UNALLOCATED);

    const LCHIP_HIPI_LABCLK_RESOURCE dsp(3, 0, device.route_info);  // a DSP column: no LAB clocks
    EXPECT_EQ(dsp.clka_gid, -1);
    EXPECT_EQ(dsp.clkb_gid, -1);
    // The default record has no LAB clocks and no slots at all, so a lookup of a slot in it cannot
    // succeed.
    const LCHIP_HIPI_LABCLK_RESOURCE filler;
    EXPECT_EQ(filler.clka_gid, -1);
    EXPECT_TRUE(filler.half_ale_signals.empty());
}

TEST_F(HipiRecordsTest, HalfAleSlotOfAGid) {
    const DEVICE_DESCRIPTION::LAB_SITE& other = *device.lab_at(2, 0);
    // The slot follows from the sublocation's z. The pattern repeats every three sublocations, so
    // block 5 falls in slot 5 / 3 = 1. Site 7 gives slot 3 although it is type 2: this function
    // reports the position, and the record decides whether the slot counts.
    const struct {
        unsigned gid;
        int slot;
    } cases[] = {
        {site(0), 0}, {site(1), 0}, {site(2), 1}, {site(3), 1}, {site(4), 2}, {site(7), 3},
        {other.hipi_sites[3], 1},  // any LAB's sites
        {lab->block, 0},           // a place location: the LAB block, z 0
        {lab->sublocation_blocks[5], 1},
    };
    for (const auto& c : cases) EXPECT_EQ(lchip_hipi_half_ale_slot(impl, c.gid), c.slot) << std::hex << c.gid;
    EXPECT_THROW(lchip_hipi_half_ale_slot(impl, lab->lab_clocks[0]), MSG_INTERNAL_ERROR_EXCEPTION);  // no place block
}

TEST_F(HipiRecordsTest, LabRecordsTwoLabClocksAndOneSignalPerSlot) {
    // Two limits apply together: at most two signals in the LAB, and at most one signal in a
    // half-ALE slot. The first part tests the LAB limit alone, the second adds the slots.
    LCHIP_HIPI_LABCLK_RESOURCE record = lab_record();
    // The LAB as a whole.
    EXPECT_TRUE(record.can_place(signal(0), WHOLE_LAB, impl));
    EXPECT_TRUE(record.place(signal(0), WHOLE_LAB, impl));
    EXPECT_TRUE(record.place(signal(1), WHOLE_LAB, impl));
    EXPECT_FALSE(record.can_place(signal(2), WHOLE_LAB, impl));
    EXPECT_TRUE(record.can_place(signal(1), WHOLE_LAB, impl));
    EXPECT_FALSE(record.place(signal(2), WHOLE_LAB, impl));
    EXPECT_FALSE(record.can_place(signal(0), WHOLE_LAB, impl));  // three signals: over-used
    // The refused signal 2 was recorded all the same, so it has to be removed like an accepted
    // one. After both removals signal 0 is left with one use.
    record.unplace(signal(2), WHOLE_LAB, impl);
    record.unplace(signal(1), WHOLE_LAB, impl);

    // Slots: sites 0 and 1 share slot 0; type-2 sites have none.
    EXPECT_TRUE(record.place(signal(0), site(0), impl));
    // The LAB has room for a second signal, so this refusal comes from slot 0, which already
    // carries signal 0. The same signal at site 2 or site 4 is accepted.
    EXPECT_FALSE(record.can_place(signal(1), site(1), impl));
    EXPECT_TRUE(record.can_place(signal(0), site(1), impl));
    EXPECT_TRUE(record.can_place(signal(1), site(2), impl));
    EXPECT_TRUE(record.can_place(signal(1), site(4), impl));
    EXPECT_FALSE(record.place(signal(1), site(1), impl));
    // Shows that a false result from place is a report and not a rollback: both signals are now in
    // the slot until the caller unplaces one.
    EXPECT_EQ(record.half_ale_signals[0].size(), 2u);
    EXPECT_FALSE(record.can_place(signal(0), site(0), impl));  // the slot is over-used
    record.unplace(signal(1), site(1), impl);
    // Site 4 lies in slot 2, yet the slot's list stays empty: a type-2 register uses a LAB clock
    // but is not limited by its neighbours.
    EXPECT_TRUE(record.place(signal(1), site(4), impl));
    EXPECT_TRUE(record.half_ale_signals[2].empty());
    // Signal 0 counts 2, once for the whole LAB and once for site 0. Signal 1 counts 1, for site
    // 4, since its use at site 1 was taken back.
    EXPECT_EQ(hipi_text(record.signals), hipi_text(LCHIP_HIPI_USAGE_LIST{{clocks[0], false, 2}, {clocks[1], false, 1}}));
}

TEST_F(HipiRecordsTest, LabRecordWithOneSignalPreservedOnBothLabClocks) {
    LCHIP_HIPI_LABCLK_RESOURCE record = lab_record();
    record.assign_labclk(signal(0), site(0), record.clka_gid, /*skip_slot=*/false, impl);
    EXPECT_EQ(record.same_signal_on_both, 0u);
    // The second assignment puts the same signal on CLKB, so one distinct signal now occupies both
    // LAB clocks. The flag carries that extra cost into the capacity sum.
    record.assign_labclk(signal(0), site(2), record.clkb_gid, /*skip_slot=*/false, impl);
    EXPECT_EQ(record.same_signal_on_both, 1u);
    // The bits record which clock serves which slot: CLKA in row 0 for site 0's slot 0, CLKB in
    // row 1 for site 2's slot 1.
    EXPECT_TRUE(record.half_ale_bits(0, 0));
    EXPECT_TRUE(record.half_ale_bits(1, 1));
    // One distinct signal plus one for the double use is 2, which fits. The inverted form counts
    // as another signal and would make 3, just like signal 1.
    EXPECT_TRUE(record.can_place(signal(0), WHOLE_LAB, impl));
    EXPECT_FALSE(record.can_place(signal(1), WHOLE_LAB, impl));
    EXPECT_FALSE(record.can_place(signal(0, true), WHOLE_LAB, impl));
    // place changes the record even when it refuses, so the accepted case runs on a copy and the
    // next check starts from the preserved state.
    LCHIP_HIPI_LABCLK_RESOURCE trial = record;
    EXPECT_TRUE(trial.place(signal(0), WHOLE_LAB, impl));
    EXPECT_FALSE(record.place(signal(1), WHOLE_LAB, impl));  // 1 + 1 + 1 > 2
}

// Two signals and a preserved signal on both LAB clocks over-use the LAB: a repeat
// of a signal it carries fits no better than a new one, as place finds.
TEST_F(HipiRecordsTest, LabCanPlaceCountsTheSignalPreservedOnBoth) {
    LCHIP_HIPI_LABCLK_RESOURCE record = lab_record();
    record.assign_labclk(signal(0), site(0), record.clka_gid, /*skip_slot=*/true, impl);
    record.assign_labclk(signal(0), site(2), record.clkb_gid, /*skip_slot=*/true, impl);
    // The refusal is needed as setup: it leaves signals 0 and 1 in the list, so the sum is 2 + 1 =
    // 3 for a repeat of either one.
    EXPECT_FALSE(record.place(signal(1), WHOLE_LAB, impl));
    ASSERT_EQ(record.signals.size(), 2u);
    for (int s : {0, 1}) {
        EXPECT_FALSE(record.can_place(signal(s), WHOLE_LAB, impl)) << s;
        // Site 4 uses no slot, so a refusal here can come from the LAB clock count alone.
        EXPECT_FALSE(record.can_place(signal(s), site(4), impl)) << s;
        LCHIP_HIPI_LABCLK_RESOURCE trial = record;
        EXPECT_FALSE(trial.place(signal(s), WHOLE_LAB, impl)) << s;
    }
}

TEST_F(HipiRecordsTest, LabAssignReleaseConflictsAndChoice) {
    LCHIP_HIPI_LABCLK_RESOURCE record = lab_record();
    // A preserved CLKA register at site 0 and a placed register at site 1 share slot 0.
    record.assign_labclk(signal(0), site(0), record.clka_gid, /*skip_slot=*/false, impl);
    // Adds a placed use of the signal that is preserved there, so slot 0 still holds a single
    // signal until the next line brings in signal 1.
    ASSERT_TRUE(record.place(signal(0), site(0), impl));
    EXPECT_FALSE(record.place(signal(1), site(1), impl));
    // The first two rows ask about the same over-used slot 0 and get different answers: the
    // preserved signal is not blamed, the signal that joined it is.
    const struct {
        int signal;
        unsigned gid;
        bool expected;
    } conflicts[] = {
        {0, site(0), false},  // the preserved register's own signal on its LAB clock
        {1, site(1), true},
        {1, site(2), false},  // slot 1 holds one signal at most
        {1, site(4), false},  // type 2: no slot
    };
    for (const auto& c : conflicts) EXPECT_EQ(record.is_in_conflict(signal(c.signal), c.gid, impl), c.expected);

    // assign_labclk with a gid that is neither LAB clock records only the slot.
    LCHIP_HIPI_LABCLK_RESOURCE other = lab_record();
    // lab_clocks[3] is neither CLKA nor CLKB, so the slot gains a signal while the LAB's signal
    // list does not grow.
    other.assign_labclk(signal(2), site(2), int(lab->lab_clocks[3]), /*skip_slot=*/false, impl);
    EXPECT_EQ(other.half_ale_signals[1].size(), 1u);
    EXPECT_TRUE(other.signals.empty());
    // A type-2 register takes no slot.
    other.assign_labclk(signal(2), site(4), other.clkb_gid, /*skip_slot=*/false, impl);
    EXPECT_TRUE(other.half_ale_signals[2].empty());
    EXPECT_EQ(other.clkb_signal, signal(2));

    // release_labclk only undoes one signal on both LAB clocks.
    LCHIP_HIPI_LABCLK_RESOURCE both = lab_record();
    // Puts one signal on both LAB clocks, the single state that release_labclk acts on. The copies
    // below let each release start from it.
    both.assign_labclk(signal(0), site(0), both.clka_gid, true, impl);
    both.assign_labclk(signal(0), site(0), both.clkb_gid, true, impl);
    LCHIP_HIPI_LABCLK_RESOURCE released_a = both, released_b = both, unrelated = both, single = other;
    released_a.release_labclk(both.clka_gid);
    EXPECT_EQ(released_a.same_signal_on_both, 0u);
    EXPECT_EQ(released_a.clka_signal, SIGNAL(nullptr, false));
    EXPECT_EQ(released_a.clkb_signal, signal(0));
    released_b.release_labclk(both.clkb_gid);
    EXPECT_EQ(released_b.clka_signal, signal(0));
    EXPECT_EQ(released_b.clkb_signal, SIGNAL(nullptr, false));
    // A gid that is neither LAB clock still sets the double-use count to 0, but both clock signals
    // stay assigned.
    unrelated.release_labclk(int(lab->lab_clocks[2]));
    EXPECT_EQ(unrelated.same_signal_on_both, 0u);
    EXPECT_EQ(unrelated.clka_signal, signal(0));
    EXPECT_EQ(unrelated.clkb_signal, signal(0));
    // This record has a signal on CLKB alone, so there is no double use to undo and the release
    // must leave the whole record equal to its source.
    single.release_labclk(single.clkb_gid);
    EXPECT_EQ(hipi_text(single), hipi_text(other));

    // choose_labclk.
    const int clka = record.clka_gid, clkb = record.clkb_gid;
    // No preserved clocks here, so the position in the signal list decides: signal 1 is at index 0
    // and gets CLKA, signal 2 at index 1 gets CLKB.
    LCHIP_HIPI_LABCLK_RESOURCE fresh = lab_record();
    lchip_hipi_usage_add(fresh.signals, signal(1));
    lchip_hipi_usage_add(fresh.signals, signal(2));
    // The assignment puts signal 3 first in the list and signal 1 second. Position alone would
    // send signal 1 to CLKB, but that clock is held by signal 3, so CLKA is expected.
    LCHIP_HIPI_LABCLK_RESOURCE clkb_taken = lab_record();
    clkb_taken.assign_labclk(signal(3), site(4), clkb, false, impl);
    lchip_hipi_usage_add(clkb_taken.signals, signal(1));
    // A preserved clock takes precedence over list position. The preference matters where the
    // signal is on both clocks; for a signal preserved on CLKA alone, asking for CLKB still gives
    // CLKA.
    const struct {
        const char* name;
        const LCHIP_HIPI_LABCLK_RESOURCE* lab;
        int signal;
        bool prefer_clka;
        int expected;
    } choices[] = {
        {"preserved on CLKA", &record, 0, true, clka},
        {"preserved on CLKA, CLKB preferred", &record, 0, false, clka},
        {"preserved on both, CLKA preferred", &both, 0, true, clka},
        {"preserved on both, CLKB preferred", &both, 0, false, clkb},
        {"first signal, CLKA free", &fresh, 1, true, clka},
        {"later signal", &fresh, 2, true, clkb},
        {"CLKA holds a preserved signal", &record, 1, true, clkb},
        {"CLKB holds a preserved signal", &clkb_taken, 1, true, clka},
        {"preserved on CLKB", &clkb_taken, 3, true, clkb},
    };
    for (const auto& c : choices)
        EXPECT_EQ(c.lab->choose_labclk(signal(c.signal), c.prefer_clka), c.expected) << c.name;
}

TEST_F(HipiRecordsTest, SlotLookupsThatFailChangeNothing) {
    // Reference state for the comparisons below: an operation that throws must leave the record's
    // text equal to this one's.
    const LCHIP_HIPI_LABCLK_RESOURCE start = lab_record();
    // Returns the five operations that look up a slot, unexecuted. They refer to the caller's
    // record, not a copy, so that record must outlive the returned list.
    auto each_slot_operation = [&](LCHIP_HIPI_LABCLK_RESOURCE& record, unsigned gid) {
        return std::vector<std::function<void()>>{
            [&, gid] { record.place(signal(0), gid, impl); },
            [&, gid] { record.can_place(signal(0), gid, impl); },
            [&, gid] { record.unplace(signal(0), gid, impl); },
            [&, gid] { record.assign_labclk(signal(0), gid, record.clka_gid, false, impl); },
            [&, gid] { record.is_in_conflict(signal(0), gid, impl); },
        };
    };
    // The key of site 0 in the sublocation map. It is read once, as both failures below tamper
    // with this same entry.
    const int z = device.place_info->get_route_element_block(site(0))->get_z();

    // A sublocation missing from the map.
    impl.lab_sublocations.erase(z);
    LCHIP_HIPI_LABCLK_RESOURCE record = start;
    for (const auto& operation : each_slot_operation(record, site(0))) {
        // Caught by hand because the message is checked as well as the type, which EXPECT_THROW
        // alone does not do.
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
        // One record goes through all the operations, so the slot lookup has to come before the
        // first change: a place that counted the clock and then threw would show up here.
        EXPECT_EQ(hipi_text(record), hipi_text(start));
    }
    EXPECT_TRUE(record.place(signal(0), site(4), impl));  // type 2 looks no slot up

    // A slot beyond the record's slot lists, and a record without slots.
    impl.lab_sublocations = LAB::INFO(device.device).get_lab_sublocation_info();
    // With n slots the valid indices run from 0 to n - 1, so n is the first one out of range. The
    // sublocation is found this time, and the failure is an internal error instead of
    // out_of_range.
    impl.lab_sublocations[z].ale_index = int(start.half_ale_signals.size());
    // Discards the use placed at site 4 above, without which the comparison with start would fail.
    record = start;
    for (const auto& operation : each_slot_operation(record, site(0))) {
        EXPECT_THROW(operation(), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_EQ(hipi_text(record), hipi_text(start));
    }
    // Here the map is valid and the record is the odd one: with empty slot lists, even slot 1 is
    // out of range.
    LCHIP_HIPI_LABCLK_RESOURCE filler;
    for (const auto& operation : each_slot_operation(filler, site(2)))
        EXPECT_THROW(operation(), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_TRUE(filler.signals.empty());
}

// ---------------------------------------------------------------- randomized streams

// After any stream of placements and removals, can_place answers what place would
// return, and removing a placement right after making it restores the record.
TEST_F(HipiRecordsTest, RandomStreamsKeepCanPlaceAndPlaceInStep) {
    // Index 3 must remain the mux that neither P-mux feeds, because the loop treats side 3
    // separately.
    const unsigned destinations[] = {pair_mux(), only_first(), only_second(), neither()};
    // Covers the whole LAB, two sites in each of slots 0 and 1, and two type-2 sites. The pick
    // below draws from 7, so the two must change together.
    const unsigned lab_gids[] = {WHOLE_LAB, site(0), site(1), site(2), site(3), site(4), site(5)};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed fixes the engine's sequence, so a failure traced to a seed and step can be run
        // again. Drawing by remainder avoids the standard distributions, whose results differ
        // between libraries.
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        // Three clocks with an optional inversion give six signals, few enough to repeat often and
        // still more than the limit of two.
        auto random_signal = [&] { return signal(pick(3), pick(4) == 0); };

        LCHIP_HIPI_PMUX_RESOURCE pmux;
        const std::uint64_t capacity = 1 + std::uint64_t(pick(2));
        LCHIP_HIPI_PMUX_PAIR_RESOURCE pair = pair_record();
        LCHIP_HIPI_LABCLK_RESOURCE lab_clocks = lab_record();
        // Preserved state as the loader and the initialisation leave it.
        if (pick(2) == 0) lchip_hipi_usage_add(pair.fanin_signals[std::size_t(pick(2))], random_signal());
        // CLKA's preserved register goes to site 0 or 1 and CLKB's to site 2 or 3, so the two
        // start in different slots.
        if (pick(2) == 0) lab_clocks.assign_labclk(random_signal(), site(pick(2)), lab_clocks.clka_gid, false, impl);
        if (pick(2) == 0) {
            // Half of the time, if CLKA holds a signal, CLKB gets the same one, which sets up the
            // double-use state. The null test keeps an empty CLKA from being copied as if it were
            // a signal.
            const bool same = lab_clocks.clka_signal.first != nullptr && pick(2) == 0;
            const SIGNAL s = same ? lab_clocks.clka_signal : random_signal();
            lab_clocks.assign_labclk(s, site(2 + pick(2)), lab_clocks.clkb_gid, false, impl);
        }
        // Logs what was placed and where, because unplace needs the same signal and destination
        // that place was given. Preserved uses are not logged.
        std::vector<std::pair<SIGNAL, unsigned>> pair_placed, lab_placed;

        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const SIGNAL s = random_signal();

            // The check is a direct model of the rule: add the signal to a copy and compare the
            // number of distinct signals with the capacity.
            LCHIP_HIPI_PMUX_RESOURCE pmux_trial = pmux;
            lchip_hipi_usage_add(pmux_trial.signals, s);
            ASSERT_EQ(pmux.can_add(s, capacity), pmux_trial.signals.size() <= capacity) << hipi_text(pmux.signals);

            const int side = pick(4);
            const unsigned destination = destinations[side];
            // The trial copy takes the placement, leaving the untouched pair to answer can_place
            // and to serve as the reference for the undo check.
            LCHIP_HIPI_PMUX_PAIR_RESOURCE pair_trial = pair;
            const bool pair_can = pair.can_place(s, destination, device.route_info);
            const bool pair_placed_ok = pair_trial.place(s, destination, device.route_info);
            if (side == 3)  // a single fanin that is neither P-mux: place refuses, can_place looks no further
                ASSERT_EQ(pair_can, pair.shared_count + pair_trial.signals.size() <= 2) << hipi_text(pair);
            else
                ASSERT_EQ(pair_can, pair_placed_ok) << hipi_text(pair);
            // The undo is tested after refused placements too, since these are recorded as well.
            // Comparing texts covers the counts and the order of the lists.
            LCHIP_HIPI_PMUX_PAIR_RESOURCE pair_back = pair_trial;
            pair_back.unplace(s, destination, device.route_info);
            ASSERT_EQ(hipi_text(pair_back), hipi_text(pair));

            const unsigned gid = lab_gids[pick(7)];
            LCHIP_HIPI_LABCLK_RESOURCE lab_trial = lab_clocks;
            // The query must come from the record before the placement; asking the trial
            // afterwards would count the signal as already present.
            const bool lab_can = lab_clocks.can_place(s, gid, impl);
            ASSERT_EQ(lab_can, lab_trial.place(s, gid, impl)) << hipi_text(lab_clocks);
            LCHIP_HIPI_LABCLK_RESOURCE lab_back = lab_trial;
            lab_back.unplace(s, gid, impl);
            ASSERT_EQ(hipi_text(lab_back), hipi_text(lab_clocks));

            // Move the stream on: keep the trial placements, or take an earlier one back.
            if (pick(3) != 0) {
                // The signal is added without asking can_add, so the mux can go over its capacity
                // and later steps test that state too.
                lchip_hipi_usage_add(pmux.signals, s);
                // The trial is kept whether or not it was accepted. The stream thus passes through
                // over-used states, where a repeated signal must be refused as well.
                pair = pair_trial;
                pair_placed.emplace_back(s, destination);
                lab_clocks = lab_trial;
                lab_placed.emplace_back(s, gid);
            } else {
                if (!pmux.signals.empty())
                    lchip_hipi_usage_remove(pmux.signals, {pmux.signals[0].oterm, pmux.signals[0].inverted});
                if (!pair_placed.empty()) {
                    // Picks an earlier placement at random, so removals do not simply reverse the
                    // order of the placements.
                    const std::size_t i = std::size_t(pick(int(pair_placed.size())));
                    pair.unplace(pair_placed[i].first, pair_placed[i].second, device.route_info);
                    // Drops the log entry with the placement; otherwise a later step could take
                    // the same use back twice and remove one that belongs to another placement.
                    pair_placed.erase(pair_placed.begin() + std::ptrdiff_t(i));
                }
                if (!lab_placed.empty()) {
                    const std::size_t i = std::size_t(pick(int(lab_placed.size())));
                    // Works from its own log and index, so the LAB and pair records drift apart
                    // and are not tested in matching states.
                    lab_clocks.unplace(lab_placed[i].first, lab_placed[i].second, impl);
                    lab_placed.erase(lab_placed.begin() + std::ptrdiff_t(i));
                }
            }
        }
    }
}

}  // namespace
