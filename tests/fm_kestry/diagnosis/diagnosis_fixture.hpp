/*
 * Base fixture that takes a RunBuilder's rows through CSV files in a scratch installation and
 * hands the tables read back to the diagnosis. The constructor installs the configuration, which a
 * test may replace through configure before it calls diagnose. Each diagnose call rewrites the run
 * directory and the table members.
 */
#pragma once
// Runs diagnose_rows on a built run directory, the tables read as the diagnose command reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/run_builder.hpp"
#include "support/install.hpp"

namespace fmk::testing {

class DiagnosisTest : public ::testing::Test {
 protected:
  DiagnosisTest() {
    install.copy_config({"fm27_diagnosis_metrics.json", "match_stats_plausibility.json", "fm27_field_status.json",
                         "realism.json", "fm27_position_bits.json", "vantor_calibration.json",
                         "vantor_causes.json", "vantor_recommendations.json", "vantor_role_metrics.json",
                         "vantor_findings.json", "vantor_player_evidence.json", "vantor_context.json"});
  }

  // Writes the builder's tables and runs the diagnosis on them; `match_players` false leaves the match
  // positions out, `fixtures` false the calendar.
  Json diagnose(const RunBuilder& b, const std::string& window = "season", bool match_players = true,
                bool fixtures = true) {
    const fs::path dir = install.data() / "run";
    // The directory also receives the diagnosis output, so it is emptied first to keep a second
    // call in the same test from seeing files of the first.
    fs::remove_all(dir);
    b.write(dir);
    std::vector<Json> rows = read_csv_records(dir / "team_matches.csv", CsvCells::TextAlways);
    league = diagnosis::read_diagnosis_table(dir / "team_match_stats.csv", diagnosis::DiagnosisTable::LeagueRows);
    players = diagnosis::read_diagnosis_table(dir / "diagnosis_players.csv", diagnosis::DiagnosisTable::PlayerRows);
    seasons = diagnosis::read_diagnosis_table(dir / "team_season_stats.csv", diagnosis::DiagnosisTable::SeasonRows);
    positions = diagnosis::read_diagnosis_table(dir / "match_positions.csv", diagnosis::DiagnosisTable::Other);
    calendar = diagnosis::read_diagnosis_table(dir / "fixtures.csv", diagnosis::DiagnosisTable::Other);
    diagnosis::DiagnoseInputs in;
    in.window = window;
    in.league_rows = &league;
    in.player_rows = &players;
    in.team_season_stats = &seasons;
    // A null pointer is what marks a table as left out; its file is still written and read, so the
    // flag changes only the input to diagnose_rows.
    in.match_player_rows = match_players ? &positions : nullptr;
    in.fixture_rows = fixtures ? &calendar : nullptr;
    in.game_date = b.game_date;
    in.output_dir = dir;
    return diagnosis::diagnose_rows(rows, in);
  }

  // Replaces the installed diagnosis configuration.
  void configure(const Json& cfg) const {
    // This takes effect for diagnose calls made afterwards. A test can start from shipped_config,
    // but once configure has run that method returns the replacement, since both use the same
    // file.
    write_json_file(install.root() / "config" / "fm27_diagnosis_metrics.json", cfg);
  }
  Json shipped_config() const { return load_json_file(install.root() / "config" / "fm27_diagnosis_metrics.json"); }

  ScratchInstall install;
  // These are members rather than locals because DiagnoseInputs holds pointers to them. The next
  // diagnose call assigns them anew.
  CompactTable league, players, seasons, positions, calendar;
};

}  // namespace fmk::testing
