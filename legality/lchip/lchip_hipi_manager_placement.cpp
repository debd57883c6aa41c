// Hipi placement legality: a register at a hipi site, clocked by a signal, is judged
// against the clock region its clock's routing serves, partial reconfiguration, the
// clock resources above the site (LAB clocks, a P-mux, a P-mux pair, a one-signal
// destination), the site itself (one clock per site) and the rowclocks of the region,
// counted in the manager's counter at the placement's counting point.
//
// Recording, checking and removal sort a placement the same way (the order in the
// implementation header), so that each removal takes back exactly what recording
// added and a check judges the state recording makes. Lookups of a clock's routing
// record never add one: a clock without a record reads as the default record.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "zhd_partition.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// Marks an absent gid throughout: no hipi mux, no single fanin, no second P-mux of a pair. Tests
// compare against it before the gid is used as a key or a graph node.
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;
using CONFLICT = LCHIP_HIPI_CONFLICT;
using IMPL = LCHIP_HIPI_MANAGER::IMPL;
using INFO = LCHIP_HIPI_GID_INFO;

// Hands out a reference either into the map or to one static default, so a caller can read fields
// without a null test. Use it at once: a change to clock_resources may leave it pointing at an
// outdated entry.
const LCHIP_HIPI_CLOCK_RESOURCE& clock_record(const IMPL& impl, const CDB_ATOM_OTERM* source) {
    static const LCHIP_HIPI_CLOCK_RESOURCE no_record;
    const auto it = impl.clock_resources.find(source);
    return it == impl.clock_resources.end() ? no_record : it->second;
}

bool is_element(const DYGR_ROUTE_INFO* route_info, unsigned gid, DEV_ELEMENT_ENUM element) {
    return lchip_hipi_element_of(route_info, gid) == element;
}

// Walks upward from the register: its first hipi mux, the selection point above that mux, then the
// fanins of the selection point. The result is what place, the checks and the removals share for a
// gid, so it must come out the same at removal as it did at recording.
INFO work_out_gid_info(const IMPL& impl, unsigned gid) {
    const DYGR_ROUTE_INFO* route_info = impl.route_info;
    if (!is_hipi_gid(route_info, impl.place_info, gid))
        LCHIP_INTERNAL_ERROR("is_hipi_gid(m_impl->route_info, m_impl->place_info, place_gid)");
    INFO info;
    info.gid = gid;
    info.hipi_mux = lchip_get_first_hipi_clk_mux(gid);
    if (info.hipi_mux == NO_GID) LCHIP_INTERNAL_ERROR("hipi_mux_gid != DEV_ILLEGAL_GLOBAL_ID");
    info.select = lchip_hipi_get_pmux_select_gid(route_info, info.hipi_mux);
    info.lab_hipi_type = impl.hipi_util.get_lab_hipi_type(gid);

    std::uint32_t fanins = 0;
    // The first fanin stands for the whole selection point: it is the key under which P-mux and
    // pair records are found later. The other fanins are just counted here.
    for (auto it = route_info->begin_fanin_gids(info.select); it != route_info->end_fanin_gids(info.select); ++it)
        if (fanins++ == 0) info.first_fanin = (*it).from;
    if (fanins == 1) info.single_fanin = info.first_fanin;
    // With one fanin the destination is that fanin, so selection points fed by the same single gid
    // share one usage list. With fanins 10 and 11 the destination is the selection point itself
    // and single_fanin stays unset.
    info.destination = fanins == 1 ? info.first_fanin : info.select;
    const DEV_ELEMENT_ENUM first_element = lchip_hipi_element_of(route_info, info.first_fanin);
    info.first_fanin_is_pmux = first_element == DEV_ELEMENT_PMUX;
    // The element of the first fanin decides for all of them. Three fanins headed by a P-mux or a
    // LAB clock give capacity 3; three headed by another element give 1.
    info.capacity = info.first_fanin_is_pmux || first_element == DEV_ELEMENT_LAB_CLK ? fanins : 1;
    if (info.first_fanin_is_pmux) {
        // Just the first fanout of the P-mux is looked at. If it is a hipi clock mux, up to two of
        // that mux's fanins become the pair; otherwise pair_fanins stays unset and placements get
        // an ordinary P-mux record.
        auto fanout = route_info->begin_fanout_gids(info.first_fanin);
        if (fanout != route_info->end_fanout_gids(info.first_fanin) &&
            is_element(route_info, (*fanout).to, DEV_ELEMENT_HIPI_CLK_MUX)) {
            const unsigned pair_mux = (*fanout).to;
            int k = 0;
            for (auto it = route_info->begin_fanin_gids(pair_mux); it != route_info->end_fanin_gids(pair_mux) && k < 2;
                 ++it)
                info.pair_fanins[k++] = (*it).from;
        }
    }

    // The mux being a LAB clock itself is tested before its being fed by one. If neither holds,
    // kind is left at SELECTION, which route_of sends to the pair or P-mux records.
    if (is_element(route_info, info.hipi_mux, DEV_ELEMENT_LAB_CLK))
        info.kind = INFO::LAB_CLOCK;
    else if (lchip_hipi_is_labclk_fed_mux(route_info, info.hipi_mux))
        info.kind = INFO::LAB_CLOCK_FED;
    // The LAB coordinates and the CLKA gid are filled in for the two LAB kinds alone, so lab_of
    // must not be asked about a SELECTION gid.
    if (info.kind != INFO::SELECTION) {
        const auto [x, y] = lchip_hipi_find_labclk_location(route_info, info.hipi_mux);
        info.lab_x = short(x);
        info.lab_y = short(y);
        info.lab_clka = int(lchip_get_lab_clock_port_gid(x, y, route_info, "CLKA"));
    }
    // Registers of types 0 and 1 are bound to a slot when the z of their block is a known LAB
    // sublocation. A missing block or an unknown z gives SLOT_NOT_FOUND, and the LAB is then
    // addressed by gid instead.
    if (info.kind == INFO::LAB_CLOCK &&
        (info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_0 || info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_1)) {
        const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, gid);
        const auto sublocation = block ? impl.lab_sublocations.find(block->get_z()) : impl.lab_sublocations.end();
        info.slot = sublocation == impl.lab_sublocations.end() ? INFO::SLOT_NOT_FOUND : lchip_hipi_half_ale_slot(impl, gid);
    }

    // Two positions are kept because they serve different tests. This point is where rowclocks are
    // counted and where placing tests the region; the low corner found next is what is_legal uses
    // for its region test.
    if (const auto point =
            lchip_hipi_get_region_test_point(route_info, &impl.device.m_clock_region_lookup, gid, info.hipi_mux)) {
        info.has_point = true;
        info.point_x = short(point->first);
        info.point_y = short(point->second);
    }
    if (const auto corner =
            lchip_hipi_get_region_low_corner(route_info, &impl.device.m_clock_region_lookup, info.hipi_mux)) {
        info.has_corner = true;
        info.corner_x = short(corner->first);
        info.corner_y = short(corner->second);
    }
    return info;
}

