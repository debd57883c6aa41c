/*
 * Tests an open-addressing hash set and map down to the individual slot, not only through results.
 * Helpers read the table's fields straight from its memory, and fixed cases pin hashes,
 * capacities, probe paths and the moments when a rebuild happens. Random operations are then run
 * in step on the real map, on a plain model of its slots and on a standard map, with all three
 * compared after every step. The list intersection and the hashing of logical port keys are
 * covered as well.
 */
#include "ztl_dense_hash_sys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lchip_intersect_gids.h"
#include "ztl_ops_logical_port_sys.h"

namespace {

using ISET = ZTL::DENSE_HASH_SET<int>;
using IMAP = ZTL::DENSE_HASH_MAP<int, int>;
using VECTOR_MAP = ZTL::DENSE_HASH_MAP<int, std::vector<unsigned>>;
// Declared but never defined: pointer keys and values have to work with an incomplete type, since
// only the address is used. Addresses made from plain numbers below are therefore never
// dereferenced.
struct OTERM_STANDIN;

// Five fields in order: slots, count, capacity, state bits, tombstones.
static_assert(sizeof(ISET) == 32);
static_assert(sizeof(ZTL::DENSE_HASH_MAP<unsigned, const OTERM_STANDIN*>) == 32);
static_assert(sizeof(ZTL::DENSE_HASH_SET<const OTERM_STANDIN*, ZTL_OPS<const OTERM_STANDIN*, void>>) == 32);
// Standard containers move their elements on growth only if the move cannot throw; otherwise they
// copy, which here would duplicate every vector.
static_assert(std::is_nothrow_move_constructible_v<VECTOR_MAP>);

struct FIELDS {
    const void* slots;
    std::uint32_t count;
    std::uint32_t capacity;
    const unsigned char* state;
    std::uint32_t tombstones;
};

// Copies the fields out by byte offset, assuming 8-byte pointers: 0, 8, 12, 16 and 24, with
// padding up to 32. The result is a snapshot whose pointers still refer to the table's own arrays,
// so take a new one after any call that may rebuild.
template <class TABLE>
FIELDS fields_of(const TABLE& t) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&t);
    FIELDS f;
    std::memcpy(&f.slots, bytes + 0, 8);
    std::memcpy(&f.count, bytes + 8, 4);
    std::memcpy(&f.capacity, bytes + 12, 4);
    std::memcpy(&f.state, bytes + 16, 8);
    std::memcpy(&f.tombstones, bytes + 24, 4);
    return f;
}

// The two state bits of slot i: 1 occupied, 2 deleted, 0 empty.
template <class TABLE>
unsigned state_of(const TABLE& t, std::uint32_t i) {
    // Four slots share a byte, lowest bits first. Slot 5 is in byte 1, shifted right by 2 * 1 = 2
    // bits.
    return (fields_of(t).state[i / 4] >> (2 * (i % 4))) & 3u;
}

template <class TABLE>
std::uint32_t slot_of(const TABLE& t, const typename TABLE::key_type& key) {
    // Meant for keys that are present, since find gives the end iterator for the others.
    return t.find(key).index();
}

TEST(ZtlDenseHash, FieldsSitAtTheirOffsets) {
    ISET s;
    FIELDS f = fields_of(s);
    EXPECT_EQ(f.slots, nullptr);
    EXPECT_EQ(f.state, nullptr);
    EXPECT_EQ(f.count + f.capacity + f.tombstones, 0u);
    for (int k : {3, 4, 5}) s.insert(k);
    s.erase(4);
    f = fields_of(s);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.capacity, 4u);
    EXPECT_EQ(f.tombstones, 1u);
    // Stepping back from the element by its slot index must reach the start of the slot array.
    EXPECT_EQ(f.slots, static_cast<const void*>(&*s.find(3) - slot_of(s, 3)));
    // 3, 4, 5 hash to 111, 148, 185: slots 3, 0, 1; slot 0 is now a tombstone.
    EXPECT_EQ(f.state[0], 0x02 | 0x04 | 0x40);
}

