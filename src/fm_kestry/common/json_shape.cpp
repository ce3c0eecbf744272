/*
 * Tests a parsed document's outermost keys against the kinds a caller lists and stops at the first
 * misfit, taking the keys in the caller's order and not the document's.
 */
#include "fm_kestry/common/json_shape.hpp"

#include <nlohmann/json.hpp>

namespace fmk {

std::optional<std::string> wrong_shape(const Json& doc, std::initializer_list<std::pair<const char*, JsonKind>> keys) {
  if (!doc.is_object()) return "not a JSON object";
  for (const auto& [key, kind] : keys) {
    const Json* v = jfind(doc, key);
    if (!v) continue;
    switch (kind) {
      case JsonKind::List:
        if (!v->is_array()) return std::string(key) + " is not a list";
        break;
      case JsonKind::Record:
        if (!v->is_object()) return std::string(key) + " is not a record";
        break;
      case JsonKind::Text:
        if (!v->is_string()) return std::string(key) + " is not a text";
        break;
      // With an Id both 7 and "7" pass, while true or a list does not.
      case JsonKind::Id:
        if (!v->is_string() && !v->is_number()) return std::string(key) + " is not a text or a number";
        break;
    }
  }
  return std::nullopt;
}

}  // namespace fmk
