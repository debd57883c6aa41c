#pragma once
// A full snapshot of an LCHIP_MANAGER's observable state, so that "a refused
// call changes nothing" is one comparison: blocks and ids, switches, placement
// records, and per device copy the block lists, hipi counts and, per rowclock
// region, count, capacity and every clock's usage. The clock-id cache is a memo
// and is left out. Header-only so that test binaries that do not use the
// manager do not link it.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "counter_test_access.h"
#include "lchip_manager_impl.h"

// One region record as plain values: count, capacity and both usage tables
// (per clock: uses needing one rowclock, uses needing two; live partitions).
struct LCHIP_REGION_STATE {
    int count = 0;
    int capacity = 0;
    std::vector<std::pair<int, int>> all_usage, locked_usage;
    std::vector<std::map<int, int>> all_partitions, locked_partitions;
    bool operator==(const LCHIP_REGION_STATE&) const = default;

    static LCHIP_REGION_STATE of(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_REGION_PLACEMENT_COUNT& record) {
        LCHIP_REGION_STATE state;
        state.count = record.count;
        state.capacity = record.capacity;
        auto table = [](const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_IDS_USAGE& usage,
                        std::vector<std::pair<int, int>>& uses, std::vector<std::map<int, int>>& partitions) {
            for (const auto& e : usage.clock_ids_rowclk_usage)
                uses.emplace_back(e.num_usage_of_1_rowclk, e.num_usage_of_2_rowclk);
            for (const auto& map : usage.partition_counts) {
                std::map<int, int> live;
                for (const auto& [partition, n] : map)
                    if (n != 0) live[partition] = n;
                partitions.push_back(std::move(live));
            }
        };
        table(record.all_usage, state.all_usage, state.all_partitions);
        table(record.locked_usage, state.locked_usage, state.locked_partitions);
        return state;
    }
};

struct LCHIP_DEVICE_STATE {
    std::map<int, std::vector<int>> blocks;  // location index -> ids, list order
    std::map<int, int> hipi_counts;          // x * ny + y -> count, non-zero only
    std::vector<LCHIP_REGION_STATE> regions;
    LCHIP_REGION_STATE outside;
    bool use_cache = false;
    bool operator==(const LCHIP_DEVICE_STATE&) const = default;
};

struct LCHIP_MANAGER_STATE {
    int next_id = 0;
    bool require_legal = true;
    bool ignore_preplaced_core_atoms = false;
    std::vector<int> lab_ids;
    std::map<int, std::vector<CDB_ATOM_NODE*>> atom_vecs;
    std::map<int, std::tuple<int, int, bool, int>> placements;  // id -> (x, y, hipi, device)
    std::vector<LCHIP_DEVICE_STATE> devices;
    bool operator==(const LCHIP_MANAGER_STATE&) const = default;

    static LCHIP_MANAGER_STATE of(const LCHIP_MANAGER& manager) {
        const LCHIP_MANAGER::IMPL& impl = LCHIP_MANAGER_ACCESS::impl(manager);
        LCHIP_MANAGER_STATE state;
        state.next_id = impl.next_id;
        state.require_legal = impl.require_legal;
        state.ignore_preplaced_core_atoms = impl.ignore_preplaced_core_atoms;
        for (const auto& [id, lab] : impl.labs) state.lab_ids.push_back(id);
        std::sort(state.lab_ids.begin(), state.lab_ids.end());
        for (const auto& [id, atoms] : impl.atom_vecs) state.atom_vecs[id] = atoms;
        for (size_t id = 0; id < impl.blocks.size(); ++id) {
            const LCHIP_BLOCK_PLACEMENT& p = impl.blocks[id].placement;
            if (impl.blocks[id].placed()) state.placements[int(id)] = {p.x, p.y, p.hipi, p.device};
        }
        for (const LCHIP_DEVICE& device : impl.devices) {
            LCHIP_DEVICE_STATE d;
            d.use_cache = device.m_use_block_clock_id_cache;
            for (size_t i = 0; i < device.m_blocks_at_location.size(); ++i)
                if (!device.m_blocks_at_location[i].empty())
                    d.blocks[int(i)].assign(device.m_blocks_at_location[i].begin(), device.m_blocks_at_location[i].end());
            for (int x = 0; x < device.m_nx; ++x)
                for (int y = 0; y < device.m_ny; ++y)
                    if (int n = device.hipi_count(x, y)) d.hipi_counts[x * device.m_ny + y] = n;
            for (const auto& record : LCHIP_CRC_TEST_ACCESS::regions(device.m_counter))
                d.regions.push_back(LCHIP_REGION_STATE::of(record));
            d.outside = LCHIP_REGION_STATE::of(LCHIP_CRC_TEST_ACCESS::outside(device.m_counter));
            state.devices.push_back(std::move(d));
        }
        return state;
    }

    // A short description of where two states differ, for failure messages.
    friend std::string describe_difference(const LCHIP_MANAGER_STATE& a, const LCHIP_MANAGER_STATE& b) {
        std::ostringstream out;
        if (a.next_id != b.next_id) out << "next_id " << a.next_id << " vs " << b.next_id << "; ";
        if (a.require_legal != b.require_legal) out << "require_legal; ";
        if (a.lab_ids != b.lab_ids) out << "lab ids; ";
        if (a.atom_vecs != b.atom_vecs) out << "atom vectors; ";
        if (a.placements != b.placements) out << "placement records; ";
        if (a.devices.size() != b.devices.size()) out << "number of devices; ";
        for (size_t d = 0; d < std::min(a.devices.size(), b.devices.size()); ++d) {
            const auto& da = a.devices[d];
            const auto& db = b.devices[d];
            if (da.blocks != db.blocks) out << "device " << d << " block lists; ";
            if (da.hipi_counts != db.hipi_counts) out << "device " << d << " hipi counts; ";
            for (size_t r = 0; r < std::min(da.regions.size(), db.regions.size()); ++r)
                if (!(da.regions[r] == db.regions[r]))
                    out << "device " << d << " region " << r << " (count " << da.regions[r].count << " vs "
                        << db.regions[r].count << "); ";
            if (!(da.outside == db.outside)) out << "device " << d << " outside record; ";
        }
        return out.str();
    }
};
