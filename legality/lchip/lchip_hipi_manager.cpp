// The hipi manager's data model: usage lists, the conflict record, the P-mux,
// P-mux pair and LAB resource records, and the process-wide hidden-atom gid sets.
#include "lchip_hipi_manager_impl.h"

#include <stdexcept>

#include "cdb_atom_netlist.h"
#include "dygr_device_graph.h"
#include "lchip_internal_error.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// Stands for "no single fanin", "no register" and "no such LAB clock port" in the functions below,
// so it has to be tested before a gid is looked up or compared.
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// Created empty when the library loads; filled by the routed-region loader.
ZTL_HASH_SET_LITE<unsigned> l_hidden_pmux_gids;
ZTL_HASH_SET_LITE<unsigned> l_hidden_hipi_mux_gids;

bool contains(const LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal) {
    return lchip_hipi_usage_find(list, signal) >= 0;
}

// The destination's fanin when it has exactly one in the route graph, else NO_GID.
unsigned single_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    auto it = route_info->begin_fanin_gids(gid);
    const auto end = route_info->end_fanin_gids(gid);
    if (it == end) return NO_GID;
    const unsigned fanin = (*it).from;
    ++it;
    // A second fanin gives the same answer as none at all. The P-mux pair then counts the signal
    // for the pair as a whole, but for neither of its sides.
    return it == end ? fanin : NO_GID;
}

// Whether entry i of a usage list is the first of its clock source.
bool first_of_its_source(const LCHIP_HIPI_USAGE_LIST& list, std::size_t i) {
    // Only the source is compared, not the inversion: a clock and its inverted form are two
    // signals but one source.
    for (std::size_t j = 0; j < i; ++j)
        if (list[j].oterm == list[i].oterm) return false;
    return true;
}

bool has_half_ale_slot(HIPI::LAB_HIPI_TYPE type) {
    return type == HIPI::LAB_HIPI_TYPE_0 || type == HIPI::LAB_HIPI_TYPE_1;
}

// The gid's half-ALE slot when its LAB hipi type has one, else -1.
int slot_of_lab_register(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid) {
    return has_half_ale_slot(impl.hipi_util.get_lab_hipi_type(gid)) ? lchip_hipi_half_ale_slot(impl, gid) : -1;
}

}  // namespace

// Both accessors hand out the set itself, so an insertion by a caller is seen by the whole process
// until the reset below.
ZTL_HASH_SET_LITE<unsigned>& lchip_hipi_hidden_pmux_gids() { return l_hidden_pmux_gids; }
ZTL_HASH_SET_LITE<unsigned>& lchip_hipi_hidden_hipi_mux_gids() { return l_hidden_hipi_mux_gids; }
void lchip_hipi_reset_hidden_gids() {
    l_hidden_pmux_gids.clear();
    l_hidden_hipi_mux_gids.clear();
}

// ---------------------------------------------------------------- usage lists

int lchip_hipi_usage_find(const LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].is(signal)) return int(i);
    return -1;
}

// Returns the entry's index. A new signal goes to the end with count 1, so the front entry is the
// oldest one still in use, which choose_labclk relies on. The index is good only until the next
// removal, which shifts the later entries.
int lchip_hipi_usage_add(LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal) {
    const int index = lchip_hipi_usage_find(list, signal);
    if (index >= 0) {
        ++list[std::size_t(index)].count;
        return index;
    }
    list.push_back({signal.first, signal.second, 1});
    return int(list.size()) - 1;
}

// Returns the uses that are left. The result 0 means either that the last use went away or that
// the signal was not in the list, so a caller that must tell these apart has to look first.
int lchip_hipi_usage_remove(LCHIP_HIPI_USAGE_LIST& list, const LCHIP_HIPI_SIGNAL& signal) {
    const int index = lchip_hipi_usage_find(list, signal);
    if (index < 0) return 0;
    auto entry = list.begin() + index;
    // An entry with count 2 drops to 1 and stays. At count 1 it falls to 0 and is erased, so the
    // list size is the number of distinct signals in use.
    if (--entry->count > 0) return entry->count;
    list.erase(entry);
    return 0;
}

