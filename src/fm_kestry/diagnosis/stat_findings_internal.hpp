#pragma once
// Small readers shared by the statistical findings, families and audit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis::stat_detail {

std::optional<double> fnum(const RowRef& r, std::string_view key);  // a finite number, else nothing
std::string stext(const RowRef& r, std::string_view key);           // "" when absent, null or empty
bool senior(const RowRef& r);   // slot absent, null, empty, 0, "0" or "0.0"
bool join_ok(const RowRef& r);  // join status absent, empty or "matched"
Json num_json(std::optional<double> v);
std::optional<double> median(std::vector<double> v);
double mean_of(const std::vector<double>& v);

}  // namespace fmk::diagnosis::stat_detail
