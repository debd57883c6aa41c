// The hipi manager's incremental clock routing: between two full routing passes the
// placer moves hipi registers one at a time, unroutes the clock of each, asks which
// other clocks share the routing the move touches, and routes the registers again,
// all in the manager's incremental router context.
//
// A commit finds the registers that share a P-mux selection point with the registers
// it is given on the routing as the call finds it, each once, and checks the location
// of every register and the clock record of every route before the first unroute, so
// that a refused call changes nothing. On family 51 one register per P-mux holds the
// A2C metadata "PMUX": an unroute hands it on, a commit gives it only to a register
// whose P-mux has no holder yet.
#include <climits>
#include <utility>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zsym.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int UNPLACED_UNROUTE_LINE = 1940;
constexpr int UNROUTED_INPUT_LINE = 2124;
constexpr int UNPLACED_INPUT_LINE = 2146;
constexpr int SHARING_NON_HIPI_GID_LINE = 2227;
constexpr int NON_HIPI_GID_LINE = 2237;
constexpr LCHIP_HIPI_ROUTE_ERROR_LINES COMMIT_ROUTE_LINES{2322, 2334, 2351, 2382};

using IMPL = LCHIP_HIPI_MANAGER::IMPL;

const CDB_RE_ROUTING& chip_routing(const IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry);
    return impl.chip_db_entry->get_routing();
}

DEV_FAMILY_ENUM manager_family(const IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry);
    return DEV_FAMILY_ENUM(impl.chip_db_entry->get_base_family_enum());
}

CDB_ATOM_ITERM* clock_input_of(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_CLK, 0); }

LCHIP_HIPI_CLOCK_RESOURCE* record_of_source(IMPL& impl, const CDB_ATOM_OTERM* source) {
    const auto it = impl.clock_resources.find(source);
    return it == impl.clock_resources.end() ? nullptr : &it->second;
}

ZSYM pmux_key() { return ZSYM::use("PMUX"); }

bool holds_pmux(const CDB_ATOM_NODE* atom) {
    return A2C_INTERFACE::get_instance()->get_atom_metadata(atom, pmux_key()) == pmux_key();
}

// Where a register's P-mux choice hangs, walking up from the node above its clock input:
// a P-mux node, or the node above an element that selects between two fanins; -1 when an
// atom port, a virtual node or an element of more fanins comes first.
int pmux_holder_anchor(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    for (int n = node; n != -1;) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) return -1;
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(unsigned(entry));
        if (element == nullptr) return -1;
        if (element->get_element_enum() == DEV_ELEMENT_PMUX) return n;
        const int fanins = int(element->get_fanin_size());
        if (fanins > 2) return -1;
        n = routing.get_parent(n);
        if (fanins == 2)
            return n != -1 && CDB_RE_ROUTING::is_routing_element(routing.get_entry(n)) ? n : -1;
    }
    return -1;
}

// Some register other than `reg` below the node holds "PMUX".
bool other_pmux_holder_below(const CDB_RE_ROUTING& routing, int node, const CDB_ATOM_NODE* reg) {
    if (node == -1) return false;
    for (auto leaf = routing.begin_leaves(node); leaf != routing.end_leaves(); ++leaf) {
        const CDB_ATOM_ITERM* input = lchip_hipi_input_term_of(routing, *leaf);
        if (input != nullptr && input->get_my_node() != reg && holds_pmux(input->get_my_node())) return true;
    }
    return false;
}

// Below each fanin of the clock input's P-mux selection point that the context knows
// (shared with another clock's P-mux where there is one): on_fanin(the fanin's node), then
// on_input(input) for each clock input there, other than the given one, of a modifiable
// hipi register, in leaf order.
template <class ON_FANIN, class ON_INPUT>
void visit_sharing_inputs(const IMPL& impl, const CDB_RE_ROUTING& routing, const LCHIP_ROWCLK_ROUTER& router,
                          const CDB_ATOM_ITERM* clock, unsigned location, ON_FANIN&& on_fanin, ON_INPUT&& on_input) {
    const unsigned select = lchip_hipi_get_shared_pmux_select_gid(clock, lchip_get_first_hipi_clk_mux(location),
                                                                  routing, impl.route_info, router);
    if (select == NO_GID) return;
    for (auto f = impl.route_info->begin_fanin_gids(select); f != impl.route_info->end_fanin_gids(select); ++f) {
        const int node = router.find_re_id(dygr_gid_of_node((*f).from));
        if (node == -1) continue;
        on_fanin(node);
        for (auto leaf = routing.begin_leaves(node); leaf != routing.end_leaves(); ++leaf) {
            const CDB_ATOM_ITERM* input = lchip_hipi_input_term_of(routing, *leaf);
            if (input == nullptr || input == clock) continue;
            const CDB_ATOM_NODE* atom = input->get_my_node();
            if (atom->is_modifiable() && CUT_ATOM_UTIL::is_hipi_marked_reg(atom))
                on_input(const_cast<CDB_ATOM_ITERM*>(input));
        }
    }
}

