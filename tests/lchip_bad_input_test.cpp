// Bad input from a caller, entry point by entry point: every call gets its refusal,
// an internal error or the exception its interface names, and leaves everything
// it could reach as it was. One row per entry point and bad input; each row runs
// as its own test on a fresh world and ends with a comparison of the world's full
// state before and after the call.
//
// A new entry point joins with its rows in a table of its own (and, when it
// reaches objects the world does not hold yet, those objects in BAD_INPUT_WORLD
// and their state in WORLD_STATE).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "counter_fixture.h"
#include "hipi_manager_state.h"
#include "lchip_manager_fixture.h"
#include "lchip_manager_state.h"
#include "lchip_usable_location_tracker.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// Everything the rows call into, built the same way for every row:
//   manager  the fixture's 8 x 4 device (regions 0..3 of 4 x 2), two copies, 3 rowclocks per
//            region, hipi capacity 4; `full` fills region 0 at (0, 0), `hipi` sits at (5, 0),
//            `erased` is an id that names no block any more, `unnumbered` is a LAB clocked by a
//            clock added after the copies were made;
//   bare     a manager whose copy was made with a null netlist, and a LAB of it;
//   counter  a counter of its own netlist (8 clocks) over the same regions with capacity 3,
//            one LAB committed at (2, 2); moved_from is what a move left of a copy of it;
//   tracker  a usable-location tracker with two caller locations;
//   hipi_manager  a hipi manager of the netlist, set up for unit tests, clock 1 placed at
//            `hipi_site` of LAB (0, 0), which has two; `rowclock` is no hipi site.
// Off the grid is outside every region.
struct BAD_INPUT_WORLD : LCHIP_MANAGER_FIXTURE {
    std::unique_ptr<LCHIP_MANAGER> manager, bare;
    // -1 names no block, as the negative id rows show, so an id that SetUp does not fill in cannot
    // be mistaken for a real block.
    int full = -1, lab = -1, dsp = -1, hipi = -1, spare_hipi = -1, erased = -1, unnumbered = -1, bare_lab = -1;
    CDB_ATOM_NODE* atom = nullptr;             // a register of clock 1
    CDB_ATOM_NODE* fourth_clock = nullptr;     // a register of clock 3, which region 0 has no room for
    CDB_ATOM_NODE* anchor = nullptr;           // constrained to region 0
    CDB_ATOM_NODE* unnumbered_atom = nullptr;
    // Separate from the fixture's netlist, so that `atom` is a foreign atom for `counter`. It is
    // declared before the counters, so it is also destroyed after them.
    CDB_ATOM_NETLIST counter_netlist;
    COUNTER counter, moved_from;
    LCHIP_USABLE_LOCATION_TRACKER tracker;
    std::unique_ptr<LCHIP_HIPI_MANAGER> hipi_manager;
    unsigned hipi_site = 0, spare_hipi_site = 0, rowclock = 0;

