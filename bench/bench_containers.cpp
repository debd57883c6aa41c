// Containers against their peers, side by side on the same data:
// - small vector: build, iterate and copy lists of 1 to 8 ints and int pairs
//   against std::vector, boost::container::small_vector and absl::InlinedVector
//   (the peers get the same inline capacity as ours);
// - dense map and set: insert, successful and failed find, erase and copy of
//   small maps with int keys, gid keys (bit 31 set) and pointer keys at a
//   64-byte stride, against std::unordered_map, absl::flat_hash_map and
//   google::dense_hash_map;
// - the chained tables and pooled list, when bench/containers_chained_cases.h exists.
// Every case is registered as "<case>/<impl>"; impl "ours" is ours. The binary
// ends with a table of ours / peer per case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "bench_support.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_small_vector_sys.h"

#ifdef LCHIP_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#endif

#if __has_include(<sparsehash/dense_hash_map>)
#include <sparsehash/dense_hash_map>
#include <sparsehash/dense_hash_set>
#define LCHIP_HAVE_SPARSEHASH 1
#elif __has_include(<google/dense_hash_map>)
#include <google/dense_hash_map>
#include <google/dense_hash_set>
#define LCHIP_HAVE_SPARSEHASH 1
#endif

namespace {

// Registers fn as implementation impl ("ours" or a peer's name) of the table row case_name.
template <class FN>
benchmark::internal::Benchmark* add_case(const std::string& case_name, const std::string& impl, FN&& fn) {
    // The library keeps its own copy of the name, so the temporary string may die here. The
    // returned pointer lets a caller chain options such as UseManualTime.
    return benchmark::RegisterBenchmark((case_name + "/" + impl).c_str(), std::forward<FN>(fn));
}

// ---------------------------------------------------------------- small vector

template <class T>
T make_value(int i) {
    // The test has to be constexpr: T{i, -i} does not compile for int. For a pair, make_value(5)
    // gives {5, -5}.
    if constexpr (std::is_same_v<T, int>)
        return i;
    else
        return T{i, -i};
}
inline long value_sum(int x) { return x; }
inline long value_sum(const std::pair<int, int>& x) { return long(x.first) + x.second; }

// The reported time of a small vector case is for 1024 lists, not for one; the ratios between
// implementations are unaffected.
constexpr int LISTS = 1024;  // lists per iteration

// Times the whole life of a list: construction, n push_backs without reserve, and destruction.
// Once n passes the inline capacity the small vectors go to the heap too; std::vector allocates
// from the first element and again as it grows.
template <class VEC>
void small_vector_build(benchmark::State& state, int n) {
    using T = typename VEC::value_type;
    for (auto _ : state) {
        for (int list = 0; list < LISTS; ++list) {
            VEC v;
            for (int i = 0; i < n; ++i) v.push_back(make_value<T>(list + i));
            benchmark::DoNotOptimize(v.data());
        }
    }
}

// Builds the input of the iterate and copy cases before their timing starts. The fixed seed gives
// every container type the same values, 0 to 999, in the same order.
template <class VEC>
std::vector<VEC> make_lists(int n) {
    using T = typename VEC::value_type;
    std::vector<VEC> lists(LISTS);
    std::mt19937 rng(7);
    for (VEC& v : lists)
        for (int i = 0; i < n; ++i) v.push_back(make_value<T>(int(rng() % 1000)));
    return lists;
}

template <class VEC>
void small_vector_iterate(benchmark::State& state, int n) {
    const std::vector<VEC> lists = make_lists<VEC>(n);
    for (auto _ : state) {
        long sum = 0;
        for (const VEC& v : lists)
            for (const auto& x : v) sum += value_sum(x);
        benchmark::DoNotOptimize(sum);
    }
}

template <class VEC>
void small_vector_copy(benchmark::State& state, int n) {
    const std::vector<VEC> lists = make_lists<VEC>(n);
    for (auto _ : state) {
        for (const VEC& v : lists) {
            // The copy is destroyed at the end of each round, so freeing any heap block is timed
            // with it.
            VEC copy(v);
            benchmark::DoNotOptimize(copy.data());
        }
    }
}

template <class T>
void register_small_vector_cases(const std::string& type_name) {
    constexpr std::size_t INLINE = ZTL_SMALL_VECTOR<T>::INLINE_CAPACITY;
    for (int n = 1; n <= 8; ++n) {
        const std::string suffix = "/" + type_name + "/" + std::to_string(n);
        // bench_for takes a null pointer that matters only for its type: remove_pointer_t turns it
        // back into the container to measure, and nothing dereferences it. All implementations
        // share a case name, such as small_vector_build/int/3, and differ only in the part after
        // it.
        const auto add_all = [&](const std::string& op, auto bench_for) {
            add_case("small_vector_" + op + suffix, "ours", bench_for(static_cast<ZTL_SMALL_VECTOR<T>*>(nullptr)));
            add_case("small_vector_" + op + suffix, "std_vector", bench_for(static_cast<std::vector<T>*>(nullptr)));
            add_case("small_vector_" + op + suffix, "boost_small_vector",
                     bench_for(static_cast<boost::container::small_vector<T, INLINE>*>(nullptr)));
#ifdef LCHIP_HAVE_ABSL
            add_case("small_vector_" + op + suffix, "absl_InlinedVector",
                     bench_for(static_cast<absl::InlinedVector<T, INLINE>*>(nullptr)));
#endif
        };
        // n is captured by value at both levels, because the inner lambda runs from main after
        // this loop has ended.
        add_all("build", [n](auto* tag) {
            return [n](benchmark::State& s) { small_vector_build<std::remove_pointer_t<decltype(tag)>>(s, n); };
        });
        add_all("iterate", [n](auto* tag) {
            return [n](benchmark::State& s) { small_vector_iterate<std::remove_pointer_t<decltype(tag)>>(s, n); };
        });
        add_all("copy", [n](auto* tag) {
            return [n](benchmark::State& s) { small_vector_copy<std::remove_pointer_t<decltype(tag)>>(s, n); };
        });
    }
}

// ------------------------------------------------------------------ dense maps

struct LINE;  // pointer keys: addresses of 64-byte records, never dereferenced

// present and absent hold n keys each and share none, so a lookup of an absent key is certain to
// miss.
template <class K>
struct KEYS {
    std::vector<K> present;  // in insertion order
    std::vector<K> lookup;   // the present keys, shuffled
    std::vector<K> absent;
};

// Makes the keys once per key type and n and hands the same ones to every implementation. The
// returned reference stays valid while other sizes are added, because std::map does not move its
// elements.
template <class K>
const KEYS<K>& keys_for(std::size_t n) {
    static std::map<std::size_t, KEYS<K>> cache;
    auto [it, inserted] = cache.try_emplace(n);
    KEYS<K>& keys = it->second;
    if (!inserted) return keys;
    std::mt19937 rng(static_cast<unsigned>(n));
    // 2n distinct raw values: the first n are present, the rest absent.
    std::vector<std::uint32_t> raw(2 * n);
    // Pointer keys use each number from 0 to 2n - 1 once, so they fill one block of consecutive
    // records: for n = 100, 200 slots of which a random half is present. The other key kinds are
    // scattered over their range.
    if constexpr (std::is_pointer_v<K>) {
        std::iota(raw.begin(), raw.end(), 0u);
        std::shuffle(raw.begin(), raw.end(), rng);
    } else {
        std::unordered_set<std::uint32_t> seen;
        // Both ranges keep bit 31 clear even after adding 2. An int key therefore stays positive,
        // and setting bit 31 for a gid cannot make two different raw values equal.
        const std::uint32_t range = std::is_same_v<K, int> ? (1u << 30) : (1u << 24);
        // Draws again until the value is new. At n = 1000000 the gids need 2000000 of 16777216
        // values, so a draw is a repeat less than one time in eight.
        for (std::uint32_t& r : raw) {
            do r = rng() % range + 2;  // 0 and 1 stay free as sentinels
            while (!seen.insert(r).second);
        }
    }
    // Raw value 3 becomes the address 0x7f00000000c0 as a pointer, 3 as an int and 0x80000003 as a
    // gid. Each mapping is one to one, so distinct raw values stay distinct keys.
    const auto key_of = [](std::uint32_t r) -> K {
        if constexpr (std::is_pointer_v<K>)
            return reinterpret_cast<K>(std::uintptr_t(0x7f0000000000ull) + 64 * std::uintptr_t(r));
        else if constexpr (std::is_same_v<K, int>)
            return int(r);
        else
            return K(0x80000000u | r);
    };
    for (std::size_t i = 0; i < n; ++i) keys.present.push_back(key_of(raw[i]));
    for (std::size_t i = n; i < 2 * n; ++i) keys.absent.push_back(key_of(raw[i]));
    keys.lookup = keys.present;
    // Finds and erases then do not follow insertion order, which in a table with a node per
    // element could also be memory order.
    std::shuffle(keys.lookup.begin(), keys.lookup.end(), rng);
    return keys;
}

// Construction of a table; the sparsehash tables need their sentinel keys.
template <class TABLE>
TABLE make_table() {
    return TABLE();
}
#ifdef LCHIP_HAVE_SPARSEHASH
template <class K>
K sentinel(int which) {
    // Pointer sentinels are the addresses 0 and 8, far below the first key address. Int and gid
    // sentinels are 0 and 1, which no key takes: raw values start at 2 and a gid has bit 31 set.
    if constexpr (std::is_pointer_v<K>)
        return reinterpret_cast<K>(std::uintptr_t(which * 8));
    else
        return K(which);
}
template <class K>
struct GOOGLE_MAP : google::dense_hash_map<K, int> {
    // dense_hash_map demands the empty key before the first insert and the deleted key before the
    // first erase. Setting both here makes a default-constructed table ready, so make_table needs
    // no special case. The two keys must differ and must never be inserted.
    GOOGLE_MAP() {
        this->set_empty_key(sentinel<K>(0));
        this->set_deleted_key(sentinel<K>(1));
    }
};
template <class K>
struct GOOGLE_SET : google::dense_hash_set<K> {
    GOOGLE_SET() {
        this->set_empty_key(sentinel<K>(0));
        this->set_deleted_key(sentinel<K>(1));
    }
};
#endif

template <class TABLE, class K>
void put(TABLE& table, K key) {
    if constexpr (requires { typename TABLE::mapped_type; })
        table.insert({key, 1});
    else
        table.insert(key);
}

template <class TABLE, class K>
TABLE build_table(const std::vector<K>& keys) {
    TABLE table = make_table<TABLE>();
    for (const K& k : keys) put(table, k);
    return table;
}

// One iteration builds a table of n keys and destroys it again. Both are timed, as is each rehash
// on the way, since build_table reserves nothing.
template <class TABLE, class K>
void dense_insert(benchmark::State& state, std::size_t n) {
    const KEYS<K>& keys = keys_for<K>(n);
    for (auto _ : state) {
        TABLE table = build_table<TABLE>(keys.present);
        benchmark::DoNotOptimize(table.size());
    }
}

// The table is filled once before the timing, and each iteration makes n probes. found ends at n
// for a hit case and at 0 for a miss case.
template <class TABLE, class K>
void dense_find(benchmark::State& state, std::size_t n, bool hit) {
    const KEYS<K>& keys = keys_for<K>(n);
    const TABLE table = build_table<TABLE>(keys.present);
    const std::vector<K>& probes = hit ? keys.lookup : keys.absent;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const K& k : probes) found += table.find(k) != table.end();
        benchmark::DoNotOptimize(found);
    }
}

