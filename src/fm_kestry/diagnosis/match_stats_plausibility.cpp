#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

constexpr std::string_view kImplausible = "implausible";

constexpr std::array<std::string_view, 15> kIdentity = {
    "date",         "venue",        "played",         "record",           "team_id",
    "match_key",    "team_slot",    "home_goals",     "away_goals",       "_record_key",
    "home_team_id", "away_team_id", "competition_id", "opponent_team_id", "opponent_league_position",
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_identity(std::string_view f) { return std::find(kIdentity.begin(), kIdentity.end(), f) != kIdentity.end(); }

// Status, reason, evidence and raw columns describe a value; they are never values themselves.
bool is_meta(std::string_view f) {
  return ends_with(f, "_status") || ends_with(f, "_reason") || ends_with(f, "_evidence") || ends_with(f, "_raw");
}

bool text_empty(const Json* v) {
  return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

struct Limits {
  double shots = 0, shots_on_target = 0, pct_min = 0, pct_max = 0, goals = 15;
  std::string shots_text, shots_on_target_text, goals_text = "15";
};

double limit_number(const Json& v, const std::string& name) {
  if (v.is_boolean() || !v.is_number()) throw ValueError("plausibility limit " + name + " is not a number");
  return v.get<double>();
}

Limits read_limits(const Json* given) {
  const bool use_file = !given || given->is_null() || (given->is_object() && given->empty());
  const Json config = use_file ? load_match_stats_plausibility_config() : *given;
  const Json* limits = config.is_object() ? jfind(config, "limits") : nullptr;
  if (!limits || !limits->is_object()) throw KeyError("limits");
  auto required = [limits](const char* name) -> const Json& {
    const Json* v = jfind(*limits, name);
    if (!v) throw KeyError(name);
    return *v;
  };
  Limits l;
  const Json& shots = required("shots_per_team_match_max");
  const Json& sot = required("shots_on_target_per_team_match_max");
  l.shots = limit_number(shots, "shots_per_team_match_max");
  l.shots_text = value_text(shots);
  l.shots_on_target = limit_number(sot, "shots_on_target_per_team_match_max");
  l.shots_on_target_text = value_text(sot);
  l.pct_min = limit_number(required("percentage_min"), "percentage_min");
  l.pct_max = limit_number(required("percentage_max"), "percentage_max");
  if (const Json* g = jfind(*limits, "goals_per_team_match_max")) {
    l.goals = limit_number(*g, "goals_per_team_match_max");
    l.goals_text = value_text(*g);
  }
  return l;
}

using Reasons = std::map<std::string, std::string>;  // field -> reason, ordered by field name

// The value a check judges: the field, or its kept raw value once the field was emptied.
std::optional<double> observed(const RowRef& row, const std::string& field) {
  if (!row.empty(field)) return row.num(field);
  return row.num(field + "_raw");
}

Reasons check(const RowRef& row, const Limits& l, bool derived) {
  Reasons reasons;
  for (const std::string f : {"shots", "shots_against"}) {
    auto v = observed(row, f);
    if (v && *v > l.shots) reasons[f] = f + " exceeds per-team per-match maximum " + l.shots_text;
  }
  for (const auto& [f, shot_field] : {std::pair<std::string, std::string>{"shots_on_target", "shots"},
                                      std::pair<std::string, std::string>{"shots_on_target_against", "shots_against"}}) {
    auto v = observed(row, f);
    if (!v) continue;
    if (*v > l.shots_on_target) reasons[f] = f + " exceeds per-team per-match maximum " + l.shots_on_target_text;
    auto s = observed(row, shot_field);
    if (s && *v > *s) reasons[f] = f + " exceeds " + shot_field;
  }
  if (auto p = observed(row, "possession_pct"); p && (*p < l.pct_min || *p > l.pct_max)) {
    reasons["possession_pct"] = "possession_pct is outside 0\u2013100";
  }
  const std::string goals_field = row.has("goals_for") ? "goals_for" : "goals";
  const auto goals = observed(row, goals_field);
  if (goals && *goals > l.goals) reasons[goals_field] = "goals exceed per-team per-match maximum " + l.goals_text;
  if (auto a = observed(row, "assists"); a && goals && *a > *goals) {
    reasons["assists"] = "assists exceed goals in the same record";
  }
  std::optional<double> fixture_goals;
  if (const Json fg = row.get("fixture_goals"); !fg.is_null()) {
    fixture_goals = _num(fg);
  } else if (!row.empty("home_goals") && !row.empty("away_goals")) {
    std::string venue = row.text("venue");
    std::transform(venue.begin(), venue.end(), venue.begin(), [](unsigned char c) { return std::tolower(c); });
    if (venue == "home") fixture_goals = row.num("home_goals");
    if (venue == "away") fixture_goals = row.num("away_goals");
  }
  if (goals && fixture_goals && *goals != *fixture_goals) {
    reasons[goals_field] = "goals do not equal the known fixture score";
  }
  if (auto faced = observed(row, "shots_on_target_faced")) {
    double saves = 0;
    for (const std::string f : {"saves_held", "saves_parried", "saves_tipped"}) saves += observed(row, f).value_or(0.0);
    if (saves > *faced) reasons["saves_held"] = "total saves exceed shots on target faced";
  }
  if (derived) {
    if (auto p = row.num("pass_completion_pct"); p && (*p < l.pct_min || *p > l.pct_max)) {
      reasons["pass_completion_pct"] = "pass_completion_pct is outside 0\u2013100";
    }
  }
  return reasons;
}

// Empties one field: its value is kept in <field>_raw (the first rejected value stays), the status
// reads implausible and the reason is set (or only filled in when `replace` is false).
void reject(Json& row, const std::string& field, const std::string& reason, bool replace) {
  const Json* v = jfind(row, field);
  const std::string raw = field + "_raw";
  if (!text_empty(v) && text_empty(jfind(row, raw))) row[raw] = *v;
  row[field] = nullptr;
  row[field + "_status"] = kImplausible;
  const std::string reason_key = field + "_reason";
  if (replace || text_empty(jfind(row, reason_key))) row[reason_key] = reason;
}

void mark(Json& row, const Reasons& reasons) {
  std::string record_reason;
  for (const auto& [field, reason] : reasons) {
    if (!record_reason.empty()) record_reason += "; ";
    record_reason += field + ": " + reason;
  }
  row["record_status"] = kImplausible;
  row["record_reason"] = record_reason;
  std::vector<std::string> fields;
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& key = it.key();
    if (ends_with(key, "_status") && !it.value().is_null()) {
      std::string base = key.substr(0, key.size() - 7);
      if (!is_identity(base) && !is_meta(base)) fields.push_back(std::move(base));
    }
    if (!is_identity(key) && !is_meta(key) && _num(it.value())) fields.push_back(key);
  }
  for (const auto& f : fields) reject(row, f, record_reason, false);
  for (const auto& [field, reason] : reasons) reject(row, field, reason, true);
}

constexpr std::array<std::pair<const char*, const char*>, 4> kAgainstPairs = {{
    {"shots", "shots_against"},
    {"shots_on_target", "shots_on_target_against"},
    {"goals_for", "goals_against"},
    {"xg_for", "xg_against"},
}};

std::string match_of(const RowRef& r) { return r.empty("match_key") ? r.text("_record_key") : r.text("match_key"); }
std::string side_key(const std::string& match, const std::string& team) { return match + '\x1f' + team; }

// Empties the opponent's values that a marked side's record produced, naming the marked side.
template <class RowAt>
void propagate(const std::vector<size_t>& marked, size_t n, const std::function<RowRef(size_t)>& ref, RowAt&& row_at) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < n; ++i) {
    const RowRef r = ref(i);
    index[side_key(match_of(r), r.text("team_id"))] = i;
  }
  for (size_t m : marked) {
    const RowRef r = ref(m);
    auto it = index.find(side_key(match_of(r), r.text("opponent_team_id")));
    if (it == index.end()) continue;
    const std::string reason = "derived from implausible opponent team record " + r.text("team_id");
    const Json& source = row_at(m);
    Json& opponent = row_at(it->second);
    for (const auto& [src, target] : kAgainstPairs) {
      if (source.contains(src) && opponent.contains(target)) reject(opponent, target, reason, true);
    }
  }
}

}  // namespace

