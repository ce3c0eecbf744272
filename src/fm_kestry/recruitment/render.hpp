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

// The fee of a cost basis stated once: "fee €2.5M (verified)", "fee estimate €2.11M (approximate)" or
// "fee unavailable".
std::string fee_text(const Json& cost_basis);
// A candidate's cost basis as one cell: the fee once, the wage years, what the save does not hold.
std::string cost_basis_text(const Json& cost_basis);

std::string scout_html(const std::vector<Json>& rows, std::string_view role, const Json& report);
// Written in one piece, parent folders created, no trailing line break.
void render_scout_html(const std::vector<Json>& rows, const std::filesystem::path& path, std::string_view role,
                       const Json& report);

}  // namespace fmk::recruitment
