// The routing database record: copies, netlist attachment, the text dump and
// the invariant check that tests run after edits.
#include "cdb_re_routing.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <unordered_set>

namespace {
// A function-local static is built on first use, so a routing with static storage can register
// whatever the initialisation order. Because the vector is finished before that routing's
// constructor ends, it is also destroyed after it, and the destructor below can still reach it.
// The entries do not own the routings.
std::vector<const CDB_RE_ROUTING*>& live_routings() {
    static std::vector<const CDB_RE_ROUTING*> routings;
    return routings;
}
}  // namespace

// The reference shows the registry as it changes, so creating, copying or destroying a routing
// while iterating over it can invalidate the iterators.
const std::vector<const CDB_RE_ROUTING*>& CDB_RE_ROUTING::get_live_routings() { return live_routings(); }

CDB_RE_ROUTING::CDB_RE_ROUTING(const DYGR_ROUTE_INFO* route_info, std::string name)
    : m_name(std::move(name)), m_route_info(route_info), m_mutex(std::make_unique<std::mutex>()) {
    live_routings().push_back(this);
}

// Every member in order; the mutex is created fresh, and the copy has no open transaction.
CDB_RE_ROUTING::CDB_RE_ROUTING(const CDB_RE_ROUTING& other)
    : m_forest(other.m_forest),
      port_info(other.port_info),
      ports(other.ports),
      m_oterm_map(other.m_oterm_map),
      m_iterm_map(other.m_iterm_map),
      m_atom_netlist(other.m_atom_netlist),
      m_connection_marks(other.m_connection_marks),
      m_pair_overflow(other.m_pair_overflow),
      m_name(other.m_name),
      m_partition_name(other.m_partition_name),
      m_component_networks(other.m_component_networks),
      m_component_networks_extracted(other.m_component_networks_extracted),
      m_route_info(other.m_route_info),
      m_free_port_ids(other.m_free_port_ids),
      m_oterm_sources(other.m_oterm_sources),
      m_mutex(std::make_unique<std::mutex>()) {
    // A copy needs its own registry entry, because its destructor erases one; without it the
    // search there would end at end(), which erase must not be given.
    live_routings().push_back(this);
}

CDB_RE_ROUTING::~CDB_RE_ROUTING() {
    auto& all = live_routings();
    // Relies on both constructors having registered this object. Erasing in place keeps the
    // remaining routings in creation order.
    all.erase(std::find(all.begin(), all.end(), this));
}

// Only the pointer is stored, without ownership. The terminal maps are not rebuilt: they keep the
// term pointers under which the modifier filed them.
void CDB_RE_ROUTING::attach_atom_netlist(const CDB_ATOM_NETLIST* netlist, CDB_TRAVERSE) { m_atom_netlist = netlist; }

void CDB_RE_ROUTING::free_component_networks() {
    // Assigning a fresh forest resets nodes, root links and free list together. References handed
    // out earlier by get_component_networks() stay valid but now show empty forests.
    for (FOREST& f : m_component_networks) f = FOREST();
    m_component_networks_extracted = false;
}

namespace {
void dump_node(const CDB_RE_ROUTING& r, int n, int depth, std::ostream& os) {
    os << std::string(2 * depth, ' ') << '[' << n << "] ";
    const int e = r.get_entry(n);
    // The virtual entry -1 has bit 31 set just as a gid does, so it needs a case of its own;
    // whatever is neither must be a port id that can index port_info.
    if (e == -1) {
        os << "VIRTUAL";
    } else if (CDB_RE_ROUTING::is_routing_element(e)) {
        // The cast keeps bit 31 in the printed number: route node 5 is stored as 0x80000005 and
        // appears as 2147483653 rather than as a negative value.
        os << "RE gid=" << static_cast<unsigned>(e);
    } else {
        const CDB_RE_PORT_INFO& info = r.port_info[e];
        os << (info.is_output_atom_port() ? "OPORT" : info.is_input_atom_port() ? "IPORT" : "PORT") << " port=" << e
           << " logical=(" << info.logical_port.id << ',' << info.logical_port.index << ')';
    }
    if (r.is_connection(n)) os << " CONNECTION partner=" << r.get_paired_node(n);
    os << '\n';
}
}  // namespace

