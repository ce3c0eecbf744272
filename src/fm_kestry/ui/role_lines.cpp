/*
 * Turns the slots of a tactic record into the position and role names that a card shows. For each
 * slot the role lines find a role name per phase, replace it through the role catalogue and the
 * game text where a key matches, then put a position name in front. Position names come from the
 * slot's codes first, and for the role lines also from a label table read from the config folder.
 * That table is kept per thread, so a lookup needs no lock here. Failed reads of the settings, the
 * label file or the catalogue fall back to defaults instead of reaching the page.
 */
#include "fm_kestry/ui/role_lines.hpp"

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

using namespace records;
using namespace charts;

namespace {

// The slot's first in-possession position code that is known.
std::string first_ip_code(const Json& slot) {
  const Json& codes = jget(slot, "in_possession_position_codes");
  if (!codes.is_array()) return {};
  for (const Json& entry : codes) {
    const std::string code = entry.is_object() ? plain_text(jget(entry, "code")) : plain_text(entry);
    // Unknown codes are passed over rather than ending the search: "UNKNOWN_7" followed by "DC"
    // gives "DC".
    if (!code.empty() && code.rfind("UNKNOWN", 0) != 0) return code;
  }
  return {};
}

// Read through id_text, so a slot stored as 4.0 matches a wanted 4.
std::string slot_number(const Json& slot) {
  const Json* n = jfind(slot, "number");
  if (!n) n = jfind(slot, "slot_number");
  return n ? id_text(*n) : std::string();
}

std::string ui_language() {
  try {
    return jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
    return "en-GB";
  }
}

}  // namespace

const std::map<std::string, std::string>& _turkish_position_labels() {
  // Looked up on every use, so an edited file shows at once; each request thread keeps its own copy, made
  // again when the shared parse of the file changes.
  thread_local std::shared_ptr<const Json> made_from;
  thread_local std::map<std::string, std::string> labels;
  std::shared_ptr<const Json> doc;
  try {
    doc = load_json_file_shared(paths::project_root() / "config" / "fm27_position_labels_tr.json");
  } catch (const std::exception&) {
  }
  // Comparing pointers is enough, because made_from keeps the old parse alive and its address
  // cannot be reused. A failed load leaves doc null, which empties the table and makes the next
  // good load fill it again. The returned reference is to this thread's map, which a later call
  // may refill.
  if (doc == made_from && doc) return labels;
  labels.clear();
  made_from = doc;
  if (doc)
    if (const Json& map = jget(*doc, "labels"); map.is_object())
      for (const auto& [label, code] : map.items())
        if (code.is_string()) labels[label] = code.get<std::string>();
  return labels;
}

std::optional<std::string> _slot_position_name(const Json& tactic, const Json& slot) {
  const Json& slots = jget(tactic, "slots");
  if (!slots.is_array()) return std::nullopt;
  const std::string wanted = id_text(slot);
  for (const Json& s : slots) {
    if (!s.is_object() || slot_number(s) != wanted) continue;
    const std::string code = first_ip_code(s);
    // The first slot with the wanted number decides; later ones are not tried.
    if (code.empty()) return std::nullopt;
    return _position_label(code);
  }
  return std::nullopt;
}

std::string _tactic_role_lines(const Json& slots) {
  const std::string language = ui_language();
  const bool dev = _dev_labels();
  // A card never makes a page fail: without the shipped catalogue the names show as the save has them.
  static const Json no_roles = Json::array();
  // A pointer, so that the catalogue is used in place and the empty array can stand in for it.
  const Json* catalogue_ptr = &no_roles;
  try {
    catalogue_ptr = &knowledge::role_catalogue();
  } catch (const Error&) {
  }
  const Json& catalogue = *catalogue_ptr;
  std::shared_ptr<const i18n::CacheStrings> game_names;
  if (language != "en" && language != "en-GB") game_names = i18n::_cache_strings(language, _i18n_cache_dir());

  std::string items;
  if (slots.is_array())
    for (const Json& slot : slots) {
      if (!slot.is_object()) continue;
      std::vector<std::string> phases;
      for (const auto& [prefix, word] : {std::pair{"ip", "Attack"}, std::pair{"oop", "Defence"}}) {
        const std::string p(prefix);
        std::string value = plain_text(jget(jget(slot, p + "_selected_role"), "role_en"));
        if (value.empty()) value = plain_text(jget(slot, p + "_role_name"));
        // A phase without a name is left out, even when the slot holds a key for it.
        if (value.empty()) continue;
        if (!dev && language.rfind("tr", 0) != 0) value = _role_name(value);
        std::string key = id_text(jget(slot, p + "_role_key"));
        if (key.empty()) key = id_text(jget(slot, p + "_role_id"));
        // Without a key in the slot, the name itself is looked up, in English or Turkish, and the
        // first match gives the key.
        if (key.empty())
          for (const Json& role : catalogue)
            if (plain_text(jget(role, "en")) == value || plain_text(jget(role, "tr")) == value) {
              key = id_text(jget(role, "key"));
              break;
            }
        // A key the catalogue does not hold leaves the name as it was.
        if (!key.empty())
          for (const Json& role : catalogue) {
            if (id_text(jget(role, "key")) != key) continue;
            // With no game text the iterator is only a placeholder; the next line tests game_names
            // before comparing it.
            const auto game = game_names ? game_names->find(key) : i18n::CacheStrings::const_iterator{};
            value = game_names && game != game_names->end() ? game->second : plain_text(jget(role, "en"));
            break;
          }
        std::string phase = _esc(_ui_t(word)) + ": " + _esc(value);
        if (dev) {
          std::string link = plain_text(jget(slot, p + "_role_link_status"));
          if (link.empty()) link = "user_mapped";
          phase += " (" + _esc(_ui_t("link")) + ": " + _badge(link) + "; " + _esc(_ui_t("name")) + ": " +
                   _badge("verified") + ")";
        }
        phases.push_back(std::move(phase));
      }
      if (phases.empty()) continue;
      std::string position;
      // The position is taken from the first source that has one: the code, the label, the plain
      // position, then the slot number, as in "Slot 4" or "Slot ?".
      if (const std::string code = first_ip_code(slot); !code.empty()) position = _position_label(code);
      const std::string label = plain_text(jget(slot, "position_label"));
      if (position.empty() && !label.empty()) {
        const auto& turkish = _turkish_position_labels();
        const auto it = turkish.find(label);
        position = it != turkish.end() ? _position_label(it->second) : label;
      }
      if (position.empty()) position = plain_text(jget(slot, "position"));
      if (position.empty()) {
        const std::string n = slot_number(slot);
        position = "Slot " + (n.empty() ? std::string("?") : n);
      }
      items += "<li>" + _esc(position) + " · " + join(phases, " · ") + "</li>";
    }
  if (items.empty()) return "<p class=\"muted\">" + _esc(_ui_t("Tactic role name unavailable")) + "</p>";
  return "<ul class=\"role-lines\">" + items + "</ul>";
}

}  // namespace fmk::ui
