#pragma once
// The manager's decision on the coach's call: the VANTOR buttons record it in the decision log that
// `fm-kestry decide` writes (so the next analysis counts it) and in the dashboard's own ui_decisions.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/ui/render.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// The plan a decision is about: the save it was made for and the change it proposes (its setting, or
// its decision when it proposes none).
struct DecidedPlan {
  std::optional<std::string> save_sha256;
  std::string change;
  std::optional<int64_t> review_window;  // the matches the change's review rule waits for
};
// The coach's call of the served folder, or nothing when there is none to decide.
std::optional<DecidedPlan> decided_plan(const fs::path& served);

// The work folder's decisions.json (the `decide` command's default log) and ui_decisions.json.
fs::path decision_log_path();
fs::path ui_decisions_path();

// The decision that stands on the served call: the last one recorded for its change ("Accepted", "Rejected",
// "Deferred" or "Reviewed") and when it was taken; nothing when none was recorded or the log cannot be read.
struct StandingDecision {
  std::string word, when;
  bool settled = false;  // accepted or rejected: the call is not asked for again
};
std::optional<StandingDecision> standing_decision(const fs::path& served);

// Whether the served call's change stands accepted: the analysis read it so from the decision log, or
// the manager accepted it since.
bool change_accepted(const fs::path& served);

// The buttons for the plan beside the coach's call, with the decisions already recorded for it; a
// notice naming the file instead when a decision file cannot be read.
std::string _plan_decision_block(const fs::path& served);

// POST /decision.
Answer _decision_action(const fs::path& served, const QueryMap& form);

}  // namespace fmk::ui