// A connected clock input of the register, else null.
CDB_ATOM_ITERM* connected_clock_of(const CDB_ATOM_NODE* reg) {
    CDB_ATOM_ITERM* clock = clock_input_of(reg);
    return clock != nullptr && clock->is_connected(false) ? clock : nullptr;
}

// Appends the id when it is one (not -1) that the list does not have yet.
void append_new(std::vector<int>& list, ZTL::DENSE_HASH_SET<int>& seen, int id) {
    if (id != -1 && seen.insert(id).second) list.push_back(id);
}

}  // namespace

// ---------------------------------------------------------------- unroute

void LCHIP_HIPI_MANAGER::incremental_unroute_hipi_clock(CDB_ATOM_NODE* reg) {
    LCHIP_REQUIRE(reg);
    const unsigned location = reg->get_location_index();
    // Checked before the context is made, so that a refused call makes none.
    if (location == CDB_ATOM_UNPLACED)
        LCHIP_INTERNAL_ERROR_LINE("HiPi atom must be placed to be unrouted", UNPLACED_UNROUTE_LINE);
    IMPL& impl = *m_impl;
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);

    // The register leaves its clock's tree as its location put it there.
    CDB_ATOM_ITERM* input = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    CDB_ATOM_OTERM* output = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    if (lchip_hipi_is_routing_element_location(location)) {
        if (input && output) router.get_modifier()->merge_at_routing_register(input, output);
    } else {
        switch (impl.hipi_util.get_lab_hipi_type(location)) {
            case HIPI::LAB_HIPI_TYPE_0:
            case HIPI::LAB_HIPI_TYPE_1:
                if (input && output && output->has_fanout(CDB_TRAVERSE_LEAVES))
                    router.bypass_hipi_register(input, output);
                break;
            case HIPI::LAB_HIPI_TYPE_2:
                // The tree goes back to the clock's source.
                if (output && input)
                    if (const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES))
                        router.get_modifier()->replace_source(output, source);
                break;
            default:
                break;
        }
    }

    const CDB_ATOM_ITERM* clock = clock_input_of(reg);
    if (clock == nullptr) return;
    const CDB_RE_ROUTING::NODE_LIST& listed = routing.get_iterm_nodes(clock);
    const std::vector<int> nodes(listed.begin(), listed.end());

    // The "PMUX" holder hands it on to the first other modifiable register below its P-mux.
    if (!nodes.empty() && reg->is_modifiable() && holds_pmux(reg)) {
        A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
        a2c->delete_atom_metadata(reg, pmux_key());
        const int anchor = pmux_holder_anchor(routing, impl.route_info, routing.get_parent(nodes.front()));
        if (anchor != -1)
            for (auto leaf = routing.begin_leaves(anchor); leaf != routing.end_leaves(); ++leaf) {
                const CDB_ATOM_ITERM* sink = lchip_hipi_input_term_of(routing, *leaf);
                if (sink == nullptr || sink->get_my_node() == reg || !sink->get_my_node()->is_modifiable()) continue;
                a2c->set_atom_metadata(sink->get_my_node(), pmux_key(), pmux_key());
                break;
            }
    }

    const DEV_FAMILY_ENUM family = manager_family(impl);
    LCHIP_HIPI_CLOCK_RESOURCE* record = record_of_source(impl, clock->get_source(CDB_TRAVERSE_LEAVES));
    for (int node : nodes) {
        if (record == nullptr) {
            LCHIP_ROWCLOCK_PER_REGION no_rowclocks;
            router.unroute_sink(node, no_rowclocks);
            continue;
        }
        const unsigned labclk =
            family == DEV_FAMILY_KW29 ? lchip_hipi_find_labclk_gid_of_iterm(routing, clock, impl.route_info) : NO_GID;
        const unsigned rowclock = get_routed_rowclock(clock).first;
        router.unroute_sink(node, record->rowclock_per_region);
        lchip_hipi_release_unrouted_clock(impl, router, labclk, rowclock);
    }
}

