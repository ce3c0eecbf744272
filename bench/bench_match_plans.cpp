// Plans for the managed club's upcoming opponents on an imported world: the fixture list, the choice of
// fixture, and plan_for on a cache miss and a cache hit for each of the next five opponents. Goals on the
// large world: a hit under 50 ms, a miss under 2 s.
//
//   bench_match_plans [profile] [seed]     (default: large 2710)
//
// plan_for is timed twice: with the match-plan build it ships with (its time, or why it is unavailable),
// and with a builder made of the opponent's fixture plus the pre-match briefing, so that the cache and the
// briefing are measured whatever state the analysis is in. An import writes no diagnosis or match plan, so
// the bench writes stand-ins of the sizes an analysis writes (a 1 MB diagnosis.json, a 100 KB match_plan.json
// for another opponent): a hit hashes the one and reads the other. Generation and import run in child
// processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/plans.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace op = fmk::opposition;
using fmk::Json;
using fmk::bench::seconds_since;

namespace {

// The analysis record's keys the briefing reads, for one opponent: ids, names and its coming fixture.
Json fixture_and_briefing(const fs::path& dir, const std::string& opponent_id) {
  const Json context = fmk::load_json_file(dir / "save_context.json");
  const std::vector<Json> fixtures = fmk::read_csv_records(dir / "fixtures.csv");
  const Json& us = context["managed_team_id"];
  Json fixture = op::_named_opponent_fixture(Json(opponent_id), fixtures, context["game_date"], us);
  if (fixture.is_object()) {
    const bool home = fmk::value_text(fmk::jget(fixture, "home_team_id")) == fmk::value_text(us);
    fixture["venue_side"] = home ? "home" : "away";
    fixture["venue"] = fmk::jstr_or(fixture, "stadium_name", home ? "home" : "away");
  }
  Json plan = {{"opponent_id", opponent_id}, {"managed_team_id", us}, {"fixture", fixture},
               {"save_sha256", fmk::jget(context, "save_sha256")}};
  plan["briefing"] = op::build_briefing(plan, dir);
  return plan;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2] * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  std::string pattern = fmk::bench::temp_pattern("bench-match-plans");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path data = fmk::bench::imported_world(profile, seed, root);
    Json filler = Json::array();
    for (int i = 0; i < 20000; ++i) filler.push_back("metric " + std::to_string(i) + std::string(40, '.'));
    fmk::write_json_file(data / "diagnosis.json", Json{{"status", "ok"}, {"filler", filler}});
    filler.erase(filler.begin() + 1800, filler.end());
    fmk::write_json_file(data / "match_plan.json", Json{{"opponent_id", "none"}, {"filler", filler}});
    std::printf("stand-ins: diagnosis.json %.0f KB, match_plan.json %.0f KB\n",
                static_cast<double>(fs::file_size(data / "diagnosis.json")) / 1024,
                static_cast<double>(fs::file_size(data / "match_plan.json")) / 1024);

    auto t = std::chrono::steady_clock::now();
    const std::vector<op::UpcomingFixture> list = op::upcoming(data);
    std::printf("upcoming:            %.1f ms\n", seconds_since(t) * 1000);
    for (const op::UpcomingFixture& f : list)
      std::printf("  %s %s %-28s (%s) %s\n", f.date.c_str(), f.home ? "home" : "away", f.opponent_name.c_str(),
                  f.opponent_id.c_str(), f.competition.c_str());
    t = std::chrono::steady_clock::now();
    const auto next = op::pick(data, 0);
    std::printf("pick (next match):   %.1f ms -> %s\n", seconds_since(t) * 1000,
                next ? next->opponent_name.c_str() : "none");
    if (list.empty()) throw std::runtime_error("no upcoming fixtures");

    t = std::chrono::steady_clock::now();
    try {
      op::plan_for(data, list[0].opponent_id);
      std::printf("plan_for, shipped build, miss: %.3f s\n", seconds_since(t));
    } catch (const fmk::Error& e) {
      std::printf("plan_for, shipped build: unavailable (%s)\n", e.what());
    }
    fs::remove_all(data / "match_plans");

    std::printf("plan_for with the fixture-and-briefing builder:\n");
    for (const op::UpcomingFixture& f : list) {
      t = std::chrono::steady_clock::now();
      const Json plan = op::plan_for(data, f.opponent_id, fixture_and_briefing);
      const double miss = seconds_since(t);
      std::vector<double> hits;
      for (int i = 0; i < 20; ++i) {
        t = std::chrono::steady_clock::now();
        op::plan_for(data, f.opponent_id, [](const fs::path&, const std::string&) -> Json {
          throw std::runtime_error("a cache hit never builds");
        });
        hits.push_back(seconds_since(t));
      }
      std::printf("  %-28s miss %.3f s, hit %.2f ms (median of 20)\n", f.opponent_name.c_str(), miss,
                  median_ms(hits));
      if (&f == &list.front()) {
        std::printf("  the briefing for the next match:\n");
        for (const std::string& line : op::render_briefing(plan["briefing"])) std::printf("    %s\n", line.c_str());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_match_plans: %s\n", e.what());
    rc = 1;
  }
  fs::remove_all(root);
  return rc;
}
