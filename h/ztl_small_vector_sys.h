// Header kind: containers and searches.
#pragma once
// ZTL_SMALL_VECTOR: a sequence of trivially copyable values in exactly three
// pointer words. Bit 0 of the first byte tells the mode. Set: that byte is a tag
// (size * 2 + 1) and the elements live inside the object, from the first offset
// after the tag that suits their alignment. Clear: the words are begin, end and
// limit of a heap block (all null is a valid empty vector). A vector that reached
// the heap stays there and its storage never shrinks.
// Growth by one element doubles the capacity (an inline vector counts as its
// inline capacity, an empty heap block grows to 1); growth by a range allocates
// exactly the size needed. The layout crosses the library boundary.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "lchip_internal_error.h"

// Iterators whose range can be measured before copying (so range growth is exact).
template <class IT>
concept ZTL_MULTIPASS_ITERATOR =
    requires { typename std::iterator_traits<IT>::iterator_category; } &&
    std::derived_from<typename std::iterator_traits<IT>::iterator_category, std::forward_iterator_tag>;

template <class T, class ALLOC = std::allocator<T>>
class ZTL_SMALL_VECTOR {
    // Pairs count as plain values here although their assignment is user-provided.
    static_assert(std::is_trivially_copy_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are copied as bytes");
    static_assert(alignof(T) <= alignof(T*), "inline elements must fit the word alignment");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    static constexpr size_type OBJECT_SIZE = 3 * sizeof(T*);
    // The first offset after the tag byte that is a multiple of the alignment.
    static constexpr size_type INLINE_OFFSET = alignof(T);
    static constexpr size_type INLINE_CAPACITY = (OBJECT_SIZE - INLINE_OFFSET) / sizeof(T);

    ZTL_SMALL_VECTOR() noexcept = default;
    // An inline source is copied as its bytes: the same tag and elements that
    // appending them to an empty vector would give.
    ZTL_SMALL_VECTOR(const ZTL_SMALL_VECTOR& other) {
        if (other.is_inline())
            std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        else
            append(other.begin(), other.end());
    }
    ZTL_SMALL_VECTOR(ZTL_SMALL_VECTOR&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        if (!other.is_inline()) other.set_tag(0);
    }
    ZTL_SMALL_VECTOR(std::initializer_list<T> values) {
        append(values.begin(), values.end());
    }
    template <class IT>
        requires(!std::is_integral_v<IT>)
    ZTL_SMALL_VECTOR(IT first, IT last) {
        append(first, last);
    }
    // Assignment keeps this vector's own storage (heap mode stays heap mode)
    // unless a heap block can be taken over from an rvalue.
    ZTL_SMALL_VECTOR& operator=(const ZTL_SMALL_VECTOR& other) {
        if (this == &other) return *this;
        if (is_inline() && other.is_inline())
            std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        else
            assign(other.begin(), other.end());
        return *this;
    }
    ZTL_SMALL_VECTOR& operator=(ZTL_SMALL_VECTOR&& other) noexcept {
        if (this == &other) return *this;
        if (!other.is_inline()) {
            release();
            take_heap_block(other);
        } else if (is_inline()) {
            std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        } else {
            assign(other.begin(), other.end());
        }
        return *this;
    }
    ~ZTL_SMALL_VECTOR() { release(); }

    bool is_inline() const noexcept { return (m_bytes[0] & 1) != 0; }
    size_type size() const noexcept {
        return is_inline() ? size_type(m_bytes[0] >> 1) : size_type(word(1) - word(0));
    }
    size_type capacity() const noexcept { return is_inline() ? INLINE_CAPACITY : size_type(word(2) - word(0)); }
    bool empty() const noexcept { return size() == 0; }

    T* data() noexcept { return is_inline() ? inline_data() : word(0); }
    const T* data() const noexcept { return is_inline() ? inline_data() : word(0); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return is_inline() ? inline_data() + (m_bytes[0] >> 1) : word(1); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return is_inline() ? inline_data() + (m_bytes[0] >> 1) : word(1); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    T& operator[](size_type i) {
        LCHIP_REQUIRE_AT(i < size(), PATH);
        return data()[i];
    }
    const T& operator[](size_type i) const {
        LCHIP_REQUIRE_AT(i < size(), PATH);
        return data()[i];
    }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() {
        LCHIP_REQUIRE_AT(!empty(), PATH);
        return end()[-1];
    }
    const T& back() const {
        LCHIP_REQUIRE_AT(!empty(), PATH);
        return end()[-1];
    }

    void push_back(const T& value) {
        const T copy = value;  // value may live in the block that growth frees
        const size_type n = size();
        if (n == capacity()) {
            grow_by_one(copy);
        } else if (is_inline()) {
            inline_data()[n] = copy;
            set_tag(n + 1);
        } else {
            T* last = word(1);
            *last = copy;
            set_word(1, last + 1);
        }
    }
    void push_back(T&& value) { push_back(static_cast<const T&>(value)); }

    // Appends, then rotates the new element into place.
    iterator insert(const_iterator pos, const T& value) {
        const size_type index = checked_index(pos);
        push_back(value);
        T* first = data();
        const size_type n = size();
        std::rotate(first + index, first + n - 1, first + n);
        return first + index;
    }

    template <class IT>
    void append(IT first, IT last) {
        if constexpr (ZTL_MULTIPASS_ITERATOR<IT>) {
            const size_type n = size_type(std::distance(first, last));
            const size_type old_size = size();
            if (old_size + n > capacity()) {
                // Copy from the old storage before freeing it: the range may be our own.
                T* block = allocate(old_size + n);
                if (old_size != 0) std::memcpy(static_cast<void*>(block), data(), old_size * sizeof(T));
                std::copy(first, last, block + old_size);
                release();
                set_words(block, block + old_size + n, block + old_size + n);
            } else {
                std::copy(first, last, data() + old_size);
                set_size(old_size + n);
            }
        } else {
            for (; first != last; ++first) push_back(*first);
        }
    }

    template <class IT>
    iterator insert(const_iterator pos, IT first, IT last) {
        const size_type index = checked_index(pos);
        const size_type old_size = size();
        append(first, last);
        T* base = data();
        std::rotate(base + index, base + old_size, base + size());
        return base + index;
    }

    template <class IT>
    void assign(IT first, IT last) {
        set_size(0);  // elements stay readable, so a range of our own is still intact
        append(first, last);
    }

    void pop_back() {
        LCHIP_REQUIRE_AT(!empty(), PATH);
        set_size(size() - 1);
    }

    iterator erase(const_iterator first, const_iterator last) {
        const size_type from = checked_index(first);
        const size_type to = checked_index(last);
        LCHIP_REQUIRE_AT(from <= to, PATH);
        T* base = data();
        const size_type n = size();
        if (from != to) {
            std::memmove(static_cast<void*>(base + from), base + to, (n - to) * sizeof(T));
            set_size(n - (to - from));
        }
        return base + from;
    }
    iterator erase(const_iterator pos) {
        LCHIP_REQUIRE_AT(checked_index(pos) < size(), PATH);
        return erase(pos, pos + 1);
    }
    void clear() noexcept { set_size(0); }

    friend bool operator==(const ZTL_SMALL_VECTOR& a, const ZTL_SMALL_VECTOR& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr const char* PATH = "h/ztl_small_vector_sys";
    using TRAITS = std::allocator_traits<ALLOC>;

    T* word(int k) const noexcept {
        T* p;
        std::memcpy(&p, m_bytes + k * sizeof(T*), sizeof p);
        return p;
    }
    void set_word(int k, T* p) noexcept { std::memcpy(m_bytes + k * sizeof(T*), &p, sizeof p); }
    void set_words(T* first, T* last, T* limit) noexcept {
        set_word(0, first);
        set_word(1, last);
        set_word(2, limit);
    }
    T* inline_data() noexcept { return reinterpret_cast<T*>(m_bytes + INLINE_OFFSET); }
    const T* inline_data() const noexcept { return reinterpret_cast<const T*>(m_bytes + INLINE_OFFSET); }
    void set_tag(size_type n) noexcept { m_bytes[0] = static_cast<unsigned char>(n * 2 + 1); }
    void set_size(size_type n) noexcept {
        if (is_inline())
            set_tag(n);
        else
            set_word(1, word(0) + n);
    }

    // Position to index; a position outside [begin, end] is an internal error.
    size_type checked_index(const_iterator pos) const {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(pos) - reinterpret_cast<std::uintptr_t>(data());
        LCHIP_REQUIRE_AT(offset % sizeof(T) == 0 && offset / sizeof(T) <= size(), PATH);
        return offset / sizeof(T);
    }

    static T* allocate(size_type n) {
        ALLOC alloc;
        if (n > TRAITS::max_size(alloc)) throw std::length_error("ZTL_SMALL_VECTOR: too many elements");
        return TRAITS::allocate(alloc, n);
    }
    void release() noexcept {
        if (is_inline()) return;
        if (T* first = word(0)) {
            ALLOC alloc;
            TRAITS::deallocate(alloc, first, size_type(word(2) - first));
        }
    }
    void take_heap_block(ZTL_SMALL_VECTOR& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        other.set_tag(0);
    }

    void grow_by_one(T value) {
        const size_type old_capacity = capacity();
        ALLOC alloc;
        if (old_capacity > TRAITS::max_size(alloc) / 2) throw std::length_error("ZTL_SMALL_VECTOR: too many elements");
        const size_type new_capacity = old_capacity == 0 ? 1 : 2 * old_capacity;
        const size_type n = size();
        T* block = allocate(new_capacity);
        if (n != 0) std::memcpy(static_cast<void*>(block), data(), n * sizeof(T));
        block[n] = value;
        release();
        set_words(block, block + n + 1, block + new_capacity);
    }

    // Starts as the empty inline vector with every other byte cleared.
    alignas(T*) unsigned char m_bytes[OBJECT_SIZE] = {1};
};
