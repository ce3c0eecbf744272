/*
 * Evaluates accepted tactical decisions by comparing match metrics before and after each one
 * started, and keeps current items plus a history of evaluations. attach_experiments takes
 * decisions from decisions.json or else from the decision log, drops those dated after the save's
 * game date and hands the rest to update_experiment_history. That function splits the matches at
 * the start date, collects values per watched metric, gets a verdict from experiment_outcome and
 * merges it into the record loaded from disk. On this route nothing is written: keeping the result
 * takes a separate call to write_experiments.
 */
#include "fm_kestry/diagnosis/vantor_context.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

// No values gives nullopt rather than 0, so callers can tell missing data from a true mean of
// zero. Elements must be numbers, as get<double> throws on other types.
std::optional<double> mean(const Json& values) {
  if (!values.is_array() || values.empty()) return std::nullopt;
  double s = 0;
  for (const auto& v : values) s += v.get<double>();
  return s / static_cast<double>(values.size());
}

size_t count(const Json& values) { return values.is_array() ? values.size() : 0; }

// The match field a watch metric is read from; other metrics read the field of their own name.
std::string match_field(const std::string& metric) {
  // Several metric names may share one field: shots_per_match and shots_for both read shots.
  static const std::unordered_map<std::string, std::string> fields = {
      {"npxg_per_match", "npxg"}, {"xg_for", "xg_for"}, {"xg_against", "xg_against"}, {"shots_per_match", "shots"},
      {"shots_for", "shots"}, {"shots_against_per_match", "shots_against"}, {"shots_against", "shots_against"},
      {"shots_on_target_per_match", "shots_on_target"}, {"progressive_passes_per_match", "progressive_passes"},
      {"pressures_attempted_per_match", "pressures_attempted"}, {"possession_lost_per_match", "possession_lost"}};
  const auto it = fields.find(metric);
  return it == fields.end() ? metric : it->second;
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto secs = std::chrono::system_clock::to_time_t(now);
  // time_t carries whole seconds only, so the fraction comes from the same clock reading, padded
  // to six digits: 42 microseconds print as .000042.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

double config_number(const Json& config, const char* key, double fallback) {
  const Json& v = jget(config, key);
  return v.is_number() ? v.get<double>() : fallback;
}

// A decision's identity: its id, else its cause, direction text and start date, so that a decision
// without an id is not added again on every run.
Json decision_key(const Json& decision) {
  // An explicit id keeps its JSON type, so the number 7 and the text "7" are different keys.
  const Json& id = jget(decision, "id");
  if (!id.is_null()) return id;
  Json start = jget(decision, "started_game_date");
  if (start.is_null()) start = jget(decision, "game_date");
  return value_text(jget(decision, "cause_id")) + "|" + value_text(jget(decision, "direction_text")) + "|" + value_text(start);
}

// Strips the two bookkeeping fields from a copy, so that evaluations can be compared by content
// alone.
Json without_time(Json item) {
  item.erase("recorded_at");
  item.erase("history_recorded");
  return item;
}

}  // namespace

