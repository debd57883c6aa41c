// Header kind: containers and searches.
#pragma once
// ZTL_HASH_LITE<K, V>: a separately chained hash map whose nodes come from a
// ZTL_NODE_POOL, so values never move and insertion is a pointer bump. A key's
// bucket is its base value (ZTL_HASH_LITE_HASH) modulo the bucket count; new
// nodes go to the head of their chain. The table starts with
// ztl_hash_lite_get_next_prime(60) buckets but allocates nothing until the first
// insertion, and grows to ztl_hash_lite_50_percent_increase_size(b) buckets once
// the count exceeds 4/5 of b. Erased nodes wait on a free list for the next
// insertion; memory goes back only on clear or destruction. Iterators made
// before a growth, clear or assignment of their table are refused.
//
// The chained set ZTL_HASH_SET_LITE (ztl_hash_set_lite_sys.h) shares this table.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lchip_internal_error.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_lib.h"
#include "ztl_node_pool_sys.h"

// Base value of a key for the chained tables: the dense tables' base (their hash
// without the factor 37), and a shift-add-xor hash for strings.
template <class K>
struct ZTL_HASH_LITE_HASH {
    std::uint32_t operator()(const K& key) const { return ZTL_OPS<K>::base(key); }
};
template <>
struct ZTL_HASH_LITE_HASH<std::string> {
    std::uint32_t operator()(const std::string& key) const {
        std::uint32_t h = 0;
        for (char c : key) h ^= (h << 5) + (h >> 2) + static_cast<std::uint32_t>(static_cast<std::int8_t>(c));
        return h;
    }
};

namespace ZTL_DETAIL {

// What distinguishes a chained map from a chained set: the stored entry, where
// its key is, the first pool chunk and the texts of the iterator check.
template <class K, class V, class HASH>
struct CHAINED_MAP_TRAITS {
    using key_type = K;
    using entry_type = std::pair<const K, V>;
    using hasher = HASH;
    static const K& key_of(const entry_type& e) { return e.first; }
    static constexpr std::uint32_t first_chunk_size(std::size_t node_size) {
        return 10 * node_size < 512 ? 512 : static_cast<std::uint32_t>(10 * node_size);
    }
    static constexpr const char* path = "h/ztl_hash_lite_sys";
    static constexpr const char* iterator_check = "(m_hash != 0) && (m_bucket_cnt == m_hash->bucket_count())";
    static constexpr int iterator_check_line = 182;
};

template <class TRAITS>
class CHAINED_TABLE {
public:
    using key_type = typename TRAITS::key_type;
    using entry_type = typename TRAITS::entry_type;

private:
    struct NODE {
        alignas(entry_type) std::byte storage[sizeof(entry_type)];
        NODE* next;
        entry_type& entry() { return *std::launder(reinterpret_cast<entry_type*>(storage)); }
    };
    static_assert(alignof(NODE) <= 8, "the node pool aligns nodes to 8 bytes");
    static constexpr std::uint32_t NODE_BYTES = (sizeof(NODE) + 7u) & ~7u;
    static constexpr std::uint32_t FIRST_CHUNK = TRAITS::first_chunk_size(NODE_BYTES);
    static constexpr std::uint32_t LARGEST_CHUNK = 4096;

    template <bool CONST>
    class ITERATOR {
    public:
        using value_type = entry_type;
        using reference = std::conditional_t<CONST, const entry_type&, entry_type&>;
        using pointer = std::conditional_t<CONST, const entry_type*, entry_type*>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        ITERATOR() = default;
        template <bool C = CONST, class = std::enable_if_t<C>>
        ITERATOR(const ITERATOR<false>& other)  // NOLINT: iterator converts to const_iterator
            : m_hash(other.m_hash), m_node(other.m_node), m_bucket(other.m_bucket),
              m_bucket_cnt(other.m_bucket_cnt), m_generation(other.m_generation) {}

        reference operator*() const {
            check_current();
            LCHIP_REQUIRE_AT(m_node != nullptr, TRAITS::path);
            return m_node->entry();
        }
        pointer operator->() const { return &**this; }