TEST(ZtlDenseHash, KeyHashes) {
    // Hashes are the key times 37 in 32-bit unsigned arithmetic, so -1 wraps to 2^32 - 37. A short
    // is sign-extended first and therefore hashes like the same int value.
    EXPECT_EQ(ZTL_OPS<int>::hash(5), 185u);
    EXPECT_EQ(ZTL_OPS<int>::hash(-1), std::uint32_t(-37));
    EXPECT_EQ(ZTL_OPS<short>::hash(short(-1)), std::uint32_t(-37));
    EXPECT_EQ(ZTL_OPS<unsigned short>::hash(65535), 65535u * 37u);
    EXPECT_EQ(ZTL_OPS<unsigned>::hash(0x80000001u), 0x80000001u * 37u);
    EXPECT_EQ(ZTL_OPS<int>::base(-2), std::uint32_t(-2));
    const auto* p = reinterpret_cast<const OTERM_STANDIN*>(std::uintptr_t(0x12345678));
    // The low three bits of an address are shifted out before multiplying, since they are the same
    // for objects aligned to 8 bytes.
    EXPECT_EQ((ZTL_OPS<const OTERM_STANDIN*, void>::hash(p)), (0x12345678u >> 3) * 37u);
    // The first member is weighted 37 * 7 = 259 and the second 37, so swapping the two members
    // normally changes the hash.
    EXPECT_EQ((ZTL_OPS<std::pair<int, int>>::hash({2, 3})), 259u * 2 + 37u * 3);
    EXPECT_EQ((ZTL_OPS<std::pair<int, int>>::hash({-1, 0})), std::uint32_t(-259));
    EXPECT_EQ(ztl_logical_port_hash(1, 2, 3), 37u * 3 + 9509u * 2 + 2443813u + 1033731285u);
    EXPECT_EQ(ztl_logical_port_hash(-1, 0, 0), 1033731285u - 2443813u);
}

TEST(ZtlDenseHash, CapacityForCountsAndConstruction) {
    // Capacity is the smallest power of two that is at least 4n / 3 rounded up. For n = 6 that is
    // 8, and for n = 7 it is 10, hence 16. A table is thus at most three quarters full, which
    // leaves an empty slot to end every probe.
    struct CASE {
        std::size_t n;
        std::size_t capacity;
    };
    const CASE cases[] = {{0, 0}, {1, 2}, {2, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 16},
                          {12, 16}, {13, 32}, {24, 32}, {25, 64}, {1000, 2048}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.n);
        const ISET sized(c.n);
        EXPECT_EQ(sized.capacity(), c.capacity);
        EXPECT_EQ(sized.size(), 0u);
        EXPECT_EQ(fields_of(sized).state == nullptr, c.capacity == 0);
        // Growing one key at a time has to reach the same capacity as asking for the count up
        // front.
        ISET grown;
        for (std::size_t k = 0; k < c.n; ++k) grown.insert(int(k) * 11);
        EXPECT_EQ(grown.capacity(), c.capacity);
        EXPECT_EQ(grown.size(), c.n);
    }
}

TEST(ZtlDenseHash, CollidingKeysProbeTriangularlyAndSkipTombstones) {
    ISET s(12);
    ASSERT_EQ(s.capacity(), 16u);
    s.insert(0);
    s.insert(16);  // 592 & 15 = 0
    EXPECT_EQ(slot_of(s, 0), 0u);
    EXPECT_EQ(slot_of(s, 16), 1u);
    EXPECT_EQ(s.erase(0), 1u);
    EXPECT_EQ(s.erase(0), 0u);
    EXPECT_EQ(state_of(s, 0), 2u);
    EXPECT_EQ(s.tombstones(), 1u);
    s.insert(32);  // home 0: 0 (tombstone), 1, 3
    // Slot 0 is free but marked deleted, and insertion walks past it instead of reusing it.
    // Refilling it would change the layout that the model further down expects.
    EXPECT_EQ(slot_of(s, 32), 3u);
    // One tombstone gives 1 * 8 < 16, so this insertion did not rebuild.
    EXPECT_EQ(s.capacity(), 16u);
    s.insert(48);  // 0, 1, 3, 6
    EXPECT_EQ(slot_of(s, 48), 6u);
    EXPECT_TRUE(s.contains(16));
    EXPECT_FALSE(s.contains(0));
    // 64 also starts at slot 0 and passes 1, 3 and 6 before the empty slot 10 ends the search.
    EXPECT_EQ(s.find(64), s.end());

    // A second tombstone: the next insertion rebuilds (2 * 8 >= 16) for the new count.
    s.erase(16);
    EXPECT_EQ(s.tombstones(), 2u);
    s.insert(48);  // present already, still rebuilds
    EXPECT_EQ(s.tombstones(), 0u);
    EXPECT_EQ(s.capacity(), 4u);  // 2 keys + 1 need 4 slots
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{32, 48}));  // 1184, 1776 & 3 = 0, 0
}

TEST(ZtlDenseHash, IterationFollowsSlotOrder) {
    ISET s;
    for (int k : {1, 2, 3, 4, 5, 6, 7}) s.insert(k);  // capacity 16: 37k & 15 = 5, 10, 15, 4, 9, 14, 3
    const std::vector<int> order(s.begin(), s.end());
    EXPECT_EQ(order, (std::vector<int>{7, 4, 1, 5, 2, 6, 3}));
    std::vector<int> assigned;
    assigned.assign(s.begin(), s.end());
    EXPECT_EQ(assigned, order);

    ZTL::DENSE_HASH_MAP<short, int> regions;
    regions[short(-1)] = 5;
    regions[short(2)] = 6;
    EXPECT_EQ(regions.at(short(-1)), 5);
    // 2^32 - 37 has 3 in its two low bits, so -1 sits in slot 3. The index must come from the
    // unsigned hash, never from a negative remainder.
    EXPECT_EQ(regions.find(short(-1)).index(), std::uint32_t(-37) & 3u);
}

