#pragma once
// The host's answers to the recompile-flow queries of TEMPIRA_OP (declared with
// the class in h/tempira_value_types.h). Tests choose the answers and read which
// queries were asked, in order.
#include <string>
#include <vector>

struct TEMPIRA_RECOMPILE_FLOWS {
    bool place_fixup_flow = false;
    bool place_fixup_bsyn = false;
    bool hold_fixup_flow = false;
};

void tempira_set_recompile_flows(const TEMPIRA_RECOMPILE_FLOWS& flows);
// Names of the queries asked since the last reset, in order.
const std::vector<std::string>& tempira_recompile_queries_asked();
// Every answer false, no query asked.
void tempira_reset_recompile_flows();
