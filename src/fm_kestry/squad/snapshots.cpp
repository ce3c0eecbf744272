#include "fm_kestry/squad/snapshots.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"

namespace fmk::squad {

namespace {

constexpr std::string_view kBomLine = "\xEF\xBB\xBF\r\n";
constexpr const char* kLegacyDate = "2027-01-13";
constexpr const char* kLegacyTarget = "_superseded/2027-01-13_v02";
constexpr const char* kMissingMetadata = "Required career metadata unavailable (date, human manager, or managed club).";

// A file that exists but cannot be read is named: the archive reads on as if it were absent.
std::optional<Json> try_load(const fs::path& path) {
  try {
    return load_json_file(path);
  } catch (const FileNotFoundError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    if (shortage_of(e) != Shortage::None) throw;  // the computer's, not a damaged file: said as it is
    report_damaged_input(path.string(), e.what());
    return std::nullopt;
  }
}

// A file that exists must be a readable record; the archive never replaces what it cannot read.
std::optional<Json> load_guarded(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::optional<Json> j = try_load(path);
  if (!j || !j->is_object())
    throw RuntimeError("Cannot read " + path.string() + "; it is left as it is. Repair or move it, then run again.");
  return j;
}

// A career index whose snapshot list is no list of records is refused like an unreadable one: merging
// into it would drop its entries.
std::optional<Json> load_guarded_manifest(const fs::path& path) {
  std::optional<Json> j = load_guarded(path);
  if (!j) return j;
  const Json* snaps = jfind(*j, "snapshots");
  bool ok = !j->contains("snapshots") || (snaps && snaps->is_array());
  if (snaps && snaps->is_array())
    for (const Json& s : *snaps) ok = ok && s.is_object();
  if (!ok)
    throw RuntimeError("Cannot read " + path.string() + " (\"snapshots\" is not a list of records); it is left as it is. "
                       "Repair or move it, then run again.");
  return j;
}

std::string date10(const Json& v) {
  const std::string s = v.is_string() ? v.get<std::string>() : std::string();
  return s.substr(0, std::min<size_t>(10, s.size()));
}

std::vector<fs::path> list_saves(const fs::path& games_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(games_dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const fs::path& p = e.path();
    if (p.extension() == ".fm") files.push_back(p);
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

// Every manifest.json under the root, in path order.
std::vector<fs::path> all_manifests(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "manifest.json" && it->is_regular_file(ec)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

const Json* legacy_entry(const Json& manifest) {
  const Json* snaps = jfind(manifest, "snapshots");
  if (!snaps || !snaps->is_array()) return nullptr;
  for (const Json& s : *snaps) {
    const std::string file = jstr_or(s, "file", "");
    if (jstr_or(s, "ingame_date", "").rfind(kLegacyDate, 0) == 0 && file.find("(v02).fm") != std::string::npos)
      return &s;
  }
  return nullptr;
}

Json file_entry(const FileIdentity& id, const char* status) {
  return Json{{"size", id.size}, {"mtime_ns", id.mtime_ns}, {"status", status}};
}

Json rebuild_inventory(const std::vector<fs::path>& saves, const fs::path& root) {
  std::set<std::string> known;
  for (const fs::path& m : all_manifests(root)) {
    const std::optional<Json> j = try_load(m);
    if (!j || !j->is_object()) continue;
    for (const char* key : {"snapshots", "excluded"}) {
      const Json* list = jfind(*j, key);
      if (!list || !list->is_array()) continue;
      for (const Json& e : *list)
        if (auto f = jstr(e, "file")) known.insert(*f);
    }
  }
  Json files = Json::object();
  for (const fs::path& p : saves) {
    const std::string name = p.filename().string();
    if (!known.count(name)) continue;
    if (auto id = file_identity(p)) files[name] = file_entry(*id, "known");
  }
  return files;
}

struct CareerMeta {
  std::optional<std::string> club_uid_text;
  Json club_uid;
  std::string club, manager, game_date;
  Json build, save_uid;
};

const CompactTable* ok_rows(const adapters::SaveReport& report, std::string_view name) {
  const adapters::TableResult* t = report.table(name);
  if (!t || t->status != "ok" || !t->all_rows) return nullptr;
  return t->all_rows.get();
}

std::string cell_text(const CellView& v) {
  if (v.type() == CellType::Text) return std::string(v.text());
  if (v.is_null()) return {};
  return value_text(v.to_json());
}

CareerMeta career_meta(const adapters::SaveReport& report) {
  CareerMeta m;
  const CompactTable* managed = ok_rows(report, "managed_clubs");
  if (managed && !managed->empty()) {
    m.club_uid = managed->at(0, "club_uid").to_json();
    m.club_uid_text = id_text(m.club_uid);
  }
  if (m.club_uid_text) {
    if (const CompactTable* clubs = ok_rows(report, "clubs")) {
      for (size_t r = 0; r < clubs->size(); ++r) {
        if (id_text(clubs->at(r, "uid").to_json()) != m.club_uid_text) continue;
        m.club = cell_text(clubs->at(r, "full_name"));
        if (m.club.empty()) m.club = cell_text(clubs->at(r, "name"));
        break;
      }
    }
  }
  if (m.club.empty() && managed && !managed->empty()) m.club = cell_text(managed->at(0, "club_name"));
  if (managed) {
    std::optional<std::string> staff_uid;
    for (size_t r = 0; r < managed->size() && m.manager.empty(); ++r) {
      m.manager = cell_text(managed->at(r, "manager_name"));
      if (!staff_uid) staff_uid = id_text(managed->at(r, "manager_staff_uid").to_json());
    }
    if (m.manager.empty() && staff_uid) {
      if (const CompactTable* staff = ok_rows(report, "staff")) {
        for (size_t r = 0; r < staff->size(); ++r) {
          if (id_text(staff->at(r, "uid").to_json()) != staff_uid) continue;
          m.manager = cell_text(staff->at(r, "full_name"));
          if (m.manager.empty()) m.manager = cell_text(staff->at(r, "name"));
          break;
        }
      }
    }
  }
  const Json container = report.container ? *report.container : Json::object();
  m.game_date = jstr_or(container, "game_date", "");
  m.build = jget(container, "build");
  m.save_uid = jget(container, "save_uid");
  if (m.save_uid.is_null() || (m.save_uid.is_string() && m.save_uid.get<std::string>().empty()))
    m.save_uid = jget(container, "uid");
  return m;
}

std::string error_reason(const std::exception& e) {
  if (auto* r = dynamic_cast<const adapters::ReaderError*>(&e)) return r->reader_type() + ": " + r->text();
  if (auto* f = dynamic_cast<const Error*>(&e)) return std::string(f->type_name()) + ": " + f->text();
  return std::string("RuntimeError: ") + e.what();
}

int64_t config_days(const Json& cfg, const char* key) {
  if (auto v = jint(cfg, key)) return *v;
  throw ValueError("squad_snapshots.json " + std::string(key) + " is required (a whole number of days)");
}

struct ModeConfig {
  int64_t projection_max_gap_days = 0, measured_min_span_days = 0;
};

ModeConfig mode_config() {
  const Json cfg = load_json_file(paths::project_root() / "config" / "squad_snapshots.json");
  return {config_days(cfg, "projection_max_gap_days"), config_days(cfg, "measured_min_span_days")};
}

// Days between consecutive snapshots whose two dates are valid.
Json gaps_days(const Json& snapshots) {
  Json gaps = Json::array();
  for (size_t i = 1; i < snapshots.size(); ++i) {
    auto a = parse_iso_date(date10(jget(snapshots[i - 1], "ingame_date")));
    auto b = parse_iso_date(date10(jget(snapshots[i], "ingame_date")));
    if (a && b) gaps.push_back(b->days() - a->days());
  }
  return gaps;
}

std::string development_mode(const Json& snapshots, const Json& gaps, const ModeConfig& cfg) {
  if (snapshots.size() < 2) return "projection";
  if (!gaps.empty() && std::all_of(gaps.begin(), gaps.end(), [&](const Json& g) {
        return g.get<int64_t>() < cfg.projection_max_gap_days;
      }))
    return "projection";
  auto first = parse_iso_date(date10(jget(snapshots.front(), "ingame_date")));
  auto last = parse_iso_date(date10(jget(snapshots.back(), "ingame_date")));
  if (first && last && last->days() - first->days() >= cfg.measured_min_span_days) return "measured";
  return "short";
}

Json empty_checks() {
  return Json{{"id_stability", Json::array()},
              {"development_blocked", false},
              {"season_boundaries", Json::array()},
              {"coverage_drift", Json::array()}};
}

constexpr std::string_view kCompressed = ".zst";

// A compressed table file made a frame at a time, put in place by commit().
class PackedFile {
 public:
  explicit PackedFile(const fs::path& file, const Packing& packing = kArchivePacking)
      : file_(file), packed_([this](std::string_view frame) { file_.write(frame); }, packing) {}

  void frame(std::string_view packed) { packed_.frame(packed); }
  // Text in any pieces: packed a frame's worth at a time.
  void text(std::string_view bytes) { packed_.text(bytes); }
  void commit() {
    packed_.finish();
    file_.commit();
  }

 private:
  AtomicFile file_;
  PackedText packed_;
};

int64_t table_count(const adapters::SaveReport& report, std::string_view name) {
  const CompactTable* rows = ok_rows(report, name);
  return rows ? static_cast<int64_t>(rows->size()) : 0;
}

Json table_statuses_full(const adapters::SaveReport& report) {
  Json out = Json::object();
  for (const auto& [name, t] : report.tables) {
    out[name] = Json{{"status", t.status.empty() ? "unavailable" : t.status},
                     {"reason", t.exception_message ? Json(*t.exception_message) : Json()},
                     {"row_count", t.row_count ? Json(*t.row_count) : Json()}};
  }
  return out;
}

struct ArchiveResult {
  std::string status;  // imported, unchanged
  Json counts = Json::object();
};

// ---- slices: what the archive's readers need of a date folder's big tables, cut once when it is written

constexpr const char* kSlices = "slices";
constexpr const char* kClubSlice = "club";
constexpr const char* kValueSlice = "values";
constexpr const char* kSliceIndex = "index.json";

// The columns the recruitment lens's season review compares.
const std::vector<std::string> kValuePlayerColumns{"uid", "player_uid", "full_name", "name", "age",
                                                   "club_uid", "club_name", "transfer_value"};
const std::vector<std::string> kValueSeasonColumns{"player_uid", "kind", "minutes"};

// Calls `record` with every record of a CSV text (byte-order mark dropped, line end cut off); a line
// feed inside quotes belongs to its record.
void for_each_record(std::string_view text, const std::function<void(std::string_view)>& record) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto emit = [&](size_t start, size_t end) {
    std::string_view rec = text.substr(start, end - start);
    if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
    record(rec);
  };
  size_t start = 0;
  bool quoted = false;
  for (size_t from = 0; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, '\n', text.size() - from);
    const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    if (std::count(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(end), '"') % 2)
      quoted = !quoted;
    from = end + 1;
    if (!hit || quoted) continue;
    emit(start, end);
    start = from;
  }
  if (start < text.size()) emit(start, text.size());
}

// The fields of a record as written (quotes kept), into `out`, those after column `last` left out.
// Inside quotes only the next quote matters, so a long quoted field is passed over a quote at a time.
void raw_fields(std::string_view rec, std::vector<std::string_view>& out, size_t last = SIZE_MAX) {
  out.clear();
  const char* p = rec.data();
  const char* const end = p + rec.size();
  const char* start = p;
  while (p < end) {
    const char c = *p++;
    if (c == ',') {
      out.emplace_back(start, static_cast<size_t>(p - 1 - start));
      if (out.size() > last) return;
      start = p;
    } else if (c == '"') {
      const void* close = std::memchr(p, '"', static_cast<size_t>(end - p));
      p = close ? static_cast<const char*>(close) + 1 : end;
    }
  }
  out.emplace_back(start, static_cast<size_t>(end - start));
}

// A field's text as the readers compare it: the quotes of a quoted field removed.
std::string_view field_text(std::string_view f) {
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
  return f;
}

std::string field_value(std::string_view f) {
  if (f.size() < 2 || f.front() != '"') return std::string(f);
  std::string out;
  for (size_t i = 1; i + 1 < f.size(); ++i) {
    out.push_back(f[i]);
    if (f[i] == '"' && f[i + 1] == '"') ++i;
  }
  return out;
}

// The fields of the record being cut, as written (quotes kept): split from its text, or, when its table
// is at hand, made again from its row's cells as the table's text was made, so that the long fields the
// cut never looks at are not passed over.
class RecordFields {
 public:
  // The fields up to column `last` (the last one the cut looks at).
  void of_text(std::string_view rec, size_t last = SIZE_MAX) {
    table_ = nullptr;
    raw_fields(rec, split_, last);
  }
  void of_row(const CompactTable& table, size_t row) {
    table_ = &table;
    row_ = row;
    made_.resize(table.ncols());
  }
  // The field at column `i`, when the record has one.
  std::optional<std::string_view> at(int i) {
    if (i < 0) return std::nullopt;
    const size_t c = static_cast<size_t>(i);
    if (!table_) return c < split_.size() ? std::optional<std::string_view>(split_[c]) : std::nullopt;
    if (c >= made_.size()) return std::nullopt;
    made_[c].clear();
    append_csv_cell(made_[c], table_->at(row_, c));
    return made_[c];
  }

 private:
  const CompactTable* table_ = nullptr;
  size_t row_ = 0;
  std::vector<std::string_view> split_;
  std::vector<std::string> made_;
};

// A slice's text is packed as it is made, so that it never stands whole in a buffer regrown as it fills;
// its frames are kept until it is written (a slice that is not written leaves no file).
class Slice {
 public:
  void reset(const Packing& packing) {
    packed_.reset();
    frames_.clear();
    packed_ = std::make_unique<PackedText>([this](std::string_view frame) { frames_.append(frame); }, packing);
    packed_->text("\xEF\xBB\xBF");
  }
  void add(std::string_view rec) {
    packed_->text(rec);
    packed_->text("\r\n");
  }
  // The fields of a record at `keep`, in that order, as a record.
  void add(RecordFields& fields, const std::vector<int>& keep) {
    line_.clear();
    for (size_t k = 0; k < keep.size(); ++k) {
      if (k) line_.push_back(',');
      if (const auto f = fields.at(keep[k])) line_.append(*f);
    }
    line_.append("\r\n");
    packed_->text(line_);
  }
  void write(const fs::path& folder, const std::string& name) {
    packed_->finish();
    AtomicFile out(folder / (name + std::string(kCompressed)));
    out.write(frames_);
    out.commit();
  }

 private:
  std::unique_ptr<PackedText> packed_;
  std::string frames_;
  std::string line_;
};

int column_of(const std::vector<std::string_view>& header, std::string_view name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (field_value(header[i]) == name) return static_cast<int>(i);
  return -1;
}

// Cuts the slices as the date folder's tables are written, in the archive's table order: the managed
// club's rows (players of the club, on its teams or lent by it; their season rows; the clubs whose
// teams they play for; the league seasons of the teams of those season rows) and the review's columns
// of every player and season row. A table is given as it is made, whole records a run at a time.
class Slicer {
 public:
  Slicer(const adapters::SaveReport& report, const fs::path& folder) : folder_(folder / kSlices) {
    if (const CompactTable* managed = ok_rows(report, "managed_clubs"); managed && !managed->empty())
      club_ = id_text(managed->at(0, "club_uid").to_json());
    clubs_ = ok_rows(report, "clubs");
    if (!club_ || !clubs_) return;
    for (size_t r = 0; r < clubs_->size(); ++r) {
      if (id_text(clubs_->at(r, "uid").to_json()) != club_) continue;
      const Json teams = clubs_->at(r, "teams").to_json();
      if (teams.is_array())
        for (const Json& t : teams)
          for (const char* key : {"team_id", "uid", "id"})
            if (auto id = id_text(jget(t, key))) teams_.insert(*id);
      break;
    }
  }

  // The next table; its records follow through records(), then done(). `rows`, when given, are the
  // rows the records were written from, in order.
  void start(std::string_view name, const CompactTable* rows = nullptr) {
    table_ = name;
    rows_ = rows;
    header_ = true;
    row_ = 0;
    mine_.reset(kArchivePacking);
    values_.reset(kRowsPacking);
  }

  void records(std::string_view text) {
    for_each_record(text, [&](std::string_view rec) {
      if (header_) {
        header(rec);
        header_ = false;
        return;
      }
      if (table_ == "players") player(rec);
      else if (table_ == "clubs") club(rec);
      else if (table_ == "player_season_stats") season(rec);
      else if (table_ == "team_season_stats") team_season(rec);
      ++row_;
    });
  }

  void done() {
    const bool values = table_ == "players" || table_ == "player_season_stats";
    const bool mine = club_ && (values || table_ == "clubs" || table_ == "team_season_stats");
    const std::string file = table_ + ".csv";
    if (mine) mine_.write(folder_ / kClubSlice, file);
    if (values) values_.write(folder_ / kValueSlice, file);
  }

  void finish() {
    Json index{{"club_uid", club_ ? Json(*club_) : Json()},
               {"team_ids", Json(std::vector<std::string>(teams_.begin(), teams_.end()))},
               {"slices", club_ ? Json::array({kClubSlice, kValueSlice}) : Json::array({kValueSlice})}};
    write_json_file(folder_ / kSliceIndex, index);
  }

 private:
  // The record's fields, from its row when the table is at hand (a row of one empty field is written
  // otherwise than its cell).
  RecordFields& fields(std::string_view rec) {
    if (rows_ && row_ < rows_->size() && rows_->ncols() > 1) fields_.of_row(*rows_, row_);
    else fields_.of_text(rec, last_);
    return fields_;
  }

  void header(std::string_view rec) {
    std::vector<std::string_view> f;
    raw_fields(rec, f);
    mine_.add(rec);
    at_.clear();
    keep_.clear();
    uid_ = -1;
    if (table_ == "players") {
      for (const char* c : {"club_uid", "team_club_uid", "loan_parent_club_uid"}) at_.push_back(column_of(f, c));
      uid_ = column_of(f, "uid");
      for (const std::string& c : kValuePlayerColumns)
        if (int i = column_of(f, c); i >= 0) keep_.push_back(i);
    } else if (table_ == "player_season_stats") {
      uid_ = column_of(f, "player_uid");
      at_.push_back(column_of(f, "club_uid"));
      for (const std::string& c : kValueSeasonColumns)
        if (int i = column_of(f, c); i >= 0) keep_.push_back(i);
    }
    team_ = column_of(f, "team_id");
    int last = std::max(uid_, team_);
    for (int i : at_) last = std::max(last, i);
    for (int i : keep_) last = std::max(last, i);
    last_ = static_cast<size_t>(std::max(last, 0));
    fields_.of_text(rec);
    values_.add(fields_, keep_);
  }

  void player(std::string_view rec) {
    RecordFields& f = fields(rec);
    values_.add(f, keep_);
    if (!club_) return;
    const auto team = f.at(team_);
    bool ours = team && teams_.count(std::string(field_text(*team)));
    for (int i : at_)
      if (const auto v = f.at(i)) ours = ours || field_text(*v) == *club_;
    if (!ours) return;
    mine_.add(rec);
    if (const auto uid = f.at(uid_)) {
      uids_.insert(std::string(field_text(*uid)));
      uids_.insert(field_value(*uid));
    }
    if (team) player_teams_.insert(field_value(*team));
  }

  // Every clubs row one of whose teams a player of the slice is on: the owner of each team stays known.
  void club(std::string_view rec) {
    if (!club_ || !clubs_ || row_ >= clubs_->size()) return;
    const Json teams = clubs_->at(row_, "teams").to_json();
    if (!teams.is_array()) return;
    for (const Json& t : teams)
      if (auto id = id_text(jget(t, "team_id")); id && player_teams_.count(*id)) {
        mine_.add(rec);
        return;
      }
  }

  void season(std::string_view rec) {
    RecordFields& f = fields(rec);
    values_.add(f, keep_);
    const auto player = f.at(uid_);
    if (!club_ || !player) return;
    // Rows at the club too: one who plays for another club now has his minutes for us on them, which
    // the next snapshot's readers pair with his own.
    bool ours = uids_.count(std::string(field_text(*player))) > 0;
    for (int i : at_)
      if (const auto v = f.at(i)) ours = ours || field_text(*v) == *club_;
    if (!ours) return;
    mine_.add(rec);
    if (const auto team = f.at(team_)) {
      season_teams_.insert(std::string(field_text(*team)));
      season_teams_.insert(field_value(*team));
    }
  }

  void team_season(std::string_view rec) {
    if (!club_) return;
    if (const auto team = fields(rec).at(team_); team && season_teams_.count(std::string(field_text(*team))))
      mine_.add(rec);
  }

  fs::path folder_;
  const CompactTable* clubs_ = nullptr;
  std::optional<std::string> club_;
  std::set<std::string> teams_, uids_, player_teams_, season_teams_;
  // The table being cut.
  std::string table_;
  const CompactTable* rows_ = nullptr;
  bool header_ = true;
  size_t row_ = 0;
  Slice mine_, values_;
  std::vector<int> at_, keep_;
  int uid_ = -1, team_ = -1;
  size_t last_ = 0;  // the last column looked at
  RecordFields fields_;  // of the record being cut
};

// Archives a derived table of an import, a block at a time, handing `seen` its text; none when the
// import left no such file.
void archive_derived(const fs::path& file, const fs::path& into, const std::string& name,
                     const std::function<void(std::string_view)>& seen = {},
                     const Packing& packing = kArchivePacking) {
  if (!fs::is_regular_file(file)) return;
  PackedFile out(into / (name + std::string(kCompressed)), packing);
  read_archived_blocks(file, [&](std::string_view block) {
    if (seen) seen(block);
    out.text(block);
  });
  out.commit();
}

std::optional<uint64_t> recorded_size(std::string_view packed);
void check_recorded_size(const fs::path& file, std::string_view packed, uint64_t cap);

// The import's rows as the import packed them: its frames are kept as they are once each is seen to
// record its size within a table's limit; frames that do not are unpacked and packed again.
void archive_packed_rows(const fs::path& file, const fs::path& into, const std::string& name) {
  if (!fs::is_regular_file(file)) return;
  const std::string packed = read_file(file, ReadKind::Table);
  check_recorded_size(file, packed, read_cap(ReadKind::Table));
  if (!recorded_size(packed)) {
    archive_derived(file, into, name, {}, kRowsPacking);
    return;
  }
  AtomicFile out(into / (name + std::string(kCompressed)));
  out.write(packed);
  out.commit();
}

// The league seasons of the import, archived and cut: a plain CSV file, read in one block, so the slicer
// gets whole records.
void archive_team_seasons(const fs::path& file, const fs::path& into, Slicer& slicer) {
  slicer.start("team_season_stats");
  archive_derived(file, into, "team_season_stats.csv", [&](std::string_view block) { slicer.records(block); });
  slicer.done();
}

// Copies the two derived tables of an import run over the report already read.
std::optional<std::string> derived_import(const fs::path& save, const adapters::SaveReport& report,
                                          const fs::path& into, Slicer& slicer) {
  const fs::path tmp = into.parent_path() / (into.filename().string() + ".import");
  std::error_code ec;
  fs::remove_all(tmp, ec);
  std::optional<std::string> error;
  try {
    adapters::ImportOptions io;
    io.min_minutes = 0;
    io.gender = "all";
    io.reader = [&report](const fs::path&) { return report; };
    std::ostringstream quiet;
    io.out = &quiet;
    adapters::import_save(save, tmp / "imported.csv", io);
  } catch (const std::exception& e) {
    error = error_reason(e);
  }
  archive_derived(tmp / "imported.csv", into, "imported_players.csv", {}, kRowsPacking);
  archive_team_seasons(tmp / "team_season_stats.csv", into, slicer);
  fs::remove_all(tmp, ec);
  return error;
}

// A date folder is built beside its final place and renamed in, so a reader never sees half of one;
// a folder without snapshot.json is what an interrupted older write left and is rebuilt.
ArchiveResult archive_snapshot(const fs::path& dest, const fs::path& save, const std::string& sha,
                               const adapters::SaveReport& report, const std::optional<fs::path>& shared,
                               const std::optional<std::string>& shared_error) {
  std::error_code ec;
  if (fs::is_directory(dest)) {
    const fs::path record_path = dest / "snapshot.json";
    if (fs::exists(record_path)) {
      const Json record = load_json_file(record_path);  // an unreadable record is an error
      if (jstr(record, "sha256") == sha) {
        const Json* counts = jfind(record, "counts");
        return {"unchanged", counts ? *counts : Json::object()};
      }
      throw RuntimeError("Immutable snapshot already exists with different content: " + dest.string());
    }
    fs::remove_all(dest);
  }
  const fs::path part = dest.parent_path() / ("." + dest.filename().string() + ".partial");
  fs::remove_all(part, ec);
  fs::create_directories(part);
  Json counts = Json::object();
  Slicer slicer(report, part);
  for (std::string_view name : TABLES) {
    slicer.start(name, ok_rows(report, name));
    write_archived_rows(part, std::string(name) + ".csv", ok_rows(report, name),
                        [&](std::string_view text) { slicer.records(text); });
    slicer.done();
    counts[std::string(name)] = table_count(report, name);
  }
  // An import made for this archive that failed is not tried again: it would fail alike.
  std::optional<std::string> import_error = shared_error;
  if (shared) {
    archive_packed_rows(*shared / kSharedRows, part, "imported_players.csv");
    archive_team_seasons(*shared / kSharedSeasons, part, slicer);
  } else if (!shared_error) {
    import_error = derived_import(save, report, part, slicer);
  }
  slicer.finish();
  const Json statuses = table_statuses_full(report);
  write_json_file(part / "tables_status.json", statuses);
  write_json_file(part / "snapshot.json", Json{{"sha256", sha},
                                               {"counts", counts},
                                               {"derived_import_error", import_error ? Json(*import_error) : Json()},
                                               {"table_statuses", statuses}});
  fs::rename(part, dest);
  return {"imported", counts};
}

void legacy_migration(const fs::path& career_dir) {
  const fs::path manifest_path = career_dir / "manifest.json";
  if (!fs::is_regular_file(manifest_path) || !fs::is_directory(career_dir / kLegacyDate)) return;
  std::optional<Json> manifest = try_load(manifest_path);
  if (!manifest || !manifest->is_object()) return;
  const Json* entry = legacy_entry(*manifest);
  if (!entry) return;
  const fs::path target = career_dir / kLegacyTarget;
  if (fs::exists(target)) throw RuntimeError("Migration destination already exists: " + target.string());
  fs::create_directories(target.parent_path());
  fs::rename(career_dir / kLegacyDate, target);
  const Json record{{"source_file", jget(*entry, "file")},
                    {"sha256", jget(*entry, "sha256")},
                    {"reason", "working save is authoritative"},
                    {"moved_to", kLegacyTarget}};
  Json& migrations = (*manifest)["migrations"];
  if (!migrations.is_array()) migrations = Json::array();
  if (std::find(migrations.begin(), migrations.end(), record) == migrations.end()) migrations.push_back(record);
  Json kept = Json::array();
  for (const Json& s : (*manifest)["snapshots"])
    if (&s != entry) kept.push_back(s);
  (*manifest)["snapshots"] = std::move(kept);
  write_json_file(manifest_path, *manifest);
}

}  // namespace

fs::path snapshots_root() { return paths::work({"snapshots"}); }

void write_archived_table(const fs::path& folder, const std::string& name, std::string_view csv,
                          const Packing& packing) {
  PackedFile out(folder / (name + std::string(kCompressed)), packing);
  out.text(csv);
  out.commit();
}

void write_archived_rows(const fs::path& folder, const std::string& name, const CompactTable* rows,
                         const std::function<void(std::string_view)>& seen) {
  PackedFile out(folder / (name + std::string(kCompressed)));
  if (!rows || rows->empty()) {
    if (seen) seen(kBomLine);
    out.text(kBomLine);
    out.commit();
    return;
  }
  // Rows a chunk by the size of the first rows' text.
  std::string sample;
  const size_t sampled = std::min<size_t>(rows->size(), 64);
  append_csv_rows(sample, *rows, 1, 1 + sampled);
  const size_t per_chunk = sample.empty() ? rows->size() : std::max<size_t>(1, kPackFrameBytes * sampled / sample.size());
  format_in_order(
      rows->size(), per_chunk,
      [&](size_t from, size_t to, TextChunk& chunk) {
        // Room for a chunk somewhat longer than the sample promised: a regrown buffer copies its text
        // and touches fresh pages.
        reserve_large(chunk.text, kPackFrameBytes + kPackFrameBytes / 4);
        append_csv_rows(chunk.text, *rows, from, to);
        pack_frame(chunk.text, kArchivePacking, chunk.side);
      },
      [&](TextChunk& chunk) {
        if (seen) seen(chunk.text);
        out.frame(chunk.side);
      });
  out.commit();
}

std::optional<fs::path> archived_file(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  for (const std::string& file : {std::string(name), std::string(name) + std::string(kCompressed)})
    if (fs::is_regular_file(folder / file, ec)) return folder / file;
  return std::nullopt;
}

namespace {

ValueError unpack_refusal(const fs::path& file, const std::string& why) {
  return ValueError(file.string() + ": cannot be decompressed: " + why);
}

// The size of the text of a run of frames that all record theirs (an archive written before keeps its
// table in one frame), else none: a frame without its size, or a run cut short, is read as a stream.
std::optional<uint64_t> recorded_size(std::string_view packed) {
  if (packed.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!packed.empty()) {
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    const size_t frame = ZSTD_findFrameCompressedSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || ZSTD_isError(frame) ||
        size > UINT64_MAX - total)
      return std::nullopt;
    total += size;
    packed.remove_prefix(frame);
  }
  return total;
}

// Frames that record a size beyond a table's limit are refused before anything is unpacked.
void check_recorded_size(const fs::path& file, std::string_view packed, uint64_t cap) {
  const unsigned long long first = ZSTD_getFrameContentSize(packed.data(), packed.size());
  const std::optional<uint64_t> size = recorded_size(packed);
  if ((size && *size > cap) || (first != ZSTD_CONTENTSIZE_UNKNOWN && first != ZSTD_CONTENTSIZE_ERROR && first > cap))
    throw unpack_refusal(file, "it would unpack beyond a table's size limit");
}

// Unpacks `packed` a block at a time into `block`, refusing text beyond `cap`.
void unpack_blocks(const fs::path& file, std::string_view packed, uint64_t cap,
                   const std::function<void(std::string_view)>& block) {
  const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) throw RuntimeError("zstd decompressor could not be created");
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  uint64_t total = 0;
  size_t r = 0;
  for (;;) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    r = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(r)) break;
    total += out.pos;
    if (total > cap) throw unpack_refusal(file, "it would unpack beyond a table's size limit");
    if (out.pos) block(std::string_view(chunk.data(), out.pos));
    if (in.pos == in.size && (r == 0 || out.pos < out.size)) break;
  }
  if (ZSTD_isError(r)) throw unpack_refusal(file, ZSTD_getErrorName(r));
  if (r != 0) throw unpack_refusal(file, "the file is cut short");
}

}  // namespace

