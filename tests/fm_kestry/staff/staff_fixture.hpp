#pragma once
// Small staff configurations and staff records for the staff report, planner and command tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "support/install.hpp"

namespace fmk::staff::fixture {

// Three training areas (tactical and fitness without a separate quota, set pieces with one) on a
// 100-point, 20-per-star scale; every planner key present.
inline Json areas_config() {
  auto label = [](const char* v) { return Json{{"value", v}, {"source", "test"}, {"source_rank", 1}}; };
  auto area = [&](const char* id, const char* lab, const char* primary, const char* secondary) {
    Json a{{"id", id}, {"label", label(lab)}, {"primary", primary}};
    if (secondary) a["secondary"] = secondary;
    a["mental"] = Json::array({"determination", "motivating"});
    a["weights"] = Json{{"primary", 3}, {"secondary", secondary ? 1 : 0}, {"mental_each", 0.5}};
    return a;
  };
  Json set_pieces = area("set_pieces", "Set Pieces", "set_pieces", nullptr);
  set_pieces["separate_quota"] = true;
  return Json{{"points_per_star", Json{{"value", 20}}},
              {"max_points", 100},
              {"star_rounding", 0.5},
              {"extra_area_star_penalty", Json{{"value", 0.5}, {"source", "test"}}},
              {"input_statuses", Json::array({"verified"})},
              {"star_min", 0.5},
              {"star_max", 5},
              {"coverage_bands", Json{{"uncovered_max", 0}, {"single_min", 1}, {"single_max", 1}}},
              {"stretched_min_area_count", 2},
              {"primary_area_count", 2},
              {"max_areas_per_coach", 2},
              {"evidence_class", "TEST"},
              {"fm27_caveat", "Test caveat."},
              {"areas", Json::array({area("tactical", "Tactical", "tactical", "mental"),
                                     area("fitness_area", "Fitness", "fitness", nullptr), set_pieces})}};
}

inline Json quotas_config() {
  return Json{{"roles", Json::array({Json{{"role_id", "coach"}, {"label", "Coach"}, {"quota", 3}},
                                     Json{{"role_id", "set_piece_coach"},
                                          {"label", "Set-piece coach"},
                                          {"quota", Json{{"value", 1}, {"source", "test"}}},
                                          {"separate_quota", true}},
                                     Json{{"role_id", "physio"},
                                          {"label", "Physio"},
                                          {"quota", nullptr},
                                          {"reason", "not sourced"}},
                                     Json{{"role_id", "analyst"}, {"label", "Analyst"}, {"quota", 2.5}}})}};
}

// A scratch install whose config/ holds the two staff files (as given, or the small ones above).
class StaffInstall : public ::testing::Test {
 public:
  StaffInstall() {
    write_config(areas_config(), quotas_config());
    euro_factor(1);
  }
  void write_config(const Json& areas, const Json& quotas) const {
    write_json_file(root() / "config" / "staff_training_areas.json", areas);
    write_json_file(root() / "config" / "staff_quotas.json", quotas);
  }
  // The import's factor from the save's base currency to euros.
  void euro_factor(const Json& factor) const {
    write_json_file(root() / "config" / "fm27_field_status.json",
                    Json{{"wage_eur_per_base_currency", Json{{"factor", factor}}}});
  }
  const std::filesystem::path& root() const { return install_.root(); }
  const std::filesystem::path& data() const { return install_.data(); }

 private:
  testing::ScratchInstall install_;
};

// A staff record as the save import writes it, with the fields a test sets.
inline Json person(int64_t uid, const std::string& name, const Json& club_uid, const Json& extra = Json::object()) {
  Json r{{"uid", uid},       {"full_name", name}, {"name", name}, {"club_uid", club_uid},
         {"club_name", "FC"}, {"club_reputation", 5000}, {"age", 40}, {"ca", 100}, {"pa", 120},
         {"contract", Json{{"contract_start", "2024-07-01"}, {"contract_end", "2028-06-30"}, {"wage", 1000}}},
         {"contract_end", "2028-06-30"}, {"job_title", "Coach"}, {"job_status", "unconfirmed"}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

}  // namespace fmk::staff::fixture
