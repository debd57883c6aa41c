// The hipi manager's construction and initialization: the implementation record
// with its own device record and counter, the set-up that brings it into the state
// the placer works from (the counter seeded with the rowclocks existing routing
// uses, the clock records, the LAB clock records, the placements of existing hipi
// registers), and the reduced set-up of unit tests.
#include <climits>
#include <memory>
#include <optional>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "dbcm_bundle.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lblk_lab.h"
#include "lchip_clock_region_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router.h"
#include "msg.h"
#include "zhd_partition.h"

// Brings a hipi manager from a bare netlist or chip database entry to a state in which placements
// can be checked. Construction gathers the device, place and route records into one implementation
// record. Initialization then drops earlier placements, seeds the rowclock counter from existing
// routing, loads the clock records if there are none, rebuilds the LAB grid and walks the placed
// registers. Each of these steps reads what the previous ones left in the shared record, so their
// order matters. Configuration switches are held per process and not per manager.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

using IMPL = LCHIP_HIPI_MANAGER::IMPL;
using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// One configuration switch with the value it had when first asked for. The table below is indexed
// by the enumerator's integer value, so a new switch needs its enumerator and its row at the same
// position.
struct CACHED_SWITCH {
    const char* name;
    bool default_value;
    // Empty until the first query, which keeps "not read yet" apart from a switch that was read as
    // off.
    std::optional<bool> value;
};
// In the order of LCHIP_HIPI_SWITCH.
CACHED_SWITCH s_cached_switches[] = {{"zhd_enable_shared_pmux_splitting", true, {}},
                                     {"lchip_allow_cross_sector_gate_retiming", false, {}},
                                     {"lchip_always_allow_cross_sector_gate_retiming", false, {}},
                                     {"lchip_use_local_clock_source", false, {}}};

// Looks up the design with the empty name. The result can be null, which
// lchip_hipi_has_unmodifiable_partition() checks before it walks the partitions.
const ZHD_DESIGN* root_design() { return ZHD_ROOT::get().get_design(""); }

// The record of a netlist on the current device; the caller takes it over.
std::unique_ptr<IMPL> make_impl(CDB_ATOM_NETLIST* netlist) {
    // The record stays in a unique_ptr until the constructor releases it, so an exception raised
    // by one of the checks below frees it. The checks follow the chain from device to die to place
    // and route info, since each link is reached through the one before.
    auto impl = std::make_unique<IMPL>();
    impl->netlist = netlist;
    if (!impl->netlist) LCHIP_INTERNAL_ERROR("m_impl->netlist");
    DEV_DEVICE* dev_device = DMGR_UTILITY::get_current_device();
    if (!dev_device) LCHIP_INTERNAL_ERROR("dev_device");
    DEV_DIE_INFO* die = dev_device->get_die_info();
    if (!die) LCHIP_INTERNAL_ERROR("die_info");
    impl->die_info = die->get_dygr_die_info();
    if (!impl->die_info) LCHIP_INTERNAL_ERROR("m_impl->die_info");
    impl->place_info = impl->die_info->get_place_info();
    impl->route_info = impl->die_info->get_route_info();
    if (!(impl->place_info && impl->route_info)) LCHIP_INTERNAL_ERROR("m_impl->place_info && m_impl->route_info");
    impl->hipi_util = HIPI::UTIL(dev_device);
    // The device record takes its size from place_info, so this has to come after the check above.
    // It is a member of the record, which gives each manager a counter of its own: seeding or
    // clearing it leaves other managers' counts alone.
    impl->device = LCHIP_DEVICE(nullptr, impl->place_info->get_width(), impl->place_info->get_height(), netlist,
                                /*num_hipi_per_lab=*/0, /*cap_region_capacity=*/false,
                                LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    impl->device.initialize();
    // Both partition flags are read once here and kept. Later loads combine them into their pr
    // argument, so a partition that changes after construction is not noticed.
    impl->has_pr_partition = ZHD_DESIGN_UTILS::has_pr_partition(root_design());
    impl->has_unmodifiable_partition = lchip_hipi_has_unmodifiable_partition();
    return impl;
}

// Runs while the delegating constructor's argument is evaluated, before any constructor body, so
// the null check on the entry has to sit here and not in that body.
CDB_ATOM_NETLIST* netlist_of(CDB_CHIP_DB_ENTRY* entry) {
    if (!entry) LCHIP_INTERNAL_ERROR("chip_db_entry");
    return entry->get_atom_netlist();
}

}  // namespace

