// Header kind: inline half of host classes (included by their host header).
#pragma once
// Hierarchical fanout iterator of an output term.
//
// CDB_ATOM_FANOUT_ITERATOR<N> walks the oterm's raw fanout list; in modes 1 and 2 an
// input term that continues into a child netlist (cdb_hier_get_equivalent_oterm)
// with a non-empty fanout is entered (its position pushed) and left again at the
// end of that fanout. Mode 1 yields leaf terms only; mode 2 also each boundary term,
// after the terms it leads to; modes 0 and 3 stay on the own fanout (mode 3 without
// filtering). Flagged terms are skipped unless the include-flagged flag is set.
#include <iterator>
#include <type_traits>
#include <vector>

#include "cdb_atom_netlist.h"
#include "lchip_internal_error.h"

// Walks the linked fanout list of an output term, following boundary terms down into child
// netlists. A walk starts in CDB_ATOM_OTERM::begin_iterm_fanout, which checks the mode and settles
// on the first stop. From there each increment takes one raw list step, lets descend_or_pop move
// between levels, and repeats until is_stop accepts the position. The current position and the
// stack of boundary terms entered so far are the whole state of a walk.
inline constexpr const char* CDB_ATOM_OTERM_SYS_PATH = "h/cdb_atom_oterm_sys";

template <int N>
class CDB_ATOM_FANOUT_ITERATOR {
public:
    using TERM = std::conditional_t<N == 0, CDB_ATOM_ITERM, const CDB_ATOM_ITERM>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = TERM*;
    using difference_type = std::ptrdiff_t;
    using pointer = TERM**;
    using reference = TERM*;

    // The oterm says which list `it` belongs to, since the end of a raw fanout is asked of its
    // oterm.
    struct POSITION {
        CDB_ATOM_ITERM* it;
        const CDB_ATOM_OTERM* oterm;
        bool operator==(const POSITION&) const = default;
    };

    CDB_ATOM_FANOUT_ITERATOR() = default;
    CDB_ATOM_FANOUT_ITERATOR(const CDB_ATOM_OTERM* oterm, CDB_ATOM_ITERM* it, CDB_TRAVERSE mode, bool include_flagged)
        : m_current{it, oterm}, m_mode(mode), m_include_flagged(include_flagged) {}

    // Descending comes before the stop test, so a leading boundary term yields its inner terms
    // first. With an empty fanout the start is already a stop and equals end_of.
    static CDB_ATOM_FANOUT_ITERATOR begin_of(const CDB_ATOM_OTERM* oterm, CDB_TRAVERSE mode, bool include_flagged) {
        CDB_ATOM_FANOUT_ITERATOR i(oterm, oterm->begin_raw_iterm_fanout(), mode, include_flagged);
        i.descend_or_pop();
        if (!i.is_stop()) ++i;
        return i;
    }
    // Mode and flag setting are arbitrary here because equality ignores both.
    static CDB_ATOM_FANOUT_ITERATOR end_of(const CDB_ATOM_OTERM* oterm) {
        return CDB_ATOM_FANOUT_ITERATOR(oterm, oterm->end_raw_iterm_fanout(), CDB_TRAVERSE_FLAT, false);
    }

