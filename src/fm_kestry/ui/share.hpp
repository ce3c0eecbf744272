#pragma once
// The share card: an image of this week's decision.
#include <string>

namespace fmk::ui {

// The "Share card" page section with its preview and downloads.
std::string share_section();

}  // namespace fmk::ui
