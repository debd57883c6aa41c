/*
 * Builds small atom netlists on top of the netlist, device and metadata interfaces. atom creates a
 * node with the terms its kind needs, and the other calls find those terms by port type, connect
 * them, place the atoms or attach attributes. Registers start unconnected, so clock and data have
 * to be wired by later calls. Two helpers record clock port choices in separate stores, and the
 * free function at the end hands a finished netlist to a design partition. Broken preconditions go
 * to the internal-error report, which does not return.
 */
#include "netlist_builder.h"

#include <algorithm>

#include "a2c.h"
#include "cdb_re_routing.h"
#include "cga_interface.h"
#include "device_builder.h"
#include "msg.h"
#include "zhd_partition.h"

static constexpr const char* SOURCE_PATH = "host/netlist_builder";
// The do-while wrapper makes the macro a single statement, so it can stand in an unbraced if or
// else. The condition's own text becomes the reported message.
#define NETLIST_BUILDER_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "CDB", SOURCE_PATH, __LINE__); \
    } while (0)

namespace {
struct TERM_DEF {
    int port_type;
    const char* name;
};
}  // namespace

// The port types given to the terms here are what clock, drive's callers and the chain builder
// look up later, so changing one means changing those lookups too.
CDB_ATOM_NODE* NETLIST_BUILDER::atom(CDB_ATOM_KIND kind, const std::string& name) {
    CDB_ATOM_NODE* node = m_netlist.add_node(kind, name);
    auto inputs = [&](std::initializer_list<TERM_DEF> defs) {
        for (const TERM_DEF& s : defs) m_netlist.add_iterm(node, s.port_type, s.name);
    };
    switch (kind) {
    case CDB_ATOM_KIND::LUT_CELL:
    case CDB_ATOM_KIND::LAB_CELL:
        inputs({{DB_PORT_DATA_A, "dataa"}, {13, "datab"}, {14, "datac"}, {15, "datad"}, {16, "datae"},
                {DB_PORT_LUT_DATA_F, "dataf"}});
        // Equals the number of data inputs listed above; keep the two in step.
        node->traits().num_lut_inputs = 6;
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "combout");
        break;
    case CDB_ATOM_KIND::LAB_FF:
        inputs({{DB_PORT_CLK, "clk"}, {DB_PORT_DATA_IN, "d"}, {DB_PORT_ENABLE, "ena"}, {DB_PORT_CLEAR, "clrn"}});
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "q");
        break;
    case CDB_ATOM_KIND::MLAB:
        inputs({{DB_PORT_MLAB_CLK_A, "clk"}, {DB_PORT_MLAB_ENABLE_A, "ena"}, {DB_PORT_DATA_IN, "d"}});
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "q");
        break;
    case CDB_ATOM_KIND::RAM:
    case CDB_ATOM_KIND::DSP_MAC:
    case CDB_ATOM_KIND::DSP_FP:
    case CDB_ATOM_KIND::DSP_MULT:
        inputs({{DB_PORT_CLK, "clk"}, {DB_PORT_DATA_IN, "d"}});
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "q");
        break;
    case CDB_ATOM_KIND::IO:
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "padout");
        break;
    case CDB_ATOM_KIND::CLOCK_BUFFER:
        inputs({{DB_PORT_DATA_IN, "inclk"}});
        m_netlist.add_oterm(node, DB_PORT_DATA_OUT, "outclk");
        break;
    case CDB_ATOM_KIND::CLOCK_GATE:
        inputs({{DB_PORT_GATE_CLK_IN, "clk_in"}});
        m_netlist.add_oterm(node, DB_PORT_GATE_CLK_OUT, "clk_out");
        break;
    default:
        // An OTHER atom is accepted but gets no terms, so output would fail on it; any further
        // kind is reported as an error.
        NETLIST_BUILDER_REQUIRE(kind == CDB_ATOM_KIND::OTHER);  // port and black-box nodes have their own calls
        break;
    }
    return node;
}

CDB_ATOM_BLACKBOX* NETLIST_BUILDER::blackbox(const std::string& name) {
    CDB_ATOM_BLACKBOX* bb = m_netlist.add_blackbox(name);
    // The child netlist is created at once, so the caller can start filling the black box straight
    // away.
    bb->create_child_netlist();
    return bb;
}

