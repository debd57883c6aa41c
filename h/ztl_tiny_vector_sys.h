// Header kind: containers and searches.
#pragma once
// ZTL_TINY_VECTOR: a one-word list for values that are nearly always absent or
// single. Bit 0 of the first byte tells the mode. Set: that byte is a tag
// (size * 2 + 1) and the elements sit inside the word from the first offset that
// suits their alignment (one int). Clear: the word points to a heap block holding
// the size and the capacity (64-bit each) followed by the elements; a null block
// is an empty list. Storage never shrinks and a heap list never returns inline.
// The layout is shared with the host's routing and mapping libraries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "lchip_internal_error.h"

template <class T, class ALLOC = std::allocator<T>>
class ZTL_TINY_VECTOR {
    // Pairs count as plain values here although their assignment is user-provided.
    static_assert(std::is_trivially_copy_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are copied as bytes");

    struct BLOCK_HEADER {
        std::uint64_t size;
        std::uint64_t capacity;
    };
    static_assert(alignof(T) <= alignof(BLOCK_HEADER), "elements follow the block header");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    static constexpr size_type OBJECT_SIZE = sizeof(void*);
    static constexpr size_type INLINE_OFFSET = alignof(T) < OBJECT_SIZE ? alignof(T) : OBJECT_SIZE;
    static constexpr size_type INLINE_CAPACITY = (OBJECT_SIZE - INLINE_OFFSET) / sizeof(T);
    static constexpr size_type BLOCK_HEADER_SIZE = sizeof(BLOCK_HEADER);
    // Where the capacity check of reserve reports from.
    static constexpr int RESERVE_CHECK_LINE = 647;

    ZTL_TINY_VECTOR() noexcept = default;
    ZTL_TINY_VECTOR(const ZTL_TINY_VECTOR& other) {
        copy_elements_from(other);
    }
    ZTL_TINY_VECTOR(ZTL_TINY_VECTOR&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
        other.set_tag(0);
    }
    ZTL_TINY_VECTOR& operator=(const ZTL_TINY_VECTOR& other) {
        if (this != &other) {
            set_size(0);
            copy_elements_from(other);
        }
        return *this;
    }
    ZTL_TINY_VECTOR& operator=(ZTL_TINY_VECTOR&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(m_bytes, other.m_bytes, OBJECT_SIZE);
            other.set_tag(0);
        }
        return *this;
    }
    ~ZTL_TINY_VECTOR() { release(); }

    bool is_inline() const noexcept { return (m_bytes[0] & 1) != 0; }
    bool empty() const noexcept {
        if (is_inline()) return m_bytes[0] < 2;
        const BLOCK_HEADER* block = header();
        return block == nullptr || block->size == 0;
    }
    size_type size() const noexcept {
        if (is_inline()) return (m_bytes[0] >> 1) & 0x7f;
        const BLOCK_HEADER* block = header();
        return block ? size_type(block->size) : 0;
    }
    size_type capacity() const noexcept {
        if (is_inline()) return INLINE_CAPACITY;
        const BLOCK_HEADER* block = header();
        return block ? size_type(block->capacity) : 0;
    }

    T* data() noexcept { return is_inline() ? inline_data() : heap_data(header()); }
    const T* data() const noexcept { return is_inline() ? inline_data() : heap_data(header()); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }

    T& operator[](size_type i) {
        LCHIP_REQUIRE_AT(i < size(), PATH);
        return data()[i];
    }
    const T& operator[](size_type i) const {
        LCHIP_REQUIRE_AT(i < size(), PATH);
        return data()[i];
    }

    // Adds one element, doubling the capacity when full.
    void push_back(const T& value) {
        const T copy = value;  // value may live in the block that growth frees
        const size_type n = size();
        if (n == capacity()) reserve(0);
        data()[n] = copy;
        set_size(n + 1);
    }

