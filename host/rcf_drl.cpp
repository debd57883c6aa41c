/*
 * Serves constraint-file nets out of an in-process store and records what readers ask of it. The
 * factory gives a reader the current file name, load copies that file's nets into the reader, and
 * apply_filter erases from this copy, so the stored file stays whole for the next reader.
 */
#include "rcf_drl.h"

#include <algorithm>

RCF_FILTER::~RCF_FILTER() = default;
bool RCF_FILTER::has_src_filter() { return false; }
bool RCF_FILTER::accept_src(std::string&) { return true; }
bool RCF_FILTER::accept_dst(std::string&, RCF_FILTER_CONNECTION_STATE*) { return true; }
bool RCF_FILTER::keep_one_hops() const { return false; }
bool RCF_FILTER::keep_any_dest() const { return true; }

bool RCF_DRL_RCF_WRAPPER::load(const std::string& file_name, bool keep_comments, int verbosity) {
    RCF_DRL_STORE& store = RCF_DRL_STORE::instance();
    // Recorded before the lookup, so loads of unknown files show up too.
    store.loads.push_back({file_name, keep_comments, verbosity});
    const std::vector<RCF_DRL_NET>* nets = store.find_file(file_name);
    m_nets = nets ? *nets : std::vector<RCF_DRL_NET>();
    return nets != nullptr;
}

void RCF_DRL_RCF_WRAPPER::apply_filter(int mode, RCF_FILTER* filter) {
    // The mode is only recorded and has no effect on filtering; it is noted even when the filter
    // is null.
    RCF_DRL_STORE::instance().filter_modes.push_back(mode);
    if (filter == nullptr || !filter->has_src_filter()) return;
    std::erase_if(m_nets, [filter](RCF_DRL_NET& net) {
        // accept_src takes a mutable reference, so it gets a copy and cannot rename the net.
        std::string name = net.name;
        return !filter->accept_src(name);
    });
}

RCF_DRL_RCF_WRAPPER* rcf_drl_rcf_wrapper_factory() {
    RCF_DRL_STORE& store = RCF_DRL_STORE::instance();
    ++store.readers_created;
    // The reader keeps its own copy of the name, and holds no nets until load is called.
    return new RCF_DRL_RCF_WRAPPER(store.current_file());
}

void rcf_drl_rcf_wrapper_delete(RCF_DRL_RCF_WRAPPER* reader) {
    if (reader == nullptr) return;
    ++RCF_DRL_STORE::instance().readers_deleted;
    delete reader;
}

RCF_DRL_STORE& RCF_DRL_STORE::instance() {
    static RCF_DRL_STORE store;
    return store;
}

void RCF_DRL_STORE::add_file(const std::string& file_name, std::vector<RCF_DRL_NET> nets) {
    auto it = std::find_if(m_files.begin(), m_files.end(), [&](const auto& f) { return f.first == file_name; });
    if (it != m_files.end())
        it->second = std::move(nets);
    else
        m_files.emplace_back(file_name, std::move(nets));
}

// The pointer leads into m_files, so a later add_file or reset can invalidate it.
const std::vector<RCF_DRL_NET>* RCF_DRL_STORE::find_file(const std::string& file_name) const {
    auto it = std::find_if(m_files.begin(), m_files.end(), [&](const auto& f) { return f.first == file_name; });
    return it == m_files.end() ? nullptr : &it->second;
}