CDB_ATOM_OTERM* NETLIST_BUILDER::global_clock(const std::string& name) {
    return output(atom(CDB_ATOM_KIND::CLOCK_BUFFER, name));
}

CDB_ATOM_ITERM* NETLIST_BUILDER::drive(CDB_ATOM_OTERM* source, CDB_ATOM_ITERM* sink, bool global) {
    m_netlist.connect(source, sink);
    // The global mark belongs to the sink, so one source can feed some inputs globally and others
    // locally.
    sink->set_global(global);
    return sink;
}

CDB_ATOM_ITERM* NETLIST_BUILDER::clock(CDB_ATOM_OTERM* clock, CDB_ATOM_NODE* atom) {
    // MLAB atoms carry their clock on a different port type from registers, RAM and DSP atoms. An
    // atom without the expected term, such as a LUT, stops at the check below.
    CDB_ATOM_ITERM* input = atom->get_input_term_by_type(atom->is_mlab() ? DB_PORT_MLAB_CLK_A : DB_PORT_CLK, 0);
    NETLIST_BUILDER_REQUIRE(input != nullptr);
    return drive(clock, input, true);
}

CDB_ATOM_OTERM* NETLIST_BUILDER::output(CDB_ATOM_NODE* atom) const {
    // Returns the first output term on the first pass; the check after the loop is reached only
    // when the atom has none.
    for (CDB_ATOM_OTERM* t : atom->oterms()) return t;
    NETLIST_BUILDER_REQUIRE(false && "atom has an output term");
    return nullptr;
}

std::vector<CDB_ATOM_NODE*> NETLIST_BUILDER::hipi_register_chain(const std::string& name, int n,
                                                                 CDB_ATOM_OTERM* source, bool ring) {
    // A ring and an outside source exclude each other because both would drive the first
    // register's data input.
    NETLIST_BUILDER_REQUIRE(n > 0 && !(ring && source != nullptr));
    std::vector<CDB_ATOM_NODE*> registers;
    for (int k = 0; k < n; ++k) {
        CDB_ATOM_NODE* ff = atom(CDB_ATOM_KIND::LAB_FF, name + "_" + std::to_string(k));
        ff->traits().hipi_marked_reg = true;
        // Register k takes its data from register k - 1. For name "r" and n = 3 the path is
        // source, r_0, r_1, r_2; with a null source the first data input stays open unless the
        // ring closes it.
        CDB_ATOM_OTERM* driver = k > 0 ? output(registers.back()) : source;
        if (driver != nullptr) drive(driver, ff->get_input_term_by_type(DB_PORT_DATA_IN, 0));
        registers.push_back(ff);
    }
    // Closes the loop once all registers exist; with n = 1 the register feeds itself.
    if (ring) drive(output(registers.back()), registers.front()->get_input_term_by_type(DB_PORT_DATA_IN, 0));
    return registers;
}

CDB_ATOM_NODE* NETLIST_BUILDER::sector_clock_gate(const std::string& name, const std::string& group) {
    CDB_ATOM_NODE* gate = atom(CDB_ATOM_KIND::CLOCK_GATE, name);
    gate->traits().sector_level_clock_gate = true;
    // The group is kept as metadata on the gate atom, separate from the trait that marks it as
    // sector level.
    A2C_INTERFACE::get_instance()->set_atom_metadata(gate, ZSYM("SECTOR_LEVEL_CLK_GATE_GROUP"), ZSYM(group));
    return gate;
}

// The region is filed under the term's instance name id, not under the atom that owns the term.
void NETLIST_BUILDER::compiler_placed_region(const CDB_ATOM_OTERM* term, const ZTL::BBOX<2, int>& box) {
    m_netlist.add_compiler_placed_region(DB_PLACED_REGION_TYPE_COMPILER, term->get_instance_name_id(), box);
}

void NETLIST_BUILDER::pulse_width(const CDB_ATOM_NODE* atom, int width) {
    NETLIST_BUILDER_REQUIRE(atom != nullptr);
    cga_current_interface()->set_atom_enum_attribute(atom, CGA_ATTRIBUTE_PULSE_WIDTH, width);
}

