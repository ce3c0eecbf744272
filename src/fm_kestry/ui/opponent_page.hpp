#pragma once
// The opponent page: the next opponent on our pitch, their strengths and weaknesses, the match plan and
// the briefing, with chips to move on to any of the coming matches.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/opposition/plans.hpp"

namespace fmk::ui {

// Where the page gets the coming fixtures, a plan for one opponent and the board's opponent view.
struct OpponentSources {
  std::function<std::vector<opposition::UpcomingFixture>(const std::filesystem::path&)> upcoming;
  std::function<Json(const std::filesystem::path&, const std::string&)> plan_for;
  std::function<Json(const std::filesystem::path&, const Json*)> view;
};
// The match lens's own: opposition::upcoming, opposition::plan_for and the board's opponent_view.
const OpponentSources& default_opponent_sources();

// The page body for the chosen opponent id ("" for none); an id is used only once it matches a coming fixture.
std::string _opponent_page(const std::filesystem::path& run_dir, const std::string& chosen,
                           const OpponentSources& sources = default_opponent_sources());
// The "NEXT MATCHES" card, or "" with fewer than two fixtures.
std::string _upcoming_chips(const std::vector<opposition::UpcomingFixture>& fixtures,
                            const std::optional<std::string>& chosen);
std::string _upcoming_chips(const std::filesystem::path& run_dir, const std::optional<std::string>& chosen);

}  // namespace fmk::ui