// Steps from the output to its equivalent input inside the hierarchy and takes the leaf source of
// that input. If either step finds nothing, the given output is itself the source.
const CDB_ATOM_OTERM* lchip_hipi_get_clock_source(const CDB_ATOM_OTERM* oterm) {
    const CDB_ATOM_ITERM* inside = cdb_hier_get_equivalent_iterm(oterm);
    const CDB_ATOM_OTERM* source = inside == nullptr ? nullptr : inside->get_source(CDB_TRAVERSE_LEAVES);
    return source == nullptr ? oterm : source;
}

// ---------------------------------------------------------------- conflict record

LCHIP_HIPI_CONFLICT::LCHIP_HIPI_CONFLICT() : type(NO_CONFLICT), amount(0) {}
LCHIP_HIPI_CONFLICT::LCHIP_HIPI_CONFLICT(const LCHIP_HIPI_CONFLICT& other)
    : items(other.items), type(other.type), amount(other.amount) {}
LCHIP_HIPI_CONFLICT::LCHIP_HIPI_CONFLICT(LCHIP_HIPI_CONFLICT&& other)
    : items(std::move(other.items)), type(other.type), amount(other.amount) {
    // A moved-from container has an unspecified content, so it is emptied explicitly. The type and
    // amount of the source object stay as they were.
    other.items.clear();
}
LCHIP_HIPI_CONFLICT& LCHIP_HIPI_CONFLICT::operator=(const LCHIP_HIPI_CONFLICT& other) {
    items = other.items;
    type = other.type;
    amount = other.amount;
    return *this;
}
LCHIP_HIPI_CONFLICT& LCHIP_HIPI_CONFLICT::operator=(LCHIP_HIPI_CONFLICT&& other) {
    // Without this test a self-move would clear the record's own items.
    if (this == &other) return *this;
    items = std::move(other.items);
    other.items.clear();
    type = other.type;
    amount = other.amount;
    return *this;
}
LCHIP_HIPI_CONFLICT::~LCHIP_HIPI_CONFLICT() = default;

const char* LCHIP_HIPI_CONFLICT::describe_conflict_type(TYPE type) {
    switch (type) {
        case REGISTER_OVERUSE: return "Register Overuse";
        case OUTSIDE_OF_CLOCK_REGION: return "Outside of Clock Region";
        case RESTRICTED_BY_PR: return "Restricted by PR";
        case PMUX_OVERUSE: return "P-mux Overuse";
        case LABCLK_OVERUSE: return "LABCLK Overuse";
        case ROWCLOCK_OVERUSE: return "Rowclock Overuse";
        case NO_CONFLICT: return "";
    }
    // Reached only by a value outside the enumeration, as each case above returns.
    LCHIP_INTERNAL_ERROR("unknown LCHIP_HIPI_CONFLICT::TYPE");
}

// ---------------------------------------------------------------- P-mux records

bool LCHIP_HIPI_PMUX_RESOURCE::can_add(const LCHIP_HIPI_SIGNAL& signal, std::uint64_t capacity) const {
    // A P-mux that is already over capacity refuses even a signal it carries. With capacity 2 and
    // two signals in use, a third is refused, but another use of either of the two is accepted
    // because it adds no new signal.
    const std::uint64_t n = signals.size();
    if (capacity < n) return false;
    if (capacity >= n + 1) return true;
    return contains(signals, signal);
}

LCHIP_HIPI_PMUX_PAIR_RESOURCE::LCHIP_HIPI_PMUX_PAIR_RESOURCE(unsigned first_fanin, unsigned second_fanin)
    : fanin_gids{first_fanin, second_fanin} {}

int LCHIP_HIPI_PMUX_PAIR_RESOURCE::fanin_side(unsigned fanin) const {
    // The missing fanin is tested first, so that it cannot match a pair that was itself built with
    // a missing gid. The results are -1 for no single fanin, 0 or 1 for the side, and -2 for a
    // fanin that does not belong to this pair.
    if (fanin == NO_GID) return -1;
    if (fanin == fanin_gids[0]) return 0;
    if (fanin == fanin_gids[1]) return 1;
    return -2;
}