// How a placement's resources are reached; one classification for recording, checking,
// removal and the conflict listing.
enum class ROUTE { NONE, LAB_CLOCK, LAB_CLOCK_FED, PAIR, PMUX };

// The missing fanin is tested first, since the later routes use it as a key. The last choice
// depends on state: a gid reads as PMUX until the first placement on its pair enters the pair in
// pmux_pair_index, and as PAIR from then on. The removals leave that entry in place, so a recorded
// placement is taken back by way of the pair.
ROUTE route_of(const IMPL& impl, const INFO& info) {
    if (info.first_fanin == NO_GID) return ROUTE::NONE;
    if (info.kind == INFO::LAB_CLOCK) return ROUTE::LAB_CLOCK;
    if (info.kind == INFO::LAB_CLOCK_FED) return ROUTE::LAB_CLOCK_FED;
    return impl.pmux_pair_index.contains(info.first_fanin) ? ROUTE::PAIR : ROUTE::PMUX;
}

// The LAB record of a LAB kind; null without a LAB grid.
LCHIP_HIPI_LABCLK_RESOURCE* lab_of(IMPL& impl, const INFO& info) {
    return impl.labclk_resources.empty() ? nullptr : &impl.labclk_resources(info.lab_x, info.lab_y);
}
const LCHIP_HIPI_LABCLK_RESOURCE* lab_of(const IMPL& impl, const INFO& info) {
    return impl.labclk_resources.empty() ? nullptr : &impl.labclk_resources(info.lab_x, info.lab_y);
}

// The map holds positions in pmux_resources, and several fanin gids can hold the same position.
// Fetch the pointer again after a record has been appended, because growth may move the records.
LCHIP_HIPI_PMUX_RESOURCE* pmux_record_of(IMPL& impl, unsigned gid) {
    const auto it = impl.pmux_index.find(gid);
    return it == impl.pmux_index.end() ? nullptr : &impl.pmux_resources[it->second];
}
const LCHIP_HIPI_PMUX_RESOURCE* pmux_record_of(const IMPL& impl, unsigned gid) {
    const auto it = impl.pmux_index.find(gid);
    return it == impl.pmux_index.end() ? nullptr : &impl.pmux_resources[it->second];
}

// Null means that no signal was ever recorded for the destination. After removals the list can
// also be present but empty, and the callers treat both as free.
const LCHIP_HIPI_USAGE_LIST* destination_list(const IMPL& impl, unsigned destination) {
    const auto it = impl.gid_signal_usages.find(destination);
    return it == impl.gid_signal_usages.end() ? nullptr : &it->second;
}

// Partial reconfiguration is asked first. The walk over the mux's fanins for hidden P-muxes is
// skipped when no P-mux is hidden.
bool permitted(const IMPL& impl, const INFO& info, const CDB_ATOM_OTERM* source) {
    if (!lchip_hipi_is_allowed_by_pr(impl, info.hipi_mux, info.select, source)) return false;
    return lchip_hipi_hidden_pmux_gids().empty() || lchip_hipi_is_mux_allowed_by_hidden_atoms(impl.route_info, info.hipi_mux);
}

// A stored P-mux record must have the capacity of the selection point it serves;
// checked before the first change, so that the refused call changes nothing.
void require_pmux_capacity(const IMPL& impl, const INFO& info) {
    const ROUTE route = route_of(impl, info);
    // LAB_CLOCK and PAIR placements use no P-mux record, so there is no capacity to compare. For
    // the other two, a record made with capacity 2 and then reached from a selection point of
    // capacity 1 is an internal error.
    if (route != ROUTE::LAB_CLOCK_FED && route != ROUTE::PMUX) return;
    const LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, info.first_fanin);
    if (record && record->capacity != info.capacity) LCHIP_INTERNAL_ERROR("capacity == pmux_res.capacity()");
}

// The region test of a clock at the counting point: strict, inside one of the routed
// region boxes; else inside the box of the clock's compiler-placed region when there is
// one. Without a counting point only an absent box passes.
bool in_clock_region(const IMPL& impl, const CDB_ATOM_OTERM* source, const INFO& info, bool strict) {
    const LCHIP_HIPI_CLOCK_RESOURCE& record = clock_record(impl, source);
    if (strict) return info.has_point && lchip_point_in_boxes(record.routed_region_boxes, info.point_x, info.point_y);
    if (!record.routed_region_bbox.is_valid()) return true;
    return info.has_point && record.routed_region_bbox.contains({info.point_x, info.point_y});
}

// The id is written into one array held by impl and the reference returned is to that array. The
// next call overwrites it, so pass it straight to the counter. Even the const checks write here,
// so two of them must not run on one manager at the same time.
const LCHIP_DEVICE::DEDICATED_CLOCK_IDS& one_clock(const IMPL& impl, int clock_id) {
    impl.one_dedicated_clock[0] = {clock_id, -1};
    return impl.one_dedicated_clock;
}

const LCHIP_DEVICE::DATA_CLOCK_IDS& no_data_clocks() {
    static const LCHIP_DEVICE::DATA_CLOCK_IDS none;
    return none;
}

// The counterpart of the commit in place, under the same two conditions: the clock has a global id
// and the gid has a counting point. Changing the condition on one side alone would leave the
// counter too high or too low.
void uncommit_at_counting_point(IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal, const INFO& info) {
    if (!signal.clock_id || !info.has_point) return;
    impl.device.m_counter.uncommit(no_data_clocks(), one_clock(impl, *signal.clock_id), info.point_x, info.point_y,
                                   nullptr, nullptr, /*lock=*/false);
}

// Clock and inversion must both match: the same clock with the other inversion is a different
// signal on the register.
bool same_placed(const std::pair<CDB_ATOM_OTERM*, bool>& entry, const CDB_ATOM_OTERM* clock, bool inverted) {
    return entry.first == clock && entry.second == inverted;
}

}  // namespace

// With the cache off, each call overwrites the one uncached_gid_info, so a reference from an
// earlier call then shows the facts of another gid. Treat the result as valid until the next call
// and do not hold the facts of two gids at once.
const LCHIP_HIPI_GID_INFO& LCHIP_HIPI_MANAGER::IMPL::gid_info(unsigned gid) const {
    if (!use_gid_info_cache) return uncached_gid_info = work_out_gid_info(*this, gid);
    if (const auto it = gid_info_cache.find(gid); it != gid_info_cache.end()) return it->second;
    return gid_info_cache.insert({gid, work_out_gid_info(*this, gid)}).first->second;
}