// The first call for a switch reads the configuration and stores the answer; later calls return
// the stored value, even if the configuration has changed since. For example, a switch read as
// false and then turned on still gives false until the test reset clears it.
bool lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH which) {
    CACHED_SWITCH& entry = s_cached_switches[static_cast<int>(which)];
    if (!entry.value) entry.value = cfg_is_on(entry.name, entry.default_value);
    return *entry.value;
}

// Clears only the stored values and keeps names and defaults, so the next query of each switch
// reads the configuration again. Managers already initialized keep the flags they copied.
void lchip_hipi_reset_cached_switches_for_tests() {
    for (CACHED_SWITCH& entry : s_cached_switches) entry.value.reset();
}

// True as soon as one partition has a netlist that may not be modified. Partitions without a
// netlist are passed over, and with no root design the answer is false.
bool lchip_hipi_has_unmodifiable_partition() {
    const ZHD_DESIGN* design = root_design();
    if (!design) return false;
    for (const ZHD_PARTITION* partition : design->get_partitions())
        if (partition->get_netlist() && !partition->get_netlist()->is_modifiable()) return true;
    return false;
}

// Makes one record per device coordinate, x from 0 to width - 1 and y from 0 to height - 1, so a
// block's own x and y index the grid directly. Every cell is overwritten, so LAB clocks recorded
// by an earlier initialization are dropped and have to be recorded again afterwards.
void lchip_hipi_build_lab_grid(IMPL& impl) {
    const int width = impl.place_info->get_width(), height = impl.place_info->get_height();
    impl.labclk_resources.resize(width, height, LCHIP_HIPI_LABCLK_RESOURCE());
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) impl.labclk_resources(x, y) = LCHIP_HIPI_LABCLK_RESOURCE(x, y, impl.route_info);
}

// The manager owns the record through a raw pointer that the destructor deletes. This constructor
// sets no chip database entry, and initialize() raises an internal error without one.
LCHIP_HIPI_MANAGER::LCHIP_HIPI_MANAGER(CDB_ATOM_NETLIST* netlist) : m_impl(make_impl(netlist).release()) {}

// The delegated constructor builds the whole record first and this body adds what depends on the
// entry. Because the object counts as constructed once the delegation returns, an exception thrown
// from here on runs the destructor and frees the record.
LCHIP_HIPI_MANAGER::LCHIP_HIPI_MANAGER(CDB_CHIP_DB_ENTRY* entry) : LCHIP_HIPI_MANAGER(netlist_of(entry)) {
    m_impl->chip_db_entry = entry;
    // This base family leaves here without LAB sublocation data, so lab_sublocations keeps its
    // default state and the bundle is not required.
    if (entry->get_base_family_enum() == DEV_FAMILY_BASE_53) return;
    if (!DMGR_UTILITY::get_current_device()) LCHIP_INTERNAL_ERROR("dev_device");
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    if (!bundle) LCHIP_INTERNAL_ERROR("dbcm_bundle");
    m_impl->lab_sublocations = LAB::INFO(bundle->get_device()).get_lab_sublocation_info();
}

LCHIP_HIPI_MANAGER::~LCHIP_HIPI_MANAGER() { delete m_impl; }

// Gives each source of a connected global input a record that reaches every sector clock and
// covers the whole device, without reading any routing. Once such records exist, a later
// initialize() finds clock_resources filled and skips its own load from the routing.
void LCHIP_HIPI_MANAGER::initialize_for_unit_testing() {
    IMPL& impl = *m_impl;
    const DEV_DEVICE* dev_device = DMGR_UTILITY::get_current_device();
    if (!dev_device) LCHIP_INTERNAL_ERROR("dev_device");
    impl.clock_regions.load_clock_region_mapping_from_dygr(impl.place_info, impl.route_info, DYGR_CLOCK_REGION_SECTOR,
                                                           dev_device->get_family_enum());
    // Collects the routing gids of all regions into one list, which is then copied into each
    // clock's record.
    std::vector<unsigned> sector_clocks;
    for (short region = 0; region < impl.clock_regions.num_clock_region_ids(); ++region) {
        const std::vector<unsigned>& gids = impl.clock_regions.get_routing_gids(region);
        sector_clocks.insert(sector_clocks.end(), gids.begin(), gids.end());
    }
    const LCHIP_HIPI_BOX whole_device(0, 0, impl.place_info->get_width(), impl.place_info->get_height());
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            // Unconnected inputs are dropped first because a source is demanded below, and its
            // absence is an internal error.
            if (!iterm->is_connected(false) || !iterm->is_global()) continue;
            const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
            if (!source) LCHIP_INTERNAL_ERROR("src_oterm");
            // A source with several global inputs is met once per input. Without this test, a
            // clock feeding three registers would get the whole-device box three times.
            if (impl.clock_resources.find(source) != impl.clock_resources.end()) continue;
            LCHIP_HIPI_CLOCK_RESOURCE& record = impl.clock_resources[source];
            record.reachable_sclks = sector_clocks;
            record.routed_region_boxes.push_back(whole_device);
        }
}