ArchivedText::ArchivedText(const fs::path& file) {
  if (file.extension() == kCompressed) {
    const std::string packed = read_file(file, ReadKind::Table);
    const uint64_t cap = read_cap(ReadKind::Table);  // unpacked, a table as big as a plain one may be
    check_recorded_size(file, packed, cap);
    const std::optional<uint64_t> size = recorded_size(packed);
    if (!size || *size > text_.max_size()) {
      unpack_blocks(file, packed, cap, [&](std::string_view b) { text_.append(b); });
      return;
    }
    // The size the writer recorded: decompressed in place, every frame of the run after the one before.
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) throw RuntimeError("zstd decompressor could not be created");
    text_.resize(static_cast<size_t>(*size));
    const size_t r = ZSTD_decompressDCtx(ctx.get(), text_.data(), text_.size(), packed.data(), packed.size());
    if (ZSTD_isError(r)) throw unpack_refusal(file, ZSTD_getErrorName(r));
    if (r != text_.size()) throw unpack_refusal(file, "the file is cut short");
    return;
  }
  mapped_.emplace(file, ReadKind::Table);
}

void read_archived_blocks(const fs::path& file, const std::function<void(std::string_view)>& block) {
  if (file.extension() == kCompressed) {
    const std::string packed = read_file(file, ReadKind::Table);
    const uint64_t cap = read_cap(ReadKind::Table);
    check_recorded_size(file, packed, cap);
    unpack_blocks(file, packed, cap, block);
    return;
  }
  const FileText mapped(file, ReadKind::Table);
  if (!mapped.view().empty()) block(mapped.view());
}

