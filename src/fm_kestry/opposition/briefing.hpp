#pragma once
// The pre-match briefing: concrete in-game settings for one match, in the game's own terms.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;

// The PreMatchBriefing for an analysis record (with its set-piece profile when built). `config` replaces
// the shipped briefing file when given. `players`: the rows of briefing_player_want when read already;
// `league_records`: the league table's match records when read already.
// The finding a briefing item would feed: "long shots are already a weakness: 6.24 a match, 92nd
// percentile" when the setting pushes a metric the season diagnosis's findings flag as a weakness.
std::optional<std::string> feeds_weakness(const Json& item, const Json& findings);

Json build_briefing(const Json& analysis, const fs::path& data_dir, const Json* config = nullptr,
                    const CompactTable* players = nullptr, const CompactTable* league_records = nullptr);

// The briefing as Markdown lines (none for an unavailable briefing).
std::vector<std::string> render_briefing(const Json& briefing);

// The briefing thresholds: the code defaults with the configuration's `thresholds` laid over them (a value
// plain or wrapped in a record with `value`; a value of the wrong kind keeps its default). `config` null
// reads config/vantor_briefing.json under the install root, tolerantly.
struct BriefingThresholds {
  Json values;                           // name -> number, every threshold present
  std::vector<int64_t> yellow_cards;     // whole numbers
  double operator[](std::string_view name) const;
};
BriefingThresholds briefing_thresholds(const Json* config = nullptr);

// Per team id (as text): played, points, gf, ga, ppm, gf_pm, ga_pm over the scored fixtures of the
// competition (compared as text) dated strictly before the cut-off and on or after the season start
// (first ten characters), each when given.
Json league_table(const CompactTable& fixtures, const std::string& competition_id,
                  const std::optional<std::string>& cutoff, const std::optional<std::string>& season_start = std::nullopt);

// Whether our front five can press high: `means` (work_rate, stamina), `minimum`, `can_press`; means and
// can_press null when the coach's call holds no evaluated front five.
Json front_five_press(const Json& vantor_plan, const Json& minimum);

// fixtures.csv of the data directory (empty cells null), shared through the table cache; null when the
// file is missing or cannot be read.
std::shared_ptr<const CompactTable> fixture_table(const fs::path& data_dir);
// The same table of the file at `path`, its read error raised.
std::shared_ptr<const CompactTable> read_fixture_table(const fs::path& path);

// What the briefing reads of diagnosis_players.csv: its columns of both sides' rows.
TableWant briefing_player_want(const Json& managed_team_id, const Json& opponent_id);
// Those rows of the file in the data directory; null when it is missing or cannot be read.
std::shared_ptr<const CompactTable> briefing_player_rows(const fs::path& data_dir, const Json& managed_team_id,
                                                         const Json& opponent_id);

// The parts built from the player rows (null: no player file). `analysis` gives the team ids and the
// set-piece profile.
Json opposition_instructions(const CompactTable* players, const Json& opponent_id,
                             const BriefingThresholds& thresholds);
// `away`: players who miss the match get no warning.
Json booking_warnings(const CompactTable* players, const Json& managed_team_id, const BriefingThresholds& thresholds,
                      const availability::Absences* away = nullptr);
// The names of the eleven the coach's call (vantor_plan.json's record) expects to start the next match.
std::set<std::string> expected_eleven(const Json& call);
// `starters`: the names the coach's call expects to start the match; when any of them are in the rows,
// our takers and categories come from them alone (whatever their minutes), else from the regulars.
Json set_piece_plan(const CompactTable* players, const Json& analysis, const BriefingThresholds& thresholds,
                    const std::set<std::string>* starters = nullptr);
// Whether the save's league bookings count toward a ban in the next match: they count in the league's
// matches of the season they were earned in, so not in a cup tie, and last season's not at all once
// a new season's match is next.
bool league_bookings_count(const Json& fixture, const Json& context,
                           const std::optional<diagnosis::LeagueScope>& scope);

}  // namespace fmk::opposition
