// LCHIP_MANAGER: atom packing under clock-region limits, signal counts of
// blocks, the clock-region map of a device copy and the dump pair of its counter.
#include <string>
#include <utility>
#include <vector>

#include "cut_clock_region_lookup.h"
#include "dygr_device_graph.h"
#include "lblk_lab.h"
#include "lchip_internal_error.h"
#include "lchip_manager.h"
#include "lchip_manager_impl.h"
#include "lchip_msg.h"
#include "ztl_hash_set_lite_sys.h"

// Packing an atom beside an anchor is tested and charged against the clock-region limits of one
// device copy, and the same copy answers queries about block signals and regions. can_pack_atoms
// and pack_atoms both let packing_of turn the atom's signals and the anchor's region constraint
// into one charge, then put it to the copy's counter. A charge that packing_of does not produce
// counts as permission to pack. The public methods check the device index before they touch a
// copy, since the copies share one vector in the manager's state.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_manager";

using IMPL = LCHIP_MANAGER::IMPL;
using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

// Valid ids run from 0 to next_id - 1, so while next_id is 0 every id ends in the internal error.
void require_block_id(const IMPL& impl, int id) {
    if (id < 0 || id >= impl.next_id) LCHIP_INTERNAL_ERROR("0 <= id && id < m_impl->next_id");
}

// The clock region that holds every box of the list, or -1 when there is none:
// an empty list, a union that leaves the grid, or corners in different regions.
short region_of_box_list(const LBLK_REGION_BOXES& boxes, const LCHIP_DEVICE& device, const DYGR_PLACE_INFO& place_info) {
    if (boxes.empty()) return -1;
    // The union starts as the first box, so extending it by that same box in the loop changes
    // nothing.
    LBLK_REGION_BOX u = boxes[0];
    for (const LBLK_REGION_BOX& box : boxes) u.extend(box);
    const int x_lo = u.m_min_point[0], y_lo = u.m_min_point[1];
    const int x_hi = u.m_max_point[0], y_hi = u.m_max_point[1];
    // Box corners are inclusive, so on a grid 10 wide a high x of 9 passes and 10 is rejected. The
    // test comes before the lookups so that they get only coordinates on the grid.
    if (x_lo < 0 || y_lo < 0 || x_hi >= place_info.get_width() || y_hi >= place_info.get_height()) return -1;
    // Only the low and high corners of the union are looked up. Two boxes that each lie in a
    // region of their own therefore give -1, because the corners of their union disagree.
    const short r1 = device.m_clock_region_lookup.get_clock_region(x_lo, y_lo);
    const short r2 = device.m_clock_region_lookup.get_clock_region(x_hi, y_hi);
    return r1 != -1 && r1 == r2 ? r1 : -1;
}

// What packing commits: the atom's signals as dedicated uses, charged at the low
// corner of the anchor's first valid constraint box. False when packing need not
// ask the counter (no signals, or no single region holds the anchor's constraint).
struct PACKING {
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    int x = -1, y = -1;
};

// The signals come from the atom but the location comes from the anchor, whose constraint decides
// which region pays. Use the packing only after a true result: a late refusal can leave x and y
// set with an empty signal list.
bool packing_of(const IMPL& impl, const LCHIP_DEVICE& device, const CDB_ATOM_NODE* atom, const CDB_ATOM_NODE* anchor,
                PACKING& packing) {
    COUNTER::DATA_CLOCK_IDS data;
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    device.m_counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
    if (data.empty() && dedicated.empty()) return false;
    const LBLK_REGION_BOXES boxes = LUTIL_ATOM::get_atom_region_constraint(anchor);
    if (region_of_box_list(boxes, device, *impl.place_info) == -1) return false;
    // The union of the boxes lies in one region on the chip, so the corner of
    // any valid box does too; an invalid box's corner may lie anywhere.
    const LBLK_REGION_BOX* corner_box = nullptr;
    for (const LBLK_REGION_BOX& box : boxes)
        if (box.is_valid()) {
            corner_box = &box;
            break;
        }
    if (!corner_box) return false;
    packing.x = corner_box->m_min_point[0];
    packing.y = corner_box->m_min_point[1];
    if (!device.contains_location(packing.x, packing.y)) return false;
    // Data signals join the dedicated list with -1 as their second value. With data {7} and
    // dedicated {(9, 2)} the list becomes {(7, -1), (9, 2)}.
    for (const int clock : data) packing.dedicated.push_back({clock, -1});
    for (const std::pair<int, int>& use : dedicated) packing.dedicated.push_back(use);
    return true;
}

}  // namespace

// Asks the counter without committing, so the manager stays unchanged. True also covers the case
// where there is nothing to charge.
bool LCHIP_MANAGER::can_pack_atoms(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* anchor, int device) const {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    const LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    PACKING packing;
    if (!packing_of(*m_impl, copy, atom, anchor, packing)) return true;
    // The data list stays empty because packing_of has already moved the data signals into the
    // dedicated list; passing them here as well would present them twice.
    const COUNTER::DATA_CLOCK_IDS no_data;
    return copy.m_counter.can_commit(no_data, packing.dedicated, packing.x, packing.y, nullptr, nullptr, false);
}