ArchivedText::~ArchivedText() = default;

std::string_view ArchivedText::bytes() const {
  return mapped_ ? mapped_->view() : std::string_view(text_);
}

CompactTable read_archived_columns(const fs::path& file, const std::vector<std::string>& columns) {
  const ArchivedText text(file);
  try {
    return parse_csv_columns(
        text.bytes(), CsvCells::TextAlways,
        [&](std::string_view f) { return std::find(columns.begin(), columns.end(), f) != columns.end(); }, {});
  } catch (const ValueError& e) {
    throw ValueError(file.string() + ": " + e.what());
  }
}

namespace {

// The slice of a date folder that its index lists, else none: an archive written before slices (or one
// whose index cannot be read) is read whole.
std::optional<Json> slice_index(const fs::path& folder, const char* slice) {
  std::optional<Json> index = try_load(folder / kSlices / kSliceIndex);
  if (!index || !index->is_object()) return std::nullopt;
  const Json* listed = jfind(*index, "slices");
  if (!listed || !listed->is_array() || std::find(listed->begin(), listed->end(), Json(slice)) == listed->end())
    return std::nullopt;
  return index;
}

}  // namespace

std::optional<fs::path> club_slice(const fs::path& folder, const std::string& club_uid,
                                   const std::optional<std::string>& team_id) {
  const std::optional<Json> index = slice_index(folder, kClubSlice);
  if (!index || jstr(*index, "club_uid") != club_uid) return std::nullopt;
  if (team_id) {
    const Json* teams = jfind(*index, "team_ids");
    if (!teams || !teams->is_array() || std::find(teams->begin(), teams->end(), Json(*team_id)) == teams->end())
      return std::nullopt;
  }
  return folder / kSlices / kClubSlice;
}

