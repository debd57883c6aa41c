// The hipi manager's routing utilities: where an existing route passes a LAB clock, a
// spine tap or a hipi location, which clock inputs hang off one routing parent, which
// sink a chain of hipi registers feeds, which cascade local select a rowclock offers,
// where a placement is tested against a clock's regions, and the claims that tell a
// router context of routing it did not make itself.
#include <algorithm>
#include <stdexcept>

#include "cdb_atom_netlist.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "clk_block_db.h"
#include "cut_atom_util.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_rowclock_router.h"
#include "place_db.h"

// Most functions here climb a routing tree from an input's node to its root, or step along the
// device graph's fanins and fanouts, and hand back a node id or a gid, with -1 or NO_GID for no
// result. Tree entries are raw ints that can be atom ports as well as routing gids, so the walks
// test the kind of an entry before using it. The claim functions are the ones that change state:
// they plan against the router's record of known gids, then update the placement counter, the
// router and the caller's region map. The register copy functions first work out which gids belong
// to a register and pass them to the claims as a filter.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// The fixed lines these internal errors are reported at.
constexpr int NO_PARENT_LINE = 5583;
constexpr int PARENT_NOT_ELEMENT_LINE = 5585;
constexpr int NO_CASCADE_STAGE_LINE = 5831;
constexpr int NO_CLOCK_BLOCK_DB_LINE = 5850;
constexpr int NO_DELAYED_STAGE_LINE = 5855;

// One step of a claim walk: a gid the context is told of and, for a rowclock that is
// free in its region, what taking it means.
struct CLAIM {
    unsigned gid;
    // The routing tree node at which the walk met the gid; the router records the pair, so that
    // later walks can tell this node from another one with the same gid.
    int node;
    bool take_rowclock;
    // Stays -1 unless take_rowclock is set, and is read only in that case.
    short region;
    // Set only together with take_rowclock. A delayed rowclock is reserved in the counter and is
    // kept out of the caller's region map.
    bool delayed;
};

// A rowclock element, or a sector-clock mux the context's lookup counts as a rowclock.
bool is_claimed_rowclock(const LCHIP_ROWCLK_ROUTER& router, unsigned gid) {
    const DEV_ELEMENT_ENUM element = lchip_hipi_element_of(router.get_route_info(), gid);
    if (element == DEV_ELEMENT_ROWCLK) return true;
    // Being a function static, the symbol is looked up once, on the first call that gets past the
    // plain rowclock test. The element kind alone is not enough for a mux; the region lookup must
    // list the gid too.
    static const DEV_ELEMENT_ENUM sclkmux = dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"));
    return element == sclkmux &&
           router.get_rowclock_regions().is_clock_region_routing_gid(gid, router.get_route_info());
}

