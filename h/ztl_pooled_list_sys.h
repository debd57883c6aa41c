// Header kind: containers and searches.
#pragma once
// ZTL_POOLED_LIST<T>: a singly linked FIFO whose nodes come from a ZTL_NODE_POOL
// (first chunk 320 bytes, growing to 8192). Popped and cleared nodes are zeroed
// and kept on a free list, so a queue that is cleared and refilled to the same
// length allocates nothing. front and pop_front of an empty list are internal
// errors.
#include <cstdint>
#include <type_traits>

#include "lchip_internal_error.h"
#include "ztl_node_pool_sys.h"

template <class T>
class ZTL_POOLED_LIST {
    static_assert(std::is_trivially_copyable_v<T>, "values are zeroed and reused in place");

    struct NODE {
        T value;
        NODE* next;
    };
    static constexpr std::uint32_t NODE_BYTES = (sizeof(NODE) + 7u) & ~7u;

public:
    ZTL_POOLED_LIST() = default;
    ZTL_POOLED_LIST(const ZTL_POOLED_LIST& other) { append_all(other); }
    ZTL_POOLED_LIST(ZTL_POOLED_LIST&& other) noexcept { take(other); }
    ZTL_POOLED_LIST& operator=(const ZTL_POOLED_LIST& other) {
        if (this != &other) {
            clear();
            append_all(other);
        }
        return *this;
    }
    ZTL_POOLED_LIST& operator=(ZTL_POOLED_LIST&& other) noexcept {
        if (this != &other) {
            delete m_pool;
            take(other);
        }
        return *this;
    }
    ~ZTL_POOLED_LIST() { delete m_pool; }

    void push_back(const T& value) {
        NODE* node = m_free_list;
        if (node != nullptr) {
            m_free_list = node->next;
        } else {
            if (m_pool == nullptr) m_pool = new ZTL_NODE_POOL(320, 8192, 4, 4);
            node = static_cast<NODE*>(m_pool->allocate(NODE_BYTES));
        }
        node->value = value;
        node->next = nullptr;
        if (m_tail != nullptr)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        ++m_count;
    }

    const T& front() const {
        LCHIP_REQUIRE_AT(m_head != nullptr, "h/ztl_pooled_list_sys");
        return m_head->value;
    }

    void pop_front() {
        LCHIP_REQUIRE_AT(m_head != nullptr, "h/ztl_pooled_list_sys");
        NODE* node = m_head;
        m_head = node->next;
        if (m_head == nullptr) m_tail = nullptr;
        node->value = T{};
        node->next = m_free_list;
        m_free_list = node;
        --m_count;
    }

    // The nodes keep their order on the free list, so a refill walks memory
    // in the order the list first took it.
    void clear() {
        if (m_head == nullptr) return;
        for (NODE* n = m_head; n != nullptr; n = n->next) n->value = T{};
        m_tail->next = m_free_list;
        m_free_list = m_head;
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    std::uint32_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const ZTL_NODE_POOL* pool() const { return m_pool; }

private:
    void append_all(const ZTL_POOLED_LIST& other) {
        for (const NODE* n = other.m_head; n != nullptr; n = n->next) push_back(n->value);
    }

    // Takes other's nodes and pool; other becomes a new empty list.
    void take(ZTL_POOLED_LIST& other) {
        m_count = other.m_count;
        m_head = other.m_head;
        m_tail = other.m_tail;
        m_free_list = other.m_free_list;
        m_pool = other.m_pool;
        other.m_count = 0;
        other.m_head = other.m_tail = other.m_free_list = nullptr;
        other.m_pool = nullptr;
    }

    std::uint32_t m_count = 0;
    NODE* m_head = nullptr;
    NODE* m_tail = nullptr;
    NODE* m_free_list = nullptr;
    ZTL_NODE_POOL* m_pool = nullptr;
};

static_assert(sizeof(ZTL_POOLED_LIST<int>) == 40);
