// The hipi manager's core-atom clocks: the clock inputs of ordinary core atoms (LAB
// flip-flops, DSPs, RAMs, MLABs, and hipi registers whose clock reaches them like a
// core clock) that the placer moves between two full routing passes. Their routing is
// removed, routed again and brought in step with routing the host changed itself in
// the manager's incremental router context.
//
// Clock records are looked up without adding one: a source without a record is
// unrouted against an empty temporary rowclock map, and its commit stops where the
// router stops for a source that reaches no spine tap. An added empty record would
// stay and change the answers of the core-signal queries.
#include <utility>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cdb_re_routing_modifier.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_rowclock_router_path.h"
#include "zsym.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int UNPLACED_ATOM_LINE = 2588;
constexpr int UNROUTED_COPY_GID_LINE = 2639;

DEV_FAMILY_ENUM current_device_family() {
    const DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
    return device ? device->get_family_enum() : DEV_FAMILY_NONE;
}

DEV_FAMILY_ENUM manager_family(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry);
    return DEV_FAMILY_ENUM(impl.chip_db_entry->get_base_family_enum());
}

const CDB_RE_ROUTING& chip_routing(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    LCHIP_REQUIRE(impl.chip_db_entry);
    return impl.chip_db_entry->get_routing();
}

bool has_port_type(const CDB_ATOM_ITERM* input, std::initializer_list<int> port_types) {
    for (int port_type : port_types)
        if (input->is_used_as(port_type)) return true;
    return false;
}

// A hipi register's clock input counts as a core clock when it is global, or on family
// 51 when the register's output first drives an MLAB's port-83 input.
bool is_core_clock_of_hipi_register(const CDB_ATOM_ITERM* input) {
    if (input->is_global()) return true;
    if (current_device_family() != DEV_FAMILY_VESKAR) return false;
    const CDB_ATOM_ITERM* fanout = lchip_hipi_first_fanout_of_output(input->get_my_node(), CDB_TRAVERSE_LEAVES);
    return fanout && fanout->get_my_node()->is_mlab() && fanout->is_used_as(DB_PORT_MLAB_CORE_CLK);
}

// The rowclock map of the source's clock record; `scratch` (emptied) when it has none.
LCHIP_ROWCLOCK_PER_REGION& rowclocks_of_source(LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_OTERM* source,
                                               LCHIP_ROWCLOCK_PER_REGION& scratch) {
    const auto it = impl.clock_resources.find(source);
    if (it != impl.clock_resources.end()) return it->second.rowclock_per_region;
    scratch.clear();
    return scratch;
}

// The LAB record at the (x, y) of the atom's place block; null without one (no LAB grid,
// an unplaced atom, a block off the grid).
LCHIP_HIPI_LABCLK_RESOURCE* lab_record_of(LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_NODE* atom) {
    const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, atom->get_location_index());
    if (block == nullptr) return nullptr;
    auto& labs = impl.labclk_resources;
    const int x = block->get_x(), y = block->get_y();
    if (x < 0 || y < 0 || x >= labs.num_rows() || y >= labs.num_cols()) return nullptr;
    return &labs(x, y);
}

// Both LAB clocks routed while the LAB counts one signal: the one signal is on both.
void note_same_signal_on_both(LCHIP_HIPI_LABCLK_RESOURCE& lab, const LCHIP_ROWCLK_ROUTER& router) {
    if (lab.clka_gid == -1 || lab.clkb_gid == -1) return;
    if (router.find_re_id(unsigned(lab.clka_gid)) == -1 || router.find_re_id(unsigned(lab.clkb_gid)) == -1) return;
    if (lab.signals.size() + lab.same_signal_on_both == 1) lab.same_signal_on_both = 1;
}

// The nearest device node of element 311 at or above the node, -1 when none.
int rowclock_node_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    for (int n = node; n != -1; n = routing.get_parent(n))
        if (lchip_hipi_element_of(route_info, unsigned(routing.get_entry(n))) == DEV_ELEMENT_ROWCLK) return n;
    return -1;
}

// Where the P-mux choice of a hipi register's clock is made, walking up from its input:
// a P-mux node itself, or the parent of a node whose element selects between two fanins;
// -1 when the walk ends first.
int pmux_anchor_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    for (int n = node; n != -1; n = routing.get_parent(n)) {
        const int entry = routing.get_entry(n);
        if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(unsigned(entry));
        if (element == nullptr) continue;
        if (element->get_element_enum() == DEV_ELEMENT_PMUX) return n;
        if (element->get_fanin_size() == 2) return routing.get_parent(n);
    }
    return -1;
}

// Whether the gid stands on a node at or above one of the input's routing nodes (the
// claim above the input enters it into the gid map).
bool is_routed_above(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* input, unsigned gid) {
    for (int start : routing.get_iterm_nodes(input))
        for (int n = start; n != -1; n = routing.get_parent(n))
            if (routing.get_entry(n) == int(gid)) return true;
    return false;
}

