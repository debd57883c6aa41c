// Header kind: exported API.
#pragma once
// Value types of the incremental-recompile flow. Nothing in this library uses
// them; other modules of the flow link against this library's copies of their
// members, so every member listed as exported is defined out of line in
// legality/lchip/tempira_value_types.cpp and carries the export through its
// class. Inline helpers below (constructors that fill the values) stay hidden.
//
// TEMPIRA_DIRECTOR keeps 13 flags: flag t is recompile trait t, flag 6 + op the
// optimisation flag of operation op. An index outside those ranges is an
// internal error, never a read past the array.
#include <array>
#include <cstddef>
#include <cstdint>

#include "lchip_export.h"
#include "ztl_bbox_sys.h"

// A placement hint for one device location.
class LCHIP_EXPORT TEMPIRA_PLACER_HINT {
public:
    using BOX = ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>;

    TEMPIRA_PLACER_HINT() = default;
    TEMPIRA_PLACER_HINT(unsigned gid, float strength, const BOX& box, bool from_pfit_netlist)
        : m_gid(gid), m_strength(strength), m_box(box), m_from_pfit_netlist(from_pfit_netlist) {}
    TEMPIRA_PLACER_HINT(const TEMPIRA_PLACER_HINT&) = default;
    TEMPIRA_PLACER_HINT& operator=(const TEMPIRA_PLACER_HINT& other);

    unsigned gid() const;
    float strength() const;
    BOX box() const;
    bool from_pfit_netlist() const;
    void set_gid(unsigned gid);
    void set_strength(float strength);
    void set_box(const BOX& box);
    void set_from_pfit_netlist(bool from_pfit_netlist);

    static float hint_strength_high();
    static float hint_strength_locked();

private:
    unsigned m_gid = 0;
    float m_strength = 0.0f;
    BOX m_box;
    bool m_from_pfit_netlist = false;
};

// How much of the routing an incremental compile preserved.
class LCHIP_EXPORT TEMPIRA_ROUTING_PRESERVATION_STATS {
public:
    // Each count is sign-extended to 64 bits, so -1 reads back as SIZE_MAX.
    TEMPIRA_ROUTING_PRESERVATION_STATS(int num_preserved, int num_total);
    TEMPIRA_ROUTING_PRESERVATION_STATS(const TEMPIRA_ROUTING_PRESERVATION_STATS&) = default;
    TEMPIRA_ROUTING_PRESERVATION_STATS& operator=(const TEMPIRA_ROUTING_PRESERVATION_STATS& other);
    ~TEMPIRA_ROUTING_PRESERVATION_STATS();

    std::size_t get_num_preserved_routing_elements() const;
    std::size_t get_num_total_routing_elements() const;

private:
    std::size_t m_num_preserved;
    std::size_t m_num_total;
};

// An operation of the recompile flow. The three recompile-flow queries are the
// host's (host/tempira_op.cpp); this library only combines them.
class LCHIP_EXPORT TEMPIRA_OP {
public:
    explicit TEMPIRA_OP(std::uint64_t value = 0) : m_value(value) {}
    TEMPIRA_OP(const TEMPIRA_OP&) = default;
    TEMPIRA_OP& operator=(const TEMPIRA_OP& other);
    std::uint64_t value() const { return m_value; }

    // True when any of the three host queries answers true, asked in their
    // declaration order below and stopping at the first true.
    static bool is_post_route_fixup_flow();

    static bool is_recompile_place_fixup_flow();
    static bool is_recompile_place_fixup_bsyn();
    static bool is_recompile_hold_fixup_flow();

private:
    std::uint64_t m_value;
};

// Which recompile traits hold and which operations need optimisation.
class LCHIP_EXPORT TEMPIRA_DIRECTOR {
public:
    // The enumerators' meanings belong to the host's recompile library.
    enum TEMPIRA_TRAIT_ENUM : int {
        TEMPIRA_TRAIT_0,
        TEMPIRA_TRAIT_1,
        TEMPIRA_TRAIT_2,
        TEMPIRA_TRAIT_3,
        TEMPIRA_TRAIT_4,
        TEMPIRA_TRAIT_5,
        NUM_TEMPIRA_TRAITS
    };
    enum TEMPIRA_OP_ENUM : int {
        TEMPIRA_OP_0,
        TEMPIRA_OP_1,
        TEMPIRA_OP_2,
        TEMPIRA_OP_3,
        TEMPIRA_OP_4,
        TEMPIRA_OP_5,
        TEMPIRA_OP_6,
        NUM_TEMPIRA_OPS
    };
    static constexpr int NUM_FLAGS = int(NUM_TEMPIRA_TRAITS) + int(NUM_TEMPIRA_OPS);
    static_assert(NUM_FLAGS == 13, "six traits and seven operations");

