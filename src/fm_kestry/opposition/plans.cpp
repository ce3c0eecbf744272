#include "fm_kestry/opposition/plans.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"
#include "fm_kestry/opposition/match_plan.hpp"

namespace fmk::opposition {

using detail::text_of;

namespace {

// One line, no blanks, UTF-8 kept, one trailing newline.
constexpr JsonStyle kCacheStyle{-1, ",", ":", false, false, true};

// A cached plan read whole; missing, unreadable or not a record reads as an empty record (and is built again).
Json read_record(const fs::path& path) {
  try {
    Json v = load_json_file(path);
    return v.is_object() ? v : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::string text_or_empty(const Json& record, std::string_view key) {
  const Json& v = jget(record, key);
  return v.is_null() ? std::string() : text_of(v);
}

std::string first10(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

// The text of the first of `keys` that holds a value other than empty text.
std::string field(const diagnosis::RowRef& row, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (row.empty(k)) continue;
    return row.text(k);
  }
  return {};
}

// SHA-256 of the file's bytes, empty text when it cannot be read.
std::string file_sha(const fs::path& path) {
  try {
    return sha256_file(path);
  } catch (const std::exception&) {
    return {};
  }
}

// What a cached plan was built from besides the save: the diagnosis and the coach's call.
std::string inputs_key(const fs::path& data_dir) {
  return sha256_hex(file_sha(data_dir / "diagnosis.json") + "\n" + file_sha(data_dir / "vantor_plan.json"));
}

bool same_id(const Json& plan, const std::string& id) {
  const Json& v = jget(plan, "opponent_id");
  return !v.is_null() && text_of(v) == id;
}

}  // namespace

Json to_json(const UpcomingFixture& f) {
  Json out = Json::object();
  out["date"] = f.date;
  out["home"] = f.home;
  out["competition"] = f.competition;
  out["opponent_id"] = f.opponent_id;
  out["opponent_name"] = f.opponent_name;
  out["opponent_short_name"] = f.opponent_short_name;
  return out;
}

std::vector<UpcomingFixture> upcoming(const fs::path& data_dir, int limit) {
  std::vector<UpcomingFixture> out;
  const Json context = availability::run_record(data_dir / "save_context.json");
  const std::string us = text_or_empty(context, "managed_team_id");
  const std::string game_date = text_or_empty(context, "game_date");
  if (us.empty() || game_date.empty() || limit <= 0) return out;
  const auto fixtures = fixture_table(data_dir);
  if (!fixtures) return out;
  const std::string today = first10(game_date);
  for (size_t r = 0; r < fixtures->size(); ++r) {
    const diagnosis::RowRef row(*fixtures, r);
    const std::string date = field(row, {"date"});
    if (date.empty()) continue;
    const std::string day = first10(date);
    if (day < today) continue;
    if (day == today && diagnosis::_fixture_played(row, game_date)) continue;
    const std::string home = field(row, {"home_team_id", "home_team", "home_id"});
    const std::string away = field(row, {"away_team_id", "away_team", "away_id"});
    const bool at_home = home == us;
    if (!at_home && away != us) continue;
    const std::string side = at_home ? "away" : "home";
    UpcomingFixture f;
    f.date = day;
    f.home = at_home;
    f.competition = field(row, {"competition_name"});
    f.opponent_id = at_home ? away : home;
    f.opponent_short_name = field(row, {side + "_club_short_name"});
    f.opponent_name = field(row, {side + "_club_name", side + "_team_name"});
    if (f.opponent_name.empty()) f.opponent_name = f.opponent_short_name;
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(), [](const UpcomingFixture& a, const UpcomingFixture& b) {
    return a.date != b.date ? a.date < b.date : a.opponent_name < b.opponent_name;
  });
  if (out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  return out;
}

std::optional<fs::path> plan_cache_path(const fs::path& data_dir, const std::string& opponent_id) {
  std::string name;
  for (char c : opponent_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  if (name.empty()) return std::nullopt;
  return data_dir / "match_plans" / (name + ".json");
}

Json plan_for(const fs::path& data_dir, const std::string& opponent_id, const PlanBuilder& build) {
  const std::string save = text_or_empty(availability::run_record(data_dir / "save_context.json"), "save_sha256");
  // The analysis's own plan answers for its opponent, but only when it was made from this save.
  const Json current = availability::run_record(data_dir / "match_plan.json");
  if (!save.empty() && same_id(current, opponent_id) && text_or_empty(current, "save_sha256") == save) return current;

  // Read before the build: a plan built while an analysis rewrites these files keeps the older key, so the
  // next request after that analysis builds it again.
  const std::string inputs = inputs_key(data_dir);
  const auto cache = plan_cache_path(data_dir, opponent_id);
  if (cache) {
    const Json cached = read_record(*cache);
    if (same_id(cached, opponent_id) && jstr(cached, "_save_sha256") == save &&
        jstr(cached, "_inputs_sha256") == inputs)
      return cached;
  }

  Json plan = build(data_dir, opponent_id);
  if (!plan.is_object()) return plan;
  plan["_save_sha256"] = save;
  plan["_inputs_sha256"] = inputs;
  if (cache) {
    try {
      write_json_file(*cache, plan, kCacheStyle);
    } catch (const std::exception&) {
      // A plan that cannot be cached is still the answer.
    }
  }
  return plan;
}

Json plan_for(const fs::path& data_dir, const std::string& opponent_id) {
  return plan_for(data_dir, opponent_id,
                  [](const fs::path& dir, const std::string& id) { return build_match_plan(dir, id); });
}

std::optional<UpcomingFixture> pick(const fs::path& data_dir, long long skip, const std::optional<std::string>& title,
                                    const std::optional<std::string>& opponent_id) {
  long long limit = UPCOMING_LIMIT;
  if (skip >= limit) limit = std::min<long long>(skip + 1, std::numeric_limits<int>::max());
  const std::vector<UpcomingFixture> list = upcoming(data_dir, static_cast<int>(limit));
  if (opponent_id && !opponent_id->empty()) {
    for (const UpcomingFixture& f : list)
      if (f.opponent_id == *opponent_id) return f;
    return std::nullopt;
  }
  if (title && !title->empty()) {
    const std::string folded = casefold(*title);
    auto inside = [&](const std::string& name) {
      return !name.empty() && folded.find(casefold(name)) != std::string::npos;
    };
    for (const UpcomingFixture& f : list)
      if (inside(f.opponent_name) || inside(f.opponent_short_name)) return f;
  }
  if (skip < 0 || skip >= static_cast<long long>(list.size())) return std::nullopt;
  return list[static_cast<size_t>(skip)];
}

}  // namespace fmk::opposition
