#include "fm_kestry/adapters/fm27_import_players.hpp"

#include <exception>
#include <atomic>
#include <future>
#include <mutex>
#include <malloc.h>
#include <optional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_competition_rows.hpp"
#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_import_squad.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"

namespace fmk::adapters {

namespace {

// Players whose rows are made, turned into text and written as one part: the rows of a part are
// never all held at once, and the parts are made on several threads.
constexpr size_t kPlayersPerPart = 2048;

// The text of row tables in a list of columns that may repeat names or name columns a table lacks;
// the ability statuses are the configuration's, whatever the row holds.
class RowText {
 public:
  RowText(std::vector<std::string> columns, const Json& config) : columns_(std::move(columns)) {
    const Json* fields = jfind(config, "fields");
    const Json empty = Json::object();
    append_csv_value(ca_text_, field_status_of(fields ? *fields : empty, "ca"));
    append_csv_value(potential_text_, field_status_of(fields ? *fields : empty, "potential"));
    for (const auto& c : columns_)
      fixed_.push_back(c == "ca_status" ? &ca_text_ : c == "potential_status" ? &potential_text_ : nullptr);
  }

  std::string header() const {
    std::string out;
    append_csv_header(out, columns_);
    return out;
  }

  void append(std::string& text, const CompactTable& rows) const {
    std::vector<int> index;
    for (const auto& c : columns_) index.push_back(rows.column_index(c));
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < columns_.size(); ++c) {
        if (c) text += ',';
        if (fixed_[c]) text += *fixed_[c];
        else if (index[c] >= 0) append_csv_cell(text, rows.at(r, static_cast<size_t>(index[c])));
      }
      text += "\r\n";
    }
  }

