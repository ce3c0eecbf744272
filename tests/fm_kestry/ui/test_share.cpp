/*
 * Checks the share card from its text helpers up to the finished picture. _plain puts stored
 * notation into words and _wrap breaks text into lines; card_content gives the card as JSON and
 * card_svg gives it as SVG text. Both work from the JSON documents in the run folder, so each card
 * test writes its files first and builds the card afterwards. A document stays there until it is
 * removed or overwritten, so the order of writes within a test matters.
 */
#include "fm_kestry/ui/share.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/ui/run_fixture.hpp"

namespace fmk::ui {
namespace {

// The slot number goes and the position code becomes a name, but an unknown code such as XYZ
// stays. time_wasting_2 loses its underscores, while Play_Wider, with its capitals, and first_ and
// _second, with an underscore at the edge, keep theirs. The first letter is raised even when it
// takes several bytes, as ö does.
TEST(ShareWordingTest, PlainWording) {
  struct Case {
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {"Slot 4 (DC): press_more", "Centre-back: press more"},
      {"Slot 11 (ST):   Shoot on sight", "Striker: Shoot on sight"},
      {"Slot 2 (XYZ): x", "XYZ: x"},
      {"use time_wasting_2 and Play_Wider", "Use time wasting 2 and Play_Wider"},
      {"first_ and _second", "First_ and _second"},
      {nullptr, ""},
      {"ölçü_kat", "Ölçü_kat"},
  };
  for (const auto& c : cases) EXPECT_EQ(_plain(c.value), c.want) << c.value;
}

// Width counts characters, not bytes: "çç çç" is 5 characters in 9 bytes and still fits 5. A line
// may fill the width exactly, as "aaa bbb" does at 7. A word longer than the width stands uncut on
// its own line, repeated spaces make no empty word, and empty text gives no lines at all.
TEST(ShareWordingTest, WrapsGreedily) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"aaa  bbb", 3, {"aaa", "bbb"}},
      {"a verylongword b", 4, {"a", "verylongword", "b"}},
      {"çç çç", 5, {"çç çç"}},
      {"", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_wrap(c.text, c.width), c.want) << c.text;
}

class ShareCardTest : public ::testing::Test, public RunFixture {};

TEST_F(ShareCardTest, ContentRules) {
  // The first entry has an empty xi, so the card must pass over it and take the 4-3-3. Of the two
  // instructions, just the one marked changed may reach the lines.
  const Json tactic{{"full_tactics",
                     {{{"xi", Json::array()}, {"formation", "skip"}},
                      {{"xi", {1}},
                       {"formation", "4-3-3"},
                       {"mentality", {{"value", "Balanced"}}},
                       {"team_instructions",
                        {{{"label", "Line"}, {"value_label", "Higher"}, {"changed", true}},
                         {{"label", "Width"}, {"value_label", "Fairly Wide"}, {"changed", false}}}}}}}};
  struct Case {
    const char* what;
    Json plan;
    Json builder;
    const char* kicker;
    const char* headline;
    std::vector<std::string> lines;
    const char* source;
  };
  // A usable plan goes before the builder's tactic. A plan with status "unavailable" does not
  // count, even though it holds a CHANGE decision.
  const Case cases[] = {
      {"nothing", nullptr, nullptr, "TAMSEL FM", "No analysis yet", {"Save your game and Tamsel FM analyses it."}, ""},
      {"unavailable plan, builder tactic", {{"status", "unavailable"}, {"decision", "CHANGE"}}, tactic, "MY TACTIC",
       "4-3-3 · Balanced", {"Line: Higher"}, "ORREL tactic builder"},
      {"keep without a setting", {{"decision", "KEEP"}, {"change", {{"fm_setting", ""}}}, {"reason", "fine"}}, tactic,
       "DECISION OF THE WEEK", "Keep the tactic", {"Fine"}, "VANTOR coach's call"},
      {"no change in any spelling keeps", {{"decision", "no change"}}, nullptr, "DECISION OF THE WEEK",
       "Keep the tactic", {}, "VANTOR coach's call"},
      {"another decision as it is", {{"decision", "defer"}}, nullptr, "DECISION OF THE WEEK", "Defer", {},
       "VANTOR coach's call"},
      {"the change's setting", {{"decision", "CHANGE"}, {"change", {{"fm_setting", "Slot 4 (DC): press_more"}}}},
       nullptr, "DECISION OF THE WEEK", "Centre-back: press more", {}, "VANTOR coach's call"},
  };
  for (const auto& c : cases) {
    // Both files go before each case, because a null in the table means that the file is absent,
    // not left over from the case before.
    std::filesystem::remove(run() / "vantor_plan.json");
    std::filesystem::remove(run() / "tactic_builder.json");
    if (!c.plan.is_null()) json("vantor_plan.json", c.plan);
    if (!c.builder.is_null()) json("tactic_builder.json", c.builder);
    const Json card = card_content(run());
    EXPECT_EQ(card["kicker"], c.kicker) << c.what;
    EXPECT_EQ(card["headline"], c.headline) << c.what;
    EXPECT_EQ(card["lines"].get<std::vector<std::string>>(), c.lines) << c.what;
    EXPECT_EQ(card["source"], c.source) << c.what;
    EXPECT_EQ(card["club"], "My club") << c.what;
  }
  // With the plan of the last case gone, the builder's tactic is used again. It lists no team
  // instructions, and one sentence then stands in for the lines.
  std::filesystem::remove(run() / "vantor_plan.json");
  json("tactic_builder.json",
       {{"full_tactics", Json::array({{{"xi", {1, 2}}, {"formation", "4-4-2"}, {"mentality", {{"value", "X"}}}}})}});
  EXPECT_EQ(card_content(run())["lines"], Json::array({"All team instructions at the default"}));
}

