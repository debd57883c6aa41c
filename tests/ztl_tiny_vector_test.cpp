/*
 * Checks ZTL_TINY_VECTOR<int>, a pointer-sized list that keeps one int inside itself and moves to
 * a heap block when it needs more room. The helpers read the raw bytes of a list and its block, so
 * the early tests can pin the memory layout as well as the public results. Later tests cover
 * growth, emptying, assignment and destruction, and the last one runs random operations beside
 * std::vector. Most inputs come from make(), whose values count up from 10, so a lost or misplaced
 * element shows in the contents.
 */
#include "ztl_tiny_vector_sys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "msg.h"

namespace {

using TVEC = ZTL_TINY_VECTOR<int>;
// block_of() copies a pointer's worth of bytes out of the object, which relies on this size.
static_assert(sizeof(TVEC) == sizeof(void*));
static_assert(TVEC::INLINE_OFFSET == 4 && TVEC::INLINE_CAPACITY == 1);
static_assert(TVEC::BLOCK_HEADER_SIZE == 16);
// std::vector moves its elements on reallocation only if their move cannot throw; otherwise it
// copies copyable ones.
static_assert(std::is_nothrow_move_constructible_v<TVEC>);

const unsigned char* bytes_of(const void* p) { return static_cast<const unsigned char*>(p); }

// Reinterprets the list's own bytes as the block pointer. The result is meaningful only in heap
// mode; for an inline list it would be the tag and the element read as an address.
const unsigned char* block_of(const TVEC& v) {
    const unsigned char* block;
    std::memcpy(&block, &v, sizeof block);
    return block;
}

// Word 0 is the size and word 1 the capacity, 8 bytes each, which fills the 16-byte header. The
// list must own a block, since this dereferences the pointer.
std::uint64_t header_word(const TVEC& v, int k) {
    std::uint64_t value;
    std::memcpy(&value, block_of(v) + 8 * k, sizeof value);
    return value;
}

std::vector<int> contents(const TVEC& v) { return std::vector<int>(v.begin(), v.end()); }

// Growth by push_back leaves spare room: 3 elements end with capacity 4, and 5 or 6 with capacity
// 8.
TVEC make(int n) {
    TVEC v;
    for (int i = 0; i < n; ++i) v.push_back(10 + i);
    return v;
}

TEST(ZtlTinyVector, InlineWordHoldsTagAndOneInt) {
    TVEC v;
    EXPECT_EQ(bytes_of(&v)[0], 1);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.size(), 0u);
    v.push_back(-7);
    EXPECT_TRUE(v.is_inline());
    // The tag's low bit marks inline mode and the size sits above it: empty gives 1, one element
    // gives 2 + 1 = 3.
    EXPECT_EQ(bytes_of(&v)[0], 3);
    int stored;
    std::memcpy(&stored, bytes_of(&v) + 4, sizeof stored);
    EXPECT_EQ(stored, -7);
    EXPECT_FALSE(v.empty());
    // A copy of a single element allocates nothing either.
    const TVEC copy(v);
    EXPECT_TRUE(copy.is_inline());
    EXPECT_EQ(contents(copy), (std::vector<int>{-7}));
}

TEST(ZtlTinyVector, HeapBlockHoldsSizeCapacityThenElements) {
    const TVEC v = make(3);  // 1 -> 2 -> 4
    EXPECT_FALSE(v.is_inline());
    // A block address is even, so the bit that marks inline mode is clear when the same bytes hold
    // a pointer.
    EXPECT_EQ(bytes_of(&v)[0] & 1, 0);
    EXPECT_EQ(header_word(v, 0), 3u);
    EXPECT_EQ(header_word(v, 1), 4u);
    EXPECT_EQ(static_cast<const void*>(v.begin()), static_cast<const void*>(block_of(v) + 16));
    EXPECT_EQ(contents(v), (std::vector<int>{10, 11, 12}));

    // The copy's block is exactly the source's size.
    const TVEC copy(v);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(header_word(copy, 1), 3u);
    EXPECT_EQ(contents(copy), contents(v));
}

