// libFuzzer target: an LCHIP_MANAGER driven by an operation stream decoded from
// the input (place, place_blocks, unplace with and without clock lists,
// unplace_all, erase and re-add, orphan and re-adopt, clear_blocks, adding and
// removing device copies, the switches), checked after every operation against the
// placement model of the test support, which recounts every region with the literal
// rules. can_place_block must agree with the model and with place_block, and a
// refused or raising call (an unknown id, a missing copy, a non-LAB orphan) must
// leave the manager's full state unchanged.
//
// The device, netlist and block templates are built once per process; every input
// starts from a new manager.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cdb_re_routing.h"
#include "device_builder.h"
#include "fuzz_support.h"
#include "lchip_manager_model.h"
#include "lchip_manager_state.h"
#include "netlist_builder.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using STATE = LCHIP_MANAGER_STATE;

constexpr int WIDTH = 12, HEIGHT = 8, CLOCKS = 10, TEMPLATES = 24, MAX_COPIES = 3;

// What a block is made of; the manager gets a new block of it on every add.
struct TEMPLATE {
    std::vector<CDB_ATOM_NODE*> atoms;
    bool lab = true;
    unsigned short site = DEV_ELEMENT_LAB;
    std::optional<ZTL::BBOX<2, short>> box;
};

struct WORLD {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    CDB_RE_ROUTING routing;
    std::vector<TEMPLATE> templates;

    // Regions of 4 x 4 with 4 rowclocks; LAB, MLAB-capable, DSP and RAM columns.
    // LABs of 1-3 clocked registers (some with a LUT of two data uses, some boxed to
    // the left half), DSP, RAM and MLAB vectors, LAB-like vectors and an empty one.
    WORLD() {
        device = DEVICE_BUILDER(WIDTH, HEIGHT)
                     .columns("LLMLDLRLLMLL")
                     .rowclock_regions(4, 4)
                     .rowclocks_per_region(4)
                     .build();
        NETLIST_BUILDER b(netlist);
        std::vector<CDB_ATOM_OTERM*> clocks;
        for (int c = 0; c < CLOCKS; ++c) {
            clocks.push_back(b.global_clock("clk" + std::to_string(c)));
            b.clock(clocks.back(), b.atom(CDB_ATOM_KIND::LAB_FF, "anchor" + std::to_string(c)));
        }
        int names = 0;
        auto atom = [&](CDB_ATOM_KIND kind, int clock) {
            CDB_ATOM_NODE* node = b.atom(kind, "a" + std::to_string(names++));
            if (clock >= 0) b.clock(clocks[size_t(clock)], node);
            return node;
        };
        std::mt19937 rng(20261218);
        for (int t = 0; t < TEMPLATES; ++t) {
            TEMPLATE block;
            const int kind = t % 8;
            if (kind <= 3) {
                for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k)
                    block.atoms.push_back(atom(CDB_ATOM_KIND::LAB_FF, int(rng() % CLOCKS)));
                if (kind == 2) {
                    CDB_ATOM_NODE* lut = atom(CDB_ATOM_KIND::LUT_CELL, -1);
                    for (int input = 0; input < 2; ++input)
                        b.drive(clocks[rng() % CLOCKS], lut->get_iterm(size_t(input)), true);
                    block.atoms.push_back(lut);
                }
                if (kind == 3) block.box = ZTL::BBOX<2, short>(0, 0, 5, 7);
            } else if (kind <= 6) {
                const CDB_ATOM_KIND kinds[] = {CDB_ATOM_KIND::DSP_MAC, CDB_ATOM_KIND::RAM, CDB_ATOM_KIND::MLAB};
                const unsigned short sites[] = {DEV_ELEMENT_DSP, DEV_ELEMENT_RAM, DEV_ELEMENT_MLAB};
                block.lab = false;
                block.site = sites[kind - 4];
                block.atoms.push_back(atom(kinds[kind - 4], int(rng() % CLOCKS)));
            } else {
                block.lab = false;
                if (t % 16 == 7) {
                    block.site = DEV_ELEMENT_NONE;  // an empty vector fits no site
                } else {
                    block.atoms.push_back(atom(CDB_ATOM_KIND::LAB_FF, int(rng() % CLOCKS)));
                    block.atoms.push_back(nullptr);  // null entries are skipped
                }
            }
            templates.push_back(block);
        }
    }
};

WORLD& world() {
    static WORLD* w = new WORLD();  // lives for the process, like the host's device
    return *w;
}

template <class EXCEPTION, class OPERATION>
bool raises(OPERATION&& operation) {
    try {
        operation();
        return false;
    } catch (const EXCEPTION&) {
        return true;
    }
}

