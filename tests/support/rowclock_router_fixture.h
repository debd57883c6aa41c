#pragma once
// Fixtures for the rowclock router tests: a synthetic device, its netlist and the
// flow design's chip entry, a few-line way to write routing trees, and the
// reference answers the router's state is compared with.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "cga_interface.h"
#include "device_builder.h"
#include "lchip_rowclock_router.h"
#include "msg.h"
#include "netlist_builder.h"
#include "rcf_drl.h"
#include "zhd_partition.h"

inline int node_of(unsigned gid) { return static_cast<int>(dygr_node_of_gid(gid)); }

inline bool logged(const std::string& text) {
    const auto& lines = MSG_CHANNEL::instance().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const MSG_LINE& l) { return l.text == text; });
}

inline bool logged_containing(const std::string& part) {
    const auto& lines = MSG_CHANNEL::instance().lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const MSG_LINE& l) { return l.text.find(part) != std::string::npos; });
}

// The condition of the internal error a call raises, "" when it raises none.
inline std::string condition_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        return e.condition;
    }
    return "";
}

// Every process-wide host service a router test touches, back to its defaults.
inline void reset_router_host_state() {
    CFG_STORE::instance().clear();
    MSG_CHANNEL::instance().reset();
    RCF_DRL_STORE::instance().reset();
    cga_current_interface()->reset();
    A2C_INTERFACE::reset();
    ZHD_ROOT::get().reset();
}

class RowclockRouterTest : public ::testing::Test {
protected:
    void SetUp() override { reset_router_host_state(); }
    void TearDown() override {
        reset_router_host_state();
        DMGR_UTILITY::reset();
    }
};

// A device built by the caller's builder, an empty netlist, and the flow design
// whose chip entry holds a routing attached to the netlist.
struct ROUTER_FIXTURE {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER builder{netlist};
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;

    explicit ROUTER_FIXTURE(DEVICE_BUILDER device_builder) {
        device = device_builder.build();
        auto routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), device.family);
        ZHD_ROOT::get().create_design("").set_chip_db_entry(chip.get());
    }
    // 8 x 4 LAB columns, four rowclock regions of 4 x 2, one sector with four spine taps.
    ROUTER_FIXTURE() : ROUTER_FIXTURE(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2)) {}

    CDB_RE_ROUTING& routing() { return chip->get_routing(); }
    unsigned rowclock(int region, int index) const { return device.rowclock_regions[region].routing_gids[index]; }
    unsigned spine_tap(int j, int sector = 0) const { return device.sectors[sector].routing_gids[j]; }
    const DEVICE_DESCRIPTION::LAB_SITE& lab(int x, int y) const { return *device.lab_at(x, y); }
    // A LAB flip-flop placed at the LAB of (x, y), its clock driven globally by clk.
    CDB_ATOM_NODE* placed_register(CDB_ATOM_OTERM* clk, int x, int y, const std::string& name) {
        CDB_ATOM_NODE* ff = builder.atom(CDB_ATOM_KIND::LAB_FF, name);
        builder.clock(clk, ff);
        builder.place(ff, lab(x, y).block);
        return ff;
    }
};

// Writes routing trees in a few lines: t.dev(parent, gid), t.sink(parent, iterm).
struct TREE_WRITER {
    CDB_RE_ROUTING_MODIFIER modifier;
    explicit TREE_WRITER(CDB_RE_ROUTING& routing) : modifier(routing, "test") {}
    int source(const CDB_ATOM_OTERM* oterm) { return modifier.insert_source(oterm); }
    int virtual_source() { return modifier.insert_virtual_source(); }
    int dev(int parent, unsigned gid) { return modifier.append_child(parent, node_of(gid)); }
    int sink(int parent, const CDB_ATOM_ITERM* iterm) { return modifier.insert_sink(parent, iterm, false); }
    int virtual_sink(int parent) { return modifier.insert_virtual_sink(parent); }
    // A chain of device nodes under parent; returns the last.
    int chain(int parent, std::initializer_list<unsigned> gids) {
        for (unsigned gid : gids) parent = dev(parent, gid);
        return parent;
    }
};

// Every device gid of the routing's live nodes -> its node (the gid map a fresh build gives).
inline std::map<unsigned, int> device_nodes_of(const CDB_RE_ROUTING& routing) {
    std::map<unsigned, int> nodes;
    for (int n : routing.nodes())
        if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n))) nodes.emplace(unsigned(routing.get_entry(n)), n);
    return nodes;
}

inline std::map<unsigned, int> as_map(const ZTL::DENSE_HASH_MAP<unsigned, int>& m) {
    return std::map<unsigned, int>(m.begin(), m.end());
}

inline std::map<short, int> as_map(const LCHIP_ROWCLOCK_PER_REGION& m) { return std::map<short, int>(m.begin(), m.end()); }

// A full copy of what a context holds that its operations change.
struct ROUTER_STATE {
    std::map<unsigned, int> gid_to_re_id;
    std::vector<std::vector<unsigned>> free_rowclocks;
    std::map<unsigned, const CDB_ATOM_OTERM*> owners;
    std::string routing_dump;

    explicit ROUTER_STATE(const LCHIP_ROWCLK_ROUTER& router) {
        gid_to_re_id = as_map(router.get_gid_to_re_id());
        const CUT_DEV_CLOCK_REGION_LOOKUP& regions = router.get_rowclock_regions();
        for (short r = 0; r < regions.num_clock_region_ids(); ++r) free_rowclocks.push_back(regions.get_routing_gids(r));
        owners = std::map<unsigned, const CDB_ATOM_OTERM*>(router.get_rowclock_owners().begin(),
                                                           router.get_rowclock_owners().end());
        if (router.get_chip_db_entry()) {
            std::ostringstream os;
            router.get_chip_db_entry()->get_routing().debug_dump(os);
            routing_dump = os.str();
        }
    }
    bool operator==(const ROUTER_STATE&) const = default;
};
