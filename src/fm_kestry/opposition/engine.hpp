#pragma once
// The opponent analysis: which fixture and opponent to plan for, and the opponent's statistical profile.
// Rows are run-directory table rows (empty cells null); identifiers are compared as text.
#include <array>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::opposition {

// The season columns compared against the league, in profile order.
extern const std::array<std::string_view, 22> PROFILE_FIELDS;

// Approved: the `{field}_status` cell reads verified or save_consistent.
bool approved(const Json& row, std::string_view field);
// The text of the first named field that is neither null nor empty text.
std::optional<std::string> _field(const Json& row, std::initializer_list<std::string_view> names);
// The first ten characters of the value's text as an ISO date.
std::optional<Date> _date(const Json& value);
// Mid-rank percentile; null for a null value or an empty pool.
std::optional<double> _mid_percentile(std::optional<double> value, std::span<const double> pool);

// The managed team's next fixture on or after the game date (an unplayed one on the day itself), as a copy
// of the row with `opponent_team_id` and `opponent_name`; null without one.
Json select_next_fixture(const std::vector<Json>& fixtures, const Json& game_date, const Json& managed_team_id);

// A caller's team id or name: {id, display name or null}.
std::pair<Json, Json> _resolve_opponent(const std::string& text, const std::vector<Json>& fixtures,
                                        const std::vector<Json>& season_rows);

// The fixture of a named opponent: its coming meeting with the managed team, else the latest one.
Json _named_opponent_fixture(const Json& opponent_id, const std::vector<Json>& fixtures, const Json& game_date,
                             const Json& managed_team_id);

// The team's played results before the cut-off date (any date without one), newest first.
Json _results(const std::vector<Json>& fixtures, const std::string& team_id, const Json& before, size_t limit = 5);

// The 95% bootstrap interval of the mean; null for fewer than two values.
std::optional<std::array<double, 2>> _bootstrap_mean_interval(const std::vector<double>& values, uint64_t seed,
                                                              int resamples = 1200);

// League percentiles of `fields` for the opponent's season row (null: none) among its table competition's
// first-team rows.
Json _league_percentiles(const std::vector<Json>& season_rows, const Json* opponent_row,
                         const std::vector<std::string>& fields, int64_t minimum_teams);

}  // namespace fmk::opposition

namespace fmk::opposition {

// The Data Centre match fields the profile averages: the opponent's own, then what it conceded.
extern const std::array<std::string_view, 21> MATCH_OWN_FIELDS;
extern const std::array<std::string_view, 4> MATCH_CONCEDED_FIELDS;

// `ball_winning_activity_per_match`: the sum of the approved components, percentile among the league's
// first-team rows of the opponent's match competition.
Json _ball_winning(const std::vector<Json>& season_rows, const Json* opponent_row,
                   const std::vector<std::string>& components, int64_t minimum_teams);

// `league_position` from the season row, else the league positions table.
Json _league_position(const Json* opponent_row, const std::vector<Json>& positions, const Json& opponent_id);

// `data_centre_match_stats`: averages over the opponent's match rows of its match competition, the last-5
// and last-10 windows and their trends against the season with seeded bootstrap intervals.
Json _data_centre_profile(const std::vector<Json>& match_rows, const Json& opponent_id, const Json& competition);

// `xg_per_shot`: the opponent's xG per shot, percentile among every team of the match competition.
Json _xg_per_shot(const std::vector<Json>& match_rows, const Json& opponent_id, const Json& competition,
                  int64_t minimum_teams);

}  // namespace fmk::opposition

namespace fmk::opposition {

// Who the analysis plans for. `season_row` points into the season rows (null without one).
struct OpponentSelection {
  Json opponent_id;
  std::string display_name;
  Json fixture;  // null without one
  const Json* season_row = nullptr;
  Json report_profile;  // the supplied report's profile record, or null
  // The row the profile reads: the season row, else the report's profile; null without either.
  const Json* opponent_row() const {
    return season_row ? season_row : report_profile.is_object() ? &report_profile : nullptr;
  }
};

// Selection from the optional opponent text, the fixtures, the season rows, the save context and the
// optional supplied report (null without one).
OpponentSelection select_opponent(const std::optional<std::string>& opponent_text, const std::vector<Json>& fixtures,
                                  const std::vector<Json>& season_rows, const Json& save_context, const Json& report);

// The OpponentProfile record: league percentiles, ball-winning composite, league position, Data Centre
// match averages and xG per shot.
Json opponent_profile(const OpponentSelection& selection, const std::vector<Json>& season_rows,
                      const std::vector<Json>& match_rows, const std::vector<Json>& positions,
                      const Json& profile_rules);

// The match competition of the opponent: its season row's competition_id, else table_competition_id.
Json match_competition(const Json* season_row);

}  // namespace fmk::opposition

namespace fmk::opposition {

// Style hypotheses by the matrix's `style_rules` (both comparisons "at least") and the gap texts of the
// rules skipped for a missing percentile.
struct StyleAssignment {
  Json styles = Json::array();
  std::vector<std::string> gaps;
};
StyleAssignment assign_styles(const Json& profile, const Json& matrix);

// The possession and ball-winning intensity axes and the configured flags, from the profile's percentiles.
struct AxesAndFlags {
  Json axes;
  Json flags;
};
AxesAndFlags _opposition_axes_flags(const Json& profile, const Json& matrix);

}  // namespace fmk::opposition

