// Header kind: exported API.
#pragma once
// Clock-region placement counter ("LCHIP_CRC"): for every rowclock region of the
// device, how many rowclocks the global signals of the LABs placed there need,
// against the region's capacity. A LAB's signals arrive as its data clock ids (one
// entry per data use, two for a duplicated fanout) and its dedicated (clock id,
// partition id) pairs; a family rule turns them into rowclock needs.
//
// Each region keeps one usage entry per clock id. A legality check or a commit
// touches only the entries of the LAB's own clocks: the rule works on a sparse
// overlay of the region's table (scratch owned by the counter, sized once), and the
// region's stored count moves by the change in need of those clocks. The count
// therefore always equals the full formula get_rowclk_count() of the table.
//
// A value type: copies are independent. A moved-from counter keeps its settings but
// no regions, clocks or usage, so every location is outside and nothing is counted.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cut_clock_region_lookup.h"
#include "element_enums.h"
#include "lchip_export.h"
#include "ztl_dense_hash_sys.h"
#include "ztl_small_vector_sys.h"

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class CDB_ATOM_ITERM;
class CDB_ATOM_OTERM;
class DYGR_ROUTE_INFO;
class DYGR_PLACE_INFO;
class CDB_RE_ROUTING;
class LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE;
struct LCHIP_CRC_TEST_ACCESS;
struct LCHIP_CRC_SUMMARY_COUNTING;

// Process-wide counter settings, read from configuration once per process.
struct LCHIP_CRC_INI {
    bool lchip_disable_rowclk_count_for_hipi_pmux_splitting = false;
    bool lchip_support_for_bbic = true;
    bool lchip_rowclock_counter_debug = false;
    bool lchip_dump_rowclock_connectivity = false;
    int lchip_dump_rowclock_region_capacity_below = 6;
    bool lchip_print_global_signal_summary_over_atom_distribution = false;
    bool lchip_crc_print_atom_netlist_verbose = false;
    bool lchip_dump_rowclock_files_on_init = false;
    bool lchip_treat_6lut_as_fanout_one = false;
    bool lchip_allow_two_lab_lines_for_edge_labs = false;
    int lchip_rowclock_region_max_capacity = 100;
    int lchip_max_leim_fanout_per_lab_line = 5;
};
extern LCHIP_CRC_INI l_lchip_crc_ini;

// Fills l_lchip_crc_ini and the printable settings rows on the first call.
void lchip_crc_load_ini();

// One printable settings row: name, description, value text.
struct LCHIP_CRC_SETTING_ROW {
    std::string name;
    std::string description;
    std::string value;
};
const std::vector<LCHIP_CRC_SETTING_ROW>& lchip_crc_settings_rows();

class LCHIP_EXPORT LCHIP_CLOCK_REGION_PLACEMENT_COUNTER {
public:
    static constexpr int INVALID_TIEOFF_ID = -1;

    enum GLOBAL_SIGNAL_TYPE_ENUM { DEDICATED = 0, DATA = 1, NONE = 2 };
    enum LEIM_HIPI_WORKAROUND_MODE {
        OFF = 0,
        COUNT_HIPI_SIGNALS_IN_SINK = 1,
        COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK = 2
    };

    using DATA_CLOCK_IDS = ZTL_SMALL_VECTOR<int>;
    using DEDICATED_CLOCK_IDS = ZTL_SMALL_VECTOR<std::pair<int, int>>;

    // One clock's entry in a region: the number of LABs in which it needs one
    // rowclock, and the number in which it needs two.
    struct CLOCK_ID_COUNT_INFO {
        int16_t num_usage_of_1_rowclk = 0;
        int16_t num_usage_of_2_rowclk = 0;
    };

    // One usage table of a region: an entry per clock id and, when partitions are
    // tracked, per clock a map from partition id to its live dedicated uses.
    struct CLOCK_IDS_USAGE {
        std::vector<CLOCK_ID_COUNT_INFO> clock_ids_rowclk_usage;
        std::vector<ZTL::DENSE_HASH_MAP<int, int>> partition_counts;
        bool track_partitions = false;

        // Rowclocks a clock with these two counters costs, partitions aside.
        static int rowclk_need(int num_usage_of_1, int num_usage_of_2) {
            return num_usage_of_2 >= 1 ? 2 : (num_usage_of_1 > 0 ? 1 : 0);
        }
        int get_rowclk_count() const;
        int get_rowclk_count_of_clock(int clock_id) const;
    };

    struct CLOCK_REGION_PLACEMENT_COUNT {
        CLOCK_IDS_USAGE all_usage;
        CLOCK_IDS_USAGE locked_usage;
        int capacity = 0;
        int count = 0;
    };