// The claims are planned in full before the first change, so that a refused call (an
// internal error) leaves the context, the map and the counter as they were.
void claim_routing_above(LCHIP_ROWCLK_ROUTER& router, const CDB_ATOM_ITERM* iterm,
                         ZTL::DENSE_HASH_MAP<short, int>& rowclock_per_region,
                         LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter, const ZTL_SMALL_VECTOR<unsigned>* only) {
    // A null filter means that every routing element on the way up is claimed; otherwise just the
    // listed gids are.
    LCHIP_REQUIRE(iterm);
    const CDB_CHIP_DB_ENTRY* entry = router.get_chip_db_entry();
    LCHIP_REQUIRE(entry && router.get_route_info());
    const CDB_RE_ROUTING& routing = entry->get_routing();
    const DYGR_ROUTE_INFO* route_info = router.get_route_info();
    const CUT_DEV_CLOCK_REGION_LOOKUP& regions = router.get_rowclock_regions();
    const bool family_29 = entry->get_base_family_enum() == DEV_FAMILY_KW29;

    std::vector<CLAIM> claims;
    // Overlays the router's own record during planning. The router is not told of anything until
    // the plan is complete, so without this map a second walk would not notice what the first one
    // had planned.
    ZTL::DENSE_HASH_MAP<unsigned, int> planned;  // gid -> node as the map will hold it
    auto known_node = [&](unsigned gid) {
        auto it = planned.find(gid);
        return it != planned.end() ? it->second : router.find_re_id(gid);
    };
    // A gid can be planned twice when it stands at two different nodes. The region's free list
    // does not change during planning, so this check keeps the second claim from taking the same
    // rowclock again.
    auto taken_here = [&](unsigned gid) {
        return std::any_of(claims.begin(), claims.end(),
                           [&](const CLAIM& c) { return c.take_rowclock && c.gid == gid; });
    };
    // An input can have several nodes in the routing, and each starts a walk of its own towards
    // the root.
    for (int start : routing.get_iterm_nodes(iterm)) {
        for (int n = start; n != -1; n = routing.get_parent(n)) {
            const int value = routing.get_entry(n);
            if (!CDB_RE_ROUTING::is_routing_element(value)) continue;
            const unsigned gid = static_cast<unsigned>(value);
            // A gid outside the filter is skipped and the climb goes on, so a listed gid higher up
            // is still reached.
            if (only && std::find(only->begin(), only->end(), gid) == only->end()) continue;
            // Meeting a gid already known at this very node means an earlier walk came through
            // here, and the rest of the path is shared. With paths 10-7-3 and 12-7-3, the second
            // walk plans 12 and stops at 7. The same gid known at another node does not stop the
            // walk.
            if (known_node(gid) == n) break;
            planned[gid] = n;
            CLAIM claim{gid, n, false, -1, false};
            // Anything that is not a rowclock gets region -1 and is planned as a plain record,
            // with nothing to reserve.
            const short region = is_claimed_rowclock(router, gid) ? regions.get_clock_region(gid, route_info) : -1;
            if (region >= 0) {
                const std::vector<unsigned>& free = regions.get_routing_gids(region);
                // A rowclock missing from its region's list is still recorded below, but it is not
                // reserved.
                if (std::find(free.begin(), free.end(), gid) != free.end() && !taken_here(gid)) {
                    claim.take_rowclock = true;
                    claim.region = region;
                    claim.delayed = family_29 && router.is_delayed_rowclock(n, routing);
                }
            }
            claims.push_back(claim);
        }
    }

    // The delayed reservations run in a pass of their own, before the router or the region map is
    // touched.
    for (const CLAIM& c : claims)
        if (c.take_rowclock && c.delayed) counter.reserve_delayed_rowclock(c.gid, route_info);
    // The term that drives the input, found across hierarchy; each rowclock taken in this call is
    // reserved in its name.
    const CDB_ATOM_OTERM* owner = iterm->get_source(CDB_TRAVERSE_LEAVES);
    for (const CLAIM& c : claims) {
        // Records go in plan order, so a gid planned at two nodes is recorded last with the later
        // one, which agrees with what planned holds.
        router.record_routed_gid(c.gid, c.node);
        if (!c.take_rowclock) continue;
        // The region list was consulted during planning and duplicates were filtered there, so a
        // refusal at this point is an internal error and not a normal outcome.
        LCHIP_REQUIRE(router.reserve_free_rowclock(c.region, c.gid, owner));
        // The first undelayed rowclock of a region wins, and an entry the caller brought along is
        // kept. If region 4 yields gids 900 and then 912, the map holds 900 for it.
        if (!c.delayed && rowclock_per_region.find(c.region) == rowclock_per_region.end())
            rowclock_per_region[c.region] = static_cast<int>(c.gid);
    }
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

const CDB_ATOM_ITERM* lchip_hipi_input_term_of(const CDB_RE_ROUTING& routing, int node) {
    const int entry = routing.get_entry(node);
    // The sign test has to come before the cast, since a negative entry turned into size_t would
    // index far outside port_info.
    if (entry < 0 || !routing.port_info[std::size_t(entry)].is_input_atom_port()) return nullptr;
    return routing.get_node(node).get_iterm();
}

DEV_ELEMENT_ENUM lchip_hipi_element_of(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    // Both tests come before the element lookup, which lets callers pass raw tree entries,
    // location indices or NO_GID and get DEV_ELEMENT_NONE back.
    if ((gid & DYGR_GID_BIT) == 0 || gid == NO_GID) return DEV_ELEMENT_NONE;
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    return element ? element->get_element_enum() : DEV_ELEMENT_NONE;
}

unsigned lchip_hipi_first_fanin(const DYGR_ROUTE_INFO* route_info, unsigned gid) {
    auto it = route_info->begin_fanin_gids(gid);
    return it == route_info->end_fanin_gids(gid) ? NO_GID : (*it).from;
}

CDB_ATOM_ITERM* lchip_hipi_first_fanout_of_output(const CDB_ATOM_NODE* atom, int traverse) {
    // Looks at data output 0 alone. The traverse mode decides whether the fanout is taken across
    // hierarchy or at the flat level; null means no such output or nothing connected to it.
    const CDB_ATOM_OTERM* output = atom->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    return output ? output->get_first_fanout(traverse) : nullptr;
}

int lchip_hipi_nearest_hipi_node_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info,
                                       const DYGR_PLACE_INFO* place_info, int node) {
    // The climb starts at the parent, so a node that is itself a hipi location is not its own
    // answer.
    for (int n = routing.get_parent(node); n != -1; n = routing.get_parent(n)) {
        const int value = routing.get_entry(n);
        if (CDB_RE_ROUTING::is_routing_element(value) && is_hipi_gid(route_info, place_info, unsigned(value))) return n;
    }
    return -1;
}

