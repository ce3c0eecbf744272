#pragma once
// The squad engine: for one tactic, which players of the managed club can fill each slot and how
// well (slot scores, role scores), the best and second eleven, gaps, weak positions, succession and
// loan advice, slot risks, injury impact, retraining, the league reality check, squad balance and the
// registration solve. Everything is plain records; nothing is written.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::availability {
struct Absences;
}  // namespace fmk::availability

namespace fmk::squad {

namespace fs = std::filesystem;

// Configuration files under the install root.
fs::path ROOT();
fs::path POSITION_FIT_PATH();
fs::path ORREL_PATH();
fs::path REGISTRATION_PATH();

// ---- numbers and dates ----
std::optional<double> _number(const Json& value);
inline std::optional<double> _age(const Json& value) { return _number(value); }
std::optional<Date> _date(const Json& value);
int _month_delta(const Date& start, const Date& end);
// A number at `key`, or the `value` of a record there.
std::optional<double> configured(const Json& record, std::string_view key);
// Null when the visibility mode hides potential; else `potential`, or `pa` when that is null or empty.
std::optional<double> _potential(const Json& player);

// ---- slot scoring ----
struct FitResult {
  std::optional<double> attribute_fit;
  int tier = 0;  // 3 natural, 2 accomplished, 0 other
  std::string label;
};
FitResult _fit(const Json& player, const std::string& position, const Json& position_fit);
// (assignment score, slot score details).
std::pair<std::optional<double>, Json> _player_slot_score(const Json& player, const std::string& position,
                                                          const Json& position_fit);
bool _eligible_for_slot(const Json& player, const std::optional<std::string>& position,
                        bool emergency_outfield_gk = false);
Json _limiting_attributes(const Json& player, const std::string& position, const Json& position_fit, int count);
// The depth slot carries role_ip and role_oop; the position score is the assignment score there.
Json _role_scores(const Json& player, const Json& depth_slot, const std::optional<double>& position_score);
Json _role_leaders(const Json& options);
Json _role_upgrades(const Json& best_xi, const Json& orrel);

// ---- best and second eleven ----
// An assignment: slot number (as text) -> index of the chosen option in that slot's `options`.
using Assignment = std::map<std::string, size_t>;
Assignment _assign(const Json& depth_chart, const std::set<std::string>* excluded = nullptr,
                   const std::string& method = "greedy");
std::pair<Assignment, Assignment> _joint_assignment(const Json& depth_chart, double xi_weight = 1.0,
                                                    double second_xi_weight = 0.5);
double assignment_total(const Json& depth_chart, const Assignment& assignment);

// ---- slot risks ----
Json _balance_flags(int slots, int suitable, const std::optional<int>& top_band, const Json& balance);
// A headcount target's key as a manager names it ("list_a_max" -> "the A-list limit").
std::string _headcount_target_words(std::string_view key);

// ---- the analysis ----
struct AnalyzeOptions {
  std::optional<std::string> tactic_name;
  std::optional<fs::path> position_fit_path;  // default POSITION_FIT_PATH()
  const Json* tactic_override = nullptr;
  const Json* players_override = nullptr;   // the player list
  const Json* tactics_override = nullptr;   // the tactic list
  const Json* context_override = nullptr;   // the save context record
  const Json* managed_club_uid_override = nullptr;
  // The next match's absences, when the caller weighs several lineups of one run folder.
  const availability::Absences* absences = nullptr;
};

// The squad report of one tactic. Raises a ValueError "No team-slot-0 tactic named '...'" for a
// requested name without a first-team tactic, the read or parse error of a required file, and a
// KeyError naming a required configuration key that is missing.
Json analyze_squad(const std::optional<fs::path>& data_dir = std::nullopt, const AnalyzeOptions& options = {});

// The same report with its per-player lists (each depth slot's options and hierarchy, each best-eleven
// slot's options) made on demand, so that a squad of any size is written without holding them. It
// points into the overrides given, if any.
class SquadReport {
 public:
  struct State;
  explicit SquadReport(std::shared_ptr<const State> state);
  const Json& summary() const;  // the report with those lists empty
  Json to_json() const;         // the whole report, as analyze_squad gives it
  void write(const fs::path& path) const;
  std::string markdown() const;  // render_squad_markdown of the whole report

 private:
  std::shared_ptr<const State> state_;
};
SquadReport analyze_squad_report(const std::optional<fs::path>& data_dir = std::nullopt,
                                 const AnalyzeOptions& options = {});

// ---- report faces ----
// The Markdown text of a squad report ("# ORREL Squad Analysis" ...), ending in one line feed.
std::string render_squad_markdown(const Json& report);
// Who a squad report marks as injured (depth options with a return date) or on loan elsewhere, so that
// every line of a report naming one of our players names his status with him.
availability::Roster report_roster(const Json& report);
// {schema_version, source "ORREL", snapshot, requests, status "proxy"}: one request per red slot and
// per slot without a near successor, then the weak slots the tactic builder's current ranking row lists.
Json build_search_requests(const Json& report, const Json& snapshot,
                           const std::optional<fs::path>& tactic_builder_path = std::nullopt);

namespace testing {
// Empties the benchmark-pool and reality-check caches.
void clear_caches();
// How many times each cache was filled since the last clear (to see that a warm call reuses them).
struct CacheFills {
  int benchmark = 0;
  int reality = 0;
};
CacheFills cache_fills();
}  // namespace testing

}  // namespace fmk::squad
