/*
 * Exercises ZTL_NODE_POOL by allocating from it and then walking the chunks from first_chunk along
 * next, comparing block sizes and free bytes. The fixed cases count out short request sequences by
 * hand. The random test replays each request through POOL_MODEL, which keeps only (block size,
 * free bytes) pairs and borrows standard_block_size from the pool, so a wrong size ladder shows up
 * in the table test and not in the model. Order in the list matters throughout, because a request
 * is tried against the first two chunks and no further.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <utility>
#include <vector>

#include "ztl_node_pool_sys.h"

namespace {

std::vector<std::uint32_t> free_bytes_in_order(const ZTL_NODE_POOL& pool) {
    std::vector<std::uint32_t> result;
    for (const ZTL_NODE_POOL::CHUNK* c = pool.first_chunk(); c != nullptr; c = c->next) result.push_back(c->free_bytes);
    return result;
}

// Adds the bytes handed out to the bytes left, so the result stays the same while a chunk fills:
// 200 taken and 56 free is still a block of 256.
std::uint32_t block_size(const ZTL_NODE_POOL::CHUNK* c) {
    return static_cast<std::uint32_t>(c->bump - c->block) + c->free_bytes;
}

TEST(ZtlNodePoolTest, StandardBlockSizeLadder) {
    struct CASE {
        std::uint32_t s, block;
    } cases[] = {
        {1, 8},        {8, 8},        {9, 16},       {256, 256},    {257, 288},    {320, 320},     {512, 512},
        {513, 576},    {720, 768},    {768, 768},    {769, 896},    {1440, 1536},  {1537, 1792},   {3328, 3328},
        {3329, 4096},  {4096, 4096},  {4097, 4608},  {5120, 5120},  {5121, 6144},  {6145, 6656},   {6657, 8192},
        {8192, 8192},  {8193, 9216},  {10240, 10240}, {10241, 12288}, {12289, 13312}, {13313, 16384},
        {16385, 20480}, {24576, 24576}, {24577, 26624}, {26625, 32768}, {40000, 40960},
    };
    for (const CASE& c : cases) EXPECT_EQ(ZTL_NODE_POOL::standard_block_size(c.s), c.block) << "s=" << c.s;
}

TEST(ZtlNodePoolTest, LayoutOfPoolAndChunk) {
    EXPECT_EQ(sizeof(ZTL_NODE_POOL), 32u);
    EXPECT_EQ(sizeof(ZTL_NODE_POOL::CHUNK), 32u);
    EXPECT_EQ(offsetof(ZTL_NODE_POOL::CHUNK, free_bytes), 24u);
}

TEST(ZtlNodePoolTest, RoundsToEightAndHandsOutZeroedMemory) {
    ZTL_NODE_POOL pool(512, 4096);
    auto* a = static_cast<std::byte*>(pool.allocate(3));
    auto* b = static_cast<std::byte*>(pool.allocate(16));
    // The 3-byte request occupies a full 8 bytes, so the next grant starts 8 further on; together
    // the two take 8 + 16 = 24 bytes.
    EXPECT_EQ(b - a, 8);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], std::byte{0});
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{512 - 24}));
}

// A map pool makes four chunks of each size, doubling up to the largest size.
TEST(ZtlNodePoolTest, StandardChunksDoubleAfterEveryFour) {
    ZTL_NODE_POOL pool(512, 4096);
    std::vector<std::uint32_t> made;
    const ZTL_NODE_POOL::CHUNK* current = nullptr;
    for (int i = 0; i < 20000; ++i) {
        pool.allocate(16);
        // With equal requests a changed first chunk means a new one: 16 divides the block sizes
        // evenly, so once the first chunk is full the ones behind it are full too and cannot move
        // forward.
        if (pool.first_chunk() != current) {
            current = pool.first_chunk();
            made.push_back(block_size(current));
        }
    }
    ASSERT_GE(made.size(), 16u);
    std::vector<std::uint32_t> expected = {512, 512, 512, 512, 1024, 1024, 1024, 1024, 2048, 2048, 2048, 2048};
    while (expected.size() < made.size()) expected.push_back(4096);
    EXPECT_EQ(made, expected);
    EXPECT_EQ(pool.standard_chunk_size(), 4096u);
    // Full chunks are kept behind the current one.
    std::vector<std::uint32_t> order = free_bytes_in_order(pool);
    // Starts at 1 because the current chunk at index 0 may still have room.
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], 0u);
}

TEST(ZtlNodePoolTest, LargeRequestGetsAChunkOfExactlyItsSize) {
    ZTL_NODE_POOL pool(4096, 4096);
    // Gives the pool a current chunk, so that the exact one has something to go behind.
    pool.allocate(16);
    pool.allocate(5000);
    // The exact chunk is full, so it goes behind the current chunk.
    ASSERT_NE(pool.last_chunk(), nullptr);
    EXPECT_EQ(block_size(pool.last_chunk()), 5000u);
    EXPECT_EQ(pool.last_chunk()->free_bytes, 0u);
    EXPECT_EQ(block_size(pool.first_chunk()), 4096u);
    EXPECT_EQ(pool.standard_chunk_size(), 4096u);
}

TEST(ZtlNodePoolTest, StandardSize720GivesBlocksOf768ThenOf1536) {
    ZTL_NODE_POOL pool(720, 4096);
    std::vector<std::uint32_t> made;
    const ZTL_NODE_POOL::CHUNK* current = nullptr;
    // Ten 72-byte grants fit in 768 with 48 bytes over, too few for another, so the 41st request
    // opens the fifth block. By then the standard size has doubled from 720 to 1440, which rounds
    // up to 1536.
    for (int i = 0; i < 80; ++i) {
        pool.allocate(72);
        if (pool.first_chunk() != current) {
            current = pool.first_chunk();
            made.push_back(block_size(current));
        }
    }
    ASSERT_GE(made.size(), 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(made.begin(), made.begin() + 5),
              (std::vector<std::uint32_t>{768, 768, 768, 768, 1536}));
}

// A request that the first chunk cannot serve but the second can moves the
// second to the front; the old first goes back by decreasing free space.
TEST(ZtlNodePoolTest, SecondChunkServesWhatTheFirstCannot) {
    ZTL_NODE_POOL pool(256, 4096);
    pool.allocate(200);  // chunk A: 56 free
    pool.allocate(100);  // chunk B (256): 152 free (104 taken), becomes first; A follows
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{152, 56}));
    pool.allocate(144);  // B -> 8 free; stays first
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{8, 56}));
    pool.allocate(40);   // A serves (16 free) and becomes first; B goes back behind it
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{16, 8}));
    pool.allocate(200);  // new chunk C: 56 free, first; A re-inserted before B, which has less
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{56, 16, 8}));
    pool.allocate(56);   // C full: nothing moves yet
    pool.allocate(16);   // A serves; the full C goes to the tail
    // The leading 0 is A, whose last 16 bytes have just been taken, and the trailing 0 is C.
    EXPECT_EQ(free_bytes_in_order(pool), (std::vector<std::uint32_t>{0, 8, 0}));
}

// A literal model of the chunk list: (block size, free bytes) per chunk in list
// order, following the allocation, re-insertion and chunk-size rules step by step.
struct POOL_MODEL {
    // The countdown is the number of standard chunks still to be made before the size doubles;
    // reload restarts it, so the first size may last for a different number of chunks than the
    // later ones.
    std::uint8_t countdown, reload;
    // The nominal size before rounding to a block size. Doubling works on this value, so 720
    // becomes 1440 and not twice 768.
    std::uint32_t standard, largest;
    std::list<std::pair<std::uint32_t, std::uint32_t>> chunks;

    // Expects the new first chunk to be in the list already, since the search starts behind it.
    // The chunk goes before the first one with no more free space than its own, so it also
    // precedes equals. With 7 bytes or fewer it cannot serve even the smallest request and goes to
    // the tail.
    void reinsert(std::pair<std::uint32_t, std::uint32_t> chunk) {
        if (chunk.second > 7)
            for (auto it = std::next(chunks.begin()); it != chunks.end(); ++it)
                if (it->second <= chunk.second) {
                    chunks.insert(it, chunk);
                    return;
                }
        chunks.push_back(chunk);
    }
    void allocate(std::uint32_t n) {
        // Rounding comes first so that each comparison below uses the bytes really taken: 13
        // counts as 16.
        n = (n + 7) / 8 * 8;
        if (!chunks.empty() && chunks.front().second >= n) {
            chunks.front().second -= n;
            return;
        }
        if (chunks.size() >= 2 && std::next(chunks.begin())->second >= n) {
            const auto old_first = chunks.front();
            chunks.pop_front();
            chunks.front().second -= n;
            reinsert(old_first);
            return;
        }
        // Compares with the nominal size, not the rounded block: at 720 a request of 728 gets a
        // chunk of exactly 728, although a standard block would have 768.
        const bool is_standard = n < standard;
        const std::uint32_t block = is_standard ? ZTL_NODE_POOL::standard_block_size(standard) : n;
        // The block size is already fixed above, so the doubling affects only the next standard
        // chunk. Exact chunks leave the countdown alone because the first operand stops the
        // decrement.
        if (is_standard && --countdown == 0) {
            countdown = reload;
            standard = std::min(2 * standard, largest);
        }
        const std::pair<std::uint32_t, std::uint32_t> chunk{block, block - n};
        // A chunk filled by its own request would be useless in front, so it goes to the tail and
        // the current chunk keeps serving.
        if (chunk.second <= 7 || chunks.empty()) {
            chunks.push_back(chunk);
            return;
        }
        const auto old_first = chunks.front();
        chunks.pop_front();
        chunks.push_front(chunk);
        reinsert(old_first);
    }
};

TEST(ZtlNodePoolTest, RandomRequestsMatchTheLiteralChunkListModel) {
    const unsigned seed = 5150;
    std::mt19937 rng(seed);
    struct PARAMS {
        std::uint32_t first, largest;
        std::uint8_t countdown, reload;
    } params[] = {{256, 4096, 4, 4}, {512, 4096, 4, 4}, {320, 8192, 4, 4}, {720, 4096, 2, 3}, {8, 64, 1, 1}};
    for (const PARAMS& p : params) {
        ZTL_NODE_POOL pool(p.first, p.largest, p.countdown, p.reload);
        POOL_MODEL model{p.countdown, p.reload, p.first, p.largest, {}};
        std::vector<std::pair<std::uintptr_t, std::uint32_t>> taken;  // (address, bytes)
        for (int step = 0; step < 3000; ++step) {
            const int kind = int(rng() % 100);
            // About 80% small requests, 17% up to 1500 bytes and 3% from 4000 to 6999, so that
            // refilling, second-chunk service and exact chunks all occur.
            const std::uint32_t n = kind < 80 ? 1 + rng() % 200 : kind < 97 ? 1 + rng() % 1500 : 4000 + rng() % 3000;
            auto* bytes = static_cast<std::byte*>(pool.allocate(n));
            model.allocate(n);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 8, 0u) << "seed " << seed << " step " << step;
            for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], std::byte{0}) << "seed " << seed << " step " << step;
            std::fill(bytes, bytes + n, std::byte{0xA5});  // a later overlapping grant would not read as zero
            taken.emplace_back(reinterpret_cast<std::uintptr_t>(bytes), n);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ours;
            for (const ZTL_NODE_POOL::CHUNK* c = pool.first_chunk(); c != nullptr; c = c->next)
                ours.emplace_back(block_size(c), c->free_bytes);
            const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected(model.chunks.begin(), model.chunks.end());
            // Compares the whole list after each request, because one misplaced chunk would alter
            // which chunk serves later requests and hide where the difference began.
            ASSERT_EQ(ours, expected)
                << "seed " << seed << " first " << p.first << " step " << step << " request " << n;
            ASSERT_EQ(pool.standard_chunk_size(), model.standard) << "seed " << seed << " step " << step;
        }
        ASSERT_FALSE(taken.empty());
        ASSERT_NE(pool.last_chunk(), nullptr);
        EXPECT_EQ(pool.last_chunk()->next, nullptr);
    }
}

}  // namespace
