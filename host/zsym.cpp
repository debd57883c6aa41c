/*
 * Interns pairs of namespace and text in one process-wide table and hands out pointers to the
 * entries. Interning and finding take the same mutex; an entry is not changed once it is in, so
 * reading a symbol's text needs no lock.
 */
#include "zsym.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

const ZSYM ZSYM::NULL_VALUE;

namespace {
struct SYMBOL_TABLE {
    std::mutex mutex;
    std::deque<ZSYM_ENTRY> entries;  // a deque keeps entries in place as it grows
    std::map<std::pair<int, std::string>, const ZSYM_ENTRY*, std::less<>> index;
};

// Never destroyed: symbols held by statics of modules stay valid until the end.
SYMBOL_TABLE& table() {
    static SYMBOL_TABLE* const instance = new SYMBOL_TABLE;
    return *instance;
}

const std::string EMPTY_TEXT;
}  // namespace

const ZSYM_ENTRY* ZSYM::intern(const char* text, int name_space) {
    SYMBOL_TABLE& t = table();
    std::pair<int, std::string> key(name_space, text ? text : "");
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.index.find(key);
    if (it != t.index.end()) return it->second;
    // The size is read before the push, so the first entry gets 0 + 1 and id 0 is left to the null
    // symbol.
    t.entries.push_back({key.second, name_space, static_cast<uint32_t>(t.entries.size() + 1)});
    const ZSYM_ENTRY* entry = &t.entries.back();
    t.index.emplace(std::move(key), entry);
    return entry;
}

ZSYM ZSYM::find(const char* text, int name_space) {
    SYMBOL_TABLE& t = table();
    std::pair<int, std::string> key(name_space, text ? text : "");
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.index.find(key);
    ZSYM symbol;
    if (it != t.index.end()) symbol.m_entry = it->second;
    return symbol;
}

const std::string& ZSYM::str() const { return m_entry ? m_entry->text : EMPTY_TEXT; }
