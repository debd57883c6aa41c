#pragma once
// The routing-constraint file (RCF) reader. A reader is set up for one
// constraint file (its name), loads that file's nets, and keeps only the nets an
// RCF_FILTER accepts. A net has a name (its source's hierarchical path) and
// routes in file order; a route has six properties (0 to 5), a validity flag and
// its elements, each a device element given as (element type, x, y, z, index).
//
// There are no files here: tests put constraint files into RCF_DRL_STORE, whose
// current file is what a new reader is set up for, and read back what the
// readers were asked.
#include <string>
#include <vector>

#include "element_enums.h"

// What a reader keeps: the caller derives its own filter from this one.
class RCF_FILTER {
public:
    // What a destination test is told about the connection under way.
    struct RCF_FILTER_CONNECTION_STATE {
        std::string source;
        int hops = 0;
    };

    virtual ~RCF_FILTER();
    // Whether accept_src is asked at all; the base filter keeps every source.
    virtual bool has_src_filter();
    virtual bool accept_src(std::string& name);
    virtual bool accept_dst(std::string& name, RCF_FILTER_CONNECTION_STATE* state);
    virtual bool keep_one_hops() const;
    virtual bool keep_any_dest() const;
};

struct RCF_DRL_ROUTE_ELEMENT {
    DEV_ELEMENT_ENUM type = DEV_ELEMENT_NONE;
    int x = 0, y = 0, z = 0, index = 0;
};

class RCF_DRL_ROUTE {
public:
    static constexpr int NUM_PROPERTIES = 6;
    RCF_DRL_ROUTE() = default;
    explicit RCF_DRL_ROUTE(std::vector<RCF_DRL_ROUTE_ELEMENT> elements, bool valid = true, unsigned properties = 0)
        : m_elements(std::move(elements)), m_valid(valid), m_properties(properties) {}
    // Property 0 to 5; any other number answers false.
    bool has_property(int property) const {
        return property >= 0 && property < NUM_PROPERTIES && ((m_properties >> property) & 1u) != 0;
    }
    bool is_valid() const { return m_valid; }
    int get_num_elements() const { return int(m_elements.size()); }
    const RCF_DRL_ROUTE_ELEMENT& get_element(int i) const { return m_elements.at(std::size_t(i)); }

private:
    std::vector<RCF_DRL_ROUTE_ELEMENT> m_elements;
    bool m_valid = true;
    unsigned m_properties = 0;  // bit p: property p
};

struct RCF_DRL_NET {
    std::string name;
    std::vector<RCF_DRL_ROUTE> routes;
};

class RCF_DRL_RCF_WRAPPER {
public:
    explicit RCF_DRL_RCF_WRAPPER(std::string file_name) : m_file_name(std::move(file_name)) {}
    // The constraint file the reader is set up for.
    const std::string& get_rcf_file_name() const { return m_file_name; }
    // Reads the nets of a file of the store; false (and no nets) for an unknown file.
    bool load(const std::string& file_name, bool keep_comments, int verbosity);
    // Drops the nets whose source the filter refuses (when it filters sources).
    void apply_filter(int mode, RCF_FILTER* filter);
    int get_num_nets() const { return int(m_nets.size()); }
    const RCF_DRL_NET& get_net(int i) const { return m_nets.at(std::size_t(i)); }
    const std::string& get_net_name(int i) const { return get_net(i).name; }

private:
    std::string m_file_name;
    std::vector<RCF_DRL_NET> m_nets;
};

RCF_DRL_RCF_WRAPPER* rcf_drl_rcf_wrapper_factory();
void rcf_drl_rcf_wrapper_delete(RCF_DRL_RCF_WRAPPER* reader);

// The constraint files of the process and a record of what readers were asked.
class RCF_DRL_STORE {
public:
    static RCF_DRL_STORE& instance();
    void reset() { *this = RCF_DRL_STORE(); }
    void add_file(const std::string& file_name, std::vector<RCF_DRL_NET> nets);
    // The file a new reader is set up for ("" by default).
    void set_current_file(const std::string& file_name) { m_current = file_name; }
    const std::string& current_file() const { return m_current; }
    const std::vector<RCF_DRL_NET>* find_file(const std::string& file_name) const;

    struct LOAD_CALL {
        std::string file_name;
        bool keep_comments;
        int verbosity;
    };
    std::vector<LOAD_CALL> loads;
    std::vector<int> filter_modes;  // the mode of every apply_filter call
    int readers_created = 0;
    int readers_deleted = 0;

private:
    std::vector<std::pair<std::string, std::vector<RCF_DRL_NET>>> m_files;
    std::string m_current;
};