// Bundles the two identities a placement is recorded under. LAB clocks and LAB-clock-fed P-mux
// records use the placed term, while pairs, other P-mux records and destinations use its clock
// source. Two terms with one source and the same inversion therefore count as one signal on a
// P-mux but as two in a LAB. The clock id comes from the source and is empty when the counter
// knows none.
LCHIP_HIPI_PLACED_SIGNAL lchip_hipi_placed_signal(const IMPL& impl, CDB_ATOM_OTERM* clock, bool inverted) {
    const CDB_ATOM_OTERM* source = lchip_hipi_get_clock_source(clock);
    return {{clock, inverted}, {source, inverted}, impl.device.m_counter.get_global_signal_id_for_oterm(source)};
}

// ---------------------------------------------------------------- permissions

bool lchip_hipi_is_allowed_by_pr(const IMPL& impl, unsigned hipi_mux, unsigned select, const CDB_ATOM_OTERM* source) {
    const DYGR_ROUTE_INFO* route_info = impl.route_info;
    // Most of this function looks for reasons to allow. Without the switch or a partial
    // reconfiguration partition there is nothing to judge, and the graph is not walked.
    if (!lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH::ZHD_ENABLE_SHARED_PMUX_SPLITTING) || !impl.has_pr_partition)
        return true;
    const unsigned first = lchip_hipi_first_fanin(route_info, select);
    // LAB clocks and the muxes they feed are exempt, as their clock does not come through a
    // selection point that partial reconfiguration restricts here. When no clock has a routing
    // record, the answer is also yes.
    if (is_element(route_info, first, DEV_ELEMENT_LAB_CLK) || lchip_hipi_is_labclk_fed_mux(route_info, hipi_mux) ||
        is_element(route_info, hipi_mux, DEV_ELEMENT_LAB_CLK) || impl.clock_resources.empty())
        return true;
    // A clock without a routing record is allowed at once; the tests below need the gids that its
    // record lists.
    const auto record = impl.clock_resources.find(source);
    if (record == impl.clock_resources.end()) return true;

    // The gids partial reconfiguration judges: the selection point's P-mux fanins, else
    // the global local select at most nine first fanins above the hipi mux.
    ZTL_SMALL_VECTOR<unsigned> gids;
    if (is_element(route_info, first, DEV_ELEMENT_PMUX)) {
        for (auto it = route_info->begin_fanin_gids(select); it != route_info->end_fanin_gids(select); ++it)
            gids.push_back((*it).from);
    } else {
        unsigned current = hipi_mux;
        // The hipi mux itself is tested first, then each first fanin in turn. A chain that ends
        // early or shows no selector after nine moves is an internal error, not a refusal.
        for (int step = 0; !is_element(route_info, current, DEV_ELEMENT_GLOBAL_LOCAL_SEL); ++step) {
            if (step == 9) LCHIP_INTERNAL_ERROR("Expected to find global local sel");
            current = lchip_hipi_first_fanin(route_info, current);
            if (current == NO_GID) LCHIP_INTERNAL_ERROR("itr != route_info->end_fanin_gids(pmux_gid)");
        }
        gids.push_back(current);
    }

    const ZHD_DESIGN* design = ZHD_ROOT::get().get_design("");
    LCHIP_REQUIRE(design);
    if (const ZPR::SPLITTER_DATA* splitter = design->get_pr_interface().get_splitter_data())
        for (unsigned gid : gids)
            if (splitter->is_split_gid(gid)) {
                // The first split gid met settles this test. If it is not preserved the placement
                // is refused; if it is, the loop stops and the two tests below still have their
                // say.
                if (!impl.preserved_hipi_mux_gids.contains(gid)) return false;
                break;
            }
    // One gid that the clock's own routing already uses is enough to allow the placement. This
    // comes before the design's test, which would otherwise refuse a clock on resources it holds.
    for (unsigned gid : gids)
        if (record->second.pmux_and_local_sel_gids.contains(gid)) return true;
    // Here every gid has to be allowed: with two P-mux fanins, one refusal is enough to refuse the
    // placement.
    for (unsigned gid : gids)
        if (!ZHD_UTILS::allowed_to_use_hipi_gid(design, gid)) return false;
    return true;
}

// Refuses a hipi clock mux, single or pair, when one of its P-mux fanins is hidden. A mux that is
// itself in the hidden mux set passes first, even though its P-mux may be hidden too; other
// elements are not restricted.
bool lchip_hipi_is_mux_allowed_by_hidden_atoms(const DYGR_ROUTE_INFO* route_info, unsigned hipi_mux) {
    if (lchip_hipi_hidden_hipi_mux_gids().find(hipi_mux) != lchip_hipi_hidden_hipi_mux_gids().end()) return true;
    const DEV_ELEMENT_ENUM element = lchip_hipi_element_of(route_info, hipi_mux);
    if (element != DEV_ELEMENT_HIPI_CLK_MUX && element != DEV_ELEMENT_HIPI_CLK_MUX_PAIR) return true;
    const ZTL_HASH_SET_LITE<unsigned>& hidden = lchip_hipi_hidden_pmux_gids();
    for (auto it = route_info->begin_fanin_gids(hipi_mux); it != route_info->end_fanin_gids(hipi_mux); ++it)
        if (is_element(route_info, (*it).from, DEV_ELEMENT_PMUX) && hidden.find((*it).from) != hidden.end())
            return false;
    return true;
}

// ---------------------------------------------------------------- resources

