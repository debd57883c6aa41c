// Header kind: containers and searches.
#pragma once
// ZTL::DENSE_HASH_SET and ZTL::DENSE_HASH_MAP: open-addressing tables over one
// slot array of power-of-two capacity, with a separate bitmap of two state bits
// per slot (bit 2i "occupied", bit 2i + 1 "deleted"; both clear is empty).
// The home slot is ZTL_OPS<K>::hash(key) masked by capacity - 1; probing steps
// 1, 2, 3, ... (triangular offsets), passes over tombstones and stops at the key
// or at the first empty slot. The table is rebuilt by reserve(n) to the smallest
// power of two not below (4n + 2) / 3 whenever it is too small for n keys or a
// reserve finds tombstones reaching an eighth of the slots. Iteration visits
// slots in index order, so the hashes and these rules fix the order callers see.
// At most three quarters of the slots are occupied; a reserve never sizes the
// table below its count. Elements are constructed in their slot on insertion and
// destroyed on erase, clear, assignment and destruction.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lchip_internal_error.h"

// Key policy: base(key) is the value the chained tables bucket by; hash(key) is
// 37 times it; equal compares all key fields. Key types owned elsewhere (such as
// the netlist's logical port) give their own ZTL_OPS beside their definition.
template <class K, class ENABLE = void>
struct ZTL_OPS;

template <class K>
struct ZTL_OPS<K, std::enable_if_t<std::is_integral_v<K> && sizeof(K) <= 4>> {
    // Signed keys are sign-extended: region -1 hashes to -37.
    static std::uint32_t base(K key) noexcept { return static_cast<std::uint32_t>(static_cast<std::int64_t>(key)); }
    static std::uint32_t hash(K key) noexcept { return base(key) * 37u; }
    static bool equal(K a, K b) noexcept { return a == b; }
};

template <class P>
struct ZTL_OPS<P*, void> {
    static std::uint32_t base(const P* key) noexcept {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key) >> 3);
    }
    static std::uint32_t hash(const P* key) noexcept { return base(key) * 37u; }
    static bool equal(const P* a, const P* b) noexcept { return a == b; }
};

template <>
struct ZTL_OPS<std::pair<int, int>, void> {
    // 37 * (7x + y) = 259x + 37y.
    static std::uint32_t base(const std::pair<int, int>& key) noexcept {
        return 7u * static_cast<std::uint32_t>(key.first) + static_cast<std::uint32_t>(key.second);
    }
    static std::uint32_t hash(const std::pair<int, int>& key) noexcept { return base(key) * 37u; }
    static bool equal(const std::pair<int, int>& a, const std::pair<int, int>& b) noexcept { return a == b; }
};

// Hash of a netlist logical port (first int a, second int b, 16-bit c).
inline std::uint32_t ztl_logical_port_hash(int a, int b, std::uint16_t c) noexcept {
    return 37u * c + 9509u * static_cast<std::uint32_t>(b) + 2443813u * static_cast<std::uint32_t>(a) + 1033731285u;
}

namespace ZTL {

// The engine shared by the set (SLOT = K) and the map (SLOT = std::pair<const K, V>).
template <class K, class SLOT, class OPS>
class DENSE_HASH_TABLE {
    static constexpr bool IS_SET = std::is_same_v<K, SLOT>;

public:
    using key_type = K;
    using value_type = SLOT;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    // {slot index, table}; end is {capacity, table}.
    template <bool IS_CONST>
    class ITERATOR {
        using TABLE_PTR = std::conditional_t<IS_CONST, const DENSE_HASH_TABLE*, DENSE_HASH_TABLE*>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SLOT;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<IS_CONST || IS_SET, const SLOT&, SLOT&>;
        using pointer = std::conditional_t<IS_CONST || IS_SET, const SLOT*, SLOT*>;

        ITERATOR() = default;
        ITERATOR(std::uint32_t index, TABLE_PTR table) : m_index(index), m_table(table) {}
        operator ITERATOR<true>() const { return ITERATOR<true>(m_index, m_table); }