    // Sparse changes to one usage table: the new values of the clocks and
    // partition entries a rule touched, the table itself untouched. Stamps make
    // starting a new overlay O(1); all storage is kept between uses.
    class USAGE_DELTA {
    public:
        struct CLOCK_USE {
            int clock;
            int data_count;
            bool dedicated;
        };
        struct PARTITION_ENTRY {
            int clock;
            int partition;
            int before;  // -1 when the table has no entry
            int now;
        };

        void size_for(int num_clocks);  // grows the stamps once, so begin() never allocates
        void begin(const CLOCK_IDS_USAGE& base);
        int num_clocks() const { return m_num_clocks; }
        bool track_partitions() const { return m_base->track_partitions; }
        int usage_of_1(int clock) const;
        int usage_of_2(int clock) const;
        void set_usage(int clock, int usage_of_1, int usage_of_2);
        // Partition value, -1 when the entry does not exist.
        int partition_value(int clock, int partition) const;
        void set_partition_value(int clock, int partition, int value);
        // Change of get_rowclk_count() of the table once the overlay is applied.
        int count_change() const;
        void apply_to(CLOCK_IDS_USAGE& table) const;
        std::vector<CLOCK_USE>& clock_uses() { return m_uses; }
        // The clocks whose usage the overlay changed, in the order they were first changed.
        const std::vector<int>& touched_clocks() const { return m_touched; }

