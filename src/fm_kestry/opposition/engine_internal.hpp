#pragma once
// Small helpers the opposition sources share.
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition::detail {

// Identifiers and names are compared as text: a text as it is, anything else as its printed form.
inline std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// A first-team row: team slot "0"; a table without the column holds only first-team rows.
inline bool first_team(const Json& row) {
  if (!row.is_object() || !row.contains("team_slot")) return true;
  const Json& slot = row["team_slot"];
  return !slot.is_null() && text_of(slot) == "0";
}

// A team-match row that joined its fixture: join status absent, empty or "matched".
inline bool joined(const Json& row) {
  const Json* s = jfind(row, "match_join_status");
  return !s || (s->is_string() && (s->get_ref<const std::string&>().empty() || *s == "matched"));
}

inline Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Percentiles in explanation texts.
inline std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace fmk::opposition::detail