// A true result does not tell whether anything was charged, since an atom without a usable charge
// is accepted before the counter is reached.
bool LCHIP_MANAGER::pack_atoms(CDB_ATOM_NODE* atom, CDB_ATOM_NODE* anchor, int device) {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    PACKING packing;
    if (!packing_of(*m_impl, copy, atom, anchor, packing)) return true;
    const COUNTER::DATA_CLOCK_IDS no_data;
    int count = 0, capacity = 0;
    // A commit the counting rule refuses is reverted by the counter itself; one
    // that overfills the region is taken back here, so a refusal changes nothing.
    if (!copy.m_counter.commit(no_data, packing.dedicated, packing.x, packing.y, &count, &capacity, false, false))
        return false;
    // A region filled exactly to its capacity is accepted: 12 of 12 stays committed, while 13 of
    // 12 goes on to the uncommit, which must get the same signals and location as the commit.
    if (count <= capacity) return true;
    copy.m_counter.uncommit(no_data, packing.dedicated, packing.x, packing.y, nullptr, nullptr, false);
    return false;
}

// The pair holds the dedicated signals first and the data signals second, the same order as in
// both counting methods below.
std::pair<LCHIP_MANAGER::DEDICATED_CLOCK_IDS, LCHIP_MANAGER::DATA_CLOCK_IDS> LCHIP_MANAGER::get_clock_driver_ids(
    int id, int device) {
    m_impl->require_device(device, "0 <= device && device < m_impl->devices.size()");
    require_block_id(*m_impl, id);
    LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    DEDICATED_CLOCK_IDS dedicated = copy.get_dedicated_clock_ids_of_block(id, *this);
    DATA_CLOCK_IDS data = copy.get_data_clock_ids_of_block(id, *this);
    return {std::move(dedicated), std::move(data)};
}

// Counts list entries, so a clock that occurs in several uses of the block is counted once for
// each use.
std::pair<int, int> LCHIP_MANAGER::get_num_global_signals_for_block(int id, int device) {
    m_impl->require_device(device, "0 <= device && device < m_impl->devices.size()");
    require_block_id(*m_impl, id);
    LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    const int dedicated = int(copy.get_dedicated_clock_ids_of_block(id, *this).size());
    const int data = int(copy.get_data_clock_ids_of_block(id, *this).size());
    return {dedicated, data};
}

// Counts distinct clocks by dropping the second value of each dedicated use. Uses (7, 0) and (7,
// 1) give 1 here but 2 in get_num_global_signals_for_block. The two sets are separate, so a clock
// found in both lists counts in both results.
std::pair<int, int> LCHIP_MANAGER::get_num_unique_global_signals_for_block(int id, int device) {
    m_impl->require_device(device, "0 <= device && device < m_impl->devices.size()");
    require_block_id(*m_impl, id);
    LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    ZTL_HASH_SET_LITE<unsigned> dedicated_clocks, data_clocks;
    for (const std::pair<int, int>& use : copy.get_dedicated_clock_ids_of_block(id, *this))
        dedicated_clocks.insert(unsigned(use.first));
    for (const int clock : copy.get_data_clock_ids_of_block(id, *this)) data_clocks.insert(unsigned(clock));
    return {int(dedicated_clocks.size()), int(data_clocks.size())};
}

// The outer index is the region id, so each region's list is added in id order, even when it is
// empty.
std::vector<std::vector<const CDB_ATOM_OTERM*>> LCHIP_MANAGER::get_placed_global_oterms(int device) const {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    const LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    std::vector<std::vector<const CDB_ATOM_OTERM*>> oterms;
    const short regions = copy.m_clock_region_lookup.num_clock_region_ids();
    oterms.reserve(size_t(regions));
    for (short region = 0; region < regions; ++region) oterms.push_back(copy.m_counter.get_global_oterms(region));
    return oterms;
}

// This count is the exclusive upper bound of the region ids that get_placed_global_oterms walks
// from 0.
int LCHIP_MANAGER::num_clock_region_ids(int device) {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    return m_impl->devices[size_t(device)].m_clock_region_lookup.num_clock_region_ids();
}

short LCHIP_MANAGER::get_clock_region_id(int x, int y, int device) {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    return m_impl->devices[size_t(device)].m_clock_region_lookup.get_clock_region(x, y);
}

void LCHIP_MANAGER::get_clock_region_size(short region, int* xmin, int* ymin, int* xmax, int* ymax, int device) {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    m_impl->devices[size_t(device)].m_clock_region_lookup.get_clock_region_size(region, xmin, ymin, xmax, ymax);
}

std::pair<int, int> LCHIP_MANAGER::get_count_and_capacity(short region, int device) {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    return m_impl->devices[size_t(device)].m_counter.get_count_and_capacity(region);
}

// Prefix "run" with n = 3 gives "run_3.txt" for the placement and "run_netlist_3.txt" for the
// netlist, so a new n keeps an earlier pair from being reused.
void LCHIP_MANAGER::lchip_crpc_dump(std::string prefix, int n, int device) const {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    const std::string placement_file = prefix + "_" + std::to_string(n) + ".txt";
    const std::string netlist_file = prefix + "_netlist_" + std::to_string(n) + ".txt";
    lchip_debug_line("LCHIP_MANAGER::lchip_crpc_dump to \"" + placement_file + "\"");
    const LCHIP_DEVICE& copy = m_impl->devices[size_t(device)];
    copy.m_counter.dump_placement_to_file(placement_file, false);
    copy.m_counter.dump_atom_netlist_to_file(netlist_file);
}