TEST_F(ShareCardTest, LongReasonIsCutButNeverTheHeadline) {
  // Each word carries its own offset (word0, word6, word12), so no two are alike. The text ends up
  // at 300 bytes or more, too long for four lines of at most 62.
  std::string reason;
  while (reason.size() < 300) reason += "word" + std::to_string(reason.size()) + " ";
  json("vantor_plan.json",
       {{"decision", "CHANGE"},
        {"change", {{"fm_setting", "Defensive Line Much Higher with Line of Engagement Higher and more"}}},
        {"reason", reason}});
  // The club name holds the characters that XML reserves; unescaped, they would break the SVG.
  json("save_context.json", {{"managed_club_name", "A & <B> \"FC\""}, {"game_date", "2027-01-14"}});
  const Json card = card_content(run());
  ASSERT_EQ(card["lines"].size(), 4u);
  for (const auto& line : card["lines"]) EXPECT_LE(line.get<std::string>().size(), 62u);
  const std::string svg = card_svg(run());
  EXPECT_TRUE(has(svg, "width=\"1200\" height=\"630\" viewBox=\"0 0 1200 630\""));
  EXPECT_TRUE(has(svg, ">A &amp; &lt;B&gt; &quot;FC&quot; · 2027-01-14</text>")) << svg;
  // Three lines at 30 characters: the whole headline set smaller at 40, the body below it.
  EXPECT_TRUE(has(svg, "y=\"215\" font-size=\"36\" fill=\"#EDEDE6\" font-weight=\"700\">Defensive Line Much Higher with Line of</text>"))
      << svg;
  EXPECT_TRUE(has(svg, "y=\"257\" font-size=\"36\" fill=\"#EDEDE6\" font-weight=\"700\">Engagement Higher and more</text>"))
      << svg;
  EXPECT_TRUE(has(svg, "y=\"339\" font-size=\"30\""));
  // Body lines at 339 and 477 are the first and last of four, which makes the step between them
  // 46.
  EXPECT_TRUE(has(svg, "y=\"477\" font-size=\"30\""));
  EXPECT_TRUE(has(svg, "text-anchor=\"end\">#TamselFM</text>"));

  // The coach's call of the demo: its target role stays on the card.
  json("vantor_plan.json",
       {{"decision", "CHANGE"},
        {"change", {{"fm_setting", "Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back"}}},
        {"reason", "short"}});
  EXPECT_TRUE(has(card_svg(run()), "Pressing Full-Back</text>"));

  json("vantor_plan.json", {{"decision", "KEEP"}, {"reason", "short"}});
  const std::string one = card_svg(run());
  // A headline that fits one line is set at 60, against 36 for the long one above.
  EXPECT_TRUE(has(one, "y=\"275\" font-size=\"60\"")) << one;
  EXPECT_TRUE(has(one, "y=\"360\" font-size=\"30\" fill=\"#C9CEC6\">Short</text>")) << one;
}

// The card is an image: it never passes the pages' text passes, yet reads as they do, in either language.
TEST_F(ShareCardTest, TheDecisionReadsInWordsInTheDashboardsLanguage) {
  // The notation stands in both the setting and the reason, so headline and body lines are both
  // put to the test.
  json("vantor_plan.json",
       {{"decision", "CHANGE"},
        {"change", {{"fm_setting", "Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back"}}},
        {"reason", "0 points from the last 3 league matches, expected 5.66; areas from worst: defence, attack, "
                   "ball_security. Least working: defence; change role: Slot 4 (DL, Nico Varga): OOP role Holding "
                   "Full-Back -> Pressing Full-Back."}});
  struct Case {
    const char* language;
    const char* kicker;
    const char* headline;
    std::vector<std::string> english;  // words of the other language that must not be on the card
  };
  const Case cases[] = {
      {"en-GB", "DECISION OF THE WEEK",
       "Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing Full-Back", {}},
      {"tr", "HAFTANIN KARARI", "", {"Holding", "Pressing", "Full-Back", "role", "from", "points", "defence", "coach"}},
  };
  for (const Case& c : cases) {
    // The plan stays the same for both cases; the language in the settings file alone changes, and
    // it must be written before the card is built.
    fmk::testing::write_text(settings_, Json{{"language", c.language}}.dump());
    const Json card = card_content(run());
    // The order counts: the checks below take index 0 as the kicker and index 1 as the headline.
    std::vector<std::string> texts{card["kicker"], card["headline"], card["source"]};
    for (const Json& line : card["lines"]) texts.push_back(line);
    EXPECT_EQ(texts[0], c.kicker);
    // An empty headline in the table means that the exact wording is not compared; the player's
    // name and the forbidden words are still checked.
    if (*c.headline) {
      EXPECT_EQ(texts[1], c.headline);
    }
    EXPECT_NE(texts[1].find("Nico Varga"), std::string::npos) << texts[1];
    for (const std::string& text : texts) {
      for (const char* notation : {"OOP", "->", "Slot"}) EXPECT_EQ(text.find(notation), std::string::npos) << text;
      for (const std::string& word : c.english) EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
  }
}

TEST(ShareSectionTest, PreviewAndDownloads) {
  // The canvas size in the script equals the 1200 by 630 of the SVG checked above, so the two have
  // to change together.
  const std::string html = share_section();
  for (const char* text : {"id=\"share\"", "<h2>Share card</h2>", "src=\"/share/card.svg\"", "alt=\"Share card\"",
                           "Download as PNG", "download=\"tamsel-fm-card.svg\"", "'tamsel-fm-card.png'",
                           "c.width=1200;c.height=630", "Date.now()"})
    EXPECT_TRUE(has(html, text)) << text;
}

}  // namespace
}  // namespace fmk::ui