    // Grows to n elements; n = 0 asks for double the capacity (1 from nothing).
    // A request that does not grow the capacity is an internal error.
    void reserve(size_type n) {
        const size_type saved_capacity = capacity();
        if (n == 0) n = saved_capacity == 0 ? 1 : 2 * saved_capacity;
        if (!(n > saved_capacity))
            MSG_INTERNAL_ERROR::report("n > saved_capacity", "LCHIP", PATH, RESERVE_CHECK_LINE);
        const size_type old_size = size();
        BLOCK_HEADER* block = allocate_block(n);
        block->size = old_size;
        block->capacity = n;
        if (old_size != 0) std::memcpy(static_cast<void*>(heap_data(block)), data(), old_size * sizeof(T));
        release();
        set_header(block);
    }

    void clear() noexcept { set_size(0); }
    // Releases the list early: clears it, frees its block and leaves an empty inline list.
    void destroy() noexcept {
        clear();
        release();
        set_tag(0);
    }

    friend bool operator==(const ZTL_TINY_VECTOR& a, const ZTL_TINY_VECTOR& b) {
        if (a.size() != b.size()) return false;
        for (size_type i = 0; i < a.size(); ++i)
            if (!(a.data()[i] == b.data()[i])) return false;
        return true;
    }

private:
    static constexpr const char* PATH = "h/ztl_tiny_vector_sys";

    BLOCK_HEADER* header() const noexcept {
        BLOCK_HEADER* block;
        std::memcpy(&block, m_bytes, sizeof block);
        return block;
    }
    void set_header(BLOCK_HEADER* block) noexcept { std::memcpy(m_bytes, &block, sizeof block); }
    static T* heap_data(BLOCK_HEADER* block) noexcept {
        return block ? reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + BLOCK_HEADER_SIZE) : nullptr;
    }
    T* inline_data() noexcept { return reinterpret_cast<T*>(m_bytes + INLINE_OFFSET); }
    const T* inline_data() const noexcept { return reinterpret_cast<const T*>(m_bytes + INLINE_OFFSET); }
    void set_tag(size_type n) noexcept { m_bytes[0] = static_cast<unsigned char>(n * 2 + 1); }
    void set_size(size_type n) noexcept {
        if (is_inline())
            set_tag(n);
        else if (BLOCK_HEADER* block = header())
            block->size = n;
    }

    // The block is counted in headers so that it is aligned for both parts.
    static size_type block_words(size_type n) {
        if (n > (SIZE_MAX - BLOCK_HEADER_SIZE) / sizeof(T)) throw std::length_error("ZTL_TINY_VECTOR: too many elements");
        return (BLOCK_HEADER_SIZE + n * sizeof(T) + BLOCK_HEADER_SIZE - 1) / BLOCK_HEADER_SIZE;
    }
    using HEADER_ALLOC = typename std::allocator_traits<ALLOC>::template rebind_alloc<BLOCK_HEADER>;
    static BLOCK_HEADER* allocate_block(size_type n) {
        HEADER_ALLOC alloc;
        return std::allocator_traits<HEADER_ALLOC>::allocate(alloc, block_words(n));
    }
    void release() noexcept {
        if (is_inline()) return;
        if (BLOCK_HEADER* block = header()) {
            HEADER_ALLOC alloc;
            std::allocator_traits<HEADER_ALLOC>::deallocate(alloc, block, block_words(size_type(block->capacity)));
        }
    }

    // Copy rule: grow to exactly the source's size when it does not fit.
    void copy_elements_from(const ZTL_TINY_VECTOR& other) {
        const size_type n = other.size();
        if (n > capacity()) reserve(n);
        if (n != 0) std::memcpy(static_cast<void*>(data()), other.data(), n * sizeof(T));
        set_size(n);
    }

    // Starts as the empty inline list with every other byte cleared.
    alignas(void*) unsigned char m_bytes[OBJECT_SIZE] = {1};
};