bool lchip_hipi_place_in_resources(IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal, const INFO& info) {
    // Records the placement even when it breaks a rule and reports the verdict in the return
    // value, so that removal has something to take back. The route is fixed once up front, because
    // recording the first placement of a pair changes what route_of answers for the same gid.
    // Without a first fanin nothing is recorded and the answer is false.
    const ROUTE route = route_of(impl, info);
    if (route == ROUTE::NONE) return false;
    bool ok = true;
    // A refused placement is noted for the conflict listing and then recorded like any other.
    // Returning here would make a later unplace remove a usage that was never added.
    if (!permitted(impl, info, signal.source.first)) {
        impl.pr_restricted_placements.insert({info.gid, signal.placed.first});
        ok = false;
    }
    const unsigned t = info.first_fanin;
    switch (route) {
        case ROUTE::NONE:
            return false;
        case ROUTE::LAB_CLOCK: {
            LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info);
            if (lab == nullptr) return ok;
            if (info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_2) {
                // A type 2 register puts its signal on CLKA. The LAB has two clocks, and a signal
                // held on both takes both: one signal on both gives 1 + 1 = 2 and fits, while two
                // signals with one of them on both give 2 + 1 = 3 and do not.
                lab->assign_labclk(signal.placed, info.gid, info.lab_clka, /*skip_slot=*/false, impl);
                return ok && lab->signals.size() + lab->same_signal_on_both <= 2;
            }
            // The choice between slot and gid rests on info.slot, and the removal makes the same
            // choice from the same field. The call stands on its own line so that it also runs
            // when ok is already false.
            const bool placed = info.slot == INFO::SLOT_NOT_FOUND ? lab->place(signal.placed, info.gid, impl)
                                                                  : lab->place_in_slot(signal.placed, info.slot);
            return ok && placed;
        }
        case ROUTE::LAB_CLOCK_FED: {
            LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info);
            // The LAB's verdict is kept and not returned yet, since the P-mux record below must
            // take the signal as well. Removal takes it back from both.
            const bool lab_ok = lab == nullptr || lab->place_labclk_fed(signal.placed);
            LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t);
            if (record == nullptr) {
                // The index is read before the record is appended, so it names the new record.
                // Only the first fanin is entered here, whereas the P-mux route below enters each
                // fanin of the selection point.
                impl.pmux_index.insert({t, unsigned(impl.pmux_resources.size())});
                record = &impl.pmux_resources.emplace_back();
                record->capacity = info.capacity;
            }
            lchip_hipi_usage_add(record->signals, signal.placed);
            // The comparison follows the add, so it judges the state with this signal in it: with
            // capacity 2, a third signal makes the size 3 and the answer false, yet it stays
            // recorded.
            return ok && record->signals.size() <= record->capacity && lab_ok;
        }
        case ROUTE::PAIR: {
            LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = impl.pmux_pair_resources[impl.pmux_pair_index.at(t)];
            // Kept apart from the return on purpose: in "ok && pair.place_through(...)" a
            // placement already refused would skip the recording.
            const bool placed = pair.place_through(signal.source, info.single_fanin);
            return ok && placed;
        }
        case ROUTE::PMUX:
            break;
    }

    LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t);
    if (record == nullptr) {
        // The first placement below a P-mux pair creates the pair record and enters its P-muxes,
        // each with the same index. From then on route_of answers PAIR for a selection point whose
        // first fanin is one of them, and this branch is not reached for it again.
        if (info.pair_fanins[0] != NO_GID) {
            const unsigned index = unsigned(impl.pmux_pair_resources.size());
            LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair =
                impl.pmux_pair_resources.emplace_back(info.pair_fanins[0], info.pair_fanins[1]);
            // A pair mux with one fanin leaves the second entry unset, and an unset gid must not
            // become a key of the index.
            for (unsigned fanin : info.pair_fanins)
                if (fanin != NO_GID) impl.pmux_pair_index.insert({fanin, index});
            const bool placed = pair.place_through(signal.source, info.single_fanin);
            return ok && placed;
        }
        const unsigned index = unsigned(impl.pmux_resources.size());
        // Each fanin of the selection point leads to the same record, so another selection point
        // that starts at a different one of these fanins shares the signals and the capacity
        // counted here.
        for (auto it = impl.route_info->begin_fanin_gids(info.select); it != impl.route_info->end_fanin_gids(info.select);
             ++it)
            impl.pmux_index.insert({(*it).from, index});
        record = &impl.pmux_resources.emplace_back();
        record->capacity = info.capacity;
    }
    lchip_hipi_usage_add(record->signals, signal.source);
    const bool record_ok = record->signals.size() <= record->capacity;
    // Behind P-muxes the capacity is the whole limit. For other elements the destination must also
    // carry a single signal, which a record shared between several destinations cannot show by
    // itself.
    if (info.first_fanin_is_pmux) return ok && record_ok;
    LCHIP_HIPI_USAGE_LIST& destination = impl.gid_signal_usages[info.destination];
    lchip_hipi_usage_add(destination, signal.source);
    return ok && record_ok && destination.size() <= 1;
}

std::pair<bool, CONFLICT::TYPE> lchip_hipi_check_resources(const IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal,
                                                           const INFO& info) {
    // Changes nothing and follows the order of the recording. can_merge asks it about a signal not
    // yet recorded and is_legal about one that already is, so a signal found in a list must not be
    // counted a second time. The first rule broken gives the conflict type, with the permissions
    // ahead of the resources.
    const ROUTE route = route_of(impl, info);
    if (route == ROUTE::NONE) return {false, CONFLICT::PMUX_OVERUSE};
    if (!permitted(impl, info, signal.source.first)) return {false, CONFLICT::RESTRICTED_BY_PR};
    const unsigned t = info.first_fanin;
    switch (route) {
        case ROUTE::NONE:
            break;
        case ROUTE::LAB_CLOCK: {
            const LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info);
            // A type 2 register takes the CLKA clock as placing it would.
            const bool ok = lab == nullptr || (info.lab_hipi_type == HIPI::LAB_HIPI_TYPE_2
                                                   ? lab->can_assign_labclk(signal.placed, info.lab_clka)
                                               : info.slot == INFO::SLOT_NOT_FOUND
                                                   ? lab->can_place(signal.placed, info.gid, impl)
                                                   : lab->can_place_in_slot(signal.placed, info.slot));
            return {ok, ok ? CONFLICT::NO_CONFLICT : CONFLICT::LABCLK_OVERUSE};
        }
        case ROUTE::LAB_CLOCK_FED: {
            const LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info);
            // The LAB is asked before the P-mux, so a placement that fits neither is reported as
            // LABCLK_OVERUSE.
            if (lab && !lab->can_place_labclk_fed(signal.placed)) return {false, CONFLICT::LABCLK_OVERUSE};
            const LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t);
            if (record && !record->can_add(signal.placed, record->capacity)) return {false, CONFLICT::PMUX_OVERUSE};
            return {true, CONFLICT::NO_CONFLICT};
        }
        case ROUTE::PAIR: {
            const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = impl.pmux_pair_resources[impl.pmux_pair_index.at(t)];
            const bool ok = pair.can_place_through(signal.source, info.single_fanin);
            return {ok, ok ? CONFLICT::NO_CONFLICT : CONFLICT::PMUX_OVERUSE};
        }
        case ROUTE::PMUX:
            break;
    }
    // Free when the list is absent or empty, or holds just this signal. With {A} recorded, A
    // passes and B fails; with {A, B} recorded, A fails too, which is how is_legal sees an
    // over-used destination.
    if (const LCHIP_HIPI_USAGE_LIST* list = destination_list(impl, info.destination))
        if (list->size() > 1 || (list->size() == 1 && lchip_hipi_usage_find(*list, signal.source) < 0))
            return {false, CONFLICT::PMUX_OVERUSE};
    if (const LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t)) {
        // The larger of the stored and the own capacity counts: a record of 2 seen from a
        // selection point of 1 is judged against 2.
        const bool ok = record->can_add(signal.source, std::max<std::uint64_t>(record->capacity, info.capacity));
        return {ok, ok ? CONFLICT::NO_CONFLICT : CONFLICT::PMUX_OVERUSE};
    }
    // Without a record the signal would be the first one. This is also the way out for the first
    // placement on a pair whose record does not exist yet.
    return {true, CONFLICT::NO_CONFLICT};
}