// Records the choice as an atom mapping on the clock term and needs no placement. The port names
// are lower case here and upper case in map_clock_to_lab_port, and neither call accepts the
// other's spelling.
void NETLIST_BUILDER::lab_clock_mapping(const CDB_ATOM_NODE* atom, const std::string& port) {
    NETLIST_BUILDER_REQUIRE(atom != nullptr && (port == "clka" || port == "clkb"));
    const CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
    NETLIST_BUILDER_REQUIRE(clock != nullptr);
    A2C_INTERFACE::get_instance()->set_atom_mapping(clock, ZSYM(port), 0);
}

void NETLIST_BUILDER::map_clock_to_lab_port(const CDB_ATOM_NODE* atom, const std::string& port) {
    NETLIST_BUILDER_REQUIRE(atom != nullptr && (port == "CLKA" || port == "CLKB"));
    const CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
    DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    // The location must lie below the gid bit, meaning a placement block and not a routing
    // element. The atom has to be placed before this call, because the entry stores the location
    // it has now.
    NETLIST_BUILDER_REQUIRE(clock != nullptr && bundle != nullptr && atom->get_location_index() < DYGR_GID_BIT);
    U2B2_PORT_MAP_DB& db = *bundle->get_u2b2_port_map_db();
    const U2B2_LOGICAL_PORT logical = U2B2_LOGICAL_PORT_FACTORY::create(clock);
    // Any earlier entry for this term is removed first, so mapping to CLKA and then to CLKB leaves
    // just CLKB.
    db.erase(logical);
    db.add(logical,
           {U2B2_PORT_MAP_TYPE_DEVICE_PORT, atom->get_location_index(), DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM(port)});
}

// Makes a register act as a clock source: it is placed on the given site and its output drives
// each sink. A width of 0 leaves the pulse width attribute unset.
CDB_ATOM_NODE* NETLIST_BUILDER::local_clock_source(const std::string& name, unsigned site,
                                                   const std::vector<CDB_ATOM_ITERM*>& sinks, int width) {
    CDB_ATOM_NODE* ff = atom(CDB_ATOM_KIND::LAB_FF, name);
    ff->traits().hipi_marked_reg = true;
    place(ff, site);
    for (CDB_ATOM_ITERM* sink : sinks) drive(output(ff), sink);
    if (width != 0) pulse_width(ff, width);
    return ff;
}

std::vector<CDB_ATOM_NODE*> NETLIST_BUILDER::fill_labs(const DEVICE_DESCRIPTION& device, int registers_per_lab,
                                                       const std::vector<CDB_ATOM_OTERM*>& clocks) {
    std::vector<CDB_ATOM_NODE*> registers;
    // The max keeps a negative count from turning into a huge unsigned size; the inner loop then
    // creates no registers.
    registers.reserve(device.labs.size() * std::size_t(std::max(registers_per_lab, 0)));
    for (std::size_t i = 0; i < device.labs.size(); ++i) {
        const DEVICE_DESCRIPTION::LAB_SITE& lab = device.labs[i];
        for (int r = 0; r < registers_per_lab; ++r) {
            // The name joins grid position and register number, as in ff_x3_y5_0, so it is unique
            // as long as no two LAB entries share a position.
            CDB_ATOM_NODE* ff = atom(CDB_ATOM_KIND::LAB_FF,
                                     "ff_x" + std::to_string(lab.x) + "_y" + std::to_string(lab.y) + "_" + std::to_string(r));
            place(ff, lab.block);
            // The clock is chosen by LAB, not by register, so registers in one LAB share a clock.
            // With two clocks, LABs 0, 2 and 4 get the first and LABs 1 and 3 the second.
            if (!clocks.empty()) clock(clocks[i % clocks.size()], ff);
            registers.push_back(ff);
        }
    }
    return registers;
}

ZHD_PARTITION* add_preserved_partition(ZHD_DESIGN& design, ZHD_PARTITION* parent, const std::string& name,
                                       std::unique_ptr<CDB_ATOM_NETLIST> netlist,
                                       std::unique_ptr<CDB_RE_ROUTING> routing) {
    NETLIST_BUILDER_REQUIRE(netlist != nullptr);
    // Locked before the design sees it, so the partition never holds a netlist that is still
    // marked modifiable.
    netlist->set_modifiable(false);
    // The plain pointer is taken now because add_partition needs it while this function still owns
    // the netlist; ownership moves only with preserve.
    CDB_ATOM_NETLIST* stored = netlist.get();
    ZHD_PARTITION* partition = design.add_partition(name, parent, stored);
    partition->preserve(std::move(netlist), std::move(routing));
    return partition;
}
