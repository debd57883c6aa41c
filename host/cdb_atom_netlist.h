#pragma once
// The atom netlist database: netlists of atom nodes with input terms (ITERM) and
// output terms (OTERM). An oterm's fanout is a singly linked list of the iterms
// it drives (in connection order). A node keeps its terms in small vectors of
// pointers; a removed term leaves a null slot.
//
// Hierarchy: a black box (CDB_ATOM_BLACKBOX) may own a child netlist. Each
// black-box input term continues inside the child at the oterm of a hierarchy
// input-port node (cdb_hier_get_equivalent_oterm); each black-box output term is
// driven, inside the child, by the iterm of a hierarchy output-port node
// (cdb_hier_get_equivalent_iterm). Hierarchy port nodes are the netlist's
// "hierarchy nodes". get_source(1) sees through both kinds of boundary.
//
// Flags: a node or term may carry the netlist's flag (a node or connection hidden
// from ordinary walks); walks skip flagged items unless asked to include them.
// Node ids are unique within a top netlist and its child netlists.
// The iterators (h/cdb_atom_netlist_sys.h, h/cdb_atom_oterm_sys.h) are included at the end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/range/iterator_range.hpp>

#include "element_enums.h"
#include "hdb_instance_name.h"
#include "ztl_bbox_sys.h"
#include "zsym.h"
#include "ztl_small_vector_sys.h"

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_ATOM_BLACKBOX;
class CDB_ATOM_ITERM;
class CDB_ATOM_OTERM;
template <int N>
class CDB_ATOM_ITERATOR;
template <int N>
class CDB_ATOM_FANOUT_ITERATOR;
class CDB_ATOM_VALID_ITERM_CONST_ITER;
class CDB_ATOM_VALID_OTERM_CONST_ITER;

// 0 flat, 1 leaf atoms / leaf terms through hierarchy, 2 through hierarchy with
// boundaries visited after their contents, 3 raw.
enum CDB_TRAVERSE : int {
    CDB_TRAVERSE_FLAT = 0,
    CDB_TRAVERSE_LEAVES = 1,
    CDB_TRAVERSE_POSTORDER = 2,
    CDB_TRAVERSE_RAW = 3,
};

// ZSYM namespaces of term port names.
inline constexpr int CDB_ATOM_INPUT_PORT_NAMESPACE = 8;
inline constexpr int CDB_ATOM_OUTPUT_PORT_NAMESPACE = 9;
inline constexpr unsigned CDB_ATOM_UNPLACED = 0xFFFFFFFFu;
// ZSYM namespace of instance names (CDB_ATOM_OTERM::get_instance_name_id).
inline constexpr int CDB_INSTANCE_NAME_NAMESPACE = 10;
// The state CDB_ATOM_OTERM::delete_fanout leaves the input term in (the only one the stand-in knows).
inline constexpr int CDB_CONNECT_STATE_UNCONNECTED = 2;

// A term's identity as ports see it: its node's id, its port name (namespace 8
// for inputs, 9 for outputs) and its index on the node.
struct CDB_ATOM_LOGICAL_PORT {
    std::uint32_t id = 0;
    ZSYM symbol;
    std::uint16_t index = 0;
    friend bool operator==(const CDB_ATOM_LOGICAL_PORT& a, const CDB_ATOM_LOGICAL_PORT& b) {
        return a.id == b.id && a.symbol == b.symbol && a.index == b.index;
    }
};

template <>
struct std::hash<CDB_ATOM_LOGICAL_PORT> {
    std::size_t operator()(const CDB_ATOM_LOGICAL_PORT& p) const noexcept {
        return (std::size_t(p.id) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(p.symbol.id()) << 16) ^ p.index;
    }
};

// What an atom is. The first eight answer the eight kind queries.
enum class CDB_ATOM_KIND {
    LUT_CELL,
    LAB_CELL,
    LAB_FF,
    DSP_MAC,
    DSP_FP,
    DSP_MULT,
    RAM,
    MLAB,
    IO,
    CLOCK_BUFFER,
    CLOCK_GATE,
    OTHER,
    HIER_INPUT_PORT,   // inside a child netlist: continues a black-box input
    HIER_OUTPUT_PORT,  // inside a child netlist: drives a black-box output
    BLACKBOX,
};

