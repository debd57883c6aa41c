#pragma once
// Host container library: the bucket-count sequence of the chained hash tables
// and the enumeration object that typed enum wrappers derive from.
#include <cstdint>

// Smallest prime not below n (2 for n <= 2).
std::uint32_t ztl_hash_lite_get_next_prime(std::uint32_t n);

// Next bucket count of a growing chained table: the smallest prime not below
// 1.5 x bucket_count, always larger than bucket_count.
std::uint32_t ztl_hash_lite_50_percent_increase_size(std::uint32_t bucket_count);

// One int enumeration value behind a virtual destructor.
class ZTL_ENUM_BASE {
public:
    explicit ZTL_ENUM_BASE(int value = 0) : m_value(value) {}
    ZTL_ENUM_BASE(const ZTL_ENUM_BASE&) = default;
    ZTL_ENUM_BASE& operator=(const ZTL_ENUM_BASE&) = default;
    virtual ~ZTL_ENUM_BASE();

    int get_int_value() const { return m_value; }
    void set_int_value(int value) { m_value = value; }
    bool operator==(int value) const { return m_value == value; }
    bool operator!=(int value) const { return m_value != value; }

private:
    int m_value;
};