bool LCHIP_HIPI_PMUX_PAIR_RESOURCE::place(const LCHIP_HIPI_SIGNAL& signal, unsigned destination,
                                          const DYGR_ROUTE_INFO* route_info) {
    return place_through(signal, single_fanin(route_info, destination));
}
bool LCHIP_HIPI_PMUX_PAIR_RESOURCE::can_place(const LCHIP_HIPI_SIGNAL& signal, unsigned destination,
                                              const DYGR_ROUTE_INFO* route_info) const {
    return can_place_through(signal, single_fanin(route_info, destination));
}
void LCHIP_HIPI_PMUX_PAIR_RESOURCE::unplace(const LCHIP_HIPI_SIGNAL& signal, unsigned destination,
                                            const DYGR_ROUTE_INFO* route_info) {
    unplace_through(signal, single_fanin(route_info, destination));
}

// Records the signal first and judges afterwards: a false result means that the pair is now
// overused, not that nothing was added. A caller that gives up has to call unplace_through with
// the same fanin.
bool LCHIP_HIPI_PMUX_PAIR_RESOURCE::place_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin) {
    lchip_hipi_usage_add(signals, signal);
    const int side = fanin_side(fanin);
    if (side == -2) return false;
    if (side >= 0) {
        LCHIP_HIPI_USAGE_LIST& own = fanin_signals[std::size_t(side)];
        const std::size_t before = own.size();
        lchip_hipi_usage_add(own, signal);
        // The shared count rises only when the signal is new on this side and already on the
        // other. Further uses on the same side raise the entry's count and leave the shared count
        // alone.
        if (own.size() > before && contains(fanin_signals[std::size_t(1 - side)], signal)) ++shared_count;
        if (own.size() > 1) return false;
    }
    // A signal that comes through both fanins takes both P-muxes. Signal A on sides 0 and 1 gives
    // 1 distinct signal + 1 shared = 2, which fits; adding B gives 2 + 1 = 3, which does not.
    return shared_count + signals.size() <= 2;
}

bool LCHIP_HIPI_PMUX_PAIR_RESOURCE::can_place_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin) const {
    // The number of distinct signals there would be afterwards; a signal already in the pair adds
    // nothing.
    const std::uint64_t n = signals.size() + (contains(signals, signal) ? 0 : 1);
    if (shared_count + n > 2) return false;
    const int side = fanin_side(fanin);
    if (side < 0) return true;
    const LCHIP_HIPI_USAGE_LIST& own = fanin_signals[std::size_t(side)];
    // One side carries a single signal, so it must be empty or hold just this one.
    if (own.size() > 1 || (own.size() == 1 && !contains(own, signal))) return false;
    // At this point a side in use already holds the signal, so the shared count cannot grow and
    // the test above is enough.
    if (!own.empty()) return true;
    // The side is empty and the signal would be new on it. If the other side has the signal, it
    // becomes shared and takes one more place, as place_through would count it.
    return shared_count + n + (contains(fanin_signals[std::size_t(1 - side)], signal) ? 1 : 0) <= 2;
}

// Undoes one place_through. The fanin must be the one the signal was placed with, or the side
// lists and the pair's list drift apart.
void LCHIP_HIPI_PMUX_PAIR_RESOURCE::unplace_through(const LCHIP_HIPI_SIGNAL& signal, unsigned fanin) {
    lchip_hipi_usage_remove(signals, signal);
    const int side = fanin_side(fanin);
    if (side < 0) return;
    LCHIP_HIPI_USAGE_LIST& own = fanin_signals[std::size_t(side)];
    if (!contains(own, signal)) return;
    // A signal the loader put on both lists was never counted as shared: the count stays at 0.
    if (lchip_hipi_usage_remove(own, signal) == 0 && contains(fanin_signals[std::size_t(1 - side)], signal) &&
        shared_count > 0)
        --shared_count;
}

