#pragma once
// The tactic builder: which shape the squad's personnel covers, as a statement of coverage, not
// advice. One squad analysis per catalogue formation and one for the current tactic, ranked by
// coverage and strength, plus the formation and role-pair fit and a full starting tactic for its
// leading shapes and the current shape. Writes nothing; the command writes the files.
#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

#include "fm_kestry/availability.hpp"

namespace fmk::squad {

std::filesystem::path FORMATIONS_PATH();  // config/formations.json under the install root

// TacticBuilder of the data folder (default: the run directory).
Json build_tactic_builder(const std::optional<std::filesystem::path>& data_dir = std::nullopt,
                          const std::filesystem::path& formations_path = FORMATIONS_PATH(),
                          const std::optional<std::filesystem::path>& position_fit_path = std::nullopt);

// The Markdown text of a TacticBuilder record, ending in one line feed.
std::string render_tactic_builder_markdown(const Json& report);

// The full tactics of the formation fit's top three and current shape; `squad_players` maps
// player id text to the player.
Json full_tactics(const Json& formation_fit, const Json& squad_players);
// A full tactic's eleven for the next match: each player the roster has out gives way to his stand-in
// (the squad report's `absent_starters` entry for him at that position first, else the coach's call's
// where `call_stand_ins` names one), the row saying whom he replaces and why.
Json next_match_xi(const Json& xi, const Json& squad_by_id, const availability::Roster& roster,
                   const availability::PositionStarts& starts, const Json& call_stand_ins,
                   const Json& absent_starters);

// The builder's own role fit of one player in a role named in the tactic (no engine weights, no
// familiarity factor): {score, status, reason, ...}.
Json _builder_role_fit(const Json& player, const Json& role_name, const std::string& phase, const Json& profile);
std::string _attribute_key(std::string_view name);

// Lineup changes from the current tactic's squad analysis to a candidate's.
Json _compare_lineups(const Json& current, const Json& candidate);

// The `handoff/orrel_to_vantor.json` update: the other items of the same save kept, one
// formation-framework item. Without an envelope of this save (none, or one of an earlier save) a new
// one is started carrying the save's fingerprint, so that the match lens can tell it belongs to the
// current save.
Json formation_framework_handoff(const Json& existing, const Json& formation_fit,
                                 const std::optional<std::string>& save_sha256 = std::nullopt);

}  // namespace fmk::squad
