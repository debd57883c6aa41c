#pragma once
// Per-instance design options (ACF variables) of the host's hierarchy database,
// looked up by an instance name and a variable type. Tests and the demo set them.
#include <map>
#include <string>
#include <utility>

class HDB_OPTION {
public:
    explicit HDB_OPTION(int value) : m_value(value) {}
    int get_int_value() const { return m_value; }

private:
    int m_value;
};

class HDB_OPTION_STORE {
public:
    static HDB_OPTION_STORE& instance();
    void set(const std::string& instance_name, int variable_type, int value);
    void clear() { m_options.clear(); }
    const HDB_OPTION* find(const std::string& instance_name, int variable_type) const;

private:
    std::map<std::pair<std::string, int>, HDB_OPTION> m_options;
};

// The derived option of an instance; null when the instance has none of that type.
template <int KIND, int FLAGS>
class HDB_DERIVED_OPTION {
public:
    static const HDB_OPTION* get_single_option(const std::string& instance_name, int variable_type, bool inherited) {
        (void)inherited;
        return HDB_OPTION_STORE::instance().find(instance_name, variable_type);
    }
};
