#pragma once
// The shape a run file's keys must have before a reader trusts them: a key of the wrong kind marks the
// file as damaged, so that it is never read as if the key were simply absent.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "fm_kestry/common/json.hpp"

namespace fmk {

enum class JsonKind { List, Record, Text, Id /* a text or a number */ };

// Of the keys present and not null, the first whose value is not of its kind, in words ("slots is not a
// list"); none when every one fits. A document that is no object gives "not a JSON object".
std::optional<std::string> wrong_shape(const Json& doc, std::initializer_list<std::pair<const char*, JsonKind>> keys);

}  // namespace fmk