// Each watched metric with data on both sides gets a delta and may cast one vote, better or worse.
// A clear outcome needs a majority of votes one way and none the other way.
Json experiment_outcome(const Json& before, const Json& after, const Json& watch, const Json& directions, int64_t review,
                        int64_t conclusive, double multiplier) {
  size_t after_n = 0, before_n = 0;
  bool first = true;
  Json before_means = Json::object(), after_means = Json::object(), deltas = Json::object();
  // The after size is the shortest metric list, so one sparsely recorded metric holds back the
  // whole verdict: lists of 6, 6 and 2 values give 2, too few for a review at 3. The first flag
  // seeds the minimum, which would otherwise stay at 0.
  if (after.is_object())
    for (auto it = after.begin(); it != after.end(); ++it) after_n = first ? count(it.value()) : std::min(after_n, count(it.value())), first = false;
  // The before size is the longest list and is only reported; the standard error uses each
  // metric's own counts.
  if (before.is_object())
    for (auto it = before.begin(); it != before.end(); ++it) before_n = std::max(before_n, count(it.value()));
  if (before.is_object())
    for (auto it = before.begin(); it != before.end(); ++it) before_means[it.key()] = mean(it.value()) ? Json(*mean(it.value())) : Json(nullptr);
  if (after.is_object())
    for (auto it = after.begin(); it != after.end(); ++it) after_means[it.key()] = mean(it.value()) ? Json(*mean(it.value())) : Json(nullptr);
  int64_t better = 0, worse = 0;
  const size_t metrics = watch.is_array() ? watch.size() : 0;
  for (size_t i = 0; i < metrics; ++i) {
    const std::string m = value_text(watch[i]);
    const auto b = mean(jget(before, m)), a = mean(jget(after, m));
    // A metric without data on either side gets no delta and no vote, yet still counts towards the
    // majority needed below.
    if (!b || !a) continue;
    const double delta = *a - *b;
    deltas[m] = delta;
    // The delta is already stored, so a short sample still shows how the metrics moved without
    // casting votes.
    if (static_cast<int64_t>(after_n) < review) continue;
    // Means of a signed metric can sum below zero: no standard error, so neither better nor worse.
    if (*a + *b < 0) continue;
    const double n = std::max<double>(1, static_cast<double>(std::min(count(jget(before, m)), count(jget(after, m)))));
    // Takes each side's per-match variance as equal to its mean, as for Poisson counts, with the
    // smaller sample as n for both. Means of 1.0 and 3.0 over 8 matches give sqrt(4/8) = 0.71; at
    // a multiplier of 2 the delta of 2.0 passes 1.41 and votes. Over 3 matches the bar is 2.31 and
    // it does not.
    const double se = std::sqrt((*a + *b) / n);
    // A metric with no configured direction counts as higher is better. Otherwise the sign is
    // flipped, so a positive signed_delta means improvement.
    const bool higher = jstr_or(directions, m, "higher_is_better") == "higher_is_better";
    const double signed_delta = higher ? delta : -delta;
    // Both comparisons are strict, so two zero means, with a delta and an error of 0, cast no
    // vote.
    if (signed_delta > multiplier * se) ++better;
    else if (signed_delta < -multiplier * se) ++worse;
  }
  std::string outcome = "NO_CLEAR_EFFECT";
  // More than half of all watched metrics: 3 of 4, 3 of 5. With none watched it is 1, which no
  // vote can reach.
  const auto majority = static_cast<int64_t>(metrics / 2 + 1);
  if (static_cast<int64_t>(after_n) < review) outcome = "INSUFFICIENT_SAMPLE";
  else if (better >= majority && worse == 0) outcome = "IMPROVED";
  else if (worse >= majority && better == 0) outcome = "WORSE";
  // Separate from the outcome: with a review at 3 and a conclusive count of 8, five matches can
  // already give IMPROVED, but provisional and with low confidence.
  const bool provisional = static_cast<int64_t>(after_n) < conclusive;
  return Json{{"before", {{"n", before_n}, {"means", before_means}}},
              {"after", {{"n", after_n}, {"means", after_means}}},
              {"deltas", deltas},
              {"outcome", outcome},
              {"provisional", provisional},
              {"confidence", provisional ? "low" : "medium"}};
}

