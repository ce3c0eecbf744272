#pragma once
// How a page names a player of ours: the name, what the availability module says of him (injured
// until a date, on loan elsewhere) and a link to his card. Every page asks here, so no page shows an
// injured or loaned-out player as fit.
#include <filesystem>
#include <string>
#include <string_view>

#include "fm_kestry/availability.hpp"

namespace fmk::ui {

// The run folder's roster: injuries with their return dates, loans out, the next match.
availability::Roster _roster(const std::filesystem::path& run_dir);
// The status mark after a name (" " and a marked span), or empty for a fit player at the club.
std::string _status_html(const availability::Roster& roster, std::string_view player_id, std::string_view name);
// The escaped name with its status mark, linked to the player's card when his id is known.
std::string _player_html(const availability::Roster& roster, std::string_view player_id, std::string_view name,
                         bool link = true);
// A sentence that names a player of ours, put into the page's language whole before the name gets its
// mark and link: a mark inside the sentence would split it into parts that no translation matches.
std::string _player_sentence(std::string_view sentence, const availability::Roster& roster,
                             std::string_view player_id, std::string_view name, bool link = true);

}  // namespace fmk::ui
