/*
 * Answers configuration queries from one process-wide store of text values. Each query fetches the
 * text through find, which counts the read whether or not the key is set, and interprets it on the
 * spot, so no parsed result is kept between calls.
 */
#include "cfg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

CFG_STORE& CFG_STORE::instance() {
    static CFG_STORE store;
    return store;
}

const std::string* CFG_STORE::find(const std::string& name) {
    ++m_reads[name];
    auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

int CFG_STORE::read_count(const std::string& name) const {
    auto it = m_reads.find(name);
    return it == m_reads.end() ? 0 : it->second;
}

static bool is_on_text(std::string value) {
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value == "on" || value == "true" || value == "1" || value == "yes";
}

bool cfg_is_on(const char* name) { return cfg_is_on(name, false); }

bool cfg_is_on(const char* name, bool default_value) {
    const std::string* value = CFG_STORE::instance().find(name);
    return value ? is_on_text(*value) : default_value;
}

int cfg_get_int_value(const char* name, int default_value) {
    const std::string* value = CFG_STORE::instance().find(name);
    if (!value) return default_value;
    // Only a whole decimal number that fits an int counts; anything else gives the default.
    const char* text = value->c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    while (end != text && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // "42 " gives 42, while "42x" and "" give the default.
    if (end == text || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return default_value;
    return static_cast<int>(parsed);
}
