/*
 * Builds and queries the routing and placement graphs of a die, and holds the process-wide current
 * device, storage mode and family traits. Routing elements and raw edges are first appended;
 * finalize() then turns them into flat edge tables, a sorted key index and per-block port ranges,
 * which the lookups search. Adding an element, edge or block port clears the finalized flag, so
 * finalize() must run again before those lookups. The placement graph has no such step: its
 * indexes are updated as each block is added.
 */
#include "dygr_device_graph.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "cdb_atom_netlist.h"
#include "msg.h"

static constexpr const char* SOURCE_PATH = "host/dygr_device_graph";
// The do/while wrapper makes the check a single statement, so it can stand under an unbraced if or
// for, as it does in finalize().
#define DYGR_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "DYGR", SOURCE_PATH, __LINE__); \
    } while (0)

// The limits match the field widths of element_key: 12 bits for each coordinate and 16 bits for
// the index.
static constexpr int KEY_COORDINATE_LIMIT = 4096;
static constexpr int KEY_INDEX_LIMIT = 65536;
// Edge counts are stored in 16 bits and packed two to a word in the UDM offset array. The test
// against this limit is strict, so an element can have at most 65534 edges in each direction.
static constexpr std::size_t EDGE_COUNT_LIMIT = 0xFFFF;

// Packs the fields so that sorting keys sorts by element, then x, y, z and index. The element
// starts at bit 52, x at 40, y at 28, z at 16 and the index at 0. A field wider than its slot
// would spill into its neighbour, so callers check ranges with key_fits first.
static std::uint64_t element_key(int element, int x, int y, int z, int index) {
    return (std::uint64_t(element) << 52) | (std::uint64_t(x) << 40) | (std::uint64_t(y) << 28) |
           (std::uint64_t(z) << 16) | std::uint64_t(index);
}

static bool key_fits(int element, int x, int y, int z, int index) {
    return element >= 0 && element < DEV_ELEMENT_GENERIC && x >= 0 && x < KEY_COORDINATE_LIMIT && y >= 0 &&
           y < KEY_COORDINATE_LIMIT && z >= 0 && z < KEY_COORDINATE_LIMIT && index >= 0 && index < KEY_INDEX_LIMIT;
}

// ---------------------------------------------------------------- UDM follow

unsigned DYGR::UDM_TEMPLATE_GRAPH_ITER::follow_to_node_id(int index) const {
    // The high half counts all edges, redundant ones included. With counts 0x00050003, indexes 0
    // to 4 are accepted, and 3 and 4 reach the redundant edges behind the three regular ones.
    const int total = int(m_array->counts >> 16);
    DYGR_REQUIRE(index >= 0 && index < total);
    return m_array->edges[index];
}

// ---------------------------------------------------------------- element

unsigned DYGR_ROUTE_ELEMENT::get_fanin(int i) const {
    // The count stays 0 until finalize() fills it in, so no index passes this check on an element
    // that has not been through finalize().
    DYGR_REQUIRE(i >= 0 && i < m_fanin_count);
    return m_owner->m_fanin_edges[m_fanin_begin + i];
}

unsigned DYGR_ROUTE_ELEMENT::get_fanout_incl_purely_redundant_edges(int i) const {
    DYGR_REQUIRE(i >= 0 && i < m_fanout_total);
    return m_owner->m_edges[m_fanout_begin + i];
}

// The returned array points into the owner's edge table instead of copying it. finalize() refills
// that table, so fetch the array again after a rebuild.
UDM_OFFSET_ARRAY_AND_TOP_PATH_ID DYGR_ROUTE_ELEMENT::get_udm_input_offset_array() const {
    UDM_OFFSET_ARRAY_AND_TOP_PATH_ID array;
    // Fanins have no purely redundant edges: both counts are the fanin count.
    array.counts = std::uint32_t(m_fanin_count) | (std::uint32_t(m_fanin_count) << 16);
    array.edges = m_owner->m_fanin_edges.data() + m_fanin_begin;
    return array;
}

