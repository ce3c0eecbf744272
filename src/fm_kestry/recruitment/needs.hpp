#pragma once
// Squad-lens needs: search_requests.json read into normalised needs, and for one need the scouted
// candidates that fit its slot, age limit and constraints, ranked, with how well each fits.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

inline constexpr const char* STALE_NEED_WARNING = "stale need: save_sha256 differs from save_context.json";
inline constexpr const char* NEEDS_NOT_FOUND = "search_requests.json not found";

// A finite number from a value; none for no value, "", "none", "null", unreadable text, NaN, infinities.
std::optional<double> as_float(const Json& value);
// The same reading of a text (as a JSON text value would be read).
std::optional<double> as_float_text(std::string_view text);

struct NeedRead {
  std::vector<Json> needs;  // SquadNeeds in request order
  Json report;              // the need read report
};
// `role_map` is the role-map configuration (its `roles` are the known role keys). A role key it does
// not know raises ValueError "Unknown FM27 role key ...".
NeedRead load_requests(const std::filesystem::path& path, const Json& save_context, const Json& role_map);

// The role a need is scouted for: its role_ip, else its role_oop, each a key of the role map's
// `roles` or the game role id one of them stands for (the first in the map's order), else the role
// map's `slot_defaults` role for its position. None when nothing maps.
std::optional<std::string> need_role(const Json& need, const Json& role_map);

// Whether a recruitment role rates candidates on metrics: its own, or an experimental profile of its
// game role (kestry_role_metrics.json).
bool role_has_metrics(const std::string& key, const Json& role);

// The candidate groups a slot accepts; none for a slot outside the table (it filters nothing).
const std::vector<std::string>* slot_groups(std::string_view slot);

// Whether a candidate row's group is one the need's slot accepts (a row without a group, or a need
// without a tabled slot, passes).
bool row_fits_slot(const Json& row, const Json& need);

// The position codes that play a need's slot: the slot and its wing-back twin (DR and WBR, DL and WBL).
std::vector<std::string> need_position_codes(std::string_view slot);

// A candidate's need fit as a scored component: its share of applied constraints met, out of 100.
Json need_fit_record(const Json& share, const Json& report);

struct ConstraintResult {
  bool applied = false;
  bool met = false;
};
// Applies when the field's evidence is save_consistent or verified and the value is present; met
// when value and expected value agree as case-folded text.
// `statuses`: those of a candidate whose `input_status` is empty.
ConstraintResult constraint_result(const Json& candidate, const std::string& field, const Json& expected,
                                   const Json* statuses = nullptr);

struct NeedSelection {
  std::vector<Json> rows;  // the selected rows, ranked
  Json report;             // NeedFitReport
};
// Adds need_constraints (and need_not_applied) and plays_need_position to the rows in place and returns copies of the
// selected ones.
NeedSelection select_need(std::vector<Json>& rows, const Json& need);
// The same, taking the rows: the selected ones are moved out, with room left for `room` more members
// each (a big record grown past its room copies every member).
NeedSelection take_need(std::vector<Json>&& rows, const Json& need, size_t room = 0, const Json* statuses = nullptr);
// The same, leaving the rows as they are: only the selected ones are copied.
NeedSelection copy_need(const std::vector<Json>& rows, const Json& need);

// Ranks selected rows again as select_need ranks them, by the values they hold now (a need's answer
// whose values were recomputed keeps the order the handoff gives the same rows).
void rank_need_rows(std::vector<Json>& rows);

// The row keys choosing candidates for the need reads: its slot's, age's and quality's, its limiting
// attributes and constraint fields, and each constraint field's "_status".
std::vector<std::string> need_fields(const Json& need);

// The key of a candidate in need_fit: its player_id, or its name when the row has no player_id field.
std::string need_fit_key(const Json& row);

}  // namespace fmk::recruitment
