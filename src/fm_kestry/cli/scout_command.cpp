#include "fm_kestry/cli/scout_command.hpp"
#include "fm_kestry/cli/recruitment_commands.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/recruitment/handoff.hpp"
#include "fm_kestry/recruitment/history.hpp"
#include "fm_kestry/recruitment/needs.hpp"
#include "fm_kestry/recruitment/pipeline.hpp"
#include "fm_kestry/recruitment/recommendation.hpp"
#include "fm_kestry/recruitment/render.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

namespace {

// Shipped configuration lives under the install root, whatever the working folder.
fs::path shipped(const char* name) { return paths::project_root() / "config" / name; }

const Json& config_of(const CommandContext& ctx) {
  static const Json kEmpty = Json::object();
  return ctx.config ? *ctx.config : kEmpty;
}

Json required_config(const char* name) { return load_json_file(shipped(name)); }

const Json& required_member(const Json& doc, const char* key) {
  const Json* v = jfind(doc, key);
  if (!v) throw KeyError(key);
  return *v;
}

std::optional<std::vector<std::string>> split_option(const ParsedArgs& args, const char* member) {
  auto t = args.text(member);
  if (!t) return std::nullopt;
  return split(*t, ";");
}

// The position codes of a row's position text: ";" as ",", pieces split at "," then "/".
bool has_position(std::string_view text, const std::string& code) {
  std::string t(text);
  std::replace(t.begin(), t.end(), ';', ',');
  for (const auto& piece : split(t, ","))
    for (const auto& part : split(piece, "/"))
      if (to_upper(strip(part)) == code) return true;
  return false;
}

CompactTable subset(const CompactTable& rows, const std::vector<size_t>& chosen) {
  CompactTable out(rows.columns());
  out.reserve_rows(chosen.size());
  std::vector<Cell> cells(rows.ncols());
  for (size_t r : chosen) {
    for (size_t c = 0; c < rows.ncols(); ++c) cells[c] = adapters::copy_cell(out, rows.at(r, c));
    out.append_row(cells);
  }
  return out;
}

// A big table read with only the columns a run reads; a row is read whole again when it is written.
class ColumnsRead {
 public:
  explicit ColumnsRead(const fs::path& path) : path_(path), file_(std::make_shared<const CsvFile>(path, ReadKind::Table)) {
    // The header of the system's CSV is plain names; any other reads the whole table as before.
    const std::string_view text = file_->text();
    const size_t end = text.find('\n');
    const std::string_view first = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (first.find('"') != std::string_view::npos) return;
    try {
      header = parse_csv(first).columns();
    } catch (const Error&) {
      header.clear();
    }
  }
  std::vector<std::string> header;  // empty: read the whole table instead

  std::shared_ptr<const CompactTable> read(const std::vector<bool>& keep) {
    std::set<std::string, std::less<>> names;
    for (size_t c = 0; c < header.size(); ++c)
      if (keep[c]) names.insert(header[c]);
    try {
      return std::make_shared<const CompactTable>(core::rows_from_csv_text(
          file_->text(), [&](std::string_view name) { return names.count(name) > 0; }, records_.get()));
    } catch (const ValueError& e) {
      throw ValueError(path_.string() + ": " + e.what());
    }
  }
  // The whole record of a row, typed as the table's; the file stays mapped while this is held.
  std::function<CompactTable(size_t)> whole_row() const {
    return [file = file_, records = records_](size_t row) {
      std::string text(records->at(0));
      text += records->at(row + 1);
      return core::rows_from_csv_text(text);
    };
  }