std::optional<fs::path> archived_file(const fs::path& folder, std::string_view name, const std::optional<fs::path>& slice) {
  std::optional<fs::path> file = archived_file(folder, name);
  if (file && slice)
    if (auto cut = archived_file(*slice, name)) return cut;
  return file;
}

std::optional<fs::path> value_slice(const fs::path& folder) {
  if (!slice_index(folder, kValueSlice)) return std::nullopt;
  return folder / kSlices / kValueSlice;
}

std::optional<std::string> id_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value_text(value);
}

std::string working_save_name(const std::optional<fs::path>& choice) {
  const std::optional<Json> cfg = try_load(choice ? *choice : paths::config_file(save_config::CONFIG_NAME));
  if (!cfg || !cfg->is_object()) return "1.fm";
  const std::optional<std::string> path = jstr(*cfg, "save_path");
  if (!path) return "1.fm";
  const size_t cut = path->find_last_of("\\/");
  return cut == std::string::npos ? *path : path->substr(cut + 1);
}

std::string career_id(const std::string& manager, const std::string& club, const Json& save_uid) {
  std::string slug;
  bool dash = false;
  for (char c : casefold(club)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !slug.empty()) slug.push_back('-');
      dash = false;
      slug.push_back(c);
    } else {
      dash = true;
    }
  }
  if (slug.empty()) slug = "unknown";
  const std::string key = manager + "|" + club + "|" + id_text(save_uid).value_or("");
  return slug + "-" + sha256_hex(key).substr(0, 10);
}