// Attributes the atom utilities answer from (hipi marking, periphery, LUT inputs).
struct CDB_ATOM_TRAITS {
    bool hipi_marked_reg = false;
    bool must_be_in_periphery = false;
    bool periphery_ff = false;
    bool depop_ff_candidate = false;
    bool sector_level_clock_gate = false;
    // The two node kinds whose inputs are never clock destinations: atoms of the
    // clock network itself and atoms that only feed a clock through.
    bool clock_network_atom = false;
    bool clock_feedthrough_atom = false;
    // The register's clear input acts synchronously (CUT_ATOM_UTIL::is_clear_iterm_sclear).
    bool sclear = false;
    // A LAB flip-flop that is an ALM flip-flop (atom type 392).
    bool alm_ff = false;
    int num_lut_inputs = 0;
    // Region constraint: the boxes the atom may be placed in; empty when unconstrained.
    ZTL_SMALL_VECTOR<ZTL::BBOX<2, short>> region_constraint;
};

class CDB_ATOM_ITERM {
public:
    CDB_ATOM_NODE* get_my_node() const { return m_node; }
    int get_index() const { return m_index; }
    int get_port_type() const { return m_port_type; }
    ZSYM get_port_name() const { return m_name; }
    CDB_ATOM_LOGICAL_PORT get_logical_port() const;
    // The driving oterm: raw (modes 0, 3) or seen through black-box boundaries (1, 2).
    CDB_ATOM_OTERM* get_source(int mode = CDB_TRAVERSE_FLAT) const;
    // The next term of the source's raw fanout list (every mode walks the raw list here).
    CDB_ATOM_ITERM* get_next_fanout(int mode = CDB_TRAVERSE_RAW) const;
    bool is_connected(bool include_virtual = false) const;
    bool is_global() const { return m_global; }
    bool is_inverted() const { return m_inverted; }
    bool is_used_as(int port_type) const { return m_port_type == port_type; }
    bool is_flagged() const { return m_flagged; }
    void set_global(bool on) { m_global = on; }
    void set_inverted(bool on) { m_inverted = on; }
    void set_flagged(bool on) { m_flagged = on; }

private:
    friend class CDB_ATOM_NETLIST;
    friend class CDB_ATOM_BLACKBOX;
    friend class CDB_ATOM_NODE;
    friend CDB_ATOM_OTERM* cdb_hier_get_equivalent_oterm(const CDB_ATOM_ITERM* iterm);
    CDB_ATOM_NODE* m_node = nullptr;
    int m_index = 0;
    int m_port_type = DB_PORT_NONE;
    ZSYM m_name;
    CDB_ATOM_OTERM* m_source = nullptr;
    CDB_ATOM_ITERM* m_next_fanout = nullptr;
    CDB_ATOM_OTERM* m_child_oterm = nullptr;   // black-box input: continues inside the child
    CDB_ATOM_OTERM* m_parent_oterm = nullptr;  // hierarchy output port: the black-box oterm it drives
    bool m_global = false, m_inverted = false, m_flagged = false;
};