// Walks the raw links instead of the paired navigation, so a connection leaf prints as a leaf and
// the children behind it print once, under their own connection root.
void CDB_RE_ROUTING::debug_dump(std::ostream& os, CDB_RE_ROUTING_HIPI_SKIP skip) const {
    os << "ROUTING " << m_name << ": " << get_node_count() << " slots, " << m_forest.free_count << " free, "
       << port_info.size() << " ports\n";
    for (int root = m_forest.first_root; root != -1; root = raw_next_sibling(root)) {
        // Register outputs are connection roots; the hipi skip leaves their trees out.
        if (skip.skip_hipi_registers && is_connection(root)) continue;
        const int stop = m_forest.next_after_subtree(root);
        int depth = 0;
        for (int n = root; n != stop && n != -1;) {
            dump_node(*this, n, depth, os);
            if (raw_first_child(n) != -1) {
                n = raw_first_child(n);
                ++depth;
                continue;
            }
            // Climbs to the nearest ancestor that still has an unvisited sibling. For root R with
            // children A and C, and B below A, the step after B climbs to A at depth 1 and then
            // moves on to C. Testing for root first keeps the climb inside this tree.
            while (n != root && raw_next_sibling(n) == -1) {
                n = raw_parent(n);
                --depth;
            }
            // Roots are siblings of each other, so following the root's sibling link here would
            // run on into the next tree at the wrong depth.
            if (n == root) break;
            n = raw_next_sibling(n);
        }
    }
}

