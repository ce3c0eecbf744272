// Reading a players table of 250,000 rows (nested attribute, personality, ability and contract maps,
// position lists, enumerations) through the bridge: rows per second and peak memory.
// Goal: at least 500,000 rows/s and a peak below 400 MiB.
//
//   bench_reader [rows]     (default 250000)
//
// The save is written by a child process, so the parent's peak is the read alone.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/random.hpp"
#include "fmsave/writer.hpp"
#include "support.hpp"

namespace {

using fmk::Cell;
using fmk::CompactTable;

// The order matters: players() adds one value per name, and the keyset pairs names and values by
// position.
const std::vector<std::string> kAttributes = {
    "corners", "crossing", "dribbling", "finishing", "first_touch", "free_kick_taking", "heading", "long_shots",
    "long_throws", "marking", "passing", "penalty_taking", "tackling", "technique", "aggression", "anticipation",
    "bravery", "composure", "concentration", "decisions", "determination", "flair", "leadership", "off_the_ball",
    "positioning", "teamwork", "vision", "work_rate", "acceleration", "agility", "balance", "jumping_reach",
    "natural_fitness", "pace", "stamina", "strength", "aerial_reach", "command_of_area", "communication",
    "eccentricity", "handling", "kicking", "one_on_ones", "reflexes", "rushing_out", "tendency_to_punch", "throwing",
    "consistency", "important_matches", "injury_proneness", "versatility", "dirtiness"};
const std::vector<std::string> kPersonality = {"adaptability",    "ambition",      "loyalty",     "pressure",
                                               "professionalism", "sportsmanship", "temperament", "controversy"};
// players() draws an index from 0 to 11 into this list, so its twelve entries and that range must
// change together.
const std::vector<std::string> kPositions = {"GK", "DL", "DC", "DCL", "DR", "DM", "ML", "MC", "MR", "AML", "AMCR", "STC"};
// Each row in players() is filled by position in this order, so a column added or moved here needs
// the same change there.
const std::vector<std::string> kColumns = {
    "uid", "full_name", "name", "age", "birth_date", "gender", "nation_id", "club_uid", "club_name", "team_id",
    "team_slot", "loan_parent_club_uid", "loan_start", "loan_end", "natural_positions", "accomplished_positions",
    "attributes", "personality", "ability", "reputation", "transfer_value", "transfer_value_state",
    "home_grown_nation_ids", "contract", "on_loan"};

// Builds n rows from a fixed seed, so the same n gives the same table each time. The draws share
// one generator: adding, removing or moving one changes the values that come after it.
CompactTable players(size_t n) {
  CompactTable t(kColumns);
  t.reserve_rows(n);
  fmk::PyRandom rng(2710);
  // Both ends are included: draw(1, 20) takes randbelow(20), which is 0 to 19, and adds 1.
  auto draw = [&](int lo, int hi) { return static_cast<int64_t>(lo + rng.randbelow(hi - lo + 1)); };
  // Key sets are made once, before the loop, and each record then names its set by number. A
  // record's cells must follow the order of the keys given here.
  const uint32_t attr_keys = t.keyset(kAttributes), pers_keys = t.keyset(kPersonality);
  const uint32_t ability_keys = t.keyset({"current", "potential", "potential_range"});
  const uint32_t rep_keys = t.keyset({"home", "current", "world"});
  const uint32_t enum_keys = t.keyset({"label", "raw"});
  const uint32_t state_keys = t.keyset({"kind", "value"});
  const uint32_t clause_keys = t.keyset({"kind", "value"});
  const uint32_t contract_keys = t.keyset({"wage", "end", "start", "loan_end", "kind", "squad_status", "clauses"});
  // Both vectors are reused for all rows; items is cleared before each record that is built from
  // it.
  std::vector<Cell> row(kColumns.size()), items;
  for (size_t i = 0; i < n; ++i) {
    const int64_t club = 100 + draw(0, 4999);
    // One value in twenty, so about 5% of the players are on loan.
    const bool loaned = draw(0, 19) == 0;
    items.clear();
    for (size_t a = 0; a < kAttributes.size(); ++a) items.push_back(Cell::integer(draw(1, 20)));
    Cell attributes = t.record(attr_keys, items);
    items.clear();
    for (size_t a = 0; a < kPersonality.size(); ++a) items.push_back(Cell::integer(draw(1, 20)));
    Cell personality = t.record(pers_keys, items);
    // The low end stops at 120 and the high end starts at 121, so the range is never reversed or
    // empty.
    std::vector<Cell> range{Cell::integer(draw(80, 120)), Cell::integer(draw(121, 180))};
    // The three parts are drawn independently: potential can be below current, or outside its own
    // range. The table has the shape of a save, not believable players.
    Cell ability_v[] = {Cell::integer(draw(40, 180)), Cell::integer(draw(100, 200)), t.list(range)};
    Cell rep_v[] = {Cell::integer(draw(0, 10000)), Cell::integer(draw(0, 10000)), Cell::integer(draw(0, 10000))};
    Cell natural[] = {t.text(kPositions[static_cast<size_t>(draw(0, 11))])};
    Cell accomplished[] = {t.text(kPositions[static_cast<size_t>(draw(0, 11))]),
                           t.text(kPositions[static_cast<size_t>(draw(0, 11))])};
    Cell kind_v[] = {t.text("FULL_TIME"), Cell::integer(2)};
    Cell status_v[] = {t.text("FIRST_TEAM"), Cell::integer(draw(0, 6))};
    Cell clause_kind[] = {t.text("RELEASE"), Cell::integer(0)};
    // Nested values are built from the inside out: the kind record first, then the clause holding
    // it, then the list of clauses placed in the contract.
    Cell clause_v[] = {t.record(enum_keys, clause_kind), Cell::integer(draw(100000, 90000000))};
    Cell clauses[] = {t.record(clause_keys, clause_v)};
    Cell contract_v[] = {Cell::real(static_cast<double>(draw(500, 250000))), t.text("2029-06-30"), t.text("2024-07-01"),
                         Cell::null(), t.record(enum_keys, kind_v), t.record(enum_keys, status_v),
                         t.list(clauses)};
    Cell gender_v[] = {t.text("MEN"), Cell::integer(0)};
    Cell state_v[] = {t.text("estimated"), Cell::real(draw(10, 900) * 1000.0)};
    Cell home_grown[] = {Cell::integer(draw(1, 60))};
    // The row number makes each player's names unique, while club names repeat, coming from at
    // most 5000 clubs.
    const std::string name = "Player " + std::to_string(i);
    // The loan cells are null unless the player is on loan, and the parent club is drawn only
    // then, so loaned rows use one draw more. Club 100 gets team id 1000.
    row = {Cell::integer(static_cast<int64_t>(1000000 + i)),
           t.text(name + " Surname"),
           t.text(name),
           Cell::integer(draw(16, 38)),
           t.text("2001-05-17"),
           t.record(enum_keys, gender_v),
           Cell::integer(draw(1, 60)),
           Cell::integer(club),
           t.text("Club " + std::to_string(club)),
           Cell::integer(club * 10),
           Cell::integer(0),
           loaned ? Cell::integer(draw(100, 5099)) : Cell::null(),
           loaned ? t.text("2026-07-01") : Cell::null(),
           loaned ? t.text("2027-06-30") : Cell::null(),
           t.list(natural),
           t.list(accomplished),
           attributes,
           personality,
           t.record(ability_keys, ability_v),
           t.record(rep_keys, rep_v),
           Cell::real(draw(0, 5000) * 10000.0),
           t.record(state_keys, state_v),
           t.list(home_grown),
           t.record(contract_keys, contract_v),
           Cell::boolean(loaned)};
    t.append_row(row);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that does not start with a number is read as 0, which gives an empty table.
  const size_t n = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 250000;
  std::string tmpl = fmk::bench::temp_pattern("fmk-bench-reader");
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl, save = dir + "/large.fm";

  // Only the file and the exit code come back from the child; the table and the writer's memory
  // end with it.
  const int written = fmk::bench::run_in_child("writing the save", [&] {
    fmsave::SaveWriter w;
    w.set_info(fmk::Json{{"game_version", "27.1.0"}, {"save_name", "bench"}, {"game_date", "2026-07-01"}});
    w.add_table("players", players(n));
    w.write(save);
  });
  if (written != 0) return 1;

  // The peak is a high-water mark that does not fall again, so the value before the read shows how
  // much of the final figure was already there.
  const double before = fmk::bench::peak_mib();
  const auto t0 = std::chrono::steady_clock::now();
  // The time covers the whole inspection of the save, including opening it, not just the decoding
  // of rows.
  fmk::adapters::SaveReport report = fmk::adapters::inspect_save(save);
  const double secs = fmk::bench::seconds_since(t0);
  // Taken straight after the read, before the checks and the printing can add to it.
  const double peak = fmk::bench::peak_mib();

  const auto* t = report.table("players");
  // A rate is printed only if the table is there, has status ok and kept all n rows; a partial
  // read would otherwise look fast.
  if (!t || t->status != "ok" || !t->all_rows || t->all_rows->size() != n) {
    std::fprintf(stderr, "players did not read: %s\n", t && t->exception_message ? t->exception_message->c_str() : "");
    return 1;
  }
  // Opened at its end, so tellg gives the file size.
  std::ifstream f(save, std::ios::binary | std::ios::ate);
  std::printf("rows                 %zu\n", n);
  std::printf("save file            %.1f MiB\n", static_cast<double>(f.tellg()) / (1 << 20));
  std::printf("inspect_save         %.3f s\n", secs);
  // At the default 250000 rows, the goal means a read of at most 0.5 s.
  std::printf("rows per second      %.0f   (goal >= 500000)\n", static_cast<double>(n) / secs);
  std::printf("table memory         %.1f MiB\n", static_cast<double>(t->all_rows->memory_bytes()) / (1 << 20));
  std::printf("peak RSS             %.1f MiB   (goal < 400; %.1f MiB before reading)\n", peak, before);
  // The file has to go first, because rmdir removes only an empty folder.
  std::remove(save.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
