#pragma once
// Growing big parsed records without copying them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk {

// Makes room in a record for `members` members in all, moving its values: a record that grows one member
// at a time copies every member deeply each time it runs out of room. Not a record: nothing.
void reserve_members(Json& record, std::size_t members);
// A record of many members made at once (operator[] searches the members one by one): a key given twice
// keeps its first place and its last value, as operator[] would leave it.
Json object_of_members(std::vector<std::pair<std::string, Json>> members);

}  // namespace fmk
