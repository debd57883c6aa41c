#pragma once
// The device graphs of the current device: the routing graph (DYGR_ROUTE_INFO,
// elements addressed by gid), the placement graph (DYGR_PLACE_INFO, placement
// blocks addressed by block index, with the clock-region boxes of the device),
// the die that holds both, the device, and the process-wide current device.
//
// Gids. A routing element's gid is its element number with bit 31 set. Every
// lookup here accepts the element number in either form (bit 31 set or clear) and
// every gid handed out (element gids, gid lists, block ports, fanin and fanout
// edges) carries bit 31. Only the route graph's node numbering uses the low 31
// bits (dygr_node_of_gid); a node number becomes a gid again with dygr_gid_of_node.
//
// Storage. Elements live in one vector; after finalize() their fanins and fanouts
// live in two flat edge tables (fanouts: regular edges first, then the purely
// redundant ones), which both storage modes read: mode 0 through the element's
// list accessors, mode 1 (UDM) through its offset arrays. Building is append-only:
// add elements and edges, then finalize() once before any query. The fanin and
// fanout iterators are in h/dygr_route_graph_sys.h (included at the end).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clk_block_db.h"
#include "element_enums.h"

inline constexpr unsigned DEV_ILLEGAL_GLOBAL_ID = 0xFFFFFFFFu;
inline constexpr unsigned DYGR_GID_BIT = 0x80000000u;
inline constexpr unsigned dygr_node_of_gid(unsigned gid) { return gid & 0x7FFFFFFFu; }
inline constexpr unsigned dygr_gid_of_node(unsigned node) { return node | DYGR_GID_BIT; }

class DYGR_ROUTE_INFO;
class DYGR_ROUTE_GRAPH;
namespace DYGR_DETAIL {
class ROUTE_FANIN_GID_ITER;
class ROUTE_FANOUT_GID_ITER;
}  // namespace DYGR_DETAIL

namespace DYGR {
// Storage mode of the route graph, answered by the route-info singleton manager.
enum MODE : int { NORMAL = 0, UDM = 1 };
}  // namespace DYGR

// UDM offset array of one element's fanins or fanouts. The first word counts the
// edges: low 16 bits the regular ones, high 16 bits those including the purely
// redundant ones. The rest locates the edges in the route info's edge table.
struct UDM_OFFSET_ARRAY_AND_TOP_PATH_ID {
    std::uint32_t counts = 0;
    std::uint32_t top_path_id = 0;
    const std::uint32_t* edges = nullptr;
    std::uint64_t reserved[2] = {0, 0};
};
static_assert(sizeof(UDM_OFFSET_ARRAY_AND_TOP_PATH_ID) == 32, "the offset array is 32 bytes");

namespace DYGR {
// Follows the edges of one UDM offset array.
class UDM_TEMPLATE_GRAPH_ITER {
public:
    explicit UDM_TEMPLATE_GRAPH_ITER(const UDM_OFFSET_ARRAY_AND_TOP_PATH_ID& array) : m_array(&array) {}
    // The gid of edge `index` (bit 31 set); an index outside the counted edges is an internal error.
    unsigned follow_to_node_id(int index) const;

private:
    const UDM_OFFSET_ARRAY_AND_TOP_PATH_ID* m_array;
};
}  // namespace DYGR

// What the route graph calls a node: its number and its element kind.
struct DYGR_ROUTE_NODE {
    unsigned node_id;
    DEV_ELEMENT_ENUM element_enum;
    DEV_ELEMENT_ENUM get_element_enum() const { return element_enum; }
    unsigned get_node_id() const { return node_id; }
};

// One routing element.
class DYGR_ROUTE_ELEMENT {
public:
    unsigned get_gid() const { return dygr_gid_of_node(m_node); }
    DEV_ELEMENT_ENUM get_element_enum() const { return m_element; }
    int get_x() const { return m_x; }
    int get_y() const { return m_y; }
    int get_z() const { return m_z; }
    int get_index() const { return m_index; }
    int get_length() const { return m_length; }
    DYGR_ROUTE_NODE get_route_node() const { return {m_node, m_element}; }
    // The element's only edge is a virtual one (a placeholder driver).
    bool has_only_virtual_edge() const { return m_only_virtual_edge; }

    // Mode-0 lists. Entries carry bit 31; mask with 0x7fffffff for the element number.
    int get_fanin_size() const { return m_fanin_count; }
    unsigned get_fanin(int i) const;
    int get_fanout_size() const { return m_fanout_regular; }
    int get_fanout_size_incl_purely_redundant_edges() const { return m_fanout_total; }
    unsigned get_fanout_incl_purely_redundant_edges(int i) const;

