// Header kind: inline half of host classes (included by their host header).
#pragma once
// Hierarchical atom iterator and the valid-term iterators of one node.
//
// CDB_ATOM_ITERATOR<N> (N = 0 non-const, 1 const) walks a netlist's node list (or,
// with the black-box-list flag on a netlist that is not modifiable, its black-box
// list) and, in modes 1 and 2, every child netlist of the black boxes it meets:
// entering a child pushes the black box's position, leaving it pops back there.
//   mode 0: the list only; mode 3: raw, no filtering at all;
//   mode 1: leaf atoms; a black box with contents is not itself visited, nor are
//           hierarchy nodes inside child netlists;
//   mode 2: everything, each black box after its contents.
// Flagged atoms are skipped unless the include-flagged flag is set (not in mode 3).
// A walk ends when the top-level list is exhausted with an empty stack; a range's
// first position is the first stop from the list's start.
#include <iterator>
#include <type_traits>
#include <vector>

#include "cdb_atom_netlist.h"
#include "lchip_internal_error.h"

inline constexpr const char* CDB_ATOM_NETLIST_SYS_PATH = "h/cdb_atom_netlist_sys";

// The hierarchy walks' checks of a corrupt hierarchy report fixed line numbers.
inline void cdb_atom_walk_require(bool ok, const char* condition, const char* path, int line) {
    if (!ok) MSG_INTERNAL_ERROR::report(condition, "LCHIP", path, line);
}

template <int N>
class CDB_ATOM_ITERATOR {
public:
    using NODE = std::conditional_t<N == 0, CDB_ATOM_NODE, const CDB_ATOM_NODE>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = NODE*;
    using difference_type = std::ptrdiff_t;
    using pointer = NODE**;
    using reference = NODE*;

    struct POSITION {
        CDB_ATOM_NETLIST::NODE_LIST_ITERATOR it;
        const CDB_ATOM_NETLIST* netlist;
        bool operator==(const POSITION&) const = default;
    };

    CDB_ATOM_ITERATOR() = default;
    CDB_ATOM_ITERATOR(const CDB_ATOM_NETLIST* netlist, CDB_ATOM_NETLIST::NODE_LIST_ITERATOR it, CDB_TRAVERSE mode,
                      bool use_blackbox_list, bool include_flagged)
        : m_current{it, netlist}, m_mode(mode), m_use_blackbox_list(use_blackbox_list),
          m_include_flagged(include_flagged) {}

    // The first stop of a walk over `netlist`.
    static CDB_ATOM_ITERATOR begin_of(const CDB_ATOM_NETLIST* netlist, CDB_TRAVERSE mode, bool use_blackbox_list,
                                      bool include_flagged) {
        CDB_ATOM_ITERATOR i(netlist, CDB_ATOM_ITERATOR::list_begin(netlist, use_blackbox_list), mode,
                            use_blackbox_list, include_flagged);
        i.descend_or_pop();
        if (!i.is_stop()) ++i;
        return i;
    }
    static CDB_ATOM_ITERATOR end_of(const CDB_ATOM_NETLIST* netlist, CDB_TRAVERSE mode, bool use_blackbox_list,
                                    bool include_flagged) {
        return CDB_ATOM_ITERATOR(netlist, CDB_ATOM_ITERATOR::list_end(netlist, use_blackbox_list), mode,
                                 use_blackbox_list, include_flagged);
    }

    NODE* operator*() const { return *m_current.it; }

    CDB_ATOM_ITERATOR& operator++() {
        do {
            ++m_current.it;
            descend_or_pop();
        } while (!is_stop());
        return *this;
    }
    CDB_ATOM_ITERATOR operator++(int) {
        CDB_ATOM_ITERATOR old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CDB_ATOM_ITERATOR& other) const {
        return m_current == other.m_current && m_stack.size() == other.m_stack.size();
    }

