#include "fm_kestry/adapters/fm27_import_players.hpp"

#include <algorithm>
#include <exception>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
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
constexpr size_t kPlayersPerPart = 512;

// Where each cell of the rows written lies in its text, so that a second text of the same rows copies
// the cells both have rather than format them again. A part's texts stay far below 4 GiB.
struct CellSpans {
  struct Row {
    const std::string* text = nullptr;  // none: the row was not written
    size_t first = 0;                   // its first cell in `cells`
  };
  std::vector<Row> rows;                                // by table row
  std::vector<std::pair<uint32_t, uint32_t>> cells;     // begin and end in the row's text
  void reset(size_t table_rows) {
    rows.assign(table_rows, Row{});
    cells.clear();
  }
};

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

  // Rows written by `earlier` give this text the cells of the columns both have, except those in
  // `rewritten`: a table change between the two texts touches only those.
  void share_cells_of(const RowText& earlier, const std::function<bool(std::string_view)>& rewritten) {
    shared_.assign(columns_.size(), -1);
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (rewritten(columns_[c])) continue;
      const auto it = std::find(earlier.columns_.begin(), earlier.columns_.end(), columns_[c]);
      if (it != earlier.columns_.end()) shared_[c] = static_cast<int>(it - earlier.columns_.begin());
    }
  }

  std::string header() const {
    std::string out;
    append_csv_header(out, columns_);
    return out;
  }

  // Appends the rows `keep` lets through; returns how many. With `spans`, records where each cell
  // went; with `from`, copies the shared cells of the rows it holds.
  int64_t append(std::string& text, const CompactTable& rows, const std::function<bool(size_t)>& keep,
                 CellSpans* spans = nullptr, const CellSpans* from = nullptr) const {
    const std::vector<int> index = column_indexes(rows);
    reserve_spans(spans, rows);
    int64_t count = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!keep(r)) continue;
      ++count;
      append_row(text, rows, index, r, spans, from);
    }
    return count;
  }

  // The same into two texts at once: a row both take is made once and copied. Returns how many rows
  // `text` got.
  int64_t append_twice(std::string& text, const std::function<bool(size_t)>& keep, std::string& second,
                       const std::function<bool(size_t)>& keep_second, const CompactTable& rows,
                       CellSpans* spans = nullptr, const CellSpans* from = nullptr) const {
    const std::vector<int> index = column_indexes(rows);
    reserve_spans(spans, rows);
    int64_t count = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      const bool first = keep(r);
      if (!keep_second(r)) {
        if (first) append_row(text, rows, index, r, spans, from);
      } else {
        const size_t start = second.size();
        append_row(second, rows, index, r, spans, from);
        if (first) text.append(second, start);
      }
      count += first;
    }
    return count;
  }

 private:
  // Room for a cell of every row at once: the spans of a part would otherwise regrow a dozen times.
  void reserve_spans(CellSpans* spans, const CompactTable& rows) const {
    if (spans) spans->cells.reserve(spans->cells.size() + rows.size() * columns_.size());
  }

  std::vector<int> column_indexes(const CompactTable& rows) const {
    std::vector<int> index;
    for (const auto& c : columns_) index.push_back(rows.column_index(c));
    return index;
  }

  void append_row(std::string& text, const CompactTable& rows, const std::vector<int>& index, size_t r,
                  CellSpans* spans, const CellSpans* from) const {
    const CellSpans::Row* written =
        from && !shared_.empty() && r < from->rows.size() && from->rows[r].text ? &from->rows[r] : nullptr;
    const size_t first = spans ? spans->cells.size() : 0;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (c) text += ',';
      const size_t begin = text.size();
      if (written && shared_[c] >= 0) {
        const auto [from_begin, from_end] = from->cells[written->first + static_cast<size_t>(shared_[c])];
        const size_t n = from_end - from_begin;
        // The earlier text may be this one, which growing moves: the room is made before the source is
        // taken, and appending writes each byte once where resizing first cleared them.
        if (text.capacity() - text.size() < n) text.reserve(std::max(text.size() + n, 2 * text.capacity()));
        text.append(written->text->data() + from_begin, n);
      } else if (fixed_[c]) {
        text += *fixed_[c];
      } else if (index[c] >= 0) {
        append_csv_cell(text, rows.at(r, static_cast<size_t>(index[c])));
      }
      if (spans) spans->cells.emplace_back(static_cast<uint32_t>(begin), static_cast<uint32_t>(text.size()));
    }
    text += "\r\n";
    if (spans) spans->rows[r] = {&text, first};
  }

  std::vector<std::string> columns_;
  std::string ca_text_, potential_text_;
  std::vector<const std::string*> fixed_;
  std::vector<int> shared_;  // by column: its place among the earlier text's columns, or -1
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
  const PlayerRegistries registries = player_registries(*in.config);
  options.registries = &registries;
  // Every file here only reads the tables: the files are made side by side and taken in step order,
  // where a failure of theirs comes out as before.
  struct CompetitionWork {
    CompactTable rows;
    std::vector<size_t> kept;  // men's players in men's competitions
    std::optional<LeagueSeasonOverlay> overlay;  // of the kept rows, for the diagnosis rows
  } competition;
  // The competition rows, which the diagnosis rows wait for, then their aggregation, made part by
  // part as it is written.
  const fs::path competition_path = in.out_dir / "player_competition_stats.csv";
  StreamFile competition_file(competition_path);
  std::exception_ptr aggregate_failed;
  std::promise<void> competition_rows;
  std::shared_future<void> competition_rows_made = competition_rows.get_future().share();
  // The player rows below wait for these rows: without a thread to make them beside, they are made first.
  auto competition_work = beside_or_now([&] {
    try {
      competition.rows = _player_competition_rows(*in.tables, *in.config, *in.identities);
      const CompactTable& rows = competition.rows;
      const int player_col = rows.column_index("player_id"), competition_col = rows.column_index("competition_id");
      // Whether a player of the rows is a man: only the players the rows name are asked, far fewer
      // than the players.
      IdKeyMap<bool> mens_players;
      mens_players.reserve(rows.size());
      for (size_t r = 0; r < rows.size(); ++r) mens_players.try_emplace(rows.at_or_null(r, player_col), nullptr, false);
      const int uid = in.players->column_index("uid");
      for (size_t r : *in.player_rows) {
        bool* man = mens_players.find(uid < 0 ? CellView() : in.players->at(r, static_cast<size_t>(uid)));
        if (man && !*man && membership_gender(*in.players, r, *in.club_index) == "men") *man = true;
      }
      for (size_t r = 0; r < rows.size(); ++r)
        if (*mens_players.find(rows.at_or_null(r, player_col)) &&
            in.mens_competitions->count(id_key(rows.at_or_null(r, competition_col))))
          competition.kept.push_back(r);
      competition.overlay.emplace(RowSubset{&competition.rows, &competition.kept});
    } catch (...) {
      competition_rows.set_exception(std::current_exception());
      throw;
    }
    competition_rows.set_value();
    try {
      take_aggregated_competition_stats(RowSubset{&competition.rows, &competition.kept},
                                        [&](std::string& text) { competition_file.write(text); });
    } catch (...) {
      aggregate_failed = std::current_exception();
    }
  });
  const PlayerRowIndex index = in.row_index ? in.row_index->get() : player_row_index(*in.tables, in.kind);
  options.index = &index;
  const PlayerRowClubs clubs = player_row_clubs(in.tables->rows("clubs"), *in.identities);
  options.clubs = &clubs;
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

  // Each part's rows are made once for the three files: every men's player of the scope gets a row
  // in the columns of all three, marked with the tests each file's admission asks for.
  const std::vector<std::string> imported_columns = imported_csv_columns(files.verified_attributes);
  const std::vector<std::string> diagnosis_header = diagnosis_columns(files.verified_attributes);
  std::vector<std::string> all_columns = imported_columns;
  all_columns.insert(all_columns.end(), POOL_COLUMNS.begin(), POOL_COLUMNS.end());
  all_columns.insert(all_columns.end(), files.verified_attributes.begin(), files.verified_attributes.end());
  all_columns.insert(all_columns.end(), diagnosis_header.begin(), diagnosis_header.end());
  options.columns = unique_columns(all_columns);
  // The pool is the only file of the players without minutes, and it holds no export field (unless
  // a verified attribute shares one's name): theirs are not read.
  {
    const std::vector<std::string> pool = pool_columns(files.verified_attributes);
    if (std::none_of(PLAYER_EXPORT_FIELDS.begin(), PLAYER_EXPORT_FIELDS.end(), [&](std::string_view f) {
          return std::find(pool.begin(), pool.end(), f) != pool.end();
        }))
      options.export_marks = kMenCompetition | kWithMinutes;
  }
  auto all_of = [](const std::vector<uint8_t>& marks, uint8_t wanted) {
    return [&marks, wanted](size_t r) { return (marks[r] & wanted) == wanted; };
  };
  const uint8_t imported_marks = kMenCompetition | kWithMinutes | kAboveFloor;
  const uint8_t diagnosis_marks = kMenCompetition | kWithMinutes | kAboveZero;
  // Without the floor, imported.csv admits the diagnosis rows' players.
  const uint8_t unfloored_marks = diagnosis_marks;
  // The pool's rows are written first, and give imported.csv's rows the cells both files have; a
  // diagnosis row takes those of its imported.csv row, but for the league-season columns, which the
  // overlay applied in between writes.
  const RowText pool_text(pool_header(files.verified_attributes), *in.config);
  RowText imported_text(imported_columns, *in.config);
  imported_text.share_cells_of(pool_text, [](std::string_view) { return false; });
  RowText diagnosis_text(diagnosis_header, *in.config);
  const std::vector<std::string> overlaid = league_season_columns();
  diagnosis_text.share_cells_of(imported_text, [&overlaid](std::string_view c) {
    return std::find(overlaid.begin(), overlaid.end(), c) != overlaid.end();
  });

  // A file's failure stops only that file, and comes out at that file's step as before.
  struct FileState {
    std::exception_ptr failed;
    std::mutex mutex;
    void fail() {
      std::lock_guard lock(mutex);
      if (!failed) failed = std::current_exception();
    }
    bool ok() {
      std::lock_guard lock(mutex);
      return !failed;
    }
  } imported_state, diagnosis_state;
  const fs::path pool = in.out_dir / "players_pool.csv";
  StreamFile pool_file(pool);
  const fs::path diagnosis_path = in.out_dir / "diagnosis_players.csv";
  StreamFile diagnosis_file(diagnosis_path);
  const size_t parts = (players + kPlayersPerPart - 1) / kPlayersPerPart;
  // A part's side text holds its imported.csv rows, then from here on its diagnosis rows: the chunks'
  // buffers are used again from part to part, where a text of its own would be grown afresh each time.
  std::vector<size_t> diagnosis_from(parts);
  std::vector<std::string> unfloored(in.unfloored_file ? parts : 0);
  std::vector<std::vector<ReputationSource>> reputations(parts);
  std::atomic<int64_t> imported_count = 0;
  std::mutex registry_mutex;
  std::shared_ptr<const Json> verified_registry;
  std::promise<ImportedRows> imported_result;
  files.imported_rows = imported_result.get_future();

  auto rows_written = beside([&] {
    // The rows without the floor are packed as the archive keeps them, frames made beside the rows.
    std::optional<PackedText> unfloored_packed;
    if (in.unfloored_file)
      unfloored_packed.emplace([file = in.unfloored_file](std::string_view frame) { file->write(frame); },
                               in.unfloored_packing);
    try {
      std::string header = imported_text.header();
      if (unfloored_packed) unfloored_packed->text(header);
      in.imported_file->write(header);
    } catch (...) {
      imported_state.fail();
    }
    try {
      std::string header = diagnosis_text.header();
      diagnosis_file.write(header);
    } catch (...) {
      diagnosis_state.fail();
    }
    std::string pool_head = rows_csv_text(CompactTable(pool_columns(files.verified_attributes)),
                                          pool_header(files.verified_attributes));
    pool_file.write(pool_head);
    size_t taken = 0;
    // A part's rows are made in the row block of an earlier part's table, which a fresh table would
    // take from fresh memory for each part; the tables go back here when their part is done.
    std::mutex tables_mutex;
    std::vector<CompactTable> spare_tables;
    format_in_order(
        players, kPlayersPerPart,
        [&](size_t from, size_t to, TextChunk& chunk) {
          const PlayerRowIndex part = player_row_index_part(index, from, to);
          std::vector<uint8_t> marks;
          PlayerRowOptions o = options;
          o.index = &part;
          o.marks = &marks;
          CompactTable spare;
          {
            std::lock_guard lock(tables_mutex);
            if (!spare_tables.empty()) {
              spare = std::move(spare_tables.back());
              spare_tables.pop_back();
            }
          }
          o.reuse = &spare;
          PlayerRows rows = rows_from_tables(*in.tables, info, o);
          struct GiveBack {
            std::mutex& mutex;
            std::vector<CompactTable>& to;
            CompactTable& table;
            ~GiveBack() {
              std::lock_guard lock(mutex);
              to.push_back(std::move(table));
            }
          } give_back{tables_mutex, spare_tables, rows.rows};
          CellSpans pooled, spans;  // where the pool's and imported.csv's cells went, for the texts after them
          pooled.reset(rows.rows.size());
          pool_text.append(chunk.text, rows.rows, pool_admits(rows.rows, files.verified_attributes), &pooled);
          const size_t k = from / kPlayersPerPart;
          if (imported_state.ok()) {
            try {
              bool verified = false;
              for (size_t r = 0; r < rows.rows.size(); ++r)
                if ((marks[r] & (imported_marks | kVerifiedLeagueName)) == (imported_marks | kVerifiedLeagueName))
                  verified = true;
              if (verified) {
                std::lock_guard lock(registry_mutex);
                if (!verified_registry) verified_registry = rows.field_status;
              }
              spans.reset(rows.rows.size());
              if (in.unfloored_file) {
                imported_count += imported_text.append_twice(chunk.side, all_of(marks, imported_marks), unfloored[k],
                                                             all_of(marks, unfloored_marks), rows.rows, &spans, &pooled);
              } else {
                imported_count +=
                    imported_text.append(chunk.side, rows.rows, all_of(marks, imported_marks), &spans, &pooled);
              }
            } catch (...) {
              imported_state.fail();
            }
          }
          diagnosis_from[k] = chunk.side.size();
          if (!diagnosis_state.ok()) return;
          try {
            // A failure of the competition rows comes out at their own step.
            competition_rows_made.get();
          } catch (...) {
            return;
          }
          try {
            CompactTable& t = rows.rows;
            competition.overlay->apply(t);
            const auto keep = all_of(marks, diagnosis_marks);
            auto& part_reputations = reputations[k];
            const int team_col = t.column_index("team_id"), slot_col = t.column_index("team_slot"),
                      reputation_col = t.column_index("club_reputation");
            for (size_t r = 0; r < t.size(); ++r)
              if (keep(r))
                part_reputations.push_back({Scalar::of(t.at_or_null(r, team_col)), Scalar::of(t.at_or_null(r, slot_col)),
                                            Scalar::of(t.at_or_null(r, reputation_col))});
            diagnosis_text.append(chunk.side, t, keep, nullptr, &spans);
          } catch (...) {
            diagnosis_state.fail();
          }
        },
        [&](TextChunk& chunk) {
          pool_file.write(chunk.text);
          const std::string_view side = chunk.side;
          const size_t part = taken++;
          const size_t split = diagnosis_from[part];
          if (imported_state.ok()) {
            try {
              if (unfloored_packed) {
                unfloored_packed->text(unfloored[part]);
                std::string().swap(unfloored[part]);
              }
              in.imported_file->write(side.substr(0, split));
            } catch (...) {
              imported_state.fail();
            }
          }
          if (diagnosis_state.ok()) {
            try {
              diagnosis_file.write(side.substr(split));
            } catch (...) {
              diagnosis_state.fail();
            }
          }
        });
    if (unfloored_packed && imported_state.ok()) {
      try {
        unfloored_packed->finish();
      } catch (...) {
        imported_state.fail();
      }
    }
  });
  // imported.csv's rows end with the shared job; their result or failure is taken at their step.
  auto settle_imported = [&](std::exception_ptr rows_failed) {
    std::lock_guard lock(imported_state.mutex);
    if (rows_failed || imported_state.failed) {
      imported_result.set_exception(rows_failed ? rows_failed : imported_state.failed);
      return;
    }
    std::lock_guard registry_lock(registry_mutex);
    imported_result.set_value(ImportedRows{imported_count.load(), verified_registry ? verified_registry : base_registry});
  };

  // 12.
  try {
    rows_written.get();
  } catch (...) {
    settle_imported(std::current_exception());
    throw;
  }
  settle_imported(nullptr);
  pool_file.commit();
  record.wrote(pool);

  // 13. Competition rows of men's players in men's competitions; the league-season overlay; the
  // aggregation (made beside the steps above). The match files get the diagnosis rows' reputations
  // as soon as those are whole.
  bool rows_made = true;
  try {
    competition_rows_made.get();
  } catch (...) {
    rows_made = false;
  }
  if (rows_made && !diagnosis_state.failed && in.reputation_rows) {
    std::vector<ReputationSource> all_reputations;
    for (auto& part : reputations) all_reputations.insert(all_reputations.end(), part.begin(), part.end());
    in.reputation_rows->set_value(std::move(all_reputations));
  }
  competition_work.get();
  if (diagnosis_state.failed) std::rethrow_exception(diagnosis_state.failed);
  if (aggregate_failed) std::rethrow_exception(aggregate_failed);
  competition.rows.clear();
  if (in.after_competition_rows) in.after_competition_rows();

  // 14.
  diagnosis_file.commit();
  record.wrote(diagnosis_path);
  competition_file.commit();
  record.wrote(competition_path);

  return files;
}

}  // namespace fmk::adapters