// The tree is split above the node already: its raw parent is a root, a connection
// (the tree was split there), or a port of the register itself.
bool is_split_at(const CDB_RE_ROUTING& routing, int node, const CDB_ATOM_NODE* reg) {
    const int parent = routing.raw_parent(node);
    if (parent == -1 || routing.is_connection(parent)) return true;
    const int entry = routing.get_entry(parent);
    if (entry < 0) return false;
    const CDB_RE_PORT_TERM& term = routing.ports[std::size_t(entry)];
    const CDB_ATOM_NODE* owner = routing.port_info[std::size_t(entry)].is_input_atom_port()
                                     ? term.iterm->get_my_node()
                                     : term.oterm->get_my_node();
    return owner == reg;
}

}  // namespace

bool LCHIP_HIPI_MANAGER::supports_core_atom_clock(const CDB_ATOM_ITERM* input) {
    if (input == nullptr || !input->is_connected(false)) return false;
    const CDB_ATOM_NODE* atom = input->get_my_node();
    if (CUT_ATOM_UTIL::is_hipi_marked_reg(atom) && input->is_used_as(DB_PORT_CLK))
        return is_core_clock_of_hipi_register(input);
    if (!input->is_global()) return false;
    if (atom->is_lab_ff() || atom->is_dsp()) {
        if (has_port_type(input, {DB_PORT_ENABLE, DB_PORT_CLK, DB_PORT_SECONDARY_CLK})) return true;
        // A LAB flip-flop's clear takes a clock only on family 51.
        return input->is_used_as(DB_PORT_CLEAR) && (!atom->is_lab_ff() || current_device_family() == DEV_FAMILY_VESKAR);
    }
    if (atom->is_ram())
        return has_port_type(input, {DB_PORT_ENABLE, DB_PORT_MLAB_CLK_A, DB_PORT_MLAB_CLK_B, DB_PORT_RAM_CLK_ENABLE_A,
                                     DB_PORT_RAM_CLK_ENABLE_B, DB_PORT_RAM_ADDR_CLK_ENABLE_A,
                                     DB_PORT_RAM_ADDR_CLK_ENABLE_B, DB_PORT_RAM_READ_CLK, DB_PORT_RAM_WRITE_CLK});
    if (atom->is_mlab()) return has_port_type(input, {DB_PORT_ENABLE, DB_PORT_MLAB_CLK_A, DB_PORT_MLAB_CLK_B});
    return false;
}

void LCHIP_HIPI_MANAGER::incremental_unroute_core_atom_clock(CDB_ATOM_ITERM* input) {
    if (!supports_core_atom_clock(input)) return;
    IMPL& impl = *m_impl;
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);
    const DEV_FAMILY_ENUM family = manager_family(impl);

    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    const unsigned labclk =
        family == DEV_FAMILY_KW29 ? lchip_hipi_find_labclk_gid_of_iterm(routing, input, impl.route_info) : NO_GID;
    const unsigned rowclock = get_routed_rowclock(input).first;

    LCHIP_ROWCLOCK_PER_REGION scratch;
    router.unroute_sink(routing.get_iterm_node(input), rowclocks_of_source(impl, source, scratch));

    lchip_hipi_release_unrouted_clock(impl, router, labclk, rowclock);
    if (input->get_my_node()->is_modifiable() && family == DEV_FAMILY_VESKAR)
        A2C_INTERFACE::get_instance()->delete_atom_mapping(input);
}

void LCHIP_HIPI_MANAGER::incremental_commit_core_atom_clock_routing(CDB_ATOM_ITERM* input) {
    if (!supports_core_atom_clock(input)) return;
    IMPL& impl = *m_impl;
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);

    // An input with routing keeps it: routing it again would hang it twice.
    if (routing.get_iterm_node(input) == -1) {
        const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
        const auto it = impl.clock_resources.find(source);
        if (it != impl.clock_resources.end()) {
            router.route_iterm(input, it->second.rowclock_per_region, it->second.reachable_sclks);
        } else {
            // No record: no spine tap to start from, which the router refuses.
            LCHIP_HIPI_CLOCK_RESOURCE empty;
            router.route_iterm(input, empty.rowclock_per_region, empty.reachable_sclks);
        }
    }

    const CDB_ATOM_NODE* atom = input->get_my_node();
    if (impl.labclk_resources.empty() || !(atom->is_lab_ff() || atom->is_mlab())) return;
    const int node = routing.get_iterm_node(input);
    if (node == -1) return;
    const int parent = routing.get_parent(node);
    if (parent == -1 || !CDB_RE_ROUTING::is_routing_element(routing.get_entry(parent))) return;
    LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_record_of(impl, atom);
    if (lab == nullptr) return;

    const int labclk = routing.get_entry(parent);
    if (labclk == lab->clka_gid || labclk == lab->clkb_gid) {
        const LCHIP_HIPI_SIGNAL signal{
            input->get_source(impl.use_local_clock_source ? CDB_TRAVERSE_FLAT : CDB_TRAVERSE_LEAVES),
            input->is_inverted()};
        if (signal != lab->clka_signal && signal != lab->clkb_signal)
            lab->assign_labclk(signal, atom->get_location_index(), labclk, /*skip_slot=*/atom->is_mlab(), impl);
    }
    note_same_signal_on_both(*lab, router);
}