UDM_OFFSET_ARRAY_AND_TOP_PATH_ID DYGR_ROUTE_ELEMENT::get_udm_offset_array() const {
    UDM_OFFSET_ARRAY_AND_TOP_PATH_ID array;
    // Three regular and two redundant fanouts give 3 | (5 << 16), which is 0x00050003. The high
    // half is the total, not the number of redundant edges.
    array.counts = std::uint32_t(m_fanout_regular) | (std::uint32_t(m_fanout_total) << 16);
    array.edges = m_owner->m_edges.data() + m_fanout_begin;
    return array;
}

// ---------------------------------------------------------------- route info

unsigned DYGR_ROUTE_INFO::add_element(DEV_ELEMENT_ENUM element, int x, int y, int z, int index, int length) {
    DYGR_REQUIRE(key_fits(element, x, y, z, index));
    // Keeps the highest node number at 0x7FFFFFFE. Node 0x7FFFFFFF with bit 31 set would equal
    // DEV_ILLEGAL_GLOBAL_ID.
    DYGR_REQUIRE(m_elements.size() < 0x7FFFFFFFu);
    DYGR_ROUTE_ELEMENT e;
    e.m_node = unsigned(m_elements.size());
    e.m_element = element;
    e.m_x = short(x);
    e.m_y = short(y);
    e.m_z = short(z);
    e.m_index = short(index);
    e.m_length = short(length);
    m_elements.push_back(e);
    // The outer vector grows just far enough for the highest element seen, which is why gids()
    // checks its size before indexing.
    if (m_gids_by_element.size() <= element) m_gids_by_element.resize(std::size_t(element) + 1);
    m_gids_by_element[element].push_back(e.get_gid());
    m_finalized = false;
    return e.get_gid();
}

// Takes both ends in either gid form and stores plain node numbers. Both elements must already
// exist. Repeated edges are kept as separate entries, and nothing shows up in the fanin or fanout
// tables until finalize().
void DYGR_ROUTE_INFO::add_edge(unsigned from, unsigned to, EDGE_KIND kind, DYGR_GRAPH_TYPE type) {
    DYGR_REQUIRE(dygr_node_of_gid(from) < m_elements.size() && dygr_node_of_gid(to) < m_elements.size());
    m_raw_edges.push_back({dygr_node_of_gid(from), dygr_node_of_gid(to), std::uint8_t(kind), std::uint8_t(type)});
    m_finalized = false;
}

void DYGR_ROUTE_INFO::set_only_virtual_edge(unsigned gid) {
    DYGR_REQUIRE(dygr_node_of_gid(gid) < m_elements.size());
    // The flag sits on the element itself and is in no derived table, so the graph stays
    // finalized.
    m_elements[dygr_node_of_gid(gid)].m_only_virtual_edge = true;
}

void DYGR_ROUTE_INFO::add_block_port(unsigned block, int port_kind, std::string_view name, unsigned gid) {
    DYGR_REQUIRE(dygr_node_of_gid(gid) < m_elements.size());
    auto it = m_port_names.find(name);
    // The next id is the current map size, which is unique because names are not removed: the
    // first name gets 0, the second 1. add_block_type_port draws ids from the same map.
    if (it == m_port_names.end()) it = m_port_names.emplace(std::string(name), int(m_port_names.size())).first;
    m_block_ports.push_back({block, port_kind, it->second, dygr_gid_of_node(gid)});
    m_finalized = false;
}

