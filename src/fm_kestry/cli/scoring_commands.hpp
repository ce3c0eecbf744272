#pragma once
// The legacy scoring commands: score (a league pool scored for one legacy role), shortlist and
// recommend (the scored rows ranked and cut, the latter with an explained report) and similar (the
// players nearest to one player).
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::cli {

int score_command(CommandContext& ctx);
int shortlist_command(CommandContext& ctx);  // shortlist and recommend
int similar_command(CommandContext& ctx);

// The request filter of shortlist --request: the kept rows with their orrel_ keys, sorted.
std::vector<Json> filter_by_request(const std::vector<Json>& rows, const Json& request);

// Adds score, shortlist, recommend and similar to the dispatcher's table.
void install_scoring_branches(BranchTable& table);

}  // namespace fmk::cli