        ITERATOR& operator++() {
            check_current();
            if (m_node == nullptr) return *this;
            if (m_node->next != nullptr) {
                m_node = m_node->next;
                return *this;
            }
            m_node = nullptr;
            m_bucket = m_hash->first_used_bucket(m_bucket + 1);
            if (m_bucket < m_bucket_cnt) m_node = m_hash->m_buckets[m_bucket];
            return *this;
        }
        ITERATOR operator++(int) {
            ITERATOR old = *this;
            ++*this;
            return old;
        }

        friend bool operator==(const ITERATOR& a, const ITERATOR& b) {
            return a.m_node == b.m_node && a.m_hash == b.m_hash;
        }

        std::uint32_t bucket_index() const { return m_bucket; }

    private:
        friend class CHAINED_TABLE;
        friend class ITERATOR<true>;
        ITERATOR(const CHAINED_TABLE* hash, NODE* node, std::uint32_t bucket)
            : m_hash(hash), m_node(node), m_bucket(bucket), m_bucket_cnt(hash->m_bucket_count),
              m_generation(hash->m_generation) {}

        // The generation changes on every growth, clear and assignment: a node
        // pointer taken before any of them may be freed or in another chain.
        void check_current() const {
            if (!((m_hash != nullptr) && (m_bucket_cnt == m_hash->bucket_count()) &&
                  (m_generation == m_hash->m_generation)))
                MSG_INTERNAL_ERROR::report(TRAITS::iterator_check, "LCHIP", TRAITS::path, TRAITS::iterator_check_line);
        }

        const CHAINED_TABLE* m_hash = nullptr;
        NODE* m_node = nullptr;
        std::uint32_t m_bucket = 0;
        std::uint32_t m_bucket_cnt = 0;
        std::uint32_t m_generation = 0;
    };

public:
    using iterator = ITERATOR<false>;
    using const_iterator = ITERATOR<true>;

    CHAINED_TABLE() : m_bucket_count(ztl_hash_lite_get_next_prime(60)), m_threshold(threshold_for(m_bucket_count)) {}

    // The copy has the source's bucket count; its chains are in reverse order.
    CHAINED_TABLE(const CHAINED_TABLE& other) : m_bucket_count(other.m_bucket_count), m_threshold(other.m_threshold) {
        copy_nodes_from(other);
    }
    CHAINED_TABLE(CHAINED_TABLE&& other) noexcept
        : m_count(other.m_count),
          m_bucket_count(other.m_bucket_count),
          m_threshold(other.m_threshold),
          m_buckets(other.m_buckets),
          m_free_list(other.m_free_list),
          m_pool(other.m_pool) {
        other.release_to_empty();
    }
    CHAINED_TABLE& operator=(const CHAINED_TABLE& other) {
        if (this == &other) return *this;
        clear();
        if (other.m_count != 0) {
            m_bucket_count = other.m_bucket_count;
            m_threshold = other.m_threshold;
            copy_nodes_from(other);
        }
        return *this;
    }
    CHAINED_TABLE& operator=(CHAINED_TABLE&& other) noexcept {
        if (this == &other) return *this;
        destroy_storage();
        m_count = other.m_count;
        m_bucket_count = other.m_bucket_count;
        m_threshold = other.m_threshold;
        m_buckets = other.m_buckets;
        m_free_list = other.m_free_list;
        m_pool = other.m_pool;
        ++m_generation;
        other.release_to_empty();
        return *this;
    }
    ~CHAINED_TABLE() { destroy_storage(); }

    std::uint32_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::uint32_t bucket_count() const { return m_bucket_count; }
    std::uint32_t grow_threshold() const { return m_threshold; }
    const ZTL_NODE_POOL* pool() const { return m_pool; }

    iterator begin() { return make_begin<iterator>(); }
    const_iterator begin() const { return make_begin<const_iterator>(); }
    iterator end() { return iterator(this, nullptr, m_bucket_count); }
    const_iterator end() const { return const_iterator(this, nullptr, m_bucket_count); }

    iterator find(const key_type& key) { return make_found<iterator>(key); }
    const_iterator find(const key_type& key) const { return make_found<const_iterator>(key); }

    std::size_t erase(const key_type& key) {
        NODE* node = unlink(key);
        if (node == nullptr) return 0;
        release_node(node);
        return 1;
    }

