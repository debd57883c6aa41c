// Out-of-line, exported copies of the members of the recompile flow's value
// types, and the exported destructors of the device library's forward iterator
// for the five pointee types other modules destroy through this library.
#include "tempira_value_types.h"

#include "dygr_forward_iterator.h"
#include "lchip_internal_error.h"

// Gives the recompile flow's value types one shared set of compiled member bodies. The placer hint
// and the preservation counts are plain holders whose setters and constructors do no range check.
// The director keeps all its answers in one flag array, trait flags first and operation flags
// behind them, and its getters check the enum before indexing. The interface classes hold nothing
// to copy here, so their assignments just return the object.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/tempira_value_types";

// ---- TEMPIRA_PLACER_HINT ----

TEMPIRA_PLACER_HINT& TEMPIRA_PLACER_HINT::operator=(const TEMPIRA_PLACER_HINT& other) {
    m_gid = other.m_gid;
    m_strength = other.m_strength;
    m_box = other.m_box;
    m_from_pfit_netlist = other.m_from_pfit_netlist;
    return *this;
}

// Getters return by value, so a caller that changes the returned box must hand it back through
// set_box for the hint to change.
unsigned TEMPIRA_PLACER_HINT::gid() const { return m_gid; }
float TEMPIRA_PLACER_HINT::strength() const { return m_strength; }
TEMPIRA_PLACER_HINT::BOX TEMPIRA_PLACER_HINT::box() const { return m_box; }
bool TEMPIRA_PLACER_HINT::from_pfit_netlist() const { return m_from_pfit_netlist; }
void TEMPIRA_PLACER_HINT::set_gid(unsigned gid) { m_gid = gid; }
void TEMPIRA_PLACER_HINT::set_strength(float strength) { m_strength = strength; }
void TEMPIRA_PLACER_HINT::set_box(const BOX& box) { m_box = box; }
void TEMPIRA_PLACER_HINT::set_from_pfit_netlist(bool from_pfit_netlist) { m_from_pfit_netlist = from_pfit_netlist; }
// Stays just below the 1.0 of hint_strength_locked, so a comparison can still tell the two levels
// apart.
float TEMPIRA_PLACER_HINT::hint_strength_high() { return 0.99f; }
float TEMPIRA_PLACER_HINT::hint_strength_locked() { return 1.0f; }

// ---- TEMPIRA_ROUTING_PRESERVATION_STATS ----

TEMPIRA_ROUTING_PRESERVATION_STATS::TEMPIRA_ROUTING_PRESERVATION_STATS(int num_preserved, int num_total)
    : m_num_preserved(static_cast<std::size_t>(static_cast<std::int64_t>(num_preserved))),
      m_num_total(static_cast<std::size_t>(static_cast<std::int64_t>(num_total))) {}

TEMPIRA_ROUTING_PRESERVATION_STATS& TEMPIRA_ROUTING_PRESERVATION_STATS::operator=(
    const TEMPIRA_ROUTING_PRESERVATION_STATS& other) {
    m_num_preserved = other.m_num_preserved;
    m_num_total = other.m_num_total;
    return *this;
}

TEMPIRA_ROUTING_PRESERVATION_STATS::~TEMPIRA_ROUTING_PRESERVATION_STATS() {}

// The constructor widens its int through a signed 64-bit value, so 5 comes back as 5, while -1
// comes back as 18446744073709551615 where size_t has 64 bits.
std::size_t TEMPIRA_ROUTING_PRESERVATION_STATS::get_num_preserved_routing_elements() const { return m_num_preserved; }
std::size_t TEMPIRA_ROUTING_PRESERVATION_STATS::get_num_total_routing_elements() const { return m_num_total; }

// ---- TEMPIRA_OP ----

TEMPIRA_OP& TEMPIRA_OP::operator=(const TEMPIRA_OP& other) {
    m_value = other.m_value;
    return *this;
}

// Evaluation stops at the first of the three checks that holds, so the later ones may not run.
bool TEMPIRA_OP::is_post_route_fixup_flow() {
    return is_recompile_place_fixup_flow() || is_recompile_place_fixup_bsyn() || is_recompile_hold_fixup_flow();
}

// ---- TEMPIRA_DIRECTOR ----

TEMPIRA_DIRECTOR& TEMPIRA_DIRECTOR::operator=(const TEMPIRA_DIRECTOR& other) {
    m_flags = other.m_flags;
    return *this;
}

