// The in-game panel's player card on a generated world: /api/player for one of our strikers and for a
// striker of another club, by id and by name, cold (the row cache empty, so both player tables are read)
// and warm (rows from the cache); then 30 searches by name of other players, with the resident memory
// after each tenth. Goals on the large world: the card within the interactive 300 ms, and memory steady
// over the searches. The first call of a new server (every cache empty: both tables and the search's
// rows) is measured in a child process, wall and CPU time, beside its goal of 300 ms.
//
//   bench_live_api [profile] [seed] [kept folder]     (default: large 2710)
//
// A kept folder holds the world and its import from one run to the next.
// The world and its import run in child processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/live_routes.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

using fmk::bench::peak_mib;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
using fmk::bench::seconds_since;

double ms_of(const fs::path& run, const std::string& path, const fmk::ui::QueryMap& query, std::string* status) {
  const auto t = std::chrono::steady_clock::now();
  const auto answer = fmk::ui::handle(path, query, run);
  const double ms = seconds_since(t) * 1e3;
  if (status) *status = std::to_string(answer->first) + " " + fmk::value_text(fmk::jget(answer->second, "status"));
  return ms;
}

void measure(const fs::path& run, const char* label, const fmk::ui::QueryMap& query) {
  fmk::ui::live::clear_player_tables();
  std::string status;
  const double cold = ms_of(run, "/api/player", query, &status);
  std::vector<double> warm;
  for (int i = 0; i < 7; ++i) warm.push_back(ms_of(run, "/api/player", query, nullptr));
  std::sort(warm.begin(), warm.end());
  std::printf("%-22s cold %7.1f ms   warm median %6.1f ms (min %6.1f, max %6.1f)   [%s]\n", label, cold, warm[3],
              warm.front(), warm.back(), status.c_str());
}

// The card asked for by a new server: nothing read yet. Each call in a child of its own, so that the
// kernel accounts its CPU time (the card reads its files side by side).
void first_calls(const fs::path& run, const char* label, const fmk::ui::QueryMap& query) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < 3; ++i) {
    fmk::ui::live::clear_player_tables();
    fmk::recruitment::_clear_rows_cache();
    const fmk::bench::ChildCost cost =
        fmk::bench::measured_child(label, [&] { fmk::ui::handle("/api/player", query, run); });
    if (cost.status != 0) throw std::runtime_error(std::string(label) + " failed");
    wall.push_back(cost.wall * 1e3);
    cpu.push_back(cost.cpu * 1e3);
  }
  std::printf("%-22s first call  wall %s ms   CPU %s ms   (goal < 300 ms)\n", label, fmk::bench::spread(wall).c_str(),
              fmk::bench::spread(cpu).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-live-api");
  if (!mkdtemp(pattern.data())) return 1;
  const bool kept = argc > 3;
  const fs::path root = kept ? fs::path(argv[3]) : fs::path(pattern);
  if (kept) fs::create_directories(root);
  int rc = 0;
  try {
    const fs::path run = kept ? fmk::bench::kept_or_imported_world(profile, seed, root, fmk::bench::print_players)
                              : fmk::bench::imported_world(profile, seed, root, fmk::bench::print_players);
    const fmk::Json context = fmk::load_json_file(run / "save_context.json");
    const std::string club = fmk::jstr_or(context, "managed_club_name", "");
    auto analysed = std::make_unique<fmk::CompactTable>(fmk::read_csv_columns(
        run / "imported.csv", {"player_id", "name", "club", "position", "minutes"}, fmk::CsvCells::TextAlways));
    std::printf("analysed rows %zu, squad file %s\n", analysed->size(),
                fs::exists(run / "squad_players.json") ? "yes" : "no");
    // One striker of ours and one of another club with minutes.
    std::string own_id, own_name, other_id, other_name;
    std::vector<std::string> names;  // every 997th player's name, for the searches
    for (size_t r = 0; r < analysed->size(); r += 997) names.push_back(std::string(analysed->at(r, "name").text()));
    for (const auto& row : fmk::recruitment::rows_of(*analysed)) {
      if (!fmk::recruitment::lists_position(row, "ST")) continue;
      const bool ours = row.text("club") == club;
      if (ours && own_id.empty()) {
        own_id = row.text("player_id");
        own_name = row.text("name");
      }
      if (!ours && other_id.empty() && fmk::recruitment::_float(row.cell("minutes")).value_or(0) > 900) {
        other_id = row.text("player_id");
        other_name = row.text("name");
      }
    }
    analysed.reset();
    std::printf("load average %s\n", fmk::bench::load_average().c_str());
    std::printf("(goal: the card within 300 ms, also the first call of a new server; least, median and most of 3)\n");
    first_calls(run, "own striker by name", {{"name", {own_name}}});
    first_calls(run, "target by name", {{"name", {other_name}}});
    first_calls(run, "target by id", {{"id", {other_id}}});
    measure(run, "own striker by id", {{"id", {own_id}}});
    measure(run, "own striker by name", {{"name", {own_name}}});
    measure(run, "target by id", {{"id", {other_id}}});
    measure(run, "target by name", {{"name", {other_name}}});
    std::printf("searches by name, resident memory after:   0: %6.0f MiB", resident_mib());
    for (int i = 1; i <= 30; ++i) {
      ms_of(run, "/api/player", {{"name", {names[static_cast<size_t>(i) % names.size()]}}}, nullptr);
      if (i % 10 == 0) std::printf("   %d: %6.0f MiB", i, resident_mib());
    }
    std::printf("\n");
    std::printf("peak %6.0f MiB\n", peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_live_api: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  if (!kept) fs::remove_all(root, ec);
  fs::remove_all(pattern, ec);
  return rc;
}