namespace fmk::opposition {

// The diagnosis's own cause ids: its fired causes, else its improvement areas through the area map.
std::vector<std::string> _own_cause_ids(const Json& diagnosis, const Json& matrix);

// The opponent's active profiles: the non-neutral axis profiles and the names of the raised flags.
std::vector<std::string> _active_profiles(const Json& axes, const Json& flags);

// Matrix rows matching an own cause and an active profile, as capped adjustments; the training focus;
// and the counters refused because only the opponent's side supports them.
struct MatrixRecommendations {
  Json adjustments = Json::array();
  std::vector<std::string> training_focus;
  Json rejected = Json::array();
};
MatrixRecommendations _matrix_recommendations(const Json& diagnosis, const Json& axes, const Json& flags,
                                              const Json& matrix);

}  // namespace fmk::opposition

namespace fmk::opposition {

// Copies of plan items with their explanation fields completed; a default fills only an absent key.
Json explain_plan_items(const Json& items);

// NO CHANGE first, then at most `max_adjustments` - 1 of the adjustments, all explained.
Json no_change_first(const Json& adjustments, int64_t max_adjustments);

// The three score-state scenarios in their final, explained form.
Json score_state_scenarios();

// The opponent's main threat: the dribbles and shots percentiles that exist.
std::string _main_threat(const Json& profile);

}  // namespace fmk::opposition

namespace fmk::opposition {

// The plan's gap texts: unavailable profile entries, then the reasons of flags without a percentile.
std::vector<std::string> _plan_gaps(const Json& profile, const Json& flags);

// The static opposition plan in its first form (up to `diagnosis_context`).
Json _match_plan(const std::string& opponent_name, const Json& profile, const Json& styles, const Json& diagnosis,
                 const Json& instructions, const Json& matrix, const Json& axes, const Json& flags,
                 const Json& decision_history);

}  // namespace fmk::opposition

namespace fmk::opposition {

// Up to three of the opponent's best performers by position-group league percentiles. `role_metric_fields`
// is position group to metric fields; `field_status` the `fields` record of the field-status file.
Json _opponent_player_card(const std::vector<Json>& player_rows, const std::vector<Json>& season_rows,
                           const Json& opponent_id, const Json& competition, const Json& profile_rules,
                           const Json& role_metric_fields, const Json& field_status);

}  // namespace fmk::opposition

namespace fmk::opposition {

// Arguments of the opponent analysis; every path left empty takes its default (the run directory, the
// installed catalogues, the work folder's decision log).
// Some columns and rows of a big table: the columns the file has of `columns`, in file order; the rows
// `rows` keeps (every row without it); empty cells as `cells` says.
struct TableWant {
  std::vector<std::string> columns;
  std::optional<CsvRowFilter> rows;
  CsvCells cells = CsvCells::TextAlways;
};

// What is wanted of `diagnosis_players.csv` and `team_match_stats.csv`, and what was read: the tables in
// the wants' order, none when the analysis did not read the file.
struct TableReads {
  std::vector<TableWant> players, matches;
  std::vector<CompactTable> player_tables, match_tables;
};

// The tables `wants` ask for, read in one pass over the file.
std::vector<CompactTable> read_csv_wants(const std::filesystem::path& path, const std::vector<const TableWant*>& wants);

struct AnalysisOptions {
  std::optional<std::filesystem::path> report_path;
  std::optional<std::string> opponent;
  std::optional<std::filesystem::path> our_diagnosis;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> playbook_path;
  std::optional<std::filesystem::path> instructions_path;
  std::optional<std::filesystem::path> matrix_path;
  std::optional<std::filesystem::path> decision_log_path;
  // `team_match_stats.csv` and `diagnosis_players.csv` when the caller has read them already (with at least
  // the columns below; empty cells as null or as empty text); otherwise they are read here.
  const CompactTable* team_match_stats = nullptr;
  const CompactTable* diagnosis_players = nullptr;
  // What a caller reads of those two files besides the analysis, asked once the opponent is known (with
  // the plan's fixture record, opponent id and managed team id), so that each file is passed over once.
  // The tables come back in `also_read`.
  std::function<TableReads(const Json& fixture, const Json& opponent_id, const Json& managed)> also_wants;
  TableReads* also_read = nullptr;
};

// The columns of those two tables that the analysis reads (the player columns follow the installed
// diagnosis metrics).
std::vector<std::string> analysis_match_columns();
std::vector<std::string> analysis_player_columns();

// The static analysis of one opponent (the next fixture's by default) from the run-directory files:
// profile, results, styles, axes and flags, card, shapes, similar opponents and the plan with NO CHANGE
// first. Writes nothing; a missing or invalid catalogue raises.
Json analyze_opponent(const AnalysisOptions& options = {});

// A supplied opponent report read by its extension (.json object, .csv rows, .htm/.html largest table):
// the report record and, for a table of team rows, those rows as season rows.
struct SuppliedReport {
  Json report = Json::object();
  std::optional<std::vector<Json>> season_rows;
};
SuppliedReport read_opponent_report(const std::filesystem::path& path);

}  // namespace fmk::opposition