 private:
  fs::path path_;
  std::shared_ptr<const CsvFile> file_;
  std::shared_ptr<std::vector<std::string_view>> records_ = std::make_shared<std::vector<std::string_view>>();
};

Json run_save_context(const fs::path& data_dir);

// Frees `rows` on a thread of its own; here when no thread can be started.
void free_aside(std::vector<Json>&& rows) {
  auto held = std::make_unique<std::vector<Json>>(std::move(rows));
  try {
    std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
  } catch (const std::system_error&) {
  }
}

// One scout run of `--role all`, its console text held until the runs before it have told theirs; a run
// with no role is only its text.
struct ScoutCall {
  std::string role, request;
  fs::path output;
  std::ostringstream out, err;
  int code = 0;
  std::exception_ptr failure;
};

// The calls of one role number that role's history records of the day in turn: each writes its record
// once the calls of its role before it have written theirs or ended.
class HistoryTurns {
 public:
  explicit HistoryTurns(size_t roles) : passed_(roles, 0) {}
  void wait(size_t role, size_t turn) {
    std::unique_lock lock(mu_);
    passed_changed_.wait(lock, [&] { return passed_[role] == turn; });
  }
  void pass(size_t role, size_t turn) {
    std::lock_guard lock(mu_);
    if (passed_[role] != turn) return;
    ++passed_[role];
    passed_changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable passed_changed_;
  std::vector<size_t> passed_;
};

struct HistoryTurn {
  HistoryTurns* turns;
  size_t role, turn;
};
// The turn of the call this thread makes for `--role all`, if any.
thread_local const HistoryTurn* tl_history_turn = nullptr;

// Makes `calls` side by side on the usable cores, then tells their text in order up to the first that
// failed and gives its code or failure: what the calls made one by one tell. A call after a failed one
// may have written its files.
int make_calls(std::vector<ScoutCall>& calls, const std::function<int(ScoutCall&)>& make, CommandContext& ctx) {
  std::vector<size_t> made;
  std::vector<HistoryTurn> turns;
  std::map<std::string, size_t, std::less<>> role_number;
  std::vector<size_t> per_role;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].role.empty()) continue;
    const auto [at, added] = role_number.emplace(calls[i].role, per_role.size());
    if (added) per_role.push_back(0);
    made.push_back(i);
    turns.push_back({nullptr, at->second, per_role[at->second]++});
  }
  HistoryTurns order(per_role.size());
  for (HistoryTurn& t : turns) t.turns = &order;
  // Started in call order: a call waits for its turn only on calls started before it.
  realism::for_ranges_in_mode(made.size(), 1, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      ScoutCall& call = calls[made[k]];
      tl_history_turn = &turns[k];
      try {
        call.code = make(call);
      } catch (...) {
        call.failure = std::current_exception();
      }
      tl_history_turn = nullptr;
      order.pass(turns[k].role, turns[k].turn);
    }
  });
  for (ScoutCall& c : calls) {
    ctx.out << c.out.str();
    ctx.err << c.err.str();
    if (c.failure) std::rethrow_exception(c.failure);
    if (c.code != 0) return c.code;
  }
  return 0;
}