// Takes back one recording and keeps the emptied records and their index entries, so the positions
// held in the maps stay valid. It needs the same signal and gid facts as the recording; a
// different clock source in between would miss the usage that was added.
void lchip_hipi_unplace_from_resources(IMPL& impl, const LCHIP_HIPI_PLACED_SIGNAL& signal, const INFO& info) {
    const unsigned t = info.first_fanin;
    switch (route_of(impl, info)) {
        case ROUTE::NONE:
            return;
        case ROUTE::LAB_CLOCK:
            // A type 2 register's CLKA signal stays preserved.
            if (LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info)) {
                if (info.slot == INFO::SLOT_NOT_FOUND)
                    lab->unplace(signal.placed, info.gid, impl);
                else
                    lab->unplace_from_slot(signal.placed, info.slot);
            }
            return;
        case ROUTE::LAB_CLOCK_FED:
            if (LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_of(impl, info)) lab->unplace_labclk_fed(signal.placed);
            if (LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t))
                lchip_hipi_usage_remove(record->signals, signal.placed);
            return;
        case ROUTE::PAIR:
            // The side of the pair is chosen by single_fanin just as in the recording, so the
            // signal leaves the P-mux or P-muxes it was put on.
            impl.pmux_pair_resources[impl.pmux_pair_index.at(t)].unplace_through(signal.source, info.single_fanin);
            return;
        case ROUTE::PMUX:
            if (LCHIP_HIPI_PMUX_RESOURCE* record = pmux_record_of(impl, t))
                lchip_hipi_usage_remove(record->signals, signal.source);
            // A selection point behind P-muxes made no destination entry when recorded. find is
            // used so that the removal does not create an empty one.
            if (auto it = impl.gid_signal_usages.find(info.destination); it != impl.gid_signal_usages.end())
                lchip_hipi_usage_remove(it->second, signal.source);
            return;
    }
}

// ---------------------------------------------------------------- the manager's placement operations

std::tuple<bool, bool, CONFLICT::TYPE> LCHIP_HIPI_MANAGER::can_merge(unsigned gid, CDB_ATOM_OTERM* clock,
                                                                     bool inverted, bool strict) const {
    if (!clock) LCHIP_INTERNAL_ERROR("clock");
    const IMPL& impl = *m_impl;
    const INFO& info = impl.gid_info(gid);
    const auto placed = impl.placements.find(gid);
    const IMPL::PLACED_SIGNALS* list = placed == impl.placements.end() ? nullptr : &placed->second;
    // Tells the caller that the register already holds a signal. It is returned next to the
    // verdict, also with most refusals, so a caller can tell an occupied register from a free one.
    const bool merge = list && !list->empty();

    const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, clock, inverted);
    // A clock without a global id has no region to respect, so the region test is skipped for it,
    // as is the rowclock test further down.
    if (signal.clock_id && !in_clock_region(impl, signal.source.first, info, strict))
        return {false, merge, CONFLICT::OUTSIDE_OF_CLOCK_REGION};
    const auto [resources_ok, type] = lchip_hipi_check_resources(impl, signal, info);
    if (!resources_ok) return {false, merge, type};
    // A register holding one signal accepts exactly that signal again. With {A, not inverted}
    // recorded, the same request goes on with merge true, while A inverted gets REGISTER_OVERUSE
    // with merge false. A register that already holds two entries refuses everything.
    if (list && (list->size() > 1 || (list->size() == 1 && !same_placed((*list)[0], clock, inverted))))
        return {false, false, CONFLICT::REGISTER_OVERUSE};
    bool legal = true;
    // Asks the counter about adding the clock without committing it. If the clock has no id or the
    // gid no counting point, place would commit nothing either, and legal stays true.
    if (signal.clock_id && info.has_point)
        legal = impl.device.m_counter.can_commit(no_data_clocks(), one_clock(impl, *signal.clock_id), info.point_x,
                                                 info.point_y, nullptr, nullptr, /*report=*/false);
    return {legal, merge, legal ? CONFLICT::NO_CONFLICT : CONFLICT::ROWCLOCK_OVERUSE};
}

std::pair<bool, CONFLICT::TYPE> LCHIP_HIPI_MANAGER::can_place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted,
                                                              bool strict) const {
    const auto [legal, merge, type] = can_merge(gid, clock, inverted, strict);
    // An occupied register refuses even the same signal here. The pair can then be false with
    // NO_CONFLICT, so a caller must read the flag and not infer legality from the type.
    return {legal && !merge, type};
}

bool LCHIP_HIPI_MANAGER::place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted, bool strict) {
    if (!clock) LCHIP_INTERNAL_ERROR("clock");
    IMPL& impl = *m_impl;
    const INFO& info = impl.gid_info(gid);
    // Stands before any recording because its internal error must leave resources, counter and
    // placements as they were.
    require_pmux_capacity(impl, info);
    const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, clock, inverted);
    bool ok = lchip_hipi_place_in_resources(impl, signal, info);
    // Both stay 0 when nothing is committed, so that the final comparison, capacity at least
    // count, passes for a clock that takes no rowclock.
    int count = 0, capacity = 0;
    if (signal.clock_id) {
        if (info.has_point)
            impl.device.m_counter.commit(no_data_clocks(), one_clock(impl, *signal.clock_id), info.point_x,
                                         info.point_y, &count, &capacity, /*lock=*/false, /*report=*/false);
        // The region is judged after the commit, and a placement outside it remains counted. The
        // mark serves the conflict listing and goes away with the gid's last placement.
        if (!in_clock_region(impl, signal.source.first, info, strict)) {
            impl.outside_region_placements.insert({gid, clock});
            ok = false;
        }
    }
    IMPL::PLACED_SIGNALS& list = impl.placements[gid];
    // Each call appends an entry, even for a signal the register already holds. Placing the same
    // signal twice gives a list of two and the answer false, and it takes two single-signal
    // unplace calls to undo.
    list.push_back({clock, inverted});
    return ok && capacity >= count && list.size() == 1;
}

void LCHIP_HIPI_MANAGER::batch_place(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted, bool strict) {
    // Drops the verdict. The placement is recorded whether legal or not, so its conflicts have to
    // be asked for afterwards with is_legal or the conflict listing.
    place(gid, clock, inverted, strict);
}

