// Usable-location tracker: the three sets of unusable locations and their detection.
//
// Dead zones of hard routing. A fixed partition's routing uses some routing
// elements (U). Every output element F (282, 283, 284, 1531) that feeds a used
// element without being used itself, and whose location holds none of the
// partition's atoms (P), is "claimed" once per used element it feeds. An output
// claimed at least `deadzone_effort` times is examined: when its free fanouts
// (fanouts neither used nor 279 elements), less those free fanouts that are
// themselves dead ends, number at most `deadzone_threshold`, logic at F's
// location could not get its signal out, and the location is blacklisted.
#include "lchip_usable_location_tracker.h"

#include <cstdint>
#include <string>

#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "cfg.h"
#include "dev_die_location.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "zhd_partition.h"
#include "ztl_hash_lite_sys.h"

// Builds three sets of unusable (x, y) locations and answers placement queries from them. One
// initialisation call fills the sets in turn: from the fixed partitions' routing, from the atoms
// of preserved partitions, and from a list the caller hands in. The query then only looks
// locations up and computes nothing, so its answers are as current as the last initialisation. The
// routing pass first collects placed atoms and used elements over all fixed partitions, then
// counts claims, then judges the claimed outputs; each stage needs the one before it complete.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_usable_location_tracker";

using TRACKER = LCHIP_USABLE_LOCATION_TRACKER;

namespace {

using GID_SET = ZTL_HASH_SET_LITE<unsigned>;

CDB_ATOM_NETLIST* stored_netlist(const ZHD_PARTITION* partition) {
    return &lchip_require_stored_netlist(partition, "nm", "netlist", LCHIP_SOURCE_PATH);
}

// Returned non-const although the partition is const, because the dead-zone pass attaches a
// netlist to the stored routing and extracts its networks in place.
CDB_RE_ROUTING* stored_routing(const ZHD_PARTITION* partition) {
    return &lchip_require_stored_routing(partition, "routing_model", "routing", LCHIP_SOURCE_PATH);
}

// The gid must name a route element; one that has none fails the requirement rather than counting
// as some other kind.
DEV_ELEMENT_ENUM element_enum_of(const DYGR_ROUTE_INFO& route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* element = route_info.get_dygr_route_element(gid);
    LCHIP_REQUIRE(element);
    return element->get_element_enum();
}

bool is_output_element(DEV_ELEMENT_ENUM element) {
    return element == DEV_ELEMENT_LAB_CLK || element == DEV_ELEMENT_LOCAL_OUTPUT_A ||
           element == DEV_ELEMENT_LOCAL_OUTPUT_B || element == DEV_ELEMENT_BLOCK_OUTPUT;
}

// Fanouts of gid that neither hard routing uses nor lead into a 279 element.
bool is_free_fanout(const DYGR_ROUTE_INFO& route_info, const GID_SET& used, unsigned fanout) {
    // The element lookup runs first, so even a used fanout must have a route element.
    return element_enum_of(route_info, fanout) != DEV_ELEMENT_CROSS_REGION_CLK && used.find(fanout) == used.end();
}

// Counts fanout edges one level down. With five fanouts, of which two are used and one is a 279
// element, the result is 2.
std::size_t count_free_fanouts(const DYGR_ROUTE_INFO& route_info, const GID_SET& used, unsigned gid) {
    std::size_t free = 0;
    for (auto it = route_info.begin_fanout_gids(gid), end = route_info.end_fanout_gids(gid); it != end; ++it)
        if (is_free_fanout(route_info, used, (*it).to)) ++free;
    return free;
}

// Free fanouts of gid that are dead ends themselves (no free fanout of their own).
std::size_t count_dead_end_fanouts(const DYGR_ROUTE_INFO& route_info, const GID_SET& used, unsigned gid) {
    std::size_t dead_ends = 0;
    for (auto it = route_info.begin_fanout_gids(gid), end = route_info.end_fanout_gids(gid); it != end; ++it) {
        const unsigned fanout = (*it).to;
        // The look-ahead is one level deep: a fanout whose only free fanout is itself stuck still
        // has a count of 1 and is not taken for a dead end.
        if (is_free_fanout(route_info, used, fanout) && count_free_fanouts(route_info, used, fanout) == 0) ++dead_ends;
    }
    return dead_ends;
}

}  // namespace

TRACKER::LCHIP_USABLE_LOCATION_TRACKER() = default;
TRACKER::LCHIP_USABLE_LOCATION_TRACKER(const LCHIP_USABLE_LOCATION_TRACKER& other) = default;
TRACKER::LCHIP_USABLE_LOCATION_TRACKER(LCHIP_USABLE_LOCATION_TRACKER&& other) = default;
TRACKER& TRACKER::operator=(const LCHIP_USABLE_LOCATION_TRACKER& other) = default;
TRACKER& TRACKER::operator=(LCHIP_USABLE_LOCATION_TRACKER&& other) = default;
TRACKER::~LCHIP_USABLE_LOCATION_TRACKER() = default;

