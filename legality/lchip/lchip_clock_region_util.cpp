// Clock-region utilities: backward searches over the routing graph for an element of a kind, and the emulation readback clock sources.
#include "lchip_clock_region_util.h"

#include <deque>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cfg.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "hdb_derived_option.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zhd_partition.h"
#include "zsym.h"

// Walks the device routing graph backward, from a gid to the gids that feed it, until an element
// of a wanted kind turns up, and separately collects the netlist outputs that count as emulation
// readback clock sources. The three searches share one fanin step and one element lookup, and
// differ in visiting order, depth limit and the elements that end a branch. Each tests the start
// gid too and returns NO_GID when its search runs dry. The source collection uses no routing data,
// only the configuration, the chip family and the netlist's options.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_util";

namespace {

constexpr unsigned NO_GID = 0xFFFFFFFFu;
constexpr unsigned GID_BIT = 0x80000000u;
constexpr int NEAREST_FANIN_DEPTH = 10;

// A gid with no routing element is an internal error, not a dead end, so the searches may only be
// started from gids the graph knows.
unsigned short element_of(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    if (element == nullptr) LCHIP_INTERNAL_ERROR("gid without a routing element");
    return static_cast<unsigned short>(element->get_element_enum());
}

template <class VISIT>
void for_each_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid, VISIT&& visit) {
    // The top bit is set on each fanin before it is visited, so gids found past the start carry it
    // and compare equal in the callers' sets whichever edge led to them.
    for (auto it = route_info->begin_fanin_gids(gid), end = route_info->end_fanin_gids(gid); it != end; ++it)
        visit((*it).from | GID_BIT);
}

}  // namespace

unsigned lchip_find_nearest_fanin_re_gid_of_type(const DYGR_ROUTE_INFO* route_info, unsigned start_gid,
                                                 unsigned short wanted_element) {
    // A gid reached along several paths is queued once: breadth-first, its first
    // arrival has the shortest distance and so the largest remaining depth, and the
    // later copies could only repeat what it finds.
    std::deque<std::pair<unsigned, int>> queue{{start_gid, NEAREST_FANIN_DEPTH}};
    ZTL::DENSE_HASH_SET<unsigned> queued;
    queued.insert(start_gid);
    while (!queue.empty()) {
        const auto [gid, depth] = queue.front();
        queue.pop_front();
        const unsigned short element = element_of(route_info, gid);
        // The match is tested before the stop rules, so a wanted element is returned even if it is
        // of a no-expand kind or has no depth left. The start holds depth 10 and its fanins 9; a
        // gid ten edges away arrives with 0, is still tested, but is not expanded.
        if (element == wanted_element) return gid;
        if (element == DEV_ELEMENT_NO_EXPAND_B || element == DEV_ELEMENT_NO_EXPAND_A || depth <= 0) continue;
        for_each_fanin(route_info, gid, [&](unsigned fanin) {
            if (queued.insert(fanin).second) queue.emplace_back(fanin, depth - 1);
        });
    }
    return NO_GID;
}

unsigned lchip_find_fanin_re_gid_of_type(const DYGR_ROUTE_INFO* route_info, unsigned start_gid,
                                         unsigned short wanted_element) {
    // No depth limit and no stopping elements here: a search without a match reads the whole fanin
    // cone.
    std::deque<unsigned> queue{start_gid};
    ZTL::DENSE_HASH_SET<unsigned> visited;
    while (!queue.empty()) {
        const unsigned gid = queue.front();
        queue.pop_front();
        // Gids are marked when taken out, not when queued, so duplicates may wait in the queue;
        // this test drops them and ends cycles.
        if (!visited.insert(gid).second) continue;
        if (element_of(route_info, gid) == wanted_element) return gid;
        for_each_fanin(route_info, gid, [&](unsigned fanin) { queue.push_back(fanin); });
    }
    return NO_GID;
}

unsigned lchip_find_rowclock_re_gid_driving_mux(const DYGR_ROUTE_INFO* route_info, unsigned mux_gid) {
    static const unsigned short sector_clock_mux =
        static_cast<unsigned short>(dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE")));
    // A gid is expanded once: on a graph without cycles the first mux found is
    // the same, and a cycle or a reconvergent cone no longer multiplies the work.
    std::vector<unsigned> stack;
    stack.reserve(16);
    stack.push_back(mux_gid);
    ZTL::DENSE_HASH_SET<unsigned> expanded;
    while (!stack.empty()) {
        // Last in, first out: the fanin pushed last is followed to its end first, so the result
        // need not be the nearest match.
        const unsigned gid = stack.back();
        stack.pop_back();
        if (!expanded.insert(gid).second) continue;
        const unsigned short element = element_of(route_info, gid);
        if (element == DEV_ELEMENT_ROWCLK || element == sector_clock_mux) return gid;
        // These elements end only their own branch; gids still on the stack are tried.
        if (element == DEV_ELEMENT_HIPI_SITE || element == DEV_ELEMENT_MUX_STOP_A || element == DEV_ELEMENT_MUX_STOP_B)
            continue;
        for_each_fanin(route_info, gid, [&](unsigned fanin) { stack.push_back(fanin); });
    }
    return NO_GID;
}

namespace {
constexpr int READBACK_CLOCK_OPTION = 1200;
}  // namespace

ZTL::DENSE_HASH_SET<const CDB_ATOM_OTERM*> LCHIP_EMULATION_READBACK_CLOCKING::get_sources(
    const CDB_ATOM_NETLIST* netlist) {
    ZTL::DENSE_HASH_SET<const CDB_ATOM_OTERM*> sources;
    if (!cfg_is_on("lchip_readback_clock_on_rowclk0")) {
        if (lchip_debug_messages_enabled()) lchip_debug("%s", "Disabling readback clock rowclock handling on non-W3 device");
        return sources;
    }
    const ZHD_DESIGN* design = lchip_flow_design();
    const CDB_CHIP_DB_ENTRY* chip = design == nullptr ? nullptr : design->get_chip_db_entry();
    if (chip == nullptr || chip->get_base_family_enum() != DEV_FAMILY_VESKAR || netlist == nullptr) return sources;
    for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
        for (const CDB_ATOM_OTERM* oterm : atom->oterms()) {
            bool drives_global = false;
            // One global fanout is enough, so the scan stops at the first.
            for (auto it = oterm->begin_iterm_fanout(CDB_TRAVERSE_LEAVES), end = oterm->end_iterm_fanout();
                 it != end && !drives_global; ++it)
                drives_global = (*it)->is_global();
            if (!drives_global) continue;
            const HDB_OPTION* option =
                HDB_DERIVED_OPTION<4, 0>::get_single_option(oterm->get_instance_name(), READBACK_CLOCK_OPTION, true);
            // The option must be present with value 0; an output without it is not a source.
            if (option != nullptr && option->get_int_value() == 0) sources.insert(oterm);
        }
    }
    if (lchip_debug_messages_enabled())
        lchip_debug("%s", msg_sprintf("Found %u rowclk0 clock source(s)", static_cast<unsigned>(sources.size())).c_str());
    return sources;
}