// ---------------------------------------------------------------- initialization

namespace {

// The rowclock region check failed at (x, y): the placement dump first when LCHIP
// debug messages are on, then the internal error.
[[noreturn]] void rowclock_check_failed(const COUNTER& counter, int x, int y) {
    // The dump has to come before the internal error, since this function does not return and the
    // counter's contents would otherwise be lost to whoever debugs the failure.
    if (MSG_D::debug_messages_enabled("LCHIP")) {
        lchip_debug("*** Erroring out due to atom netlist violating rowclock check at (%d,%d) ***", x, y);
        counter.dump_placement_to_file("lchip_hipi_clock_regions.txt", false);
        lchip_debug("*** See lchip_hipi_clock_regions.txt for more info ***");
    }
    LCHIP_INTERNAL_ERROR("count <= capacity");
}

// The low corner serves as the coordinate for a whole region in the counter calls, so that seeds
// found at different places of one region are committed at the same point.
std::pair<int, int> region_low_corner(const CUT_DEV_CLOCK_REGION_LOOKUP& lookup, short region) {
    int x = 0, y = 0, x_max = 0, y_max = 0;
    lookup.get_clock_region_size(region, &x, &y, &x_max, &y_max);
    return {x, y};
}

// The rowclocks the existing routing of a clock's tree already uses.
struct SEEDING {
    IMPL& impl;
    COUNTER& counter;
    const CUT_DEV_CLOCK_REGION_LOOKUP& lookup;
    const CDB_RE_ROUTING& routing;
    // Maps a gid to its node in the existing routing. seed_counter() fills it after building this
    // struct and before the first seed call; while it is empty, every port would look unrouted.
    ZTL::DENSE_HASH_MAP<unsigned, int> gid_to_re_id;
    // Chooses how a routed rowclock is committed: once per child node in the routing and unlocked,
    // or once for the whole rowclock and locked.
    bool per_branch;
    bool debug;
    // The element type the fanin search of seed_top_level_ports() stops at, chosen by whether the
    // device has ROWCLK gids.
    DEV_ELEMENT_ENUM rowclock_element;

    // The rowclocks of the first top-level port of the term that is routed.
    void seed_routed(const CDB_ATOM_OTERM* oterm) {
        // Ports are tried in order until one yields rowclocks; a port missing from the routing, or
        // routed without reaching a rowclock, passes the turn to the next.
        std::vector<unsigned> rowclocks;
        for (unsigned port : lchip_get_top_level_oport_re_gids(oterm)) {
            const auto node = gid_to_re_id.find(port);
            if (node == gid_to_re_id.end()) continue;
            rowclocks = lchip_find_routed_rowclock_re_gids(routing, impl.route_info, lookup,
                                                           lchip_get_routing_root(routing, node->second));
            if (!rowclocks.empty()) break;
        }
        // Leaves before the signal id is asked for, so a clock without routed rowclocks is not
        // required to have an id.
        if (rowclocks.empty()) return;
        const std::optional<int> clock_id_opt = counter.get_global_signal_id_for_oterm(oterm);
        if (!clock_id_opt.has_value()) LCHIP_INTERNAL_ERROR("clock_id_opt.has_value()");
        const COUNTER::DEDICATED_CLOCK_IDS dedicated{{*clock_id_opt, -1}};
        for (unsigned rowclock : rowclocks) {
            const auto [x, y] = region_low_corner(lookup, lookup.get_clock_region(rowclock, impl.route_info));
            // Read before any commit for this rowclock, so the comparison further down covers all
            // of its branches together and not just the last one.
            const int before = counter.get_count(x, y);
            int count = 0, capacity = 0;
            if (per_branch) {
                // One unlocked use per branch below the rowclock.
                const int node = gid_to_re_id.at(rowclock);
                for (int child = routing.get_first_child(node); child != -1; child = routing.get_next_sibling(child))
                    counter.commit({}, dedicated, x, y, &count, &capacity, /*lock=*/false, /*report=*/false);
            } else {
                counter.commit({}, dedicated, x, y, &count, &capacity, /*lock=*/true, /*report=*/false);
            }
            // A clock counted there already takes one more unit for this rowclock.
            if (count == before) capacity = counter.reserve_capacity(x, y);
            if (capacity < count) rowclock_check_failed(counter, x, y);
        }
    }