class RUN {
public:
    explicit RUN(FUZZ_INPUT& in) : m_in(in), m_w(world()) {
        m_manager.initialize_devices(&m_w.netlist, m_w.routing, false, m_in.in(1, 2), COUNTER::OFF);
        m_model.emplace(m_manager);
        for (int k = 0; k < 6; ++k) add(m_in.below(TEMPLATES), m_in.below(3));
        check();
    }

    void step() {
        const int copies = m_manager.get_num_devices();
        const int device = m_in.below(copies + 1);  // sometimes a copy that does not exist
        const int id = m_in.below(m_next_id + 2) - 1;
        const int x = m_in.in(-1, WIDTH), y = m_in.in(-1, HEIGHT);
        switch (m_in.below(14)) {
        case 0: case 1: case 2: case 3: place(id, x, y, device); break;
        case 4: place_blocks(device); break;
        case 5: unplace(id, device, false); break;
        case 6: unplace(id, device, true); break;
        case 7:
            if (device >= copies) {
                expect_unchanged_after_internal_error([&] { m_manager.unplace_all(device); });
            } else {
                m_manager.unplace_all(device);
                model().unplace_all(device);
            }
            break;
        case 8: {
            const bool known = model().blocks.count(id) != 0;
            const int again = known ? m_template_of[id] : -1;
            m_manager.erase_block(id);
            model().erase(id);
            if (again >= 0 && m_in.flag()) add(again, m_in.below(3));
            break;
        }
        case 9: add(m_in.below(TEMPLATES), m_in.below(3)); break;
        case 10: orphan(id); break;
        case 11:
            m_manager.clear_blocks();
            model().clear_blocks();
            break;
        case 12:
            if (m_in.flag()) {
                const int n = m_in.in(1, MAX_COPIES);
                m_manager.initialize_devices(&m_w.netlist, m_w.routing, false, n, COUNTER::OFF);
                model().initialize_devices(n);
            } else {
                const int n = m_in.below(MAX_COPIES + 1);
                m_manager.remove_devices(n);
                model().remove_devices(n);
            }
            break;
        case 13:
            switch (m_in.below(3)) {
            case 0:
                m_require_legal = m_in.flag();
                m_manager.set_require_legal(m_require_legal);
                break;
            case 1: m_manager.set_use_block_clock_id_cache(m_in.flag()); break;
            default: m_manager.set_ignore_preplaced_core_atoms(m_in.flag()); break;
            }
            break;
        }
        check();
    }

private:
    LCHIP_MANAGER_MODEL& model() { return *m_model; }

    void check() {
        const std::string difference = model().difference(m_manager);
        FUZZ_CHECK(difference.empty(), difference);
    }

    void expect_unchanged(const STATE& before) {
        const STATE after = STATE::of(m_manager);
        FUZZ_CHECK(after == before, describe_difference(before, after));
    }

    template <class OPERATION>
    void expect_unchanged_after_internal_error(OPERATION&& operation) {
        const STATE before = STATE::of(m_manager);
        FUZZ_CHECK(raises_internal_error(operation), "an internal error");
        expect_unchanged(before);
    }

    // A new block of template t: adopted (0), added as a copy (1) or, for vectors, added.
    void add(int t, int how) {
        const TEMPLATE& block = m_w.templates[size_t(t)];
        int id = -1;
        if (block.lab) {
            LBLK_LAB lab(block.atoms);
            if (block.box) lab.set_region_bbox_union({*block.box});
            id = how == 1 ? m_manager.add_lab_copy(lab) : m_manager.adopt_lab(std::move(lab));
        } else {
            id = m_manager.add_atom_vec(block.atoms);
        }
        FUZZ_CHECK(id == m_next_id, "ids are handed out in order and never reused");
        ++m_next_id;
        m_template_of[id] = t;
        model().blocks[id] = model().block_of(block.atoms, block.lab, block.site, block.box);
    }

