#pragma once
// The tactics board's plain records (no HTML): one pitch of the current tactic's slots seen through the
// VANTOR, ORREL or KESTRY lens, the calibrated gate's summary, the depth-table rows and the next opponent
// on our pitch. Everything is read from the run directory through the masked page readers; a missing
// file leaves its states UNKNOWN or NONE, never guessed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

inline constexpr std::array<std::string_view, 3> LENSES{"vt", "ol", "ky"};
inline constexpr std::array<std::string_view, 2> PHASES{"ip", "oop"};
inline constexpr std::array<std::string_view, 6> STATES{"GOOD", "WATCH", "PROBLEM", "UNKNOWN", "BRIEF", "NONE"};

// Base point of a position code on the pitch (x across from the left, y down from their goal), in per cent.
struct BasePoint {
  std::string_view code;
  double x, y;
};
inline constexpr std::array<BasePoint, 14> POSITION_XY{{{"GK", 50, 90},  {"DR", 85, 70},  {"DC", 50, 76},
                                                        {"DL", 15, 70},  {"WBR", 88, 58}, {"WBL", 12, 58},
                                                        {"DM", 50, 60},  {"MR", 86, 44},  {"MC", 50, 46},
                                                        {"ML", 14, 44},  {"AMR", 82, 26}, {"AMC", 50, 30},
                                                        {"AML", 18, 26}, {"ST", 50, 12}}};

// Horizontal offsets of `n` slots that share one code, left to right.
std::vector<double> spread(size_t n);

// Slot number -> (x, y) of the tactic slots in a phase ("ip" or "oop").
std::map<int64_t, std::pair<double, double>> place(const Json& slots, std::string_view phase);

// The slot's position code in a phase, the selected (role, duty), and the player-instruction labels.
std::optional<std::string> slot_code(const Json& slot, std::string_view phase);
std::pair<Json, Json> slot_role(const Json& slot, std::string_view phase);
std::vector<std::string> slot_instructions(const Json& slot, std::string_view phase);

// Slot number -> {name, player_id, source, basis}: the save's stored selection of the managed team,
// else each slot's most frequent starter.
std::map<int64_t, Json> _slot_players(const Json& selections, const Json& role_execution, const Json& managed_team_id);

// The English role name of a label carrying it in brackets ("Yerel (Ball-Winning Midfielder)"); null for "".
Json _english(const Json& label);

// The lens states of one slot.
Json _vt(const Json* player_id, const Json& role_execution, std::string_view phase);
// With a roster, each depth option carries what the availability module says of him (`status`).
Json _ol(int64_t slot_number, const std::string& code, const Json& squad_report, std::string_view phase,
         const availability::Roster* roster = nullptr);
Json _ky(const std::string& ip_code, const Json& ip_role, const Json& search_requests);

// The BoardModel of the current tactic. Unknown lens and phase values fall back to "vt" and "ip"; a
// selected slot that is not one of the tactic's selects the first.
Json build(const std::filesystem::path& data_dir, std::string_view lens = "vt", std::string_view phase = "ip",
           std::optional<int64_t> selected = std::nullopt);

// The GateSummary of a diagnosis record.
Json gate(const Json& diagnosis);

// One DepthRow per depth-chart row of a squad report.
Json depth_rows(const Json& squad_report);

// The position codes of a shape text, one per player ("1GK-2DC" -> GK, DC, DC); unknown parts are skipped.
std::vector<std::string> parse_shape(std::string_view shape);

// The OpponentView of `plan`, else of match_plan.json in the data directory.
Json opponent_view(const std::filesystem::path& data_dir, const Json* plan = nullptr);

}  // namespace fmk::ui