Json load_match_stats_plausibility_config(const std::optional<fs::path>& path) {
  return load_json_file(path ? *path : paths::project_root() / "config" / "match_stats_plausibility.json");
}

std::vector<Json> guard_rows(const std::vector<Json>& rows, const Json* config, bool derived) {
  const Limits limits = read_limits(config);
  std::vector<Json> out(rows);
  std::vector<size_t> marked;
  for (size_t i = 0; i < out.size(); ++i) {
    Reasons reasons = check(RowRef(rows[i]), limits, derived);
    if (reasons.empty()) continue;
    mark(out[i], reasons);
    marked.push_back(i);
  }
  if (marked.empty()) return out;
  // Identity values never change, so the input rows index the batch as well as the guarded ones.
  propagate(marked, out.size(), [&rows](size_t i) { return RowRef(rows[i]); },
            [&out](size_t i) -> Json& { return out[i]; });
  return out;
}

CompactTable guard_rows(CompactTable rows, const Json* config, bool derived) {
  const Limits limits = read_limits(config);
  std::map<size_t, Json> changed;  // materialised rows, written back at the end
  std::vector<size_t> marked;
  for (size_t i = 0; i < rows.size(); ++i) {
    Reasons reasons = check(RowRef(rows, i), limits, derived);
    if (reasons.empty()) continue;
    Json row = rows.row_json(i);
    mark(row, reasons);
    changed.emplace(i, std::move(row));
    marked.push_back(i);
  }
  if (marked.empty()) return rows;
  propagate(marked, rows.size(), [&rows](size_t i) { return RowRef(rows, i); },
            [&rows, &changed](size_t i) -> Json& {
              auto it = changed.find(i);
              if (it == changed.end()) it = changed.emplace(i, rows.row_json(i)).first;
              return it->second;
            });

  std::vector<std::string> missing;
  for (const auto& [i, row] : changed) {
    for (auto it = row.begin(); it != row.end(); ++it) {
      // A null needs no column: an absent cell reads as null.
      if (rows.column_index(it.key()) < 0 && !it.value().is_null() &&
          std::find(missing.begin(), missing.end(), it.key()) == missing.end()) {
        missing.push_back(it.key());
      }
    }
  }
  if (missing.empty()) {
    for (const auto& [i, row] : changed) {
      for (auto it = row.begin(); it != row.end(); ++it) {
        const int c = rows.column_index(it.key());
        if (c < 0) continue;
        if (rows.at(i, static_cast<size_t>(c)).to_json() != it.value()) {
          rows.set(i, static_cast<size_t>(c), rows.from_json(it.value()));
        }
      }
    }
    return rows;
  }
  std::vector<std::string> columns = rows.columns();
  columns.insert(columns.end(), missing.begin(), missing.end());
  CompactTable wide(columns);
  wide.reserve_rows(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto it = changed.find(i);
    if (it == changed.end()) {
      wide.append_json_row(rows.row_json(i));
    } else {
      Json row = Json::object();
      for (auto kv = it->second.begin(); kv != it->second.end(); ++kv) {
        if (wide.column_index(kv.key()) >= 0) row[kv.key()] = kv.value();
      }
      wide.append_json_row(row);
    }
  }
  return wide;
}

std::vector<Json> propagate_implausible_against(const std::vector<Json>& team_match_rows,
                                                const RowsArg& team_side_rows) {
  const Rows sides = _load(team_side_rows);
  std::unordered_set<std::string> hit;  // (match key, team whose opponent was implausible)
  for (size_t i = 0; i < sides.size(); ++i) {
    const RowRef r = sides[i];
    if (r.text("record_status") != kImplausible) continue;
    hit.insert(side_key(r.text("match_key"), r.text("opponent_team_id")));
  }
  std::vector<Json> out(team_match_rows);
  if (hit.empty()) return out;
  for (auto& row : out) {
    const RowRef r(row);
    if (!hit.count(side_key(r.text("match_key"), r.text("team_id")))) continue;
    for (const char* f : {"goals_against", "xg_against", "shots_against", "shots_on_target_against"}) {
      if (row.contains(f)) reject(row, f, "derived from implausible opponent team record", false);
    }
  }
  return out;
}

}  // namespace fmk::diagnosis
