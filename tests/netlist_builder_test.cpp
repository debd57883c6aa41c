// The netlist builder's hipi pieces and the netlist queries they answer: hipi
// register chains and rings, sector-level clock gates of a gate group and
// compiler-placed regions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a2c.h"
#include "cga_interface.h"
#include "cdb_atom_netlist.h"
#include "cut_atom_util.h"
#include "device_builder.h"
#include "lchip_clock_region_util.h"
#include "msg.h"
#include "netlist_builder.h"

namespace {

// Looks the term up by type and index 0, so the tests can compare a driver's fanout or a
// register's source by pointer.
CDB_ATOM_ITERM* data_input(const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_DATA_IN, 0); }

TEST(NetlistBuilderHipi, RegisterChainsAndRings) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    // The third argument drives the data input of the first register, not a clock pin: here the
    // global clock output is simply a convenient source.
    const std::vector<CDB_ATOM_NODE*> chain = b.hipi_register_chain("h", 3, clk);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[2]->get_name(), "h_2");
    EXPECT_EQ(data_input(chain[0])->get_source(), clk);
    EXPECT_EQ(clk->get_first_fanout(CDB_TRAVERSE_LEAVES), data_input(chain[0]));
    for (std::size_t k = 0; k < chain.size(); ++k) {
        EXPECT_TRUE(CUT_ATOM_UTIL::is_hipi_marked_reg(chain[k]));
        EXPECT_TRUE(chain[k]->is_lab_ff());
        if (k > 0) {
            // Each register must be the first leaf fanout of the one before it. Register 0 has no
            // predecessor, and its driver is checked above.
            EXPECT_EQ(b.output(chain[k - 1])->get_first_fanout(CDB_TRAVERSE_LEAVES), data_input(chain[k]));
        }
    }
    // The end of the chain is left open; the blackbox port gets connected to it below, which would
    // make this check fail if it came later.
    EXPECT_EQ(b.output(chain[2])->get_first_fanout(CDB_TRAVERSE_LEAVES), nullptr);
    // The first fanout through hierarchy, and without it.
    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    CDB_ATOM_ITERM* port = bb->add_port_input(DB_PORT_DATA_IN, "in");
    // Atoms inside the blackbox belong to its child netlist, so they need a builder of their own.
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    CDB_ATOM_NODE* sink = inner.atom(CDB_ATOM_KIND::LAB_FF, "sink");
    // The port is an input term on the outside; its equivalent output term is what drives the sink
    // on the inside.
    inner.drive(cdb_hier_get_equivalent_oterm(port), data_input(sink));
    b.drive(b.output(chain[2]), port);
    // The leaf traversal passes through the port to the register inside, while the flat one stops
    // at the port itself.
    EXPECT_EQ(b.output(chain[2])->get_first_fanout(CDB_TRAVERSE_LEAVES), data_input(sink));
    EXPECT_EQ(b.output(chain[2])->get_first_fanout(CDB_TRAVERSE_FLAT), port);

    // With no outside source, the last register feeds the first, so in a ring of two each register
    // drives the other.
    const std::vector<CDB_ATOM_NODE*> ring = b.hipi_register_chain("r", 2, nullptr, /*ring=*/true);
    EXPECT_EQ(data_input(ring[0])->get_source(), b.output(ring[1]));
    EXPECT_EQ(data_input(ring[1])->get_source(), b.output(ring[0]));
    // A ring already has a driver for its first register, so a source given as well is refused, as
    // is a length of zero.
    EXPECT_THROW(b.hipi_register_chain("bad", 2, clk, /*ring=*/true), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(b.hipi_register_chain("bad", 0, clk), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(NetlistBuilderHipi, SectorClockGatesOfAGroup) {
    // The interface is reached through one shared instance, so it is reset before and after to
    // keep metadata from passing between tests.
    A2C_INTERFACE::reset();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* gate = b.sector_clock_gate("gate", "12");
    EXPECT_EQ(gate->get_atom_type(), DB_ATOM_TYPE_CLOCK_GATE);
    EXPECT_NE(gate->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0), nullptr);
    // The group passed to the builder is kept as atom metadata and reads back as the same string.
    EXPECT_EQ(A2C_INTERFACE::get_instance()->get_atom_metadata(gate, ZSYM("SECTOR_LEVEL_CLK_GATE_GROUP")).str(), "12");
    EXPECT_EQ(b.atom(CDB_ATOM_KIND::CLOCK_GATE, "plain")->get_atom_type(), DB_ATOM_TYPE_CLOCK_GATE);
    EXPECT_EQ(b.atom(CDB_ATOM_KIND::LAB_FF, "ff")->get_atom_type(), DB_ATOM_TYPE_NONE);
    A2C_INTERFACE::reset();
}

TEST(NetlistBuilderHipi, CompilerPlacedRegionsByInstance) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_OTERM* a = b.global_clock("a");
    CDB_ATOM_OTERM* c = b.global_clock("c");
    // Regions are looked up by instance name id below, so two clocks must have different ids for
    // the region checks to mean anything.
    EXPECT_NE(a->get_instance_name_id(), c->get_instance_name_id());
    EXPECT_EQ(a->get_instance_name_id(), b.output(a->get_my_node())->get_instance_name_id());
    const ZTL::BBOX<2, int> box_a(1, 1, 3, 4), box_c(0, 0, 2, 2);
    b.compiler_placed_region(a, box_a);
    // Added between the two compiler regions, so the query has to filter by type and still return
    // the others in the order they were added.
    netlist.add_compiler_placed_region(DB_PLACED_REGION_TYPE_COMPILER + 1, 77, box_c);  // another region type
    b.compiler_placed_region(c, box_c);
    const std::vector<CDB_COMPILER_PLACED_REGION> regions =
        netlist.get_compiler_placed_regions(DB_PLACED_REGION_TYPE_COMPILER);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].id, a->get_instance_name_id());
    EXPECT_EQ(regions[0].box, box_a);
    EXPECT_EQ(regions[1].id, c->get_instance_name_id());
    EXPECT_EQ(netlist.get_compiler_placed_regions(DB_PLACED_REGION_TYPE_COMPILER + 1).size(), 1u);
}

