#pragma once
// The pages read big run files through the common JSON scanner.
#include "fm_kestry/common/json_view.hpp"

namespace fmk::ui {

using fmk::json_list_view;
using fmk::JsonListView;
using fmk::parse_json_view;

}  // namespace fmk::ui
