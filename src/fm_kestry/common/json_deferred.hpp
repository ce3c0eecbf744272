#pragma once
// Writing a document with lists too big to hold as JSON values.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk {

// A list made an item at a time while its document is written: it stands in the document as the empty
// array at `place`, and only one item is held at once.
struct DeferredArray {
  const Json* place = nullptr;
  std::size_t size = 0;
  std::function<Json(std::size_t)> item;
};

// write_json_file, with each deferred list written in place of the array standing in for it.
void write_json_file(const std::filesystem::path& path, const Json& value, const std::vector<DeferredArray>& deferred,
                     const JsonStyle& style = kFileStyle);

}  // namespace fmk