std::set<std::string> manifest_club_uids(const Json& manifest) {
  std::set<std::string> out;
  const Json* snaps = jfind(manifest, "snapshots");
  if (!snaps || !snaps->is_array()) return out;
  for (const Json& s : *snaps)
    if (auto t = id_text(jget(s, "managed_club_uid"))) out.insert(*t);
  return out;
}

std::optional<fs::path> find_career_manifest(const Json& managed_club_uid, const std::optional<fs::path>& output_root) {
  const std::optional<std::string> wanted = id_text(managed_club_uid);
  if (!wanted || wanted->empty()) return std::nullopt;
  const fs::path root = output_root.value_or(snapshots_root());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  std::vector<fs::path> candidates;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.is_directory(ec) && fs::is_regular_file(e.path() / "manifest.json", ec))
      candidates.push_back(e.path() / "manifest.json");
  std::sort(candidates.begin(), candidates.end());
  std::optional<std::pair<std::string, std::string>> best_key;
  std::optional<fs::path> best;
  for (const fs::path& path : candidates) {
    // A career index that cannot be read hides that career's snapshots: said, never passed over in silence.
    std::optional<Json> m;
    try {
      m = load_json_file(path);
    } catch (const std::exception& e) {
      report_damaged_input(path.string(), e.what());
      continue;
    }
    const Json* snaps = m->is_object() ? jfind(*m, "snapshots") : nullptr;
    if (!snaps || !snaps->is_array()) {
      report_damaged_input(path.string(), "not a record with a list of snapshots");
      continue;
    }
    if (snaps->empty()) continue;
    const Json* latest = nullptr;
    for (const Json& s : *snaps)
      if (!latest || date10(jget(s, "ingame_date")) > date10(jget(*latest, "ingame_date"))) latest = &s;
    if (id_text(jget(*latest, "managed_club_uid")) != wanted) continue;
    std::pair<std::string, std::string> key{date10(jget(*latest, "ingame_date")),
                                            path.parent_path().filename().string()};
    if (!best_key || key > *best_key) {
      best_key = key;
      best = path;
    }
  }
  return best;
}

