// The hipi manager's ALM flip-flop port maps: which LAB clock (CLKA or CLKB, the
// port map "clka" or "clkb" of a register's clock input in the A2C store) the
// registers of a LAB take, kept in line with the LAB clock routing the manager
// makes and with the pulse widths (clock-skew delays) of the registers: registers
// of different pulse widths must not share a LAB clock. Only LABs with a LAB
// record (not family 51) take part; the host applies the port maps itself.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cga_interface.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "place_db.h"
#include "zsym.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The fixed lines these internal errors are reported at.
constexpr int PHASE_1_NO_CLOCK_LINE = 2870;
constexpr int PHASE_2_NO_CLOCK_LINE = 3044;

ZSYM port_map_symbol(LABCLK_ALLOCATION labclk) {
    static const ZSYM clka("clka", 1), clkb("clkb", 1);
    // An unallocated LAB clock becomes the null symbol, which in a result pair means that the
    // register has no port map.
    return labclk == LABCLK_ALLOCATION::CLKA ? clka : labclk == LABCLK_ALLOCATION::CLKB ? clkb : ZSYM::NULL_VALUE;
}

// An unallocated argument would give CLKA, so the callers below sort that case out before they ask
// for the other clock.
LABCLK_ALLOCATION other_labclk(LABCLK_ALLOCATION labclk) {
    return labclk == LABCLK_ALLOCATION::CLKA ? LABCLK_ALLOCATION::CLKB : LABCLK_ALLOCATION::CLKA;
}

// The LAB clock a port map names: the first symbol of the input's A2C mapping.
LABCLK_ALLOCATION port_map_of(const CDB_ATOM_ITERM* clock) {
    const std::vector<ZSYM>& mapping = A2C_INTERFACE::get_instance()->get_atom_mapping(clock);
    // No mapping and a mapping to any other port name both count as unallocated.
    if (mapping.empty()) return LABCLK_ALLOCATION::UNALLOCATED;
    const std::string& port = mapping.front().str();
    if (port == "clka") return LABCLK_ALLOCATION::CLKA;
    if (port == "clkb") return LABCLK_ALLOCATION::CLKB;
    return LABCLK_ALLOCATION::UNALLOCATED;
}

LABCLK_ALLOCATION labclk_of_symbol(ZSYM symbol) {
    // The null symbol is handled before its text is read. Together with port_map_symbol this makes
    // a round trip: each allocation comes back unchanged.
    if (symbol.is_null()) return LABCLK_ALLOCATION::UNALLOCATED;
    return symbol.str() == "clka"   ? LABCLK_ALLOCATION::CLKA
           : symbol.str() == "clkb" ? LABCLK_ALLOCATION::CLKB
                                    : LABCLK_ALLOCATION::UNALLOCATED;
}

const CDB_ATOM_ITERM* clock_input_of(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_CLK, 0); }

bool at_routing_element(const CDB_ATOM_NODE* atom) {
    return lchip_hipi_is_routing_element_location(atom->get_location_index());
}
bool at_place_location(const CDB_ATOM_NODE* atom) { return lchip_hipi_is_place_location(atom->get_location_index()); }

// The manager's view of one LAB: its place-block location and its record.
struct LAB_AT {
    int x = 0, y = 0;
    // Points into the manager's own LAB array, so writes through it change the manager's state.
    LCHIP_HIPI_LABCLK_RESOURCE* record = nullptr;
};

std::optional<LAB_AT> lab_of(LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_NODE* atom) {
    const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, atom->get_location_index());
    if (block == nullptr) return std::nullopt;
    ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>& labs = impl.labclk_resources;
    const int x = block->get_x(), y = block->get_y();
    // The array is indexed by x as row and y as column. A block outside it has no LAB record, and
    // its atom is passed over by the callers.
    if (x < 0 || y < 0 || x >= labs.num_rows() || y >= labs.num_cols()) return std::nullopt;
    return LAB_AT{x, y, &labs(x, y)};
}

class PORT_MAPS {
public:
    // Holds references into the manager, so an object of this class is built inside one call and
    // must not outlive it.
    explicit PORT_MAPS(LCHIP_HIPI_MANAGER::IMPL& impl)
        : m_impl(impl),
          m_router(lchip_hipi_incremental_router(impl)),
          m_routing(impl.chip_db_entry->get_routing()),
          m_cga(cga_current_interface()) {}

