// Header kind: containers and searches.
#pragma once
// ZTL_HASH_SET_LITE<K>: the chained set, the same table as ZTL_HASH_LITE
// (ztl_hash_lite_sys.h) with keys only and 256-byte first pool chunks. Keys use
// the map's base values, except location pairs, which use Boost's pair hash so
// that location sets keep their bucket order.
#include "ztl_hash_lite_sys.h"

// Boost's hash of std::pair<int,int> (hash_combine of both ints, 64-bit mix);
// the base value is the low 32 bits of the seed.
struct ZTL_BOOST_PAIR_HASH {
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 32;
        x *= 0xe9846af9b1a615dull;
        x ^= x >> 32;
        x *= 0xe9846af9b1a615dull;
        x ^= x >> 28;
        return x;
    }
    std::uint32_t operator()(const std::pair<int, int>& key) const {
        std::uint64_t seed = 0;
        seed = mix(seed + 0x9e3779b9ull + static_cast<std::uint64_t>(static_cast<std::int64_t>(key.first)));
        seed = mix(seed + 0x9e3779b9ull + static_cast<std::uint64_t>(static_cast<std::int64_t>(key.second)));
        return static_cast<std::uint32_t>(seed);
    }
};

template <class K>
struct ZTL_HASH_SET_LITE_HASH : ZTL_HASH_LITE_HASH<K> {};
template <>
struct ZTL_HASH_SET_LITE_HASH<std::pair<int, int>> : ZTL_BOOST_PAIR_HASH {};

namespace ZTL_DETAIL {
template <class K, class HASH>
struct CHAINED_SET_TRAITS {
    using key_type = K;
    using entry_type = const K;
    using hasher = HASH;
    static const K& key_of(const K& k) { return k; }
    static constexpr std::uint32_t first_chunk_size(std::size_t) { return 256; }
    static constexpr const char* path = "h/ztl_hash_set_lite_sys";
    static constexpr const char* iterator_check = "(m_set != 0) && (m_bucket_cnt == m_set->bucket_count())";
    static constexpr int iterator_check_line = 166;
};
}  // namespace ZTL_DETAIL

template <class K, class HASH = ZTL_HASH_SET_LITE_HASH<K>>
class ZTL_HASH_SET_LITE : public ZTL_DETAIL::CHAINED_TABLE<ZTL_DETAIL::CHAINED_SET_TRAITS<K, HASH>> {
    using BASE = ZTL_DETAIL::CHAINED_TABLE<ZTL_DETAIL::CHAINED_SET_TRAITS<K, HASH>>;

public:
    using typename BASE::iterator;

    std::pair<iterator, bool> insert(const K& key) {
        return this->find_or_insert(key, [&](void* p) { ::new (p) K(key); });
    }
};

static_assert(sizeof(ZTL_HASH_SET_LITE<int>) == 40);
