// The library's host lookups: which partitions each walk yields, the stored
// models of a preserved partition, and the current-die chain, with every
// failure reported under the caller's texts, path and line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "lchip_host_lookups.h"
#include "msg.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

// Every require call in these tests passes this path, and the catch blocks compare it with e.path,
// so an error naming the library's own source would fail.
constexpr const char* PATH = "legality/lchip/caller";

// The design root and the device state are global, so no test may rely on what an earlier one left
// there.
class LchipHostLookups : public ::testing::Test {
protected:
    // Only the design root is cleared here. The current-die test, which needs to start without a
    // device, resets that state itself.
    void SetUp() override { ZHD_ROOT::get().reset(); }
    // Runs before the fixture's members are destroyed, so the partitions are dropped while the
    // netlists they point to still exist.
    void TearDown() override {
        ZHD_ROOT::get().reset();
        DMGR_UTILITY::reset();
    }

    // Comparing names instead of pointers keeps a failure readable, and the vector comparison also
    // pins the order of each walk.
    static std::vector<std::string> names(const std::vector<const ZHD_PARTITION*>& partitions) {
        std::vector<std::string> out;
        for (const ZHD_PARTITION* partition : partitions) out.push_back(partition->get_name());
        return out;
    }

    // Partitions receive plain pointers to these, so they must outlive the design.
    CDB_ATOM_NETLIST top_netlist, fixed_netlist;
};

TEST_F(LchipHostLookups, EachPartitionRuleAndWalkYieldsItsOwnPartitions) {
    // With no design created yet, the lookups answer null, empty or false and do not fail.
    EXPECT_EQ(lchip_flow_design(), nullptr);
    EXPECT_TRUE(lchip_preserved_partitions().empty());
    EXPECT_TRUE(lchip_fixed_partitions().empty());
    EXPECT_FALSE(lchip_design_has_preserved_partition());

    ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &top_netlist);
    // This flag alone separates "fixed" from "top" in the table below: both have a netlist and
    // neither has a stored database.
    fixed_netlist.set_modifiable(false);
    ZHD_PARTITION* fixed = design.add_partition("fixed", top, &fixed_netlist);
    // Without a netlist a partition is neither fixed nor modifiable, so one answer can't be
    // derived by negating the other.
    ZHD_PARTITION* empty = design.add_partition("empty", top, nullptr);
    ZHD_PARTITION* kept = add_preserved_partition(design, top, "kept", std::make_unique<CDB_ATOM_NETLIST>(), nullptr);
    // A stored database of kind 1 makes a partition preserved whatever its own netlist is.
    ZHD_PARTITION* kept_live = design.add_partition("kept_live", top, &top_netlist);
    kept_live->create_stored_db(ZHD_PRESERVED_DB_KIND);
    EXPECT_EQ(lchip_flow_design(), &design);

    struct CASE {
        const ZHD_PARTITION* partition;
        bool preserved, fixed, modifiable;
    };
    // "kept" is both preserved and fixed, while "kept_live" is preserved yet modifiable because it
    // shares the top netlist. The null row requires false from all three predicates.
    const CASE cases[] = {
        {top, false, false, true},   {fixed, false, true, false},   {empty, false, false, false},
        {kept, true, true, false},   {kept_live, true, false, true}, {nullptr, false, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.partition ? c.partition->get_name() : "null");
        EXPECT_EQ(lchip_is_preserved_partition(c.partition), c.preserved);
        EXPECT_EQ(lchip_is_fixed_partition(c.partition), c.fixed);
        EXPECT_EQ(lchip_has_modifiable_netlist(c.partition), c.modifiable);
    }
    // Both walks follow the order in which the partitions were added, and "kept" belongs to both
    // lists.
    EXPECT_EQ(names(lchip_preserved_partitions()), (std::vector<std::string>{"kept", "kept_live"}));
    EXPECT_EQ(names(lchip_fixed_partitions()), (std::vector<std::string>{"fixed", "kept"}));
    EXPECT_TRUE(lchip_design_has_preserved_partition());
}

