#include "fm_kestry/recruitment/handoff.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/history.hpp"
#include "fm_kestry/recruitment/needs.hpp"

namespace fmk::recruitment {

namespace {

// The five pipeline role files name their group; any other takes its report's role_group.
std::optional<std::string> file_group(const std::string& stem, const Json& report) {
  static const std::unordered_map<std::string, std::string> table{{"scout_forward_finisher", "ST"},
                                                                  {"scout_creator", "AM"},
                                                                  {"scout_ball_winner", "DM"},
                                                                  {"scout_progressor", "MC"},
                                                                  {"scout_keeper", "GK"}};
  if (auto it = table.find(stem); it != table.end()) return it->second;
  // A recruitment role's own position group (FB for a full back) before the value group, which merges
  // full backs into MF where no slot looks for them.
  const Json& roles = jget(knowledge::load_config("kestry_roles.json"), "roles");
  if (const Json* role = jfind(report, "role"); role && role->is_string())
    if (const Json* entry = jfind(roles, role->get<std::string>()))
      if (const Json& g = jget(*entry, "group"); g.is_string() && !g.get<std::string>().empty()) return g.get<std::string>();
  if (const Json* g = jfind(report, "role_group"); g && !value_text(*g).empty()) return value_text(*g);
  return std::nullopt;
}

const char* const kJsonFields[] = {"market_route",     "value_components", "age_upside",   "wage_efficiency",
                                   "total_cost",       "resale",           "risk_availability", "tactical_fit",
                                   "need_fit",         "explanation",      "recommendation_gates"};

// A scout file pools only when its report names this save (or, for a context without a fingerprint,
// names none): an earlier save's files never answer this save's needs.
bool same_save(const Json& report, const Json& context_sha) {
  const Json& sha = jget(report, "save_sha256");
  if (context_sha.is_null() || (context_sha.is_string() && context_sha.get<std::string>().empty()))
    return sha.is_null() || (sha.is_string() && sha.get<std::string>().empty());
  return !sha.is_null() && value_text(sha) == value_text(context_sha);
}

std::string pool_key(const Json& row) {
  const Json& id = jget(row, "player_id");
  return id.is_null() ? value_text(jget(row, "name")) : value_text(id);
}

// One row per player for a need, in the order players first appear: the last of his rows whose group
// the need's slot accepts, else his last row. A player listed by two role files is never lost to a
// need because the later file's group is not one the slot takes.
std::vector<Json> rows_for_need(const std::vector<Json>& pool, const Json& need) {
  std::vector<size_t> chosen;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < pool.size(); ++i) {
    const auto [it, fresh] = at.emplace(pool_key(pool[i]), chosen.size());
    if (fresh) chosen.push_back(i);
    else if (size_t& kept = chosen[it->second]; row_fits_slot(pool[i], need) || !row_fits_slot(pool[kept], need))
      kept = i;
  }
  std::vector<Json> rows;
  rows.reserve(chosen.size());
  for (size_t i : chosen) rows.push_back(pool[i]);
  return rows;
}

// Swaps the built folder into place (atomically where the system can), then drops the earlier one.
void replace_folder(const fs::path& built, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(built, ec);
      return;
    }
    const fs::path old = temp_path_for(target);
    fs::rename(target, old);
    fs::rename(built, target);
    fs::remove_all(old, ec);
    return;
  }
  fs::rename(built, target);
}

}  // namespace