void lchip_hipi_release_unrouted_clock(LCHIP_HIPI_MANAGER::IMPL& impl, const LCHIP_ROWCLK_ROUTER& router,
                                       unsigned labclk, unsigned rowclock) {
    if (labclk != NO_GID && router.find_re_id(labclk) == -1) {
        const auto [x, y] = lchip_hipi_find_labclk_location(impl.route_info, labclk);
        auto& labs = impl.labclk_resources;
        if (x >= 0 && y >= 0 && x < labs.num_rows() && y < labs.num_cols()) labs(x, y).release_labclk(int(labclk));
    }
    if (rowclock != NO_GID && router.find_re_id(rowclock) == -1)
        impl.device.m_counter.restore_delayed_rowclock(rowclock, impl.route_info);
}

// ---------------------------------------------------------------- queries

std::pair<std::vector<int>, std::vector<CDB_ATOM_ITERM*>> LCHIP_HIPI_MANAGER::incremental_get_clocks_to_be_rerouted(
    const std::vector<CDB_ATOM_NODE*>& registers) {
    for (const CDB_ATOM_NODE* reg : registers) {
        LCHIP_REQUIRE(reg);
        if (reg->get_location_index() == CDB_ATOM_UNPLACED) LCHIP_INTERNAL_ERROR("HiPi atom must be placed");
    }
    IMPL& impl = *m_impl;
    const LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);
    std::pair<std::vector<int>, std::vector<CDB_ATOM_ITERM*>> result;
    ZTL::DENSE_HASH_SET<int> seen_taps;
    ZTL::DENSE_HASH_SET<const CDB_ATOM_ITERM*> seen_inputs;
    std::vector<int> taps;
    for (const CDB_ATOM_NODE* reg : registers) {
        CDB_ATOM_ITERM* clock = connected_clock_of(reg);
        if (clock == nullptr) continue;
        const unsigned location = reg->get_location_index();
        taps.clear();
        for (unsigned tap : get_all_clock_spine_tap_res_driving_hipi(clock->get_source(CDB_TRAVERSE_LEAVES), location))
            if (const int node = router.find_re_id(tap); node != -1) taps.push_back(node);
        lchip_drop_ancestor_re_ids(taps, routing);
        for (int node : taps) append_new(result.first, seen_taps, node);

        visit_sharing_inputs(
            impl, routing, router, clock, location,
            [&](int node) {
                append_new(result.first, seen_taps, lchip_find_spine_tap_above(routing, impl.route_info, node));
            },
            [&](CDB_ATOM_ITERM* input) {
                if (seen_inputs.insert(input).second) result.second.push_back(input);
            });
    }
    return result;
}

int LCHIP_HIPI_MANAGER::get_routed_spine_tap_re_id(const CDB_ATOM_ITERM* clock_input) const {
    LCHIP_REQUIRE(clock_input);
    const CDB_RE_ROUTING& routing = chip_routing(*m_impl);
    const int node = routing.get_iterm_node(clock_input);
    if (node == -1) LCHIP_INTERNAL_ERROR_LINE("re_id != ZGL::INVALID_ID", UNROUTED_INPUT_LINE);
    return lchip_find_spine_tap_above(routing, m_impl->route_info, node);
}

