/*
 * Pins down the chained hash map and hash set to their exact bucket counts, chain order, pool use
 * and iterator checks, not only to their contents. Small fixed cases come first, with keys picked
 * to collide or to reach a growth limit. The two random tests at the end drive a table in step
 * with a simple chain model and a standard container, and compare after each step. A walk of the
 * table is the main probe: it goes bucket by bucket and along each chain, so it shows where nodes
 * were linked and not just which keys exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "msg.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_hash_set_lite_sys.h"
#include "ztl_lib.h"
#include "ztl_small_vector_sys.h"

namespace {

// Serves maps and sets alike: a table with a mapped_type yields pairs, so the key is e.first,
// while a set yields the key itself. The result keeps the walk order and is not sorted, because
// callers compare that order.
template <class TABLE>
std::vector<typename TABLE::key_type> keys_in_order(const TABLE& table) {
    std::vector<typename TABLE::key_type> keys;
    for (const auto& e : table) {
        if constexpr (requires { typename TABLE::mapped_type; })
            keys.push_back(e.first);
        else
            keys.push_back(e);
    }
    return keys;
}

// Passes only if f throws the internal error with exactly this condition text, path, position and
// tag. If f returns normally the test is marked failed but goes on; an exception of another type
// is not caught here.
template <class F>
void expect_internal_error(F&& f, const std::string& condition, const std::string& path, int line) {
    try {
        f();
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, condition);
        EXPECT_EQ(e.path, path);
        EXPECT_EQ(e.line, line);
        EXPECT_EQ(e.tag, "LCHIP");
    }
}

// Compared character by character with the condition stored in the exception, so rewording the
// check in the map's iterator, even in its spacing, makes the stale-iterator tests fail.
const char* const MAP_ITERATOR_CHECK = "(m_hash != 0) && (m_bucket_cnt == m_hash->bucket_count())";

TEST(ZtlHashLiteHostTest, BucketCountSequence) {
    EXPECT_EQ(ztl_hash_lite_get_next_prime(60), 61u);
    EXPECT_EQ(ztl_hash_lite_get_next_prime(61), 61u);
    // The result is the smallest prime not below the argument, so 0 gives 2 and a prime gives
    // itself.
    EXPECT_EQ(ztl_hash_lite_get_next_prime(0), 2u);
    EXPECT_EQ(ztl_hash_lite_get_next_prime(2), 2u);
    const std::uint32_t expected[] = {61, 97, 149, 227, 347, 521, 787, 1181};
    std::uint32_t b = ztl_hash_lite_get_next_prime(60);
    for (std::uint32_t e : expected) {
        EXPECT_EQ(b, e);
        // Half more than 61 is about 91, and the next prime from there is 97; 97 leads to about
        // 145 and so to 149.
        b = ztl_hash_lite_50_percent_increase_size(b);
    }
    // Tiny sizes need their own check: half of 1 truncates to 0, so a bare integer increase by
    // half would leave the size at 1 and a table could not grow.
    for (std::uint32_t small : {0u, 1u, 2u, 3u}) EXPECT_GT(ztl_hash_lite_50_percent_increase_size(small), small);
}

TEST(ZtlHashLiteTest, LayoutOfTheTables) {
    // The size is the same for int and string keys and for the set, so the table object itself
    // holds no element inline.
    EXPECT_EQ(sizeof(ZTL_HASH_LITE<int, int>), 40u);
    EXPECT_EQ(sizeof(ZTL_HASH_LITE<std::string, const int*>), 40u);
    EXPECT_EQ(sizeof(ZTL_HASH_SET_LITE<std::pair<int, int>>), 40u);
}

TEST(ZtlHashLiteTest, BaseValuesOfKeys) {
    EXPECT_EQ(ZTL_HASH_LITE_HASH<int>{}(-1), 4294967295u);
    EXPECT_EQ(ZTL_HASH_LITE_HASH<unsigned>{}(0x80000005u), 0x80000005u);
    // A pointer's base value is its address shifted right by 3 and cut to 32 bits: 0x1234567890
    // becomes 0x2468ACF12, and the low half 0x468ACF12 remains.
    EXPECT_EQ(ZTL_HASH_LITE_HASH<const int*>{}(reinterpret_cast<const int*>(0x1234567890ull)), 0x2468ACF12u & 0xffffffffu);
    // Pairs of ints give 7 * first + second in unsigned arithmetic: 7 * 3 - 7 = 14, while {-1, 0}
    // gives -7, which wraps to 4294967289.
    EXPECT_EQ((ZTL_HASH_LITE_HASH<std::pair<int, int>>{}({3, -7})), 14u);
    EXPECT_EQ((ZTL_HASH_LITE_HASH<std::pair<int, int>>{}({-1, 0})), 4294967289u);
    struct STRING_CASE {
        const char* text;
        std::uint32_t base;
    } strings[] = {{"", 0}, {"a", 97}, {"clk", 104683}, {"rowclk_buf[3]", 764072664}, {"\xe9t", 3221226087u}};
    for (const auto& c : strings) EXPECT_EQ(ZTL_HASH_LITE_HASH<std::string>{}(c.text), c.base) << c.text;
    // Location sets use Boost's pair hash (hash_combine with the 64-bit mix).
    struct PAIR_CASE {
        std::pair<int, int> key;
        std::uint32_t base;
    } pairs[] = {{{0, 0}, 1938908995u}, {{1, 2}, 1385953694u}, {{-1, 5}, 4214995284u},
                 {{3, -7}, 3824788942u}, {{100, 200}, 92779274u}};
    for (const auto& c : pairs) EXPECT_EQ((ZTL_HASH_SET_LITE_HASH<std::pair<int, int>>{}(c.key)), c.base);
}

TEST(ZtlHashLiteTest, NewTableAllocatesNothing) {
    ZTL_HASH_LITE<int, int> map;
    EXPECT_EQ(map.bucket_count(), 61u);
    EXPECT_EQ(map.grow_threshold(), 48u);
    // Lookup, erase and begin must cope with a table that has no storage yet; the null pool below
    // proves that none of them created it.
    EXPECT_TRUE(map.find(3) == map.end());
    EXPECT_EQ(map.erase(3), 0u);
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_EQ(map.pool(), nullptr);
    try {
        map.at(3);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "ZTL_HASH_LITE key-not-found");
    }
    // The first insertion creates the pool. The failed at(5) after it must not add an element,
    // hence the size of 1.
    map[3] = 4;
    EXPECT_NE(map.pool(), nullptr);
    EXPECT_THROW(map.at(5), std::out_of_range);
    EXPECT_EQ(map.size(), 1u);
}

TEST(ZtlHashLiteTest, GrowsOnceAtThresholdPlusOne) {
    ZTL_HASH_LITE<int, int> map;
    const std::uint32_t sequence[] = {61, 97, 149, 227, 347};
    std::vector<std::uint32_t> seen = {map.bucket_count()};
    for (int k = 0; k < 250; ++k) {
        // The threshold is read before the insertion, because growth replaces it. With 61 buckets
        // it is 4 * 61 / 5 = 48, so the 49th element triggers the step to 97.
        const std::uint32_t threshold = map.grow_threshold();
        map[k] = k;
        if (map.bucket_count() != seen.back()) {
            EXPECT_EQ(map.size(), threshold + 1) << "grew at key " << k;
            seen.push_back(map.bucket_count());
        }
    }
    EXPECT_EQ(seen, std::vector<std::uint32_t>(std::begin(sequence), std::end(sequence)));
    // The last growth gave 347 buckets, and 4 * 347 / 5 truncates to 277. The 250 keys stay below
    // that, so no further step follows.
    EXPECT_EQ(map.grow_threshold(), 277u);
}

TEST(ZtlHashLiteTest, ChainsAreNewestFirstAndGrowthReversesThem) {
    ZTL_HASH_LITE<int, int> map;
    map[0] = 1;
    map[61] = 2;
    map[122] = 3;
    map[-1] = 4;  // 4294967295 % 61 = 56
    // 0, 61 and 122 all fall in bucket 0 and come out newest first; -1 sits in bucket 56 and so
    // comes last, although it is also the newest key.
    EXPECT_EQ(keys_in_order(map), (std::vector<int>{122, 61, 0, -1}));
    auto it = map.find(-1);
    EXPECT_EQ(it.bucket_index(), 56u);

    // 0 and 5917 share bucket 0 at 61 and at 97 buckets.
    ZTL_HASH_LITE<int, int> grown;
    grown[0] = 0;
    // 5917 is 61 * 97, which is why it collides with 0 at both sizes.
    grown[5917] = 0;
    // These bring the table to 48 elements, exactly the threshold, so it still has 61 buckets. Key
    // 47 is the 49th and makes it grow.
    for (int k = 1; k <= 46; ++k) grown[k] = 0;
    EXPECT_EQ(grown.bucket_count(), 61u);
    EXPECT_EQ(keys_in_order(grown).front(), 5917);
    grown[47] = 0;
    ASSERT_EQ(grown.bucket_count(), 97u);
    // Growth walks the old chain 5917, 0 from its head and puts each node at the head of its new
    // chain, which leaves 0 in front.
    std::vector<int> order = keys_in_order(grown);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 5917);
}

TEST(ZtlHashLiteTest, ErasedNodeIsReusedWithoutNewPoolMemory) {
    ZTL_HASH_LITE<int, int> map;
    for (int k = 0; k < 10; ++k) map[k] = k;
    // The chunk's free byte count shows whether a later insertion took fresh memory, and the
    // value's address shows whether it took the very node that was erased.
    const ZTL_NODE_POOL::CHUNK* chunk = map.pool()->first_chunk();
    const std::uint32_t free_before = chunk->free_bytes;
    const int* address = &map.at(4);
    EXPECT_EQ(map.erase(4), 1u);
    EXPECT_EQ(map.erase(4), 0u);
    // 100 hashes to another bucket than 4 (39 against 4), so freed nodes are shared by the whole
    // table and not kept per bucket.
    map[100] = 7;
    EXPECT_EQ(&map.at(100), address);
    EXPECT_EQ(map.pool()->first_chunk(), chunk);
    EXPECT_EQ(chunk->free_bytes, free_before);
    EXPECT_EQ(map.size(), 10u);
}

TEST(ZtlHashLiteTest, MapPoolsUseTenNodesAndAtLeast512Bytes) {
    struct RECORD {
        char bytes[56];
    };
    ZTL_HASH_LITE<int, int> small;
    small[1] = 1;
    // A node of 16 bytes times ten is only 160, so the 512-byte minimum applies; the first node
    // has already been taken from it.
    EXPECT_EQ(small.pool()->first_chunk()->free_bytes, 512u - 16u);
    ZTL_HASH_LITE<std::pair<int, int>, RECORD> large;  // 72-byte nodes: 720-byte standard chunks
    large[{1, 1}];
    EXPECT_EQ(large.pool()->first_chunk()->free_bytes, 768u - 72u);
    ZTL_HASH_SET_LITE<int> set;
    set.insert(1);
    // The set's first chunk is expected to be smaller than the map's: 256 bytes, less one 16-byte
    // node.
    EXPECT_EQ(set.pool()->first_chunk()->free_bytes, 256u - 16u);
}

TEST(ZtlHashLiteTest, InsertKeepsTheFirstValueAndTheCallersKey) {
    ZTL_HASH_LITE<std::string, const int*> names;
    const int a = 1, b = 2;
    std::string key = "clk_main";
    auto [it, inserted] = names.insert(std::move(key), &a);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(it->second, &a);
    std::string again = "clk_main";
    // std::move is only a cast, so the string is emptied only if insert really takes it. For a
    // duplicate key it must not, and the check on again relies on that.
    auto [it2, inserted2] = names.insert(std::move(again), &b);
    EXPECT_FALSE(inserted2);
    EXPECT_TRUE(it2 == it);
    EXPECT_EQ(again, "clk_main");
    EXPECT_EQ(names.at("clk_main"), &a);
    EXPECT_EQ(names.size(), 1u);
}

TEST(ZtlHashLiteTest, EraseCanMoveTheValueOut) {
    ZTL_HASH_LITE<unsigned, std::vector<unsigned>> map;
    map[7] = {1, 2, 3};
    std::vector<unsigned> removed;
    // The missing key comes first: it must report 0 and throw nothing. The later call then fills
    // removed from the erased element.
    EXPECT_EQ(map.erase(8u, removed), 0u);
    EXPECT_EQ(map.erase(7u, removed), 1u);
    EXPECT_EQ(removed, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map[7].empty());  // the reused node holds a fresh value
}

// Values that own memory are destroyed on erase, clear, assignment and destruction.
TEST(ZtlHashLiteTest, OwningValuesAreDestroyed) {
    using SIGNALS = ZTL_SMALL_VECTOR<std::pair<int*, bool>>;
    ZTL_HASH_LITE<unsigned, SIGNALS> placements;
    int a = 0, b = 0;
    // Three entries for each of 100 ids make the small vectors hold several elements, and 100 ids
    // push the table through growth, so nodes that own memory are relinked too.
    for (unsigned gid = 0x80000000u; gid < 0x80000000u + 100; ++gid)
        for (int k = 0; k < 3; ++k) placements[gid].push_back({k % 2 ? &a : &b, k == 1});
    EXPECT_EQ(placements.at(0x80000005u).size(), 3u);
    ZTL_HASH_LITE<unsigned, SIGNALS> copy = placements;
    EXPECT_EQ(placements.erase(0x80000005u), 1u);
    placements[0x80000005u].push_back({&a, false});  // reuses the erased node
    EXPECT_EQ(placements.at(0x80000005u).size(), 1u);
    // The copy was made before the erase, so it still has the three entries. One entry here would
    // mean that both tables shared the value.
    EXPECT_EQ(copy.at(0x80000005u).size(), 3u);
    copy = placements;
    EXPECT_EQ(copy.at(0x80000005u).size(), 1u);
    placements = std::move(copy);
    // Clearing a table that was just moved from must neither fail nor touch the elements now held
    // by placements.
    copy.clear();
    EXPECT_EQ(placements.size(), 100u);
    ZTL_HASH_LITE<std::string, std::vector<unsigned>> by_name;
    // The long key and the vector both own heap memory, so a node dropped without running its
    // destructors would show up in a leak checker.
    by_name["a somewhat long name that does not fit inline"] = {1, 2, 3};
    by_name.erase("a somewhat long name that does not fit inline");
    by_name["another long name that needs the heap for itself"].assign(100, 7);
}

TEST(ZtlHashLiteTest, EraseByIteratorReturnsTheNextElement) {
    ZTL_HASH_LITE<int, int> map;
    map[0] = 0;
    map[61] = 1;
    map[122] = 2;
    map[5] = 3;
    // The returned iterator first follows the chain, here from 61 to 0, and moves to a later
    // bucket only when the chain ends. After 5 no occupied bucket is left, so that erase returns
    // end.
    auto it = map.erase(map.find(61));  // chain 122, 61, 0 in bucket 0
    ASSERT_TRUE(it != map.end());
    EXPECT_EQ(it->first, 0);
    it = map.erase(map.find(5));
    EXPECT_TRUE(it == map.end());
    EXPECT_EQ(keys_in_order(map), (std::vector<int>{122, 0}));
    EXPECT_THROW(map.erase(map.end()), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(map.size(), 2u);
    // An iterator of another table with the same key is refused; both tables keep their elements.
    ZTL_HASH_LITE<int, int> other;
    // map also holds key 0, so an erase that only looked at the iterator's key would remove an
    // element from the wrong table without notice.
    other[0] = 9;
    try {
        map.erase(other.find(0));
        ADD_FAILURE() << "erased through another table's iterator";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "it.m_hash == this");
        EXPECT_EQ(e.path, "h/ztl_hash_lite_sys");
    }
    EXPECT_EQ(keys_in_order(map), (std::vector<int>{122, 0}));
    EXPECT_EQ(other.at(0), 9);
}

TEST(ZtlHashLiteTest, StaleIteratorsAreInternalErrors) {
    {
        ZTL_HASH_LITE<int, int> map;
        // 48 elements are the most that 61 buckets hold before growing. The iterator keeps the old
        // bucket count, so after key 48 it no longer matches the 97 buckets.
        for (int k = 0; k < 48; ++k) map[k] = k;
        auto it = map.begin();
        map[48] = 48;  // growth
        expect_internal_error([&] { ++it; }, MAP_ITERATOR_CHECK, "h/ztl_hash_lite_sys", 182);
    }
    {
        // Clearing and refilling gives the same bucket count; the iterator's
        // node lived in the freed pool and must still be refused.
        ZTL_HASH_LITE<int, int> map;
        map[1] = 1;
        auto it = map.find(1);
        map.clear();
        EXPECT_EQ(map.pool(), nullptr);
        map[1] = 1;
        EXPECT_EQ(map.bucket_count(), 61u);
        expect_internal_error([&] { ++it; }, MAP_ITERATOR_CHECK, "h/ztl_hash_lite_sys", 182);
        expect_internal_error([&] { (void)*it; }, MAP_ITERATOR_CHECK, "h/ztl_hash_lite_sys", 182);
    }
    {
        ZTL_HASH_LITE<int, int> source, target;
        source[1] = 1;
        auto it = source.begin();
        // The element lives on in target, yet the iterator does not follow it there: it was taken
        // from source and is refused.
        target = std::move(source);
        expect_internal_error([&] { ++it; }, MAP_ITERATOR_CHECK, "h/ztl_hash_lite_sys", 182);
        EXPECT_EQ(target.at(1), 1);
    }
    {
        ZTL_HASH_SET_LITE<int> set;
        set.insert(1);
        auto it = set.begin();
        set.clear();
        set.insert(1);
        expect_internal_error([&] { ++it; }, "(m_set != 0) && (m_bucket_cnt == m_set->bucket_count())",
                              "h/ztl_hash_set_lite_sys", 166);
    }
    // A default-constructed iterator belongs to no table, and advancing it must raise the error
    // instead of reading through a null pointer.
    ZTL_HASH_LITE<int, int>::iterator unattached;
    expect_internal_error([&] { ++unattached; }, MAP_ITERATOR_CHECK, "h/ztl_hash_lite_sys", 182);
}

TEST(ZtlHashLiteTest, CopiesReverseChainsAndAssignmentsAreDeep) {
    ZTL_HASH_LITE<int, std::vector<unsigned>> map;
    map[0] = {1};
    map[61] = {2};
    map[5] = {3};
    ZTL_HASH_LITE<int, std::vector<unsigned>> copy(map);
    EXPECT_EQ(keys_in_order(map), (std::vector<int>{61, 0, 5}));
    // The copy walks each chain from the head and inserts at the head, so 61, 0 becomes 0, 61.
    // Bucket 5 has a single node and stays as it was.
    EXPECT_EQ(keys_in_order(copy), (std::vector<int>{0, 61, 5}));
    EXPECT_EQ(copy.at(61), (std::vector<unsigned>{2}));
    copy.at(61).push_back(9);
    EXPECT_EQ(map.at(61), (std::vector<unsigned>{2}));

    ZTL_HASH_LITE<int, std::vector<unsigned>> assigned;
    // An element that exists only in the target shows that assignment replaces the old contents
    // and does not merge with them.
    assigned[99] = {99};
    assigned = map;
    EXPECT_EQ(keys_in_order(assigned), (std::vector<int>{0, 61, 5}));
    const auto& same = assigned;  // through a reference, which compilers do not warn about
    assigned = same;  // self-assignment keeps everything
    EXPECT_EQ(assigned.size(), 3u);
    EXPECT_EQ(assigned.at(5), (std::vector<unsigned>{3}));

    ZTL_HASH_LITE<int, std::vector<unsigned>> empty_source;
    assigned = empty_source;
    EXPECT_TRUE(assigned.empty());
    // Assigning an empty table also releases the pool, which brings the target back to the state
    // of a new table.
    EXPECT_EQ(assigned.pool(), nullptr);

    ZTL_HASH_LITE<int, std::vector<unsigned>> moved(std::move(map));
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_TRUE(map.empty());  // NOLINT: a moved-from table is a new empty one
    EXPECT_EQ(map.bucket_count(), 61u);
    // A moved-from table has to stay usable, so it is given a new element and not just inspected.
    map[1] = {1};
    EXPECT_EQ(map.size(), 1u);

    // Copies of grown tables keep the grown bucket count.
    ZTL_HASH_SET_LITE<unsigned> set;
    // 100 elements take the set from 61 through 97 to 149 buckets. A copy that began at 61 and was
    // not given the size would differ here.
    for (unsigned k = 0; k < 100; ++k) set.insert(k);
    ZTL_HASH_SET_LITE<unsigned> set_copy = set;
    EXPECT_EQ(set_copy.bucket_count(), set.bucket_count());
    EXPECT_EQ(set_copy.size(), 100u);
}

TEST(ZtlHashSetLiteTest, LocationSetBucketsFollowBoostPairHash) {
    ZTL_HASH_SET_LITE<std::pair<int, int>> locations;
    // (0,0) and (1,2) share bucket 22 of 61; (3,-7) is in bucket 4.
    EXPECT_TRUE(locations.insert({0, 0}).second);
    EXPECT_TRUE(locations.insert({1, 2}).second);
    EXPECT_TRUE(locations.insert({3, -7}).second);
    EXPECT_FALSE(locations.insert({1, 2}).second);
    std::vector<std::pair<int, int>> order = keys_in_order(locations);
    // Bucket 4 is walked before bucket 22, and within bucket 22 the later {1, 2} precedes {0, 0}.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{3, -7}, {1, 2}, {0, 0}}));
    EXPECT_EQ(locations.find({1, 2}).bucket_index(), 22u);
    EXPECT_EQ(locations.find({3, -7}).bucket_index(), 4u);
    // Pair keys of maps use 7a + b instead.
    ZTL_HASH_LITE<std::pair<int, int>, int> counts;
    counts[{1, 2}] = 1;
    EXPECT_EQ(counts.find({1, 2}).bucket_index(), 9u);
}

// A literal model of the chained table: per-bucket chains with head insertion,
// growth walking old buckets in order onto new heads.
template <class K, class V, class HASH>
struct CHAIN_MODEL {
    std::vector<std::deque<std::pair<K, V>>> buckets = std::vector<std::deque<std::pair<K, V>>>(61);
    std::uint32_t count = 0;

    std::uint32_t bucket_of(const K& k) const { return HASH{}(k) % buckets.size(); }
    V* find(const K& k) {
        for (auto& e : buckets[bucket_of(k)])
            if (e.first == k) return &e.second;
        return nullptr;
    }
    // Leaves an existing value alone and returns false, as the table's insert does; a caller that
    // wants to overwrite must assign through find.
    bool insert(const K& k, const V& v) {
        if (find(k)) return false;
        buckets[bucket_of(k)].push_front({k, v});
        // The new element is linked before the count is tested, so it takes part in the move to
        // the larger array. The limit is the integer 4 * size / 5, which is 48 for 61 buckets.
        if (++count > 4 * buckets.size() / 5) {
            std::vector<std::deque<std::pair<K, V>>> grown(
                ztl_hash_lite_50_percent_increase_size(static_cast<std::uint32_t>(buckets.size())));
            for (auto& chain : buckets)
                for (auto& e : chain) grown[HASH{}(e.first) % grown.size()].push_front(e);
            buckets = std::move(grown);
        }
        return true;
    }
    // Removes one element without disturbing the order of the rest. The bucket array never shrinks
    // here, so the growth limit stays as it is.
    bool erase(const K& k) {
        auto& chain = buckets[bucket_of(k)];
        for (auto it = chain.begin(); it != chain.end(); ++it)
            if (it->first == k) {
                chain.erase(it);
                --count;
                return true;
            }
        return false;
    }
    void clear() {
        *this = CHAIN_MODEL();
    }
    std::vector<std::pair<K, V>> order() const {
        std::vector<std::pair<K, V>> result;
        for (const auto& chain : buckets)
            for (const auto& e : chain) result.push_back(e);
        return result;
    }
    CHAIN_MODEL copied() const {  // a copy has each chain reversed
        // The bucket count is copied unchanged, so a grown table gives a copy of the grown size
        // even after most of its elements were erased.
        CHAIN_MODEL c = *this;
        if (count == 0) return c;
        for (auto& chain : c.buckets) std::reverse(chain.begin(), chain.end());
        return c;
    }
};

TEST(ZtlHashLiteTest, RandomOperationsMatchTheModelAndStdUnorderedMap) {
    const unsigned seed = 20240611;
    // The fixed seed makes a failing run repeatable with the same standard library; the
    // distributions may map the generator's output differently in another one.
    std::mt19937 rng(seed);
    ZTL_HASH_LITE<int, int> map;
    CHAIN_MODEL<int, int, ZTL_HASH_LITE_HASH<int>> model;
    std::unordered_map<int, int> reference;
    // 401 possible keys let the table pass several growth limits while repeated and missing keys
    // stay common. The negative ones also cover values that wrap to large unsigned hashes.
    std::uniform_int_distribution<int> key_of(-150, 250), op_of(0, 99), value_of(0, 1000);
    for (int step = 0; step < 20000; ++step) {
        // Three numbers are drawn on each step even when the operation ignores some, so changing
        // one branch does not shift the sequence for later steps.
        const int k = key_of(rng), v = value_of(rng), op = op_of(rng);
        if (op < 35) {
            map[k] = v;
            // The model's insert does not overwrite, whereas operator[] with assignment does, so
            // an existing entry is updated by hand without moving it in its chain.
            if (!model.insert(k, v)) *model.find(k) = v;
            reference[k] = v;
        } else if (op < 55) {
            const bool inserted = map.insert(k, v).second;
            EXPECT_EQ(inserted, model.insert(k, v));
            EXPECT_EQ(inserted, reference.emplace(k, v).second);
        } else if (op < 80) {
            EXPECT_EQ(map.erase(k), reference.erase(k));
            model.erase(k);
        } else if (op < 88) {
            auto it = map.find(k);
            auto rit = reference.find(k);
            ASSERT_EQ(it == map.end(), rit == reference.end());
            if (rit != reference.end()) {
                EXPECT_EQ(it->second, rit->second);
            }
        } else if (op < 94) {
            int removed = -1;
            // Presence is recorded before anything is erased. It also guards reference[k] below,
            // which would add the key if it were absent.
            const bool present = reference.count(k) != 0;
            EXPECT_EQ(map.erase(k, removed), present ? 1u : 0u);
            if (present) {
                EXPECT_EQ(removed, reference[k]);
            }
            reference.erase(k);
            model.erase(k);
        } else if (op < 97) {
            ZTL_HASH_LITE<int, int> copy(map);
            if (op == 95) {
                map = copy;  // copied twice: chains back in their first order
            } else {
                map = std::move(copy);
                // One copy reverses the chains and the move keeps them as they are, so the model
                // is reversed once. When op is 95 the second copy undoes the first and the model
                // stays unchanged.
                model = model.copied();
            }
        } else if (op == 97) {
            // Two moves hand the same nodes out and back. The model is left alone because neither
            // order nor bucket count may change.
            ZTL_HASH_LITE<int, int> moved(std::move(map));
            map = std::move(moved);
        } else if (op == 98 && step % 7 == 0) {
            map.clear();
            model.clear();
            reference.clear();
        } else if (op == 99) {
            // Drop every key at or above k while walking the table.
            for (auto it = map.begin(); it != map.end();) {
                if (it->first >= k) {
                    // The other two containers are updated first because it->first lies in the
                    // node that the table's erase gives up. The returned iterator then continues
                    // the walk without skipping an element.
                    model.erase(it->first);
                    reference.erase(it->first);
                    it = map.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // A fatal assertion ends the test at the first mismatch, since after one divergence the
        // later steps would only report its consequences.
        ASSERT_EQ(map.size(), reference.size()) << "seed " << seed << " step " << step;
        ASSERT_EQ(map.bucket_count(), model.buckets.size()) << "seed " << seed << " step " << step;
        std::vector<std::pair<int, int>> ours;
        for (const auto& [key, value] : map) ours.emplace_back(key, value);
        // unordered_map can confirm the contents but not the order, so the walk is compared with
        // the model and each value with the reference.
        ASSERT_EQ(ours, model.order()) << "seed " << seed << " step " << step;
        for (const auto& [key, value] : ours) ASSERT_EQ(reference.at(key), value) << "seed " << seed;
    }
}

TEST(ZtlHashSetLiteTest, RandomOperationsMatchStdSet) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    ZTL_HASH_SET_LITE<std::pair<int, int>> set;
    // The mapped int is a dummy, always 0, so that one model serves both tables. Only the keys are
    // compared.
    CHAIN_MODEL<std::pair<int, int>, int, ZTL_HASH_SET_LITE_HASH<std::pair<int, int>>> model;
    std::set<std::pair<int, int>> reference;
    // 21 values per coordinate give 441 possible pairs, few enough that duplicates and successful
    // erases happen often.
    std::uniform_int_distribution<int> coord(-8, 12), op_of(0, 99);
    for (int step = 0; step < 20000; ++step) {
        const std::pair<int, int> key{coord(rng), coord(rng)};
        const int op = op_of(rng);
        if (op < 55) {
            const bool inserted = set.insert(key).second;
            EXPECT_EQ(inserted, reference.insert(key).second);
            model.insert(key, 0);
        } else if (op < 90) {
            EXPECT_EQ(set.erase(key), reference.erase(key));
            model.erase(key);
        } else if (op < 97) {
            EXPECT_EQ(set.find(key) != set.end(), reference.count(key) != 0);
        } else if (op == 97) {
            ZTL_HASH_SET_LITE<std::pair<int, int>> copy;
            // Goes through copy assignment into an empty set, where the map test also uses the
            // copy constructor.
            copy = set;
            set = copy;  // twice reversed: same order as before
        } else if (step % 5 == 0) {
            set.clear();
            model.clear();
            reference.clear();
        }
        ASSERT_EQ(set.size(), reference.size()) << "seed " << seed << " step " << step;
        std::vector<std::pair<int, int>> expected;
        for (const auto& e : model.order()) expected.push_back(e.first);
        ASSERT_EQ(keys_in_order(set), expected) << "seed " << seed << " step " << step;
    }
}

}  // namespace