std::pair<bool, CONFLICT::TYPE> LCHIP_HIPI_MANAGER::is_legal(unsigned gid) const {
    const IMPL& impl = *m_impl;
    const auto placed = impl.placements.find(gid);
    if (placed == impl.placements.end() || placed->second.empty()) return {true, CONFLICT::NO_CONFLICT};
    // Two entries are an overuse even when they are the same signal, and this is reported ahead of
    // region and resource conflicts.
    if (placed->second.size() > 1) return {false, CONFLICT::REGISTER_OVERUSE};
    const INFO& info = impl.gid_info(gid);
    const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, placed->second[0].first, placed->second[0].second);
    // The region test is always the strict one, at the region's low corner.
    if (signal.clock_id && !(info.has_corner && lchip_point_in_boxes(clock_record(impl, signal.source.first).routed_region_boxes,
                                                                     info.corner_x, info.corner_y)))
        return {false, CONFLICT::OUTSIDE_OF_CLOCK_REGION};
    const auto [resources_ok, type] = lchip_hipi_check_resources(impl, signal, info);
    if (!resources_ok) return {false, type};
    // The counter is read where the placement was counted.
    if (signal.clock_id && info.has_point) {
        // This placement is already in the count, so the count is compared directly instead of
        // asking whether one more fits: with capacity 6, a count of 6 is legal and 7 is not.
        const auto [count, capacity] = impl.device.m_counter.get_count_and_capacity(info.point_x, info.point_y);
        if (capacity < count) return {false, CONFLICT::ROWCLOCK_OVERUSE};
    }
    return {true, CONFLICT::NO_CONFLICT};
}

void LCHIP_HIPI_MANAGER::unplace(unsigned gid, CDB_ATOM_OTERM* clock, bool inverted) {
    IMPL& impl = *m_impl;
    const auto placed = impl.placements.find(gid);
    if (placed == impl.placements.end()) return;
    IMPL::PLACED_SIGNALS& list = placed->second;
    std::size_t at = 0;
    while (at < list.size() && !same_placed(list[at], clock, inverted)) ++at;
    // A signal that is not on the register is left alone without an error. This keeps the counter
    // and the usage lists from being lowered for something that was never recorded.
    if (at == list.size()) return;
    const INFO& info = impl.gid_info(gid);
    const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, clock, inverted);
    lchip_hipi_unplace_from_resources(impl, signal, info);
    uncommit_at_counting_point(impl, signal, info);
    list.erase(list.begin() + std::ptrdiff_t(at));
    // The region and permission marks belong to the gid and not to one signal, so they stay while
    // another signal is on the register and go with the last one.
    if (!list.empty()) return;
    impl.outside_region_placements.erase(gid);
    impl.pr_restricted_placements.erase(gid);
    impl.placements.erase(gid);
}

void LCHIP_HIPI_MANAGER::unplace(unsigned gid) {
    IMPL& impl = *m_impl;
    if (impl.placements.find(gid) == impl.placements.end()) return;
    // The facts are fetched before the erase, so that a gid whose facts cannot be worked out stops
    // the call with its placements still recorded.
    const INFO& info = impl.gid_info(gid);
    IMPL::PLACED_SIGNALS list;
    // The erase hands the entries over to the local list, and the loop then takes back one
    // recording per entry, repeated signals included.
    impl.placements.erase(gid, list);
    for (const auto& [clock, inverted] : list) {
        const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, clock, inverted);
        lchip_hipi_unplace_from_resources(impl, signal, info);
        uncommit_at_counting_point(impl, signal, info);
    }
    impl.outside_region_placements.erase(gid);
    impl.pr_restricted_placements.erase(gid);
}

void LCHIP_HIPI_MANAGER::unplace_all() {
    IMPL& impl = *m_impl;
    // Every gid's facts first, so that a gid without hipi mux stops the call before any change.
    for (const auto& entry : impl.placements) impl.gid_info(entry.first);
    // The map is not changed while it is being walked and is cleared at the end. Records are
    // emptied through the ordinary removal instead of being dropped, so the pair and P-mux indexes
    // remain, and with them the LAB signals that removal preserves.
    for (const auto& [gid, list] : impl.placements) {
        const INFO& info = impl.gid_info(gid);
        for (const auto& [clock, inverted] : list) {
            const LCHIP_HIPI_PLACED_SIGNAL signal = lchip_hipi_placed_signal(impl, clock, inverted);
            lchip_hipi_unplace_from_resources(impl, signal, info);
            // Where place committed it, as unplace does.
            uncommit_at_counting_point(impl, signal, info);
        }
    }
    impl.outside_region_placements.clear();
    impl.pr_restricted_placements.clear();
    impl.placements.clear();
}

// ---------------------------------------------------------------- conflict listing

namespace {

// The conflicts of one listing and, per kind of resource, the index of a resource's
// conflict in the result, so that every placement on one resource adds to one conflict.
class CONFLICT_LIST {
public:
    std::vector<CONFLICT> conflicts;

    // The conflict of the key in `keys`, created (type, amount and empty items) when first met.
    template <class KEY>
    CONFLICT& of(ZTL::DENSE_HASH_MAP<KEY, std::size_t>& keys, const KEY& key, CONFLICT::TYPE type, int amount,
                 std::size_t items) {
        // The index offered is the position the next conflict will take, so it is right for a new
        // key; a known key keeps its old index, and type, amount and items are then ignored.
        // Positions are stored because the vector moves its elements as it grows. The reference
        // returned is good until the next conflict is added.
        const auto [it, added] = keys.insert({key, conflicts.size()});
        if (added) add(type, amount).items.resize(items);
        return conflicts[it->second];
    }
    CONFLICT& add(CONFLICT::TYPE type, int amount) {
        CONFLICT& conflict = conflicts.emplace_back();
        conflict.type = type;
        conflict.amount = amount;
        return conflict;
    }

