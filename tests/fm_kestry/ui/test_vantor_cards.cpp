/*
 * Checks the HTML of the luck, briefing, set-piece and opponent cards and of the charts, by
 * searching it for literal markup, counting tags and reading attributes. Cards take small Json
 * objects built in the test, while the functions that take run_dir() read files, so a test writes
 * those files before it renders. The whole opponent page gets its data through FakeSources, whose
 * callbacks supply fixtures, plans and the match view and record which plans were requested. Where
 * a test covers both ordinary output and TAMSEL_DEV_LABELS output, the ordinary checks come first
 * and the guard is created after them. Names containing angle brackets run through the inputs so
 * that a lost escape shows up as a mismatch.
 */
#include "fm_kestry/ui/vantor_cards.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/opponent_page.hpp"
#include "page_fixture.hpp"

namespace fmk::ui {
namespace {


using testing::attrs;
using testing::count_of;
using testing::has;
namespace fs = std::filesystem;


class CardsTest : public testing::PageTest {};

TEST_F(CardsTest, LuckInPlainWords) {
  // Only z and pdo vary; points, expected points and their difference stay fixed. A changed
  // verdict can therefore come only from z, and a changed finishing note only from pdo.
  auto luck = [](double z, double pdo) {
    return Json{{"season", {{"status", "available"}, {"matches", 20}, {"points", 15.0}, {"xpts_total", 25.446},
                            {"points_minus_xpts", -10.446}, {"z", z}}},
                {"pdo", {{"status", "available"}, {"value", pdo}}}};
  };
  struct Case {
    double z, pdo;
    const char* verdict;
    const char* note;
  };
  // The rows sit on or near the band edges. A z of 0.5 is normal, 1.0 already counts as "somewhat"
  // and 2.0 as "clearly", with the sign choosing better or worse. For PDO, 950 and 1050 are both
  // still normal while 1050.4 is hot, so the comparison has to use the unrounded value: at
  // whole-number precision 1050.4 would look like 1050.
  const Case cases[] = {
      {0.5, 1000, "That is within normal luck: the results match the play.", "finishing and goalkeeping are normal"},
      {1.0, 1050, "Results are somewhat better than the play: expect some regression.", "finishing and goalkeeping are normal"},
      {-1.5, 1050.4, "Results are somewhat worse than the play: they should improve if the play holds.",
       "running hot; that rarely lasts"},
      {2.0, 950, "Results are clearly better than the play: do not read too much into the table yet.",
       "finishing and goalkeeping are normal"},
      {-2.5, 882.47, "Results are clearly worse than the play: the tactic is better than the points suggest.",
       "running cold; that usually turns"},
  };
  for (const auto& c : cases) {
    const std::string html = _luck_html(luck(c.z, c.pdo));
    EXPECT_TRUE(has(html, c.verdict)) << c.z;
    EXPECT_TRUE(has(html, c.note)) << c.pdo;
  }
  // Shows the rounding in the sentence: 15.0 prints as 15, 25.446 as 25.4 and -10.446 as -10.4.
  // The index drops its decimals, so 882.47 becomes 882.
  const std::string html = _luck_html(luck(-1.95, 882.47));
  EXPECT_TRUE(has(html, "After 20 matches: <b>15</b> points. The chances created and allowed were worth about <b>25.4</b> "
                        "points (expected points), so results are <b>-10.4</b> against the play."));
  EXPECT_TRUE(has(html, "Finishing + saves index (PDO): 882 (1000 is normal)"));
  Json up = luck(0.2, 1000);
  // A positive difference needs an explicit plus sign: 2.31 must read +2.3, since the sentence
  // states it as a gap against the play.
  up["season"]["points_minus_xpts"] = 2.31;
  EXPECT_TRUE(has(_luck_html(up), "<b>+2.3</b>"));
  // Three kinds of match: a complete one, one without p_win, and an unavailable one. The first
  // gives 1.4 and 39% from 1.4095 and 0.3926, the second falls back to 0%.
  up["matches"] = {{{"status", "available"}, {"date", "2026-08-09"}, {"xpts", 1.4095}, {"p_win", 0.3926}},
                   {{"status", "available"}, {"date", "2026-08-16"}, {"xpts", 2.0}},
                   {{"status", "unavailable"}, {"date", "2026-08-23"}}};
  const std::string per_match = _luck_html(up);
  EXPECT_TRUE(has(per_match, "<td>09.08.2026</td><td class=\"num\">1.4</td><td class=\"num\">39%</td>"));
  EXPECT_TRUE(has(per_match, "<td class=\"num\">0%</td>"));
  // Two rows for three matches: the unavailable one is left out rather than shown with blanks.
  EXPECT_EQ(count_of(per_match, "<tr><td>"), 2u);

  EXPECT_TRUE(has(_luck_html(Json{{"season", {{"status", "insufficient"}}}}), "Not enough matches with chance data yet."));
  // A plain string in place of the luck object is shown as an escaped paragraph, so a message can
  // stand where the figures would be.
  EXPECT_EQ(_luck_html("a <b>"), "<p>a &lt;b&gt;</p>");
  fmk::testing::EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  EXPECT_TRUE(has(_luck_html(luck(0.5, 1000)), "<table class=\"evidence\">"));
}

TEST_F(CardsTest, OpponentSummary) {
  // Six results are given but the summary keeps the first five in list order, so the trailing L is
  // dropped and the text reads WWDLW. The position comes as an object with a value here.
  Json plan{{"league_position", {{"value", 4}}},
            {"last_results", {{{"result", "W"}}, {{"result", "W"}}, {{"result", "D"}}, {{"result", "L"}}, {{"result", "W"}},
                              {{"result", "L"}}}},
            {"opponent_card", {{"axes", {{"possession", {{"profile", "balanced"}}},
                                         {"ball_winning_intensity", {{"profile", "high_press"}}}}}}}};
  EXPECT_EQ(_opponent_summary(plan), "4th in the league · last 5: WWDLW · plays balanced, high press");
  // The position may also be a bare number, and 12.0 must print as 12th without a decimal. An
  // unavailable profile disappears from the style list, and the "last N" count follows the results
  // present, here one.
  plan["league_position"] = 12.0;
  plan["opponent_card"]["axes"]["possession"]["profile"] = "unavailable";
  plan["last_results"] = Json::array({{{"result", "D"}}});
  EXPECT_EQ(_opponent_summary(plan), "12th in the league · last 1: D · plays high press");
  // With no league position in front of it the results part opens the sentence, so it gains a
  // capital letter.
  EXPECT_EQ(_opponent_summary(Json{{"last_results", {{{"result", "L"}}}}}), "Last 1: L");
  EXPECT_EQ(_opponent_summary(Json::object()), "The plan is below.");
}

TEST_F(CardsTest, OpponentRecentForm) {
  // Club 55 gets seven matches whose xg_for equals the day number, which makes an average easy to
  // trace back to the rows used. The row for club 66 must be filtered out by team_id.
  std::string csv = "team_id,date,xg_for,xg_against,xg_for_status,xg_against_status\n";
  for (int i = 1; i <= 7; ++i)
    csv += "55,2026-10-0" + std::to_string(i) + "," + std::to_string(i) + ",1.0,save_consistent," +
           (i == 1 ? "unconfirmed" : "save_consistent") + "\n";
  csv += "66,2026-10-01,9,9,save_consistent,save_consistent\n";
  write_text("team_match_stats.csv", csv);
  fmk::testing::EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  // The club is found through the nested fixture id, a number here, although the CSV holds it as
  // text. The second half of the test uses a top-level opponent_id string instead.
  const std::string table = _opponent_recent(Json{{"fixture", {{"opponent_team_id", 55}}}}, run_dir());
  EXPECT_TRUE(has(table, "Opponent Data Centre · last 5 / last 10"));
  // Newest five: 7, 6, 5, 4, 3; the oldest row's other status is outside the window.
  EXPECT_TRUE(has(table, "<td>Last 5 matches</td><td>For · xG</td><td class=\"num\">5.0</td><td><span class=\"pill\">save_consistent"));
  // Seven matches cannot fill a window of ten, so the cell says unavailable. Averaging what is
  // there would have given 28 / 7 = 4.0 under a label that promises ten matches.
  EXPECT_TRUE(has(table, "<td>Last 10 matches</td><td>For · xG</td><td class=\"num\">unavailable</td><td><span class=\"pill unavailable\">"));

  // Club 99 has no rows in the CSV, so the table falls back to goals from last_results. Goals for
  // are 2, 1, 0, 3 and 1, giving 7 / 5 = 1.4, and five results again leave the ten-match window
  // unavailable.
  const Json results{{"opponent_id", "99"},
                     {"last_results", {{{"goals_for", 2}, {"goals_against", 0}}, {{"goals_for", 1}, {"goals_against", 1}},
                                       {{"goals_for", 0}, {"goals_against", 3}}, {{"goals_for", 3}, {"goals_against", 1}},
                                       {{"goals_for", 1}, {"goals_against", 0}}}}};
  const std::string goals = _opponent_recent(results, run_dir());
  EXPECT_TRUE(has(goals, "<td>Last 5 matches</td><td>For · goals</td><td class=\"num\">1.4</td>"));
  EXPECT_TRUE(has(goals, "<td>Last 10 matches</td><td>Against · goals</td><td class=\"num\">unavailable</td>"));
  EXPECT_EQ(_opponent_recent(Json{{"opponent_id", "99"}}, run_dir()),
            "<p class=\"empty\">Recent opponent results unavailable.</p>");
}

TEST_F(CardsTest, SvgChart) {
  // A series whose single point has no value counts as no data, so the placeholder replaces the
  // chart.
  EXPECT_EQ(_svg_chart("t", {{"a", {{"x", std::nullopt, "s"}}}}),
            "<div class=\"empty\">Insufficient data; chart could not be created.</div>");
  // Builds n points labelled d0, d1 and so on with values 1 to n. The point at index gap_at, if
  // given, has no value but keeps its label.
  auto series = [](const std::string& name, size_t n, std::optional<double> gap_at = std::nullopt) {
    ChartSeries s{name, {}};
    for (size_t i = 0; i < n; ++i)
      s.points.push_back({std::string("d").append(std::to_string(i)), gap_at && *gap_at == i ? std::nullopt : std::optional<double>(i + 1.0), "ok"});
    return s;
  };
  const std::string bars = _svg_chart("Shots <&>", {series("Shots", 10), series("Opponent shots", 10)}, "bar");
  const auto widths = attrs(bars, "rect", "width");
  // Exactly one rect per value, 2 series of 10. An added background or legend rect would change
  // this count and shift the indexes used below.
  ASSERT_EQ(widths.size(), 20u);
  EXPECT_EQ(widths[0], "18.7");  // 560 / 10 / 3
  // Bars are emitted series by series, so index 10 is the first bar of the second series. It
  // starts one bar width after index 0: 66.67 + 18.67 = 85.33, which puts the two bars of a date
  // side by side without overlap.
  EXPECT_EQ(attrs(bars, "rect", "x")[0], "66.7");
  EXPECT_EQ(attrs(bars, "rect", "x")[10], "85.3");
  EXPECT_TRUE(has(bars, "aria-label=\"Shots &lt;&amp;&gt;\""));
  EXPECT_TRUE(has(bars, ">d9</text>"));
  // Ten points still label the last date, but with eleven the d0 label is gone, so the limit for
  // labelling every point lies between them.
  EXPECT_FALSE(has(_svg_chart("t", {series("a", 11)}), ">d0</text>"));
  // The gap is at index 2 of five points. It gets no circle, leaving four, and the line stays a
  // single polyline element.
  const std::string line = _svg_chart("t", {series("a", 5, 2)});
  EXPECT_EQ(count_of(line, "<polyline"), 1u);
  EXPECT_EQ(count_of(line, "<circle"), 4u);
  EXPECT_TRUE(has(line, "<title>a · d1: 2</title>"));
}

TEST_F(CardsTest, MatchChartsOfTheManagedTeam) {
  // Before any file is written each of the three charts shows its placeholder, so a missing save
  // context or CSV is not an error.
  const std::string none = _match_charts(run_dir());
  EXPECT_EQ(count_of(none, "Insufficient data; chart could not be created."), 3u);
  write("save_context.json", {{"managed_club_uid", 7}});
  std::string csv = "match_key,team_id,date,xg_for,xg_for_status,shots,pressures_attempted\n";
  // Odd days belong to the managed club 7 and even days to club 8, which leaves six matches for
  // the charts, the first on 11 November. The last column is empty in every row, so the pressures
  // chart has nothing to draw.
  for (int i = 10; i <= 21; ++i) csv += "k," + std::string(i % 2 ? "7" : "8") + ",2026-11-" + std::to_string(i) + ",1.5,save_consistent,12,\n";
  write_text("team_match_stats.csv", csv);
  const std::string charts = _match_charts(run_dir());
  EXPECT_TRUE(has(charts, "<h2>Team match charts</h2>"));
  EXPECT_EQ(count_of(charts, "<section class=\"card\">"), 3u);
  EXPECT_TRUE(has(charts, ">11.11.2026</text>"));
  EXPECT_EQ(count_of(charts, "Insufficient data"), 1u);  // no pressures at all
}

TEST_F(CardsTest, Briefing) {
  // No briefing at all yields an empty string, unlike a briefing marked unavailable, which
  // explains itself.
  EXPECT_EQ(_briefing_card(Json::object()), "");
  // A briefing that could not be made says why, naming what failed.
  const std::string unavailable = _briefing_card(
      Json{{"briefing", {{"status", "unavailable"}, {"reason", "briefing failed: /c/config/vantor_briefing.json: cut"}}}});
  EXPECT_TRUE(has(unavailable, "The briefing for this opponent could not be made: briefing failed: "
                               "/c/config/vantor_briefing.json: cut.")) << unavailable;
  // One plan holds the variants that render differently: a setting to change and one already set,
  // a set-piece category with players and one without, and a taker change with and without a
  // current taker.
  const Json plan{
      {"briefing",
       {{"status", "available"},
        {"items",
         {{{"fm_setting", "Defensive Line: Lower <deeper>"}, {"from_label", "Standard"}, {"mentality_step", -1}, {"why", "pace"}},
          {{"fm_setting", "Pressing"}, {"already_set", true}, {"from_label", "ignored"}}}},
        {"opposition_instructions", {{{"player", "Ace"}, {"position", "AMR"}, {"instruction", "Show onto weaker foot"}, {"why", "w"}}}},
        {"set_piece_plan",
         {{"status", "proxy"},
          {"attacking", {{"delivery", "near post"}}},
          {"defending", {{"marking", "zonal"}}},
          {"categories", {{{"fm_category", "Corner taker"}, {"players", {{{"name", "A"}}, {{"name", "B"}}}}},
                          {{"fm_category", "Penalty taker"}, {"players", Json::array()}}}},
          {"taker_changes", {{{"list", "Corners"}, {"current", "—"}, {"better", "Bo"}},
                             {{"list", "Penalties"}, {"current", "Cy"}, {"better", "Di"}}}}}},
        {"limits", {"routines are not decoded"}}}}};
  const std::string card = _briefing_card(plan);
  EXPECT_TRUE(has(card, "<li><b>Defensive Line: Lower &lt;deeper&gt;</b> <span class=\"muted\">(now: Standard)</span> · mentality -1"));
  // already_set takes precedence over from_label, so the text "ignored" must not appear in the
  // brackets.
  EXPECT_TRUE(has(card, "<li><b>Pressing</b> <span class=\"muted\">(already set)</span></li>"));
  EXPECT_TRUE(has(card, "Ace <span class=\"muted\">AMR</span>: <b>Show onto weaker foot</b> · w"));
  EXPECT_TRUE(has(card, "<p>Corners: near post</p><p>Defending: zonal</p>"));
  // The closing ul directly after the corner takers shows that the penalty category, whose player
  // list is empty, produced no item.
  EXPECT_TRUE(has(card, "<li>Corner takers: A, B</li></ul>"));
  // A dash as the current taker means there is nobody to replace, so only the better name is
  // shown. With a real name the change reads from old to new, Cy → Di.
  EXPECT_TRUE(has(card, "<li>Corners: <b>Bo</b></li><li>Penalties: Cy → <b>Di</b></li>"));
  EXPECT_TRUE(has(card, "<summary>Limits</summary><ul><li>routines are not decoded</li>"));
  // An available briefing without items still gets a sentence, so the card never looks as if it
  // had failed to load.
  EXPECT_TRUE(has(_briefing_card(Json{{"briefing", {{"status", "available"}}}}), "No match-specific change."));
}

// A Turkish page reads the corner plan whole: the label and a delivery the sentence tables know.
TEST_F(CardsTest, CornerPlanInTurkish) {
  settings("tr");
  struct Case {
    const char* delivery;
    const char* want;
  } cases[] = {
      {"Inswinging corners at the far post; our Aerial Threats attack the box",
       "<p>Korner: Kaleye dönen kornerler arka direğe; hava tehditlerimiz ceza sahasına dalsın</p>"},
      {"Mixed delivery; near post for the best Aerial Threat", "<p>Korner: Karışık orta; en iyi hava tehdidi için ön direk</p>"},
  };
  for (const auto& c : cases) {
    const Json plan{{"briefing", {{"status", "available"},
                                  {"set_piece_plan", {{"status", "proxy"}, {"attacking", {{"delivery", c.delivery}}}}}}}};
    // Translation runs over the finished markup, not over the plan. Rewording the label or a
    // delivery text on the card side therefore also needs a matching entry on the translation
    // side.
    const std::string html = _localize_html(_briefing_card(plan));
    EXPECT_TRUE(has(html, c.want)) << html;
  }
}

TEST_F(CardsTest, SetPieces) {
  EXPECT_TRUE(has(_set_piece_card(Json::object(), Json::object()), "unavailable: run the pipeline"));
  // The values are picked for their formatting: 0.038 rounds to 0.04, percentile 52.8 becomes
  // 53rd, and 0.612 becomes 61% won. corners_won has neither median nor percentile, so it shows a
  // dash and an empty cell, under its raw key.
  const Json ours{{"outcomes", {{"window_reason", "20 matches"},
                                {"metrics", {{"penalty_xg_for", {{"value", 0.038}, {"league_median", 0.04}, {"percentile", 52.8}}},
                                             {"corners_won", {{"value", 5}}}}}}},
                  {"takers", {{"corners", {{"label", "Corners"}, {"players", {{{"name", "A"}, {"value", 15.5}}, {{"name", "B"}}}}}},
                              {"free_kicks", {{"label", "Free kicks"}, {"players", {{{"name", "C"}}}}}}}},
                  {"aerial_targets", {{{"name", "Tall"}, {"aerial_attribute_mean", 16.5}, {"league_aerial_win_pct", 0.612}},
                                      {{"name", "Short"}, {"aerial_attribute_mean", 11}}}},
                  {"assigned_takers", {{"status", "save_consistent"},
                                       {"lists", {{"corners_left", {{"label", "Corners (left)"},
                                                                    {"players", {{{"name", "A"}, {"value", 15}}, {{"name", "B"}},
                                                                                 {{"name", "C"}}, {{"name", "D"}}}},
                                                                    {"better_attribute_option", {{"name", "E"}, {"value", 17}}}}},
                                                  {"penalties", {{"label", "Penalties"}, {"players", Json::array()}}}}}}},
                  {"limits", {"our limit"}}};
  const Json plan{{"opponent_name", "Thalhausen <Olympic>"},
                  {"set_piece_profile",
                   {{"ours", ours},
                    {"opponent", {{"status", "unavailable"}, {"reason", "set-piece profile failed: x"}}},
                    {"aerial_matchup", {{"status", "proxy"}, {"reading", "we are taller"}, {"our_aerial_mean", 14.2},
                                        {"their_aerial_mean", 12.9}}}}}};
  const std::string card = _set_piece_card(Json::object(), plan);
  EXPECT_TRUE(has(card, "id=\"set-pieces\""));
  EXPECT_TRUE(has(card, "Aerial matchup: we are taller (heading and jumping reach: ours 14.2, theirs 12.9)"));
  EXPECT_TRUE(has(card, "<p class=\"muted\">20 matches</p><div class=\"table-wrap\">"));
  EXPECT_TRUE(has(card, "<td>Penalty xG for / match</td><td class=\"num\">0.04</td><td class=\"num\">0.04</td><td>53rd percentile</td>"));
  EXPECT_TRUE(has(card, "<td>corners_won</td><td class=\"num\">5</td><td class=\"num\">—</td><td></td>"));
  // The saved list holds four names but only the first three are printed; D is cut before the
  // bracket with the better option.
  EXPECT_TRUE(has(card, "<span>Corners (left)</span>: A 15, B, C <span class=\"muted\">(higher attribute: E 17)</span>"));
  // An empty saved list is still shown, with "none", so a kick without a taker stays visible.
  EXPECT_TRUE(has(card, "<p><span>Penalties</span>: <span>none</span></p>"));
  EXPECT_TRUE(has(card, "Best takers (attributes): Corners: A 16</p>"));  // 15.5 halves to even
  EXPECT_TRUE(has(card, "Aerial targets (Heading + Jumping Reach): Tall (16.5, 61% won), Short (11)"));
  // The opponent's profile failed to build.
  EXPECT_TRUE(has(card, "<h3>Next opponent: Thalhausen &lt;Olympic&gt;</h3><p class=\"muted\">Outcome rates unavailable.</p>"
                        "<p>Best takers (attributes): unavailable</p><p>Aerial targets (Heading + Jumping Reach): unavailable</p>"));
  EXPECT_TRUE(has(card, "<li>our limit</li>"));
  // Without a plan the diagnosis's own profile is ours.
  EXPECT_TRUE(has(_set_piece_card(Json{{"set_pieces", ours}}, Json::object()), "<h3>Our team</h3>"));
}

// A keeper the save lists for an outfield set piece is marked; a keeper on the armband or penalties is not
// flagged by the profile, so he reads as any other name. So are a taker who does not start and one who
// already takes the first list of the kick; the better option names the taker it beats.
TEST_F(CardsTest, SavedTakersMarkWhoGivesWay) {
  struct Case {
    const char* what;
    Json players;
    const char* shown;
  };
  // Each expected text runs from the label to the closing paragraph tag, so a marker on the wrong
  // player, or an extra one, fails the match. A player without a value is printed by name alone,
  // and a goalkeeper flag of false adds nothing.
  const std::vector<Case> cases{
      {"keeper second", Json::array({{{"name", "Wing"}, {"value", 11}}, {{"name", "Keep"}, {"value", 11}, {"goalkeeper", true}}}),
       "<span>Deep</span>: Wing 11, Keep 11 <span>(a goalkeeper)</span></p>"},
      {"keeper first", Json::array({{{"name", "Keep"}, {"goalkeeper", true}}, {{"name", "Wing"}}}),
       "<span>Deep</span>: Keep <span>(a goalkeeper)</span>, Wing</p>"},
      {"no keeper", Json::array({{{"name", "Wing"}, {"value", 9}}, {{"name", "Keep"}, {"goalkeeper", false}}}),
       "<span>Deep</span>: Wing 9, Keep</p>"},
      {"benched second", Json::array({{{"name", "Wing"}, {"value", 9}}, {{"name", "Sub"}, {"value", 13}, {"not_in_expected_eleven", true}}}),
       "<span>Deep</span>: Wing 9, Sub 13 <span>(not in the expected eleven)</span></p>"},
      {"taker of the first list", Json::array({{{"name", "Wing"}, {"value", 9}, {"first_list_taker", true}}}),
       "<span>Deep</span>: Wing 9 <span>(already the first taker)</span></p>"},
  };
  for (const Case& c : cases) {
    const Json assigned{{"status", "save"}, {"lists", {{"deep", {{"label", "Deep"}, {"players", c.players}}}}}};
    const std::string html = _assigned_takers_block(assigned);
    EXPECT_TRUE(has(html, c.shown)) << c.what << ": " << html;
  }
  // The option is compared with Wing, not with the last name printed: Mate's 12 beats Wing's 9 but
  // not Sub's 13. Without better_than the bracket would read just "higher attribute", as in the
  // SetPieces test, and here it would seem to refer to Sub.
  const Json option{{"status", "save"},
                    {"lists", {{"deep", {{"label", "Deep"},
                                         {"players", {{{"name", "Wing"}, {"value", 9}}, {{"name", "Sub"}, {"value", 13}}}},
                                         {"better_attribute_option", {{"name", "Mate"}, {"value", 12}}},
                                         {"better_than", "Wing"}}}}}};
  EXPECT_TRUE(has(_assigned_takers_block(option), "Sub 13 <span class=\"muted\">(higher attribute than Wing: Mate 12)</span>"));
}

// A stand-in for the match lens's sources, recording the plans asked for.
struct FakeSources {
  std::vector<opposition::UpcomingFixture> fixtures;
  std::vector<std::string> asked;
  Json view = Json{{"status", "unavailable"}};
  const Json* view_plan = nullptr;
  bool plan_fails = false;
  // The callbacks capture this, so the fake must outlive the returned sources. They read the
  // fields when called, which means a test may change fixtures or view between two renders.
  OpponentSources sources() {
    return {[this](const fs::path&) { return fixtures; },
            [this](const fs::path&, const std::string& id) {
              // The id is recorded before the possible throw, so a plan that fails to build still
              // counts as asked for.
              asked.push_back(id);
              if (plan_fails) throw ValueError("cannot build");
              return Json{{"opponent_id", id}, {"briefing", {{"status", "available"}, {"items", {{{"fm_setting", "For " + id}}}}}}};
            },
            [this](const fs::path&, const Json* plan) {
              // Works on a copy, so the stored view stays as the test set it. With a plan the
              // heading name becomes the plan's opponent_id, which lets a test see that the chosen
              // plan reached the view.
              Json v = view;
              if (plan) v["opponent"] = (*plan)["opponent_id"];
              return v;
            }};
  }
};

// Fixtures are a week apart, alternate home and away starting at home, and carry the ids 100, 101
// and so on. Opponent names contain angle brackets to exercise escaping.
std::vector<opposition::UpcomingFixture> fixtures(int n) {
  std::vector<opposition::UpcomingFixture> out;
  for (int i = 0; i < n; ++i)
    out.push_back({"2027-01-" + std::to_string(17 + 7 * i).substr(0, 2), i % 2 == 0, "League", std::to_string(100 + i),
                   "Club <" + std::to_string(i) + ">", ""});
  return out;
}

TEST_F(CardsTest, OpponentChips) {
  struct Case {
    const char* what;
    int fixtures;
    std::string chosen;
    bool plan_fails;
    size_t chips;
    int active;  // index of the active chip, -1 for none
    size_t plans_asked;
  };
  // An id that matches no fixture must be rejected before any plan is built, hence zero plans
  // asked for 999. A failing build for 103 is attempted once and then the first chip is active, as
  // if nothing had been chosen.
  const Case cases[] = {
      {"one fixture: no chips", 1, "", false, 0, -1, 0},
      {"five: the first active", 5, "", false, 5, 0, 0},
      {"the second chosen", 5, "101", false, 5, 1, 1},
      {"a stale id is ignored", 5, "999", false, 5, 0, 0},
      {"a plan that cannot be built counts as not chosen", 5, "103", true, 5, 0, 1},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps the recorded ids of one case from adding to the count of the
    // next.
    FakeSources fake;
    fake.fixtures = fixtures(c.fixtures);
    fake.plan_fails = c.plan_fails;
    const std::string page = _opponent_page(run_dir(), c.chosen, fake.sources());
    // The search text leaves its quote open on purpose: it has to match both "chip" and "chip on",
    // so that the active chip is counted too.
    EXPECT_EQ(count_of(page, "class=\"chip"), c.chips) << c.what;
    EXPECT_EQ(fake.asked.size(), c.plans_asked) << c.what;
    if (c.active >= 0) {
      EXPECT_EQ(count_of(page, "aria-current=\"page\""), 1u) << c.what;
      EXPECT_TRUE(has(page, "class=\"chip on\" aria-current=\"page\" href=\"/opponent?opp=" + std::to_string(100 + c.active) +
                                "\"><b>Club &lt;" + std::to_string(c.active) + "&gt;</b>"))
          << c.what;
    }
    // The fake's default view is unavailable, so the page falls back to the generic heading but
    // still shows the chips.
    EXPECT_TRUE(has(page, "<h1>Opponent</h1>")) << c.what;
  }
  const std::string chips = _upcoming_chips(fixtures(2), std::nullopt);
  EXPECT_TRUE(has(chips, "<span class=\"muted\">17.01.2027 · home</span>"));
  EXPECT_TRUE(has(chips, "<span class=\"muted\">24.01.2027 · away</span>"));
  EXPECT_TRUE(has(chips, "NEXT MATCHES"));
}

// Holds a filled-in view for the page tests. Each test assigns it to its fake and then changes the
// parts it needs; several entries are empty or null so that the fallback texts appear as well.
class OpponentPageTest : public testing::PageTest {
 protected:
  Json view_{{"status", "available"},
             {"opponent", "Thalhausen <Olympic>"},
             {"date", "2027-01-17"},
             {"venue", "away"},
             {"league_position", 3},
             {"last_results", {{{"result", "W"}}, {{"result", "L"}}, {{"result", "D"}}}},
             {"our_nodes", {{{"code", "DC"}, {"player", "<Wall>"}, {"x", 36}, {"y", 88.0}}}},
             {"their_nodes", {{{"code", "ST"}, {"x", 50}, {"y", 44.0}}}},
             {"shape", nullptr},
             {"shape_matches", 0},
             {"missing_slots", nullptr},
             {"our_tactic", "Main 4-3-3"},
             {"strengths", {{{"label", "Crosses attempted"}, {"value", 1.2345}, {"percentile", 84}}}},
             {"weaknesses", Json::array()},
             {"styles", {{{"style", "wing_play"}}}},
             {"main_threat", "crosses"},
             {"adjustments", {{{"text", "NO CHANGE"}, {"why", "x"}}, {{"text", "Press higher"}, {"why", "Metric Unavailable"}}}},
             {"training", {"Defending crosses"}},
             {"warning", "warn <me>"},
             {"targets", Json::array()},
             {"missing", {"player positions"}}};
};

TEST_F(OpponentPageTest, TheNextOpponentOnOurPitch) {
  FakeSources fake;
  fake.view = view_;
  std::string page = _opponent_page(run_dir(), "", fake.sources());
  EXPECT_TRUE(has(page, "<h1>Thalhausen &lt;Olympic&gt;</h1><p class=\"muted\">17.01.2027 · away · league position 3</p>"));
  // Results map to state colours: a win is GOOD, a loss is PROBLEM and a draw is UNKNOWN, in the
  // order of the list.
  EXPECT_TRUE(has(page, "<span class=\"state GOOD\">W</span> <span class=\"state PROBLEM\">L</span> <span class=\"state UNKNOWN\">D</span>"));
  // Node coordinates go straight into left and top percentages, with 88.0 printed as 88. Our dots
  // carry the player's name, while an opponent's node without one shows just its position code.
  EXPECT_TRUE(has(page, "style=\"left:36%;top:88%\"><div class=\"dot GOOD\" style=\"background:var(--vantor)\">DC</div><div class=\"what\">&lt;Wall&gt;</div>"));
  EXPECT_TRUE(has(page, "<div class=\"dot UNKNOWN\" style=\"border-color:var(--problem);color:var(--ink)\">ST</div>"));
  // A null shape reads "unavailable", and since the view has no shape_status the text after the
  // dot stays empty.
  EXPECT_TRUE(has(page, "Their shape: unavailable from 0 recorded matches · . Ours: Main 4-3-3 out of possession."));
  EXPECT_TRUE(has(page, "Crosses attempted <span class=\"mono\">1.2</span> <span class=\"src DERIVED\">above 84% of the league</span>"));
  EXPECT_TRUE(has(page, "none below the 30th percentile"));
  EXPECT_TRUE(has(page, "<span class=\"src HYPOTHESIS\">WING PLAY</span>"));
  EXPECT_FALSE(has(page, "MATCH PLAN"));  // every adjustment is NO CHANGE or unavailable
  EXPECT_TRUE(has(page, "TRAINING FOCUS</div><p>Defending crosses</p>"));
  // The view's warning is for development labels only; the same view shows it, escaped, once the
  // guard below is set.
  EXPECT_FALSE(has(page, "warn"));
  EXPECT_TRUE(has(page, "<section class=\"vt\"><p><a class=\"button\" href=\"/vantor#set-pieces\">"));
  EXPECT_FALSE(has(page, "id=\"briefing\""));  // no plan, no match_plan.json

  // From here the page renders with development labels: the percentile shortens to P84, and the
  // warning, the targets heading and the missing-data list appear.
  fmk::testing::EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  view_["adjustments"] = Json::array();
  view_["shape"] = "1GK-4DC-2ST-x";
  view_["shape_matches"] = 6;
  view_["shape_status"] = "proxy";
  view_["missing_slots"] = 4;
  // The fake holds its own copy of the view, so the edits to view_ have no effect until it is
  // assigned again.
  fake.view = view_;
  page = _opponent_page(run_dir(), "", fake.sources());
  EXPECT_TRUE(has(page, "MATCH PLAN</div><ol><li><b>NO CHANGE</b></li></ol>"));
  EXPECT_TRUE(has(page, "<span class=\"src DERIVED\">P84</span>"));
  EXPECT_TRUE(has(page, "warn &lt;me&gt;"));
  EXPECT_TRUE(has(page, "POSSIBLE TARGETS (ESTIMATED)</div><p class=\"muted\">none flagged</p>"));
  EXPECT_TRUE(has(page, "<summary>Not available from the save</summary>"));
  EXPECT_TRUE(has(page, "Their shape: 1GK-4DC-2ST-x from 6 recorded matches · proxy · 4 positions not decoded."));
}

TEST_F(OpponentPageTest, TheChosenOpponentsBriefingAndTargets) {
  FakeSources fake;
  fake.view = view_;
  // Targets come in three forms: fields as an object of percentiles, flags alone, and fields as an
  // array of entries. When fields exist they are shown instead of the flags, so "slow" is absent
  // for Listed, and an entry with a null percentile prints its name only.
  fake.view["targets"] = {{{"name", "Slow Back"}, {"position", "DR"}, {"fields", {{"pace_pct", 12}, {"aerial_win_rate", 20}}}},
                          {{"name", "Other"}, {"position", "DC"}, {"flags", {"slow", "short"}}},
                          {{"name", "Listed"}, {"position", "DL"}, {"flags", {"slow"}},
                           {"fields", {{{"field", "tackle_win_pct"}, {"percentile", 9}}, {{"field", "pace"}, {"percentile", nullptr}}}}}};
  fake.fixtures = fixtures(5);
  // The saved plan carries a different setting text from the one the fake builds, which shows
  // whose briefing is on the page. Choosing 102 must replace it entirely.
  write("match_plan.json", {{"briefing", {{"status", "available"}, {"items", {{{"fm_setting", "Saved plan"}}}}}}});
  std::string page = _opponent_page(run_dir(), "102", fake.sources());
  EXPECT_TRUE(has(page, "<h1>102</h1>"));
  EXPECT_TRUE(has(page, "<b>For 102</b>"));
  EXPECT_FALSE(has(page, "Saved plan"));
  EXPECT_TRUE(has(page, "Slow Back <span class=\"muted\">DR</span> · pace % 12th percentile, aerial win rate 20th percentile"));
  EXPECT_TRUE(has(page, "Other <span class=\"muted\">DC</span> · slow, short"));
  EXPECT_TRUE(has(page, "Listed <span class=\"muted\">DL</span> · tackle win % 9th percentile, pace"));
  // Unchosen: the saved plan's briefing, before the other side cards.
  page = _opponent_page(run_dir(), "", fake.sources());
  EXPECT_TRUE(has(page, "<b>Saved plan</b>"));
  // The briefing has to come before the strengths card, so the positions of the two markers in the
  // page are compared.
  EXPECT_LT(page.find("id=\"briefing\""), page.find("STRENGTHS"));
}

}  // namespace
}  // namespace fmk::ui