Json update_experiment_history(const Json& decisions_doc, const std::vector<Json>& matches, const fs::path& path,
                               const Json& config, bool persist) {
  Json record = Json{{"schema_version", 1}, {"items", Json::array()}, {"history", Json::array()}};
  if (fs::exists(path)) {
    record = load_json_file(path);
    if (!record.is_object()) throw ValueError(path.string() + ": must be a JSON object");
    // Both lists must exist before the references below are taken, as the later code searches and
    // appends to them.
    if (!record.contains("items")) record["items"] = Json::array();
    if (!record.contains("history")) record["history"] = Json::array();
  }
  Json& items = record["items"];
  Json& history = record["history"];
  const Json decisions = decisions_doc.is_array() ? decisions_doc : jget(decisions_doc, "decisions");
  // Without a decision list the loaded record goes back as it was, and nothing is written even
  // when persist is set.
  if (!decisions.is_array()) return record;
  const auto conclusive = static_cast<int64_t>(config_number(config, "experiment_conclusive_matches", 8));
  const auto review_default = static_cast<int64_t>(config_number(config, "experiment_review_after_matches", 3));
  const double multiplier = config_number(config, "experiment_outcome_se_multiplier", 2);
  const Json& directions = jget(config, "experiment_directions");
  // The pointer refers into the items array and may dangle after a push_back, so it is looked up
  // afresh for each decision.
  auto find_item = [&](const Json& key) -> Json* {
    for (auto& it : items)
      if (jget(it, "decision_id") == key) return &it;
    return nullptr;
  };
  for (const auto& dec : decisions) {
    if (jstr_or(dec, "decision", "") != "accepted") continue;
    const Json key = decision_key(dec);
    Json start = jget(dec, "started_game_date");
    if (start.is_null()) start = jget(dec, "game_date");
    Json* stored = find_item(key);
    // Without a start date there is nothing to split the matches on, so a placeholder is recorded
    // once. An item already stored under the key is left alone.
    if (start.is_null()) {
      if (stored) continue;
      Json item{{"id", key}, {"decision_id", key}, {"cause_id", jget(dec, "cause_id")}, {"outcome", "INSUFFICIENT_SAMPLE"},
                {"outcome_reason", "decision has no game date"}, {"confidence", "low"}, {"provisional", true}};
      items.push_back(item);
      item["history_recorded"] = true;
      history.push_back(std::move(item));
      continue;
    }
    const Json& rev = jget(dec, "review_after_matches");
    // A missing, non-numeric, zero or negative review count falls back to the configured default.
    const int64_t review = rev.is_number() && rev.get<double>() > 0 ? rev.get<int64_t>() : review_default;
    const std::string start_text = value_text(start);
    const Json watch = jget(dec, "watch_metrics").is_array() ? dec["watch_metrics"] : Json::array();
    std::vector<const Json*> before_rows, after_rows;
    // Dates are compared as text, which needs a form that sorts by time, such as YYYY-MM-DD. A
    // match on the start date itself counts as after.
    for (const auto& m : matches) (value_text(jget(m, "date")) < start_text ? before_rows : after_rows).push_back(&m);
    // Keeps only the latest matches before the change, which relies on the matches arriving in
    // order: with 12 rows and a limit of 8 the first 4 go. The after side is not trimmed and grows
    // with the season.
    if (static_cast<int64_t>(before_rows.size()) > conclusive)
      before_rows.erase(before_rows.begin(), before_rows.end() - conclusive);
    Json before = Json::object(), after = Json::object();
    for (const auto& w : watch) {
      const std::string metric = value_text(w), field = match_field(metric);
      // Lists are keyed by the metric's own name, while the rows are read by the mapped field. A
      // match without a usable number is skipped, so the lists can differ in length.
      Json& b = before[metric] = Json::array();
      Json& a = after[metric] = Json::array();
      for (const Json* r : before_rows)
        if (const auto v = _number(jget(*r, field))) b.push_back(*v);
      for (const Json* r : after_rows)
        if (const auto v = _number(jget(*r, field))) a.push_back(*v);
    }
    Json item{{"id", key},
              {"decision_id", key},
              {"cause_id", jget(dec, "cause_id")},
              {"change", {{"what", jget(dec, "direction_text")}, {"ladder_level", jget(dec, "ladder_level")}}},
              {"started_game_date", start},
              {"review_after_matches", review},
              {"conclusive_matches", conclusive},
              {"watch_metrics", watch}};
    item.update(experiment_outcome(before, after, watch, directions, review, conclusive, multiplier));
    item["outcome_reason"] = "Outcome is based on configured watch metrics and the modelled pooled standard error.";
    // An evaluation that changed nothing but its time adds nothing.
    if (stored && without_time(*stored) == item) continue;
    // The time is added only after the comparison above; set earlier, it would make each run look
    // like a change.
    item["recorded_at"] = utc_now();
    // Stored before history_recorded is set, so only the history copy carries that flag. Items
    // whose decision is no longer in the input stay in the record.
    if (stored) *stored = item;
    else items.push_back(item);
    // The history keeps each evaluation once: the one replaced is there already, and one seen before (an
    // analysis of another save and back) is not added again.
    const Json plain = without_time(item);
    const bool known = std::any_of(history.begin(), history.end(), [&](const Json& h) { return without_time(h) == plain; });
    if (known) continue;
    item["history_recorded"] = true;
    history.push_back(std::move(item));
  }
  if (persist) write_experiments(record, path);
  return record;
}

bool write_experiments(const Json& experiments, const fs::path& path) {
  const Json& history = jget(experiments, "history");
  // An empty history creates neither a file nor its folder.
  if (!history.is_array() || history.empty()) return false;
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  write_json_file(path, experiments);
  return true;
}

Json context_config() {
  const fs::path path = paths::project_root() / CONTEXT_CONFIG;
  if (!fs::exists(path)) throw FileNotFoundError("No such file: " + path.string());
  Json cfg = load_json_file(path);
  using K = ConfigKind;
  require_config_members(
      cfg, path,
      {{"poisson_max_goals", K::Number}, {"score_effects_caveat_percentile", K::Number}, {"pdo_scale", K::Number},
       {"shrinkage_k", K::Number}, {"opponent_tier_pool_divisions", K::Number}, {"context_min_split_matches", K::Number},
       {"context_shortfall_share", K::Number}, {"trend_windows", K::List}, {"trend_se_multiplier", K::Number},
       {"trend_minimum_matches", K::Number}, {"route_share_p10_quantile", K::Number},
       {"route_share_median_quantile", K::Number}, {"route_share_p90_quantile", K::Number},
       {"experiment_review_after_matches", K::Number}, {"experiment_conclusive_matches", K::Number},
       {"experiment_outcome_se_multiplier", K::Number}, {"experiment_directions", K::Object}});
  return cfg;
}

