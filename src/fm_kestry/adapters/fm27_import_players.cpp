#include "fm_kestry/adapters/fm27_import_players.hpp"

#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_competition_rows.hpp"
#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_import_squad.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"

namespace fmk::adapters {

namespace {

// Cells of a row table in a list of columns that may repeat names or name columns the table lacks;
// `fixed` gives the value of a column the rows leave empty.
class RowColumns {
 public:
  RowColumns(const CompactTable& rows, const std::vector<std::string>& columns) : rows_(rows) {
    for (const auto& c : columns) index_.push_back(rows.column_index(c));
  }
  CellView at(size_t row, size_t col) const {
    return index_[col] < 0 ? CellView() : rows_.at(row, static_cast<size_t>(index_[col]));
  }

 private:
  const CompactTable& rows_;
  std::vector<int> index_;
};

// Rows of `rows` in `columns` (names may repeat), the ability statuses the configuration's.
void write_rows(StreamFile& file, const CompactTable& rows, const std::vector<std::string>& columns,
                const Json& config, int64_t* count = nullptr) {
  const Json* fields = jfind(config, "fields");
  const Json empty = Json::object();
  const Json ca = field_status_of(fields ? *fields : empty, "ca");
  const Json potential = field_status_of(fields ? *fields : empty, "potential");
  const RowColumns cells(rows, columns);
  // The ability statuses are the configuration's, whatever the row holds: their text is fixed.
  std::vector<const std::string*> fixed(columns.size(), nullptr);
  std::string ca_text, potential_text;
  append_csv_value(ca_text, ca);
  append_csv_value(potential_text, potential);
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == "ca_status") fixed[c] = &ca_text;
    else if (columns[c] == "potential_status") fixed[c] = &potential_text;
  }
  // Rows [from, to) appended to `text`; with a file, the text goes to it a megabyte at a time.
  auto format = [&](size_t from, size_t to, std::string& text, StreamFile* to_file) {
    std::string cell;
    for (size_t r = from; r < to; ++r) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c) text += ',';
        if (fixed[c]) {
          text += *fixed[c];
          continue;
        }
        const CellView v = cells.at(r, c);
        if (v.is_null()) continue;
        cell.clear();
        append_cell_text(cell, v);
        append_csv_field(text, cell);
      }
      text += "\r\n";
      if (to_file && text.size() > (1u << 20)) to_file->write(text);
    }
  };
  std::string out;
  append_csv_header(out, columns);
  // The second half of the rows is made into text on a thread while the first is written.
  const size_t mid = rows.size() / 2;
  std::string second;
  auto later = std::async(std::launch::async, [&] { format(mid, rows.size(), second, nullptr); });
  format(0, mid, out, &file);
  file.write(out);
  later.get();
  file.write(second);
  if (count) *count = static_cast<int64_t>(rows.size());
}

}  // namespace

