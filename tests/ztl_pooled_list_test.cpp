/*
 * Tests ZTL_POOLED_LIST as a first-in, first-out queue whose nodes come from a ZTL_NODE_POOL.
 * Besides the values, the tests watch the free bytes of the pool's chunks, which reveal whether a
 * push took new memory or reused a released node. Copying, moving and errors on an empty list have
 * their own cases, and a long random run compares the list with std::deque.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "msg.h"
#include "ztl_pooled_list_sys.h"

namespace {

// Accepts a null pool, which is what a list has before its first push, and returns an empty vector
// for it.
std::vector<std::uint32_t> chunk_free_bytes(const ZTL_NODE_POOL* pool) {
    std::vector<std::uint32_t> result;
    for (const ZTL_NODE_POOL::CHUNK* c = pool ? pool->first_chunk() : nullptr; c != nullptr; c = c->next)
        result.push_back(c->free_bytes);
    return result;
}

TEST(ZtlPooledListTest, LayoutAndFirstChunk) {
    EXPECT_EQ(sizeof(ZTL_POOLED_LIST<int>), 40u);
    ZTL_POOLED_LIST<int> list;
    EXPECT_EQ(list.pool(), nullptr);
    list.push_back(1);
    // 16-byte nodes from a 320-byte first chunk.
    EXPECT_EQ(chunk_free_bytes(list.pool()), (std::vector<std::uint32_t>{304}));
    // With the first push this makes 20 nodes of 16 bytes, exactly the 320 in the chunk; the next
    // push has to open a second one.
    for (int i = 0; i < 19; ++i) list.push_back(i);
    EXPECT_EQ(chunk_free_bytes(list.pool()), (std::vector<std::uint32_t>{0}));
    list.push_back(20);
    EXPECT_EQ(chunk_free_bytes(list.pool()), (std::vector<std::uint32_t>{304, 0}));
}

TEST(ZtlPooledListTest, IsFirstInFirstOut) {
    ZTL_POOLED_LIST<int> list;
    for (int v : {5, 3, 9}) list.push_back(v);
    EXPECT_EQ(list.size(), 3u);
    std::vector<int> popped;
    while (!list.empty()) {
        popped.push_back(list.front());
        list.pop_front();
    }
    EXPECT_EQ(popped, (std::vector<int>{5, 3, 9}));
    list.push_back(4);  // the emptied list has a valid tail again
    list.push_back(6);
    EXPECT_EQ(list.front(), 4);
    EXPECT_EQ(list.size(), 2u);
}

TEST(ZtlPooledListTest, FrontAndPopFrontOfAnEmptyListAreInternalErrors) {
    ZTL_POOLED_LIST<int> list;
    EXPECT_THROW(list.front(), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(list.pop_front(), MSG_INTERNAL_ERROR_EXCEPTION);
    // Empties a list that has been used, so the check is also made when a pool and a released node
    // exist.
    list.push_back(1);
    list.pop_front();
    try {
        list.pop_front();
        // Reached only if nothing was thrown; without it a silent pop would pass the test.
        FAIL();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "m_head != nullptr");
        EXPECT_EQ(e.path, "h/ztl_pooled_list_sys");
    }
    EXPECT_EQ(list.size(), 0u);
}

TEST(ZtlPooledListTest, ClearAndRefillAllocatesNothing) {
    ZTL_POOLED_LIST<int> list;
    for (int i = 0; i < 100; ++i) list.push_back(i);
    // Equal free bytes later on prove that refilling took its nodes from the released ones.
    const std::vector<std::uint32_t> before = chunk_free_bytes(list.pool());
    for (int round = 0; round < 3; ++round) {
        list.clear();
        EXPECT_TRUE(list.empty());
        for (int i = 0; i < 100; ++i) list.push_back(-i);
        EXPECT_EQ(chunk_free_bytes(list.pool()), before);
        EXPECT_EQ(list.front(), 0);
    }
    // Popping and pushing in turn reuses one node.
    for (int i = 0; i < 1000; ++i) {
        // The pop has to come first: pushing onto 100 elements would need a 101st node before one
        // was released.
        list.pop_front();
        list.push_back(i);
    }
    EXPECT_EQ(chunk_free_bytes(list.pool()), before);
}

TEST(ZtlPooledListTest, CopiesAndMovesAreIndependent) {
    ZTL_POOLED_LIST<int> list;
    for (int i = 0; i < 30; ++i) list.push_back(i);
    ZTL_POOLED_LIST<int> copy(list);
    list.pop_front();
    EXPECT_EQ(copy.size(), 30u);
    EXPECT_EQ(copy.front(), 0);
    ZTL_POOLED_LIST<int> assigned;
    // An old element that the assignment must replace, not append to.
    assigned.push_back(99);
    assigned = list;
    EXPECT_EQ(assigned.size(), 29u);
    EXPECT_EQ(assigned.front(), 1);
    const ZTL_POOLED_LIST<int>& same = assigned;  // through a reference, which compilers do not warn about
    assigned = same;
    EXPECT_EQ(assigned.size(), 29u);
    ZTL_POOLED_LIST<int> moved(std::move(copy));
    EXPECT_EQ(moved.size(), 30u);
    EXPECT_TRUE(copy.empty());  // NOLINT: moved-from is a new empty list
    // A moved-from list must accept new elements, not merely report that it is empty.
    copy.push_back(3);
    EXPECT_EQ(copy.front(), 3);
    moved = std::move(assigned);
    EXPECT_EQ(moved.front(), 1);
}

TEST(ZtlPooledListTest, RandomOperationsMatchStdDeque) {
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    ZTL_POOLED_LIST<int> list;
    std::deque<int> reference;
    std::uniform_int_distribution<int> op_of(0, 99), value_of(-1000, 1000);
    for (int step = 0; step < 50000; ++step) {
        const int op = op_of(rng);
        // Pushes take 55% of the steps and pops 42%, so the list tends to grow between the
        // occasional clears.
        if (op < 55) {
            const int v = value_of(rng);
            list.push_back(v);
            reference.push_back(v);
        } else if (op < 97) {
            if (reference.empty()) {
                // The reference decides when the list should be empty, so the error path is tested
                // in the middle of a run as well.
                EXPECT_THROW(list.pop_front(), MSG_INTERNAL_ERROR_EXCEPTION);
            } else {
                list.pop_front();
                reference.pop_front();
            }
        } else if (op == 97) {
            ZTL_POOLED_LIST<int> copy = list;
            // The list takes back a copy of itself, so its contents must not change and the
            // reference is left alone.
            list = std::move(copy);
        } else if (step % 3 == 0) {
            list.clear();
            reference.clear();
        }
        ASSERT_EQ(list.size(), reference.size()) << "seed " << seed << " step " << step;
        if (!reference.empty()) {
            ASSERT_EQ(list.front(), reference.front()) << "seed " << seed << " step " << step;
        }
    }
    // The loop above sees only the front and the size; draining both compares the values still
    // queued behind it.
    while (!reference.empty()) {
        ASSERT_EQ(list.front(), reference.front()) << "seed " << seed;
        list.pop_front();
        reference.pop_front();
    }
}

}  // namespace