// ---------------------------------------------------------------- LAB records

int lchip_hipi_half_ale_slot(const LCHIP_HIPI_MANAGER::IMPL& impl, unsigned gid) {
    LCHIP_REQUIRE(impl.place_info != nullptr);
    const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, gid);
    if (block == nullptr) LCHIP_INTERNAL_ERROR("hipi gid without a place block");
    const auto it = impl.lab_sublocations.find(block->get_z());
    if (it == impl.lab_sublocations.end()) throw std::out_of_range("invalid map<K, T> key");
    // Each ALE has two consecutive slots: ALE 3 gives slot 6, or slot 7 for half index 1. A z
    // location missing from the sublocation map has already thrown above.
    return 2 * it->second.ale_index + (it->second.half_index == 1 ? 1 : 0);
}

LCHIP_HIPI_LABCLK_RESOURCE::LCHIP_HIPI_LABCLK_RESOURCE(int x, int y, const DYGR_ROUTE_INFO* route_info) {
    const unsigned clka = lchip_get_lab_clock_port_gid(x, y, route_info, "CLKA");
    const unsigned clkb = lchip_get_lab_clock_port_gid(x, y, route_info, "CLKB");
    // The two gids are stored only as a pair. When either port is missing, both fields keep their
    // initial values.
    if (clka != NO_GID && clkb != NO_GID) {
        clka_gid = int(clka);
        clkb_gid = int(clkb);
    }
    const int slots = LUTIL_DEVICE::get_num_bles_per_lab() / LUTIL_DEVICE::get_num_bles_per_half_ale();
    // Row 0 of the bits belongs to CLKA and row 1 to CLKB, with one column for each half-ALE slot.
    half_ale_bits.resize(2, slots, false);  // refuses a negative slot count
    half_ale_signals.resize(std::size_t(slots));
}

LCHIP_HIPI_USAGE_LIST& LCHIP_HIPI_LABCLK_RESOURCE::slot_list(int slot) {
    LCHIP_REQUIRE(slot >= 0 && std::size_t(slot) < half_ale_signals.size());
    return half_ale_signals[std::size_t(slot)];
}

const LCHIP_HIPI_USAGE_LIST& LCHIP_HIPI_LABCLK_RESOURCE::slot_list(int slot) const {
    LCHIP_REQUIRE(slot >= 0 && std::size_t(slot) < half_ale_signals.size());
    return half_ale_signals[std::size_t(slot)];
}

bool LCHIP_HIPI_LABCLK_RESOURCE::place(const LCHIP_HIPI_SIGNAL& signal, unsigned gid,
                                       const LCHIP_HIPI_MANAGER::IMPL& impl) {
    // Slot -1 means that only the limits of the whole LAB apply. It stands for a missing gid and
    // for a register whose hipi type has no half-ALE slot.
    return place_in_slot(signal, gid == NO_GID ? -1 : slot_of_lab_register(impl, gid));
}
bool LCHIP_HIPI_LABCLK_RESOURCE::can_place(const LCHIP_HIPI_SIGNAL& signal, unsigned gid,
                                           const LCHIP_HIPI_MANAGER::IMPL& impl) const {
    return can_place_in_slot(signal, gid == NO_GID ? -1 : slot_of_lab_register(impl, gid));
}
void LCHIP_HIPI_LABCLK_RESOURCE::unplace(const LCHIP_HIPI_SIGNAL& signal, unsigned gid,
                                         const LCHIP_HIPI_MANAGER::IMPL& impl) {
    unplace_from_slot(signal, gid == NO_GID ? -1 : slot_of_lab_register(impl, gid));
}

bool LCHIP_HIPI_LABCLK_RESOURCE::place_in_slot(const LCHIP_HIPI_SIGNAL& signal, int slot) {
    // The slot is looked up first, so that a refused slot changes nothing.
    LCHIP_HIPI_USAGE_LIST* list = slot < 0 ? nullptr : &slot_list(slot);
    lchip_hipi_usage_add(signals, signal);
    // A LAB has two clocks, and one signal on both of them takes both: 1 signal + 1 = 2 is full,
    // and a second signal makes 3. The use has been recorded even when the answer is false, so the
    // caller must unplace it.
    const bool lab_ok = signals.size() + same_signal_on_both <= 2;
    if (list == nullptr) return lab_ok;
    lchip_hipi_usage_add(*list, signal);
    return lab_ok && list->size() <= 1;
}

