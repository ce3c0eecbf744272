#include "fm_kestry/adapters/fm27_import_matches.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_match_stats.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/diagnosis/team_season_stats.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

namespace ts = diagnosis::team_season_stats;

constexpr size_t kRowsPerChunk = 256;

Json col(const CompactTable& t, size_t row, std::string_view name) { return t.at(row, name).to_json(); }

std::vector<std::string> columns_of(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.end()};
}

template <size_t N>
std::vector<std::string> columns_of(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

void remove_product(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);  // a product not made this time must not stand beside the new ones
}

bool is_mens(const MatchFilesInput& in, const CellView& competition) {
  return in.mens_competitions->count(id_key(competition)) != 0;
}

// The cell at a column index looked up once before a row loop; a Null view when the column is absent.
CellView cell_or_null(const CompactTable& t, size_t r, int c) {
  return c < 0 ? CellView(&t, Cell::null()) : t.at(r, static_cast<size_t>(c));
}

// A copy of the men's rows of a table, with `extra` columns added when it lacks them.
CompactTable mens_rows(const MatchFilesInput& in, const CompactTable& table,
                       std::initializer_list<std::string_view> extra = {}) {
  std::vector<std::string> columns = table.columns();
  for (auto e : extra)
    if (table.column_index(e) < 0) columns.emplace_back(e);
  CompactTable out(columns);
  std::vector<Cell> cells(columns.size());
  const int competition_at = table.column_index("competition_id");
  for (size_t r = 0; r < table.size(); ++r) {
    if (in.mens_competitions->empty() || !is_mens(in, cell_or_null(table, r, competition_at))) continue;
    for (size_t c = 0; c < columns.size(); ++c)
      cells[c] = c < table.ncols() ? copy_cell(out, table.at(r, c)) : Cell::null();
    out.append_row(cells);
  }
  out.shrink_to_fit();
  return out;
}

std::string match_key4(const CellView& a, const CellView& b, const CellView& c, const CellView& d) {
  return text_of(a) + '\x1f' + text_of(b) + '\x1f' + text_of(c) + '\x1f' + text_of(d);
}

// Unscored fixtures take the score of the record that joined them; fixtures.csv keeps its own.
void fill_scores(CompactTable& fixtures, const CompactTable& stats_rows) {
  std::unordered_map<std::string, std::pair<Json, Json>> scores;
  const int rule_at = stats_rows.column_index("match_join_rule");
  for (size_t r = 0; r < stats_rows.size(); ++r) {
    CellView rule = cell_or_null(stats_rows, r, rule_at);
    if (rule.type() != CellType::Text) continue;
    if (rule.text() != "matched_unscored_fixture" && rule.text() != "matched_by_record_order") continue;
    scores[match_key4(stats_rows.at(r, "date"), stats_rows.at(r, "competition_id"), stats_rows.at(r, "home_team_id"),
                      stats_rows.at(r, "away_team_id"))] = {col(stats_rows, r, "home_goals"),
                                                            col(stats_rows, r, "away_goals")};
  }
  if (scores.empty()) return;
  const auto home = static_cast<size_t>(fixtures.column_index("home_goals"));
  const auto away = static_cast<size_t>(fixtures.column_index("away_goals"));
  for (size_t r = 0; r < fixtures.size(); ++r) {
    if (present(fixtures.at(r, home)) || present(fixtures.at(r, away))) continue;
    auto it = scores.find(match_key4(fixtures.at(r, "date"), fixtures.at(r, "competition_id"),
                                     fixtures.at(r, "home_team_id"), fixtures.at(r, "away_team_id")));
    if (it == scores.end()) continue;
    fixtures.set(r, home, fixtures.from_json(it->second.first));
    fixtures.set(r, away, fixtures.from_json(it->second.second));
  }
}