// A request of 0 means double the current capacity, and any other value is taken exactly. The new
// capacity must exceed the old, so asking for 1 on an inline list or 4 on a block of 4 is refused.
TEST(ZtlTinyVector, ReserveGrowthAndItsCheck) {
    struct CASE {
        const char* name;
        int elements;
        std::size_t request;
        std::size_t capacity_after;  // 0: the request is refused
    };
    const CASE cases[] = {
        {"grow inline element to 2", 1, 0, 2},
        {"grow empty inline to 2", 0, 0, 2},
        {"exact inline", 1, 3, 3},
        {"same as inline capacity", 0, 1, 0},
        {"double heap 4", 3, 0, 8},
        {"heap to 5", 3, 5, 5},
        {"heap to its own capacity", 3, 4, 0},
        {"heap shrink", 3, 2, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TVEC v = make(c.elements);
        const std::vector<int> before = contents(v);
        if (c.capacity_after == 0) {
            try {
                v.reserve(c.request);
                ADD_FAILURE() << "reserve returned";
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                EXPECT_EQ(e.condition, "n > saved_capacity");
                EXPECT_EQ(e.path, "h/ztl_tiny_vector_sys");
                EXPECT_EQ(e.line, 647);
            }
        } else {
            v.reserve(c.request);
            EXPECT_FALSE(v.is_inline());
            EXPECT_EQ(v.capacity(), c.capacity_after);
        }
        // Runs after both branches: a refused request must leave the elements as intact as a
        // successful one.
        EXPECT_EQ(contents(v), before);
    }
}

TEST(ZtlTinyVector, ClearKeepsTheBlockAndNullBlockIsEmpty) {
    TVEC v = make(3);
    const unsigned char* block = block_of(v);
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(block_of(v), block);
    EXPECT_FALSE(v.is_inline());

    alignas(TVEC) unsigned char storage[sizeof(TVEC)];
    TVEC* null_block = new (storage) TVEC;
    // All-zero bytes have the inline bit clear and a null pointer, which makes a heap-mode list
    // without a block. Overwriting the fresh list leaks nothing because an empty inline list owns
    // no memory.
    std::memset(storage, 0, sizeof storage);
    EXPECT_TRUE(null_block->empty());
    EXPECT_EQ(null_block->size(), 0u);
    EXPECT_EQ(null_block->capacity(), 0u);
    EXPECT_EQ(null_block->begin(), null_block->end());
    const TVEC copy(*null_block);
    EXPECT_TRUE(copy.is_inline());
    null_block->clear();
    null_block->push_back(4);  // a null block grows to 1
    EXPECT_EQ(null_block->capacity(), 1u);
    // Placement new gets no automatic destructor call, so the block allocated by push_back has to
    // be released here before the storage is reused.
    null_block->~TVEC();
    null_block = new (storage) TVEC;
    std::memset(storage, 0, sizeof storage);
    null_block->~TVEC();  // frees nothing

    TVEC early = make(5);
    // The destructor still runs on this list at the end of the test, so destroy() has to leave a
    // valid empty state behind.
    early.destroy();
    EXPECT_TRUE(early.is_inline());
    EXPECT_TRUE(early.empty());
}

TEST(ZtlTinyVector, AssignmentInEveryPairingOfModes) {
    // Sizes 0 and 1 stay inline, while 3 and 6 use blocks of capacity 4 and 8. The pairs therefore
    // cover both modes on each side, with sources that fit the target's block and sources that do
    // not.
    for (int source_size : {0, 1, 3, 6}) {
        for (int target_size : {0, 1, 3, 6}) {
            SCOPED_TRACE(testing::Message() << source_size << " into " << target_size);
            const TVEC source = make(source_size);
            TVEC target = make(target_size);
            target = source;
            EXPECT_EQ(contents(target), contents(source));
            TVEC donor(source);
            TVEC other = make(target_size);
            other = std::move(donor);
            EXPECT_EQ(contents(other), contents(source));
            EXPECT_TRUE(donor.empty());
        }
    }
    TVEC self = make(3);
    TVEC& alias = self;
    self = alias;
    // Moving a list onto itself must keep its contents, unlike a move to another list, which
    // leaves the donor empty.
    self = std::move(alias);
    EXPECT_EQ(contents(self), (std::vector<int>{10, 11, 12}));
    self.push_back(self[0]);  // own element while growing 4 -> 8
    self.push_back(self[1]);
    EXPECT_EQ(contents(self), (std::vector<int>{10, 11, 12, 10, 11}));
    // The index is checked against the size, 5, and not against the larger capacity.
    EXPECT_THROW(self[5], MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(ZtlTinyVector, RandomOperationsMatchTheReference) {
    // Fixed seeds make a failure repeatable, as std::mt19937 yields the same sequence everywhere
    // and is used here without a distribution.
    for (const unsigned seed : {1u, 7u, 99u}) {
        std::mt19937 rng(seed);
        std::vector<TVEC> lists(4);
        std::vector<std::vector<int>> reference(4);
        for (int step = 0; step < 3000; ++step) {
            // The two indexes may be equal, so the copy assignment below also meets
            // self-assignment.
            const std::size_t a = rng() % 4, b = rng() % 4;
            switch (rng() % 6) {
                case 0:
                case 1: {
                    const int x = int(rng() % 1000);
                    lists[a].push_back(x);
                    reference[a].push_back(x);
                    break;
                }
                case 2:
                    lists[a].clear();
                    reference[a].clear();
                    break;
                case 3:
                    lists[a] = lists[b];
                    reference[a] = reference[b];
                    break;
                case 4: {
                    TVEC copy(lists[b]);
                    // A copy drops spare room: 5 elements give capacity 5 whatever the source had
                    // reserved, while 0 or 1 stay inline with capacity 1.
                    ASSERT_EQ(copy.capacity(), std::max<std::size_t>(1, reference[b].size())) << "seed " << seed;
                    lists[a] = std::move(copy);
                    reference[a] = reference[b];
                    break;
                }
                case 5:
                    // Destroys in about one step out of 48, which gives lists time to grow. Later
                    // steps keep using the destroyed list.
                    if (rng() % 8 == 0) {
                        lists[a].destroy();
                        reference[a].clear();
                    }
                    break;
            }
            // Checks all four lists, not just the one changed, so two lists wrongly sharing a
            // block are caught at the step where a write shows through.
            for (std::size_t i = 0; i < 4; ++i) {
                ASSERT_EQ(contents(lists[i]), reference[i]) << "seed " << seed << " step " << step;
                ASSERT_EQ(lists[i].empty(), reference[i].empty()) << "seed " << seed << " step " << step;
            }
        }
    }
}

}  // namespace
