#pragma once
// The tactics board page, the team-instruction declaration card with its form action, and the card of
// which saved tactic was played (the last two show on the VANTOR screen too).
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The "Team instructions" declaration card, or "" when there is no stored tactic. `typed`: a refused
// form's values, kept where the user changed them.
std::string _tactic_declaration(const std::filesystem::path& run_dir, const QueryMap* typed = nullptr);
// The "Which saved tactic was played" card, or "".
std::string _tactic_usage_card(const Json& diagnosis);

// The /tactics page body for the query's lens, phase and slot.
std::string _tactics_board(const std::filesystem::path& run_dir, const QueryMap& query);
// A label under a player on a pitch: at most `lines` lines of `width` code points, `shown` (a name, or a
// standing put into the page's language) cut to fit with `whole` on hover.
std::string _pitch_label(const std::string& cls, const std::string& shown, const std::string& whole, size_t width,
                         size_t lines, bool name = false);
// Inline style of a legend circle for a state word.
std::string _legend_swatch(std::string_view state);
// "{n} same-position league peers; at least {m} needed" as a manager's sentence; other text unchanged.
std::string _plain_board_headline(const std::string& headline);
// "{role} — {duty}", the role alone without a duty, "" without a role.
std::string _role_cell(const Json& role, const Json& duty);

// One reported tactic's box of the declaration card (`catalogue`: the instruction list); its players
// are named with what `roster` says of them. `seen`: the declaration store as the form is drawn over it;
// `typed`: a refused form of this tactic.
std::string _declaration_box(const Json& reported_tactic, const Json& catalogue, bool open,
                             const availability::Roster& roster = {}, const std::string& seen = {},
                             const QueryMap* typed = nullptr);
// The form's starting values of one reported tactic: its values completed by the catalogue's defaults.
Json _declaration_values(const Json& reported_tactic);

// POST /tactic-declaration: stores the submitted team instructions of one tactic of tactics.json, unless
// the declaration store changed since the form was drawn.
Answer _tactic_declaration_action(const std::filesystem::path& served, const QueryMap& form);

}  // namespace fmk::ui
