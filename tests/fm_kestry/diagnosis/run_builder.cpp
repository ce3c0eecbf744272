/*
 * Generates a small, repeatable football season for diagnosis tests: squads, a round-robin
 * calendar, match statistics, appearances, season averages and league places. The constructor
 * calls build, which derives all rows from the leagues, the seed and team strengths, and write
 * saves them as the CSV and JSON files of a run directory. Statistics are drawn for both sides of
 * a match first, then turned into rows, then summed by season, so the tables agree with each
 * other. Rows edited or added after build last until the next build, which starts over.
 */
#include "fm_kestry/diagnosis/run_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::testing {

namespace {

// The squad of every team: position text, whether he starts, the code he plays when he does.
struct SquadSlot {
  const char* position;
  const char* played;  // null for a backup
};
// Eleven slots have a played code and five are backups. The order matters: a slot's index goes
// into the player's id, decides in which games a backup comes on, and ties the squad lists in
// build to this table.
constexpr SquadSlot kSquad[] = {
    {"GK", "GK"},      {"GK", nullptr},     {"DC", "DC"},      {"DC", "DC"},     {"DC/DL", nullptr},
    {"DL", "DL"},      {"DR/WBR", "DR"},    {"DM/MC", "DM"},   {"MC", "MC"},     {"MC/AMC", "MC"},
    {"MC", nullptr},   {"AML/ML", "AML"},   {"AMR/MR", "AMR"}, {"ST", "ST"},     {"ST/AMC", nullptr},
    {"AMC", nullptr},
};

// One side's figures in one match, addressed by index; build fills 0 to 15. They are goals,
// expected goals, shots, shots on target, passes attempted and completed, progressive passes, key
// passes, clear-cut chances, tackles attempted and won, possession won and lost, fouls, and
// aerials attempted and won. The season sums use the same indexes.
struct Side {
  double v[40] = {};
};

// The start must be a valid ISO date, because the parsed result is dereferenced directly.
std::string iso_plus(const std::string& start, int days) { return parse_iso_date(start)->add_days(days).iso(); }

// Rounds to two decimals, so 6.678 becomes 6.68.
double r2(double v) { return std::round(v * 100) / 100; }

}  // namespace

// At least one league is needed, as its first team becomes the managed team. That id must be set
// before build runs, because build uses it to pick the rows for team_matches and match_positions.
RunBuilder::RunBuilder(std::vector<BuilderLeague> leagues, uint64_t seed) : leagues_(std::move(leagues)), seed_(seed) {
  managed_team = std::to_string(leagues_.front().first_team_id);
  build();
}

