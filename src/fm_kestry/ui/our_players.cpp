#include "fm_kestry/ui/our_players.hpp"

#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"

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
  // The roster's name where the id is one of ours, whichever table this one came from.
  const std::string shown = roster.name_of(player_id, name);
  std::string html = _esc(shown);
  if (link && !player_id.empty())
    html = "<a href=\"/player?id=" + _esc(player_id) + "\">" + html + "</a>";
  return html + _status_html(roster, player_id, shown);
}

std::string _player_sentence(std::string_view sentence, const availability::Roster& roster,
                             std::string_view player_id, std::string_view name, bool link) {
  std::string text = _ui_turkish() ? i18n::translate_phrase(sentence) : std::string(sentence);
  size_t at = name.empty() ? std::string::npos : text.find(name);
  if (at == std::string::npos) {
    // A translation that lost the name: the English sentence, so the mark still stands beside it.
    text = sentence;
    at = name.empty() ? std::string::npos : text.find(name);
    if (at == std::string::npos) return _esc(text);
  }
  // The parts in spans of their own, so that the page's translation pass takes each as it stands.
  auto part = [](std::string_view s) { return s.empty() ? std::string() : "<span>" + _esc(s) + "</span>"; };
  return part(std::string_view(text).substr(0, at)) + _player_html(roster, player_id, name, link) +
         part(std::string_view(text).substr(at + name.size()));
}

}  // namespace fmk::ui