// Rebuilds every derived table from the raw edges, elements and ports. It counts edges per
// element, turns the counts into start offsets, then drops each edge into its slot. The raw edges
// are kept, so it can run again after more have been added.
void DYGR_ROUTE_INFO::finalize() {
    const std::size_t n = m_elements.size();
    std::vector<std::uint32_t> fanout_regular(n, 0), fanout_total(n, 0), fanin_count(n, 0);
    for (const RAW_EDGE& e : m_raw_edges) {
        ++fanout_total[e.from];
        if (e.kind == REGULAR) ++fanout_regular[e.from];
        ++fanin_count[e.to];
    }
    // Running sums give each element a contiguous range: fanout totals 2, 0 and 3 produce begins
    // 0, 2 and 2, and the table ends at 5.
    std::uint32_t out_offset = 0, in_offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DYGR_REQUIRE(fanout_total[i] < EDGE_COUNT_LIMIT && fanin_count[i] < EDGE_COUNT_LIMIT);
        DYGR_ROUTE_ELEMENT& el = m_elements[i];
        el.m_owner = this;
        el.m_fanout_begin = out_offset;
        el.m_fanout_regular = std::uint16_t(fanout_regular[i]);
        el.m_fanout_total = std::uint16_t(fanout_total[i]);
        el.m_fanin_begin = in_offset;
        el.m_fanin_count = std::uint16_t(fanin_count[i]);
        out_offset += fanout_total[i];
        in_offset += fanin_count[i];
    }
    m_edges.assign(m_raw_edges.size(), 0);
    m_edge_types.assign(m_raw_edges.size(), 0);
    m_fanin_edges.assign(m_raw_edges.size(), 0);
    // Fill positions: regular fanouts first, then redundant ones, each in insertion order.
    std::vector<std::uint32_t> out_fill(n), redundant_fill(n), in_fill(n);
    for (std::size_t i = 0; i < n; ++i) {
        out_fill[i] = m_elements[i].m_fanout_begin;
        redundant_fill[i] = m_elements[i].m_fanout_begin + m_elements[i].m_fanout_regular;
        in_fill[i] = m_elements[i].m_fanin_begin;
    }
    // Example: an element with m_fanout_begin 10, two regular edges and one redundant edge has
    // cursors 10 and 12. Edges added as regular, redundant, regular land in slots 10, 12 and 11.
    for (const RAW_EDGE& e : m_raw_edges) {
        // This must be a reference, so that the increment below advances the chosen cursor itself.
        std::uint32_t& slot = e.kind == REGULAR ? out_fill[e.from] : redundant_fill[e.from];
        m_edges[slot] = dygr_gid_of_node(e.to);
        m_edge_types[slot] = e.type;
        ++slot;
        m_fanin_edges[in_fill[e.to]++] = dygr_gid_of_node(e.from);
    }
    m_key_index.clear();
    m_key_index.reserve(n);
    for (const DYGR_ROUTE_ELEMENT& el : m_elements)
        m_key_index.emplace_back(element_key(el.m_element, el.m_x, el.m_y, el.m_z, el.m_index), el.get_gid());
    // get_gid() searches this list by bisection and depends on the order. Sorting also puts equal
    // keys side by side, so the loop below finds duplicates by comparing neighbours.
    std::sort(m_key_index.begin(), m_key_index.end());
    for (std::size_t i = 1; i < m_key_index.size(); ++i)
        DYGR_REQUIRE(m_key_index[i - 1].first != m_key_index[i].first);  // (enum, x, y, z, index) is unique
    // The order must stay the same as in get_block_icd_port_gid, whose bisection uses the same
    // three fields. The gid takes no part in it.
    std::sort(m_block_ports.begin(), m_block_ports.end(), [](const BLOCK_PORT& a, const BLOCK_PORT& b) {
        return std::tie(a.block, a.port_kind, a.name_id) < std::tie(b.block, b.port_kind, b.name_id);
    });
    // One slot per block up to the highest one with a port, plus an end slot. Ports on blocks 0, 0
    // and 2 are counted one place up as 0, 2, 0, 1, and summing gives 0, 2, 2, 3. Block 0 then
    // owns ports 0 to 1, block 1 has an empty range and block 2 owns port 2.
    const std::uint32_t num_blocks = m_block_ports.empty() ? 0 : m_block_ports.back().block + 1;
    m_block_port_begin.assign(std::size_t(num_blocks) + 1, 0);
    for (const BLOCK_PORT& port : m_block_ports) ++m_block_port_begin[port.block + 1];
    for (std::size_t b = 1; b < m_block_port_begin.size(); ++b) m_block_port_begin[b] += m_block_port_begin[b - 1];
    m_finalized = true;
}