    TERM* operator*() const { return m_current.it; }
    // Must not be called on an exhausted iterator, as the step reads the current term.
    CDB_ATOM_FANOUT_ITERATOR& operator++() {
        do {
            m_current.it = m_current.it->get_next_fanout(CDB_TRAVERSE_RAW);
            descend_or_pop();
        } while (!is_stop());
        return *this;
    }
    CDB_ATOM_FANOUT_ITERATOR operator++(int) {
        CDB_ATOM_FANOUT_ITERATOR old = *this;
        ++*this;
        return old;
    }
    // Compares the depth of the stacks, not their contents.
    bool operator==(const CDB_ATOM_FANOUT_ITERATOR& other) const {
        return m_current == other.m_current && m_stack.size() == other.m_stack.size();
    }
    std::size_t depth() const { return m_stack.size(); }

private:
    // Example: the fanout is A, B and A leads to X, Y. The start pushes A and lands on X; stepping
    // past Y pops back to A without entering it again. Mode 1 then passes over A, giving X, Y, B;
    // mode 2 gives X, Y, A, B.
    void descend_or_pop() {
        if (m_mode == CDB_TRAVERSE_FLAT || m_mode == CDB_TRAVERSE_RAW) return;
        if (m_current.it != m_current.oterm->end_raw_iterm_fanout()) {
            for (;;) {
                const CDB_ATOM_OTERM* inside = cdb_hier_get_equivalent_oterm(m_current.it);
                // A boundary term with nothing behind it stays current: mode 2 can stop on it,
                // mode 1 passes over it.
                if (inside == nullptr || inside->begin_raw_iterm_fanout() == inside->end_raw_iterm_fanout()) return;
                m_stack.push_back(m_current);
                m_current = {inside->begin_raw_iterm_fanout(), inside};
                cdb_atom_walk_require(m_current.it != m_current.oterm->end_raw_iterm_fanout(),
                                      "m_current.it != m_current.oterm->end_raw_iterm_fanout()", CDB_ATOM_OTERM_SYS_PATH,
                                      937);
            }
        }
        if (m_stack.empty()) return;
        cdb_atom_walk_require(m_current.it == m_current.oterm->end_raw_iterm_fanout(),
                              "m_current.it == m_current.oterm->end_raw_iterm_fanout()", CDB_ATOM_OTERM_SYS_PATH, 944);
        cdb_atom_walk_require(!m_stack.empty(), "!m_stack.empty()", CDB_ATOM_OTERM_SYS_PATH, 945);
        m_current = m_stack.back();
        // One level is enough per call: the popped position is a boundary term, never a list end.
        m_stack.pop_back();
        cdb_atom_walk_require(m_current.it != m_current.oterm->end_raw_iterm_fanout(),
                              "m_current.it != m_current.oterm->end_raw_iterm_fanout()", CDB_ATOM_OTERM_SYS_PATH, 948);
    }

    // The end test must come first, because the later tests read the term. A flag on a boundary
    // term hides that term alone; its inner terms were entered before the flag is looked at.
    bool is_stop() const {
        if (m_current.it == m_current.oterm->end_raw_iterm_fanout() && m_stack.empty()) return true;
        if (m_mode == CDB_TRAVERSE_RAW) return true;
        if (!m_include_flagged && m_current.it->is_flagged()) return false;
        if (m_mode != CDB_TRAVERSE_LEAVES) return true;
        return cdb_hier_get_equivalent_oterm(m_current.it) == nullptr;
    }

    POSITION m_current{nullptr, nullptr};
    // Stays empty in modes 0 and 3; copying an iterator copies it.
    std::vector<POSITION> m_stack;
    CDB_TRAVERSE m_mode = CDB_TRAVERSE_FLAT;
    bool m_include_flagged = false;
};

inline CDB_ATOM_FANOUT_ITERATOR<0> CDB_ATOM_OTERM::begin_iterm_fanout(int mode, bool include_flagged) const {
    return CDB_ATOM_FANOUT_ITERATOR<0>::begin_of(this, cdb_checked_traverse_mode(mode, CDB_ATOM_OTERM_SYS_PATH),
                                                 include_flagged);
}
inline CDB_ATOM_FANOUT_ITERATOR<0> CDB_ATOM_OTERM::end_iterm_fanout() const {
    return CDB_ATOM_FANOUT_ITERATOR<0>::end_of(this);
}
inline boost::iterator_range<CDB_ATOM_FANOUT_ITERATOR<0>> CDB_ATOM_OTERM::fanout(int mode,
                                                                                bool include_flagged) const {
    return {begin_iterm_fanout(mode, include_flagged), end_iterm_fanout()};
}
