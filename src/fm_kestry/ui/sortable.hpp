#pragma once
// The page script that sorts tables carrying data-sortable by a header click.
#include <string>

namespace fmk::ui {

// The <script> element; pages append it once after their sortable tables.
std::string _sort_script();

}  // namespace fmk::ui
