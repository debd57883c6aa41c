// LCHIP_MANAGER: blocks and ids, the site table and capacity check, device
// copies with rowclock pre-allocation, and block placement legality.
#include "lchip_manager.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "cut_clock_region_lookup.h"
#include "cut_dump_atom_netlist.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "element_enums.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_manager_impl.h"
#include "lchip_msg.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_manager";

// Shared by all managers. initialize_devices passes it to the copy it builds, and the placement
// checks read the copy's own m_num_hipi_per_lab, so a new value has to be set before the copies
// are made.
int LCHIP_MANAGER::s_num_hipi_per_lab = 24;

namespace {

using IMPL = LCHIP_MANAGER::IMPL;
using DATA_CLOCK_IDS = LCHIP_MANAGER::DATA_CLOCK_IDS;
using DEDICATED_CLOCK_IDS = LCHIP_MANAGER::DEDICATED_CLOCK_IDS;

// Gives every id lookup in this file the same exception type, std::out_of_range, whether it goes
// through the entry table or the block maps.
[[noreturn]] void throw_missing_key() { throw std::out_of_range("invalid unordered_map<K, T> key"); }

// Has to pass before a cell index is formed, because x + y * grid_width folds a bad x into another
// row: with width 10, (10, 0) gives index 10, which is the cell of (0, 1).
bool on_chip(const IMPL& impl, int x, int y) { return x >= 0 && y >= 0 && x < impl.grid_width && y < impl.grid_height; }

// Site kind of an atom vector, decided by its first non-null atom; 0 when none.
unsigned short required_site_of_atom_vec(const std::vector<CDB_ATOM_NODE*>& atoms) {
    for (const CDB_ATOM_NODE* atom : atoms) {
        if (!atom) continue;
        if (atom->is_dsp()) return DEV_ELEMENT_DSP;
        if (atom->is_ram()) return DEV_ELEMENT_RAM;
        if (atom->is_mlab()) return DEV_ELEMENT_MLAB;
        if (atom->is_lut_cell() || atom->is_lab_cell() || atom->is_lab_ff()) return DEV_ELEMENT_LAB;
        // A first atom of no listed kind settles the answer as 0; the atoms after it are not
        // consulted.
        return 0;
    }
    // Reached by an empty or all-null vector. Its site bit then becomes 0, which matches no cell,
    // so such a block can pass only the hipi checks.
    return 0;
}

// The bit of a site type in IMPL::site_bits, 0 for a type that is never a site.
unsigned char site_bit_of(unsigned short type) {
    // One bit per type lets a cell offer several. An MLAB-capable LAB cell holds 1 | 2 = 3, so it
    // accepts a LAB block (3 & 1) and an MLAB block (3 & 2) but refuses a DSP block (3 & 4 = 0).
    switch (type) {
    case DEV_ELEMENT_LAB: return 1;
    case DEV_ELEMENT_MLAB: return 2;
    case DEV_ELEMENT_DSP: return 4;
    case DEV_ELEMENT_RAM: return 8;
    default: return 0;
    }
}

[[gnu::noinline]] bool lab_region_boxes_contain(const LCHIP_BLOCK_ENTRY& block, ZTL::POINT<2, short> point) {
    // A union with no boxes contains no point, so a LAB with an empty region passes the region
    // check nowhere.
    for (const auto& box : block.lab->get_region_bbox_union())
        if (box.contains(point)) return true;
    return false;
}

// A LAB of one region box, the common case, is answered from its entry.
inline bool lab_region_contains(const LCHIP_BLOCK_ENTRY& block, int x, int y) {
    const ZTL::POINT<2, short> point{short(x), short(y)};
    return block.one_region_box ? block.region_box.contains(point) : lab_region_boxes_contain(block, point);
}

// The entry of an atom-vector block; any other id is a missing key.
const LCHIP_BLOCK_ENTRY& atom_vec_entry(const IMPL& impl, int id) {
    // An erased block keeps its slot with both pointers null, so a stale id ends here as a missing
    // key. So does a LAB's id, which is why a LAB cannot be placed as hipi.
    const LCHIP_BLOCK_ENTRY* entry = impl.entry(id);
    if (!entry || !entry->atoms) throw_missing_key();
    return *entry;
}

// The entry of a block of either kind; any other id is a missing key.
const LCHIP_BLOCK_ENTRY& block_entry(const IMPL& impl, int id) {
    const LCHIP_BLOCK_ENTRY* entry = impl.entry(id);
    if (!entry || (!entry->lab && !entry->atoms)) throw_missing_key();
    return *entry;
}

// An id is the block's index in impl.blocks, so the append and the increment must stay paired.
// Erasing a block resets its entry and leaves next_id alone, so the id is not handed out again and
// the later ids keep their slots.
int new_block(IMPL& impl) {
    impl.blocks.emplace_back();
    return impl.next_id++;
}

// Signals of the blocks at (x, y) in list order; `own_id` takes the given lists
// instead of the cached ones when they are not null.
void gather_location_signals(LCHIP_DEVICE& device, const LCHIP_MANAGER& owner, int x, int y, DATA_CLOCK_IDS& data,
                             DEDICATED_CLOCK_IDS& dedicated, int own_id = -1,
                             const DEDICATED_CLOCK_IDS* own_dedicated = nullptr,
                             const DATA_CLOCK_IDS* own_data = nullptr) {
    data.clear();
    dedicated.clear();
    for (int block : device.get_blocks_at_location(x, y)) {
        // Only own_data is tested, yet own_dedicated is dereferenced too: the two replacement
        // lists must be passed together.
        if (block == own_id && own_data) {
            data.append(own_data->begin(), own_data->end());
            dedicated.append(own_dedicated->begin(), own_dedicated->end());
            continue;
        }
        // The returned lists are copied at once. Reading the next block's signals may grow the
        // cache they live in, so these pointers must not be kept across iterations.
        const LCHIP_DEVICE::BLOCK_SIGNALS signals = device.get_signals_of_block(block, owner);
        data.append(signals.data->begin(), signals.data->end());
        dedicated.append(signals.dedicated->begin(), signals.dedicated->end());
    }
}

// The counter's part of a placement check: through the block's summary when its
// entry is kept, else with its lists; `refusal` is the line of a refused check.
[[gnu::always_inline]] inline bool counter_accepts(const LCHIP_DEVICE& copy, const LCHIP_DEVICE::BLOCK_SIGNALS& signals,
                                                   int x, int y, bool report, bool say, const char* refusal) {
    // Both branches only ask the counter; nothing is committed until place_block does it.
    const bool fits = signals.summary ? LCHIP_CRC_SUMMARY_COUNTING::can_commit(copy.m_counter, *signals.summary,
                                                                                *signals.data, *signals.dedicated,
                                                                                x, y, report)
                                      : copy.m_counter.can_commit(*signals.data, *signals.dedicated, x, y, nullptr,
                                                                  nullptr, report);
    if (!fits && say) lchip_debug(refusal);
    return fits;
}

// The hipi path of can_place_block (kept apart from the placer's main road).
[[gnu::noinline]] bool check_hipi_placement(IMPL& impl, const LCHIP_MANAGER& owner, LCHIP_DEVICE& copy, int id, int x,
                                            int y, bool say, LCHIP_DEVICE::BLOCK_SIGNALS* signals_out) {
    // Throws for an id that is not an atom vector. Unlike the ordinary path, this one tests
    // neither occupancy, site type nor LAB region, so a hipi block may join a location that
    // already has blocks. The reverse order fails: an ordinary block is refused wherever any block
    // already sits.
    const size_t atoms = atom_vec_entry(impl, id).atoms->size();
    // The sum may equal the capacity: with 24 allowed and 20 counted, 4 more atoms fit and 5 do
    // not. A negative capacity is raised to 0 first, since the cast to size_t would turn it into a
    // huge limit.
    if (atoms + size_t(copy.hipi_count(x, y)) > size_t(std::max(copy.m_num_hipi_per_lab, 0))) {
        if (say) lchip_debug("   check hipi capacity failed");
        return false;
    }
    const LCHIP_DEVICE::BLOCK_SIGNALS signals = copy.get_signals_of_block(id, owner);
    // Handed back before the two remaining tests, so place_block has the lists even when one of
    // them refuses.
    if (signals_out) *signals_out = signals;
    // A hipi block may carry dedicated clocks only; any data clock refuses it, with no debug line.
    if (!signals.data->empty()) return false;
    return counter_accepts(copy, signals, x, y, /*report=*/false, say, "   check rowclk constraint failed (hipi)");
}

// can_place_block, handing back the block's signals when the checks reached them
// (null otherwise), so that place_block does not work them out again.
[[gnu::always_inline]] inline bool check_placement(IMPL& impl, const LCHIP_MANAGER& owner, int id, int x, int y,
                                                   bool hipi, int device, bool verbose,
                                                   LCHIP_DEVICE::BLOCK_SIGNALS* signals_out) {
    const bool say = impl.debug || verbose;
    // Tests run from cheap to costly, and this one must stay first because site_bits is indexed
    // without a check further down.
    if (!on_chip(impl, x, y)) {
        if (say) lchip_debug("   chip bounds check failed");
        return false;
    }
    impl.require_device(device);
    LCHIP_DEVICE& copy = impl.devices[size_t(device)];
    if (hipi) return check_hipi_placement(impl, owner, copy, id, x, y, say, signals_out);

    // This precedes the id lookup, so an unknown id on an occupied location is refused, while on a
    // free one it throws.
    if (!copy.get_blocks_at_location(x, y).empty()) {
        if (say) lchip_debug("   check occupied location failed");
        return false;
    }
    const LCHIP_BLOCK_ENTRY& block = block_entry(impl, id);
    // A block whose site bit is 0 fails here at every cell, since no mask can match it.
    if (!(impl.site_bits[size_t(x) + size_t(y) * size_t(impl.grid_width)] & block.site_bit)) {
        if (say) lchip_debug("   check type constraint failed");
        return false;
    }
    if (block.lab && !lab_region_contains(block, x, y)) {
        if (say) lchip_debug("   check lab region failed");
        return false;
    }
    const LCHIP_DEVICE::BLOCK_SIGNALS signals = copy.get_signals_of_block(id, owner);
    // Stored before the counter decides: with require_legal off, place_block goes on after a
    // refusal and uses these lists.
    if (signals_out) *signals_out = signals;
    // The counter's own report follows `verbose` alone. The lchip_debug setting by itself adds
    // just the one-line refusal.
    return counter_accepts(copy, signals, x, y, verbose, say, "   check rowclk constraint failed");
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, blocks and ids

LCHIP_MANAGER::LCHIP_MANAGER() {
    // Held by a unique_ptr until the last line, because the destructor does not run for a
    // constructor that throws and would not free it.
    auto impl = std::make_unique<IMPL>();
    impl->debug = cfg_is_on("lchip_debug");

    const LCHIP_CURRENT_DIE die =
        lchip_require_current_die({"dev_device", "die_info", "dygr_die_info"}, LCHIP_SOURCE_PATH);
    impl->route_info = die.route_info;
    impl->place_info = die.place_info;
    // lchip_require_current_die leaves these two graphs to its caller, and the code below reads
    // both.
    if (!impl->place_info) LCHIP_INTERNAL_ERROR("m_impl->place_info");
    if (!impl->route_info) LCHIP_INTERNAL_ERROR("m_impl->route_info");

    impl->veskar_style_clocking = DEV_FAMILY_MANAGER::test_trait_of(die.dev_device->get_family_enum(), DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING);
    impl->grid_width = impl->place_info->get_width();
    impl->grid_height = impl->place_info->get_height();
    impl->location_table.resize(impl->grid_width, impl->grid_height);
    // Parallel to location_table.cells: same length, same index x + y * grid_width.
    impl->site_bits.assign(impl->location_table.cells.size(), 0);

    // MLAB is not in this list; its sites are found among the LABs through their physical
    // implementation.
    for (unsigned short type : {DEV_ELEMENT_LAB, DEV_ELEMENT_DSP, DEV_ELEMENT_RAM}) {
        for (unsigned gid : impl->place_info->get_block_gids(DEV_ELEMENT_ENUM(type))) {
            const DYGR_PLACE_BLOCK* place_block = impl->place_info->get_place_block(gid);
            if (!place_block) LCHIP_INTERNAL_ERROR("place_block");
            const size_t cell = size_t(place_block->get_x()) + size_t(place_block->get_y()) * size_t(impl->grid_width);
            // The checked access comes before the unchecked one to site_bits. Both have the same
            // length, so a block outside the grid throws here first.
            auto& sites = impl->location_table.cells.at(cell);
            sites.push_back(type);
            impl->site_bits[cell] |= site_bit_of(type);
            impl->element_counts[type] += 1;
            if (type == DEV_ELEMENT_LAB) {
                const DYGR_BLK_PHYSICAL_IMPLEMENTATION* phys_impl = place_block->get_physical_implementation();
                if (!phys_impl) LCHIP_INTERNAL_ERROR("phys_impl");
                if (phys_impl->get_phys_impl_enum() == DEV_PHYS_IMPL_MLAB_CAPABLE_LAB) {
                    // Pushed after LAB, so the last entry of such a cell is MLAB, which is what
                    // get_element_enum_from_location returns. The site is also counted under both
                    // types: 10 LAB blocks of which 4 are MLAB-capable give LAB 10 and MLAB 4.
                    sites.push_back(DEV_ELEMENT_MLAB);
                    impl->site_bits[cell] |= site_bit_of(DEV_ELEMENT_MLAB);
                    impl->element_counts[DEV_ELEMENT_MLAB] += 1;
                }
            }
        }
    }
    impl->location_table.initialized = true;
    m_impl = impl.release();
}

// m_impl is a raw owning pointer, released to the manager at the end of the constructor.
LCHIP_MANAGER::~LCHIP_MANAGER() { delete m_impl; }

void IMPL::no_such_device(const char* text, LCHIP_CALL_LINE where) {
    lchip_internal_error_at_call(text, LCHIP_SOURCE_PATH, where);
}

// Takes over the caller's LAB and stamps it with its new id before the move into the map. The
// entry then points at the element inside `labs`, so that map has to keep elements at fixed
// addresses while others are added and erased.
int LCHIP_MANAGER::adopt_lab(LBLK_LAB&& lab) {
    const int id = new_block(*m_impl);
    lab.set_id(id);
    LCHIP_BLOCK_ENTRY& entry = m_impl->blocks.back();
    entry.lab = &m_impl->labs.emplace(id, std::move(lab)).first->second;
    entry.site_bit = site_bit_of(DEV_ELEMENT_LAB);
    // The manager's LABs are never changed, so their region can be kept beside the id.
    const LBLK_REGION_BOXES& region = entry.lab->get_region_bbox_union();
    entry.one_region_box = region.size() == 1;
    if (entry.one_region_box) entry.region_box = region[0];
    return id;
}

int LCHIP_MANAGER::add_lab_copy(const LBLK_LAB& lab) {
    // The id is written to this copy, so the caller's LAB keeps its own.
    LBLK_LAB copy(lab);
    return adopt_lab(std::move(copy));
}

// Copies the list but not the atoms, which must outlive the block. The site kind is fixed here
// from the first non-null atom, whereas check_capacity works it out from the atoms again at each
// call.
int LCHIP_MANAGER::add_atom_vec(const std::vector<CDB_ATOM_NODE*>& atoms) {
    const int id = new_block(*m_impl);
    LCHIP_BLOCK_ENTRY& entry = m_impl->blocks.back();
    entry.atoms = &m_impl->atom_vecs.emplace(id, atoms).first->second;
    entry.site_bit = site_bit_of(required_site_of_atom_vec(atoms));
    return id;
}

// False also for an atom vector's id and for an erased one, whose entry has been reset.
// erase_block relies on this to choose the map.
bool LCHIP_MANAGER::lab_id_is_legal(int id) const {
    const LCHIP_BLOCK_ENTRY* entry = m_impl->entry(id);
    return entry && entry->lab;
}
bool LCHIP_MANAGER::atom_vec_id_is_legal(int id) const {
    const LCHIP_BLOCK_ENTRY* entry = m_impl->entry(id);
    return entry && entry->atoms;
}

const LBLK_LAB& LCHIP_MANAGER::get_lab(int id) const {
    auto it = m_impl->labs.find(id);
    if (it == m_impl->labs.end()) throw_missing_key();
    return it->second;
}

const std::vector<CDB_ATOM_NODE*>& LCHIP_MANAGER::get_atom_vec(int id) const {
    auto it = m_impl->atom_vecs.find(id);
    if (it == m_impl->atom_vecs.end()) throw_missing_key();
    return it->second;
}

std::vector<CDB_ATOM_NODE*> LCHIP_MANAGER::get_atoms_for_block(int id) const {
    // LABs are tried first; an id in neither map throws from get_atom_vec.
    auto it = m_impl->labs.find(id);
    if (it != m_impl->labs.end()) return it->second.get_atoms();
    return get_atom_vec(id);
}

size_t LCHIP_MANAGER::labs_size() const { return m_impl->labs.size(); }
size_t LCHIP_MANAGER::atom_vecs_size() const { return m_impl->atom_vecs.size(); }
size_t LCHIP_MANAGER::blocks_size() const { return labs_size() + atom_vecs_size(); }
LCHIP_MANAGER::LAB_MAP::const_iterator LCHIP_MANAGER::begin_labs() const { return m_impl->labs.cbegin(); }
LCHIP_MANAGER::LAB_MAP::const_iterator LCHIP_MANAGER::end_labs() const { return m_impl->labs.cend(); }
LCHIP_MANAGER::ATOM_VEC_MAP::const_iterator LCHIP_MANAGER::begin_atom_vecs() const {
    return m_impl->atom_vecs.cbegin();
}
LCHIP_MANAGER::ATOM_VEC_MAP::const_iterator LCHIP_MANAGER::end_atom_vecs() const { return m_impl->atom_vecs.cend(); }

// ---------------------------------------------------------------------------
// Site capacity and location queries

bool LCHIP_MANAGER::check_capacity(std::string* message) const {
    size_t mlab_demand = 0, dsp_demand = 0, ram_demand = 0;
    for (const auto& [id, atoms] : m_impl->atom_vecs) {
        // A vector whose site is LAB or 0 adds to no demand; the LAB demand below is the number of
        // LAB blocks alone.
        switch (required_site_of_atom_vec(atoms)) {
        case DEV_ELEMENT_MLAB: ++mlab_demand; break;
        case DEV_ELEMENT_DSP: ++dsp_demand; break;
        case DEV_ELEMENT_RAM: ++ram_demand; break;
        default: break;
        }
    }
    struct DEMAND {
        const char* name;
        size_t demand;
        unsigned short type;
    };
    const DEMAND demands[] = {{"LAB", labs_size(), DEV_ELEMENT_LAB},
                              {"MLAB", mlab_demand, DEV_ELEMENT_MLAB},
                              {"DSP", dsp_demand, DEV_ELEMENT_DSP},
                              {"RAM", ram_demand, DEV_ELEMENT_RAM}};
    bool fits = true;
    for (const DEMAND& d : demands) {
        const size_t sites = m_impl->element_counts.at(d.type);  // a missing type: "Key not found"
        // Equal is enough. A demand of 3 DSPs on 1 site reads "requires 3 DSPs ... contains only 1
        // DSP"; every number except 1, 0 included, takes the plural.
        if (sites >= d.demand) continue;
        fits = false;
        if (!message) continue;
        *message += "Fitter requires " + std::to_string(d.demand) + " " + d.name + (d.demand == 1 ? "" : "s") +
                    " to implement the design, but the device contains only " + std::to_string(sites) + " " +
                    d.name + (sites == 1 ? "" : "s") + "\n";
    }
    return fits;
}

DEV_ELEMENT_ENUM LCHIP_MANAGER::get_element_enum_from_location(std::pair<int, int> location) const {
    const auto [x, y] = location;
    if (!on_chip(*m_impl, x, y)) return DEV_ELEMENT_NONE;
    const auto& cell = m_impl->location_table.cell(x, y);
    // The last entry wins, so an MLAB-capable LAB reads as MLAB. A cell without LAB, DSP or RAM
    // reads as none, like a point off the chip.
    return cell.empty() ? DEV_ELEMENT_NONE : DEV_ELEMENT_ENUM(cell.back());
}

std::pair<int, int> LCHIP_MANAGER::get_top_right_location() const {
    // Coordinates start at 0 and this corner is inclusive: a grid of 100 by 80 gives (99, 79).
    return {m_impl->grid_width - 1, m_impl->grid_height - 1};
}

// The second parameter is ignored: a block has one placement record, so the answer is its location
// on whichever copy holds it. (-1, -1) stands for an unknown id as well as for a block not placed.
std::pair<int, int> LCHIP_MANAGER::get_placement_location(int id, int) const {
    const LCHIP_BLOCK_ENTRY* entry = m_impl->entry(id);
    if (!entry || !entry->placed()) return {-1, -1};
    return {entry->placement.x, entry->placement.y};
}

// Returns the copy's own list by reference, so placing or unplacing there changes what the caller
// sees. Take a copy of it before unplacing blocks in a loop over it.
const LCHIP_MANAGER::BLOCK_LIST& LCHIP_MANAGER::get_blocks_at_location(int x, int y, int device) const {
    m_impl->require_device(device, "device < m_impl->devices.size()");
    return m_impl->devices[size_t(device)].get_blocks_at_location(x, y);
}

// ---------------------------------------------------------------------------
// Switches

void LCHIP_MANAGER::set_require_legal(bool on) { m_impl->require_legal = on; }
bool LCHIP_MANAGER::require_legal() const { return m_impl->require_legal; }
void LCHIP_MANAGER::set_ignore_preplaced_core_atoms(bool on) { m_impl->ignore_preplaced_core_atoms = on; }
bool LCHIP_MANAGER::ignore_preplaced_core_atoms() const { return m_impl->ignore_preplaced_core_atoms; }
void LCHIP_MANAGER::set_use_block_clock_id_cache(bool on) {
    // Reaches the copies that exist now; with none yet, the call changes nothing.
    for (LCHIP_DEVICE& device : m_impl->devices) device.m_use_block_clock_id_cache = on;
}
void LCHIP_MANAGER::set_num_hipi_per_lab(int n) { s_num_hipi_per_lab = n; }

// ---------------------------------------------------------------------------
// Placement

bool LCHIP_MANAGER::can_place_block(int id, std::pair<int, int> location, bool hipi, int device, bool verbose) const {
    // Runs the same checks as place_block but commits nothing. A yes holds only until the next
    // placement or removal on that copy.
    return check_placement(*m_impl, *this, id, location.first, location.second, hipi, device, verbose, nullptr);
}

bool LCHIP_MANAGER::place_block(int id, std::pair<int, int> location, bool hipi, int device, bool verbose) {
    IMPL& impl = *m_impl;
    const auto [x, y] = location;
    const bool say = impl.debug || verbose;
    if (impl.debug) lchip_debug("LCHIP_MANAGER::place_block %d at (%d,%d)", id, x, y);
    // Tested here as well as in check_placement, because with require_legal off a refusal there
    // does not stop the placement, and a point off the chip has no cell to put the block in.
    if (!on_chip(impl, x, y)) {
        if (say) {
            lchip_debug("   chip bounds check failed");
            if (!impl.require_legal)
                lchip_debug("   require_legal is off, but the location is out of bounds, so block %d wasn't placed.", id);
        }
        return false;
    }
    impl.require_device(device);
    // One record per block: a second placement would leave signals no record reaches.
    if (block_entry(impl, id).placed()) {
        if (say) lchip_debug("   block %d is already placed, so it wasn't placed again.", id);
        return false;
    }

    // Null lists mean that the check ended before it read the signals, as it does on an occupied
    // location or a wrong site type.
    LCHIP_DEVICE::BLOCK_SIGNALS own{nullptr, nullptr, nullptr};
    const bool legal = check_placement(impl, *this, id, x, y, hipi, device, verbose, &own);
    // With require_legal on, a refused check ends here with nothing changed. With it off, the
    // block goes on, and only missing hipi capacity or a failed commit can still keep it out.
    if (impl.require_legal && !legal) return false;

    LCHIP_DEVICE& copy = impl.devices[size_t(device)];
    const size_t hipi_atoms = hipi ? atom_vec_entry(impl, id).atoms->size() : 0;
    // A copy without hipi capacity keeps no hipi counts to add to, whatever require_legal says.
    if (hipi_atoms > 0 && copy.m_num_hipi_per_lab <= 0) return false;
    // A check refused before it reached the block's signals leaves them to read here.
    if (!own.data) own = copy.get_signals_of_block(id, *this);
    // Buffers reused from call to call. Their contents mean nothing beyond one placement or
    // removal, and unplace_from_device overwrites the same ones.
    auto& new_data = impl.scratch_new_data;
    auto& new_dedicated = impl.scratch_new_dedicated;
    auto& old_data = impl.scratch_old_data;
    auto& old_dedicated = impl.scratch_old_dedicated;
    bool ok;
    // The location can be occupied here, by a hipi placement or with require_legal off, and a lone
    // summary would then not describe it. A verbose call takes the long way because commit_alone
    // has no report argument.
    if (own.summary && !verbose && copy.get_blocks_at_location(x, y).empty()) {
        // The block alone at the location: its summary commits it.
        old_data.clear();
        old_dedicated.clear();
        if (impl.debug) lchip_debug("   -> uncommit all signals at location (%d,%d) then commit updated signals", x, y);
        ok = LCHIP_CRC_SUMMARY_COUNTING::commit_alone(copy.m_counter, *own.summary, *own.data, *own.dedicated, x, y);
    } else {
        // Own lists are copied before the others are read: a larger id may grow the cache.
        new_data.assign(own.data->begin(), own.data->end());
        new_dedicated.assign(own.dedicated->begin(), own.dedicated->end());
        // The counter is updated for the location as a whole: what was there goes out, then the
        // joined list goes in. With clock 5 present and a new block using 2 and 5, [5] is
        // uncommitted and [2, 5, 5] committed.
        gather_location_signals(copy, *this, x, y, old_data, old_dedicated);
        new_data.append(old_data.begin(), old_data.end());
        new_dedicated.append(old_dedicated.begin(), old_dedicated.end());
        if (impl.debug) lchip_debug("   -> uncommit all signals at location (%d,%d) then commit updated signals", x, y);
        copy.m_counter.uncommit(old_data, old_dedicated, x, y, nullptr, nullptr, false);
        ok = copy.m_counter.commit(new_data, new_dedicated, x, y, nullptr, nullptr, /*lock=*/false, verbose);
    }
    // A failed commit refuses the block even with require_legal off. Only the old lists are put
    // back, so this relies on the failed commit having left none of the new signals in the
    // counter.
    if (!ok) {
        if (impl.debug) lchip_debug("   -> reverting, commit original signals back");
        const bool restore_uncommitted_successful =
            copy.m_counter.commit(old_data, old_dedicated, x, y, nullptr, nullptr, /*lock=*/false, /*report=*/false);
        // These signals were counted at this location a moment ago, so their return has to
        // succeed; otherwise the counter no longer matches the blocks placed.
        LCHIP_REQUIRE(restore_uncommitted_successful);
        if (impl.debug) {
            lchip_debug("   check rowclk constraint failed during rowclk commit");
            if (!impl.require_legal)
                lchip_debug("   require_legal is off, but due to LL overusage, block %d wasn't placed.", id);
        }
        return false;
    }
    // The count, the location's list and the record change only after the commit has succeeded, so
    // the refusals above have none of them to undo. Removal reads all three back from the record.
    if (hipi) copy.add_hipi_count(x, y, int(hipi_atoms));
    copy.add_block(id, x, y);
    impl.blocks[size_t(id)].placement = {x, y, hipi, device};
    // With require_legal off this can be false for a block that was placed. Callers that need to
    // know ask get_placement_location.
    return legal;
}

// All or nothing: either every block is placed legally, or none of this call's placements remain.
// That holds with require_legal off too, since place_block then returns false for an illegal block
// it has placed.
bool LCHIP_MANAGER::place_blocks(const std::vector<int>& ids, const std::vector<std::pair<int, int>>& points,
                                 bool hipi, int device, bool verbose) {
    LCHIP_REQUIRE(ids.size() == points.size());
    m_impl->require_device(device);
    size_t i = 0;
    // Tells whether the failing block was placed before its turn. For ids {7, 7} the second 7
    // already has a record, so undo leaves it to the loop over the earlier blocks; a block placed
    // before the call keeps its place.
    bool had_record = false;
    // Undo what this call placed: the earlier blocks, and the failing one when
    // require_legal off placed it anyway. Blocks placed before the call stay.
    auto undo = [&] {
        // Harmless when the block never got placed, or when its id is unknown: unplace_block
        // returns early in both cases.
        if (!had_record) unplace_block(ids[i], device);
        for (size_t j = 0; j < i; ++j) unplace_block(ids[j], device);
    };
    try {
        for (; i < ids.size(); ++i) {
            const LCHIP_BLOCK_ENTRY* entry = m_impl->entry(ids[i]);
            // Must be read before place_block, which may create the record itself.
            had_record = entry && entry->placed();
            if (place_block(ids[i], points[i], hipi, device, verbose)) continue;
            undo();
            return false;
        }
    } catch (...) {
        // A block that throws (an unknown id, a clock the counter never numbered)
        // leaves the manager as a refusal does, and the caller sees the same exception.
        undo();
        throw;
    }
    return true;
}

namespace {

void remove_from_location(LCHIP_DEVICE& copy, int id, int x, int y, bool hipi, size_t hipi_atoms) {
    // hipi_atoms must be the number place_block added to the location's count.
    if (hipi)
        copy.remove_hipi_block(id, x, y, int(hipi_atoms));
    else
        copy.remove_block(id, x, y);
}

// Takes block `id` off its location on `device`; `own` replaces its cached lists.
void unplace_from_device(LCHIP_MANAGER& manager, IMPL& impl, int id, int device,
                         const std::pair<DEDICATED_CLOCK_IDS, DATA_CLOCK_IDS>* own) {
    if (impl.debug) lchip_debug("LCHIP_MANAGER::unplace_block %d", id);
    impl.require_device(device);
    LCHIP_BLOCK_ENTRY* entry = impl.entry(id);
    // Not placed, or placed on another copy: nothing to take away here.
    if (!entry || entry->placement.device != device) return;
    const LCHIP_BLOCK_PLACEMENT placement = entry->placement;
    LCHIP_DEVICE& copy = impl.devices[size_t(device)];
    const int x = placement.x, y = placement.y;

    // Read from the block itself, so a hipi block has to be unplaced before its atom vector is
    // erased.
    const size_t hipi_atoms = placement.hipi ? atom_vec_entry(impl, id).atoms->size() : 0;
    const LCHIP_DEVICE::BLOCK_LIST& blocks = copy.get_blocks_at_location(x, y);
    // The caller's own lists rule out the short way, because the summary belongs to the cached
    // lists and not to them.
    const bool alone = !own && blocks.size() == 1 && blocks[0] == id;
    // Null signals, and with them a null summary, send every other case to the full path below, as
    // does a lone block whose summary is not kept.
    const LCHIP_DEVICE::BLOCK_SIGNALS signals =
        alone ? copy.get_signals_of_block(id, manager) : LCHIP_DEVICE::BLOCK_SIGNALS{nullptr, nullptr, nullptr};
    if (signals.summary) {
        // The block alone at the location: its summary takes it away.
        if (impl.debug) lchip_debug("   -> uncommit all signals at location (%d,%d) then commit updated signals", x, y);
        LCHIP_CRC_SUMMARY_COUNTING::uncommit_alone(copy.m_counter, *signals.summary, *signals.data, *signals.dedicated,
                                                   x, y);
        remove_from_location(copy, id, x, y, placement.hipi, hipi_atoms);
        entry->placement = LCHIP_BLOCK_PLACEMENT();
        return;
    }
    auto& old_data = impl.scratch_old_data;
    auto& old_dedicated = impl.scratch_old_dedicated;
    // Gathered while the block is still in the location's list, so its signals are among those
    // taken out. Replacement lists must equal what was committed for the block, or the counter
    // drifts. The pair holds dedicated clocks first, the reverse of the counter's argument order.
    gather_location_signals(copy, manager, x, y, old_data, old_dedicated, id, own ? &own->first : nullptr,
                            own ? &own->second : nullptr);
    if (impl.debug) lchip_debug("   -> uncommit all signals at location (%d,%d) then commit updated signals", x, y);
    copy.m_counter.uncommit(old_data, old_dedicated, x, y, nullptr, nullptr, false);
    remove_from_location(copy, id, x, y, placement.hipi, hipi_atoms);
    entry->placement = LCHIP_BLOCK_PLACEMENT();

    auto& rest_data = impl.scratch_new_data;
    auto& rest_dedicated = impl.scratch_new_dedicated;
    // The block has left the list by now, so this second reading yields just its neighbours, whose
    // signals were uncommitted along with its own. With no neighbours both lists are empty.
    gather_location_signals(copy, manager, x, y, rest_data, rest_dedicated);
    copy.m_counter.commit(rest_data, rest_dedicated, x, y, nullptr, nullptr, /*lock=*/false, /*report=*/false);
}

}  // namespace

void LCHIP_MANAGER::unplace_block(int id, int device) { unplace_from_device(*this, *m_impl, id, device, nullptr); }

void LCHIP_MANAGER::unplace_block(int id, const std::pair<DEDICATED_CLOCK_IDS, DATA_CLOCK_IDS>& clock_ids,
                                  int device) {
    unplace_from_device(*this, *m_impl, id, device, &clock_ids);
}

void LCHIP_MANAGER::unplace_blocks(const std::vector<int>& ids, int device) {
    // Ids that are unknown, unplaced or on another copy are passed over, so the list need not
    // match what is placed.
    for (int id : ids) unplace_block(id, device);
}

void LCHIP_MANAGER::unplace_all(int device) {
    m_impl->require_device(device);
    // Unplacing touches neither map, so walking them meanwhile is valid. Blocks on other copies
    // stay where they are.
    for (const auto& [id, lab] : m_impl->labs) unplace_block(id, device);
    for (const auto& [id, atoms] : m_impl->atom_vecs) unplace_block(id, device);
}

// ---------------------------------------------------------------------------
// Erasing blocks

namespace {

void unplace_everywhere(LCHIP_MANAGER& manager, const IMPL& impl, int id) {
    // At most one copy holds the block, as it has a single record; the calls for the others return
    // early. This must run while the block still exists, because removal reads its signals and,
    // for hipi, its atoms.
    for (size_t d = 0; d < impl.devices.size(); ++d) manager.unplace_block(id, int(d));
}

void invalidate_everywhere(IMPL& impl, int id) {
    // Each copy has its own cache of clock ids, so the lists of an erased block are dropped from
    // all of them.
    for (LCHIP_DEVICE& device : impl.devices) device.invalidate_clock_ids_of_block(id);
}

}  // namespace

// Unplaces the LAB and moves it out to the caller. An id that names no LAB is an internal error
// here, whereas erase_lab lets it pass.
LBLK_LAB LCHIP_MANAGER::orphan_lab(int id) {
    auto it = m_impl->labs.find(id);
    if (it == m_impl->labs.end()) LCHIP_INTERNAL_ERROR("it != m_impl->labs.end()");
    // Has to come before the move: the signals to uncommit may still have to be read from the LAB.
    unplace_everywhere(*this, *m_impl, id);
    LBLK_LAB lab = std::move(it->second);
    m_impl->labs.erase(it);
    m_impl->blocks[size_t(id)] = LCHIP_BLOCK_ENTRY();
    invalidate_everywhere(*m_impl, id);
    return lab;
}

void LCHIP_MANAGER::erase_lab(int id) {
    unplace_everywhere(*this, *m_impl, id);
    // The slot is reset only if the map held the id, so an id without a slot never indexes the
    // table.
    if (m_impl->labs.erase(id)) m_impl->blocks[size_t(id)] = LCHIP_BLOCK_ENTRY();
    invalidate_everywhere(*m_impl, id);
}

void LCHIP_MANAGER::erase_atom_vec(int id) {
    unplace_everywhere(*this, *m_impl, id);
    if (m_impl->atom_vecs.erase(id)) m_impl->blocks[size_t(id)] = LCHIP_BLOCK_ENTRY();
    invalidate_everywhere(*m_impl, id);
}

void LCHIP_MANAGER::erase_block(int id) {
    // An id that names no block takes the second branch, where nothing is found to erase.
    if (lab_id_is_legal(id))
        erase_lab(id);
    else
        erase_atom_vec(id);
}

void LCHIP_MANAGER::clear_blocks() {
    // Every copy, not only the first: no copy may keep ids that name no block.
    for (size_t d = 0; d < m_impl->devices.size(); ++d) unplace_all(int(d));
    m_impl->labs.clear();
    m_impl->atom_vecs.clear();
    // Slots are reset, not removed, so that new blocks still get an id equal to their index.
    std::fill(m_impl->blocks.begin(), m_impl->blocks.end(), LCHIP_BLOCK_ENTRY());
    for (LCHIP_DEVICE& device : m_impl->devices) device.invalidate_all_clock_ids();
}

// ---------------------------------------------------------------------------
// Device copies and rowclock pre-allocation

namespace {

struct PREALLOCATION_RESULT {
    // -1 unless the pass failed; the dump pass requires a real gid.
    int failure_gid = -1;
    bool passes = true;
};

// Filled by position in initialize_devices: all members are bool, so reordering them here would
// swap switches without a compile error.
struct PREALLOCATION_FLAGS {
    bool require_legal;
    bool ignore_preplaced_core_atoms;
    bool debug;
    bool veskar_style_clocking;
};

// The box in which the dump pass lists conflicting atoms: the failing rowclock's
// clock region (Veskar-style clocking) or the rowclock element's own row span.
void failure_box(int failure_gid, const CUT_DEV_CLOCK_REGION_LOOKUP& lookup, const DYGR_ROUTE_INFO* route_info,
                 bool veskar_style_clocking, int& xmin, int& ymin, int& xmax, int& ymax) {
    if (veskar_style_clocking) {
        const short region = lookup.get_clock_region(unsigned(failure_gid), route_info);
        lookup.get_clock_region_size(region, &xmin, &ymin, &xmax, &ymax);
        return;
    }
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(unsigned(failure_gid));
    LCHIP_REQUIRE(element);
    xmin = element->get_x();
    // Inclusive end: an element at x = 5 with length 4 spans 5 to 8, on the single row of its y.
    xmax = element->get_x() + element->get_length() - 1;
    ymin = ymax = element->get_y();
}

// Walks the netlist in one of two modes. The counting pass commits the clock of each routed global
// input at its rowclock; the dump pass commits nothing and logs the atoms inside the box of the
// gid that failed. Both skip the same atoms, so the dump covers what was counted.
PREALLOCATION_RESULT preallocate_rowclocks_pass(CDB_ATOM_NETLIST* netlist, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter,
                                                const CUT_DEV_CLOCK_REGION_LOOKUP& lookup,
                                                const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                                const PREALLOCATION_FLAGS& flags, bool dump_mode, int failure_gid) {
    // Routing of a preserved partition is counted by the hidden-atom pass instead.
    if (lchip_design_has_preserved_partition()) return {};
    // Starts as an empty box: xmax is below xmin, so no point lies in it until failure_box fills
    // it.
    int box_xmin = 0, box_ymin = 0, box_xmax = -1, box_ymax = -1;
    if (dump_mode) {
        if (failure_gid == -1) LCHIP_INTERNAL_ERROR("failure_gid != DEV_ILLEGAL_GLOBAL_ID");
        const char* file = "lchip_preallocate_rowclocks_atom_netlist.echo";
        lchip_debug("dumping atom netlist to debug file  :  \"%s\"\n", file);
        cut_dump_atom_netlist(file, netlist, /*hierarchical=*/true, /*with_terms=*/true);
        failure_box(failure_gid, lookup, route_info, flags.veskar_style_clocking, box_xmin, box_ymin, box_xmax,
                    box_ymax);
    }
    for (CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        // With this switch on, only atoms that must be in the periphery and periphery flip-flops
        // are counted.
        if (flags.ignore_preplaced_core_atoms && !CUT_ATOM_UTIL::must_be_in_periphery(atom) &&
            !CUT_ATOM_UTIL::is_periphery_ff(atom))
            continue;
        for (const CDB_ATOM_ITERM* iterm : atom->iterms()) {
            if (!iterm) continue;
            const auto [x, y, gid] =
                counter.get_rowclock_location_of_routed_global_iterm(iterm, routing, route_info, flags.debug);
            // Any -1 means that no rowclock location was found for this input, so there is nothing
            // to count.
            if (x == -1 || y == -1 || gid == unsigned(-1)) continue;
            const CDB_ATOM_OTERM* src_oterm = iterm->get_source(CDB_TRAVERSE_LEAVES);
            // An input with a rowclock location must have a source, and the counter must already
            // have numbered its signal; otherwise the clock could not be counted.
            LCHIP_REQUIRE(src_oterm);
            const std::optional<int> clock_id_opt = counter.get_global_signal_id_for_oterm(src_oterm);
            LCHIP_REQUIRE(clock_id_opt.has_value());
            if (dump_mode) {
                if (box_xmin <= x && x <= box_xmax && box_ymin <= y && y <= box_ymax)
                    lchip_debug("Pre-allocated: Conflicting atom (id=%d) @ (%d,%d): %s \n", int(atom->get_id()), x, y,
                             atom->get_hierarchical_name().c_str());
                continue;
            }
            DEDICATED_CLOCK_IDS dedicated;
            dedicated.push_back({*clock_id_opt, -1});
            int count = 0, capacity = 0;
            // Committed with lock=true, unlike the commits of block placement, which pass false.
            // The verdict comes from count and capacity, not from the return value.
            counter.commit(DATA_CLOCK_IDS(), dedicated, x, y, &count, &capacity, /*lock=*/true, /*report=*/false);
            // Stops the pass only with require_legal and the debug_msg setting both on; otherwise
            // the commit stands and the walk goes on. A count equal to the capacity is within
            // bounds.
            if (flags.require_legal && count > capacity && cfg_is_on("debug_msg")) {
                lchip_debug("*** Erroring out due to atom netlist violating rowclock check at (%d,%d) ***", x, y);
                counter.dump_placement_to_file("lchip_clock_regions.txt", false);
                lchip_debug("*** See lchip_clock_regions.txt for more info ***");
                return {int(gid), false};
            }
        }
    }
    return {};
}

void preallocate_rowclocks(CDB_ATOM_NETLIST* netlist, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter,
                           const CUT_DEV_CLOCK_REGION_LOOKUP& lookup, const CDB_RE_ROUTING& routing,
                           const DYGR_ROUTE_INFO* route_info, const PREALLOCATION_FLAGS& flags) {
    GEN_PROFILER profiler("LCHIP_MANAGER::preallocate_rowclocks", "LCHIP");
    // Without a netlist none of the steps below runs, the hidden-atom and hipi counts included.
    if (!netlist) return;
    const PREALLOCATION_RESULT result =
        preallocate_rowclocks_pass(netlist, counter, lookup, routing, route_info, flags, false, -1);
    // Repeats the walk in dump mode before the requirement below raises its error, so the
    // conflicting atoms are in the log by then.
    if (!result.passes && cfg_is_on("debug_msg"))
        preallocate_rowclocks_pass(netlist, counter, lookup, routing, route_info, flags, true, result.failure_gid);
    const bool preallocate_passes = result.passes;
    LCHIP_REQUIRE(preallocate_passes);
    // Hidden atoms and the hipi pmux are added to the same counter after the routed clocks, so the
    // blocks placed later are checked against the sum of all three.
    counter.initialize_rowclock_count_for_hidden_atoms(
        netlist, cfg_is_on("lchip_rowclock_counter_bbic_reserve_duplicate", true));
    counter.initialize_rowclock_count_for_hipi_pmux();
    if (flags.debug) counter.dump_placement_to_file("lchip_preallocated_rowclocks.txt", false);
}

}  // namespace

// `n` is the total wanted, not the number to add. With 2 copies present and n = 5, index 2 is
// built and pre-allocated, and 3 and 4 are cloned from it. The two older copies are left as they
// are.
void LCHIP_MANAGER::initialize_devices(CDB_ATOM_NETLIST* netlist, const CDB_RE_ROUTING& routing, bool preallocate,
                                       int n, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::LEIM_HIPI_WORKAROUND_MODE mode) {
    IMPL& impl = *m_impl;
    if (n <= 0 || impl.devices.size() >= size_t(n)) return;
    // Reserved up front so that the vector does not reallocate while `record`, or the element
    // being cloned, is referred to.
    impl.devices.reserve(size_t(n));
    const size_t first = impl.devices.size();
    impl.devices.emplace_back(&impl.location_table, impl.grid_width, impl.grid_height, netlist, s_num_hipi_per_lab,
                              true, mode);
    // Set up in full before the clones are taken: initialize() prepares the copy, pre-allocation
    // fills its counter, and the clones inherit both without walking the netlist again.
    LCHIP_DEVICE& record = impl.devices.back();
    record.initialize();
    if (preallocate)
        preallocate_rowclocks(netlist, record.m_counter, record.m_clock_region_lookup, routing, impl.route_info,
                              {impl.require_legal, impl.ignore_preplaced_core_atoms, impl.debug,
                               impl.veskar_style_clocking});
    while (impl.devices.size() < size_t(n)) impl.devices.push_back(impl.devices[first]);
}

// Keeps the first n copies. Blocks on the dropped ones lose only their placement and can be placed
// again. Nothing is uncommitted, since the counters disappear with their copies.
void LCHIP_MANAGER::remove_devices(int n) {
    LCHIP_REQUIRE(n >= 0);
    IMPL& impl = *m_impl;
    if (size_t(n) >= impl.devices.size()) return;
    // Records of blocks on the dropped copies would name a copy that no longer exists.
    for (LCHIP_BLOCK_ENTRY& entry : impl.blocks)
        if (entry.placement.device >= n) entry.placement = LCHIP_BLOCK_PLACEMENT();
    impl.devices.resize(size_t(n));
}

int LCHIP_MANAGER::get_num_devices() const { return int(m_impl->devices.size()); }