class CDB_ATOM_OTERM {
public:
    CDB_ATOM_NODE* get_my_node() const { return m_node; }
    int get_index() const { return m_index; }
    int get_port_type() const { return m_port_type; }
    ZSYM get_port_name() const { return m_name; }
    CDB_ATOM_LOGICAL_PORT get_logical_port() const;
    std::string get_instance_name() const;
    // The term's hierarchical path: the node's hierarchical name, '|' and the port name.
    std::string get_string_hpath() const;
    // The id of the instance name (its interned symbol's id), unique per name.
    int get_instance_name_id() const;
    std::size_t get_num_raw_fanouts() const { return m_num_fanouts; }
    // The raw fanout list: from the first term along get_next_fanout to null.
    CDB_ATOM_ITERM* begin_raw_iterm_fanout() const { return m_first_fanout; }
    CDB_ATOM_ITERM* end_raw_iterm_fanout() const { return nullptr; }
    // Hierarchical fanout (h/cdb_atom_oterm_sys.h).
    CDB_ATOM_FANOUT_ITERATOR<0> begin_iterm_fanout(int mode, bool include_flagged = false) const;
    CDB_ATOM_FANOUT_ITERATOR<0> end_iterm_fanout() const;
    boost::iterator_range<CDB_ATOM_FANOUT_ITERATOR<0>> fanout(int mode, bool include_flagged = false) const;
    // The first term of the hierarchical fanout in a mode, or null.
    CDB_ATOM_ITERM* get_first_fanout(int mode) const;
    // Whether the hierarchical fanout in a mode has a term.
    bool has_fanout(int mode) const { return get_first_fanout(mode) != nullptr; }
    // Connectivity edits of the term's own netlist: delete_fanout takes a term that this
    // term drives (seen through hierarchy) off its source, leaving it in `connect_state`
    // (CDB_CONNECT_STATE_UNCONNECTED); insert_fanout connects a term of the same netlist
    // at the end of this term's fanout. Anything else is an internal error.
    void delete_fanout(CDB_ATOM_ITERM* iterm, int connect_state);
    void insert_fanout(CDB_ATOM_ITERM* iterm);

private:
    friend class CDB_ATOM_NETLIST;
    friend class CDB_ATOM_BLACKBOX;
    friend class CDB_ATOM_NODE;
    friend class CDB_ATOM_ITERM;
    friend CDB_ATOM_ITERM* cdb_hier_get_equivalent_iterm(const CDB_ATOM_OTERM* oterm);
    CDB_ATOM_NODE* m_node = nullptr;
    int m_index = 0;
    int m_port_type = DB_PORT_NONE;
    ZSYM m_name;
    CDB_ATOM_ITERM* m_first_fanout = nullptr;
    CDB_ATOM_ITERM* m_last_fanout = nullptr;
    std::size_t m_num_fanouts = 0;
    CDB_ATOM_ITERM* m_child_iterm = nullptr;   // black-box output: driven inside the child by this iterm
    CDB_ATOM_ITERM* m_parent_iterm = nullptr;  // hierarchy input port: the black-box iterm it continues
};

class CDB_ATOM_NODE {
public:
    using ITERM_LIST = ZTL_SMALL_VECTOR<CDB_ATOM_ITERM*>;
    using OTERM_LIST = ZTL_SMALL_VECTOR<CDB_ATOM_OTERM*>;

    CDB_ATOM_NODE(const CDB_ATOM_NODE&) = delete;
    CDB_ATOM_NODE& operator=(const CDB_ATOM_NODE&) = delete;
    virtual ~CDB_ATOM_NODE();

    unsigned get_id() const { return m_id; }
    const std::string& get_name() const { return m_name; }
    // Names of the enclosing black boxes and the node's, joined by '|'.
    std::string get_hierarchical_name() const;
    // The node's instance name in the design hierarchy.
    HDB_INSTANCE_NAME get_instance_name() const { return HDB_INSTANCE_NAME(get_hierarchical_name()); }
    CDB_ATOM_NETLIST* get_netlist() const { return m_netlist; }
    CDB_ATOM_KIND get_kind() const { return m_kind; }

    // The eight kind queries.
    bool is_lut_cell() const { return m_kind == CDB_ATOM_KIND::LUT_CELL; }
    bool is_lab_cell() const { return m_kind == CDB_ATOM_KIND::LAB_CELL; }
    bool is_lab_ff() const { return m_kind == CDB_ATOM_KIND::LAB_FF; }
    bool is_dsp_mac() const { return m_kind == CDB_ATOM_KIND::DSP_MAC; }
    bool is_dsp_fp() const { return m_kind == CDB_ATOM_KIND::DSP_FP; }
    bool is_dsp_mult() const { return m_kind == CDB_ATOM_KIND::DSP_MULT; }
    bool is_ram() const { return m_kind == CDB_ATOM_KIND::RAM; }
    bool is_mlab() const { return m_kind == CDB_ATOM_KIND::MLAB; }
    bool is_dsp() const { return is_dsp_mac() || is_dsp_fp() || is_dsp_mult(); }
    bool is_clock_gate() const { return m_kind == CDB_ATOM_KIND::CLOCK_GATE; }
    bool is_blackbox() const { return m_kind == CDB_ATOM_KIND::BLACKBOX; }
    bool is_clock_network_atom() const { return m_traits.clock_network_atom; }
    bool is_clock_feedthrough_atom() const { return m_traits.clock_feedthrough_atom; }
    // The atom-type query (DB_ATOM_TYPE): 1850 for a clock gate, 392 for a LAB flip-flop
    // whose trait says it is an ALM flip-flop.
    int get_atom_type() const {
        if (is_clock_gate()) return DB_ATOM_TYPE_CLOCK_GATE;
        return is_lab_ff() && m_traits.alm_ff ? DB_ATOM_TYPE_ALM_FF : DB_ATOM_TYPE_NONE;
    }

