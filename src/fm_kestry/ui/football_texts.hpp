#pragma once
// One-line football texts the dashboard's cards share: the squad need, risk reasons, the formation advice.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// The main squad need (first map of the search requests) and the shortlist rows outside the managed
// club that fit its position; all such rows without a need.
std::pair<std::optional<Json>, std::vector<Json>> _kestry_card_data(const std::filesystem::path& run_dir);
// The first squad need of the search requests (what the card above leads with), without its options.
std::optional<Json> _kestry_need(const std::filesystem::path& run_dir);
std::string _kestry_need_line(const Json& need, const std::vector<Json>& rows);
std::string _squad_reason_label(const Json& risk);
std::string _tactic_builder_summary(const Json& report);

}  // namespace fmk::ui