TEST(NetlistBuilderHipi, PulseWidthsLabClockMappingsAndLocalClockSources) {
    cga_current_interface()->reset();
    A2C_INTERFACE::reset();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    CDB_ATOM_NODE* other = b.atom(CDB_ATOM_KIND::LAB_FF, "other");
    // An atom whose pulse width was never set reads as 0; setting it on one atom must leave the
    // other at 0.
    EXPECT_EQ(cga_current_interface()->get_atom_enum_attribute(ff, CGA_ATTRIBUTE_PULSE_WIDTH), 0);
    NETLIST_BUILDER::pulse_width(ff, 4);
    EXPECT_EQ(cga_current_interface()->get_atom_enum_attribute(ff, CGA_ATTRIBUTE_PULSE_WIDTH), 4);
    EXPECT_EQ(cga_current_interface()->get_atom_enum_attribute(other, CGA_ATTRIBUTE_PULSE_WIDTH), 0);

    // The mapping is attached to the register's clock input term, which is where it is read back.
    NETLIST_BUILDER::lab_clock_mapping(ff, "clkb");
    const std::vector<ZSYM>& mapping =
        A2C_INTERFACE::get_instance()->get_atom_mapping(ff->get_input_term_by_type(DB_PORT_CLK, 0));
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_EQ(mapping[0].str(), "clkb");
    EXPECT_THROW(NETLIST_BUILDER::lab_clock_mapping(ff, "clkc"), MSG_INTERNAL_ERROR_EXCEPTION);

    // The value is 2147483653, above the largest signed 32-bit integer, so the location must
    // survive as an unsigned number.
    const unsigned site = 0x80000005u;
    // One call creates the register, places it at the site, drives the listed clock input and sets
    // a pulse width of 2.
    CDB_ATOM_NODE* source = b.local_clock_source("gen", site, {ff->get_input_term_by_type(DB_PORT_CLK, 0)}, 2);
    EXPECT_TRUE(CUT_ATOM_UTIL::is_hipi_marked_reg(source));
    EXPECT_EQ(source->get_location_index(), site);
    EXPECT_EQ(ff->get_input_term_by_type(DB_PORT_CLK, 0)->get_source(), b.output(source));
    // The clock pin now has a register as its source, so it must not count as global.
    EXPECT_FALSE(ff->get_input_term_by_type(DB_PORT_CLK, 0)->is_global());
    EXPECT_EQ(cga_current_interface()->get_atom_enum_attribute(source, CGA_ATTRIBUTE_PULSE_WIDTH), 2);
    cga_current_interface()->reset();
    A2C_INTERFACE::reset();
}

TEST(NetlistBuilderHipi, ClockInputsMappedToTheLabsClockB) {
    const DEVICE_DESCRIPTION device = DEVICE_BUILDER(2, 1).build();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    EXPECT_THROW(NETLIST_BUILDER::map_clock_to_lab_port(ff, "CLKB"), MSG_INTERNAL_ERROR_EXCEPTION);  // unplaced
    // The mapping needs a placed atom, because the port name is resolved to a clock of the LAB it
    // sits in.
    b.place(ff, device.lab_at(1, 0)->block);
    const CDB_ATOM_ITERM* clock = ff->get_input_term_by_type(DB_PORT_CLK, 0);
    // Without a mapping the clock input resolves to the LAB's first clock; after CLKB is mapped it
    // resolves to the second.
    EXPECT_EQ(lchip_get_top_level_iport_re_gids(clock), ZTL_SMALL_VECTOR<unsigned>{device.lab_at(1, 0)->lab_clocks[0]});
    NETLIST_BUILDER::map_clock_to_lab_port(ff, "CLKB");
    EXPECT_EQ(lchip_get_top_level_iport_re_gids(clock), ZTL_SMALL_VECTOR<unsigned>{device.lab_at(1, 0)->lab_clocks[1]});
    EXPECT_THROW(NETLIST_BUILDER::map_clock_to_lab_port(ff, "CLKC"), MSG_INTERNAL_ERROR_EXCEPTION);
    // Building the device also made it the current one, so it is dropped here before another test
    // runs.
    DMGR_UTILITY::reset();
}

}  // namespace