const DYGR_PLACE_BLOCK* lchip_hipi_place_block_of(const DYGR_PLACE_INFO* place_info, unsigned location_index) {
    if (location_index == CDB_ATOM_UNPLACED) return nullptr;
    // The gid bit tells the two kinds of location index apart: with it set, the block is found
    // through a routing element, otherwise through the placement index.
    return (location_index & DYGR_GID_BIT) != 0 ? place_info->get_route_element_block(location_index)
                                                : place_info->get_place_block(location_index);
}

// ---------------------------------------------------------------- hipi gids and claims

bool is_hipi_gid(const DYGR_ROUTE_INFO* route_info, const DYGR_PLACE_INFO* place_info, unsigned gid) {
    if (route_info->is_hipi_node(gid)) return true;
    return HIPI::UTIL::obtain(DMGR_UTILITY::get_current_device()).is_lab_hipi(gid, place_info);
}

void lchip_hipi_claim_routing_above_iterm(LCHIP_ROWCLK_ROUTER& router, const CDB_ATOM_ITERM* iterm,
                                          ZTL::DENSE_HASH_MAP<short, int>& rowclock_per_region,
                                          LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter) {
    claim_routing_above(router, iterm, rowclock_per_region, counter, nullptr);
}

void lchip_hipi_claim_routing_above_iterm_through_gids(LCHIP_ROWCLK_ROUTER& router, const CDB_ATOM_ITERM* iterm,
                                                       ZTL::DENSE_HASH_MAP<short, int>& rowclock_per_region,
                                                       LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter,
                                                       const ZTL_SMALL_VECTOR<unsigned>& gids) {
    claim_routing_above(router, iterm, rowclock_per_region, counter, &gids);
}

const CDB_ATOM_ITERM* lchip_hipi_find_register_chain_sink(const CDB_ATOM_NODE* reg, const CDB_RE_ROUTING& routing,
                                                          const LCHIP_ROWCLK_ROUTER& router) {
    LCHIP_REQUIRE(reg);
    // A ring of hipi registers never reaches a sink: the walk ends when it comes round.
    LCHIP_HIPI_CYCLE_GUARD<const CDB_ATOM_NODE*> guard(reg);
    // The loop has no step expression: f moves on at the end of the body, to the first fanout of
    // the next register. It runs out as null when a register drives nothing.
    for (const CDB_ATOM_ITERM* f = lchip_hipi_first_fanout_of_output(reg, CDB_TRAVERSE_LEAVES); f != nullptr;) {
        const CDB_ATOM_NODE* atom = f->get_my_node();
        if (!CUT_ATOM_UTIL::is_hipi_marked_reg(atom)) return f;
        // A hipi register that is placed and whose input already has routing nodes ends the chain
        // as well. Its input is returned as the sink, although more registers may follow.
        if (lchip_hipi_is_place_location(atom->get_location_index()) && !routing.lookup_iterm_nodes(f).empty()) return f;
        // Leaving by break, like running out of fanouts, leads to the routing lookup below instead
        // of returning null at once.
        if (guard.revisits(atom)) break;
        f = lchip_hipi_first_fanout_of_output(atom, CDB_TRAVERSE_LEAVES);
    }
    // With no sink in the netlist, the register's location is looked up as a gid in the router's
    // record. This finds something only if that gid has been recorded beforehand.
    const int node = router.find_re_id(reg->get_location_index());
    if (node == -1) return nullptr;
    // The first leaf below that node that is an atom input is taken; leaves of other kinds are
    // passed over.
    for (auto leaf = routing.begin_leaves(node); leaf != routing.end_leaves(); ++leaf)
        if (const CDB_ATOM_ITERM* iterm = lchip_hipi_input_term_of(routing, *leaf)) return iterm;
    return nullptr;
}

