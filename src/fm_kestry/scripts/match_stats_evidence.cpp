/*
 * Collects evidence of implausible match statistics and of matches that appear twice, from three
 * CSV tables in one folder, and writes it as a JSON record and a Markdown page. Plausibility rules
 * mark copies of the two statistics tables; the counts come from these copies, while the exported
 * values shown come from the unmarked originals. Fixtures are grouped by three kinds of key before
 * the target matches are examined, since each target report looks its duplicates up in those
 * groups. The Markdown is put together last, from the same counts and JSON values as the record.
 */
#include "fm_kestry/scripts/match_stats_evidence.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::scripts::match_stats_evidence {

namespace {

constexpr std::string_view kStatus = "_status";
constexpr std::string_view kImplausible = "implausible";

// A missing file gives an empty table, so the report is still produced, with nothing counted from
// that table. Cells are read as text, which lets ids and dates be compared with the targets as
// strings.
CompactTable read_table(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return CompactTable{};
  return read_csv(path, CsvCells::TextAlways);
}

// A cell as the text a CSV reader gives it: empty for an absent column or an emptied value.
std::string text(const CompactTable& t, size_t row, std::string_view col) {
  const CellView v = t.at(row, col);
  if (v.is_null()) return {};
  if (v.type() == CellType::Text) return std::string(v.text());
  return value_text(v.to_json());
}

// The order of the columns is their priority. With {"match_key", "_record_key"} and an empty
// match_key the record key is returned; with both empty the fallback is.
std::string first_nonempty(const CompactTable& t, size_t row, std::initializer_list<std::string_view> cols,
                           std::string fallback = {}) {
  for (auto c : cols) {
    std::string v = text(t, row, c);
    if (!v.empty()) return v;
  }
  return fallback;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first, because the subtraction would wrap around for a string shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name must end in _status, as those from status_columns do: "home_goals_status" has 17
// characters, less 7 leaves "home_goals".
std::string field_of_status(std::string_view column) {
  return std::string(column.substr(0, column.size() - kStatus.size()));
}

// Columns ending in _status, by index.
std::vector<std::pair<size_t, std::string>> status_columns(const CompactTable& t) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t c = 0; c < t.ncols(); ++c)
    if (ends_with(t.columns()[c], kStatus)) out.emplace_back(c, t.columns()[c]);
  return out;
}

bool is_implausible(const CompactTable& t, size_t row, size_t col) {
  const CellView v = t.at(row, col);
  // The type is tested before the text is read, so a null or non-text status counts as not
  // flagged.
  return v.type() == CellType::Text && v.text() == kImplausible;
}

// Counts flagged cells, but distinct matches and teams. When both sides of one match have the same
// field flagged, that is 2 values, 1 match and 2 teams.
struct FieldCounts {
  int64_t values = 0;
  std::set<std::string> matches, teams;
};

// Empty or malformed text becomes null, so one bad record does not stop the report; callers either
// store the null or test for an object.
Json decode_record(const std::string& text) {
  if (text.empty()) return nullptr;
  try {
    return parse_json(text);
  } catch (const Error&) {
    return nullptr;
  }
}

// Whole and decimal numbers are compared as doubles, so 75 and 75.0 are alike. The match is exact,
// and a number held as a string does not count.
bool is_target_value(const Json& v) {
  if (!v.is_number()) return false;
  const double x = v.get<double>();
  return std::find(std::begin(TARGET_VALUES), std::end(TARGET_VALUES), x) != std::end(TARGET_VALUES);
}

// Gives an empty string when all three columns are empty; such a fixture is left out of the
// grouping by key.
std::string fixture_identity(const CompactTable& t, size_t row) {
  return first_nonempty(t, row, {"match_key", "fixture_id", "id"});
}

// Groups of fixture rows in order of first appearance.
struct Groups {
  // Holds each key once, while the map holds its row indexes. The unordered map has no stable
  // order of its own, so reports walk this list.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<size_t>> rows;
  void add(const std::string& key, size_t row) {
    auto [it, fresh] = rows.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(row);
  }
  // Counts keys, not surplus rows: a key with three rows adds 1, a key with one row adds 0.
  size_t repeated() const {
    size_t n = 0;
    for (const auto& k : order) n += rows.at(k).size() > 1;
    return n;
  }
};