// Clears the generated tables and makes them again, so later changes to game_date, managed_team or
// strength_override show up only after another call.
RunBuilder& RunBuilder::build() {
  fixtures.clear();
  team_matches.clear();
  league_rows.clear();
  season_rows.clear();
  players.clear();
  match_positions.clear();
  league_positions.clear();
  // Restarting from the seed makes equal settings give equal tables. The values depend on the
  // order of the draws: one more or one fewer call to rng shifts every value after it.
  PyRandom rng(seed_);
  auto noise = [&rng] { return rng.random() * 2 - 1; };

  int team_order = 0;
  int64_t match_no = 0;
  for (const auto& lg : leagues_) {
    const int n = lg.teams;
    std::vector<std::string> ids;
    std::vector<double> strength;
    for (int t = 0; t < n; ++t, ++team_order) {
      ids.push_back(std::to_string(lg.first_team_id + t));
      // Strength falls evenly from 1 to 0 down the league: five teams get 1, 0.75, 0.5, 0.25 and
      // 0. An override is looked up by a count that runs on through all leagues, so the second
      // league's entries follow the first's. The max avoids dividing by zero in a league of one.
      strength.push_back(static_cast<size_t>(team_order) < strength_override.size()
                             ? strength_override[static_cast<size_t>(team_order)]
                             : 1.0 - static_cast<double>(t) / std::max(1, n - 1));
    }
    // Squads.
    std::map<std::string, std::vector<size_t>> squad;
    for (int t = 0; t < n; ++t) {
      for (size_t k = 0; k < std::size(kSquad); ++k) {
        const bool starter = kSquad[k].played != nullptr;
        // By default a starter of the strongest team gets about 150 and one of the weakest about
        // 110, give or take 6; a backup gets 12 less.
        const int ca = static_cast<int>(std::lround(110 + 40 * strength[static_cast<size_t>(t)] + 6 * noise() - (starter ? 0 : 12)));
        Json p = Json::object();
        // Team 20 and slot 5 give 2005. Ids stay distinct while team ids do and a squad has no
        // more than 100 slots.
        p["player_id"] = std::to_string((lg.first_team_id + t) * 100 + static_cast<int>(k));
        p["name"] = std::string("Player ").append(ids[static_cast<size_t>(t)]).append("-").append(std::to_string(k));
        p["team_id"] = ids[static_cast<size_t>(t)];
        p["team_slot"] = "0";
        p["league_id"] = lg.competition_id;
        p["position"] = kSquad[k].position;
        p["starts"] = 0;
        p["minutes"] = 0;
        p["ca"] = ca;
        p["ca_status"] = "unconfirmed";
        p["average_rating"] = r2(6.6 + 0.3 * noise());
        p["goals_per90"] = r2(0.1 + 0.3 * rng.random());
        p["xg_per90"] = r2(0.1 + 0.3 * rng.random());
        p["key_passes_per90"] = r2(0.5 + 1.5 * rng.random());
        p["tackles_per90"] = r2(0.5 + 2 * rng.random());
        // Stored before the push, the current size is the index the player is about to get.
        // Indexes stay valid as the vector grows, where pointers might not.
        squad[ids[static_cast<size_t>(t)]].push_back(players.size());
        players.push_back(std::move(p));
      }
    }
    // Fixtures: the circle method, one round a week.
    std::vector<int> circle(static_cast<size_t>(n + (n % 2)));
    // With an odd number of teams the circle has one extra entry, numbered n, and whoever is
    // paired with it has the week off.
    for (size_t i = 0; i < circle.size(); ++i) circle[i] = static_cast<int>(i);
    const int per_round = static_cast<int>(circle.size()) / 2;
    int week = 0;
    std::map<std::string, std::vector<Side>> sides;  // team -> its played sides
    std::map<std::string, int64_t> games;            // team -> matches played so far
    for (int rr = 0; rr < lg.rounds; ++rr) {
      std::vector<int> c = circle;
      for (size_t round = 0; round + 1 < c.size(); ++round, ++week) {
        // The week number is not reset between passes, so the return matches follow on from the
        // first ones.
        const std::string date = iso_plus(first_match_date, 7 * week);
        // ISO dates sort as text in calendar order, so a string comparison is enough. A match on
        // the game date itself counts as played.
        const bool played = date <= game_date;
        for (int k = 0; k < per_round; ++k) {
          // The front of the circle meets the back: for 0, 1, 2, 3 the pairs are 0-3 and 1-2.
          int h = c[static_cast<size_t>(k)], a = c[c.size() - 1 - static_cast<size_t>(k)];
          if (h >= n || a >= n) continue;
          // Entry 0 never leaves the front, so without the swap that team would always be at home.
          // Each pass has an odd number of rounds and the pass number is added in, so a pairing
          // changes venue in the next pass.
          if ((round + static_cast<size_t>(rr)) % 2) std::swap(h, a);
          const std::string hid = ids[static_cast<size_t>(h)], aid = ids[static_cast<size_t>(a)];
          Json fx{{"date", date}, {"competition_id", lg.competition_id}, {"home_team_id", hid}, {"away_team_id", aid},
                  {"home_goals", nullptr}, {"away_goals", nullptr}, {"played", played ? "True" : "False"}};
          if (!played) {
            // A future match appears only in the calendar, with null goals, and draws no random
            // numbers.
            fixtures.push_back(std::move(fx));
            continue;
          }
          const std::string key = std::string("m").append(std::to_string(++match_no));
          Side s[2];
          int goals[2];
          for (int side = 0; side < 2; ++side) {
            // The side's own strength less its opponent's, so the two sides get opposite signs.
            // There is no home advantage.
            const double d = strength[static_cast<size_t>(side ? a : h)] - strength[static_cast<size_t>(side ? h : a)];
            // Even teams average 1.3 expected goals; a lead of 1 in strength gives about 2.2 and a
            // deficit of 1 about 0.4, with 0.2 as the floor.
            const double xg = std::max(0.2, 1.3 + 0.9 * d + 0.35 * noise());
            goals[side] = std::max(0, static_cast<int>(std::lround(xg + 0.9 * noise())));
            double* v = s[side].v;
            v[0] = goals[side];
            v[1] = r2(xg);
            v[2] = std::round(12 + 6 * d + 3 * noise());
            // Taken as a share of the shots so that shots on target cannot exceed them: 12 shots
            // give 4.2, rounded to 4. Completed passes, won tackles and won aerials are likewise
            // derived from their attempts.
            v[3] = std::round(v[2] * 0.35);
            v[4] = std::round(450 + 120 * d + 40 * noise());
            v[5] = std::round(v[4] * (0.78 + 0.05 * d));
            v[6] = std::round(32 + 10 * d + 4 * noise());
            v[7] = std::round(8 + 3 * d + 2 * noise());
            v[8] = std::round(2 + d + noise());
            v[9] = std::round(18 + 3 * noise());
            v[10] = std::round(v[9] * (0.6 + 0.1 * d));
            v[11] = std::round(48 + 6 * noise());
            v[12] = std::round(80 - 12 * d + 6 * noise());
            v[13] = std::round(11 + 2 * noise());
            v[14] = std::round(30 + 4 * noise());
            v[15] = std::round(v[14] * (0.5 + 0.08 * d));
          }
          fx["home_goals"] = goals[0];
          fx["away_goals"] = goals[1];
          fixtures.push_back(std::move(fx));
          // Rows are made in a second pass because each also needs the opponent's figures, which
          // exist only once both sides are drawn.
          for (int side = 0; side < 2; ++side) {
            const double* v = s[side].v;
            const double* o = s[1 - side].v;
            Json row = Json::object();
            row["match_key"] = key;
            row["date"] = date;
            row["competition_id"] = lg.competition_id;
            row["team_id"] = side ? aid : hid;
            row["opponent_team_id"] = side ? hid : aid;
            row["venue"] = side ? "away" : "home";
            row["home_goals"] = goals[0];
            row["away_goals"] = goals[1];
            row["match_join_status"] = "matched";
            // Writes a value together with its status column, such as shots and shots_status.
            auto stat = [&row](const char* name, double value, const char* status = "save_consistent") {
              row[name] = value;
              row[std::string(name) + "_status"] = status;
            };
            stat("goals_for", v[0]);
            stat("goals_against", o[0]);
            stat("xg_for", v[1], "approximate");
            stat("xg_against", o[1], "approximate");
            stat("shots", v[2]);
            stat("shots_on_target", v[3]);
            stat("shots_against", o[2]);
            stat("shots_on_target_against", o[3]);
            // Possession follows from the passes: 500 against 400 gives 50 + 100 * 100 / 900 / 2 =
            // 55.6, rounded to 56, and the opponent gets 44.
            stat("possession_pct", std::round(50 + 100 * (v[4] - o[4]) / (v[4] + o[4]) / 2));
            stat("passes_attempted", v[4]);
            stat("passes_completed", v[5]);
            stat("progressive_passes", v[6]);
            stat("crosses_attempted", 14);
            stat("crosses_completed", 4);
            stat("key_passes", v[7]);
            stat("clear_cut_chances", v[8]);
            stat("tackles_attempted", v[9]);
            stat("tackles_won", v[10]);
            stat("interceptions", 10);
            stat("pressures_attempted", 140);
            stat("pressures_completed", 45);
            stat("possession_won", v[11]);
            stat("possession_lost", v[12]);
            stat("fouls", v[13]);
            stat("corners", 5);
            stat("offsides", 2);
            stat("aerials_attempted", v[14]);
            stat("aerials_won", v[15]);
            stat("high_intensity_sprints", 120);
            stat("distance_km", 110.5);
            stat("yellow_cards", 2);
            stat("red_cards", 0);
            sides[side ? aid : hid].push_back(s[side]);
            league_rows.push_back(row);
            // The managed team's row goes into team_matches as well, with extra fields. The
            // opponent's league position stays null here because the table is known only after the
            // league's matches are done.
            if (row["team_id"] == managed_team) {
              Json tm = row;
              tm["team_slot"] = "0";
              tm["points"] = v[0] > o[0] ? 3 : v[0] == o[0] ? 1 : 0;
              tm["average_player_rating"] = 6.8;
              tm["out_of_natural_position_count"] = 0;
              tm["opponent_league_position"] = nullptr;
              tm["played"] = "True";
              team_matches.push_back(std::move(tm));
            }
          }
          // Appearances of every player of both sides.
          for (const auto& tid : {hid, aid}) {
            const int64_t game = ++games[tid];
            const auto& rows = squad[tid];
            for (size_t k = 0; k < rows.size(); ++k) {
              Json& p = players[rows[k]];
              const bool starter = kSquad[k].played != nullptr;
              // The team's match count starts at 1, so backups take turns: slots 1, 4 and 10 come
              // on in matches 2, 5, 8, slot 14 in 1, 4, 7 and slot 15 in 3, 6, 9.
              const bool sub = !starter && (game + static_cast<int64_t>(k)) % 3 == 0;
              if (starter) {
                p["starts"] = p["starts"].get<int>() + 1;
                p["minutes"] = p["minutes"].get<int>() + 90;
              } else if (sub) {
                p["minutes"] = p["minutes"].get<int>() + 20;
              }
              // Starts and minutes are kept for the players of every team, but single appearances
              // only for the managed team.
              if (tid != managed_team || (!starter && !sub)) continue;
              // A starter is listed under the code he plays, a substitute under his full position
              // text. Substitutes come on at minute 70 for 20 minutes, yet starters still count
              // 90.
              match_positions.push_back(Json{{"player_uid", p["player_id"]},
                                             {"player_name", p["name"]},
                                             {"team_id", tid},
                                             {"team_slot", "0"},
                                             {"date", date},
                                             {"competition_id", lg.competition_id},
                                             {"opponent_team_id", tid == hid ? aid : hid},
                                             {"has_stats", "True"},
                                             {"match_position", starter ? kSquad[k].played : kSquad[k].position},
                                             {"minutes", starter ? 90 : 20},
                                             {"left_at_minute", nullptr},
                                             {"came_on_at_minute", starter ? Json(nullptr) : Json(70)}});
            }
          }
        }
        // Moves the last entry to the second place and leaves the first fixed: 0, 1, 2, 3 becomes
        // 0, 3, 1, 2. After all rounds of a pass each pair has met once.
        std::rotate(c.begin() + 1, c.end() - 1, c.end());
      }
    }
    // Season rows and the table.
    std::vector<std::pair<double, std::string>> table;
    for (int t = 0; t < n; ++t) {
      const std::string& tid = ids[static_cast<size_t>(t)];
      const auto& list = sides[tid];
      double sum[16] = {}, against[2] = {}, points = 0;
      for (size_t m = 0; m < list.size(); ++m)
        for (int k = 0; k < 16; ++k) sum[k] += list[m].v[k];
      // A side stores only its own figures, so goals and expected goals conceded, and the points,
      // are gathered from the league rows.
      for (const auto& r : league_rows)
        if (r["team_id"] == tid && r["competition_id"] == lg.competition_id) {
          against[0] += r["goals_against"].get<double>();
          against[1] += r["xg_against"].get<double>();
          points += r["goals_for"].get<double>() > r["goals_against"].get<double>()   ? 3
                    : r["goals_for"].get<double>() == r["goals_against"].get<double>() ? 1
                                                                                         : 0;
        }
      const double mp = static_cast<double>(list.size());
      // A team without a played match divides by 1, giving zeros rather than NaN.
      const double div = mp > 0 ? mp : 1;
      Json s = Json::object();
      s["competition_id"] = lg.competition_id;
      s["team_id"] = tid;
      s["team_slot"] = "0";
      s["matches_played"] = static_cast<int>(mp);
      // The status column is named after the base, not the field: goals_for_per_match goes with
      // goals_for_status.
      auto rate = [&](const char* field, const char* base, double value, const char* status = "save_consistent") {
        s[field] = value;
        s[std::string(base) + "_status"] = status;
      };
      rate("goals_for_per_match", "goals_for", sum[0] / div);
      rate("goals_against_per_match", "goals_against", against[0] / div);
      rate("expected_goals_per_match", "expected_goals", sum[1] / div, "approximate");
      rate("xg_against_per_match", "xg_against", against[1] / div, "approximate");
      rate("shots_per_match", "shots", sum[2] / div);
      rate("shots_on_target_per_match", "shots_on_target", sum[3] / div);
      rate("progressive_passes_per_match", "progressive_passes", sum[6] / div);
      rate("key_passes_per_match", "key_passes", sum[7] / div);
      rate("clear_cut_chances_created_per_match", "clear_cut_chances_created", sum[8] / div);
      rate("possession_won_per_match", "possession_won", sum[11] / div);
      rate("possession_lost_per_match", "possession_lost", sum[12] / div);
      rate("fouls_made_per_match", "fouls_made", sum[13] / div);
      // The percentage is taken from season totals, not averaged over matches: 10 of 20 and 90 of
      // 100 give 83.3, not 70. No attempts give 0.
      rate("pass_completion_pct", "pass_completion_pct", sum[4] > 0 ? 100 * sum[5] / sum[4] : 0, "derived");
      // Lists the columns a derived value rests on, each with its status, separated by semicolons.
      s["pass_completion_pct_inputs"] = "passes_completed:save_consistent;passes_attempted:save_consistent";
      rate("tackle_win_pct", "tackle_win_pct", sum[9] > 0 ? 100 * sum[10] / sum[9] : 0, "derived");
      s["tackle_win_pct_inputs"] = "tackles_completed:save_consistent;tackles_attempted:save_consistent";
      rate("aerial_win_pct", "aerial_win_pct", sum[14] > 0 ? 100 * sum[15] / sum[14] : 0, "derived");
      s["aerial_win_pct_inputs"] = "headers_won:save_consistent;aerial_challenges_attempted:save_consistent";
      rate("goals_minus_xg", "goals_minus_xg", (sum[0] - sum[1]) / div, "derived");
      s["goals_minus_xg_inputs"] = "goals_for:save_consistent;expected_goals:approximate";
      season_rows.push_back(std::move(s));
      // Points are negated so that an ascending sort puts the leader first. Equal points are
      // ordered by team id as text, so "10" comes before "9"; goal difference plays no part.
      table.emplace_back(-points, tid);
    }
    std::stable_sort(table.begin(), table.end());
    for (size_t k = 0; k < table.size(); ++k)
      league_positions.push_back(
          Json{{"competition_id", lg.competition_id}, {"team_id", table[k].second}, {"position", static_cast<int>(k + 1)}});
    // League-screen percentiles of a few context metrics, higher is better except goals against.
    for (const char* metric : {"shots_per_match", "goals_for_per_match", "goals_against_per_match"}) {
      const bool higher = std::string(metric) != "goals_against_per_match";
      std::vector<Json*> rows;
      // season_rows still holds the leagues built before, hence the filter. The pointers hold
      // because no season row is added while they are in use.
      for (auto& s : season_rows)
        if (s["competition_id"] == lg.competition_id) rows.push_back(&s);
      for (Json* s : rows) {
        const double v = (*s)[metric].get<double>();
        double better = 0, equal = 0;
        for (Json* o : rows) {
          const double w = (*o)[metric].get<double>();
          if (higher ? w > v : w < v) ++better;
          if (w == v) ++equal;
        }
        // Tied teams share the mean of their places, and equal counts the team itself. Two teams
        // level at the top of four both get (2 + 1) / 2 = 1.5, and so a percentile of 100 * (4 -
        // 1.5) / 3 = 83.3.
        const double rank = better + (equal + 1) / 2;
        const double cnt = static_cast<double>(rows.size());
        (*s)[std::string(metric) + "_rank"] = rank;
        (*s)[std::string(metric) + "_percentile"] = cnt > 1 ? 100 * (cnt - rank) / (cnt - 1) : 50.0;
        (*s)[std::string(metric) + "_status"] = "save_consistent";
      }
    }
  }
  // Opponents' table places in the managed team's matches.
  for (auto& tm : team_matches)
    for (const auto& lp : league_positions)
      if (lp["team_id"] == tm["opponent_team_id"]) tm["opponent_league_position"] = lp["position"];
  return *this;
}