ZTL_SMALL_VECTOR<unsigned> lchip_hipi_register_copy_gids(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* sink,
                                                         const CDB_RE_ROUTING& routing,
                                                         const DYGR_ROUTE_INFO* route_info,
                                                         const DYGR_PLACE_INFO* place_info) {
    ZTL_SMALL_VECTOR<unsigned> found;
    const unsigned own = reg->get_location_index();
    bool own_found = false;
    // Each routed node of the sink adds the closest hipi location above it. Two nodes under the
    // same location add its gid twice, as duplicates are not removed.
    for (int node : routing.lookup_iterm_nodes(sink)) {
        const int hipi = lchip_hipi_nearest_hipi_node_above(routing, route_info, place_info, node);
        if (hipi == -1) continue;
        found.push_back(unsigned(routing.get_entry(hipi)));
        own_found = own_found || found.back() == own;
    }
    // The gids count as copies of this register only if its own location is among them. With own
    // location 50, {50, 61} is returned as found, while {61, 62} is dropped and the result is
    // {50}. The list is therefore not empty on return.
    if (!own_found) {
        found.clear();
        found.push_back(own);
    }
    return found;
}

ZTL_SMALL_VECTOR<unsigned> lchip_hipi_claim_register_copy_routing(const CDB_ATOM_NODE* reg, const CDB_ATOM_ITERM* sink,
                                                                  const CDB_RE_ROUTING& routing,
                                                                  const DYGR_ROUTE_INFO* route_info,
                                                                  const DYGR_PLACE_INFO* place_info,
                                                                  LCHIP_ROWCLK_ROUTER& router,
                                                                  LCHIP_CLOCK_REGION_PLACEMENT_COUNTER* counter) {
    // Without a sink there is nothing to claim, and this exit comes before the requirements, so
    // reg and counter may be null in that case.
    if (sink == nullptr) return {};
    LCHIP_REQUIRE(reg && counter);
    ZTL_SMALL_VECTOR<unsigned> found = lchip_hipi_register_copy_gids(reg, sink, routing, route_info, place_info);
    // The claims need a region map, but here it is local and is discarded; the caller learns of
    // the gids through the return value alone.
    ZTL::DENSE_HASH_MAP<short, int> rowclock_per_region;
    lchip_hipi_claim_routing_above_iterm_through_gids(router, sink, rowclock_per_region, *counter, found);
    return found;
}

// ---------------------------------------------------------------- LAB clocks

int lchip_hipi_find_labclk_node_of_iterm(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm,
                                         const DYGR_ROUTE_INFO* route_info) {
    const int start = routing.get_iterm_node(iterm);
    if (start == -1) return -1;
    const int clka = route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKA");
    const int clkb = route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKB");
    for (int n = start; n != -1; n = routing.get_parent(n)) {
        const int value = routing.get_entry(n);
        // The raw entry may be an atom port; lchip_hipi_element_of gives DEV_ELEMENT_NONE for it,
        // and the climb goes on.
        if (lchip_hipi_element_of(route_info, unsigned(value)) != DEV_ELEMENT_LAB_CLK) continue;
        const int index = route_info->get_dygr_route_element(unsigned(value))->get_index();
        // A LAB clock element with another port index is passed over as well, so the result is the
        // nearest CLKA or CLKB above the input.
        if (index == clka || index == clkb) return n;
    }
    return -1;
}

unsigned lchip_hipi_find_labclk_gid_of_iterm(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm,
                                             const DYGR_ROUTE_INFO* route_info) {
    const int node = lchip_hipi_find_labclk_node_of_iterm(routing, iterm, route_info);
    return node == -1 ? NO_GID : unsigned(routing.get_entry(node));
}

