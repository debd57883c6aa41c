/*
 * Picks prime bucket counts for hash tables by trial division upward from a start value, computed
 * in 64 bits so that growth cannot wrap.
 */
#include "ztl_lib.h"

#include "msg.h"

namespace {
bool is_prime(std::uint64_t n) {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (std::uint64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

std::uint32_t next_prime_at_least(std::uint64_t n) {
    while (!is_prime(n)) ++n;
    if (n > UINT32_MAX) MSG_INTERNAL_ERROR::report("bucket count fits 32 bits", "ZTL", "host/ztl_lib", __LINE__);
    return static_cast<std::uint32_t>(n);
}
}  // namespace

std::uint32_t ztl_hash_lite_get_next_prime(std::uint32_t n) { return next_prime_at_least(n); }

std::uint32_t ztl_hash_lite_50_percent_increase_size(std::uint32_t bucket_count) {
    const std::uint64_t b = bucket_count;
    // For 10 the search starts at 16 and gives 17; the + 1 makes even a count of 1 grow, to 2.
    return next_prime_at_least(b + b / 2 + 1);
}

ZTL_ENUM_BASE::~ZTL_ENUM_BASE() = default;