void LCHIP_HIPI_MANAGER::incremental_sync_clock_routing(CDB_ATOM_ITERM* input, const CDB_ATOM_ITERM* routed_iterm) {
    if (!supports_core_atom_clock(input)) return;
    CDB_ATOM_NODE* atom = input->get_my_node();
    const unsigned location = atom->get_location_index();
    if (location == CDB_ATOM_UNPLACED)
        LCHIP_INTERNAL_ERROR_LINE("atom->get_location_index() != DEV_ILLEGAL_GLOBAL_ID", UNPLACED_ATOM_LINE);
    IMPL& impl = *m_impl;
    LCHIP_ROWCLK_ROUTER& router = lchip_hipi_incremental_router(impl);
    const CDB_RE_ROUTING& routing = chip_routing(impl);
    const DEV_FAMILY_ENUM family = manager_family(impl);
    const bool hipi_register = CUT_ATOM_UTIL::is_hipi_marked_reg(atom);
    const bool at_routing_element = lchip_hipi_is_routing_element_location(location);

    // A register copy whose own site the claims would leave unrouted is refused before them.
    ZTL_SMALL_VECTOR<unsigned> copy_gids;
    if (hipi_register && at_routing_element && routed_iterm != nullptr) {
        copy_gids = lchip_hipi_register_copy_gids(atom, routed_iterm, routing, impl.route_info, impl.place_info);
        if (copy_gids.size() == 1 && copy_gids[0] == location && router.find_re_id(location) == -1 &&
            !is_routed_above(routing, routed_iterm, location) && !is_routed_above(routing, input, location))
            LCHIP_INTERNAL_ERROR_LINE("hipi_re_id != ZGL::INVALID_ID", UNROUTED_COPY_GID_LINE);
    }

    LCHIP_ROWCLOCK_PER_REGION scratch;
    lchip_hipi_claim_routing_above_iterm(router, input,
                                         rowclocks_of_source(impl, input->get_source(CDB_TRAVERSE_LEAVES), scratch),
                                         impl.device.m_counter);
    if (hipi_register && at_routing_element && routed_iterm == nullptr) return;

    if (family == DEV_FAMILY_VESKAR &&
        ((atom->is_lab_ff() && atom->get_atom_type() == DB_ATOM_TYPE_ALM_FF) || atom->is_mlab())) {
        const int rowclock = rowclock_node_above(routing, impl.route_info, routing.get_iterm_node(input));
        if (rowclock != -1) {
            const int index = impl.route_info->get_dygr_route_element(unsigned(routing.get_entry(rowclock)))->get_index();
            A2C_INTERFACE::get_instance()->set_atom_mapping(input, ZSYM::use(lchip_rowclock_port_name(index).c_str()), 0);
        }
    } else if (hipi_register && !at_routing_element) {
        router.route_hipi_register(atom, &impl.hipi_util);
    } else if (hipi_register) {
        lchip_hipi_claim_register_copy_routing(atom, routed_iterm, routing, impl.route_info, impl.place_info, router,
                                               &impl.device.m_counter);
        for (unsigned gid : copy_gids) {
            const int node = router.find_re_id(gid);
            if (node == -1) LCHIP_INTERNAL_ERROR_LINE("hipi_re_id != ZGL::INVALID_ID", UNROUTED_COPY_GID_LINE);
            if (!is_split_at(routing, node, atom)) router.get_modifier()->split_at_routing_register(atom, node);
        }
        if (family == DEV_FAMILY_VESKAR) {
            const int anchor = pmux_anchor_above(routing, impl.route_info, routing.get_iterm_node(input));
            if (anchor != -1) {
                for (auto leaf = routing.begin_leaves(anchor); leaf != routing.end_leaves(); ++leaf) {
                    const CDB_ATOM_ITERM* sink = lchip_hipi_input_term_of(routing, *leaf);
                    if (sink == nullptr) continue;
                    if (!lchip_hipi_is_routing_element_location(sink->get_my_node()->get_location_index())) continue;
                    if (sink == input)
                        A2C_INTERFACE::get_instance()->set_atom_metadata(atom, ZSYM::use("PMUX"), ZSYM::use("PMUX"));
                    break;
                }
            }
        }
    }

    if (impl.labclk_resources.empty() || !atom->is_lab_ff() || !lchip_hipi_is_place_location(location)) return;
    if (LCHIP_HIPI_LABCLK_RESOURCE* lab = lab_record_of(impl, atom)) note_same_signal_on_both(*lab, router);
}

void LCHIP_HIPI_MANAGER::incremental_mark_routing_gid_unused(unsigned gid) {
    if (m_impl->router) m_impl->router->forget_routed_gid(gid);
}
