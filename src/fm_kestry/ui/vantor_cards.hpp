#pragma once
// The VANTOR screen's match cards: team-match charts, the next opponent's summary and recent form, the
// pre-match briefing (shown on the opponent page too), both teams' set pieces, and luck in plain words.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// One point of a match chart: label, value (none: not drawn), status.
struct ChartPoint {
  std::string label;
  std::optional<double> value;
  std::string status;
};
struct ChartSeries {
  std::string name;
  std::vector<ChartPoint> points;
};

// The heading "Team match charts" and the three chart cards of the managed team's last ten matches.
std::string _match_charts(const std::filesystem::path& run_dir);
// Reads what the match charts read of the team match table (the save's biggest), for a page that starts
// the read before its other cards.
void _read_team_stats(const std::filesystem::path& run_dir);
// A line ("line") or bar ("bar") chart, or the "Insufficient data" block.
std::string _svg_chart(const std::string& title, const std::vector<ChartSeries>& series, const std::string& kind = "line");

std::string _opponent_summary(const Json& plan);
std::string _opponent_recent(const Json& plan, const std::filesystem::path& run_dir);
std::string _briefing_card(const Json& plan);
// Our takers are named with their status from `roster` (the opponent's never are).
std::string _set_piece_card(const Json& diagnosis, const Json& plan, const availability::Roster& roster = {});
std::string _set_piece_side(const Json& profile, const std::string& title, const availability::Roster& roster = {});
std::string _assigned_takers_block(const Json& assigned, const availability::Roster& roster = {});
std::string _pctl(const Json& percentile);
std::string _luck_html(const Json& luck);

}  // namespace fmk::ui
