// Pre-counting of the clock-region placement counter: rowclock usage that is fixed
// before placement starts, committed as locked usage so that no uncommit of
// placement removes it. Two sources: the routing of preserved partitions whose
// contents the placer does not see (hidden atoms), and global clocks whose
// existing routing ends on hipi P-muxes.
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_network.h"
#include "cdb_re_routing.h"
#include "cut_atom_util.h"
#include "cut_dump_atom_netlist.h"
#include "dbcm_bundle.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_placement_counter_data_input.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zgl_forest_sys.h"
#include "zhd_partition.h"
#include "ztl_hash_set_lite_sys.h"
#include "ztl_ops_logical_port_sys.h"

// Charges clock regions with rowclock usage taken from existing routing, so that later counting
// starts from what is already occupied. The first method stitches the preserved partitions'
// routing to the chip's clock and core networks and walks the resulting trees: known clocks are
// committed under their clock id, unknown trees only reserve capacity, and atoms whose routing is
// thereby covered are remembered. The second method climbs the chip routing from P-mux leaves to
// the clock's source and commits at each rowclock passed. Both only look up global signals and
// regions, so the signal numbering and the location map must be filled before they run.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

// Numbers the pre-counted-atom dump files for the whole process.
int g_precounted_atoms_dump_number = 0;

}  // namespace

