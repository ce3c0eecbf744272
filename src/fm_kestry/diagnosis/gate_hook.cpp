// The calibrated gate's place in the diagnosis: diagnose_rows hands over its record and rows as its last
// step. The expectation join, the league calibration, the managed team's gaps, totals and Poisson z,
// the area gate and the gate causes are attached here; the statistical findings, the player evidence
// and the context layers join them as they are built.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/context_layers.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/gate_assembly.hpp"
#include "fm_kestry/diagnosis/player_evidence.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

std::string id_text(const RowRef& r, std::string_view key) { return r.empty(key) ? std::string() : r.text(key); }

TeamRows view_of(const CompactTable* t) { return t ? TeamRows(t) : TeamRows(); }

// The diagnosed competition's league rows dated before the season start leave the gate's view: the
// current season alone is calibrated and counted.
TeamRows current_season_rows(const TeamRows& rows, const Json& diagnosis, const std::string& competition) {
  const Json& split = jget(diagnosis, "current_season_split");
  const auto start = jstr(split, "season_start");
  if (!start || competition.empty()) return rows;
  std::vector<size_t> keep;
  keep.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRef r = rows.row(k);
    if (id_text(r, "competition_id") == competition && r.text("date").substr(0, 10) < *start) continue;
    keep.push_back(k);
  }
  return keep.size() == rows.size() ? rows : rows.narrowed(std::move(keep));
}

bool slot_fits(const Json& value, const std::string& slot) {
  if (slot == "0") return _senior_slot(value);
  return value_text(value) == slot;
}

// The competition's senior league members.
std::vector<std::string> league_context_team_ids(const TeamRows& rows, const std::string& competition) {
  std::vector<std::string> ids;
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRef r = rows.row(k);
    if (id_text(r, "competition_id") != competition || !_senior_slot(r.get("team_slot"))) continue;
    std::string level = r.text("league_level");
    std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!r.empty("league_level") && level.find_first_not_of(" ") != std::string::npos &&
        level.substr(level.find_first_not_of(" "), level.find_last_not_of(" ") - level.find_first_not_of(" ") + 1) != "senior")
      continue;
    const std::string id = id_text(r, "team_id");
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

Json row_json(const TeamRows& rows, size_t k) {
  if (const CompactTable* t = rows.table()) return t->row_json(rows.base_index(k));
  return (*rows.json_rows())[rows.base_index(k)];
}

// Only the named fields of a row (those it has), for readers that look at no others.
Json row_fields_json(const TeamRows& rows, size_t k, const std::vector<std::string>& fields) {
  Json out = Json::object();
  if (const CompactTable* t = rows.table()) {
    for (const auto& f : fields)
      if (const int c = t->column_index(f); c >= 0) out[f] = t->at(rows.base_index(k), static_cast<size_t>(c)).to_json();
    return out;
  }
  const Json& row = (*rows.json_rows())[rows.base_index(k)];
  for (const auto& f : fields)
    if (const Json* v = jfind(row, f)) out[f] = *v;
  return out;
}

Json value_record(std::optional<double> v) { return Json{{"value", v ? Json(*v) : Json(nullptr)}}; }

// Season fields that give a gate metric its value when the season row has them.
constexpr std::pair<std::string_view, std::string_view> kSeasonValues[] = {
    {"key_passes_per_match", "key_passes_per_match"},
    {"dribbles_per_match", "dribbles_per_match"},
    {"passes_attempted_per_match", "passes_attempted_per_match"},
    {"tackles_per_match", "tackles_completed_per_match"},
    {"interceptions_per_match", "interceptions_per_match"},
    {"pressures_completed_per_match", "pressures_completed_per_match"},
    {"distance_km_per_match", "distance_km_per_match"},
    {"high_intensity_sprints_per_match", "high_intensity_sprints_per_match"},
    {"red_cards", "red_cards"},
    {"fouls_per_match", "fouls_made_per_match"},
    {"mistakes_leading_to_goal_per_match", "mistakes_leading_to_goal_per_match"},
};

}  // namespace

