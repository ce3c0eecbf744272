#pragma once
// Club-level views built from the last analysis: the league table from the save's results and its race
// card, this week's decisions, the finances and department-handoff pages, the lens cards and the
// developer home page. Nothing here writes a file.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/club_data.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

struct LeagueRow {
  std::string name, uid;
  long long played = 0, won = 0, drawn = 0, lost = 0, gf = 0, ga = 0, points = 0;
  int position = 0;
  bool ours = false;
};
struct LeagueTable {
  std::vector<LeagueRow> rows;  // best first
  std::optional<std::string> our_name;
};
LeagueTable _league_table(const std::filesystem::path& run_dir);
std::string _league_race(const std::filesystem::path& run_dir);

struct DecisionItem {
  std::string kind, text, target;
};
// At most six, in the order they are made; none without a readable game date.
std::vector<DecisionItem> decision_items(const std::filesystem::path& run_dir);
std::string _decisions_card(const std::filesystem::path& run_dir);

std::string _finances_page(const std::filesystem::path& run_dir);
std::string _department(const std::filesystem::path& run_dir);
std::string _home_cards(const std::filesystem::path& run_dir);
// "/" in the developer view.
std::string developer_home(const std::filesystem::path& run_dir, const QueryMap& query);

// The plain wording of a chosen change, "->" shown as an arrow.
std::string _plain_change(const Json& setting);

}  // namespace fmk::ui
