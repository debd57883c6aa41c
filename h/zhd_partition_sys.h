// Header kind: inline half of host classes (included by their host header).
#pragma once
// A partition's child list as a range, and the type-testing cast of stored models.
#include <iterator>

#include "lchip_internal_error.h"
#include "zhd_partition.h"

// Walks a partition's children along their sibling chain; null is the end.
class ZHD_PARTITION_CHILD_ITERATOR {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ZHD_PARTITION*;
    using difference_type = std::ptrdiff_t;
    using pointer = ZHD_PARTITION**;
    using reference = ZHD_PARTITION*;

    explicit ZHD_PARTITION_CHILD_ITERATOR(ZHD_PARTITION* current = nullptr) : m_current_sibling(current) {}
    ZHD_PARTITION* operator*() const {
        LCHIP_REQUIRE_AT(m_current_sibling != nullptr, "h/zhd_partition_sys");
        return m_current_sibling;
    }
    ZHD_PARTITION_CHILD_ITERATOR& operator++() {
        LCHIP_REQUIRE_AT(m_current_sibling != nullptr, "h/zhd_partition_sys");
        m_current_sibling = m_current_sibling->get_next_sibling();
        return *this;
    }
    bool operator==(const ZHD_PARTITION_CHILD_ITERATOR&) const = default;

private:
    ZHD_PARTITION* m_current_sibling;
};

class ZHD_PARTITION::CHILD_RANGE {
public:
    explicit CHILD_RANGE(ZHD_PARTITION* first) : m_first(first) {}
    ZHD_PARTITION_CHILD_ITERATOR begin() const { return ZHD_PARTITION_CHILD_ITERATOR(m_first); }
    ZHD_PARTITION_CHILD_ITERATOR end() const { return ZHD_PARTITION_CHILD_ITERATOR(); }
    bool empty() const { return m_first == nullptr; }

private:
    ZHD_PARTITION* m_first;
};

inline ZHD_PARTITION::CHILD_RANGE ZHD_PARTITION::children() const { return CHILD_RANGE(m_first_child); }

// The model itself when its type name is T's, else null (null gives null).
template <class T>
T* cdb_model_cast(CDB_MODEL* model) {
    if (model == nullptr) return nullptr;
    return model->get_model_type() == T::s_model_type_string ? static_cast<T*>(model) : nullptr;
}
template <class T>
const T* cdb_model_cast(const CDB_MODEL* model) {
    return cdb_model_cast<T>(const_cast<CDB_MODEL*>(model));
}
