// The hipi manager's construction and initialization: the implementation record
// with its own device record and counter, the set-up that brings it into the state
// the placer works from (the counter seeded with the rowclocks existing routing
// uses, the clock records, the LAB clock records, the placements of existing hipi
// registers), and the reduced set-up of unit tests.
#include <memory>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "dbcm_bundle.h"
#include "dygr_device_graph.h"
#include "lblk_lab.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "zhd_partition.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

using IMPL = LCHIP_HIPI_MANAGER::IMPL;

const ZHD_DESIGN* root_design() { return ZHD_ROOT::get().get_design(""); }

// The record of a netlist on the current device; the caller takes it over.
std::unique_ptr<IMPL> make_impl(CDB_ATOM_NETLIST* netlist) {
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
    impl->device = LCHIP_DEVICE(nullptr, impl->place_info->get_width(), impl->place_info->get_height(), netlist,
                                /*num_hipi_per_lab=*/0, /*cap_region_capacity=*/false,
                                LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    impl->device.initialize();
    impl->has_pr_partition = ZHD_DESIGN_UTILS::has_pr_partition(root_design());
    impl->has_unmodifiable_partition = lchip_hipi_has_unmodifiable_partition();
    return impl;
}

CDB_ATOM_NETLIST* netlist_of(CDB_CHIP_DB_ENTRY* entry) {
    if (!entry) LCHIP_INTERNAL_ERROR("chip_db_entry");
    return entry->get_atom_netlist();
}

}  // namespace

bool lchip_hipi_has_unmodifiable_partition() {
    const ZHD_DESIGN* design = root_design();
    if (!design) return false;
    for (const ZHD_PARTITION* partition : design->get_partitions())
        if (partition->get_netlist() && !partition->get_netlist()->is_modifiable()) return true;
    return false;
}

void lchip_hipi_build_lab_grid(IMPL& impl) {
    const int width = impl.place_info->get_width(), height = impl.place_info->get_height();
    impl.labclk_resources.resize(width, height, LCHIP_HIPI_LABCLK_RESOURCE());
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) impl.labclk_resources(x, y) = LCHIP_HIPI_LABCLK_RESOURCE(x, y, impl.route_info);
}

LCHIP_HIPI_MANAGER::LCHIP_HIPI_MANAGER(CDB_ATOM_NETLIST* netlist) : m_impl(make_impl(netlist).release()) {}

LCHIP_HIPI_MANAGER::LCHIP_HIPI_MANAGER(CDB_CHIP_DB_ENTRY* entry) : LCHIP_HIPI_MANAGER(netlist_of(entry)) {
    m_impl->chip_db_entry = entry;
    if (entry->get_base_family_enum() == DEV_FAMILY_BASE_53) return;
    if (!DMGR_UTILITY::get_current_device()) LCHIP_INTERNAL_ERROR("dev_device");
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    if (!bundle) LCHIP_INTERNAL_ERROR("dbcm_bundle");
    m_impl->lab_sublocations = LAB::INFO(bundle->get_device()).get_lab_sublocation_info();
}

LCHIP_HIPI_MANAGER::~LCHIP_HIPI_MANAGER() { delete m_impl; }

void LCHIP_HIPI_MANAGER::initialize_for_unit_testing() {
    IMPL& impl = *m_impl;
    const DEV_DEVICE* dev_device = DMGR_UTILITY::get_current_device();
    if (!dev_device) LCHIP_INTERNAL_ERROR("dev_device");
    impl.clock_regions.load_clock_region_mapping_from_dygr(impl.place_info, impl.route_info, DYGR_CLOCK_REGION_SECTOR,
                                                           dev_device->get_family_enum());
    std::vector<unsigned> sector_clocks;
    for (short region = 0; region < impl.clock_regions.num_clock_region_ids(); ++region) {
        const std::vector<unsigned>& gids = impl.clock_regions.get_routing_gids(region);
        sector_clocks.insert(sector_clocks.end(), gids.begin(), gids.end());
    }
    const LCHIP_HIPI_BOX whole_device(0, 0, impl.place_info->get_width(), impl.place_info->get_height());
    for (const CDB_ATOM_NODE* atom : impl.netlist->nodes(CDB_TRAVERSE_LEAVES))
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            if (!iterm->is_connected(false) || !iterm->is_global()) continue;
            const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
            if (!source) LCHIP_INTERNAL_ERROR("src_oterm");
            if (impl.clock_resources.find(source) != impl.clock_resources.end()) continue;
            LCHIP_HIPI_CLOCK_RESOURCE& record = impl.clock_resources[source];
            record.reachable_sclks = sector_clocks;
            record.routed_region_boxes.push_back(whole_device);
        }
}