void DYGR_ROUTE_INFO::require_finalized() const { DYGR_REQUIRE(m_finalized); }

const DYGR_ROUTE_ELEMENT& DYGR_ROUTE_INFO::element_of(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* element = get_dygr_route_element(gid);
    DYGR_REQUIRE(element != nullptr);
    return *element;
}

// The lists are filled by add_element, so this also works before finalize(). A later add_element
// can move them, so do not hold the reference while building.
const std::vector<unsigned>& DYGR_ROUTE_INFO::gids(DEV_ELEMENT_ENUM element) const {
    static const std::vector<unsigned> none;
    return element < m_gids_by_element.size() ? m_gids_by_element[element] : none;
}

bool DYGR_ROUTE_INFO::is_rowclock_gid(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* element = get_dygr_route_element(gid);
    return element != nullptr &&
           (element->get_element_enum() == DEV_ELEMENT_ROWCLK || element->get_element_enum() == DEV_ELEMENT_SCLKMUX);
}

bool DYGR_ROUTE_INFO::drives_rowclocks(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* element = get_dygr_route_element(gid);
    if (element == nullptr) return false;
    // Regular edges come first in the range, so stopping at m_fanout_regular leaves out rowclocks
    // reached through a purely redundant edge.
    for (int i = 0; i < element->m_fanout_regular; ++i)
        if (is_rowclock_gid(m_edges[element->m_fanout_begin + i])) return true;
    return false;
}

unsigned DYGR_ROUTE_INFO::get_gid(DEV_ELEMENT_ENUM element, int x, int y, int z, int index) const {
    require_finalized();
    // Out-of-range values are answered as not found. Without this test they could alias another
    // key: element 2 with x 4096 packs to the same bits as element 3 with x 0.
    if (!key_fits(element, x, y, z, index)) return DEV_ILLEGAL_GLOBAL_ID;
    const std::uint64_t key = element_key(element, x, y, z, index);
    // Stored gids have bit 31 set, so pairing the key with 0 places the search just before the
    // entry holding that key.
    auto it = std::lower_bound(m_key_index.begin(), m_key_index.end(), std::make_pair(key, 0u));
    return it != m_key_index.end() && it->first == key ? it->second : DEV_ILLEGAL_GLOBAL_ID;
}

unsigned DYGR_ROUTE_INFO::get_node_id(int, unsigned gid) const { return dygr_node_of_gid(gid); }

// Scans regular and redundant fanouts and returns the type of the first match, so with parallel
// edges to one target a regular edge wins over a redundant one. An unknown source gets the same
// answer as a missing edge.
DYGR_GRAPH_TYPE DYGR_ROUTE_INFO::get_top_level_graph_from_edge(unsigned from, unsigned to, int) const {
    const DYGR_ROUTE_ELEMENT* element = get_dygr_route_element(from);
    if (element == nullptr) return DYGR_GRAPH_TYPE_ALL;
    const unsigned target = dygr_gid_of_node(to);
    for (int i = 0; i < element->m_fanout_total; ++i)
        if (m_edges[element->m_fanout_begin + i] == target)
            return DYGR_GRAPH_TYPE(m_edge_types[element->m_fanout_begin + i]);
    return DYGR_GRAPH_TYPE_ALL;
}