// The order of the passes matters. Dedicated clocks come first and record the trees they reach,
// data inputs follow, and hidden trees come last because they may take only what the others left
// free. With reserve_duplicate set, a further rowclock of a clock already counted in the region
// takes a capacity of its own.
void COUNTER::initialize_rowclock_count_for_hidden_atoms(CDB_ATOM_NETLIST* netlist, bool reserve_duplicate) {
    if (!l_lchip_crc_ini.lchip_support_for_bbic) return;

    // Merge the preserved partitions' routing, each in node-value order.
    const std::vector<const ZHD_PARTITION*> partitions = lchip_preserved_partitions();
    // One forest collects the networks of all partitions. It is declared before the merge scope
    // and the stitched network, so it is destroyed after both of them.
    ZGL::FOREST<int, int> merged_network;
    CDB_RE_NETWORK_MERGER& merger = CDB_RE_NETWORK_MERGER::get();
    merger.start(merged_network);
    // The merger must not keep pointing at the local network once this pass ends.
    struct MERGE_SCOPE {
        CDB_RE_NETWORK_MERGER& merger;
        ~MERGE_SCOPE() { merger.finish(); }
    } merge_scope{merger};
    int num_merged = 0;
    for (const ZHD_PARTITION* partition : partitions) {
        CDB_RE_ROUTING& partition_routing =
            lchip_require_stored_routing(partition, "routing_model", "routing_model", LCHIP_SOURCE_PATH);
        // The component networks exist only between this call and free_component_networks. The
        // first one is copied into a local forest, which is then sorted and merged while the
        // partition's own networks are still held.
        partition_routing.extract_component_networks();
        ZGL::FOREST<int, int> network = partition_routing.get_component_networks()[0];
        network.sort_siblings_by_value(network.begin_children(ZGL::INVALID_ID), network.end_siblings(), true);
        merger.add_network(network);
        partition_routing.free_component_networks();
        ++num_merged;
    }
    // Without preserved partitions nothing is hidden, so the method leaves before any check or
    // dump and the counts stay as they were.
    if (num_merged == 0) return;

    GEN_PROFILER profiler("intialize_rowclock_usage_for_hidden_atoms", "LCHIP");
    const bool settings_debug = l_lchip_crc_ini.lchip_rowclock_counter_debug;
    // Either switch turns on the messages and the dump of pre-counted atoms, while the netlist and
    // network dumps need the setting itself.
    const bool debug = m_debug || settings_debug;
    const ZHD_DESIGN* design = lchip_flow_design();
    if (settings_debug) {
        cut_dump_atom_netlist("initialize_rowclock_count_for_hidden_atoms_chip.echo", netlist, true, true);
        const ZHD_PARTITION* top = design->get_top_partition();
        cut_dump_atom_netlist("initialize_rowclock_count_for_hidden_atoms_full.echo",
                              top ? top->get_netlist() : nullptr, true, true);
    }

    // Everything is checked before the first count changes.
    LCHIP_REQUIRE(netlist);
    const CDB_CHIP_DB_ENTRY* chip_db = design->get_chip_db_entry();
    LCHIP_REQUIRE(chip_db);
    // The routing read below belongs to the chip database, so terminals of any other netlist could
    // not be looked up in it.
    LCHIP_REQUIRE(netlist == chip_db->get_atom_netlist());
    // A filled set means that this pass has already run, and a second run would charge the same
    // rowclocks again.
    LCHIP_REQUIRE(m_precounted_atoms_for_bbic.empty());
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    LCHIP_REQUIRE(bundle);
    const U2B2_PORT_MAP_DB* port_map_db = bundle->get_u2b2_port_map_db();
    LCHIP_REQUIRE(port_map_db);
    const U2B2_PORT_MAP_INTERFACE* port_map_interface = U2B2_PORT_MAP_INTERFACE::get_instance(port_map_db, nullptr);
    LCHIP_REQUIRE(port_map_interface);
    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH);
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(route_info);
    const DYGR_PLACE_INFO* place_info = die.place_info;
    LCHIP_REQUIRE(place_info);

    // The port map ties a logical port to its global-signal source, so that a
    // partition netlist's copy of a source finds the chip netlist's clock id.
    ZTL::DENSE_HASH_MAP<CDB_ATOM_LOGICAL_PORT, const CDB_ATOM_OTERM*> source_of_port;
    // If two sources share a logical port, the one visited last stays in the map.
    for (const auto& [oterm, clock_id] : m_clock_id_of_oterm) {
        if (!(oterm && oterm->get_my_node())) LCHIP_INTERNAL_ERROR("oterm && oterm->get_my_node()");
        source_of_port[oterm->get_logical_port()] = oterm;
    }
    // An empty result means that the port is not the source of a known global signal. Callers skip
    // such ports, since there is no clock id to charge.
    auto clock_id_of_port = [&](const CDB_ATOM_LOGICAL_PORT& port) -> std::optional<int> {
        auto it = source_of_port.find(port);
        if (it == source_of_port.end()) return std::nullopt;
        return get_global_signal_id_for_oterm(it->second);
    };

    const CDB_RE_ROUTING& routing = chip_db->get_routing();
    // The clock and core graphs of the same chip routing are taken as separate forests. They are
    // passed by address, so they are kept as named locals that outlive the stitched network.
    const ZGL::FOREST<int, int> clock_network =
        ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&routing, route_info, DYGR_GRAPH_TYPE_CLOCK));
    const ZGL::FOREST<int, int> core_network =
        ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&routing, route_info, DYGR_GRAPH_TYPE_CORE));
    const std::unique_ptr<CDB_RE_STITCHED_NETWORK> stitched_network =
        cdb_re_create_stitched_network({&clock_network, &core_network, &merged_network}, netlist, port_map_interface);
    LCHIP_REQUIRE(stitched_network.get());
    const CDB_RE_STITCHED_NETWORK& network = *stitched_network;
    const CDB_RE_STITCHED_NETWORK_LOOKUP lookup(netlist, network);
    if (settings_debug) cdb_re_dump_stitched_network(network, "lchip_crc_cdb_stitched_network.dump", netlist);

    // One base family has a rowclock element kind of its own. Choosing the kind once lets every
    // walk below use the same test.
    const DEV_ELEMENT_ENUM rowclock_kind =
        chip_db->get_base_family_enum() == 53 ? DEV_ELEMENT_ROWCLK_BASE_53 : DEV_ELEMENT_ROWCLK;
    // The gid of a stitched node that is a rowclock element, else none.
    auto rowclock_gid_of = [&](int node) {
        const CDB_RE_STITCHED_NETWORK_NODE& value = network.value(node);
        // Nodes without an entry and nodes that carry a port are turned away before the cast,
        // because an entry of -1 would become the gid 4294967295.
        if (value.entry == -1 || value.port != -1) return DEV_ILLEGAL_GLOBAL_ID;
        const unsigned gid = static_cast<unsigned>(value.entry);
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
        return element && element->get_element_enum() == rowclock_kind ? gid : DEV_ILLEGAL_GLOBAL_ID;
    };
    auto require_within_capacity = [](int count, int capacity) {
        // A capacity of 0 switches the check off: a count of 3 with capacity 0 passes, while a
        // count of 7 with capacity 6 is an internal error.
        if (!(capacity == 0 || count <= capacity)) LCHIP_INTERNAL_ERROR("capacity == 0 || count <= capacity");
    };
    const DATA_CLOCK_IDS no_data;
    const DEDICATED_CLOCK_IDS no_dedicated;

    // Dedicated clocks of the netlist: every rowclock their stitched routing reaches.
    ZTL_HASH_SET_LITE<int> visited_roots;
    // Every output of every leaf atom is tried, and outputs without a stitched node are passed
    // over.
    for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        for (const CDB_ATOM_OTERM* oterm : atom->oterms()) {
            const int root = lookup.lookup(oterm);
            if (root == -1) continue;
            // The root is recorded before the clock id is known. A tree driven by a netlist source
            // that is not a global signal is therefore not charged here, and the hidden-clock pass
            // leaves it alone too.
            visited_roots.insert(root);
            for (int node : network.preorder_subtree(root)) {
                const unsigned gid = rowclock_gid_of(node);
                if (gid == DEV_ILLEGAL_GLOBAL_ID) continue;
                const auto [x, y] = get_rowclock_location_of_gid(gid, route_info);
                // A rowclock of a netlist source must lie in a known place. The hidden-clock pass
                // below is more lenient and skips a rowclock without one.
                if (!(x != -1 && y != -1)) LCHIP_INTERNAL_ERROR("x != -1 && y != -1");
                if (!(oterm && oterm->get_my_node())) LCHIP_INTERNAL_ERROR("oterm && oterm->get_my_node()");
                const std::optional<int> clock = clock_id_of_port(oterm->get_logical_port());
                if (!clock) continue;
                const int clock_id = *clock;
                // This is a reference to the region's live record, so the message after a
                // reservation shows the updated numbers.
                CLOCK_REGION_PLACEMENT_COUNT& data = get_clock_region(x, y);
                // The clock id indexes the usage table directly below, so it has to be checked
                // first.
                if (!(0 <= clock_id && static_cast<size_t>(clock_id) < data.all_usage.clock_ids_rowclk_usage.size()))
                    LCHIP_INTERNAL_ERROR("0 <= clock_id && clock_id < data.clock_ids_rowclk_usage.size()");
                const CLOCK_ID_COUNT_INFO& usage = data.all_usage.clock_ids_rowclk_usage[clock_id];
                // A usage of 1,0 or 0,1 shows that the clock already has a rowclock in this
                // region. Committing it again would only add to the same clock's usage, so the
                // extra element is charged as plain capacity instead. A usage of 0,0 goes on to
                // the commit.
                if (reserve_duplicate && (usage.num_usage_of_1_rowclk >= 1 || usage.num_usage_of_2_rowclk >= 1)) {
                    reserve_capacity(x, y);
                    if (debug) {
                        lchip_debug("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Reserving a capacity because "
                                    "of dedicated clock_id=%d has a duplicate at (%d,%d) with gid=%u, usage = %d,%d",
                                    clock_id, x, y, gid, data.count, data.capacity);
                        require_within_capacity(data.count, data.capacity);
                    }
                    continue;
                }
                int count = 0, capacity = 0;
                // The -1 stands for no partition, which makes the family rules leave the
                // per-partition counts alone. The data list is empty, so the clock needs a
                // rowclock but no LAB line.
                commit(no_data, DEDICATED_CLOCK_IDS{{clock_id, -1}}, x, y, &count, &capacity, true, false);
                if (debug)
                    lchip_debug("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Committing dedicated "
                                "clock_id=%d at (%d,%d) with gid=%u, usage=%d/%d",
                                clock_id, x, y, gid, count, capacity);
                require_within_capacity(count, capacity);
            }
        }
    }

    // Data inputs of the preserved partitions, at their atoms' placements.
    for (const ZHD_PARTITION* partition : partitions) {
        const CDB_ATOM_NETLIST* partition_netlist = partition->get_netlist();
        // A partition without a netlist has no atoms to place, although its routing has already
        // been merged above.
        if (!partition_netlist) continue;
        for (const CDB_ATOM_NODE* atom : partition_netlist->nodes(CDB_TRAVERSE_LEAVES)) {
            for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
                if (!iterm->is_connected(false)) continue;
                const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
                if (!source || !iterm->is_global()) continue;
                // Data inputs are charged only under Veskar-style clocking. For other families
                // this whole loop commits nothing.
                if (!m_veskar_style_clocking || !lchip_crc_is_data_input(atom, iterm)) continue;
                const std::optional<int> clock = clock_id_of_port(source->get_logical_port());
                if (!clock) continue;
                const unsigned location_index = atom->get_location_index();
                // Only a plain place-block index can be turned into a location. An unplaced atom
                // has none, and an index with the gid bit set is not a block index.
                if (location_index == CDB_ATOM_UNPLACED || (location_index & DYGR_GID_BIT)) continue;
                const DYGR_PLACE_BLOCK* block = place_info->get_place_block(location_index);
                LCHIP_REQUIRE(block);
                const int x = block->get_x(), y = block->get_y();
                int count = 0, capacity = 0;
                // Each input is a commit of its own with a single data use, so inputs of one clock
                // in the same LAB are not first gathered onto shared LAB lines.
                commit(DATA_CLOCK_IDS{*clock}, no_dedicated, x, y, &count, &capacity, true, false);
                if (debug)
                    lchip_debug("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Committing data clock_id=%d at "
                                "(%d,%d) for atom_id=%u usage=%d/%d",
                                *clock, x, y, atom->get_id(), count, capacity);
                require_within_capacity(count, capacity);
            }
        }
    }

    // Hidden clocks: trees no source of the netlist reaches take a rowclock in
    // every region they pass through that still has one free.
    for (int root = network.first_root; root != ZGL::INVALID_ID; root = network.get_next_sibling(root)) {
        // Trees reached from a netlist source were handled in the dedicated pass, and charging
        // them here would count them twice.
        if (visited_roots.find(root) != visited_roots.end()) continue;
        for (int node : network.preorder_subtree(root)) {
            const unsigned gid = rowclock_gid_of(node);
            if (gid == DEV_ILLEGAL_GLOBAL_ID) continue;
            const auto [x, y] = get_rowclock_location_of_gid(gid, route_info);
            // A rowclock without a region location cannot be charged to any region, so it is
            // passed over.
            if (x == -1 || y == -1) continue;
            const CLOCK_REGION_PLACEMENT_COUNT& data = get_clock_region(x, y);
            // The region is read anew for each node, so earlier reservations are taken into
            // account. A region at 6 of 6 is skipped without an error, because the clock's
            // identity is unknown and it may already be among those counted.
            if (data.count >= data.capacity) continue;
            reserve_capacity(x, y);
            if (debug)
                lchip_debug("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Reserving hidden clock at (%d,%d) "
                            "with gid=%u, usage=%d/%d",
                            x, y, gid, data.count, data.capacity);
        }
    }

    // Atoms that need no further counting: unmodifiable atoms with a routed input.
    for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        // The hierarchical name is used only in messages, so it is built only when they are on.
        const std::string name = debug ? atom->get_hierarchical_name() : std::string();
        if (atom->is_modifiable()) {
            if (debug) lchip_debug("%s is modifiable. Skipped", name.c_str());
            continue;
        }
        // One routed input is enough to mark the atom, so the search stops at the first one found.
        bool routed = false;
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
            // This test also guards the source pointer, which is followed further down.
            if (!iterm->is_connected(false) || !source) {
                if (debug) lchip_debug("%s [%s] is unconnected. Next", name.c_str(), iterm->get_port_name().c_str());
                continue;
            }
            if (lookup.lookup(iterm) != -1) {
                routed = true;
                break;
            }
            const CDB_ATOM_NODE* driver = source->get_my_node();
            // The input's own net is not routed here, but a hipi-marked register may sit between
            // it and the routing. The search looks through that one register to its data input,
            // and a route ending there counts as a route to this atom. It does not look through a
            // second register.
            if (CUT_ATOM_UTIL::is_hipi_marked_reg(driver)) {
                const CDB_ATOM_ITERM* data_in = driver->get_input_term_by_type(DB_PORT_DATA_IN, 0);
                if (data_in && data_in->is_connected(false) && lookup.lookup(data_in) != -1) {
                    routed = true;
                    break;
                }
                if (debug)
                    lchip_debug("%s [%s] driven by hipi %s [DB_DATA_IN] is not connected or routed. Next", name.c_str(),
                                iterm->get_port_name().c_str(), driver->get_hierarchical_name().c_str());
                continue;
            }
            if (debug) lchip_debug("%s [%s] is not routed. Next", name.c_str(), iterm->get_port_name().c_str());
        }
        // Atoms are only recorded here, after all commits, so the set has no influence on the
        // counts made above.
        if (routed) m_precounted_atoms_for_bbic.insert(atom);
    }

    if (debug) {
        // The number rises with each dump, so the first file of a process ends in 0, the next in
        // 1, and none overwrites another from the same run.
        const std::string file_name =
            "lchip_crc_precounted_atoms_" + std::to_string(g_precounted_atoms_dump_number++) + ".txt";
        std::ofstream os(file_name, std::ios::out | std::ios::trunc);
        for (const CDB_ATOM_NODE* atom : m_precounted_atoms_for_bbic)
            os << '[' << atom->get_id() << "] " << atom->get_hierarchical_name() << '\n';
        // The file is closed before the message names it, so it is complete by the time the
        // message appears.
        os.close();
        lchip_debug("LCHIP_CRC::initialize_rowclock_count_for_hidden_atoms Dumped to %s", file_name.c_str());
    }
}

