// LCHIP_DEVICE: block lists, hipi counts, the rowclock counter and the clock-id
// cache of one device copy.
#include "lchip_device.h"

#include <algorithm>

#include "cfg.h"
#include "dygr_device_graph.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_manager_impl.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_device";

namespace {

// A copy is made for the current device; without one there is nothing to copy.
LCHIP_CURRENT_DIE current_die() {
    return lchip_require_current_die({"dev_device", "die_info", "dygr_die_info"}, LCHIP_SOURCE_PATH);
}

}  // namespace

LCHIP_DEVICE::LCHIP_DEVICE() = default;

LCHIP_DEVICE::LCHIP_DEVICE(LCHIP_MANAGER::LOCATION_TABLE* table, int nx, int ny, CDB_ATOM_NETLIST* netlist,
                           int num_hipi_per_lab, bool cap_region_capacity,
                           LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::LEIM_HIPI_WORKAROUND_MODE mode)
    : m_location_table(table),
      m_blocks_at_location(size_t(ptrdiff_t(nx) * ptrdiff_t(ny))),
      m_nx(nx),
      m_ny(ny),
      m_num_hipi_per_lab(num_hipi_per_lab),
      m_cap_region_capacity(cap_region_capacity) {
    if (table && !table->initialized) table->resize(nx, ny);
    const DEV_FAMILY_ENUM family = current_die().dev_device->get_family_enum();
    m_counter.set_debug(cfg_is_on("lchip_debug"));
    m_counter.init(netlist, family, mode);
    if (num_hipi_per_lab > 0) {
        m_hipi_count.resize(nx, ny, 0);
    }
}

void LCHIP_DEVICE::initialize() {
    if (m_location_table && !m_location_table->initialized) m_location_table->initialized = true;
    const LCHIP_CURRENT_DIE die = current_die();
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    const DYGR_PLACE_INFO* place_info = die.place_info;
    const DEV_FAMILY_ENUM family = die.dev_device->get_family_enum();

    m_clock_region_lookup.load_clock_region_mapping_from_dygr(place_info, route_info, DYGR_CLOCK_REGION_ROWCLOCK, family);
    m_counter.set_clock_region_mapping(m_clock_region_lookup);
    const short regions = m_clock_region_lookup.num_clock_region_ids();
    for (short r = 0; r < regions; ++r) {
        int capacity = int(m_clock_region_lookup.get_routing_gids(r).size());
        if (m_cap_region_capacity) capacity = std::min(capacity, l_lchip_crc_ini.lchip_rowclock_region_max_capacity);
        m_counter.set_clock_region_capacity(capacity, r, !m_cap_region_capacity);
    }
    const std::vector<bool> edge = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::determine_edge_labs(
        place_info, route_info, family, /*use_cache=*/true, /*dump=*/false);
    m_counter.set_edge_labs(edge, place_info->get_width());
    if (!m_counter.frozen()) m_counter.freeze();
    m_initialized = true;
}

void LCHIP_DEVICE::location_off_the_grid() { LCHIP_INTERNAL_ERROR("x >= 0 && x < m_nx && y >= 0 && y < m_ny"); }

void LCHIP_DEVICE::add_block(int id, int x, int y) { m_blocks_at_location[location_index(x, y)].push_back(id); }

void LCHIP_DEVICE::remove_block(int id, int x, int y) {
    BLOCK_LIST& blocks = m_blocks_at_location[location_index(x, y)];
    auto it = std::find(blocks.begin(), blocks.end(), id);
    if (it == blocks.end()) LCHIP_INTERNAL_ERROR("Block not found in location");
    // The usual case: the block was alone there.
    if (blocks.size() == 1) {
        blocks.clear();
        return;
    }
    // Swap with the last entry, then keep all but the last; the list keeps its storage.
    *it = blocks[blocks.size() - 1];
    ZTL_SMALL_VECTOR<int> kept;
    kept.append(blocks.begin(), blocks.end() - 1);
    blocks.clear();
    for (int block : kept) blocks.push_back(block);
}

void LCHIP_DEVICE::remove_hipi_block(int id, int x, int y, int n) {
    add_hipi_count(x, y, -n);
    remove_block(id, x, y);
}

// A copy without hipi capacity keeps no counts: every location holds 0.
int LCHIP_DEVICE::hipi_count(int x, int y) const {
    if (!contains_location(x, y)) location_off_the_grid();
    return m_num_hipi_per_lab > 0 ? m_hipi_count(x, y) : 0;
}

void LCHIP_DEVICE::add_hipi_count(int x, int y, int n) {
    if (!contains_location(x, y)) location_off_the_grid();
    if (m_num_hipi_per_lab > 0)
        m_hipi_count(x, y) += n;
    else
        LCHIP_REQUIRE(n == 0);
}

void LCHIP_DEVICE::fill_clock_ids_of_block(int id, const LCHIP_MANAGER& owner) {
    LCHIP_REQUIRE(id >= 0);
    const size_t index = size_t(id);
    if (index >= m_clock_ids_cache_valid.size()) {
        m_dedicated_clock_ids_cache.resize(index + 1);
        m_data_clock_ids_cache.resize(index + 1);
        m_clock_ids_cache_valid.resize(index + 1, false);
        m_summary_cache.resize(index + 1);
    }
    if (m_clock_ids_cache_valid[index]) return;
    // The lists are gathered in scratch and then copied, so that the entry holds
    // them in exactly the storage they need.
    DATA_CLOCK_IDS& data = m_fill_data;
    DEDICATED_CLOCK_IDS& dedicated = m_fill_dedicated;
    data.clear();
    dedicated.clear();
    // The atoms are read in place from the block's entry: a trial must not copy
    // the block's atom list nor look the block up by id. An id that names no block
    // gets the manager's missing-key error.
    const LCHIP_BLOCK_ENTRY* entry = LCHIP_MANAGER_ACCESS::impl(owner).entry(id);
    const std::vector<CDB_ATOM_NODE*>& atoms = entry && entry->lab     ? entry->lab->get_atoms()
                                               : entry && entry->atoms ? *entry->atoms
                                                                       : owner.get_atom_vec(id);
    const bool all_precounted =
        m_counter.has_precounted_atoms_for_bbic() && !atoms.empty() &&
        std::all_of(atoms.begin(), atoms.end(),
                    [&](const CDB_ATOM_NODE* atom) { return m_counter.is_atom_precounted_for_bbic(atom); });
    if (!all_precounted) {
        for (const CDB_ATOM_NODE* atom : atoms)
            if (atom) m_counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
    }
    m_data_clock_ids_cache[index].assign(data.begin(), data.end());
    m_dedicated_clock_ids_cache[index].assign(dedicated.begin(), dedicated.end());
    // A kept entry is asked again and again: the rule's summary is worked out once with it.
    if (m_use_block_clock_id_cache) {
        LCHIP_CRC_SUMMARY_COUNTING::summarize(m_counter, data, dedicated, m_summary_cache[index]);
        m_clock_ids_cache_valid[index] = true;
    }
}

void LCHIP_DEVICE::invalidate_clock_ids_of_block(int id) {
    if (id >= 0 && size_t(id) < m_clock_ids_cache_valid.size()) m_clock_ids_cache_valid[size_t(id)] = false;
}

void LCHIP_DEVICE::invalidate_all_clock_ids() {
    std::fill(m_clock_ids_cache_valid.begin(), m_clock_ids_cache_valid.end(), false);
}
