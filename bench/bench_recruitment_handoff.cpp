// Scout by request, as the dashboard calls it from a request thread beside an analysis, and the
// recruitment season review over a long scout history. Prints the first (cold) request, with the
// player table still to parse, and the median of the warm ones; then the review over 2,000 history
// records of 50 candidates each. Goals on the large world: a warm request under 300 ms, the review
// under 1 s.
//
//   bench_recruitment_handoff [profile] [seed]     (default: large 2710)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/files.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

namespace {

using fmk::Json;
using fmk::bench::run_in_child;
using fmk::bench::seconds_since;

// Runs one command inside this process, so whatever the program keeps in memory after a call is
// still there for the next one. That is what makes a cold and a warm figure possible. Normal
// output and errors share one buffer, which is read only on failure.
double timed(const std::vector<std::string>& argv) {
  std::ostringstream out;
  const auto t = std::chrono::steady_clock::now();
  const int code = fmk::cli::main(argv, out, out);
  const double wall = seconds_since(t);
  // The clock has already stopped here, so building the message costs the figure nothing. A failed
  // run throws instead of returning a time, so it can't enter the median.
  if (code != 0) throw std::runtime_error("exit " + std::to_string(code) + ": " + out.str());
  return wall;
}

// 2,000 records: 40 roles over 50 game dates, each naming the same 50 candidates.
void write_history(const fs::path& folder) {
  // Dates step by a week: d = 0 is 2025-07-01 and d = 49, 343 days later, is 2026-06-09.
  const fmk::Date start{2025, 7, 1};
  for (int role = 0; role < 40; ++role)
    for (int d = 0; d < 50; ++d) {
      // Built anew for each record, because the array is moved into the file's JSON below. The
      // values vary by date: from d = 26 the eight candidates with c divisible by 7 change club,
      // and a score falls 0.1 a date, so c = 10 goes from 60.0 to 55.1.
      Json candidates = Json::array();
      for (int c = 0; c < 50; ++c)
        candidates.push_back(Json{{"player_id", std::to_string(3000000 + c)},
                                  {"name", "Player " + std::to_string(c)},
                                  {"club", c % 7 == 0 && d > 25 ? "Moved FC" : "Club"},
                                  {"minutes", 90.0 * d + c},
                                  {"performance_score", 50.0 + (c % 11) - d * 0.1},
                                  {"pool_percentile", nullptr},
                                  {"pool_percentile_reason", "none recorded"},
                                  {"kestry_value", 60.0},
                                  {"recommendation", "MONITOR"},
                                  {"recommendation_explanation", Json::array({"gate"})}});
      const std::string date = start.add_days(7 * d).iso();
      const std::string role_name = "role_" + std::to_string(role);
      // Role and date together make the name unique, as in scout_role_0_2025-07-01.json, so no
      // record overwrites another.
      fmk::write_json_file(folder / ("scout_" + role_name + "_" + date + ".json"),
                           Json{{"schema_version", 1},
                                {"game_date", date},
                                {"role", role_name},
                                {"candidate_count", 50},
                                {"candidates", std::move(candidates)}});
    }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-handoff");
  // mkdtemp fills in the pattern in place, so root must be taken from it afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path run = fmk::bench::imported_world(profile, seed, root);
    // The request file below carries this import's save hash, or null if the context has none.
    const Json context = fmk::load_json_file(run / "save_context.json");
    // A defender's need, which no pipeline scout role covers: the request scouts its slot's role.
    fmk::write_json_file(run / "search_requests.json",
                         Json{{"from", "orrel"},
                              {"save_sha256", context.value("save_sha256", Json())},
                              {"items", Json::array({{{"id", "orrel.coverage-dc"}, {"slot", "DC"}, {"age_max", 27},
                                                      {"source", "orrel.coverage"}}})}});
    const std::string config = (root / "config" / "scoring.json").string();
    const std::vector<std::string> request = {
        "--config", config, "--mode", "realism", "scout", (run / "imported.csv").string(), "--request",
        "orrel.coverage-dc", "--league-pool", "top5", "--club-reputation", "any", "--field-status",
        (run / "imported.fields.json").string(), "--data-dir", run.string(), "--top", "50", "-o",
        (run / "request_dc.csv").string()};
    std::printf("(goals: a warm request below 0.300 s; the review below 1 s)\n");
    // Flushed before the child starts, so buffered text isn't inherited and printed a second time.
    std::fflush(stdout);
    if (run_in_child("scout --request", [&] {
          // The cold call must come first and in the same child as the warm ones, since it fills
          // what they reuse.
          const double cold = timed(request);
          std::vector<double> warm;
          for (int i = 0; i < 7; ++i) warm.push_back(timed(request));
          std::sort(warm.begin(), warm.end());
          // With seven sorted times, index 7 / 2 = 3 is the fourth, the true median; front and
          // back are the extremes.
          std::printf("scout --request   cold %7.3f s   warm median %7.3f s (best %.3f, worst %.3f)\n", cold,
                      warm[warm.size() / 2], warm.front(), warm.back());
        }) != 0)
      throw std::runtime_error("scout --request failed");
    // Clears any earlier history, so the review reads just the 2,000 records written next.
    fs::remove_all(run / "history");
    write_history(run / "history");
    std::fflush(stdout);
    if (run_in_child("review", [&] {
          const std::vector<std::string> argv = {"--config", config, "recruitment-review", "--data-dir", run.string()};
          const double first = timed(argv);
          // Repeated in the same process to show whether a second review costs less than the
          // first.
          const double second = timed(argv);
          std::printf("recruitment-review over 2000 records of 50 candidates: %7.3f s (again %7.3f s)\n", first, second);
        }) != 0)
      throw std::runtime_error("review failed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_recruitment_handoff: %s\n", e.what());
    rc = 1;
  }
  // With an error code, a failed removal doesn't throw, and rc still reports how the benchmark
  // itself ended.
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
