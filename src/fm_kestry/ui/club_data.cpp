/*
 * Reads a run folder's JSON and CSV files for the pages and turns load errors into empty results,
 * so that a page can be drawn without them. What is built from a file goes through _derived, which
 * keeps it per kind and path and rebuilds it when the file's identity changes; the squad entries,
 * fixture rows and raw maps all share that store. Callers get shared read-only values or copies of
 * their own. The small cell helpers at the end bring ids and numbers from either format to one
 * form.
 */
#include "fm_kestry/ui/club_data.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// Never returns a null pointer: a failed read and a document that is not an object both give the
// one shared empty object.
std::shared_ptr<const Json> _map_shared(const fs::path& file) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  try {
    if (auto doc = _read_json_shared(file); doc && doc->is_object()) return doc;
  } catch (const std::exception&) {
  }
  return empty;
}

std::vector<Json> _squad_entries(const fs::path& run_dir) {
  const auto entries = _derived(run_dir / "squad_players.json", "squad entries", [](const fs::path& file) {
    Json out = Json::array();
    Json doc;
    try {
      doc = load_json_file(file);
    } catch (const std::exception&) {
      return out;
    }
    // Accepts a bare list as well as an object with a "players" list.
    const Json& list = doc.is_array() ? doc : jget(doc, "players");
    if (!list.is_array()) return out;
    for (const Json& p : list)
      if (p.is_object()) {
        // Only the keys the pages show, none of them hidden: masking the whole file key by key costs a
        // page tens of milliseconds.
        Json kept = Json::object();
        // A page that needs another key must have it added here; otherwise the key looks missing
        // for every player.
        for (const char* key : {"player_id", "name", "age", "natural_positions", "loaned_out", "rating", "minutes",
                                "appearances", "contract_end", "attributes", "team_slot", "club_uid", "loan_parent_club_uid"})
          if (const auto it = p.find(key); it != p.end()) kept[key] = *it;
        out.push_back(std::move(kept));
      }
    return out;
  });
  // _derived gives a null value when the file has no identity, so the type is checked before
  // copying.
  if (!entries->is_array()) return {};
  return std::vector<Json>(entries->begin(), entries->end());
}

std::set<std::string> _next_match_eleven(const fs::path& run_dir) {
  std::set<std::string> out;
  const auto plan = _map_shared(run_dir / "vantor_plan.json");
  if (const Json& starters = jget(*plan, "starters"); starters.is_object())
    for (const auto& [slot, name] : starters.items())
      if (name.is_string()) out.insert(name.get<std::string>());
  return out;
}

// Going through _id_text lets a slot stored as the number 0 or the text "0" pass alike; a missing
// slot counts as the first team.
bool _first_team(const Json& entry) {
  const Json& slot = jget(entry, "team_slot");
  return !jbool_or(entry, "loaned_out", false) && (slot.is_null() || _id_text(slot) == "0");
}

std::shared_ptr<const Json> _raw_shared(const fs::path& file) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  const auto doc = _derived(file, "map", [](const fs::path& f) {
    try {
      Json doc = load_json_file(f);
      if (doc.is_object()) return doc;
    } catch (const std::exception&) {
    }
    return Json::object();
  });
  return doc->is_object() ? doc : empty;
}

Json _raw_map(const fs::path& file) { return *_raw_shared(file); }

std::vector<Json> _csv_rows(const fs::path& file, const std::vector<std::string>& columns) {
  std::vector<Json> rows;
  try {
    const CompactTable table = read_csv_columns(file, columns, CsvCells::TextAlways);
    rows.reserve(table.size());
    for (size_t i = 0; i < table.size(); ++i) rows.push_back(table.row_json(i));
  } catch (const std::exception&) {
    // All or nothing: an error halfway through leaves no partial list of rows.
    rows.clear();
  }
  return rows;
}

std::optional<long long> _whole_cell(const Json& value) {
  double d = 0;
  if (value.is_number()) {
    d = value.get<double>();
  } else if (value.is_string()) {
    const auto f = _as_float(strip(value.get<std::string>()));
    if (!f) return std::nullopt;
    d = *f;
  } else {
    return std::nullopt;
  }
  // "12.0" gives 12, "12.5" gives nothing. The bound lies just under 2^53, up to which a double
  // holds every whole number exactly, so the cast cannot change or overflow the value.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
  return static_cast<long long>(d);
}

// The key is only the kind and the path, so two different `make` functions for one file need
// different kinds, or one would be given the other's value. A kind must not contain a line break,
// as the path is read back from behind the first one.
std::shared_ptr<const Json> _derived(const fs::path& file, std::string_view kind,
                                     const std::function<Json(const fs::path&)>& make) {
  // Files of folders that are gone (finished runs, test folders) are let go as new ones come.
  static SharedBuilds<FileInRun, Json> builds(
      256, [](const std::string& key) { return !file_identity(key.substr(key.find('\n') + 1)); });
  // Taken before `make` runs, so that the later comparison notices a file that changed during the
  // build.
  const auto id = file_in_run(file);
  if (!id) return std::make_shared<const Json>();
  // One build per file version; while one request makes a new version's value, the others are answered
  // from the last one of the same analysis. A file rewritten while it was read is not kept.
  return builds.get_or_previous(
      std::string(kind) + "\n" + file.string(), *id, [&] { return std::make_shared<const Json>(make(file)); },
      [&] { return file_identity(file) == id->file; }, [&id](const FileInRun& kept) { return kept.same_run(*id); });
}

// Null, not an empty list, when the file has no identity; callers should check the type.
std::shared_ptr<const Json> _fixture_rows(const fs::path& run_dir) {
  return _derived(run_dir / "fixtures.csv", "fixture rows", [](const fs::path& file) {
    Json out = Json::array();
    for (Json& row : _csv_rows(file, {"competition_id", "date", "home_club_uid", "away_club_uid", "home_team_id",
                                      "away_team_id", "home_club_short_name", "away_club_short_name",
                                      "home_club_name", "away_club_name", "home_goals", "away_goals"}))
      out.push_back(std::move(row));
    return out;
  });
}

std::string _text(const Json& value) { return value.is_null() ? std::string() : readable::value(value); }

std::string _id_text(const Json& value) {
  if (value.is_null()) return {};
  // The number 7.0 becomes "7" and so matches an id written as a whole number. Texts are not
  // converted, which would lose leading zeros.
  if (auto w = _whole_cell(value); w && value.is_number()) return std::to_string(*w);
  return value_text(value);
}

}  // namespace fmk::ui
