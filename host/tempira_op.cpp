/*
 * Answers the recompile-flow queries from one process-wide state: each query logs its own name
 * through ask and returns the flag that was set for it.
 */
#include "tempira_op.h"

#include "tempira_value_types.h"

namespace {
struct RECOMPILE_STATE {
    TEMPIRA_RECOMPILE_FLOWS flows;
    std::vector<std::string> asked;
};
RECOMPILE_STATE& state() {
    static RECOMPILE_STATE s;
    return s;
}
bool ask(const char* name, bool answer) {
    state().asked.emplace_back(name);
    return answer;
}
}  // namespace

// Changes the answers only; names already logged stay.
void tempira_set_recompile_flows(const TEMPIRA_RECOMPILE_FLOWS& flows) { state().flows = flows; }
// Refers to the live list, so later queries append to it and a reset empties it.
const std::vector<std::string>& tempira_recompile_queries_asked() { return state().asked; }
void tempira_reset_recompile_flows() { state() = RECOMPILE_STATE{}; }

bool TEMPIRA_OP::is_recompile_place_fixup_flow() {
    return ask("is_recompile_place_fixup_flow", state().flows.place_fixup_flow);
}
bool TEMPIRA_OP::is_recompile_place_fixup_bsyn() {
    return ask("is_recompile_place_fixup_bsyn", state().flows.place_fixup_bsyn);
}
bool TEMPIRA_OP::is_recompile_hold_fixup_flow() {
    return ask("is_recompile_hold_fixup_flow", state().flows.hold_fixup_flow);
}