    void SetUp() override {
        LCHIP_MANAGER_FIXTURE::SetUp();
        LCHIP_MANAGER::s_num_hipi_per_lab = 4;
        // The string has one letter for each of the 8 columns. Column 4 is the D, which is why the
        // rows put the DSP block at x = 4.
        build_device(3, 8, 4, "LLMLDLRL", 4, 2, /*hipi_sites_per_lab=*/2);
        // One clock more than the 3 rowclocks of a region, so that a region filled with clocks 0,
        // 1 and 2 has to refuse clock 3.
        make_clocks(4);
        manager = std::make_unique<LCHIP_MANAGER>();
        // The copies are numbered 0 and 1; the rows use 2, 7 and -1 as copies that do not exist.
        initialize(*manager, 2);
        full = manager->adopt_lab(lab_of(registers({0, 1, 2})));
        // Uses up all three rowclocks of region 0 on copy 0 and leaves copy 1 empty. It is an
        // assertion because rows that expect a refusal for lack of room mean nothing without it; a
        // fatal failure here keeps the row from running.
        ASSERT_TRUE(manager->place_block(full, {0, 0}, false, 0, false));
        hipi = manager->add_atom_vec(registers({3, 3}));
        ASSERT_TRUE(manager->place_block(hipi, {5, 0}, true, 0, false));
        // Stays unplaced. Its clock 3 has no room in region 0 of copy 0 but fits elsewhere, so one
        // block serves both for refusals and as the valid part of a batch.
        lab = manager->adopt_lab(lab_of(registers({3})));
        dsp = manager->add_atom_vec({plain(CDB_ATOM_KIND::DSP_MAC)});
        spare_hipi = manager->add_atom_vec(registers({3}));
        // An id that was once handed out differs from one that never was. Where a call checks the
        // id against next_id, 999 fails that check with an internal error, while this id passes it
        // and fails only at the map lookup, with out_of_range.
        erased = manager->adopt_lab(lab_of(registers({1})));
        manager->erase_block(erased);
        atom = registers({1})[0];
        fourth_clock = registers({3})[0];
        anchor = registers({2})[0];
        // The box spans x 0..3 and y 0..1, which is region 0. Packing with this anchor is
        // therefore judged against the full region: its own clock 2 is there already, while the
        // clock of `fourth_clock` would be a fourth signal.
        anchor->traits().region_constraint.push_back(ZTL::BBOX<2, short>(0, 0, 3, 1));
        NETLIST_BUILDER b(*netlist);
        // This clock must be added after initialize() made the copies. Made earlier it would get a
        // number like the others, and the rows that expect bad_optional_access for it would not
        // raise.
        CDB_ATOM_OTERM* late_clock = b.global_clock("late");
        unnumbered_atom = b.atom(CDB_ATOM_KIND::LAB_FF, "late_ff");
        b.clock(late_clock, unnumbered_atom);
        // Adopting the LAB works without a clock number; the failure comes only when a later call
        // has to count its clocks.
        unnumbered = manager->adopt_lab(lab_of({unnumbered_atom}));

        bare = std::make_unique<LCHIP_MANAGER>();
        // With no netlist the copy numbers no clock, so even clock 0, which is an ordinary clock
        // for `manager`, has no id here.
        bare->initialize_devices(nullptr, routing, false, 1, COUNTER::OFF);
        bare_lab = bare->adopt_lab(lab_of(registers({0})));

        // Clock ids 0..7 are valid, so the rows use 8 as the first id past the end, and 99 and -1
        // as ids further out.
        setup_counter(counter, counter_netlist, device, {8, false, false, 3});
        // Takes clocks 0 and 1 as dedicated clocks, not locked. That leaves one of three places
        // free, and gives the uncommit rows something to take away wrongly: clock 5 was never
        // committed, and 0 and 1 were not committed as locked.
        counter.commit({}, {{0, -1}, {1, -1}}, 2, 2, nullptr, nullptr, false, false);
        // The move works on a copy, so that `counter` keeps its commit for its own rows.
        COUNTER source = counter;
        COUNTER taker(std::move(source));
        moved_from = source;  // a copy of the moved-from state, which is what the rows ask

        tracker.initialize({{1, 1}, {3, 2}});

        // Set up from a netlist and without a chip entry, which is the state the row
        // hipi_initialize_without_chip_entry needs.
        hipi_manager = std::make_unique<LCHIP_HIPI_MANAGER>(netlist.get());
        hipi_manager->initialize_for_unit_testing();
        // Two sites of the same LAB, one about to be occupied and one left free. Rows about a bad
        // clock mostly use the free one, so that an occupied site cannot be the reason for the
        // refusal.
        hipi_site = device.lab_at(0, 0)->hipi_sites[0];
        spare_hipi_site = device.lab_at(0, 0)->hipi_sites[1];
        // A real gid of the device but of the wrong kind. It tests the check on the kind of a gid,
        // where DEV_ILLEGAL_GLOBAL_ID tests a gid that names nothing.
        rowclock = device.rowclock_regions[0].routing_gids[0];
        // Recorded although its selection point has no fanin (no rowclock feeds its LAB clock).
        hipi_manager->place(hipi_site, clocks[1], false, /*strict=*/false);
        MSG_CHANNEL::instance().clear_lines();
    }
};

// What every row could change, as plain values.
struct WORLD_STATE {
    // Both managers are captured, although a row calls only one, so that a change reaching the
    // other one through something they share also shows.
    LCHIP_MANAGER_STATE manager, bare;
    COUNTER counter, moved_from;
    std::vector<bool> usable;  // the tracker's answer per location around the grid and flag pair
    HIPI_MANAGER_STATE hipi;

    static WORLD_STATE of(const BAD_INPUT_WORLD& w) {
        // The braces fill the members in the order they are declared, so a new member has to be
        // added at the same position here. The empty braces stand for `usable`, which the loop
        // below fills.
        WORLD_STATE state{LCHIP_MANAGER_STATE::of(*w.manager), LCHIP_MANAGER_STATE::of(*w.bare), w.counter,
                          w.moved_from, {}, hipi_state_of(*w.hipi_manager)};
        // The tracker is recorded through its answers. The loop covers the 8 x 4 grid and one ring
        // around it, so 10 x 6 locations with 4 flag pairs give 240 answers, always in the same
        // order, and two lists can be compared directly.
        for (int x = -1; x <= 8; ++x)
            for (int y = -1; y <= 4; ++y)
                for (int flags = 0; flags < 4; ++flags)
                    state.usable.push_back(w.tracker.is_location_usable(x, y, flags & 1, flags & 2));
        // In the index of a differing answer, the flags run fastest, then y, then x: the answer
        // for (x, y) with flags f is at ((x + 1) * 6 + (y + 1)) * 4 + f.
        return state;
    }

    void expect_same_as(const WORLD_STATE& before) const {
        EXPECT_TRUE(manager == before.manager) << "manager: " << describe_difference(before.manager, manager);
        EXPECT_TRUE(bare == before.bare) << "bare manager: " << describe_difference(before.bare, bare);
        {
            // The traces sit in blocks of their own so that each label ends with its comparison.
            // Without the braces, a failure of the moved-from counter would also carry the label
            // of the first one.
            SCOPED_TRACE("counter");
            expect_same_state(counter, before.counter);
        }
        {
            SCOPED_TRACE("moved-from counter");
            expect_same_state(moved_from, before.moved_from);
            // A counter without regions has little for the region comparison to look at, so its
            // number of signals is compared as well.
            EXPECT_EQ(moved_from.get_num_global_signals(), before.moved_from.get_num_global_signals());
        }
        EXPECT_EQ(usable, before.usable) << "tracker answers";
        EXPECT_TRUE(hipi == before.hipi) << "hipi manager:" << hipi.describe_difference(before.hipi);
    }
};

