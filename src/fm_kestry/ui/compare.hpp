#pragma once
// The comparison page: two or three candidates of the player search side by side, one row per value,
// the single best value of each comparable row marked. It runs the same search again, read only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui::compare {

inline constexpr size_t MAX_PLAYERS = 3;

std::string render(const std::filesystem::path& data_dir, const QueryMap& query);
// Every `cmp` value split at commas, trimmed, blanks and repeats dropped; the first three.
std::vector<std::string> selected_ids(const QueryMap& query);
// The index of the one best value (at least two values, no tie at the top), or nothing.
std::optional<size_t> _best(const std::vector<std::optional<double>>& values, bool higher_is_better = true);
// One table row: the label with an optional muted note, the cells, the best cell marked.
std::string _row(const std::string& label, const std::vector<std::string>& cells, std::optional<size_t> best,
                 const std::string& note = {});

// A role statistic's cell: the per-90 value with two decimals (a whole percentage for a share whose name
// ends in "_pct"), "—" when missing, then the muted peer percentile.
std::string _stat_cell(const std::string& name, const Json& detail);

}  // namespace fmk::ui::compare