PlayerFiles write_player_files(const PlayerFilesInput& in, ImportRecord& record) {
  const Json& info = *in.container;
  PlayerFiles files;

  // 11. imported.csv rows (minutes floor) and the diagnosis rows (no floor).
  PlayerRowOptions options;
  options.scope = in.scope;
  options.kind = in.kind;
  options.min_minutes = static_cast<double>(in.min_minutes);
  options.gender = "men";
  options.field_config = in.config;
  options.league_by_team = in.identities;
  options.competition_names = in.competition_names;
  options.require_competition_gender = true;
  // The competition rows, the diagnosis rows and the pool's text only read the tables: they are made
  // on other threads while the imported rows are built, and taken at their place in the step order,
  // where a failure of theirs comes out as before.
  struct CompetitionWork {
    CompactTable rows;
    std::vector<size_t> kept;  // men's players in men's competitions
    CompactTable aggregated;
    std::exception_ptr aggregate_failed;
  };
  // The uids of the men's players, for the competition rows.
  std::future<std::unordered_set<std::string>> mens_future = std::async(std::launch::async, [&] {
    std::unordered_set<std::string> mens_players;
    for (size_t r : *in.player_rows)
      if (membership_gender(*in.players, r, *in.club_index) == "men")
        mens_players.insert(id_key(in.players->at(r, "uid")));
    return mens_players;
  });
  auto competition_work = std::async(std::launch::async, [&] {
    CompetitionWork w;
    w.rows = _player_competition_rows(*in.tables, *in.config, *in.identities);
    const std::unordered_set<std::string> mens_players = mens_future.get();
    for (size_t r = 0; r < w.rows.size(); ++r)
      if (mens_players.count(id_key(w.rows.at(r, "player_id"))) &&
          in.mens_competitions->count(id_key(w.rows.at(r, "competition_id"))))
        w.kept.push_back(r);
    try {
      w.aggregated = _aggregate_player_competition_rows(RowSubset{&w.rows, &w.kept});
    } catch (...) {
      w.aggregate_failed = std::current_exception();
    }
    return w;
  });
  const PlayerRowIndex index = player_row_index(*in.tables, in.kind);
  options.index = &index;
  const std::vector<std::string> diagnosis_header = diagnosis_columns(_verified_attributes(*in.config));
  PlayerRowOptions diagnosis_options = options;
  diagnosis_options.min_minutes = 0;
  diagnosis_options.columns = unique_columns(diagnosis_header);
  auto diagnosis_rows = std::async(std::launch::async, [&] {
    return rows_from_tables(*in.tables, info, diagnosis_options).rows;
  });
  int64_t pool_rows = 0;
  auto pool_text = std::async(std::launch::async, [&] {
    return _player_pool_text(*in.tables, info, in.scope, in.kind, in.config, in.identities, in.competition_names,
                             &index, pool_rows);
  });
  PlayerRows imported = rows_from_tables(*in.tables, info, options);
  files.imported = std::move(imported.rows);
  files.registry = imported.field_status;
  files.verified_attributes = imported.verified_attributes;
  CompactTable diagnosis = diagnosis_rows.get();

  // 12.
  const fs::path pool = in.out_dir / "players_pool.csv";
  atomic_write(pool, pool_text.get());
  record.wrote(pool);

  // 13. Competition rows of men's players in men's competitions; the league-season overlay; the
  // aggregation (made beside the steps above).
  CompetitionWork competition = competition_work.get();
  // The statistics' text is made beside the overlay and the diagnosis write.
  std::future<std::string> competition_text;
  if (!competition.aggregate_failed) {
    competition_text = std::async(std::launch::async,
                                  [&] { return player_competition_stats_text(competition.aggregated); });
  }
  apply_league_season_overlay(diagnosis, RowSubset{&competition.rows, &competition.kept});
  if (competition.aggregate_failed) std::rethrow_exception(competition.aggregate_failed);
  competition.rows.clear();
  if (in.after_competition_rows) in.after_competition_rows();

  // 14.
  {
    const fs::path path = in.out_dir / "diagnosis_players.csv";
    StreamFile file(path);
    write_rows(file, diagnosis, diagnosis_header, *in.config);
    file.commit();
    record.wrote(path);
  }
  {
    const fs::path path = in.out_dir / "player_competition_stats.csv";
    atomic_write(path, competition_text.get());
    competition.aggregated.clear();
    record.wrote(path);
  }
  files.reputation_rows.reserve(diagnosis.size());
  for (size_t r = 0; r < diagnosis.size(); ++r)
    files.reputation_rows.push_back({Scalar::of(diagnosis.at(r, "team_id")), Scalar::of(diagnosis.at(r, "team_slot")),
                                     Scalar::of(diagnosis.at(r, "club_reputation"))});
  return files;
}

int64_t write_imported_rows(StreamFile& file, const PlayerFiles& files, const Json& config) {
  int64_t count = 0;
  write_rows(file, files.imported, imported_csv_columns(files.verified_attributes), config, &count);
  return count;
}

}  // namespace fmk::adapters