// Fixture competition id (as text) -> the installed name of its database id.
CompetitionNames fixture_competition_names(const MatchFilesInput& in) {
  CompetitionNames names;
  const CompactTable& comps = *in.competitions;
  for (size_t r = 0; r < comps.size(); ++r) {
    CellView id = first_present_cell(comps, r, {"competition_id", "uid", "id"});
    CellView db = first_present_cell(comps, r, {"database_id", "editor_database_id"});
    if (!present(id) || !present(db)) continue;
    auto it = in.competition_names->find(text_of(db));
    if (it != in.competition_names->end()) names[text_of(id)] = it->second;
  }
  return names;
}

std::string join_counts(const JoinCounts& counts) {
  std::string out;
  for (const auto& [name, n] : counts) {
    if (!out.empty()) out += ", ";
    out += name + "=" + std::to_string(n);
  }
  return out;
}

// team_match_stats.csv again, with each row's team reputation.
void add_reputation_columns(const fs::path& path, const std::unordered_map<std::string, Scalar>& reputations,
                            const std::string& reputation_status) {
  CompactTable rows = read_csv(path, CsvCells::TextAlways);
  std::vector<std::string> header = rows.columns();
  const int rep_at = rows.column_index("reputation");
  int status_at = rows.column_index("reputation_status");
  if (rep_at < 0) {
    header.emplace_back("reputation");
    if (status_at < 0) header.emplace_back("reputation_status");
  }
  const int team_at = rows.column_index("team_id");
  std::string out = "\xEF\xBB\xBF", cell;
  for (size_t c = 0; c < header.size(); ++c) {
    if (c) out += ',';
    append_csv_field(out, header[c]);
  }
  out += "\r\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    Json rep;
    if (team_at >= 0) {
      CellView team = rows.at(r, static_cast<size_t>(team_at));
      auto it = team.type() == CellType::Text ? reputations.find(std::string(team.text())) : reputations.end();
      if (it != reputations.end()) rep = it->second.json();
    }
    const Json status = rep.is_null() ? Json("unavailable") : Json(reputation_status);
    for (size_t c = 0; c < header.size(); ++c) {
      if (c) out += ',';
      cell.clear();
      if (header[c] == "reputation") append_cell_text(cell, rep);
      else if (header[c] == "reputation_status") append_cell_text(cell, status);
      else if (CellView v = rows.at(r, c); v.type() == CellType::Text) cell.assign(v.text());
      append_csv_field(out, cell);
    }
    out += "\r\n";
  }
  atomic_write(path, out);
}