    private:
        const CLOCK_IDS_USAGE* m_base = nullptr;
        int m_num_clocks = 0;
        uint32_t m_epoch = 0;
        std::vector<uint32_t> m_stamp;
        std::vector<int> m_usage_of_1;
        std::vector<int> m_usage_of_2;
        std::vector<int> m_touched;
        std::vector<PARTITION_ENTRY> m_partitions;
        std::vector<CLOCK_USE> m_uses;
    };

    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER();
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& other);
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&& other) noexcept;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& operator=(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& other);
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& operator=(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&& other) noexcept;
    ~LCHIP_CLOCK_REGION_PLACEMENT_COUNTER();

    void set_debug(bool on);
    bool frozen() const;
    int get_num_global_signals() const;
    bool has_precounted_atoms_for_bbic() const;

    // Numbering of global signals and clock ids of atoms.
    void init(CDB_ATOM_NETLIST* netlist, DEV_FAMILY_ENUM family, LEIM_HIPI_WORKAROUND_MODE mode);
    // Appends the atom's clock ids. A null atom is an internal error; a global input
    // whose source init never numbered throws std::bad_optional_access.
    void calculate_clock_ids_for_atom(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated, const CDB_ATOM_NODE* atom,
                                      bool verbose) const;
    std::optional<int> get_global_signal_id_for_oterm(const CDB_ATOM_OTERM* oterm) const;
    const CDB_ATOM_OTERM* get_global_oterm_for_signal_id(int id) const;
    std::pair<GLOBAL_SIGNAL_TYPE_ENUM, int> get_global_signal_id_for_iterm(const CDB_ATOM_ITERM* iterm) const;
    std::vector<const CDB_ATOM_OTERM*> get_global_oterms(int region) const;
    bool is_atom_precounted_for_bbic(const CDB_ATOM_NODE* atom) const;

    // Region set-up and freeze.
    void set_clock_region_mapping(const CUT_DEV_CLOCK_REGION_LOOKUP& lookup);
    void set_clock_region_capacity(int capacity, short region, bool exact);
    void set_edge_labs(const std::vector<bool>& edge_labs, int width);
    void freeze();

    // Legality.
    bool can_commit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                    int* capacity, bool report) const;
    bool can_commit(const DATA_CLOCK_IDS& old_data, const DEDICATED_CLOCK_IDS& old_dedicated,
                    const DATA_CLOCK_IDS& new_data, const DEDICATED_CLOCK_IDS& new_dedicated, int x, int y,
                    int* count, int* capacity) const;
    bool can_commit(const std::vector<DATA_CLOCK_IDS>& remove_ll_leim_clock_ids,
                    const std::vector<DEDICATED_CLOCK_IDS>& remove_dedicated_clock_ids,
                    const std::vector<DATA_CLOCK_IDS>& add_ll_leim_clock_ids,
                    const std::vector<DEDICATED_CLOCK_IDS>& add_dedicated_clock_ids,
                    const std::vector<bool>& is_edge_lab, int region) const;

    // Recording.
    bool commit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                int* capacity, bool lock, bool report);
    void uncommit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                  int* capacity, bool lock);
    void uncommit_all();
    int reserve_capacity(int x, int y);
    void reserve_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info);
    void restore_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info);

    // Queries.
    int get_count(int x, int y) const;
    int get_capacity(int x, int y) const;
    std::pair<int, int> get_count_and_capacity(int x, int y) const;
    std::pair<int, int> get_count_and_capacity(short region) const;
    int get_locked_count(int x, int y) const;
    bool is_clock_locked(int x, int y, int clock) const;
    bool is_region_legal(int region) const;
    bool is_edge_lab(int x, int y) const;
    int get_signal_count_in_rowclock_region(int region, int clock) const;
    std::vector<int> get_signal_counts_in_rowclock_region(int region) const;
    void get_signal_counts_in_rowclock_region(int region, std::vector<int>& out) const;

    // Dumps and prints.
    void dump_placement_to_file(const std::string& path, bool all_regions) const;
    void dump_atom_netlist_to_file(const std::string& path) const;
    void print_settings() const;
    void print_clock_region_placement(int x, int y) const;
    void print_clock_region_placement(int region_id) const;
    void print_clock_region_usage_summary() const;
    void print_global_signal_summary() const;
    void print_global_signal_summary_over_atom_distribution() const;
    void print_atom_netlist_verbose() const;

    // ---- Edge LABs, pre-counting, simple counting, hints and rowclock locations ----
    // (sources: lchip_clock_region_placement_counter_edge_labs.cpp, _precount.cpp, _simple.cpp)

    // One bit per location (x + y * nx): an edge LAB. Kept for the process per device.
    static std::vector<bool> determine_edge_labs(const DYGR_PLACE_INFO* place_info, const DYGR_ROUTE_INFO* route_info,
                                                 DEV_FAMILY_ENUM family, bool use_cache, bool dump);

    // Locked usage of routing the placer cannot move: preserved partitions' routing
    // and global clocks routed to hipi P-muxes.
    void initialize_rowclock_count_for_hidden_atoms(CDB_ATOM_NETLIST* netlist, bool reserve_duplicate);
    void initialize_rowclock_count_for_hipi_pmux();

    // Simple counting: one rowclock per clock used in a region, however many uses.
    using SIMPLE_DATA_ENTRY = std::pair<short, std::reference_wrapper<const DATA_CLOCK_IDS>>;
    using SIMPLE_DEDICATED_ENTRY = std::pair<short, std::reference_wrapper<const DEDICATED_CLOCK_IDS>>;
    void commit_simple_counting(const DATA_CLOCK_IDS& ids, int x, int y, int* count, int* capacity);
    void commit_simple_counting(const DEDICATED_CLOCK_IDS& ids, int x, int y, int* count, int* capacity);
    void uncommit_simple_counting(const DATA_CLOCK_IDS& ids, int x, int y, int* count, int* capacity);
    void uncommit_simple_counting(const DEDICATED_CLOCK_IDS& ids, int x, int y, int* count, int* capacity);
    bool can_commit_simple_counting(const std::vector<SIMPLE_DATA_ENTRY>& commit_data,
                                    const std::vector<SIMPLE_DATA_ENTRY>& uncommit_data,
                                    const std::vector<SIMPLE_DEDICATED_ENTRY>& commit_dedicated,
                                    const std::vector<SIMPLE_DEDICATED_ENTRY>& uncommit_dedicated,
                                    ZTL_SMALL_VECTOR<short>& affected_regions,
                                    std::vector<std::vector<int>>& old_signal_usages_in_affected_regions,
                                    std::vector<std::vector<int>>& new_signal_usages_in_affected_regions) const;
    // Regions in which a LAB's signals fit, fewest added rowclocks first.
    void get_rowclock_region_placement_hints(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated,
                                             std::vector<short>& regions) const;
    // Low corner of a routing gid's region; (-1, -1) for no gid or no region.
    std::pair<int, int> get_rowclock_location_of_gid(unsigned gid, const DYGR_ROUTE_INFO* route_info) const;
    // (x, y, rowclock gid) of a routed global input; (-1, -1, 0xFFFFFFFF) when it has none.
    std::tuple<int, int, unsigned> get_rowclock_location_of_routed_global_iterm(const CDB_ATOM_ITERM* iterm,
                                                                                const CDB_RE_ROUTING& routing,
                                                                                const DYGR_ROUTE_INFO* route_info,
                                                                                bool unused) const;
    // ---- end of edge LABs, pre-counting, simple counting ----

private:
    friend struct LCHIP_CRC_TEST_ACCESS;
    friend struct LCHIP_CRC_SUMMARY_COUNTING;