    // A clock input's signal, its source found as the manager's source lookup says.
    LCHIP_HIPI_SIGNAL signal_of(const CDB_ATOM_ITERM* clock) const {
        // Signals are compared by source and inversion, so both sides of a comparison must use the
        // same traversal. Going through this function ensures that.
        return {clock->get_source(m_impl.use_local_clock_source ? CDB_TRAVERSE_FLAT : CDB_TRAVERSE_LEAVES),
                clock->is_inverted()};
    }
    // The signal of the first input below a routed LAB clock.
    std::optional<LCHIP_HIPI_SIGNAL> signal_on(int labclk_gid) const {
        const int node = m_router.find_re_id(unsigned(labclk_gid));
        if (node == -1) return std::nullopt;
        // The first leaf with an input term stands for the whole LAB clock; leaves without one are
        // skipped. A clock without such a leaf gives no signal, just like an unrouted one.
        for (auto leaf = m_routing.begin_leaves(node); leaf != m_routing.end_leaves(); ++leaf)
            if (const CDB_ATOM_ITERM* input = lchip_hipi_input_term_of(m_routing, *leaf)) return signal_of(input);
        return std::nullopt;
    }
    int pulse_width(const CDB_ATOM_NODE* atom) const { return lchip_hipi_pulse_width(m_cga, atom); }

    // The LAB clock a register is on: its port map, or for a routed hipi register the
    // LAB clock its routing hangs from.
    LABCLK_ALLOCATION current_labclk(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* clock, const LAB_AT& lab) const {
        LABCLK_ALLOCATION on = port_map_of(clock);
        if (CUT_ATOM_UTIL::is_hipi_marked_reg(reg)) {
            // For a hipi register with a routing node, the parent's gid overrides the port map,
            // even if that makes the result unallocated. Without a routing node the port map
            // stands.
            const int node = m_routing.get_iterm_node(clock);
            const int parent = node == -1 ? -1 : m_routing.get_parent(node);
            if (node != -1) {
                const int gid = parent == -1 ? -1 : m_routing.get_entry(parent);
                on = gid == lab.record->clka_gid   ? LABCLK_ALLOCATION::CLKA
                     : gid == lab.record->clkb_gid ? LABCLK_ALLOCATION::CLKB
                                                   : LABCLK_ALLOCATION::UNALLOCATED;
            }
        }
        return on;
    }
    int labclk_gid(const LAB_AT& lab, LABCLK_ALLOCATION labclk) const {
        // Everything but CLKA yields the CLKB gid, so an unallocated value must not get here.
        return labclk == LABCLK_ALLOCATION::CLKA ? lab.record->clka_gid : lab.record->clkb_gid;
    }
    // Gids are kept as signed numbers, and only negative ones other than -1 are looked up. The
    // result -1 means that there is no routing node.
    int node_of(int gid) const { return gid < 0 && gid != -1 ? m_router.find_re_id(unsigned(gid)) : -1; }

    // The clock inputs below a routing node.
    template <class VISIT>
    void for_each_clock_leaf(int node, VISIT visit) const {
        // The visitor returns false to end the walk early. Leaves that are not clock inputs are
        // passed over without a call.
        for (auto leaf = m_routing.begin_leaves(node); leaf != m_routing.end_leaves(); ++leaf) {
            const CDB_ATOM_ITERM* input = lchip_hipi_input_term_of(m_routing, *leaf);
            if (input != nullptr && input->is_used_as(DB_PORT_CLK) && !visit(input)) return;
        }
    }
    const CDB_RE_ROUTING& routing() const { return m_routing; }
    const DYGR_ROUTE_INFO* route_info() const { return m_impl.route_info; }

private:
    LCHIP_HIPI_MANAGER::IMPL& m_impl;
    LCHIP_ROWCLK_ROUTER& m_router;
    const CDB_RE_ROUTING& m_routing;
    const CGA_INTERFACE* m_cga;
};

}  // namespace

