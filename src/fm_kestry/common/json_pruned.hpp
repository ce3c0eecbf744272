#pragma once
// Reading a few small parts of a big JSON file without building the rest.
#include <functional>
#include <string_view>

#include "fm_kestry/common/json.hpp"

namespace fmk {

// The document without the members whose key `keep` refuses (given the key and its depth, 1 for the
// keys of the outermost object): the text is checked as JSON whole, but what is refused is never
// built. Errors as parse_json.
using JsonKeyFilter = std::function<bool(int depth, std::string_view key)>;
Json parse_json_pruned(std::string_view text, const JsonKeyFilter& keep, std::string_view source = {});

}  // namespace fmk
