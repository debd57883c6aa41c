#pragma once
// A model of LCHIP_MANAGER placement for randomized tests and the fuzz target: its
// own blocks, placement records and block lists per device copy, and every rowclock
// region recounted from scratch with the literal rules of counter_reference.h. It
// answers what can_place_block and place_block must answer, and `difference` says
// where a manager disagrees with it.
//
// Assumes what the tests' devices give: every location on the chip lies in a
// rowclock region, blocks are placed on the normal (not hipi) path, and a block's
// atoms do not change while it exists.
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "counter_reference.h"
#include "counter_test_access.h"
#include "lchip_manager_impl.h"
#include "lchip_manager_state.h"

struct LCHIP_MANAGER_MODEL {
    using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
    using LOCATION = std::pair<int, int>;

    struct BLOCK {
        bool lab = true;
        unsigned short site = DEV_ELEMENT_LAB;  // the site type it needs
        std::optional<ZTL::BBOX<2, short>> box;  // a LAB's one region box, when it has one
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated;
    };
    struct PLACED {
        int x, y, device;
    };

    crc_reference::SETTINGS settings;
    COUNTER counter;                              // a fresh copy: regions, edge LABs, clock ids
    std::vector<crc_reference::RECORD> base;      // what freezing left in every region of a fresh copy
    int width = 0, height = 0;
    std::vector<DEV_ELEMENT_ENUM> sites;          // the manager's site answer per location x + y * width
    std::map<int, BLOCK> blocks;
    std::map<int, PLACED> placed;
    std::vector<std::map<LOCATION, std::vector<int>>> at;  // per copy: block lists in list order