TEST(ZtlDenseHash, MapAccessors) {
    IMAP m;
    // With capacity 0 there is no slot to probe, so find and erase must answer without looking at
    // the arrays and without allocating any.
    EXPECT_EQ(m.find(4), m.end());
    EXPECT_EQ(m.erase(4), 0u);
    EXPECT_EQ(m.capacity(), 0u);
    // A missing key is inserted with a value-initialised value, 0 for int, whereas at() throws and
    // leaves the size alone.
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(m.size(), 1u);
    try {
        m.at(8);
        ADD_FAILURE() << "at returned";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Key not found");
    }
    EXPECT_EQ(m.size(), 1u);
    const auto [it, inserted] = m.insert({9, 90});
    EXPECT_TRUE(inserted);
    EXPECT_EQ(it->second, 90);
    // insert and emplace keep the value already stored; only writing through a reference changes
    // it.
    EXPECT_FALSE(m.insert({9, 91}).second);
    EXPECT_EQ(m.at(9), 90);
    EXPECT_FALSE(m.emplace(9, 92).second);
    EXPECT_TRUE(m.emplace(10, 100).second);
    m[10] += 1;
    EXPECT_EQ(m.at(10), 101);
    // operator[] on a present key does not reserve, even with tombstones pending.
    IMAP t(12);
    for (int k = 0; k < 4; ++k) t[k] = k;
    // After both erasures 2 * 8 >= 16 holds, so the next call that reserves will rebuild.
    t.erase(0);
    t.erase(1);
    EXPECT_EQ(t[2], 2);
    EXPECT_EQ(t.tombstones(), 2u);
    t[20] = 1;  // absent: reserve rebuilds, then the key is placed
    EXPECT_EQ(t.tombstones(), 0u);
    EXPECT_EQ(t.capacity(), 4u);
    EXPECT_EQ(t.at(20), 1);
}

TEST(ZtlDenseHash, CopyKeepsTheLayoutUnlessTombstonesAreMany) {
    ISET few(12);  // capacity 16, tombstones * 32 < 16 needs 0 tombstones
    for (int k : {0, 16, 32, 5}) few.insert(k);
    const ISET exact(few);
    // With no tombstones the copy reproduces the slots exactly, so 32 stays in slot 3 where its
    // probe had put it.
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(state_of(exact, i), state_of(few, i)) << i;
    EXPECT_EQ(std::vector<int>(exact.begin(), exact.end()), std::vector<int>(few.begin(), few.end()));

    few.erase(0);  // 1 * 32 >= 16: the copy is re-inserted
    const ISET rebuilt(few);
    // The copy keeps the source's capacity. An insertion-triggered rebuild would instead size the
    // table for its count, and 3 keys need only 4 slots.
    EXPECT_EQ(rebuilt.capacity(), 16u);
    EXPECT_EQ(rebuilt.size(), 3u);
    EXPECT_EQ(rebuilt.tombstones(), 0u);
    EXPECT_EQ(slot_of(rebuilt, 16), 0u);  // moved into the freed home slot
    EXPECT_EQ(slot_of(rebuilt, 32), 1u);

    ISET big(100);  // capacity 256: up to 7 tombstones keep the layout
    for (int k = 0; k < 60; ++k) big.insert(k * 3);
    for (int k = 0; k < 7; ++k) big.erase(k * 3);
    // 7 * 32 = 224 is below 256, so slots and tombstones are copied as they are. An eighth
    // tombstone would reach 256 and force re-insertion.
    const ISET big_copy(big);
    EXPECT_EQ(big_copy.tombstones(), 7u);
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(state_of(big_copy, i), state_of(big, i)) << i;

    const ISET none;
    const ISET empty_copy(none);
    EXPECT_EQ(fields_of(empty_copy).slots, nullptr);
}