void TRACKER::initialize(const std::vector<std::pair<int, int>>& caller_locations) {
    lchip_debug("LCHIP_USABLE_LOCATION_TRACKER::initialize called\n");
    detect_location_deadzones_due_to_rcf_constraints();
    detect_location_deadzones_due_to_empty_netlist_flow();
    detect_caller_unusable_locations(caller_locations);
}

// The two flags each switch off one detected set, while the caller's set applies whatever they
// say. A location found only by the routing pass is therefore usable with ignore_rcf_deadzones
// set, unless the caller listed it too.
bool TRACKER::is_location_usable(int x, int y, bool ignore_rcf_deadzones, bool ignore_empty_netlist_deadzones) const {
    const std::pair<int, int> location(x, y);
    if (!ignore_empty_netlist_deadzones &&
        lchip_location_deadzones_for_empty_netlist.find(location) != lchip_location_deadzones_for_empty_netlist.end())
        return false;
    if (!ignore_rcf_deadzones && lchip_location_deadzones_for_rcf.find(location) != lchip_location_deadzones_for_rcf.end())
        return false;
    return caller_unusable_locations.find(location) == caller_unusable_locations.end();
}

// Adds to the set without clearing it; a location listed twice is held once.
void TRACKER::detect_caller_unusable_locations(const std::vector<std::pair<int, int>>& caller_locations) {
    for (const std::pair<int, int>& location : caller_locations) caller_unusable_locations.insert(location);
}

void TRACKER::detect_location_deadzones_due_to_rcf_constraints() {
    GEN_PROFILER profiler("detect_location_deadzones_due_to_rcf_constraints", "LCHIP");
    // The dead zones follow from the fixed partitions as they are now; a later
    // initialisation recomputes them rather than adding to an earlier answer.
    lchip_location_deadzones_for_rcf.clear();
    // Comes after the clear, so switching detection off leaves an empty set and not the answer of
    // an earlier run.
    if (!cfg_is_on("lchip_detect_dead_zones", true)) return;

    const std::vector<const ZHD_PARTITION*> fixed = lchip_fixed_partitions();
    lchip_debug("Found %lu preserved partitions - checking for unroutable locations due to hard routing constraints!",
                static_cast<unsigned long>(fixed.size()));
    // Returns before the die is asked for, so a design without fixed partitions needs neither a
    // current die nor loaded routing data.
    if (fixed.empty()) return;

    const LCHIP_CURRENT_DIE die = lchip_require_current_die({"dev_device", "di", "dy"}, LCHIP_SOURCE_PATH);
    const DEV_DIE_INFO* di = die.die_info;
    const DYGR_ROUTE_INFO* route_info = die.route_info;
    LCHIP_REQUIRE(route_info);
    if (!dev_is_data_loaded(*di, DEV_DIE_INFO_TYPE_ROUTE))
        LCHIP_INTERNAL_ERROR("di->is_data_loaded(DEV_DIE_INFO_TYPE_ROUTE)");

    // Locations of the fixed partitions' own atoms.
    LOCATION_SET atom_locations;
    for (const ZHD_PARTITION* partition : fixed) {
        for (const CDB_ATOM_NODE* atom : stored_netlist(partition)->nodes(CDB_TRAVERSE_FLAT)) {
            const unsigned index = atom->get_location_index();
            // Unplaced atoms have no location to look up and so protect none from being
            // blacklisted.
            if (index == CDB_ATOM_UNPLACED) continue;
            const DEV_LOCATION location = dev_get_location(*di, index);
            atom_locations.insert({location[DEV_LOCATION_ENTRY_X], location[DEV_LOCATION_ENTRY_Y]});
        }
    }

    // Routing elements the fixed partitions' routing uses. Port and virtual
    // nodes carry no gid and stay out of the set.
    GID_SET used;
    // Needs its own pass over every partition before claims are counted. Otherwise an output used
    // by the second partition would look unused, and be claimed, while the first was being walked.
    for (const ZHD_PARTITION* partition : fixed) {
        CDB_RE_ROUTING* routing = stored_routing(partition);
        // The netlist is attached before the networks are extracted. The claims loop below reads
        // the same stored routing and relies on this having been done.
        routing->attach_atom_netlist(stored_netlist(partition), CDB_TRAVERSE_LEAVES);
        routing->extract_component_networks();
        for (const int node : routing->nodes()) {
            const int entry = routing->get_entry(node);
            if (CDB_RE_ROUTING::is_routing_element(entry))
                used.insert(route_info->get_global_id(static_cast<unsigned>(entry)));
        }
    }

    // Claims on output elements that feed used elements.
    ZTL_HASH_LITE<unsigned, std::size_t> claims;
    for (const ZHD_PARTITION* partition : fixed) {
        const CDB_RE_ROUTING* routing = stored_routing(partition);
        for (const int node : routing->nodes()) {
            const int entry = routing->get_entry(node);
            if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
            const unsigned gid = static_cast<unsigned>(entry);
            // 279 elements make no claims on their fanins, matching the free-fanout count, which
            // ignores them as destinations.
            if (element_enum_of(*route_info, gid) == DEV_ELEMENT_CROSS_REGION_CLK) continue;
            for (auto it = route_info->begin_fanin_gids(gid), end = route_info->end_fanin_gids(gid); it != end; ++it) {
                const unsigned fanin = dygr_gid_of_node((*it).from);
                if (used.find(fanin) != used.end()) continue;
                if (!is_output_element(element_enum_of(*route_info, fanin))) continue;
                const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(fanin);
                // A location that already holds a fixed atom is left out here, so its outputs
                // never reach the threshold test.
                if (atom_locations.find({element->get_x(), element->get_y()}) != atom_locations.end()) continue;
                claims[fanin] += 1;
            }
        }
    }

    GEN_PROFILER check_profiler("check_output_re_usages", "LCHIP");
    const bool verbose = cfg_is_on("deadzone_verbose", false);
    // Signed: a negative threshold blacklists nothing (free fanouts never drop below zero).
    const std::int64_t threshold = cfg_get_int_value("deadzone_threshold", 1);
    const std::int64_t effort = cfg_get_int_value("deadzone_effort", 4);
    for (const auto& [fanin, claimed] : claims) {
        // With the default effort of 4, an output claimed three times is skipped and one claimed
        // four times is examined. An effort of zero or less examines every claimed output.
        if (static_cast<std::int64_t>(claimed) < effort) continue;
        const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(fanin);
        const int x = element->get_x();
        const int y = element->get_y();
        const std::size_t free = count_free_fanouts(*route_info, used, fanin);
        const std::string name = dygr_get_gid_name(*route_info, fanin);
        if (verbose)
            lchip_debug("Output RE at %d, %d (%u:%s) has %lu free fanouts (%lu claimed)", x, y, fanin, name,
                        static_cast<unsigned long>(free), static_cast<unsigned long>(claimed));
        // Computed only for a lone free fanout, so disc is 0 or 1. It changes the verdict only at
        // threshold 0: free=1 with disc=1 gives 0 and blacklists, while free=1 with disc=0 does
        // not. At the default threshold of 1, free=1 passes either way and free=2 fails.
        const std::size_t disc = free == 1 ? count_dead_end_fanouts(*route_info, used, fanin) : 0;
        if (static_cast<std::int64_t>(free) - static_cast<std::int64_t>(disc) <= threshold) {
            lchip_debug("BLACKLIST %d, %d due to RE %u:%s with used=%lu disc=%lu fanout=%lu", x, y, fanin, name,
                        static_cast<unsigned long>(claimed), static_cast<unsigned long>(disc),
                        static_cast<unsigned long>(free));
            // Several outputs can share a location; the set keeps it once.
            lchip_location_deadzones_for_rcf.insert({x, y});
        }
    }
    // The second number counts all claimed outputs, including those below the effort limit, so it
    // can be well above the number of locations.
    lchip_debug("Blacklisted %u locations for %u interesting REs",
                static_cast<unsigned>(lchip_location_deadzones_for_rcf.size()), static_cast<unsigned>(claims.size()));
}