bool archived_save(const std::string& save_sha256, const std::optional<fs::path>& output_root) {
  const fs::path root = output_root.value_or(snapshots_root());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.is_directory(ec)) continue;  // the archive's own records beside the careers
    const std::optional<Json> m = try_load(e.path() / "manifest.json");
    const Json* snaps = m && m->is_object() ? jfind(*m, "snapshots") : nullptr;
    if (!snaps || !snaps->is_array()) continue;
    for (const Json& s : *snaps)
      if (jstr(s, "sha256") == save_sha256) return true;
  }
  return false;
}

Json run_snapshots(const fs::path& games_dir, const SnapshotRunOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  const fs::path root = options.output_root.value_or(snapshots_root());
  const fs::path inventory_path = root / "file_inventory.json";
  const fs::path hashes_path = root / "excluded_hashes.json";

  // 1-3. The save files, the inventory and the working save.
  const std::vector<fs::path> saves = list_saves(games_dir);
  Json inventory = Json::object();
  if (std::optional<Json> inv = try_load(inventory_path)) {
    const Json* files = jfind(*inv, "files");
    if (files && files->is_object()) inventory = *files;
  }
  if (inventory.empty()) inventory = rebuild_inventory(saves, root);
  const std::string working_name = working_save_name(options.save_choice);
  std::optional<fs::path> working;
  for (const fs::path& p : saves)
    if (p.filename().string() == working_name) working = p;

  // 4. A read happens on request or while the legacy migration is pending.
  bool legacy_pending = false;
  for (const fs::path& m : all_manifests(root)) {
    const std::optional<Json> j = try_load(m);
    if (j && j->is_object() && legacy_entry(*j)) legacy_pending = true;
  }
  const bool read = working && (options.refresh || legacy_pending);

  // The excluded-hash list is carried over as it was; one that cannot be read stops a read and is
  // otherwise left alone.
  std::optional<Json> hashes_before;
  bool hashes_unreadable = false;
  if (fs::exists(hashes_path)) {
    hashes_before = try_load(hashes_path);
    if (!hashes_before || !hashes_before->is_object()) {
      hashes_unreadable = true;
      if (read) load_guarded(hashes_path);
    }
  }
  auto write_hashes = [&]() {
    if (hashes_unreadable) {
      out << "excluded_hashes.json cannot be read; it is left as it is: " << hashes_path.string() << "\n";
      return;
    }
    Json list = Json::array();
    if (hashes_before)
      if (const Json* l = jfind(*hashes_before, "sha256"); l && l->is_array()) list = *l;
    std::vector<std::string> sorted;
    for (const Json& h : list)
      if (h.is_string()) sorted.push_back(h.get<std::string>());
    std::sort(sorted.begin(), sorted.end());
    write_json_file(hashes_path, Json{{"sha256", sorted}});
  };

  // 5. Every other file is only compared with the inventory.
  Json changed = Json::array();
  for (const fs::path& p : saves) {
    if (read && p == *working) continue;
    const std::string name = p.filename().string();
    const auto id = file_identity(p);
    const Json* known = jfind(inventory, name);
    if (known && id && jint(*known, "size") == static_cast<int64_t>(id->size) && jint(*known, "mtime_ns") == id->mtime_ns) {
      out << name << ": unchanged, skipped\n";
    } else {
      out << name << ": new/changed save detected, not read; run `squad-snapshots --refresh`\n";
      changed.push_back(name);
    }
  }

  // 6. Nothing to read.
  if (!read) {
    write_json_file(inventory_path, Json{{"files", inventory}});
    write_hashes();
    return Json{{"files", saves.size()},
                {"excluded", Json::array()},
                {"manifests", Json::array()},
                {"unchanged", saves.size() - changed.size()},
                {"changed", changed}};
  }

  // 7. Read the working save between two fingerprints.
  const fs::path save = *working;
  const std::string file_name = save.filename().string();
  std::optional<adapters::SaveReport> report;
  std::optional<std::string> excluded_reason;
  std::optional<adapters::SaveFingerprint> before;
  CareerMeta meta;
  try {
    if (!options.reader) adapters::check_save_signature(save);
    before = adapters::fingerprint(save);
    report = options.reader ? options.reader(save) : adapters::inspect_save(save);
    if (!(adapters::fingerprint(save) == *before))
      throw ValueError("Save integrity check failed: file changed during read");
    meta = career_meta(*report);
    if (meta.game_date.empty() || meta.manager.empty() || meta.club.empty()) {
      excluded_reason = kMissingMetadata;
    } else if (!parse_iso_date(meta.game_date) || meta.game_date.size() < 10) {
      throw ValueError("In-game date is not an ISO date: " + py_repr(meta.game_date));
    }
  } catch (const std::exception& e) {
    excluded_reason = error_reason(e);
    out << file_name << ": excluded | " << *excluded_reason << "\n";
  }
  if (excluded_reason) {
    write_json_file(inventory_path, Json{{"files", inventory}});
    write_hashes();
    return Json{{"files", saves.size()},
                {"excluded", Json::array({Json{{"file", file_name}, {"reason", *excluded_reason}}})},
                {"manifests", Json::array()}};
  }
  inventory[file_name] = Json{{"size", before->size}, {"mtime_ns", before->mtime_ns}, {"status", "working-save"}};
  out << file_name << ": " << meta.game_date << " | " << meta.manager << " | " << meta.club
      << " | build=" << value_text(meta.build) << "\n";

  // 8. Archive into the career.
  const std::string cid = career_id(meta.manager, meta.club, meta.save_uid);
  const fs::path career_dir = root / cid;
  const fs::path manifest_path = career_dir / "manifest.json";
  load_guarded_manifest(manifest_path);
  legacy_migration(career_dir);
  const std::optional<Json> existing = load_guarded_manifest(manifest_path);
  const std::string date = meta.game_date.substr(0, 10);
  fs::create_directories(career_dir);
  std::optional<fs::path> shared;
  std::optional<std::string> shared_error;
  if (options.shared_import) shared = options.shared_import(before->sha256);
  if (!shared && options.import_for_archive && !fs::exists(career_dir / date / "snapshot.json")) {
    try {
      shared = options.import_for_archive(save, before->sha256, *report);
    } catch (const std::exception& e) {
      shared_error = error_reason(e);
    }
  }
  const ArchiveResult archived =
      archive_snapshot(career_dir / date, save, before->sha256, *report, shared, shared_error);
  if (shared) {
    // It served its one archive; an analysis's products beside it wait for that analysis.
    std::error_code ec;
    if (fs::exists(*shared / kSharedRun, ec)) {
      fs::remove(*shared / kSharedRows, ec);
      fs::remove(*shared / kSharedSeasons, ec);
    } else {
      fs::remove_all(*shared, ec);
    }
  }

  Json table_statuses = Json::object();
  for (const auto& [name, t] : report->tables) table_statuses[name] = t.status.empty() ? "unavailable" : t.status;
  const Json entry{{"ingame_date", meta.game_date},
                   {"file", file_name},
                   {"size", before->size},
                   {"mtime_ns", before->mtime_ns},
                   {"managed_club", meta.club},
                   {"managed_club_uid", meta.club_uid},
                   {"sha256", before->sha256},
                   {"build", meta.build},
                   {"players", jint_or(archived.counts, "players", 0)},
                   {"staff", jint_or(archived.counts, "staff", 0)},
                   {"archive_status", archived.status},
                   {"table_statuses", table_statuses}};

  std::map<std::string, Json> by_date;
  if (existing)
    if (const Json* snaps = jfind(*existing, "snapshots"); snaps && snaps->is_array())
      for (const Json& s : *snaps) by_date[date10(jget(s, "ingame_date"))] = s;
  by_date[date] = entry;
  std::vector<Json> merged;
  for (auto& [d, s] : by_date) merged.push_back(s);
  std::stable_sort(merged.begin(), merged.end(), [](const Json& a, const Json& b) {
    return jstr_or(a, "ingame_date", "") < jstr_or(b, "ingame_date", "");
  });
  const Json snapshots(merged);
  const ModeConfig cfg = mode_config();
  const Json gaps = gaps_days(snapshots);
  Json excluded = Json::array();
  if (existing)
    if (const Json* ex = jfind(*existing, "excluded"); ex && ex->is_array())
      for (const Json& e : *ex)
        if (auto f = jstr(e, "file"); f && *f != file_name) excluded.push_back(e);
  const Json* old_checks = existing ? jfind(*existing, "checks") : nullptr;
  const Json* old_migrations = existing ? jfind(*existing, "migrations") : nullptr;
  const Json manifest{{"career_id", cid},
                      {"manager", meta.manager},
                      {"managed_club", meta.club},
                      {"save_uid", meta.save_uid},
                      {"snapshots", snapshots},
                      {"excluded", excluded},
                      {"gaps_days", gaps},
                      {"development_mode", development_mode(snapshots, gaps, cfg)},
                      {"checks", old_checks ? *old_checks : empty_checks()},
                      {"migrations", old_migrations && old_migrations->is_array() ? *old_migrations : Json::array()}};
  write_json_file(manifest_path, manifest);

  // 9-10. Inventory, hashes and the summary.
  write_json_file(inventory_path, Json{{"files", inventory}});
  write_hashes();
  out << "\nCareer | Date | File | Days since previous\n";
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const Json& s = snapshots[i];
    out << jstr_or(s, "managed_club", "") << " | " << jstr_or(s, "ingame_date", "") << " | " << jstr_or(s, "file", "")
        << " | " << (i > 0 && i - 1 < gaps.size() ? value_text(gaps[i - 1]) : std::string("\u2014")) << "\n";
  }
  std::vector<std::string> gap_texts;
  for (const Json& g : gaps) gap_texts.push_back(value_text(g));
  out << "gaps_days=" << (gap_texts.empty() ? "unavailable" : "[" + join(gap_texts, ", ") + "]")
      << "; mode=" << jstr_or(manifest, "development_mode", "") << "; excluded=" << excluded.size() << "\n";
  return Json{{"files", saves.size()}, {"excluded", excluded}, {"manifests", Json::array({manifest})}};
}

}  // namespace fmk::squad