    // Mode-1 offset arrays.
    UDM_OFFSET_ARRAY_AND_TOP_PATH_ID get_udm_input_offset_array() const;
    UDM_OFFSET_ARRAY_AND_TOP_PATH_ID get_udm_offset_array() const;

private:
    friend class DYGR_ROUTE_INFO;
    const DYGR_ROUTE_INFO* m_owner = nullptr;
    unsigned m_node = 0;
    DEV_ELEMENT_ENUM m_element = DEV_ELEMENT_NONE;
    short m_x = 0, m_y = 0, m_z = 0, m_index = 0, m_length = 1;
    bool m_only_virtual_edge = false;
    bool m_hipi_node = false;
    std::uint16_t m_fanin_count = 0, m_fanout_regular = 0, m_fanout_total = 0;
    std::uint32_t m_fanin_begin = 0, m_fanout_begin = 0;
};
using DYGR_ROUTE_ELEMENT_INTERNAL = DYGR_ROUTE_ELEMENT;

// The routing graph of one die.
class DYGR_ROUTE_INFO {
public:
    DYGR_ROUTE_INFO() = default;
    DYGR_ROUTE_INFO(const DYGR_ROUTE_INFO&) = delete;
    DYGR_ROUTE_INFO& operator=(const DYGR_ROUTE_INFO&) = delete;

    // Building. Coordinates must fit the key: 0 <= x, y, z < 4096, 0 <= index < 65536.
    unsigned add_element(DEV_ELEMENT_ENUM element, int x, int y, int z, int index, int length = 1);
    enum EDGE_KIND { REGULAR, PURELY_REDUNDANT };
    void add_edge(unsigned from, unsigned to, EDGE_KIND kind = REGULAR, DYGR_GRAPH_TYPE type = DYGR_GRAPH_TYPE_CLOCK);
    void set_only_virtual_edge(unsigned gid);
    // Named port of a placement block (by block index), resolved to a routing element.
    void add_block_port(unsigned block, int port_kind, std::string_view name, unsigned gid);
    void finalize();
    bool is_finalized() const { return m_finalized; }

    // Queries (after finalize()).
    std::size_t get_num_elements() const { return m_elements.size(); }
    std::size_t get_num_edges() const { return m_edges.size(); }
    // The element of a gid, or null for an unknown gid.
    const DYGR_ROUTE_ELEMENT* get_dygr_route_element(unsigned gid) const {
        if (!m_finalized) require_finalized();
        const unsigned node = dygr_node_of_gid(gid);
        if (gid == DEV_ILLEGAL_GLOBAL_ID || node >= m_elements.size()) return nullptr;
        return &m_elements[node];
    }
    // Every gid of one element kind, in creation order.
    const std::vector<unsigned>& gids(DEV_ELEMENT_ENUM element) const;
    // Whether a gid is a rowclock: an element 311 or "SCLKMUX_RE"; false for an unknown gid.
    bool is_rowclock_gid(unsigned gid) const;
    // Whether some fanout of the gid is a rowclock (a spine tap, a clock gate's output):
    // where a clock tree grown from a gate output stops; false for an unknown gid.
    bool drives_rowclocks(unsigned gid) const;
    // The gid of (element, x, y, z, index), or DEV_ILLEGAL_GLOBAL_ID.
    unsigned get_gid(DEV_ELEMENT_ENUM element, int x, int y, int z, int index) const;
    unsigned get_global_id(unsigned node) const { return dygr_gid_of_node(node); }
    unsigned get_node_id(int graph_type, unsigned gid) const;
    // Graph type of the edge from -> to; DYGR_GRAPH_TYPE_ALL when there is no such edge.
    DYGR_GRAPH_TYPE get_top_level_graph_from_edge(unsigned from, unsigned to, int level) const;
    // The gid of a block's named port of that kind, or DEV_ILLEGAL_GLOBAL_ID.
    unsigned get_block_icd_port_gid(unsigned block, int port_kind, std::string_view name) const;

    // ---- Ports of a block type and the hipi test ----
    // The index a block type gives its named port of a kind (the same in every block
    // of the type), -1 when it has none; and the element of a kind at (x, y) that a
    // port index resolves to (per-location port elements sit at z 0).
    void add_block_type_port(DEV_ELEMENT_ENUM block_type, int port_kind, std::string_view name, int index);
    int get_block_type_port_index(DEV_ELEMENT_ENUM block_type, int port_kind, std::string_view name) const;
    unsigned get_port_element_gid(DEV_ELEMENT_ENUM element, int x, int y, int port_index) const;
    // The route graph's own hipi test: true for the elements marked as hipi nodes.
    void mark_hipi_node(unsigned gid);
    bool is_hipi_node(unsigned gid) const;