// Brings the same-signal flag of each touched LAB back in line with the port maps its flip-flops
// have now. Only the LAB records change; the port maps are just read.
void LCHIP_HIPI_MANAGER::incremental_sync_locally_clocked_alm_ff_with_clock_skew(
    const std::vector<unsigned>& atom_ids) {
    IMPL& impl = *m_impl;
    if (impl.labclk_resources.empty()) return;
    const PORT_MAPS maps(impl);
    ZTL::DENSE_HASH_SET<std::pair<int, int>> visited;
    std::vector<CDB_ATOM_NODE*> atoms;
    for (unsigned id : atom_ids) {
        const CDB_ATOM_NODE* atom = impl.netlist ? impl.netlist->get_atom_by_id(id) : nullptr;
        const std::optional<LAB_AT> lab = atom ? lab_of(impl, atom) : std::nullopt;
        // A LAB is handled once, however many of the given atoms lie in it, because the pass below
        // reads all its registers anyway.
        if (!lab || !visited.insert({lab->x, lab->y}).second) continue;
        std::vector<LCHIP_HIPI_SIGNAL> on_clka, on_clkb;
        PLACE_DB::get().get_atoms_at({lab->x, lab->y}, atoms, false);
        for (const CDB_ATOM_NODE* reg : atoms) {
            const CDB_ATOM_ITERM* clock = reg->is_lab_ff() ? clock_input_of(reg) : nullptr;
            if (clock == nullptr) continue;
            const LABCLK_ALLOCATION on = port_map_of(clock);
            if (on == LABCLK_ALLOCATION::CLKA) on_clka.push_back(maps.signal_of(clock));
            if (on == LABCLK_ALLOCATION::CLKB) on_clkb.push_back(maps.signal_of(clock));
        }
        LCHIP_HIPI_LABCLK_RESOURCE& record = *lab->record;
        if (!on_clka.empty() && !on_clkb.empty()) {
            // Two LAB clocks in use count as one more only when they carry one signal.
            const bool same = std::any_of(on_clka.begin(), on_clka.end(), [&](const LCHIP_HIPI_SIGNAL& signal) {
                return std::find(on_clkb.begin(), on_clkb.end(), signal) != on_clkb.end();
            });
            // With A on CLKA and both A and B on CLKB the flag becomes 1, as A takes both clocks.
            // With A on CLKA and only B on CLKB it becomes 0.
            record.same_signal_on_both = same ? 1 : 0;
        } else if (!on_clka.empty() || !on_clkb.empty()) {
            // Only one LAB clock is in use, so the unused one is released. This does nothing
            // unless the flag was set.
            record.release_labclk(on_clka.empty() ? record.clka_gid : record.clkb_gid);
        } else if (record.same_signal_on_both == 1) {
            record.same_signal_on_both = 0;
        }
    }
}

// Picks a LAB clock from what the routing already carries, not from the current port maps. The
// null symbol means that there is no choice to make: the input is not a LAB flip-flop's clock, its
// LAB has no record, or neither clock carries a signal.
ZSYM LCHIP_HIPI_MANAGER::get_alm_ff_clock_port_map_for_kw(CDB_ATOM_ITERM* clock_input) {
    IMPL& impl = *m_impl;
    if (impl.labclk_resources.empty() || clock_input == nullptr || !clock_input->is_used_as(DB_PORT_CLK))
        return ZSYM::NULL_VALUE;
    const CDB_ATOM_NODE* atom = clock_input->get_my_node();
    if (!atom->is_lab_ff() || atom->get_atom_type() != DB_ATOM_TYPE_ALM_FF) return ZSYM::NULL_VALUE;
    const PORT_MAPS maps(impl);
    const std::optional<LAB_AT> lab = lab_of(impl, atom);
    if (!lab) return ZSYM::NULL_VALUE;
    const std::optional<LCHIP_HIPI_SIGNAL> on_clka = maps.signal_on(lab->record->clka_gid);
    const std::optional<LCHIP_HIPI_SIGNAL> on_clkb = maps.signal_on(lab->record->clkb_gid);
    const LCHIP_HIPI_SIGNAL signal = maps.signal_of(clock_input);
    // An empty optional never equals a signal, so an unused clock cannot match here. A signal
    // found on both clocks gets CLKA, because CLKA is tested first.
    if (on_clka == signal) return port_map_symbol(LABCLK_ALLOCATION::CLKA);
    if (on_clkb == signal) return port_map_symbol(LABCLK_ALLOCATION::CLKB);
    // The signal is on neither clock. If CLKA carries another one, the answer is CLKB; if only
    // CLKB does, it is CLKA.
    if (on_clka) return port_map_symbol(LABCLK_ALLOCATION::CLKB);
    if (!on_clkb) return ZSYM::NULL_VALUE;
    return port_map_symbol(LABCLK_ALLOCATION::CLKA);
}