// Walks from each P-mux leaf up to the root instead of down from the source, so branches that end
// on atom ports add nothing. A rowclock shared by two P-mux leaves of a clock is committed once
// for each leaf. If there is no netlist, design or chip routing, the method returns without
// changing a count.
void COUNTER::initialize_rowclock_count_for_hipi_pmux() {
    if (!m_veskar_style_clocking || !m_netlist) return;
    if (l_lchip_crc_ini.lchip_disable_rowclk_count_for_hipi_pmux_splitting) {
        lchip_debug("CRC: not preallocating rowclk counts for HIPI pmux splitting because it is disabled by INI");
        return;
    }
    const ZHD_DESIGN* design = lchip_flow_design();
    if (!design || !design->get_chip_db_entry()) return;
    const CDB_RE_ROUTING& routing = design->get_chip_db_entry()->get_routing();
    if (!routing.get_atom_netlist()) return;

    const DYGR_ROUTE_INFO* route_info =
        lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH).route_info;
    LCHIP_REQUIRE(route_info);

    const int num_globals = get_num_global_signals();
    lchip_debug("CRC: Preallocating clock resources hipi pmux splitting, %d globals", num_globals);
    // Region ids run from 0 to this number less one. The range test in the walk relies on it.
    const short num_regions = m_location_to_clock_region.num_clock_region_ids();
    const DATA_CLOCK_IDS no_data;
    for (int clock_id = 0; clock_id < num_globals; ++clock_id) {
        // The position in this list is the clock id, so an empty slot is skipped and the ids of
        // later signals do not shift.
        const CDB_ATOM_OTERM* source = m_global_oterms[clock_id];
        if (!source) continue;
        const int root = routing.get_oterm_node(source);
        lchip_debug("CRC:    Checking global signal %d:", clock_id);
        if (root == -1) continue;
        // The same pair serves all commits of this clock. Its -1 leaves the per-partition counts
        // out.
        const DEDICATED_CLOCK_IDS dedicated{{clock_id, -1}};
        for (auto leaf = routing.begin_leaves(root), end = routing.end_leaves(); leaf != end; ++leaf) {
            if (routing.get_entry(*leaf) >= 0) continue;  // an atom port, not the P-mux end of hipi routing
            // The climb ends when the root has no parent, and it passes every rowclock on the way,
            // not just the nearest one.
            for (int node = *leaf; node != -1; node = routing.get_parent(node)) {
                const int entry = routing.get_entry(node);
                // Entries that are not routing elements are dropped before the cast, since only a
                // routing element's entry is a gid.
                if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
                const unsigned gid = static_cast<unsigned>(entry);
                const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
                if (!element || element->get_element_enum() != DEV_ELEMENT_ROWCLK) continue;
                const short region = m_location_to_clock_region.get_clock_region(gid, route_info);
                // A rowclock outside every region has no corner to commit at; committing
                // anyway would charge the outside record (or some other region).
                if (region < 0 || region >= num_regions) continue;
                // The rowclock yields a region id while commit takes a location, so the region's
                // low corner stands for the region.
                int x = -1, y = -1, x_hi = -1, y_hi = -1;
                m_location_to_clock_region.get_clock_region_size(region, &x, &y, &x_hi, &y_hi);
                lchip_debug("CRC:    Preallocate for hipi pmux global signal %d, rowclk region %d (at %d,%d)", clock_id,
                            static_cast<int>(region), x, y);
                // The corner itself must map back to a region before it is charged. The null
                // pointers show that the resulting count and capacity are not wanted.
                if (x >= 0 && y >= 0 && region_id_of(x, y) >= 0)
                    commit(no_data, dedicated, x, y, nullptr, nullptr, true, false);
            }
        }
    }
}