    ZTL::DENSE_HASH_MAP<short, std::size_t> regions;
    // Separate maps, because the same number can be a record index in one and a gid in another,
    // and one LAB can be over-used in more than one way.
    ZTL::DENSE_HASH_MAP<unsigned, std::size_t> pmux_records, destinations, pairs, pair_pmuxes;
    ZTL::DENSE_HASH_MAP<std::pair<int, int>, std::size_t> labs, labclk_fed_labs;
};

// The item at a signal's index; a signal without an index (or one beyond the list)
// gets an item of its own.
CONFLICT::ITEM& item_at(CONFLICT& conflict, int index) {
    // The index usually comes from a usage lookup, where -1 means not found. Appending an item
    // keeps the register in the listing when its signal has no place of its own.
    if (index < 0 || std::size_t(index) >= conflict.items.size()) return conflict.items.emplace_back();
    return conflict.items[std::size_t(index)];
}

void add_to_item(CONFLICT::ITEM& item, unsigned gid, const std::pair<CDB_ATOM_OTERM*, bool>& entry) {
    item.clock = entry.first;
    item.inverted = entry.second;
    item.hipi_gids.push_back(gid);
}

// The item of a signal that occupies both P-muxes of a pair: the first one at or after
// the pair's own signals that holds the signal or is still empty.
int shared_item_index(const CONFLICT& conflict, std::size_t from, const std::pair<CDB_ATOM_OTERM*, bool>& entry) {
    // With one signal of the pair's own and three items, the search starts at item 1: the first
    // shared signal takes item 1, the next one item 2, and a repeat finds its item again. A
    // further signal gets -1, for which item_at appends an item.
    for (std::size_t i = from; i < conflict.items.size(); ++i) {
        const CONFLICT::ITEM& item = conflict.items[i];
        if ((item.clock == entry.first && item.inverted == entry.second) || item.hipi_gids.empty()) return int(i);
    }
    return -1;
}

void list_register_overuse(const IMPL& impl, CONFLICT_LIST& out) {
    for (const auto& [gid, list] : impl.placements) {
        if (list.size() <= 1) continue;
        // The amount is what must leave the register: three entries give 2. Each entry gets its
        // own item, even if two are the same signal.
        CONFLICT& conflict = out.add(CONFLICT::REGISTER_OVERUSE, int(list.size()) - 1);
        for (const auto& entry : list) add_to_item(conflict.items.emplace_back(), gid, entry);
    }
}

void list_rowclock_overuse(const IMPL& impl, CONFLICT_LIST& out) {
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter = impl.device.m_counter;
    const CUT_DEV_CLOCK_REGION_LOOKUP& regions = impl.device.m_clock_region_lookup;
    for (const auto& [gid, list] : impl.placements) {
        // The counter is read where the placements were counted.
        int x = 0, y = 0;
        // gid_info raises an internal error for a gid without a hipi mux, so that case is tested
        // first and takes its position from the place block.
        if (lchip_get_first_hipi_clk_mux(gid) == NO_GID) {
            const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, gid);
            if (!block) LCHIP_INTERNAL_ERROR("place_blk");
            x = block->get_x();
            y = block->get_y();
        } else {
            const INFO& info = impl.gid_info(gid);
            if (!info.has_point) continue;
            x = info.point_x;
            y = info.point_y;
        }
        const auto [count, capacity] = counter.get_count_and_capacity(x, y);
        if (capacity >= count) continue;
        const short region = regions.get_clock_region(x, y);
        for (const auto& entry : list) {
            const std::optional<int> clock_id =
                counter.get_global_signal_id_for_oterm(lchip_hipi_get_clock_source(entry.first));
            // Clocks without a global id take no rowclock, and locked ones are left out of the
            // conflict, so the items name the clocks that could still be moved away.
            if (!clock_id || counter.is_clock_locked(x, y, *clock_id)) continue;
            // One conflict per clock region. The amount comes from the first over-used point met
            // there: a count of 8 against a capacity of 6 gives 2. Items start at none, as the
            // clocks involved become known during the walk.
            CONFLICT& conflict = out.of(out.regions, region, CONFLICT::ROWCLOCK_OVERUSE, count - capacity, 0);
            // Matched by the placed clock alone: both inversions share an item, just as the
            // counter's id comes from the source without regard to inversion.
            auto item = std::find_if(conflict.items.begin(), conflict.items.end(),
                                     [&](const CONFLICT::ITEM& i) { return i.clock == entry.first; });
            if (item == conflict.items.end()) {
                item = conflict.items.insert(conflict.items.end(), CONFLICT::ITEM{});
                item->clock = entry.first;
            }
            item->hipi_gids.push_back(gid);
        }
    }
}

void list_pair_overuse(const IMPL& impl, const INFO& info, const IMPL::PLACED_SIGNALS& list, CONFLICT_LIST& out) {
    const unsigned index = impl.pmux_pair_index.at(info.first_fanin);
    const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = impl.pmux_pair_resources[index];
    // The pair carries at most two signals, and one that occupies both P-muxes takes two places.
    // Two signals in the list with one shared give 1 + 2 = 3, which is one too many.
    const std::uint64_t b = pair.shared_count + pair.signals.size();
    // A selection point with one fanin reaches the pair through that P-mux alone.
    int side = -1;
    if (info.single_fanin != NO_GID) side = info.single_fanin == pair.fanin_gids[0] ? 0 : 1;
    // a counts the signals on the one P-mux this selection point can use, where the limit is one.
    // With several fanins no side is fixed, a is 0, and the pair's total alone decides.
    const std::size_t a = side < 0 ? 0 : pair.fanin_signals[std::size_t(side)].size();
    if (b <= 2 && a <= 1) return;
    for (const auto& entry : list) {
        const LCHIP_HIPI_SIGNAL source{lchip_hipi_get_clock_source(entry.first), entry.second};
        if (b > 2) {
            CONFLICT& conflict = out.of(out.pairs, index, CONFLICT::PMUX_OVERUSE, int(b - 2), std::size_t(b));
            int at = lchip_hipi_usage_find(pair.signals, source);
            // A signal on both P-muxes takes two of the b items. Registers on side 1 are sent to
            // the items behind the pair's own signals, while the others keep the signal's index,
            // so the two occupancies are listed apart.
            if (side == 1 && lchip_hipi_usage_find(pair.fanin_signals[0], source) >= 0 &&
                lchip_hipi_usage_find(pair.fanin_signals[1], source) >= 0)
                at = shared_item_index(conflict, pair.signals.size(), entry);
            add_to_item(item_at(conflict, at), info.gid, entry);
        }
        // A placement can be listed under both the pair and its P-mux. a is above 1 only when a
        // side is known, so side is a valid index here.
        if (a > 1) {
            const LCHIP_HIPI_USAGE_LIST& own = pair.fanin_signals[std::size_t(side)];
            CONFLICT& conflict =
                out.of(out.pair_pmuxes, pair.fanin_gids[std::size_t(side)], CONFLICT::PMUX_OVERUSE, int(a - 1), a);
            add_to_item(item_at(conflict, lchip_hipi_usage_find(own, source)), info.gid, entry);
        }
    }
}

void list_pmux_overuse(const IMPL& impl, CONFLICT_LIST& out) {
    for (const auto& [gid, list] : impl.placements) {
        const INFO& info = impl.gid_info(gid);
        const ROUTE route = route_of(impl, info);
        if (route == ROUTE::NONE || route == ROUTE::LAB_CLOCK) continue;
        if (route == ROUTE::PAIR) {
            list_pair_overuse(impl, info, list, out);
            continue;
        }
        const auto record_index = impl.pmux_index.find(info.first_fanin);
        if (record_index == impl.pmux_index.end()) continue;
        // The P-mux record of a LAB-clock-fed mux holds placed terms, every other one sources.
        const bool placed_terms = route == ROUTE::LAB_CLOCK_FED;
        const LCHIP_HIPI_PMUX_RESOURCE& record = impl.pmux_resources[record_index->second];
        const std::size_t n = record.signals.size();
        if (record.capacity < n) {
            // Keyed by the record's index and not by the fanin, so registers that reach one record
            // through different P-muxes share a conflict. Four signals on a capacity of 2 give
            // amount 2 and four items, one for each signal in record order.
            CONFLICT& conflict = out.of(out.pmux_records, record_index->second, CONFLICT::PMUX_OVERUSE,
                                        int(n - record.capacity), n);
            for (const auto& entry : list) {
                // The lookup must use the identity the recording used; searching for a source
                // among placed terms would find nothing and scatter the registers over extra
                // items.
                const LCHIP_HIPI_SIGNAL signal{placed_terms ? entry.first : lchip_hipi_get_clock_source(entry.first),
                                               entry.second};
                add_to_item(item_at(conflict, lchip_hipi_usage_find(record.signals, signal)), gid, entry);
            }
        }
        // A LAB-clock-fed placement records no destination, so its listing ends with the P-mux
        // record.
        if (placed_terms) continue;
        const LCHIP_HIPI_USAGE_LIST* destination = destination_list(impl, info.destination);
        if (destination == nullptr || destination->size() < 2) continue;
        const std::size_t m = destination->size();
        // A destination takes one signal, so three signals give amount 2. This can stand beside a
        // conflict of the P-mux record for the same register.
        CONFLICT& conflict = out.of(out.destinations, info.destination, CONFLICT::PMUX_OVERUSE, int(m - 1), m);
        for (const auto& entry : list) {
            const LCHIP_HIPI_SIGNAL source{lchip_hipi_get_clock_source(entry.first), entry.second};
            add_to_item(item_at(conflict, lchip_hipi_usage_find(*destination, source)), gid, entry);
        }
    }
}