// team_match_stats.csv written once with each row's team reputation: the same bytes as writing the
// guarded rows and adding the reputation columns to the file. The rows are made again a chunk at a
// time from the records (those the guard changed are taken from `guarded`, whose row k is row
// `touched[k]`), so the whole table is never held. `managed_rows` gets the file's text (header first)
// of the rows whose team is `managed_team`, which the team matches read back.
void write_stats_with_reputations(const TeamMatchStatsRows& source, const std::vector<size_t>& touched,
                                  const CompactTable& guarded, const fs::path& path,
                                  const std::unordered_map<std::string, Scalar>& reputations,
                                  const std::string& reputation_status, const std::string& managed_team,
                                  std::string& managed_rows) {
  const std::vector<std::string>& columns = team_match_stats_columns();
  std::vector<std::string> header = columns;
  const bool has_rep = std::find(header.begin(), header.end(), "reputation") != header.end();
  if (!has_rep) {
    header.emplace_back("reputation");
    if (std::find(header.begin(), header.end(), "reputation_status") == header.end())
      header.emplace_back("reputation_status");
  }
  enum : int { kReputation = -2, kStatus = -3 };
  // Where each written column sits in a table, looked up once per table.
  auto positions_in = [&](const CompactTable& t) {
    std::vector<int> index;
    for (const auto& c : header) {
      index.push_back(c == "reputation" ? kReputation : c == "reputation_status" ? kStatus : t.column_index(c));
    }
    return index;
  };
  const std::vector<int> part_index = positions_in(CompactTable(columns)), guarded_index = positions_in(guarded);
  const int part_team = CompactTable(columns).column_index("team_id"), guarded_team = guarded.column_index("team_id");
  const Json unavailable("unavailable"), found(reputation_status);
  StreamFile file(path);
  std::string out;
  append_csv_header(out, header);
  managed_rows = out;
  file.write(out);
  // The managed team's rows go to the chunk's side text.
  format_in_order(
      source.size(), kRowsPerChunk,
      [&](size_t from, size_t to, TextChunk& chunk) {
        CompactTable part(columns);
        part.reserve_rows(to - from);
        source.append(from, to, part);
        std::string& text = chunk.text;
        std::string team;
        CsvCellFields fields(header.size());
        auto next_touched = std::lower_bound(touched.begin(), touched.end(), from);
        for (size_t r = from; r < to; ++r) {
          const CompactTable* rows = &part;
          const std::vector<int>* index = &part_index;
          int team_at = part_team;
          size_t at = r - from;
          if (next_touched != touched.end() && *next_touched == r) {
            rows = &guarded;
            index = &guarded_index;
            team_at = guarded_team;
            at = static_cast<size_t>(next_touched - touched.begin());
            ++next_touched;
          }
          team.clear();
          if (team_at >= 0) append_cell_text(team, rows->at(at, static_cast<size_t>(team_at)));
          const auto it = reputations.find(team);
          const Json rep = it != reputations.end() ? it->second.json() : Json();
          const size_t start = text.size();
          for (size_t c = 0; c < header.size(); ++c) {
            if (c) text += ',';
            const int k = (*index)[c];
            if (k == kReputation) append_csv_value(text, rep);
            else if (k == kStatus) append_csv_value(text, rep.is_null() ? unavailable : found);
            else if (k >= 0) fields.append(text, c, *rows, at, static_cast<size_t>(k));
          }
          text += "\r\n";
          if (team == managed_team) chunk.side.append(text, start, std::string::npos);
        }
      },
      [&](TextChunk& chunk) {
        managed_rows += chunk.side;
        file.write(chunk.text);
      });
  file.commit();
}

}  // namespace

std::unordered_map<std::string, Scalar> team_reputations(const std::vector<ReputationSource>& rows) {
  struct Group {
    std::vector<const ReputationSource*> all, first_team;
  };
  std::unordered_map<std::string, Group> groups;
  for (const auto& r : rows) {
    if (r.team_id.is_null() || r.club_reputation.is_null()) continue;
    Group& g = groups[r.team_id.text()];
    g.all.push_back(&r);
    if (r.team_slot.text() == "0") g.first_team.push_back(&r);
  }
  std::unordered_map<std::string, Scalar> out;
  for (const auto& [team, g] : groups) {
    const auto& chosen = g.first_team.empty() ? g.all : g.first_team;
    const std::string first = chosen.front()->club_reputation.text();
    bool one = std::all_of(chosen.begin(), chosen.end(),
                           [&](const ReputationSource* r) { return r->club_reputation.text() == first; });
    if (one) out[team] = chosen.front()->club_reputation;
  }
  return out;
}

