// Header kind: containers and searches.
#pragma once
// ZTL_NODE_POOL: the chunked bump allocator behind the chained hash tables and
// the pooled list. It never frees single allocations; memory goes back only when
// the pool is destroyed. The chunk list keeps the current chunk first, then the
// others by decreasing free space, with full chunks (at most 7 bytes free) last.
// Standard chunks start at the owner's size and double after every `countdown`
// of them, up to a largest size; a request not below the standard size gets a
// chunk of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

class ZTL_NODE_POOL {
public:
    struct CHUNK {
        CHUNK* next;
        std::byte* block;
        std::byte* bump;
        std::uint32_t free_bytes;
    };

    ZTL_NODE_POOL(std::uint32_t first_chunk_size, std::uint32_t largest_chunk_size, std::uint8_t countdown = 4,
                  std::uint8_t reload = 4)
        : m_countdown(countdown),
          m_countdown_reload(reload),
          m_standard_chunk_size(first_chunk_size),
          m_largest_standard_chunk_size(largest_chunk_size) {}
    ZTL_NODE_POOL(const ZTL_NODE_POOL&) = delete;
    ZTL_NODE_POOL& operator=(const ZTL_NODE_POOL&) = delete;
    ~ZTL_NODE_POOL() {
        for (CHUNK* c = m_first_chunk; c != nullptr;) {
            CHUNK* next = c->next;
            std::free(c->block);
            delete c;
            c = next;
        }
    }

    // n bytes, rounded up to a multiple of 8, aligned to 8.
    void* allocate(std::uint32_t n) {
        n = (n + 7u) & ~7u;
        CHUNK* first = m_first_chunk;
        if (first != nullptr && first->free_bytes >= n) return take(first, n);
        if (first != nullptr && first->next != nullptr && first->next->free_bytes >= n) {
            CHUNK* second = first->next;
            void* p = take(second, n);
            m_first_chunk = second;
            reinsert(first);
            return p;
        }
        const bool standard = n < m_standard_chunk_size;
        CHUNK* chunk = make_chunk(standard ? standard_block_size(m_standard_chunk_size) : n);
        if (standard && --m_countdown == 0) {
            m_countdown = m_countdown_reload;
            const std::uint64_t doubled = 2ull * m_standard_chunk_size;
            m_standard_chunk_size = static_cast<std::uint32_t>(
                doubled < m_largest_standard_chunk_size ? doubled : m_largest_standard_chunk_size);
        }
        void* p = take(chunk, n);
        if (chunk->free_bytes <= m_full_threshold || first == nullptr) {
            append(chunk);
        } else {
            chunk->next = first->next;
            m_first_chunk = chunk;
            if (m_last_chunk == first) m_last_chunk = chunk;
            reinsert(first);
        }
        return p;
    }

    // Block size of a standard chunk of nominal size s: rounded up to a coarser
    // step as s grows, so blocks fit the allocator's size classes.
    static std::uint32_t standard_block_size(std::uint32_t s) {
        struct STEP {
            std::uint32_t up_to;
            std::uint32_t multiple;  // 0: exactly up_to
        };
        static constexpr STEP ladder[] = {
            {8, 0},         {256, 16},      {512, 32},       {768, 64},       {1536, 128},     {3328, 256},
            {4096, 0},      {5120, 512},    {6144, 0},       {6656, 0},       {8192, 0},       {10240, 1024},
            {12288, 0},     {13312, 0},     {16384, 0},      {24576, 4096},   {26624, 0},
        };
        for (const STEP& step : ladder) {
            if (s > step.up_to) continue;
            return step.multiple == 0 ? step.up_to : round_up(s, step.multiple);
        }
        return round_up(s, 8192);
    }

    const CHUNK* first_chunk() const { return m_first_chunk; }
    const CHUNK* last_chunk() const { return m_last_chunk; }
    std::uint32_t standard_chunk_size() const { return m_standard_chunk_size; }

    static constexpr std::uint32_t FULL_THRESHOLD = 7;

private:
    static std::uint32_t round_up(std::uint32_t s, std::uint32_t multiple) {
        return (s + multiple - 1) / multiple * multiple;
    }

    static void* take(CHUNK* chunk, std::uint32_t n) {
        void* p = chunk->bump;
        chunk->bump += n;
        chunk->free_bytes -= n;
        return p;
    }

    static CHUNK* make_chunk(std::uint32_t size) {
        auto* block = static_cast<std::byte*>(std::calloc(size, 1));
        if (block == nullptr) throw std::bad_alloc();
        return new CHUNK{nullptr, block, block, size};
    }

    void append(CHUNK* chunk) {
        chunk->next = nullptr;
        if (m_last_chunk != nullptr)
            m_last_chunk->next = chunk;
        else
            m_first_chunk = chunk;
        m_last_chunk = chunk;
    }

    // Puts a chunk that left the head back in order of decreasing free space,
    // never before the current first chunk.
    void reinsert(CHUNK* chunk) {
        if (chunk->free_bytes > m_full_threshold) {
            for (CHUNK* prev = m_first_chunk; prev->next != nullptr; prev = prev->next) {
                if (prev->next->free_bytes <= chunk->free_bytes) {
                    chunk->next = prev->next;
                    prev->next = chunk;
                    return;
                }
            }
        }
        append(chunk);
    }

    std::uint8_t m_countdown;
    std::uint8_t m_countdown_reload;
    std::uint32_t m_standard_chunk_size;
    std::uint32_t m_largest_standard_chunk_size;
    std::uint32_t m_full_threshold = FULL_THRESHOLD;
    CHUNK* m_first_chunk = nullptr;
    CHUNK* m_last_chunk = nullptr;
};

static_assert(sizeof(ZTL_NODE_POOL::CHUNK) == 32);
static_assert(sizeof(ZTL_NODE_POOL) == 32);
