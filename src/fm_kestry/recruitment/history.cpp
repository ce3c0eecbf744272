/*
 * Turns scored scout rows into a dated JSON record, stores it under a name that is never
 * overwritten, and lists stored records in date order. append_history checks the game date, has
 * history_record build the record, compares it with the files already there and only then writes.
 * The record carries no writing time, because that comparison relies on equal input giving an
 * equal record. Both the comparison and the listing load files through _read_json, which turns a
 * missing or damaged file into the caller's fallback.
 */
#include "fm_kestry/recruitment/history.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/recommendation.hpp"

namespace fmk::recruitment {

namespace {

// The order is the preference: the first key that holds a usable number supplies the percentile,
// and its name is stored as the source.
const char* const kPoolKeys[] = {"performance_pool_percentile", "performance_percentile_in_league_pool",
                                 "league_pool_percentile", "pool_percentile", "league_performance_percentile"};

// Reads a cell as a finite number, since a row may hold numbers as text. Null, an empty string,
// the word null, lists, objects, NaN and infinity give no value; true and false count as 1 and 0.
std::optional<double> number_rule(const Json& v) {
  if (v.is_null() || (v.is_string() && (v.get<std::string>().empty() || v == "null"))) return std::nullopt;
  double x = 0;
  if (v.is_boolean()) x = v.get<bool>() ? 1 : 0;
  else if (v.is_number()) x = v.get<double>();
  else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    x = std::strtod(s.c_str(), &end);
    while (end && *end == ' ') ++end;
    // The whole text has to be the number, apart from trailing spaces: "12.5 " gives 12.5, while
    // "12%" gives nothing.
    if (end == s.c_str() || (end && *end)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }

// Prefers the id and falls back to the name. An empty result means the row cannot be told apart
// from others, and history_record leaves it out.
std::string identity_of(const Json& row) {
  for (const char* key : {"player_id", "name"}) {
    const Json& v = jget(row, key);
    if (v.is_null()) continue;
    const std::string text = value_text(v);
    if (!text.empty()) return text;
  }
  return {};
}

std::string record_text(const Json& record) { return dump_json(record, kFileStyle); }

}  // namespace

// The hash covers the dumped text, so changing this style changes config_sha256 and makes a new
// record differ from a stored one with the same content.
std::string _json_hash(const Json& value) {
  const JsonStyle canonical{-1, ",", ":", false, true, false};
  return sha256_hex(dump_json(value, canonical));
}

Json _read_json(const fs::path& path, const Json& fallback) {
  try {
    Json doc = parse_json(read_file(path));
    drop_damaged_numbers(path.string(), doc);
    return doc;
  } catch (const FileNotFoundError&) {
    // A missing file is an ordinary case and is not reported; this handler stands before the
    // general one to keep it so.
    return fallback;
  } catch (const Error& e) {
    // A file that exists but cannot be read changes what is compared: named, then read as absent.
    report_damaged_input(path.string(), e.text());
    return fallback;
  }
}

Json history_record(const std::vector<Json>& rows, std::string_view role, const Json& report, std::string_view mode,
                    const Json& save_context, const Json& config, const Json& recommendation_config) {
  // Each row's candidate is made on its own, on the usable cores; the rows without an identity have none.
  std::vector<Json> made(rows.size());
  // Each range writes only its own slots of the presized vector, so no lock is needed and the
  // candidates keep the order of the rows. Whatever is called in here must bear concurrent calls.
  for_ranges(rows.size(), 1024, [&](size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) {
      const Json& row = rows[at];
      const std::string id = identity_of(row);
      // The slot stays null and is dropped when the candidates are gathered below.
      if (id.empty()) continue;
      const Recommendation rec = recommend(row, recommendation_config);
      Json c = Json::object();
      c["player_id"] = id;
      c["name"] = jget(row, "name");
      c["club"] = jget(row, "club");
      c["minutes"] = opt(number_rule(jget(row, "minutes")));
      c["performance_score"] = opt(number_rule(jget(row, "performance_score")));
      std::optional<double> pct;
      Json source;
      for (const char* key : kPoolKeys)
        if (auto x = number_rule(jget(row, key))) {
          pct = x;
          source = key;
          break;
        }
      c["pool_percentile"] = opt(pct);
      c["pool_percentile_source"] = source;
      c["pool_percentile_reason"] =
          pct ? Json()
              : Json("scored row has no explicit aggregate league-pool percentile; metric-level percentiles and "
                     "performance score are not substitutes");
      c["kestry_value"] = opt(number_rule(jget(row, "kestry_value")));
      c["recommendation"] = rec.recommendation;
      const Json& own = jget(row, "recommendation_gates");
      // Gates already stored in the row take precedence over the freshly computed ones, but the
      // recommendation itself comes from recommend in either case.
      c["recommendation_explanation"] = own.is_array() && !own.empty() ? own : Json(rec.gates);
      c["mode"] = std::string(mode);
      made[at] = std::move(c);
    }
  });
  Json candidates = Json::array();
  for (Json& c : made)
    if (!c.is_null()) candidates.push_back(std::move(c));
  // Cuts off a time of day: "2031-07-01T15:00" becomes "2031-07-01".
  const std::string game_date = jstr_or(save_context, "game_date", "").substr(0, 10);
  Json r = Json::object();
  r["schema_version"] = 1;
  r["game_date"] = game_date;
  r["role"] = std::string(role);
  r["mode"] = std::string(mode);
  r["save_sha256"] = jget(save_context, "save_sha256");
  r["config_sha256"] = _json_hash(config);
  r["candidate_count"] = static_cast<int64_t>(candidates.size());
  r["candidates"] = std::move(candidates);
  Json provenance = Json::object();
  provenance["source"] = "scout pipeline";
  provenance["pool_leagues"] = jget(report, "pool_leagues");
  provenance["candidate_limit_applied"] = true;
  r["provenance"] = std::move(provenance);
  return r;
}

// Returns the record's path and whether this call wrote it; without a game date the result is
// empty. A malformed date throws before the folder or any file is created.
HistoryWrite append_history(const std::vector<Json>& rows, std::string_view role, const Json& report,
                            std::string_view mode, const Json& save_context, const Json& config,
                            const fs::path& data_dir, const Json& recommendation_config) {
  // Game dates and computer dates never mix: without the save's date nothing is written.
  const std::string raw_date = jstr_or(save_context, "game_date", "");
  if (raw_date.empty()) return {};
  const std::string game_date = raw_date.substr(0, 10);
  const auto parsed = parse_iso_date(game_date);
  // Writing the parsed date back must reproduce the text, because file names and the sorting in
  // _history_files depend on the fixed YYYY-MM-DD form. Text after the tenth character is not
  // checked.
  if (!parsed || parsed->iso() != game_date || game_date.size() != 10)
    throw ValueError("the game date " + py_repr(raw_date) + " of save_context.json is not a date written YYYY-MM-DD; "
                     "no scout history record was written");

  // An empty or non-object configuration is replaced by the installed file, or by an empty object
  // when none is installed.
  Json rec_config = recommendation_config;
  if (!rec_config.is_object() || rec_config.empty()) {
    const fs::path installed = paths::project_root() / "config" / "kestry_recommendation.json";
    rec_config = fs::is_regular_file(installed) ? load_json_file(installed) : Json::object();
  }
  const Json record = history_record(rows, role, report, mode, save_context, config, rec_config);
  const std::string text = record_text(record);

  const fs::path folder = data_dir / "history";
  fs::create_directories(folder);
  const std::string stem = "scout_" + std::string(role) + "_" + game_date;
  // Counter 0 gives the plain name, 1 gives the suffix _01 and 12 gives _12.
  auto name_at = [&](int counter) {
    if (counter == 0) return folder / (stem + ".json");
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", counter);
    return folder / (stem + suffix + ".json");
  };
  // The same record of this role and date is already there: report it, write nothing.
  for (int counter = 0;; ++counter) {
    // The search stops at the first free name, so it relies on the numbers having no gaps. A file
    // that cannot be read comes back as null, which never equals the record, and the next number
    // is tried.
    const fs::path p = name_at(counter);
    if (!fs::exists(p)) break;
    if (_read_json(p, Json()) == record) return {p, false};
  }
  // Written whole beside the target, then linked to a name nobody holds: a record is never
  // replaced, also when two writers race for one name.
  std::random_device rd;
  // The temporary file lies in the same folder because a hard link cannot cross file systems. Its
  // name does not start with scout_, so _history_files passes over one that is left behind.
  const fs::path temp = folder / (".tmp-" + stem + "-" + std::to_string(rd()) + ".json");
  atomic_write(temp, text);
  for (int counter = 0;; ++counter) {
    const fs::path p = name_at(counter);
    // link fails when the name exists, where a rename would replace the file. Another writer may
    // have taken a name since the search above, so counting starts again from 0 and moves on at
    // each EEXIST.
    if (::link(temp.c_str(), p.c_str()) == 0) {
      ::unlink(temp.c_str());
      return {p, true};
    }
    if (errno != EEXIST) {
      // Saved first, because unlink may change errno before the message is built.
      const int err = errno;
      ::unlink(temp.c_str());
      throw OSError(std::string("cannot write ") + p.string() + ": " + std::strerror(err));
    }
  }
}

// A missing folder gives an empty list. The caller may pass a vector to learn which files were
// rejected, or null to have them skipped.
std::vector<std::pair<fs::path, Json>> _history_files(const fs::path& folder, const std::optional<std::string>& role,
                                                      std::vector<fs::path>* unreadable) {
  std::vector<std::pair<fs::path, Json>> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.starts_with("scout_") || !name.ends_with(".json")) continue;
    Json doc = _read_json(entry.path(), Json());
    // A record whose date, role or candidates are of another kind is as unreadable as a broken one.
    if (wrong_shape(doc, {{"game_date", JsonKind::Text}, {"role", JsonKind::Text}, {"candidates", JsonKind::List}})) {
      if (unreadable) unreadable->push_back(entry.path());
      continue;
    }
    // A record without a date has no place in the order, so it is left out and not counted as
    // unreadable.
    if (jstr_or(doc, "game_date", "").empty()) continue;
    // The role is compared with the record's own field, not the file name. As this comes after the
    // shape check, the unreadable list can include files of other roles.
    if (role && jget(doc, "role") != Json(*role)) continue;
    out.emplace_back(entry.path(), std::move(doc));
  }
  if (unreadable) std::sort(unreadable->begin(), unreadable->end());
  // Dates in YYYY-MM-DD form sort correctly as text. Within one date and role the file name
  // decides: "." sorts before "_", so the plain name precedes _01, and two-digit padding keeps the
  // order up to _99.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const std::string da = jstr_or(a.second, "game_date", ""), db = jstr_or(b.second, "game_date", "");
    if (da != db) return da < db;
    return a.first.filename().string() < b.first.filename().string();
  });
  return out;
}

}  // namespace fmk::recruitment
