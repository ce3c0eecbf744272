#include "fm_kestry/ui/our_players.hpp"

#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui {

availability::Roster _roster(const std::filesystem::path& run_dir) { return availability::Roster::read(run_dir); }

std::string _status_html(const availability::Roster& roster, std::string_view player_id, std::string_view name) {
  const std::string note = roster.note(player_id, name);
  if (note.empty()) return {};
  const bool out = !roster.of(player_id, name).available();
  return std::string(" <span class=\"pl-status") + (out ? " out" : "") + "\">" + _esc(note) + "</span>";
}

std::string _player_html(const availability::Roster& roster, std::string_view player_id, std::string_view name,
                         bool link) {
  std::string html = _esc(name);
  if (link && !player_id.empty())
    html = "<a href=\"/player?id=" + _esc(player_id) + "\">" + html + "</a>";
  return html + _status_html(roster, player_id, name);
}

}  // namespace fmk::ui
