// Global-signal numbering of the clock-region placement counter: the global
// signals of the netlist (seen through hipi-marked registers), the partitions of
// RAM inputs, and the data and dedicated clock ids of an atom.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lblk_lab.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_placement_counter_data_input.h"
#include "lchip_clock_region_placement_counter_internal.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_module.h"
#include "lchip_msg.h"
#include "zhd_partition.h"

// Walks the netlist in init to give each driver of a global input an id in order of first sight,
// then tells for an atom which of those ids it uses. Drivers are looked up behind hipi-marked
// registers both when ids are handed out and when an atom's terms are collected, so the two sides
// agree on the oterm that owns an id. The workaround mode decides whose terms an atom is charged
// with, and each term then lands in the data or the dedicated list. Init has to run first, since
// it sets the id map, the partition map and the clocking style that the queries read.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

// Hipi-marked register chains longer than this are taken as a cycle.
constexpr int MAX_HIPI_CHAIN = 1 << 16;

bool is_depop_ff_candidate(const CDB_ATOM_NODE* node) { return LUTIL_ATOM::is_depop_ff_candidate(node); }

const char* mode_name(COUNTER::LEIM_HIPI_WORKAROUND_MODE mode) {
    switch (mode) {
        case COUNTER::OFF: return "OFF";
        case COUNTER::COUNT_HIPI_SIGNALS_IN_SINK: return "COUNT_HIPI_SIGNALS_IN_SINK";
        case COUNTER::COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK: return "COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK";
    }
    LCHIP_INTERNAL_ERROR("false");
}

// The source of a global signal seen through hipi-marked registers (their port-20
// inputs); null when a register of the chain has no such input or it has no source.
const CDB_ATOM_OTERM* source_through_hipi_registers(const CDB_ATOM_OTERM* source) {
    // Each pass steps from a marked register's output to the driver of its data input: for clk ->
    // r1 -> r2 -> term the walk starts at r2's output and ends at clk after two hops. A source on
    // any other node comes back unchanged.
    for (int hops = 0; source != nullptr && CUT_ATOM_UTIL::is_hipi_marked_reg(source->get_my_node()); ++hops) {
        // Tested once per register found, so 65536 registers can be followed and the next one
        // raises the error. Without the bound a ring of marked registers would loop forever.
        if (hops == MAX_HIPI_CHAIN) LCHIP_INTERNAL_ERROR("hipi-marked register chain does not end");
        const CDB_ATOM_ITERM* input = source->get_my_node()->get_input_term_by_type(DB_PORT_DATA_IN, 0);
        source = input == nullptr ? nullptr : input->get_source(CDB_TRAVERSE_LEAVES);
    }
    return source;
}

// Whether a data input of a LUT counts twice, and why.
std::pair<bool, const char*> duplicated_fanout(const CDB_ATOM_NODE* atom, const CDB_ATOM_ITERM* term) {
    if (!lchip_crc_is_lut_or_lab_cell(atom)) return {false, "A2C Constraint"};
    const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    // An A2C constraint outranks the port counting below. A recorded mode other than LUT6 means
    // one use; in LUT6 mode a term mapped to exactly one port counts twice if that port is one of
    // the four LEIM ports. With no recorded mode, or a term mapped to no port or to several, the
    // decision falls through to port counting.
    if (a2c != nullptr && a2c->atom_has_a2c_constraints(atom)) {
        const ZSYM lut_mode = a2c->get_atom_metadata(atom, lchip_lut_mode_symbol());
        if (!lut_mode.is_null()) {
            if (lut_mode.str() != lchip_lut6_symbol().str()) return {false, "A2C Constraint"};
            const std::vector<ZSYM>& ports = a2c->get_atom_mapping(term);
            if (ports.size() == 1) {
                const std::string& port = ports.front().str();
                const bool leim = port == lchip_leimc0_symbol().str() || port == lchip_leimc1_symbol().str() ||
                                  port == lchip_leimd0_symbol().str() || port == lchip_leimd1_symbol().str();
                return {leim, "A2C Constraint"};
            }
        }
    }
    const int inputs = atom->traits().num_lut_inputs;
    const CDB_ATOM_ITERM* input_f = LUTIL_ATOM::get_input_term_by_type(atom, DB_PORT_LUT_DATA_F);
    // Either the traits give six inputs or input F is connected: a cell with 5 inputs and F
    // connected qualifies, one with 7 does not.
    const bool six_input_lut =
        atom->is_lut_cell() && !atom->is_lab_cell() && inputs <= 6 &&
        (inputs == 6 || (input_f != nullptr && input_f->is_connected(false)));
    // The ini setting switches off doubling on this path alone; an A2C mapping to a LEIM port
    // still counts twice.
    return {six_input_lut && !l_lchip_crc_ini.lchip_treat_6lut_as_fanout_one, "Atom Logical Port Counting"};
}

}  // namespace

