#pragma once
// The squad lens's screens: where the squad will have gaps, the weekly report, the depth table and the
// starting eleven (/orrel); the formation comparison (/orrel/tactic-builder); the club's staff and the job
// tags (/orrel/staff).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// A value as one flat text: a record by its label, name, reason, why, text or value, lists joined by "; ".
std::string _plain_summary(const Json& value);

std::string _orrel(const std::filesystem::path& run_dir);
// `succession` (the succession plan) names the successors of the slots it has.
std::string _depth_table(const Json& squad_report, const availability::Roster& roster = {},
                         const Json& succession = Json());
std::string _pitch(const Json& squad_report, const availability::Roster& roster = {});
std::string _role_upgrade_card(const Json& squad_report, const availability::Roster& roster = {});
std::vector<std::string> _weekly_risk_lines(const Json& risks, const availability::Roster& roster = {});
// The "Risk flags and injury impact" lines: who is out for the next match and who plays instead, then each
// risk item headed by its position and player (or "Whole squad").
std::vector<std::string> _risk_flag_lines(const Json& squad_report, const availability::Roster& roster);

std::string _tactic_builder(const std::filesystem::path& run_dir);
std::string _full_tactic_cards(const Json& report, const availability::Roster& roster = {});
std::string _tactic_block(const Json& tactic, const availability::Roster& roster = {});
std::string _style_block(const Json& style);
// Each player drawn carries his availability mark under his name.
std::string _tactic_pitch(const Json& xi, const availability::Roster& roster = {});
std::string _formation_pitch(const Json& entry, const availability::Roster& roster = {});

// With `typed`, the tag form shows the values of a refused post.
std::string _staff_page(const std::filesystem::path& run_dir, const QueryMap* typed = nullptr,
                        const QueryMap* query = nullptr);
std::string _own_staff_card(const Json& staff);
// The values the staff page's labels are filled with: the quota counts and the tag length limit.
std::vector<std::pair<std::string, std::string>> _staff_label_values(const std::filesystem::path& run_dir);

// The tag form's POST: stores the submitted job tags, 303 to the staff page; 400 for an id the form does
// not list or a tag over 80 characters.
Answer staff_tags_action(const std::filesystem::path& run_dir, const QueryMap& form);

}  // namespace fmk::ui
