#include "fm_kestry/ui/charts.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fm_kestry/ui/page_data.hpp"
#include "page_fixture.hpp"

namespace fmk::ui {
namespace {

using namespace charts;

using testing::attrs;
using testing::count_of;
using testing::has;


// The texts of the text elements.
std::vector<std::string> texts(const std::string& svg) {
  std::vector<std::string> out;
  const std::regex re("<text[^>]*>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(ChartsTest, DecisionWordsAreReadOneWay) {
  for (const char* keep : {"NO CHANGE", "NO_CHANGE", "no change", "KEEP", "keep"}) EXPECT_TRUE(keeps_tactic(keep)) << keep;
  for (const Json& other : {Json("CHANGE"), Json("KEEP TRIAL"), Json("SMALL TWEAK"), Json(nullptr)})
    EXPECT_FALSE(keeps_tactic(other)) << other.dump();
  EXPECT_EQ(decision_key("keep trial"), "KEEP_TRIAL");
}

TEST(ChartsTest, TilesAndDashboard) {
  EXPECT_TRUE(has(kpi("Goals", 0), "<div class=\"v\">0</div>"));
  EXPECT_TRUE(has(kpi("Goals", ""), "<div class=\"v\">–</div>"));
  EXPECT_TRUE(has(kpi("Goals", nullptr, "sub", "WATCH"), "<div class=\"kpi WATCH\">"));
  EXPECT_EQ(dashboard({"", ""}, {""}), "");
  const std::string dash = dashboard({kpi("A", 1)}, {});
  EXPECT_TRUE(has(dash, "<style>") && has(dash, "<div class=\"tiles\">"));
  EXPECT_FALSE(has(dash, "<div class=\"charts\">"));
  EXPECT_FALSE(has(card("T", "<svg/>"), "class=\"note\""));
  EXPECT_TRUE(has(card("T", "<svg/>", "n", true), "<div class=\"chartcard wide\">"));
  const struct {
    std::optional<double> p;
    const char* state;
  } states[] = {{std::nullopt, "UNKNOWN"}, {24.9, "PROBLEM"}, {25, "WATCH"}, {49.9, "WATCH"}, {50, "GOOD"}};
  for (const auto& s : states) EXPECT_EQ(state_of_percentile(s.p), s.state);
}

TEST(ChartsTest, HorizontalBars) {
  struct Case {
    const char* what;
    std::optional<double> value;
    const char* width;  // of the value bar; null: no bar
    const char* shown;
  };
  const Case cases[] = {{"zero draws the thinnest bar", 0.0, "2.0", "0%"},
                        {"over range fills the span, shows the real value", 150.0, "254.0", "150%"},
                        {"negative draws the thinnest bar", -5.0, "2.0", "-5%"},
                        {"half", 50.0, "127.0", "50%"},
                        {"missing", std::nullopt, nullptr, "no data"}};
  for (const auto& c : cases) {
    const std::string svg = hbars({{"A <&>", c.value, "GOOD", {}}}, 100, "%");
    const auto widths = attrs(svg, "rect", "width");
    ASSERT_EQ(widths.size(), c.width ? 2u : 1u) << c.what;
    if (c.width) {
      EXPECT_EQ(widths[1], c.width) << c.what;
    }
    EXPECT_TRUE(has(svg, std::string(">") + c.shown + "<")) << c.what << svg;
    EXPECT_TRUE(has(svg, "A &lt;&amp;&gt;")) << c.what;
  }
  // A league percentile is written with its ordinal, never as a share.
  EXPECT_TRUE(has(hbars({{"Attack", 36.4, "GOOD", {}}}, 100, PERCENTILE_UNIT), ">36th<"));
  EXPECT_EQ(hbars({}), "");
  const std::string with_ref = hbars({{"a", 10.0, "ODD", {}}, {"b", 20.0, "PROBLEM", {}}}, 100, "", 50.0);
  EXPECT_TRUE(has(with_ref, "viewBox=\"0 0 420 60\""));
  EXPECT_TRUE(has(with_ref, "fill=\"var(--accent)\""));  // a state outside the table
  EXPECT_TRUE(has(with_ref, "<line x1=\"247.0\" y1=\"0\" x2=\"247.0\" y2=\"60.0\""));
  // A standing starts at the track, clear of the name, and ends where a phone's screen still shows the
  // drawing: a longer one is cut, whole on hover.
  const std::string standing = hbars({{"Lenz", 40.0, "GOOD", "on loan until 2027-05-31"},
                                      {"Ingo", 40.0, "GOOD", "on loan at Sporting Clube Vila Nova until 2027-05-31"}});
  EXPECT_TRUE(has(standing, "<text x=\"120.0\" y=\"16.0\" class=\"st\">on loan until 2027-05-31</text>")) << standing;
  EXPECT_TRUE(has(standing, "class=\"st\"><title>on loan at Sporting Clube Vila Nova until 2027-05-31</title>"
                            "on loan at Sporting Clube Vila…</text>")) << standing;
}

TEST(ChartsTest, LineChart) {
  EXPECT_EQ(lines({}, {{"s", {1.0}, "red"}}), "");
  EXPECT_EQ(lines({"a"}, {{"s", {std::nullopt}, "red"}}), "");

  const std::string one = lines({"only"}, {{"s", {2.0}, "red"}});
  EXPECT_EQ(attrs(one, "circle", "cx"), std::vector<std::string>{"34.0"});

  // Equal values: one unit either side, at round ticks.
  const auto grid = texts(lines({"a", "b"}, {{"s", {5.0, 5.0}, "red"}}));
  EXPECT_EQ(std::vector<std::string>(grid.begin(), grid.begin() + 5),
            (std::vector<std::string>{"4.0", "4.5", "5.0", "5.5", "6.0"}));
  // A fixed lower bound starts the axis.
  EXPECT_EQ(texts(lines({"a", "b"}, {{"s", {1.0, 3.0}, "red"}}, std::nullopt, {}, 0.0))[0], "0");
  // The first and last dates lean inwards, so the last is not cut at the edge.
  const std::string dates = lines({"2026-11-02", "2027-01-10"}, {{"s", {1.0, 2.0}, "red"}});
  EXPECT_TRUE(has(dates, "text-anchor=\"start\">2026-11-02<"));
  EXPECT_TRUE(has(dates, "text-anchor=\"end\">2027-01-10<"));

  const std::string gap = lines({"a", "b", "c", "d", "e"}, {{"s", {1.0, 2.0, std::nullopt, 3.0, 4.0}, "red"}});
  EXPECT_EQ(count_of(gap, "<polyline"), 2u);
  EXPECT_EQ(count_of(gap, "<circle"), 4u);
  const std::string lone = lines({"a", "b", "c"}, {{"s", {1.0, std::nullopt, 3.0}, "red"}});
  EXPECT_EQ(count_of(lone, "<polyline"), 0u);

  std::vector<std::string> labels;
  std::vector<std::optional<double>> values;
  for (int i = 0; i < 30; ++i) {
    labels.push_back(std::string("L").append(std::to_string(i)));
    values.push_back(i);
  }
  std::vector<std::string> shown;
  for (const auto& t : texts(lines(labels, {{"s", values, "red"}})))
    if (t.size() > 1 && t[0] == 'L') shown.push_back(t);
  EXPECT_EQ(shown, (std::vector<std::string>{"L0", "L5", "L10", "L15", "L20", "L25", "L29"}));

  const std::string ref = lines({"a", "b"}, {{"x <y>", {1.0, 2.0}, "red"}}, 1.5, "avg & co");
  EXPECT_TRUE(has(ref, "stroke-dasharray=\"4 3\""));
  EXPECT_TRUE(has(ref, "avg &amp; co"));
  EXPECT_TRUE(has(ref, "x &lt;y&gt;"));
}

// Axis ticks fall on round steps and read whole when the step is whole.
TEST(ChartsTest, AxisTicks) {
  struct Case {
    double lo, hi;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {5.8, 17.3, {"5", "10", "15", "20"}},
      {0, 100, {"0", "50", "100"}},
      {0.83, 2.1, {"0.5", "1.0", "1.5", "2.0", "2.5"}},
      {-3, 4, {"-4", "-2", "0", "2", "4"}},
      {12, 12, {"11.0", "11.5", "12.0", "12.5", "13.0"}},
  };
  for (const auto& c : cases) {
    const auto ticks = axis_ticks(c.lo, c.hi);
    std::vector<std::string> got;
    for (double t : ticks) got.push_back(tick_label(t, ticks[1] - ticks[0]));
    EXPECT_EQ(got, c.want) << c.lo << " " << c.hi;
    EXPECT_LE(ticks.front(), c.lo);
    EXPECT_GE(ticks.back(), c.hi);
  }
}

// Dates along an axis never run into each other, however many matches there are: a chart is drawn to its
// view box, so a phone shrinks labels and gaps alike and what is apart here is apart at any width.
TEST(ChartsTest, AxisLabelsKeepApart) {
  struct Label {
    double left, right;
  };
  // Each written label's extent, from its anchor, at an average glyph of 6.2 units (a little wider than the
  // charts assume for 11-unit text, so that a near miss counts).
  auto extents = [](const std::string& svg, const std::string& pattern) {
    std::vector<Label> out;
    const std::regex re("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"(\\w+)\"[^>]*>(" + pattern + ")</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
      const double x = std::stod((*it)[1]), w = 6.2 * static_cast<double>((*it)[3].length());
      const std::string anchor = (*it)[2];
      out.push_back(anchor == "start" ? Label{x, x + w} : anchor == "end" ? Label{x - w, x} : Label{x - w / 2, x + w / 2});
    }
    return out;
  };
  struct Case {
    size_t matches;
    bool bars;  // the small per-match bars, else the line chart
  };
  for (const Case c : {Case{2, false}, Case{7, false}, Case{12, false}, Case{21, false}, Case{38, false}, Case{3, true},
                       Case{5, true}, Case{8, true}}) {
    std::vector<std::string> dates;
    std::vector<std::optional<double>> values;
    for (size_t i = 0; i < c.matches; ++i) {
      const int day = static_cast<int>(1 + i * 7);
      dates.push_back(std::string(day % 28 + 1 < 10 ? "01-0" : "01-") + std::to_string(day % 28 + 1));
      values.push_back(static_cast<double>(i % 4));
    }
    const std::string svg = c.bars ? match_bars(dates, values, std::nullopt, true) : lines(dates, {{"s", values, "red"}});
    const auto placed = extents(svg, "01-[0-9]+");
    ASSERT_GE(placed.size(), std::min<size_t>(c.matches, 2)) << c.matches;
    for (size_t i = 1; i < placed.size(); ++i)
      EXPECT_LE(placed[i - 1].right, placed[i].left) << c.matches << (c.bars ? " bars" : " line") << ", label " << i;
    EXPECT_GE(placed.front().left, 0) << c.matches;
    EXPECT_LE(placed.back().right, c.bars ? 200 : 420) << c.matches;
  }
  // The last date is always written: it is the latest match.
  const auto many = texts(lines({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "last"}, {{"s", {1.0, 2, 3, 4, 5, 6, 7, 8}, "red"}}));
  EXPECT_NE(std::find(many.begin(), many.end(), "last"), many.end());
}

TEST(ChartsTest, MatchBars) {
  EXPECT_EQ(match_bars({}, {}, std::nullopt, true), "");
  const std::string cut_only = match_bars({}, {}, 2.0, true);
  EXPECT_EQ(count_of(cut_only, "<rect"), 0u);
  EXPECT_EQ(count_of(cut_only, "<line"), 1u);
  // Scale top 1.15 x 2 = 2.3: the cut sits at 92 - 2 / 2.3 x 78.
  EXPECT_TRUE(has(cut_only, "y1=\"24.2\""));

  const std::string zeros = match_bars({"a", "b"}, {0.0, 0.0}, std::nullopt, true);
  EXPECT_EQ(attrs(zeros, "rect", "height"), (std::vector<std::string>{"0.0", "0.0"}));
  EXPECT_EQ(count_of(zeros, ">0<"), 2u);

  // Below the cut is wrong when higher is better, above it when lower is better.
  const std::string higher = match_bars({"a", "b", "c"}, {1.0, std::nullopt, 3.0}, 2.0, true);
  EXPECT_EQ(attrs(higher, "rect", "fill"), (std::vector<std::string>{"var(--problem)", "var(--vantor)"}));
  EXPECT_EQ(attrs(higher, "rect", "x"), (std::vector<std::string>{"18.5", "143.9"}));
  const std::string lower = match_bars({"a", "b"}, {1.0, 3.0}, 2.0, false);
  EXPECT_EQ(attrs(lower, "rect", "fill"), (std::vector<std::string>{"var(--vantor)", "var(--problem)"}));
  EXPECT_TRUE(has(match_bars({"a"}, {1.5}, std::nullopt, true), ">1.5<"));
}

TEST(ChartsTest, MatchBarsWriteOneFormatPerChart) {
  const struct {
    std::vector<std::optional<double>> values;
    std::vector<std::string> shown;
  } cases[] = {
      {{1.3, 1.94, 2.0}, {"1.3", "1.9", "2.0"}},   // a fraction anywhere: one decimal on every bar
      {{87.7, 85.0, std::nullopt}, {"87.7", "85.0"}},
      {{13.0, 23.0, 35.0}, {"13", "23", "35"}},    // counts stay whole
      {{2.96, 3.0}, {"3", "3"}},                   // rounds to whole at one decimal
  };
  for (const auto& c : cases) {
    std::vector<std::string> labels(c.values.size(), "d");
    std::vector<std::string> inked;
    const std::string svg = match_bars(labels, c.values, std::nullopt, true);
    for (const auto& t : texts(svg))
      if (t != "d") inked.push_back(t);
    EXPECT_EQ(inked, c.shown);
  }
}

TEST(ChartsTest, DepthGrid) {
  EXPECT_EQ(heat_grid({}), "");
  const std::string one = heat_grid({{"DC", "PROBLEM", {{"A Very Long Player Name Indeed", 40.0, "24y", {}}}}});
  EXPECT_EQ(count_of(one, "no option"), 2u);
  EXPECT_EQ(attrs(one, "rect", "opacity"), std::vector<std::string>{"0.15"});
  EXPECT_TRUE(has(one, ">A Very Long Player N<"));
  EXPECT_TRUE(has(one, ">40 · 24y<"));
  EXPECT_TRUE(has(one, "fill=\"var(--problem)\""));
  const std::string strong =
      heat_grid({{"ST", "GOOD", {{"A", 85.0, "", {}}, {"B", std::nullopt, "note", {}}, {"C", 58.0, "", {}}}}});
  EXPECT_EQ(attrs(strong, "rect", "opacity"), (std::vector<std::string>{"1.00", "0.15", "0.49"}));
  EXPECT_TRUE(has(strong, ">note<"));
  EXPECT_TRUE(has(heat_grid({{"X", "ODD", {}}}), "fill=\"var(--unknown)\""));
  // The position's code is dark on its colour tile, whatever the style sheet gives other chart text.
  EXPECT_TRUE(has(one, "class=\"on\">DC<"));

  // A standing keeps its date whole: each part on lines of its own that fit the box, the row grown to hold
  // them, the age still beside the score.
  const std::string hurt = heat_grid({{"DL", "WATCH", {{"Nico Varga", 70.0, "24y", "on loan at Garbach Town, injured until 2026-12-21"}}},
                                      {"DR", "GOOD", {{"Jan Hol", 66.0, "", {}}}}});
  const auto shown = texts(hurt);
  for (const char* line : {"on loan at Garbach Town", "injured until 2026-12-21", "70 · 24y"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
  EXPECT_EQ(attrs(hurt, "rect", "height").front(), "58.0");
  EXPECT_TRUE(has(hurt, "viewBox=\"0 0 600 96\""));  // 58, a gap of 4 and a plain row of 34
  EXPECT_EQ(wrap_words("on loan at Borussia Mönchengladbach Zweite", 24),
            (std::vector<std::string>{"on loan at Borussia", "Mönchengladbach Zweite"}));
}

TEST(ChartsTest, Scatter) {
  EXPECT_EQ(scatter({}, "x", "y"), "");
  const std::string same_x = scatter({{3, 1, "a", "red", {}}, {3, 2, "b", "red", {}}}, "x", "y", 10.0, 1.5);
  // One x for every point: the axis spans a unit either side, the points in its middle.
  EXPECT_EQ(attrs(same_x, "circle", "cx"), (std::vector<std::string>{"222.0", "222.0"}));
  const auto t = texts(same_x);
  for (const char* tick : {"2.0", "3.0", "4.0"}) EXPECT_NE(std::find(t.begin(), t.end(), tick), t.end()) << tick;
  EXPECT_EQ(count_of(same_x, "stroke-dasharray"), 1u);  // x reference outside the range is left out

  std::vector<ScatterPoint> many;
  for (int i = 0; i < 8; ++i) many.push_back({double(i), double(i), "First <Last" + std::to_string(i) + ">", "red", {}});
  const std::string labelled = scatter(many, "x", "y");
  EXPECT_EQ(count_of(labelled, "class=\"soft\""), 6u);
  EXPECT_TRUE(has(labelled, "<title>First &lt;Last0&gt;</title>"));
  EXPECT_FALSE(has(labelled, ">&lt;Last1&gt;<"));  // the two lowest are not labelled
  EXPECT_TRUE(has(labelled, "text-anchor=\"end\" class=\"soft\">&lt;Last7&gt;<"));  // right side: left of the dot

  // A name never covers another point: it goes to the dot's other side, or is left to the hover title.
  const std::string crowded = scatter({{0, 0, "A Lowfirst", "red", {}}, {10, 10, "B Top", "red", {}},
                                       {1, 10, "C Leftmost", "red", {}}, {1.6, 10, "D Beside", "red", {}}},
                                      "x", "y");
  EXPECT_TRUE(has(crowded, "text-anchor=\"end\" class=\"soft\">Top<"));
  EXPECT_FALSE(has(crowded, ">Leftmost<"));  // a dot on its right, the axis on its left
  EXPECT_TRUE(has(crowded, ">Beside<"));

  // Both axes are labelled at round ticks that hold every point, never at the extreme values themselves.
  const auto axes = texts(scatter({{17, 6.12, "a", "red", {}}, {33.4, 7.85, "b", "red", {}}, {24, 6.9, "c", "red", {}}}, "age", "rating"));
  for (const char* tick : {"15", "20", "25", "30", "35", "6.0", "6.5", "7.0", "7.5", "8.0"})
    EXPECT_NE(std::find(axes.begin(), axes.end(), tick), axes.end()) << tick;
  for (const char* raw : {"17", "33.4", "6.12", "7.85"}) EXPECT_EQ(std::find(axes.begin(), axes.end(), raw), axes.end()) << raw;
}

// A label cut to its room keeps whole words where it can and says it was cut.
TEST(ChartsTest, FitLines) {
  struct Case {
    const char* text;
    size_t n, lines;
    const char* want;
  };
  const Case cases[] = {
      {"Tobias Quell", 11, 2, "Tobias Quell"},           // two lines: as it is
      {"on loan until 2027-05-31", 10, 3, "on loan until 2027-05-31"},
      {"on loan until 2027-05-31", 10, 2, "on loan until…"},  // a line short: the cut one ends in an ellipsis
      {"Oberhollenzer", 11, 2, "Oberhollen…"},                 // one word longer than a line
      {"Ab, cd, ef gh", 3, 2, "Ab, cd…"},                      // no comma before the ellipsis
      {"Çağdaş Öztürkoğlu", 8, 2, "Çağdaş Öztürko…"},         // counted in letters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(fit_lines(c.text, c.n, c.lines), c.want) << c.text;
}

TEST(ChartsTest, ChangeInPlainWords) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  const Json lane{{"window_matches", 4}, {"points", 1}, {"expected_points", 4.11}};
  struct Case {
    const char* what;
    Json change;
    Lines want;
  };
  const Case cases[] = {
      {"line-up change with the player's origin",
       {{"level", "position"}, {"fm_setting", "Slot 7 (DC): Anna Ax -> Bert By (moves from slot 4)"}},
       {{"big", "Line-up: Bert By plays instead of Anna Ax"},
        {"", "Position: Centre-back (DC)"},
        {"", "Bert By moves over from 4."}}},
      {"role change names the English roles",
       {{"level", "role"},
        {"fm_setting", "Slot 3 (DC, Max Mo): IP role Stoper (Centre-Back) -> Oyun Kurucu Stoper (Ball-Playing Centre-Back)"},
        {"attribute_evidence", {{{"best_role", "Oyun Kurucu Stoper (Ball-Playing Centre-Back)"}, {"best_role_fit", 71.26},
                                 {"assigned_fit", 64.04}}}}},
       {{"big", "Role: Max Mo plays as Ball-Playing Centre-Back instead of Centre-Back"},
        {"", "Position: Centre-back (DC), role in possession"},
        {"", "Max Mo's attributes fit Ball-Playing Centre-Back better: 71.3 vs 64.0."}}},
      {"setting form, trial, review",
       {{"level", "mentality"}, {"area", "attack"}, {"mode", "trial"}, {"warning_source", "results_lane"},
        {"matches_to_watch", 4}, {"fm_setting", "Mentality: Balanced -> Positive"}},
       {{"big", "In FM, change Mentality: Balanced to Positive"},
        {"", "Why: Attack is your weakest area in the last 4 league matches."},
        {"", "This is a trial: 1 pt from the last 4 league matches, expected 4.11."},
        {"", "Check after 4 league matches: keep it if you reach 4.11 points; otherwise undo it (back to Balanced)."}}},
      // The window watched is paired with its own figure, never with another window's.
      {"an early warning's window without a figure of its own",
       {{"level", "mentality"}, {"area", "attack"}, {"mode", "trial"}, {"matches_to_watch", 3},
        {"warning_source", "recorded_short_window"}, {"fm_setting", "Mentality: Balanced -> Positive"}},
       {{"big", "In FM, change Mentality: Balanced to Positive"},
        {"", "Why: Attack shows an early warning in the last 3 matches."},
        {"", "This is a trial: 1 pt from the last 4 league matches, expected 4.11."}}},
      // The season's real problem tried over the results window names no early warning of the last matches.
      {"a season's problem tried as a trial",
       {{"level", "mentality"}, {"area", "defence"}, {"mode", "trial"}, {"matches_to_watch", 4},
        {"fm_setting", "Mentality: Balanced -> Cautious"}},
       {{"big", "In FM, change Mentality: Balanced to Cautious"},
        {"", "Why: Defence is a real problem this season."},
        {"", "This is a trial: 1 pt from the last 4 league matches, expected 4.11."},
        {"", "Check after 4 league matches: keep it if you reach 4.11 points; otherwise undo it (back to Balanced)."}}},
      {"any other setting, nothing to revert to",
       {{"level", "formation"}, {"area", "defence, attack"}, {"matches_to_watch", 5}, {"expected_points", 5.14},
        {"fm_setting", "Use a back three"}},
       {{"big", "In FM, set: Use a back three"},
        {"", "Check after 5 league matches: keep it if you reach 5.14 points; otherwise undo it."}}},
      {"line-up evidence", {{"level", "position"}, {"fm_setting", "Slot 9 (ST): Cy Co -> Di Do"},
                            {"attribute_evidence", {{{"better_player", "Di Do"}, {"better_fit", 70}, {"current_fit", 60.04}}}}},
       {{"big", "Line-up: Di Do plays instead of Cy Co"},
        {"", "Position: Striker (ST)"},
        {"", "Di Do fits this slot better: 70.0 vs 60.0."}}},
      {"empty setting", {{"level", "role"}, {"fm_setting", ""}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(change_lines(c.change, lane), c.want) << c.what;
  EXPECT_EQ(_role_name("  Kaleci (Goalkeeper) "), "Goalkeeper");
  EXPECT_EQ(_role_name(" Winger "), "Winger");
  EXPECT_EQ(_change_card(Json{{"fm_setting", ""}}, lane), "");
  EXPECT_TRUE(has(_change_card(Json{{"fm_setting", "A <b>"}}, lane), "<p class=\"big\">In FM, set: A &lt;b&gt;</p>"));
}

class DashboardTest : public testing::PageTest {
 protected:
  void matches() {
    write_text("team_matches.csv",
               "\xEF\xBB\xBFteam_id,competition_id,date,goals_for,goals_against,xg_for,xg_against\r\n"
               "1009,224,2027-01-10,2,0,1.9,0.4\r\n"
               "1009,224,2026-12-20,1,1,,1.1\r\n"
               "1009,99,2026-12-27,3,0,2.0,0.1\r\n"
               "1009,224,2027-01-03,0,2,0.5,2.2\r\n"
               "77,224,2027-01-03,2,0,2.2,0.5\r\n"
               "1009,224,2027-01-14,,,,\r\n");
    write("save_context.json", {{"managed_team_id", 1009}, {"managed_club_uid", 200003}, {"game_date", "2027-01-14"}});
  }
};

TEST_F(DashboardTest, TeamMatchesKeepOneCompetitionInDateOrder) {
  matches();
  const auto rows = _team_matches(run_dir(), 1009);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["date"], "2026-12-20");
  EXPECT_EQ(rows[2]["date"], "2027-01-10");
  EXPECT_EQ(_team_matches(run_dir(), 1009.0, "99").size(), 1u);
  EXPECT_TRUE(_team_matches(run_dir(), nullptr).empty());
  // A tie between competitions goes to the one seen first.
  write_text("team_matches.csv", "team_id,competition_id,date,goals_for\n5,2,2027-01-01,1\n5,1,2027-01-02,1\n");
  EXPECT_EQ(_team_matches(run_dir(), 5)[0]["competition_id"], "2");
}

TEST_F(DashboardTest, VantorNeedsAnAvailablePlan) {
  matches();
  EXPECT_EQ(vantor(run_dir(), "Keep the tactic"), "");
  write("vantor_plan.json", {{"status", "unavailable"}, {"reason", "x"}, {"decision", nullptr}});
  EXPECT_EQ(vantor(run_dir(), "Keep the tactic"), "");
}

TEST_F(DashboardTest, VantorTilesCardsAndMinis) {
  matches();
  const Json fast{
      {"window_matches", 3},
      {"recent_match_dates", {"2027-01-03", "2027-01-10", "2027-01-14"}},
      {"areas",
       {{"defence",
         {{"state", "EARLY_WARNING"},
          {"flagged_metrics", {{{"metric", "xg_against_per_match"}}}},
          {"checked_metrics",
           {{{"metric", "xg_against_per_match"}, {"recent_values", {2.2, 0.4, 1.8}}, {"league_cut", 1.6},
             {"direction", "lower_is_better"}},
            {{"metric", "shots_against_per_match"}, {"recent_values", {14, 9, 12}}, {"league_cut", 15},
             {"direction", "lower_is_better"}}}}}},
        {"attack",
         {{"state", "CLEAR"},
          {"flagged_metrics", Json::array()},
          {"checked_metrics",
           {{{"metric", "npxg_per_match"}, {"recent_values", {0.5, 1.9, 1.2}}, {"league_cut", 0.8},
             {"direction", "higher_is_better"}},
            {{"metric", "shots_per_match"}, {"recent_values", {9, 12, 10}}, {"league_cut", 8}}}}}}}}};
  write("vantor_plan.json",
        {{"status", "experimental"},
         {"competition_id", "224"},
         {"squad_quality_percentile", 62.5},
         {"fast_lane", fast},
         {"results_lane",
          {{"status", "available"}, {"window_matches", 3}, {"points", 4}, {"expected_points", 5.31}, {"shortfall", 1.31},
           {"slump", false}, {"area_adverse_percentile", {{"attack", 48.2}, {"defence", 12.0}}}}},
         {"decision", "CHANGE"},
         {"change",
          {{"level", "position"}, {"area", "defence"}, {"matches_to_watch", 5}, {"expected_points", 8.85},
           {"fm_setting", "Slot 3 (DC): Old Guard -> New Wall"}}}});
  const std::string dash = vantor(run_dir(), "Change 1 thing · area: Defence");
  EXPECT_TRUE(has(dash, "<div class=\"kpi WATCH\"><div class=\"k\">This week</div><div class=\"v\">Change 1 thing · area: Defence"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi WATCH\"><div class=\"k\">Last matches</div><div class=\"v\">4 pts</div><div class=\"s\">expected 5.31"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi GOOD\"><div class=\"k\">Squad strength</div><div class=\"v\">62nd</div><div class=\"s\">percentile in your league"));
  EXPECT_TRUE(has(dash, ">48th<"));  // the attack's percentile in the last matches, never "48%"
  // The change card comes first among the cards, in the game's terms with what to check after it.
  const size_t change = dash.find("What to change");
  EXPECT_LT(change, dash.find("Last 3 matches vs the league"));
  EXPECT_TRUE(has(dash, "Line-up: New Wall plays instead of Old Guard"));
  EXPECT_TRUE(has(dash, "Check after 5 league matches: keep it if you reach 8.85 points; otherwise undo it (Old Guard back in the line-up)."));
  EXPECT_TRUE(has(dash, ">no data<"));  // ball security has no percentile
  EXPECT_TRUE(has(dash, "<h3>xG per league match</h3>"));
  EXPECT_TRUE(has(dash, "<h3>League points</h3>"));
  // The change's area first with three metrics (two exist), then one per other area; flagged marked.
  const size_t first = dash.find("Defence · xG against ⚠");
  const size_t second = dash.find("Defence · Shots against<");
  const size_t third = dash.find("Attack · xG (no penalties)<");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_FALSE(has(dash, "Attack · Shots<"));
  EXPECT_TRUE(has(dash, "<h3>Last 3 matches, metric by metric</h3>"));
  EXPECT_TRUE(has(dash, ">01-10<"));
}

TEST_F(DashboardTest, VantorStatesTheLanesWindows) {
  write("vantor_plan.json",
        {{"status", "experimental"},
         {"decision", "NO CHANGE"},
         {"fast_lane", {{"window_matches", 4}, {"recent_match_dates", {"2027-01-01"}},
                        {"areas", {{"attack", {{"checked_metrics", {{{"metric", "m"}, {"recent_values", {1}}}}}}}}}}},
         {"results_lane", {{"window_matches", 5}, {"slump", true}, {"area_adverse_percentile", {{"attack", 80}}}}}});
  const std::string dash = vantor(run_dir(), "Keep the tactic");
  EXPECT_TRUE(has(dash, "Last 5 matches vs the league"));
  EXPECT_TRUE(has(dash, "Last 4 matches, metric by metric"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi GOOD\"><div class=\"k\">This week</div>"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi PROBLEM\"><div class=\"k\">Last matches</div><div class=\"v\">–</div>"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi UNKNOWN\"><div class=\"k\">Squad strength</div><div class=\"v\">–</div>"));
  EXPECT_FALSE(has(dash, "What to change"));
}

// The league bars agree with the call: a clear attack is drawn on its chances (xG), the measure the recorded
// matches judged, where they are known; a red bar of a clear area whose chances are not known says so in its
// track; attack short only of high chances is marked finishing; a bar that is not red is left as it is.
TEST_F(DashboardTest, AreaBarsAgreeWithTheFastLane) {
  struct Case {
    const char* what;
    double attack;
    Json clear;
    Json chances;
    bool says_clear;
    const char* label;
  };
  const Json finishing{{"reading", "finishing or variance"}, {"xg_league_percentile", 80.0}};
  const Json middling{{"reading", nullptr}, {"xg_league_percentile", 40.3}};
  const std::vector<Case> cases = {
      {"red and clear, chances unknown", 12.0, Json::array({"attack"}), nullptr, true, ">Attack<"},
      {"red and clear on middling chances: drawn on xG", 12.0, Json::array({"attack"}), middling, false, ">Attack (xG)<"},
      {"red and warned", 12.0, Json::array(), middling, false, ">Attack<"},
      {"clear and not red", 60.0, Json::array({"attack"}), nullptr, false, ">Attack<"},
      {"finishing wins over clear", 12.0, Json::array({"attack"}), finishing, false, ">Attack (finishing)<"},
  };
  for (const Case& c : cases) {
    Json lane{{"status", "available"}, {"window_matches", 3}, {"points", 1}, {"expected_points", 5.0}, {"slump", true},
              {"area_adverse_percentile", {{"attack", c.attack}}}, {"clear_areas", c.clear}};
    if (!c.chances.is_null()) lane["attack_chances"] = c.chances;
    write("vantor_plan.json", {{"status", "experimental"}, {"decision", "NO CHANGE"}, {"results_lane", lane}});
    const std::string dash = vantor(run_dir(), "Keep the tactic");
    EXPECT_EQ(has(dash, "chances clear in the recorded matches"), c.says_clear) << c.what;
    EXPECT_TRUE(has(dash, c.label)) << c.what;
    // The bar drawn on xG shows xG's percentile, never the goals' 12th.
    if (!c.chances.is_null() && c.chances["reading"].is_null() && !c.clear.empty()) {
      EXPECT_TRUE(has(dash, "40th")) << c.what;
    }
  }
}

TEST_F(DashboardTest, OrrelContractsNeedAGameDate) {
  const Json players{{"managed_club_uid", 1},
                     {"players",
                      {{{"name", "Soon Gone"}, {"club_uid", 1}, {"contract_end", "2027-03-01"}, {"age", 30}, {"rating", 7.1}, {"minutes", 900}},
                       {{"name", "Expired"}, {"club_uid", 1}, {"contract_end", "2026-12-01"}, {"age", 33}, {"rating", 6.5}, {"minutes", 90}},
                       {{"name", "Later"}, {"club_uid", 1}, {"contract_end", "2028-06-30"}, {"age", 21}, {"rating", 6.9}, {"minutes", 0}},
                       {{"player_id", 44}, {"name", "Loaned"}, {"club_uid", 1}, {"contract_end", "2027-02-01"}, {"age", 19}, {"rating", 7.0},
                        {"minutes", 500}, {"loaned_out", true}, {"loan_end", "2027-05-31"}},
                       {{"name", "Bruno Kellenbrandt"}, {"club_uid", 1}, {"contract_end", "2027-05-01"}},
                       {{"name", "Elsewhere"}, {"club_uid", 2}, {"contract_end", "2027-02-01"}}}}};
  write("squad_players.json", players);
  write("squad_risks.json", {{"risks", {{{"severity", "CRITICAL"}}, {{"severity", "HIGH"}}}}});
  write("save_context.json", {{"game_date", "unknown"}});
  std::string dash = orrel(run_dir());
  EXPECT_TRUE(has(dash, "<div class=\"kpi GOOD\"><div class=\"k\">Contracts ending</div><div class=\"v\">0</div>"));
  EXPECT_FALSE(has(dash, "Contracts ending in 12 months"));
  EXPECT_TRUE(has(dash, "<div class=\"kpi PROBLEM\"><div class=\"k\">Critical risks</div><div class=\"v\">1</div>"));

  write("save_context.json", {{"game_date", "2027-01-14T00:00:00"}});
  dash = orrel(run_dir());
  // An ended contract is no longer ending: the tile counts, and the chart lists, the three still running.
  EXPECT_TRUE(has(dash, "<div class=\"kpi WATCH\"><div class=\"k\">Contracts ending</div><div class=\"v\">3</div>"));
  // Sorted by whole months left, counted by the day (1 Feb from 14 Jan is 0); a red bar at six months or less.
  const std::string bars = dash.substr(dash.find("Contracts ending in 12 months"));
  const size_t loaned = bars.find(">Loaned<"), soon = bars.find(">Soon Gone<");
  EXPECT_FALSE(has(bars, ">Expired<"));
  EXPECT_LT(loaned, soon);
  EXPECT_TRUE(has(bars, ">0m<")) << bars;
  EXPECT_TRUE(has(bars, ">1m<")) << bars;
  EXPECT_EQ(count_of(bars, "fill=\"var(--problem)\""), 3u);
  // A name longer than a label keeps its surname whole.
  EXPECT_TRUE(has(bars, ">B. Kellenbrandt<")) << bars;
  // A loan that outlasts his contract: the bar says when the contract ends, the label only that he is gone by then.
  EXPECT_TRUE(has(bars, ">on loan till his contract ends</text>")) << bars;
  EXPECT_FALSE(has(dash, ">Elsewhere<"));
  // Age and rating: club players not loaned out, with minutes; and the loaned player's whole standing on hover.
  EXPECT_EQ(count_of(dash, "<title>"), 3u);
}

TEST(RoleSearchChartTest, NeedsThreePlottableRows) {
  const Json two = Json::array({{{"name", "A"}, {"fee_eur", 1e6}, {"player_quality", 70}},
                                {{"name", "B"}, {"fee_eur", "2500000"}, {"player_quality", 60}},
                                {{"name", "C"}, {"fee_eur", nullptr}, {"player_quality", 60}}});
  EXPECT_EQ(role_search(two), "");
  Json three = two;
  three.push_back({{"name", "Dee Dee"}, {"fee_eur", 12340000}, {"player_quality", 75}, {"financial_fit", "EXCEEDS"}});
  three[0]["financial_fit"] = "FITS";
  const std::string dash = role_search(three, "Striker");
  EXPECT_TRUE(has(dash, "<h3>Quality and fee · Striker</h3>"));
  EXPECT_EQ(attrs(dash, "circle", "fill"), (std::vector<std::string>{"var(--good)", "var(--unknown)", "var(--problem)"}));
  EXPECT_TRUE(has(dash, ">15<"));  // the fee axis in millions, at round ticks
  EXPECT_FALSE(has(dash, ">12.3<"));
}

}  // namespace
}  // namespace fmk::ui