    // The end of the list the iterator walks in `netlist`.
    CDB_ATOM_NETLIST::NODE_LIST_ITERATOR get_atom_iterator_end(const CDB_ATOM_NETLIST* netlist) const {
        return list_end(netlist, m_use_blackbox_list);
    }
    std::size_t depth() const { return m_stack.size(); }

private:
    static bool walks_blackbox_list(const CDB_ATOM_NETLIST* netlist, bool use_blackbox_list) {
        return use_blackbox_list && !netlist->is_modifiable();
    }
    static CDB_ATOM_NETLIST::NODE_LIST_ITERATOR list_begin(const CDB_ATOM_NETLIST* netlist, bool use_blackbox_list) {
        return walks_blackbox_list(netlist, use_blackbox_list) ? netlist->begin_blackboxes()
                                                               : netlist->begin_raw_node_list();
    }
    static CDB_ATOM_NETLIST::NODE_LIST_ITERATOR list_end(const CDB_ATOM_NETLIST* netlist, bool use_blackbox_list) {
        return walks_blackbox_list(netlist, use_blackbox_list) ? netlist->end_blackboxes()
                                                               : netlist->end_raw_node_list();
    }
    static const CDB_ATOM_NETLIST* child_of(const CDB_ATOM_NODE* atom) {
        return atom->is_blackbox() ? static_cast<const CDB_ATOM_BLACKBOX*>(atom)->get_child_netlist() : nullptr;
    }

    void descend_or_pop() {
        if (m_mode == CDB_TRAVERSE_FLAT || m_mode == CDB_TRAVERSE_RAW) return;
        if (m_current.it != get_atom_iterator_end(m_current.netlist)) {
            for (;;) {
                const CDB_ATOM_NODE* atom = *m_current.it;
                cdb_atom_walk_require(atom != nullptr, "atom", CDB_ATOM_NETLIST_SYS_PATH, 811);
                const CDB_ATOM_NETLIST* child = child_of(atom);
                if (child == nullptr || child->get_num_nodes() == 0) return;
                if (list_begin(child, m_use_blackbox_list) == get_atom_iterator_end(child)) return;
                m_stack.push_back(m_current);
                m_current = {list_begin(child, m_use_blackbox_list), child};
            }
        }
        if (m_stack.empty()) return;
        cdb_atom_walk_require(m_current.it == get_atom_iterator_end(m_current.netlist),
                              "m_current.it == get_atom_iterator_end(m_current.netlist)", CDB_ATOM_NETLIST_SYS_PATH, 851);
        cdb_atom_walk_require(!m_stack.empty(), "!m_stack.empty()", CDB_ATOM_NETLIST_SYS_PATH, 852);
        m_current = m_stack.back();
        m_stack.pop_back();
        cdb_atom_walk_require(m_current.it != get_atom_iterator_end(m_current.netlist),
                              "m_current.it != get_atom_iterator_end(m_current.netlist)", CDB_ATOM_NETLIST_SYS_PATH, 855);
    }

    // Whether the walk stops at the current position.
    bool is_stop() const {
        if (m_mode == CDB_TRAVERSE_RAW) return true;
        if (m_current.it == get_atom_iterator_end(m_current.netlist)) return m_stack.empty();
        const CDB_ATOM_NODE* atom = *m_current.it;
        cdb_atom_walk_require(atom != nullptr, "atom", CDB_ATOM_NETLIST_SYS_PATH, 811);
        if (!m_include_flagged && atom->is_flagged()) return false;
        if (m_mode != CDB_TRAVERSE_LEAVES) return true;
        if (atom->is_blackbox()) {
            const CDB_ATOM_NETLIST* child = child_of(atom);
            return child == nullptr || child->get_num_nodes() == 0;
        }
        if (m_current.netlist->is_hierarchy_node(atom)) return m_stack.empty();
        return true;
    }

    POSITION m_current{};
    std::vector<POSITION> m_stack;
    CDB_TRAVERSE m_mode = CDB_TRAVERSE_FLAT;
    bool m_use_blackbox_list = false;
    bool m_include_flagged = false;
};

// A traverse mode outside 0-3 is refused rather than walked as some other mode.
inline CDB_TRAVERSE cdb_checked_traverse_mode(int mode, const char* path) {
    LCHIP_REQUIRE_AT(mode >= CDB_TRAVERSE_FLAT && mode <= CDB_TRAVERSE_RAW, path);
    return CDB_TRAVERSE(mode);
}

