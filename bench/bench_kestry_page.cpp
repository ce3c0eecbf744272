// The KESTRY screens on a generated world: the /kestry page with the player search panel for ST and
// Poacher over TOP_15 and over every men's league (ALL_MEN), and /compare of two of its results, each
// cold (the row cache empty: a first render) and warm, with the search's own share of the warm page
// timed apart. Goals on the large world: the warm panel, search included, under 300 ms; over ALL_MEN
// also the first render under 500 ms, and a new position or role in a warm server under 300 ms.
//
//   bench_kestry_page [profile] [seed] [kept folder]     (default: large 2710)
//
// A kept folder holds the world and its import from one run to the next.
// The world and its import run in child processes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/compare.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace rs = fmk::recruitment;

namespace {

using fmk::bench::peak_mib;
using fmk::bench::seconds_since;

double timed_ms(const std::function<void()>& work) {
  const auto t = std::chrono::steady_clock::now();
  work();
  return seconds_since(t) * 1e3;
}

void pages(const fs::path& run, const std::string& pool) {
  fmk::ui::QueryMap query{{"rs_position", {"ST"}}, {"rs_role", {"Poacher"}}, {"rs_pool", {pool}}};
  std::string page;
  rs::_clear_rows_cache();
  const double cold = timed_ms([&] { page = fmk::ui::_kestry(run, query); });
  double warm = 1e300;
  for (int i = 0; i < 3; ++i) warm = std::min(warm, timed_ms([&] { page = fmk::ui::_kestry(run, query); }));
  double panel = 1e300;
  for (int i = 0; i < 3; ++i) panel = std::min(panel, timed_ms([&] { fmk::ui::_role_search(run, query); }));
  // The same search the panel runs: unlikely moves hidden, no other filter.
  rs::RunRequest request;
  request.position = "ST";
  request.role = "Poacher";
  request.league_pool = pool;
  request.filters.hide_unlikely = true;
  fmk::Json report;
  double search = 1e300;
  for (int i = 0; i < 3; ++i) search = std::min(search, timed_ms([&] { report = rs::run(run, request); }));
  std::printf("/kestry  ST Poacher %s: %s candidates, page %.0f kB\n", pool.c_str(),
              fmk::value_text(report["candidates"]).c_str(), static_cast<double>(page.size()) / 1024);
  std::printf("/kestry  cold %7.1f ms   warm %7.1f ms   panel warm %7.1f ms   of which the search %7.1f ms\n", cold,
              warm, panel, search);

  const fmk::Json& results = report["results"];
  if (results.size() < 2) {
    std::printf("/compare skipped: fewer than two results\n");
    return;
  }
  fmk::ui::QueryMap compare{{"rs_position", {"ST"}},
                            {"rs_role", {"Poacher"}},
                            {"rs_pool", {pool}},
                            {"cmp", {fmk::value_text(results[0]["player_id"]) + "," +
                                     fmk::value_text(results[1]["player_id"])}}};
  rs::_clear_rows_cache();
  std::string body;
  const double compare_cold = timed_ms([&] { body = fmk::ui::compare::render(run, compare); });
  double compare_warm = 1e300;
  for (int i = 0; i < 3; ++i)
    compare_warm = std::min(compare_warm, timed_ms([&] { body = fmk::ui::compare::render(run, compare); }));
  request.filters = {};
  double compare_search = 1e300;
  for (int i = 0; i < 3; ++i) compare_search = std::min(compare_search, timed_ms([&] { rs::run(run, request); }));
  std::printf("/compare cold %7.1f ms   warm %7.1f ms   of which the search %7.1f ms (best marks: %s)\n", compare_cold,
              compare_warm, compare_search, body.find("class=\"best\"") != std::string::npos ? "yes" : "no");
  std::printf("peak %.0f MiB\n", peak_mib());
}

// The player finder as a user meets it over ALL_MEN: the first render of a new server (centre-back),
// then, the server warm, another position (poacher) and another role at it, each beside its goal.
void new_choices(const fs::path& run) {
  struct Step {
    const char* label;
    const char* position;
    const char* role;
    double goal_ms;
  };
  const Step steps[] = {{"first render DC Centre-Back", "DC", "Centre-Back", 500},
                        {"new position ST Poacher", "ST", "Poacher", 300},
                        {"new role ST False Nine", "ST", "False Nine", 300},
                        {"back to DC Centre-Back", "DC", "Centre-Back", 300}};
  rs::_clear_rows_cache();
  for (const Step& step : steps) {
    const fmk::ui::QueryMap query{{"rs_pool", {"ALL_MEN"}}, {"rs_position", {step.position}}, {"rs_role", {step.role}}};
    std::string page;
    const double ms = timed_ms([&] { page = fmk::ui::_kestry(run, query); });
    std::printf("/kestry  ALL_MEN %-30s %7.1f ms   (goal < %.0f ms)%s\n", step.label, ms, step.goal_ms,
                page.find("rs-table") == std::string::npos ? "   [no results table]" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  std::string pattern = fmk::bench::temp_pattern("bench-kestry-page");
  if (!mkdtemp(pattern.data())) return 1;
  const bool kept = argc > 3;
  const fs::path root = kept ? fs::path(argv[3]) : fs::path(pattern);
  if (kept) fs::create_directories(root);
  int rc = 0;
  try {
    const fs::path run = kept ? fmk::bench::kept_or_imported_world(profile, seed, root, fmk::bench::print_players)
                              : fmk::bench::imported_world(profile, seed, root, fmk::bench::print_players);
    std::printf("(goal: the warm panel, search included, below 300 ms; the first ALL_MEN render below 500 ms)\n");
    std::printf("load average %s\n", fmk::bench::load_average().c_str());
    if (fmk::bench::run_in_child("new choices", [&] { new_choices(run); }) != 0) throw std::runtime_error("pages failed");
    for (const char* pool : {"TOP_15", "ALL_MEN"}) {
      std::fflush(stdout);
      if (fmk::bench::run_in_child(pool, [&] { pages(run, pool); }) != 0) throw std::runtime_error("pages failed");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_kestry_page: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  if (!kept) fs::remove_all(root, ec);
  fs::remove_all(pattern, ec);
  return rc;
}
