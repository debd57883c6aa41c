#pragma once
// Counts every allocation of the process (g_allocations), so that a case can report
// allocations per call. The replacement operators are definitions: include this
// header from the one source file of a benchmark binary.
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench_support {
inline std::atomic<long> g_allocations{0};
}  // namespace bench_support

__attribute__((noinline)) void* operator new(std::size_t size) {
    ++bench_support::g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
