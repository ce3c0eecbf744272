// The coach's call lens and options for the managed club of an imported world: current slots,
// starters, role fit, instruction fit against the league, the formation fit and every squad option.
// Prints the rows a coach would read and the time of each step. Goal on the large world: under 1 s.
// Then the whole coach's call (lanes, league snapshot, trial log and decision) twice over the same
// history folder, as two analyses of one save would. Goal: under 2 s each.
//
//   bench_vantor_plan [profile] [seed]     (default: large 2710)
//
// The save's team instructions are not decoded, so the bench declares a demanding set (high line,
// high press, higher tempo) the way a user would. Generation and import run in child processes.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/paths.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace vp = fmk::vantor_plan;
using fmk::Json;
using fmk::bench::seconds_since;

namespace {
// Turns a JSON value into a printable table cell, with "-" standing for null.
std::string text(const Json& v) { return v.is_null() ? "-" : fmk::value_text(v); }
}  // namespace

// Imports a world into a scratch folder, runs each step of the lens once under its own timer,
// prints the rows, then times `build_plan` twice. The steps feed each other: slots, starters and
// squad go into nearly all of them, the role fit goes into the role balance, and the formation fit
// into three of the options.
int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  std::string pattern = fmk::bench::temp_pattern("bench-vantor-plan");
  // The folder name is written into the pattern's own buffer, so `root` is read from it
  // afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path data = fmk::bench::imported_world(profile, seed, root);
    // Rule files come from the project's own config folder, while the world's data and the history
    // folder lie under the scratch root.
    const fs::path config = fmk::paths::project_root() / "config";
    // Started after the import, so the total covers the lens and its options but not the making of
    // the world.
    const auto start = std::chrono::steady_clock::now();
    // Prints the time since the given start. `t` is set again before each step, so the printed
    // times do not overlap; the configuration read between the first two steps shows up in the
    // total alone.
    auto step = [&](const char* label, auto t) { std::printf("  %-28s %.3f s\n", label, seconds_since(t)); };

    auto t = std::chrono::steady_clock::now();
    const Json squad_doc = fmk::load_json_file(data / "squad_players.json");
    const Json squad_list = vp::first_team_players(squad_doc["players"], squad_doc["managed_club_uid"]);
    vp::SquadMap squad;
    std::string league;
    // Indexes the first-team players by id as text, the key under which later steps get them. The
    // league is that of the first player who has one, and stays empty if none does.
    for (const Json& p : squad_list) {
      squad[fmk::value_text(p["player_id"])] = p;
      if (league.empty() && !fmk::jget(p, "league_id").is_null()) league = fmk::value_text(p["league_id"]);
    }
    const Json tactic = fmk::diagnosis::current_tactic(data).first;
    const std::vector<vp::PlanSlot> slots = vp::current_slots(tactic);
    const vp::StarterMap starters = vp::_starters(data, fmk::value_text(squad_doc["managed_team_id"]));
    step("squad, tactic, starters", t);

    const Json cfg = vp::instruction_attribute_config();
    const Json options = vp::_read(config / "fm27_team_instruction_options.json", Json::object());
    const Json engine = vp::_read(config / "vantor_engine_rules.json", Json::object());
    // One declaration serves the instruction fit, the rewarded directions and the stamina notes,
    // so their rows describe the same tactic. `build_plan` further down is not given it.
    const Json ti = {{"DefensiveLine", "Higher"}, {"LineOfEngagement", "High"}, {"TriggerPress", "MoreOften"},
                     {"Tempo", "Higher"}, {"PassingDirectness", "Shorter"}};
    // Gathers the attributes named by the instruction requirements, so the league pool is asked
    // for the ones the instruction fit compares. An attribute used by several requirements is
    // listed several times.
    std::vector<std::string> attributes;
    for (const Json& rule : cfg["instructions"])
      for (const Json& req : rule["requirements"])
        for (const Json& a : req["attributes"]) attributes.push_back(a.get<std::string>());

    t = std::chrono::steady_clock::now();
    const fmk::CompactTable pool = vp::_league_pool(data, league, attributes);
    step("league pool", t);
    t = std::chrono::steady_clock::now();
    // Both margins are percentages from the configuration. The swap margin is used twice, for the
    // role fit and for the personnel options, so changing it moves both.
    const double formation_margin = fmk::unwrap_value(cfg["formation_margin_percent"]).get<double>();
    const double swap_margin = fmk::unwrap_value(cfg["role_swap_margin_percent"]).get<double>();
    const Json roles = vp::role_fit(slots, starters, squad, swap_margin);
    step("role fit", t);
    t = std::chrono::steady_clock::now();
    const Json fits = vp::instruction_fit(ti, slots, starters, squad, pool, cfg, options, engine);
    const Json rewarded = vp::rewarded_direction(ti, slots, starters, squad, cfg, options, engine);
    step("instruction fit, rewarded", t);
    t = std::chrono::steady_clock::now();
    // Computed once and shared by the formation, double pivot and personnel options, which is why
    // it has a step of its own before them.
    const Json fit = vp::_squad_fit(data, tactic, squad_list);
    step("formation fit", t);
    t = std::chrono::steady_clock::now();
    const Json formation = vp::formation_option(fit, formation_margin);
    const Json pivot = vp::double_pivot_option(fit, slots, engine["double_pivot"]);
    const Json personnel = vp::personnel_options(fit, slots, starters, squad, swap_margin);
    const Json stamina = vp::stamina_notes(slots, starters, squad, ti, engine["stamina"]);
    // Needs the finished role fit, so it cannot move above that step.
    const Json balance = vp::role_balance(slots, roles, engine["role_balance"]);
    step("options", t);
    // Taken before any report row is printed, so console output does not count towards the goal.
    const double total = seconds_since(start);

    std::printf("\nclub %s, league %s: %zu first-team players, %zu league players, %zu slots, %zu starters\n",
                text(squad_doc["managed_club_uid"]).c_str(), league.c_str(), squad.size(), pool.size(), slots.size(),
                starters.size());
    std::printf("\nrole fit (flagged rows and unavailable reasons):\n");
    // Rows that are neither flagged nor carry a reason are left out, so a short list here does not
    // mean that few slots were checked.
    for (const Json& r : roles)
      if (fmk::jbool_or(r, "flagged", false) || r.contains("reason"))
        std::printf("  slot %-3s %-3s %-4s %-44s %-22s fit %-5s best role %-34s %-5s best squad %s %s\n",
                    text(r["slot_number"]).c_str(), text(r["phase"]).c_str(), text(r["position"]).c_str(),
                    text(r["assigned_role"]).c_str(), text(r["starter"]).c_str(), text(fmk::jget(r, "assigned_fit")).c_str(),
                    text(fmk::jget(r, "best_role")).c_str(), text(fmk::jget(r, "best_role_fit")).c_str(),
                    text(fmk::jget(r, "best_squad_player")).c_str(),
                    r.contains("reason") ? r["reason"].get<std::string>().c_str() : "");
    std::printf("\ninstruction fit (declared: %s):\n", ti.dump().c_str());
    // Each instruction prints one line, followed by its requirements per unit and then the
    // attributes whose unit mean lies under the engine's minimum.
    for (const Json& f : fits) {
      std::printf("  %-18s %-10s %-8s fit %-5s low %-5s -> %s\n", text(f["instruction"]).c_str(), text(f["current"]).c_str(),
                  text(f["status"]).c_str(), text(f["fit_percentile"]).c_str(), f["low_fit"].get<bool>() ? "yes" : "no",
                  text(f["change_to"]).c_str());
      for (const Json& r : f["requirements"])
        std::printf("      %-14s %zu players, mean %s (%s)\n", text(r["unit"]).c_str(), r["players"].size(),
                    text(r["unit_mean_percentile"]).c_str(), text(r["status"]).c_str());
      for (const Json& s : f["below_engine_minimum"])
        std::printf("      below engine minimum: %s %s %s < %s\n", text(s["unit"]).c_str(), text(s["attribute"]).c_str(),
                    text(s["unit_mean"]).c_str(), text(s["minimum"]).c_str());
    }
    for (const Json& r : rewarded)
      std::printf("  rewarded: %s %s -> %s\n", text(r["instruction"]).c_str(), text(r["from"]).c_str(), text(r["to"]).c_str());
    // Stays "none" when the formation option is null; otherwise it joins the formation, its score
    // and whether the strongest players all keep a place.
    std::string shape = "none";
    if (!formation.is_null()) {
      shape = text(formation["formation"]);
      shape += " at ";
      shape += text(formation["fit_score"]);
      shape += formation["keeps_strongest_players"].get<bool>() ? ", keeps the strongest" : ", drops one of the strongest";
    }
    std::printf("\ncurrent fit %s; formation option: %s\n", text(fit["current_tactic"]["score"]).c_str(), shape.c_str());
    // The option is printed as raw JSON, or as "none" when it is null.
    std::printf("double pivot: %s\n", pivot.is_null() ? "none" : pivot.dump().c_str());
    for (const Json& p : personnel)
      std::printf("  %s: slot %s %s, %s (%s) -> %s (%s)\n", text(p["kind"]).c_str(), text(p["slot_number"]).c_str(),
                  text(p["position"]).c_str(), text(p["current_player"]).c_str(), text(p["current_fit"]).c_str(),
                  text(p["better_player"]).c_str(), text(p["better_fit"]).c_str());
    for (const Json& s : stamina)
      std::printf("  stamina: %s (%s) %s\n", text(s["player"]).c_str(), text(s["stamina"]).c_str(), text(s["position"]).c_str());
    for (const Json& b : balance)
      std::printf("  role balance: %s, slot %s %s -> %s\n", text(b["rule"]).c_str(), text(b["slot_number"]).c_str(),
                  text(b["current_role"]).c_str(), text(b["suggested_role"]).c_str());
    std::printf("\nlens and options: %.3f s (goal below 1 s), peak %.0f MiB\n", total, fmk::bench::peak_mib());

    // The whole call, with the competition the diagnosis would name and no gate areas of its own.
    const Json diagnosis = {{"diagnosis_competition_id", league}};
    // Both passes share one history folder, which does not exist before the first pass because the
    // scratch root is new. The second pass therefore meets whatever the first one stored there,
    // and each pass has its own timing.
    for (const char* pass : {"first analysis", "same save again"}) {
      // Reuses the step timer; the lens total was already fixed above, so these passes do not add
      // to it.
      t = std::chrono::steady_clock::now();
      const Json plan = fmk::diagnosis::build_plan(data, diagnosis, root / "vt_history");
      const double took = seconds_since(t);
      std::printf("build_plan, %s: %.3f s (goal below 2 s), peak %.0f MiB: %s, %zu options; fast lane %s, results %s, "
                  "since previous %s\n",
                  pass, took, fmk::bench::peak_mib(), text(plan["decision"]).c_str(), plan["options"].size(),
                  text(plan["fast_lane"]["status"]).c_str(), text(plan["results_lane"]["status"]).c_str(),
                  text(fmk::jget(plan["fast_lane"]["since_previous_analysis"], "reason")).c_str());
    }
  } catch (const std::exception& e) {
    // Failures from the import, the JSON reads and either plan all end here with exit code 1, and
    // the cleanup below still runs.
    std::fprintf(stderr, "bench_vantor_plan: %s\n", e.what());
    rc = 1;
  }
  // The error_code overload keeps a failed removal from throwing outside the try block, so the
  // exit code still tells how the bench itself went.
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