// One empty part voids the whole key, so incomplete rows are not grouped with each other. A
// fixture without goals therefore gets no key that includes the score, but can still get the
// shorter one of date, competition and teams.
std::string joined_parts(const CompactTable& t, size_t row, std::initializer_list<std::string_view> cols) {
  std::string out;
  bool first = true;
  for (auto c : cols) {
    const std::string v = text(t, row, c);
    if (v.empty()) return {};
    if (!first) out += "|";
    out += v;
    first = false;
  }
  return out;
}

Json fixture_rows(const CompactTable& t, const std::vector<size_t>& rows) {
  Json out = Json::array();
  for (size_t r : rows) out.push_back(t.row_json(r));
  return out;
}

std::string code_block(const Json& v) {
  JsonStyle style;
  // The lines of the page each get their own newline later, so the dump must not add a second one.
  style.trailing_newline = false;
  return dump_json(v, style);
}

}  // namespace

Json build_evidence(const fs::path& data_dir, std::string& markdown) {
  const CompactTable stats = read_table(data_dir / "team_match_stats.csv");
  const CompactTable matches = read_table(data_dir / "team_matches.csv");
  const CompactTable fixtures = read_table(data_dir / "fixtures.csv");

  const Json config = diagnosis::load_match_stats_plausibility_config();
  // The rules work on copies, because the original tables are still needed for the exported
  // values. Rows of the copy are later read with indexes found in the original, so guarding has to
  // keep the number and order of the rows.
  const CompactTable guarded_stats = diagnosis::guard_rows(CompactTable(stats), &config, true);
  const CompactTable guarded_matches = diagnosis::guard_rows(CompactTable(matches), &config, true);

  // League-wide counts; fields the statistics rows flag are counted from them alone.
  std::map<std::string, FieldCounts> counts;
  const auto stats_status = status_columns(guarded_stats);
  for (size_t r = 0; r < guarded_stats.size(); ++r) {
    for (const auto& [c, name] : stats_status) {
      if (!is_implausible(guarded_stats, r, c)) continue;
      FieldCounts& fc = counts[field_of_status(name)];
      ++fc.values;
      // Rows with neither key share the name "unknown" and so count together as one match.
      fc.matches.insert(first_nonempty(guarded_stats, r, {"match_key", "_record_key"}, "unknown"));
      fc.teams.insert(first_nonempty(guarded_stats, r, {"team_id"}, "unknown"));
    }
  }
  // Taken before the match rows are counted. Testing counts itself in the next loop would let the
  // first flagged match row of a field shut out all later rows of that field.
  std::set<std::string> stats_fields;
  for (const auto& [field, _] : counts) stats_fields.insert(field);
  const auto match_status = status_columns(guarded_matches);
  for (size_t r = 0; r < guarded_matches.size(); ++r) {
    for (const auto& [c, name] : match_status) {
      if (!is_implausible(guarded_matches, r, c)) continue;
      const std::string field = field_of_status(name);
      if (stats_fields.count(field)) continue;
      FieldCounts& fc = counts[field];
      ++fc.values;
      fc.matches.insert(first_nonempty(guarded_matches, r, {"match_key"}, "unknown"));
      fc.teams.insert(first_nonempty(guarded_matches, r, {"team_id"}, "unknown"));
    }
  }

  // These count whole records marked implausible, apart from the per-field counts above. The
  // record key is preferred here, whereas the field counts prefer the match key.
  std::set<std::string> records, teams, competitions;
  for (size_t r = 0; r < guarded_stats.size(); ++r) {
    if (text(guarded_stats, r, "record_status") != kImplausible) continue;
    records.insert(first_nonempty(guarded_stats, r, {"_record_key", "match_key"}, "unknown"));
    teams.insert(first_nonempty(guarded_stats, r, {"team_id"}, "unknown"));
    competitions.insert(first_nonempty(guarded_stats, r, {"competition_id"}, "unknown"));
  }

  // Fixtures that appear twice: by key, by full identity (score included) and by date-competition-teams.
  Groups by_key, by_identity, by_pair;
  // Kept by row index, as the target reports look the identities up again.
  std::vector<std::string> identities(fixtures.size());
  for (size_t r = 0; r < fixtures.size(); ++r) {
    identities[r] = fixture_identity(fixtures, r);
    if (!identities[r].empty()) by_key.add(identities[r], r);
    if (auto k = joined_parts(fixtures, r,
                              {"date", "competition_id", "home_team_id", "away_team_id", "home_goals", "away_goals"});
        !k.empty())
      by_identity.add(k, r);
    if (auto k = joined_parts(fixtures, r, {"date", "competition_id", "home_team_id", "away_team_id"}); !k.empty())
      by_pair.add(k, r);
  }

  // Status columns are left out because flagged fields are listed separately, and the reader's
  // JSON because it is shown decoded.
  std::vector<std::string> exported_columns;
  for (const auto& col : stats.columns())
    if (!ends_with(col, kStatus) && col != "reader_record_json") exported_columns.push_back(col);
  const auto guarded_status = status_columns(guarded_stats);

  Json targets = Json::array();
  for (const Target& t : TARGETS) {
    // The opponent may stand on either side of a row, so both the row of the opponent and the row
    // of the team it met are taken.
    std::vector<size_t> rows;
    for (size_t r = 0; r < stats.size(); ++r) {
      if (text(stats, r, "date") != t.date || text(stats, r, "competition_id") != t.competition_id) continue;
      if (text(stats, r, "team_id") == t.opponent_team_id || text(stats, r, "opponent_team_id") == t.opponent_team_id)
        rows.push_back(r);
    }

    Json team_rows = Json::array();
    for (size_t r : rows) {
      Json item = Json::object();
      item["match_key"] = text(stats, r, "match_key");
      item["record_key"] = text(stats, r, "_record_key");
      item["team_id"] = text(stats, r, "team_id");
      item["opponent_team_id"] = text(stats, r, "opponent_team_id");
      item["venue"] = text(stats, r, "venue");
      // Null when the row has no readable record.
      item["all_reader_fields"] = decode_record(text(stats, r, "reader_record_json"));
      Json exported = Json::object();
      for (const auto& col : exported_columns) exported[col] = stats.at(r, col).to_json();
      item["exported_stats"] = std::move(exported);
      Json implausible = Json::object();
      for (const auto& [c, name] : guarded_status) {
        if (!is_implausible(guarded_stats, r, c)) continue;
        const std::string field = field_of_status(name);
        // The reason is read from the column beside the status, under the same field name: field
        // "x" has "x_status" and "x_reason".
        implausible[field] = guarded_stats.at(r, field + "_reason").to_json();
      }
      item["implausible"] = std::move(implausible);
      team_rows.push_back(std::move(item));
    }

    // Empty match keys stay out, so fixtures without an identity cannot match a target below.
    std::set<std::string> keys;
    for (size_t r : rows)
      if (auto k = text(stats, r, "match_key"); !k.empty()) keys.insert(k);

    Json duplicates = Json::array();
    std::set<std::string> reported;
    for (size_t r = 0; r < fixtures.size(); ++r) {
      const std::string& id = identities[r];
      // The tests depend on their order. An identity found in keys is not empty and so already has
      // a group, and it is marked as reported last, once it is known to be repeated; its later
      // rows are then skipped.
      if (!keys.count(id) || by_key.rows[id].size() < 2 || !reported.insert(id).second) continue;
      duplicates.push_back(Json{{"match_key", id}, {"fixtures", fixture_rows(fixtures, by_key.rows[id])}});
    }
    // One fixture with a target's key is enough, so a second copy filed under a different key is
    // still found.
    auto touches_target = [&](const std::vector<size_t>& group) {
      return std::any_of(group.begin(), group.end(), [&](size_t r) { return keys.count(identities[r]) > 0; });
    };
    // The same fixtures may already be listed under their key; each entry names the test that
    // found it, so one pair of rows can appear up to three times.
    for (const auto& name : by_identity.order) {
      const auto& group = by_identity.rows[name];
      if (group.size() > 1 && touches_target(group))
        duplicates.push_back(Json{{"fixture_identity", name}, {"fixtures", fixture_rows(fixtures, group)}});
    }
    // Leaves the score out, so it also finds copies of a match whose scores differ or are missing.
    for (const auto& name : by_pair.order) {
      const auto& group = by_pair.rows[name];
      if (group.size() > 1 && touches_target(group))
        duplicates.push_back(Json{{"date_competition_team_pair", name}, {"fixtures", fixture_rows(fixtures, group)}});
    }

    // Both sides of one match share their reader record key, so a key is repeated only when one
    // side carries it more than once; counting it across sides would flag every match.
    std::map<std::pair<std::string, std::string>, int> record_keys;
    // Keeps the pairs in the order they were first seen; the map beside it would sort them by id.
    std::vector<std::pair<std::string, std::string>> pair_order;
    std::map<std::pair<std::string, std::string>, int> pair_counts;
    for (size_t r : rows) {
      if (auto k = text(stats, r, "_record_key"); !k.empty()) ++record_keys[{k, text(stats, r, "team_id")}];
      std::pair<std::string, std::string> p{text(stats, r, "team_id"), text(stats, r, "opponent_team_id")};
      // The old count is tested, so a pair enters the list at its first row alone.
      if (pair_counts[p]++ == 0) pair_order.push_back(p);
    }
    // A set, so a key repeated on both sides is reported once.
    std::set<std::string> repeated_keys;
    for (const auto& [key_side, n] : record_keys)
      if (n > 1) repeated_keys.insert(key_side.first);
    Json repeated_records = Json::array();
    for (const auto& k : repeated_keys) repeated_records.push_back(k);
    // The pairs are directed: teams 5 and 9 give (5, 9) and (9, 5) for the two sides of one match,
    // each counted once, so a normal match is not reported. A second (5, 9) row is.
    Json repeated_pairs = Json::array();
    for (const auto& p : pair_order)
      if (pair_counts[p] > 1) repeated_pairs.push_back(Json::array({p.first, p.second}));

    Json report = Json::object();
    report["label"] = "Developer career club v opponent " + std::string(t.opponent_team_id);
    report["date"] = std::string(t.date);
    report["competition_id"] = std::string(t.competition_id);
    report["opponent_team_id"] = std::string(t.opponent_team_id);
    report["team_rows"] = std::move(team_rows);
    // Has to be worked out before the three lists are moved into the report below, since a
    // moved-from list would look empty.
    report["same_match_seen_twice"] = !duplicates.empty() || !repeated_records.empty() || !repeated_pairs.empty();
    report["duplicate_fixture_keys"] = std::move(duplicates);
    report["duplicate_reader_record_keys"] = std::move(repeated_records);
    report["repeated_team_match_rows"] = std::move(repeated_pairs);
    // The set gives the keys sorted and without repeats.
    Json candidates = Json::array();
    for (const auto& k : keys) candidates.push_back(k);
    report["candidate_fixture_keys"] = std::move(candidates);
    targets.push_back(std::move(report));
  }

  // Goes through all statistics rows, not just those of the targets. Values directly inside the
  // record's "totals" object are compared; a nested object there is not searched.
  Json with_values = Json::array();
  for (size_t r = 0; r < stats.size(); ++r) {
    const Json record = decode_record(text(stats, r, "reader_record_json"));
    if (!record.is_object()) continue;
    Json matching = Json::object();
    if (const Json* totals = jfind(record, "totals"); totals && totals->is_object())
      for (auto it = totals->begin(); it != totals->end(); ++it)
        if (is_target_value(it.value())) matching[it.key()] = it.value();
    // A record without such a value is left out entirely, so an empty list means that no readable
    // record had one.
    if (matching.empty()) continue;
    Json item = Json::object();
    item["match_key"] = text(stats, r, "match_key");
    item["date"] = text(stats, r, "date");
    item["competition_id"] = text(stats, r, "competition_id");
    item["team_id"] = text(stats, r, "team_id");
    item["record_key"] = text(stats, r, "_record_key");
    item["fields"] = record;
    item["matching_fields"] = std::move(matching);
    with_values.push_back(std::move(item));
  }

  // The sets are reduced to their sizes here; the names in them are not written out.
  Json counts_json = Json::object();
  for (const auto& [field, fc] : counts)
    counts_json[field] = Json{{"values", fc.values}, {"matches", fc.matches.size()}, {"teams", fc.teams.size()}};

  Json rec = Json::object();
  rec["schema_version"] = 1;
  rec["source"] = "team_match_stats.csv and team_matches.csv in the selected data directory";
  rec["implausible_record_counts"] =
      Json{{"records", records.size()}, {"teams", teams.size()}, {"competitions", competitions.size()}};
  rec["implausible_counts"] = counts_json;
  rec["target_matches"] = targets;
  rec["records_with_target_values"] = with_values;
  // These three cover the whole fixture table, whether or not a target is involved.
  rec["duplicate_fixture_key_count"] = by_key.repeated();
  rec["duplicate_fixture_identity_count"] = by_identity.repeated();
  rec["duplicate_fixture_pair_count"] = by_pair.repeated();

  std::vector<std::string> lines{
      "# Match statistics evidence",
      "",
      "Source: imported local exports. Reader data below is copied from each decoded record JSON.",
      "",
      "Implausible records: " + std::to_string(records.size()) + "; teams: " + std::to_string(teams.size()) +
          "; competitions: " + std::to_string(competitions.size()) + ".",
      "",
      "## League-wide implausible values",
      "",
      "| Field | Values | Matches | Teams |",
      "|---|---:|---:|---:|",
  };
  // The map is ordered, so the table rows come sorted by field name.
  for (const auto& [field, fc] : counts)
    lines.push_back("| `" + field + "` | " + std::to_string(fc.values) + " | " + std::to_string(fc.matches.size()) +
                    " | " + std::to_string(fc.teams.size()) + " |");
  lines.insert(lines.end(), {"", "## Target matches of the developer career", ""});
  for (const Json& t : targets) {
    // These lookups throw on an absent key or another type, so the names and types set in the
    // target report above must stay in step with them.
    lines.push_back("### " + t.at("date").get<std::string>() + " · competition " + t.at("competition_id").get<std::string>() +
                    " · opponent " + t.at("opponent_team_id").get<std::string>());
    lines.push_back(std::string("Same match appears twice by duplicate fixture key: **") +
                    (t.at("same_match_seen_twice").get<bool>() ? "True" : "False") + "**.");
    lines.insert(lines.end(), {"", "Each `all_reader_fields` object contains the record fields exactly as returned by the reader.",
                               "", "```json", code_block(t.at("team_rows")), "```", ""});
  }
  // The numbers in this heading are fixed text, not taken from TARGET_VALUES, so a change there
  // has to be repeated here.
  lines.insert(lines.end(),
               {"## Reader records containing 75, 80, or 59", "", "```json", code_block(with_values), "```", ""});
  // What the caller's string held before is dropped, and this happens after everything else has
  // succeeded.
  markdown.clear();
  for (const auto& l : lines) markdown += l + "\n";
  return rec;
}

// Without a folder the current run folder is used, and both results are written beside the tables
// they came from.
int run(const std::optional<fs::path>& data_dir, std::ostream& console) {
  const fs::path dir = data_dir ? *data_dir : paths::run_dir();
  std::string markdown;
  // Built in full before anything is written, so an error while reading or counting leaves earlier
  // result files as they were.
  const Json record = build_evidence(dir, markdown);
  const fs::path json_path = dir / "match_stats_evidence.json";
  write_json_file(json_path, record);
  atomic_write(dir / "match_stats_evidence.md", markdown);
  console << "match-stats-evidence: " << json_path.string() << std::endl;
  return 0;
}

}  // namespace fmk::scripts::match_stats_evidence
