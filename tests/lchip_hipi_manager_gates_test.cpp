// Cross-sector clock-gate rewiring: which hipi register clock inputs move to which
// member of their gate's group, in which order, the debug lines, and the refusals
// that leave the netlist as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "lchip_hipi_manager_impl.h"
#include "rowclock_router_fixture.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr const char* REWIRE = "HIPI GATE REWIRE: ";
constexpr int UNPLACED = -1;

// Two sectors of 4 x 4 on an 8 x 4 LAB device: spine taps at (0, 0) and (4, 0).
DEVICE_BUILDER two_sectors() { return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).hipi_sites_per_lab(2); }

struct GATE {
    const char* name;
    const char* group;  // null: a clock gate of no group
    int x;              // its LAB column (row 0); UNPLACED for none
};
struct REG {
    const char* name;
    int x;     // its LAB column (row 0)
    int gate;  // index of the gate whose output drives its clock
    bool modifiable = true;
    bool hipi = true;     // hipi-marked
    bool at_site = true;  // placed at a hipi site (else at the LAB block)
};

class HipiGateRewireTest : public RowclockRouterTest {
protected:
    struct DESIGN {
        ROUTER_FIXTURE f;
        std::vector<CDB_ATOM_NODE*> gates;
        std::map<std::string, CDB_ATOM_NODE*> regs;

        DESIGN(DEVICE_BUILDER device, const std::vector<GATE>& gate_specs, const std::vector<REG>& reg_specs)
            : f(std::move(device)) {
            for (const GATE& g : gate_specs) {
                CDB_ATOM_NODE* gate = g.group ? f.builder.sector_clock_gate(g.name, g.group)
                                              : f.builder.atom(CDB_ATOM_KIND::CLOCK_GATE, g.name);
                if (g.x != UNPLACED) f.builder.place(gate, f.lab(g.x, 0).block);
                gates.push_back(gate);
            }
            for (const REG& r : reg_specs) {
                CDB_ATOM_NODE* reg = f.builder.atom(CDB_ATOM_KIND::LAB_FF, r.name);
                reg->traits().hipi_marked_reg = r.hipi;
                reg->set_modifiable(r.modifiable);
                f.builder.place(reg, r.at_site ? f.lab(r.x, 0).hipi_sites[0] : f.lab(r.x, 0).block);
                f.builder.drive(output(std::size_t(r.gate)), reg->get_input_term_by_type(DB_PORT_CLK));
                regs[r.name] = reg;
            }
        }
        CDB_ATOM_OTERM* output(std::size_t gate) const {
            return gates[gate]->get_output_term_by_type(DB_PORT_GATE_CLK_OUT);
        }
        void rewire(bool debug) {
            const HIPI::UTIL hipi_util(f.device.device);
            lchip_hipi_rewire_cross_sector_clock_gates(&f.netlist, f.device.place_info, f.device.route_info, &hipi_util,
                                                       debug);
        }
        // Per gate, the atoms its output drives, in fanout order.
        std::vector<std::vector<std::string>> fanouts() const {
            std::vector<std::vector<std::string>> all;
            for (std::size_t g = 0; g < gates.size(); ++g) {
                std::vector<std::string> names;
                for (const CDB_ATOM_ITERM* i : output(g)->fanout(CDB_TRAVERSE_LEAVES))
                    names.push_back(i->get_my_node()->get_name());
                all.push_back(names);
            }
            return all;
        }
    };

    static std::vector<std::string> rewire_lines() {
        std::vector<std::string> lines;
        for (const MSG_LINE& l : MSG_CHANNEL::instance().lines())
            if (l.text.rfind(REWIRE, 0) == 0) lines.push_back(l.text);
        return lines;
    }
};

