#include "fm_kestry/diagnosis/vantor_plan_history.hpp"

#include <regex>

#include "fm_kestry/common/files.hpp"

namespace fmk::vantor_plan {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> safe_part(const std::string& text) {
  std::string kept;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
      kept += c;
  if (kept.find_first_not_of('.') == std::string::npos) return std::nullopt;  // empty, "." or ".."
  return kept;
}

bool is_snapshot_name(const std::string& name) {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}\.json)");
  return std::regex_match(name, pattern);
}

// The file as a record, or none when it cannot be read as one.
std::optional<Json> read_snapshot(const fs::path& path) {
  try {
    Json j = load_json_file(path);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> club_folder(const fs::path& history_dir, const std::string& club_uid,
                                    const std::optional<std::string>& competition_id) {
  const auto club = safe_part(club_uid);
  const auto comp = safe_part(competition_id.value_or("None"));
  if (!club || !comp) return std::nullopt;
  return history_dir / ("club_" + *club + "_comp_" + *comp);
}

HistoryResult _history(const std::optional<fs::path>& history_dir, const std::optional<std::string>& club_uid,
                       const std::optional<std::string>& competition_id, const std::optional<std::string>& game_date,
                       const Json& team_totals) {
  HistoryResult result{Json(nullptr), std::nullopt};
  if (!history_dir || !club_uid || !game_date || !team_totals.is_object() || team_totals.empty()) return result;
  const auto folder = club_folder(*history_dir, *club_uid, competition_id);
  if (!folder) return result;
  const std::string date = game_date->substr(0, 10);

  std::error_code ec;
  std::string best;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_snapshot_name(name)) continue;
    const std::string stem = name.substr(0, 10);
    if (stem < date && stem > best) best = stem;
  }
  if (!best.empty())
    if (auto previous = read_snapshot(*folder / (best + ".json"))) result.previous = std::move(*previous);

  const fs::path target = *folder / (date + ".json");
  if (fs::exists(target, ec) && !read_snapshot(target)) {
    result.warning = "the snapshot " + target.string() + " cannot be read and was left as it is";
    return result;
  }
  Json snapshot = Json::object();
  snapshot["game_date"] = date;
  snapshot["competition_id"] = competition_id.value_or("None");
  snapshot["teams"] = team_totals;
  try {
    atomic_write(target, dump_json(snapshot, kHistoryStyle));
  } catch (const std::exception&) {
  }
  return result;
}

std::optional<fs::path> _trials(const std::optional<fs::path>& history_dir, const std::optional<std::string>& club_uid,
                                const std::optional<std::string>& competition_id) {
  if (!history_dir || !club_uid) return std::nullopt;
  const auto folder = club_folder(*history_dir, *club_uid, competition_id);
  if (!folder) return std::nullopt;
  return *folder / "trials.json";
}

TrialLog read_trial_log(const std::optional<fs::path>& path) {
  TrialLog log;
  std::error_code ec;
  if (!path || !fs::exists(*path, ec)) return log;
  const std::optional<Json> record = read_snapshot(*path);
  const Json* trials = record ? jfind(*record, "trials") : nullptr;
  if (!trials || !trials->is_array()) {
    log.error = "the trial log " + path->string() + " cannot be read";
    return log;
  }
  log.trials = *trials;
  return log;
}

Json last_trial(const Json& trials, const std::string& game_date) {
  const std::string date = game_date.substr(0, 10);
  Json found = nullptr;
  for (const Json& t : trials) {
    const Json* d = jfind(t, "game_date");
    if (d && d->is_string() && d->get_ref<const std::string&>() < date) found = t;
  }
  return found;
}

}  // namespace fmk::vantor_plan