int scout_all(CommandContext& ctx, const std::string& mode, const fs::path& input, const fs::path& data_dir,
              const Json& kestry_roles) {
  const ParsedArgs& args = ctx.args;
  // Every role writes its own files: one output path for all would keep only the last role's.
  if (args.path("output"))
    throw ValueError("--role all writes scout_{role}.csv per role in the data folder; --output cannot be used with it");
  const Json& roles = jget(config_of(ctx), "roles");
  if (!roles.is_object() || roles.empty())
    throw ValueError("--role all found no legacy roles in " + ctx.config_path.string());
  // A legacy role is scouted with the run's pool; a need with the settings its request carries.
  auto scout_role = [&](ScoutCall& call) {
    std::vector<std::string> argv{"--config", ctx.config_path.string(), "scout", input.string()};
    if (call.request.empty()) {
      for (const std::string& a : {std::string("--role"), call.role, std::string("--league-pool"),
                                   *args.text("league_pool"), std::string("--club-reputation"),
                                   *args.text("club_reputation")})
        argv.push_back(a);
    } else {
      argv.push_back("--request");
      argv.push_back(call.request);
    }
    for (const std::string& a : {std::string("--mode"), mode, std::string("--data-dir"), data_dir.string(),
                                 std::string("--top"), std::to_string(*args.integer("top")), std::string("-o"),
                                 (call.output.empty() ? data_dir / ("scout_" + call.role + ".csv") : call.output).string()})
      argv.push_back(a);
    for (const auto& [option, member] : std::vector<std::pair<const char*, const char*>>{
             {"--leagues", "leagues"},
             {"--include-leagues", "include_leagues"},
             {"--exclude-leagues", "exclude_leagues"},
             {"--include-countries", "include_countries"},
             {"--exclude-countries", "exclude_countries"},
             {"--field-status", "field_status"}})
      if (auto v = args.text(member)) {
        argv.push_back(option);
        argv.push_back(*v);
      }
    return main(argv, call.out, call.err);
  };
  // The first role alone: it parses the world's rows, which the calls after it share.
  std::vector<ScoutCall> first(1);
  first[0].role = roles.begin().key();
  if (const int code = make_calls(first, scout_role, ctx); code != 0) return code;
  // Then the other roles and the needs together.
  std::vector<ScoutCall> calls(roles.size() - 1);
  auto role_at = roles.begin();
  for (ScoutCall& call : calls) call.role = (++role_at).key();
  // The needs' files of an earlier run go first: a need of this run answers only from its own run.
  {
    std::error_code ec;
    std::vector<fs::path> earlier;
    for (const auto& entry : fs::directory_iterator(data_dir, ec))
      if (entry.path().filename().string().starts_with(recruitment::NEED_SCOUT_PREFIX)) earlier.push_back(entry.path());
    for (const fs::path& p : earlier) fs::remove(p, ec);
  }
  recruitment::NeedRead read;
  std::optional<std::string> unread;
  try {
    read = recruitment::load_requests(data_dir / "search_requests.json", run_save_context(data_dir),
                                      recruitment::installed_role_map());
  } catch (const Error& e) {
    unread = e.text();
  }
  if (unread) calls.emplace_back().out << "Needs not scouted: " << *unread << "\n";
  if (unread || jget(read.report, "warning") == recruitment::STALE_NEED_WARNING)
    return make_calls(calls, scout_role, ctx);
  // Each need is answered by a scout run of its own, as `scout --request` answers it, into a file the
  // handoff reads for that need alone: the handoff, the pages and the command line give one answer.
  for (const Json& need : read.needs) {
    ScoutCall& call = calls.emplace_back();
    const std::optional<std::string> role = recruitment::need_role(need, recruitment::installed_role_map());
    if (!role) continue;
    const std::string id = value_text(jget(need, "id"));
    const Json* entry = jfind(jget(kestry_roles, "roles"), *role);
    if (!entry || !recruitment::role_has_metrics(*role, *entry)) {
      call.out << "Need " << id << ": the role " << *role
               << " has no performance metric, so no candidate can be rated for it\n";
      continue;
    }
    const auto stem = recruitment::request_file_stem(id);
    if (!stem) continue;
    call.role = *role;
    call.request = id;
    call.output = data_dir / (recruitment::NEED_SCOUT_PREFIX + *stem + ".csv");
  }
  return make_calls(calls, scout_role, ctx);
}

Json run_save_context(const fs::path& data_dir) {
  const fs::path p = data_dir / "save_context.json";
  return fs::is_regular_file(p) ? load_json_file(p) : Json::object();
}

// 1. The requests as id, source and slot, without reading any other file.
int list_requests(CommandContext& ctx) {
  const fs::path p = *ctx.args.path("data_dir") / "search_requests.json";
  Json listed = Json::array();
  if (fs::is_regular_file(p)) {
    const Json doc = load_json_file(p);
    if (auto wrong = wrong_shape(doc, {{"items", JsonKind::List}, {"requests", JsonKind::List}}))
      throw ValueError("Invalid " + p.string() + ": " + *wrong);
    const Json* items = jfind(doc, "items");
    if (!items || !items->is_array()) items = jfind(doc, "requests");
    if (items && items->is_array())
      for (const Json& r : *items)
        listed.push_back(Json{{"id", jget(r, "id")}, {"source", jget(r, "source")}, {"slot", jget(r, "slot")}});
  }
  ctx.out << dump_json(listed);
  return 0;
}

// The need of one request id; a need file of another save is not answered.
Json request_need(const fs::path& data_dir, const std::string& request, const Json& save_context, const Json& role_map) {
  const recruitment::NeedRead read = recruitment::load_requests(data_dir / "search_requests.json", save_context, role_map);
  if (jget(read.report, "warning") == recruitment::STALE_NEED_WARNING) throw ValueError(recruitment::STALE_NEED_WARNING);
  for (const Json& need : read.needs)
    if (value_text(jget(need, "id")) == request) return need;
  throw ValueError("Unknown ORREL request id: " + request);
}

