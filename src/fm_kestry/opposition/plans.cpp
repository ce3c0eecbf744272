#include "fm_kestry/opposition/plans.hpp"

#include "fm_kestry/opposition/match_plan.hpp"

namespace fmk::opposition {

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

std::vector<UpcomingFixture> upcoming(const fs::path&, int) { return {}; }

Json plan_for(const fs::path& data_dir, const std::string& opponent_id) {
  return build_match_plan(data_dir, opponent_id);
}

std::optional<UpcomingFixture> pick(const fs::path&, long long, const std::optional<std::string>&,
                                    const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace fmk::opposition
