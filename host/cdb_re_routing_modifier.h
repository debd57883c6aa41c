#pragma once
// CDB_RE_ROUTING_MODIFIER: a named edit transaction on a routing database.
// Every edit shows in the routing at once and stays when the modifier is
// destroyed; the routing then logs the transaction's name and number of edit
// calls. Node ids of live nodes never change (removed nodes go to the free
// list and may be reused), and every edit keeps the port tables, the terminal
// maps and the connection pairs up to date.
//
// The edits work on the routing as the navigation sees it (through connection
// pairs): their node arguments are live nodes that are not connection nodes.
// An edit that would break the forest (an unknown id, a connection node, a move
// under the node's own subtree) is an internal error and changes nothing.
//
// Route-graph node ids are gids with bit 31 cleared; a device node's entry is
// the id with bit 31 set again.
#include <string>

#include "cdb_re_routing.h"

class CDB_RE_ROUTING_MODIFIER {
public:
    CDB_RE_ROUTING_MODIFIER(CDB_RE_ROUTING& routing, std::string name);
    CDB_RE_ROUTING_MODIFIER(const CDB_RE_ROUTING_MODIFIER&) = delete;
    CDB_RE_ROUTING_MODIFIER& operator=(const CDB_RE_ROUTING_MODIFIER&) = delete;
    ~CDB_RE_ROUTING_MODIFIER();

    const std::string& get_name() const { return m_name; }
    // Edit calls made so far; the routing's log of ended transactions keeps the final count.
    int get_num_edits() const { return m_edits; }
    CDB_RE_ROUTING& get_routing() const { return m_routing; }

    // New root for an output term; a term that already has a plain source keeps it.
    int insert_source(const CDB_ATOM_OTERM* oterm);
    int insert_virtual_source();
    // New device node (entry = route_node_id | 0x80000000) as the last child of parent.
    int append_child(int parent, int route_node_id);
    int insert_sink(int parent, const CDB_ATOM_ITERM* iterm, bool keep_existing = false);
    int insert_virtual_sink(int parent);
    // A new node takes node's place under its parent (or in the root list), node
    // becoming its only child.
    int insert_virtual_connection_as_parent(int node);
    int insert_wire_as_parent(int node, int route_node_id);
    // Moves node's subtree to the end of new_parent's children.
    void move_tree_under(int new_parent, int node);
    // Removes a childless node.
    void erase(int id);
    // Removes the leaf and each ancestor it leaves childless.
    void erase_leaf(int leaf);
    // Removes every sink of the term and the routing only they used.
    void erase(const CDB_ATOM_ITERM* iterm);
    // Removes every tree the term is the source of.
    void erase(const CDB_ATOM_OTERM* oterm);
    // Old's routing starts at new: old's source is retagged, or, when new has a
    // source already, old's children move under it. Returns the source node, -1
    // when old has no routing.
    int replace_source(const CDB_ATOM_OTERM* old_source, const CDB_ATOM_OTERM* new_source);
    // Splits the tree at node: the register's data input becomes a connection
    // leaf in node's place and its data output a connection root above node.
    void split_at_routing_register(const CDB_ATOM_NODE* reg, int node);
    // The same with the two terms given.
    void split_at(int node, const CDB_ATOM_ITERM* input, const CDB_ATOM_OTERM* output);
    // Joins what split_at_routing_register split: the output's children take the
    // input's place. Without a pair, a plain sink of the input and a plain
    // source of the output are joined the same way.
    void merge_at_routing_register(const CDB_ATOM_ITERM* input, const CDB_ATOM_OTERM* output);

private:
    void require_editable(int n) const;
    int new_node(int entry);
    int new_port_node(const CDB_ATOM_LOGICAL_PORT& port, CDB_RE_PORT_TERM term);
    void prefer_as_source(int n);
    void drop_node(int n);
    void detach(int n);
    void make_pair(int leaf, int root);
    void dissolve_pair(int connection);
    void remove_seen_subtree(int n);
    void climb_and_erase_childless(int p);
    void join(int leaf, int root);
    bool is_ancestor_or_self(int a, int n) const;
    int term_root(const CDB_ATOM_OTERM* oterm) const;

    CDB_RE_ROUTING& m_routing;
    std::string m_name;
    int m_edits = 0;
    int m_edit_depth = 0;
    struct EDIT_CALL;
};