    // Placed global inputs of the term that no routing reaches: the rowclock the nearest
    // search from their top-level port finds.
    void seed_top_level_ports(const CDB_ATOM_OTERM* oterm) {
        for (auto it = oterm->begin_iterm_fanout(CDB_TRAVERSE_LEAVES), end = oterm->end_iterm_fanout(); it != end;
             ++it) {
            const CDB_ATOM_ITERM* iterm = *it;
            const CDB_ATOM_NODE* atom = iterm->get_my_node();
            if (!iterm->is_global() || atom->get_location_index() == CDB_ATOM_UNPLACED) continue;
            unsigned rowclock = DEV_ILLEGAL_GLOBAL_ID;
            for (unsigned port : lchip_get_top_level_iport_re_gids(iterm)) {
                // A port present in the routing belongs to seed_routed(); searching from it as
                // well could count the same use twice.
                if (gid_to_re_id.find(port) != gid_to_re_id.end()) continue;
                rowclock = lchip_find_nearest_fanin_re_gid_of_type(impl.route_info, port, rowclock_element);
                if (rowclock != DEV_ILLEGAL_GLOBAL_ID) break;
            }
            // With no rowclock found from any port there is nothing to count, and the signal id is
            // not demanded either.
            if (rowclock == DEV_ILLEGAL_GLOBAL_ID) continue;
            const std::optional<int> oterm_clock_id_opt = counter.get_global_signal_id_for_oterm(oterm);
            if (!oterm_clock_id_opt.has_value()) LCHIP_INTERNAL_ERROR("oterm_clock_id_opt.has_value()");
            const int clock_id = *oterm_clock_id_opt;

            // The atom's uses of this clock alone.
            COUNTER::DATA_CLOCK_IDS all_data, data;
            COUNTER::DEDICATED_CLOCK_IDS all_dedicated, dedicated;
            counter.calculate_clock_ids_for_atom(all_data, all_dedicated, atom, /*verbose=*/false);
            for (int id : all_data)
                if (id == clock_id) data.push_back(id);
            for (const auto& entry : all_dedicated)
                if (entry.first == clock_id) dedicated.push_back(entry);

            // A hipi site, or an atom of the periphery, is counted in the rowclock's region.
            const bool at_rowclock = static_cast<int>(atom->get_location_index()) < 0 ||
                                     !CUT_ATOM_UTIL::can_be_in_core(atom) || CUT_ATOM_UTIL::is_periphery_ff(atom);
            short region = -1;
            int x = 0, y = 0;
            if (at_rowclock) {
                region = lookup.get_clock_region(rowclock, impl.route_info);
            } else if (const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, atom->get_location_index())) {
                x = block->get_x();
                y = block->get_y();
                region = lookup.get_clock_region(x, y);
            }
            // Replaces the block's position by its region's corner, to match seed_routed(). A
            // block at (37, 12) in a region starting at (32, 0) is thus counted at (32, 0).
            if (region >= 0) std::tie(x, y) = region_low_corner(lookup, region);
            int count = 0, capacity = 0;
            counter.commit(data, dedicated, x, y, &count, &capacity, /*lock=*/true, /*report=*/false);
            if (debug)
                lchip_debug("Adding clock %d to (%d, %d) from top-level port rather than RE network for atom %u",
                            clock_id, x, y, atom->get_id());
            if (capacity < count) rowclock_check_failed(counter, x, y);
        }
    }
};