// The item of a signal on an over-used LAB: its rank among the LAB's signals that
// neither LAB clock keeps preserved; -1 when the LAB has no entry for it.
int lab_item_index(const LCHIP_HIPI_LABCLK_RESOURCE& lab, const LCHIP_HIPI_SIGNAL& signal) {
    // Preserved signals get no rank. With P kept on CLKA and the list P, A, B, A gets 0 and B gets
    // 1. The caller has already skipped preserved signals, for which the rank returned would
    // belong to the signal that follows.
    int rank = 0;
    for (const LCHIP_HIPI_SIGNAL_USAGE& usage : lab.signals) {
        const LCHIP_HIPI_SIGNAL used{usage.oterm, usage.inverted};
        if (used == signal) return rank;
        if (used != lab.clka_signal && used != lab.clkb_signal) ++rank;
    }
    return -1;
}

void list_labclk_overuse(const IMPL& impl, CONFLICT_LIST& out) {
    if (impl.labclk_resources.empty()) return;
    for (const auto& [gid, list] : impl.placements) {
        const INFO& info = impl.gid_info(gid);
        const ROUTE route = route_of(impl, info);
        if (route != ROUTE::LAB_CLOCK && route != ROUTE::LAB_CLOCK_FED) continue;
        const LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(info.lab_x, info.lab_y);
        // These conflicts are for the single register, each with amount 1, and come in addition to
        // the LAB-wide one below. LAB-clock-fed registers take no slot and are not tested here.
        if (route == ROUTE::LAB_CLOCK)
            for (const auto& entry : list)
                if (lab.is_in_conflict(LCHIP_HIPI_SIGNAL{entry.first, entry.second}, gid, impl))
                    add_to_item(out.add(CONFLICT::LABCLK_OVERUSE, 1).items.emplace_back(), gid, entry);
        const std::uint64_t s = lab.signals.size() + lab.same_signal_on_both;
        if (s <= 2) {
            // Within the LAB clocks, the LAB-clock-fed registers still take one LAB clock
            // between them: over-used by their clock sources beyond one, an item per signal.
            const int sources = lab.labclk_fed_sources();
            // Several signals from one clock source are fine; the amount is counted in sources and
            // the items in signals. Two sources feeding three signals give amount 1 and three
            // items.
            if (route != ROUTE::LAB_CLOCK_FED || sources <= 1) continue;
            CONFLICT& conflict = out.of(out.labclk_fed_labs, std::make_pair(int(info.lab_x), int(info.lab_y)),
                                        CONFLICT::LABCLK_OVERUSE, sources - 1, lab.labclk_fed_signals.size());
            for (const auto& entry : list) {
                const int at = lchip_hipi_usage_find(lab.labclk_fed_signals, {entry.first, entry.second});
                add_to_item(item_at(conflict, at), gid, entry);
            }
            continue;
        }
        // s is at least 3 here and at most two are taken off, so the result is at least 1 and
        // cannot wrap. With s at 4 and both LAB clocks preserved, two items are left for the
        // signals that compete.
        const std::size_t preserved_items = std::size_t(s) - (lab.clka_signal.first ? 1 : 0) - (lab.clkb_signal.first ? 1 : 0);
        CONFLICT& conflict =
            out.of(out.labs, std::make_pair(int(info.lab_x), int(info.lab_y)), CONFLICT::LABCLK_OVERUSE, int(s - 2), 0);
        // Grows the list but does not shrink it, so items appended for earlier registers of this
        // LAB are kept.
        if (conflict.items.size() < preserved_items) conflict.items.resize(preserved_items);
        for (const auto& entry : list) {
            const LCHIP_HIPI_SIGNAL signal{entry.first, entry.second};
            // Preserved signals hold their LAB clock by right, so their registers are not listed
            // as part of the overuse.
            if (signal == lab.clka_signal || signal == lab.clkb_signal) continue;
            add_to_item(item_at(conflict, lab_item_index(lab, signal)), gid, entry);
        }
    }
}

void list_one_per_gid(const ZTL::DENSE_HASH_MAP<unsigned, const CDB_ATOM_OTERM*>& placements, CONFLICT::TYPE type,
                      CONFLICT_LIST& out) {
    for (const auto& [gid, clock] : placements) {
        // Each gid gets a conflict of its own, since these placements break a rule by themselves
        // and not by sharing a resource. The cast just fits the item's pointer type; the term is
        // not changed here.
        CONFLICT::ITEM& item = out.add(type, 1).items.emplace_back();
        item.hipi_gids.push_back(gid);
        item.clock = const_cast<CDB_ATOM_OTERM*>(clock);
    }
}

}  // namespace

std::vector<LCHIP_HIPI_CONFLICT> LCHIP_HIPI_MANAGER::get_illegal_hipi_re_gids() const {
    GEN_PROFILER profiler("LCHIP", "LCHIP_HIPI_MANAGER::get_illegal_hipi_re_gids", INT_MAX,
                          "LCHIP - HiPI Clock Legality");
    const IMPL& impl = *m_impl;
    CONFLICT_LIST out;
    // Each step walks all the placements or one set of marks and appends to the same list, so the
    // result is grouped by step, and a register that breaks several rules appears once or more for
    // each. Nothing in the manager's records is altered.
    list_register_overuse(impl, out);
    list_rowclock_overuse(impl, out);
    list_pmux_overuse(impl, out);
    list_labclk_overuse(impl, out);
    list_one_per_gid(impl.outside_region_placements, CONFLICT::OUTSIDE_OF_CLOCK_REGION, out);
    list_one_per_gid(impl.pr_restricted_placements, CONFLICT::RESTRICTED_BY_PR, out);
    // The move is needed: a member of a local object is not moved on return by itself, and the
    // whole list would be copied.
    return std::move(out.conflicts);
}