std::vector<Json> match_position_rows(const MatchFilesInput& in) {
  std::vector<Json> rows;
  if (in.managed_club_uid.is_null()) return rows;
  const CompactTable& players = *in.players;
  std::unordered_map<std::string, size_t> by_uid;  // the last record of a uid wins
  const int uid_at = players.column_index("uid"), club_at = players.column_index("club_uid");
  const std::string managed = in.managed_club_uid.key();
  // Only uids with a record at the managed club can pass the club test below: the world's other
  // players are not indexed.
  std::unordered_set<std::string> managed_uids;
  for (size_t r : *in.player_rows)
    if (id_key(cell_or_null(players, r, club_at)) == managed)
      managed_uids.insert(id_key(cell_or_null(players, r, uid_at)));
  for (size_t r : *in.player_rows) {
    std::string uid = id_key(cell_or_null(players, r, uid_at));
    if (managed_uids.count(uid)) by_uid[std::move(uid)] = r;
  }

  const CompactTable& pms = *in.player_match_stats;
  const int player_at = pms.column_index("player_uid"), competition_at = pms.column_index("competition_id");
  for (size_t r = 0; r < pms.size(); ++r) {
    auto it = by_uid.find(id_key(cell_or_null(pms, r, player_at)));
    if (it == by_uid.end()) continue;
    const size_t p = it->second;
    if (id_key(cell_or_null(players, p, club_at)) != managed) continue;
    if (!in.mens_competitions->empty() && !is_mens(in, cell_or_null(pms, r, competition_at))) continue;

    CellView position = pms.at(r, "position");
    Json mask = position.type() == CellType::Record ? position.get("raw").to_json() : Json();
    auto [match_position, position_status] = decode_match_position(mask, *in.position_bits);
    Json name = col(pms, r, "player_name");
    if (!truthy(name)) name = first_present_cell(players, p, {"full_name", "name"}).to_json();
    auto status = [&](std::initializer_list<std::string_view> keys) -> Json {
      CellView v = first_non_null(pms, r, keys);
      return v.is_null() ? Json("unconfirmed") : v.to_json();
    };

    Json row = Json::object();
    row["player_uid"] = col(pms, r, "player_uid");
    row["player_name"] = name;
    row["team_id"] = first_non_null(players, p, {"team_id", "team_uid"}).to_json();
    row["team_slot"] = col(players, p, "team_slot");
    row["date"] = col(pms, r, "date");
    row["competition_id"] = col(pms, r, "competition_id");
    row["opponent_team_id"] = col(pms, r, "opponent_team_id");
    row["has_stats"] = col(pms, r, "has_stats");
    row["raw_position_mask"] = mask;
    row["match_position"] = match_position;
    row["position_status"] = position_status;
    row["minutes"] = col(pms, r, "minutes");
    row["goals"] = col(pms, r, "goals");
    row["assists"] = col(pms, r, "assists");
    row["rating"] = col(pms, r, "rating");
    row["fouls_made"] = first_non_null(pms, r, {"fouls_made", "fouls"}).to_json();
    row["fouls_made_status"] = status({"fouls_made_status", "fouls_status"});
    row["yellow_cards"] = col(pms, r, "yellow_cards");
    row["yellow_cards_status"] = status({"yellow_cards_status"});
    row["red_cards"] = col(pms, r, "red_cards");
    row["red_cards_status"] = status({"red_cards_status"});
    row["left_at_minute"] =
        first_non_null(pms, r, {"left_at_minute", "substituted_off_minute", "sub_off_minute"}).to_json();
    row["came_on_at_minute"] =
        first_non_null(pms, r, {"came_on_at_minute", "substituted_on_minute", "sub_on_minute"}).to_json();
    rows.push_back(std::move(row));
  }
  return rows;
}