    // Fanin and fanout gids of an element, regular edges only (h/dygr_route_graph_sys.h).
    DYGR_DETAIL::ROUTE_FANIN_GID_ITER begin_fanin_gids(unsigned gid) const;
    DYGR_DETAIL::ROUTE_FANIN_GID_ITER end_fanin_gids(unsigned gid) const;
    DYGR_DETAIL::ROUTE_FANOUT_GID_ITER begin_fanout_gids(unsigned gid) const;
    DYGR_DETAIL::ROUTE_FANOUT_GID_ITER end_fanout_gids(unsigned gid) const;
    DYGR_ROUTE_GRAPH get_route_graph(bool include_purely_redundant_edges = false) const;

private:
    friend class DYGR_ROUTE_ELEMENT;
    struct RAW_EDGE {
        std::uint32_t from, to;
        std::uint8_t kind, type;
    };
    struct BLOCK_PORT {
        std::uint32_t block;
        int port_kind;
        int name_id;
        unsigned gid;
    };
    struct NAME_HASH {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    const DYGR_ROUTE_ELEMENT& element_of(unsigned gid) const;  // internal error when unknown
    void require_finalized() const;  // internal error unless finalized

    std::vector<DYGR_ROUTE_ELEMENT> m_elements;
    std::vector<RAW_EDGE> m_raw_edges;
    std::vector<std::uint32_t> m_edges;          // fanout gids per element, regular first
    std::vector<std::uint8_t> m_edge_types;      // graph type per fanout edge
    std::vector<std::uint32_t> m_fanin_edges;    // fanin gids per element
    std::vector<std::vector<unsigned>> m_gids_by_element;
    std::vector<std::pair<std::uint64_t, unsigned>> m_key_index;  // sorted (key, gid)
    std::unordered_map<std::string, int, NAME_HASH, std::equal_to<>> m_port_names;
    std::vector<BLOCK_PORT> m_block_ports;       // sorted by (block, kind, name) after finalize
    std::vector<std::uint32_t> m_block_port_begin;  // block -> its first port in m_block_ports (one past the last block too)
    std::map<std::tuple<int, int, int>, int> m_block_type_ports;  // (block type, kind, name) -> port index
    bool m_finalized = false;
};

// A point of the placement grid.
struct DYGR_POINT {
    int x = 0, y = 0;
    int get_x() const { return x; }
    int get_y() const { return y; }
    bool operator==(const DYGR_POINT&) const = default;
};

// One port of a physical implementation: its port enum (a netlist port type) and
// the routing gids that are valid for it, in order.
class DYGR_BLK_PORT_INFO {
public:
    DYGR_BLK_PORT_INFO(int port_enum, std::vector<unsigned> gids) : m_port_enum(port_enum), m_gids(std::move(gids)) {}
    int get_port_enum() const { return m_port_enum; }
    std::vector<unsigned>::const_iterator begin_valid_gids() const { return m_gids.begin(); }
    std::vector<unsigned>::const_iterator end_valid_gids() const { return m_gids.end(); }

private:
    int m_port_enum;
    std::vector<unsigned> m_gids;
};

// Physical implementation of placement blocks. Blocks of an implementation
// enum share one; a block with ports of its own has its own.
class DYGR_BLK_PHYSICAL_IMPLEMENTATION {
public:
    explicit DYGR_BLK_PHYSICAL_IMPLEMENTATION(DEV_PHYS_IMPL_ENUM e, std::vector<DYGR_BLK_PORT_INFO> ports = {})
        : m_enum(e), m_ports(std::move(ports)) {}
    DEV_PHYS_IMPL_ENUM get_phys_impl_enum() const { return m_enum; }
    // The port of a port enum, null when the implementation has none.
    const DYGR_BLK_PORT_INFO* get_port_info_by_enum(int port_enum) const {
        for (const DYGR_BLK_PORT_INFO& port : m_ports)
            if (port.get_port_enum() == port_enum) return &port;
        return nullptr;
    }

private:
    DEV_PHYS_IMPL_ENUM m_enum;
    std::vector<DYGR_BLK_PORT_INFO> m_ports;
};

// One placement block (a site of the grid).
class DYGR_PLACE_BLOCK {
public:
    unsigned get_gid() const { return m_gid; }
    DEV_ELEMENT_ENUM get_element_enum() const { return m_element; }
    int get_x() const { return m_x; }
    int get_y() const { return m_y; }
    int get_z() const { return m_z; }
    const DYGR_BLK_PHYSICAL_IMPLEMENTATION* get_physical_implementation() const { return m_phys; }

private:
    friend class DYGR_PLACE_INFO;
    unsigned m_gid = 0;
    DEV_ELEMENT_ENUM m_element = DEV_ELEMENT_NONE;
    int m_x = 0, m_y = 0, m_z = 0;
    const DYGR_BLK_PHYSICAL_IMPLEMENTATION* m_phys = nullptr;
};

// One clock region of the device: an inclusive box and its routing gids (for
// rowclock regions the rowclocks, for sector regions the spine taps).
class DYGR_CLOCK_REGION {
public:
    DYGR_CLOCK_REGION(int id, DYGR_POINT lo, DYGR_POINT hi, std::vector<unsigned> gids)
        : m_id(id), m_lo(lo), m_hi(hi), m_gids(std::move(gids)) {}
    int get_id() const { return m_id; }
    DYGR_POINT get_lower_left_corner() const { return m_lo; }
    DYGR_POINT get_upper_right_corner() const { return m_hi; }
    const std::vector<unsigned>& get_routing_gids() const { return m_gids; }

private:
    int m_id;
    DYGR_POINT m_lo, m_hi;
    std::vector<unsigned> m_gids;
};

// The clock regions of a device, per region type.
class DYGR_CLOCK_REGION_INFO {
public:
    void add_clock_region(int type, DYGR_POINT lo, DYGR_POINT hi, std::vector<unsigned> gids);
    // Regions of one type in the order they were added (empty for an unknown type).
    const std::vector<DYGR_CLOCK_REGION>& get_clock_region_list(int type) const;

private:
    std::unordered_map<int, std::vector<DYGR_CLOCK_REGION>> m_regions;
};

// The placement graph of one die: grid size and placement blocks. A block index
// (below 0x80000000) is what an atom's location index names for an ordinary placement.
class DYGR_PLACE_INFO {
public:
    DYGR_PLACE_INFO(int width, int height);
    DYGR_PLACE_INFO(const DYGR_PLACE_INFO&) = delete;
    DYGR_PLACE_INFO& operator=(const DYGR_PLACE_INFO&) = delete;