std::optional<double> component_score(const Json& row, const char* name) {
  return recruitment::as_float(jget(jget(row, name), "score"));
}

// 13. Need fit as a scored component, and the value recomputed with it; the order stays.
void answer_request(recruitment::NeedSelection& sel, const Json& kestry_value) {
  const Json& weights_doc = required_member(kestry_value, "value_weights");
  auto weight = [&](const char* name) {
    const Json& w = jget(weights_doc, name);
    return recruitment::as_float(w.is_object() ? jget(w, "value") : w).value_or(0.0);
  };
  double all = 0;
  if (weights_doc.is_object())
    for (auto it = weights_doc.begin(); it != weights_doc.end(); ++it)
      all += recruitment::as_float(it->is_object() ? jget(*it, "value") : *it).value_or(0.0);
  // Looked up by key once: the share list has a member per candidate.
  std::unordered_map<std::string_view, const Json*> shares;
  if (const Json& fit = jget(sel.report, "need_fit"); fit.is_object())
    for (auto it = fit.begin(); it != fit.end(); ++it) shares.emplace(it.key(), &*it);
  // Each row's answer is its own: the rows are answered on the usable cores.
  for_ranges(sel.rows.size(), 1024, [&](size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) {
      Json& row = sel.rows[at];
      const auto found = shares.find(recruitment::need_fit_key(row));
      static const Json kAbsent;
      const Json& share = found == shares.end() ? kAbsent : *found->second;
      const auto s = recruitment::as_float(share);
      row["need_fit"] = recruitment::need_fit_record(share, sel.report);
      if (!jget(row, "player_quality").is_null()) {
        const std::pair<const char*, std::optional<double>> parts[] = {
            {"quality", recruitment::as_float(jget(row, "player_quality"))},
            {"age_upside", component_score(row, "age_upside")},
            {"wage_efficiency", component_score(row, "wage_efficiency")},
            {"total_cost", component_score(row, "total_cost")},
            {"resale", component_score(row, "resale")},
            {"risk_availability", component_score(row, "risk_availability")},
            {"need_fit", s ? std::optional<double>(round_half_even(*s * 100.0, 2)) : std::nullopt}};
        double present = 0, sum = 0;
        for (const auto& [name, v] : parts)
          if (v) {
            present += weight(name);
            sum += weight(name) * *v;
          }
        row["value_coverage"] = all != 0 ? present / all : 0.0;
        row["kestry_value"] = present != 0 ? Json(round_half_even(sum / present, 2)) : Json();
      }
      if (!row["value_components"].is_object()) row["value_components"] = Json::object();
      row["value_components"]["need_fit"] = row["need_fit"];
    }
  });
}

}  // namespace

