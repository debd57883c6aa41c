#pragma once
// Netlists for tests, benchmarks and the demo, a line per atom:
//
//     CDB_ATOM_NETLIST netlist;
//     NETLIST_BUILDER b(netlist);
//     CDB_ATOM_OTERM* clk = b.global_clock("clk");
//     CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
//     b.clock(clk, ff);                       // global connection to the register's clock input
//     b.place(ff, device.lab_at(1, 0)->block);
//     CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");  // with an empty child netlist
//     NETLIST_BUILDER inner(*bb->get_child_netlist());
//
// Every kind gets its standard terms (NETLIST_BUILDER::atom); a global clock is a
// clock buffer whose connections are marked global. A builder works on one netlist
// (a top netlist or a black box's child). For large devices fill_labs places
// registers in every LAB; add_preserved_partition makes a preserved partition.
#include <memory>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "dbcm_bundle.h"

struct DEVICE_DESCRIPTION;
class CDB_RE_ROUTING;
class ZHD_DESIGN;
class ZHD_PARTITION;

class NETLIST_BUILDER {
public:
    explicit NETLIST_BUILDER(CDB_ATOM_NETLIST& netlist) : m_netlist(netlist) {}
    CDB_ATOM_NETLIST& netlist() { return m_netlist; }

    // An atom with the standard terms of its kind:
    //   LUT cell, LAB cell: inputs dataa..dataf (port types 8, 13, 14, 15, 16, 17), output combout (10);
    //   LAB flip-flop: clk (7), d (20), ena (6), clrn (30); output q (10);
    //   MLAB: clk (35), ena (41), d (20); output q (10);  RAM, DSP: clk (7), d (20); output q (10);
    //   IO: output padout (10);  clock buffer: inclk (20), output outclk (10);
    //   clock gate: clk_in (3622), output clk_out (4550);  other kinds: no terms.
    // Every LUT cell is a 6-input LUT (dataf is always there): under Veskar-style clocking each
    // global input of a LUT cell counts as a duplicated fanout, two data uses of its clock, unless
    // "lchip_treat_6lut_as_fanout_one" is on. Use a LAB cell for an input that counts once.
    CDB_ATOM_NODE* atom(CDB_ATOM_KIND kind, const std::string& name);
    // A black box with an empty child netlist.
    CDB_ATOM_BLACKBOX* blackbox(const std::string& name);
    // A clock buffer whose output drives global connections; returns that output.
    CDB_ATOM_OTERM* global_clock(const std::string& name);

    // Connects source to sink; global marks the connection global.
    CDB_ATOM_ITERM* drive(CDB_ATOM_OTERM* source, CDB_ATOM_ITERM* sink, bool global = false);
    // Connects a clock to the atom's clock input (port type 7, 35 on an MLAB), as a global connection.
    CDB_ATOM_ITERM* clock(CDB_ATOM_OTERM* clock, CDB_ATOM_NODE* atom);
    CDB_ATOM_OTERM* output(CDB_ATOM_NODE* atom) const;  // the first output term

    // Placement: a placement-block index, or a hipi site's routing gid.
    // The device bundle's port map follows (the atom's clock inputs to its block's clock ports).
    void place(CDB_ATOM_NODE* atom, unsigned location_index) {
        atom->set_location_index(location_index);
        DBCM_BUNDLE_SINGLETON::map_atom_ports(atom);
    }

    // ---- Hipi registers, clock gates and compiler-placed regions ----
    // n hipi-marked LAB flip-flops name_0 .. name_<n-1> in a chain: the data input (port
    // type 20) of each is driven by the previous one's output, the first one's by
    // `source` (left open when null) or, with ring, by the last one's output.
    std::vector<CDB_ATOM_NODE*> hipi_register_chain(const std::string& name, int n, CDB_ATOM_OTERM* source,
                                                    bool ring = false);
    // A sector-level clock gate (atom type 1850) of a gate group: its A2C metadata
    // "SECTOR_LEVEL_CLK_GATE_GROUP" is the group text.
    CDB_ATOM_NODE* sector_clock_gate(const std::string& name, const std::string& group);
    // A compiler-placed region of this netlist (region type 1) that holds term's instance.
    void compiler_placed_region(const CDB_ATOM_OTERM* term, const ZTL::BBOX<2, int>& box);

    // ---- LAB clock users ----
    // The register's pulse width (CGA attribute 73; 0 is none).
    static void pulse_width(const CDB_ATOM_NODE* atom, int width);
    // Maps the atom's clock input (port type 7) to the LAB clock port "clka" or "clkb" in the A2C store.
    static void lab_clock_mapping(const CDB_ATOM_NODE* atom, const std::string& port);
    // Ties the placed atom's clock input (port type 7) to its block's port "CLKA" or "CLKB"
    // in the device bundle's port map (place ties a LAB flip-flop's clock to "CLKA").
    static void map_clock_to_lab_port(const CDB_ATOM_NODE* atom, const std::string& port);
    // A hipi-marked LAB flip-flop placed at the hipi site `site` whose output drives each
    // sink (plain connections): a clock made inside the LAB.
    CDB_ATOM_NODE* local_clock_source(const std::string& name, unsigned site,
                                      const std::vector<CDB_ATOM_ITERM*>& sinks, int pulse_width = 0);

    // registers_per_lab LAB flip-flops in every LAB site of the device, placed there and clocked by
    // clocks[LAB number % clocks.size()] (unclocked without clocks); returns them in LAB order.
    std::vector<CDB_ATOM_NODE*> fill_labs(const DEVICE_DESCRIPTION& device, int registers_per_lab,
                                          const std::vector<CDB_ATOM_OTERM*>& clocks);

private:
    CDB_ATOM_NETLIST& m_netlist;
};

// A preserved partition under parent: its stored "netlist" model owns `netlist` (made
// unmodifiable), its "routing" model owns `routing` (may be null), and the partition's
// netlist is the stored one.
ZHD_PARTITION* add_preserved_partition(ZHD_DESIGN& design, ZHD_PARTITION* parent, const std::string& name,
                                       std::unique_ptr<CDB_ATOM_NETLIST> netlist,
                                       std::unique_ptr<CDB_RE_ROUTING> routing);
