/*
 * Keeps options in one process-wide map, built on first use.
 */
#include "hdb_derived_option.h"

HDB_OPTION_STORE& HDB_OPTION_STORE::instance() {
    static HDB_OPTION_STORE store;
    return store;
}

void HDB_OPTION_STORE::set(const std::string& instance_name, int variable_type, int value) {
    // Overwrites an existing key; operator[] would need a default constructor.
    m_options.insert_or_assign({instance_name, variable_type}, HDB_OPTION(value));
}

const HDB_OPTION* HDB_OPTION_STORE::find(const std::string& instance_name, int variable_type) const {
    auto it = m_options.find({instance_name, variable_type});
    // Points into the map: valid until clear(), and sees later overwrites.
    return it == m_options.end() ? nullptr : &it->second;
}