int LCHIP_HIPI_LABCLK_RESOURCE::find_register_labclk(
    const CDB_ATOM_NODE* reg, const CDB_RE_ROUTING& routing, const DYGR_PLACE_INFO* place_info,
    const std::map<int, LAB::LAB_SUBLOCATION_INFO>& lab_sublocations) const {
    LCHIP_REQUIRE(reg && place_info);
    const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(place_info, reg->get_location_index());
    if (block == nullptr) return -1;
    const auto own = lab_sublocations.find(block->get_z());
    // Sublocations are keyed by the z of the block. An own z without an entry gives -1, whereas a
    // placed partner without one throws further down.
    if (own == lab_sublocations.end()) return -1;
    // A register in a hipi register sublocation is answered with CLKA straight away, without a
    // look at netlist or routing.
    if (own->second.kind == LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER) return clka_gid;

    // The LAB clock of a register in the same half of the ALE the register's output feeds.
    const CDB_ATOM_ITERM* fanout = lchip_hipi_first_fanout_of_output(reg, CDB_TRAVERSE_FLAT);
    if (fanout == nullptr) return -1;
    std::vector<CDB_ATOM_NODE*> partners;
    PLACE_DB::get().get_ale_atoms_of(fanout->get_my_node(), partners);
    for (const CDB_ATOM_NODE* partner : partners) {
        const DYGR_PLACE_BLOCK* partner_block = lchip_hipi_place_block_of(place_info, partner->get_location_index());
        if (partner_block == nullptr) continue;
        const auto it = lab_sublocations.find(partner_block->get_z());
        if (it == lab_sublocations.end()) throw std::out_of_range("invalid map<K, T> key");
        // Only the half index has to agree; partners in the other half say nothing about this
        // register's clock.
        if (it->second.half_index != own->second.half_index) continue;
        const CDB_ATOM_ITERM* clock = partner->get_input_term_by_type(DB_PORT_CLK, 0);
        const int node = clock ? routing.get_iterm_node(clock) : -1;
        // Just the direct parent of the partner's clock node is examined, with no climb beyond it.
        // A missing clock input, an unrouted one or a node without parent moves on to the next
        // partner.
        const int parent = node == -1 ? -1 : routing.get_parent(node);
        if (parent == -1) continue;
        const int value = routing.get_entry(parent);
        // A partner clocked from neither of this resource's two gids does not end the search; a
        // later one may still match.
        if (CDB_RE_ROUTING::is_routing_element(value) && (value == clka_gid || value == clkb_gid)) return value;
    }
    return -1;
}

// ---------------------------------------------------------------- inputs under one parent

void lchip_hipi_collect_iterms_sharing_parent(const CDB_ATOM_ITERM* iterm, std::vector<const CDB_ATOM_ITERM*>& list,
                                              int rowclock_a, int rowclock_b, const DYGR_ROUTE_INFO* route_info,
                                              const CDB_RE_ROUTING& routing) {
    const int node = routing.get_iterm_node(iterm);
    // An unrouted input leaves the caller's list as it is, while a routed node with no parent is
    // an internal error.
    if (node == -1) return;
    const int parent = routing.get_parent(node);
    if (parent == -1)
        MSG_INTERNAL_ERROR::report("parent_id != ZGL::INVALID_ID", "LCHIP", LCHIP_SOURCE_PATH, NO_PARENT_LINE);
    const int parent_entry = routing.get_entry(parent);
    const DYGR_ROUTE_ELEMENT* element = CDB_RE_ROUTING::is_routing_element(parent_entry)
                                            ? route_info->get_dygr_route_element(unsigned(parent_entry))
                                            : nullptr;
    if (element == nullptr)
        MSG_INTERNAL_ERROR::report("tlp_node.is_routing_element()", "LCHIP", LCHIP_SOURCE_PATH,
                                   PARENT_NOT_ELEMENT_LINE);

    // Another register there whose global clock takes a third rowclock.
    std::vector<CDB_ATOM_NODE*> atoms;
    // The search covers the location of the parent element, which need not be where the input's
    // own atom sits.
    PLACE_DB::get().get_atoms_at({element->get_x(), element->get_y()}, atoms, false);
    const bool shared = std::any_of(atoms.begin(), atoms.end(), [&](const CDB_ATOM_NODE* atom) {
        // The input's own register and anything that is not a LAB flip-flop cannot make the parent
        // shared.
        if (atom == iterm->get_my_node() || !atom->is_lab_ff()) return false;
        const CDB_ATOM_ITERM* clock = atom->get_input_term_by_type(DB_PORT_CLK, 0);
        if (clock == nullptr || !clock->is_global()) return false;
        const int rowclock = int(lchip_hipi_get_routed_rowclock_and_delay(clock, routing, route_info).first);
        // With rowclocks 100 and 200 passed in, a register routed from 300 counts, and one routed
        // from 200 does not.
        return rowclock != rowclock_a && rowclock != rowclock_b;
    });
    // The list is cleared and refilled only past this point. If no such register exists, the
    // caller keeps its earlier contents, so an untouched list must not be read as a fresh result.
    if (!shared) return;
    list.clear();
    for (int child : routing.children(parent))
        if (const CDB_ATOM_ITERM* other = lchip_hipi_input_term_of(routing, child); other && other != iterm)
            list.push_back(other);
}

