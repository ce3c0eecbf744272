// The statistical families (fixed readings of the findings: discipline, offsides, a ball-security
// trade-off, a low-activity defensive style) and the directions that stable, significant findings
// support. Experimental: none of them changes the gate's verdict.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/diagnosis/stat_findings_internal.hpp"

namespace fmk::diagnosis {

using namespace stat_detail;

namespace {

using FindingMap = std::unordered_map<std::string, const Json*>;

// Holds pointers into `stat_findings`, which must outlive the map and stay unmodified. Findings
// without an id are skipped, and of several with one id the first is kept.
FindingMap by_id(const Json& stat_findings) {
  FindingMap out;
  for (const auto& f : jget(stat_findings, "findings"))
    if (auto id = jstr(f, "id")) out.emplace(*id, &f);
  return out;
}

// Null both for a missing finding and for one not marked tested, so callers treat the two alike.
const Json* tested(const FindingMap& m, const std::string& id) {
  auto it = m.find(id);
  return it != m.end() && jbool_or(*it->second, "tested", false) ? it->second : nullptr;
}

// Accepts null and answers false, which lets the family rules ask about an input without checking
// it first.
bool is(const Json* f, std::string_view cls) { return f && jstr_or(*f, "classification", "") == cls; }

// Common skeleton of a family. The text fields start empty and `watch_metrics` as an empty array,
// for each family function to fill in; `directions` is not created here.
Json family(std::string id, std::string status, Json reason, Json evidence) {
  Json f = Json::object();
  f["id"] = std::move(id);
  f["status"] = std::move(status);
  f["reason"] = std::move(reason);
  f["what"] = f["why"] = f["risk"] = f["next_step"] = "";
  f["evidence"] = std::move(evidence);
  f["confidence"] = "experimental";
  f["watch_metrics"] = Json::array();
  f["review_after_matches"] = 3;
  return f;
}

// not_evaluable when a required finding is missing or untested; otherwise `fires` decides.
Json required_family(const FindingMap& m, const std::string& id, const std::vector<std::string>& required,
                     bool (*fires)(const std::vector<const Json*>&), const char* fire_reason, const char* quiet_reason) {
  // Same order and length as `required`, with null for an unusable input, because `fires` picks
  // its findings by position.
  std::vector<const Json*> inputs;
  Json evidence = Json::array();
  std::string missing;
  for (const auto& r : required) {
    const Json* f = tested(m, r);
    inputs.push_back(f);
    if (f) evidence.push_back(r);
    else missing += (missing.empty() ? "" : ", ") + r;
  }
  // Returns before `fires` is called, so that callback sees tested findings only. The evidence
  // here lists just the inputs that were usable.
  if (!missing.empty())
    return family(id, "not_evaluable", "Missing or untested statistical inputs: " + missing, std::move(evidence));
  const bool on = fires(inputs);
  return family(id, on ? "fires" : "not_fires", on ? fire_reason : quiet_reason, Json(required));
}

// The level is stored under two keys, which must stay equal; it is copied rather than moved
// because it is used twice.
Json direction(std::string text, std::string level, std::string status) {
  return Json{{"text", std::move(text)}, {"level", level}, {"ladder_level", level}, {"source_rank", 4}, {"status", std::move(status)}};
}

// ---- discipline: the squad's starters and their foul and booking rates ----

struct Starter {
  std::string id, name;
  // League season minutes where available, otherwise the sum over the match rows; the base of both
  // rates.
  double minutes;
  std::string minutes_status;
  // Rates are per 90 minutes and totals are plain counts. No value means unknown, or for the rates
  // also zero minutes.
  std::optional<double> fouls_rate, fouls_total, yellow_rate, yellow_total, red;
  std::string fouls_status, yellow_status, red_status;
  // The distinct statuses behind `fouls_status`, kept so the record shows what was combined.
  std::vector<std::string> fouls_statuses;
};

// One status for a sum of many cells. Any ineligible part spoils the whole; otherwise
// save_consistent takes precedence over verified, and verified over the rest. {verified,
// save_consistent} gives save_consistent.
std::string combined_status(const std::set<std::string>& statuses) {
  if (statuses.empty()) return "unconfirmed";
  for (const auto& s : statuses)
    if (!stat_eligible(s)) return "unavailable";
  if (statuses.count("save_consistent")) return "save_consistent";
  if (statuses.count("verified")) return "verified";
  return "derived";
}

// Picks the first column that holds a number, so an empty league-season cell falls through to the
// plain one.
std::optional<std::string> first_number_key(const RowRef& r, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (fnum(r, k)) return std::string(k);
  return std::nullopt;
}

// First non-empty status in the order given, else "unconfirmed".
std::string status_or(const RowRef& r, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (auto s = stext(r, k); !s.empty()) return s;
  return "unconfirmed";
}

// The status depends on the two team findings alone. The player work below adds names and rates
// for the review and cannot change whether the family fires.
Json discipline_family(const FindingMap& m, const FamilyOptions& o) {
  Json fam = required_family(
      m, "discipline_risk", {"fouls_made_per_match", "yellow_cards_per_match"},
      [](const std::vector<const Json*>& in) { return is(in[0], "WEAKNESS") || is(in[1], "WEAKNESS"); },
      "Fouls or card rate is a stable, significant league-relative weakness.",
      "No statistically supported discipline weakness.");

  // Match sums per player of the managed team in the competition.
  struct Sums {
    double minutes = 0, fouls = 0;
    // Filled only from rows that carry a foul count, so it stays empty when the zero in `fouls`
    // means nothing was recorded.
    std::set<std::string> fouls_statuses;
    bool any = false;
  };
  std::unordered_map<std::string, Sums> sums;
  // Distinct match dates, standing for the number of matches when the minutes floor is set.
  std::set<std::string> dates;
  const TeamRows& pm = o.player_match_rows;
  for (size_t k = 0; k < pm.size(); ++k) {
    const RowRef r = pm.row(k);
    // A row without a team id is kept; one naming another team is dropped.
    if (!r.empty("team_id") && stext(r, "team_id") != o.team_id) continue;
    if (stext(r, "competition_id") != o.competition_id) continue;
    // Recorded before the player id is checked, so a match counts even through rows that name no
    // player. Without a date the match key takes its place.
    dates.insert(!r.empty("date") ? r.text("date") : stext(r, "match_key"));
    std::string id = stext(r, "player_id");
    // The same fallback from player_id to player_uid is used for the player rows below; the two
    // must agree or the sums are not found.
    if (id.empty()) id = stext(r, "player_uid");
    if (id.empty()) continue;
    Sums& s = sums[id];
    s.any = true;
    if (auto v = fnum(r, "minutes")) s.minutes += *v;
    if (auto v = fnum(r, "fouls_made")) {
      s.fouls += *v;
      const std::string st = stext(r, "fouls_made_status");
      // A count with a blank status is entered as "unconfirmed" rather than skipped, so it still
      // weighs in combined_status.
      s.fouls_statuses.insert(st.empty() ? "unconfirmed" : st);
    }
  }
  // A starter has played at least 40% of the available minutes: 10 dates give 0.4 * 90 * 10 = 360.
  // With no dates the floor is 0 and the minutes status alone filters.
  const double floor_minutes = 0.4 * 90 * static_cast<double>(dates.size());

  std::vector<Starter> starters;
  const TeamRows& pr = o.player_rows;
  for (size_t k = 0; k < pr.size(); ++k) {
    const RowRef r = pr.row(k);
    // An empty `team_id` option switches this filter off.
    if (!o.team_id.empty() && stext(r, "team_id") != o.team_id) continue;
    std::string id = stext(r, "player_id");
    if (id.empty()) id = stext(r, "player_uid");
    auto sit = sums.find(id);
    // Points into `sums`, which is not changed after this point. Null when the player has no id or
    // no match rows.
    const Sums* s = id.empty() || sit == sums.end() ? nullptr : &sit->second;
    // The choice goes by whether the row has the league column. If the chosen field gives no
    // number, the match sum is used next, not the other column.
    std::optional<double> minutes = fnum(r, r.has("league_season_minutes") ? "league_season_minutes" : "minutes");
    if (!minutes && s) minutes = s->minutes;
    const std::string mst = status_or(r, {"league_season_minutes_status", "minutes_status"});
    // Players without minutes, with an ineligible minutes status or below the floor are left out,
    // so they do not influence the squad medians either.
    if (!minutes || !stat_eligible(mst) || *minutes < floor_minutes) continue;
    Starter st;
    st.id = id;
    st.name = stext(r, "name");
    if (st.name.empty()) st.name = stext(r, "player_name");
    if (st.name.empty()) st.name = id;
    st.minutes = *minutes;
    st.minutes_status = mst;
    if (s) {
      // This can be 0 because no foul count was recorded; `fouls_status` is then "unconfirmed",
      // which tells it from a real zero.
      st.fouls_total = s->fouls;
      st.fouls_status = combined_status(s->fouls_statuses);
      st.fouls_statuses.assign(s->fouls_statuses.begin(), s->fouls_statuses.end());
    } else {
      st.fouls_status = "unconfirmed";
    }
    const auto yk = first_number_key(r, {"league_season_yellow_cards", "yellow_cards"});
    st.yellow_total = yk ? fnum(r, *yk) : std::nullopt;
    st.yellow_status = status_or(r, {"league_season_yellow_cards_status", "yellow_cards_status"});
    const auto rk = first_number_key(r, {"league_season_red_cards", "red_cards"});
    st.red = rk ? fnum(r, *rk) : std::nullopt;
    st.red_status = status_or(r, {"league_season_red_cards_status", "red_cards_status"});
    // Zero minutes can get this far when the floor is 0; the rates then stay empty instead of
    // dividing by zero.
    if (*minutes > 0) {
      // 20 fouls in 900 minutes give 20 * 90 / 900 = 2.0 per 90. A player without match rows gets
      // 0 here, and his "unconfirmed" status goes with it.
      st.fouls_rate = (s ? s->fouls : 0.0) * 90 / *minutes;
      if (st.yellow_total) st.yellow_rate = *st.yellow_total * 90 / *minutes;
    }
    starters.push_back(std::move(st));
  }

  // Both rates are always written, but the median and the difference refer to `rate`, the one the
  // list is ranked by: fouls in the first list, yellows in the second.
  auto record = [](const Starter& s, double squad_median, double rate) {
    return Json{{"player_id", s.id},
                {"name", s.name},
                {"minutes", s.minutes},
                {"minutes_status", s.minutes_status},
                {"fouls_made", num_json(s.fouls_rate)},
                {"fouls_made_total", num_json(s.fouls_total)},
                {"fouls_made_status", s.fouls_status},
                {"fouls_made_statuses", s.fouls_statuses},
                {"yellow_cards", num_json(s.yellow_rate)},
                {"yellow_cards_total", num_json(s.yellow_total)},
                {"yellow_cards_status", s.yellow_status},
                {"red_cards", num_json(s.red)},
                {"red_cards_status", s.red_status},
                {"source", "player match blocks / league season stats"},
                {"squad_median_per90", squad_median},
                {"vs_squad_median_per90", rate - squad_median}};
  };
  struct Leader {
    // Points into `starters`, so that vector must not grow or be reordered while leaders are in
    // use.
    const Starter* s;
    double rate, median;
  };
  // Ranks starters by one rate, fouls or yellows, keeping those with a rate and an eligible
  // status.
  auto leaders = [&](bool fouls) {
    std::vector<Leader> out;
    std::vector<double> rates;
    for (const auto& s : starters) {
      const auto& rate = fouls ? s.fouls_rate : s.yellow_rate;
      if (rate && stat_eligible(fouls ? s.fouls_status : s.yellow_status)) out.push_back({&s, *rate, 0}), rates.push_back(*rate);
    }
    // The median covers each eligible starter and is taken before the list is cut, so it describes
    // the squad and not the top five. The empty test guards the dereference.
    const double med = rates.empty() ? 0 : *median(rates);
    for (auto& l : out) l.median = med;
    // Stable, so players with equal rates keep the order of the player rows.
    std::stable_sort(out.begin(), out.end(), [](const Leader& a, const Leader& b) { return a.rate > b.rate; });
    if (out.size() > 5) out.resize(5);
    return out;
  };
  const auto foul_leaders = leaders(true), booked = leaders(false);
  Json foul_json = Json::array(), booked_json = Json::array();
  std::string text;
  // Both loops append to one text, foul leaders first, so a player who leads both lists is named
  // twice.
  for (const auto& l : foul_leaders) {
    foul_json.push_back(record(*l.s, l.median, l.rate));
    text += (text.empty() ? "" : "; ") + l.s->name + ": fouls/90=" + float_repr(l.rate) + " (squad median " + float_repr(l.median) + ")";
  }
  for (const auto& l : booked) {
    booked_json.push_back(record(*l.s, l.median, l.rate));
    text += (text.empty() ? "" : "; ") + l.s->name + ": yellows/90=" + float_repr(l.rate) + " (squad median " + float_repr(l.median) + ")";
  }
  const bool any = !foul_leaders.empty() || !booked.empty();
  text = any ? "Individual instruction review for " + text
             : "Team-level discipline review: individual foul and booking leaders are unavailable in exported player match stats.";

  // These texts and the direction are filled in whatever the status is. A reader has to check
  // `status` first, as supported_recommendations does.
  fam["what"] = "Elevated fouls or card rate relative to the same-league pool.";
  fam["why"] = "Discipline rates are compared with league team means.";
  fam["risk"] = "Tackling and pressing changes can reduce ball recovery.";
  fam["next_step"] = "Review individual foul leaders and consider a lower-risk tackling direction; reassess pressing intensity trade-off.";
  fam["watch_metrics"] = Json::array({"fouls_made_per_match", "yellow_cards_per_match"});
  fam["directions"] = Json::array({direction(text, "individual_instruction", "proxy")});
  fam["player_foul_leaders"] = std::move(foul_json);
  fam["most_booked_starters"] = std::move(booked_json);
  fam["player_evidence_status"] = any ? "available" : "unavailable: no status-eligible player foul or starter booking rates";
  fam["suspension_exposure"] = Json{{"status", "not_evaluable"},
                                    {"reason", "Player current yellows and competition suspension rule are not both decoded."}};
  // Set by this family alone; the others leave the key out.
  fam["conclude_after_matches"] = 8;
  return fam;
}

// Rests on a single team finding, so it is not evaluable as soon as that one is missing or
// untested.
Json offside_family(const FindingMap& m) {
  Json fam = required_family(
      m, "offside_rate", {"offsides_per_match"}, [](const std::vector<const Json*>& in) { return is(in[0], "WEAKNESS"); },
      "Offside rate is a stable, significant league-relative weakness.", "No statistically supported offside weakness.");
  fam["what"] = "Offside frequency is elevated against the league pool.";
  fam["why"] = "Team rate is used because player-match offsides are unavailable.";
  fam["risk"] = "Changing line height can alter space behind the defence.";
  fam["next_step"] = "Review run timing against the opponent line height before changing roles or instructions.";
  fam["watch_metrics"] = Json::array({"offsides_per_match"});
  fam["directions"] =
      Json::array({direction("Review forward run timing and its interaction with the defensive line height.", "role", "proxy")});
  return fam;
}

// Inputs of a style family: (all tested, evidence of every input that exists).
std::pair<std::vector<const Json*>, Json> style_inputs(const FindingMap& m, const std::vector<std::string>& ids, bool& complete) {
  // `in` follows the order of `ids`, with null where a finding is missing or untested. `complete`
  // is overwritten, so its value on entry does not matter.
  std::vector<const Json*> in;
  Json evidence = Json::array();
  complete = true;
  for (const auto& id : ids) {
    // Unlike in required_family, an untested finding is still listed as evidence, provided it
    // exists.
    if (m.count(id)) evidence.push_back(id);
    const Json* f = tested(m, id);
    complete = complete && f;
    in.push_back(f);
  }
  return {in, evidence};
}

Json ball_security_family(const FindingMap& m, double strong_rho) {
  // Positions carry meaning below: 0 and 1 measure retention, 2 to 4 the attacking and territorial
  // side. Reordering the list would change the verdict.
  const std::vector<std::string> ids = {"pass_completion_pct", "possession_lost_per_match", "progressive_passes_per_match",
                                        "possession_won_per_match", "clear_cut_chances_created_per_match"};
  bool complete = false;
  auto [in, evidence] = style_inputs(m, ids, complete);
  std::string status = "not_evaluable";
  // A Json and not a string, because the firing case sets it to null.
  Json reason = "Ball security and attacking trade-off lacks one or more tested inputs.";
  if (complete) {
    // One weak retention measure is enough, and one strength among the other three.
    const bool weak = is(in[0], "WEAKNESS") || is(in[1], "WEAKNESS");
    const bool attack = is(in[2], "STRENGTH") || is(in[3], "STRENGTH") || is(in[4], "STRENGTH");
    // The stronger link to points of the two retention findings, by size: 0.3 and -0.6 give 0.6. A
    // finding without the value adds nothing, so 0 remains if neither has it.
    double rho = 0;
    for (int i = 0; i < 2; ++i)
      if (auto r = jnum(*in[i], "rho_points")) rho = std::max(rho, std::abs(*r));
    // With a limit of 0.5, a weakness at rho 0.3 is accepted if a strength accompanies it and does
    // not fire without one. At 0.6 it fires whatever the strengths are, and a value equal to the
    // limit also fires.
    if (weak && attack && rho < strong_rho) {
      status = "trade_off_accepted";
      reason = "Ball-security weakness accompanies attacking/territory strengths and weak league points relevance.";
    } else if (weak && rho >= strong_rho) {
      status = "fires";
      reason = nullptr;
    } else {
      status = "not_fires";
      reason = "No supported costly ball-security issue.";
    }
  }
  const bool trade = status == "trade_off_accepted";
  Json fam = family("ball_security_cost_of_style", status, reason, std::move(evidence));
  fam["what"] = "Ball-retention costs compared with progression, possession won and chance creation.";
  fam["why"] = "A weak retention measure is accepted as a style trade-off when attacking strengths outweigh weak league relevance.";
  fam["risk"] = "Treating a style trade-off as a defect can reduce productive attack.";
  fam["next_step"] = trade ? "Keep the current setup and monitor retention alongside progression and chance creation."
                           : "Compare points and xG difference against expectation before considering changes.";
  fam["watch_metrics"] = Json(ids);
  Json dirs = Json::array();
  // Only the accepted trade-off gets a direction. A firing family keeps an empty list, so
  // supported_recommendations produces nothing from it.
  if (trade) {
    Json d = direction("Trade-off, monitor ball retention alongside progression and chance creation; no tactic change.", "monitor",
                       "descriptive");
    d["change_allowed"] = false;
    dirs.push_back(std::move(d));
  }
  fam["directions"] = std::move(dirs);
  return fam;
}

Json defensive_activity_family(const FindingMap& m) {
  // Read by position: 0 and 1 are the activity, 2 the possession won, 3 and 4 what the opponent
  // gets.
  const std::vector<std::string> ids = {"tackles_attempted_per_match", "interceptions_per_match", "possession_won_per_match",
                                        "shots_against_per_match", "xg_against_per_match"};
  bool complete = false;
  auto [in, evidence] = style_inputs(m, ids, complete);
  std::string status = "not_evaluable";
  std::string reason = "Defensive activity style requires activity, possession-won, and shots/xG-against findings.";
  if (complete) {
    // Both activity measures must be weak and possession won strong, while shots and xG against
    // need only not be weaknesses: neutral is enough.
    const bool on = is(in[0], "WEAKNESS") && is(in[1], "WEAKNESS") && is(in[2], "STRENGTH") && !is(in[3], "WEAKNESS") &&
                    !is(in[4], "WEAKNESS");
    status = on ? "fires" : "not_fires";
    reason = on ? "Low tackles/interceptions with high possession won is a recovery-style profile."
                : "Evidence does not support a low-activity style interpretation.";
  }
  // No `directions` are set, so even when it fires this family stays descriptive and adds no
  // recommendation.
  Json fam = family("defensive_activity_low", status, reason, std::move(evidence));
  fam["what"] = "Low tackles and interceptions alongside high possession won may reflect an upstream recovery style.";
  fam["why"] = "Only reclassified as a style when shots against and xG against are not weaknesses.";
  fam["risk"] = "Style interpretation is descriptive and not causal.";
  fam["next_step"] = "Review pressure and recovery profile; escalate only if shots or xG against are weaknesses.";
  fam["watch_metrics"] = Json(ids);
  return fam;
}

}  // namespace

// The finding map lives only for this call. The families copy out the ids they cite, so the result
// does not depend on `stat_findings` afterwards.
Json evaluate_statistical_families(const Json& stat_findings, const FamilyOptions& o) {
  const FindingMap m = by_id(stat_findings);
  // Used unless the thresholds hold a number for it, plain or wrapped; any other type leaves the
  // default in place.
  double strong_rho = 0.5;
  if (o.thresholds && o.thresholds->is_object())
    if (const Json* v = jfind(*o.thresholds, "strong_rho"))
      if (const Json& u = unwrap_value(*v); u.is_number()) strong_rho = u.get<double>();
  return Json::array({discipline_family(m, o), offside_family(m), ball_security_family(m, strong_rho),
                      defensive_activity_family(m)});
}

// Builds the list in two passes, first the firing causes and then the families. Both keep a
// direction only if at least one finding behind it is significant, and attach those findings to
// it.
Json supported_recommendations(const Json& causes, const Json& stat_findings, double fdr_q, const Json* families) {
  std::unordered_map<std::string, const Json*> significant;
  for (const auto& f : jget(stat_findings, "findings")) {
    const auto q = jnum(f, "q_value");
    const std::string cls = jstr_or(f, "classification", "");
    // All conditions must hold: tested, stable, a q value at or below the limit, and a clear
    // class. A neutral finding is never cited, however small its q value.
    if (jbool_or(f, "tested", false) && jbool_or(f, "stable", false) && q && *q <= fdr_q &&
        (cls == "STRENGTH" || cls == "WEAKNESS"))
      if (auto id = jstr(f, "id")) significant.emplace(*id, &f);
  }
  // Keeps the order of `ids` and silently drops those that are not significant, so an empty result
  // means there is no statistical support.
  auto citations = [&](const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const auto& id : ids) {
      auto it = significant.find(id);
      if (it == significant.end()) continue;
      const Json& f = *it->second;
      out.push_back(Json{{"id", id},
                         {"effect_size_z", jget(f, "z")},
                         {"confidence_interval_95", jget(f, "confidence_interval_95")},
                         {"q_value", jget(f, "q_value")}});
    }
    return out;
  };
  Json out = Json::array();
  if (causes.is_array())
    for (const auto& c : causes) {
      if (jstr_or(c, "status", "") != "fires") continue;
      // A set, because an item can occur in both evidence lists and should be cited once; it also
      // puts the citations in alphabetical order.
      std::set<std::string> items;
      for (const char* key : {"evidence", "symptom_evidence"})
        for (const auto& e : jget(c, key))
          if (auto id = jstr(e, "item")) items.insert(*id);
      Json cited = citations(std::vector<std::string>(items.begin(), items.end()));
      // A cause can fire on other evidence, but without a significant finding its directions are
      // left out here.
      if (cited.empty()) continue;
      // Each direction is copied before the citations are added, so the input causes stay as they
      // were.
      for (const auto& d : jget(c, "directions")) {
        Json sd = d;
        sd["stat_findings"] = cited;
        out.push_back(std::move(sd));
      }
    }
  if (families && families->is_array())
    for (const auto& fam : *families) {
      const std::string status = jstr_or(fam, "status", "");
      // An accepted trade-off passes as well, since its monitoring advice is worth reporting.
      if (status != "fires" && status != "trade_off_accepted") continue;
      std::vector<std::string> ids;
      for (const auto& e : jget(fam, "evidence"))
        if (e.is_string()) ids.push_back(e.get<std::string>());
      // A family may fire on a finding that is not significant enough to cite. If fouls qualify
      // and yellow cards do not, the direction cites fouls alone.
      Json cited = citations(ids);
      if (cited.empty()) continue;
      for (const auto& d : jget(fam, "directions")) {
        Json sd = d;
        // Family directions carry no context of their own, so the family's id, texts and review
        // periods are copied onto each one.
        sd["cause_id"] = jget(fam, "id");
        for (const char* k : {"what", "why", "risk", "next_step"}) sd[k] = jget(fam, k);
        // Checked with jfind first, because operator[] on a const Json requires the key to exist.
        sd["watch_metrics"] = jfind(fam, "watch_metrics") ? fam["watch_metrics"] : Json::array();
        sd["review_after_matches"] = jget(fam, "review_after_matches");
        sd["conclude_after_matches"] = jget(fam, "conclude_after_matches");
        sd["confidence"] = Json{{"level", "medium"},
                                {"reason", "Stable, FDR-significant statistical findings support this review direction."}};
        // True for a firing family, false for an accepted trade-off. This replaces any value the
        // direction brought along.
        sd["change_allowed"] = status == "fires";
        sd["stat_findings"] = cited;
        out.push_back(std::move(sd));
      }
    }
  return out;
}

}  // namespace fmk::diagnosis
