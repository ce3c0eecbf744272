#pragma once
// The share card: an image of this week's decision (1200 by 630), its page section, and the plain
// wording of tactic settings that the Office and the decisions card reuse.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// {kicker, club, date, headline, lines, source} from the coach's call, else the tactic builder.
Json card_content(const std::filesystem::path& run_dir);
// The card as SVG text; never fails.
std::string card_svg(const std::filesystem::path& run_dir);

// The "Share card" page section with its preview and downloads.
std::string share_section();

// "Slot 4 (DC): press_more" -> "Centre-back: press more"; the first character upper-cased.
std::string _plain(const Json& value);
// Greedy word wrap; a word longer than the width stands alone.
std::vector<std::string> _wrap(std::string_view text, size_t width);

}  // namespace fmk::ui