// Marks each location occupied by an atom of a preserved partition, whatever the routing around it
// looks like. It walks the preserved partitions, a separate list from the fixed ones used above.
void TRACKER::detect_location_deadzones_due_to_empty_netlist_flow() {
    GEN_PROFILER profiler("detect_location_deadzones_due_to_empty_netlist_flow", "LCHIP");
    const bool debug = cfg_is_on("zhd_bbic_debug");
    const DEV_DIE_INFO* die_info =
        lchip_require_current_die({"dev_device", "die_info", "di"}, LCHIP_SOURCE_PATH).die_info;

    unsigned count = 0;
    for (const ZHD_PARTITION* partition : lchip_preserved_partitions()) {
        const CDB_ATOM_NETLIST* netlist = stored_netlist(partition);
        for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_FLAT)) {
            // Skipped ahead of the location check, so a black box or hierarchy node without a
            // location does not fail the requirement below.
            if (atom->is_blackbox() || netlist->is_hierarchy_node(atom)) continue;
            const unsigned gid = atom->get_location_index();
            // Stricter than the routing pass, which skips unplaced atoms: here a remaining atom
            // must carry a location id. An id that the die reports as an illegal location is
            // merely passed over.
            LCHIP_REQUIRE(gid != DEV_ILLEGAL_GLOBAL_ID);
            if (dev_is_illegal_location(*die_info, gid)) continue;
            const DEV_LOCATION location = dev_get_location(*die_info, gid);
            const int x = location[DEV_LOCATION_ENTRY_X];
            const int y = location[DEV_LOCATION_ENTRY_Y];
            // Many atoms can sit at one location. Ten atoms at the same x and y add one entry,
            // raise the count by one and log only the first atom met.
            if (!lchip_location_deadzones_for_empty_netlist.insert({x, y}).second) continue;
            ++count;
            if (debug)
                lchip_debug("BBIC: location %d,%d contains hidden node %d %s", x, y, static_cast<int>(atom->get_id()),
                            atom->get_hierarchical_name());
        }
    }
    lchip_debug("Blacklisted %u locations for Empty Netlist flow", count);
}