    TEMPIRA_DIRECTOR() = default;
    explicit TEMPIRA_DIRECTOR(const std::array<bool, NUM_FLAGS>& flags) : m_flags(flags) {}
    TEMPIRA_DIRECTOR(const TEMPIRA_DIRECTOR&) = default;
    TEMPIRA_DIRECTOR(TEMPIRA_DIRECTOR&&) = default;
    TEMPIRA_DIRECTOR& operator=(const TEMPIRA_DIRECTOR& other);
    TEMPIRA_DIRECTOR& operator=(TEMPIRA_DIRECTOR&& other);

    bool get_recompile_trait(TEMPIRA_TRAIT_ENUM trait) const;
    bool get_recompile_needs_optimization(TEMPIRA_OP_ENUM op) const;
    bool is_optimization_enabled(TEMPIRA_OP_ENUM op) const;

private:
    std::array<bool, NUM_FLAGS> m_flags{};
};

// Progress notifications of the recompile flow; implemented by the host.
class LCHIP_EXPORT TEMPIRA_CALLBACK {
public:
    virtual ~TEMPIRA_CALLBACK() = default;
    virtual void stage_started(const char* stage_name) = 0;
    virtual void stage_finished(const char* stage_name) = 0;

protected:
    TEMPIRA_CALLBACK();
    TEMPIRA_CALLBACK(const TEMPIRA_CALLBACK& other);
    TEMPIRA_CALLBACK(TEMPIRA_CALLBACK&& other);
    TEMPIRA_CALLBACK& operator=(const TEMPIRA_CALLBACK& other);
    TEMPIRA_CALLBACK& operator=(TEMPIRA_CALLBACK&& other);
};

// The recompile flow's view of its environment; implemented by the host.
class LCHIP_EXPORT TEMPIRA_ENV {
public:
    virtual ~TEMPIRA_ENV() = default;
    virtual const char* get_project_name() const = 0;
    virtual const char* get_revision_name() const = 0;
    virtual const char* get_previous_revision_name() const = 0;
    virtual const char* get_database_directory() const = 0;
    virtual bool has_previous_compile() const = 0;
    virtual bool is_partition_preserved(int partition_id) const = 0;
    virtual int get_num_partitions() const = 0;
    virtual const TEMPIRA_DIRECTOR* get_director() const = 0;
    virtual TEMPIRA_CALLBACK* get_callback() const = 0;
    virtual void report_info(const char* text) = 0;
    virtual void report_warning(const char* text) = 0;

protected:
    TEMPIRA_ENV();
    TEMPIRA_ENV(const TEMPIRA_ENV& other);
    TEMPIRA_ENV(TEMPIRA_ENV&& other);
    TEMPIRA_ENV& operator=(const TEMPIRA_ENV& other);
    TEMPIRA_ENV& operator=(TEMPIRA_ENV&& other);
};

// The recompile flow's report; holds nothing these members touch.
class LCHIP_EXPORT TEMPIRA_REPORT {
public:
    TEMPIRA_REPORT() = default;
    TEMPIRA_REPORT(const TEMPIRA_REPORT&) = default;
    TEMPIRA_REPORT(TEMPIRA_REPORT&&) = default;
    TEMPIRA_REPORT& operator=(const TEMPIRA_REPORT& other);
    TEMPIRA_REPORT& operator=(TEMPIRA_REPORT&& other);
};

// Made only by the host's recompile library.
class LCHIP_EXPORT TEMPIRA_ASSIGNMENT_MANAGER {
private:
    TEMPIRA_ASSIGNMENT_MANAGER();
};

// Made only by the host's recompile library.
class LCHIP_EXPORT TEMPIRA_TCL_RESULT {
private:
    TEMPIRA_TCL_RESULT();
};