std::optional<std::string> request_file_stem(std::string_view need_id) {
  std::string kept;
  for (char c : need_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
      kept += c;
  if (kept.find_first_not_of('.') == std::string::npos) return std::nullopt;
  return kept;
}

const Json& installed_role_map() {
  if (fs::is_regular_file(paths::project_root() / "config" / "kestry_role_map.json"))
    return knowledge::load_config("kestry_role_map.json");
  return knowledge::load_config("kestry_roles.json");
}

Json write_handoff(const fs::path& path, const std::vector<Json>& needs,
                   const std::map<std::string, std::vector<Json>>& selected, const Json& save_context,
                   const std::map<std::string, int64_t>& hidden_counts, const Json& reason, const Json& need_read_report,
                   const std::map<std::string, std::string>& need_reasons) {
  Json items = Json::array();
  for (const Json& need : needs) {
    const std::string id = value_text(jget(need, "id"));
    Json candidates = Json::array();
    if (auto it = selected.find(id); it != selected.end())
      for (const Json& row : it->second)
        if (jget(row, "realism_label") != "UNREALISTIC") candidates.push_back(row);
    const auto hidden = hidden_counts.find(id);
    Json item = Json::object();
    item["need"] = need;
    item["candidate_count"] = candidates.size();
    item["candidates"] = std::move(candidates);
    item["hidden_unrealistic_count"] = hidden == hidden_counts.end() ? 0 : hidden->second;
    // Key order: need, candidates, candidate_count, hidden_unrealistic_count.
    Json ordered = Json::object();
    for (const char* k : {"need", "candidates", "candidate_count", "hidden_unrealistic_count"}) ordered[k] = item[k];
    if (auto why = need_reasons.find(id); why != need_reasons.end()) ordered["reason"] = why->second;
    items.push_back(std::move(ordered));
  }
  Json envelope = Json::object();
  envelope["schema_version"] = 1;
  envelope["from"] = "kestry";
  envelope["to"] = "orrel";
  envelope["save_sha256"] = jget(save_context, "save_sha256");
  envelope["created_at"] = utc_now_iso();
  envelope["items"] = std::move(items);
  envelope["reason"] = reason;
  envelope["need_read_report"] = need_read_report.is_null() ? Json::object() : need_read_report;
  write_json_file(path, envelope);
  return envelope;
}

int run_handoff(const fs::path& data_dir, std::ostream& out) {
  // 1.
  Json context = _read_json(data_dir / "save_context.json", Json::object());
  if (!context.is_object()) context = Json::object();
  knowledge::load_config("kestry_roles.json");  // required: a missing file ends the command
  const Json& role_map = installed_role_map();
  // 2.
  NeedRead read = load_requests(data_dir / "search_requests.json", context, role_map);
  const bool stale = jget(read.report, "warning") == STALE_NEED_WARNING;
  const Json& context_sha = jget(context, "save_sha256");

  // 3-4. Scout files of this save, in name order.
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && name.starts_with("scout_") &&
        (name.ends_with(".json") || name.ends_with(".csv")))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // Of a report only its fingerprint, group and hidden count are read, and each once: its candidate
  // lists are big and the CSV beside it holds the rows.
  std::map<fs::path, Json> heads;
  const auto report_head = [&](const fs::path& json) -> const Json& {
    auto it = heads.find(json);
    if (it != heads.end()) return it->second;
    Json head;
    try {
      // The refused members (the lists of every candidate) are only scanned, never lexed into values.
      head = parse_json_view(FileText(json).view(), [](int depth, std::string_view key) {
        return depth > 1 || key == "save_sha256" || key == "role" || key == "role_group" || key == "hidden_unrealistic" ||
               key == "candidate_count";
      });
      if (auto wrong = wrong_shape(head, {{"save_sha256", JsonKind::Text}, {"hidden_unrealistic", JsonKind::Record}})) {
        report_damaged_input(json.string(), *wrong);
        head = nullptr;
      }
    } catch (const Error& e) {
      report_damaged_input(json.string(), e.what());
    }
    return heads.emplace(json, std::move(head)).first->second;
  };
  std::map<std::string, int64_t> hidden_by_group;
  std::vector<Json> pool;
  // A need's own scout files, by stem: their rows and hidden count answer that need alone.
  std::map<std::string, std::vector<Json>> need_pools;
  std::map<std::string, int64_t> need_hidden;
  const core::OwnPlayers own = core::own_players(data_dir);
  for (const fs::path& file : files) {
    const std::string stem = file.stem().string();
    const bool need_file = stem.starts_with(NEED_SCOUT_PREFIX);
    if (file.extension() == ".json") {
      if (stem.ends_with("_explained")) continue;
      const Json& report = report_head(file);
      if (!report.is_object() || !same_save(report, context_sha)) continue;
      if (need_file) {
        need_hidden[stem] = static_cast<int64_t>(as_float(jget(jget(report, "hidden_unrealistic"), "count")).value_or(0));
        continue;
      }
      const auto group = file_group(stem, report);
      if (!group) continue;
      const Json& count = jget(jget(report, "hidden_unrealistic"), "count");
      if (auto n = as_float(count)) hidden_by_group[*group] += static_cast<int64_t>(*n);
      else hidden_by_group[*group] += 0;
      continue;
    }
    const Json& report = report_head(fs::path(file).replace_extension(".json"));
    if (!same_save(report, context_sha)) continue;
    const auto group = file_group(stem, report);
    CompactTable table;
    try {
      table = core::rows_from_csv(file);
    } catch (const Error& e) {
      report_damaged_input(file.string(), e.what());
      continue;  // an unreadable role file adds no candidates
    }
    // A cut file, whose need would read as having no candidates: named, with what its report counts.
    if (core::cut_scout_file(file, table)) {
      std::string why = "it holds a header and no rows";
      if (const auto counted = as_float(jget(report, "candidate_count")))
        why += ", while its report counts " + format_g(*counted) + " candidates";
      report_damaged_input(file.string(), why);
    }
    std::vector<Json>& into = need_file ? need_pools[stem] : pool;
    for (size_t r = 0; r < table.size(); ++r) {
      Json row = table.row_json(r);
      if (own.contains(row)) continue;
      if (jget(row, "group").is_null() && group) row["group"] = *group;
      for (const char* field : kJsonFields) {
        Json* cell = row.contains(field) ? &row[field] : nullptr;
        if (!cell || !cell->is_string()) continue;
        const std::string& text = cell->get_ref<const std::string&>();
        if (text.empty() || (text[0] != '[' && text[0] != '{')) continue;
        try {
          *cell = parse_json(text);
        } catch (const Error&) {
        }
      }
      into.push_back(std::move(row));
    }
  }
  // 5-6. A stale need file is not answered.
  const std::vector<Json> answered = stale ? std::vector<Json>{} : read.needs;
  std::map<std::string, std::vector<Json>> selected;
  std::map<std::string, int64_t> hidden;
  std::map<std::string, std::string> reasons;
  const fs::path requests = data_dir / "requests";
  fs::create_directories(data_dir);
  const fs::path built = make_temp_folder(requests);
  try {
    for (const Json& need : answered) {
      const std::string id = value_text(jget(need, "id"));
      const auto stem = request_file_stem(id);
      const auto own_file = stem ? need_pools.find(NEED_SCOUT_PREFIX + *stem) : need_pools.end();
      NeedSelection sel = copy_need(rows_for_need(own_file != need_pools.end() ? own_file->second : pool, need), need);
      // The scout runs knew no need: each candidate's fit is this need's.
      const Json& shares = jget(sel.report, "need_fit");
      for (Json& row : sel.rows) {
        row["need_fit"] = need_fit_record(jget(shares, need_fit_key(row)), sel.report);
        if (Json& parts = row["value_components"]; parts.is_object()) parts["need_fit"] = row["need_fit"];
      }
      if (stem) {
        Json doc = Json::object();
        doc["need"] = need;
        doc["report"] = sel.report;
        doc["candidates"] = sel.rows;
        core::save_csv(built / (*stem + ".csv"), sel.rows);
        write_json_file(built / (*stem + ".json"), doc);
      } else {
        out << "Kestry handoff: need " << dump_json(jget(need, "id"), kCellStyle)
            << " has no safe file name; answered without working files\n";
      }
      const Json& position = jget(need, "position");
      const std::vector<std::string>* groups = position.is_null() ? nullptr : slot_groups(value_text(position));
      int64_t count = 0;
      for (const auto& [group, n] : hidden_by_group)
        if (!groups || std::find(groups->begin(), groups->end(), group) != groups->end()) count += n;
      hidden[id] = own_file != need_pools.end() ? need_hidden[own_file->first] : count;
      selected[id] = std::move(sel.rows);
      // A need whose role rates no metric can have no candidate: say so rather than list none.
      if (auto role = need_role(need, role_map))
        if (const Json* entry = jfind(jget(knowledge::load_config("kestry_roles.json"), "roles"), *role);
            entry && !role_has_metrics(*role, *entry))
          reasons[id] = "the role " + *role + " has no performance metric, so no candidate can be rated for it";
    }
    replace_folder(built, requests);
  } catch (...) {
    fs::remove_all(built, ec);
    throw;
  }
  // 7.
  Json reason = jget(read.report, "warning");
  if (reason.is_null() && read.needs.empty()) reason = "0 needs: search_requests.json contains no items";
  const Json envelope =
      write_handoff(data_dir / "handoff" / "kestry_to_orrel.json", answered, selected, context, hidden, reason, read.report,
                    reasons);
  out << "Kestry handoff: " << envelope["items"].size() << " needs; schema_version=1\n";
  return 0;
}

}  // namespace fmk::recruitment
