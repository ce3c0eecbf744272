#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/import_products.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <map>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_import_matches.hpp"
#include "fm_kestry/adapters/fm27_import_players.hpp"
#include "fm_kestry/adapters/fm27_import_squad.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/run_dir_lock.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/output_check.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

constexpr std::array<std::string_view, 2> kScopes = {"all", "managed-club"};
constexpr std::array<std::string_view, 4> kKinds = {"overall", "league", "cup", "continental"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

fs::path config_path(std::string_view name) { return paths::project_root() / "config" / name; }

Json member(const Json& container, const char* key) {
  const Json* v = jfind(container, key);
  return v ? *v : Json();
}

std::string banner(const Json& container, const fs::path& save_path) {
  const Json name = member(container, "save_name");
  const Json date = member(container, "game_date");
  std::string save_name = present(name) ? value_text(name) : save_path.filename().string();
  std::string game_date = present(date) ? value_text(date) : "game date unavailable";
  return "REAL FM27 SAVE DATA (experimental reader) \xE2\x80\x94 " + save_name + ", " + game_date;
}

constexpr const auto& kFixedProducts = kImportProducts;
constexpr std::string_view kMembershipDiagnostics = "league_membership_diagnostics.json";
constexpr std::string_view kLockName = RUN_DIR_LOCK_NAME;

fs::path folder_of(const fs::path& output) { return output.parent_path().empty() ? fs::path(".") : output.parent_path(); }

std::string sidecar_name(const fs::path& output) { return output.stem().string() + ".fields.json"; }

// The staging folder of one import, removed with whatever it still holds when the import ends.
class Stage {
 public:
  explicit Stage(const fs::path& output) : path_(make_temp_folder(output)) {}
  ~Stage() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> import_product_names(const fs::path& output) {
  std::vector<std::string> names(kFixedProducts.begin(), kFixedProducts.end());
  names.push_back(output.filename().string());
  names.push_back(sidecar_name(output));
  names.emplace_back(kMembershipDiagnostics);
  return names;
}

void check_import_outputs(const fs::path& save_path, const fs::path& output, const std::vector<fs::path>& read_files,
                          const std::vector<fs::path>& products, bool users_choice) {
  std::vector<std::string> names = import_product_names(output);
  std::vector<fs::path> targets;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (std::find(names.begin() + static_cast<long>(i) + 1, names.end(), names[i]) != names.end() &&
        output.native().find('\0') == std::string::npos)
      throw ValueError("Refusing output " + output.string() + ": its name is one of the import's own files (" +
                       names[i] + ")");
    targets.push_back(output.parent_path() / names[i]);
  }
  targets.insert(targets.end(), products.begin(), products.end());
  check_outputs({output}, {read_files, "the import", save_path, users_choice}, targets);
}

std::unique_ptr<FolderLock> lock_run_dir(const fs::path& output, std::ostream& out) {
  const fs::path folder = folder_of(output);
  return std::make_unique<FolderLock>(folder / kLockName, [&] {
    out << "Another import is running in " << folder.string() << "; waiting for it to finish.\n";
    out.flush();
  });
}

Json SaveFingerprint::to_json() const {
  Json j = Json::object();
  j["size"] = size;
  j["mtime_ns"] = mtime_ns;
  j["sha256"] = sha256;
  return j;
}

namespace {
// A save is a regular file: a named pipe would hold a read for ever.
FileIdentity save_file_identity(const fs::path& path) {
  auto identity = file_identity(path);
  if (!identity) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) throw OSError("Is a directory: " + py_repr(path.string()));
    if (fs::exists(status)) throw OSError("Not a regular file: " + py_repr(path.string()));
    throw FileNotFoundError("No such file or directory: " + py_repr(path.string()));
  }
  return *identity;
}
}  // namespace

void check_save_signature(const fs::path& path) {
  save_file_identity(path);
  const SaveHandle opened(load_fmsave(), path);
}

SaveFingerprint fingerprint(const fs::path& path) {
  const auto identity = save_file_identity(path);
  SaveFingerprint f;
  f.sha256 = sha256_file(path);
  f.size = identity.size;
  f.mtime_ns = identity.mtime_ns;
  return f;
}

fs::path _hierarchy_target() {
  fs::path target = paths::user_config("league_hierarchy.json", paths::project_root());
  fs::create_directories(target.parent_path());
  return target;
}

leagues::NumericId competition_sort_id(const Json& league) {
  const Json* id = jfind(league, "competition_id");
  return leagues::_numeric_id(id ? *id : Json());
}