        reference operator*() const { return m_table->m_slots[m_index]; }
        pointer operator->() const { return &m_table->m_slots[m_index]; }
        ITERATOR& operator++() {
            m_index = m_table->next_occupied(m_index + 1);
            return *this;
        }
        ITERATOR operator++(int) {
            ITERATOR old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const ITERATOR& a, const ITERATOR& b) {
            return a.m_index == b.m_index && a.m_table == b.m_table;
        }
        std::uint32_t index() const { return m_index; }

    private:
        friend class DENSE_HASH_TABLE;
        std::uint32_t m_index = 0;
        TABLE_PTR m_table = nullptr;
    };
    using iterator = ITERATOR<false>;
    using const_iterator = ITERATOR<true>;

    DENSE_HASH_TABLE() noexcept = default;
    // Sized so that n keys fit without a rebuild; n = 0 allocates nothing.
    explicit DENSE_HASH_TABLE(size_type n) {
        if (const std::uint32_t capacity = capacity_for(n)) allocate_arrays(capacity);
    }
    DENSE_HASH_TABLE(const DENSE_HASH_TABLE& other) { copy_from(other); }
    DENSE_HASH_TABLE(DENSE_HASH_TABLE&& other) noexcept { take_fields(other); }
    DENSE_HASH_TABLE& operator=(const DENSE_HASH_TABLE& other) {
        if (this == &other) return *this;
        if (m_capacity == other.m_capacity && m_capacity != 0) {
            copy_same_capacity(other);
        } else {
            clear();
            copy_from(other);
        }
        return *this;
    }
    DENSE_HASH_TABLE& operator=(DENSE_HASH_TABLE&& other) noexcept {
        if (this != &other) {
            clear();
            take_fields(other);
        }
        return *this;
    }
    ~DENSE_HASH_TABLE() { clear(); }

    size_type size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    size_type capacity() const noexcept { return m_capacity; }
    size_type tombstones() const noexcept { return m_tombstones; }

