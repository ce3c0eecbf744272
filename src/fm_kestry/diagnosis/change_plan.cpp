/*
 * Turns a team diagnosis into a plan of at most three tactical changes, smallest adjustment level
 * first, held in one JSON object that starts as "NO CHANGE" and is filled in step by step. Checks
 * on match count, evidence shares and usable statistics can each end the work early. What passes
 * them becomes a list of bad metrics with league percentiles, which is matched against the
 * instruction catalogue, ranked by level and reduced to one change per level. The gate verdict is
 * applied last, because it can demote changes already chosen to mere ideas.
 */
#include "fm_kestry/diagnosis/change_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

// Runs from the smallest adjustment to the largest. The index doubles as the sort rank, and the
// first three entries are what player_level() treats as player-level, so reordering or inserting
// entries changes both.
const std::array<std::string_view, 8> LEVEL_ORDER = {
    "player instruction",
    "duty",
    "role",
    "team instruction in possession",
    "team instruction out of possession",
    "transition",
    "structure",
    "formation",
};

namespace {

constexpr std::string_view kRisk = "Template hypothesis; the direction and size of the match-engine effect are unverified.";
// Used for each change and for the plan as a whole; the plan's own figure goes back to 0 when the
// changes are demoted to ideas.
constexpr int kMatchesToWatch = 5;

// Statistics where falling below the league is bad, and those where rising above it is.
const std::set<std::string_view> kBelowIsBad = {"xg_difference",       "aerial_win_pct",       "tackle_win_pct",
                                                "shots_difference",    "pass_completion_pct",  "cross_completion_pct",
                                                "pressure_success_pct"};
// A metric in neither set has no bad direction here and can count as bad only through its own
// signal flag.
const std::set<std::string_view> kAboveIsBad = {"fouls", "goals_against", "shots_against", "possession_lost",
                                                "shots_on_target_against"};

// Tied to the first three positions of LEVEL_ORDER; these levels need player signals before a
// change is proposed.
bool player_level(std::string_view level) {
  return level == LEVEL_ORDER[0] || level == LEVEL_ORDER[1] || level == LEVEL_ORDER[2];
}

// A number written as text: the whole text must parse.
std::optional<double> parse_number(std::string_view text) {
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  const char* begin = s.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  // Without this check blank text would come back as 0, since strtod returns 0 and stops at the
  // end of the string.
  if (*begin == '\0') return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  while (*end == ' ' || *end == '\t') ++end;
  // Anything but blanks after the number rejects the text: "45 " gives 45, "45%" gives none.
  // strtod also accepts "nan" and "inf", so callers test for finite values themselves.
  if (*end != '\0') return std::nullopt;
  return v;
}

// A percentile value: numbers, or numeric text. Values that cannot be printed as a whole
// percentile (NaN, infinities) count as absent.
std::optional<double> percentile_of(const Json& v) {
  std::optional<double> out;
  if (v.is_number()) out = v.get<double>();
  else if (v.is_string()) out = parse_number(v.get_ref<const std::string&>());
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

std::optional<double> percentile_of(const CellView& c) {
  if (c.is_null()) return std::nullopt;
  if (c.is_number()) {
    const double v = c.as_double();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  // Goes through the JSON overload so that text cells and JSON strings follow the same parsing
  // rules.
  if (c.type() == CellType::Text) return percentile_of(Json(std::string(c.text())));
  return std::nullopt;
}

// A share read as a whole number; missing or unreadable counts as 0.
int64_t whole_share(const Json& record) {
  const Json& v = jget(record, "share_pct");
  std::optional<double> d;
  if (v.is_number()) d = v.get<double>();
  else if (v.is_string()) d = parse_number(v.get_ref<const std::string&>());
  if (!d || !std::isfinite(*d)) return 0;
  // Truncation decides close cases: 0.9 becomes 0 and counts as no tactical signal, while 45.8
  // against 45.2 is a tie at 45.
  return static_cast<int64_t>(std::trunc(*d));
}

// Unlike whole_share(), numeric text is not parsed here and counts as 0.
double count_or_zero(const Json& v) {
  return v.is_number() ? v.get<double>() : 0.0;
}

std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Gives null unless personnel signals or position mismatches were counted. Even then the record
// only reports evidence: its status stays insufficient and the transfer trigger stays false.
Json recruitment_need(const Json& tvp) {
  const double personnel = count_or_zero(jget(jget(tvp, "signal_counts"), "personnel"));
  const double mismatches = count_or_zero(jget(tvp, "position_mismatch_instances"));
  if (personnel <= 0 && mismatches <= 0) return nullptr;
  Json need = Json::object();
  need["schema_version"] = 1;
  need["source"] = "VANTOR diagnosis";
  need["status"] = "insufficient evidence";
  need["transfer_need_triggered"] = false;
  need["problem"] =
      "Personnel evidence was observed; first-XI and backup profiles are required before confirming a "
      "recruitment need.";
  need["required_role_or_profile"] = nullptr;
  need["configured_profile"] = nullptr;
  need["priorities"] = Json::array();
  need["validation_required"] = Json::array({"repeated personnel evidence", "weak first-XI profile", "weak backup profile"});
  need["score_cli"] = "fm-kestry score <players.csv> --role <configured-profile> --need <this-file>";
  return need;
}

// The first season row of the diagnosed team, competition and team slot, compared as text.
std::optional<size_t> season_row(const Json& diagnosis, const CompactTable* rows) {
  if (rows == nullptr) return std::nullopt;
  const Json& ctx = jget(diagnosis, "team_season_context");
  const std::string team = text_of(jget(ctx, "team_id"));
  const std::string comp = text_of(jget(ctx, "competition_id"));
  const Json& slot_v = jget(ctx, "team_slot");
  // A missing slot reads as "0" on both sides, so a diagnosis without a slot still matches a table
  // that has no team_slot column.
  const std::string slot = slot_v.is_null() ? "0" : value_text(slot_v);
  const int ti = rows->column_index("team_id");
  const int ci = rows->column_index("competition_id");
  const int si = rows->column_index("team_slot");
  auto cell_text = [&](size_t r, int col, std::string_view missing) {
    if (col < 0) return std::string(missing);
    const Json v = rows->at(r, static_cast<size_t>(col)).to_json();
    return v.is_null() ? std::string(missing) : value_text(v);
  };
  for (size_t r = 0; r < rows->size(); ++r) {
    if (cell_text(r, ti, "") == team && cell_text(r, ci, "") == comp && cell_text(r, si, "0") == slot) return r;
  }
  return std::nullopt;
}

// A true signal flag is enough whatever the metric's direction. Otherwise one league comparison on
// the metric's bad side suffices, even if others in the list are good.
bool is_bad(std::string_view metric, const Json& record) {
  if (const Json& s = jget(record, "signal"); s.is_boolean() && s.get<bool>()) return true;
  const Json& comparisons = jget(record, "league_comparison");
  if (!comparisons.is_array()) return false;
  for (const Json& c : comparisons) {
    if (!c.is_object()) continue;
    const std::optional<std::string> how = jstr(c, "comparison");
    if (how == "below" && kBelowIsBad.contains(metric)) return true;
    if (how == "above" && kAboveIsBad.contains(metric)) return true;
  }
  return false;
}

struct Signal {
  std::string metric;
  double percentile;
};

// Collects the bad metrics that also have a percentile, in the iteration order of the metrics
// object. The season row is tried first and the diagnosis record is the fallback.
std::vector<Signal> underperforming(const Json& diagnosis, const CompactTable* rows, std::optional<size_t> row) {
  std::vector<Signal> out;
  const Json& metrics = jget(diagnosis, "metrics");
  if (!metrics.is_object()) return out;
  for (auto it = metrics.begin(); it != metrics.end(); ++it) {
    const Json& record = it.value();
    const Json& status = jget(record, "status");
    if (status.is_null()) continue;
    if (status.is_string() && (status == "insufficient data" || status == "unavailable")) continue;
    const std::string& metric = it.key();
    if (!is_bad(metric, record)) continue;
    std::optional<double> pct;
    // A row index exists only when season_row() was given a table, so rows is not null inside this
    // branch.
    if (row) {
      // The per-match percentile wins; the plain percentile column is read only when the first is
      // absent or not finite.
      pct = percentile_of(rows->at(*row, metric + "_per_match_percentile"));
      if (!pct) pct = percentile_of(rows->at(*row, metric + "_percentile"));
    }
    if (!pct) {
      const Json& lp = jget(record, "league_percentile");
      if (lp.is_number()) pct = percentile_of(lp);
    }
    // A bad metric without a percentile is dropped, because the reason text of a change quotes
    // one.
    if (pct) out.push_back({metric, *pct});
  }
  return out;
}

}  // namespace

// "41st", "42nd", "43rd", "44th", "11th" to "13th": a fixed "th" misreads most percentiles.
std::string percentile_ordinal(double p) { return readable::percentile(p); }

namespace {

// Unknown or non-text levels get 8, one past "formation", so they sort after every known level
// instead of being rejected.
size_t level_rank(const Json& level) {
  if (level.is_string()) {
    const auto& l = level.get_ref<const std::string&>();
    for (size_t i = 0; i < LEVEL_ORDER.size(); ++i)
      if (LEVEL_ORDER[i] == l) return i;
  }
  return LEVEL_ORDER.size();
}

// For keys a catalogue entry must have: a missing one raises KeyError and ends the whole plan,
// whereas optional keys are read with jget().
const Json& required(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) throw KeyError(key);
  return entry.at(key);
}

// The plan keeps its initial "NO CHANGE" decision and empty changes. These exits come before the
// gate step, so such a plan carries no gate_verdict.
Json early_exit(Json plan, std::string_view reason) {
  plan["reason"] = reason;
  return plan;
}

}  // namespace

Json load_instruction_catalogue(const std::filesystem::path& path) {
  const std::filesystem::path file =
      path.empty() ? paths::project_root() / "config" / "fm27_instructions.json" : path;
  const Json doc = load_json_file(file);
  // Only the presence of the key is checked, not its type; build_change_plan() finds no candidates
  // in a value that is not an array.
  if (!doc.is_object() || !doc.contains("instructions")) throw KeyError("instructions");
  return doc.at("instructions");
}

Json build_change_plan(const Json& diagnosis, const Json* catalogue, const CompactTable* season_rows) {
  const Json& tvp = jget(diagnosis, "tactic_vs_personnel");
  Json plan = Json::object();
  plan["decision"] = "NO CHANGE";
  plan["reason"] = "";
  plan["changes"] = Json::array();
  plan["instruction_statuses"] = Json::array();
  plan["matches_to_watch"] = 0;
  // Set before the first early exit so that every returned plan carries it.
  plan["recruitment_need"] = recruitment_need(tvp);
  plan["policy"] = CHANGE_PLAN_POLICY;

  const Json& mc = jget(diagnosis, "match_count");
  // A missing or non-numeric count becomes 0 and so ends in the exit below.
  const double match_count = mc.is_number() ? mc.get<double>() : 0.0;
  if (match_count < 3)
    return early_exit(std::move(plan), "Fewer than three matches: sample variance / insufficient evidence.");

  const int64_t tactic_share = whole_share(jget(tvp, "tactic"));
  const int64_t personnel_share = whole_share(jget(tvp, "personnel"));
  const Json& signals_v = jget(tvp, "player_signals");
  const Json player_signals = signals_v.is_array() ? signals_v : Json::array();
  const bool has_player_signals = !player_signals.empty();
  // Player signals lift this block: with personnel 60 and tactic 40 the plan stops here without
  // them and goes on with them. A tactic share of 0 still stops it at the next check.
  if (personnel_share > tactic_share && !has_player_signals)
    return early_exit(std::move(plan),
                      "Personnel evidence outweighs tactical evidence; no tactical change is proposed. Recruitment "
                      "need remains unconfirmed without first-XI and backup profiles.");
  if (tactic_share <= 0)
    return early_exit(std::move(plan), "No league-relative tactical signal is supported by available statistics.");

  // Candidates hold pointers into this vector and into the catalogue entries, so both must stay
  // alive and unchanged until the changes are built.
  const std::vector<Signal> signals = underperforming(diagnosis, season_rows, season_row(diagnosis, season_rows));
  if (signals.empty())
    return early_exit(std::move(plan),
                      "Available diagnosis has no actionable league-relative statistic with a league percentile.");

  // Only a given catalogue spares the file; loader errors go to the caller.
  const Json loaded = catalogue ? Json() : load_instruction_catalogue();
  const Json& entries = catalogue ? *catalogue : loaded;

  struct Candidate {
    const Json* entry;
    std::vector<const Signal*> covered;
    size_t rank;
  };
  std::vector<Candidate> candidates;
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      const Json& status = jget(entry, "status");
      if (!(status == "template" || status == "verified")) continue;
      const Json& moves = jget(entry, "should_move_statistics");
      if (!moves.is_array()) continue;
      std::vector<const Signal*> covered;
      for (const Signal& s : signals)
        if (std::find(moves.begin(), moves.end(), Json(s.metric)) != moves.end()) covered.push_back(&s);
      if (covered.empty()) continue;
      // Read only once the entry covers a signal, so an entry without a level raises KeyError only
      // when it would matter.
      const Json& level = required(entry, "level");
      if (level.is_string() && player_level(level.get_ref<const std::string&>()) && !has_player_signals) continue;
      candidates.push_back({&entry, std::move(covered), level_rank(level)});
    }
  }
  // The stable sort keeps catalogue order within a level, which makes the earlier entry win when
  // two share one.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

  Json changes = Json::array();
  std::vector<Json> taken_levels;
  std::set<std::string> statuses;
  for (const Candidate& c : candidates) {
    if (changes.size() == 3) break;
    const Json& entry = *c.entry;
    const Json& level = entry.at("level");
    // One change per level. For entries at role, duty, duty, formation and transition, the sorted
    // walk takes the first duty, then role, then transition, and the limit of three leaves
    // formation out.
    if (std::find(taken_levels.begin(), taken_levels.end(), level) != taken_levels.end()) continue;
    taken_levels.push_back(level);
    Json change = Json::object();
    change["instruction_id"] = required(entry, "id");
    change["name"] = required(entry, "display_name");
    change["level"] = level;
    std::string reason;
    Json stats = Json::array();
    for (const Signal* s : c.covered) {
      if (!reason.empty()) reason += "; ";
      reason += s->metric + " at " + percentile_ordinal(s->percentile) + " league percentile";
      stats.push_back(s->metric);
    }
    change["reason"] = reason;
    change["statistics"] = stats;
    const bool player = level.is_string() && player_level(level.get_ref<const std::string&>());
    change["player_evidence"] = player ? player_signals : Json::array();
    // The entry's full list of statistics, while "statistics" and "metrics_to_watch" hold just
    // those found bad in this diagnosis.
    change["expected_effect_statistics"] = entry.at("should_move_statistics");
    change["risk"] = kRisk;
    change["metrics_to_watch"] = stats;
    change["matches_to_watch"] = kMatchesToWatch;
    change["instruction_status"] = entry.at("status");
    // The text conversion holds because candidates were limited to the two known status strings.
    // The set yields distinct statuses of the chosen entries in sorted order.
    statuses.insert(entry.at("status").get<std::string>());
    changes.push_back(std::move(change));
  }

  plan["instruction_statuses"] = Json(std::vector<std::string>(statuses.begin(), statuses.end()));
  if (!changes.empty()) {
    plan["decision"] = "TEST CHANGES";
    plan["reason"] =
        "Smallest available adjustment levels are listed first; review only the observed metrics after the stated "
        "window.";
    plan["matches_to_watch"] = kMatchesToWatch;
  } else {
    plan["reason"] = "No catalogue template maps to the available underperforming statistics.";
  }
  // Moved only after the emptiness test above, which needs the list intact.
  plan["changes"] = std::move(changes);

  const Json& verdict = jget(diagnosis, "verdict");
  if (!verdict.is_null()) {
    plan["gate_verdict"] = verdict;
    // Any verdict other than "CHANGE" overrides the proposal, but an empty plan keeps its own
    // reason. A null verdict leaves the plan as built.
    if (verdict != "CHANGE" && !plan["changes"].empty()) {
      std::string shown = value_text(verdict);
      std::replace(shown.begin(), shown.end(), '_', ' ');
      // The list moves to ideas_to_test and "changes" is reset to an empty array, so readers still
      // find an array there. Each idea keeps its own matches_to_watch of 5 while the plan's figure
      // drops to 0.
      Json ideas = std::move(plan["changes"]);
      plan["changes"] = Json::array();
      plan["ideas_to_test"] = std::move(ideas);
      plan["matches_to_watch"] = 0;
      plan["decision"] = "NO CHANGE";
      plan["reason"] = "VANTOR gate verdict is " + shown +
                       ": no change is recommended. The template adjustments below are ideas to test only; their "
                       "match-engine effect is unverified.";
    }
  }
  return plan;
}

}  // namespace fmk::diagnosis
