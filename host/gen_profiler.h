#pragma once
// Host profiler scopes. A scope names what it times and the category it is
// reported under; this stand-in measures nothing, it only keeps the names.
#include <climits>

class GEN_PROFILER {
public:
    GEN_PROFILER(const char* name, const char* category, int level = INT_MAX)
        : m_name(name), m_category(category), m_level(level) {}
    // The form with the module tag in front: (tag, name, level, category).
    GEN_PROFILER(const char* tag, const char* name, int level, const char* category)
        : m_tag(tag), m_name(name), m_category(category), m_level(level) {}
    GEN_PROFILER(const GEN_PROFILER&) = delete;
    GEN_PROFILER& operator=(const GEN_PROFILER&) = delete;

    const char* tag() const { return m_tag; }
    const char* name() const { return m_name; }
    const char* category() const { return m_category; }
    int level() const { return m_level; }

private:
    const char* m_tag = "";
    const char* m_name;
    const char* m_category;
    int m_level;
};
