/*
 * Keeps one bundle for the current device and fills its port map from atom placements. Each
 * request compares the bundle's device with the current one and replaces the bundle on a mismatch.
 * Mapping an atom goes through the same request, so its entries land in the current device's map.
 */
#include "dbcm_bundle.h"

#include <string_view>

namespace {

// The function-local static is the only storage of the bundle, shared by get_bundle and reset. It
// is empty until a device is first seen.
std::unique_ptr<DBCM_BUNDLE>& bundle_slot() {
    static std::unique_ptr<DBCM_BUNDLE> bundle;
    return bundle;
}

// The clock port of a block that an input of this port type uses, or an empty name.
std::string_view clock_port_name(const DYGR_ROUTE_INFO& route_info, unsigned block, int port_type) {
    const bool clock_input = port_type == DB_PORT_CLK || port_type == DB_PORT_MLAB_CLK_A || port_type == DB_PORT_MLAB_CLK_B;
    if (!clock_input) return {};
    const std::string_view lab_port = port_type == DB_PORT_MLAB_CLK_B ? "CLKB" : "CLKA";
    if (route_info.get_block_icd_port_gid(block, DYGR_BLOCK_PORT_CLOCK_INPUT, lab_port) != DEV_ILLEGAL_GLOBAL_ID)
        return lab_port;
    // An MLAB_CLK_B input never falls back to "clk": on a block without "CLKB" it gets no name,
    // while the other two clock types try "CLKA" and then "clk".
    if (port_type != DB_PORT_MLAB_CLK_B &&
        route_info.get_block_icd_port_gid(block, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk") != DEV_ILLEGAL_GLOBAL_ID)
        return "clk";
    return {};
}

}  // namespace

DBCM_BUNDLE* DBCM_BUNDLE_SINGLETON::get_bundle() {
    DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
    std::unique_ptr<DBCM_BUNDLE>& bundle = bundle_slot();
    if (!device) return nullptr;
    if (!bundle || bundle->get_device() != device) bundle = std::make_unique<DBCM_BUNDLE>(device);
    return bundle.get();
}

void DBCM_BUNDLE_SINGLETON::reset() { bundle_slot().reset(); }

void DBCM_BUNDLE_SINGLETON::map_atom_ports(const CDB_ATOM_NODE* atom) {
    DBCM_BUNDLE* bundle = atom ? get_bundle() : nullptr;
    if (!bundle) return;
    U2B2_PORT_MAP_DB& db = *bundle->get_u2b2_port_map_db();
    // Old entries go before any of the early returns below, so an atom that has lost its placement
    // or moved to a hipi site does not keep its former ports.
    for (const CDB_ATOM_ITERM* iterm : atom->iterms()) db.erase(U2B2_LOGICAL_PORT_FACTORY::create(iterm));
    for (const CDB_ATOM_OTERM* oterm : atom->oterms()) db.erase(U2B2_LOGICAL_PORT_FACTORY::create(oterm));

    const unsigned index = atom->get_location_index();
    if (index >= DYGR_GID_BIT) return;  // unplaced, or at a hipi site
    const DYGR_DIE_INFO* die = bundle->get_device()->get_die_info()->get_dygr_die_info();
    const DYGR_ROUTE_INFO& route_info = *die->get_route_info();
    if (!die->get_place_info()->get_place_block(index) || !route_info.is_finalized()) return;
    for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
        const std::string_view name = clock_port_name(route_info, index, iterm->get_port_type());
        if (name.empty()) continue;
        db.add(U2B2_LOGICAL_PORT_FACTORY::create(iterm),
               {U2B2_PORT_MAP_TYPE_DEVICE_PORT, index, DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM(std::string(name))});
    }
}
