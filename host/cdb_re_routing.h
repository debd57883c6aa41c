#pragma once
// CDB_RE_ROUTING: the routing database of a chip or partition, a forest of
// routing trees per net. Each tree starts at a source and fans out through
// device routing elements to the input ports it drives.
//
// The library reads the record directly, so the layout is fixed: the forest
// (ZGL::FOREST<int,int>: node vector, first/last root, free-list head, free
// count), the port tables (`port_info`, `ports`, always of equal length), the
// terminal maps, the attached netlist, the connection marks and the pair
// overflow map. A node's entry is a device gid (bit 31 set), a port id (0 or
// more) or -1 (virtual node).
//
// Connection pairs stitch two trees: a connection leaf in one tree is paired
// with a connection root of another; seen through the pair, the root's children
// stand in the leaf's place. Both members are port nodes with their own port
// record; the partner lies at index + pair offset of that record, or, for the
// offset -32768, in the overflow map. This database keeps three rules that the
// navigation relies on: a connection root always has children, a connection
// root never has a connection among its children, and pairs are mutual.
//
// All edits go through CDB_RE_ROUTING_MODIFIER; the navigation lives in
// h/cdb_re_routing_sys.h (included at the end of this header).
#include <array>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cdb_atom_netlist.h"
#include "zgl_forest_sys.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_hash_lite_sys.h"
#include "ztl_tiny_vector_sys.h"

class DYGR_ROUTE_INFO;
class CDB_RE_ROUTING_MODIFIER;

// The pair offset that sends the partner lookup to the overflow map.
constexpr int16_t CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP = -32768;

// Per port id: the netlist port it stands for and the pair offset of a connection node.
struct CDB_RE_PORT_INFO {
    CDB_ATOM_LOGICAL_PORT logical_port;
    int16_t pair_offset;

    bool is_output_atom_port() const { return logical_port.symbol.get_namespace() == CDB_ATOM_OUTPUT_PORT_NAMESPACE; }
    bool is_input_atom_port() const { return logical_port.symbol.get_namespace() == CDB_ATOM_INPUT_PORT_NAMESPACE; }
};

// Per port id: the terminal, an output term for an output atom port, an input
// term for an input atom port.
union CDB_RE_PORT_TERM {
    const CDB_ATOM_OTERM* oterm;
    const CDB_ATOM_ITERM* iterm;
};

// Which hipi parts a text dump leaves out; the default leaves out nothing.
struct CDB_RE_ROUTING_HIPI_SKIP {
    bool skip_hipi_registers = false;
};

class CDB_RE_ROUTING;

// One ended edit transaction: its name and how many edit calls it made.
struct CDB_RE_TRANSACTION_RECORD {
    std::string name;
    int edits = 0;
    bool operator==(const CDB_RE_TRANSACTION_RECORD&) const = default;
};

// A handle on one forest node: its entry and the routing whose port tables it reads.
class CDB_RE_ROUTING_NODE {
public:
    CDB_RE_ROUTING_NODE(int entry, const CDB_RE_ROUTING* routing) : m_entry(entry), m_routing(routing) {}
    int get_entry() const { return m_entry; }
    bool is_routing_element() const { return m_entry < 0 && m_entry != -1; }
    bool is_virtual() const { return m_entry == -1; }
    bool is_port() const { return m_entry >= 0; }
    const CDB_ATOM_OTERM* get_oterm() const;
    const CDB_ATOM_ITERM* get_iterm() const;

private:
    int m_entry;
    const CDB_RE_ROUTING* m_routing;
};

class CDB_RE_ROUTING {
public:
    using FOREST = ZGL::FOREST<int, int>;
    using NODE_LIST = ZTL_TINY_VECTOR<int>;
    using OTERM_MAP = ZTL_HASH_LITE<const CDB_ATOM_OTERM*, int>;
    using ITERM_MAP = ZTL_HASH_LITE<const CDB_ATOM_ITERM*, NODE_LIST>;
    using PAIR_OVERFLOW_MAP = ZTL::DENSE_HASH_MAP<int, int>;

    explicit CDB_RE_ROUTING(const DYGR_ROUTE_INFO* route_info = nullptr, std::string name = "");
    CDB_RE_ROUTING(const CDB_RE_ROUTING& other);
    CDB_RE_ROUTING& operator=(const CDB_RE_ROUTING&) = delete;
    ~CDB_RE_ROUTING();

    // ---- the record the library reads ----
    FOREST m_forest;
    std::vector<CDB_RE_PORT_INFO> port_info;
    std::vector<CDB_RE_PORT_TERM> ports;
    OTERM_MAP m_oterm_map;
    ITERM_MAP m_iterm_map;
    const CDB_ATOM_NETLIST* m_atom_netlist = nullptr;
    std::vector<bool> m_connection_marks;
    PAIR_OVERFLOW_MAP m_pair_overflow;

    // ---- the routing library's own members ----
    std::string m_name;
    std::string m_partition_name;
    std::array<FOREST, 3> m_component_networks;
    bool m_component_networks_extracted = false;
    const DYGR_ROUTE_INFO* m_route_info = nullptr;
    std::vector<int> m_free_port_ids;
    std::vector<std::string> m_open_transactions;  // names of the live modifiers, innermost last
    std::vector<CDB_RE_TRANSACTION_RECORD> m_ended_transactions;  // in the order they ended
    // Every port node of each output term (a split register output may have several).
    std::unordered_map<const CDB_ATOM_OTERM*, std::vector<int>> m_oterm_sources;
    std::unique_ptr<std::mutex> m_mutex;

