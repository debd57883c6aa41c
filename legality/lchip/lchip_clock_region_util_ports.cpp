// The top-level device routing ports of an atom's terms. An ordinary placement
// reads the device bundle's port map (values of port-map type 1, the term's
// device ports) and converts each to a routing gid; a register placed at a hipi
// site has its clock input at the site's first hipi clock mux.
#include "cut_dev_dygr_dbcm_util.h"
#include "dbcm_bundle.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lchip_clock_region_util.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "u2b2_port_map_db.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_util";

namespace {

constexpr int DEVICE_PORT_MAP_TYPE = 1;

unsigned location_index_of(const CDB_ATOM_NODE* atom) {
    LCHIP_REQUIRE(atom);
    return atom->get_location_index();
}

// The gids of the port map's device ports of one logical port, in port-map order,
// without values that name no top-level port.
ZTL_SMALL_VECTOR<unsigned> port_map_gids(const U2B2_LOGICAL_PORT& port) {
    ZTL_SMALL_VECTOR<unsigned> gids;
    const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
    LCHIP_REQUIRE(bundle);
    const U2B2_PORT_MAP_DB* port_map_db = bundle->get_u2b2_port_map_db();
    const DEV_DEVICE* device = bundle->get_device();
    LCHIP_REQUIRE(port_map_db && device);
    const std::shared_ptr<const CUT_DEV_DYGR_DBCM_UTIL> util =
        cut_dev_obtain_dygr_dbcm_util(device->get_die_info(), device);
    for (const U2B2_PORT_MAP_VALUE& value : port_map_db->get(port, DEVICE_PORT_MAP_TYPE)) {
        const unsigned gid = util->get_top_level_dygr_port_gid(value);
        if (gid != DEV_ILLEGAL_GLOBAL_ID) gids.push_back(gid);
    }
    return gids;
}

}  // namespace

ZTL_SMALL_VECTOR<unsigned> lchip_get_top_level_iport_re_gids(const CDB_ATOM_ITERM* iterm) {
    LCHIP_REQUIRE(iterm);
    const unsigned index = location_index_of(iterm->get_my_node());
    if (index == CDB_ATOM_UNPLACED) return {};

    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"device", "die_info", "dygr_die_info"}, LCHIP_SOURCE_PATH);
    const DEV_DEVICE* device = die.dev_device;
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(route_info);
    const DYGR_PLACE_INFO* place_info = die.place_info;
    LCHIP_REQUIRE(place_info);

    if (index < DYGR_GID_BIT) return port_map_gids(U2B2_LOGICAL_PORT_FACTORY::create(iterm));

    // A site without hipi clock muxes gives no port rather than a list holding "no gid".
    ZTL_SMALL_VECTOR<unsigned> gids;
    if (!iterm->is_used_as(DB_PORT_CLK) || !HIPI::UTIL::obtain(device).is_hipi(index, route_info, place_info))
        return gids;
    const unsigned mux = lchip_get_first_hipi_clk_mux(index);
    if (mux != DEV_ILLEGAL_GLOBAL_ID) gids.push_back(mux);
    return gids;
}

ZTL_SMALL_VECTOR<unsigned> lchip_get_top_level_oport_re_gids(const CDB_ATOM_OTERM* oterm) {
    LCHIP_REQUIRE(oterm);
    if (location_index_of(oterm->get_my_node()) == CDB_ATOM_UNPLACED) return {};
    return port_map_gids(U2B2_LOGICAL_PORT_FACTORY::create(oterm));
}