    int get_width() const { return m_width; }
    int get_height() const { return m_height; }
    unsigned add_block(DEV_ELEMENT_ENUM type, int x, int y, int z, DEV_PHYS_IMPL_ENUM phys = DEV_PHYS_IMPL_NONE);
    // A block whose physical implementation is its own, carrying these ports.
    unsigned add_block_with_ports(DEV_ELEMENT_ENUM type, int x, int y, int z, std::vector<DYGR_BLK_PORT_INFO> ports);
    std::size_t get_num_blocks() const { return m_blocks.size(); }
    // The block of an index, or null.
    const DYGR_PLACE_BLOCK* get_place_block(unsigned block) const;
    // Block indexes of one type in creation order.
    const std::vector<unsigned>& get_block_gids(DEV_ELEMENT_ENUM type) const;
    // Block indexes at a location (empty off the grid).
    const std::vector<unsigned>& get_block_gids_at(int x, int y) const;
    // The location index of the first block of the type at (x, y, z);
    // DEV_ILLEGAL_GLOBAL_ID when there is none.
    unsigned get_location_index(DEV_ELEMENT_ENUM type, int x, int y, int z) const;
    // The block enclosing the site a location index names, or -1 when the site is a
    // block of its own (every site of the builder's devices).
    int get_enclosing_block_index(unsigned location_index) const;
    void set_enclosing_block_index(unsigned location_index, unsigned block);
    DYGR_CLOCK_REGION_INFO& get_clock_region_info() { return m_clock_regions; }
    const DYGR_CLOCK_REGION_INFO& get_clock_region_info() const { return m_clock_regions; }