std::vector<int> LCHIP_HIPI_MANAGER::get_spine_tap_re_ids_from_placement(
    const std::vector<CDB_ATOM_ITERM*>& clock_inputs) {
    IMPL& impl = *m_impl;
    for (const CDB_ATOM_ITERM* clock : clock_inputs) {
        LCHIP_REQUIRE(clock);
        if (record_of_source(impl, clock->get_source(CDB_TRAVERSE_LEAVES)) != nullptr &&
            clock->get_my_node()->get_location_index() == CDB_ATOM_UNPLACED)
            LCHIP_INTERNAL_ERROR_LINE("place_gid != DEV_ILLEGAL_GLOBAL_ID", UNPLACED_INPUT_LINE);
    }
    const LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    std::vector<int> ids;
    for (const CDB_ATOM_ITERM* clock : clock_inputs) {
        // The context's creation reloads the records: look again.
        const LCHIP_HIPI_CLOCK_RESOURCE* record = record_of_source(impl, clock->get_source(CDB_TRAVERSE_LEAVES));
        if (record == nullptr) continue;
        const unsigned location = clock->get_my_node()->get_location_index();
        if (location == CDB_ATOM_UNPLACED)
            LCHIP_INTERNAL_ERROR_LINE("place_gid != DEV_ILLEGAL_GLOBAL_ID", UNPLACED_INPUT_LINE);
        const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, location);
        LCHIP_REQUIRE(block);
        const LCHIP_HIPI_BOX::POINT_TYPE point(block->get_x(), block->get_y());
        for (unsigned sclk : record->reachable_sclks) {
            if (!lchip_hipi_get_sclk_region_box(sclk, impl.clock_regions, impl.route_info).contains(point)) continue;
            if (const int node = router.find_re_id(sclk); node != -1) ids.push_back(node);
        }
    }
    lchip_drop_ancestor_re_ids(ids, chip_routing(impl));
    return ids;
}

// ---------------------------------------------------------------- commit

namespace {

// The refusals of a commit for one register, before anything changes: its location is a
// hipi gid with a hipi mux, a LAB clock hipi mux has LAB records, a route through a P-mux
// choice has a selection point with fanins, and a route from a rowclock (the LAB clock
// kinds, a global input through a P-mux) has its source's clock record.
void check_register_before_commit(const IMPL& impl, const CDB_ATOM_NODE* reg, int non_hipi_gid_line) {
    const unsigned location = reg->get_location_index();
    if (!is_hipi_gid(impl.route_info, impl.place_info, location))
        LCHIP_INTERNAL_ERROR_LINE(msg_sprintf("HiPI Atom %u in non-hipi gid: %u", reg->get_id(), location).c_str(),
                                  non_hipi_gid_line);
    const CDB_ATOM_ITERM* clock = connected_clock_of(reg);
    if (clock == nullptr) return;
    const LCHIP_HIPI_GID_INFO info = impl.gid_info(location);
    if (info.kind != LCHIP_HIPI_GID_INFO::SELECTION && impl.labclk_resources.empty())
        LCHIP_INTERNAL_ERROR("LAB clock hipi mux without LAB clock records");
    if (info.kind != LCHIP_HIPI_GID_INFO::LAB_CLOCK && info.first_fanin == NO_GID)
        LCHIP_INTERNAL_ERROR("pmux_gid != DEV_ILLEGAL_GLOBAL_ID");
    if (info.kind == LCHIP_HIPI_GID_INFO::SELECTION && !clock->is_global()) return;
    if (impl.clock_resources.find(clock->get_source(CDB_TRAVERSE_LEAVES)) != impl.clock_resources.end()) return;
    const LCHIP_HIPI_ROUTE_ERROR_LINES& lines = COMMIT_ROUTE_LINES;
    const int line = info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK       ? lines.labclk_without_clock_resource
                     : info.kind == LCHIP_HIPI_GID_INFO::LAB_CLOCK_FED ? lines.labclk_fed_without_clock_resource
                                                                       : lines.pmux_without_clock_resource;
    LCHIP_INTERNAL_ERROR_LINE("clk_res_ptr", line);
}

LCHIP_HIPI_CLOCK_TO_ROUTE record_to_route(IMPL& impl, CDB_ATOM_ITERM* clock) {
    LCHIP_HIPI_CLOCK_TO_ROUTE record;
    record.iterm = clock;
    record.clock_resource = record_of_source(impl, clock->get_source(CDB_TRAVERSE_LEAVES));
    record.hipi_mux_gid = lchip_get_first_hipi_clk_mux(clock->get_my_node()->get_location_index());
    record.signal = {clock->get_source(impl.use_local_clock_source ? CDB_TRAVERSE_FLAT : CDB_TRAVERSE_LEAVES),
                     clock->is_inverted()};
    return record;
}

// The registers a commit routes, in routing order: for each register given, the
// registers sharing its selection point that no earlier one brought, then itself.
struct COMMIT_PLAN {
    std::vector<CDB_ATOM_NODE*> order;
    std::vector<bool> sharing;  // per entry of order: a sharing register, unrouted by the commit
};

}  // namespace

