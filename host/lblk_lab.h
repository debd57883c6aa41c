#pragma once
// The LAB legality library's pieces the placer and the library share: a LAB block
// (its atoms, its id, its region boxes), the atom utilities of the LAB library,
// the LAB sublocations of the device and its BLE counts.
//
// A LAB's region is the constraint of its first constrained atom (the atoms of one
// LAB share a region) unless it was set explicitly; an unconstrained LAB answers one
// box covering the whole current device (the whole coordinate range without one).
#include <map>
#include <vector>

#include "cdb_atom_netlist.h"
#include "ztl_bbox_sys.h"
#include "ztl_small_vector_sys.h"

class DEV_DEVICE;

using LBLK_REGION_BOX = ZTL::BBOX<2, short, ZTL::DEFAULT_COORDINATE_SPACE>;
using LBLK_REGION_BOXES = ZTL_SMALL_VECTOR<LBLK_REGION_BOX>;

class LBLK_LAB {
public:
    LBLK_LAB();
    explicit LBLK_LAB(std::vector<CDB_ATOM_NODE*> atoms);
    int get_id() const { return m_id; }
    void set_id(int id) { m_id = id; }
    const std::vector<CDB_ATOM_NODE*>& get_atoms() const { return m_atoms; }
    void add_atom(CDB_ATOM_NODE* atom);
    const LBLK_REGION_BOXES& get_region_bbox_union() const { return m_region; }
    void set_region_bbox_union(const LBLK_REGION_BOXES& boxes);

private:
    void update_region();
    int m_id = -1;
    std::vector<CDB_ATOM_NODE*> m_atoms;
    LBLK_REGION_BOXES m_region;
    bool m_region_set = false;
};

class LUTIL_ATOM {
public:
    // The atom's region constraint; one box covering the device when it has none.
    static LBLK_REGION_BOXES get_atom_region_constraint(const CDB_ATOM_NODE* atom);
    static bool is_depop_ff_candidate(const CDB_ATOM_NODE* atom) { return atom->traits().depop_ff_candidate; }
    static CDB_ATOM_ITERM* get_input_term_by_type(const CDB_ATOM_NODE* atom, int port_type) {
        return atom->get_input_term_by_type(port_type, 0);
    }
    // Port-type order is the terms' slot order here: nothing to prepare.
    static void initialize_port_type_order_cache(const CDB_ATOM_NETLIST*) {}
};

class LUTIL_DEVICE {
public:
    static int get_num_bles_per_lab() { return 10; }
    static int get_num_bles_per_half_ale() { return 1; }
};

namespace LAB {
// One sublocation (z) of a LAB: its kind, half index, a spare field, ALE index, a
// second spare field and whether it is a copy slot.
struct LAB_SUBLOCATION_INFO {
    int kind = 5;
    int half_index = 2;
    int reserved = 0;
    int ale_index = 0;
    int reserved2 = 0;
    bool copy = false;
};
inline constexpr int LAB_SUBLOCATION_KIND_COMBINATIONAL = 1;
inline constexpr int LAB_SUBLOCATION_KIND_HIPI_REGISTER = 4;
inline constexpr int LAB_SUBLOCATION_KIND_REGISTER = 5;

// The LAB facts of a device. Every half-ALE slot s of a LAB has the sublocations of
// the place info's sublocation pattern (by default one hipi register, kind 4):
// sublocation j of slot s is z = s * pattern size + j, {pattern[j], half index s % 2,
// 0, ALE index s / 2, 0, false}.
class INFO {
public:
    explicit INFO(const DEV_DEVICE* device) : m_device(device) {}
    std::map<int, LAB_SUBLOCATION_INFO> get_lab_sublocation_info() const;

private:
    const DEV_DEVICE* m_device;
};
}  // namespace LAB