unsigned DYGR_ROUTE_INFO::get_block_icd_port_gid(unsigned block, int port_kind, std::string_view name) const {
    require_finalized();
    // NAME_HASH is transparent, so the string_view is looked up without building a std::string.
    auto name_it = m_port_names.find(name);
    if (name_it == m_port_names.end()) return DEV_ILLEGAL_GLOBAL_ID;
    // The table has one entry more than there are blocks: with 3 blocks its size is 4, so block 2
    // passes and block 3 does not. Widening before the addition keeps a 64-bit size_t from
    // wrapping for block 0xFFFFFFFF.
    if (std::size_t(block) + 1 >= m_block_port_begin.size()) return DEV_ILLEGAL_GLOBAL_ID;
    // Only the block's own ports are searched.
    const auto first = m_block_ports.begin() + m_block_port_begin[block];
    const auto last = m_block_ports.begin() + m_block_port_begin[std::size_t(block) + 1];
    const BLOCK_PORT wanted{block, port_kind, name_it->second, 0};
    auto it = std::lower_bound(first, last, wanted,
                               [](const BLOCK_PORT& a, const BLOCK_PORT& b) {
                                   return std::tie(a.block, a.port_kind, a.name_id) <
                                          std::tie(b.block, b.port_kind, b.name_id);
                               });
    // lower_bound stops at the first port not less than the wanted one, which may be a different
    // port. The block needs no check, because the range holds this block's ports alone.
    if (it == last || it->port_kind != port_kind || it->name_id != wanted.name_id)
        return DEV_ILLEGAL_GLOBAL_ID;
    return it->gid;
}

void DYGR_ROUTE_INFO::add_block_type_port(DEV_ELEMENT_ENUM block_type, int port_kind, std::string_view name,
                                          int index) {
    // Negative indexes are refused because get_block_type_port_index uses -1 for no port.
    DYGR_REQUIRE(index >= 0);
    auto it = m_port_names.find(name);
    if (it == m_port_names.end()) it = m_port_names.emplace(std::string(name), int(m_port_names.size())).first;
    // Adding the same type, kind and name again replaces the index. The map is read directly, so
    // no finalize() is needed.
    m_block_type_ports[{int(block_type), port_kind, it->second}] = index;
}

int DYGR_ROUTE_INFO::get_block_type_port_index(DEV_ELEMENT_ENUM block_type, int port_kind,
                                               std::string_view name) const {
    auto name_it = m_port_names.find(name);
    if (name_it == m_port_names.end()) return -1;
    auto it = m_block_type_ports.find({int(block_type), port_kind, name_it->second});
    return it == m_block_type_ports.end() ? -1 : it->second;
}

unsigned DYGR_ROUTE_INFO::get_port_element_gid(DEV_ELEMENT_ENUM element, int x, int y, int port_index) const {
    // A port_index of -1 from get_block_type_port_index can be passed straight in: key_fits
    // rejects it and the result is DEV_ILLEGAL_GLOBAL_ID.
    return get_gid(element, x, y, 0, port_index);
}

void DYGR_ROUTE_INFO::mark_hipi_node(unsigned gid) {
    DYGR_REQUIRE(dygr_node_of_gid(gid) < m_elements.size());
    m_elements[dygr_node_of_gid(gid)].m_hipi_node = true;
}

bool DYGR_ROUTE_INFO::is_hipi_node(unsigned gid) const {
    const DYGR_ROUTE_ELEMENT* element = get_dygr_route_element(gid);
    return element != nullptr && element->m_hipi_node;
}

// ---------------------------------------------------------------- placement graph

void DYGR_CLOCK_REGION_INFO::add_clock_region(int type, DYGR_POINT lo, DYGR_POINT hi, std::vector<unsigned> gids) {
    // Corners are inclusive, so equal corners describe a region of one grid cell.
    DYGR_REQUIRE(lo.x <= hi.x && lo.y <= hi.y);
    std::vector<DYGR_CLOCK_REGION>& list = m_regions[type];
    // The id is the position within the type's own list, so ids start at 0 for each region type.
    list.emplace_back(int(list.size()), lo, hi, std::move(gids));
}

const std::vector<DYGR_CLOCK_REGION>& DYGR_CLOCK_REGION_INFO::get_clock_region_list(int type) const {
    static const std::vector<DYGR_CLOCK_REGION> none;
    auto it = m_regions.find(type);
    return it == m_regions.end() ? none : it->second;
}

