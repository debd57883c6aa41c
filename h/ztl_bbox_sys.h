// Header kind: containers and searches.
#pragma once
// ZTL::BBOX<DIM, T, SPACE>: an axis-aligned box of inclusive corners
// m_min_point and m_max_point. It is valid when max >= min in every dimension;
// the default box is the empty one, min (1, 1) and max (0, 0). The type is
// trivially copyable and holds nothing but its 2 x DIM coordinates, so boxes
// travel inside small vectors as bytes.
//
// normalize_box_list rewrites a list of 2-D int boxes into maximal boxes: it
// drops invalid boxes, then alternately sorts by x and by y and merges each box
// into its sorted successor whenever their union is exactly covered by the two,
// until a round merges nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lchip_internal_error.h"

namespace ZTL {

struct DEFAULT_COORDINATE_SPACE {};

template <std::size_t DIM, class T, class SPACE = DEFAULT_COORDINATE_SPACE>
class POINT {
public:
    constexpr POINT() = default;
    constexpr POINT(T x, T y) requires(DIM == 2) : m_coords{x, y} {}

    T& at(std::size_t idim) {
        LCHIP_REQUIRE_AT(idim < DIM, "h/ztl_bbox_sys");
        return m_coords[idim];
    }
    const T& at(std::size_t idim) const {
        LCHIP_REQUIRE_AT(idim < DIM, "h/ztl_bbox_sys");
        return m_coords[idim];
    }
    T& operator[](std::size_t idim) { return at(idim); }
    const T& operator[](std::size_t idim) const { return at(idim); }

    friend bool operator==(const POINT&, const POINT&) = default;

private:
    std::array<T, DIM> m_coords{};
};

template <std::size_t DIM, class T, class SPACE = DEFAULT_COORDINATE_SPACE>
class BBOX {
public:
    using POINT_TYPE = POINT<DIM, T, SPACE>;

    // The empty box: min 1 and max 0 in every dimension.
    constexpr BBOX() {
        for (std::size_t i = 0; i < DIM; ++i) {
            m_min_point[i] = 1;
            m_max_point[i] = 0;
        }
    }
    constexpr BBOX(const POINT_TYPE& min_point, const POINT_TYPE& max_point)
        : m_min_point(min_point), m_max_point(max_point) {}
    constexpr BBOX(T min_x, T min_y, T max_x, T max_y) requires(DIM == 2)
        : m_min_point(min_x, min_y), m_max_point(max_x, max_y) {}

    bool is_valid() const {
        for (std::size_t i = 0; i < DIM; ++i)
            if (m_max_point[i] < m_min_point[i]) return false;
        return true;
    }

    // Union in place. An invalid box becomes a copy of `other`, whatever it is;
    // an invalid `other` leaves a valid box unchanged.
    void extend(const BBOX& other) {
        if (!is_valid()) {
            *this = other;
            return;
        }
        if (!other.is_valid()) return;
        for (std::size_t i = 0; i < DIM; ++i) {
            m_min_point[i] = std::min(m_min_point[i], other.m_min_point[i]);
            m_max_point[i] = std::max(m_max_point[i], other.m_max_point[i]);
        }
    }

    // Larger minimum and smaller maximum per dimension; may be invalid.
    BBOX intersection(const BBOX& other) const {
        BBOX result;
        for (std::size_t i = 0; i < DIM; ++i) {
            result.m_min_point[i] = std::max(m_min_point[i], other.m_min_point[i]);
            result.m_max_point[i] = std::min(m_max_point[i], other.m_max_point[i]);
        }
        return result;
    }

    bool contains(const POINT_TYPE& p) const {
        for (std::size_t i = 0; i < DIM; ++i)
            if (p[i] < m_min_point[i] || p[i] > m_max_point[i]) return false;
        return true;
    }

    // Number of grid points; the box must be valid and its area fit 64 bits
    // (an int box spanning more than 2^31 in both dimensions does not).
    std::int64_t area() const {
        const unsigned __int128 points = exact_area();
        LCHIP_REQUIRE_AT(points <= static_cast<unsigned __int128>(INT64_MAX), "h/ztl_bbox_sys");
        return static_cast<std::int64_t>(points);
    }

    friend bool operator==(const BBOX&, const BBOX&) = default;

    static void normalize_box_list(std::vector<BBOX>& boxes) requires(DIM == 2);

    POINT_TYPE m_min_point;
    POINT_TYPE m_max_point;

private:
    // The area without overflow: each extent is at most 2^32, so a 2-D product
    // and the sums the normalisation compares fit 128 bits.
    unsigned __int128 exact_area() const requires(DIM <= 3) {
        unsigned __int128 result = 1;
        for (std::size_t idim = 0; idim < DIM; ++idim) {
            if (!(m_max_point.at(idim) >= m_min_point.at(idim)))
                MSG_INTERNAL_ERROR::report("m_max_point.at(idim) >= m_min_point.at(idim)", "LCHIP", "h/ztl_bbox_sys",
                                           532);
            result *= static_cast<unsigned __int128>(std::int64_t{m_max_point.at(idim)} -
                                                     std::int64_t{m_min_point.at(idim)} + 1);
        }
        return result;
    }
};

template <std::size_t DIM, class T, class SPACE>
void BBOX<DIM, T, SPACE>::normalize_box_list(std::vector<BBOX>& boxes) requires(DIM == 2) {
    std::erase_if(boxes, [](const BBOX& b) { return !b.is_valid(); });
    std::vector<char> merged_away(boxes.size(), 0);

    auto by_x = [](const BBOX& a, const BBOX& b) {
        return std::tuple(a.m_min_point[0], a.m_max_point[0], a.m_min_point[1], a.m_max_point[1]) <
               std::tuple(b.m_min_point[0], b.m_max_point[0], b.m_min_point[1], b.m_max_point[1]);
    };
    auto by_y = [](const BBOX& a, const BBOX& b) {
        return std::tuple(a.m_min_point[1], a.m_max_point[1], a.m_min_point[0], a.m_max_point[0]) <
               std::tuple(b.m_min_point[1], b.m_max_point[1], b.m_min_point[0], b.m_max_point[0]);
    };
    // Each box that lines up with its predecessor absorbs it, so a run of
    // neighbours collapses into the last box of the run.
    auto merge_pass = [&]() {
        for (std::size_t k = 1; k < boxes.size(); ++k) {
            const BBOX& a = boxes[k - 1];
            const BBOX& b = boxes[k];
            BBOX u = b;
            u.extend(a);
            const BBOX i = a.intersection(b);
            const unsigned __int128 overlap = i.is_valid() ? i.exact_area() : 0;
            if (u.exact_area() == a.exact_area() + b.exact_area() - overlap) {
                boxes[k] = u;
                merged_away[k - 1] = 1;
            }
        }
        std::size_t kept = 0;
        for (std::size_t k = 0; k < boxes.size(); ++k)
            if (!merged_away[k]) boxes[kept++] = boxes[k];
        boxes.resize(kept);
        merged_away.assign(kept, 0);
    };

    std::size_t before;
    do {
        before = boxes.size();
        std::sort(boxes.begin(), boxes.end(), by_x);
        merge_pass();
        std::sort(boxes.begin(), boxes.end(), by_y);
        merge_pass();
    } while (boxes.size() != before);
}

}  // namespace ZTL

static_assert(sizeof(ZTL::BBOX<2, short>) == 8 && alignof(ZTL::BBOX<2, short>) == 2);
static_assert(sizeof(ZTL::BBOX<2, int>) == 16);
static_assert(std::is_trivially_copyable_v<ZTL::BBOX<2, short>>);