// What a row's call must do. ANSWERS: it returns, and the row's lambda says whether
// the answer is the refusal (false, -1, an empty answer) or the no-op it expects.
enum class OUTCOME { ANSWERS, INTERNAL_ERROR, OUT_OF_RANGE, BAD_OPTIONAL_ACCESS };

// A row is complete in itself: the test body knows nothing about the entry point and learns only
// from `outcome` and `text` what to expect.
struct BAD_INPUT {
    const char* name;  // entry point, then the bad input; letters, digits and '_' only
    OUTCOME outcome;
    const char* text;  // the internal error's condition or out_of_range's what(); nullptr: not checked
    // The result counts only for ANSWERS. In the other rows `return true` just satisfies the
    // signature: if the call comes back where an exception was due, the missing exception fails
    // the row. The call must work on the world it is given, as nothing else is compared
    // afterwards.
    std::function<bool(BAD_INPUT_WORLD&)> call;
};

// The test framework prints the parameter in its messages; without this operator it would dump the
// bytes of the struct. It has to stay in the namespace of BAD_INPUT to be found.
std::ostream& operator<<(std::ostream& out, const BAD_INPUT& row) { return out << row.name; }

// The texts are compared word for word, so this one depends on how the container words its
// exception. A row that should not depend on that passes nullptr.
const char* const MISSING_KEY = "invalid unordered_map<K, T> key";
// The three conditions guard the same rule in different entry points, and a row must name the one
// its call meets first. They are compared as source text, so rewording a check, even with the same
// meaning, breaks its rows.
const char* const BAD_COPY = "m_impl->devices.size() > device";
// Has no lower bound, yet also stops a negative copy: compared with an unsigned size, -1 turns
// into the largest unsigned value, which is not below 2.
const char* const BAD_COPY_QUERY = "device < m_impl->devices.size()";
const char* const BAD_COPY_SIGNALS = "0 <= device && device < m_impl->devices.size()";

// ---------------------------------------------------------------------------
// LCHIP_MANAGER