DYGR_PLACE_INFO::DYGR_PLACE_INFO(int width, int height) : m_width(width), m_height(height) {
    DYGR_REQUIRE(width >= 0 && height >= 0);
    m_blocks_at.resize(std::size_t(width) * std::size_t(height));
}

// Appends a block and enters it in the lists by type and by grid cell. Its gid is its plain index
// in m_blocks, without bit 31, unlike a routing gid. Several blocks may share a cell, and z is not
// range-checked.
unsigned DYGR_PLACE_INFO::add_block(DEV_ELEMENT_ENUM type, int x, int y, int z, DEV_PHYS_IMPL_ENUM phys) {
    DYGR_REQUIRE(x >= 0 && x < m_width && y >= 0 && y < m_height);
    DYGR_PLACE_BLOCK block;
    block.m_gid = unsigned(m_blocks.size());
    block.m_element = type;
    block.m_x = x;
    block.m_y = y;
    block.m_z = z;
    auto impl = std::find_if(m_phys_impls.begin(), m_phys_impls.end(),
                             [phys](const auto& p) { return p->get_phys_impl_enum() == phys; });
    if (impl == m_phys_impls.end()) {
        m_phys_impls.push_back(std::make_unique<DYGR_BLK_PHYSICAL_IMPLEMENTATION>(phys));
        impl = std::prev(m_phys_impls.end());
    }
    // The pointer stays good when m_phys_impls grows, because the vector moves the unique_ptrs and
    // not the objects they own.
    block.m_phys = impl->get();
    m_blocks.push_back(block);
    m_blocks_by_type[type].push_back(block.m_gid);
    // Cells are stored row by row: on a grid of width 10, (3, 2) is cell 23.
    m_blocks_at[std::size_t(x) + std::size_t(y) * std::size_t(m_width)].push_back(block.m_gid);
    return block.m_gid;
}

unsigned DYGR_PLACE_INFO::add_block_with_ports(DEV_ELEMENT_ENUM type, int x, int y, int z,
                                               std::vector<DYGR_BLK_PORT_INFO> ports) {
    const unsigned block = add_block(type, x, y, z);
    // Kept apart from m_phys_impls, where add_block would find it by its DEV_PHYS_IMPL_NONE enum
    // and share these ports with other blocks. It replaces the shared implementation that
    // add_block has just assigned.
    m_own_phys_impls.push_back(std::make_unique<DYGR_BLK_PHYSICAL_IMPLEMENTATION>(DEV_PHYS_IMPL_NONE, std::move(ports)));
    m_blocks[block].m_phys = m_own_phys_impls.back().get();
    return block;
}

const DYGR_PLACE_BLOCK* DYGR_PLACE_INFO::get_place_block(unsigned block) const {
    // The pointer leads into m_blocks, so adding another block can invalidate it.
    return block < m_blocks.size() ? &m_blocks[block] : nullptr;
}

void DYGR_PLACE_INFO::set_route_element_block(unsigned gid, unsigned block) {
    DYGR_REQUIRE(block < m_blocks.size());
    // Assignment lets a later call replace the block of a gid, whereas the emplace below keeps the
    // first gid of a block. If gids A and B are set on block 5 in that order, both lead to 5 and
    // block 5 answers A.
    m_route_element_blocks[dygr_gid_of_node(gid)] = block;
    m_block_route_elements.emplace(block, dygr_gid_of_node(gid));
}

unsigned DYGR_PLACE_INFO::get_block_route_element(unsigned block) const {
    auto it = m_block_route_elements.find(block);
    return it == m_block_route_elements.end() ? DEV_ILLEGAL_GLOBAL_ID : it->second;
}

const DYGR_PLACE_BLOCK* DYGR_PLACE_INFO::get_route_element_block(unsigned gid) const {
    if (gid == DEV_ILLEGAL_GLOBAL_ID) return nullptr;
    auto it = m_route_element_blocks.find(dygr_gid_of_node(gid));
    return it == m_route_element_blocks.end() ? nullptr : &m_blocks[it->second];
}