// A source met again keeps its first id, so all terms fed by one clock share one entry. The map
// and the vector must grow together, because usage tables are sized by the vector and indexed with
// ids from the map.
void COUNTER::add_global_signal(const CDB_ATOM_OTERM* source) {
    if (m_clock_id_of_oterm.find(source) != m_clock_id_of_oterm.end()) return;
    const int id = get_num_global_signals();
    if (m_debug)
        lchip_debug("LCHIP_CRC::add_global_signal() CLOCK_ID %d: oterm \"%s\"", id, lchip_crc_oterm_name(source).c_str());
    m_clock_id_of_oterm.insert({source, id});
    m_global_oterms.push_back(source);
}

void COUNTER::init(CDB_ATOM_NETLIST* netlist, DEV_FAMILY_ENUM family, LEIM_HIPI_WORKAROUND_MODE mode) {
    lchip_crc_load_ini();
    // Looked up before any member is assigned, so a mode outside the enum raises the error while
    // the counter still holds its earlier state.
    const char* name_of_mode = mode_name(mode);
    if (m_debug) lchip_debug("LCHIP_CRC:init() with CDB_ATOM_NETLIST*=%p", static_cast<const void*>(netlist));
    m_netlist = netlist;
    m_veskar_style_clocking = DEV_FAMILY_MANAGER::test_trait_of(family, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING);
    // The rule follows the family while the clocking style above follows a device trait, so the
    // two are set independently. A family not listed here gets the VK rule.
    if (family == DEV_FAMILY_KW28 || family == DEV_FAMILY_KW29 || family == DEV_FAMILY_KW65)
        m_rule = &LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::instance();
    else
        m_rule = &LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::instance();
    if (netlist != nullptr) {
        for (CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
            for (const CDB_ATOM_ITERM* term : atom->iterms()) {
                if (!term->is_connected(false) || !term->is_global()) continue;
                const CDB_ATOM_OTERM* source = source_through_hipi_registers(term->get_source(CDB_TRAVERSE_LEAVES));
                if (source != nullptr) add_global_signal(source);
            }
        }
        LUTIL_ATOM::initialize_port_type_order_cache(netlist);
        // In other families, or with the setting off, the partition map is not filled; an empty
        // map is what tells the rest of the counter not to track partitions.
        if (family == DEV_FAMILY_KW29 && cfg_is_on("lchip_enable_kw_pr_m20k_placement_counter", true))
            record_partitions_of_ram_inputs();
    }
    m_leim_hipi_workaround_mode = mode;
    lchip_debug("LCHIP_CRC::init() Initialized with %d global signals, family=%s, m_veskar_style_clocking=%s, "
                "leim_hipi_workaround_mode=%s",
                get_num_global_signals(), dstr_get_debug_string(family).c_str(),
                m_veskar_style_clocking ? "true" : "false", name_of_mode);
}

// The partition of every global input of a RAM in a partial-reconfiguration
// partition below the top; a child inherits its parent's id unless it starts its own.
void COUNTER::record_partitions_of_ram_inputs() {
    const ZHD_DESIGN* design = lchip_flow_design();
    ZHD_PARTITION* top = design == nullptr ? nullptr : design->get_top_partition();
    if (top == nullptr || !ZHD_DESIGN_UTILS::has_pr_partition(design)) return;
    std::vector<std::pair<int, ZHD_PARTITION*>> stack{{top->get_id(), top}};
    while (!stack.empty()) {
        // Copied rather than referenced, because pop_back destroys the stack entry and the pushes
        // below may move the storage.
        const auto [id, partition] = stack.back();
        stack.pop_back();
        // Children are pushed before the skip below, so a partition that records nothing still
        // passes its id down. With top id 1, child A starting 5 and A's child B starting none, B's
        // RAM terms are recorded under 5; a child of the top without its own id keeps 1 and is
        // skipped.
        for (ZHD_PARTITION* child : partition->children())
            stack.push_back({child->starts_own_partition_id() ? child->get_id() : id, child});
        if (id == top->get_id() || !lchip_has_modifiable_netlist(partition)) continue;
        for (const CDB_ATOM_NODE* atom : partition->get_netlist()->nodes(CDB_TRAVERSE_FLAT)) {
            if (!atom->is_ram()) continue;
            for (const CDB_ATOM_ITERM* term : atom->iterms())
                if (term->is_global()) m_partition_id_of_iterm.insert({term, id});
        }
    }
}