    // Term slots (null for removed terms).
    const ITERM_LIST& get_iterm_list() const { return m_iterms; }
    const OTERM_LIST& get_oterm_list() const { return m_oterms; }
    CDB_ATOM_ITERM* get_iterm(std::size_t i) const { return i < m_iterms.size() ? m_iterms[i] : nullptr; }
    CDB_ATOM_OTERM* get_oterm(std::size_t i) const { return i < m_oterms.size() ? m_oterms[i] : nullptr; }
    // The index-th term of a port type, or null.
    CDB_ATOM_ITERM* get_input_term_by_type(int port_type, int index = 0) const;
    CDB_ATOM_OTERM* get_output_term_by_type(int port_type, int index = 0) const;
    // The valid (non-null) terms in slot order (h/cdb_atom_netlist_sys.h).
    boost::iterator_range<CDB_ATOM_VALID_ITERM_CONST_ITER> iterms() const;
    boost::iterator_range<CDB_ATOM_VALID_OTERM_CONST_ITER> oterms() const;

    // CDB_ATOM_UNPLACED, a placement-block index (< 0x80000000), or a hipi site's routing gid.
    unsigned get_location_index() const { return m_location_index; }
    void set_location_index(unsigned index) { m_location_index = index; }
    // Modifiable unless the node or its netlist is locked.
    bool is_modifiable() const;
    void set_modifiable(bool on) { m_modifiable = on; }
    bool is_flagged() const { return m_flagged; }
    void set_flagged(bool on) { m_flagged = on; }
    const CDB_ATOM_TRAITS& traits() const { return m_traits; }
    CDB_ATOM_TRAITS& traits() { return m_traits; }

protected:
    CDB_ATOM_NODE(CDB_ATOM_NETLIST* netlist, unsigned id, CDB_ATOM_KIND kind, std::string name);

private:
    friend class CDB_ATOM_NETLIST;
    friend class CDB_ATOM_BLACKBOX;
    CDB_ATOM_NETLIST* m_netlist;
    unsigned m_id;
    CDB_ATOM_KIND m_kind;
    std::string m_name;
    ITERM_LIST m_iterms;
    OTERM_LIST m_oterms;
    unsigned m_location_index = CDB_ATOM_UNPLACED;
    bool m_modifiable = true;
    bool m_flagged = false;
    CDB_ATOM_TRAITS m_traits;
};

// A black box: a node whose contents, when it has any, are a child netlist.
class CDB_ATOM_BLACKBOX : public CDB_ATOM_NODE {
public:
    ~CDB_ATOM_BLACKBOX() override;
    CDB_ATOM_NETLIST* get_child_netlist() const { return m_child.get(); }
    // Creates the (empty) child netlist; once per black box.
    CDB_ATOM_NETLIST* create_child_netlist();
    // A black-box input and, inside the child, the hierarchy input-port node that continues it.
    CDB_ATOM_ITERM* add_port_input(int port_type, const std::string& name);
    // A black-box output and, inside the child, the hierarchy output-port node that drives it.
    CDB_ATOM_OTERM* add_port_output(int port_type, const std::string& name);

private:
    friend class CDB_ATOM_NETLIST;
    CDB_ATOM_BLACKBOX(CDB_ATOM_NETLIST* netlist, unsigned id, std::string name);
    std::unique_ptr<CDB_ATOM_NETLIST> m_child;
};

// A region the compiler placed an instance in: the instance name id it belongs to and its box.
struct CDB_COMPILER_PLACED_REGION {
    int id = -1;
    ZTL::BBOX<2, int> box;
};

class CDB_ATOM_NETLIST {
public:
    using NODE_LIST = std::vector<CDB_ATOM_NODE*>;
    using NODE_LIST_ITERATOR = NODE_LIST::const_iterator;

    // A netlist owns its nodes; a borrowing netlist only lists nodes of other netlists.
    explicit CDB_ATOM_NETLIST(bool owns_nodes = true);
    CDB_ATOM_NETLIST(const CDB_ATOM_NETLIST&) = delete;
    CDB_ATOM_NETLIST& operator=(const CDB_ATOM_NETLIST&) = delete;
    ~CDB_ATOM_NETLIST();