void write_match_files(const MatchFilesInput& in, ImportRecord& record) {
  std::ostream& out = *in.out;
  const fs::path dir = in.out_dir;
  auto product = [&](const char* name) { return dir / name; };

  // The raw match-statistics section is read and decoded on a thread from the start; a failure of
  // either comes out at its step (4-6).
  struct Section {
    bool present = false;
    CompactTable records;
    std::exception_ptr read_failed, decode_failed;
  };
  auto section_work = beside([&] {
    Section section;
    std::optional<std::string> bytes;
    try {
      if (in.read_section) bytes = in.read_section();
    } catch (...) {
      section.read_failed = std::current_exception();
      return section;
    }
    if (!bytes) return section;
    section.present = true;
    try {
      section.records = team_match_stats(*bytes);
    } catch (...) {
      section.decode_failed = std::current_exception();
    }
    return section;
  });

  // 1-2. The managed players' match rows.
  const std::vector<Json> player_matches = match_position_rows(in);
  diagnosis::write_rows_csv(product("match_positions.csv"), columns_of(MATCH_POSITION_ROW_COLUMNS), player_matches);
  record.wrote(product("match_positions.csv"));

  // 3. Men's fixtures, written before any score is filled in.
  CompactTable fixtures = mens_rows(in, *in.fixtures, {"home_goals", "away_goals"});
  {
    std::vector<std::string> header;
    if (fixtures.empty()) {
      header = columns_of({"date", "competition_id", "home_team_id", "away_team_id", "played"});
    } else {
      header = in.fixtures->columns();
      std::sort(header.begin(), header.end());
    }
    diagnosis::write_rows_csv(product("fixtures.csv"), header, fixtures);
    record.wrote(product("fixtures.csv"));
  }

  // Made once, by whichever file needs them first (the team season statistics are written on a thread).
  std::once_flag reputations_once;
  std::unordered_map<std::string, Scalar> reputations_made;
  auto team_reputations_now = [&]() -> const std::unordered_map<std::string, Scalar>& {
    std::call_once(reputations_once, [&] { reputations_made = team_reputations(in.reputation_rows()); });
    return reputations_made;
  };
  const std::string reputation_status = field_status_of(*in.fields, "club_reputation", "unconfirmed");
  const std::optional<int64_t> team_id = as_int(in.managed_team_id.json());
  std::string managed_stats_text;  // the managed team's rows of team_match_stats.csv

  // The inputs of the team season statistics (step 8), which only read the save's tables and the
  // fixtures' teams. Without developer evidence to read first, the statistics are built on a
  // thread beside the section's files and taken at step 8, where a failure of theirs comes out.
  CompactTable tables = mens_rows(in, *in.league_tables);
  IdMap<Scalar> primary;
  for (const auto& [team, identity] : *in.identities)
    if (identity.has_league() && identity.league_status != "ambiguous") primary.put(team, identity.league_id);
  const IdMap<Scalar> table_comps = _primary_table_competitions(RowSubset{&tables, nullptr},
                                                              RowSubset{&fixtures, nullptr}, primary);
  std::unordered_map<std::string, std::string> league_competitions;
  for (const auto& [team, comp] : table_comps) league_competitions[team.text()] = comp.text();
  std::unordered_map<std::string, Json> output_competitions;
  for (const auto& [team, comp] : primary) output_competitions[team.text()] = comp.json();
  VerifiedStandings verified;
  ts::Options season_options;
  season_options.field_statuses = in.fields;
  season_options.league_competitions = &league_competitions;
  season_options.output_competitions = &output_competitions;
  season_options.verified_table_fields = &verified;
  fs::path validation;
  bool evidence = false;
  if (!in.managed_team_id.is_null()) {
    validation = paths::work({"save-probe", "validation.json"}, paths::project_root());
    std::error_code ec;
    evidence = fs::is_regular_file(validation, ec);
  }
  // The team season statistics with each row's team reputation, written (step 8).
  auto write_season = [&](CompactTable season_rows) {
    const auto& reputations = team_reputations_now();
    const auto rep = static_cast<size_t>(season_rows.column_index("reputation"));
    const auto rep_status = static_cast<size_t>(season_rows.column_index("reputation_status"));
    const Cell unavailable = season_rows.text("unavailable"), found = season_rows.text(reputation_status);
    const int team_at = season_rows.column_index("team_id");
    for (size_t r = 0; r < season_rows.size(); ++r) {
      auto it = reputations.find(text_of(cell_or_null(season_rows, r, team_at)));
      const bool has = it != reputations.end();
      season_rows.set(r, rep, has ? season_rows.from_json(it->second.json()) : Cell::null());
      season_rows.set(r, rep_status, has ? found : unavailable);
    }
    ts::write_team_season_stats(season_rows, product("team_season_stats.csv"));
  };
  std::future<void> early_season;
  if (!evidence) {
    early_season = beside([&] {
      write_season(ts::build_team_season_stats(*in.player_season_stats, tables, season_options));
    });
  }

  // 4-6. The raw match-statistics section.
  // A damaged or oversized section stops the import with the save's name in the message.
  auto naming_the_save = [&](const Error& e) -> ValueError {
    return ValueError("match statistics of " + in.save_path.string() + ": " + e.what());
  };
  auto raise_naming_the_save = [&](const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      if (in.save_path.empty()) throw;
      throw naming_the_save(e);
    }
  };
  Section section = section_work.get();
  if (section.read_failed) raise_naming_the_save(section.read_failed);
  const bool have_section = section.present;
  if (have_section) {
    if (section.decode_failed) raise_naming_the_save(section.decode_failed);
    CompactTable records = std::move(section.records);
    // The team rows need nothing of the player rows: they are built and guarded beside them, which
    // would otherwise make them wait for the last part. Only their writing waits for the reputations.
    const CompetitionNames names = fixture_competition_names(in);
    const TeamMatchStatsRows stat_rows(records, fixtures, &names);
    // What every later step reads of the rows, for every row: the full rows are made again as the file
    // is written, and only those the guard changes are held whole.
    CompactTable values(team_match_value_columns());
    values.reserve_rows(stat_rows.size());
    stat_rows.append(0, stat_rows.size(), values);
    fill_scores(fixtures, values);
    const Json guard_config = diagnosis::load_match_stats_plausibility_config();
    record.read_config(paths::project_root() / "config" / "match_stats_plausibility.json");
    const std::vector<size_t> touched = diagnosis::rows_to_guard(values, &guard_config);
    CompactTable guarded(team_match_stats_table_columns());
    stat_rows.append(touched, guarded);
    guarded = diagnosis::guard_rows(std::move(guarded), &guard_config);
    std::unordered_set<std::string> guarded_keys;
    for (size_t r = 0; r < guarded.size(); ++r) {
      CellView status = guarded.at(r, "record_status");
      if (status.type() == CellType::Text && status.text() == "implausible")
        guarded_keys.insert(text_of(guarded.at(r, "_record_key")));
    }
    // The position rows only read the records and the rows' identities, which the guard leaves alone:
    // they are written on a thread from here on, while the statistics wait for the reputations.
    auto positions_written = beside([&] {
      return write_team_match_positions(records, values, guarded_keys, product("team_match_positions.csv"));
    });
    // A failure of the reputations comes out at its own step.
    try {
      team_reputations_now();
    } catch (...) {
    }
    // With the reputation columns of step 9 already.
    try {
      write_stats_with_reputations(stat_rows, touched, guarded, product("team_match_stats.csv"), team_reputations_now(),
                                   reputation_status, team_id ? std::to_string(*team_id) : std::string(),
                                   managed_stats_text);
    } catch (...) {
      positions_written.wait();
      throw;
    }
    record.wrote(product("team_match_stats.csv"));
    TeamMatchPositions positions = positions_written.get();
    record.wrote(product("team_match_positions.csv"));
    const size_t record_count = records.size(), stats_rows = stat_rows.size();
    // The biggest tables of the import left: the files still to come reuse what they held, rather than
    // have it given back to the system and faulted in afresh.
    records.clear();
    values.clear();

    Json meta = Json::object();
    meta["decoded_records"] = record_count;
    meta["team_stats_rows"] = stats_rows;
    meta["rows"] = positions.row_count;
    meta["guarded_records_excluded"] = positions.guarded_records_excluded;
    write_json_product(record, product("team_match_positions_meta.json"), meta);

    out << "match_stats_cfg records: " << record_count << "; team rows: " << stats_rows
        << "; fixture joins: " << join_counts(stat_rows.join_counts()) << "\n";
    out << "team_match_positions rows: " << positions.row_count
        << "; guarded records excluded: " << positions.guarded_records_excluded << "\n";
  } else {
    std::vector<std::string> header;
    for (auto name : diagnosis::TEAM_STATS) header.emplace_back(name);
    for (auto name : diagnosis::TEAM_STATS) header.push_back(std::string(name) + "_status");
    diagnosis::write_rows_csv(product("team_match_stats.csv"), header, std::vector<Json>{});
    record.wrote(product("team_match_stats.csv"));
    write_team_match_positions(CompactTable(columns_of(MATCH_POSITION_COLUMNS)), product("team_match_positions.csv"));
    record.wrote(product("team_match_positions.csv"));
    remove_product(product("team_match_positions_meta.json"));
  }

  // 7. League positions of the men's league tables.
  std::vector<Json> positions;
  for (size_t r = 0; r < tables.size(); ++r) {
    CellView entries = tables.at(r, "rows");
    if (entries.type() != CellType::List) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      CellView e = entries.at(i);
      Json row = Json::object();
      row["competition_id"] = col(tables, r, "competition_id");
      row["team_id"] = e.get("team_id").to_json();
      row["position"] = first_non_null(e, {"position", "league_position", "rank"}).to_json();
      positions.push_back(std::move(row));
    }
  }
  diagnosis::write_rows_csv(product("league_positions.csv"), columns_of({"competition_id", "team_id", "position"}),
                            positions);
  record.wrote(product("league_positions.csv"));

  // 8. Team season statistics.
  if (early_season.valid()) {
    if (!in.managed_team_id.is_null()) record.read_config(validation, false);
  } else if (!in.managed_team_id.is_null()) {
    if (evidence) {
      record.read_config(validation);
      Json report = load_json_file(validation);
      // Developer evidence counts only for the save it was made from.
      if (jstr(report, "save_sha256") == in.save_sha256)
        verified = _verified_standings_fields(report, RowSubset{&tables, nullptr}, in.managed_team_id);
    } else {
      record.read_config(validation, false);
    }
  }
  if (early_season.valid()) early_season.get();
  else write_season(ts::build_team_season_stats(*in.player_season_stats, tables, season_options));
  record.wrote(product("team_season_stats.csv"));

  // 9. Reputation columns of team_match_stats.csv (written with them when there was a section).
  if (!have_section) add_reputation_columns(product("team_match_stats.csv"), team_reputations_now(), reputation_status);

  // 10. The managed first team's played matches.
  if (!team_id) {
    remove_product(product("team_matches.csv"));
    return;
  }
  diagnosis::NaturalPositions natural;
  {
    std::unordered_set<std::string> needed;
    for (const auto& row : player_matches) needed.insert(value_text(row["player_uid"]));
    const CompactTable& players = *in.players;
    const int uid_at = players.column_index("uid"), natural_at = players.column_index("natural_positions");
    for (size_t r : *in.player_rows) {
      std::string uid = text_of(cell_or_null(players, r, uid_at));
      if (!needed.count(uid)) continue;
      natural[uid] = normalize_position_codes(cell_or_null(players, r, natural_at).to_json());
    }
  }
  diagnosis::TeamMatchesInput tm;
  tm.managed_team_id = *team_id;
  tm.player_match_rows = player_matches;
  // The managed team's rows as the file gives them back; no other row of the file is read.
  const CompactTable managed_stats = parse_csv(managed_stats_text, CsvCells::TextAlways);
  managed_stats_text.clear();
  if (have_section) tm.stats_rows = managed_stats;
  else tm.stats_rows = product("team_match_stats.csv");
  tm.league_position_rows = std::move(positions);
  tm.natural_positions = &natural;
  tm.team_slot = 0;
  tm.game_date = in.game_date;
  std::vector<Json> matches = diagnosis::build_team_matches(fixtures, tm);
  // Also read when there was no section: the import cache must know of it.
  record.read_config(paths::project_root() / "config" / "match_stats_plausibility.json");
  const Json guard_config = diagnosis::load_match_stats_plausibility_config();
  matches = diagnosis::guard_rows(matches, &guard_config, true);
  diagnosis::write_rows_csv(product("team_matches.csv"), diagnosis::team_match_columns(), matches);
  record.wrote(product("team_matches.csv"));
}

}  // namespace fmk::adapters
