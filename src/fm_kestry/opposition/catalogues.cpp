/*
 * Loads the two opposition catalogues from JSON and throws at the first defect, so a returned
 * document has its required fields filled in. Both loaders check the top-level array first, then
 * each entry against a fixed field list, using one shared test for emptiness. playbook_gaps
 * applies the playbook's list without throwing, so it can also report on a playbook that
 * load_playbook would reject.
 */
#include "fm_kestry/opposition/catalogues.hpp"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::text_of;
using detail::opt_json;
using detail::one_decimal;

namespace {

constexpr std::array<std::string_view, 5> MATRIX_ROW_FIELDS = {"cause_id", "profile", "risk", "direction",
                                                               "training_topic"};
constexpr std::array<std::string_view, 11> PLAYBOOK_FIELDS = {
    "build_up",  "progression", "chance_zones",         "strengths", "weaknesses", "safer_counters",
    "riskier_counters", "in_match_indicators", "sources", "confidence", "status"};

// Empty as a catalogue author means it: absent, null, "", [], {}, 0 or false.
bool empty_value(const Json* v) {
  // Zero and false count as missing, so a required field can't carry either as a real value; the
  // string "0" passes.
  if (!v || v->is_null()) return true;
  if (v->is_string()) return v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return v->empty();
  if (v->is_boolean()) return !v->get<bool>();
  if (v->is_number()) return v->get<double>() == 0;
  return false;
}

// The pointer refers into `obj` and lasts only as long as it does. A non-object gives null, so a
// malformed row is reported as a missing field.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Json load_opposition_matrix(const std::filesystem::path& path) {
  Json matrix = load_json_file(path);
  const Json* rows = member(matrix, "rows");
  if (!rows || !rows->is_array() || rows->empty()) throw ValueError("Opposition matrix must contain rows");
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& row : *rows) {
    // This check has to come before the key is built: indexing a const object by an absent key is
    // undefined.
    for (std::string_view f : MATRIX_ROW_FIELDS)
      if (empty_value(member(row, f))) throw ValueError("Opposition matrix row is missing " + std::string(f));
    std::pair<std::string, std::string> key{text_of(row["cause_id"]), text_of(row["profile"])};
    if (!seen.insert(key).second)
      throw ValueError("Duplicate opposition matrix row: (" + py_repr(key.first) + ", " + py_repr(key.second) + ")");
  }
  return matrix;
}

Json load_playbook(const std::filesystem::path& path) {
  Json playbook = load_json_file(path);
  const Json* styles = member(playbook, "styles");
  if (!styles || !styles->is_array() || styles->empty())
    throw ValueError("Opposition playbook must contain style profiles");
  for (const Json& style : *styles) {
    // `id` is not a required field, so a profile without one still loads; it only labels the
    // error.
    const Json* id = member(style, "id");
    for (std::string_view f : PLAYBOOK_FIELDS)
      if (empty_value(member(style, f)))
        throw ValueError("Playbook profile " + (id ? text_of(*id) : std::string("None")) + " is missing " +
                         std::string(f));
    if (style["status"] != "analytical_hypothesis")
      throw ValueError("Unsupported playbook status: " + text_of(style["status"]));
  }
  return playbook;
}

Json playbook_gaps(const Json& playbook) {
  Json out = Json::object();
  const Json* styles = member(playbook, "styles");
  if (!styles || !styles->is_array()) return out;
  for (const Json& style : *styles) {
    Json missing = Json::array();
    for (std::string_view f : PLAYBOOK_FIELDS)
      if (empty_value(member(style, f))) missing.push_back(f);
    if (missing.empty()) continue;
    const Json* id = member(style, "id");
    // Profiles that share an id, or have none, share one entry, and the last one with gaps wins.
    out[id && !id->is_null() ? text_of(*id) : std::string("unknown")] = missing;
  }
  return out;
}

}  // namespace fmk::opposition
