#pragma once
// Growing big parsed records without copying them.
#include <cstddef>

#include "fm_kestry/common/json.hpp"

namespace fmk {

// Makes room in a record for `members` members in all, moving its values: a record that grows one member
// at a time copies every member deeply each time it runs out of room. Not a record: nothing.
void reserve_members(Json& record, std::size_t members);

}  // namespace fmk