// Copies the managed team's first match, opponent and statistics included, so at least one must
// have been played. Only team_matches gains a row; the calendar, league rows and appearances stay
// as they were.
void RunBuilder::add_cup_match(const std::string& competition_id, const std::string& date) {
  Json row = team_matches.front();
  row["competition_id"] = competition_id;
  row["date"] = date;
  row["match_key"] = std::string("cup-").append(competition_id).append("-").append(date);
  team_matches.push_back(std::move(row));
}

// Returns indexes into players rather than copies, so a test can edit the rows in place. They hold
// until players is rebuilt or reordered.
std::vector<size_t> RunBuilder::managed_players() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < players.size(); ++i)
    if (players[i]["team_id"] == managed_team) out.push_back(i);
  return out;
}

// A start is recognised by its 90 minutes, since build gives substitutes 20. A row whose minutes a
// test has changed is no longer found.
std::vector<size_t> RunBuilder::starts_of(const std::string& player_id) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < match_positions.size(); ++i)
    if (match_positions[i]["player_uid"] == player_id && match_positions[i]["minutes"] == 90) out.push_back(i);
  return out;
}

void RunBuilder::write(const fs::path& dir) const {
  fs::create_directories(dir);
  // An empty table is still written with these fallback columns, so its file has a header;
  // otherwise the columns are the union over all rows, which covers fields that only some rows
  // have.
  auto columns = [](const std::vector<Json>& rows, std::vector<std::string> fallback) {
    return rows.empty() ? fallback : union_columns(rows);
  };
  diagnosis::write_rows_csv(dir / "fixtures.csv", columns(fixtures, {"date", "competition_id"}), fixtures);
  diagnosis::write_rows_csv(dir / "team_matches.csv", columns(team_matches, {"match_key", "date", "team_id"}), team_matches);
  diagnosis::write_rows_csv(dir / "team_match_stats.csv", columns(league_rows, {"match_key", "team_id"}), league_rows);
  diagnosis::write_rows_csv(dir / "team_season_stats.csv", columns(season_rows, {"competition_id", "team_id"}), season_rows);
  diagnosis::write_rows_csv(dir / "diagnosis_players.csv", columns(players, {"player_id", "team_id"}), players);
  diagnosis::write_rows_csv(dir / "match_positions.csv", columns(match_positions, {"player_uid", "date"}), match_positions);
  diagnosis::write_rows_csv(dir / "league_positions.csv", columns(league_positions, {"competition_id", "team_id"}),
                            league_positions);
  write_json_file(dir / "save_context.json",
                  Json{{"game_date", game_date}, {"managed_team_id", managed_team}, {"save_sha256", save_sha256}});
}

}  // namespace fmk::testing