 private:
  std::vector<std::string> columns_;
  std::string ca_text_, potential_text_;
  std::vector<const std::string*> fixed_;
};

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
  // Every file here only reads the tables: the files are made side by side and taken in step order,
  // where a failure of theirs comes out as before.
  struct CompetitionWork {
    CompactTable rows;
    std::vector<size_t> kept;  // men's players in men's competitions
    CompactTable aggregated;
    std::exception_ptr aggregate_failed;
  } competition;
  // The uids of the men's players, for the competition rows.
  std::future<std::unordered_set<std::string>> mens_future = std::async(std::launch::async, [&] {
    std::unordered_set<std::string> mens_players;
    for (size_t r : *in.player_rows)
      if (membership_gender(*in.players, r, *in.club_index) == "men")
        mens_players.insert(id_key(in.players->at(r, "uid")));
    return mens_players;
  });
  // The competition rows, which the diagnosis rows wait for, then their aggregation.
  std::promise<void> competition_rows;
  std::shared_future<void> competition_rows_made = competition_rows.get_future().share();
  auto competition_work = std::async(std::launch::async, [&] {
    try {
      competition.rows = _player_competition_rows(*in.tables, *in.config, *in.identities);
      const std::unordered_set<std::string> mens_players = mens_future.get();
      for (size_t r = 0; r < competition.rows.size(); ++r)
        if (mens_players.count(id_key(competition.rows.at(r, "player_id"))) &&
            in.mens_competitions->count(id_key(competition.rows.at(r, "competition_id"))))
          competition.kept.push_back(r);
    } catch (...) {
      competition_rows.set_exception(std::current_exception());
      throw;
    }
    competition_rows.set_value();
    try {
      competition.aggregated = _aggregate_player_competition_rows(RowSubset{&competition.rows, &competition.kept});
    } catch (...) {
      competition.aggregate_failed = std::current_exception();
    }
  });
  const PlayerRowIndex index = player_row_index(*in.tables, in.kind);
  options.index = &index;
  const size_t players = index.order.size();

  // The registry and verified attributes are the same for every part; a part with an installed league
  // name gives the upgraded registry.
  std::shared_ptr<const Json> base_registry;
  {
    const PlayerRowIndex none = player_row_index_part(index, 0, 0);
    PlayerRowOptions o = options;
    o.index = &none;
    PlayerRows empty = rows_from_tables(*in.tables, info, o);
    base_registry = empty.field_status;
    files.verified_attributes = empty.verified_attributes;
  }
  std::mutex registry_mutex;
  std::shared_ptr<const Json> verified_registry;

  // The rows of the players [from, to) of the index.
  auto part_rows = [&](const PlayerRowOptions& base, size_t from, size_t to) {
    const PlayerRowIndex part = player_row_index_part(index, from, to);
    PlayerRowOptions o = base;
    o.index = &part;
    return rows_from_tables(*in.tables, info, o);
  };

  // imported.csv's rows go to their file as they are made; it is committed by the caller.
  const RowText imported_text(imported_csv_columns(files.verified_attributes), *in.config);
  auto imported_rows = std::async(std::launch::async, [&] {
    std::string header = imported_text.header();
    in.imported_file->write(header);
    std::atomic<int64_t> count = 0;
    format_in_order(
        players, kPlayersPerPart,
        [&](size_t from, size_t to, TextChunk& chunk) {
          PlayerRows rows = part_rows(options, from, to);
          if (rows.league_names_verified) {
            std::lock_guard lock(registry_mutex);
            if (!verified_registry) verified_registry = rows.field_status;
          }
          count += static_cast<int64_t>(rows.rows.size());
          imported_text.append(chunk.text, rows.rows);
        },
        [&](TextChunk& chunk) { in.imported_file->write(chunk.text); });
    std::lock_guard lock(registry_mutex);
    return ImportedRows{count.load(), verified_registry ? verified_registry : base_registry};
  });

  // The pool is written as it is made.
  const fs::path pool = in.out_dir / "players_pool.csv";
  StreamFile pool_file(pool);
  auto pool_written = std::async(std::launch::async, [&] {
    _take_player_pool(*in.tables, info, in.scope, in.kind, in.config, in.identities, in.competition_names, &index,
                      [&](std::string& text) { pool_file.write(text); });
  });

  // The diagnosis rows (no floor) with their league-season overlay, written as they are made, and the
  // team reputations they carry.
  const std::vector<std::string> diagnosis_header = diagnosis_columns(_verified_attributes(*in.config));
  PlayerRowOptions diagnosis_options = options;
  diagnosis_options.min_minutes = 0;
  diagnosis_options.columns = unique_columns(diagnosis_header);
  const fs::path diagnosis_path = in.out_dir / "diagnosis_players.csv";
  StreamFile diagnosis_file(diagnosis_path);
  auto diagnosis_written = std::async(std::launch::async, [&] {
    const RowText text(diagnosis_header, *in.config);
    std::string header = text.header();
    diagnosis_file.write(header);
    competition_rows_made.get();
    const LeagueSeasonOverlay overlay(RowSubset{&competition.rows, &competition.kept});
    std::vector<std::vector<ReputationSource>> reputations((players + kPlayersPerPart - 1) / kPlayersPerPart);
    format_in_order(
        players, kPlayersPerPart,
        [&](size_t from, size_t to, TextChunk& chunk) {
          CompactTable rows = part_rows(diagnosis_options, from, to).rows;
          overlay.apply(rows);
          auto& part_reputations = reputations[from / kPlayersPerPart];
          part_reputations.reserve(rows.size());
          for (size_t r = 0; r < rows.size(); ++r)
            part_reputations.push_back({Scalar::of(rows.at(r, "team_id")), Scalar::of(rows.at(r, "team_slot")),
                                        Scalar::of(rows.at(r, "club_reputation"))});
          text.append(chunk.text, rows);
        },
        [&](TextChunk& chunk) { diagnosis_file.write(chunk.text); });
    std::vector<ReputationSource> all;
    for (auto& part : reputations) all.insert(all.end(), part.begin(), part.end());
    return all;
  });

  // 12.
  pool_written.get();
  pool_file.commit();
  record.wrote(pool);

  // 13. Competition rows of men's players in men's competitions; the league-season overlay; the
  // aggregation (made beside the steps above).
  competition_work.get();
  // The statistics are written beside the diagnosis file.
  const fs::path competition_path = in.out_dir / "player_competition_stats.csv";
  std::optional<StreamFile> competition_file;
  std::future<void> competition_written;
  if (!competition.aggregate_failed) {
    competition_file.emplace(competition_path);
    competition_written = std::async(std::launch::async, [&] {
      take_player_competition_stats(competition.aggregated, [&](std::string& text) { competition_file->write(text); });
    });
  }
  std::vector<ReputationSource> reputations = diagnosis_written.get();
  if (competition.aggregate_failed) std::rethrow_exception(competition.aggregate_failed);
  competition.rows.clear();
  if (in.reputation_rows) in.reputation_rows->set_value(std::move(reputations));
  if (in.after_competition_rows) in.after_competition_rows();

  // 14.
  diagnosis_file.commit();
  record.wrote(diagnosis_path);
  competition_written.get();
  competition_file->commit();
  competition.aggregated.clear();
  record.wrote(competition_path);

  // What the imported rows' job holds ends with this call; its result or failure is taken at its step.
  imported_rows.wait();
  files.imported_rows = std::move(imported_rows);
  return files;
}

}  // namespace fmk::adapters
