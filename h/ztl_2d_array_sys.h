// Header kind: containers and searches.
#pragma once
// ZTL_2D_ARRAY<T>: a row-major table of num_rows x num_cols elements in one
// vector, element (r, c) at r x num_cols + c. Per-location tables of the library
// use rows for x and columns for y. resize re-initialises every element.
#include <cstddef>
#include <vector>

#include "lchip_internal_error.h"

template <class T>
class ZTL_2D_ARRAY {
public:
    ZTL_2D_ARRAY() = default;
    ZTL_2D_ARRAY(int num_rows, int num_cols, const T& value = T()) {
        if (!(num_rows >= 0 && num_cols >= 0))
            MSG_INTERNAL_ERROR::report("num_rows >= 0 && num_cols >= 0", "LCHIP", "h/ztl_2d_array_sys", 120);
        m_num_rows = num_rows;
        m_num_cols = num_cols;
        m_elements.assign(static_cast<std::size_t>(num_rows) * static_cast<std::size_t>(num_cols), value);
    }

    // Every element, old or new, takes `value`: no old contents are kept.
    void resize(int num_rows, int num_cols, const T& value = T()) {
        if (!(num_rows >= 0 && num_cols >= 0))
            MSG_INTERNAL_ERROR::report("num_rows >= 0 && num_cols >= 0", "LCHIP", "h/ztl_2d_array_sys", 150);
        m_num_rows = num_rows;
        m_num_cols = num_cols;
        m_elements.assign(static_cast<std::size_t>(num_rows) * static_cast<std::size_t>(num_cols), value);
    }

    typename std::vector<T>::reference operator()(int r, int c) { return m_elements[index(r, c)]; }
    typename std::vector<T>::const_reference operator()(int r, int c) const { return m_elements[index(r, c)]; }

    // Flat access by r x num_cols + c.
    typename std::vector<T>::reference operator[](std::size_t i) {
        LCHIP_REQUIRE_AT(i < m_elements.size(), "h/ztl_2d_array_sys");
        return m_elements[i];
    }
    typename std::vector<T>::const_reference operator[](std::size_t i) const {
        LCHIP_REQUIRE_AT(i < m_elements.size(), "h/ztl_2d_array_sys");
        return m_elements[i];
    }

    int num_rows() const { return m_num_rows; }
    int num_cols() const { return m_num_cols; }
    bool empty() const { return m_elements.empty(); }
    const std::vector<T>& elements() const { return m_elements; }

private:
    std::size_t index(int r, int c) const {
        LCHIP_REQUIRE_AT(r >= 0 && r < m_num_rows && c >= 0 && c < m_num_cols, "h/ztl_2d_array_sys");
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(m_num_cols) + static_cast<std::size_t>(c);
    }

    std::vector<T> m_elements;
    int m_num_rows = 0;
    int m_num_cols = 0;
};

static_assert(sizeof(ZTL_2D_ARRAY<int>) == 32);
