/*
 * Builds and edits a hierarchical netlist in which nodes own their terms, and each sink sits on a
 * singly linked fanout list threaded through the sinks themselves. A black box holds a child
 * netlist; its pins exist as a term outside and a twin inside, tied by cross pointers that
 * get_source follows. Nets never cross a netlist boundary directly. Netlists below one top share
 * its id counter and id table, so a child must get its top before nodes are added to it.
 */
#include "cdb_atom_netlist.h"

#include <algorithm>

#include "msg.h"

static constexpr const char* SOURCE_PATH = "host/cdb_atom_netlist";
// The condition's text and the line of the check go into the report, so each use names itself. The
// do-while wrapper makes it a single statement, usable under an unbraced if.
#define CDB_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "CDB", SOURCE_PATH, __LINE__); \
    } while (0)

// ---------------------------------------------------------------- terms

CDB_ATOM_LOGICAL_PORT CDB_ATOM_ITERM::get_logical_port() const {
    return {m_node->get_id(), m_name, std::uint16_t(m_index)};
}

// Flat and raw modes return the direct driver, which may be a port of the same netlist. Other
// modes walk on: for a sink in a child fed by an input port, the port's oterm leads to the outside
// iterm and then to that term's driver in the parent. A boundary pin with no driver ends the walk
// with null.
CDB_ATOM_OTERM* CDB_ATOM_ITERM::get_source(int mode) const {
    CDB_ATOM_OTERM* source = m_source;
    if (mode == CDB_TRAVERSE_FLAT || mode == CDB_TRAVERSE_RAW) return source;
    // Cross boundaries until the source is a leaf oterm: into a black box through the
    // iterm that drives its output, out of a child netlist through the black-box input.
    while (source != nullptr) {
        const CDB_ATOM_ITERM* continued = nullptr;
        if (source->m_child_iterm != nullptr)
            continued = source->m_child_iterm;
        else if (source->m_parent_iterm != nullptr)
            continued = source->m_parent_iterm;
        if (continued == nullptr) return source;
        source = continued->m_source;
    }
    return nullptr;
}

CDB_ATOM_ITERM* CDB_ATOM_ITERM::get_next_fanout(int) const { return m_next_fanout; }

bool CDB_ATOM_ITERM::is_connected(bool) const { return m_source != nullptr; }

CDB_ATOM_LOGICAL_PORT CDB_ATOM_OTERM::get_logical_port() const {
    return {m_node->get_id(), m_name, std::uint16_t(m_index)};
}

std::string CDB_ATOM_OTERM::get_instance_name() const { return m_node->get_hierarchical_name(); }

std::string CDB_ATOM_OTERM::get_string_hpath() const {
    return m_node->get_hierarchical_name() + "|" + m_name.c_str();
}

int CDB_ATOM_OTERM::get_instance_name_id() const {
    return int(ZSYM(get_instance_name(), CDB_INSTANCE_NAME_NAMESPACE).id());
}

CDB_ATOM_ITERM* CDB_ATOM_OTERM::get_first_fanout(int mode) const {
    auto it = begin_iterm_fanout(mode);
    return it == end_iterm_fanout() ? nullptr : *it;
}

// The check compares against the leaf driver, but the disconnect cuts the sink's direct link in
// its own netlist. For a sink inside a black box that link is the one to the port, and the outer
// net stays as it was.
void CDB_ATOM_OTERM::delete_fanout(CDB_ATOM_ITERM* iterm, int connect_state) {
    CDB_REQUIRE(iterm != nullptr && connect_state == CDB_CONNECT_STATE_UNCONNECTED);
    CDB_REQUIRE(iterm->get_source(CDB_TRAVERSE_LEAVES) == this);
    iterm->get_my_node()->get_netlist()->disconnect(iterm);
}

// Goes through connect, so the sink must be in this term's netlist and loses its earlier source.
void CDB_ATOM_OTERM::insert_fanout(CDB_ATOM_ITERM* iterm) { m_node->get_netlist()->connect(this, iterm); }

CDB_ATOM_OTERM* cdb_hier_get_equivalent_oterm(const CDB_ATOM_ITERM* iterm) {
    return iterm == nullptr ? nullptr : iterm->m_child_oterm;
}

CDB_ATOM_ITERM* cdb_hier_get_equivalent_iterm(const CDB_ATOM_OTERM* oterm) {
    return oterm == nullptr ? nullptr : oterm->m_child_iterm;
}

