/*
 * Turns per-side team match records into two row tables, team statistics and player positions, and
 * writes both as CSV. The statistics source does its matching once, in its constructor: it joins
 * records to fixtures, locates the wanted totals and pairs each side with its opponent; append
 * then only reads those results. The position source takes match key, competition and date from
 * statistics rows by record key, so those rows have to exist first. Both sources can append a
 * range of records, which lets a table be built whole or written piece by piece.
 */
#include "fm_kestry/adapters/fm27_match_stats.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"

namespace fmk::adapters {

using diagnosis::_load;
using diagnosis::_num;
using diagnosis::cell_text;
using diagnosis::RowRef;
using diagnosis::Rows;
using diagnosis::TEAM_STATS;

namespace {

// The record fields the rows echo (reader_record_json sorts them); the reader must give each.
constexpr std::array<std::string_view, 12> kEchoed = {
    "record_key", "competition_name", "home_team_id", "away_team_id",     "home_goals", "away_goals",
    "side",       "team_id",          "opponent_team_id", "players_recorded", "totals",  "missing_counts",
};
// The leading columns, in file order. Some of these names also occur in TEAM_STATS, so the
// builders below test against this list to avoid giving a value column twice.
constexpr std::array<std::string_view, 13> kBlockOne = {
    "match_key", "_record_key", "date",       "competition_id", "team_id",           "opponent_team_id", "venue",
    "home_team_id", "away_team_id", "home_goals", "away_goals", "match_join_status", "match_join_rule",
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::vector<std::string> build_columns() {
  std::vector<std::string> cols(kBlockOne.begin(), kBlockOne.end());
  for (auto n : TEAM_STATS) {
    // Only the value column is dropped for a name already in kBlockOne. The _status, _evidence,
    // _raw and _reason loops still run over the full TEAM_STATS, so append finds match_key_status
    // although match_key came from the first block.
    if (!contains(kBlockOne, n)) cols.emplace_back(n);
  }
  for (auto n : TEAM_STATS) cols.push_back(std::string(n) + "_status");
  for (auto n : TEAM_STATS) cols.push_back(std::string(n) + "_evidence");
  for (const auto& e : EXTRA_FIELDS) cols.emplace_back(e.column);
  for (const auto& e : EXTRA_FIELDS) cols.push_back(std::string(e.column) + "_status");
  for (const auto& e : EXTRA_FIELDS) cols.push_back(std::string(e.column) + "_evidence");
  for (auto n : TEAM_STATS) cols.push_back(std::string(n) + "_raw");
  for (auto n : TEAM_STATS) cols.push_back(std::string(n) + "_reason");
  cols.emplace_back("reader_record_json");
  return cols;
}

// The file's columns and then those the guard writes into a marked row, so that guarding a built
// table never has to widen it.
std::vector<std::string> build_table_columns() {
  std::vector<std::string> cols = build_columns();
  cols.emplace_back("record_status");
  cols.emplace_back("record_reason");
  cols.emplace_back("match_join_reason");
  // build_columns gives _raw and _reason to TEAM_STATS alone; the same two for EXTRA_FIELDS exist
  // only in the table.
  for (const auto& e : EXTRA_FIELDS) {
    cols.push_back(std::string(e.column) + "_raw");
    cols.push_back(std::string(e.column) + "_reason");
  }
  return cols;
}

// Copies a cell of another table into `out`.
Cell copy_cell(CompactTable& out, const CellView& v) {
  switch (v.type()) {
    case CellType::Null:
    case CellType::Bool:
    case CellType::Int:
    case CellType::Float:
      return v.raw();
    case CellType::Text:
      // Text is stored again in `out`, unlike the scalar cells above, which are handed over as
      // they are. Lists and records take the slower way through JSON.
      return out.text(v.text());
    default:
      return out.from_json(v.to_json());
  }
}

// A goal count read from any cell: a whole number, kept as a double so that even an absurd one
// still counts as a score (and fits no other).
std::optional<double> whole_of(std::optional<double> n) {
  // NaN, infinities and fractions give no value: 2.0 passes, 2.5 does not. The finite test comes
  // first because trunc leaves an infinity equal to itself.
  if (!n || !std::isfinite(*n) || std::trunc(*n) != *n) return std::nullopt;
  return n;
}

std::optional<double> whole_number(const Json& v) {
  // Booleans are turned away before _num sees them, so a true can't become a score of 1.
  if (v.is_boolean()) return std::nullopt;
  return whole_of(_num(v));
}

std::optional<double> whole_number(const CellView& v) {
  if (v.type() == CellType::Bool) return std::nullopt;
  return whole_of(_num(v));
}

bool all_digits(std::string_view s) {
  // Empty text is refused explicitly, since all_of is true for an empty range. Signs, spaces and
  // decimal points also fail.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Record keys of any length compare as whole numbers.
std::string digits_key(std::string_view s) {
  // Drops leading zeros but keeps the last character: "007" becomes "7" and "000" becomes "0".
  // Without this the length test in digits_less would put "007" above "10".
  size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return std::string(s.substr(i));
}
bool digits_less(const std::string& a, const std::string& b) {
  // For keys without leading zeros the shorter one is the smaller number, and equal lengths
  // compare correctly as text. "9" comes before "10" here, where a plain text comparison would
  // reverse them.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// What the matching needs of one fixture row. Its index in the vector is the row number in
// fx_rows_, and Join::fixture holds that same number.
struct Fixture {
  std::string home, away;
  std::optional<std::string> competition_name;  // unknown when absent
  std::optional<std::pair<double, double>> score;
  std::string date;  // text; empty when absent
};

using Join = TeamMatchJoin;

// The separator keeps different pairs apart: without it "1" with "23" and "12" with "3" would both
// read "123". Used for home and away teams, and for record key and team.
std::string join_key(const std::string& a, const std::string& b) { return a + '\x1f' + b; }


}  // namespace

const std::vector<std::string>& team_match_stats_columns() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<std::string> cols = build_columns();
  return cols;
}

const std::vector<std::string>& team_match_stats_table_columns() {
  // append keeps string views into these names, which is sound because the vector is static and
  // never changed after it is built.
  static const std::vector<std::string> cols = build_table_columns();
  return cols;
}

std::vector<std::string> team_match_value_columns() {
  // The value columns follow the same order as in build_columns, with the status, evidence, raw
  // and reason columns left out.
  std::vector<std::string> cols(kBlockOne.begin(), kBlockOne.end());
  for (auto n : TEAM_STATS) {
    if (!contains(kBlockOne, n)) cols.emplace_back(n);
  }
  for (const auto& e : EXTRA_FIELDS) cols.emplace_back(e.column);
  return cols;
}

TeamMatchStatsRows::TeamMatchStatsRows(const CompactTable& records, const diagnosis::RowsArg& fixtures_arg,
                                       const CompetitionNames* competition_names)
    : records_(records), fixtures_arg_(fixtures_arg) {
  for (auto f : kEchoed) {
    // Checked before anything is read: column_index gives a negative number for an absent column,
    // which the cast in rcol would turn into a huge index. A column looked up through rcol must
    // therefore be listed in kEchoed.
    if (records.column_index(f) < 0) throw KeyError(std::string(f));
  }
  auto rcol = [&records](std::string_view f) { return static_cast<size_t>(records.column_index(f)); };
  c_key_ = rcol("record_key");
  c_home_ = rcol("home_team_id");
  c_away_ = rcol("away_team_id");
  c_hg_ = rcol("home_goals");
  c_ag_ = rcol("away_goals");
  c_side_ = rcol("side");
  c_team_ = rcol("team_id");
  c_opp_ = rcol("opponent_team_id");
  c_totals_ = rcol("totals");
  const size_t c_key = c_key_, c_name = rcol("competition_name"), c_home = c_home_, c_away = c_away_, c_hg = c_hg_,
               c_ag = c_ag_;
  // Parallel to kEchoed: entry e is the record column of kEchoed[e]. append relies on this when it
  // walks the fields in sorted order.
  for (auto f : kEchoed) echo_cols_.push_back(rcol(f));

  // Fixtures, indexed by (home team, away team) as text in fixture order.
  fx_rows_ = _load(fixtures_arg_);
  const Rows& fx_rows = fx_rows_;
  std::vector<Fixture> fixtures(fx_rows.size());
  std::unordered_map<std::string, std::vector<size_t>> by_pair;
  for (size_t i = 0; i < fx_rows.size(); ++i) {
    const RowRef r = fx_rows[i];
    Fixture& f = fixtures[i];
    // A fixture without both team ids keeps its blank entry, so later indexes still equal row
    // numbers, but it never enters by_pair and so is never a candidate.
    if (r.empty("home_team_id") || r.empty("away_team_id")) continue;
    f.home = r.text("home_team_id");
    f.away = r.text("away_team_id");
    // The fixture's own competition name wins; the id lookup is only a fallback. If neither gives
    // a name it stays unknown, which rules nothing out in the first pass but bars the fixture from
    // the joins that require equal names.
    if (!r.empty("competition_name")) {
      f.competition_name = r.text("competition_name");
    } else if (competition_names) {
      auto it = competition_names->find(r.text("competition_id"));
      if (it != competition_names->end()) f.competition_name = it->second;
    }
    auto hk = r.first_present({"home_goals", "home_score", "home_team_goals"});
    auto ak = r.first_present({"away_goals", "away_score", "away_team_goals"});
    // The home and away columns are picked separately, each by the first name that is present. A
    // score exists only if both are whole numbers; a fixture with one goal count counts as
    // unscored.
    if (hk && ak) {
      auto h = whole_number(r.get(*hk)), a = whole_number(r.get(*ak));
      if (h && a) f.score = std::make_pair(*h, *a);
    }
    // The second pass compares dates as text, so they need a form whose text order is date order,
    // such as 2026-08-15.
    if (!r.empty("date")) f.date = r.text("date");
    by_pair[join_key(f.home, f.away)].push_back(i);
  }

  const size_t n = records.size();
  joins_.resize(n);
  keys_.resize(n);
  std::vector<Join>& joins = joins_;
  std::vector<std::string>& keys = keys_;
  std::vector<std::string> names(n);
  std::vector<std::optional<std::pair<double, double>>> scores(n);
  static const std::vector<size_t> kNone;
  // Fixtures with the record's home and away team in that order; the return match has another key.
  // The returned reference points into by_pair or at the static empty list, and by_pair is not
  // changed from here on.
  auto candidates = [&](size_t i) -> const std::vector<size_t>& {
    auto it = by_pair.find(join_key(cell_text(records.at(i, c_home)), cell_text(records.at(i, c_away))));
    return it == by_pair.end() ? kNone : it->second;
  };

  // First pass: exactly one fitting fixture joins.
  for (size_t i = 0; i < n; ++i) {
    keys[i] = cell_text(records.at(i, c_key));
    const CellView name = records.at(i, c_name);
    names[i] = name.type() == CellType::Text ? std::string(name.text()) : (name.is_null() ? "" : cell_text(name));
    auto hg = whole_number(records.at(i, c_hg)), ag = whole_number(records.at(i, c_ag));
    if (hg && ag) scores[i] = std::make_pair(*hg, *ag);

    std::vector<size_t> filtered;
    for (size_t f : candidates(i)) {
      const auto& cn = fixtures[f].competition_name;
      // A name excludes a fixture only when both names are known and differ, so a missing name on
      // either side leaves the candidate in.
      if (!names[i].empty() && cn && *cn != names[i]) continue;
      filtered.push_back(f);
    }
    // A fixture with a score that differs from the record's, or whose record has no score, lands
    // in neither list. For a record of 2-1 with candidates 2-1, 0-0 and one unscored, scored and
    // unscored hold one each.
    std::vector<size_t> scored, unscored;
    for (size_t f : filtered) {
      if (!fixtures[f].score) {
        unscored.push_back(f);
      } else if (scores[i] && fixtures[f].score == scores[i]) {
        scored.push_back(f);
      }
    }
    Join& j = joins[i];
    // One equal score decides the join even when unscored candidates remain. No fixture is marked
    // as taken, so the two sides of one match can join the same one.
    if (scored.size() == 1) {
      j = {"matched", "matched", static_cast<long>(scored[0])};
    } else if (scored.size() >= 2) {
      j.status = "ambiguous";
    } else if (unscored.size() == 1) {
      const auto& cn = fixtures[unscored[0]].competition_name;
      // With no fixture score to confirm the pairing, more is asked than in the filter above: both
      // names present and equal, and a score in the record. Otherwise the join keeps its initial
      // state and isn't open to the second pass.
      if (!names[i].empty() && cn && *cn == names[i] && scores[i]) {
        j = {"matched", "matched_unscored_fixture", static_cast<long>(unscored[0])};
      }
    } else if (unscored.size() >= 2) {
      j.status = "ambiguous";
    }
  }

  // Second pass: an ambiguous record is placed by the dates of its joined neighbours in key order.
  std::vector<std::pair<std::string, std::string>> anchors;
  for (size_t i = 0; i < n; ++i) {
    // Anchors are records joined in the first pass whose key is purely digits and whose fixture
    // has a date. Records placed by the second pass are not added, so its result doesn't depend on
    // the order in which records are visited.
    if (joins[i].fixture < 0 || !all_digits(keys[i])) continue;
    const std::string& date = fixtures[static_cast<size_t>(joins[i].fixture)].date;
    if (!date.empty()) anchors.emplace_back(digits_key(keys[i]), date);
  }
  auto anchor_less = [](const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
    // Key first, then date. Equal pairs become neighbours, as unique needs, and among anchors of
    // one key the earliest date comes first and the latest last.
    if (a.first != b.first) return digits_less(a.first, b.first);
    return a.second < b.second;
  };
  std::sort(anchors.begin(), anchors.end(), anchor_less);
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  std::vector<size_t> rescued;
  for (size_t i = 0; i < n; ++i) {
    // Only an ambiguous record with a digit key, a complete score and a competition name can be
    // placed; any other keeps its first result.
    if (joins[i].status != "ambiguous" || !all_digits(keys[i]) || !scores[i] || names[i].empty()) continue;
    const std::string k = digits_key(keys[i]);
    // Finds the first anchor whose key is not below k. With anchors 5, 10 and 20 and k = 12 this
    // is 20, and the one before it is 10, so the fixture must be dated between those two. An
    // anchor with key k itself serves as the upper bound.
    auto first_at_or_above = std::lower_bound(anchors.begin(), anchors.end(), k,
                                              [](const auto& a, const std::string& key) { return digits_less(a.first, key); });
    // A key at or below the lowest anchor, or above the highest, has a bound on one side only and
    // stays ambiguous.
    if (first_at_or_above == anchors.begin() || first_at_or_above == anchors.end()) continue;
    const std::string& before = std::prev(first_at_or_above)->second;
    const std::string& after = first_at_or_above->second;
    long found = -1;
    int inside = 0;
    for (size_t f : candidates(i)) {
      const Fixture& fx = fixtures[f];
      // Fixtures with a score are left out here, so a record that was ambiguous between several
      // equally scored fixtures can only move to an unscored one.
      if (fx.score || !fx.competition_name || *fx.competition_name != names[i]) continue;
      // Both ends count as inside. A fixture without a date has empty text, which sorts before any
      // anchor date, so it is excluded.
      if (fx.date < before || fx.date > after) continue;
      ++inside;
      found = static_cast<long>(f);
    }
    // Two or more fixtures in the window leave the record ambiguous; `found` would then hold
    // merely the last of them.
    if (inside == 1) {
      joins[i] = {"matched", "matched_by_record_order", found};
      rescued.push_back(i);
    }
  }

  // These three are listed even when their count is zero, in this order. Other rules are added
  // behind them when first counted. The counts are of record rows, so the two sides of a match
  // count as two.
  join_counts_ = {{"matched", 0}, {"ambiguous", 0}, {"unmatched", 0}};
  auto count = [this](const std::string& key) {
    for (auto& [k, v] : join_counts_) {
      if (k == key) {
        ++v;
        return;
      }
    }
    join_counts_.emplace_back(key, 1);
  };
  for (size_t i = 0; i < n; ++i) {
    // Joined records count under their rule, the rest under their status. Those placed by record
    // order are held back for the next loop, which puts their entry after the other rules.
    if (joins[i].rule != "matched_by_record_order") count(joins[i].fixture >= 0 ? joins[i].rule : joins[i].status);
  }
  for (size_t i : rescued) count(joins[i].rule);

  // Where each wanted total sits in a record's totals, per key list (records share a few key lists).
  for (const auto& s : FIELD_MAP) wanted_.push_back(s.total);
  // The numbering of wanted totals is FIELD_MAP first, then EXTRA_FIELDS. append depends on it:
  // extra field e is wanted total number FIELD_MAP's size plus e.
  for (const auto& s : EXTRA_FIELDS) wanted_.push_back(s.total);
  slots_.assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const CellView totals = records.at(i, c_totals_);
    // The slot pointer stays null for a record without totals, and total() then gives an empty
    // cell for each request.
    if (totals.is_null()) continue;
    if (totals.type() != CellType::Record) {
      throw ValueError("totals of team match record " + keys[i] + " is not a map");
    }
    const auto* key_list = &totals.keys();
    // The address of the key list is the lookup key, so records sharing one list have it searched
    // once. Equal lists stored apart are worked out separately, with the same result.
    auto it = slots_of_.find(key_list);
    if (it == slots_of_.end()) {
      // -1 marks a total that this key list lacks. If a key occurs twice, the first place is used.
      std::vector<int> slots(wanted_.size(), -1);
      for (size_t w = 0; w < wanted_.size(); ++w) {
        for (size_t k = 0; k < key_list->size(); ++k) {
          if ((*key_list)[k] == wanted_[w]) {
            slots[w] = static_cast<int>(k);
            break;
          }
        }
      }
      it = slots_of_.emplace(key_list, std::move(slots)).first;
    }
    // Points into slots_of_, whose entries must stay where they are as long as rows are made from
    // this object.
    slots_[i] = &it->second;
  }

  // Against values come from the opponent side of the same record (the later side of a repeated one).
  std::unordered_map<std::string, size_t> side_index;
  for (size_t i = 0; i < n; ++i) side_index[join_key(keys[i], cell_text(records.at(i, c_team_)))] = i;
  opponent_.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    // The opponent's row has the same record key and, as its team_id, this row's opponent_team_id.
    // If record 50 has rows for teams 7 and 9, the row of 7 finds the row of 9 and the other way
    // round. Without a partner the index stays -1.
    auto it = side_index.find(join_key(keys[i], cell_text(records.at(i, c_opp_))));
    if (it != side_index.end()) opponent_[i] = static_cast<long>(it->second);
  }
}

CellView TeamMatchStatsRows::total(size_t record, size_t wanted) const {
  const std::vector<int>* slots = slots_[record];
  // `wanted` is a position in wanted_, not in the record's totals; the slot list translates it for
  // this record's key list.
  const int k = slots ? (*slots)[wanted] : -1;
  return k < 0 ? CellView() : records_.at(record, c_totals_).at(static_cast<size_t>(k));
}

void TeamMatchStatsRows::append(size_t from, size_t to, CompactTable& out) const {
  std::vector<size_t> rows;
  // The test keeps the unsigned subtraction from wrapping to a huge size when the range is
  // reversed; the loop then adds nothing.
  rows.reserve(to > from ? to - from : 0);
  for (size_t i = from; i < to; ++i) rows.push_back(i);
  append(rows, out);
}

void TeamMatchStatsRows::append(const std::vector<size_t>& rows, CompactTable& out) const {
  // Rows are made in the full table's columns and then given to `out` in its own.
  const std::vector<std::string>& full = team_match_stats_table_columns();
  std::unordered_map<std::string_view, size_t> full_at;
  for (size_t c = 0; c < full.size(); ++c) full_at.emplace(full[c], c);
  auto ocol = [&full_at](std::string_view name) { return full_at.at(name); };
  std::vector<size_t> wanted_cols;
  for (const auto& name : out.columns()) {
    auto it = full_at.find(name);
    // `out` may have fewer columns, in another order, but none that the full table lacks. This
    // fails before a row has been added.
    if (it == full_at.end()) throw KeyError(name);
    wanted_cols.push_back(it->second);
  }
  // Writing the record as JSON is work for every row, so it is skipped when `out` has no such
  // column.
  const bool echoed = out.column_index("reader_record_json") >= 0;

  // The repeated texts are stored in `out` once per call, and rows reuse the cells.
  const Cell save_consistent = out.text("save_consistent");
  const Cell unavailable = out.text("unavailable");
  const Cell evidence = out.text(EVIDENCE);
  const Cell home_cell = out.text("home"), away_cell = out.text("away");
  const Cell matched_cell = out.text("matched"), ambiguous_cell = out.text("ambiguous"),
             unmatched_cell = out.text("unmatched");
  // The order must agree with the rule test in the row loop, which picks these by index.
  const Cell rule_cells[] = {out.text("matched"), out.text("matched_unscored_fixture"),
                             out.text("matched_by_record_order")};
  // The status follows the value cell alone, so it has to be taken after the value is set. A zero
  // counts as present; only null is unavailable.
  auto status_of = [&](const Cell& c) { return c.type == CellType::Null ? unavailable : save_consistent; };

  struct StatCols {
    size_t value, status;
  };
  auto stat_cols = [&](std::string_view name) {
    return StatCols{ocol(name), ocol(std::string(name) + "_status")};
  };
  std::vector<StatCols> field_cols, extra_cols;
  for (const auto& s : FIELD_MAP) field_cols.push_back(stat_cols(s.column));
  for (const auto& s : EXTRA_FIELDS) extra_cols.push_back(stat_cols(s.column));
  // Target, and the wanted total of the opponent's source column.
  std::vector<std::pair<StatCols, size_t>> against_cols;
  for (const auto& a : AGAINST_MAP) {
    // a.total names a FIELD_MAP column here, not a key of the totals. Each AGAINST_MAP entry must
    // name one that exists, because the search stops only on a match. The position found is also
    // the wanted total's number, as FIELD_MAP comes first in wanted_.
    size_t source = 0;
    while (FIELD_MAP[source].column != a.total) ++source;
    against_cols.emplace_back(stat_cols(a.column), source);
  }
  std::vector<size_t> evidence_cols;
  for (auto nm : TEAM_STATS) evidence_cols.push_back(ocol(std::string(nm) + "_evidence"));
  for (const auto& s : EXTRA_FIELDS) evidence_cols.push_back(ocol(std::string(s.column) + "_evidence"));
  std::vector<size_t> unavailable_status_cols;
  // Presets the statuses of TEAM_STATS only. Those of EXTRA_FIELDS need no preset, since the row
  // loop sets them for each record.
  for (auto nm : TEAM_STATS) unavailable_status_cols.push_back(ocol(std::string(nm) + "_status"));

  JsonStyle echo_style;
  echo_style.indent = -1;
  echo_style.item_sep = ", ";
  echo_style.key_sep = ": ";
  echo_style.ensure_ascii = true;
  // Sorts keys inside nested values such as totals. The outer keys are written by hand below and
  // get their order from echo_order.
  echo_style.sort_keys = true;
  echo_style.trailing_newline = false;

  const size_t o_match_key = ocol("match_key"), o_record_key = ocol("_record_key"), o_date = ocol("date"),
               o_comp = ocol("competition_id"), o_join_status = ocol("match_join_status"),
               o_join_rule = ocol("match_join_rule"), o_team = ocol("team_id"), o_opp = ocol("opponent_team_id"),
               o_venue = ocol("venue"), o_home = ocol("home_team_id"), o_away = ocol("away_team_id"),
               o_hg = ocol("home_goals"), o_ag = ocol("away_goals"), o_gf = ocol("goals_for"),
               o_ga = ocol("goals_against"), o_json = ocol("reader_record_json");
  std::vector<StatCols> identity_cols;
  for (auto nm : {"match_key", "date", "competition_id", "team_id", "opponent_team_id", "venue", "goals_for",
                  "goals_against"}) {
    identity_cols.push_back(stat_cols(nm));
  }
  // The echoed record: its keys sorted, its values written straight from the cells.
  std::vector<size_t> echo_order(kEchoed.size());
  for (size_t e = 0; e < echo_order.size(); ++e) echo_order[e] = e;
  // Sorts positions rather than names, so that one order serves both the keys and echo_cols_.
  std::sort(echo_order.begin(), echo_order.end(), [](size_t a, size_t b) { return kEchoed[a] < kEchoed[b]; });
  std::vector<std::string> echo_keys;
  for (size_t e : echo_order) {
    std::string text;
    append_json_string(text, kEchoed[e], echo_style.ensure_ascii);
    // Escaped once with the separator attached, so the row loop only has to add the value.
    echo_keys.push_back(text + echo_style.key_sep);
  }
  CellJsonWriter cell_json(echo_style);
  std::string echo;

  const CompactTable& records = records_;
  // Every row starts from the cells no record changes.
  std::vector<Cell> blank(full.size(), Cell::null());
  for (size_t c : unavailable_status_cols) blank[c] = unavailable;
  for (size_t c : evidence_cols) blank[c] = evidence;
  std::vector<Cell> row(full.size()), given(wanted_cols.size());
  for (size_t i : rows) {
    // Resets the working row. Without it, cells that only some records set, such as date or the
    // against values, would carry over from the previous record.
    std::copy(blank.begin(), blank.end(), row.begin());
    const Join& j = joins_[i];
    const Cell key_cell = copy_cell(out, records.at(i, c_key_));
    row[o_record_key] = key_cell;
    if (j.fixture >= 0) {
      const RowRef fx = fx_rows_[static_cast<size_t>(j.fixture)];
      auto mk = fx.first_present({"match_key", "fixture_id", "id"});
      // The fixture's first present identifier is the match key; the record key stands in if it
      // has none.
      row[o_match_key] = mk ? out.from_json(fx.get(*mk)) : key_cell;
      row[o_date] = out.from_json(fx.get("date"));
      row[o_comp] = out.from_json(fx.get("competition_id"));
      row[o_join_status] = matched_cell;
      // Anything that is neither of the first two rules falls to the record-order cell, so a
      // further rule would need its own case here.
      row[o_join_rule] = j.rule == "matched"                    ? rule_cells[0]
                         : j.rule == "matched_unscored_fixture" ? rule_cells[1]
                                                                : rule_cells[2];
    } else {
      // The match key is still filled, from the record key, and gets the status save_consistent.
      // Date and competition stay null and so read unavailable.
      row[o_match_key] = key_cell;
      row[o_join_status] = j.status == "ambiguous" ? ambiguous_cell : unmatched_cell;
    }
    const auto side_n = _num(records.at(i, c_side_));
    // Only a side that reads as 0 is home; a null or unreadable side is treated as away.
    const bool home = side_n && *side_n == 0;
    row[o_team] = copy_cell(out, records.at(i, c_team_));
    row[o_opp] = copy_cell(out, records.at(i, c_opp_));
    row[o_venue] = home ? home_cell : away_cell;
    row[o_home] = copy_cell(out, records.at(i, c_home_));
    row[o_away] = copy_cell(out, records.at(i, c_away_));
    row[o_hg] = copy_cell(out, records.at(i, c_hg_));
    row[o_ag] = copy_cell(out, records.at(i, c_ag_));
    // Goals are turned to the row's own team: in a 2-1 match the home row has 2 for and 1 against,
    // the away row 1 for and 2 against.
    row[o_gf] = home ? row[o_hg] : row[o_ag];
    row[o_ga] = home ? row[o_ag] : row[o_hg];
    // Must come after the identity and goal cells above are filled, since the statuses are read
    // from them.
    for (const auto& ic : identity_cols) row[ic.status] = status_of(row[ic.value]);

    for (size_t f = 0; f < field_cols.size(); ++f) {
      row[field_cols[f].value] = copy_cell(out, total(i, f));
      row[field_cols[f].status] = status_of(row[field_cols[f].value]);
    }
    for (size_t e = 0; e < extra_cols.size(); ++e) {
      // The offset skips the FIELD_MAP totals, which are numbered first in wanted_.
      row[extra_cols[e].value] = copy_cell(out, total(i, field_cols.size() + e));
      row[extra_cols[e].status] = status_of(row[extra_cols[e].value]);
    }
    if (const long o = opponent_[i]; o >= 0) {
      // What the opponent made is what this team faced: if the opponent's row has 12 in the source
      // column, the target here is 12. With no opponent row the targets remain null and
      // unavailable, as preset.
      for (const auto& [target, source] : against_cols) {
        row[target.value] = copy_cell(out, total(static_cast<size_t>(o), source));
        row[target.status] = status_of(row[target.value]);
      }
    }

    if (echoed) {
      echo.assign(1, '{');
      for (size_t e = 0; e < echo_order.size(); ++e) {
        if (e) echo += echo_style.item_sep;
        echo += echo_keys[e];
        // Written from the record's own cells, so the echo keeps the values as read, untouched by
        // the fixture join.
        cell_json.append(echo, records.at(i, echo_cols_[echo_order[e]]));
      }
      echo.push_back('}');
      row[o_json] = out.text(echo);
    }
    // Narrows the full row to the columns of `out`, in the order of `out`.
    for (size_t c = 0; c < wanted_cols.size(); ++c) given[c] = row[wanted_cols[c]];
    out.append_row(given);
  }
}

TeamMatchStats build_team_match_stats(const CompactTable& records, const diagnosis::RowsArg& fixtures,
                                      const CompetitionNames* competition_names) {
  const TeamMatchStatsRows source(records, fixtures, competition_names);
  TeamMatchStats result;
  result.join_counts = source.join_counts();
  // The wide column list is used, so the rows already have the cells a later guard fills; until
  // then they are null.
  result.rows = CompactTable(team_match_stats_table_columns());
  result.rows.reserve_rows(source.size());
  source.append(0, source.size(), result.rows);
  return result;
}

void write_team_match_stats(const CompactTable& rows, const fs::path& path) {
  // The file's column list is passed, not the wider table list, so record_status and the other
  // guard-only columns are not requested.
  diagnosis::write_rows_csv(path, team_match_stats_columns(), rows);
}

void write_team_match_stats(const std::vector<Json>& rows, const fs::path& path) {
  diagnosis::write_rows_csv(path, team_match_stats_columns(), rows);
}

namespace {

// What every row of the position table reads: the records, and the match identity by record key
// (the later side's statistics row wins).
class PositionRows {
 public:
  // Holds references to the records and the guarded keys, so both must outlive this object. The
  // statistics rows are loaded here, and the index built below lets each record find its match
  // without a search.
  PositionRows(const CompactTable& records, const diagnosis::RowsArg& guarded_arg,
               const std::unordered_set<std::string>& guarded_record_keys)
      : records_(records), guarded_keys_(guarded_record_keys) {
    for (auto f : {"record_key", "team_id", "opponent_team_id", "side", "players"}) {
      if (records.column_index(f) < 0) throw KeyError(f);
    }
    c_key_ = static_cast<size_t>(records.column_index("record_key"));
    c_team_ = static_cast<size_t>(records.column_index("team_id"));
    c_opp_ = static_cast<size_t>(records.column_index("opponent_team_id"));
    c_side_ = static_cast<size_t>(records.column_index("side"));
    c_players_ = static_cast<size_t>(records.column_index("players"));
    guarded_ = _load(guarded_arg);
    for (size_t i = 0; i < guarded_.size(); ++i) identity_[guarded_[i].text("_record_key")] = i;
  }