    iterator begin() noexcept { return iterator(first_occupied(), this); }
    iterator end() noexcept { return iterator(m_capacity, this); }
    const_iterator begin() const noexcept { return const_iterator(first_occupied(), this); }
    const_iterator end() const noexcept { return const_iterator(m_capacity, this); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    iterator find(const K& key) noexcept { return iterator(find_index(key), this); }
    const_iterator find(const K& key) const noexcept { return const_iterator(find_index(key), this); }
    bool contains(const K& key) const noexcept { return find_index(key) != m_capacity; }
    size_type count(const K& key) const noexcept { return contains(key) ? 1 : 0; }

    size_type erase(const K& key) {
        if (m_count == 0) return 0;
        const std::uint32_t i = find_slot(key);
        if (!occupied(i)) return 0;
        erase_slot(i);
        return 1;
    }
    // Erases the element at pos; nothing moves, so the next element follows it.
    iterator erase(const_iterator pos) {
        const std::uint32_t i = pos.index();
        LCHIP_REQUIRE_AT(pos.m_table == this && i < m_capacity && occupied(i), PATH);
        erase_slot(i);
        return iterator(next_occupied(i + 1), this);
    }

    // Frees both arrays (destroying the elements); the table returns to capacity 0.
    void clear() noexcept {
        destroy_elements();
        free_arrays(m_slots, m_state, m_capacity);
        m_slots = nullptr;
        m_state = nullptr;
        m_count = m_capacity = m_tombstones = 0;
    }

    // Rebuilds when n keys do not fit or tombstones reach an eighth of the
    // slots; returns whether it rebuilt. Never sizes below the current count.
    bool reserve(size_type n) {
        if (n > MAX_KEYS) throw std::length_error("ZTL::DENSE_HASH_TABLE: too many elements");
        n = std::max<size_type>(n, m_count);
        const size_type wanted = (4 * n + 2) / 3;
        if (m_capacity >= wanted && size_type(m_tombstones) * 8 < m_capacity) return false;
        rebuild(capacity_for(n));
        return true;
    }

protected:
    static constexpr const char* PATH = "h/ztl_dense_hash_sys";
    // Beyond this the slot count would pass 2^31 (and 4n could wrap).
    static constexpr size_type MAX_KEYS = (size_type(3) << 31) / 4;

    static const K& key_of(const SLOT& slot) noexcept {
        if constexpr (IS_SET)
            return slot;
        else
            return slot.first;
    }

    bool occupied(std::uint32_t i) const noexcept { return (m_state[i >> 2] >> ((i & 3) * 2)) & 1; }

    // Probe: the slot holding key, or the first empty slot of its sequence.
    std::uint32_t find_slot(const K& key) const noexcept {
        const std::uint32_t mask = m_capacity - 1;
        std::uint32_t i = OPS::hash(key) & mask;
        for (std::uint32_t step = 1;; ++step) {
            const unsigned state = (m_state[i >> 2] >> ((i & 3) * 2)) & 3u;
            if (state & 1u) {
                if (OPS::equal(key_of(m_slots[i]), key)) return i;
            } else if (state == 0) {
                return i;
            }
            i = (i + step) & mask;
        }
    }
    // The probe of find_slot, answering capacity (end) at the first empty slot.
    std::uint32_t find_index(const K& key) const noexcept {
        if (m_count == 0) return m_capacity;
        const std::uint32_t mask = m_capacity - 1;
        std::uint32_t i = OPS::hash(key) & mask;
        __builtin_prefetch(m_slots + i);  // overlap the slot's cache miss with the state byte's
        for (std::uint32_t step = 1;; ++step) {
            const unsigned state = (m_state[i >> 2] >> ((i & 3) * 2)) & 3u;
            if (state & 1u) {
                if (OPS::equal(key_of(m_slots[i]), key)) return i;
            } else if (state == 0) {
                return m_capacity;
            }
            i = (i + step) & mask;
        }
    }

    // Constructs the element in slot i (empty) and marks it occupied.
    template <class... ARGS>
    SLOT& occupy(std::uint32_t i, ARGS&&... args) {
        SLOT* slot = std::construct_at(m_slots + i, std::forward<ARGS>(args)...);
        m_state[i >> 2] |= static_cast<unsigned char>(1u << ((i & 3) * 2));
        ++m_count;
        return *slot;
    }

    // Reserve for one more, then probe; a present key is returned untouched.
    template <class... ARGS>
    std::pair<iterator, bool> insert_key(const K& key, ARGS&&... args) {
        reserve(size_type(m_count) + 1);
        const std::uint32_t i = find_slot(key);
        if (occupied(i)) return {iterator(i, this), false};
        occupy(i, std::forward<ARGS>(args)...);
        return {iterator(i, this), true};
    }

    SLOT* m_slots = nullptr;
    std::uint32_t m_count = 0;
    std::uint32_t m_capacity = 0;
    unsigned char* m_state = nullptr;
    std::uint32_t m_tombstones = 0;

private:
    using SLOT_ALLOC = std::allocator<SLOT>;
    using BYTE_ALLOC = std::allocator<unsigned char>;
    static constexpr bool TRIVIAL_SLOTS = std::is_trivially_destructible_v<SLOT>;

    static size_type state_bytes(std::uint32_t capacity) noexcept { return (2 * size_type(capacity) + 7) / 8; }

    // Smallest power of two not below (4n + 2) / 3; 0 for n = 0.
    static std::uint32_t capacity_for(size_type n) {
        if (n > MAX_KEYS) throw std::length_error("ZTL::DENSE_HASH_TABLE: too many elements");
        const size_type wanted = (4 * n + 2) / 3;
        if (wanted == 0) return 0;
        return static_cast<std::uint32_t>(std::bit_ceil(wanted));
    }

    void allocate_arrays(std::uint32_t capacity) {
        SLOT_ALLOC slot_alloc;
        BYTE_ALLOC byte_alloc;
        SLOT* slots = slot_alloc.allocate(capacity);
        unsigned char* state;
        try {
            state = byte_alloc.allocate(state_bytes(capacity));
        } catch (...) {
            slot_alloc.deallocate(slots, capacity);
            throw;
        }
        std::memset(state, 0, state_bytes(capacity));
        m_slots = slots;
        m_state = state;
        m_capacity = capacity;
    }
    static void free_arrays(SLOT* slots, unsigned char* state, std::uint32_t capacity) noexcept {
        if (capacity == 0) return;
        SLOT_ALLOC().deallocate(slots, capacity);
        BYTE_ALLOC().deallocate(state, state_bytes(capacity));
    }
    void destroy_elements() noexcept {
        if constexpr (!TRIVIAL_SLOTS) {
            for (std::uint32_t i = first_occupied(); i < m_capacity; i = next_occupied(i + 1)) std::destroy_at(m_slots + i);
        }
    }

    std::uint32_t next_occupied(std::uint32_t i) const noexcept {
        while (i < m_capacity) {
            if ((i & 3) == 0 && (m_state[i >> 2] & 0x55) == 0) {
                i += 4;
                continue;
            }
            if (occupied(i)) return i;
            ++i;
        }
        return m_capacity;
    }
    std::uint32_t first_occupied() const noexcept { return m_count == 0 ? m_capacity : next_occupied(0); }

    void erase_slot(std::uint32_t i) noexcept {
        std::destroy_at(m_slots + i);
        const unsigned shift = (i & 3) * 2;
        m_state[i >> 2] = static_cast<unsigned char>((m_state[i >> 2] & ~(3u << shift)) | (2u << shift));
        --m_count;
        ++m_tombstones;
    }

    // New arrays of the given capacity; the old keys move in, in slot order.
    void rebuild(std::uint32_t capacity) {
        SLOT* old_slots = m_slots;
        unsigned char* old_state = m_state;
        const std::uint32_t old_capacity = m_capacity;
        const std::uint32_t old_count = m_count;
        m_slots = nullptr;
        m_state = nullptr;
        m_capacity = 0;
        try {
            if (capacity != 0) allocate_arrays(capacity);
        } catch (...) {
            m_slots = old_slots;
            m_state = old_state;
            m_capacity = old_capacity;
            throw;
        }
        m_count = 0;
        m_tombstones = 0;
        for (std::uint32_t i = 0; i < old_capacity; ++i) {
            if (!((old_state[i >> 2] >> ((i & 3) * 2)) & 1)) continue;
            SLOT& old = old_slots[i];
            occupy(find_slot(key_of(old)), std::move(old));
            std::destroy_at(&old);
        }
        LCHIP_REQUIRE_AT(m_count == old_count, PATH);
        free_arrays(old_slots, old_state, old_capacity);
    }

    // Copy construction into an empty table: the same slot layout when the
    // source has few tombstones, otherwise a re-insertion in slot order.
    void copy_from(const DENSE_HASH_TABLE& other) {
        if (other.m_capacity == 0) return;
        allocate_arrays(other.m_capacity);
        try {
            if (size_type(other.m_tombstones) * 32 < other.m_capacity) {
                copy_slots_in_place(other);
            } else {
                for (std::uint32_t i = other.first_occupied(); i < other.m_capacity; i = other.next_occupied(i + 1))
                    occupy(find_slot(key_of(other.m_slots[i])), other.m_slots[i]);
            }
        } catch (...) {
            clear();
            throw;
        }
    }
    // Copy assignment between equal capacities: the old elements are destroyed,
    // the source's are constructed at their own indexes, its state copied whole.
    void copy_same_capacity(const DENSE_HASH_TABLE& other) {
        destroy_elements();
        std::memset(m_state, 0, state_bytes(m_capacity));
        m_count = 0;
        m_tombstones = 0;
        try {
            copy_slots_in_place(other);
        } catch (...) {
            clear();
            throw;
        }
    }
    // Elements to the same indexes, then the state bits (tombstones included).
    void copy_slots_in_place(const DENSE_HASH_TABLE& other) {
        for (std::uint32_t i = other.first_occupied(); i < other.m_capacity; i = other.next_occupied(i + 1))
            occupy(i, other.m_slots[i]);
        std::memcpy(m_state, other.m_state, state_bytes(m_capacity));
        m_tombstones = other.m_tombstones;
    }

    void take_fields(DENSE_HASH_TABLE& other) noexcept {
        m_slots = std::exchange(other.m_slots, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_state = std::exchange(other.m_state, nullptr);
        m_tombstones = std::exchange(other.m_tombstones, 0);
    }
};

template <class K, class OPS = ZTL_OPS<K>>
class DENSE_HASH_SET : public DENSE_HASH_TABLE<K, K, OPS> {
    using BASE = DENSE_HASH_TABLE<K, K, OPS>;

public:
    using typename BASE::const_iterator;
    using typename BASE::iterator;
    using typename BASE::size_type;

    DENSE_HASH_SET() noexcept = default;
    explicit DENSE_HASH_SET(size_type n) : BASE(n) {}
    // Sized for the range's length, then filled in range order (duplicates once).
    // A single-pass range cannot be measured first; the set grows as it is read.
    template <class IT>
        requires(!std::is_integral_v<IT>)
    DENSE_HASH_SET(IT first, IT last) : BASE(length_if_multipass(first, last)) {
        for (; first != last; ++first) insert(*first);
    }

    // The key is copied first: it may be an element of this set, which a rebuild frees.
    std::pair<iterator, bool> insert(const K& key) {
        const K copy = key;
        return this->insert_key(copy, copy);
    }

private:
    template <class IT>
    static size_type length_if_multipass(IT first, IT last) {
        using CATEGORY = typename std::iterator_traits<IT>::iterator_category;
        if constexpr (std::is_base_of_v<std::forward_iterator_tag, CATEGORY>)
            return size_type(std::distance(first, last));
        else
            return 0;
    }
};

template <class K, class V, class OPS = ZTL_OPS<K>>
class DENSE_HASH_MAP : public DENSE_HASH_TABLE<K, std::pair<const K, V>, OPS> {
    using BASE = DENSE_HASH_TABLE<K, std::pair<const K, V>, OPS>;

public:
    using typename BASE::const_iterator;
    using typename BASE::iterator;
    using typename BASE::size_type;
    using mapped_type = V;

    DENSE_HASH_MAP() noexcept = default;
    explicit DENSE_HASH_MAP(size_type n) : BASE(n) {}

    std::pair<iterator, bool> insert(const std::pair<K, V>& entry) {
        return this->insert_key(entry.first, entry.first, entry.second);
    }
    std::pair<iterator, bool> insert(std::pair<K, V>&& entry) {
        return this->insert_key(entry.first, entry.first, std::move(entry.second));
    }
    // Key and value are built before the reserve: the arguments may refer to
    // elements of this map, which a rebuild moves and frees.
    template <class KEY, class... ARGS>
    std::pair<iterator, bool> emplace(KEY&& key, ARGS&&... args) {
        const K k(std::forward<KEY>(key));
        V value(std::forward<ARGS>(args)...);
        return this->insert_key(k, k, std::move(value));
    }

    // A present key answers at once without reserving; an absent one is
    // inserted with a value-initialised value. The key is copied first: it may
    // be an element of this map (m[m[k]]), which a rebuild frees.
    V& operator[](const K& key_ref) {
        const K key = key_ref;
        std::uint32_t i = 0;
        const bool probed = this->m_capacity != 0;
        if (probed) {
            i = this->find_slot(key);
            if (this->occupied(i)) return this->m_slots[i].second;
        }
        if (this->reserve(size_type(this->m_count) + 1) || !probed) i = this->find_slot(key);
        return this->occupy(i, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).second;
    }

    V& at(const K& key) {
        const iterator it = this->find(key);
        if (it == this->end()) throw std::out_of_range("Key not found");
        return it->second;
    }
    const V& at(const K& key) const {
        const const_iterator it = this->find(key);
        if (it == this->end()) throw std::out_of_range("Key not found");
        return it->second;
    }
};

}  // namespace ZTL
