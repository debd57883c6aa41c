#pragma once
// What the two hash-table targets share: values that own heap memory (so that a
// leak or a double free shows), the comparison of a table with its std model by
// walking it, at() of a missing key, and erasing while walking.
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"

inline std::string fuzz_value_of(int n) {
    return std::string(24 + size_t(n & 7), char('a' + (n & 15))) + std::to_string(n);
}

template <class TABLE>
void expect_same_map(const TABLE& table, const std::map<int, std::string>& model) {
    std::map<int, std::string> seen;
    size_t visited = 0;
    for (const auto& [k, v] : table) {
        seen.emplace(k, v);
        ++visited;
    }
    FUZZ_CHECK(table.size() == model.size() && visited == model.size() && seen == model,
               "map of " + std::to_string(table.size()) + " vs " + std::to_string(model.size()));
}

template <class TABLE>
void expect_same_set(const TABLE& table, const std::set<int>& model) {
    const std::set<int> seen(table.begin(), table.end());
    FUZZ_CHECK(table.size() == model.size() && seen == model, "set of " + std::to_string(table.size()));
}

// The value of a present key; std::out_of_range with `missing` for an absent one.
template <class TABLE>
void expect_at(const TABLE& table, const std::map<int, std::string>& model, int key, const char* missing) {
    if (model.count(key)) {
        FUZZ_CHECK(table.at(key) == model.at(key), std::to_string(key));
        return;
    }
    bool raised = false;
    try {
        (void)table.at(key);
    } catch (const std::out_of_range& e) {
        raised = std::string(e.what()) == missing;
    }
    FUZZ_CHECK(raised, "at of a missing key " + std::to_string(key));
}

// Erases, while walking the table, every key with the given remainder modulo 3.
template <class TABLE, class MODEL>
void erase_while_walking(TABLE& table, MODEL& model, int remainder) {
    for (auto it = table.begin(); it != table.end();) {
        if (((it->first % 3) + 3) % 3 == remainder) {
            model.erase(it->first);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}