const BAD_INPUT MANAGER_ROWS[] = {
    // Blocks and ids.
    {"get_lab_unknown_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY, [](auto& w) { w.manager->get_lab(999); return true; }},
    {"get_lab_negative_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY, [](auto& w) { w.manager->get_lab(-1); return true; }},
    {"get_lab_of_an_atom_vector", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { w.manager->get_lab(w.dsp); return true; }},
    {"get_atom_vec_of_a_lab", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { w.manager->get_atom_vec(w.lab); return true; }},
    {"get_atoms_for_block_erased_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { w.manager->get_atoms_for_block(w.erased); return true; }},
    {"lab_id_is_legal_unknown_ids", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // The id must also be of the right kind: `lab` is a living block and still not a legal
         // atom vector id.
         return !w.manager->lab_id_is_legal(-1) && !w.manager->lab_id_is_legal(w.erased) &&
                !w.manager->atom_vec_id_is_legal(999) && !w.manager->atom_vec_id_is_legal(w.lab);
     }},
    {"orphan_lab_unknown_id", OUTCOME::INTERNAL_ERROR, "it != m_impl->labs.end()",
     [](auto& w) { w.manager->orphan_lab(999); return true; }},
    {"orphan_lab_of_an_atom_vector", OUTCOME::INTERNAL_ERROR, "it != m_impl->labs.end()",
     [](auto& w) { w.manager->orphan_lab(w.hipi); return true; }},
    {"erase_block_unknown_id", OUTCOME::ANSWERS, nullptr, [](auto& w) { w.manager->erase_block(999); return true; }},
    {"erase_atom_vec_erased_id", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.manager->erase_atom_vec(w.erased); return true; }},

    // Locations.
    {"get_element_enum_from_location_off_the_chip", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // Each point is one step outside a different side of the grid, whose valid columns are
         // 0..7 and rows 0..3, so an off-by-one in a bound shows.
         return w.manager->get_element_enum_from_location({-1, 0}) == DEV_ELEMENT_NONE &&
                w.manager->get_element_enum_from_location({8, 0}) == DEV_ELEMENT_NONE &&
                w.manager->get_element_enum_from_location({0, 4}) == DEV_ELEMENT_NONE;
     }},
    {"get_placement_location_unknown_id", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return w.manager->get_placement_location(999, 0) == std::make_pair(-1, -1); }},
    {"get_blocks_at_location_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { w.manager->get_blocks_at_location(0, 0, 2); return true; }},
    {"get_blocks_at_location_off_the_grid", OUTCOME::INTERNAL_ERROR, "x >= 0 && x < m_nx && y >= 0 && y < m_ny",
     [](auto& w) { w.manager->get_blocks_at_location(-1, 0, 0); return true; }},

    // Device copies.
    {"initialize_devices_no_copies", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // A count below one neither adds nor removes copies: asking for -3 leaves the two
         // existing ones.
         w.manager->initialize_devices(w.netlist.get(), w.routing, false, -3, COUNTER::OFF);
         return w.manager->get_num_devices() == 2;
     }},
    {"remove_devices_negative", OUTCOME::INTERNAL_ERROR, "n >= 0",
     [](auto& w) { w.manager->remove_devices(-1); return true; }},

    // Placement checks.
    {"can_place_block_unknown_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->can_place_block(999, {1, 0}, false, 0, false); }},
    {"can_place_block_unknown_id_off_the_chip", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->can_place_block(999, {-1, 0}, false, 0, false); }},
    {"can_place_block_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { return !w.manager->can_place_block(w.lab, {1, 0}, false, 2, false); }},
    {"can_place_block_negative_copy_hipi", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { return !w.manager->can_place_block(w.hipi, {1, 0}, true, -1, false); }},
    {"can_place_block_hipi_lab", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->can_place_block(w.lab, {1, 0}, true, 0, false); }},
    {"can_place_block_unnumbered_clock", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.manager->can_place_block(w.unnumbered, {1, 0}, false, 0, false); }},
    {"can_place_block_copy_of_a_null_netlist", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.bare->can_place_block(w.bare_lab, {1, 0}, false, 0, false); }},

    // Placing.
    {"place_block_unknown_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->place_block(999, {1, 0}, false, 0, false); }},
    {"place_block_unknown_id_off_the_chip", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->place_block(999, {0, 9}, false, 0, false); }},
    {"place_block_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { return !w.manager->place_block(w.lab, {1, 0}, false, 2, false); }},
    {"place_block_hipi_lab", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->place_block(w.lab, {1, 0}, true, 0, false); }},
    {"place_block_unnumbered_clock", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.manager->place_block(w.unnumbered, {1, 0}, false, 0, false); }},
    {"place_block_copy_of_a_null_netlist", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.bare->place_block(w.bare_lab, {1, 0}, false, 0, false); }},
    {"place_blocks_unequal_lengths", OUTCOME::INTERNAL_ERROR, "ids.size() == points.size()",
     [](auto& w) { return !w.manager->place_blocks({w.lab, w.dsp}, {{1, 0}}, false, 0, false); }},
    {"place_blocks_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { return !w.manager->place_blocks({w.lab}, {{1, 0}}, false, 7, false); }},
    {"place_blocks_refused_after_a_placed_one", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->place_blocks({w.dsp, w.lab}, {{4, 0}, {2, 0}}, false, 0, false); }},
    {"place_blocks_unknown_id_after_a_valid_lab", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->place_blocks({w.lab, 999}, {{1, 2}, {2, 2}}, false, 0, false); }},
    {"place_blocks_erased_id_after_two_placed", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) {
         // The first two blocks fit on the empty copy 1, so they are placed by the time the erased
         // id raises. The final comparison then demands that both are gone again although the call
         // ended in an exception.
         return !w.manager->place_blocks({w.lab, w.dsp, w.erased}, {{1, 2}, {4, 2}, {2, 2}}, false, 1, false);
     }},
    {"place_blocks_unnumbered_clock_after_a_valid_lab", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.manager->place_blocks({w.lab, w.unnumbered}, {{1, 2}, {2, 2}}, false, 0, false); }},
    {"place_blocks_hipi_lab_after_a_hipi_vector", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { return !w.manager->place_blocks({w.spare_hipi, w.lab}, {{5, 2}, {5, 3}}, true, 0, false); }},

    // Unplacing.
    {"unplace_block_unknown_id", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.manager->unplace_block(999, 0); return true; }},
    {"unplace_block_on_another_copy", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.manager->unplace_block(w.full, 1); return true; }},
    {"unplace_block_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { w.manager->unplace_block(w.full, 2); return true; }},
    {"unplace_block_with_clock_ids_unknown_id", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // The clock ids come from the caller, and clock 0 is in use in region 0 through `full`.
         // With an id that names no block, they must not be taken off the counts either.
         w.manager->unplace_block(999, {{{0, -1}}, {}}, 0);
         return true;
     }},
    {"unplace_block_with_clock_ids_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) {
         // Here the block and its location are good and only the copy is wrong, so the copy has to
         // be checked before anything is released.
         w.manager->unplace_block(w.full, {{{0, -1}}, {}}, -1);
         return true;
     }},
    {"unplace_blocks_unknown_ids", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.manager->unplace_blocks({-1, 999, w.erased}, 0); return true; }},
    {"unplace_all_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY,
     [](auto& w) { w.manager->unplace_all(2); return true; }},

    // Packing.
    {"can_pack_atoms_null_atom", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->can_pack_atoms(nullptr, w.anchor, 0); }},
    {"can_pack_atoms_null_anchor", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->can_pack_atoms(w.atom, nullptr, 0); }},
    {"can_pack_atoms_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { return !w.manager->can_pack_atoms(w.atom, w.anchor, 2); }},
    {"can_pack_atoms_unnumbered_clock", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.manager->can_pack_atoms(w.unnumbered_atom, w.anchor, 0); }},
    {"pack_atoms_null_atom_and_anchor", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->pack_atoms(nullptr, nullptr, 0); }},
    {"pack_atoms_null_atom", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->pack_atoms(nullptr, w.anchor, 0); }},
    {"pack_atoms_null_anchor", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->pack_atoms(w.atom, nullptr, 0); }},
    {"pack_atoms_overfilling_the_region", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.manager->pack_atoms(w.fourth_clock, w.anchor, 0); }},
    {"pack_atoms_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { return !w.manager->pack_atoms(w.atom, w.anchor, -1); }},
    {"pack_atoms_unnumbered_clock", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { return !w.manager->pack_atoms(w.unnumbered_atom, w.anchor, 0); }},

    // Signal counts and clock-region queries.
    {"get_clock_driver_ids_unknown_id", OUTCOME::INTERNAL_ERROR, "0 <= id && id < m_impl->next_id",
     [](auto& w) { w.manager->get_clock_driver_ids(999, 0); return true; }},
    {"get_clock_driver_ids_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_SIGNALS,
     [](auto& w) { w.manager->get_clock_driver_ids(w.lab, 2); return true; }},
    {"get_clock_driver_ids_erased_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { w.manager->get_clock_driver_ids(w.erased, 0); return true; }},
    {"get_num_global_signals_for_block_negative_id", OUTCOME::INTERNAL_ERROR, "0 <= id && id < m_impl->next_id",
     [](auto& w) { w.manager->get_num_global_signals_for_block(-1, 0); return true; }},
    {"get_num_unique_global_signals_for_block_erased_id", OUTCOME::OUT_OF_RANGE, MISSING_KEY,
     [](auto& w) { w.manager->get_num_unique_global_signals_for_block(w.erased, 0); return true; }},
    {"get_num_unique_global_signals_for_block_unnumbered_clock", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) { w.manager->get_num_unique_global_signals_for_block(w.unnumbered, 0); return true; }},
    {"get_placed_global_oterms_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { w.manager->get_placed_global_oterms(2); return true; }},
    {"num_clock_region_ids_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { return w.manager->num_clock_region_ids(2) < 0; }},
    {"get_clock_region_id_off_the_chip", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // One point lies left of the grid and the other one row past its end, and each is asked
         // of a different copy. The answer -1 is a normal result here, while handing on a region
         // number that does not exist raises, as in the next rows.
         return w.manager->get_clock_region_id(-5, 0, 0) == -1 && w.manager->get_clock_region_id(0, 4, 1) == -1;
     }},
    {"get_clock_region_size_unknown_region", OUTCOME::INTERNAL_ERROR, "region >= 0 && region < num_clock_region_ids()",
     [](auto& w) {
         int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
         w.manager->get_clock_region_size(99, &xmin, &ymin, &xmax, &ymax, 0);
         return true;
     }},
    {"get_count_and_capacity_negative_region", OUTCOME::OUT_OF_RANGE, "invalid vector subscript",
     [](auto& w) { w.manager->get_count_and_capacity(-1, 0); return true; }},
    {"get_count_and_capacity_unknown_region", OUTCOME::OUT_OF_RANGE, nullptr,
     [](auto& w) { w.manager->get_count_and_capacity(4, 1); return true; }},
    {"lchip_crpc_dump_missing_copy", OUTCOME::INTERNAL_ERROR, BAD_COPY_QUERY,
     [](auto& w) { w.manager->lchip_crpc_dump("bad_input_dump", 0, 2); return true; }},
};

// ---------------------------------------------------------------------------
// LCHIP_CLOCK_REGION_PLACEMENT_COUNTER

const char* const OUTSIDE_TABLE = "clock id outside the region's usage table";
// Stops negative regions too, although it names only the upper bound: against an unsigned size, -1
// and -2 become huge values. That is why is_region_legal(-1) and a call for region 4 expect the
// same text.
const char* const REGION_INDEX = "region_id < m_clock_region_data.size()";

// Mind the argument order of set_clock_region_capacity: the capacity comes first, so (5, 4) is
// capacity 5 for region 4, one past the last, and (-1, 0) is a negative capacity for a valid
// region. In the uncommit row with clocks 0 and 5, clock 0 is really there, so it must still be
// counted after 5 raises.
const BAD_INPUT COUNTER_ROWS[] = {
    {"can_commit_unknown_clock", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.counter.can_commit(COUNTER::DATA_CLOCK_IDS{8}, {}, 2, 2, nullptr, nullptr, false); }},
    {"can_commit_negative_clock", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.counter.can_commit({}, {{-1, -1}}, 2, 2, nullptr, nullptr, false); }},
    {"can_commit_unknown_clock_off_the_grid", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.counter.can_commit({}, {{8, -1}}, -1, 3, nullptr, nullptr, true); }},
    {"can_commit_multi_lab_unequal_lists", OUTCOME::INTERNAL_ERROR, nullptr,
     [](auto& w) {
         // The first data list has one entry and its dedicated list has none, while the second
         // pair matches, so only the first pair is at fault. The row passes nullptr as text and so
         // accepts any internal error.
         const std::vector<COUNTER::DATA_CLOCK_IDS> one_data(1);
         const std::vector<COUNTER::DEDICATED_CLOCK_IDS> one_dedicated(1), none;
         return !w.counter.can_commit(one_data, none, one_data, one_dedicated, {false}, 0);
     }},
    {"commit_unknown_clock", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) {
         // Clock 1 is valid and already committed at this place, 99 is not valid. The count for 1
         // must not have gone up when the call raises.
         return !w.counter.commit(COUNTER::DATA_CLOCK_IDS{1, 99}, {}, 2, 2, nullptr, nullptr, false, false);
     }},
    {"commit_unknown_clock_locked", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.counter.commit({}, {{2, -1}, {99, -1}}, 2, 2, nullptr, nullptr, true, false); }},
    {"uncommit_never_committed", OUTCOME::INTERNAL_ERROR, "Removing clock ID from a region that doesn't have it",
     [](auto& w) { w.counter.uncommit({}, {{0, -1}, {5, -1}}, 2, 2, nullptr, nullptr, false); return true; }},
    {"uncommit_unlocked_as_locked", OUTCOME::INTERNAL_ERROR, "Removing clock ID from a region that doesn't have it",
     [](auto& w) { w.counter.uncommit({}, {{0, -1}, {1, -1}}, 2, 2, nullptr, nullptr, true); return true; }},
    {"set_clock_region_capacity_unknown_region", OUTCOME::INTERNAL_ERROR, REGION_INDEX,
     [](auto& w) { w.counter.set_clock_region_capacity(5, 4, true); return true; }},
    {"set_clock_region_capacity_negative", OUTCOME::INTERNAL_ERROR, "capacity >= 0",
     [](auto& w) { w.counter.set_clock_region_capacity(-1, 0, true); return true; }},
    {"reserve_capacity_off_the_grid", OUTCOME::INTERNAL_ERROR, "capacity >= 0",
     [](auto& w) { w.counter.reserve_capacity(8, 0); return true; }},
    {"reserve_delayed_rowclock_unknown_gid", OUTCOME::INTERNAL_ERROR, "id >= 0",
     [](auto& w) { w.counter.reserve_delayed_rowclock(DEV_ILLEGAL_GLOBAL_ID, nullptr); return true; }},
    {"restore_delayed_rowclock_never_reserved", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.counter.restore_delayed_rowclock(12345, nullptr); return true; }},
    {"get_count_and_capacity_unknown_region", OUTCOME::OUT_OF_RANGE, nullptr,
     [](auto& w) { w.counter.get_count_and_capacity(short(4)); return true; }},
    {"is_region_legal_negative_region", OUTCOME::INTERNAL_ERROR, REGION_INDEX,
     [](auto& w) { return !w.counter.is_region_legal(-1); }},
    {"get_signal_count_in_rowclock_region_unknown_clock", OUTCOME::INTERNAL_ERROR,
     "clock_id < get_num_global_signals()",
     [](auto& w) { return w.counter.get_signal_count_in_rowclock_region(0, 8) < 0; }},
    {"get_signal_counts_in_rowclock_region_unknown_region", OUTCOME::INTERNAL_ERROR,
     "region_id < m_location_to_clock_region.num_clock_region_ids()",
     [](auto& w) { return w.counter.get_signal_counts_in_rowclock_region(7).empty(); }},
    {"get_global_oterms_unknown_region", OUTCOME::INTERNAL_ERROR, REGION_INDEX,
     [](auto& w) { return w.counter.get_global_oterms(4).empty(); }},
    {"print_clock_region_placement_unknown_region", OUTCOME::INTERNAL_ERROR, REGION_INDEX,
     [](auto& w) { w.counter.print_clock_region_placement(-2); return true; }},
    {"is_clock_locked_unknown_clock", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { return !w.counter.is_clock_locked(2, 2, 99) && !w.counter.is_clock_locked(2, 2, -1); }},
    {"get_global_oterm_for_signal_id_negative", OUTCOME::OUT_OF_RANGE, "invalid vector subscript",
     [](auto& w) { return w.counter.get_global_oterm_for_signal_id(-1) == nullptr; }},
    {"get_global_oterm_for_signal_id_unknown", OUTCOME::OUT_OF_RANGE, nullptr,
     [](auto& w) { return w.counter.get_global_oterm_for_signal_id(8) == nullptr; }},
    {"get_global_signal_id_null_terms", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // The two lookups report "no clock" differently: the one for an input term with the pair
         // (NONE, -1), the one for an output term with an empty optional. Neither raises for null.
         return w.counter.get_global_signal_id_for_iterm(nullptr) == std::make_pair(COUNTER::NONE, -1) &&
                !w.counter.get_global_signal_id_for_oterm(nullptr).has_value();
     }},
    {"calculate_clock_ids_for_atom_null_atom", OUTCOME::INTERNAL_ERROR, "atom",
     [](auto& w) {
         // The lists to fill are locals of the row, so whatever the call writes to them stays out
         // of the comparison of the world.
         COUNTER::DATA_CLOCK_IDS data;
         COUNTER::DEDICATED_CLOCK_IDS dedicated;
         w.counter.calculate_clock_ids_for_atom(data, dedicated, nullptr, true);
         return true;
     }},
    {"calculate_clock_ids_for_atom_of_another_netlist", OUTCOME::BAD_OPTIONAL_ACCESS, nullptr,
     [](auto& w) {
         // The atom is valid but belongs to the fixture's netlist, and the counter numbers only
         // the clocks of its own. The missing number surfaces as bad_optional_access, not as the
         // internal error that a null atom gives.
         COUNTER::DATA_CLOCK_IDS data;
         COUNTER::DEDICATED_CLOCK_IDS dedicated;
         w.counter.calculate_clock_ids_for_atom(data, dedicated, w.atom, false);
         return true;
     }},
    {"get_rowclock_location_of_gid_unknown_gid", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // A lookup answers (-1, -1) for this gid, whereas reserve_delayed_rowclock raises for the
         // same one, because a reservation needs a real region to act on.
         return w.counter.get_rowclock_location_of_gid(DEV_ILLEGAL_GLOBAL_ID, nullptr) == std::make_pair(-1, -1);
     }},

    // What a move leaves behind is a counter without regions or clocks.
    {"moved_from_can_commit_a_clock", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.moved_from.can_commit({}, {{0, -1}}, 0, 0, nullptr, nullptr, false); }},
    {"moved_from_commit_a_clock", OUTCOME::INTERNAL_ERROR, OUTSIDE_TABLE,
     [](auto& w) { return !w.moved_from.commit(COUNTER::DATA_CLOCK_IDS{0}, {}, 2, 2, nullptr, nullptr, false, false); }},
    {"moved_from_queries_answer_outside", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // Questions by location find no region and get the answers of a place off the grid.
         // Questions by region number raise instead, as the next row shows for region 0, because
         // the number has nothing to index.
         return w.moved_from.get_count_and_capacity(2, 2) == std::make_pair(0, 0) &&
                w.moved_from.get_locked_count(2, 2) == 0 && !w.moved_from.is_edge_lab(0, 0);
     }},
    {"moved_from_region_queries", OUTCOME::INTERNAL_ERROR, REGION_INDEX,
     [](auto& w) { return !w.moved_from.is_region_legal(0); }},
};

