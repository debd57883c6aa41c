#pragma once
// Host interned symbols. A symbol is a text within a namespace (a small int);
// interning the same text in the same namespace always gives the same symbol,
// the same text in two namespaces gives two symbols. A symbol is one pointer
// to its interned entry, so copying, comparing and asking its text or namespace
// cost nothing. Entries live until the process ends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ZSYM_ENTRY {
    std::string text;
    int name_space;
    uint32_t id;  // order of interning, from 1
};

class ZSYM {
public:
    static const ZSYM NULL_VALUE;

    constexpr ZSYM() = default;  // the null symbol
    explicit ZSYM(const char* text, int name_space = 0) : m_entry(intern(text, name_space)) {}
    explicit ZSYM(const std::string& text, int name_space = 0) : m_entry(intern(text.c_str(), name_space)) {}

    // The symbol of `text` in `name_space`, interned on first use.
    static ZSYM use(const char* text, int name_space = 0) { return ZSYM(text, name_space); }
    // The symbol of `text` when it was interned already, else the null symbol.
    static ZSYM find(const char* text, int name_space = 0);

    bool is_null() const { return m_entry == nullptr; }
    const char* c_str() const { return m_entry ? m_entry->text.c_str() : ""; }
    const std::string& str() const;
    int get_namespace() const { return m_entry ? m_entry->name_space : -1; }
    uint32_t id() const { return m_entry ? m_entry->id : 0; }

    friend bool operator==(ZSYM a, ZSYM b) { return a.m_entry == b.m_entry; }
    friend bool operator!=(ZSYM a, ZSYM b) { return a.m_entry != b.m_entry; }
    friend bool operator<(ZSYM a, ZSYM b) { return a.id() < b.id(); }

private:
    static const ZSYM_ENTRY* intern(const char* text, int name_space);
    const ZSYM_ENTRY* m_entry = nullptr;
};

template <>
struct std::hash<ZSYM> {
    std::size_t operator()(ZSYM symbol) const noexcept { return std::hash<uint32_t>()(symbol.id()); }
};
