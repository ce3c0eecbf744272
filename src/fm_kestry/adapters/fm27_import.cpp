#include "fm_kestry/adapters/fm27_import.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_import_matches.hpp"
#include "fm_kestry/adapters/fm27_import_players.hpp"
#include "fm_kestry/adapters/fm27_import_squad.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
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

}  // namespace

Json SaveFingerprint::to_json() const {
  Json j = Json::object();
  j["size"] = size;
  j["mtime_ns"] = mtime_ns;
  j["sha256"] = sha256;
  return j;
}

SaveFingerprint fingerprint(const fs::path& path) {
  auto identity = file_identity(path);
  if (!identity) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) throw OSError("[Errno 21] Is a directory: " + py_repr(path.string()));
    if (fs::exists(status)) throw OSError("Not a regular file: " + py_repr(path.string()));
    throw FileNotFoundError("[Errno 2] No such file or directory: " + py_repr(path.string()));
  }
  SaveFingerprint f;
  f.sha256 = sha256_file(path);
  f.size = identity->size;
  f.mtime_ns = identity->mtime_ns;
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
  // Arguments are checked before anything is read or written.
  if (!one_of(kScopes, options.scope) || !one_of(kKinds, options.kind))
    throw ValueError("Invalid import scope or season-stat kind");
  std::ostream& out = options.out ? *options.out : std::cout;
  ImportResult result;
  ImportRecord& record = result.record;
  const bool default_reader = !options.reader;
  const fs::path out_dir = output.parent_path().empty() ? fs::path(".") : output.parent_path();

  // 1. Read the save between two fingerprints.
  const auto started = std::chrono::steady_clock::now();
  auto lap = started;
  auto step_done = [&](const char* step) {
    if (!options.step_seconds) return;
    const auto now = std::chrono::steady_clock::now();
    options.step_seconds->emplace_back(step, std::chrono::duration<double>(now - lap).count());
    lap = now;
  };
  const SaveFingerprint before = fingerprint(save_path);
  SaveReport report = default_reader ? inspect_save(save_path) : options.reader(save_path);
  const SaveFingerprint after = fingerprint(save_path);
  if (!(before == after))
    throw ValueError("Save integrity check failed: size, mtime, or SHA-256 changed during read");

  step_done("read save");

  // 2. Field-status configuration, parsed once and passed to every step.
  const fs::path status_path = options.status_path ? *options.status_path : config_path("fm27_field_status.json");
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
  const ReaderTables tables(report);
  const TeamLeagues identities = _league_memberships(tables, &competition_names, &membership_records);
  const CompactTable& clubs = reader_table(report, "clubs");
  const ClubIndex club_index = index_clubs(clubs);

  // 5. Men's competitions: leagues whose owning club is a men's club.
  std::unordered_set<std::string> mens_competitions;
  for (const auto& [team, identity] : identities) {
    if (!identity.has_league() || identity.club_uid.is_null()) continue;
    auto club = club_index.row(identity.club_uid);
    if (club && club_gender(clubs, *club) == "men") mens_competitions.insert(identity.league_id.key());
  }

  // 6. The men-only boundary, counted.
  int64_t count_women = 0, count_unknown = 0, comp_women = 0, comp_unknown = 0;
  const RecordTeam player_team(players);
  for (size_t r : player_rows) {
    auto g = counting_gender(players, r, club_index);
    if (g == "women") ++count_women;
    else if (g != "men") ++count_unknown;
    auto club = club_index.row(players.at(r, "club_uid"));
    if (!club || club_gender(clubs, *club) != "men") continue;
    std::optional<std::string> comp;
    const LeagueIdentity* identity = identities.find(player_team(r));
    if (identity && !identity->club_uid.is_null())
      if (auto owner = club_index.row(identity->club_uid)) comp = club_gender(clubs, *owner);
    if (!comp) comp = normalize_gender(players.at(r, "competition_gender").to_json());
    if (comp == "men") continue;
    if (comp == "women") ++comp_women;
    else ++comp_unknown;
  }

  step_done("league identities and gender counts");

  // 7-9. League hierarchy of the men's senior leagues.
  {
    const auto nations = leagues::nation_names(reader_table(report, "nations"));
    const auto metadata = leagues::competition_metadata(reader_table(report, "competitions"));
    const LeagueReputations reputations = _league_reputations(identities, club_index);
    Json hierarchy = leagues::mens_senior_hierarchy(
        leagues::build_hierarchy(identities, clubs, before.sha256, reputations, nations, metadata));
    fs::create_directories(out_dir);
    write_json_product(record, out_dir / "league_hierarchy.json", hierarchy);
    if (default_reader) write_json_product(record, _hierarchy_target(), hierarchy);
  }

  step_done("league hierarchy");

  // 10.
  out << "Minimum minutes threshold (" << options.min_minutes
      << ") applied after summing selected competitive rows.\n";
  out << "Men-only product filter: excluded " << count_women << " women and " << count_unknown
      << " unknown-gender players.\n";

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
  PositionBits position_bits;
  pin.after_competition_rows = [&] {
    record.read_config(config_path("fm27_position_bits.json"));
    position_bits = PositionBits(load_position_bits());
  };
  PlayerFiles player_files = write_player_files(pin, record);

  step_done("player files");

  // 15. The managed club and its first team.
  const CompactTable& managed_clubs = reader_table(report, "managed_clubs");
  const CompactTable& tactics = reader_table(report, "tactics");
  const CompactTable& player_match_stats = reader_table(report, "player_match_stats");
  reader_table(report, "clubs");
  const CompactTable& staff = reader_table(report, "staff");
  const ManagedClub managed = find_managed_club(managed_clubs, clubs);
  const Json managed_uid = managed.uid.json();
  const Json managed_club = managed.club_row ? clubs.row_json(*managed.club_row) : Json::object();

  step_done("managed club");

  // 16. Staff and injuries.
  {
    const StaffSplit split = split_staff_by_gender(staff, club_index);
    write_staff_file(record, out_dir / "staff.json", managed_uid, member(managed_club, "reputation"), staff,
                     split, clubs, fields);
  }
  {
    const CompactTable& injuries = reader_table(report, "injuries");
    std::unordered_set<std::string> managed_players;
    if (!managed.uid.is_null()) {
      const std::string key = managed.uid.key();
      for (size_t r : player_rows) {
        CellView uid = players.at(r, "uid");
        if (uid.is_null()) continue;
        if (id_key(players.at(r, "club_uid")) == key || id_key(players.at(r, "loan_parent_club_uid")) == key)
          managed_players.insert(id_key(uid));
      }
    }
    write_json_product(record, out_dir / "injuries.json", _injury_export(injuries, managed_players));
  }

  step_done("staff and injuries");

  // 17. Squad, finances, training and the save context.
  const CompactTable& season_stats = reader_table(report, "player_season_stats", true);
  const std::vector<std::string> verified = _verified_attributes(config);
  {
    SquadInputs sq;
    sq.players = &players;
    sq.player_rows = &player_rows;
    sq.season_stats = &season_stats;
    sq.clubs = &clubs;
    sq.club_index = &club_index;
    sq.identities = &identities;
    sq.managed = &managed;
    sq.game_date = Scalar::of(member(container, "game_date"));
    sq.fields = &fields;
    sq.verified_attributes = &verified;
    write_json_product(record, out_dir / "squad_players.json", build_squad_players(sq));
  }
  Json context;
  {
    // The field names of the records: a table without rows has none, whatever it declares.
    std::vector<std::string> source_columns;
    if (!season_stats.empty()) source_columns = season_stats.columns();
    std::sort(source_columns.begin(), source_columns.end());
    const std::string rep_status = jfind(fields, "clubs.reputation") ? field_status_of(fields, "clubs.reputation")
                                                                     : field_status_of(fields, "club_reputation");
    Json club_name = member(managed_club, "full_name");
    if (!present(club_name)) club_name = member(managed_club, "name");
    context = build_save_context(Json(after.sha256), member(container, "game_date"), managed_uid, club_name,
                                 member(managed_club, "reputation"), Json(rep_status), Json(source_columns),
                                 managed.team_id.json());
  }
  {
    const CompactTable& finances = reader_table(report, "finances");
    const Json club_finances = _club_finance_export(finances, managed_clubs, managed_uid, factor, fields);
    write_json_product(record, out_dir / "club_finances.json", club_finances);
    // A training table that failed is reported in the file and does not stop the import.
    const TableResult* training = report.table("training");
    Json training_doc = training && training->status != "ok"
                            ? training_failed(*training)
                            : _training_export(reader_table(report, "training"), managed_uid);
    write_json_product(record, out_dir / "training.json", training_doc);
    add_budgets(context, club_finances, factor, fields);
    write_json_product(record, out_dir / "save_context.json", context);
  }

  step_done("squad, finances, training, save context");

  // 18. Tactics, selections and set-piece takers. The slots are decoded with the shipped code tables.
  for (const char* table : {"fm27_tactic_codes.json", "fm27_tactic_role_enums.json", "fm27_roles_catalogue.json",
                            "fm27_player_instruction_layout.json"})
    record.read_config(config_path(table));
  write_json_product(record, out_dir / "tactics.json", build_tactics(tactics, managed.uid, position_bits));
  {
    const int64_t extras = extras_from_substitute_slot(config, record);
    const Json validation = report.validate_save ? *report.validate_save : Json::object();
    write_json_product(record, out_dir / "selections.json",
                       build_selections(report.table("selections"), validation, managed.uid, extras));
  }
  {
    const fs::path lists_path = config_path("fm27_set_piece_taker_lists.json");
    const bool have_lists = fs::exists(lists_path);
    record.read_config(lists_path, have_lists);
    const Json lists = have_lists ? load_json_file(lists_path) : Json();
    write_json_product(record, out_dir / "set_piece_takers.json",
                       build_set_piece_takers(report.table("set_piece_takers"), have_lists ? &lists : nullptr));
  }

  step_done("tactics, selections, set pieces");

  // 19. Match files.
  {
    MatchFilesInput m;
    m.out_dir = out_dir;
    m.players = &players;
    m.player_rows = &player_rows;
    m.managed_club_uid = managed.uid;
    m.managed_team_id = managed.team_id;
    m.mens_competitions = &mens_competitions;
    m.player_match_stats = &player_match_stats;
    m.fixtures = &reader_table(report, "fixtures");
    m.competitions = &reader_table(report, "competitions");
    m.league_tables = &reader_table(report, "league_tables");
    m.player_season_stats = &season_stats;
    m.competition_names = &competition_names;
    m.identities = &identities;
    m.reputation_rows = &player_files.reputation_rows;
    m.fields = &fields;
    m.position_bits = &position_bits;
    if (auto d = jstr(container, "game_date")) m.game_date = *d;
    m.save_sha256 = after.sha256;
    if (options.match_stats_section_reader) {
      m.read_section = [&]() -> std::optional<std::string> { return options.match_stats_section_reader(save_path); };
    } else if (default_reader) {
      m.read_section = [&]() -> std::optional<std::string> { return read_raw_section(save_path); };
    }
    m.out = &out;
    write_match_files(m, record);
  }

  step_done("match files");

  // 20. imported.csv, whole or not at all, and only while the save is still the one read.
  int64_t count = 0;
  {
    StreamFile file(output);  // removes its temporary file on any failure
    count = write_imported_rows(file, player_files, config);
    file.close();
    if (!(fingerprint(save_path) == before))
      throw ValueError("Save integrity check failed after import: size, mtime, or SHA-256 changed");
    file.commit();
  }
  record.wrote(output);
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
    sidecar["fields"] = sidecar_fields(player_files.registry ? *player_files.registry : Json::object(), config);
    write_json_product(record, out_dir / (output.stem().string() + ".fields.json"), sidecar);
  }

  // 22. League membership diagnostics.
  {
    const fs::path path = out_dir / "league_membership_diagnostics.json";
    const Json doc = membership_diagnostics_document(membership_records);
    write_json_product(record, path, doc);
    out << membership_summary_line(doc, path.string()) << "\n";
  }

  step_done("sidecar and diagnostics");

  // 23.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << format_thousands(count) << " players imported in " << format_fixed(seconds, 2) << "s \xE2\x86\x92 "
      << output.string() << "\n";
  return result;
}

}  // namespace fmk::adapters
