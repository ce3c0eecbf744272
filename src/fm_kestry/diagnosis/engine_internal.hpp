#pragma once
// What the parts of the diagnosis engine share among themselves; not for other components.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/diagnosis/engine.hpp"

namespace fmk::diagnosis {

struct PersonnelInputs {
  Json& diagnosis;
  const std::vector<Json>& window_rows;
  const size_t* season_row;  // index into season_rows, null without one
  const CompactTable* season_rows;
  const CompactTable* player_rows;
  const CompactTable* match_player_rows;
  const Json& cfg;
  const std::vector<std::string>& context_lines;
  const std::vector<std::string>& tactical_lines;
  bool top_band;
};
// Personnel signals, evidence shares and cause classes: writes their keys into the record.
void personnel_signals(PersonnelInputs& in);

namespace detail {
std::string ordinal_of(double percentile);  // the ordinal of the percentile rounded half to even
std::string plain_number(double v);         // shortest round-trip form; 12.0 for a whole value
std::string short_number(double v);         // 3 for a whole value, else 2.5
std::optional<double> median(std::vector<double> v);
std::optional<double> mid_rank(std::optional<double> value, const std::vector<double>& pool);
// The tactic's share of t tactical and p personnel signals, a whole percentage (50 without signals).
int64_t tactic_share(size_t t, size_t p);
double pool_number(const Json& cfg, std::string_view key, double fallback);
}  // namespace detail

}  // namespace fmk::diagnosis