int scout_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  // 1.
  if (args.flag("list_requests")) return list_requests(ctx);
  // 2.
  const Json kestry_roles = fs::is_regular_file(shipped("kestry_roles.json"))
                                ? knowledge::load_config("kestry_roles.json")
                                : Json{{"roles", Json::object()}};
  const Json& legacy_roles = jget(config_of(ctx), "roles");
  std::optional<std::string> role = args.text("role");
  // 3.
  if (role && *role != "all") {
    std::optional<std::string> position = args.text("position");
    if (position) position = adapters::normalize_position_code(std::string_view(*position));
    const auto resolved = knowledge::resolve_kestry_role(
        *role, position ? std::optional<std::string_view>(*position) : std::nullopt, &kestry_roles);
    if (!(legacy_roles.is_object() && legacy_roles.contains(*role))) role = resolved.first;
  }
  // 4-5.
  const auto request = args.text("request");
  if (!role && request) {
    const Json need = request_need(*args.path("data_dir"), *request, run_save_context(*args.path("data_dir")),
                                   recruitment::installed_role_map());
    // The need's game role (or its slot) names the recruitment role it is scouted for.
    role = recruitment::need_role(need, recruitment::installed_role_map());
    if (!role) throw ValueError("Request " + *request + " has no mapped role_ip or role_oop");
    if (const Json* r = jfind(jget(kestry_roles, "roles"), *role); r && !recruitment::role_has_metrics(*role, *r))
      throw ValueError("Request " + *request + " maps to the role " + *role +
                       ", which has no performance metric, so no candidate can be rated for it");
  }
  if (!role) throw ValueError("scout requires --role unless --list-requests or --request is used");
  // 6.
  knowledge::validate_legacy_role_alias(*role);
  const std::string mode = args.text("mode").value_or(realism::mode());
  const fs::path input = *args.path("input");
  const fs::path data_dir = *args.path("data_dir");
  // 7.
  if (*role == "all") return scout_all(ctx, mode, input, data_dir, kestry_roles);

  // 8. Rows, parsed once per file version and shared. A request scouts one role of the whole world:
  // it reads only the columns its run reads (see below), and the written rows whole again.
  std::shared_ptr<const CompactTable> table;
  std::unique_ptr<ColumnsRead> narrow;
  // The whole table, when this process has it parsed already (the roles of `--role all` before the
  // needs): parsing the columns again would cost a read of the world for every need.
  if (request && !args.text("position")) table = cached_table_if_parsed(input, "rows_from_csv");
  if (request && !args.text("position") && !table) {
    narrow = std::make_unique<ColumnsRead>(input);
    if (narrow->header.empty()) narrow.reset();
  }
  if (!narrow && !table) table = cached_table(input, "rows_from_csv", core::rows_from_csv);
  std::optional<CompactTable> filtered;
  if (auto position = args.text("position")) {
    const std::string code = adapters::normalize_position_code(std::string_view(*position));
    std::vector<size_t> keep;
    const int col = table->column_index("position");
    for (size_t r = 0; col >= 0 && r < table->size(); ++r) {
      const CellView v = table->at(r, static_cast<size_t>(col));
      if (!v.is_null() && has_position(v.type() == CellType::Text ? v.text() : value_text(v.to_json()), code))
        keep.push_back(r);
    }
    filtered = subset(*table, keep);
  }
  auto rows_of = [&]() -> const CompactTable& { return filtered ? *filtered : *table; };

  // 9. ScoutConfig.
  Json config = ctx.config && ctx.config->is_object() ? *ctx.config : Json::object();
  config["scout"] = required_config("kestry_scout.json");
  Json pools = required_config("league_pools.json");
  if (!pools.is_object()) pools = Json::object();
  const fs::path hierarchy_path = leagues::default_hierarchy_path();
  const bool has_hierarchy = fs::is_regular_file(hierarchy_path);
  if (has_hierarchy) {
    const auto hierarchy = leagues::load_hierarchy(hierarchy_path);
    const Json& list = jget(*hierarchy, "leagues");
    if (list.is_array() && !list.empty()) {
      pools["_hierarchy"] = *hierarchy;
      Json filters = Json::object();
      for (const auto& [key, member] : std::vector<std::pair<const char*, const char*>>{
               {"exclude_leagues", "exclude_leagues"},
               {"include_countries", "include_countries"},
               {"exclude_countries", "exclude_countries"}}) {
        auto v = split_option(args, member);
        filters[key] = v ? Json(*v) : Json();
      }
      pools["_filters"] = std::move(filters);
    }
    config["league_hierarchy"] = *hierarchy;
  }
  if (fs::is_regular_file(shipped("competition_names.json")))
    pools["competition_names"] = required_config("competition_names.json");
  config["league_pools"] = std::move(pools);
  config["kestry_roles"] = kestry_roles;
  config["kestry_role_metrics"] = knowledge::load_config("kestry_role_metrics.json");
  config["role_attributes"] = knowledge::load_config("kestry_role_attributes.json");
  config["shrinkage"] = required_config("kestry_shrinkage.json");
  const Json value = required_config("kestry_value.json");
  config["quality_weights"] = required_member(value, "quality_weights");
  config["performance"] = required_member(value, "performance");
  config["kestry_value_rules"] = required_config("kestry_value_rules.json");
  config["kestry_value"] = value;
  config["kestry_realism"] = required_config("kestry_realism.json");
  // The import's sidecar of this run when there is one: the installed catalogue has no per-90 fields.
  const fs::path sidecar = data_dir / "imported.fields.json";
  const std::optional<fs::path> status_file = args.path("field_status")   ? args.path("field_status")
                                              : fs::is_regular_file(sidecar) ? std::optional<fs::path>(sidecar)
                                                                             : std::nullopt;
  const Json field_status = status_file ? load_json_file(*status_file) : required_config("fm27_field_status.json");
  if (status_file) require_config_object(field_status, *status_file, "the field statuses");
  Json save_context = Json::object();
  if (fs::is_regular_file(data_dir / "save_context.json")) save_context = load_json_file(data_dir / "save_context.json");
  // A narrow read takes the request's need here (its fields are among the columns read); else it is read below.
  std::optional<Json> need;
  if (narrow) {
    need = request_need(data_dir, *request, save_context, recruitment::installed_role_map());
    table = narrow->read(
        recruitment::scout_read_columns(narrow->header, *role, config, field_status, recruitment::need_fields(*need)));
  }
  const CompactTable& rows = rows_of();
  if (auto club = jstr(save_context, "managed_club_name")) {
    Json wages = Json::array();
    const int club_col = rows.column_index("club"), wage_col = rows.column_index("wage");
    if (club_col >= 0 && wage_col >= 0)
      for (size_t r = 0; r < rows.size(); ++r) {
        const CellView c = rows.at(r, static_cast<size_t>(club_col));
        if (c.type() != CellType::Text || c.text() != *club) continue;
        const Json w = rows.at(r, static_cast<size_t>(wage_col)).to_json();
        if (!w.is_null() && w != "") wages.push_back(w);
      }
    save_context["managed_first_team_wages"] = std::move(wages);
  }
  config["save_context"] = save_context;
  // Parsed once per file version: every role of a run reads it, and on a long career it is big.
  config["measured_development"] = fs::is_regular_file(data_dir / "development.json")
                                       ? *load_json_file_shared(data_dir / "development.json")
                                       : Json::object();
  const Json recommendation = required_config("kestry_recommendation.json");
  config["kestry_recommendation"] = recommendation;

  // 10-11.
  std::vector<std::string> filter_parts;
  for (const char* member : {"leagues", "include_leagues"})
    if (auto v = args.text(member)) filter_parts.push_back(*v);
  const Json league_filter = filter_parts.empty() ? Json() : Json(join(filter_parts, ";"));
  const auto [reputation, source, status] = recruitment::load_managed_reputation(data_dir);

  // 12.
  Json report;
  const core::OwnPlayers own = core::own_players(data_dir);
  // The pool record is the same for every row: only the listed rows get a copy.
  Json performance_pool;
  // The rows are rated on the columns the run reads; only the listed ones are made full.
  if (request && !need) need = request_need(data_dir, *request, save_context, recruitment::installed_role_map());
  recruitment::FullRecords full;
  if (narrow) full.whole_row = narrow->whole_row();
  // The pool and reputation window: the options given, else the request's own settings, else the defaults.
  const Json& need_search = need ? jget(*need, "search") : Json();
  auto setting = [&](const char* member) {
    if (!args.given(member))
      if (auto own = jstr(need_search, member)) return *own;
    return *args.text(member);
  };
  const std::string league_pool = setting("league_pool");
  const std::string club_reputation = setting("club_reputation");
  std::vector<Json> ranked = recruitment::run_scout(
      rows, *role, config, league_pool, league_filter, club_reputation, reputation,
      field_status, mode, report, &own, &performance_pool, &full,
      need ? recruitment::need_fields(*need) : std::vector<std::string>{});
  report["managed_reputation_source"] = source;
  report["managed_reputation_status"] = status;
  report["managed_reputation"] = reputation;

  // 13.
  std::vector<Json> ranked_rows;
  std::vector<Json>* final_rows = &ranked;
  if (need) {
    // Room for the members the answer and the verdict add below.
    recruitment::NeedSelection sel = recruitment::take_need(std::move(ranked), *need, 9, full.input_status.get());
    answer_request(sel, value);
    recruitment::rank_need_rows(sel.rows);
    report["need"] = *need;
    report["need_report"] = sel.report;
    ranked_rows = std::move(sel.rows);
    final_rows = &ranked_rows;
  }

  // A recruitment role's verdict is its research recommendation: the legacy verdict rests on the
  // legacy attribute weights, which such a role has none of, and would contradict the row's quality.
  if (jfind(jget(kestry_roles, "roles"), *role))
    for_ranges(final_rows->size(), 1024, [&](size_t from, size_t to) {
      for (size_t at = from; at < to; ++at) {
        Json& r = (*final_rows)[at];
        const recruitment::Recommendation rec = recruitment::recommend(r, recommendation);
        r["recommendation"] = rec.recommendation;
        r["recommendation_gates"] = rec.gates;
        r["decision"] = rec.recommendation;
        r["verdict"] = rec.recommendation;
        r["verdict_reason"] = rec.gates.empty() ? Json() : Json(join(rec.gates, "; "));
      }
    });

  // 14-15.
  const fs::path csv = args.path("output").value_or(data_dir / ("scout_" + *role + ".csv"));
  const fs::path json = fs::path(csv).replace_extension(".json");
  const fs::path page = args.path("html").value_or(fs::path(csv).replace_extension(".html"));
  recruitment::write_role_report(*final_rows, report, *role, data_dir, recommendation);
  report["save_sha256"] = jget(save_context, "save_sha256");
  std::set<std::string> hidden_used;
  if (mode == realism::ANALYTICAL)
    for (const Json& r : *final_rows)
      if (const Json& h = jget(r, "hidden_fields_used"); h.is_array())
        for (const Json& f : h) hidden_used.insert(value_text(f));
  report["hidden_fields_used"] = Json(std::vector<std::string>(hidden_used.begin(), hidden_used.end()));

  // 16. The history record before the files.
  const HistoryTurn* turn = std::exchange(tl_history_turn, nullptr);  // not the turn of a call this one makes
  if (turn) turn->turns->wait(turn->role, turn->turn);
  const recruitment::HistoryWrite history =
      recruitment::append_history(*final_rows, *role, report, mode, save_context, config, data_dir, recommendation);
  if (turn) turn->turns->pass(turn->role, turn->turn);

  // 17.
  const int64_t top = *args.integer("top");
  std::vector<Json> listed;
  if (top > 0)
    listed.assign(final_rows->begin(), final_rows->begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                                   static_cast<size_t>(top), final_rows->size())));
  for (Json& r : listed) {
    r = full.full(std::move(r));
    if (auto it = r.find("performance_pool"); it != r.end()) *it = performance_pool;
  }
  core::save_csv(csv, listed);
  JsonStyle style;
  style.trailing_newline = false;
  full.write_report(json, report, style);
  // The page's verdict is the research recommendation the history records, for every role. The
  // listed rows are written by now: the page takes them as they are, without a copy.
  std::vector<Json>& shown = listed;
  for (Json& r : shown)
    if (!r.contains("recommendation")) {
      const recruitment::Recommendation rec = recruitment::recommend(r, recommendation);
      r["recommendation"] = rec.recommendation;
      r["recommendation_gates"] = rec.gates;
    }
  recruitment::render_scout_html(shown, page, *role, report);

  // 18.
  std::string history_text;
  if (!history.path) history_text = recruitment::HISTORY_NOT_WRITTEN;
  else history_text = "history " + history.path->string() + (history.written ? "" : " (unchanged record kept)");
  ctx.out << "Scout: " << final_rows->size() << " candidates; managed club reputation " << value_text(Json(reputation))
          << " (" << status << ", " << source << "); outputs " << csv.string() << ", " << json.string() << ", "
          << page.string() << "; " << history_text << "\n";
  // The rated rows are many small records, and freeing them takes a while: a thread of its own frees
  // them while the command returns.
  free_aside(std::move(*final_rows));
  return 0;
}

void install_scout_branches(BranchTable& table) {
  table["scout"] = scout_command;
  install_recruitment_branches(table);
}

}  // namespace fmk::cli