void LCHIP_HIPI_MANAGER::incremental_commit_clock_routing(const std::vector<CDB_ATOM_NODE*>& registers) {
    GEN_PROFILER profiler("LCHIP", "LCHIP_HIPI::incremental_commit_clock_routing", INT_MAX,
                          LCHIP_CLOCK_ROUTING_PROFILER_CATEGORY);
    static const bool debug = cfg_is_on("lchip_rowclock_router_debug", false);
    for (const CDB_ATOM_NODE* reg : registers) LCHIP_REQUIRE(reg);
    IMPL& impl = *m_impl;
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);
    const DEV_FAMILY_ENUM family = manager_family(impl);

    // Everything is found and checked on the routing as it stands, before the first edit.
    COMMIT_PLAN plan;
    ZTL::DENSE_HASH_SET<unsigned> planned;
    std::vector<CDB_ATOM_NODE*> sharing;
    for (CDB_ATOM_NODE* reg : registers) {
        check_register_before_commit(impl, reg, NON_HIPI_GID_LINE);
        sharing.clear();
        if (const CDB_ATOM_ITERM* clock = connected_clock_of(reg))
            visit_sharing_inputs(
                impl, routing, router, clock, reg->get_location_index(), [](int) {},
                [&](CDB_ATOM_ITERM* input) {
                    if (planned.insert(input->get_my_node()->get_id()).second) sharing.push_back(input->get_my_node());
                });
        for (CDB_ATOM_NODE* other : sharing) {
            check_register_before_commit(impl, other, SHARING_NON_HIPI_GID_LINE);
            plan.order.push_back(other);
            plan.sharing.push_back(true);
        }
        if (planned.insert(reg->get_id()).second) {
            plan.order.push_back(reg);
            plan.sharing.push_back(false);
        }
    }

    std::vector<LCHIP_HIPI_CLOCK_TO_ROUTE> records;
    for (std::size_t i = 0; i < plan.order.size(); ++i) {
        CDB_ATOM_NODE* reg = plan.order[i];
        if (plan.sharing[i]) {
            incremental_unroute_hipi_clock(reg);
        } else if (lchip_hipi_is_routing_element_location(reg->get_location_index())) {
            (void)lchip_hipi_claim_register_copy_routing(
                reg, lchip_hipi_find_register_chain_sink(reg, routing, router), routing, impl.route_info,
                impl.place_info, router, &impl.device.m_counter);
        }
        if (CDB_ATOM_ITERM* clock = connected_clock_of(reg)) records.push_back(record_to_route(impl, clock));
    }

    // The first register of each LAB fed from a LAB clock decides the LAB's allocation.
    if (!impl.labclk_resources.empty()) {
        ZTL::DENSE_HASH_SET<std::pair<int, int>> labs_done;
        for (const LCHIP_HIPI_CLOCK_TO_ROUTE& record : records) {
            if (!lchip_hipi_is_labclk_fed_mux(impl.route_info, record.hipi_mux_gid)) continue;
            const DYGR_ROUTE_ELEMENT* site =
                impl.route_info->get_dygr_route_element(record.iterm->get_my_node()->get_location_index());
            if (site == nullptr || !labs_done.insert({site->get_x(), site->get_y()}).second) continue;
            impl.labclk_resources(site->get_x(), site->get_y())
                .allocate_labclk(site->get_x(), site->get_y(), record.signal, &impl.hipi_util, impl.route_info,
                                 routing);
        }
    }

    const LCHIP_HIPI_CLOCK_ROUTE how{impl, routing, router, family, debug, COMMIT_ROUTE_LINES,
                                     /*register_labclk_first=*/true};
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    for (const LCHIP_HIPI_CLOCK_TO_ROUTE& record : records) {
        if (routing.get_iterm_node(record.iterm) != -1) continue;  // routed: it keeps its routing
        CDB_ATOM_NODE* reg = record.iterm->get_my_node();
        router.route_hipi_register(reg, &impl.hipi_util);
        const unsigned pmux = lchip_hipi_route_clock(how, record);
        if (pmux == NO_GID || !reg->is_modifiable() || family != DEV_FAMILY_VESKAR) continue;
        // One holder per P-mux: a register takes "PMUX" only while nobody below the P-mux has it.
        if (other_pmux_holder_below(routing, router.find_re_id(pmux), reg))
            a2c->delete_atom_metadata(reg, pmux_key());
        else
            a2c->set_atom_metadata(reg, pmux_key(), pmux_key());
    }
}
