#pragma once
// DYGR_FORWARD_ITERATOR<T>: the device library's type-erased forward iterator.
// It owns one polymorphic implementation object and deletes it through its
// virtual destructor (nothing when it holds none). Two iterators never share an
// implementation: the iterator is move-only, and a moved-from iterator holds
// none and is done. Reading or advancing a done iterator is an internal error.
#include <utility>

#include "msg.h"

class DYGR_BLK_SUBBLOCK_INFO;
class DYGR_BLK_PORT_INFO;
class DYGR_PLACE_BLOCK;
class DYGR_BLK_PHYSICAL_IMPLEMENTATION;
class DYGR_BLK_TYPE_INFO;

// What a concrete iteration implements.
template <class T>
class DYGR_FORWARD_ITERATOR_IMPL {
public:
    virtual ~DYGR_FORWARD_ITERATOR_IMPL() = default;
    virtual bool is_done() const = 0;
    virtual T get() const = 0;
    virtual void next() = 0;
};

template <class T>
class DYGR_FORWARD_ITERATOR {
public:
    DYGR_FORWARD_ITERATOR() = default;
    // Takes ownership of `impl` (may be null).
    explicit DYGR_FORWARD_ITERATOR(DYGR_FORWARD_ITERATOR_IMPL<T>* impl) : m_impl(impl) {}
    DYGR_FORWARD_ITERATOR(const DYGR_FORWARD_ITERATOR&) = delete;
    DYGR_FORWARD_ITERATOR& operator=(const DYGR_FORWARD_ITERATOR&) = delete;
    DYGR_FORWARD_ITERATOR(DYGR_FORWARD_ITERATOR&& other) noexcept : m_impl(std::exchange(other.m_impl, nullptr)) {}
    DYGR_FORWARD_ITERATOR& operator=(DYGR_FORWARD_ITERATOR&& other) noexcept {
        if (this != &other) {
            delete m_impl;
            m_impl = std::exchange(other.m_impl, nullptr);
        }
        return *this;
    }
    ~DYGR_FORWARD_ITERATOR() {
        if (m_impl) delete m_impl;
    }

    bool is_done() const { return !m_impl || m_impl->is_done(); }
    T operator*() const {
        require_not_done();
        return m_impl->get();
    }
    DYGR_FORWARD_ITERATOR& operator++() {
        require_not_done();
        m_impl->next();
        return *this;
    }

private:
    void require_not_done() const {
        if (is_done()) MSG_INTERNAL_ERROR::report("!is_done()", "DYGR", "host/dygr_forward_iterator", __LINE__);
    }

    DYGR_FORWARD_ITERATOR_IMPL<T>* m_impl = nullptr;
};