// ---------------------------------------------------------------------------
// LCHIP_USABLE_LOCATION_TRACKER

const BAD_INPUT TRACKER_ROWS[] = {
    {"is_location_usable_off_the_grid", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // Places outside the grid count as usable whatever the flags. 1 << 30 is 1073741824, far
         // beyond any table index, so an answer looked up without a range check would not survive
         // this call.
         return w.tracker.is_location_usable(-1, -1, false, false) &&
                w.tracker.is_location_usable(1 << 30, -(1 << 30), true, true);
     }},
    {"moved_from_tracker_is_a_fresh_one", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // Works on a copy so that the world's tracker keeps its locations. After the move, (1, 1)
         // is usable again in the source, while the taker refuses it and so must have received the
         // caller's locations.
         LCHIP_USABLE_LOCATION_TRACKER source = w.tracker;
         LCHIP_USABLE_LOCATION_TRACKER taker(std::move(source));
         return source.is_location_usable(1, 1, false, false) && !taker.is_location_usable(1, 1, true, true);
     }},
};

// ---------------------------------------------------------------------------
// LCHIP_HIPI_MANAGER

const char* const NOT_A_HIPI_GID = "is_hipi_gid(m_impl->route_info, m_impl->place_info, place_gid)";

// The casts in the first two rows choose between the constructors, since a bare nullptr would fit
// both pointer types. The rows after them change one argument at a time: a null clock comes with a
// proper hipi site, and a wrong gid comes with a proper clock, so the expected condition can only
// be about the bad one.
const BAD_INPUT HIPI_ROWS[] = {
    {"hipi_construct_null_netlist", OUTCOME::INTERNAL_ERROR, "m_impl->netlist",
     [](auto&) { LCHIP_HIPI_MANAGER m(static_cast<CDB_ATOM_NETLIST*>(nullptr)); return true; }},
    {"hipi_construct_null_chip_entry", OUTCOME::INTERNAL_ERROR, "chip_db_entry",
     [](auto&) { LCHIP_HIPI_MANAGER m(static_cast<CDB_CHIP_DB_ENTRY*>(nullptr)); return true; }},
    {"hipi_can_merge_null_clock", OUTCOME::INTERNAL_ERROR, "clock",
     [](auto& w) { return !std::get<0>(w.hipi_manager->can_merge(w.spare_hipi_site, nullptr, false, true)); }},
    {"hipi_can_place_null_clock", OUTCOME::INTERNAL_ERROR, "clock",
     [](auto& w) { return !w.hipi_manager->can_place(w.spare_hipi_site, nullptr, false, true).first; }},
    {"hipi_place_null_clock", OUTCOME::INTERNAL_ERROR, "clock",
     [](auto& w) { return !w.hipi_manager->place(w.spare_hipi_site, nullptr, false, true); }},
    {"hipi_batch_place_null_clock", OUTCOME::INTERNAL_ERROR, "clock",
     [](auto& w) { w.hipi_manager->batch_place(w.hipi_site, nullptr, true, false); return true; }},
    {"hipi_can_place_not_a_hipi_gid", OUTCOME::INTERNAL_ERROR, NOT_A_HIPI_GID,
     [](auto& w) { return !w.hipi_manager->can_place(w.rowclock, w.clocks[0], false, true).first; }},
    {"hipi_place_not_a_hipi_gid", OUTCOME::INTERNAL_ERROR, NOT_A_HIPI_GID,
     [](auto& w) { return !w.hipi_manager->place(w.rowclock, w.clocks[0], false, true); }},
    {"hipi_place_no_gid", OUTCOME::INTERNAL_ERROR, NOT_A_HIPI_GID,
     [](auto& w) { return !w.hipi_manager->place(DEV_ILLEGAL_GLOBAL_ID, w.clocks[0], false, false); }},
    {"hipi_is_legal_of_gids_holding_nothing", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // The question is about what a gid holds, so holding nothing is legal. This goes even for
         // a gid that is no hipi site, for which place() and can_place() raise.
         const auto legal = std::make_pair(true, LCHIP_HIPI_CONFLICT::NO_CONFLICT);
         return w.hipi_manager->is_legal(w.spare_hipi_site) == legal && w.hipi_manager->is_legal(w.rowclock) == legal &&
                w.hipi_manager->is_legal(DEV_ILLEGAL_GLOBAL_ID) == legal;
     }},
    {"hipi_unplace_what_was_never_placed", OUTCOME::ANSWERS, nullptr,
     [](auto& w) {
         // The site holds clock 1 without inversion. Gid, clock and inversion must all match for a
         // removal, and each of the first three calls gets exactly one of them wrong.
         w.hipi_manager->unplace(w.hipi_site, w.clocks[1], true);  // the other inversion
         w.hipi_manager->unplace(w.hipi_site, w.clocks[0], false);
         w.hipi_manager->unplace(w.spare_hipi_site, w.clocks[1], false);
         // The short form takes no clock to compare, so it is used only on gids that hold nothing;
         // on `hipi_site` it would be free to remove clock 1 and the row would fail.
         w.hipi_manager->unplace(w.spare_hipi_site);
         w.hipi_manager->unplace(w.rowclock);
         // Neither argument is usable here, and still nothing is raised: unplacing ignores what it
         // cannot find, while placing checks its clock and gid.
         w.hipi_manager->unplace(DEV_ILLEGAL_GLOBAL_ID, nullptr, false);
         return true;
     }},
    {"hipi_initialize_without_chip_entry", OUTCOME::INTERNAL_ERROR, "m_impl->chip_db_entry",
     [](auto& w) { w.hipi_manager->initialize(true, true, true, true, true); return true; }},
    {"hipi_unplace_null_clock_at_a_placed_gid", OUTCOME::ANSWERS, nullptr,
     [](auto& w) { w.hipi_manager->unplace(w.hipi_site, nullptr, false); return true; }},
};

