/*
 * Keeps a LAB block's region boxes in step with its atoms and lays out the sublocations of a LAB.
 * Constructors and add_atom end in update_region, which picks the first constrained atom's boxes
 * or falls back to the whole device, until set_region_bbox_union fixes the region for good.
 */
#include "lblk_lab.h"

#include <limits>

#include "dygr_device_graph.h"

static LBLK_REGION_BOX whole_device_box() {
    const DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
    // Without a current device the largest short stands in as the upper corner, so no coordinate
    // is excluded.
    if (device == nullptr) return LBLK_REGION_BOX(0, 0, std::numeric_limits<short>::max(), std::numeric_limits<short>::max());
    const DYGR_PLACE_INFO* place = device->get_die_info()->get_dygr_die_info()->get_place_info();
    // The corners are the last valid coordinates, hence the minus one: a grid 20 wide gives x from
    // 0 to 19.
    return LBLK_REGION_BOX(0, 0, short(place->get_width() - 1), short(place->get_height() - 1));
}

LBLK_LAB::LBLK_LAB() { update_region(); }

LBLK_LAB::LBLK_LAB(std::vector<CDB_ATOM_NODE*> atoms) : m_atoms(std::move(atoms)) { update_region(); }

void LBLK_LAB::add_atom(CDB_ATOM_NODE* atom) {
    m_atoms.push_back(atom);
    update_region();
}

void LBLK_LAB::set_region_bbox_union(const LBLK_REGION_BOXES& boxes) {
    m_region = boxes;
    // From here on update_region returns at once, so atoms added later cannot replace the explicit
    // boxes.
    m_region_set = true;
}

void LBLK_LAB::update_region() {
    if (m_region_set) return;
    // Scans from the front each time, so an added atom's constraint counts only if no earlier atom
    // has one.
    for (const CDB_ATOM_NODE* atom : m_atoms)
        if (atom != nullptr && !atom->traits().region_constraint.empty()) {
            m_region = atom->traits().region_constraint;
            return;
        }
    m_region.clear();
    m_region.push_back(whole_device_box());
}

LBLK_REGION_BOXES LUTIL_ATOM::get_atom_region_constraint(const CDB_ATOM_NODE* atom) {
    if (atom != nullptr && !atom->traits().region_constraint.empty()) return atom->traits().region_constraint;
    LBLK_REGION_BOXES boxes;
    boxes.push_back(whole_device_box());
    return boxes;
}

std::map<int, LAB::LAB_SUBLOCATION_INFO> LAB::INFO::get_lab_sublocation_info() const {
    std::map<int, LAB_SUBLOCATION_INFO> sublocations;
    if (m_device == nullptr) return sublocations;
    const DYGR_PLACE_INFO* place = m_device->get_die_info()->get_dygr_die_info()->get_place_info();
    const std::vector<int>& layout = place->get_lab_sublocation_pattern();
    const std::vector<int> pattern = layout.empty() ? std::vector<int>{LAB_SUBLOCATION_KIND_HIPI_REGISTER} : layout;
    const int slots = LUTIL_DEVICE::get_num_bles_per_lab() / LUTIL_DEVICE::get_num_bles_per_half_ale();
    const int per_slot = int(pattern.size());
    // With 10 slots and a pattern of 2 kinds, slot 3 and j = 1 give key 3 * 2 + 1 = 7, half index
    // 1 and ALE index 1; the keys run from 0 to 19 without gaps.
    for (int s = 0; s < slots; ++s)
        for (int j = 0; j < per_slot; ++j)
            sublocations[s * per_slot + j] = {pattern[std::size_t(j)], s % 2, 0, s / 2, 0, false};
    return sublocations;
}