    // ---- Sublocations ----
    // The place block a routing element (a hipi site) stands on; null when none.
    void set_route_element_block(unsigned gid, unsigned block);
    const DYGR_PLACE_BLOCK* get_route_element_block(unsigned gid) const;
    // The other way: the first routing element set to stand on a block; DEV_ILLEGAL_GLOBAL_ID when none.
    unsigned get_block_route_element(unsigned block) const;
    // The sublocation kinds of one half-ALE slot of a LAB, which the LAB library
    // repeats for every slot (host/lblk_lab.h); empty: its default layout.
    const std::vector<int>& get_lab_sublocation_pattern() const { return m_lab_sublocation_pattern; }
    void set_lab_sublocation_pattern(std::vector<int> kinds) { m_lab_sublocation_pattern = std::move(kinds); }

private:
    int m_width, m_height;
    std::vector<DYGR_PLACE_BLOCK> m_blocks;
    std::unordered_map<int, std::vector<unsigned>> m_blocks_by_type;
    std::vector<std::vector<unsigned>> m_blocks_at;
    std::unordered_map<unsigned, unsigned> m_enclosing_blocks;
    std::vector<std::unique_ptr<DYGR_BLK_PHYSICAL_IMPLEMENTATION>> m_phys_impls;      // shared, one per enum
    std::vector<std::unique_ptr<DYGR_BLK_PHYSICAL_IMPLEMENTATION>> m_own_phys_impls;  // one per block with ports
    DYGR_CLOCK_REGION_INFO m_clock_regions;
    std::unordered_map<unsigned, unsigned> m_route_element_blocks;  // gid -> block index
    std::unordered_map<unsigned, unsigned> m_block_route_elements;  // block index -> its first gid
    std::vector<int> m_lab_sublocation_pattern;
};

// Device-graph information of one die.
class DYGR_DIE_INFO {
public:
    DYGR_DIE_INFO(int width, int height) : m_place_info(width, height) {}
    DYGR_ROUTE_INFO* get_route_info() { return &m_route_info; }
    const DYGR_ROUTE_INFO* get_route_info() const { return &m_route_info; }
    DYGR_PLACE_INFO* get_place_info() { return &m_place_info; }
    const DYGR_PLACE_INFO* get_place_info() const { return &m_place_info; }

private:
    DYGR_ROUTE_INFO m_route_info;
    DYGR_PLACE_INFO m_place_info;
};

// The device's die.
class DEV_DIE_INFO {
public:
    DEV_DIE_INFO(int width, int height) : m_dygr(width, height) {}
    DYGR_DIE_INFO* get_dygr_die_info() { return &m_dygr; }
    const DYGR_DIE_INFO* get_dygr_die_info() const { return &m_dygr; }

private:
    DYGR_DIE_INFO m_dygr;
};

struct DEV_BASIC_INFO {
    DEV_FAMILY_ENUM family = DEV_FAMILY_NONE;
    DEV_FAMILY_ENUM get_family_enum() const { return family; }
};

// A device: its family, its (single) die and its clock block database.
class DEV_DEVICE {
public:
    DEV_DEVICE(DEV_FAMILY_ENUM family, int width, int height) : m_basic_info{family}, m_die(width, height) {}
    const DEV_BASIC_INFO& get_basic_info() const { return m_basic_info; }
    DEV_FAMILY_ENUM get_family_enum() const { return m_basic_info.family; }
    DEV_DIE_INFO* get_die_info() { return &m_die; }
    const DEV_DIE_INFO* get_die_info() const { return &m_die; }
    CLK::BLOCK_DB& get_clock_block_db() { return m_clock_block_db; }
    const CLK::BLOCK_DB& get_clock_block_db() const { return m_clock_block_db; }

private:
    DEV_BASIC_INFO m_basic_info;
    DEV_DIE_INFO m_die;
    CLK::BLOCK_DB m_clock_block_db;
};

// The process-wide current device.
class DMGR_UTILITY {
public:
    static DEV_DEVICE* get_current_device();
    // Makes `device` the current device (owned from now on); null clears it.
    static void set_current_device(std::unique_ptr<DEV_DEVICE> device);
    // Test reset: no current device, storage mode 0, default family traits.
    static void reset();
};

// Family traits. Defaults: family 51 has Veskar-style clocking (trait 219).
class DEV_FAMILY_MANAGER {
public:
    static bool test_trait_of(int family, int trait);
    static void set_trait(int family, int trait, bool on);
    static void reset();  // back to the defaults
};

template <class T>
class DYGR_SINGLETON_MANAGER;

// The route-info singleton manager answers the storage mode.
template <>
class DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO> {
public:
    static DYGR::MODE get_mode();
    static bool get_is_udm_mode() { return get_mode() == DYGR::UDM; }
    static void set_mode(DYGR::MODE mode);  // tests and builders; any value is stored
};

#include "dygr_route_graph_sys.h"
