#pragma once
// HDB_INSTANCE_NAME: an atom's instance name in the host's hierarchy database.
// The stand-in keeps the path of the enclosing black boxes and the atom, joined by
// '|'; its names carry no library or entity parts, so the short path is that path.
#include <string>
#include <utility>

class HDB_INSTANCE_NAME {
public:
    explicit HDB_INSTANCE_NAME(std::string hpath) : m_hpath(std::move(hpath)) {}
    // The short hierarchical path; format 0 is the only format.
    std::string get_short_hpath(int format = 0) const {
        (void)format;
        return m_hpath;
    }

private:
    std::string m_hpath;
};