  // Rows of every player block: one pass, for sizing.
  size_t blocks() const {
    size_t n = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
      const CellView players = records_.at(i, c_players_);
      // Counts the blocks of guarded records too, although append skips them, so the sum can
      // exceed the rows made. It serves to reserve room, not as a row count.
      if (players.type() == CellType::List) n += players.size();
    }
    return n;
  }

  // The distinct guarded keys among the records.
  int64_t excluded() const {
    // A set, because the two sides of a match share a record key and should count once. Guarded
    // keys that no record has are not counted.
    std::unordered_set<std::string> excluded;
    for (size_t i = 0; i < records_.size(); ++i) {
      std::string key = cell_text(records_.at(i, c_key_));
      if (guarded_keys_.count(key)) excluded.insert(std::move(key));
    }
    return static_cast<int64_t>(excluded.size());
  }

  // The rows of records [from, to), appended to `out` (a table of MATCH_POSITION_COLUMNS).
  void append(size_t from, size_t to, CompactTable& out) const {
    const Cell unconfirmed = out.text("unconfirmed");
    const Cell save_consistent = out.text("save_consistent");
    const Cell home_cell = out.text("home"), away_cell = out.text("away");
    std::vector<Cell> row(MATCH_POSITION_COLUMNS.size());
    for (size_t i = from; i < to; ++i) {
      const std::string key = cell_text(records_.at(i, c_key_));
      // Guarded records are left out whole, before any of their cells are copied to `out`.
      if (guarded_keys_.count(key)) continue;
      const CellView players = records_.at(i, c_players_);
      if (players.type() != CellType::List || players.size() == 0) continue;
      const Cell key_cell = copy_cell(out, records_.at(i, c_key_));
      // Without a statistics row, or with an empty match_key in it, the record key identifies the
      // match, as in the statistics table. Competition and date then stay null if there is no such
      // row.
      Cell match_key = key_cell, competition = Cell::null(), date = Cell::null();
      if (auto it = identity_.find(key); it != identity_.end()) {
        const RowRef g = guarded_[it->second];
        if (!g.empty("match_key")) match_key = out.from_json(g.get("match_key"));
        competition = out.from_json(g.get("competition_id"));
        date = out.from_json(g.get("date"));
      }
      const Cell team = copy_cell(out, records_.at(i, c_team_));
      const Cell opponent = copy_cell(out, records_.at(i, c_opp_));
      const auto side_n = _num(records_.at(i, c_side_));
      const Cell side = side_n && *side_n == 0 ? home_cell : away_cell;
      for (size_t b = 0; b < players.size(); ++b) {
        const CellView block = players.at(b);
        const CellView mask = block.get("position_mask");
        const auto mask_n = _num(mask);
        // The cells must stand in the order of MATCH_POSITION_COLUMNS, as nothing here names them.
        // The block number is its place in the record's list and starts at 0 for each record. The
        // boolean is true only for a mask that reads as a number other than 0, so a null mask
        // gives false.
        row = {match_key,
               key_cell,
               competition,
               date,
               team,
               opponent,
               side,
               Cell::integer(static_cast<int64_t>(b)),
               copy_cell(out, block.get("person_ref")),
               unconfirmed,
               copy_cell(out, mask),
               save_consistent,
               Cell::boolean(mask_n && *mask_n != 0),
               copy_cell(out, block.get("passes_attempted"))};
        out.append_row(row);
      }
    }
  }