    // Removes the element at `it` and returns the iterator after it, so a walk
    // can drop elements as it goes. An iterator of another table is refused: its
    // node is in none of this table's chains.
    iterator erase(const_iterator it) {
        it.check_current();
        LCHIP_REQUIRE_AT(it.m_hash == this, TRAITS::path);
        LCHIP_REQUIRE_AT(it.m_node != nullptr, TRAITS::path);
        iterator next(this, it.m_node, it.m_bucket);
        ++next;
        NODE** link = &m_buckets[it.m_bucket];
        while (*link != it.m_node) link = &(*link)->next;
        *link = it.m_node->next;
        --m_count;
        release_node(it.m_node);
        return next;
    }

    // Back to the state of a new table: no buckets, no pool, the first bucket count.
    void clear() {
        destroy_storage();
        m_count = 0;
        m_bucket_count = ztl_hash_lite_get_next_prime(60);
        m_threshold = threshold_for(m_bucket_count);
        m_buckets = nullptr;
        m_free_list = nullptr;
        m_pool = nullptr;
        ++m_generation;
    }

protected:
    // The node of `key`, made by `construct(storage)` when absent; second: inserted.
    template <class CONSTRUCT>
    std::pair<iterator, bool> find_or_insert(const key_type& key, CONSTRUCT&& construct) {
        if (m_buckets == nullptr) {
            m_buckets = new NODE*[m_bucket_count]();
            m_pool = new ZTL_NODE_POOL(FIRST_CHUNK, LARGEST_CHUNK);
        }
        std::uint32_t bucket = bucket_of(key);
        for (NODE* n = m_buckets[bucket]; n != nullptr; n = n->next)
            if (TRAITS::key_of(n->entry()) == key) return {iterator(this, n, bucket), false};
        // Construct before unlinking from the free list, so a throwing
        // constructor leaves the table as it was.
        NODE* node = m_free_list != nullptr ? m_free_list : static_cast<NODE*>(m_pool->allocate(NODE_BYTES));
        construct(static_cast<void*>(node->storage));
        if (node == m_free_list) m_free_list = node->next;
        node->next = m_buckets[bucket];
        m_buckets[bucket] = node;
        ++m_count;
        if (m_count > m_threshold) {
            grow();
            bucket = bucket_of(TRAITS::key_of(node->entry()));  // `key` may have been moved into the node
        }
        return {iterator(this, node, bucket), true};
    }

    // Unlinks the node of `key` (null when absent); the caller releases it.
    NODE* unlink(const key_type& key) {
        if (m_count == 0) return nullptr;
        for (NODE** link = &m_buckets[bucket_of(key)]; *link != nullptr; link = &(*link)->next) {
            NODE* n = *link;
            if (TRAITS::key_of(n->entry()) == key) {
                *link = n->next;
                --m_count;
                return n;
            }
        }
        return nullptr;
    }

    void release_node(NODE* node) {
        node->entry().~entry_type();
        node->next = m_free_list;
        m_free_list = node;
    }

private:
    static std::uint32_t threshold_for(std::uint32_t bucket_count) {
        return static_cast<std::uint32_t>((4ull * bucket_count) / 5);
    }

    std::uint32_t bucket_of(const key_type& key) const {
        return typename TRAITS::hasher{}(key) % m_bucket_count;
    }

    std::uint32_t first_used_bucket(std::uint32_t from) const {
        while (from < m_bucket_count && m_buckets[from] == nullptr) ++from;
        return from;
    }

    template <class IT>
    IT make_begin() const {
        if (m_count == 0) return IT(this, nullptr, m_bucket_count);
        std::uint32_t bucket = first_used_bucket(0);
        return IT(this, m_buckets[bucket], bucket);
    }

    template <class IT>
    IT make_found(const key_type& key) const {
        if (m_count == 0) return IT(this, nullptr, m_bucket_count);
        std::uint32_t bucket = bucket_of(key);
        for (NODE* n = m_buckets[bucket]; n != nullptr; n = n->next)
            if (TRAITS::key_of(n->entry()) == key) return IT(this, n, bucket);
        return IT(this, nullptr, m_bucket_count);
    }