void _attach_vantor_gate(GateInputs& g) {
  Json& d = g.diagnosis;
  const Json settings = _load_config();

  // 3. Identity (needed first: the season cut is the diagnosed competition's).
  std::string team, competition, slot;
  if (const Json* ctx = jfind(d, "team_season_context")) {
    team = value_text(jget(*ctx, "team_id"));
    competition = value_text(jget(*ctx, "competition_id"));
    const Json& s = jget(*ctx, "team_slot");
    slot = s.is_null() || (s.is_string() && s.get_ref<const std::string&>().empty()) ? "0" : value_text(s);
  } else if (!g.window_rows.empty()) {
    const RowRef last(g.window_rows.back());
    team = id_text(last, "team_id");
    competition = id_text(last, "competition_id");
    slot = last.empty("team_slot") ? "0" : last.text("team_slot");
  } else {
    slot = "0";
  }

  // 1. Expectation join, once for the whole call.
  const TeamRows players = view_of(g.player_rows);
  const TeamRows seasons = join_team_expectation(view_of(g.team_season_stats), players, settings);
  TeamRows league_rows = view_of(g.league_rows);
  league_rows.share_cache(g.league_cache);
  const TeamRows league = join_team_expectation(current_season_rows(league_rows, d, competition), players, settings);
  const TeamRows positions = view_of(g.league_positions);

  // 2. Calibration; the fingerprint is taken now and never recomputed.
  GateData data = prepare_gate_data(seasons, league, settings, &positions);
  Json calibration = build_calibration(data);
  const std::string fingerprint = calibration["calibration_fingerprint"].get<std::string>();
  d["calibration_fingerprint"] = fingerprint;

  // 4. This competition's reliability for every recorded-match metric.
  Json& cal_metrics = calibration["metrics"];
  for (auto it = calibration["team_match_reliability"].begin(); it != calibration["team_match_reliability"].end(); ++it) {
    const std::string name = it.key() == "tackles_completed_per_match" ? "tackles_per_match" : it.key();
    if (jfind(cal_metrics, name)) cal_metrics[name]["reliability"] = _reliability_for_competition(it.value(), competition);
  }

  // 5. The managed team's gaps.
  Json gate_metrics = team_metric_gaps(data, team, competition);

  // 6-12. Statistical findings, families, the sensitivity audit and the guard's tightening.
  StatGateStep stat_step{d, data, calibration, gate_metrics, players, view_of(g.match_player_rows), team, competition};
  attach_stat_findings(stat_step);

  // 13. Wage basis, context only.
  attach_wage_basis(d, players, seasons, team, competition);

  // 14. Gate season row.
  std::optional<size_t> season_row;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (id_text(r, "competition_id") == competition && id_text(r, "team_id") == team && slot_fits(r.get("team_slot"), slot)) {
      season_row = k;
      break;
    }
  }

  // 15. Shrunk rates keep the metric's percentile gap.
  const Json shrunk = shrink_team_rates(seasons, team, competition, settings);
  for (auto it = shrunk.begin(); it != shrunk.end(); ++it) {
    const Json before = jget(gate_metrics, it.key());
    Json merged = before.is_object() ? before : Json::object();
    for (auto f = it.value().begin(); f != it.value().end(); ++f) merged[f.key()] = f.value();
    for (const char* k : {"gap", "observed_pct", "expected_pct"}) merged[k] = jget(before, k);
    gate_metrics[it.key()] = std::move(merged);
  }

  // 16. Season values.
  if (season_row) {
    const RowRef r = seasons.row(*season_row);
    for (const auto& [metric, field] : kSeasonValues) {
      const auto v = _number(r.get(field));
      if (!v) continue;
      Json& m = gate_metrics[std::string(metric)];
      if (!m.is_object()) m = Json::object();
      m["value"] = *v;
      const std::string sk = std::string(field) + "_status";
      m["status"] = r.has(sk) ? r.get(sk) : Json("unconfirmed");
    }
  }

  // 17. Match counts.
  std::vector<size_t> gate_matches;
  for (size_t k = 0; k < league.size(); ++k) {
    const RowRef r = league.row(k);
    if (id_text(r, "competition_id") != competition || id_text(r, "team_id") != team) continue;
    if (r.empty("match_join_status") || r.text("match_join_status") == "matched") gate_matches.push_back(k);
  }
  const auto recorded = static_cast<int64_t>(gate_matches.size());
  const std::optional<double> played = season_row ? _number(seasons.row(*season_row).get("matches_played")) : std::nullopt;
  // A count no season reaches is a damaged cell (named where the table is read): the recorded count stands.
  const bool by_played = played && *played > 0 && *played <= 1000;
  const int64_t match_count = by_played ? static_cast<int64_t>(*played) : recorded;
  d["gate_match_counts"] = Json{{"league_matches_played", by_played ? Json(static_cast<int64_t>(*played)) : Json(nullptr)},
                                {"recorded_matches", recorded},
                                {"minimum_basis", by_played ? "league_matches_played" : "recorded_matches"}};

  // 18. Totals: each side of a z from one match set, the season row's when it has both.
  std::optional<double> goals_np, npxg_total, goals_against, xga_total;
  auto match_sum = [&](std::string_view field) -> std::optional<double> {
    if (gate_matches.empty()) return std::nullopt;
    double s = 0;
    for (size_t k : gate_matches) {
      const auto v = _number(league.row(k).get(field));
      if (!v) return std::nullopt;
      s += *v;
    }
    return s;
  };
  if (season_row) {
    const RowRef r = seasons.row(*season_row);
    const auto gf = _number(r.get("goals_for")), pen = _number(r.get("penalties_scored")),
               npxg = _number(r.get("non_penalty_expected_goals"));
    if (gf && pen && npxg) goals_np = *gf - *pen, npxg_total = npxg;
    const auto ga = _number(r.get("goals_against")), xga = _number(r.get("xg_against"));
    if (ga && xga) goals_against = ga, xga_total = xga;
  }
  if (!goals_against || !xga_total) {
    const auto ga = match_sum("goals_against"), xga = match_sum("xg_against");
    if (ga && xga) goals_against = ga, xga_total = xga;
    else goals_against = xga_total = std::nullopt;
  }

  // 19. Calibration summary.
  int64_t with_threshold = 0;
  bool any_gaps = false;
  for (auto it = cal_metrics.begin(); it != cal_metrics.end(); ++it) {
    if (!jget(it.value(), "threshold").is_null()) ++with_threshold;
    if (jint_or(it.value(), "gap_sample_count", 0) != 0) any_gaps = true;
  }
  d["vantor_calibration_ref"] = "calibration.json";
  d["calibration"] = Json{{"status", any_gaps ? "available" : "unavailable"},
                          {"reason", any_gaps ? Json(nullptr) : Json("No expectation gap samples are available.")},
                          {"expectation_basis", calibration["expectation_basis"]},
                          {"metric_count", cal_metrics.size()},
                          {"metrics_with_threshold", with_threshold},
                          {"calibration_fingerprint", fingerprint}};

  // 20. Totals and z values.
  gate_metrics["goals_non_penalty"] = value_record(goals_np);
  gate_metrics["npxg_total"] = value_record(npxg_total);
  gate_metrics["xga_total"] = value_record(xga_total);
  gate_metrics["goals_against_total"] = value_record(goals_against);
  gate_metrics["z_attack"] = value_record(poisson_z(goals_np, npxg_total));
  gate_metrics["z_defence"] = value_record(poisson_z(goals_against, xga_total));

  // 21. Area gate.
  AreaOptions ao;
  ao.recorded_matches = recorded;
  ao.competition_id = competition;
  Json gate = evaluate_areas(gate_metrics, match_count, calibration, settings, ao);
  const Json& basis = calibration["expectation_basis"];
  const bool provisional = jstr_or(basis, "status", "") == "unconfirmed";
  std::string headline = gate["headline"].get<std::string>();
  if (provisional) {
    for (auto it = gate["areas"].begin(); it != gate["areas"].end(); ++it) {
      it.value()["provisional"] = true;
      it.value()["expectation_basis"] = basis;
    }
    headline += " (provisional: the expected level rests on an unconfirmed " +
                jstr_or(basis, "source", "expectation basis") + ")";
  }
  d["verdict"] = gate["verdict"];
  d["verdict_status"] = provisional ? "provisional" : "available";
  d["areas"] = std::move(gate["areas"]);
  d["headline"] = headline;

  // 22. Gate causes; the static cause classes move to legacy_causes.
  const Json player_inputs = build_player_attribution_inputs(players, seasons, team, competition);
  CauseOptions co;
  co.player_inputs = &player_inputs;
  Json causes = evaluate_causes(gate_metrics, calibration, co);
  Json evidence = build_player_evidence(players, seasons, team, competition);
  causes = apply_player_causes(std::move(causes), evidence, gate_metrics);
  d["player_evidence"] = std::move(evidence);
  d["legacy_causes"] = jfind(d, "causes") ? d["causes"] : Json::array();
  d["causes"] = causes;
  d["vantor_causes"] = causes;

  // 23. Configured families.
  attach_configured_families(d, causes);

  // 24. Diagnosis chain, with the structural check as context of every entry.
  if (fs::exists(paths::project_root() / FAMILIES_SETTINGS)) {
    const fs::path tactics_file = g.output_dir / "tactics.json";
    const Json tactics = fs::exists(tactics_file) ? load_json_file(tactics_file) : Json::object();
    const Json structural = structural_check(tactics, view_of(g.match_player_rows), players, team, competition, seasons);
    attach_diagnosis_chain(d, causes, gate_metrics, calibration, match_count, recorded, structural);
  }

  // 25. Change options.
  attach_change_options(d, causes);

  // 26. Causes that could not be judged.
  Json not_evaluable = Json::array();
  for (const auto& c : causes)
    if (jstr_or(c, "status", "") == "not_evaluable")
      not_evaluable.push_back(Json{{"cause", c["id"]}, {"reason", jget(c, "reason")}, {"missing", jget(c, "missing")}});
  d["not_evaluable"] = std::move(not_evaluable);

  // 27. Context beside the gate: luck, proxies, splits and tiers, trend, routes, tactics, experiments.
  const auto context_started = std::chrono::steady_clock::now();
  std::vector<Json> recorded_rows;
  for (size_t k : gate_matches) recorded_rows.push_back(row_json(league, k));
  const Json context_cfg = context_config();
  std::map<std::string, std::vector<Json>> peers;
  for (size_t k = 0; k < league.size(); ++k) {
    const RowRef r = league.row(k);
    if (id_text(r, "competition_id") == competition && slot_fits(r.get("team_slot"), "0"))
      peers[id_text(r, "team_id")].push_back(row_json(league, k));
  }
  const std::vector<Json> season_rows = season_match_rows(g.window_rows, recorded_rows);
  attach_luck_context(d, season_rows, peers, context_cfg);
  std::vector<Json> competition_rows;
  for (size_t k = 0; k < league.size(); ++k)
    if (id_text(league.row(k), "competition_id") == competition) competition_rows.push_back(row_json(league, k));
  // The season rows serve the competition's tiers and rates only: other competitions' rows are not
  // made into JSON (a row without a competition is kept, as its text is the readers' to judge).
  std::vector<Json> season_table;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (r.empty("competition_id") || r.text("competition_id") == competition) season_table.push_back(row_json(seasons, k));
  }
  attach_proxies(d, season_rows, peers, competition_rows, league_context_team_ids(seasons, competition), context_cfg);
  attach_split_context(d, season_rows, competition_rows, competition,
                       league_context_team_ids(positions.empty() ? seasons : positions, competition), context_cfg, season_table);
  std::vector<Json> own_players, league_players;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef r = players.row(k);
    if (!_senior_slot(r.get("team_slot"))) continue;
    const std::string id = id_text(r, "team_id");
    if (id == team) own_players.push_back(row_fields_json(players, k, build_up_route_fields()));
    if (peers.count(id)) league_players.push_back(row_fields_json(players, k, build_up_route_fields()));
  }
  d["build_up_routes"] = build_up_routes(own_players, league_players, context_cfg["route_share_p10_quantile"].get<double>(),
                                         context_cfg["route_share_median_quantile"].get<double>(),
                                         context_cfg["route_share_p90_quantile"].get<double>());
  // The manager's decisions are kept in the work folder's log, which the dashboard and `decide` write.
  attach_experiments(d, recorded_rows, g.output_dir, context_cfg, paths::work("decisions.json"));
  const fs::path saved_tactics = g.output_dir / "tactics.json";
  // A damaged tactics file is already reported by the slot join; the names are context only.
  Json saved = nullptr;
  try {
    if (fs::exists(saved_tactics)) saved = load_json_file(saved_tactics);
  } catch (const std::exception&) {
    saved = nullptr;
  }
  attach_tactics_and_lessons(d, saved);
  note_context_seconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - context_started).count());
}

}  // namespace fmk::diagnosis
