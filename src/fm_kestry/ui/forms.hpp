#pragma once
// Form fragments that several pages show: the reload button and the save-file card.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The Reload form's opening tag; the frame adds the page it returns to after it.
inline constexpr const char* REFRESH_FORM_OPEN = "<form method=\"post\" action=\"/refresh\" class=\"refresh\">";
std::string _refresh_form();
std::string _save_file_card(const QueryMap& query);
// The save card's messages by the `save` query code of a save choice's redirect.
const std::vector<std::pair<std::string, std::string>>& SAVE_MESSAGES();
// The SAVE_MESSAGES text of the last `save` query code, in the interface language; nothing for no or
// an unknown code.
std::optional<std::string> save_message(const QueryMap& query);

// A file as a form was drawn over it (its SHA-256, "none" or "unreadable"), for the form's `seen`
// field: a save from a form drawn before a later change of the file is refused.
std::string file_seen(const std::filesystem::path& file);
// The hidden field beside a form's field that holds the value it was drawn with.
std::string drawn_field(const std::string& field, const std::string& value);
// Whether the user changed `field` on the form (a form without the drawn value counts as changed).
bool changed_field(const QueryMap& form, const std::string& field);
// What a form, drawn again after a refusal, shows in `field`: what the user typed where they changed it,
// else the value there is now, so that saving it again sends only the user's own changes.
std::string typed_or_now(const QueryMap* typed, const std::string& field, const std::string& now);

}  // namespace fmk::ui