ImportResult import_save(const fs::path& save_path, const fs::path& output, const ImportOptions& options) {
  tune_allocator();
  // Arguments are checked before anything is read or written.
  if (!one_of(kScopes, options.scope) || !one_of(kKinds, options.kind))
    throw ValueError("Invalid import scope or season-stat kind");
  std::ostream& out = options.out ? *options.out : std::cout;
  const fs::path status_path = options.status_path ? *options.status_path : config_path("fm27_field_status.json");
  // The command checked the user's choice; the archive imports into the program's own folders.
  check_import_outputs(save_path, output, {status_path}, {}, false);
  std::unique_ptr<FolderLock> lock;
  if (!options.run_dir_locked) lock = lock_run_dir(output, out);

  ImportResult result;
  ImportRecord& record = result.record;
  const bool default_reader = !options.reader;
  // Every product is built in the stage and put in place only once every step has succeeded.
  const fs::path run_dir = folder_of(output);
  const Stage stage(output);
  const fs::path out_dir = stage.path();
  const fs::path staged_output = out_dir / output.filename();

  // 1. Read the save between two fingerprints.
  const auto started = std::chrono::steady_clock::now();
  auto lap = started;
  auto step_done = [&](const char* step) {
    if (!options.step_seconds) return;
    const auto now = std::chrono::steady_clock::now();
    options.step_seconds->emplace_back(step, std::chrono::duration<double>(now - lap).count());
    lap = now;
  };
  if (default_reader) check_save_signature(save_path);
  // A report the caller read between two hashes of the save needs no hash here: the save's identity
  // now goes with the caller's hash, and the check after the products are made hashes it again.
  const bool read_elsewhere = !default_reader && options.read_sha256;
  auto taken_before = [&] {
    if (!read_elsewhere) return fingerprint(save_path);
    const FileIdentity identity = save_file_identity(save_path);
    return SaveFingerprint{identity.size, identity.mtime_ns, *options.read_sha256};
  };
  const SaveFingerprint before = taken_before();
  SaveReport report = default_reader ? inspect_save(save_path) : options.reader(save_path);
  const SaveFingerprint after = read_elsewhere ? before : fingerprint(save_path);
  if (!(before == after))
    throw ValueError("Save integrity check failed: size, mtime, or SHA-256 changed during read");
  // The raw match-statistics section is read from here on, beside the steps before the match files,
  // which take it (a change of the save from here on shows in the last check).
  std::future<std::optional<std::string>> section_read;
  if (default_reader && !options.match_stats_section_reader) {
    section_read = beside([&]() -> std::optional<std::string> { return read_raw_section(save_path); });
  }

  step_done("read save");

  // The player rows' index reads only the players and their season statistics: it is made from here
  // on, beside the steps up to the player files, which take it (and a failure of it) where they
  // always made it.
  const ReaderTables tables(report);
  std::future<PlayerRowIndex> row_index = beside([&tables, kind = options.kind] {
    return player_row_index(tables, kind);
  });

  // 2. Field-status configuration, parsed once and passed to every step.
  record.read_config(status_path);
  const Json config = load_json_file(status_path);
  const Json empty_object = Json::object();
  const Json* fields_ptr = jfind(config, "fields");
  const Json& fields = fields_ptr && fields_ptr->is_object() ? *fields_ptr : empty_object;
  const Json container = report.container ? *report.container : Json::object();
  Json factor;
  if (const Json* wage = jfind(config, "wage_eur_per_base_currency"))
    if (const Json* f = jfind(*wage, "factor")) factor = unwrap_value(*f);

  // 3. Player records of the scope.
  const CompactTable& players = reader_table(report, "players", true);
  std::vector<size_t> player_rows;
  if (options.scope == "managed-club") {
    const CompactTable& managed_clubs = reader_table(report, "managed_clubs", true);
    const CellView uid = managed_clubs.empty() ? CellView() : managed_clubs.at(0, "club_uid");
    if (!uid.is_null()) {
      const std::string key = id_key(uid);
      for (size_t r = 0; r < players.size(); ++r)
        if (id_key(players.at(r, "club_uid")) == key) player_rows.push_back(r);
    }
  } else {
    player_rows.resize(players.size());
    for (size_t r = 0; r < players.size(); ++r) player_rows[r] = r;
  }

  step_done("players of the scope");

  // 4. League identities.
  record.read_config(config_path("competition_names.json"), fs::exists(config_path("competition_names.json")));
  const CompetitionNames competition_names = load_competition_names();
  std::vector<Json> membership_records;
  const TeamLeagues identities = _league_memberships(tables, &competition_names, &membership_records);
  const CompactTable& clubs = reader_table(report, "clubs");
  const ClubIndex club_index = index_clubs(clubs);

  // 5. Men's competitions: leagues whose owning club is a men's club.
  std::unordered_set<std::string> mens_competitions;
  for (const auto& [team, identity] : identities) {
    if (!identity.has_league() || identity.club_uid.is_null()) continue;
    auto club = club_index.row(identity.club_uid);
    if (club && club_index.genders[*club] == "men") mens_competitions.insert(identity.league_id.key());
  }

  // 6. The men-only boundary, counted.
  int64_t count_women = 0, count_unknown = 0, comp_women = 0, comp_unknown = 0;
  const RecordTeam player_team(players);
  const int club_uid_at = players.column_index("club_uid");
  const int competition_gender_at = players.column_index("competition_gender");
  for (size_t r : player_rows) {
    const auto club = club_index.row(players.at_or_null(r, club_uid_at));
    auto g = counting_gender(players, r, club_index, club);
    if (g == "women") ++count_women;
    else if (g != "men") ++count_unknown;
    if (!club || club_index.genders[*club] != "men") continue;
    std::optional<std::string> comp;
    const LeagueIdentity* identity = identities.find(player_team(r));
    if (identity && !identity->club_uid.is_null())
      if (auto owner = club_index.row(identity->club_uid)) comp = club_index.genders[*owner];
    if (!comp) comp = normalize_gender(players.at_or_null(r, competition_gender_at).to_json());
    if (comp == "men") continue;
    if (comp == "women") ++comp_women;
    else ++comp_unknown;
  }

  step_done("league identities and gender counts");

  // 7-9. League hierarchy of the men's senior leagues; the per-user copy is written with the rest.
  std::optional<Json> user_hierarchy;
  {
    const auto nations = leagues::nation_names(reader_table(report, "nations"));
    const auto metadata = leagues::competition_metadata(reader_table(report, "competitions"));
    const LeagueReputations reputations = _league_reputations(identities, club_index);
    Json hierarchy = leagues::mens_senior_hierarchy(
        leagues::build_hierarchy(identities, clubs, before.sha256, reputations, nations, metadata));
    write_json_product(record, out_dir / "league_hierarchy.json", hierarchy);
    if (default_reader) user_hierarchy = std::move(hierarchy);
  }

  step_done("league hierarchy");

  // 10.
  out << "Minimum minutes threshold (" << options.min_minutes
      << ") applied after summing selected competitive rows.\n";
  out << "Men-only product filter: excluded " << count_women << " women and " << count_unknown
      << " unknown-gender players.\n";

  // 11-19 run side by side: the player files here, and on workers the staff and injuries, the squad,
  // finance and tactics files, and the match files. Each only reads the tables and writes its own
  // files into the stage, with its own record and console text; they are taken in step order, so the
  // products listed, the configuration files read, the console lines and the failure raised (the
  // first in step order) are those of running the steps one after another.
  //
  // The position bits are read first; the player files record the reading where they always did, and
  // a failure of it comes out there.
  PositionBits position_bits;
  std::exception_ptr bits_failure;
  try {
    position_bits = PositionBits(load_position_bits());
  } catch (...) {
    bits_failure = std::current_exception();
  }
  auto bits = [&]() -> const PositionBits& {
    if (bits_failure) std::rethrow_exception(bits_failure);
    return position_bits;
  };

  // 15. The managed club and its first team; a failure of it comes out after the player files'.
  struct Managed {
    const CompactTable* managed_clubs = nullptr;
    const CompactTable* tactics = nullptr;
    const CompactTable* player_match_stats = nullptr;
    const CompactTable* staff = nullptr;
    ManagedClub club;
    Json uid;
    Json club_row;
  } managed;
  std::exception_ptr managed_failure;
  try {
    managed.managed_clubs = &reader_table(report, "managed_clubs");
    managed.tactics = &reader_table(report, "tactics");
    managed.player_match_stats = &reader_table(report, "player_match_stats");
    reader_table(report, "clubs");
    managed.staff = &reader_table(report, "staff");
    managed.club = find_managed_club(*managed.managed_clubs, clubs);
    managed.uid = managed.club.uid.json();
    managed.club_row = managed.club.club_row ? clubs.row_json(*managed.club.club_row) : Json::object();
  } catch (...) {
    managed_failure = std::current_exception();
  }

  // The diagnosis rows' reputations, which the match files wait for; the player files set them, or
  // their failure.
  std::promise<std::vector<ReputationSource>> reputation_rows;
  std::shared_future<std::vector<ReputationSource>> reputations_made = reputation_rows.get_future().share();

  // 16. Staff and injuries.
  ImportRecord staff_record, squad_record, match_record;
  std::ostringstream match_console;
  auto staff_step = [&] {
    {
      const StaffSplit split = split_staff_by_gender(*managed.staff, club_index);
      write_staff_file(staff_record, out_dir / "staff.json", managed.uid, member(managed.club_row, "reputation"),
                       *managed.staff, split, clubs, fields);
    }
    const CompactTable& injuries = reader_table(report, "injuries");
    std::unordered_set<std::string> managed_players;
    if (!managed.club.uid.is_null()) {
      const std::string key = managed.club.uid.key();
      const int uid_at = players.column_index("uid"), club_at = players.column_index("club_uid"),
                parent_at = players.column_index("loan_parent_club_uid");
      for (size_t r : player_rows) {
        CellView uid = players.at_or_null(r, uid_at);
        if (uid.is_null()) continue;
        if (id_key(players.at_or_null(r, club_at)) == key || id_key(players.at_or_null(r, parent_at)) == key)
          managed_players.insert(id_key(uid));
      }
    }
    write_json_product(staff_record, out_dir / "injuries.json", _injury_export(injuries, managed_players));
  };

  // 17-18. Squad, finances, training, the save context, tactics, selections and set-piece takers.
  auto squad_step = [&] {
    ImportRecord& rec = squad_record;
    const CompactTable& season_stats = reader_table(report, "player_season_stats", true);
    std::map<std::string, Json> roster_names;  // player id to the squad file's name
    auto id_of = [](const Json& v) {
      std::string t = value_text(v);
      if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
      return t;
    };
    const std::vector<std::string> verified = _verified_attributes(config);
    {
      SquadInputs sq;
      sq.players = &players;
      sq.player_rows = &player_rows;
      sq.season_stats = &season_stats;
      sq.clubs = &clubs;
      sq.club_index = &club_index;
      sq.identities = &identities;
      sq.managed = &managed.club;
      sq.game_date = Scalar::of(member(container, "game_date"));
      sq.fields = &fields;
      sq.verified_attributes = &verified;
      const Json squad_doc = build_squad_players(sq);
      // A player has one name: the roster's, in every file that names him.
      if (const Json* list = jfind(squad_doc, "players"); list && list->is_array())
        for (const Json& p : *list)
          if (const Json* name = jfind(p, "name"); name && name->is_string() && jfind(p, "player_id"))
            roster_names[id_of(p["player_id"])] = *name;
      write_json_product(rec, out_dir / "squad_players.json", squad_doc);
    }
    Json context;
    {
      // The field names of the records: a table without rows has none, whatever it declares.
      std::vector<std::string> source_columns;
      if (!season_stats.empty()) source_columns = season_stats.columns();
      std::sort(source_columns.begin(), source_columns.end());
      const std::string rep_status = jfind(fields, "clubs.reputation") ? field_status_of(fields, "clubs.reputation")
                                                                       : field_status_of(fields, "club_reputation");
      Json club_name = member(managed.club_row, "full_name");
      if (!present(club_name)) club_name = member(managed.club_row, "name");
      context = build_save_context(Json(after.sha256), member(container, "game_date"), managed.uid, club_name,
                                   member(managed.club_row, "reputation"), Json(rep_status), Json(source_columns),
                                   managed.club.team_id.json());
    }
    {
      const CompactTable& finances = reader_table(report, "finances");
      const Json club_finances = _club_finance_export(finances, *managed.managed_clubs, managed.uid, factor, fields);
      write_json_product(rec, out_dir / "club_finances.json", club_finances);
      // A training table that failed is reported in the file and does not stop the import.
      const TableResult* training = report.table("training");
      Json training_doc = training && training->status != "ok"
                              ? training_failed(*training)
                              : _training_export(reader_table(report, "training"), managed.uid);
      write_json_product(rec, out_dir / "training.json", training_doc);
      add_budgets(context, club_finances, factor, fields);
      write_json_product(rec, out_dir / "save_context.json", context);
    }

    // The slots are decoded with the shipped code tables.
    for (const char* table : {"fm27_tactic_codes.json", "fm27_tactic_role_enums.json", "fm27_roles_catalogue.json",
                              "fm27_player_instruction_layout.json"})
      rec.read_config(config_path(table));
    // The code tables were mapped in the Turkish game; a save that names another game language shows
    // its roles in English alone.
    const bool local_names = report.game_language.empty() || report.game_language == "tr";
    write_json_product(rec, out_dir / "tactics.json",
                       build_tactics(*managed.tactics, managed.club.uid, bits(), local_names));
    {
      const int64_t extras = extras_from_substitute_slot(config, rec);
      const Json validation = report.validate_save ? *report.validate_save : Json::object();
      Json selections = build_selections(report.table("selections"), validation, managed.club.uid, extras);
      if (selections.is_object() && selections.contains("teams") && selections["teams"].is_array())
        for (Json& team : selections["teams"])
          for (const char* list : {"starters", "substitutes", "raw_extras"})
            if (team.contains(list) && team[list].is_array())
              for (Json& e : team[list])
                if (const Json* id = jfind(e, "player_id"); id && !id->is_null())
                  if (const auto it = roster_names.find(id_of(*id)); it != roster_names.end()) e["player_name"] = it->second;
      write_json_product(rec, out_dir / "selections.json", selections);
    }
    {
      const fs::path lists_path = config_path("fm27_set_piece_taker_lists.json");
      const bool have_lists = fs::exists(lists_path);
      rec.read_config(lists_path, have_lists);
      const Json lists = have_lists ? load_json_file(lists_path) : Json();
      write_set_piece_takers(rec, out_dir / "set_piece_takers.json", report.table("set_piece_takers"),
                             have_lists ? &lists : nullptr);
    }
  };

  // 19. Match files.
  auto match_step = [&] {
    const CompactTable& season_stats = reader_table(report, "player_season_stats", true);
    MatchFilesInput m;
    m.out_dir = out_dir;
    m.players = &players;
    m.player_rows = &player_rows;
    m.managed_club_uid = managed.club.uid;
    m.managed_team_id = managed.club.team_id;
    m.mens_competitions = &mens_competitions;
    m.player_match_stats = managed.player_match_stats;
    m.fixtures = &reader_table(report, "fixtures");
    m.competitions = &reader_table(report, "competitions");
    m.league_tables = &reader_table(report, "league_tables");
    m.player_season_stats = &season_stats;
    m.competition_names = &competition_names;
    m.identities = &identities;
    m.reputation_rows = [&]() -> const std::vector<ReputationSource>& { return reputations_made.get(); };
    m.fields = &fields;
    m.position_bits = &bits();
    if (auto d = jstr(container, "game_date")) m.game_date = *d;
    m.save_sha256 = after.sha256;
    m.save_path = save_path;
    if (options.match_stats_section_reader) {
      m.read_section = [&]() -> std::optional<std::string> { return options.match_stats_section_reader(save_path); };
    } else if (default_reader) {
      m.read_section = [&]() -> std::optional<std::string> { return section_read.get(); };
    }
    m.out = &match_console;
    write_match_files(m, match_record);
  };

  // 11-14. Player rows, the pool, the diagnosis rows and the competition rows.
  PlayerFilesInput pin;
  pin.report = &report;
  pin.tables = &tables;
  pin.container = &container;
  pin.scope = options.scope;
  pin.kind = options.kind;
  pin.min_minutes = options.min_minutes;
  pin.config = &config;
  pin.identities = &identities;
  pin.competition_names = &competition_names;  // read once for every step of this import
  pin.players = &players;
  pin.player_rows = &player_rows;
  pin.club_index = &club_index;
  pin.mens_competitions = &mens_competitions;
  pin.out_dir = out_dir;
  pin.reputation_rows = &reputation_rows;
  pin.row_index = &row_index;
  pin.after_competition_rows = [&] {
    record.read_config(config_path("fm27_position_bits.json"));
    bits();
  };
  std::future<void> staff_done, squad_done, match_done;
  if (!managed_failure) {
    staff_done = beside(carry_read_context(staff_step));
    squad_done = beside(carry_read_context(squad_step));
    match_done = beside(carry_read_context(match_step));
  }
  // A step's failure, after every step still running has ended (they use what this call holds).
  auto wait_all = [&] {
    for (auto* f : {&staff_done, &squad_done, &match_done})
      if (f->valid()) f->wait();
  };

  // 20 begins here: the rows of imported.csv are written as soon as the player files have made them;
  // the file is closed, checked and committed after the match files, and a failure of those is the
  // one raised.
  StreamFile imported_file(staged_output);  // removes its temporary file on any failure
  pin.imported_file = &imported_file;
  const fs::path staged_unfloored = out_dir / "imported_unfloored.csv.zst";
  std::optional<StreamFile> unfloored_file;
  if (options.unfloored_output) {
    unfloored_file.emplace(staged_unfloored);
    pin.unfloored_file = &*unfloored_file;
    pin.unfloored_packing = options.unfloored_packing;
  }
  PlayerFiles player_files;
  try {
    player_files = write_player_files(pin, record);
  } catch (...) {
    try {
      reputation_rows.set_exception(std::current_exception());
    } catch (const std::future_error&) {  // already made
    }
    wait_all();
    throw;
  }

  step_done("player files");

  if (managed_failure) std::rethrow_exception(managed_failure);

  auto take = [&](std::future<void>& step, ImportRecord& from) {
    try {
      step.get();
    } catch (...) {
      wait_all();
      throw;
    }
    for (const fs::path& p : from.written) record.wrote(p);
    for (const auto& c : from.config_files) record.read_config(c.path, c.found);
  };
  take(staff_done, staff_record);
  take(squad_done, squad_record);

  step_done("staff beside squad, finances, tactics, set pieces");

  // What the match files said comes out here, also when they failed after saying it.
  match_done.wait();
  out << match_console.str();
  take(match_done, match_record);

  step_done("match files");

  // 20. imported.csv, whole or not at all, and only while the save is still the one read.
  const ImportedRows imported = player_files.imported_rows.get();
  const int64_t count = imported.count;
  imported_file.close();
  if (!(fingerprint(save_path) == before))
    throw ValueError("Save integrity check failed after import: size, mtime, or SHA-256 changed");
  imported_file.commit();
  record.wrote(staged_output);
  if (unfloored_file) unfloored_file->commit();
  result.rows = count;

  step_done("imported.csv");

  // 21. The field-status sidecar.
  {
    Json sidecar = Json::object();
    sidecar["report_header"] = banner(container, save_path);
    sidecar["save_integrity"] = after.to_json();
    Json filter = Json::object();
    filter["excluded_women"] = count_women;
    filter["excluded_unknown_gender"] = count_unknown;
    filter["excluded_by_competition_gender"] = {{"women", comp_women}, {"unknown", comp_unknown}};
    filter["input_players"] = player_rows.size();
    sidecar["men_only_product_filter"] = std::move(filter);
    sidecar["fields"] = sidecar_fields(imported.registry ? *imported.registry : Json::object(), config);
    write_json_product(record, out_dir / sidecar_name(output), sidecar);
  }

  // 22. League membership diagnostics.
  std::string membership_line;
  {
    const Json doc = membership_diagnostics_document(membership_records);
    write_json_product(record, out_dir / kMembershipDiagnostics, doc);
    membership_line = membership_summary_line(doc, (run_dir / kMembershipDiagnostics).string());
  }

  step_done("sidecar and diagnostics");

  // Every step succeeded: the products go into place together, with the per-user hierarchy copy;
  // a product this import did not make is removed now, not before.
  {
    std::vector<FileMove> moves;
    std::vector<fs::path> stale;
    for (const std::string& name : import_product_names(output)) {
      std::error_code ec;
      if (fs::is_regular_file(out_dir / name, ec)) moves.push_back({out_dir / name, run_dir / name});
      else stale.push_back(run_dir / name);
    }
    if (options.unfloored_output) {
      fs::create_directories(options.unfloored_output->parent_path());
      moves.push_back({staged_unfloored, *options.unfloored_output});
    }
    std::unique_ptr<AtomicFile> user_copy;
    if (user_hierarchy) {
      user_copy = std::make_unique<AtomicFile>(_hierarchy_target());
      user_copy->write(dump_json(*user_hierarchy, kFileStyle));
      user_copy->close();
      moves.push_back({user_copy->temp_path(), user_copy->target()});
    }
    move_all_or_nothing(moves, stale);
    std::vector<fs::path> written;
    for (const fs::path& p : record.written)
      written.push_back(p.parent_path() == out_dir ? run_dir / p.filename() : p);
    if (user_copy) written.push_back(user_copy->target());
    record.written = std::move(written);
  }
  out << membership_line << "\n";

  step_done("moved into place");

  // 23.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << format_thousands(count) << " players imported in " << format_fixed(seconds, 2) << "s \xE2\x86\x92 "
      << output.string() << "\n";
  return result;
}

}  // namespace fmk::adapters
