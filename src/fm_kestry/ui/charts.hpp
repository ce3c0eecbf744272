#pragma once
// Small server-made SVG charts, KPI tiles and the lens dashboards; the plain wording of a chosen change;
// the one reading of a coach's-call decision.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// A decision as compared everywhere: upper-cased, blanks as underscores ("no change" -> "NO_CHANGE").
std::string decision_key(const Json& decision);
// NO_CHANGE and KEEP (any spelling) keep the tactic.
bool keeps_tactic(const Json& decision);

// "Advised on 30.11.2026 too (…) and not applied: 0 points from the 3 league matches that followed."
// for a change advised before and left unapplied; "" otherwise.
std::string _advised_line(const Json& change);
// The last judged earlier change of the call's track record (date, change, whether it was played and what
// followed), unless the call's own change repeats it; empty when there is none.
std::string _last_trial_line(const Json& plan);
// The chosen change (a PlanOption) in plain words: (class, text) pairs, "big" marking the headline.
std::vector<std::pair<std::string, std::string>> change_lines(const Json& change, const Json& results_lane);
// The VANTOR dashboard, or "".
std::string vantor(const std::filesystem::path& run_dir, const std::string& verdict);
// The ORREL dashboard, or "".
std::string orrel(const std::filesystem::path& run_dir);
// The role search's quality-against-fee scatter as a dashboard, or "".
std::string role_search(const Json& rows, const std::string& position_label = {});

}  // namespace fmk::ui

// The chart primitives the dashboards are made of, in their own namespace: pages keep short local
// helpers of the same names (card, lines).
namespace fmk::ui::charts {

// One bar: label, value (none: "no data"), state word.
struct HBarRow {
  std::string label;
  std::optional<double> value;
  std::string state;
  std::string status;  // a player's standing (injured until a date, on loan), written in the bar's track
  std::string detail = {};  // the whole standing, on hover, when `status` is its short form
};
// A standing short enough for a chart's or a pitch's label, in either language: the loan's end without its
// club, an injury's return date.
std::string short_standing(const availability::Standing& s);
// The same for one of ours by id and name; one lent out whose contract ends first is ours until that day.
// Undated where the drawing itself shows when his contract ends.
std::string short_standing(const availability::Roster& roster, std::string_view player_id, std::string_view name,
                           bool dated = true);
// One line: name, values aligned with the labels (none breaks the line), colour.
struct LineSeries {
  std::string name;
  std::vector<std::optional<double>> values;
  std::string colour;
};
// One depth-grid option and row.
struct GridOption {
  std::string name;
  std::optional<double> score;
  std::string note;    // age, contract
  std::string status;  // a player's standing (injured until a date, on loan), on lines of its own
};
struct GridRow {
  std::string position;
  std::string state;
  std::vector<GridOption> options;
};
struct ScatterPoint {
  double x = 0, y = 0;
  std::string label;
  std::string colour;
  std::string status;  // a player's standing, under his name and in the hover text
};

// The dashboards' style sheet, put in front of every non-empty dashboard.
extern const char* const CHARTS_CSS;

// "var(--good)" and the like for GOOD, WATCH, PROBLEM, UNKNOWN; "" for any other word.
std::string_view state_colour(std::string_view state);
// "Attack", "Defence", "Ball security"; "" for another area.
std::string_view area_label(std::string_view area);
// The mini charts' metric label; the key itself when it has none.
std::string metric_label(std::string_view metric);
// UNKNOWN without a percentile; PROBLEM below 25, WATCH below 50, else GOOD.
std::string state_of_percentile(std::optional<double> percentile);

// One tile: label, value ("–" when null or empty), sub text, state word.
std::string kpi(std::string_view label, const Json& value, std::string_view sub = {}, std::string_view state = {});
// One chart card around an SVG.
std::string card(std::string_view title, const std::string& svg, std::string_view note = {}, bool wide = false);
// Tiles and charts under the style sheet; "" when every entry is empty.
std::string dashboard(const std::vector<std::string>& tiles, const std::vector<std::string>& charts);

// Round axis ticks (steps of 1, 2 or 5 times a power of ten, at most `most` intervals) from at or below `lo`
// to at or above `hi`; a tick's label with only the decimals its step needs (whole for whole steps).
std::vector<double> axis_ticks(double lo, double hi, int most = 4);
std::string tick_label(double value, double step);
// The width a text takes at a font size, from its length: an average glyph is about 0.6 of the size.
double text_width(std::string_view text, double font = 11);
// A text in lines of at most `n` code points, broken between words (a longer word stands alone).
std::vector<std::string> wrap_words(std::string_view text, size_t n);
// A text in at most `lines` lines of `n` code points, broken between words, as it stands when it fits; else
// cut to what fits, ending in "…" (the whole text is then for a hover title).
std::string fit_lines(std::string_view text, size_t n, size_t lines);
// A player's standing ("on loan at …, injured until …") in the page's language, a line or more per part, each
// at most `n` code points: a chart writes each line as a text of its own, so it is translated before it is split.
std::vector<std::string> standing_lines(std::string_view status, size_t n);
// Which of n labels `spacing` apart to write so that no two come closer than `room`: every k-th from the
// first (at most about `most` of them) and the last, which a label too close to it gives way to.
std::vector<size_t> spaced_labels(size_t n, double spacing, double room, size_t most = 6);

// Each chart returns "" when it has nothing to draw.
// hbars' unit for league percentiles: a value is written as its ordinal ("36th"), never as a share.
inline constexpr std::string_view PERCENTILE_UNIT = "percentile";
std::string hbars(const std::vector<HBarRow>& rows, double maximum = 100, std::string_view unit = {},
                  std::optional<double> reference = std::nullopt);
std::string lines(const std::vector<std::string>& labels, const std::vector<LineSeries>& series,
                  std::optional<double> reference = std::nullopt, std::string_view reference_label = {},
                  std::optional<double> lower_bound = std::nullopt);
std::string match_bars(const std::vector<std::string>& labels, const std::vector<std::optional<double>>& values,
                       std::optional<double> cut, bool higher_is_better);
std::string heat_grid(const std::vector<GridRow>& rows, int columns = 3);
std::string scatter(const std::vector<ScatterPoint>& points, std::string_view x_label, std::string_view y_label,
                    std::optional<double> x_reference = std::nullopt, std::optional<double> y_reference = std::nullopt);

// The "What to change" card, or "".
std::string _change_card(const Json& change, const Json& results_lane);
// A role name's English part: "Stoper (Centre-Back)" -> "Centre-Back"; other names trimmed.
std::string _role_name(std::string_view name);
// The managed team's league matches in team_matches.csv, by date (competition: the given one, else the
// team's most frequent).
std::vector<Json> _team_matches(const std::filesystem::path& run_dir, const Json& team_id,
                                const Json& competition_id = nullptr);

}  // namespace fmk::ui::charts
