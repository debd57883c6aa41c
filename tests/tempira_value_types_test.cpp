/*
 * Exercises small value types, a few interfaces and an owning iterator through their public calls.
 * Objects are built from a table row or a flag array, read back through their getters, and
 * assigned over an object with different contents, so that a member the assignment skips becomes
 * visible. Bad indexes and steps past the end must surface as MSG_INTERNAL_ERROR_EXCEPTION, so
 * these tests depend on internal errors having been set to throw before they run. The recompile
 * answers and the log of queries outlive a single call, so the test using them resets them around
 * each use. Type properties such as size or copyability are static_asserts and stop the build
 * instead of the run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "dygr_device_graph.h"
#include "dygr_forward_iterator.h"
#include "msg.h"
#include "tempira_op.h"
#include "tempira_value_types.h"

namespace {

using BOX = TEMPIRA_PLACER_HINT::BOX;

// ---- TEMPIRA_PLACER_HINT ----

struct HINT_CASE {
    const char* name;
    unsigned gid;
    float strength;
    BOX box;
    bool from_pfit_netlist;
};

// BOX(5, 5, 4, 1) is empty like BOX() but has its own corners. With both rows present, a copy that
// turned an empty box into the default one would be noticed.
const HINT_CASE HINT_CASES[] = {
    {"zeros", 0u, 0.0f, BOX(0, 0, 0, 0), false},
    {"routing gid", 0x80001234u, 0.5f, BOX(2, 3, 7, 9), true},
    {"empty box", 0xFFFFFFFFu, 1.0f, BOX(), false},
    {"empty box other corners", 17u, 0.99f, BOX(5, 5, 4, 1), true},
    {"negative coordinates", 3u, -2.5f, BOX(-4, -3, -1, 0), false},
};

TEST(TempiraPlacerHintTest, SettersAndGettersRoundTripEveryField) {
    for (const HINT_CASE& c : HINT_CASES) {
        SCOPED_TRACE(c.name);
        TEMPIRA_PLACER_HINT hint;
        hint.set_gid(c.gid);
        hint.set_strength(c.strength);
        hint.set_box(c.box);
        hint.set_from_pfit_netlist(c.from_pfit_netlist);
        EXPECT_EQ(hint.gid(), c.gid);
        // Exact comparison is right for the float here, because the value is only stored and
        // returned, with no arithmetic that could round it.
        EXPECT_EQ(hint.strength(), c.strength);
        EXPECT_EQ(hint.box(), c.box);
        EXPECT_EQ(hint.from_pfit_netlist(), c.from_pfit_netlist);
    }
}

TEST(TempiraPlacerHintTest, CopyAssignmentCopiesAllFourFieldsAndEmptyBoxesUnchanged) {
    for (const HINT_CASE& c : HINT_CASES) {
        SCOPED_TRACE(c.name);
        const TEMPIRA_PLACER_HINT source(c.gid, c.strength, c.box, c.from_pfit_netlist);
        // The target starts with a gid, strength and box that no row uses and with the row's flag
        // inverted, so each field has to change for the checks below to pass.
        TEMPIRA_PLACER_HINT target(99u, 0.25f, BOX(1, 1, 2, 2), !c.from_pfit_netlist);
        TEMPIRA_PLACER_HINT& result = (target = source);
        EXPECT_EQ(&result, &target);
        EXPECT_EQ(target.gid(), c.gid);
        EXPECT_EQ(target.strength(), c.strength);
        // The corners are compared one by one so that the result does not depend on how box
        // equality treats two empty boxes.
        EXPECT_EQ(target.box().m_min_point, c.box.m_min_point);
        EXPECT_EQ(target.box().m_max_point, c.box.m_max_point);
        EXPECT_EQ(target.box().is_valid(), c.box.is_valid());
        EXPECT_EQ(target.from_pfit_netlist(), c.from_pfit_netlist);
    }
}

TEST(TempiraPlacerHintTest, StaticStrengthsInSinglePrecision) {
    // The f suffix matters: 0.99 has no exact binary form, so the float 0.99f widened to double
    // differs from the double 0.99 and the comparison would fail.
    EXPECT_EQ(TEMPIRA_PLACER_HINT::hint_strength_high(), 0.99f);
    EXPECT_EQ(TEMPIRA_PLACER_HINT::hint_strength_locked(), 1.0f);
    static_assert(std::is_same_v<decltype(TEMPIRA_PLACER_HINT::hint_strength_high()), float>);
}

// ---- TEMPIRA_ROUTING_PRESERVATION_STATS ----

TEST(TempiraRoutingPreservationStatsTest, CountsAreSignExtended) {
    struct CASE {
        int preserved, total;
        std::size_t expected_preserved, expected_total;
    };
    // A negative int converts to a 64-bit size_t modulo 2^64: -1 gives 18446744073709551615 and
    // the smallest int gives 18446744071562067968. A detour through unsigned int would turn -1
    // into 4294967295 instead.
    const CASE cases[] = {
        {0, 0, 0u, 0u},
        {-1, 5, 18446744073709551615ull, 5u},
        {7, -2, 7u, 18446744073709551614ull},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 2147483647u,
         static_cast<std::size_t>(-2147483648ll)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.preserved) + ", " + std::to_string(c.total));
        const TEMPIRA_ROUTING_PRESERVATION_STATS stats(c.preserved, c.total);
        EXPECT_EQ(stats.get_num_preserved_routing_elements(), c.expected_preserved);
        EXPECT_EQ(stats.get_num_total_routing_elements(), c.expected_total);
        // No row contains the count 1, so the checks after the assignment cannot pass on the
        // initial values.
        TEMPIRA_ROUTING_PRESERVATION_STATS copy(1, 1);
        copy = stats;
        EXPECT_EQ(copy.get_num_preserved_routing_elements(), c.expected_preserved);
        EXPECT_EQ(copy.get_num_total_routing_elements(), c.expected_total);
    }
}

// ---- TEMPIRA_OP ----

TEST(TempiraOpTest, PostRouteFixupFlowAsksTheHostInOrderAndStopsAtTheFirstTrue) {
    struct CASE {
        TEMPIRA_RECOMPILE_FLOWS flows;
        bool expected;
        std::vector<std::string> asked;
    };
    const std::string a = "is_recompile_place_fixup_flow";
    const std::string b = "is_recompile_place_fixup_bsyn";
    const std::string c = "is_recompile_hold_fixup_flow";
    // The expected result alone is just the OR of the three flags; the asked list is what pins the
    // order and the early stop. In {false, true, true} the second answer settles it, so the third
    // question must not appear.
    const CASE cases[] = {
        {{false, false, false}, false, {a, b, c}},
        {{true, false, false}, true, {a}},
        {{true, true, true}, true, {a}},
        {{false, true, false}, true, {a, b}},
        {{false, true, true}, true, {a, b}},
        {{false, false, true}, true, {a, b, c}},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.asked));
        // The log is compared as a whole, so it must hold this row's queries alone; the reset
        // therefore precedes the new answers.
        tempira_reset_recompile_flows();
        tempira_set_recompile_flows(k.flows);
        EXPECT_EQ(TEMPIRA_OP::is_post_route_fixup_flow(), k.expected);
        EXPECT_EQ(tempira_recompile_queries_asked(), k.asked);
    }
    // Leaves no recompile answers behind for tests that run later in the same process.
    tempira_reset_recompile_flows();
}

TEST(TempiraOpTest, CopyAssignmentCopiesTheMember) {
    // The eight bytes of the value all differ, so a copy cut to 32 bits or with swapped halves
    // would be caught.
    const TEMPIRA_OP source(0xFEDCBA9876543210ull);
    TEMPIRA_OP target(1);
    target = source;
    EXPECT_EQ(target.value(), 0xFEDCBA9876543210ull);
    static_assert(sizeof(TEMPIRA_OP) == 8);
}

// ---- TEMPIRA_DIRECTOR ----

using DIRECTOR = TEMPIRA_DIRECTOR;

// Flags 0 to 5 are the traits and flags 6 to 12 the operations, so operation op reads flag 6 + op.
// For f = 8 no trait answers true and only operation 2 does, through both of its getters.
TEST(TempiraDirectorTest, EachFlagMapsToOneTraitOrOneOperation) {
    // With only flag f set, exactly the trait or operation of f answers true.
    for (int f = 0; f < DIRECTOR::NUM_FLAGS; ++f) {
        SCOPED_TRACE("flag " + std::to_string(f));
        std::array<bool, DIRECTOR::NUM_FLAGS> flags{};
        flags[f] = true;
        const DIRECTOR director(flags);
        for (int t = 0; t < DIRECTOR::NUM_TEMPIRA_TRAITS; ++t)
            EXPECT_EQ(director.get_recompile_trait(static_cast<DIRECTOR::TEMPIRA_TRAIT_ENUM>(t)), t == f) << t;
        for (int op = 0; op < DIRECTOR::NUM_TEMPIRA_OPS; ++op) {
            const auto e = static_cast<DIRECTOR::TEMPIRA_OP_ENUM>(op);
            EXPECT_EQ(director.get_recompile_needs_optimization(e), 6 + op == f) << op;
            EXPECT_EQ(director.is_optimization_enabled(e), 6 + op == f) << op;
        }
    }
}

TEST(TempiraDirectorTest, AssignmentsCopyAllThirteenFlags) {
    std::array<bool, DIRECTOR::NUM_FLAGS> flags{};
    for (int f = 0; f < DIRECTOR::NUM_FLAGS; f += 2) flags[f] = true;
    const DIRECTOR source(flags);
    std::array<bool, DIRECTOR::NUM_FLAGS> inverse{};
    // Both targets start as the complement of the source, so a flag left out of an assignment
    // keeps the wrong value and fails.
    for (int f = 0; f < DIRECTOR::NUM_FLAGS; ++f) inverse[f] = !flags[f];
    DIRECTOR copied(inverse), moved(inverse);
    copied = source;
    // The move needs a non-const object: std::move on the const source would select the copy
    // assignment and leave the move untested.
    DIRECTOR temporary(source);
    moved = std::move(temporary);
    for (int t = 0; t < DIRECTOR::NUM_TEMPIRA_TRAITS; ++t) {
        const auto e = static_cast<DIRECTOR::TEMPIRA_TRAIT_ENUM>(t);
        EXPECT_EQ(copied.get_recompile_trait(e), flags[t]);
        EXPECT_EQ(moved.get_recompile_trait(e), flags[t]);
    }
    for (int op = 0; op < DIRECTOR::NUM_TEMPIRA_OPS; ++op) {
        const auto e = static_cast<DIRECTOR::TEMPIRA_OP_ENUM>(op);
        EXPECT_EQ(copied.is_optimization_enabled(e), flags[6 + op]);
        EXPECT_EQ(moved.get_recompile_needs_optimization(e), flags[6 + op]);
    }
}

TEST(TempiraDirectorTest, IndexesOutsideTheirRangeAreInternalErrors) {
    std::array<bool, DIRECTOR::NUM_FLAGS> all{};
    // With each flag set, an unchecked read that still lands inside the array would quietly return
    // true.
    all.fill(true);
    const DIRECTOR director(all);
    // Trait 6 would read the first operation flag; operation 7 would read past the array.
    for (int t : {-1, 6, 13, 1000}) {
        SCOPED_TRACE("trait " + std::to_string(t));
        EXPECT_THROW(director.get_recompile_trait(static_cast<DIRECTOR::TEMPIRA_TRAIT_ENUM>(t)),
                     MSG_INTERNAL_ERROR_EXCEPTION);
    }
    // Operations -1 and -6 map to flags 5 and 0, which lie inside the array. A check on the
    // computed flag index would let them through, so the operation number itself has to be
    // checked.
    for (int op : {-1, -6, 7, 100}) {
        SCOPED_TRACE("operation " + std::to_string(op));
        const auto e = static_cast<DIRECTOR::TEMPIRA_OP_ENUM>(op);
        EXPECT_THROW(director.get_recompile_needs_optimization(e), MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(director.is_optimization_enabled(e), MSG_INTERNAL_ERROR_EXCEPTION);
    }
    // The loop above already expects trait 6 to throw; the call is repeated to look at the fields
    // of the exception.
    try {
        director.get_recompile_trait(static_cast<DIRECTOR::TEMPIRA_TRAIT_ENUM>(6));
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.tag, "LCHIP");
        EXPECT_EQ(e.path, "legality/lchip/tempira_value_types");
    }
}

// ---- the interfaces ----

class COUNTING_CALLBACK : public TEMPIRA_CALLBACK {
public:
    void stage_started(const char*) override { ++started; }
    void stage_finished(const char*) override { ++finished; }
    int started = 0, finished = 0;
};

TEST(TempiraInterfacesTest, ConstructionSetsUpDispatchAndAssignmentCopiesNothing) {
    COUNTING_CALLBACK a;
    a.stage_started("place");
    COUNTING_CALLBACK b(a);  // the derived members copy; the interface adds nothing
    EXPECT_EQ(b.started, 1);
    // Calling through the base reference shows that the copy-constructed object still dispatches
    // to the derived override.
    TEMPIRA_CALLBACK& base = b;
    base.stage_finished("place");
    EXPECT_EQ(b.finished, 1);
    TEMPIRA_REPORT r1, r2;
    EXPECT_EQ(&(r1 = r2), &r1);
    EXPECT_EQ(&(r1 = std::move(r2)), &r1);
    static_assert(std::is_abstract_v<TEMPIRA_CALLBACK>);
    static_assert(std::is_abstract_v<TEMPIRA_ENV>);
    static_assert(!std::is_default_constructible_v<TEMPIRA_ASSIGNMENT_MANAGER>);
    static_assert(!std::is_default_constructible_v<TEMPIRA_TCL_RESULT>);
}

// ---- DYGR_FORWARD_ITERATOR ----

// Counts down from n; records its own destruction.
template <class T>
class COUNTDOWN_IMPL : public DYGR_FORWARD_ITERATOR_IMPL<T> {
public:
    // The counter belongs to the caller and must outlive the object, since the destructor writes
    // to it.
    COUNTDOWN_IMPL(int n, int* destroyed) : m_left(n), m_destroyed(destroyed) {}
    ~COUNTDOWN_IMPL() override { ++*m_destroyed; }
    bool is_done() const override { return m_left == 0; }
    T get() const override { return nullptr; }
    // There is no guard here: a step from 0 to -1 would make is_done() false again. The owning
    // iterator has to refuse the step first.
    void next() override { --m_left; }

private:
    int m_left;
    int* m_destroyed;
};

template <class T>
void check_iterator_ownership() {
    static_assert(!std::is_copy_constructible_v<DYGR_FORWARD_ITERATOR<T>>);
    static_assert(!std::is_copy_assignable_v<DYGR_FORWARD_ITERATOR<T>>);
    int destroyed = 0;
    { DYGR_FORWARD_ITERATOR<T> empty; }
    { DYGR_FORWARD_ITERATOR<T> null_impl(nullptr); }
    EXPECT_EQ(destroyed, 0);
    {
        // The first implementation passes from it to moved and then to other. That last assignment
        // deletes other's own countdown, giving 1, and the end of the scope deletes the first,
        // giving 2; it and moved own nothing by then.
        DYGR_FORWARD_ITERATOR<T> it(new COUNTDOWN_IMPL<T>(2, &destroyed));
        EXPECT_FALSE(it.is_done());
        ++it;
        ++it;
        EXPECT_TRUE(it.is_done());
        // The refused step must leave ownership alone, because the same implementation is moved on
        // in the next line.
        EXPECT_THROW(++it, MSG_INTERNAL_ERROR_EXCEPTION);
        DYGR_FORWARD_ITERATOR<T> moved(std::move(it));
        EXPECT_TRUE(it.is_done());  // NOLINT(bugprone-use-after-move): a moved-from iterator is done
        EXPECT_THROW(*it, MSG_INTERNAL_ERROR_EXCEPTION);
        DYGR_FORWARD_ITERATOR<T> other(new COUNTDOWN_IMPL<T>(1, &destroyed));
        other = std::move(moved);  // deletes other's own implementation
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);  // each implementation deleted exactly once
}

TEST(DygrForwardIteratorTest, OwnsItsImplementationAndIsMoveOnly) {
    check_iterator_ownership<const DYGR_BLK_SUBBLOCK_INFO*>();
    check_iterator_ownership<const DYGR_BLK_PORT_INFO*>();
    check_iterator_ownership<const DYGR_PLACE_BLOCK*>();
    check_iterator_ownership<const DYGR_BLK_PHYSICAL_IMPLEMENTATION*>();
    check_iterator_ownership<const DYGR_BLK_TYPE_INFO*>();
}

}  // namespace
