/*
 * Walks a once and keeps each gid found in b; the sizes decide only how b is searched, so both
 * branches give the same list.
 */
#include "lchip_intersect_gids.h"

#include <algorithm>

#include "ztl_dense_hash_sys.h"

std::vector<unsigned> lchip_intersect_gids(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    std::vector<unsigned> result;
    if (a.size() >= 10 || b.size() >= 10) {
        const ZTL::DENSE_HASH_SET<unsigned> in_b(b.begin(), b.end());
        for (const unsigned gid : a)
            if (in_b.contains(gid)) result.push_back(gid);
    } else {
        for (const unsigned gid : a)
            if (std::find(b.begin(), b.end(), gid) != b.end()) result.push_back(gid);
    }
    return result;
}