bool LCHIP_HIPI_LABCLK_RESOURCE::can_place_in_slot(const LCHIP_HIPI_SIGNAL& signal, int slot) const {
    // Both LAB clocks carrying one preserved signal use up a LAB clock of their own.
    const std::uint64_t n = signals.size();
    const bool known = contains(signals, signal);
    // The last condition covers what the two sums miss. With one signal on both clocks, a new one
    // passes both (1 + 1 and 1 + 1), though placing it would make 3.
    const bool lab_ok = n + same_signal_on_both <= 2 && n + (known ? 0 : 1) <= 2 && (same_signal_on_both == 0 || known);
    if (slot < 0) return lab_ok;
    const LCHIP_HIPI_USAGE_LIST& list = slot_list(slot);
    const bool slot_ok = list.empty() || (list.size() == 1 && contains(list, signal));
    return lab_ok && slot_ok;
}

void LCHIP_HIPI_LABCLK_RESOURCE::unplace_from_slot(const LCHIP_HIPI_SIGNAL& signal, int slot) {
    LCHIP_HIPI_USAGE_LIST* list = slot < 0 ? nullptr : &slot_list(slot);
    lchip_hipi_usage_remove(signals, signal);
    // Only the use counts go down here. The signals noted for CLKA and CLKB and the same-signal
    // flag stay until release_labclk or a later assignment changes them.
    if (list != nullptr) lchip_hipi_usage_remove(*list, signal);
}

bool LCHIP_HIPI_LABCLK_RESOURCE::place_labclk_fed(const LCHIP_HIPI_SIGNAL& signal) {
    lchip_hipi_usage_add(signals, signal);
    lchip_hipi_usage_add(labclk_fed_signals, signal);
    // A signal fed by a LAB clock counts in both lists: against the two LAB clocks, and against
    // the limit of one source for such signals.
    return signals.size() + same_signal_on_both <= 2 && labclk_fed_sources() <= 1;
}

bool LCHIP_HIPI_LABCLK_RESOURCE::can_place_labclk_fed(const LCHIP_HIPI_SIGNAL& signal) const {
    if (!can_place_in_slot(signal, -1)) return false;
    // The inversion may differ, since the limit is on sources. With A in the list, inverted A
    // passes this loop and B does not.
    for (const LCHIP_HIPI_SIGNAL_USAGE& usage : labclk_fed_signals)
        if (usage.oterm != signal.first) return false;
    return true;
}

void LCHIP_HIPI_LABCLK_RESOURCE::unplace_labclk_fed(const LCHIP_HIPI_SIGNAL& signal) {
    lchip_hipi_usage_remove(signals, signal);
    lchip_hipi_usage_remove(labclk_fed_signals, signal);
}

// Entries A, inverted A and B give 2: the second one is skipped because its source came earlier in
// the list.
int LCHIP_HIPI_LABCLK_RESOURCE::labclk_fed_sources() const {
    int sources = 0;
    for (std::size_t i = 0; i < labclk_fed_signals.size(); ++i)
        if (first_of_its_source(labclk_fed_signals, i)) ++sources;
    return sources;
}