TEST(ZtlDenseHash, AssignmentDestroysAndConstructsValues) {
    VECTOR_MAP a;
    // The length k + 20 and the repeated k identify which vector ended up where: key 3 must hold
    // 23 elements of value 3.
    for (int k = 0; k < 5; ++k) a[k] = std::vector<unsigned>(k + 20, unsigned(k));
    VECTOR_MAP b;
    for (int k = 10; k < 15; ++k) b[k] = std::vector<unsigned>(40, unsigned(k));
    // Equal capacities are a precondition here, because assignment then works slot by slot instead
    // of starting from a fresh table.
    ASSERT_EQ(a.capacity(), b.capacity());
    b = a;  // equal capacities: b's own vectors must be freed, a's copied
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(b.at(3), std::vector<unsigned>(23, 3u));
    EXPECT_FALSE(b.contains(10));
    VECTOR_MAP c;
    c[1] = {1, 2, 3};
    c = b;  // different capacities
    EXPECT_EQ(c.at(4), std::vector<unsigned>(24, 4u));
    // Self-assignment must not destroy the values before they are read.
    const VECTOR_MAP& same = c;  // through a reference, which compilers do not warn about
    c = same;
    EXPECT_EQ(c.size(), 5u);
    VECTOR_MAP d;
    d[99] = {9};
    d = std::move(c);  // d's vector is freed, c is left empty
    EXPECT_EQ(d.at(2), std::vector<unsigned>(22, 2u));
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.capacity(), 0u);
    c[5].push_back(1);  // a moved-from table is usable
    VECTOR_MAP e(std::move(d));
    EXPECT_EQ(e.size(), 5u);
    // Leaves a destroyed value and a tombstone behind, so clear() must destroy only the occupied
    // slots.
    e.erase(2);
    e.clear();
    EXPECT_EQ(e.capacity(), 0u);
}

TEST(ZtlDenseHash, ReserveNeverShrinksBelowTheCount) {
    ISET s;
    for (int k = 0; k < 24; ++k) s.insert(k);
    ASSERT_EQ(s.capacity(), 32u);
    for (int k = 0; k < 4; ++k) s.erase(k);  // 4 tombstones: 4 * 8 >= 32
    // The request is raised to the current count: 20 keys need 27 slots, rounded up to 32. The
    // capacity therefore stays the same, but the call returns true because it rebuilt to drop the
    // tombstones.
    EXPECT_TRUE(s.reserve(1));               // would shrink to 2 slots for 20 keys
    EXPECT_EQ(s.capacity(), 32u);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ(s.tombstones(), 0u);
    for (int k = 4; k < 24; ++k) EXPECT_TRUE(s.contains(k)) << k;
    EXPECT_FALSE(s.contains(100));
    // 32 slots are more than enough and no tombstones are left, so nothing is done.
    EXPECT_FALSE(s.reserve(3));
    EXPECT_TRUE(s.reserve(100));
    EXPECT_EQ(s.capacity(), 256u);
    // A large table that lost most of its keys shrinks at the rebuild.
    for (int k = 100; k < 140; ++k) s.insert(k);
    for (int k = 100; k < 140; ++k) s.erase(k);
    // Only 22 and 23 remain, with 40 + 18 = 58 tombstones. Erasing never rebuilds, so the capacity
    // stays at 256 until the next insertion reserves for 3 keys.
    for (int k = 4; k < 22; ++k) s.erase(k);
    EXPECT_EQ(s.capacity(), 256u);
    EXPECT_EQ(s.tombstones(), 58u);
    s.insert(7);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()).size(), 3u);
}

TEST(ZtlDenseHash, EraseThroughIteratorsWhileWalking) {
    ISET s;
    for (int k = 0; k < 50; ++k) s.insert(k);
    // erase marks the slot and returns the iterator to the next occupied one. As it does not move
    // any element, the walk can go on even once there are enough tombstones to make an insertion
    // rebuild.
    for (auto it = s.begin(); it != s.end();) it = (*it % 2 == 0) ? s.erase(it) : std::next(it);
    EXPECT_EQ(s.size(), 25u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(s.contains(k), k % 2 == 1) << k;
    EXPECT_THROW(s.erase(s.end()), MSG_INTERNAL_ERROR_EXCEPTION);
}

// Arguments that are elements of the table itself must survive the rebuild
// their insertion triggers (ASan reports a read of the freed slot array).
TEST(ZtlDenseHash, ArgumentsFromTheTableItselfSurviveTheRebuild) {
    ISET s;
    s.insert(7);  // capacity 2: the next insertion rebuilds, even of a present key
    // The argument refers to a slot of the array that the rebuild replaces, so the key must be
    // kept or copied before that array goes away.
    EXPECT_FALSE(s.insert(*s.begin()).second);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{7}));

    IMAP parent;
    parent[5] = 9;
    // The inner call returns a reference to the stored 9, which becomes the key of an insertion
    // that moves the table.
    parent[parent[5]] = 3;  // 9 is absent: the table grows from 2 to 4 slots
    EXPECT_EQ(parent.size(), 2u);
    EXPECT_EQ(parent.at(9), 3);

    VECTOR_MAP lists;
    lists[1] = {1, 2, 3};
    // The same hazard for a mapped value: the vector must be copied from its old slot before, or
    // moved along with, the rebuild.
    EXPECT_TRUE(lists.emplace(2, lists.at(1)).second);
    EXPECT_EQ(lists.capacity(), 4u);
    EXPECT_EQ(lists.at(2), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(lists.at(1), (std::vector<unsigned>{1, 2, 3}));
}