TEST_F(LchipHostLookups, StoredModelsAreFoundByNameAndTypeAndRequiredWithTheCallersTexts) {
    ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &top_netlist);
    ZHD_PARTITION* full = add_preserved_partition(design, top, "full", std::make_unique<CDB_ATOM_NETLIST>(),
                                                  std::make_unique<CDB_RE_ROUTING>());
    // A null routing here is expected to leave no routing model at all, unlike "hollow" below,
    // whose model exists but holds nothing.
    ZHD_PARTITION* no_routing =
        add_preserved_partition(design, top, "no_routing", std::make_unique<CDB_ATOM_NETLIST>(), nullptr);
    // Models of the wrong type under each name, and models that hold nothing.
    ZHD_PARTITION* swapped = design.add_partition("swapped", top, nullptr);
    ZHD_STORED_DB& swapped_db = swapped->create_stored_db(ZHD_PRESERVED_DB_KIND);
    swapped_db.set_model("routing", std::make_unique<CDB_ATOM_ZDB_MODEL>(std::make_unique<CDB_ATOM_NETLIST>()));
    swapped_db.set_model("netlist", std::make_unique<CDB_ROUTING_MODEL>(std::make_unique<CDB_RE_ROUTING>()));
    ZHD_PARTITION* hollow = design.add_partition("hollow", top, nullptr);
    ZHD_STORED_DB& hollow_db = hollow->create_stored_db(ZHD_PRESERVED_DB_KIND);
    hollow_db.set_model("routing", std::make_unique<CDB_ROUTING_MODEL>(nullptr));
    hollow_db.set_model("netlist", std::make_unique<CDB_ATOM_ZDB_MODEL>(nullptr));
    // A stored database of another kind is not the preserved one.
    ZHD_PARTITION* other_kind = design.add_partition("other_kind", top, nullptr);
    // The routing model stored here is complete, so only the database kind can account for the
    // lookup's failure.
    other_kind->create_stored_db(ZHD_PRESERVED_DB_KIND + 1)
        .set_model("routing", std::make_unique<CDB_ROUTING_MODEL>(std::make_unique<CDB_RE_ROUTING>()));

    // Comparing addresses shows that the reference returned is the stored object itself and not a
    // copy.
    EXPECT_EQ(&lchip_require_stored_routing(full, "m", "r", PATH), lchip_stored_routing_model(full)->get_routing());
    EXPECT_EQ(&lchip_require_stored_netlist(full, "m", "n", PATH), full->get_netlist());

    // The expected text also tells which step fails: the first text means no usable model was
    // found, the second that the model was found but is empty.
    struct CASE {
        const ZHD_PARTITION* partition;
        const char* routing_error;  // null: found
        const char* netlist_error;
    };
    const CASE cases[] = {
        {full, nullptr, nullptr},          {no_routing, "routing_model", nullptr},
        {swapped, "routing_model", "nm"},  {hollow, "routing", "netlist"},
        {other_kind, "routing_model", "nm"}, {top, "routing_model", "nm"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.partition->get_name());
        // A model is present when nothing fails or when only its content is missing. "hollow"
        // expects "routing", so its model must be found; "no_routing" expects "routing_model", so
        // its lookup must give null.
        const bool has_routing_model = c.routing_error == nullptr || std::string(c.routing_error) == "routing";
        EXPECT_EQ(lchip_stored_routing_model(c.partition) != nullptr, has_routing_model);
        const bool has_netlist_model = c.netlist_error == nullptr || std::string(c.netlist_error) == "netlist";
        EXPECT_EQ(lchip_stored_netlist_model(c.partition) != nullptr, has_netlist_model);
        for (const bool routing : {true, false}) {
            const char* expected = routing ? c.routing_error : c.netlist_error;
            int line = 0;
            try {
                // Holds the line of the routing call. The netlist call sits one line further down,
                // which is why the check below adds 1 for it; these three lines must stay
                // adjacent.
                line = __LINE__ + 1;
                if (routing) lchip_require_stored_routing(c.partition, "routing_model", "routing", PATH);
                else lchip_require_stored_netlist(c.partition, "nm", "netlist", PATH);
                // Reached only when the call returned normally, so this case must not have
                // expected an error.
                EXPECT_EQ(expected, nullptr);
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                // Stops the test before a null pointer could be used as the expected text in the
                // next comparison.
                ASSERT_NE(expected, nullptr) << e.condition;
                EXPECT_EQ(e.condition, expected);
                EXPECT_EQ(e.tag, "LCHIP");
                EXPECT_EQ(e.path, PATH);
                EXPECT_EQ(e.line, routing ? line : line + 1);
            }
        }
    }
}

TEST_F(LchipHostLookups, CurrentDieChainReportsAMissingDeviceUnderTheCallersText) {
    DMGR_UTILITY::reset();
    // The find variant reports a missing device through null members, where the require variant
    // below throws.
    const LCHIP_CURRENT_DIE none = lchip_find_current_die();
    EXPECT_EQ(none.dev_device, nullptr);
    EXPECT_EQ(none.route_info, nullptr);
    EXPECT_EQ(none.place_info, nullptr);
    int line = 0;
    try {
        line = __LINE__ + 1;
        // The device is the first link of the chain, so its text is the one reported; "di" and
        // "dy" must not appear.
        lchip_require_current_die({"dev_device", "di", "dy"}, PATH);
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "dev_device");
        EXPECT_EQ(e.path, PATH);
        EXPECT_EQ(e.line, line);
    }

    // Building the device also makes it the current one: the same require call that threw above
    // now succeeds.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 6).columns("L").rowclock_regions(4, 3).build();
    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, PATH);
    EXPECT_EQ(die.dev_device, d.device);
    // Each link is compared with what the previous one returns, so a member taken from another die
    // would show up.
    EXPECT_EQ(die.die_info, d.device->get_die_info());
    EXPECT_EQ(die.dygr_die_info, d.device->get_die_info()->get_dygr_die_info());
    EXPECT_EQ(die.route_info, die.dygr_die_info->get_route_info());
    EXPECT_EQ(die.place_info, die.dygr_die_info->get_place_info());
    EXPECT_EQ(lchip_find_current_die().place_info, die.place_info);
}

}  // namespace
