// The opponent analysis on an imported world: clustering every league of the world (and one synthetic
// 200-team league), then the `opponent` command for the managed club's next fixture. Goals: under 20 ms
// for a 20-team league with 50 restarts; the command under 2 s on the large world.
//
//   bench_opposition [profile] [seed]     (default: large 2710)
//
// Generation, import and the command run in child processes, so each peak is its own.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/opposition/clusters.hpp"
#include "fm_kestry/opposition/vantor.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using fmk::Json;
using fmk::bench::seconds_since;

namespace {

// The config comes in by value, so the restarts set here stay inside this call and the caller's
// shipped setting survives for the next league. The summary goes out through result; the return
// value is milliseconds.
double cluster_ms(const Json& table, const std::vector<std::string>& features, Json config, int64_t restarts,
                  Json* result) {
  config["restarts"] = restarts;
  // The clock starts after the config has been copied and changed, so only the clustering is
  // timed.
  const auto t = std::chrono::steady_clock::now();
  *result = fmk::opposition::cluster_summary(table, features, config);
  return seconds_since(t) * 1000;
}

// Groups the match rows by competition, turns each group into one feature table and clusters that
// table twice, so both timings of a league are over the same input.
void leagues(const fs::path& data, const Json& config) {
  const std::vector<std::string> features = config["features"].get<std::vector<std::string>>();
  // Four identifying columns, then each measure with its status column: 4 + 8 * 2 = 20 columns
  // read.
  std::vector<std::string> columns = {"competition_id", "team_id", "team_slot", "match_join_status"};
  for (const char* f : {"passes_attempted", "progressive_passes", "pressures_attempted", "possession_won",
                        "aerials_attempted", "shots", "shots_outside_box", "xg_for"}) {
    columns.push_back(f);
    columns.push_back(std::string(f) + "_status");
  }
  const fmk::CompactTable table = fmk::read_csv_columns(data / "team_match_stats.csv", columns);
  std::map<std::string, std::vector<Json>> by_competition;
  const int comp = table.column_index("competition_id");
  for (size_t i = 0; i < table.size(); ++i) {
    const fmk::CellView c = table.at(i, static_cast<size_t>(comp));
    // Rows whose competition id is not text are left out. The map is ordered, so leagues print
    // sorted by id.
    if (c.type() == fmk::CellType::Text) by_competition[std::string(c.text())].push_back(table.row_json(i));
  }
  std::printf("\nclustering per league (shipped restarts %lld; and 50):\n", static_cast<long long>(config["restarts"].get<int64_t>()));
  std::printf("  %-12s %6s %4s %12s %12s\n", "competition", "teams", "k", "ms", "ms (50)");
  for (const auto& [competition, rows] : by_competition) {
    // The pointers refer to rows owned by by_competition, which must not change while they are in
    // use.
    std::vector<const Json*> ptrs;
    for (const Json& r : rows) ptrs.push_back(&r);
    // Building the features stays outside the timed call.
    const Json features_table = fmk::opposition::team_cluster_features(ptrs, {}, config);
    Json result;
    const double shipped = cluster_ms(features_table, features, config, config["restarts"].get<int64_t>(), &result);
    // This overwrites the result of the shipped run, so the k printed below belongs to the 50
    // restarts, or is a dash when the result has none.
    const double fifty = cluster_ms(features_table, features, config, 50, &result);
    std::printf("  %-12s %6zu %4s %12.3f %12.3f\n", competition.c_str(), features_table.size(),
                result.contains("k") ? fmk::value_text(result["k"]).c_str() : "-", shipped, fifty);
  }
  // One synthetic league of 200 teams with every feature present.
  fmk::PyRandom rng(2710);
  Json synthetic = Json::object();
  for (int t = 0; t < 200; ++t) {
    Json row = Json::object();
    // The offset puts teams in four overlapping groups: team 5 has 5 % 4 = 1, so its values run
    // from 3 up to just under 13.
    for (const std::string& f : features) row[f] = rng.random() * 10 + (t % 4) * 3;
    synthetic["team " + std::to_string(t)] = row;
  }
  Json result;
  const double ms = cluster_ms(synthetic, features, config, 50, &result);
  std::printf("  %-12s %6d %4s %12s %12.3f\n", "synthetic", 200, fmk::value_text(result["k"]).c_str(), "-", ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  std::string pattern = fmk::bench::temp_pattern("bench-opposition");
  // mkdtemp writes the folder's real name into pattern, so root can only be taken from it
  // afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path data = fmk::bench::imported_world(profile, seed, root);
    leagues(data, fmk::opposition::load_cluster_config());
    // Empties the output buffer before the child starts, or the child could print the same lines
    // again.
    std::fflush(stdout);
    const int code = fmk::bench::run_in_child("opponent", [&] {
      std::ostringstream out, err;
      const auto t = std::chrono::steady_clock::now();
      // Both plans are written inside the temporary folder and go with it; the command's own text
      // is held back until the timing has been printed.
      const int status = fmk::cli::main({"opponent", "--data-dir", data.string(), "--output",
                                         (data / "match_plan.json").string(), "--markdown-output",
                                         (data / "match_plan.md").string()},
                                        out, err);
      const double wall = seconds_since(t);
      std::printf("\nopponent command: %.3f s wall, peak %.0f MiB (exit %d)\n%s%s", wall, fmk::bench::peak_mib(), status,
                  out.str().c_str(), err.str().c_str());
      if (status != 0) throw std::runtime_error("opponent exited " + std::to_string(status));
    });
    if (code != 0) rc = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_opposition: %s\n", e.what());
    rc = 1;
  }
  // With an error code the removal does not throw, so a failed cleanup leaves the exit code as it
  // was.
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
