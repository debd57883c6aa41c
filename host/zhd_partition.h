#pragma once
// The design's partition tree: the root (ZHD_ROOT, process-wide, with a reset for
// tests) holds designs by name, the flow's design being the one named "". A design
// holds its partitions in creation order, the first one being the top partition,
// and borrows its chip database entry. A partition borrows its atom netlist and
// may keep stored databases by kind; a stored database of kind 1 makes the
// partition preserved and holds its "netlist" (CDB_ATOM_ZDB_MODEL) and "routing"
// (CDB_ROUTING_MODEL) models, which own what they hold.
// A design's partial-reconfiguration interface (ZPR::INTERFACE) may hold splitter data.
// A partition's child list and the model cast live in h/zhd_partition_sys.h.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDB_ATOM_NETLIST;
class CDB_RE_ROUTING;
class CDB_CHIP_DB_ENTRY;

inline constexpr int ZHD_PRESERVED_DB_KIND = 1;

// A stored model; its type name tells what it is.
class CDB_MODEL {
public:
    virtual ~CDB_MODEL() = default;
    virtual const std::string& get_model_type() const = 0;
};

class CDB_ATOM_ZDB_MODEL : public CDB_MODEL {
public:
    static const std::string s_model_type_string;
    explicit CDB_ATOM_ZDB_MODEL(std::unique_ptr<CDB_ATOM_NETLIST> netlist);
    ~CDB_ATOM_ZDB_MODEL() override;
    const std::string& get_model_type() const override { return s_model_type_string; }
    CDB_ATOM_NETLIST* get_netlist() const { return m_netlist.get(); }

private:
    std::unique_ptr<CDB_ATOM_NETLIST> m_netlist;
};

class CDB_ROUTING_MODEL : public CDB_MODEL {
public:
    static const std::string s_model_type_string;
    explicit CDB_ROUTING_MODEL(std::unique_ptr<CDB_RE_ROUTING> routing);
    ~CDB_ROUTING_MODEL() override;
    const std::string& get_model_type() const override { return s_model_type_string; }
    CDB_RE_ROUTING* get_routing() const { return m_routing.get(); }

private:
    std::unique_ptr<CDB_RE_ROUTING> m_routing;
};

// A stored database of a partition: models by name.
class ZHD_STORED_DB {
public:
    explicit ZHD_STORED_DB(int kind) : m_kind(kind) {}
    int get_kind() const { return m_kind; }
    CDB_MODEL* get_model(const std::string& name) const;
    void set_model(const std::string& name, std::unique_ptr<CDB_MODEL> model);

private:
    int m_kind;
    std::map<std::string, std::unique_ptr<CDB_MODEL>> m_models;
};

class ZHD_PARTITION {
public:
    ZHD_PARTITION(int id, std::string name, ZHD_PARTITION* parent, CDB_ATOM_NETLIST* netlist);
    int get_id() const { return m_id; }
    const std::string& get_name() const { return m_name; }
    ZHD_PARTITION* get_parent() const { return m_parent; }
    CDB_ATOM_NETLIST* get_netlist() const { return m_netlist; }
    void set_netlist(CDB_ATOM_NETLIST* netlist) { m_netlist = netlist; }

    // Children in creation order, as a sibling chain (h/zhd_partition_sys.h iterates it).
    ZHD_PARTITION* get_first_child() const { return m_first_child; }
    ZHD_PARTITION* get_next_sibling() const { return m_next_sibling; }
    class CHILD_RANGE;
    inline CHILD_RANGE children() const;

    // The stored database of a kind, or null; creating one returns the existing one when there is one.
    ZHD_STORED_DB* get_stored_db(int kind) const;
    ZHD_STORED_DB& create_stored_db(int kind);
    // Preserved: keeps a stored database of kind 1.
    bool is_preserved() const { return get_stored_db(ZHD_PRESERVED_DB_KIND) != nullptr; }
    // Makes the partition preserved with its stored "netlist" and "routing" models (either may be null).
    void preserve(std::unique_ptr<CDB_ATOM_NETLIST> netlist, std::unique_ptr<CDB_RE_ROUTING> routing);