// Reads raw fields because the paired navigation depends on the very rules being tested. The
// sections must keep their order: later ones index port_info by node value without a range check,
// which the port section has already made. Each failure returns through a comma expression that
// first streams the message and then yields its text.
std::string CDB_RE_ROUTING::check_invariants() const {
    std::ostringstream err;
    const FOREST& f = m_forest;
    const int size = f.size();
    // The range tests come first so that a corrupt link is reported instead of being used as an
    // index.
    auto live = [&](int n) { return n >= 0 && n < size && !f.is_free(n); };

    // Free list: exactly the free slots, each once.
    int free_slots = 0;
    for (int i = 0; i < size; ++i) {
        if (!f.is_free(i)) continue;
        ++free_slots;
        // The sibling links are left out of this test because a free slot reuses them:
        // next_sibling chains the free list and prev_sibling holds the free mark.
        if (f.nodes[i].value != 0 || f.nodes[i].parent != -1 || f.nodes[i].first_child != -1)
            return (err << "free slot " << i << " holds a value or links", err.str());
    }
    if (free_slots != f.free_count) return (err << "free count " << f.free_count << " != " << free_slots, err.str());
    int walked = 0;
    for (int i = f.free_head; i != -1; i = f.nodes[i].next_sibling) {
        if (i < 0 || i >= size || !f.is_free(i)) return (err << "free list reaches live or bad slot " << i, err.str());
        // Each step lands on a free slot, so more steps than free slots means one was revisited;
        // with three free slots, the fourth step proves a cycle.
        if (++walked > free_slots) return "free list has a cycle";
    }
    if (walked != free_slots) return (err << "free list holds " << walked << " of " << free_slots, err.str());

    // Links: every live node is reached exactly once from the root list.
    std::vector<char> seen(size, 0);
    // A worklist of parents whose child lists are still to be checked, where -1 stands for the
    // root list. It grows during the loop, hence the loop by index.
    std::vector<int> lists{-1};
    int reached = 0;
    for (size_t k = 0; k < lists.size(); ++k) {
        const int p = lists[k];
        const int first = p == -1 ? f.first_root : f.nodes[p].first_child;
        const int last = p == -1 ? f.last_root : f.nodes[p].last_child;
        int prev = -1;
        for (int c = first; c != -1; c = f.nodes[c].next_sibling) {
            if (!live(c)) return (err << "list of " << p << " reaches non-live " << c, err.str());
            // Also guarantees termination, since a cycle in the sibling or child links must come
            // back to a seen node.
            if (seen[c]) return (err << "node " << c << " reached twice", err.str());
            seen[c] = 1;
            ++reached;
            if (f.nodes[c].parent != p) return (err << "node " << c << " parent " << f.nodes[c].parent << " != " << p, err.str());
            if (f.nodes[c].prev_sibling != prev) return (err << "node " << c << " prev link disagrees", err.str());
            prev = c;
            lists.push_back(c);
        }
        // For an empty list prev is still -1, so the last link must be -1 as well.
        if (last != prev) return (err << "last child of " << p << " is " << last << " not " << prev, err.str());
    }
    // Catches live nodes that no list reaches, such as one unlinked but never freed.
    if (reached != size - free_slots) return (err << "only " << reached << " of " << size - free_slots << " live nodes linked", err.str());

    // Port tables: each live port node owns one port id; the others are free.
    if (ports.size() != port_info.size()) return "ports and port_info differ in length";
    std::vector<int> port_owner(port_info.size(), -1);
    for (int n = 0; n < size; ++n) {
        if (!live(n) || f.nodes[n].value < 0) continue;
        const int e = f.nodes[n].value;
        if (static_cast<size_t>(e) >= port_info.size()) return (err << "node " << n << " port " << e << " out of range", err.str());
        if (port_owner[e] != -1) return (err << "port " << e << " shared by " << port_owner[e] << " and " << n, err.str());
        port_owner[e] = n;
    }
    std::unordered_set<int> free_ports(m_free_port_ids.begin(), m_free_port_ids.end());
    // The set drops duplicates, so a smaller size reveals an id freed twice, which would later be
    // handed to two nodes.
    if (free_ports.size() != m_free_port_ids.size()) return "a port id is free twice";
    for (size_t p = 0; p < port_info.size(); ++p) {
        const bool used = port_owner[p] != -1;
        // Equality is the failure: true and true is a port in use that could be handed out again,
        // false and false is an id lost to both sides.
        if (used == (free_ports.count(static_cast<int>(p)) != 0)) return (err << "port " << p << " is both or neither used and free", err.str());
    }

    // Connection pairs.
    for (size_t n = size; n < m_connection_marks.size(); ++n)
        if (m_connection_marks[n]) return (err << "mark beyond the node vector at " << n, err.str());
    for (int n = 0; n < size; ++n) {
        if (!is_connection(n)) continue;
        if (!live(n) || f.nodes[n].value < 0) return (err << "connection " << n << " is not a live port node", err.str());
        // The offset is relative to the node: connection 10 with offset 5 has partner 15, whose
        // own offset must be -5. A distance such as 40000 does not fit 16 bits, so the reserved
        // offset sends the lookup to the overflow map.
        const int off = port_info[f.nodes[n].value].pair_offset;
        int partner;
        if (off == CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP) {
            auto it = m_pair_overflow.find(n);
            if (it == m_pair_overflow.end()) return (err << "connection " << n << " missing in the overflow map", err.str());
            partner = it->second;
        } else {
            // An entry left behind by an earlier, more distant pairing would contradict the
            // offset.
            if (m_pair_overflow.count(n)) return (err << "connection " << n << " has a stale overflow entry", err.str());
            partner = n + off;
        }
        if (!live(partner) || !is_connection(partner) || f.nodes[partner].value < 0)
            return (err << "connection " << n << " partner " << partner << " is not a connection port node", err.str());
        const int back_off = port_info[f.nodes[partner].value].pair_offset;
        const int back = back_off == CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP ? m_pair_overflow.at(partner) : partner + back_off;
        if (back != n) return (err << "pair " << n << " -> " << partner << " is not mutual", err.str());
        const bool is_root = f.nodes[n].parent == -1;
        // Equal answers mean two roots or two leaves; a pair needs exactly one member without a
        // raw parent.
        if (is_root == (f.nodes[partner].parent == -1)) return (err << "pair " << n << "/" << partner << " is not leaf and root", err.str());
        if (is_root) {
            // Navigation puts the root's children in the leaf's place, so an empty root would
            // leave nothing to stand there.
            if (f.nodes[n].first_child == -1) return (err << "connection root " << n << " is empty", err.str());
            // With no connection among these children, one hop through the pair lands on an
            // ordinary node and pairs never have to be followed in a chain.
            for (int c = f.nodes[n].first_child; c != -1; c = f.nodes[c].next_sibling)
                if (is_connection(c)) return (err << "connection " << c << " under connection root " << n, err.str());
        } else {
            if (f.nodes[n].first_child != -1) return (err << "connection leaf " << n << " has children", err.str());
            if (is_connection(f.nodes[n].parent)) return (err << "connection leaf " << n << " under a connection", err.str());
        }
    }
    // The reverse direction: finds entries whose node has stopped being a connection or now uses a
    // plain offset. Testing is_connection first matters, as the loop above has proved that
    // connections hold valid port ids.
    for (const auto& [n, partner] : m_pair_overflow) {
        if (!is_connection(n) || port_info[f.nodes[n].value].pair_offset != CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP)
            return (err << "overflow entry " << n << " without an overflow offset", err.str());
        (void)partner;
    }

    // Terminal maps match the port nodes.
    size_t iterm_refs = 0;
    // From nodes to maps first, then from maps to nodes below; either direction alone would miss
    // missing or stale entries. The port's namespace decides which member of the term union may be
    // read.
    for (int n = 0; n < size; ++n) {
        if (!live(n) || f.nodes[n].value < 0) continue;
        const int e = f.nodes[n].value;
        if (port_info[e].is_output_atom_port()) {
            // Only presence is tested, since this map names a single node per term while
            // m_oterm_sources lists them all.
            auto it = m_oterm_map.find(ports[e].oterm);
            if (it == m_oterm_map.end()) return (err << "source " << n << " missing in the oterm map", err.str());
            auto sources = m_oterm_sources.find(ports[e].oterm);
            if (sources == m_oterm_sources.end() ||
                std::count(sources->second.begin(), sources->second.end(), n) != 1)
                return (err << "source " << n << " not listed once among its term's sources", err.str());
        } else if (port_info[e].is_input_atom_port()) {
            auto it = m_iterm_map.find(ports[e].iterm);
            if (it == m_iterm_map.end()) return (err << "sink " << n << " missing in the iterm map", err.str());
            int hits = 0;
            for (int m : it->second) hits += m == n;
            if (hits != 1) return (err << "sink " << n << " listed " << hits << " times", err.str());
            ++iterm_refs;
        }
    }
    for (const auto& [oterm, n] : m_oterm_map) {
        if (!live(n) || f.nodes[n].value < 0 || !port_info[f.nodes[n].value].is_output_atom_port() ||
            ports[f.nodes[n].value].oterm != oterm)
            return (err << "oterm map entry names node " << n << " of another term", err.str());
    }
    for (const auto& [oterm, list] : m_oterm_sources) {
        auto named = m_oterm_map.find(oterm);
        if (list.empty() || named == m_oterm_map.end()) return "stale source list of an output term";
        for (int n : list)
            if (!live(n) || f.nodes[n].value < 0 || ports[f.nodes[n].value].oterm != oterm)
                return (err << "source list names node " << n << " of another term", err.str());
        // A connection root may represent the term only while no plain source exists. With
        // connection 4 and plain node 9 in the list, the map must name 9, because insert_source
        // returns the named node only if it is plain and otherwise creates another.
        const bool has_plain = std::any_of(list.begin(), list.end(), [&](int n) { return !is_connection(n); });
        if (has_plain && is_connection(named->second))
            return (err << "oterm map names connection " << named->second << " though the term has a plain source", err.str());
    }
    size_t listed = 0;
    for (const auto& [iterm, list] : m_iterm_map) {
        if (list.empty()) return "empty iterm map list";
        for (int n : list) {
            if (!live(n) || f.nodes[n].value < 0 || !port_info[f.nodes[n].value].is_input_atom_port() ||
                ports[f.nodes[n].value].iterm != iterm)
                return (err << "iterm map entry names node " << n << " of another term", err.str());
        }
        listed += list.size();
    }
    if (listed != iterm_refs) return "iterm map lists nodes twice";
    return "";
}

// The first network is the forest of every device element of the routing (ids
// are the routing's node ids, values the route-graph node numbers); with a route
// info, the second and third hold its clock-graph and core-graph views.
void CDB_RE_ROUTING::extract_component_networks() {
    // Clearing first matters when the route info has been removed since the last run, as the
    // second and third networks would otherwise keep their old contents.
    free_component_networks();
    // The result is a stored forest, so later edits to the routing show up only after another
    // extraction.
    m_component_networks[0] = ZGL::make_forest(CDB_RE_ROUTING_ELEMENT_VIEW<CDB_RE_ANY_EDGE>(this, CDB_RE_ANY_EDGE{}));
    if (m_route_info) {
        m_component_networks[1] = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(this, m_route_info, DYGR_GRAPH_TYPE_CLOCK));
        m_component_networks[2] = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(this, m_route_info, DYGR_GRAPH_TYPE_CORE));
    }
    // Set last, so an exception while building a forest leaves the networks marked as not
    // extracted.
    m_component_networks_extracted = true;
}
