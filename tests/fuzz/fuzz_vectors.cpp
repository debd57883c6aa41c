// libFuzzer target: ZTL_SMALL_VECTOR and ZTL_TINY_VECTOR driven by operation
// streams decoded from the input, each compared with std::vector after every step.
// Two vectors of a kind take part, so that copies, moves and comparisons between
// them are exercised; an operation the input made invalid (an index past the end,
// a pop from an empty vector, a reserve that does not grow) must raise an internal
// error and change nothing.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "ztl_small_vector_sys.h"
#include "ztl_tiny_vector_sys.h"

namespace {

template <class V>
std::string contents(const V& v) {
    std::string text = "[";
    for (const auto& e : v) text += " " + std::to_string(e);
    return text + " ] size " + std::to_string(v.size());
}

template <class V, class T>
void expect_same(const V& v, const std::vector<T>& model) {
    FUZZ_CHECK(v.size() == model.size() && std::vector<T>(v.begin(), v.end()) == model,
               contents(v) + " vs " + contents(model));
    FUZZ_CHECK(v.capacity() >= v.size(), contents(v));
}

template <class T>
std::vector<T> values(FUZZ_INPUT& in, int most) {
    std::vector<T> result(size_t(in.below(most + 1)));
    for (T& value : result) value = T(in.key());
    return result;
}

// Two vectors of one kind and their models; each step works on one of them.
template <class V, class T>
struct VECTOR_PAIR {
    V vectors[2];
    std::vector<T> models[2];

    // The operations both kinds have: appending a value or one of the vector's own
    // elements (which growth may move), writing through an index, copying into the
    // other vector, self-assignment and comparison.
    static constexpr int SHARED_OPERATIONS = 6;
    void shared_step(int operation, FUZZ_INPUT& in, V& v, std::vector<T>& model, V& other,
                     std::vector<T>& other_model) {
        const size_t size = model.size();
        switch (operation) {
        case 0: {
            const T value = T(in.key());
            v.push_back(value);
            model.push_back(value);
            break;
        }
        case 1:
            if (size == 0) break;
            {
                const size_t i = size_t(in.below(int(size)));
                v.push_back(v[i]);
                model.push_back(model[i]);
            }
            break;
        case 2: {
            const size_t i = size_t(in.below(int(size) + 2));
            const T value = T(in.key());
            if (i >= size) {
                FUZZ_CHECK(raises_internal_error([&] { v[i] = value; }), "index " + std::to_string(i));
                const V& read_only = v;
                FUZZ_CHECK(raises_internal_error([&] { (void)read_only[i]; }), "index " + std::to_string(i));
            } else {
                v[i] = value;
                model[i] = value;
            }
            break;
        }
        case 3: {
            V copy(v);
            expect_same(copy, model);
            other = copy;
            other_model = model;
            break;
        }
        case 4: {
            V& same = v;
            if (in.flag())
                v = same;
            else
                v = std::move(same);
            break;
        }
        default:
            FUZZ_CHECK((v == other) == (model == other_model), contents(v) + " vs " + contents(other));
            break;
        }
    }