// ---------------------------------------------------------------- nodes

CDB_ATOM_NODE::CDB_ATOM_NODE(CDB_ATOM_NETLIST* netlist, unsigned id, CDB_ATOM_KIND kind, std::string name)
    : m_netlist(netlist), m_id(id), m_kind(kind), m_name(std::move(name)) {}

// Slots of removed terms are null, and deleting null does nothing.
CDB_ATOM_NODE::~CDB_ATOM_NODE() {
    for (CDB_ATOM_ITERM* t : m_iterms) delete t;
    for (CDB_ATOM_OTERM* t : m_oterms) delete t;
}

// Prepends one black-box name per level up to the top: node ff in box b, itself inside box a,
// gives a|b|ff.
std::string CDB_ATOM_NODE::get_hierarchical_name() const {
    std::string name = m_name;
    for (const CDB_ATOM_BLACKBOX* bb = m_netlist->get_parent_blackbox(); bb != nullptr;
         bb = bb->get_netlist()->get_parent_blackbox())
        name = bb->get_name() + "|" + name;
    return name;
}

// The index counts just the terms of this type, since the decrement runs only after the type
// matches. With types 5, 7, 5, a request for type 5 and index 1 returns the third term. Too large
// an index gives null.
CDB_ATOM_ITERM* CDB_ATOM_NODE::get_input_term_by_type(int port_type, int index) const {
    for (CDB_ATOM_ITERM* t : m_iterms)
        if (t != nullptr && t->get_port_type() == port_type && index-- == 0) return t;
    return nullptr;
}

CDB_ATOM_OTERM* CDB_ATOM_NODE::get_output_term_by_type(int port_type, int index) const {
    for (CDB_ATOM_OTERM* t : m_oterms)
        if (t != nullptr && t->get_port_type() == port_type && index-- == 0) return t;
    return nullptr;
}

bool CDB_ATOM_NODE::is_modifiable() const { return m_modifiable && m_netlist->is_modifiable(); }

CDB_ATOM_BLACKBOX::CDB_ATOM_BLACKBOX(CDB_ATOM_NETLIST* netlist, unsigned id, std::string name)
    : CDB_ATOM_NODE(netlist, id, CDB_ATOM_KIND::BLACKBOX, std::move(name)) {}

CDB_ATOM_BLACKBOX::~CDB_ATOM_BLACKBOX() = default;

// A box gets one child at most. The child takes the parent's top, so ids stay unique through the
// hierarchy, and it takes the modifiable flag as it stands at this moment.
CDB_ATOM_NETLIST* CDB_ATOM_BLACKBOX::create_child_netlist() {
    CDB_REQUIRE(m_child == nullptr);
    m_child = std::make_unique<CDB_ATOM_NETLIST>();
    m_child->m_parent = this;
    m_child->m_top = get_netlist()->top();
    m_child->m_modifiable = get_netlist()->is_modifiable();
    return m_child.get();
}

// Directions flip at the boundary: the pin is a sink outside, but inside it drives the child's
// logic, so its twin is an oterm on a port node. Both pointers must be set, because walks go
// either way.
CDB_ATOM_ITERM* CDB_ATOM_BLACKBOX::add_port_input(int port_type, const std::string& name) {
    CDB_REQUIRE(m_child != nullptr);
    CDB_ATOM_ITERM* outside = get_netlist()->add_iterm(this, port_type, name);
    CDB_ATOM_NODE* port = m_child->add_node(CDB_ATOM_KIND::HIER_INPUT_PORT, name);
    CDB_ATOM_OTERM* inside = m_child->add_oterm(port, port_type, name);
    outside->m_child_oterm = inside;
    inside->m_parent_iterm = outside;
    return outside;
}

// Mirror of add_port_input: the outside oterm drives the parent's net, and the inside iterm
// collects the child's driver for it.
CDB_ATOM_OTERM* CDB_ATOM_BLACKBOX::add_port_output(int port_type, const std::string& name) {
    CDB_REQUIRE(m_child != nullptr);
    CDB_ATOM_OTERM* outside = get_netlist()->add_oterm(this, port_type, name);
    CDB_ATOM_NODE* port = m_child->add_node(CDB_ATOM_KIND::HIER_OUTPUT_PORT, name);
    CDB_ATOM_ITERM* inside = m_child->add_iterm(port, port_type, name);
    outside->m_child_iterm = inside;
    inside->m_parent_oterm = outside;
    return outside;
}

