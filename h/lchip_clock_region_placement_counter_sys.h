// Header kind: exported API (the inline half of the counter).
#pragma once
// Inline members of LCHIP_CLOCK_REGION_PLACEMENT_COUNTER and of its usage tables.
// Included at the end of lchip_clock_region_placement_counter.h.

inline void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::set_debug(bool on) { m_debug = on; }

inline bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::frozen() const { return m_frozen; }

inline int LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::get_num_global_signals() const {
    return static_cast<int>(m_clock_id_of_oterm.size());
}

inline bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::has_precounted_atoms_for_bbic() const {
    return m_precounted_atoms_for_bbic.size() != 0;
}

inline int LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_IDS_USAGE::get_rowclk_count_of_clock(int clock_id) const {
    const CLOCK_ID_COUNT_INFO& info = clock_ids_rowclk_usage[clock_id];
    int need = rowclk_need(info.num_usage_of_1_rowclk, info.num_usage_of_2_rowclk);
    if (track_partitions) {
        for (const auto& entry : partition_counts[clock_id]) {
            if (entry.second > 0) ++need;
        }
    }
    return need;
}

inline int LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_IDS_USAGE::get_rowclk_count() const {
    int total = 0;
    for (size_t c = 0; c < clock_ids_rowclk_usage.size(); ++c) total += get_rowclk_count_of_clock(static_cast<int>(c));
    return total;
}
