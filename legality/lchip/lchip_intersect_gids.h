#pragma once
// Intersection of two gid lists, used by the router on reachable-clock lists.
#include <vector>

// The elements of a that occur in b, in the order of a with a's duplicates kept.
// From 10 elements on either side b is looked up through a dense hash set,
// below that by a linear scan of b.
std::vector<unsigned> lchip_intersect_gids(const std::vector<unsigned>& a, const std::vector<unsigned>& b);