// ---------------------------------------------------------------- cascade local select

unsigned lchip_hipi_find_cascade_local_sel(unsigned gid, int delay_kind, const DYGR_ROUTE_INFO* route_info) {
    // The direction depends on the element: from a plain rowclock the search goes down through
    // fanouts, for any other gid it goes up through fanins.
    if (lchip_hipi_element_of(route_info, gid) == DEV_ELEMENT_ROWCLK) {
        unsigned stage = NO_GID;
        for (auto it = route_info->begin_fanout_gids(gid); it != route_info->end_fanout_gids(gid); ++it)
            if (lchip_hipi_element_of(route_info, (*it).to) == DEV_ELEMENT_ROWCLK_DELAY_STAGE) {
                stage = (*it).to;
                break;
            }
        // A missing stage is reported before delay_kind is looked at, so even a kind outside 1 to
        // 3 raises the internal error here.
        if (stage == NO_GID)
            MSG_INTERNAL_ERROR::report("casc_local_sel != DEV_ILLEGAL_GLOBAL_ID", "LCHIP", LCHIP_SOURCE_PATH,
                                       NO_CASCADE_STAGE_LINE);
        static constexpr DEV_ELEMENT_ENUM delays[] = {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2,
                                                      DEV_ELEMENT_ROWCLK_DELAY_3};
        // Kinds count from 1 and the table from 0, so kind 2 reads delays[1]. The range test must
        // stay ahead of that index.
        if (delay_kind < 1 || delay_kind > 3) return NO_GID;
        for (auto it = route_info->begin_fanout_gids(stage); it != route_info->end_fanout_gids(stage); ++it)
            if (lchip_hipi_element_of(route_info, (*it).to) == delays[delay_kind - 1]) return (*it).to;
        return NO_GID;
    }

    const CLK::BLOCK_DB* clk_db = CLK::obtain_block_db(DMGR_UTILITY::get_current_device());
    if (clk_db == nullptr) MSG_INTERNAL_ERROR::report("clk_db", "LCHIP", LCHIP_SOURCE_PATH, NO_CLOCK_BLOCK_DB_LINE);
    // Callers pass rowclocks, which have fanins; a gid without any has no cascade.
    const unsigned first = lchip_hipi_first_fanin(route_info, gid);
    if (first == NO_GID) return NO_GID;
    unsigned stage = NO_GID;
    // The stage is looked for two levels up, among the fanins of the first fanin. Other fanins of
    // the gid itself are not tried.
    for (auto it = route_info->begin_fanin_gids(first); it != route_info->end_fanin_gids(first); ++it)
        if (clk_db->get_node_type((*it).from) == CLK_NODE_TYPE_DELAYED_ROWCLK) {
            stage = (*it).from;
            break;
        }
    if (stage == NO_GID)
        MSG_INTERNAL_ERROR::report("find_it != end_it", "LCHIP", LCHIP_SOURCE_PATH, NO_DELAYED_STAGE_LINE);
    static constexpr CLK_DELAY_NODE_TYPE types[] = {CLK_NODE_TYPE_DELAY_1, CLK_NODE_TYPE_DELAY_2,
                                                    CLK_NODE_TYPE_DELAY_3};
    // As in the other branch, a kind out of range yields NO_GID, but only after the stage has been
    // found.
    if (delay_kind < 1 || delay_kind > 3) return NO_GID;
    for (auto it = route_info->begin_fanin_gids(stage); it != route_info->end_fanin_gids(stage); ++it)
        if (clk_db->get_node_type((*it).from) == types[delay_kind - 1]) return (*it).from;
    return NO_GID;
}

// ---------------------------------------------------------------- regions and points