    // Runs the input: each step picks a vector and one of `operations` operations,
    // the shared ones first, the kind's own ones through `own_step`.
    template <class OWN_STEP>
    void run(FUZZ_INPUT& in, int operations, OWN_STEP own_step) {
        while (!in.done()) {
            const int which = in.below(2);
            V& v = vectors[which];
            V& other = vectors[1 - which];
            std::vector<T>& model = models[which];
            std::vector<T>& other_model = models[1 - which];
            const int operation = in.below(operations);
            if (operation < SHARED_OPERATIONS)
                shared_step(operation, in, v, model, other, other_model);
            else
                own_step(operation - SHARED_OPERATIONS, v, model, other, other_model);
            expect_same(v, model);
            expect_same(other, other_model);
        }
    }
};

template <class T>
void run_small_vectors(FUZZ_INPUT& in) {
    using V = ZTL_SMALL_VECTOR<T>;
    VECTOR_PAIR<V, T> pair;
    pair.run(in, VECTOR_PAIR<V, T>::SHARED_OPERATIONS + 10,
             [&](int operation, V& v, std::vector<T>& model, V& other, std::vector<T>& other_model) {
        const size_t size = model.size();
        switch (operation) {
        case 0:
            if (size == 0) {
                FUZZ_CHECK(raises_internal_error([&] { v.pop_back(); }), "pop_back of an empty vector");
            } else {
                v.pop_back();
                model.pop_back();
            }
            break;
        case 1: {
            const size_t at = size_t(in.below(int(size) + 1));
            const T value = T(in.key());
            v.insert(v.begin() + at, value);
            model.insert(model.begin() + at, value);
            break;
        }
        case 2: {
            const size_t at = size_t(in.below(int(size) + 1));
            const std::vector<T> range = values<T>(in, 12);
            v.insert(v.begin() + at, range.begin(), range.end());
            model.insert(model.begin() + at, range.begin(), range.end());
            break;
        }
        case 3: {
            const std::vector<T> range = values<T>(in, 12);
            v.append(range.begin(), range.end());
            model.insert(model.end(), range.begin(), range.end());
            break;
        }
        case 4: {
            const std::vector<T> range = values<T>(in, 12);
            v.assign(range.begin(), range.end());
            model = range;
            break;
        }
        case 5: {
            const size_t at = size_t(in.below(int(size) + 1));
            if (at == size) {
                FUZZ_CHECK(raises_internal_error([&] { v.erase(v.begin() + at); }), "erase at the end");
            } else {
                v.erase(v.begin() + at);
                model.erase(model.begin() + at);
            }
            break;
        }
        case 6: {
            const size_t from = size_t(in.below(int(size) + 1)), to = size_t(in.below(int(size) + 1));
            if (from > to) {
                FUZZ_CHECK(raises_internal_error([&] { v.erase(v.begin() + from, v.begin() + to); }),
                           "erase of a reversed range");
            } else {
                v.erase(v.begin() + from, v.begin() + to);
                model.erase(model.begin() + from, model.begin() + to);
            }
            break;
        }
        case 7:
            if (size == 0)
                FUZZ_CHECK(raises_internal_error([&] { v.back() = T(1); }), "back of an empty vector");
            else
                FUZZ_CHECK(v.back() == model.back(), contents(v));
            break;
        case 8:
            v.clear();
            model.clear();
            break;
        default: {
            // A heap block moves and leaves the source empty; inline elements are copied.
            const bool heap = !other.is_inline();
            v = std::move(other);
            model = other_model;
            if (heap) other_model.clear();
            break;
        }
        }
    });
}

template <class T>
void run_tiny_vectors(FUZZ_INPUT& in) {
    using V = ZTL_TINY_VECTOR<T>;
    VECTOR_PAIR<V, T> pair;
    pair.run(in, VECTOR_PAIR<V, T>::SHARED_OPERATIONS + 4,
             [&](int operation, V& v, std::vector<T>& model, V& other, std::vector<T>& other_model) {
        const size_t capacity = v.capacity();
        switch (operation) {
        case 0: {
            const size_t n = size_t(in.below(int(capacity) + 8));
            if (n != 0 && n <= capacity) {
                FUZZ_CHECK(raises_internal_error([&] { v.reserve(n); }), "reserve that does not grow");
                FUZZ_CHECK(v.capacity() == capacity, contents(v));
            } else {
                v.reserve(n);
                FUZZ_CHECK(v.capacity() == (n == 0 ? (capacity == 0 ? 1 : 2 * capacity) : n), contents(v));
            }
            break;
        }
        case 1:
            v.clear();
            model.clear();
            FUZZ_CHECK(v.capacity() == capacity, "clear keeps the storage");
            break;
        case 2:
            v.destroy();
            model.clear();
            FUZZ_CHECK(v.capacity() == V::INLINE_CAPACITY, "destroy leaves an inline list");
            break;
        default:
            v = std::move(other);
            model = std::move(other_model);
            other_model.clear();  // a moved-from list is empty
            break;
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_start_run();
    FUZZ_INPUT in(data, size);
    // Element types of two inline capacities each.
    switch (in.below(4)) {
    case 0: run_small_vectors<int>(in); break;
    case 1: run_small_vectors<unsigned short>(in); break;
    case 2: run_tiny_vectors<int>(in); break;
    case 3: run_tiny_vectors<unsigned short>(in); break;
    }
    return 0;
}