// ---------------------------------------------------------------- netlist

CDB_ATOM_NETLIST::CDB_ATOM_NETLIST(bool owns_nodes) : m_owns_nodes(owns_nodes) {}

CDB_ATOM_NETLIST::~CDB_ATOM_NETLIST() = default;

CDB_ATOM_NETLIST* CDB_ATOM_NETLIST::top() { return m_top; }

unsigned CDB_ATOM_NETLIST::next_id() { return m_top->m_next_id++; }

namespace {
// One counter for all netlists in the process; adding a node to any of them raises it, even where
// no location is involved.
std::uint64_t l_atom_placement_generation = 0;
}  // namespace

std::uint64_t cdb_atom_placement_generation() { return l_atom_placement_generation; }
void cdb_note_atom_placement_change() { ++l_atom_placement_generation; }

// The owning list sets the node's lifetime; the other lists hold plain pointers to it.
CDB_ATOM_NODE* CDB_ATOM_NETLIST::adopt(std::unique_ptr<CDB_ATOM_NODE> node) {
    CDB_REQUIRE(m_owns_nodes);
    cdb_note_atom_placement_change();
    CDB_ATOM_NODE* raw = node.get();
    m_owned.push_back(std::move(node));
    m_nodes.push_back(raw);
    if (raw->is_blackbox()) m_blackboxes.push_back(raw);
    std::vector<CDB_ATOM_NODE*>& by_id = m_top->m_by_id;
    // Ids come from the whole hierarchy, so gaps are normal: id 5 arriving at a table of 3 grows
    // it to 6, with 3 and 4 null until their nodes arrive.
    if (by_id.size() <= raw->get_id()) by_id.resize(raw->get_id() + 1, nullptr);
    by_id[raw->get_id()] = raw;
    return raw;
}

CDB_ATOM_NODE* CDB_ATOM_NETLIST::add_node(CDB_ATOM_KIND kind, std::string name) {
    CDB_REQUIRE(kind != CDB_ATOM_KIND::BLACKBOX);  // black boxes come from add_blackbox
    return adopt(std::unique_ptr<CDB_ATOM_NODE>(new CDB_ATOM_NODE(this, next_id(), kind, std::move(name))));
}

CDB_ATOM_BLACKBOX* CDB_ATOM_NETLIST::add_blackbox(std::string name) {
    return static_cast<CDB_ATOM_BLACKBOX*>(
        adopt(std::unique_ptr<CDB_ATOM_NODE>(new CDB_ATOM_BLACKBOX(this, next_id(), std::move(name)))));
}

// A borrowed node keeps its own netlist and id entry. Its terms must still be added through the
// netlist it belongs to, which add_iterm and add_oterm check.
void CDB_ATOM_NETLIST::add_borrowed_node(CDB_ATOM_NODE* node) {
    CDB_REQUIRE(!m_owns_nodes && node != nullptr);
    cdb_note_atom_placement_change();
    m_nodes.push_back(node);
    if (node->is_blackbox()) m_blackboxes.push_back(node);
}

CDB_ATOM_ITERM* CDB_ATOM_NETLIST::add_iterm(CDB_ATOM_NODE* node, int port_type, const std::string& name) {
    CDB_REQUIRE(node != nullptr && node->get_netlist() == this);
    auto* term = new CDB_ATOM_ITERM();
    term->m_node = node;
    // The index is the slot in the node's list. Removed slots stay in the list as null, so an
    // index is never handed out twice.
    term->m_index = int(node->m_iterms.size());
    term->m_port_type = port_type;
    term->m_name = ZSYM(name, CDB_ATOM_INPUT_PORT_NAMESPACE);
    node->m_iterms.push_back(term);
    return term;
}

CDB_ATOM_OTERM* CDB_ATOM_NETLIST::add_oterm(CDB_ATOM_NODE* node, int port_type, const std::string& name) {
    CDB_REQUIRE(node != nullptr && node->get_netlist() == this);
    auto* term = new CDB_ATOM_OTERM();
    term->m_node = node;
    term->m_index = int(node->m_oterms.size());
    term->m_port_type = port_type;
    term->m_name = ZSYM(name, CDB_ATOM_OUTPUT_PORT_NAMESPACE);
    node->m_oterms.push_back(term);
    return term;
}