// Appends without clearing, so several atoms can be gathered into the same lists. Repeated clocks
// stay in as separate uses.
void COUNTER::append_clock_ids_of_terms(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated,
                                        const CDB_ATOM_NODE* atom, bool verbose) const {
    for (const CDB_ATOM_ITERM* term : atom->iterms()) {
        const CDB_ATOM_OTERM* direct = term->is_connected(false) ? term->get_source(CDB_TRAVERSE_LEAVES) : nullptr;
        if (direct == nullptr || !term->is_global() || direct->get_my_node() == nullptr) {
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: skipped (unconnected or not global)",
                            term->get_port_name().c_str());
            continue;
        }
        // Init numbered the oterm behind the registers, so the lookup must take the same walk to
        // find an id.
        const CDB_ATOM_OTERM* source = source_through_hipi_registers(direct);
        if (source == nullptr) LCHIP_INTERNAL_ERROR("hipi-marked register in a clock chain has no driven port-20 input");
        // The value call throws if the source was not numbered, so the atom's clocks must be among
        // those init saw.
        const int id = get_global_signal_id_for_oterm(source).value();
        // Without Veskar-style clocking every global term goes to the dedicated list, data inputs
        // included.
        if (m_veskar_style_clocking && lchip_crc_is_data_input(atom, term)) {
            data.push_back(id);
            const auto [twice, reason] = duplicated_fanout(atom, term);
            // A double use is expressed as two entries: simple counting adds one per entry, so id
            // 7 listed twice raises clock 7 by two.
            if (twice) data.push_back(id);
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: global DATA, driven by oterm %s (CLOCK_ID %d), "
                            "duplicated_fanout=%s, reason=%s",
                            term->get_port_name().c_str(), lchip_crc_oterm_name(source).c_str(), id, twice ? "true" : "false",
                            reason);
        } else {
            // The value -1 stands for no partition and also remains for a RAM term that has no
            // entry in the map.
            int partition = -1;
            if (m_partition_id_of_iterm.size() != 0 && atom->is_ram()) {
                auto it = m_partition_id_of_iterm.find(term);
                if (it != m_partition_id_of_iterm.end()) partition = it->second;
            }
            dedicated.push_back({id, partition});
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: global DEDICATED, driven by oterm %s (CLOCK_ID %d)",
                            term->get_port_name().c_str(), lchip_crc_oterm_name(source).c_str(), id);
        }
    }
}

void COUNTER::calculate_clock_ids_for_atom(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated,
                                           const CDB_ATOM_NODE* atom, bool verbose) const {
    LCHIP_REQUIRE(atom);
    if (verbose)
        lchip_debug("LCHIP_CRC::calculate_clock_ids_for_atom(%d, %s)", static_cast<int>(atom->get_id()),
                    atom->get_hierarchical_name().c_str());
    // The lists may already hold ids of other atoms, so the entry sizes are kept to report just
    // what this call added.
    const size_t data_before = data.size(), dedicated_before = dedicated.size();
    // A flip-flop that is itself a candidate is not a sink here, so a candidate feeding another
    // candidate is not charged to it.
    const bool sink_of_candidates =
        (atom->is_lab_ff() && !is_depop_ff_candidate(atom)) || lchip_crc_is_lut_or_lab_cell(atom);
    if (m_leim_hipi_workaround_mode != OFF && sink_of_candidates) {
        // The clock uses of a depop flip-flop candidate are charged to the cells it feeds.
        for (const CDB_ATOM_ITERM* term : atom->iterms()) {
            // Works per input term: a candidate driving two inputs of this atom has its clock
            // terms appended twice.
            const CDB_ATOM_OTERM* source = term->get_source(CDB_TRAVERSE_LEAVES);
            if (source != nullptr && is_depop_ff_candidate(source->get_my_node()))
                append_clock_ids_of_terms(data, dedicated, source->get_my_node(), verbose);
        }
    }
    // With COUNT_HIPI_SIGNALS_IN_SINK a candidate adds nothing itself, because its sinks carry its
    // clocks. With COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK it is counted in both places, and with
    // OFF on itself alone.
    if (m_leim_hipi_workaround_mode == COUNT_HIPI_SIGNALS_IN_SINK && is_depop_ff_candidate(atom)) {
        if (verbose) lchip_debug("LCHIP_CRC::   skipped due to is_depop_ff_candidate");
    } else {
        append_clock_ids_of_terms(data, dedicated, atom, verbose);
    }
    if (verbose)
        lchip_debug("LCHIP_CRC::   %zu DATA, %zu DEDICATED signals", data.size() - data_before,
                    dedicated.size() - dedicated_before);
}

// Answers {NONE, -1} where the per-atom collection would raise an error or skip the term,
// including a driver without an id. The data test is the same as there, so both class a term
// alike.
std::pair<COUNTER::GLOBAL_SIGNAL_TYPE_ENUM, int> COUNTER::get_global_signal_id_for_iterm(
    const CDB_ATOM_ITERM* iterm) const {
    if (iterm == nullptr || !iterm->is_connected(false) || !iterm->is_global()) return {NONE, -1};
    const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
    if (source == nullptr || source->get_my_node() == nullptr) return {NONE, -1};
    const std::optional<int> id = get_global_signal_id_for_oterm(source);
    if (!id) return {NONE, -1};
    const bool data = m_veskar_style_clocking && lchip_crc_is_data_input(iterm->get_my_node(), iterm);
    return {data ? DATA : DEDICATED, *id};
}