// The named parameter is an lvalue, so this copies the flags just as the copy assignment does.
TEMPIRA_DIRECTOR& TEMPIRA_DIRECTOR::operator=(TEMPIRA_DIRECTOR&& other) {
    m_flags = other.m_flags;
    return *this;
}

bool TEMPIRA_DIRECTOR::get_recompile_trait(TEMPIRA_TRAIT_ENUM trait) const {
    LCHIP_REQUIRE(trait >= 0 && trait < NUM_TEMPIRA_TRAITS);
    return m_flags[trait];
}

// Operation flags sit behind the trait flags, so operation 0 is at index NUM_TEMPIRA_TRAITS. The
// check comes before the offset is added; without it, an operation of -1 would read the last trait
// flag.
bool TEMPIRA_DIRECTOR::get_recompile_needs_optimization(TEMPIRA_OP_ENUM op) const {
    LCHIP_REQUIRE(op >= 0 && op < NUM_TEMPIRA_OPS);
    return m_flags[int(NUM_TEMPIRA_TRAITS) + int(op)];
}

// Reads the same slot as get_recompile_needs_optimization, so the two answers agree for any
// operation.
bool TEMPIRA_DIRECTOR::is_optimization_enabled(TEMPIRA_OP_ENUM op) const {
    LCHIP_REQUIRE(op >= 0 && op < NUM_TEMPIRA_OPS);
    return m_flags[int(NUM_TEMPIRA_TRAITS) + int(op)];
}

// ---- interfaces: constructors set up the virtual table, assignments copy nothing ----

TEMPIRA_CALLBACK::TEMPIRA_CALLBACK() {}
TEMPIRA_CALLBACK::TEMPIRA_CALLBACK(const TEMPIRA_CALLBACK&) {}
TEMPIRA_CALLBACK::TEMPIRA_CALLBACK(TEMPIRA_CALLBACK&&) {}
TEMPIRA_CALLBACK& TEMPIRA_CALLBACK::operator=(const TEMPIRA_CALLBACK&) { return *this; }
TEMPIRA_CALLBACK& TEMPIRA_CALLBACK::operator=(TEMPIRA_CALLBACK&&) { return *this; }

TEMPIRA_ENV::TEMPIRA_ENV() {}
TEMPIRA_ENV::TEMPIRA_ENV(const TEMPIRA_ENV&) {}
TEMPIRA_ENV::TEMPIRA_ENV(TEMPIRA_ENV&&) {}
TEMPIRA_ENV& TEMPIRA_ENV::operator=(const TEMPIRA_ENV&) { return *this; }
TEMPIRA_ENV& TEMPIRA_ENV::operator=(TEMPIRA_ENV&&) { return *this; }

TEMPIRA_REPORT& TEMPIRA_REPORT::operator=(const TEMPIRA_REPORT&) { return *this; }
TEMPIRA_REPORT& TEMPIRA_REPORT::operator=(TEMPIRA_REPORT&&) { return *this; }

TEMPIRA_ASSIGNMENT_MANAGER::TEMPIRA_ASSIGNMENT_MANAGER() {}
TEMPIRA_TCL_RESULT::TEMPIRA_TCL_RESULT() {}

// ---- the device library's forward iterator ----

template LCHIP_EXPORT DYGR_FORWARD_ITERATOR<const DYGR_BLK_SUBBLOCK_INFO*>::~DYGR_FORWARD_ITERATOR();
// An explicit instantiation emits the destructor here although nothing in this file calls it. A
// further pointee type needs a line of its own to be exported from here.
template LCHIP_EXPORT DYGR_FORWARD_ITERATOR<const DYGR_BLK_PORT_INFO*>::~DYGR_FORWARD_ITERATOR();
template LCHIP_EXPORT DYGR_FORWARD_ITERATOR<const DYGR_PLACE_BLOCK*>::~DYGR_FORWARD_ITERATOR();
template LCHIP_EXPORT DYGR_FORWARD_ITERATOR<const DYGR_BLK_PHYSICAL_IMPLEMENTATION*>::~DYGR_FORWARD_ITERATOR();
template LCHIP_EXPORT DYGR_FORWARD_ITERATOR<const DYGR_BLK_TYPE_INFO*>::~DYGR_FORWARD_ITERATOR();
