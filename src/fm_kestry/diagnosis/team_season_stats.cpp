/*
 * Builds one statistics row per team entry of the league tables and writes such rows as CSV.
 * Matches played and goals come from the table entry, while the other counts are summed from the
 * players' league rows and then turned into per-match values and derived metrics. Ranks need a
 * second pass, because a team can only be placed once the values of its whole competition are
 * known. The same field lists drive both the column names and the later column lookups, so the two
 * have to stay in step. Most values travel with a status saying how far they can be relied on, and
 * unknown values stay null instead of becoming zero.
 */
#include "fm_kestry/diagnosis/team_season_stats.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "fm_kestry/common/text.hpp"

namespace fmk::diagnosis::team_season_stats {

namespace {

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Joins two string views, which have no operator+ of their own here, into an owned string.
std::string cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

// Names ranked on their own values, and on their per-match values.
std::vector<std::string> ranked_names() {
  // The order of this list gives each name its slot in the per-row value vectors, so the ranking
  // loop and own_slot() must read the same list.
  std::vector<std::string> out(COUNT_FIELDS.begin(), COUNT_FIELDS.end());
  out.insert(out.end(), AGAINST_FIELDS.begin(), AGAINST_FIELDS.end());
  for (const auto& d : DERIVED) out.emplace_back(d.name);
  out.emplace_back("goals_for");
  out.emplace_back("goals_against");
  return out;
}

// Names that have per-match rank columns: the ranked names without the derived metrics, which get
// no per-match form. The order again defines the slots, this time for the rate values.
std::vector<std::string> rate_names() {
  std::vector<std::string> out(COUNT_FIELDS.begin(), COUNT_FIELDS.end());
  out.insert(out.end(), AGAINST_FIELDS.begin(), AGAINST_FIELDS.end());
  out.emplace_back("goals_for");
  out.emplace_back("goals_against");
  return out;
}

// Lays out the columns in their written order. Every name the builder later looks up has to be
// added here, including the suffixed forms.
std::vector<std::string> build_columns() {
  std::vector<std::string> c = {"competition_id",  "table_competition_id", "team_id",       "team_slot",
                                "reputation",      "reputation_status",    "matches_played", "goals_for",
                                "goals_against",   "goals_for_per_match",  "goals_against_per_match",
                                "matches_played_status", "goals_for_status", "goals_against_status",
                                "goals_for_per_match_status", "goals_against_per_match_status"};
  // Adds four columns for a statistic n: n, n_per_match, n_status and n_per_match_status. The
  // goals columns are listed by hand above and so do not go through it.
  auto stat_block = [&c](std::string_view n) {
    c.emplace_back(n);
    c.push_back(cat(n, "_per_match"));
    c.push_back(cat(n, "_status"));
    c.push_back(cat(n, "_per_match_status"));
  };
  for (auto n : COUNT_FIELDS) stat_block(n);
  for (auto n : AGAINST_FIELDS) stat_block(n);
  for (const auto& d : DERIVED) {
    for (const char* s : {"", "_status", "_inputs", "_evidence"}) c.push_back(cat(d.name, s));
  }
  // Per-match evidence exists for the counts and the goals only; the against statistics have no
  // such column.
  for (auto n : COUNT_FIELDS) c.push_back(cat(n, "_per_match_evidence"));
  c.emplace_back("goals_for_per_match_evidence");
  c.emplace_back("goals_against_per_match_evidence");
  const auto ranked = ranked_names();
  for (const auto& n : ranked) {
    c.push_back(n + "_rank");
    c.push_back(n + "_percentile");
  }
  for (const auto& n : ranked) {
    c.push_back(n + "_rank_evidence");
    c.push_back(n + "_percentile_evidence");
  }
  const auto rates = rate_names();
  for (const auto& n : rates) {
    c.push_back(n + "_per_match_rank");
    c.push_back(n + "_per_match_percentile");
  }
  for (const auto& n : rates) {
    c.push_back(n + "_per_match_rank_evidence");
    c.push_back(n + "_per_match_percentile_evidence");
  }
  return c;
}

// Finds the status of a field under its most specific key first: "season.x", then
// "player_season_stats.x", then "x". The first key present decides, even if its value is unusable:
// an object without a text status gives "unconfirmed", and any other non-text value falls through
// to the built-in default at the end. Null or non-object fields go straight to that default.
std::string configured_status(const Json* fields, std::string_view name) {
  if (fields && fields->is_object()) {
    for (const std::string& key : {cat("season.", name), cat("player_season_stats.", name), std::string(name)}) {
      auto it = fields->find(key);
      if (it == fields->end()) continue;
      if (it->is_string()) return it->get<std::string>();
      if (it->is_object()) {
        const Json* s = jfind(*it, "status");
        return s && s->is_string() ? s->get<std::string>() : std::string("unconfirmed");
      }
      break;
    }
  }
  return contains(SAVE_CONSISTENT_FIELDS, name) ? "save_consistent" : "unconfirmed";
}

// Text cells repeated on every row are stored once.
class Texts {
 public:
  // Keeps a reference to the table whose cells it hands out, so it must not outlive that table and
  // its cells belong in that table only.
  explicit Texts(CompactTable& t) : t_(t) {}
  Cell operator()(const std::string& s) {
    auto it = cells_.find(s);
    if (it == cells_.end()) it = cells_.emplace(s, t_.text(s)).first;
    return it->second;
  }