    // A partial-reconfiguration partition.
    bool is_pr_partition() const { return m_pr; }
    void set_pr_partition(bool on) { m_pr = on; }
    // Whether the partition numbers its contents with its own partition id (else it inherits its parent's).
    bool starts_own_partition_id() const { return m_own_partition_id; }
    void set_starts_own_partition_id(bool on) { m_own_partition_id = on; }

private:
    friend class ZHD_DESIGN;
    int m_id;
    std::string m_name;
    ZHD_PARTITION* m_parent;
    CDB_ATOM_NETLIST* m_netlist;
    ZHD_PARTITION* m_first_child = nullptr;
    ZHD_PARTITION* m_last_child = nullptr;
    ZHD_PARTITION* m_next_sibling = nullptr;
    std::map<int, std::unique_ptr<ZHD_STORED_DB>> m_stored;
    bool m_pr = false;
    bool m_own_partition_id = false;
};

namespace ZPR {
// Splitter data of a partial-reconfiguration design: the partitions it splits, in
// range order, and the routing gids its split shares (the per-gid test).
class SPLITTER_DATA {
public:
    const std::vector<ZHD_PARTITION*>& get_partitions() const { return m_partitions; }
    void add_partition(ZHD_PARTITION* partition) { m_partitions.push_back(partition); }
    bool is_split_gid(unsigned gid) const { return m_gids.count(gid) != 0; }
    void add_split_gid(unsigned gid) { m_gids.insert(gid); }

private:
    std::vector<ZHD_PARTITION*> m_partitions;
    std::set<unsigned> m_gids;
};

// A design's partial-reconfiguration interface.
class INTERFACE {
public:
    // The splitter data, or null when the design has none.
    const SPLITTER_DATA* get_splitter_data() const { return m_splitter_data.get(); }
    // Creates the (empty) splitter data, or returns the existing one.
    SPLITTER_DATA& create_splitter_data();

private:
    std::unique_ptr<SPLITTER_DATA> m_splitter_data;
};
}  // namespace ZPR

class ZHD_DESIGN {
public:
    explicit ZHD_DESIGN(std::string name) : m_name(std::move(name)) {}
    const std::string& get_name() const { return m_name; }
    // The first partition created (the root of the tree), or null.
    ZHD_PARTITION* get_top_partition() const { return m_partitions.empty() ? nullptr : m_partitions.front().get(); }
    // Every partition in creation order (the top partition first).
    const std::vector<ZHD_PARTITION*>& get_partitions() const { return m_partition_list; }
    // A partition under parent (null only for the first, the top partition); ids count from 0.
    ZHD_PARTITION* add_partition(std::string name, ZHD_PARTITION* parent, CDB_ATOM_NETLIST* netlist);
    CDB_CHIP_DB_ENTRY* get_chip_db_entry() const { return m_chip_db_entry; }
    void set_chip_db_entry(CDB_CHIP_DB_ENTRY* entry) { m_chip_db_entry = entry; }
    ZPR::INTERFACE& get_pr_interface() { return m_pr_interface; }
    const ZPR::INTERFACE& get_pr_interface() const { return m_pr_interface; }
    // Hipi gids the design's partitioning keeps from the flow (ZHD_UTILS::allowed_to_use_hipi_gid).
    void forbid_hipi_gid(unsigned gid) { m_forbidden_hipi_gids.insert(gid); }
    bool is_hipi_gid_forbidden(unsigned gid) const { return m_forbidden_hipi_gids.count(gid) != 0; }

private:
    std::string m_name;
    std::vector<std::unique_ptr<ZHD_PARTITION>> m_partitions;
    std::vector<ZHD_PARTITION*> m_partition_list;
    CDB_CHIP_DB_ENTRY* m_chip_db_entry = nullptr;
    ZPR::INTERFACE m_pr_interface;
    std::set<unsigned> m_forbidden_hipi_gids;
};

class ZHD_ROOT {
public:
    static ZHD_ROOT& get();
    // The design of a name, or null.
    ZHD_DESIGN* get_design(const std::string& name) const;
    // Creates (or replaces) the design of a name.
    ZHD_DESIGN& create_design(const std::string& name);
    void reset();  // no designs

private:
    std::map<std::string, std::unique_ptr<ZHD_DESIGN>> m_designs;
};

namespace ZHD_DESIGN_UTILS {
// Whether any partition of the design is a partial-reconfiguration partition.
bool has_pr_partition(const ZHD_DESIGN* design);
}  // namespace ZHD_DESIGN_UTILS

namespace ZHD_UTILS {
// Whether the design lets the flow use a hipi gid (P-mux or global local select);
// every gid but those the design forbids. A null design allows every gid.
bool allowed_to_use_hipi_gid(const ZHD_DESIGN* design, unsigned gid);
}  // namespace ZHD_UTILS

#include "zhd_partition_sys.h"