// ---------------------------------------------------------------------------

class BadInput : public BAD_INPUT_WORLD, public ::testing::WithParamInterface<BAD_INPUT> {};

TEST_P(BadInput, RefusedOrRaisedWithNothingChanged) {
    const BAD_INPUT& row = GetParam();
    // Taken after SetUp and right before the call, so that building the world is not part of the
    // difference.
    const WORLD_STATE before = WORLD_STATE::of(*this);
    // Stays empty when the call raises, which keeps "did not return" apart from "returned false".
    std::optional<bool> answered;
    std::string raised;
    try {
        answered = row.call(*this);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        // Set before the text is compared, so that a wrong text and a wrong kind of exception are
        // reported separately. An exception of a type not caught here leaves the test body and is
        // reported by the framework, without the comparison of states.
        raised = "internal error";
        // The text is checked only if this kind of exception was expected. Otherwise the switch
        // below already reports the mismatch, and a second failure about the text would only
        // distract.
        if (row.outcome == OUTCOME::INTERNAL_ERROR && row.text) {
            EXPECT_EQ(e.condition, row.text);
        }
    } catch (const std::out_of_range& e) {
        raised = "out_of_range";
        if (row.outcome == OUTCOME::OUT_OF_RANGE && row.text) {
            EXPECT_STREQ(e.what(), row.text);
        }
    } catch (const std::bad_optional_access&) {
        raised = "bad_optional_access";
    }
    switch (row.outcome) {
    case OUTCOME::ANSWERS:
        EXPECT_EQ(raised, "");
        // Comparing with an optional holding true fails both for a false answer and for none at
        // all.
        EXPECT_EQ(answered, std::optional<bool>(true)) << "the refusal or no-op the row expects";
        break;
    case OUTCOME::INTERNAL_ERROR: EXPECT_EQ(raised, "internal error"); break;
    case OUTCOME::OUT_OF_RANGE: EXPECT_EQ(raised, "out_of_range"); break;
    case OUTCOME::BAD_OPTIONAL_ACCESS: EXPECT_EQ(raised, "bad_optional_access"); break;
    }
    // Runs even if the outcome was wrong, since the checks above do not stop the test. It is the
    // part that catches a half-done operation, such as a batch that refuses its second block but
    // leaves the first one placed.
    WORLD_STATE::of(*this).expect_same_as(before);
}

// The framework accepts only letters, digits and underscores in these names and wants them unique
// within one table. Two tables may share one: get_count_and_capacity_unknown_region is in both the
// manager's and the counter's.
std::string row_name(const ::testing::TestParamInfo<BAD_INPUT>& info) { return info.param.name; }

// The first argument becomes the prefix of the test names, so one row can be run alone as
// Manager/BadInput.RefusedOrRaisedWithNothingChanged/get_lab_unknown_id. A new table needs a line
// like this, as its rows do not run without one.
INSTANTIATE_TEST_SUITE_P(Manager, BadInput, ::testing::ValuesIn(MANAGER_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(Counter, BadInput, ::testing::ValuesIn(COUNTER_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(Tracker, BadInput, ::testing::ValuesIn(TRACKER_ROWS), row_name);
INSTANTIATE_TEST_SUITE_P(HipiManager, BadInput, ::testing::ValuesIn(HIPI_ROWS), row_name);

}  // namespace
