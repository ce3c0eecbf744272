#pragma once
// The standalone scout page: a card for the role and a table of candidates sortable by every column.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// The shown text and the sort key of one cell value.
struct PageCell {
  std::string shown;
  std::string sort_key;
};
PageCell page_cell(const Json& value);

std::string scout_html(const std::vector<Json>& rows, std::string_view role, const Json& report);
// Written in one piece, parent folders created, no trailing line break.
void render_scout_html(const std::vector<Json>& rows, const std::filesystem::path& path, std::string_view role,
                       const Json& report);

}  // namespace fmk::recruitment