// An entry stands only if no later object has an equal cause_id, whatever that later entry
// decided. For A accepted, B accepted, A rejected, the result is B accepted, A rejected.
Json standing_decisions(const Json& history) {
  Json out = Json::array();
  if (!history.is_array()) return out;
  for (size_t i = 0; i < history.size(); ++i) {
    const Json& entry = history[i];
    if (!entry.is_object()) continue;
    const Json& cause = jget(entry, "cause_id");
    bool replaced = false;
    for (size_t j = i + 1; j < history.size() && !replaced; ++j)
      replaced = history[j].is_object() && jget(history[j], "cause_id") == cause;
    if (!replaced) out.push_back(entry);
  }
  return out;
}

Json experiment_decisions(const Json& log, const Json& config) {
  // The keys of the configured directions serve as the watch list, so each decision from the log
  // is judged on the same metrics.
  Json watch = Json::array();
  if (const Json& directions = jget(config, "experiment_directions"); directions.is_object())
    for (const auto& [metric, direction] : directions.items()) watch.push_back(metric);
  Json out = Json::array();
  // Replacement is settled before the filter on accepted: a later rejection of the same cause thus
  // removes the earlier acceptance instead of letting it through.
  for (const Json& e : standing_decisions(jget(log, "decisions"))) {
    const Json& day = jget(e, "game_date");
    // An entry of an older log has no in-game date: it cannot start an experiment.
    if (jget(e, "decision") != "accepted" || !day.is_string() || day.get<std::string>().empty()) continue;
    const std::string cause = jget(e, "cause_id").is_string() ? jget(e, "cause_id").get<std::string>() : "";
    // The id joins cause and day, so accepting the same cause again on another day starts a new
    // experiment. No review count is set here, which leaves the configured default to apply.
    out.push_back(Json{{"id", cause + " · " + day.get<std::string>()},
                       {"decision", "accepted"},
                       {"cause_id", cause},
                       {"started_game_date", day},
                       {"watch_metrics", watch},
                       {"direction_text", cause}});
  }
  return Json{{"decisions", std::move(out)}};
}

void attach_experiments(Json& d, const std::vector<Json>& matches, const fs::path& output_dir, const Json& config,
                        const fs::path& decision_log) {
  const fs::path decisions = output_dir / "decisions.json";
  Json document;
  // An existing decisions.json wins outright; the log is not consulted even if that file lists no
  // decisions.
  if (fs::exists(decisions)) {
    document = load_json_file(decisions);
  } else if (!decision_log.empty() && fs::exists(decision_log)) {
    // The manager's decisions live in the work folder's log: every count of decisions reads that one.
    try {
      document = experiment_decisions(load_json_file(decision_log), config);
    } catch (const Error& e) {
      report_damaged_input(decision_log.string(), e.text());
      document = nullptr;
    }
    // A log without usable decisions becomes null, which leads to the "no accepted decisions yet"
    // record below.
    if (jget(document, "decisions").empty()) document = nullptr;
  }
  // A decision taken later in the career than the analysed save (an earlier save analysed again) is not
  // evaluated against it: its matches are not yet played in that save.
  Json* list = document.is_array()                                      ? &document
               : document.is_object() && document.contains("decisions") ? &document["decisions"]
                                                                         : nullptr;
  if (list && list->is_array()) {
    // Stays empty when the save context cannot be read, and the date filter is then skipped rather
    // than dropping decisions.
    std::string today;
    try {
      today = value_text(jget(load_json_file_or(output_dir / "save_context.json", Json::object()), "game_date"));
    } catch (const Error& e) {
      report_damaged_input((output_dir / "save_context.json").string(), e.text());
    }
    if (today.size() >= 10) {
      Json kept = Json::array();
      for (const Json& dec : *list) {
        Json start = jget(dec, "started_game_date");
        if (start.is_null()) start = jget(dec, "game_date");
        // Only the first ten characters count, so a time of day after the date has no effect. A
        // decision starting on the save's own day is kept, as is one without a text date.
        if (!start.is_string() || start.get<std::string>().substr(0, 10) <= today.substr(0, 10)) kept.push_back(dec);
      }
      *list = std::move(kept);
      if (list->empty()) document = nullptr;
    }
  }
  if (document.is_null()) {
    d["experiments"] = Json{{"schema_version", 1}, {"items", Json::array()}, {"status", "no accepted decisions yet"}};
    return;
  }
  const fs::path file = output_dir / "experiments.json";
  try {
    // The last argument turns writing off; the experiments file is read for its earlier history
    // but not changed. Only a ValueError is turned into a warning record, and other exceptions
    // reach the caller.
    d["experiments"] = update_experiment_history(document, matches, file, config, false);
  } catch (const ValueError& e) {
    // A damaged history must not fail every later analysis: tracking is skipped and the file kept.
    d["experiments"] = Json{{"schema_version", 1},
                            {"items", Json::array()},
                            {"status", "unavailable"},
                            {"warning", "Experiment tracking skipped: " + std::string(e.what())}};
  }
}

}  // namespace fmk::diagnosis