void CDB_ATOM_NETLIST::connect(CDB_ATOM_OTERM* source, CDB_ATOM_ITERM* sink) {
    CDB_REQUIRE(source != nullptr && sink != nullptr);
    CDB_REQUIRE(source->get_my_node()->get_netlist() == sink->get_my_node()->get_netlist());
    // A sink has one source at most, so the old link goes first; otherwise overwriting
    // m_next_fanout would cut the old source's list. Reconnecting to the same source moves the
    // sink to the end.
    disconnect(sink);
    sink->m_source = source;
    sink->m_next_fanout = nullptr;
    if (source->m_last_fanout == nullptr)
        source->m_first_fanout = sink;
    else
        source->m_last_fanout->m_next_fanout = sink;
    source->m_last_fanout = sink;
    ++source->m_num_fanouts;
}

// Walks the list from its head to find the predecessor, so the cost grows with the fanout. An
// unconnected sink is left alone.
void CDB_ATOM_NETLIST::disconnect(CDB_ATOM_ITERM* sink) {
    CDB_REQUIRE(sink != nullptr);
    CDB_ATOM_OTERM* source = sink->m_source;
    if (source == nullptr) return;
    CDB_ATOM_ITERM* previous = nullptr;
    for (CDB_ATOM_ITERM* t = source->m_first_fanout; t != sink; t = t->m_next_fanout) {
        CDB_REQUIRE(t != nullptr);  // the sink is on its source's fanout list
        previous = t;
    }
    (previous == nullptr ? source->m_first_fanout : previous->m_next_fanout) = sink->m_next_fanout;
    // Removing c from a, b, c makes b the tail. Removing a sole sink leaves the tail null, which
    // connect takes to mean an empty list.
    if (source->m_last_fanout == sink) source->m_last_fanout = previous;
    --source->m_num_fanouts;
    sink->m_source = nullptr;
    sink->m_next_fanout = nullptr;
}

// Black-box pins and their twins are refused, because the other side would keep a pointer to a
// deleted term.
void CDB_ATOM_NETLIST::remove_iterm(CDB_ATOM_ITERM* iterm) {
    CDB_REQUIRE(iterm != nullptr && iterm->m_child_oterm == nullptr && iterm->m_parent_oterm == nullptr);
    disconnect(iterm);
    CDB_ATOM_NODE* node = iterm->get_my_node();
    // The slot is nulled, not erased, so the indexes stored in later terms still match their
    // places.
    node->m_iterms[std::size_t(iterm->get_index())] = nullptr;
    delete iterm;
}

// Takes sinks off the head until none is left, so each disconnect finds its sink at once and no
// sink keeps a pointer to the deleted source.
void CDB_ATOM_NETLIST::remove_oterm(CDB_ATOM_OTERM* oterm) {
    CDB_REQUIRE(oterm != nullptr && oterm->m_child_iterm == nullptr && oterm->m_parent_iterm == nullptr);
    while (oterm->m_first_fanout != nullptr) disconnect(oterm->m_first_fanout);
    CDB_ATOM_NODE* node = oterm->get_my_node();
    node->m_oterms[std::size_t(oterm->get_index())] = nullptr;
    delete oterm;
}

bool CDB_ATOM_NETLIST::is_hierarchy_node(const CDB_ATOM_NODE* node) const {
    return node != nullptr &&
           (node->get_kind() == CDB_ATOM_KIND::HIER_INPUT_PORT || node->get_kind() == CDB_ATOM_KIND::HIER_OUTPUT_PORT);
}

// Looks in the top's table, so a node at any level of the hierarchy is found from any netlist in
// it.
CDB_ATOM_NODE* CDB_ATOM_NETLIST::get_atom_by_id(unsigned id) const {
    const std::vector<CDB_ATOM_NODE*>& by_id = m_top->m_by_id;
    return id < by_id.size() ? by_id[id] : nullptr;
}

void CDB_ATOM_NETLIST::add_compiler_placed_region(int region_type, int id, const ZTL::BBOX<2, int>& box) {
    m_compiler_placed_regions.push_back({region_type, {id, box}});
}

// Returns copies in the order they were added; ids are not checked for repeats.
std::vector<CDB_COMPILER_PLACED_REGION> CDB_ATOM_NETLIST::get_compiler_placed_regions(int region_type) const {
    std::vector<CDB_COMPILER_PLACED_REGION> regions;
    for (const auto& [type, region] : m_compiler_placed_regions)
        if (type == region_type) regions.push_back(region);
    return regions;
}