// Works in two phases and returns pairs of atom id and new port map. The first decides for each
// given register whether it stays or moves. The second clears other pulse widths off the LAB
// clocks that registers move to. One atom can occur in several pairs, with the second phase's
// pairs at the end.
std::vector<std::pair<unsigned, ZSYM>> LCHIP_HIPI_MANAGER::solve_delayed_alm_ff_port_maps_for_kw(
    const std::vector<const CDB_ATOM_NODE*>& registers) {
    IMPL& impl = *m_impl;
    std::vector<std::pair<unsigned, ZSYM>> result;
    if (impl.labclk_resources.empty()) return result;
    const PORT_MAPS maps(impl);
    const CDB_RE_ROUTING& routing = maps.routing();
    // Needed for the last test of the first phase: a register that is itself in the input gets its
    // own turn and does not force another one to move.
    ZTL::DENSE_HASH_SET<const CDB_ATOM_NODE*> given(registers.begin(), registers.end());
    auto append = [&](const CDB_ATOM_NODE* atom, LABCLK_ALLOCATION labclk) {
        result.emplace_back(atom->get_id(), port_map_symbol(labclk));
    };

    std::vector<CDB_ATOM_NODE*> atoms;
    for (const CDB_ATOM_NODE* reg : registers) {
        LCHIP_REQUIRE(reg);
        const int width = maps.pulse_width(reg);
        const CDB_ATOM_ITERM* clock = clock_input_of(reg);
        if (clock == nullptr) LCHIP_INTERNAL_ERROR_LINE("clk_iterm", PHASE_1_NO_CLOCK_LINE);
        const std::optional<LAB_AT> lab = lab_of(impl, reg);
        if (!lab) continue;
        const LABCLK_ALLOCATION on = maps.current_labclk(reg, clock, *lab);
        if (on == LABCLK_ALLOCATION::UNALLOCATED) continue;
        const LABCLK_ALLOCATION other = other_labclk(on);
        const int own_gid = maps.labclk_gid(*lab, on);
        if (width == 0) {
            // A register without a pulse width follows the LAB record: it moves only if the record
            // would choose the other clock. With its signal on both clocks, CLKB is chosen, so a
            // register on CLKA moves.
            if (lab->record->choose_labclk(maps.signal_of(clock), /*prefer_clka=*/false) != own_gid) append(reg, other);
            continue;
        }

        // A LAB clock whose inputs carry another pulse width cannot take this one.
        bool moved = false, shared = false;
        const int own_node = maps.node_of(own_gid);
        if (own_node != -1)
            maps.for_each_clock_leaf(own_node, [&](const CDB_ATOM_ITERM* input) {
                const CDB_ATOM_NODE* atom = input->get_my_node();
                const int w = maps.pulse_width(atom);
                // Width 0 goes with any other. For a register of width 50, inputs of width 0 and
                // 50 are accepted, and one of width 80 makes it move and ends the walk.
                if (w != 0 && w != width) {
                    moved = true;
                    return false;
                }
                // Notes that the present LAB clock also serves an input without a pulse width or
                // one at a routing element. This decides below which side moves when both clocks
                // carry the same width.
                if (w == 0 || at_routing_element(atom)) shared = true;
                return true;
            });
        if (moved) {
            append(reg, other);
            continue;
        }
        // The other LAB clock, fed from the same tap-off, carrying this pulse width.
        const int other_node = maps.node_of(maps.labclk_gid(*lab, other));
        const int common = own_node == -1 || other_node == -1 ? -1 : routing.get_common_ancestor(own_node, other_node);
        // The nearest common ancestor must be a row clock tap-off, which means that both LAB
        // clocks branch from the same one. Otherwise their registers are not brought together.
        if (common != -1 && lchip_hipi_element_of(maps.route_info(), unsigned(routing.get_entry(common))) ==
                                DEV_ELEMENT_ROWCLK_TAPOFF) {
            maps.for_each_clock_leaf(other_node, [&](const CDB_ATOM_ITERM* input) {
                const CDB_ATOM_NODE* atom = input->get_my_node();
                if (maps.pulse_width(atom) != width) return true;
                // If nothing else depends on the present clock, this register joins its equals on
                // the other one. If something does, the equals at place locations are pulled over
                // here instead, and the register goes on to the last test.
                if (!shared) {
                    moved = true;
                    return false;
                }
                if (at_place_location(atom)) append(atom, on);
                return true;
            });
            if (moved) {
                append(reg, other);
                continue;
            }
        }
        // A register of the LAB on the same clock and LAB clock with another pulse width.
        const CDB_ATOM_OTERM* flat_source = clock->get_source(CDB_TRAVERSE_FLAT);
        // The walks above see only routed inputs. This pass goes through the atoms placed in the
        // LAB, so it also finds registers whose LAB clock is known from the port map alone.
        PLACE_DB::get().get_atoms_at({lab->x, lab->y}, atoms, false);
        for (const CDB_ATOM_NODE* atom : atoms) {
            const int w = maps.pulse_width(atom);
            const CDB_ATOM_ITERM* atom_clock = clock_input_of(atom);
            if (w == 0 || w == width || atom_clock == nullptr || given.contains(atom) ||
                atom_clock->get_source(CDB_TRAVERSE_FLAT) != flat_source)
                continue;
            if (maps.current_labclk(atom, atom_clock, *lab) == on) {
                append(reg, other);
                // One register with another width is enough; going on would append the same move
                // again.
                break;
            }
        }
    }

    // A LAB clock that a pair moves a register onto must not keep registers of other
    // pulse widths: they move the other way, hipi registers lose their port maps.
    std::vector<std::pair<unsigned, ZSYM>> second;
    ZTL::DENSE_HASH_SET<std::pair<int, int>> visited;
    // The pairs of this phase go to a second list, so the loop covers just the first phase's moves
    // and does not examine its own.
    const std::size_t first_phase = result.size();
    for (std::size_t i = 0; i < first_phase; ++i) {
        const CDB_ATOM_NODE* atom = impl.netlist->get_atom_by_id(result[i].first);
        LCHIP_REQUIRE(atom);
        const int width = maps.pulse_width(atom);
        // Skipped before the LAB is marked as visited, so a register without a pulse width does
        // not use up the LAB's one turn. The first register with a width then decides for its
        // target clock.
        if (width == 0) continue;
        if (clock_input_of(atom) == nullptr) LCHIP_INTERNAL_ERROR_LINE("clk_iterm", PHASE_2_NO_CLOCK_LINE);
        const std::optional<LAB_AT> lab = lab_of(impl, atom);
        if (!lab || !visited.insert({lab->x, lab->y}).second) continue;
        const LABCLK_ALLOCATION target = labclk_of_symbol(result[i].second);
        if (target == LABCLK_ALLOCATION::UNALLOCATED) continue;
        const int node = maps.node_of(maps.labclk_gid(*lab, target));
        if (node == -1) continue;
        bool conflict = false;
        maps.for_each_clock_leaf(node, [&](const CDB_ATOM_ITERM* input) {
            const CDB_ATOM_NODE* q = input->get_my_node();
            const int w = maps.pulse_width(q);
            if (w == 0 || w == width) return true;
            conflict = true;
            // For a register of width 50 moving to CLKA, an input of width 80 already there is
            // sent to CLKB. At a routing element it gets no such pair and is left to the second
            // walk.
            if (!at_routing_element(q)) second.emplace_back(q->get_id(), port_map_symbol(other_labclk(target)));
            return true;
        });
        if (!conflict) continue;
        // A second walk is needed because the conflict is known only once the first has ended.
        // Every register at a routing element on this clock then gets the null port map, whatever
        // its own width.
        maps.for_each_clock_leaf(node, [&](const CDB_ATOM_ITERM* input) {
            if (at_routing_element(input->get_my_node()))
                second.emplace_back(input->get_my_node()->get_id(), ZSYM::NULL_VALUE);
            return true;
        });
        // Besides the returned pairs, this is the one lasting change the function makes: the LAB
        // record now names the clock opposite to the one the register moves onto.
        lab->record->labclk_allocation = other_labclk(target);
    }
    result.insert(result.end(), second.begin(), second.end());
    return result;
}
