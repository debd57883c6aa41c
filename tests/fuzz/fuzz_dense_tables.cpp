// libFuzzer target: ZTL::DENSE_HASH_MAP (with heap-owning values) and
// ZTL::DENSE_HASH_SET driven by operation streams decoded from the input, each
// compared with the std container after every step. Keys are mostly small and
// repeat, so that probing, tombstones and rebuilds are reached; two tables of a
// kind take part for copies and moves. A missing key's at() must raise
// std::out_of_range("Key not found") and change nothing.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_tables.h"
#include "ztl_dense_hash_sys.h"

namespace {

using MAP = ZTL::DENSE_HASH_MAP<int, std::string>;
using SET = ZTL::DENSE_HASH_SET<int>;

void expect_same(const MAP& table, const std::map<int, std::string>& model) {
    expect_same_map(table, model);
    // Multiplying out avoids the rounding of an integer division. With a capacity of 16, 12
    // entries pass (48 <= 48) and 13 fail (52 > 48).
    FUZZ_CHECK(table.size() * 4 <= size_t(table.capacity()) * 3 || table.capacity() == 0, "load above three quarters");
}

void expect_same(const SET& table, const std::set<int>& model) {
    expect_same_set(table, model);
    // Looks up each key on its own through contains, in addition to the shared comparison.
    for (int key : model) FUZZ_CHECK(table.contains(key), std::to_string(key));
}

void run_maps(FUZZ_INPUT& in) {
    MAP tables[2];
    std::map<int, std::string> models[2];
    while (!in.done()) {
        const int which = in.below(2);
        MAP& t = tables[which];
        MAP& other = tables[1 - which];
        auto& model = models[which];
        auto& other_model = models[1 - which];
        const int key = in.key();
        switch (in.below(12)) {
        case 0: {
            const auto [it, inserted] = t.insert({key, fuzz_value_of(key)});
            // Checked before the model is updated, because model.count must still tell whether the
            // key was there beforehand. The returned iterator must point to the key whether it was
            // inserted or already present.
            FUZZ_CHECK(inserted == !model.count(key) && it->first == key, std::to_string(key));
            model.emplace(key, fuzz_value_of(key));
            break;
        }
        case 1: {
            const auto [it, inserted] = t.emplace(key, fuzz_value_of(key + 1));
            FUZZ_CHECK(inserted == !model.count(key), std::to_string(key));
            // Like the table, std::map::emplace keeps the value of a present key, so key + 1 takes
            // effect in both or in neither.
            model.emplace(key, fuzz_value_of(key + 1));
            break;
        }
        case 2:
            // Unlike insert and emplace, this overwrites. The three operations build their values
            // from key, key + 1 and key + 2, which helps to tell which one wrote an entry.
            t[key] = fuzz_value_of(key + 2);
            model[key] = fuzz_value_of(key + 2);
            break;
        case 3:  // a key read from the table itself, which a rebuild may move
            if (!t.empty()) {
                // Copied out first, so that the value and the model update below do not depend on
                // a reference into the table while operator[] is at work on it.
                const int existing = t.begin()->first;
                t[t.begin()->first] = fuzz_value_of(existing);
                model[existing] = fuzz_value_of(existing);
            }
            break;
        case 4:
            FUZZ_CHECK(t.erase(key) == model.erase(key), std::to_string(key));
            break;
        case 5: {
            auto it = t.find(key);
            FUZZ_CHECK((it != t.end()) == (model.count(key) != 0), std::to_string(key));
            if (it != t.end()) {
                // The value is read before the erase, which ends the iterator's use. This case
                // covers erasing by iterator, case 4 erasing by key.
                FUZZ_CHECK(it->second == model.at(key), std::to_string(key));
                t.erase(it);
                model.erase(key);
            }
            break;
        }
        case 6:
            erase_while_walking(t, model, in.below(3));
            break;
        case 7:
            expect_at(t, model, key, "Key not found");
            break;
        case 8:
            // The model has no counterpart: reserving up to 199 entries may change the capacity
            // but must not change the contents, which the comparison after the switch confirms.
            t.reserve(size_t(in.below(200)));
            break;
        case 9:
            t.clear();
            model.clear();
            break;
        case 10:
            if (in.flag()) {
                MAP copy(t);
                other = copy;
            } else {
                other = t;
            }
            other_model = model;
            break;
        case 11:
            if (in.flag()) {
                t = std::move(other);
            } else {
                MAP& same = t;
                t = std::move(same);  // a self-move keeps everything
                // Leaves the switch before the model is moved below. That step belongs only to the
                // move from other; after a self-move it would replace a model that still has to
                // match t.
                break;
            }
            model = std::move(other_model);
            // The moved-from table must be empty, and the standard does not promise that for the
            // moved-from std::map, hence the explicit clear.
            other_model.clear();
            break;
        }
        expect_same(t, model);
        expect_same(other, other_model);
    }
}

void run_sets(FUZZ_INPUT& in) {
    SET tables[2];
    std::set<int> models[2];
    while (!in.done()) {
        const int which = in.below(2);
        SET& t = tables[which];
        SET& other = tables[1 - which];
        auto& model = models[which];
        auto& other_model = models[1 - which];
        const int key = in.key();
        switch (in.below(8)) {
        case 0: {
            const bool inserted = t.insert(key).second;
            FUZZ_CHECK(inserted == model.insert(key).second, std::to_string(key));
            break;
        }
        case 1:
            if (!t.empty()) {
                const int existing = *t.begin();
                // Passes a reference to an element inside the table. The key is present, so the
                // insert must report false and leave the set as it was.
                FUZZ_CHECK(!t.insert(*t.begin()).second, std::to_string(existing));
            }
            break;
        case 2:
            FUZZ_CHECK(t.erase(key) == model.erase(key), std::to_string(key));
            break;
        case 3:
            FUZZ_CHECK(t.count(key) == model.count(key), std::to_string(key));
            break;
        case 4: {
            // Holds a duplicate on purpose: key 5 gives 5, 6, 5, 69, from which the range
            // constructor must build a set of three. Only other and its model are replaced; t
            // stays as it was.
            const std::vector<int> keys{key, key + 1, key, key + 64};
            SET built(keys.begin(), keys.end());
            other = built;
            other_model = std::set<int>(keys.begin(), keys.end());
            break;
        }
        case 5:
            // As with the maps, only the capacity may change, here for a request of up to 299
            // keys.
            t.reserve(size_t(in.below(300)));
            break;
        case 6:
            t.clear();
            model.clear();
            break;
        case 7:
            t = std::move(other);
            model = std::move(other_model);
            // Makes the model of the moved-from set empty for certain, as the table is required to
            // be.
            other_model.clear();
            break;
        }
        // Comparing the partner too catches an operation on one set that disturbs the other.
        expect_same(t, model);
        expect_same(other, other_model);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_start_run();
    FUZZ_INPUT in(data, size);
    // One flag decides between maps and sets for the whole input, so a single input never mixes
    // the two kinds.
    if (in.flag())
        run_maps(in);
    else
        run_sets(in);
    return 0;
}