inline boost::iterator_range<CDB_ATOM_ITERATOR<0>> CDB_ATOM_NETLIST::nodes(int mode, bool include_flagged,
                                                                           bool use_blackbox_list) {
    const CDB_TRAVERSE m = cdb_checked_traverse_mode(mode, CDB_ATOM_NETLIST_SYS_PATH);
    return {CDB_ATOM_ITERATOR<0>::begin_of(this, m, use_blackbox_list, include_flagged),
            CDB_ATOM_ITERATOR<0>::end_of(this, m, use_blackbox_list, include_flagged)};
}

inline boost::iterator_range<CDB_ATOM_ITERATOR<1>> CDB_ATOM_NETLIST::nodes(int mode, bool include_flagged,
                                                                           bool use_blackbox_list) const {
    const CDB_TRAVERSE m = cdb_checked_traverse_mode(mode, CDB_ATOM_NETLIST_SYS_PATH);
    return {CDB_ATOM_ITERATOR<1>::begin_of(this, m, use_blackbox_list, include_flagged),
            CDB_ATOM_ITERATOR<1>::end_of(this, m, use_blackbox_list, include_flagged)};
}

// Valid terms of one node: {node, slot index}, passing over null slots.
template <class TERM, class LIST, const LIST& (CDB_ATOM_NODE::*LIST_OF)() const>
class CDB_ATOM_VALID_TERM_CONST_ITER {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TERM*;
    using difference_type = std::ptrdiff_t;
    using pointer = TERM**;
    using reference = TERM*;

    CDB_ATOM_VALID_TERM_CONST_ITER() = default;
    CDB_ATOM_VALID_TERM_CONST_ITER(const CDB_ATOM_NODE* node, std::size_t index) : m_node(node), m_index(index) {
        skip_null_slots();
    }
    TERM* operator*() const { return list()[m_index]; }
    CDB_ATOM_VALID_TERM_CONST_ITER& operator++() {
        ++m_index;
        skip_null_slots();
        return *this;
    }
    CDB_ATOM_VALID_TERM_CONST_ITER operator++(int) {
        CDB_ATOM_VALID_TERM_CONST_ITER old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CDB_ATOM_VALID_TERM_CONST_ITER& other) const {
        return m_node == other.m_node && m_index == other.m_index;
    }

private:
    const LIST& list() const { return (m_node->*LIST_OF)(); }
    void skip_null_slots() {
        while (m_index < list().size() && list()[m_index] == nullptr) ++m_index;
    }
    const CDB_ATOM_NODE* m_node = nullptr;
    std::size_t m_index = 0;
};

class CDB_ATOM_VALID_ITERM_CONST_ITER
    : public CDB_ATOM_VALID_TERM_CONST_ITER<CDB_ATOM_ITERM, CDB_ATOM_NODE::ITERM_LIST, &CDB_ATOM_NODE::get_iterm_list> {
    using CDB_ATOM_VALID_TERM_CONST_ITER::CDB_ATOM_VALID_TERM_CONST_ITER;
};
class CDB_ATOM_VALID_OTERM_CONST_ITER
    : public CDB_ATOM_VALID_TERM_CONST_ITER<CDB_ATOM_OTERM, CDB_ATOM_NODE::OTERM_LIST, &CDB_ATOM_NODE::get_oterm_list> {
    using CDB_ATOM_VALID_TERM_CONST_ITER::CDB_ATOM_VALID_TERM_CONST_ITER;
};

inline boost::iterator_range<CDB_ATOM_VALID_ITERM_CONST_ITER> CDB_ATOM_NODE::iterms() const {
    return {CDB_ATOM_VALID_ITERM_CONST_ITER(this, 0), CDB_ATOM_VALID_ITERM_CONST_ITER(this, m_iterms.size())};
}
inline boost::iterator_range<CDB_ATOM_VALID_OTERM_CONST_ITER> CDB_ATOM_NODE::oterms() const {
    return {CDB_ATOM_VALID_OTERM_CONST_ITER(this, 0), CDB_ATOM_VALID_OTERM_CONST_ITER(this, m_oterms.size())};
}