  size_t records() const { return records_.size(); }

 private:
  const CompactTable& records_;
  const std::unordered_set<std::string>& guarded_keys_;
  size_t c_key_ = 0, c_team_ = 0, c_opp_ = 0, c_side_ = 0, c_players_ = 0;
  Rows guarded_;
  std::unordered_map<std::string, size_t> identity_;
};

std::vector<std::string> position_columns() {
  return std::vector<std::string>(MATCH_POSITION_COLUMNS.begin(), MATCH_POSITION_COLUMNS.end());
}

// The CSV text of the rows of a position table.
void append_position_text(std::string& out, const CompactTable& rows) {
  // Gives data rows only, each ended by CRLF. The header is left to the caller, because this runs
  // once per chunk and would repeat it.
  CsvCellFields fields(rows.ncols());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows.ncols(); ++c) {
      if (c) out.push_back(',');
      fields.append(out, c, rows, r, c);
    }
    out += "\r\n";
  }
}

}  // namespace

TeamMatchPositions build_team_match_positions(const CompactTable& records, const diagnosis::RowsArg& guarded_arg,
                                              const std::unordered_set<std::string>& guarded_record_keys) {
  const PositionRows source(records, guarded_arg, guarded_record_keys);
  TeamMatchPositions result;
  CompactTable& out = result.rows = CompactTable(position_columns());
  // One row per player block: sized up front, as a world holds millions of them.
  out.reserve_rows(source.blocks());
  source.append(0, records.size(), out);
  // Taken from the finished table, not from blocks(), which may be larger.
  result.row_count = static_cast<int64_t>(out.size());
  result.guarded_records_excluded = source.excluded();
  return result;
}

