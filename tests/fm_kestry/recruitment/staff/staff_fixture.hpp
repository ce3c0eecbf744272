/*
 * Builds the files that a staff search reads, so that tests can state just the people they care
 * about. StaffWorld::SetUp writes the configuration, hierarchy, save context and club list before
 * each test body; the test then adds staff.json through write_staff, with rows made by person. The
 * JSON builders return fresh values, so a test may change one and write it over the default. The
 * numbers are picked to make fit, value and realism easy to work out by hand.
 */
#pragma once
// A small staff world for the staff search tests: a scratch install with its own staff configuration,
// a men's hierarchy of two leagues and a women's league, and a run directory the tests fill.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "support/install.hpp"

namespace fmk::recruitment::staff::fixture {

namespace fs = std::filesystem;

// Labels a, b, motivating, determination, level_of_discipline at block positions 0-4 (save_consistent)
// and c at position 5 (unconfirmed).
inline Json attribute_map() {
  return parse_json(R"({"sources": {
    "a": {"source": "block:0", "status": "save_consistent"},
    "b": {"source": "block:1", "status": "save_consistent"},
    "motivating": {"source": "block:2", "status": "save_consistent"},
    "determination": {"source": "block:3", "status": "save_consistent"},
    "level_of_discipline": {"source": "block:4", "status": "save_consistent"},
    "c": {"source": "block:5"}},
    "mapping": {"a": "staff.a", "b": "staff.b", "motivating": "staff.motivating",
                "determination": "staff.determination", "level_of_discipline": "staff.level_of_discipline",
                "c": "staff.c"}})");
}

// The physio value is fit minus a thousandth of the wage: fit 100 at wage 1000 gives 99. The scout
// depends on c alone, which has no confirmed status, so a scout search finds no fit.
inline Json roles() {
  return parse_json(R"({"roles": [
    {"role_id": "physio", "label": "Physio", "display_name": "Physio", "specialist": "a",
     "weights": {"a": 0.5, "b": 0.5}, "value_factors": {"weights": {"fit": 1.0, "wage": -0.001}}},
    {"role_id": "scout", "label": "Scout", "display_name": "Scout", "weights": {"c": 1.0}}]})");
}

// Against the managed reputation of 5000, a club at 6600 is 1600 above and passes the 1500 limit.
// The senior_jobs entry lets a Manager be searched as a scout but not as a physio.
inline Json config() {
  return parse_json(R"({
    "realism": {"unrealistic_reputation_delta": 1500, "unlikely_reputation_delta": 500,
                "stretch_reputation_delta": 100, "wage_budget_stretch_max": 0.5},
    "verdicts": {"priority_fit": 80, "priority_value": 70, "shortlist_fit": 60, "monitor_fit": 40},
    "defaults": {"realistic_only": true},
    "non_staff_jobs": {"titles": ["Chairman"], "raw_codes": [1]},
    "senior_jobs": {"jobs": {"Manager": ["scout"]}}})");
}

inline Json hierarchy() {
  return parse_json(R"({"version": 2, "built_from_save_sha256": "feed", "leagues": [
    {"competition_id": 224, "name": "First League", "nation": "Veltmark", "rank": 1, "senior": true, "gender": "men"},
    {"competition_id": 225, "name": "Second League", "nation": "Veltmark", "rank": 2, "senior": true, "gender": "men"},
    {"competition_id": 233, "name": "Women's League", "nation": "Veltmark", "senior": true, "gender": "women"}]})");
}

// A staff row at `club` (empty: no club) with the labelled values on 1-20, stored as a 26-value block.
inline Json person(int uid, const std::string& club, std::map<std::string, int> values, Json extra = Json::object()) {
  // The index in this array is the block position, so it must stay in step with the sources in
  // attribute_map.
  static const char* order[] = {"a", "b", "motivating", "determination", "level_of_discipline", "c"};
  Json block = Json::array();
  // Positions not named by the caller hold 50, the stored form of 10 on the 1-20 scale.
  for (int i = 0; i < 26; ++i) block.push_back(50);
  // Stored values are five times the label, so 20 becomes 100. A label outside the array is
  // ignored.
  for (int i = 0; i < 6; ++i)
    if (auto it = values.find(order[i]); it != values.end()) block[static_cast<size_t>(i)] = it->second * 5;
  const std::string number = std::to_string(uid);
  std::string full_name = "Person ", name = "P";
  full_name += number;
  name += number;
  Json row = {{"uid", uid}, {"full_name", full_name}, {"name", name},
              {"age", 45}, {"job_title", "Physio"}, {"job", {{"label", "Physio"}, {"raw", 9}}},
              {"staff_block_raw", block}};
  if (!club.empty()) {
    // Clubs whose names have equal length share a uid: Alpha FC and Women FC are both 208. Tests
    // should tell them apart by name.
    row["club_uid"] = club == "Ours" ? 100 : 200 + static_cast<int>(club.size());
    row["club_name"] = club;
    row["club_reputation"] = 5000;
    row["has_contract"] = true;
    row["wage"] = 1000;
    row["contract_end"] = "2028-06-30";
  } else {
    row["has_contract"] = false;
  }
  // Extras go in last and override the defaults; a null replaces a member but does not remove it.
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

class StaffWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    write_json_file(install.root() / "config" / "staff_attribute_map.json", attribute_map());
    write_json_file(install.root() / "config" / "staff_role_models.json", roles());
    write_json_file(install.root() / "config" / "kestry_staff.json", config());
    euro_factor(1);
    write_json_file(install.root() / "config" / "league_hierarchy.json", hierarchy());
    // The managed uid 100 is the one person gives to the club Ours.
    write_json_file(data() / "save_context.json",
                    Json{{"game_date", "2027-01-31"}, {"managed_club_uid", 100}, {"managed_club_reputation", 5000},
                         {"wage_budget_remaining", 10000}});
    // Twin FC is listed in two leagues on purpose, which leaves its league undecided. The byte
    // order mark, the CRLF endings and the row without a club are there for the reader to cope
    // with.
    testing::write_text(data() / "imported.csv",
                        "\xEF\xBB\xBFname,club,league_id\r\nx,Alpha FC,224\r\nx,Twin FC,224\r\nx,Twin FC,225\r\n"
                        "x,Women FC,233\r\nx,,224\r\n");
  }
  const fs::path& data() const { return install.data(); }
  // The import's factor from the save's base currency to euros (read once per test).
  void euro_factor(const Json& factor) {
    write_json_file(install.root() / "config" / "fm27_field_status.json",
                    Json{{"fields", Json::object()}, {"wage_eur_per_base_currency", Json{{"factor", factor}}}});
  }
  // The managed id is a Json so that a test can pass null for a save without a managed club. Each
  // call replaces the whole file.
  void write_staff(const Json& rows, Json managed = 100) {
    write_json_file(data() / "staff.json", Json{{"managed_club_uid", managed}, {"staff", rows}});
  }

  // GoogleTest makes a new fixture object for each test, so this member is built anew before SetUp
  // writes into it.
  testing::ScratchInstall install;
};

}  // namespace fmk::recruitment::staff::fixture
