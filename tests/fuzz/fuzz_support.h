#pragma once
// What the libFuzzer targets share: the input read as a stream of small numbers
// that choose operations and their arguments, the check that ends a run with a
// message, and the host set-up (internal errors throw, so that an invalid
// operation's internal error can be caught and the state compared).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "msg.h"

// The fuzz input as numbers; past its end every number is 0.
class FUZZ_INPUT {
public:
    FUZZ_INPUT(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // 0 .. n-1 (0 when n <= 0).
    int below(int n) { return n <= 0 ? 0 : int(byte()) % n; }
    int in(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool flag() { return (byte() & 1) != 0; }
    // Mostly small values, so that keys collide and repeat, sometimes far apart ones.
    int key() {
        const std::uint8_t b = byte();
        return (b & 0x80) ? int(b & 0x7f) * 1024 - 32768 : int(b & 0x3f);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

[[noreturn]] inline void fuzz_fail(const char* condition, const std::string& detail, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s %s\n", file, line, condition, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                       \
    do {                                                               \
        if (!(cond)) fuzz_fail(#cond, (detail), __FILE__, __LINE__); \
    } while (0)

// Once per process: internal errors throw MSG_INTERNAL_ERROR_EXCEPTION. Per run: no
// message lines kept from the previous input.
inline void fuzz_start_run() {
    static const bool installed = [] {
        MSG_INTERNAL_ERROR::throw_on_report();
        return true;
    }();
    (void)installed;
    MSG_CHANNEL::instance().reset();
}

// Runs an operation that the input may have made invalid: true when it raised an
// internal error (the caller then checks that nothing changed).
template <class OPERATION>
bool raises_internal_error(OPERATION&& operation) {
    try {
        operation();
        return false;
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
        return true;
    }
}