bool lchip_point_in_boxes(const std::vector<LCHIP_HIPI_BOX>& boxes, int x, int y) {
    const LCHIP_HIPI_BOX::POINT_TYPE point(x, y);
    // With no boxes the answer is false.
    return std::any_of(boxes.begin(), boxes.end(), [&](const LCHIP_HIPI_BOX& box) { return box.contains(point); });
}

std::optional<std::pair<int, int>> lchip_hipi_get_region_test_point(const DYGR_ROUTE_INFO* route_info,
                                                                    const CUT_DEV_CLOCK_REGION_LOOKUP* regions,
                                                                    unsigned location_gid, unsigned hipi_mux_gid) {
    if (lchip_hipi_element_of(route_info, location_gid) == DEV_ELEMENT_HIPI_SITE) {
        auto it = route_info->begin_fanout_gids(location_gid);
        // Only the first fanout of the site is considered. When it is a LAB clock or one of the
        // two local outputs, its coordinates are the test point, and neither regions nor
        // hipi_mux_gid is used.
        if (it != route_info->end_fanout_gids(location_gid)) {
            const DYGR_ROUTE_ELEMENT* fanout = route_info->get_dygr_route_element((*it).to);
            const DEV_ELEMENT_ENUM element = fanout->get_element_enum();
            if (element == DEV_ELEMENT_LAB_CLK || element == DEV_ELEMENT_LOCAL_OUTPUT_A ||
                element == DEV_ELEMENT_LOCAL_OUTPUT_B)
                return std::make_pair(fanout->get_x(), fanout->get_y());
        }
    }
    // A location that is no hipi site, drives nothing or drives another kind of element is tested
    // at the corner of the mux's region instead.
    return lchip_hipi_get_region_low_corner(route_info, regions, hipi_mux_gid);
}

std::optional<std::pair<int, int>> lchip_hipi_get_region_low_corner(const DYGR_ROUTE_INFO* route_info,
                                                                    const CUT_DEV_CLOCK_REGION_LOOKUP* regions,
                                                                    unsigned hipi_mux_gid) {
    // The lookup is required from here on, so a caller of lchip_hipi_get_region_test_point can get
    // by without it only where the fanout supplies the point.
    LCHIP_REQUIRE(regions);
    const unsigned rowclock = lchip_find_rowclock_re_gid_driving_mux(route_info, hipi_mux_gid);
    // No rowclock behind the mux, or a rowclock in no region, gives nullopt, which callers must
    // tell apart from a real point.
    if (rowclock == NO_GID) return std::nullopt;
    const short region = regions->get_clock_region(rowclock, route_info);
    if (region < 0) return std::nullopt;
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    regions->get_clock_region_size(region, &x_min, &y_min, &x_max, &y_max);
    // The upper bounds are fetched because the call delivers all four, then dropped. A region
    // spanning x 3 to 8 and y 10 to 14 gives (3, 10).
    return std::make_pair(x_min, y_min);
}

// ---------------------------------------------------------------- routing trees

int lchip_find_spine_tap_above(const CDB_RE_ROUTING& routing, const DYGR_ROUTE_INFO* route_info, int node) {
    // The search begins above the node, so a node that is itself a spine tap is not returned.
    for (int n = routing.get_parent(node); n != -1; n = routing.get_parent(n))
        if (lchip_hipi_element_of(route_info, unsigned(routing.get_entry(n))) == DEV_ELEMENT_SPINE_TAP) return n;
    return -1;
}

void lchip_drop_ancestor_re_ids(std::vector<int>& ids, const CDB_RE_ROUTING& routing) {
    // The set merges duplicate ids. The walks below go over ids, not over this set, so an id
    // already taken out still removes its own ancestor. For a path 9-5-2 with all three listed, 9
    // takes out 5, 5 takes out 2, and 9 remains.
    ZTL::DENSE_HASH_SET<int> kept(ids.size());
    for (int id : ids) kept.insert(id);
    // The walk from an id takes out its nearest ancestor that is still kept. A listed
    // ancestor x of a listed id is the nearest listed one above some listed id w, and
    // w's walk takes x out unless an earlier walk has.
    for (int id : ids)
        for (int n = routing.get_parent(id); n != -1; n = routing.get_parent(n))
            if (kept.erase(n) != 0) break;
    // The result comes in the set's iteration order, so callers cannot rely on the order they
    // passed in.
    ids.assign(kept.begin(), kept.end());
}