    // Building.
    CDB_ATOM_NODE* add_node(CDB_ATOM_KIND kind, std::string name);
    CDB_ATOM_BLACKBOX* add_blackbox(std::string name);
    void add_borrowed_node(CDB_ATOM_NODE* node);  // borrowing netlists only
    CDB_ATOM_ITERM* add_iterm(CDB_ATOM_NODE* node, int port_type, const std::string& name);
    CDB_ATOM_OTERM* add_oterm(CDB_ATOM_NODE* node, int port_type, const std::string& name);
    // Connects an iterm (disconnecting it first) at the end of the oterm's fanout.
    void connect(CDB_ATOM_OTERM* source, CDB_ATOM_ITERM* sink);
    void disconnect(CDB_ATOM_ITERM* sink);
    // Removes a term (disconnecting it); its slot stays, null.
    void remove_iterm(CDB_ATOM_ITERM* iterm);
    void remove_oterm(CDB_ATOM_OTERM* oterm);
    void set_modifiable(bool on) { m_modifiable = on; }

    // Queries.
    bool is_modifiable() const { return m_modifiable; }
    std::size_t get_num_nodes() const { return m_nodes.size(); }
    NODE_LIST_ITERATOR begin_raw_node_list() const { return m_nodes.begin(); }
    NODE_LIST_ITERATOR end_raw_node_list() const { return m_nodes.end(); }
    NODE_LIST_ITERATOR begin_blackboxes() const { return m_blackboxes.begin(); }
    NODE_LIST_ITERATOR end_blackboxes() const { return m_blackboxes.end(); }
    // The hierarchy node test: hierarchy port nodes inside child netlists.
    bool is_hierarchy_node(const CDB_ATOM_NODE* node) const;
    CDB_ATOM_BLACKBOX* get_parent_blackbox() const { return m_parent; }
    // The node of an id anywhere below this netlist's top netlist, or null.
    CDB_ATOM_NODE* get_atom_by_id(unsigned id) const;

    // Compiler-placed regions of this netlist, per region type in the order added.
    void add_compiler_placed_region(int region_type, int id, const ZTL::BBOX<2, int>& box);
    std::vector<CDB_COMPILER_PLACED_REGION> get_compiler_placed_regions(int region_type) const;

    // Hierarchical atom walks (h/cdb_atom_netlist_sys.h).
    // Modes are CDB_TRAVERSE values (an int is accepted, as callers pass 0-3).
    boost::iterator_range<CDB_ATOM_ITERATOR<0>> nodes(int mode, bool include_flagged = false,
                                                      bool use_blackbox_list = false);
    boost::iterator_range<CDB_ATOM_ITERATOR<1>> nodes(int mode, bool include_flagged = false,
                                                      bool use_blackbox_list = false) const;

private:
    friend class CDB_ATOM_BLACKBOX;
    CDB_ATOM_NETLIST* top();
    unsigned next_id();
    CDB_ATOM_NODE* adopt(std::unique_ptr<CDB_ATOM_NODE> node);

    bool m_owns_nodes;
    bool m_modifiable = true;
    CDB_ATOM_BLACKBOX* m_parent = nullptr;
    CDB_ATOM_NETLIST* m_top = this;
    unsigned m_next_id = 0;
    std::vector<std::unique_ptr<CDB_ATOM_NODE>> m_owned;
    NODE_LIST m_nodes;
    NODE_LIST m_blackboxes;
    std::vector<CDB_ATOM_NODE*> m_by_id;  // top netlist: every node of the hierarchy by id
    std::vector<std::pair<int, CDB_COMPILER_PLACED_REGION>> m_compiler_placed_regions;  // (type, region)
};

// The oterm inside a child netlist that continues a black-box input term, or null.
CDB_ATOM_OTERM* cdb_hier_get_equivalent_oterm(const CDB_ATOM_ITERM* iterm);
// The iterm inside a child netlist that drives a black-box output term, or null.
CDB_ATOM_ITERM* cdb_hier_get_equivalent_iterm(const CDB_ATOM_OTERM* oterm);

#include "cdb_atom_netlist_sys.h"
#include "cdb_atom_oterm_sys.h"