struct LCHIP_CRC_SUMMARY_COUNTING;

    void add_global_signal(const CDB_ATOM_OTERM* source);
    void record_partitions_of_ram_inputs();
    void append_clock_ids_of_terms(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated, const CDB_ATOM_NODE* atom,
                                   bool verbose) const;
    bool add_clock_ids(CLOCK_REGION_PLACEMENT_COUNT& region, const DATA_CLOCK_IDS& data,
                       const DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab, bool lock) const;
    void remove_clock_ids(CLOCK_REGION_PLACEMENT_COUNT& region, const DATA_CLOCK_IDS& data,
                          const DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab, bool lock) const;
    void reserve_emulation_clocks();
    short region_id_of(int x, int y) const;
    bool edge_lab_flag(int x, int y) const;
    size_t region_record_index(int region) const;  // internal error outside the table
    const CLOCK_REGION_PLACEMENT_COUNT& region_record(int region) const;
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule() const;
    CLOCK_REGION_PLACEMENT_COUNT& get_clock_region(int x, int y);
    const CLOCK_REGION_PLACEMENT_COUNT& get_clock_region(int x, int y) const;
    void print_clock_region_placement(const CLOCK_REGION_PLACEMENT_COUNT& record, int region_id) const;
    void log_lists(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated) const;
    void rebuild_location_keys();

    bool m_frozen = false;
    bool m_debug = false;
    CDB_ATOM_NETLIST* m_netlist = nullptr;
    CUT_DEV_CLOCK_REGION_LOOKUP m_location_to_clock_region;
    std::vector<CLOCK_REGION_PLACEMENT_COUNT> m_clock_region_data;
    bool m_veskar_style_clocking = false;
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE* m_rule = nullptr;
    std::vector<bool> m_edge_labs;
    int m_edge_labs_width = 0;
    ZTL::DENSE_HASH_MAP<const CDB_ATOM_OTERM*, int> m_clock_id_of_oterm;
    std::vector<const CDB_ATOM_OTERM*> m_global_oterms;
    ZTL::DENSE_HASH_SET<const CDB_ATOM_NODE*> m_precounted_atoms_for_bbic;
    CLOCK_REGION_PLACEMENT_COUNT m_outside_region_data;
    std::vector<short> m_reserved_capacity_region_ids;
    ZTL::DENSE_HASH_SET<unsigned> m_delayed_rowclock_gids;
    ZTL::DENSE_HASH_MAP<const CDB_ATOM_ITERM*, int> m_partition_id_of_iterm;
    LEIM_HIPI_WORKAROUND_MODE m_leim_hipi_workaround_mode = OFF;
    // Overlays for legality and commits (all usage, locked usage); no state between calls.
    mutable USAGE_DELTA m_scratch;
    mutable USAGE_DELTA m_locked_scratch;
    // An all-zero table of the tables' size: the base on which a LAB's own uses are
    // worked out (lchip_clock_region_placement_counter_summary.h).
    CLOCK_IDS_USAGE m_no_usage;
    // Per location of the edge-LAB grid (x + y * m_edge_labs_width): its region plus
    // one and, in the top bit, its edge-LAB bit; 0xFFFF where the lookup must answer.
    // Set-up rebuilds it; copies of the counter share it.
    std::shared_ptr<const std::vector<uint16_t>> m_location_keys;
};

// The family rules. A rule is stateless; one object of each exists per process.
class LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE {
public:
    using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
    virtual std::string get_name() const = 0;
    virtual bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                               bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const = 0;
    virtual void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                  bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const = 0;
    virtual ~LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE() = default;
    // Whether the rule counts LABs at edge-LAB locations (else that is its internal error).
    virtual bool counts_edge_labs() const = 0;
    // The same operations on an overlay of a table, touching only the LAB's clocks.
    virtual bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                               bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const = 0;
    virtual void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                  bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const = 0;
};

class LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK final : public LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE {
public:
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK& instance();
    std::string get_name() const override { return "LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK"; }
    bool counts_edge_labs() const override { return true; }
    bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                       bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const override;
    void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                          bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const override;
    bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                       bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const override;
    void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                          bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const override;
};

class LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW final : public LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE {
public:
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW& instance();
    std::string get_name() const override { return "LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW"; }
    bool counts_edge_labs() const override { return false; }
    bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                       bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const override;
    void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                          bool is_edge_lab, COUNTER::CLOCK_IDS_USAGE& usage) const override;
    bool add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                       bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const override;
    void remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                          bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const override;
};

// Test hooks for the process-wide caches of the counter (not exported).
void lchip_crc_reset_process_state_for_tests();

// Forgets the process-wide edge-LAB answer (tests; not exported).
void lchip_crc_reset_edge_lab_cache();

#include "lchip_clock_region_placement_counter_sys.h"