// Seeds every clock source of the netlist into the device's counter. It expects a counter that was
// just cleared, because commits add to what is there, and it must run before hipi registers are
// placed so that their checks see the rowclocks already taken.
void seed_counter(IMPL& impl, bool seed_top_level_ports, bool seed_per_branch) {
    if (!impl.netlist) LCHIP_INTERNAL_ERROR("atom_netlist");
    // The members are set by position, so this list has to follow the declaration order of
    // SEEDING. The last one falls back to the SCLKMUX_RE element on a device that has no ROWCLK
    // gids.
    SEEDING seeding{impl,
                    impl.device.m_counter,
                    impl.device.m_clock_region_lookup,
                    impl.chip_db_entry->get_routing(),
                    {},
                    seed_per_branch,
                    cfg_is_on("lchip_rowclock_router_debug"),
                    impl.route_info->gids(DEV_ELEMENT_ROWCLK).empty() ? dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"))
                                                                      : DEV_ELEMENT_ROWCLK};
    lchip_build_gid_to_re_id_map(seeding.routing, seeding.gid_to_re_id);
    const auto readback_sources = LCHIP_EMULATION_READBACK_CLOCKING::get_sources(impl.netlist);
    LCHIP_HIPI_REGISTER_WALKS walks;
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_OTERM* oterm : atom->oterms()) {
            // Sources whose fanout reaches no global input need no rowclock seed, and the
            // emulation readback sources are left out of seeding as well.
            if (!walks.fanout_reaches_global_input(oterm) || readback_sources.contains(oterm)) continue;
            seeding.seed_routed(oterm);
            if (seed_top_level_ports) seeding.seed_top_level_ports(oterm);
        }
    // Hidden atoms are added once for the whole netlist, after the walk over its visible clock
    // sources.
    seeding.counter.initialize_rowclock_count_for_hidden_atoms(impl.netlist, /*reserve_duplicate=*/false);
}

// Both the LAB clock records and the hipi placements take their source from here, so the two name
// a clock in the same way. The flag must be set before the atom walk of initialize() starts.
CDB_ATOM_OTERM* clock_source(const IMPL& impl, const CDB_ATOM_ITERM* input) {
    return input->get_source(impl.use_local_clock_source ? CDB_TRAVERSE_FLAT : CDB_TRAVERSE_LEAVES);
}

// A LAB register that is no hipi register, routed on one of its LAB's LAB clocks: that
// LAB clock keeps its signal.
void record_routed_lab_clocks(IMPL& impl, const CDB_ATOM_NODE* atom, unsigned location) {
    const CDB_RE_ROUTING& routing = impl.chip_db_entry->get_routing();
    const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(impl.place_info, location);
    if (!block) return;
    LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(block->get_x(), block->get_y());
    for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
        const int node = routing.get_iterm_node(iterm);
        const int parent = node == -1 ? -1 : routing.get_parent(node);
        // Only the node directly above the input is examined. An input without a routing node, or
        // at the root of its tree, has no such driver and is passed over.
        if (parent == -1) continue;
        const int entry = routing.get_entry(parent);
        // The entry is tested for being a routing element first, since only then is it a gid that
        // can be compared with the LAB's two LAB clocks.
        if (!CDB_RE_ROUTING::is_routing_element(entry) || (entry != lab.clka_gid && entry != lab.clkb_gid)) continue;
        lab.assign_labclk({clock_source(impl, iterm), iterm->is_inverted()}, location, entry,
                          /*skip_slot=*/atom->is_mlab(), impl);
    }
}

// A preserved hipi register clocked through a LAB-clock-fed mux: the LAB clock its
// routing takes is its LAB's allocation.
void record_preserved_lab_clock(IMPL& impl, const CDB_ATOM_NODE* atom) {
    const CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
    if (!clock) return;
    const unsigned labclk =
        lchip_hipi_find_labclk_gid_of_iterm(impl.chip_db_entry->get_routing(), clock, impl.route_info);
    if (labclk == DEV_ILLEGAL_GLOBAL_ID) return;
    const DYGR_ROUTE_ELEMENT* element = impl.route_info->get_dygr_route_element(labclk);
    // The grid cell comes from the coordinates of the LAB clock element itself, so the record
    // changed is that of the LAB owning the clock. A gid that is neither of that LAB's two clocks
    // leaves the allocation as it was.
    LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(element->get_x(), element->get_y());
    if (int(labclk) == lab.clka_gid)
        lab.labclk_allocation = LABCLK_ALLOCATION::CLKA;
    else if (int(labclk) == lab.clkb_gid)
        lab.labclk_allocation = LABCLK_ALLOCATION::CLKB;
}

}  // namespace

