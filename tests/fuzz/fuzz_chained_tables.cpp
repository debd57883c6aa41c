// libFuzzer target: the chained tables ZTL_HASH_LITE (with heap-owning values) and
// ZTL_HASH_SET_LITE driven by operation streams decoded from the input, each
// compared with the std container after every step; two tables of a kind take
// part for copies and moves. Invalid operations must raise and change nothing:
// at() of a missing key throws std::out_of_range("ZTL_HASH_LITE key-not-found"),
// and an iterator used after its table grew, was cleared or was assigned raises an
// internal error (while one that survived only other erasures still works).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_tables.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_hash_set_lite_sys.h"

namespace {

using MAP = ZTL_HASH_LITE<int, std::string>;
using SET = ZTL_HASH_SET_LITE<int>;

void expect_same(const MAP& table, const std::map<int, std::string>& model) { expect_same_map(table, model); }
void expect_same(const SET& table, const std::set<int>& model) { expect_same_set(table, model); }

// One mutation between taking an iterator and using it; true when it invalidates
// every iterator of the table (growth, clear, assignment).
template <class TABLE, class MODEL, class INSERT>
bool mutate_under_an_iterator(FUZZ_INPUT& in, TABLE& t, MODEL& model, const TABLE& other, const MODEL& other_model,
                              int kept_key, INSERT insert) {
    // Growth is detected by comparing this count with the one after the inserts. Inserts that
    // leave the count as it was must leave the caller's iterator usable, so case 0 can return
    // either answer, and false when it draws zero inserts.
    const std::uint32_t buckets = t.bucket_count();
    switch (in.below(3)) {
    case 0:
        // The callback writes to both table and model, so the two stay in step whichever container
        // type is under test. A drawn key may equal kept_key.
        for (int n = in.below(48); n > 0; --n) insert(in.key());
        return t.bucket_count() != buckets;
    case 1: {
        const int key = in.key();
        // The caller still reads its iterator to kept_key after a false return, so erasing that
        // key here would break the check. Drawing it makes this case a no-op.
        if (key != kept_key) {
            t.erase(key);
            model.erase(key);
        }
        return false;
    }
    default:
        // Both branches invalidate even when little changes: clearing or assigning an already
        // empty table still counts as stale for the caller.
        if (in.flag()) {
            t.clear();
            model.clear();
        } else {
            t = other;
            model = other_model;
        }
        return true;
    }
}

void run_maps(FUZZ_INPUT& in) {
    // models[i] mirrors tables[i] throughout. Each operation works on the pair chosen by which,
    // and 1 - which names the partner: with which = 1, t is tables[1] and other is tables[0].
    MAP tables[2];
    std::map<int, std::string> models[2];
    while (!in.done()) {
        const int which = in.below(2);
        MAP& t = tables[which];
        MAP& other = tables[1 - which];
        auto& model = models[which];
        auto& other_model = models[1 - which];
        const int key = in.key();
        switch (in.below(11)) {
        case 0:
            t[key] = fuzz_value_of(key);
            model[key] = fuzz_value_of(key);
            break;
        case 1: {
            // The value is made from key + 1, whereas case 0 makes it from key, so an insert that
            // wrongly overwrote a present entry can be told apart in the comparison after the
            // switch.
            const bool inserted = t.insert(key, fuzz_value_of(key + 1)).second;  // a present key keeps its value
            FUZZ_CHECK(inserted == model.emplace(key, fuzz_value_of(key + 1)).second, std::to_string(key));
            break;
        }
        case 2:
            FUZZ_CHECK(t.erase(key) == model.erase(key), std::to_string(key));
            break;
        case 3: {
            // A marker value shows whether erase wrote to its output argument: a missing key must
            // leave it as it is, a present key must replace it with the erased value.
            std::string removed = "untouched";
            const size_t erased = t.erase(key, removed);
            FUZZ_CHECK(erased == (model.count(key) ? 1u : 0u), std::to_string(key));
            FUZZ_CHECK(removed == (erased ? model.at(key) : std::string("untouched")), std::to_string(key));
            // The model entry goes last because both checks above still read it, one for the
            // expected count and one for the expected value.
            model.erase(key);
            break;
        }
        case 4:
            erase_while_walking(t, model, in.below(3));
            break;
        case 5:
            expect_at(t, model, key, "ZTL_HASH_LITE key-not-found");
            break;
        case 6: {
            auto it = t.find(key);
            FUZZ_CHECK((it != t.end()) == (model.count(key) != 0), std::to_string(key));
            // Without an entry there is no iterator to test. The break leaves only the switch, so
            // both tables are still compared below.
            if (it == t.end()) break;
            const bool stale = mutate_under_an_iterator(in, t, model, other, other_model, key, [&](int k) {
                // This may hit the key the iterator points to and overwrite its value. The model
                // gets the same value, so the later check against model.at(key) expects the new
                // one.
                t[k] = fuzz_value_of(k);
                model[k] = fuzz_value_of(k);
            });
            // A stale iterator must raise when read, while a surviving one must still give its key
            // and the model's current value. A wrong answer from mutate_under_an_iterator would
            // therefore fail the run in either direction.
            if (stale)
                FUZZ_CHECK(raises_internal_error([&] { (void)it->first; }), "stale iterator of key " + std::to_string(key));
            else
                FUZZ_CHECK(it->first == key && it->second == model.at(key), std::to_string(key));
            break;
        }
        case 7:
            t.clear();
            model.clear();
            break;
        case 8:
            if (in.flag()) {
                // Copy construction followed by copy assignment. The temporary is destroyed at the
                // end of this block, before the tables are compared, so other must hold entries of
                // its own by then.
                MAP copy(t);
                other = copy;
            } else {
                other = t;
            }
            other_model = model;
            break;
        case 9:
            if (in.flag()) {
                // Takes the entries out through the move constructor, then hands them to t by copy
                // assignment, since moved is a named object. The other branch tests move
                // assignment.
                MAP moved(std::move(other));
                t = moved;
            } else {
                t = std::move(other);
            }
            model = other_model;
            // A table that was moved from is expected to be empty, in both branches.
            other_model.clear();
            break;
        case 10: {
            // The alias makes source and target the same table. The model is left alone because
            // self-assignment, by copy or by move, must keep every entry.
            MAP& same = t;
            if (in.flag()) t = same;
            else t = std::move(same);
            break;
        }
        }
        // Both pairs are compared, not just the one operated on, so a copy that still shared
        // entries with its source would show up once either of them changes.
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
        switch (in.below(7)) {
        case 0:
            FUZZ_CHECK(t.insert(key).second == model.insert(key).second, std::to_string(key));
            break;
        case 1:
            FUZZ_CHECK(t.erase(key) == model.erase(key), std::to_string(key));
            break;
        case 2:
            FUZZ_CHECK((t.find(key) != t.end()) == (model.count(key) != 0), std::to_string(key));
            break;
        case 3: {
            auto it = t.find(key);
            if (it == t.end()) break;
            // Same scheme as for maps, but the callback only inserts: drawing a key that is
            // already present changes neither set nor model.
            const bool stale = mutate_under_an_iterator(in, t, model, other, other_model, key, [&](int k) {
                t.insert(k);
                model.insert(k);
            });
            if (stale)
                FUZZ_CHECK(raises_internal_error([&] { (void)*it; }), "stale iterator of key " + std::to_string(key));
            else
                FUZZ_CHECK(*it == key, std::to_string(key));
            break;
        }
        case 4:
            t.clear();
            model.clear();
            break;
        case 5:
            other = t;
            other_model = model;
            break;
        case 6:
            t = std::move(other);
            model = std::move(other_model);
            // The standard leaves a moved-from std::set valid but unspecified, so it is cleared
            // explicitly to state what the table must be: empty.
            other_model.clear();
            break;
        }
        expect_same(t, model);
        expect_same(other, other_model);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_start_run();
    FUZZ_INPUT in(data, size);
    // The first flag of the input picks the container kind for the whole run, and the rest of the
    // input is decoded as operations. Changing the order of reads anywhere here changes what saved
    // corpus inputs mean.
    if (in.flag())
        run_maps(in);
    else
        run_sets(in);
    return 0;
}
