// The player search by position and role on a generated world: ST / Poacher with the played tactic,
// over the TOP_15 pool and over every men's player. Prints the time to load the player table (cold,
// then from the cache), to choose the universe, build the role model, score every striker, and
// build the best eleven and every candidate's gain; then the whole search warm, and the peak memory.
// Goal on the large world: the warm TOP_15 search under 300 ms.
//
//   bench_role_search [profile] [seed]     (default: large 2710)
//
// The world and its import run in child processes; each pool's search runs in a child of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;
namespace rs = fmk::recruitment;

namespace {

using fmk::bench::peak_mib;
using fmk::bench::run_in_child;
using fmk::bench::seconds_since;

void pool_search(const fs::path& run, const std::string& pool) {
  using clock = std::chrono::steady_clock;
  auto t = clock::now();
  const auto table = rs::_load_rows(run / "imported.csv");
  const double cold = seconds_since(t);
  t = clock::now();
  const auto again = rs::_load_rows(run / "imported.csv");
  const double warm = seconds_since(t);

  t = clock::now();
  const fmk::Json p = rs::params();
  const auto hierarchy = fmk::leagues::load_hierarchy(fmk::leagues::default_hierarchy_path());
  const rs::Rows all = rs::rows_of(*table);
  const auto men = fmk::leagues::filter_mens_rows(*table);
  std::vector<char> is_man(table->size(), 0);
  for (size_t r : men.rows) is_man[r] = 1;
  rs::Rows universe;
  for (size_t r : fmk::leagues::filter_rows(*table, *hierarchy, pool).rows)
    if (is_man[r]) universe.push_back(all[r]);
  const double choose = seconds_since(t);

  t = clock::now();
  const rs::RoleModel model("ST", "Poacher", universe, p);
  const double build = seconds_since(t);

  t = clock::now();
  rs::Rows strikers;
  size_t rated = 0;
  for (const auto& row : universe)
    if (rs::lists_position(row, "ST")) {
      strikers.push_back(row);
      if (model.numbers(row).player_quality) ++rated;
    }
  const double score = seconds_since(t);

  t = clock::now();
  const fmk::Json tactic = fmk::diagnosis::current_tactic(run).first;
  fmk::Json context = fmk::load_json_file(run / "save_context.json");
  const std::string club = fmk::jstr_or(context, "managed_club_name", "");
  rs::Rows squad;
  for (const auto& row : all)
    if (row.text("club") == club) squad.push_back(row);
  rs::XiModel xi(rs::tactic_slots(tactic), squad, universe, p);
  size_t placed = 0;
  for (const auto& row : strikers)
    if (row.text("club") != club && xi.gain(row)["would_start_in_xi"] == true) ++placed;
  const double gains = seconds_since(t);

  rs::RunRequest request;
  request.position = "ST";
  request.role = "Poacher";
  request.league_pool = pool;
  rs::run(run, request);
  t = clock::now();
  const fmk::Json report = rs::run(run, request);
  const double total = seconds_since(t);

  std::printf("%-8s universe %zu, peers %zu, strikers %zu (%zu rated), squad %zu, solves %zu, would start %zu\n",
              pool.c_str(), universe.size(), model.peer_count, strikers.size(), rated, squad.size(), xi.solves, placed);
  std::printf("%-8s load cold %7.1f ms   warm %6.3f ms (same rows: %s)\n", pool.c_str(), cold * 1e3, warm * 1e3,
              table == again ? "yes" : "no");
  std::printf("%-8s universe %6.1f ms   model %6.1f ms   score %6.1f ms   eleven and gains %6.1f ms\n", pool.c_str(),
              choose * 1e3, build * 1e3, score * 1e3, gains * 1e3);
  std::printf("%-8s whole search warm %7.1f ms (%s candidates)   peak %6.0f MiB\n", pool.c_str(), total * 1e3,
              fmk::value_text(report["candidates"]).c_str(), peak_mib());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-role-search");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path run = fmk::bench::imported_world(profile, seed, root, fmk::bench::print_players);
    std::printf("(goal: the warm TOP_15 search below 300 ms)\n");
    for (const char* pool : {"TOP_15", "ALL_MEN"}) {
      std::fflush(stdout);
      if (run_in_child(pool, [&] { pool_search(run, pool); }) != 0) throw std::runtime_error("search failed");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_role_search: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