TEST_F(HipiGateRewireTest, InputsMoveToTheGroupMemberOfTheirSpineTapsSector) {
    using FANOUTS = std::vector<std::vector<std::string>>;
    struct CASE {
        const char* name;
        std::vector<GATE> gates;
        std::vector<REG> regs;
        FANOUTS expected;
        std::vector<std::string> lines;  // with the debug flag
    };
    const std::vector<CASE> cases = {
        {"no grouped gate: nothing moves", {{"g0", nullptr, 1}, {"g1", nullptr, 5}}, {{"r0", 6, 0}}, {{"r0"}, {}}, {}},
        {"a spine tap in the gate's own sector: not moved, not logged",
         {{"g0", "1", 1}, {"g1", "1", 5}},
         {{"r0", 2, 0}, {"r1", 6, 1}},
         {{"r0"}, {"r1"}},
         {}},
        {"another sector: to the member there",
         {{"g0", "1", 1}, {"g1", "1", 5}},
         {{"r0", 6, 0}, {"r1", 1, 1}},
         {{"r1"}, {"r0"}},
         {"rewiring r0 at (4, 0) to atom g1", "rewiring r1 at (0, 0) to atom g0"}},
        {"moves to one gate in the order found, group by group",
         {{"g0", "1", 1}, {"g1", "1", 5}, {"h0", "2", 2}, {"h1", "2", 6}, {"g2", "1", 3}},
         {{"a", 6, 4}, {"own", 5, 1}, {"b", 7, 0}, {"c", 5, 2}},
         {{}, {"own", "b", "a"}, {}, {"c"}, {}},
         {"rewiring b at (4, 0) to atom g1", "rewiring a at (4, 0) to atom g1", "rewiring c at (4, 0) to atom h1"}},
        {"\"7\" and \"7a\" are one group",
         {{"g0", "7", 1}, {"g1", "7a", 5}},
         {{"r0", 6, 0}},
         {{}, {"r0"}},
         {"rewiring r0 at (4, 0) to atom g1"}},
        {"\"x\" parses as 0, the group of \"0\"",
         {{"g0", "x", 1}, {"g1", "0", 5}},
         {{"r0", 6, 0}},
         {{}, {"r0"}},
         {"rewiring r0 at (4, 0) to atom g1"}},
        {"\"03\" and \"3\" are one group",
         {{"g0", "03", 1}, {"g1", "3", 5}},
         {{"r0", 6, 0}},
         {{}, {"r0"}},
         {"rewiring r0 at (4, 0) to atom g1"}},
        {"registers that are not hipi registers at hipi sites stay",
         {{"g0", "1", 1}, {"g1", "1", 5}},
         {{"plain", 6, 0, true, /*hipi=*/false}, {"at_lab", 6, 0, true, true, /*at_site=*/false}},
         {{"plain", "at_lab"}, {}},
         {}},
        {"an unmodifiable register stays, with a debug line, even with no member in its sector",
         {{"g0", "1", 1}, {"g1", "1", 5}, {"k0", "2", 1}},
         {{"fixed", 6, 0, /*modifiable=*/false}, {"fixed_alone", 6, 2, false}, {"moved", 7, 0}},
         {{"fixed"}, {"moved"}, {"fixed_alone"}},
         {"not rewiring unmodifiable fixed at (4, 0) from gate g0", "rewiring moved at (4, 0) to atom g1",
          "not rewiring unmodifiable fixed_alone at (4, 0) from gate k0"}},
    };
    for (const CASE& c : cases)
        for (const bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debug ? ", debug" : ""));
            MSG_CHANNEL::instance().reset();
            A2C_INTERFACE::reset();
            DESIGN d(two_sectors(), c.gates, c.regs);
            d.rewire(debug);
            EXPECT_EQ(d.fanouts(), c.expected);
            std::vector<std::string> lines;
            if (debug)
                for (const std::string& l : c.lines) lines.push_back(REWIRE + l);
            EXPECT_EQ(rewire_lines(), lines);
            for (const auto& [name, reg] : d.regs)
                EXPECT_TRUE(reg->get_input_term_by_type(DB_PORT_CLK)->is_connected());
        }
}

// A gate whose place block lies in two sector boxes takes the first of the device's
// list: here its own sector before a box over the whole device, so a register in the
// other sector still moves.
TEST_F(HipiGateRewireTest, AGateInOverlappingSectorBoxesTakesTheFirst) {
    DESIGN d(two_sectors(), {{"g0", "1", 1}, {"g1", "1", 5}}, {{"r0", 6, 0}});
    d.f.device.place_info->get_clock_region_info().add_clock_region(DYGR_CLOCK_REGION_SECTOR, {0, 0}, {7, 3}, {});
    d.rewire(false);
    EXPECT_EQ(d.fanouts(), (std::vector<std::vector<std::string>>{{}, {"r0"}}));
}

// Every refusal comes before the first move: a group whose moves are fine (group 1)
// keeps its connections when a later check fails.
TEST_F(HipiGateRewireTest, RefusalsLeaveTheNetlistAsItWas) {
    using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
    // A hipi site whose clock comes down a chain of six single-fanin elements: its spine
    // tap lies 11 fanin steps above it.
    const DEVICE_BUILDER far_tap = two_sectors().hipi_site_layout({{HIPI_MUX::CHAIN, -1, DEV_ELEMENT_NONE, 6, 2}});
    // Sector boxes that leave columns 6 and 7 out.
    const DEVICE_BUILDER partial =
        DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sector({0, 0, 5, 3}).hipi_sites_per_lab(2);
    struct CASE {
        const char* name;
        DEVICE_BUILDER device;
        std::vector<GATE> gates;
        std::vector<REG> regs;
        std::string condition;
    };
    const std::vector<CASE> cases = {
        {"an unplaced grouped gate",
         two_sectors(),
         {{"g0", "1", 1}, {"g1", "1", 5}, {"h0", "2", UNPLACED}},
         {{"r0", 6, 0}},
         "location_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {"a gate in no sector box",
         partial,
         {{"g0", "1", 1}, {"g1", "1", 4}, {"h0", "2", 6}},
         {{"r0", 1, 1}},
         "bbox_it != sclk_region_bboxes.end()"},
        {"a register without spine tap within ten steps",
         far_tap,
         {{"g0", "1", 1}, {"g1", "1", 5}, {"h0", "2", 2}},
         {{"r0", 6, 0}, {"r1", 1, 2}},
         "spine_tap_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {"no member of the group in the register's sector",
         two_sectors(),
         {{"g0", "1", 1}, {"g1", "1", 5}, {"h0", "2", 2}},
         {{"r0", 6, 0}, {"r1", 7, 2}},
         "Failed to rewire r1 at (4, 0) from gate h0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        A2C_INTERFACE::reset();
        DESIGN d(c.device, c.gates, c.regs);
        const auto before = d.fanouts();
        expect_internal_error([&] { d.rewire(true); }, c.condition, HIPI_PATH);
        EXPECT_EQ(d.fanouts(), before);
    }
    {
        SCOPED_TRACE("a gate location without a place block");
        DESIGN d(two_sectors(), {{"g0", "1", 1}}, {{"r0", 2, 0}});
        d.gates[0]->set_location_index(unsigned(d.f.device.place_info->get_num_blocks()) + 7);
        expect_internal_error([&] { d.rewire(false); }, "place_block", HIPI_PATH);
        EXPECT_EQ(d.fanouts(), (std::vector<std::vector<std::string>>{{"r0"}}));
    }
}

}  // namespace
