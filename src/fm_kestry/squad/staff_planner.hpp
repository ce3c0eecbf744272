#pragma once
// The staff training planner: how well each training area is covered by tagged coaches, which role
// quotas are short, and which coach should take which area. A coach is scored for an area only from
// named coaching attributes that pass the configured status and the visibility rules; anything else
// is not evaluable and is never estimated.
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::squad {

inline constexpr const char* UNKNOWN_CLUB_REASON =
    "Managed club is unknown; its staff cannot be told from the database's.";

// A staff record with the planner's own fields: staff_id, name, wage, job_title, job_title_status.
Json planned_row(const Json& record, const staff::TagMap* tags);

// `row`: a planned row. `status` is "evaluated" or "not_evaluable".
Json coach_area_points(const Json& row, const staff::TrainingArea& area);

Json load_training_config_evidence();

// `managed_club_uid`: null when unknown; `tags`: null for none.
Json build_staff_plan(const Json& staff, const Json& managed_club_uid, const staff::TagMap* tags);
std::string render_staff_plan_markdown(const Json& plan);

// A planned row's duties: its job_title, else its job_tags; folded, blanks dropped.
std::vector<std::string> row_duties(const Json& row);

}  // namespace fmk::squad
