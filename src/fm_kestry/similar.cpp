/*
 * Ranks the players of a pool by how near their numbers are to one target player's. find_similar
 * finds the target by its ID as text, reads each metric column and kestry_score once into optional
 * numbers, and scales differences by the column's own spread in the pool. Two players are compared
 * on the features both have, and the sum is averaged over that count, so a row with few numbers
 * stays comparable.
 */
#include "fm_kestry/similar.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::similar {

namespace {

// A cell that is not text goes through its JSON value, so a numeric ID can still equal the
// caller's text; null becomes empty text.
std::string id_text(const CellView& v) {
  if (v.is_null()) return {};
  if (v.type() == CellType::Text) return std::string(v.text());
  return value_text(v.to_json());
}

Json cell(const CompactTable& t, size_t row, std::string_view col) { return t.at(row, col).to_json(); }

}  // namespace

std::vector<Json> find_similar(const CompactTable& pool, std::string_view player_id,
                               const std::vector<std::string>& metrics, int64_t top) {
  const size_t n = pool.size();
  std::vector<std::string> ids(n);
  std::optional<size_t> target;
  for (size_t r = 0; r < n; ++r) {
    ids[r] = id_text(pool.at(r, "player_id"));
    if (!target && ids[r] == player_id) target = r;
  }
  if (!target) throw ValueError("Player ID " + py_repr(std::string(player_id)) + " was not found in the selected pool");

  // Features with a number somewhere, each column read once as numbers.
  struct Feature {
    std::string name;
    std::vector<std::optional<double>> values;
    double deviation = 0;
  };
  std::vector<Feature> features;
  std::vector<std::string> names = metrics;
  names.emplace_back("kestry_score");
  for (size_t i = 0; i < names.size(); ++i) {
    Feature f{names[i], std::vector<std::optional<double>>(n)};
    const int col = pool.column_index(f.name);
    double sum = 0;
    size_t count = 0;
    // A column the pool lacks leaves count at 0, and the feature is dropped below.
    if (col >= 0)
      for (size_t r = 0; r < n; ++r)
        if ((f.values[r] = core::numeric(pool.at(r, static_cast<size_t>(col))))) {
          sum += *f.values[r];
          ++count;
        }
    if (count == 0) continue;
    const double mean = sum / static_cast<double>(count);
    double squares = 0;
    for (const auto& v : f.values)
      if (v) squares += (*v - mean) * (*v - mean);
    // The population deviation, divided by count: the values 2 and 4 have mean 3 and deviation 1.
    f.deviation = std::sqrt(squares / static_cast<double>(count));
    features.push_back(std::move(f));
  }
  if (features.empty()) throw ValueError("No comparable Kestry metrics or role scores are available");

  struct Match {
    size_t row;
    double distance;
    std::vector<std::string> used;
  };
  std::vector<Match> matches;
  const std::string& target_id = ids[*target];
  for (size_t r = 0; r < n; ++r) {
    // Further rows with the target's ID are the same player and would otherwise come first at
    // distance 0.
    if (r == *target || ids[r] == target_id) continue;
    double squares = 0;
    Match m{r, 0, {}};
    for (const auto& f : features) {
      const auto& a = f.values[*target];
      const auto& b = f.values[r];
      // A feature with one value throughout has deviation 0 and cannot be divided by.
      if (!a || !b || f.deviation == 0) continue;
      const double z = (*a - *b) / f.deviation;
      squares += z * z;
      m.used.push_back(f.name);
    }
    if (m.used.empty()) continue;
    // Root mean square: differences of 3 and 4 deviations give sqrt(25 / 2) = 3.5355. Rounding
    // comes before the sort, so distances equal to four decimals are ordered by ID.
    m.distance = round_half_even(std::sqrt(squares / static_cast<double>(m.used.size())), 4);
    matches.push_back(std::move(m));
  }
  std::sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return ids[a.row] < ids[b.row];
  });

  std::vector<Json> out;
  const size_t keep = top < 0 ? 0 : std::min<size_t>(matches.size(), static_cast<size_t>(top));
  for (size_t i = 0; i < keep; ++i) {
    const Match& m = matches[i];
    Json rec = Json::object();
    for (const char* key : {"player_id", "name", "club", "position", "role_profile"}) rec[key] = cell(pool, m.row, key);
    rec["distance"] = m.distance;
    rec["features_compared"] = m.used;
    rec["feature_count"] = m.used.size();
    rec["pool"] = cell(pool, m.row, "performance_pool");
    rec["evidence_status"] = "derived";
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace fmk::similar