    // Every routing alive in the process, in creation order (the stitcher finds
    // the routing a view forest was made from among them).
    static const std::vector<const CDB_RE_ROUTING*>& get_live_routings();

    // ---- raw record access ----
    static bool is_routing_element(int entry) { return entry < 0 && entry != -1; }
    int get_node_count() const { return m_forest.size(); }
    bool is_free_slot(int n) const { return record(n).prev_sibling == ZGL::FREE_SLOT_MARK; }
    bool is_live(int n) const { return m_forest.is_live(n); }
    int get_entry(int n) const { return record(n).value; }
    CDB_RE_ROUTING_NODE get_node(int n) const { return CDB_RE_ROUTING_NODE(get_entry(n), this); }
    // -1 and indices beyond the marks are not connections (one unsigned compare covers both).
    bool is_connection(int n) const {
        return static_cast<size_t>(static_cast<unsigned>(n)) < m_connection_marks.size() && m_connection_marks[n];
    }
    int raw_parent(int n) const { return record(n).parent; }
    int raw_first_child(int n) const { return record(n).first_child; }
    int raw_last_child(int n) const { return record(n).last_child; }
    int raw_next_sibling(int n) const { return record(n).next_sibling; }
    int raw_prev_sibling(int n) const { return record(n).prev_sibling; }
    const DYGR_ROUTE_INFO* get_dygr_route_info() const { return m_route_info; }
    void set_dygr_route_info(const DYGR_ROUTE_INFO* route_info) { m_route_info = route_info; }
    const CDB_ATOM_NETLIST* get_atom_netlist() const { return m_atom_netlist; }

    // ---- navigation through connection pairs (h/cdb_re_routing_sys.h) ----
    int get_paired_node(int n) const;
    int get_parent(int n) const;
    int get_first_child(int n) const;
    int get_last_child(int n) const;
    int get_next_sibling(int n) const;
    int get_prev_sibling(int n) const;
    int get_next_after_subtree(int n) const;
    int get_depth(int n) const;
    int get_common_ancestor(int a, int b) const;
    int first_leaf(int n) const;
    int postorder_next(int n) const;

    struct PREORDER_ITER;
    struct POSTORDER_ITER;
    struct LEAF_ITER;
    struct NODE_ITER;
    struct SIBLING_ITER;
    template <class IT>
    struct RANGE {
        IT first, last;
        IT begin() const { return first; }
        IT end() const { return last; }
    };
    PREORDER_ITER begin_preorder() const;
    PREORDER_ITER end_preorder() const;
    PREORDER_ITER preorder_at(int n) const;
    POSTORDER_ITER begin_postorder() const;
    POSTORDER_ITER postorder_at(int n) const;
    POSTORDER_ITER end_postorder() const;
    LEAF_ITER begin_leaves(int root) const;
    LEAF_ITER end_leaves() const;
    NODE_ITER begin_nodes() const;
    NODE_ITER end_nodes() const;
    RANGE<NODE_ITER> nodes() const;
    SIBLING_ITER begin_children(int n) const;
    SIBLING_ITER end_children() const;
    RANGE<SIBLING_ITER> children(int n) const;

    // ---- terminal lookups (need the attached netlist) ----
    int get_oterm_node(const CDB_ATOM_OTERM* oterm) const;
    const NODE_LIST& find_iterm_nodes(const CDB_ATOM_ITERM* iterm, const CDB_ATOM_LOGICAL_PORT& port) const;
    const NODE_LIST& lookup_iterm_nodes(const CDB_ATOM_ITERM* iterm) const;
    int get_iterm_node(const CDB_ATOM_ITERM* iterm) const;
    const NODE_LIST& get_iterm_nodes(const CDB_ATOM_ITERM* iterm) const;

    // ---- routing library operations ----
    // The traversal mode is accepted for the host's interface; terms are looked up by pointer.
    void attach_atom_netlist(const CDB_ATOM_NETLIST* netlist, CDB_TRAVERSE traverse_mode = CDB_TRAVERSE_LEAVES);
    // Fills the three component networks: the forest of every device element
    // of the routing, then (with a route info) its clock-graph and core-graph
    // views; without a route info the last two stay empty.
    void extract_component_networks();
    void free_component_networks();
    const std::array<FOREST, 3>& get_component_networks() const { return m_component_networks; }
    // One line per live node in pre-order (connection nodes shown with their
    // partner), indented by depth.
    void debug_dump(std::ostream& os, CDB_RE_ROUTING_HIPI_SKIP skip = {}) const;
    // The first violated rule of the record, or "" when the record is sound:
    // links agree, the free list holds exactly the free slots, the port tables
    // and terminal maps match the nodes, and connection pairs keep their rules.
    std::string check_invariants() const;

private:
    friend class CDB_RE_ROUTING_MODIFIER;
    // A node index from outside the node vector is an internal error, not a read out of range.
    const FOREST::NODE& record(int n) const {
        LCHIP_REQUIRE_AT(static_cast<size_t>(static_cast<unsigned>(n)) < m_forest.nodes.size(), "h/cdb_re_routing_sys");
        return m_forest.nodes[n];
    }
    int parent_through_pair(int p) const;
    int first_child_through_pair(int c) const;
    int last_child_through_pair(int c) const;
    int next_sibling_through_pair(int n) const;
    int prev_sibling_through_pair(int n) const;
    NODE_LIST m_empty_node_list;
};

#include "cdb_re_routing_sys.h"
#include "cdb_re_routing_detail_sys.h"
