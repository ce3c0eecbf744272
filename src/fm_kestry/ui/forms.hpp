#pragma once
// Form fragments that several pages show: the reload button and the save-file card.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

std::string _refresh_form();
std::string _save_file_card(const QueryMap& query);
// The save card's messages by the `save` query code of a save choice's redirect.
const std::vector<std::pair<std::string, std::string>>& SAVE_MESSAGES();
// The SAVE_MESSAGES text of the last `save` query code, in the interface language; nothing for no or
// an unknown code.
std::optional<std::string> save_message(const QueryMap& query);

}  // namespace fmk::ui
