#pragma once
// The U2B2 port-map database: for every logical port of an atom (one input or
// output term of an atom in one netlist hierarchy), the device ports it is tied
// to, each value tagged with a port-map type. A value names a block port of the
// device (placement block, port kind, port name); CUT_DEV_DYGR_DBCM_UTIL turns it
// into the routing gid of that port. Values of a port keep the order they were
// added in. The device bundle (dbcm_bundle.h) owns the database of the current
// device and fills it when atoms are placed.
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "cdb_atom_netlist.h"

enum U2B2_PORT_MAP_TYPE_ENUM : int {
    U2B2_PORT_MAP_TYPE_NONE = 0,
    U2B2_PORT_MAP_TYPE_DEVICE_PORT = 1,  // the term's top-level device port
    U2B2_PORT_MAP_TYPE_BLOCK_INTERNAL = 2,  // a port inside the block, never a top-level one
};

// One term of an atom; the top netlist keeps ports of two hierarchies (whose atom
// ids may coincide) apart.
struct U2B2_LOGICAL_PORT {
    const CDB_ATOM_NETLIST* top_netlist = nullptr;
    CDB_ATOM_LOGICAL_PORT port;
    bool is_output = false;
    friend bool operator==(const U2B2_LOGICAL_PORT& a, const U2B2_LOGICAL_PORT& b) {
        return a.top_netlist == b.top_netlist && a.port == b.port && a.is_output == b.is_output;
    }
};

template <>
struct std::hash<U2B2_LOGICAL_PORT> {
    std::size_t operator()(const U2B2_LOGICAL_PORT& p) const noexcept {
        return std::hash<CDB_ATOM_LOGICAL_PORT>()(p.port) ^ (std::hash<const void*>()(p.top_netlist) << 1) ^
               std::size_t(p.is_output);
    }
};

class U2B2_LOGICAL_PORT_FACTORY {
public:
    static U2B2_LOGICAL_PORT create(const CDB_ATOM_ITERM* iterm);
    static U2B2_LOGICAL_PORT create(const CDB_ATOM_OTERM* oterm);
};

// A device port of a block.
struct U2B2_PORT_MAP_VALUE {
    U2B2_PORT_MAP_TYPE_ENUM type = U2B2_PORT_MAP_TYPE_NONE;
    unsigned block = 0;  // placement-block index
    int port_kind = 0;   // DYGR_BLOCK_PORT_KIND
    ZSYM port_name;
};

// The values of one logical port. One value is held as a single element; more
// are held as stores, which a range walks over, passing values of other types.
class U2B2_PORT_MAP_CONTAINER {
public:
    void add(const U2B2_PORT_MAP_VALUE& value) { m_values.push_back(value); }
    bool empty() const { return m_values.empty(); }
    bool is_single_elem() const { return m_values.size() == 1; }
    std::size_t num_stores() const { return m_values.size() > 1 ? m_values.size() : 0; }
    std::size_t size() const { return m_values.size(); }
    const U2B2_PORT_MAP_VALUE& value(std::size_t position) const { return m_values[position]; }
    static bool has_type(const U2B2_PORT_MAP_VALUE& value, U2B2_PORT_MAP_TYPE_ENUM type) {
        return value.type == type;
    }

    // A position in the values of one wanted type; invalid once past the last.
    template <class CONTAINER>
    class iterator_wrapper {
    public:
        iterator_wrapper() = default;
        iterator_wrapper(CONTAINER* container, U2B2_PORT_MAP_TYPE_ENUM wanted)
            : m_container(container), m_wanted(wanted), m_valid(container && !container->empty()) {
            if (m_valid && !has_type(m_container->value(0), m_wanted)) increment();
        }
        const U2B2_PORT_MAP_VALUE& operator*() const { return m_container->value(m_position); }
        const U2B2_PORT_MAP_VALUE* operator->() const { return &m_container->value(m_position); }
        iterator_wrapper& operator++() {
            increment();
            return *this;
        }
        bool operator==(const iterator_wrapper& other) const {
            if (!m_valid || !other.m_valid) return m_valid == other.m_valid;
            return m_container == other.m_container && m_position == other.m_position;
        }

    private:
        void increment() {
            if (m_container->is_single_elem()) {
                m_valid = false;
                return;
            }
            ++m_position;
            if (m_container->num_stores() != 0)
                while (m_position < m_container->size() && !has_type(m_container->value(m_position), m_wanted))
                    ++m_position;
            m_valid = m_position < m_container->size();
        }

        CONTAINER* m_container = nullptr;
        std::size_t m_position = 0;
        U2B2_PORT_MAP_TYPE_ENUM m_wanted = U2B2_PORT_MAP_TYPE_NONE;
        bool m_valid = false;
    };
    using const_iterator = iterator_wrapper<const U2B2_PORT_MAP_CONTAINER>;

    struct RANGE {
        const_iterator first, last;
        const_iterator begin() const { return first; }
        const_iterator end() const { return last; }
    };
    RANGE values_of_type(U2B2_PORT_MAP_TYPE_ENUM type) const { return {const_iterator(this, type), const_iterator()}; }

private:
    std::vector<U2B2_PORT_MAP_VALUE> m_values;
};

class U2B2_PORT_MAP_DB;

// The routing library's view of a port-map database.
class U2B2_PORT_MAP_INTERFACE {
public:
    explicit U2B2_PORT_MAP_INTERFACE(const U2B2_PORT_MAP_DB* db) : m_db(db) {}
    // The interface of a database; the directives are accepted for the host's interface. Null for a null database.
    static const U2B2_PORT_MAP_INTERFACE* get_instance(const U2B2_PORT_MAP_DB* db, const void* directives = nullptr);
    const U2B2_PORT_MAP_DB* get_port_map_db() const { return m_db; }

private:
    const U2B2_PORT_MAP_DB* m_db;
};

class U2B2_PORT_MAP_DB {
public:
    U2B2_PORT_MAP_DB() : m_interface(this) {}
    U2B2_PORT_MAP_DB(const U2B2_PORT_MAP_DB&) = delete;
    U2B2_PORT_MAP_DB& operator=(const U2B2_PORT_MAP_DB&) = delete;

    // The values of one type of a port, in the order they were added.
    U2B2_PORT_MAP_CONTAINER::RANGE get(const U2B2_LOGICAL_PORT& port, int type) const;
    void add(const U2B2_LOGICAL_PORT& port, const U2B2_PORT_MAP_VALUE& value) { m_ports[port].add(value); }
    void erase(const U2B2_LOGICAL_PORT& port) { m_ports.erase(port); }
    void clear() { m_ports.clear(); }
    std::size_t num_ports() const { return m_ports.size(); }
    const U2B2_PORT_MAP_INTERFACE& get_interface() const { return m_interface; }

private:
    std::unordered_map<U2B2_LOGICAL_PORT, U2B2_PORT_MAP_CONTAINER> m_ports;
    U2B2_PORT_MAP_CONTAINER m_no_values;
    U2B2_PORT_MAP_INTERFACE m_interface;
};
