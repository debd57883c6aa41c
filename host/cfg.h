#pragma once
// Host configuration: named switches kept in memory. Tests set and clear them
// and can ask how often a key was read (to check that a value is cached).
#include <map>
#include <string>

class CFG_STORE {
public:
    static CFG_STORE& instance();
    void set(const std::string& name, const std::string& value) { m_values[name] = value; }
    void unset(const std::string& name) { m_values.erase(name); }
    void clear() { m_values.clear(); m_reads.clear(); }
    const std::string* find(const std::string& name);  // counts a read
    int read_count(const std::string& name) const;

private:
    std::map<std::string, std::string> m_values;
    std::map<std::string, int> m_reads;
};

// A switch is on when its value is "on", "true", "1" or "yes" (any case).
bool cfg_is_on(const char* name);
bool cfg_is_on(const char* name, bool default_value);
// An integer value is a whole decimal number that fits an int; anything else gives the default.
int cfg_get_int_value(const char* name, int default_value);