 private:
  CompactTable& t_;
  std::unordered_map<std::string, Cell> cells_;
};

// One team entry of a league table. The Json values are kept as read for writing out; the text
// forms are used for matching and keys. competition_id is the id to write and may differ from
// table_competition_id, the table it was found in.
struct Member {
  Json competition_id, table_competition_id, team_id, team_slot, played, goals_for, goals_against;
  std::string status, table_text, team_text, slot_text;
};

// A running total that remembers whether a number was ever added, so that a true total of 0 can be
// told from no data.
struct Sum {
  double total = 0;
  bool any = false;
};

}  // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::vector<std::string>& team_season_stats_columns() {
  static const std::vector<std::string> cols = build_columns();
  return cols;
}

// Works in four steps: collect the members, add up the players' counts per member, write a row per
// member, then fill in the ranks. Row i of the result belongs to member i throughout, which is
// what lets the last step address rows by member index.
CompactTable build_team_season_stats(const RowsArg& player_season_rows, const RowsArg& league_tables,
                                     const Options& options) {
  // Members of the league tables; a repeated member replaces the earlier one in its place.
  const Rows tables = _load(league_tables);
  std::vector<Member> members;
  std::unordered_map<std::string, size_t> member_at;
  for (size_t t = 0; t < tables.size(); ++t) {
    const RowRef table = tables[t];
    if (table.empty("competition_id")) continue;
    const Json comp = table.get("competition_id");
    const std::string comp_text = value_text(comp);
    const Json entries = table.get("rows");
    if (!entries.is_array()) continue;
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      const RowRef entry(e);
      if (entry.empty("team_id")) continue;
      Member m;
      m.team_id = entry.get("team_id");
      m.team_text = value_text(m.team_id);
      // With a league map given, a team counts only in the table of its own league: if the map
      // says team 5 plays in "12", its entry in table "30" is skipped, and so is a team the map
      // does not list.
      if (options.league_competitions) {
        auto it = options.league_competitions->find(m.team_text);
        if (it == options.league_competitions->end() || it->second != comp_text) continue;
      }
      m.team_slot = entry.get("team_slot");
      m.slot_text = m.team_slot.is_null() ? "" : value_text(m.team_slot);
      m.table_competition_id = comp;
      m.table_text = comp_text;
      m.competition_id = comp;
      // Replaces only the written competition id. Ranking groups by this id, so teams from
      // different tables that map to one id are ranked together.
      if (options.output_competitions) {
        auto it = options.output_competitions->find(m.team_text);
        if (it != options.output_competitions->end()) m.competition_id = it->second;
      }
      m.played = entry.get("played");
      m.goals_for = entry.get("goals_for");
      m.goals_against = entry.get("goals_against");
      m.status = entry.empty("status") ? "unconfirmed" : entry.text("status");
      // The separator keeps the parts apart: without it, competition "1" with team "12" and
      // competition "11" with team "2" would both read "112".
      const std::string key = comp_text + '\x1f' + m.team_text + '\x1f' + m.slot_text;
      if (auto it = member_at.find(key); it != member_at.end()) {
        members[it->second] = std::move(m);
      } else {
        member_at.emplace(key, members.size());
        members.push_back(std::move(m));
      }
    }
  }
  // One team can have several members, through different tables or slots, so each team id leads to
  // a list of indexes. It is built after the members are final.
  std::unordered_map<std::string, std::vector<size_t>> by_team;
  for (size_t i = 0; i < members.size(); ++i) by_team[members[i].team_text].push_back(i);

  // League rows of the players, summed per member.
  constexpr size_t kCounts = COUNT_FIELDS.size();
  // Totals by member index, then by position in COUNT_FIELDS.
  std::vector<std::array<Sum, kCounts>> sums(members.size());
  const Rows players = _load(player_season_rows);
  const CompactTable* pt = players.table();
  std::vector<int> count_cols(kCounts, -1);
  if (pt) {
    for (size_t k = 0; k < kCounts; ++k) count_cols[k] = pt->column_index(COUNT_FIELDS[k]);
  }
  // A table's columns are found once; rows of other sources are read by name.
  const int k_kind = pt ? pt->column_index("kind") : -1, k_team = pt ? pt->column_index("team_id") : -1,
            k_team_uid = pt ? pt->column_index("team_uid") : -1, k_slot = pt ? pt->column_index("team_slot") : -1;
  // A missing column has index -1, which must be caught before the cast to size_t makes it a huge
  // index. The text form then reads "None", as RowRef::text() gives for an absent key, so both
  // kinds of source compare alike.
  auto cell_at = [&](size_t i, int column) { return column < 0 ? CellView() : pt->at(i, static_cast<size_t>(column)); };
  auto text_at = [&](size_t i, int column) { return column < 0 ? std::string("None") : cell_text(pt->at(i, static_cast<size_t>(column))); };
  std::unordered_map<std::string, bool> league_kind;  // kind text -> whether it is a league row
  std::vector<size_t> targets;
  for (size_t i = 0; i < players.size(); ++i) {
    const RowRef r = players[i];
    const std::string kind_text = pt ? text_at(i, k_kind) : r.text("kind");
    auto known = league_kind.find(kind_text);
    if (known == league_kind.end()) {
      // Only the part after the last dot counts, in lower case, so "Kind.League" and "league" both
      // pass while "league.cup" does not. The verdict is remembered per raw text, which saves
      // repeating this for each player row.
      const std::string kind = to_lower(kind_text);
      const size_t dot = kind.rfind('.');
      known = league_kind.emplace(kind_text, (dot == std::string::npos ? kind : kind.substr(dot + 1)) == "league").first;
    }
    if (!known->second) continue;
    std::string team_text;
    if (pt) {
      // team_id is preferred, and team_uid is read only when team_id is null or has no column.
      const int column = !cell_at(i, k_team).is_null() ? k_team : !cell_at(i, k_team_uid).is_null() ? k_team_uid : -1;
      team_text = text_at(i, column);
    } else {
      const auto team_key = r.first_present({"team_id", "team_uid"});
      team_text = team_key ? r.text(*team_key) : std::string("None");
    }
    auto team = by_team.find(team_text);
    if (team == by_team.end()) continue;
    // A player row without a slot fits every member of its team. Otherwise it fits members with
    // the same slot text and members that have no slot: slot "1" is added to a member with slot
    // "1" and to one without a slot, but not to one with slot "0".
    bool any_slot;
    std::string slot;
    if (pt) {
      const CellView v = cell_at(i, k_slot);
      any_slot = v.is_null() || (v.type() == CellType::Text && v.text().empty());
      if (!any_slot) slot = cell_text(v);
    } else {
      any_slot = r.empty("team_slot");
      if (!any_slot) slot = r.text("team_slot");
    }
    targets.clear();
    for (size_t m : team->second) {
      if (any_slot || members[m].slot_text.empty() || members[m].slot_text == slot) targets.push_back(m);
    }
    if (targets.empty()) continue;
    for (size_t k = 0; k < kCounts; ++k) {
      std::optional<double> v;
      if (pt) {
        if (count_cols[k] >= 0) v = _num(pt->at(i, static_cast<size_t>(count_cols[k])));
      } else {
        v = r.num(COUNT_FIELDS[k]);
      }
      // A cell that is not a number is passed over without setting any, so it neither adds a zero
      // nor makes the total count as known.
      if (!v) continue;
      for (size_t m : targets) {
        sums[m][k].total += *v;
        sums[m][k].any = true;
      }
    }
  }

  // These statuses depend on the field name alone, so they are worked out once and not per member.
  std::array<std::string, kCounts> count_status;
  for (size_t k = 0; k < kCounts; ++k) count_status[k] = configured_status(options.field_statuses, COUNT_FIELDS[k]);

  const auto& columns = team_season_stats_columns();
  CompactTable out(columns);
  out.reserve_rows(members.size());
  Texts texts(out);
  const Cell evidence = texts(std::string(TACTICAL_RESEARCH));
  const Cell unavailable = texts("unavailable");
  // Ask only for names that build_columns() makes: a negative "not found" index would be cast to a
  // huge position and write outside the row.
  auto col = [&out](const std::string& name) { return static_cast<size_t>(out.column_index(name)); };
  auto num_cell = [](std::optional<double> v) { return v ? Cell::real(*v) : Cell::null(); };

  // Values the ranks read, per row: own values and per-match values.
  const auto ranked = ranked_names();
  const auto rates = rate_names();
  // The first index is the member, the second the slot of the name in ranked or rates.
  std::vector<std::vector<std::optional<double>>> own(members.size()), rate(members.size());

  // Where each row's cells go, looked up once rather than by a made-up name per row.
  const size_t c_competition = col("competition_id"), c_table_competition = col("table_competition_id"),
               c_team = col("team_id"), c_slot = col("team_slot"), c_played = col("matches_played"),
               c_goals_for = col("goals_for"), c_goals_against = col("goals_against"),
               c_played_status = col("matches_played_status");
  struct RateCols {
    size_t value, status, per_match, per_match_status, per_match_evidence;
  };
  // Needs all five columns to exist, so it suits the goals and the counts but not the against
  // statistics, which lack per-match evidence.
  auto rate_cols = [&](std::string_view n) {
    return RateCols{col(std::string(n)), col(cat(n, "_status")), col(cat(n, "_per_match")),
                    col(cat(n, "_per_match_status")), col(cat(n, "_per_match_evidence"))};
  };
  const std::array<RateCols, 2> goal_cols = {rate_cols("goals_for"), rate_cols("goals_against")};
  std::array<RateCols, kCounts> count_out;
  for (size_t k = 0; k < kCounts; ++k) count_out[k] = rate_cols(COUNT_FIELDS[k]);
  std::vector<std::pair<size_t, size_t>> against_cols;
  for (auto n : AGAINST_FIELDS) against_cols.emplace_back(col(cat(n, "_status")), col(cat(n, "_per_match_status")));
  struct DerivedCols {
    size_t value, status, inputs, evidence;
  };
  std::vector<DerivedCols> derived_cols;
  for (const auto& d : DERIVED) {
    const std::string name(d.name);
    derived_cols.push_back({col(name), col(name + "_status"), col(name + "_inputs"), col(name + "_evidence")});
  }
  // These cells hold the same text on every row, so their positions are gathered once and filled
  // in one loop.
  std::vector<size_t> evidence_cols;
  for (const auto& n : ranked) {
    evidence_cols.push_back(col(n + "_rank_evidence"));
    evidence_cols.push_back(col(n + "_percentile_evidence"));
  }
  for (const auto& n : rates) {
    evidence_cols.push_back(col(n + "_per_match_rank_evidence"));
    evidence_cols.push_back(col(n + "_per_match_percentile_evidence"));
  }

  std::vector<Cell> row(columns.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // The row buffer is reused, so it is cleared first. Cells not set below, such as ranks and
    // against values, then stay null and do not carry over from the previous member.
    std::fill(row.begin(), row.end(), Cell::null());
    row[c_competition] = out.from_json(m.competition_id);
    row[c_table_competition] = out.from_json(m.table_competition_id);
    row[c_team] = out.from_json(m.team_id);
    row[c_slot] = out.from_json(m.team_slot);
    row[c_played] = out.from_json(m.played);
    row[c_goals_for] = out.from_json(m.goals_for);
    row[c_goals_against] = out.from_json(m.goals_against);

    const std::set<std::string>* verified = nullptr;
    // Verified fields are looked up by the table's own competition id, not the written one. A
    // listed field reads "verified"; the others keep the status of the table entry.
    if (options.verified_table_fields) {
      auto it = options.verified_table_fields->find({m.table_text, m.team_text});
      if (it != options.verified_table_fields->end()) verified = &it->second;
    }
    auto table_status = [&](const char* field) {
      return verified && verified->count(field) ? std::string("verified") : m.status;
    };
    row[c_played_status] = texts(table_status("matches_played"));
    const auto played = _num(m.played);
    // Zero or unreadable matches played give no per-match values, which avoids a division by zero.
    // With 30 matches, 45 goals become 1.5 per match.
    const bool can_rate = played && *played != 0;
    auto per_match = [&](std::optional<double> v) -> std::optional<double> {
      if (!v || !can_rate) return std::nullopt;
      return *v / *played;
    };

    std::unordered_map<std::string, std::optional<double>> value_of;  // inputs of the ratios
    std::unordered_map<std::string, std::string> status_of;
    std::vector<std::optional<double>> own_values(ranked.size()), rate_values(rates.size());
    // The search returns the list's size for an unknown name, which would index past the end of
    // the value vector, so pass only names from ranked; rate_slot has the same rule for rates.
    auto own_slot = [&ranked](std::string_view n) {
      return static_cast<size_t>(std::find(ranked.begin(), ranked.end(), n) - ranked.begin());
    };
    auto rate_slot = [&rates](std::string_view n) {
      return static_cast<size_t>(std::find(rates.begin(), rates.end(), n) - rates.begin());
    };

    for (size_t gi = 0; gi < 2; ++gi) {
      const char* g = gi == 0 ? "goals_for" : "goals_against";
      const RateCols& gc = goal_cols[gi];
      const std::string status = table_status(g);
      const auto goals = _num(gi == 0 ? m.goals_for : m.goals_against);
      const auto pm = per_match(goals);
      row[gc.status] = texts(status);
      row[gc.per_match] = num_cell(pm);
      row[gc.per_match_status] = pm ? texts(status) : unavailable;
      row[gc.per_match_evidence] = evidence;
      // Stored under the field name so that the derived metrics below can use the goals as inputs,
      // as they do the counts.
      value_of[g] = goals;
      status_of[g] = status;
      own_values[own_slot(g)] = goals;
      rate_values[rate_slot(g)] = pm;
    }
    for (size_t k = 0; k < kCounts; ++k) {
      const std::string name(COUNT_FIELDS[k]);
      const Sum& s = sums[i][k];
      // If no player row gave a number, the total is null and its status "unavailable", whatever
      // status is configured for the field.
      const std::optional<double> total = s.any ? std::optional<double>(s.total) : std::nullopt;
      const std::string status = total ? count_status[k] : "unavailable";
      const auto pm = per_match(total);
      const RateCols& cc = count_out[k];
      row[cc.value] = num_cell(total);
      row[cc.status] = texts(status);
      row[cc.per_match] = num_cell(pm);
      row[cc.per_match_status] = pm ? texts(status) : unavailable;
      row[cc.per_match_evidence] = evidence;
      value_of[name] = total;
      status_of[name] = status;
      own_values[own_slot(name)] = total;
      rate_values[rate_slot(name)] = pm;
    }
    for (const auto& [status, per_match_status] : against_cols) {
      // The save has no per-team against values.
      row[status] = unavailable;
      row[per_match_status] = unavailable;
    }
    // Must run after the goals and counts, whose values and statuses it reads by name. A name not
    // stored there yields an empty value.
    for (size_t di = 0; di < DERIVED.size(); ++di) {
      const auto& d = DERIVED[di];
      const DerivedCols& dc = derived_cols[di];
      const std::string part(d.part), whole(d.whole);
      const auto p = value_of[part], w = value_of[whole];
      std::optional<double> v;
      if (p && w) {
        // A scale of 0 marks a difference, part minus whole; any other scale multiplies the ratio.
        // With scale 100, a part of 30 and a whole of 40 give 75. A whole of zero leaves the ratio
        // null.
        if (d.scale == 0) {
          v = *p - *w;
        } else if (*w != 0) {
          v = d.scale * *p / *w;
        }
      }
      // Inputs not computed for this row fall back to their configured status, so the inputs text
      // has a status for both names. It is written as "part:status;whole:status".
      auto input_status = [&](const std::string& input) {
        auto it = status_of.find(input);
        return it != status_of.end() ? it->second : configured_status(options.field_statuses, input);
      };
      const std::string name(d.name);
      row[dc.value] = num_cell(v);
      row[dc.status] = p && w ? texts("derived") : unavailable;
      row[dc.inputs] = texts(part + ":" + input_status(part) + ";" + whole + ":" + input_status(whole));
      row[dc.evidence] = evidence;
      own_values[own_slot(name)] = v;
    }
    for (size_t c : evidence_cols) row[c] = evidence;
    // Against statistics rank on their per-match values, which the save never gives.
    for (auto n : AGAINST_FIELDS) own_values[own_slot(n)] = rate_values[rate_slot(n)];
    // The value vectors are moved out only after their last use, and the row is appended in the
    // same pass, which keeps value index and row index equal.
    own[i] = std::move(own_values);
    rate[i] = std::move(rate_values);
    out.append_row(row);
  }

  // Ranks within each league, by the written competition id.
  std::map<std::string, std::vector<size_t>> leagues;
  for (size_t i = 0; i < out.size(); ++i) leagues[cell_text(out.at(i, col("competition_id")))].push_back(i);
  // Ranks one statistic within one league and writes rank and percentile into rows already
  // appended. Equal values share the mean of the places they cover: for 3, 2, 2, 1 with higher
  // better, each 2 has one better value and two equal ones, so its rank is 1 + 3/2 = 2.5 and its
  // percentile 100 * (4 - 2.5) / 3 = 50.
  auto rank_into = [&](const std::vector<size_t>& rows, const std::vector<std::vector<std::optional<double>>>& values,
                       size_t slot, bool lower_better, size_t rank_col, size_t pct_col) {
    std::vector<double> sorted;
    for (size_t r : rows) {
      const auto& v = values[r][slot];
      // NaN has no place in an ordering and would break the sort and the binary searches, so it is
      // left out here and again below; such rows keep null ranks and do not count towards n.
      if (v && !std::isnan(*v)) sorted.push_back(*v);
    }
    if (sorted.empty()) return;
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    for (size_t r : rows) {
      const auto& v = values[r][slot];
      if (!v || std::isnan(*v)) continue;
      const auto lo = std::lower_bound(sorted.begin(), sorted.end(), *v);
      const auto hi = std::upper_bound(sorted.begin(), sorted.end(), *v);
      // In the sorted values, everything before lo is smaller and everything from hi on is larger,
      // so the side to count depends on which direction is better.
      const double better = lower_better ? static_cast<double>(lo - sorted.begin())
                                         : static_cast<double>(sorted.end() - hi);
      const double equal = static_cast<double>(hi - lo);
      const double rank = better + (equal + 1) / 2;
      out.set(r, rank_col, Cell::real(rank));
      // The best rank of 1 gives 100 and a sole last place gives 0. A single ranked team has rank
      // 1 but no percentile, since n - 1 would be zero.
      out.set(r, pct_col, n > 1 ? Cell::real(100 * (n - rank) / (n - 1)) : Cell::null());
    }
  };
  for (const auto& [league, rows] : leagues) {
    (void)league;
    for (size_t s = 0; s < ranked.size(); ++s) {
      rank_into(rows, own, s, contains(LOWER_IS_BETTER, ranked[s]), col(ranked[s] + "_rank"),
                col(ranked[s] + "_percentile"));
    }
    // The per-match values are ranked separately because teams may have played different numbers
    // of matches, so the order can differ from that of the totals.
    for (size_t s = 0; s < rates.size(); ++s) {
      rank_into(rows, rate, s, contains(LOWER_IS_BETTER, rates[s]), col(rates[s] + "_per_match_rank"),
                col(rates[s] + "_per_match_percentile"));
    }
  }
  return out;
}

// Passes the fixed column list, so the file has the same header and order whichever overload is
// used, even with no rows.
void write_team_season_stats(const CompactTable& rows, const fs::path& path) {
  write_rows_csv(path, team_season_stats_columns(), rows);
}

// For rows held as maps: cells are matched by column name, so keys outside the column list are not
// written.
void write_team_season_stats(const std::vector<Json>& rows, const fs::path& path) {
  write_rows_csv(path, team_season_stats_columns(), rows);
}

}  // namespace fmk::diagnosis::team_season_stats
