/*
 * Builds and looks up a tree of design partitions kept in a process-wide table of designs. The
 * table owns the designs, a design its partitions, and a partition its stored databases and their
 * models, so the raw pointers handed out last only as long as those owners. A parent is added
 * before its children, and each child is also linked into its parent's sibling chain. Lookups give
 * null for an unknown key.
 */
#include "zhd_partition.h"

#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "msg.h"

static constexpr const char* SOURCE_PATH = "host/zhd_partition";
// The do/while wrapper makes the macro act as one statement, so it can stand in an unbraced if.
#define ZHD_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "ZHD", SOURCE_PATH, __LINE__); \
    } while (0)

const std::string CDB_ATOM_ZDB_MODEL::s_model_type_string = "CDB_ATOM_ZDB_MODEL";
const std::string CDB_ROUTING_MODEL::s_model_type_string = "CDB_ROUTING_MODEL";

CDB_ATOM_ZDB_MODEL::CDB_ATOM_ZDB_MODEL(std::unique_ptr<CDB_ATOM_NETLIST> netlist) : m_netlist(std::move(netlist)) {}
// Defined here because the header only forward-declares the type that the unique_ptr has to
// delete.
CDB_ATOM_ZDB_MODEL::~CDB_ATOM_ZDB_MODEL() = default;
CDB_ROUTING_MODEL::CDB_ROUTING_MODEL(std::unique_ptr<CDB_RE_ROUTING> routing) : m_routing(std::move(routing)) {}
CDB_ROUTING_MODEL::~CDB_ROUTING_MODEL() = default;

CDB_MODEL* ZHD_STORED_DB::get_model(const std::string& name) const {
    auto it = m_models.find(name);
    return it == m_models.end() ? nullptr : it->second.get();
}

void ZHD_STORED_DB::set_model(const std::string& name, std::unique_ptr<CDB_MODEL> model) {
    // An earlier model of the same name is destroyed by this assignment, and pointers to it end
    // with it.
    m_models[name] = std::move(model);
}

ZHD_PARTITION::ZHD_PARTITION(int id, std::string name, ZHD_PARTITION* parent, CDB_ATOM_NETLIST* netlist)
    : m_id(id), m_name(std::move(name)), m_parent(parent), m_netlist(netlist) {}

ZHD_STORED_DB* ZHD_PARTITION::get_stored_db(int kind) const {
    auto it = m_stored.find(kind);
    return it == m_stored.end() ? nullptr : it->second.get();
}

ZHD_STORED_DB& ZHD_PARTITION::create_stored_db(int kind) {
    std::unique_ptr<ZHD_STORED_DB>& db = m_stored[kind];
    if (!db) db = std::make_unique<ZHD_STORED_DB>(kind);
    return *db;
}

void ZHD_PARTITION::preserve(std::unique_ptr<CDB_ATOM_NETLIST> netlist, std::unique_ptr<CDB_RE_ROUTING> routing) {
    // Created even when both arguments are null, so the partition counts as preserved in any case;
    // a null argument leaves an earlier model in place.
    ZHD_STORED_DB& db = create_stored_db(ZHD_PRESERVED_DB_KIND);
    if (netlist) db.set_model("netlist", std::make_unique<CDB_ATOM_ZDB_MODEL>(std::move(netlist)));
    if (routing) db.set_model("routing", std::make_unique<CDB_ROUTING_MODEL>(std::move(routing)));
}

ZHD_PARTITION* ZHD_DESIGN::add_partition(std::string name, ZHD_PARTITION* parent, CDB_ATOM_NETLIST* netlist) {
    ZHD_REQUIRE((parent == nullptr) == m_partitions.empty());  // one top partition, every other under a parent
    auto partition = std::make_unique<ZHD_PARTITION>(int(m_partitions.size()), std::move(name), parent, netlist);
    ZHD_PARTITION* raw = partition.get();
    // The first child goes into m_first_child, later ones behind m_last_child, which keeps
    // creation order without walking the chain.
    if (parent != nullptr) {
        (parent->m_last_child == nullptr ? parent->m_first_child : parent->m_last_child->m_next_sibling) = raw;
        parent->m_last_child = raw;
    }
    m_partitions.push_back(std::move(partition));
    m_partition_list.push_back(raw);
    return raw;
}

ZPR::SPLITTER_DATA& ZPR::INTERFACE::create_splitter_data() {
    if (!m_splitter_data) m_splitter_data = std::make_unique<SPLITTER_DATA>();
    return *m_splitter_data;
}

ZHD_ROOT& ZHD_ROOT::get() {
    static ZHD_ROOT root;
    return root;
}

ZHD_DESIGN* ZHD_ROOT::get_design(const std::string& name) const {
    auto it = m_designs.find(name);
    return it == m_designs.end() ? nullptr : it->second.get();
}

ZHD_DESIGN& ZHD_ROOT::create_design(const std::string& name) {
    std::unique_ptr<ZHD_DESIGN>& design = m_designs[name];
    // Replacing a design destroys the old one with all its partitions.
    design = std::make_unique<ZHD_DESIGN>(name);
    return *design;
}

void ZHD_ROOT::reset() { m_designs.clear(); }

bool ZHD_DESIGN_UTILS::has_pr_partition(const ZHD_DESIGN* design) {
    if (design == nullptr) return false;
    for (const ZHD_PARTITION* p : design->get_partitions())
        if (p->is_pr_partition()) return true;
    return false;
}

bool ZHD_UTILS::allowed_to_use_hipi_gid(const ZHD_DESIGN* design, unsigned gid) {
    return design == nullptr || !design->is_hipi_gid_forbidden(gid);
}