// Erasing every key of a filled table; only the erasing is timed.
template <class TABLE, class K>
void dense_erase(benchmark::State& state, std::size_t n) {
    const KEYS<K>& keys = keys_for<K>(n);
    const TABLE filled = build_table<TABLE>(keys.present);
    for (auto _ : state) {
        // Erasing empties the table, so each iteration needs a fresh copy. The copy and its
        // destruction lie outside the two clock reads.
        TABLE table(filled);
        const auto start = std::chrono::steady_clock::now();
        for (const K& k : keys.lookup) table.erase(k);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(table.size());
        // These seconds count only because the case is registered with UseManualTime; without it
        // the library would time the whole loop body, copy included.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

template <class TABLE, class K>
void dense_copy(benchmark::State& state, std::size_t n) {
    const KEYS<K>& keys = keys_for<K>(n);
    const TABLE table = build_table<TABLE>(keys.present);
    for (auto _ : state) {
        TABLE copy(table);
        benchmark::DoNotOptimize(copy.size());
    }
}

// Our map with a multiply-shift hash in place of the fixed one: not a peer but
// a measure of what the fixed hash costs on each key kind.
template <class K>
struct MIXING_OPS {
    // Keeps the upper half of the 64-bit product, into which the low bits of the key have spread:
    // a base of 1 hashes to 0x9E3779B9, a base of 2 to 0x3C6EF372. The multiplication may wrap,
    // which is well defined for unsigned types.
    static std::uint32_t hash(K key) noexcept {
        return std::uint32_t((std::uint64_t(ZTL_OPS<K>::base(key)) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    static bool equal(K a, K b) noexcept { return a == b; }
};

// Registers one operation for every implementation of a map (or set) of K.
template <class K, bool IS_SET, class REGISTER>
void for_each_table(const std::string& case_name, REGISTER reg) {
    // Each reg call gets a null pointer that only carries the table type. Peers whose library is
    // not there are left out at compile time, so a case can have fewer implementations in one
    // build than in another.
    if constexpr (IS_SET) {
        reg(case_name, "ours", static_cast<ZTL::DENSE_HASH_SET<K>*>(nullptr));
        reg(case_name, "std_unordered_set", static_cast<std::unordered_set<K>*>(nullptr));
#ifdef LCHIP_HAVE_ABSL
        reg(case_name, "absl_flat_hash_set", static_cast<absl::flat_hash_set<K>*>(nullptr));
#endif
#ifdef LCHIP_HAVE_SPARSEHASH
        reg(case_name, "google_dense_hash_set", static_cast<GOOGLE_SET<K>*>(nullptr));
#endif
    } else {
        reg(case_name, "ours", static_cast<ZTL::DENSE_HASH_MAP<K, int>*>(nullptr));
        reg(case_name, "ours_mixing_hash", static_cast<ZTL::DENSE_HASH_MAP<K, int, MIXING_OPS<K>>*>(nullptr));
        reg(case_name, "std_unordered_map", static_cast<std::unordered_map<K, int>*>(nullptr));
#ifdef LCHIP_HAVE_ABSL
        reg(case_name, "absl_flat_hash_map", static_cast<absl::flat_hash_map<K, int>*>(nullptr));
#endif
#ifdef LCHIP_HAVE_SPARSEHASH
        reg(case_name, "google_dense_hash_map", static_cast<GOOGLE_MAP<K>*>(nullptr));
#endif
    }
}

template <class K, bool IS_SET>
void register_dense_cases(const std::string& key_name) {
    const std::string kind = IS_SET ? "dense_set_" : "dense_map_";
    for (std::size_t n = 100; n <= 1000000; n *= 10) {
        const std::string suffix = "/" + key_name + "/" + std::to_string(n);
        for_each_table<K, IS_SET>(kind + "insert" + suffix, [n](const std::string& c, const char* impl, auto* tag) {
            add_case(c, impl, [n](benchmark::State& s) { dense_insert<std::remove_pointer_t<decltype(tag)>, K>(s, n); });
        });
        for_each_table<K, IS_SET>(kind + "find_hit" + suffix, [n](const std::string& c, const char* impl, auto* tag) {
            add_case(c, impl, [n](benchmark::State& s) { dense_find<std::remove_pointer_t<decltype(tag)>, K>(s, n, true); });
        });
        for_each_table<K, IS_SET>(kind + "find_miss" + suffix, [n](const std::string& c, const char* impl, auto* tag) {
            add_case(c, impl, [n](benchmark::State& s) { dense_find<std::remove_pointer_t<decltype(tag)>, K>(s, n, false); });
        });
        // This is an ordinary if, so the erase case below is still compiled for sets although it
        // is never registered for them.
        if (IS_SET) continue;
        for_each_table<K, IS_SET>(kind + "erase" + suffix, [n](const std::string& c, const char* impl, auto* tag) {
            add_case(c, impl, [n](benchmark::State& s) { dense_erase<std::remove_pointer_t<decltype(tag)>, K>(s, n); })
                ->UseManualTime();
        });
    }
    if (IS_SET) return;
    for (std::size_t n : {8, 32, 100}) {
        for_each_table<K, IS_SET>(kind + "copy" + "/" + key_name + "/" + std::to_string(n),
                                  [n](const std::string& c, const char* impl, auto* tag) {
                                      add_case(c, impl, [n](benchmark::State& s) {
                                          dense_copy<std::remove_pointer_t<decltype(tag)>, K>(s, n);
                                      });
                                  });
    }
}

}  // namespace

#if __has_include("containers_chained_cases.h")
#include "containers_chained_cases.h"
#endif

namespace chained_cases_fallback {
// Picked only when the chained-case header defines no register_chained_cases().
template <class... NONE>
void register_chained_cases(NONE...) {}
}  // namespace chained_cases_fallback
using namespace chained_cases_fallback;

int main(int argc, char** argv) {
    register_small_vector_cases<int>("int");
    register_small_vector_cases<std::pair<int, int>>("pair");
    register_dense_cases<int, false>("int");
    register_dense_cases<unsigned, false>("gid");
    register_dense_cases<const LINE*, false>("pointer");
    register_dense_cases<unsigned, true>("gid");
    // Without a chained-case function this resolves to the empty template above. A plain function
    // of the same name without parameters wins overload resolution over a template with an empty
    // pack.
    register_chained_cases();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; a leftover argument ends the program with
    // exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::print_ratio_table(reporter);
    benchmark::Shutdown();
    return 0;
}
