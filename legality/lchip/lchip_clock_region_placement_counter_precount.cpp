// Pre-counting of the clock-region placement counter: rowclock usage that is fixed
// before placement starts, committed as locked usage so that no uncommit of
// placement removes it. Two sources: the routing of preserved partitions whose
// contents the placer does not see (hidden atoms), and global clocks whose
// existing routing ends on hipi P-muxes.
#include <string>
#include <vector>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zhd_partition.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

// The routing of every preserved partition of the flow's design, in partition order.
std::vector<const CDB_RE_ROUTING*> preserved_partition_routings() {
    std::vector<const CDB_RE_ROUTING*> routings;
    const ZHD_DESIGN* design = ZHD_ROOT::get().get_design("");
    if (!design) return routings;
    for (const ZHD_PARTITION* partition : design->get_partitions()) {
        const ZHD_STORED_DB* db = partition ? partition->get_stored_db(ZHD_PRESERVED_DB_KIND) : nullptr;
        if (!db) continue;
        const CDB_ROUTING_MODEL* routing_model = cdb_model_cast<CDB_ROUTING_MODEL>(db->get_model("routing"));
        LCHIP_REQUIRE(routing_model);
        routings.push_back(routing_model->get_routing());
    }
    return routings;
}

}  // namespace

void COUNTER::initialize_rowclock_count_for_hidden_atoms(CDB_ATOM_NETLIST* netlist, bool) {
    if (!l_lchip_crc_ini.lchip_support_for_bbic) return;
    if (preserved_partition_routings().empty()) return;
    GEN_PROFILER profiler("intialize_rowclock_usage_for_hidden_atoms", "LCHIP");
    LCHIP_REQUIRE(netlist);
    LCHIP_REQUIRE(m_precounted_atoms_for_bbic.empty());
    // Counting the hidden routing needs the chip routing stitched to the preserved
    // partitions' routing; until the host offers the stitched network, a design
    // with preserved partitions is refused rather than counted short.
    LCHIP_INTERNAL_ERROR("stitched routing network of preserved partitions is not available");
}

void COUNTER::initialize_rowclock_count_for_hipi_pmux() {
    if (!m_veskar_style_clocking || !m_netlist) return;
    if (l_lchip_crc_ini.lchip_disable_rowclk_count_for_hipi_pmux_splitting) {
        lchip_debug("CRC: not preallocating rowclk counts for HIPI pmux splitting because it is disabled by INI");
        return;
    }
    const ZHD_DESIGN* design = ZHD_ROOT::get().get_design("");
    if (!design || !design->get_chip_db_entry()) return;
    const CDB_RE_ROUTING& routing = design->get_chip_db_entry()->get_routing();
    if (!routing.get_atom_netlist()) return;

    const DEV_DEVICE* dev_device = DMGR_UTILITY::get_current_device();
    LCHIP_REQUIRE(dev_device);
    const DEV_DIE_INFO* di = dev_device->get_die_info();
    LCHIP_REQUIRE(di);
    const DYGR_DIE_INFO* dy = di->get_dygr_die_info();
    LCHIP_REQUIRE(dy);
    const DYGR_ROUTE_INFO* route_info = dy->get_route_info();
    LCHIP_REQUIRE(route_info);

    const int num_globals = get_num_global_signals();
    lchip_debug("CRC: Preallocating clock resources hipi pmux splitting, %d globals", num_globals);
    const short num_regions = m_location_to_clock_region.num_clock_region_ids();
    const DATA_CLOCK_IDS no_data;
    for (int clock_id = 0; clock_id < num_globals; ++clock_id) {
        const CDB_ATOM_OTERM* source = m_global_oterms[clock_id];
        if (!source) continue;
        const int root = routing.get_oterm_node(source);
        lchip_debug("CRC:    Checking global signal %d:", clock_id);
        if (root == -1) continue;
        const DEDICATED_CLOCK_IDS dedicated{{clock_id, -1}};
        for (auto leaf = routing.begin_leaves(root), end = routing.end_leaves(); leaf != end; ++leaf) {
            if (routing.get_entry(*leaf) >= 0) continue;  // an atom port, not the P-mux end of hipi routing
            for (int node = *leaf; node != -1; node = routing.get_parent(node)) {
                const int entry = routing.get_entry(node);
                if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
                const unsigned gid = static_cast<unsigned>(entry);
                const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
                if (!element || element->get_element_enum() != DEV_ELEMENT_ROWCLK) continue;
                const short region = m_location_to_clock_region.get_clock_region(gid, route_info);
                // A rowclock outside every region has no corner to commit at; committing
                // anyway would charge the outside record (or some other region).
                if (region < 0 || region >= num_regions) continue;
                int x = -1, y = -1, x_hi = -1, y_hi = -1;
                m_location_to_clock_region.get_clock_region_size(region, &x, &y, &x_hi, &y_hi);
                lchip_debug("CRC:    Preallocate for hipi pmux global signal %d, rowclk region %d (at %d,%d)", clock_id,
                            static_cast<int>(region), x, y);
                if (x >= 0 && y >= 0 && region_id_of(x, y) >= 0)
                    commit(no_data, dedicated, x, y, nullptr, nullptr, true, false);
            }
        }
    }
}