    void place(int id, int x, int y, int device) {
        const STATE before = STATE::of(m_manager);
        const std::pair<int, int> at{x, y};
        if (!model().on_chip(x, y)) {
            FUZZ_CHECK(!m_manager.can_place_block(id, at, false, device, false), "off the chip");
            FUZZ_CHECK(!m_manager.place_block(id, at, false, device, false), "off the chip");
            expect_unchanged(before);
            return;
        }
        if (device >= m_manager.get_num_devices()) {
            expect_unchanged_after_internal_error([&] { m_manager.can_place_block(id, at, false, device, false); });
            expect_unchanged_after_internal_error([&] { m_manager.place_block(id, at, false, device, false); });
            return;
        }
        if (!model().blocks.count(id)) {
            // An unknown id is refused by the occupancy check when the location holds a block.
            const auto list = model().at[size_t(device)].find(at);
            const bool occupied = list != model().at[size_t(device)].end() && !list->second.empty();
            if (occupied)
                FUZZ_CHECK(!m_manager.can_place_block(id, at, false, device, false), "occupied");
            else
                FUZZ_CHECK(raises<std::out_of_range>([&] { m_manager.can_place_block(id, at, false, device, false); }),
                           "unknown id " + std::to_string(id));
            FUZZ_CHECK(raises<std::out_of_range>([&] { m_manager.place_block(id, at, false, device, false); }),
                       "unknown id " + std::to_string(id));
            expect_unchanged(before);
            return;
        }
        const bool already_placed = model().placed.count(id) != 0;
        const bool can = m_manager.can_place_block(id, at, false, device, false);
        expect_unchanged(before);
        if (!already_placed) FUZZ_CHECK(can == model().can_place(id, x, y, device), "can_place_block");
        const bool answer = m_manager.place_block(id, at, false, device, false);
        const auto [expected, placed] = model().place(id, x, y, device, m_require_legal);
        FUZZ_CHECK(answer == expected, "place_block of " + std::to_string(id));
        if (!already_placed) FUZZ_CHECK(answer == can, "place_block agrees with can_place_block");
        if (!placed) expect_unchanged(before);
    }

    void place_blocks(int device) {
        std::vector<int> ids;
        std::vector<std::pair<int, int>> points;
        bool unknown = false;
        for (int k = 0, n = m_in.below(4); k < n; ++k) {
            ids.push_back(m_in.below(m_next_id + 1));
            points.emplace_back(m_in.in(-1, WIDTH - 1), m_in.below(HEIGHT));
            unknown = unknown || !model().blocks.count(ids.back());
        }
        const STATE before = STATE::of(m_manager);
        if (device >= m_manager.get_num_devices()) {
            expect_unchanged_after_internal_error([&] { m_manager.place_blocks(ids, points, false, device, false); });
            return;
        }
        if (unknown) {
            // The unknown id raises unless an earlier block is refused first; either way nothing stays.
            bool answer = true;
            const bool raised = raises<std::out_of_range>([&] { answer = m_manager.place_blocks(ids, points, false, device, false); });
            FUZZ_CHECK(raised || !answer, "place_blocks with an unknown id");
            expect_unchanged(before);
            return;
        }
        const bool answer = m_manager.place_blocks(ids, points, false, device, false);
        FUZZ_CHECK(answer == model().place_blocks(ids, points, device, m_require_legal), "place_blocks");
        if (!answer) expect_unchanged(before);
    }

    void unplace(int id, int device, bool with_clock_ids) {
        if (device >= m_manager.get_num_devices()) {
            expect_unchanged_after_internal_error([&] { m_manager.unplace_block(id, device); });
            return;
        }
        if (with_clock_ids) {
            std::pair<LCHIP_MANAGER::DEDICATED_CLOCK_IDS, LCHIP_MANAGER::DATA_CLOCK_IDS> clock_ids;
            if (model().blocks.count(id)) clock_ids = m_manager.get_clock_driver_ids(id, device);
            m_manager.unplace_block(id, clock_ids, device);
        } else {
            m_manager.unplace_block(id, device);
        }
        model().unplace(id, device);
    }

    // Orphaning takes a LAB out with its region; it comes back with a new id.
    void orphan(int id) {
        const auto block = model().blocks.find(id);
        if (block == model().blocks.end() || !block->second.lab) {
            expect_unchanged_after_internal_error([&] { m_manager.orphan_lab(id); });
            return;
        }
        LBLK_LAB lab = m_manager.orphan_lab(id);
        FUZZ_CHECK(lab.get_id() == id, "the orphan keeps its id");
        const LCHIP_MANAGER_MODEL::BLOCK kept = block->second;
        model().erase(id);
        if (!m_in.flag()) return;
        const int again = m_manager.adopt_lab(std::move(lab));
        FUZZ_CHECK(again == m_next_id, "ids are handed out in order and never reused");
        ++m_next_id;
        m_template_of[again] = m_template_of[id];
        model().blocks[again] = kept;
    }

    FUZZ_INPUT& m_in;
    WORLD& m_w;
    LCHIP_MANAGER m_manager;
    std::optional<LCHIP_MANAGER_MODEL> m_model;
    std::map<int, int> m_template_of;
    int m_next_id = 0;
    bool m_require_legal = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_start_run();
    world();  // before the first manager: it makes the device current
    FUZZ_INPUT in(data, size);
    RUN run(in);
    while (!in.done()) run.step();
    return 0;
}