    // A model of a manager whose copies are all fresh and which holds no blocks yet.
    explicit LCHIP_MANAGER_MODEL(const LCHIP_MANAGER& manager)
        : counter(LCHIP_MANAGER_ACCESS::impl(manager).devices.at(0).m_counter),
          base(LCHIP_CRC_TEST_ACCESS::regions(counter)),
          at(size_t(manager.get_num_devices())) {
        settings.fanout = l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line;
        settings.two_edge_lines = l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs;
        width = manager.get_top_right_location().first + 1;
        height = manager.get_top_right_location().second + 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) sites.push_back(manager.get_element_enum_from_location({x, y}));
    }

    BLOCK block_of(const std::vector<CDB_ATOM_NODE*>& atoms, bool lab, unsigned short site,
                   std::optional<ZTL::BBOX<2, short>> box = std::nullopt) const {
        BLOCK block{lab, site, box, {}, {}};
        for (const CDB_ATOM_NODE* atom : atoms)
            if (atom) counter.calculate_clock_ids_for_atom(block.data, block.dedicated, atom, false);
        return block;
    }

    bool on_chip(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    bool site_ok(const BLOCK& block, int x, int y) const {
        if (block.site == DEV_ELEMENT_NONE) return false;  // a block of no site kind fits nowhere
        const DEV_ELEMENT_ENUM e = sites[size_t(x) + size_t(y) * size_t(width)];
        if (block.site == DEV_ELEMENT_LAB) return e == DEV_ELEMENT_LAB || e == DEV_ELEMENT_MLAB;
        return e == block.site;
    }

    void signals_of(const std::vector<int>& ids, COUNTER::DATA_CLOCK_IDS& data,
                    COUNTER::DEDICATED_CLOCK_IDS& dedicated) const {
        for (int id : ids) {
            const BLOCK& b = blocks.at(id);
            data.append(b.data.begin(), b.data.end());
            dedicated.append(b.dedicated.begin(), b.dedicated.end());
        }
    }

    // Every region of a copy recounted from the frozen state; `extra` joins the list at
    // `extra_at`. False when some location's blocks, counted as one LAB, fail the rules.
    bool recount(int device, std::vector<crc_reference::RECORD>& records, int extra = -1,
                 LOCATION extra_at = {-1, -1}) const {
        records = base;
        auto lists = at[size_t(device)];
        if (extra >= 0) lists[extra_at].push_back(extra);
        bool all = true;
        for (const auto& [loc, ids] : lists) {
            if (ids.empty()) continue;
            COUNTER::DATA_CLOCK_IDS data;
            COUNTER::DEDICATED_CLOCK_IDS dedicated;
            signals_of(ids, data, dedicated);
            const short r = LCHIP_CRC_TEST_ACCESS::region_of(counter, loc.first, loc.second);
            all = crc_reference::commit(settings, records.at(size_t(r)), data, dedicated,
                                        counter.is_edge_lab(loc.first, loc.second), false) &&
                  all;
        }
        return all;
    }

    // What can_place_block answers for a block of the model.
    bool can_place(int id, int x, int y, int device) const {
        const BLOCK& b = blocks.at(id);
        if (!on_chip(x, y)) return false;
        auto list = at[size_t(device)].find({x, y});
        if (list != at[size_t(device)].end() && !list->second.empty()) return false;
        if (!site_ok(b, x, y)) return false;
        if (b.box && !b.box->contains(ZTL::POINT<2, short>{short(x), short(y)})) return false;
        std::vector<crc_reference::RECORD> records;
        recount(device, records);
        const short r = LCHIP_CRC_TEST_ACCESS::region_of(counter, x, y);
        return crc_reference::can_commit(settings, records.at(size_t(r)), b.data, b.dedicated, counter.is_edge_lab(x, y))
            .fits;
    }

    // What place_block does: (its answer, whether the block is placed). With require_legal
    // off a refused block on the chip is placed on top of the others when the merged LAB
    // passes the rules.
    std::pair<bool, bool> place(int id, int x, int y, int device, bool require_legal) {
        if (!blocks.count(id) || placed.count(id) || !on_chip(x, y)) return {false, false};
        const bool legal = can_place(id, x, y, device);
        bool is_placed = legal;
        if (!legal && !require_legal) {
            std::vector<crc_reference::RECORD> records;
            is_placed = recount(device, records, id, {x, y});
        }
        if (is_placed) {
            placed[id] = {x, y, device};
            at[size_t(device)][{x, y}].push_back(id);
        }
        return {is_placed && legal, is_placed};
    }

    // place_blocks: one by one; the first false answer undoes what the call placed.
    bool place_blocks(const std::vector<int>& ids, const std::vector<LOCATION>& points, int device,
                      bool require_legal) {
        std::vector<int> done;
        for (size_t k = 0; k < ids.size(); ++k) {
            const auto [answer, is_placed] = place(ids[k], points[k].first, points[k].second, device, require_legal);
            if (is_placed) done.push_back(ids[k]);
            if (!answer) {
                for (int d : done) unplace(d, device);
                return false;
            }
        }
        return true;
    }

    // The manager takes a block out of its list by moving the last entry into its place.
    void unplace(int id, int device) {
        auto it = placed.find(id);
        if (it == placed.end() || it->second.device != device) return;
        auto& list = at[size_t(device)][{it->second.x, it->second.y}];
        auto pos = std::find(list.begin(), list.end(), id);
        *pos = list.back();
        list.pop_back();
        placed.erase(it);
    }

    void unplace_all(int device) {
        std::vector<int> ids;
        for (const auto& [id, where] : placed)
            if (where.device == device) ids.push_back(id);
        for (int id : ids) unplace(id, device);
    }

    void erase(int id) {
        for (int d = 0; d < int(at.size()); ++d) unplace(id, d);
        blocks.erase(id);
    }

    void clear_blocks() {
        for (int d = 0; d < int(at.size()); ++d) unplace_all(d);
        blocks.clear();
    }

    // initialize_devices adds fresh copies up to n; remove_devices drops those from n on.
    void initialize_devices(int n) {
        if (n > int(at.size())) at.resize(size_t(n));
    }
    void remove_devices(int n) {
        if (n >= int(at.size())) return;
        for (auto it = placed.begin(); it != placed.end();)
            it = it->second.device >= n ? placed.erase(it) : std::next(it);
        at.resize(size_t(n));
    }

    // Where the manager differs from the model; empty when it does not. Block lists are
    // compared as sets, regions by their full usage.
    std::string difference(const LCHIP_MANAGER& manager) const {
        std::ostringstream out;
        const LCHIP_MANAGER_STATE state = LCHIP_MANAGER_STATE::of(manager);
        std::vector<int> ids;
        for (const int id : state.lab_ids) ids.push_back(id);
        for (const auto& entry : state.atom_vecs) ids.push_back(entry.first);
        std::sort(ids.begin(), ids.end());
        std::vector<int> model_ids;
        for (const auto& entry : blocks) model_ids.push_back(entry.first);
        if (ids != model_ids) out << "block ids; ";
        std::map<int, std::tuple<int, int, bool, int>> records;
        for (const auto& [id, where] : placed) records[id] = {where.x, where.y, false, where.device};
        if (state.placements != records) out << "placement records; ";
        if (state.devices.size() != at.size()) return out.str() + "number of copies";
        for (size_t d = 0; d < at.size(); ++d) {
            std::map<int, std::vector<int>> lists;
            for (const auto& [loc, list] : at[d])
                if (!list.empty()) {
                    std::vector<int>& sorted = lists[loc.first + loc.second * width];
                    sorted = list;
                    std::sort(sorted.begin(), sorted.end());
                }
            std::map<int, std::vector<int>> got = state.devices[d].blocks;
            for (auto& entry : got) std::sort(entry.second.begin(), entry.second.end());
            if (got != lists) out << "copy " << d << " block lists; ";
            std::vector<crc_reference::RECORD> expected;
            if (!recount(int(d), expected)) out << "copy " << d << " holds a location that fails the rules; ";
            for (size_t r = 0; r < expected.size() && r < state.devices[d].regions.size(); ++r)
                if (!(state.devices[d].regions[r] == LCHIP_REGION_STATE::of(expected[r])))
                    out << "copy " << d << " region " << r << " (count " << state.devices[d].regions[r].count
                        << ", recounted " << expected[r].count << "); ";
        }
        return out.str();
    }
};