void LCHIP_HIPI_MANAGER::initialize(bool place_all, bool seed_top_level_ports, bool seed_per_branch,
                                    bool allow_retiming, bool use_local_source) {
    GEN_PROFILER profiler("LCHIP", "LCHIP_HIPI_MANAGER::initialize", INT_MAX, "LCHIP - HiPI Clock Legality");
    IMPL& impl = *m_impl;
    if (!impl.chip_db_entry) LCHIP_INTERNAL_ERROR("m_impl->chip_db_entry");
    // Placements made before go with their counts and resource entries, so that a later
    // unplace never takes back what the fresh counter does not hold.
    unplace_all();
    impl.device.m_counter.uncommit_all();
    // Worked out before the load below, which takes it as its cross_sector argument. The "always"
    // switch enables it alone; the other one counts only when the caller allows retiming too.
    impl.allow_cross_sector_gate_retiming =
        (allow_retiming && lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH::LCHIP_ALLOW_CROSS_SECTOR_GATE_RETIMING)) ||
        lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH::LCHIP_ALWAYS_ALLOW_CROSS_SECTOR_GATE_RETIMING);
    impl.use_local_clock_source =
        use_local_source || lchip_hipi_cached_switch(LCHIP_HIPI_SWITCH::LCHIP_USE_LOCAL_CLOCK_SOURCE);
    seed_counter(impl, seed_top_level_ports, seed_per_branch);

    // Records left by an earlier initialization or by the unit test set-up are kept, and then the
    // P-mux pairs are not loaded again either.
    if (impl.clock_resources.empty()) {
        // The clock records come from the routing already written, read through an
        // initialization context of their own.
        LCHIP_ROWCLK_ROUTER router;
        router.initialize(impl.chip_db_entry, LCHIP_MODIFIER_HIPI_INITIALIZATION, /*incremental=*/false);
        lchip_hipi_load_routed_clock_regions(
            impl.place_info, impl.route_info, impl.chip_db_entry, impl.clock_resources, router, impl.clock_regions,
            /*pr=*/impl.has_pr_partition || impl.has_unmodifiable_partition,
            /*cross_sector=*/impl.allow_cross_sector_gate_retiming, impl.pmux_pair_resources, impl.pmux_pair_index);
    }
    // For the excluded family the grid is not built here, and the walk below tests for an empty
    // grid before it records LAB clocks.
    if (impl.chip_db_entry->get_base_family_enum() != DEV_FAMILY_VESKAR) lchip_hipi_build_lab_grid(impl);

    for (CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        const unsigned location = atom->get_location_index();
        if (!(atom->is_lab_ff() || atom->is_mlab()) || location == CDB_ATOM_UNPLACED) continue;
        const bool hipi_register = CUT_ATOM_UTIL::is_hipi_marked_reg(atom);
        if (!hipi_register) {
            if (!impl.labclk_resources.empty()) record_routed_lab_clocks(impl, atom, location);
            continue;
        }
        const unsigned hipi_mux = lchip_get_first_hipi_clk_mux(location);
        // Done ahead of the place_all test, so preserved muxes and their LAB clocks are recorded
        // even when the caller does not want existing registers placed.
        if (impl.has_pr_partition && !atom->is_modifiable()) impl.preserved_hipi_mux_gids.insert(hipi_mux);
        if (!atom->is_modifiable() && !impl.labclk_resources.empty() &&
            lchip_hipi_is_labclk_fed_mux(impl.route_info, hipi_mux))
            record_preserved_lab_clock(impl, atom);
        if (!place_all) continue;
        const CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
        if (!clock) LCHIP_INTERNAL_ERROR("iterm");
        // An existing placement that cannot be repeated under strict checking ends in an internal
        // error. The result of place() serves only as a yes or no here, so is_legal() is asked for
        // the conflict to name in the message.
        if (!place(location, clock_source(impl, clock), clock->is_inverted(), /*strict=*/true))
            LCHIP_INTERNAL_ERROR(msg_sprintf("Hipi atom id=%u, placed at %u, is illegal due to %s", atom->get_id(),
                                             location, LCHIP_HIPI_CONFLICT::describe_conflict_type(is_legal(location).second))
                                     .c_str());
    }
}