TEST(ZtlDenseHash, RefusedRequestsChangeNothing) {
    // Both tables get the same keys in the same order, so the foreign iterator's index is occupied
    // in a as well. Only a check of which table it belongs to can refuse it.
    ISET a, b;
    for (int k = 0; k < 5; ++k) {
        a.insert(k);
        b.insert(k);
    }
    EXPECT_THROW(a.erase(b.find(3)), MSG_INTERNAL_ERROR_EXCEPTION);  // an iterator of another table
    EXPECT_TRUE(a.contains(3));
    EXPECT_TRUE(b.contains(3));
    EXPECT_EQ(a.size(), 5u);
    // 2^31 keys would need 2^32 slots, one more than a 32-bit capacity can express. For 2^62 the
    // product 4n wraps to 0 in 64 bits, so the size has to be checked before multiplying.
    for (const std::size_t n : {std::size_t(1) << 31, std::size_t(1) << 62, ~std::size_t(0)}) {
        EXPECT_THROW(a.reserve(n), std::length_error) << n;
        EXPECT_THROW({ const ISET sized(n); }, std::length_error) << n;
    }
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(a.size(), 5u);
}

TEST(ZtlDenseHash, IntersectGids) {
    struct CASE {
        const char* name;
        std::vector<unsigned> a, b, expected;
    };
    // The values 0 to 3 with the top bit set, repeated three times. Keeping 1 and 3 must therefore
    // yield three pairs in the order of a.
    std::vector<unsigned> twelve;
    for (unsigned g = 0; g < 12; ++g) twelve.push_back(0x80000000u | (g % 4));
    const CASE cases[] = {
        {"duplicates of a kept", {5, 3, 5}, {5}, {5, 5}},
        {"empty b", {1, 2}, {}, {}},
        {"empty a", {}, {1, 2}, {}},
        {"order of a", {4, 3, 2, 1}, {1, 2, 3}, {3, 2, 1}},
        {"through the hash set", twelve, {0x80000001u, 0x80000003u},
         {0x80000001u, 0x80000003u, 0x80000001u, 0x80000003u, 0x80000001u, 0x80000003u}},
        {"large b", {7, 1, 7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {7, 1, 7}},
    };
    // The result is a filtered by membership in b: the order and repeats of a survive, while
    // repeats in b add nothing.
    for (const CASE& c : cases) EXPECT_EQ(lchip_intersect_gids(c.a, c.b), c.expected) << c.name;
}

// A literal model of the table: slot states and keys, with the probe and the
// rebuild written out plainly, to check every slot after every step.
struct LITERAL_TABLE {
    std::vector<unsigned> state;  // 0 empty, 1 occupied, 2 deleted
    std::vector<int> keys;
    std::uint32_t count = 0, tombstones = 0;

    std::uint32_t capacity() const { return std::uint32_t(state.size()); }
    // Adds steps 1, 2, 3 and so on, so the offsets from the home slot are 0, 1, 3, 6, 10. Deleted
    // slots are passed over, and the result is either the key's slot or the first empty one. It
    // needs a nonzero capacity and at least one empty slot, or it would never return.
    std::uint32_t probe(int key) const {
        std::uint32_t i = (std::uint32_t(key) * 37u) % capacity();
        for (std::uint32_t step = 1;; ++step) {
            if (state[i] == 1 && keys[i] == key) return i;
            if (state[i] == 0) return i;
            i = (i + step) % capacity();
        }
    }
    // Returns true when it rebuilds, which happens if the capacity is too small or if at least an
    // eighth of it is tombstones. With no slots the second test reads 0 < 0, so even reserve(0) on
    // an empty table returns true.
    bool reserve(std::size_t n) {
        n = std::max<std::size_t>(n, count);
        const std::size_t c = (4 * n + 2) / 3;
        if (capacity() >= c && tombstones * 8 < capacity()) return false;
        std::size_t new_capacity = c == 0 ? 0 : 1;
        while (new_capacity < c) new_capacity *= 2;
        LITERAL_TABLE fresh;
        fresh.state.assign(new_capacity, 0);
        fresh.keys.assign(new_capacity, 0);
        // Keys are re-inserted in the old slot order. That order decides which of several
        // colliding keys gets the home slot, so it must match the real table.
        for (std::uint32_t i = 0; i < capacity(); ++i)
            if (state[i] == 1) fresh.place(fresh.probe(keys[i]), keys[i]);
        *this = fresh;
        return true;
    }
    // Expects an empty slot found by probe(). It leaves the tombstone count alone because a
    // tombstone is never refilled.
    void place(std::uint32_t i, int key) {
        state[i] = 1;
        keys[i] = key;
        ++count;
    }
    // Reserves before looking the key up, so even a key already present can trigger a rebuild.
    void insert(int key) {
        reserve(count + 1);
        const std::uint32_t i = probe(key);
        if (state[i] != 1) place(i, key);
    }
    // Looks first and reserves only for a missing key, the reverse of insert. The capacity test
    // also keeps probe() from dividing by zero.
    void subscript(int key) {
        if (capacity() != 0 && state[probe(key)] == 1) return;
        reserve(count + 1);
        place(probe(key), key);
    }
    // The count test also covers a table without slots, where probe() could not run. The slot is
    // marked deleted rather than empty so that probes for keys placed beyond it carry on.
    void erase(int key) {
        if (count == 0) return;
        const std::uint32_t i = probe(key);
        if (state[i] != 1) return;
        state[i] = 2;
        --count;
        ++tombstones;
    }
    // Below one tombstone per 32 slots the layout is taken over as it is. Otherwise the keys are
    // re-inserted in slot order at the same capacity, without tombstones.
    void copy_construct_from(const LITERAL_TABLE& other) {
        *this = LITERAL_TABLE();
        if (other.capacity() == 0) return;
        if (other.tombstones * 32 < other.capacity()) {
            *this = other;
            return;
        }
        state.assign(other.capacity(), 0);
        keys.assign(other.capacity(), 0);
        for (std::uint32_t i = 0; i < other.capacity(); ++i)
            if (other.state[i] == 1) place(probe(other.keys[i]), other.keys[i]);
    }
    // With equal, nonzero capacities the slots are copied as they stand, however many tombstones
    // there are. In the other cases assignment behaves like copy construction.
    void copy_assign_from(const LITERAL_TABLE& other) {
        if (capacity() == other.capacity() && capacity() != 0)
            *this = other;
        else
            copy_construct_from(other);
    }
};

// Vector values have 0 to 4 elements, so empty vectors occur as well as ones that own memory.
template <class V>
V value_for(int x) {
    if constexpr (std::is_same_v<V, int>)
        return x;
    else
        return V(std::size_t(x % 5), unsigned(x));
}

// Checks sizes and every slot against the model, then the values against the reference. A failed
// ASSERT returns only from this function, so the caller has to look for a fatal failure itself.
template <class MAP>
void expect_same(const MAP& map, const LITERAL_TABLE& model,
                 const std::unordered_map<int, typename MAP::mapped_type>& reference, const std::string& where) {
    ASSERT_EQ(map.size(), reference.size()) << where;
    ASSERT_EQ(map.capacity(), model.capacity()) << where;
    ASSERT_EQ(map.tombstones(), model.tombstones) << where;
    ASSERT_EQ(map.size(), model.count) << where;
    for (std::uint32_t i = 0; i < model.capacity(); ++i) {
        ASSERT_EQ(state_of(map, i), model.state[i]) << where << " slot " << i;
        if (model.state[i] == 1) {
            ASSERT_EQ(map.find(model.keys[i]).index(), i) << where << " slot " << i;
        }
    }
    // Each walked entry is known to the reference, so an equal total shows that iteration skipped
    // nothing.
    std::size_t walked = 0;
    for (const auto& [key, value] : map) {
        const auto it = reference.find(key);
        ASSERT_TRUE(it != reference.end()) << where << " key " << key;
        ASSERT_EQ(value, it->second) << where << " key " << key;
        ++walked;
    }
    ASSERT_EQ(walked, reference.size()) << where;
}

template <class V>
void run_differential(unsigned seed) {
    using MAP = ZTL::DENSE_HASH_MAP<int, V>;
    std::mt19937 rng(seed);
    MAP map;
    LITERAL_TABLE model;
    std::unordered_map<int, V> reference;
    MAP other;
    LITERAL_TABLE other_model;
    std::unordered_map<int, V> other_reference;
    // A quarter of the keys get the top bit set and become negative. Since 37 * 2^31 wraps to
    // 2^31, such a key has the same low hash bits as its plain twin, so the two share a home slot
    // and probing is exercised often.
    const auto random_key = [&] {
        const int k = int(rng() % 160);
        return rng() % 4 == 0 ? int(0x80000000u | unsigned(k)) : k;  // some gid-like keys
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned op = rng() % 12;
        const int key = random_key();
        const V value = value_for<V>(int(rng() % 1000));
        switch (op) {
            case 0:
            case 1: {
                const bool inserted = map.insert({key, value}).second;
                model.insert(key);
                ASSERT_EQ(inserted, reference.emplace(key, value).second) << "seed " << seed;
                break;
            }
            case 2:
                map[key] = value;
                model.subscript(key);
                reference[key] = value;
                break;
            // Three of the twelve operations erase, which keeps enough tombstones around to reach
            // the rebuild and copy thresholds.
            case 3:
            case 4:
            case 5:
                ASSERT_EQ(map.erase(key), reference.erase(key)) << "seed " << seed << " step " << step;
                model.erase(key);
                break;
            case 6: {
                const auto it = map.find(key);
                ASSERT_EQ(it != map.end(), reference.count(key) == 1) << "seed " << seed << " step " << step;
                if (it != map.end()) {
                    ASSERT_EQ(it->second, reference.at(key));
                }
                break;
            }
            case 7: {  // fill the second table, then copy it over the first
                other.emplace(key, value);
                other_model.insert(key);
                other_reference.emplace(key, value);
                // The second table usually collects several keys between copies, so assignment
                // meets both equal and different capacities.
                if (rng() % 3 == 0) {
                    map = other;
                    model.copy_assign_from(other_model);
                    reference = other_reference;
                }
                break;
            }
            case 8: {
                // The copy has to match the model of copy construction, which may have fewer
                // tombstones than the original. If it then replaces the map, its model replaces
                // the old one too.
                MAP copy(map);
                LITERAL_TABLE copy_model;
                copy_model.copy_construct_from(model);
                expect_same(copy, copy_model, reference, "copy, seed " + std::to_string(seed));
                if (rng() % 2 == 0) {
                    map = std::move(copy);
                    model = copy_model;
                }
                break;
            }
            case 9: {
                // Requests from 0 to 63 are often below the current count, which covers the rule
                // that reserve never drops keys.
                const std::size_t n = rng() % 64;
                ASSERT_EQ(map.reserve(n), model.reserve(n)) << "seed " << seed << " step " << step;
                break;
            }
            case 10:
                if (rng() % 16 == 0) {
                    map.clear();
                    model = LITERAL_TABLE();
                    reference.clear();
                }
                if (rng() % 16 == 0) {
                    // A move hands over the layout with its tombstones, so the model is copied
                    // unchanged. The source is then reset explicitly on all three sides to keep
                    // them in step.
                    other = std::move(map);
                    other_model = model;
                    other_reference = reference;
                    map = MAP();
                    model = LITERAL_TABLE();
                    reference.clear();
                }
                break;
            case 11: {
                const auto it = map.find(key);
                if (it != map.end()) {
                    // Erasing through an iterator must leave the same tombstone as erasing by key.
                    map.erase(it);
                    model.erase(key);
                    reference.erase(key);
                }
                break;
            }
        }
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                                  std::to_string(op);
        expect_same(map, model, reference, where);
        // Stops at the first mismatch; later steps would only repeat the same failure.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ZtlDenseHash, RandomOperationsMatchTheReferenceAndTheLiteralLayout) {
    for (const unsigned seed : {1u, 2u, 3u, 77u}) {
        run_differential<int>(seed);
        if (HasFatalFailure()) return;
        run_differential<std::vector<unsigned>>(seed);
        if (HasFatalFailure()) return;
    }
}

// Sets of other key kinds against std::set: membership, size, and iteration in
// strictly increasing slot order.
template <class K, class MAKE_KEY>
void run_set_differential(unsigned seed, MAKE_KEY make_key) {
    std::mt19937 rng(seed);
    ZTL::DENSE_HASH_SET<K> set;
    std::set<K> reference;
    for (int step = 0; step < 4000; ++step) {
        const K key = make_key(rng);
        switch (rng() % 5) {
            case 0:
            case 1:
                ASSERT_EQ(set.insert(key).second, reference.insert(key).second) << "seed " << seed << " step " << step;
                break;
            case 2:
            case 3:
                ASSERT_EQ(set.erase(key), reference.erase(key)) << "seed " << seed << " step " << step;
                break;
            case 4:
                // Roughly one step in 250 replaces the set with a copy of itself, which may drop
                // its tombstones but must keep the members.
                if (rng() % 50 == 0) {
                    const ZTL::DENSE_HASH_SET<K> copy(set);
                    set = copy;
                }
                break;
        }
        ASSERT_EQ(set.size(), reference.size()) << "seed " << seed << " step " << step;
        ASSERT_EQ(set.contains(key), reference.count(key) == 1) << "seed " << seed << " step " << step;
        // Signed and wider than the 32-bit slot index, so that -1 lies below the first valid
        // index, 0.
        std::int64_t last_index = -1;
        std::set<K> walked;
        for (auto it = set.begin(); it != set.end(); ++it) {
            ASSERT_GT(std::int64_t(it.index()), last_index) << "seed " << seed << " step " << step;
            last_index = it.index();
            walked.insert(*it);
        }
        ASSERT_EQ(walked, reference) << "seed " << seed << " step " << step;
    }
}

TEST(ZtlDenseHash, SetsOfLocationsRegionsAndPointersMatchTheReference) {
    // Static storage keeps the addresses fixed and lets the lambda use the array without capturing
    // it.
    static long long records[300];
    for (const unsigned seed : {5u, 6u}) {
        run_set_differential<std::pair<int, int>>(
            seed, [](std::mt19937& rng) { return std::pair<int, int>(int(rng() % 30) - 15, int(rng() % 20) - 3); });
        run_set_differential<short>(seed, [](std::mt19937& rng) { return short(int(rng() % 200) - 100); });
        run_set_differential<const long long*>(seed, [](std::mt19937& rng) { return &records[rng() % 300]; });
        if (HasFatalFailure()) return;
    }
}

TEST(ZtlDenseHash, IntersectGidsMatchesAPlainFilter) {
    std::mt19937 rng(12);
    for (int round = 0; round < 500; ++round) {
        std::vector<unsigned> a(rng() % 16), b(rng() % 16);
        // Twenty possible values in lists of up to 15 make both repeats and matches common; either
        // list may also be empty.
        for (unsigned& g : a) g = 0x80000000u | (rng() % 20);
        for (unsigned& g : b) g = 0x80000000u | (rng() % 20);
        std::vector<unsigned> expected;
        for (const unsigned g : a)
            if (std::count(b.begin(), b.end(), g) != 0) expected.push_back(g);
        ASSERT_EQ(lchip_intersect_gids(a, b), expected) << "round " << round;
    }
}

TEST(ZtlDenseHash, LogicalPortKeys) {
    const ZSYM data_in("datain", CDB_ATOM_INPUT_PORT_NAMESPACE);
    const ZSYM clk("clk", CDB_ATOM_INPUT_PORT_NAMESPACE);
    CDB_ATOM_LOGICAL_PORT port;
    port.id = 7;
    port.symbol = data_in;
    port.index = 2;
    // The weights are 37 for the index, 9509 for the symbol's id and 2443813 for the node id, plus
    // a constant, all wrapping at 32 bits.
    EXPECT_EQ(ZTL_OPS<CDB_ATOM_LOGICAL_PORT>::hash(port),
              37u * 2 + 9509u * data_in.id() + 2443813u * 7 + 1033731285u);
    ZTL::DENSE_HASH_MAP<CDB_ATOM_LOGICAL_PORT, const OTERM_STANDIN*> drivers;
    for (std::uint32_t id = 0; id < 40; ++id)
        for (const ZSYM& symbol : {data_in, clk}) {
            CDB_ATOM_LOGICAL_PORT key;
            key.id = id;
            key.symbol = symbol;
            key.index = std::uint16_t(id % 3);
            // Multiples of 8 starting at 8 give each node its own non-null value; node 7 gets 8 *
            // 8 = 64.
            drivers[key] = reinterpret_cast<const OTERM_STANDIN*>(std::uintptr_t(8 * (id + 1)));
        }
    EXPECT_EQ(drivers.size(), 80u);
    EXPECT_THROW(drivers.at(port), std::out_of_range);  // node 7's ports were entered with index 1
    // 7 % 3 = 1 is the index node 7 was stored under, so changing this one field turns the failed
    // lookup into a hit.
    port.index = 1;
    EXPECT_EQ(drivers.at(port), reinterpret_cast<const OTERM_STANDIN*>(std::uintptr_t(64)));
    port.symbol = clk;
    EXPECT_TRUE(drivers.contains(port));
}

TEST(ZtlDenseHash, SetOfPointersAndLocations) {
    std::vector<long long> storage(64);
    ZTL::DENSE_HASH_SET<const long long*> pointers;
    for (const long long& x : storage) pointers.insert(&x);
    for (const long long& x : storage) EXPECT_TRUE(pointers.contains(&x));
    // A null pointer is an ordinary key that happens to be absent, not a marker for empty slots;
    // the state bits do that job.
    EXPECT_FALSE(pointers.contains(nullptr));
    ZTL::DENSE_HASH_SET<std::pair<int, int>> locations;
    for (int x = -3; x < 3; ++x)
        for (int y = 0; y < 4; ++y) locations.insert({x, y});
    EXPECT_EQ(locations.size(), 24u);
    EXPECT_TRUE(locations.contains({-3, 3}));
    EXPECT_FALSE(locations.contains({3, 0}));
    const std::vector<unsigned> gids{9, 8, 9, 7};
    const ZTL::DENSE_HASH_SET<unsigned> from_range(gids.begin(), gids.end());
    EXPECT_EQ(from_range.size(), 3u);
    // The range length of 4 sets the capacity before the repeated 9 is noticed: 4 keys need 6
    // slots, rounded up to 8, while the 3 distinct ones would fit in 4.
    EXPECT_EQ(from_range.capacity(), 8u);  // sized for 4
    // A single-pass range is read once: every element arrives.
    std::istringstream text("9 8 9 7");
    // Measuring such a range first would use up the stream, so the constructor has to insert the
    // elements as it reads them.
    const ZTL::DENSE_HASH_SET<unsigned> from_stream(std::istream_iterator<unsigned>(text), std::istream_iterator<unsigned>{});
    EXPECT_EQ(from_stream.size(), 3u);
    for (const unsigned g : gids) EXPECT_TRUE(from_stream.contains(g)) << g;
}

}  // namespace