TeamMatchPositions write_team_match_positions(const CompactTable& records, const diagnosis::RowsArg& guarded_rows,
                                              const std::unordered_set<std::string>& guarded_record_keys,
                                              const fs::path& path) {
  const PositionRows source(records, guarded_rows, guarded_record_keys);
  TeamMatchPositions result;
  // Stays empty with its columns set: the rows go straight to the file, and the caller gets only
  // the counts.
  result.rows = CompactTable(position_columns());
  AtomicFile file(path);
  // The UTF-8 byte order mark goes before the header, ahead of the first chunk.
  std::string header = "\xEF\xBB\xBF";
  const auto columns = position_columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) header.push_back(',');
    append_csv_field(header, columns[c]);
  }
  header += "\r\n";
  file.write(header);
  // Atomic so that chunks formatted at the same time can each add their rows; it is read only
  // after format_in_order has returned.
  std::atomic<int64_t> rows = 0;
  format_in_order(
      records.size(), 256,
      [&](size_t from, size_t to, TextChunk& chunk) {
        // Each chunk has its own small table, dropped once its text is made, so the whole position
        // table is never held in memory.
        CompactTable part(columns);
        source.append(from, to, part);
        rows += static_cast<int64_t>(part.size());
        append_position_text(chunk.text, part);
      },
      [&](TextChunk& chunk) { file.write(chunk.text); });
  // Comes after the last chunk is written, so an exception while formatting or writing skips the
  // commit.
  file.commit();
  result.row_count = rows;
  result.guarded_records_excluded = source.excluded();
  return result;
}

void write_team_match_positions(const CompactTable& rows, const fs::path& path) {
  // For a table already built by build_team_match_positions; write_team_match_positions with
  // records produces the file without one.
  diagnosis::write_rows_csv(path, std::vector<std::string>(MATCH_POSITION_COLUMNS.begin(), MATCH_POSITION_COLUMNS.end()),
                            rows);
}

}  // namespace fmk::adapters