    // Rehash in bucket order, each chain from its head, onto new chain heads:
    // nodes that stay together end up in reverse order.
    void grow() {
        const std::uint32_t new_count = ztl_hash_lite_50_percent_increase_size(m_bucket_count);
        NODE** new_buckets = new NODE*[new_count]();
        for (std::uint32_t b = 0; b < m_bucket_count; ++b) {
            for (NODE* n = m_buckets[b]; n != nullptr;) {
                NODE* next = n->next;
                std::uint32_t nb = typename TRAITS::hasher{}(TRAITS::key_of(n->entry())) % new_count;
                n->next = new_buckets[nb];
                new_buckets[nb] = n;
                n = next;
            }
        }
        delete[] m_buckets;
        m_buckets = new_buckets;
        m_bucket_count = new_count;
        m_threshold = threshold_for(new_count);
        ++m_generation;
    }

    // Expects this table without storage and with the source's bucket count.
    void copy_nodes_from(const CHAINED_TABLE& other) {
        if (other.m_count == 0) return;
        m_buckets = new NODE*[m_bucket_count]();
        m_pool = new ZTL_NODE_POOL(FIRST_CHUNK, LARGEST_CHUNK);
        for (std::uint32_t b = 0; b < other.m_bucket_count; ++b) {
            for (NODE* src = other.m_buckets[b]; src != nullptr; src = src->next) {
                NODE* node = static_cast<NODE*>(m_pool->allocate(NODE_BYTES));
                ::new (static_cast<void*>(node->storage)) entry_type(src->entry());
                node->next = m_buckets[b];
                m_buckets[b] = node;
                ++m_count;
            }
        }
    }

    void destroy_storage() {
        if (m_buckets != nullptr) {
            if constexpr (!std::is_trivially_destructible_v<entry_type>) {
                for (std::uint32_t b = 0; b < m_bucket_count; ++b)
                    for (NODE* n = m_buckets[b]; n != nullptr; n = n->next) n->entry().~entry_type();
            }
            delete[] m_buckets;
        }
        delete m_pool;
    }

    // After a move: the moved-from table is a new empty one.
    void release_to_empty() {
        m_count = 0;
        m_bucket_count = ztl_hash_lite_get_next_prime(60);
        m_threshold = threshold_for(m_bucket_count);
        m_buckets = nullptr;
        m_free_list = nullptr;
        m_pool = nullptr;
        ++m_generation;
    }

    std::uint32_t m_count = 0;
    std::uint32_t m_bucket_count;
    std::uint32_t m_threshold;
    std::uint32_t m_generation = 0;  // fills the padding before the pointers
    NODE** m_buckets = nullptr;
    NODE* m_free_list = nullptr;
    ZTL_NODE_POOL* m_pool = nullptr;
};

}  // namespace ZTL_DETAIL

template <class K, class V, class HASH = ZTL_HASH_LITE_HASH<K>>
class ZTL_HASH_LITE : public ZTL_DETAIL::CHAINED_TABLE<ZTL_DETAIL::CHAINED_MAP_TRAITS<K, V, HASH>> {
    using BASE = ZTL_DETAIL::CHAINED_TABLE<ZTL_DETAIL::CHAINED_MAP_TRAITS<K, V, HASH>>;

public:
    using typename BASE::entry_type;
    using typename BASE::iterator;
    using mapped_type = V;
    using BASE::erase;

    // The value of `key`, value-initialised when the key was absent.
    V& operator[](const K& key) {
        return this->find_or_insert(key, [&](void* p) {
                       ::new (p) entry_type(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
                   }).first->second;
    }

    // An absent key gets a node with the key (moved in when given as an rvalue)
    // and a copy of `value`; a present key keeps its first value.
    template <class KEY>
    std::pair<iterator, bool> insert(KEY&& key, const V& value) {
        const K& lookup = key;
        return this->find_or_insert(lookup, [&](void* p) { ::new (p) entry_type(std::forward<KEY>(key), value); });
    }

    V& at(const K& key) { return const_cast<V&>(static_cast<const ZTL_HASH_LITE&>(*this).at(key)); }
    const V& at(const K& key) const {
        auto it = this->find(key);
        if (it == this->end()) throw std::out_of_range("ZTL_HASH_LITE key-not-found");
        return it->second;
    }

    // Removes `key`, moving its value into `removed` first; 1 when removed.
    std::size_t erase(const K& key, V& removed) {
        auto* node = this->unlink(key);
        if (node == nullptr) return 0;
        removed = std::move(node->entry().second);
        this->release_node(node);
        return 1;
    }
};

static_assert(sizeof(ZTL_HASH_LITE<int, int>) == 40);
