#pragma once
// The legacy scoring's results as one standalone HTML page: a single wide table of scored players.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::core {

// The page's columns, in order (a demo_label column goes first when a row carries the demo label).
extern const std::vector<std::string_view> RESULT_COLUMNS;

// One body cell's text before escaping: maps as JSON text, floats with one decimal, missing as "—".
std::string result_cell_text(const Json* value);

// Writes the page (folders created, an existing file replaced, no trailing newline).
void render_html(const std::vector<Json>& rows, const std::filesystem::path& output, std::string_view title,
                 std::string_view role, std::string_view pool_header = "");

}  // namespace fmk::core