void LCHIP_HIPI_LABCLK_RESOURCE::assign_labclk(const LCHIP_HIPI_SIGNAL& signal, unsigned gid, int labclk_gid,
                                               bool skip_slot, const LCHIP_HIPI_MANAGER::IMPL& impl) {
    // Every register but a type-2 one takes its slot, a LAB flip-flop at a place location included.
    const bool takes_slot = !skip_slot && impl.hipi_util.get_lab_hipi_type(gid) != HIPI::LAB_HIPI_TYPE_2;
    const int slot = takes_slot ? lchip_hipi_half_ale_slot(impl, gid) : -1;
    // The slot's use is recorded before the LAB clock is matched, so it counts even when the gid
    // is neither CLKA nor CLKB and the function returns early.
    if (slot >= 0) lchip_hipi_usage_add(slot_list(slot), signal);
    if (labclk_gid == clka_gid) {
        clka_signal = signal;
        lchip_hipi_usage_add(signals, signal);
        // Remembers which LAB clock serves the slot; is_in_conflict uses it to tell the signal
        // that belongs there from the others.
        if (slot >= 0) half_ale_bits(0, slot) = true;
    } else if (labclk_gid == clkb_gid) {
        clkb_signal = signal;
        lchip_hipi_usage_add(signals, signal);
        if (slot >= 0) half_ale_bits(1, slot) = true;
    } else {
        return;
    }
    // The flag is only raised here. Assigning a different signal later does not lower it.
    if (clka_signal == clkb_signal) same_signal_on_both = 1;
}

// Says whether the LAB would still fit its two clocks after the assignment. With only A in use and
// on CLKB, A may take CLKA as well (1 + 1 = 2). With A and B in use it may not (2 + 1 = 3).
bool LCHIP_HIPI_LABCLK_RESOURCE::can_assign_labclk(const LCHIP_HIPI_SIGNAL& signal, int labclk_gid) const {
    const std::uint64_t signals_after = signals.size() + (contains(signals, signal) ? 0 : 1);
    if (labclk_gid == clka_gid) return signals_after + (signal == clkb_signal ? 1 : same_signal_on_both) <= 2;
    if (labclk_gid == clkb_gid) return signals_after + (signal == clka_signal ? 1 : same_signal_on_both) <= 2;
    return signals.size() + same_signal_on_both <= 2;
}

void LCHIP_HIPI_LABCLK_RESOURCE::release_labclk(int labclk_gid) {
    // Nothing to release unless one signal holds both clocks. The clock named by the gid is then
    // emptied and the other keeps the signal; the usage lists are not touched.
    if (same_signal_on_both != 1) return;
    same_signal_on_both = 0;
    if (clka_signal.first != nullptr && labclk_gid == clka_gid) {
        clkb_signal = clka_signal;
        clka_signal = {nullptr, false};
    } else if (clkb_signal.first != nullptr && labclk_gid == clkb_gid) {
        clka_signal = clkb_signal;
        clkb_signal = {nullptr, false};
    }
}

bool LCHIP_HIPI_LABCLK_RESOURCE::is_in_conflict(const LCHIP_HIPI_SIGNAL& signal, unsigned gid,
                                                const LCHIP_HIPI_MANAGER::IMPL& impl) const {
    const int slot = slot_of_lab_register(impl, gid);
    // A slot with one signal or none has no conflict. With more, a signal is in order only if its
    // LAB clock is the one marked for the slot.
    if (slot < 0 || slot_list(slot).size() <= 1) return false;
    if (signal == clka_signal && half_ale_bits(0, slot)) return false;
    if (signal == clkb_signal && half_ale_bits(1, slot)) return false;
    return true;
}

int LCHIP_HIPI_LABCLK_RESOURCE::choose_labclk(const LCHIP_HIPI_SIGNAL& signal, bool prefer_clka) const {
    // The preference matters only for a signal that is on both LAB clocks; otherwise the one clock
    // that carries it is returned.
    if (prefer_clka) {
        if (signal == clka_signal) return clka_gid;
        if (signal == clkb_signal) return clkb_gid;
    } else {
        if (signal == clkb_signal) return clkb_gid;
        if (signal == clka_signal) return clka_gid;
    }
    // Spreads signals that have no clock yet. With A and B in use and neither assigned, A, the
    // front entry, gets CLKA. B fails this test and gets CLKB, or CLKA if CLKB is already taken.
    if (!signals.empty() && signals.front().is(signal) && clka_signal.first == nullptr) return clka_gid;
    return clkb_signal.first != nullptr ? clka_gid : clkb_gid;
}

