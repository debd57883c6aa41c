/*
 * Counts live initializers per tag in one registry shared by the process. Construction adds one
 * and destruction takes one away, each under the registry's mutex, so modules may register from
 * different threads.
 */
#include "mem_initializer.h"

#include <map>
#include <mutex>

namespace {
struct TAG_REGISTRY {
    std::mutex mutex;
    std::map<std::string, int> counts;
};

// Never destroyed: initializers of modules are destroyed during static
// destruction, possibly after this library's own statics.
TAG_REGISTRY& registry() {
    static TAG_REGISTRY* const instance = new TAG_REGISTRY;
    return *instance;
}
}  // namespace

MEM_INITIALIZER::MEM_INITIALIZER(const char* tag) : m_tag(tag ? tag : "") {
    std::lock_guard<std::mutex> lock(registry().mutex);
    ++registry().counts[m_tag];
}

MEM_INITIALIZER::~MEM_INITIALIZER() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().counts.find(m_tag);
    // Dropping the entry at zero keeps the map to tags in use; a lookup then reports 0 for the
    // missing tag.
    if (it != registry().counts.end() && --it->second == 0) registry().counts.erase(it);
}

int MEM_INITIALIZER::registration_count(const std::string& tag) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().counts.find(tag);
    return it == registry().counts.end() ? 0 : it->second;
}