const std::vector<unsigned>& DYGR_PLACE_INFO::get_block_gids(DEV_ELEMENT_ENUM type) const {
    static const std::vector<unsigned> none;
    auto it = m_blocks_by_type.find(type);
    return it == m_blocks_by_type.end() ? none : it->second;
}

const std::vector<unsigned>& DYGR_PLACE_INFO::get_block_gids_at(int x, int y) const {
    static const std::vector<unsigned> none;
    // x and y are tested separately because the cell number alone would not show the error: on a
    // grid of width 10, (10, 0) would give cell 10, which is (0, 1).
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) return none;
    return m_blocks_at[std::size_t(x) + std::size_t(y) * std::size_t(m_width)];
}

unsigned DYGR_PLACE_INFO::get_location_index(DEV_ELEMENT_ENUM type, int x, int y, int z) const {
    // Blocks of a cell are listed in creation order, so the earliest match wins.
    for (unsigned block : get_block_gids_at(x, y)) {
        const DYGR_PLACE_BLOCK& b = m_blocks[block];
        if (b.get_element_enum() == type && b.get_z() == z) return block;
    }
    return DEV_ILLEGAL_GLOBAL_ID;
}

int DYGR_PLACE_INFO::get_enclosing_block_index(unsigned location_index) const {
    auto it = m_enclosing_blocks.find(location_index);
    return it == m_enclosing_blocks.end() ? -1 : int(it->second);
}

void DYGR_PLACE_INFO::set_enclosing_block_index(unsigned location_index, unsigned block) {
    DYGR_REQUIRE(location_index < m_blocks.size() && block < m_blocks.size());
    m_enclosing_blocks[location_index] = block;
}

// ---------------------------------------------------------------- process-wide state

static std::unique_ptr<DEV_DEVICE>& current_device() {
    // Held in a function so that it is constructed on first use; the returned reference lets the
    // functions below replace the device.
    static std::unique_ptr<DEV_DEVICE> device;
    return device;
}

static DYGR::MODE& route_info_mode() {
    static DYGR::MODE mode = DYGR::NORMAL;
    return mode;
}

DEV_DEVICE* DMGR_UTILITY::get_current_device() { return current_device().get(); }
void DMGR_UTILITY::set_current_device(std::unique_ptr<DEV_DEVICE> device) {
    // The assignment destroys the previous device, so pointers into its graphs end here. The
    // storage mode and family traits are left alone; reset() restores those as well.
    current_device() = std::move(device);
    cdb_note_atom_placement_change();  // atoms now stand on another device's grid
}
void DMGR_UTILITY::reset() {
    current_device().reset();
    cdb_note_atom_placement_change();
    route_info_mode() = DYGR::NORMAL;
    DEV_FAMILY_MANAGER::reset();
}

DYGR::MODE DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_mode() { return route_info_mode(); }
// Just the setting changes. The list accessors and the UDM offset arrays read the same edge
// tables, so no rebuild is needed.
void DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::MODE mode) { route_info_mode() = mode; }

static std::set<std::pair<int, int>> default_traits() {
    return {{DEV_FAMILY_VESKAR, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING}};
}

// A trait is on when its (family, trait) pair is in the set. Pairs not listed are off, and
// switching off one that is absent changes nothing.
static std::set<std::pair<int, int>>& family_traits() {
    static std::set<std::pair<int, int>> traits = default_traits();
    return traits;
}

bool DEV_FAMILY_MANAGER::test_trait_of(int family, int trait) { return family_traits().count({family, trait}) != 0; }
void DEV_FAMILY_MANAGER::set_trait(int family, int trait, bool on) {
    if (on)
        family_traits().insert({family, trait});
    else
        family_traits().erase({family, trait});
}
// Replaces the whole set, which drops added traits and brings back defaults that had been switched
// off.
void DEV_FAMILY_MANAGER::reset() { family_traits() = default_traits(); }
