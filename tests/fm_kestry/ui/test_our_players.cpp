// Every page, report and /api/ answer that names a player of ours says the same about him: injured until
// a date, on loan elsewhere. A small world: an injured starter, an injured backup, a fit third option and
// a loanee who is injured at his loan club.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/findings_report.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/report.hpp"
#include "fm_kestry/squad/scan.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/live_player.hpp"
#include "fm_kestry/ui/office.hpp"
#include "fm_kestry/ui/orrel_page.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/seasons.hpp"
#include "fm_kestry/ui/tactics_page.hpp"
#include "fm_kestry/ui/vantor_cards.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The text right after a place in the page, tags dropped: what a reader sees there.
std::string visible_after(const std::string& html, size_t at, size_t length = 70) {
  // The limit counts bytes that lie outside tags, so markup of any length between a name and its
  // mark costs nothing. An entity such as &#x27; counts as its six characters, and a multi-byte
  // character may be cut at the end.
  std::string out;
  bool tag = false;
  // `at` must lie in text, not inside a tag: the scan starts with `tag` false and would take the
  // rest of an opened tag for visible text. An `at` of npos skips the loop and gives an empty
  // string.
  for (size_t i = at; i < html.size() && out.size() < length; ++i) {
    if (html[i] == '<') tag = true;
    else if (html[i] == '>') tag = false;
    else if (!tag) out += html[i];
  }
  return out;
}
// Works from the first mention alone. The "<absent>" answer cannot be mistaken for page text,
// since visible_after() never returns an angle bracket, and it shows up readably in a failure
// message.
std::string beside(const std::string& html, const std::string& name) {
  const size_t at = html.find(name);
  return at == std::string::npos ? "<absent>" : visible_after(html, at + name.size());
}
// The mentions of a name (as the reader sees it, not inside a tag) that carry no `status` close after.
std::vector<std::string> unmarked(const std::string& html, const std::string& name, const std::string& status) {
  // An empty result means either that each visible mention is marked or that the name does not
  // occur at all, so callers check separately that the name is there.
  std::vector<std::string> out;
  for (size_t at = html.find(name); at != std::string::npos; at = html.find(name, at + 1)) {
    // The last angle bracket before the mention decides: if it opens a tag, the name sits in an
    // attribute such as a link or a title, where no mark can follow it.
    if (html.rfind('<', at) != std::string::npos && html.rfind('<', at) > html.rfind('>', at)) continue;  // in a tag
    // The default 70 bytes leave room for the longest status used here: "on loan at Garbach Town,
    // injured until 2027-02-04" is 49 bytes, so up to 21 bytes of other text may stand before it.
    const std::string after = visible_after(html, at + name.size());
    if (!has(after, status)) out.push_back(after);
  }
  return out;
}

// The ids that go with these names are 1 for Starter, 2 for Backup, 3 for Fit, 4 for Lent and 6
// for Spare; id 5 is Volker Regular, who has no constant. The fixtures and the tests repeat these
// numbers by hand, so a change must be made in each place.
constexpr const char* kStarter = "Declan Starter";
constexpr const char* kBackup = "Kilian Backup";
constexpr const char* kFit = "Ulrich Fit";
constexpr const char* kLoanee = "Ingo Lent";
constexpr const char* kSpare = "Otto Spare";

// Writes one consistent save into a scratch install before each test. The same facts are given
// twice: as files in run_, which the pages and answers read, and as report_, which the Markdown
// renderers take directly. A test changes the world by overwriting a file with write(), or by
// changing a copy of report_.
class OurPlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.copy_config({"kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                          "kestry_role_attributes.json", "kestry_realism.json", "fm27_field_status.json",
                          "staff_training_areas.json", "staff_quotas.json", "fm27_team_instruction_options.json"});
    fs::create_directories(run_);
    // English is set because nearly all expected texts are English. The file is found through the
    // environment variable that settings_env_ sets, and the translation test overwrites it for
    // each of its cases.
    write_text(scratch_ / "ui_settings.json", Json{{"language", "en-GB"}, {"mode", "realism"}}.dump());
    // The player tables are kept in the process between calls, so what an earlier test loaded is
    // dropped before this world is written. A test that changes a file behind player() has to
    // clear them again.
    live::clear_player_tables();
    // The game date fixes what counts as now: the next match is the one on 2027-01-17, and the
    // three injuries below end after both fixtures, so nobody recovers in between.
    write("save_context.json", {{"managed_club_name", "Ours"},
                                {"managed_club_uid", 7},
                                {"game_date", "2027-01-14"},
                                {"transfer_budget_eur", 5000000},
                                {"wage_budget_remaining_eur", 50000}});
    // Empty goal fields leave both matches unplayed. Club 7 is at home in the first and away in
    // the second.
    write_text(run_ / "fixtures.csv",
               "date,home_club_uid,away_club_uid,home_goals,away_goals\r\n2027-01-17,7,8,,\r\n2027-01-24,9,7,,\r\n");
    // The loanee is listed here as well, so his injury has to be joined with the loan that
    // squad_players.json records. The order matters to the opponent answer, where he is expected
    // third.
    write("injuries.json", {{"injuries",
                             {{{"player_uid", 1}, {"player_name", kStarter}, {"date", "2027-02-26"}},
                              {{"player_uid", 2}, {"player_name", kBackup}, {"date", "2027-02-09"}},
                              {{"player_uid", 4}, {"player_name", kLoanee}, {"date", "2027-02-04"}}}}});
    // Gives a fit left-back of the first team with a contract to 2028; `extra` then overwrites or
    // adds fields. The default is an empty object because a null would have no fields to walk
    // through in the same way as an object's.
    auto player = [](int id, const char* name, Json extra = Json::object()) {
      Json p{{"player_id", id}, {"name", name}, {"club_uid", 7}, {"team_slot", 0}, {"loaned_out", false},
             {"current_club", "Ours"}, {"natural_positions", {"DL"}}, {"age", 25}, {"contract_end", "2028-06-30"}};
      // Assigning by key replaces a default that is already there: the starter's contract_end
      // becomes 2027-05-31 and the loanee's current_club becomes Garbach Town, without a second
      // entry.
      for (const auto& [k, v] : extra.items()) p[k] = v;
      return p;
    };
    // The starts are chosen for the verdict test: Ulrich Fit has the squad's most with 21, and
    // Volker Regular has 19 but appears in neither eleven of the report. The loanee keeps club_uid
    // 7, which makes him ours although his current club is another.
    write("squad_players.json",
          {{"managed_club_uid", 7},
           {"players",
            {player(1, kStarter, {{"contract_end", "2027-05-31"}, {"rating", 6.8}, {"minutes", 900}}),
             player(2, kBackup, {{"rating", 6.5}, {"minutes", 700}}), player(3, kFit, {{"starts", 21}}),
             player(6, kSpare),
             player(5, "Volker Regular", {{"starts", 19}, {"natural_positions", {"ST"}}}),
             player(4, kLoanee, {{"loaned_out", true}, {"current_club", "Garbach Town"}})}}});
    // A depth chart entry. Without an injured_until in `extra` the player is fit, which is how
    // Ulrich Fit and Otto Spare are told apart from the two injured men above them.
    auto option = [](int id, const char* name, const char* hierarchy, Json extra = Json::object()) {
      Json o{{"player_id", id}, {"name", name}, {"hierarchy", hierarchy}, {"age", 25}, {"role_score_ip", 70}};
      for (const auto& [k, v] : extra.items()) o[k] = v;
      return o;
    };
    // The order is the order of choice for the slot and the report below picks from it by index: 0
    // is the starter, 1 the backup, 2 the fit man. The injury dates must equal those in
    // injuries.json, since some texts are made from the report and others from the files.
    const Json options = {option(1, kStarter, "starter", {{"injured_until", "2027-02-26"}}),
                          option(2, kBackup, "backup", {{"injured_until", "2027-02-09"}}),
                          option(3, kFit, "backup"),
                          option(4, kLoanee, "unavailable (loaned out)",
                                 {{"loaned_out", true}, {"injured_until", "2027-02-04"}}),
                          option(6, kSpare, "backup")};
    // Ulrich Fit already fills the injured starter's place in the next match. That is why the
    // cover for the backup has to be somebody else, which leaves Otto Spare.
    const Json next{{"player_id", 3}, {"name", kFit}, {"score", 60}};
    // One slot, left-back, seen from each part of the report. Some entries carry an id and a name,
    // while the succession's incumbent and the move chain carry a name alone, so marking has to
    // work by either key. The absent id is text here and a number elsewhere.
    report_ = {{"best_xi",
                {{{"slot_number", 4},
                  {"position", "DL"},
                  {"starter", options[0]},
                  {"second_option", options[1]},
                  {"next_match_player", next},
                  {"risk_flags", Json::array()},
                  {"risk_data_gaps", Json::array()}}}},
               {"second_xi", {{{"slot_number", 4}, {"position", "DL"}, {"player", options[1]}}}},
               {"depth_chart", {{{"slot_number", 4}, {"position", "DL"}, {"options", options}}}},
               {"succession", {{{"slot_number", 4}, {"incumbent", kStarter}, {"successors", {options[2]}}}}},
               {"renewals_due", {{{"player_id", 1}, {"name", kStarter}, {"action", "LET_RUN"}}}},
               {"loan_advice",
                {{{"player_id", 4}, {"name", kLoanee}, {"advice", "loaned out"}, {"current_club", "Garbach Town"}}}},
               {"injury_impact",
                {{{"absent_player_ids", {"1"}},
                  {"score_drop", 9.5},
                  {"move_chain", {{{"slot_number", 4}, {"from_player", kStarter}, {"to_player", kFit}}}}}}},
               {"risks",
                {{{"what", "E-08_CONTRACT_CLIFF"},
                  {"why", "The starter's contract ends on 2027-06-30, within 6 months."},
                  {"evidence", {{{"slot", "DL"}, {"player", kStarter}}}},
                  {"severity", "CRITICAL"}},
                 {{"what", "E-12_INJURY_CONCENTRATION"},
                  {"why", "Injury inputs are not confirmed for risk scoring."},
                  {"evidence", Json::array()},
                  {"severity", "not_evaluable"}}}}};
    write("squad_report.json", report_);
    // The risks go into a file of their own as well. A test that changes them for a page has to
    // write squad_risks.json, as changing the report alone would leave this copy as it was.
    write("squad_risks.json", {{"risks", report_["risks"]}});
  }
  void write(const std::string& name, const Json& doc) const { write_json_file(run_ / name, doc); }

  // The order of these members matters: they are initialised as declared, and both run_ and
  // settings_env_ are built from scratch_. They are also destroyed in reverse, so the guards go
  // before the directory they point into.
  ScratchInstall scratch_;
  fs::path run_ = scratch_.data();
  Json report_;
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", (scratch_ / "ui_settings.json").string()};
  EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
};

TEST_F(OurPlayersTest, TheRosterSaysWhoIsOutAndWhoIsAway) {
  // Reads the files in run_, not report_. The cases then ask by id alone, by name alone and by
  // both.
  const availability::Roster roster = availability::Roster::read(run_);
  struct Case {
    const char* id;
    const char* name;
    std::string note;
    bool available;
  } cases[] = {
      {"1", kStarter, "injured until 2027-02-26", false},
      {"2.0", "", "injured until 2027-02-09", false},  // ids compare as whole numbers
      {"", kBackup, "injured until 2027-02-09", false},
      {"3", kFit, "", true},
      {"4", kLoanee, "on loan at Garbach Town, injured until 2027-02-04", false},
      {"", kLoanee, "on loan at Garbach Town, injured until 2027-02-04", false},
  };
  // note() and available() are checked as a pair: an empty note goes with an available player, and
  // a loan or an injury makes him unavailable. With both, the loan is named first and a comma
  // joins the two.
  for (const auto& c : cases) {
    EXPECT_EQ(roster.note(c.id, c.name), c.note) << c.id << c.name;
    EXPECT_EQ(roster.available(c.id, c.name), c.available) << c.id << c.name;
  }
  // named() puts the note in brackets after the name. For a fit player there are no empty
  // brackets, just the bare name.
  EXPECT_EQ(roster.named(kStarter, "1"), std::string(kStarter) + " (injured until 2027-02-26)");
  EXPECT_EQ(roster.named(kFit, "3"), kFit);
}

TEST_F(OurPlayersTest, EveryPageNamesThemWithTheSameStatus) {
  const std::string starter = "injured until 2027-02-26", backup = "injured until 2027-02-09";
  const std::string loanee = "on loan at Garbach Town, injured until 2027-02-04";
  struct Page {
    const char* what;
    std::string html;
    std::vector<std::pair<const char*, std::string>> named;
  };
  // The checks below pick out pages by index, 2 for /orrel and 3 for the starter's card, so a new
  // page belongs at the end. The comma expression for /seasons archives the season first, because
  // the page is then built from what was archived.
  const Page pages[] = {
      {"/squad", render_squad(run_, {}), {{kStarter, starter}, {kBackup, backup}}},
      {"/squad loans", render_squad(run_, {{"tab", {"loans"}}}), {{kLoanee, loanee}}},
      // The loanee is out on loan already: no loan candidate.
      {"/orrel", _orrel(run_), {{kStarter, starter}, {kBackup, backup}}},
      // His injured cover is not offered as his replacement: the fit man is.
      {"starter's card", render_player(run_, "1", std::nullopt), {{kStarter, starter}}},
      {"loanee's card", render_player(run_, "4", std::nullopt), {{kLoanee, loanee}}},
      {"/office", render_office(run_), {{kStarter, starter}, {kBackup, backup}, {kLoanee, loanee}}},
      {"/seasons", (archive(run_), _seasons_page(run_, {})), {{kStarter, starter}, {kBackup, backup}}},
  };
  EXPECT_FALSE(has(pages[2].html, kLoanee));
  EXPECT_FALSE(has(pages[3].html, kBackup));
  for (const auto& p : pages)
    for (const auto& [name, status] : p.named) {
      // Needed beside the loop below it: a page that had dropped the name altogether would yield
      // no unmarked mention and pass. The loop then reports each bare mention with the text that
      // follows it, so one marked mention does not hide another.
      EXPECT_TRUE(has(p.html, name)) << p.what << ": " << name;
      for (const std::string& after : unmarked(p.html, name, status))
        ADD_FAILURE() << p.what << ": " << name << " without \"" << status << "\", before: " << after;
    }
}

// The ORREL charts draw names in SVG: the age chart's hover text and the contract bars carry the status.
TEST_F(OurPlayersTest, TheChartsNameThemWithTheirStatus) {
  const std::string orrel = _orrel(run_);
  // The whole title element is compared, so the status must be inside the hover text itself. A
  // title holds plain text, which is why the mark here is joined with a dot and not wrapped in a
  // span as on the pages.
  EXPECT_TRUE(has(orrel, std::string("<title>") + kStarter + " · injured until 2027-02-26</title>")) << orrel;
  EXPECT_TRUE(has(orrel, std::string("<title>") + kBackup + " · injured until 2027-02-09</title>"));
  // Matching the bracket before the name and the closing text tag after it finds the label drawn
  // in the chart and passes over the hover titles and the lists.
  const size_t bar = orrel.find(std::string(">") + kStarter + "</text>");
  // Has to stop the test: npos + 1 wraps round to 0, and the next check would then read the start
  // of the page as if it stood beside the bar.
  ASSERT_NE(bar, std::string::npos);
  EXPECT_TRUE(has(visible_after(orrel, bar + 1), "injured until 2027-02-26")) << visible_after(orrel, bar + 1);
}

// The set-piece takers saved in the game name ours with their status.
TEST_F(OurPlayersTest, TheTakersNameThemWithTheirStatus) {
  // The assigned captains have 11 and 8, and the better option has 14, so the block has a reason
  // to name him. One of the two assigned players is fit, which shows that his name and number stay
  // free of a mark.
  const Json assigned = {{"status", "save"},
                         {"lists",
                          {{"captains",
                            {{"label", "Captains"},
                             {"players", {{{"name", kFit}, {"player_id", 3}, {"value", 11}},
                                          {{"name", kStarter}, {"player_id", 1}, {"value", 8}}}},
                             {"better_attribute_option", {{"name", kBackup}, {"player_id", 2}, {"value", 14}}}}}}}};
  const std::string html = _assigned_takers_block(assigned, availability::Roster::read(run_));
  // The mark follows the attribute in a text of its own, never inside the list's text.
  EXPECT_TRUE(has(html, "<span>Captains</span>: Ulrich Fit 11, Declan Starter 8 <span class=\"pl-status out\">injured until "
                        "2027-02-26</span>")) << html;
  EXPECT_TRUE(has(html, "(higher attribute: Kilian Backup 14 <span class=\"pl-status out\">injured until 2027-02-09</span>)"))
      << html;
}

// On /squad an injured starter or first cover keeps his place only "when fit", and the fit player who
// takes it for the next match is named.
TEST_F(OurPlayersTest, TheSquadRolesNameWhoPlaysNow) {
  const std::string squad = render_squad(run_, {});
  // The fit man is the slot's next_match_player. For the backup, the text is checked up to "Otto"
  // in the short default window; the test after this one reads the full sentence with a wider
  // window.
  EXPECT_TRUE(has(beside(squad, kStarter), "Starter when fit plays now: Ulrich Fit")) << beside(squad, kStarter);
  EXPECT_TRUE(has(beside(squad, kBackup), "First cover when fit (Otto")) << beside(squad, kBackup);
}

// The position chips of a player's row on /squad.
std::string row_position(const std::string& html, const std::string& name) {
  // Starts from the first mention of the name and goes back to the row that holds it, so it reads
  // the cells in front of the name. The row must open with a plain "<tr>" without attributes.
  const size_t at = html.find(name);
  if (at == std::string::npos) return "<absent>";
  const size_t row = html.rfind("<tr>", at);
  // The 0 is the place to start in the cut-out text, not a length; the length stays at its
  // default. For a row whose first cell holds DR, the result is "DR".
  return row == std::string::npos ? "<absent>" : visible_after(html.substr(row, at - row), 0);
}

// An out player's stand-in on /squad is the one the absent starters' list names, at that list's place;
// without it, a cover's stand-in is the shared pick for the slot, not the next option on the chart.
TEST_F(OurPlayersTest, TheSquadReadsOneListForAnOutPlayersPlace) {
  struct Case {
    const char* what;
    bool starter_fit;
    Json absent;     // squad_report.json's absent_starters, null for none
    Json stand_in;   // the slot's shared pick, null for none
    std::string want_beside, want_position;
  } cases[] = {
      {"listed at another place", false,
       Json::array({{{"slot_number", 1}, {"position", "DR"}, {"player_id", 2}, {"name", kBackup},
                     {"stand_in", {{"player_id", 5}, {"name", "Volker Regular"}, {"source", "stand-in"},
                                   {"reason", "started 3 league matches at right-back"}}}}}),
       nullptr, "Starter when fit plays now: Volker Regular, started 3 league matches at right-back", "DR"},
      {"starter fit, shared pick", true, nullptr, Json{{"player_id", 6}, {"name", kSpare}},
       "First cover when fit (Otto Spare covers until then)", "DL"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the report, so one case's list or pick does not reach
    // the next. The injuries file is not put back in the same way: the case that shortens it has
    // to come last.
    Json report = report_;
    if (!c.absent.is_null()) report["absent_starters"] = c.absent;
    if (!c.stand_in.is_null()) report["best_xi"][0]["stand_in"] = c.stand_in;
    write("squad_report.json", report);
    if (c.starter_fit)
      write("injuries.json", {{"injuries", {{{"player_uid", 2}, {"player_name", kBackup}, {"date", "2027-02-09"}}}}});
    const std::string squad = render_squad(run_, {});
    // A wider window is needed because the first wanted text alone is 82 bytes, more than the
    // default 70, and his injury mark comes before it.
    const std::string row = visible_after(squad, squad.find(kBackup), 160);
    EXPECT_TRUE(has(row, c.want_beside)) << c.what << ": " << row;
    // Catches the words "when fit" being added to a role that already ends in them.
    EXPECT_FALSE(has(squad, "fit fit")) << c.what;
    EXPECT_EQ(row_position(squad, kBackup), c.want_position) << c.what;
  }
}

TEST_F(OurPlayersTest, CoverNamesAFitPlayerAndALoaneeIsNeverATarget) {
  // Asks for the player's verdict as data, before any page is drawn from it. The tests below use
  // the same call and change just the id or the files behind it.
  const Json starter = player(run_, "1", 3, std::nullopt);
  // His second option is injured too: the fit man who plays the slot now, never the absent one first.
  EXPECT_EQ(starter["verdict"]["replacement"], kFit);
  // One verdict on his contract: ORREL's contract action, named as such.
  EXPECT_TRUE(starter["verdict"]["advice"].get<std::string>().starts_with(
      "Let his contract run and sell before it ends, as ORREL's contract actions advise."))
      << starter["verdict"]["advice"];
  // The date comes from his row in squad_players.json, 2027-05-31, and not from the risk's
  // sentence, which speaks of 2027-06-30. The action LET_RUN in the report is what turns into "let
  // run (sell before expiry)".
  EXPECT_EQ(starter["verdict"]["notes"][0], "contract ends 2027-05-31: let run (sell before expiry), as ORREL's contract actions advise");
  const Json loanee = player(run_, "4", 3, std::nullopt);
  // He plays for another club now but is still ours, so the fields meant for judging a transfer
  // target are null. The card drawn from the same verdict must leave out their headings too, not
  // show them empty.
  EXPECT_EQ(loanee["own_player"], true);
  EXPECT_TRUE(loanee["financial_fit_label"].is_null());
  EXPECT_TRUE(loanee["transfer_realism_label"].is_null());
  EXPECT_TRUE(loanee["verdict"]["fee_line"].is_null());
  EXPECT_EQ(loanee["verdict"]["standing"], "on loan");
  const std::string card = render_player(run_, "4", std::nullopt);
  for (const char* absent : {"Estimated fee", "Chance to sign", "Out of budget"}) EXPECT_FALSE(has(card, absent)) << absent;

  // Outside the attribute-only elevens, yet he starts most matches: the card says both.
  const Json regular = player(run_, "5", 3, std::nullopt)["verdict"];
  // Volker Regular is in neither eleven of the report, which gives the standing. His 19 starts
  // against the squad's most, the 21 of Ulrich Fit, add the second note.
  EXPECT_EQ(regular["standing"], "outside the best two XIs");
  // The extra brackets keep the comma between the two strings from splitting the macro's
  // arguments. Comparing the whole array also fixes the order and rules out a third note.
  EXPECT_EQ(regular["notes"], (Json{"verdict from the best two XIs picked on attributes only",
                                    "yet a regular starter this season: 19 starts of the squad's most 21"}));

  const std::string orrel = _orrel(run_);
  EXPECT_TRUE(has(orrel, "Plays instead in the next match:")) << orrel;
  EXPECT_TRUE(has(beside(orrel, "Plays instead in the next match:"), kFit));
  // A list item that begins with a dash and a colon would be an entry whose subject came out
  // blank.
  EXPECT_FALSE(has(orrel, "<li>—:"));
  EXPECT_TRUE(has(orrel, "Whole squad"));
}

// Who steps in if a starter is sold is fit and not already in the next match's eleven: a player the plan
// starts elsewhere would leave his own place empty.
TEST_F(OurPlayersTest, CoverIsNobodyTheNextElevenAlreadyStarts) {
  // The backup is injured and the loanee is away, so the cover can be Ulrich Fit or Otto Spare, in
  // that order. With no plan it is Ulrich; with Ulrich at slot 9 it is Otto; with Ulrich already
  // at slot 4 and Otto at 9 nobody is left, and the answer is null and not a guess.
  struct Case {
    Json starters;  // the plan's eleven, slot number to name
    Json replacement;
  } cases[] = {
      {Json::object(), kFit},
      {{{"9", kFit}}, kSpare},
      {{{"4", kFit}, {"9", kSpare}}, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.starters.dump());
    write("vantor_plan.json", {{"starters", k.starters}});
    // The plan file has just changed, so tables loaded for the case before must go, or the verdict
    // could still rest on the earlier eleven.
    live::clear_player_tables();
    EXPECT_EQ(player(run_, "1", 3, std::nullopt)["verdict"]["replacement"], k.replacement);
  }
}

TEST_F(OurPlayersTest, TheSquadAnswerAndTheReportMarkThemToo) {
  const Json answer = live::squad(run_);
  // Stops the test here when the list is empty, since the next line takes its first entry by
  // reference.
  ASSERT_FALSE(answer["risks"].empty());
  const Json& left_back = answer["risks"][0];
  EXPECT_EQ(left_back["position"], "Left-back");
  EXPECT_EQ(left_back["starter"], kStarter);
  EXPECT_EQ(left_back["starter_status"], "injured until 2027-02-26");
  // The backup is the first fit man on the depth chart and not the injured second option. A fit
  // player's status is null, so a reader of the answer can tell "nothing to report" from an empty
  // text.
  EXPECT_EQ(left_back["backup"], kFit);
  EXPECT_TRUE(left_back["backup_status"].is_null());
  EXPECT_EQ(left_back["reasons"][0], "Starter injured until 2027-02-26");
  // The contract item joining the injured starter's entry makes it as urgent as that item.
  EXPECT_EQ(left_back["severity"], "CRITICAL");

  // Made from report_ alone, with no file read: the loan, the club and the injury dates all come
  // from the report's own entries. The move chain gives slot 4 as "at left-back" and names who
  // comes in before who goes out.
  const std::string md = squad::render_squad_markdown(report_);
  for (const char* line : {"- Declan Starter (injured until 2027-02-26); successors: Ulrich Fit",
                           "- Ingo Lent (on loan at Garbach Town, injured until 2027-02-04) (status: ",
                           "move chain: at left-back, Ulrich Fit in for Declan Starter (injured until 2027-02-26)"})
    EXPECT_TRUE(has(md, line)) << line << "\n" << md;

  // The succession, development and weekly reports name them as the squad report marks them.
  const availability::Roster marks = squad::report_roster(report_);
  // The incumbent has no id here, so his mark is found by name, while the contract action for the
  // loanee carries both. The raw codes READY and CONTRACT_WARNING must come out as words.
  const std::string succession = squad::render_succession(
      {{"status", "measured"},
       {"slots", {{{"slot", "DL"}, {"incumbent", kStarter}, {"successor_readiness", "READY"}}}},
       {"contract_actions", {{{"name", kLoanee}, {"player_id", 4}, {"action", "CONTRACT_WARNING"}, {"wage", 1000}}}}},
      marks);
  const std::string development = squad::render_development(
      {{"players", {{{"name", kBackup}, {"player_id", 2}}}},
       {"playing_time_by_age", {{{"name", kLoanee}, {"player_id", 4}, {"age_band", "U23"}}}}},
      marks);
  // A copy, so that changing the renewal's action leaves report_ as it was. When an action is
  // already in brackets after the name, the status joins it there after a semicolon and no second
  // pair of brackets is opened.
  Json weekly = report_;
  weekly["renewals_due"] = {{{"player_id", 1}, {"name", kStarter}, {"action", "RENEW_NOW"}}};
  const std::string weekly_md = squad::render_weekly(weekly);
  for (const auto& [what, text, line] :
       {std::tuple{"succession", succession, "- DL: Declan Starter (injured until 2027-02-26) — successor readiness: ready"},
        std::tuple{"succession", succession, "- Contract: Ingo Lent (on loan at Garbach Town, injured until 2027-02-04): contract ends soon"},
        std::tuple{"development", development, "## Kilian Backup (injured until 2027-02-09)"},
        std::tuple{"development", development, "- Ingo Lent (on loan at Garbach Town, injured until 2027-02-04): age band U23"},
        std::tuple{"weekly", weekly_md, "Renewal due: Declan Starter (renew now; injured until 2027-02-26)."}})
    EXPECT_TRUE(has(text, line)) << what << ": " << line << "\n" << text;
}

// The season's findings, the squad scan, the instruction checks, the left-out line and the opponent
// answer name them as the roster does: a loanee injured at his loan club is both.
TEST_F(OurPlayersTest, TheFindingsScanAndMatchTextsMarkThemToo) {
  const availability::Roster roster = availability::Roster::read(run_);
  // The two kinds of findings name people differently: the table row has an id, the summaries a
  // name only. The backup's class leads to a line of his own, and the loanee's WORKING class puts
  // him in the shared "Working in role" line.
  const std::string findings = diagnosis::render_vantor_findings(
      {{"role_slot_join", {{"players", {{{"player_id", 1}, {"player", kStarter}, {"modal_slot", 4}, {"starts", 9}}}}}},
       {"role_execution_summary",
        {{{"player", kBackup}, {"classes", {"MONITOR"}}, {"ladder", "NO CHANGE"}, {"reason", "between the bands"}},
         {{"player", kLoanee}, {"classes", {"WORKING"}}, {"ladder", "NO CHANGE"}}}}},
      roster);
  // The id is text here, "4", and must still find the player whom the files list under the number
  // 4.
  const std::string scan = squad::render_scan_markdown(
      {{"changes", {{{"player_id", "4"}, {"name", kLoanee}, {"items", {{{"field", "age"}}}}}}}}, roster);
  const Json tactic = {{"tactic", "Main"},
                       {"player_instructions",
                        {{{"position", {"DL"}},
                          {"players",
                           {{{"player_id", 1},
                             {"player", kStarter},
                             {"checks", {{{"instruction", "Cross More"}, {"result", "VISIBLE"}, {"metric", "crosses"}, {"percentile", 88}}}}}}}}}}};
  // Unlike the other texts this one is HTML, yet it carries the status in brackets as the Markdown
  // does, with no span around it.
  const std::string instructions = _declaration_box(tactic, diagnosis::options(), true, roster);
  // The plan has to be written before live::opponent() is asked, as it names the opponent the
  // answer is about.
  write("match_plan.json", {{"opponent_name", "Them"}});
  const Json answer = live::opponent(run_);
  // The two injured men and the loanee make three; the fit players are not listed. It has to stop
  // the test on another count, because reading index 2 of a shorter constant array is undefined in
  // this JSON library.
  ASSERT_EQ(answer["our_absences"].size(), 3u) << answer["our_absences"];
  const Json& lent = answer["our_absences"][2];
  // The dumped entry is compared as text, so the order of its keys counts: player, back,
  // player_status, which is not alphabetical. In Turkish the loan and the injury are each put into
  // words of that language, while the club's name stays. The left-out line takes its date from the
  // next fixture.
  for (const auto& [what, text, line] : {
           std::tuple{"findings", findings, "| Declan Starter (injured until 2027-02-26) | 4 | 9 / 0 |"},
           std::tuple{"findings", findings, "- Kilian Backup (injured until 2027-02-09): monitor -> no change"},
           std::tuple{"findings", findings,
                      "- Working in role (no change): Ingo Lent (on loan at Garbach Town, injured until 2027-02-04)."},
           std::tuple{"scan", scan, "- Ingo Lent (on loan at Garbach Town, injured until 2027-02-04): age"},
           std::tuple{"instructions", instructions, "<td>Declan Starter (injured until 2027-02-26): Cross More Visible"},
           std::tuple{"left out", roster.line(),
                      "Left out for the match on 2027-01-17: Declan Starter (injured until 2027-02-26), Kilian Backup "
                      "(injured until 2027-02-09), Ingo Lent (on loan at Garbach Town, injured until 2027-02-04)."},
           std::tuple{"opponent answer", lent.dump(),
                      R"({"player":"Ingo Lent","back":"2027-02-04","player_status":"on loan at Garbach Town, injured until 2027-02-04"})"},
           std::tuple{"opponent answer in Turkish", live::turkish(answer)["our_absences"][2].dump(),
                      "\"player_status\":\"Garbach Town takımında kiralık, 2027-02-04 tarihine kadar sakat\""}})
    EXPECT_TRUE(has(text, line)) << what << ": " << line << "\n" << text;
  EXPECT_EQ(availability::to_json(roster)["line"], roster.line());
}

// One definition per count: /squad and ORREL count the same first team, and the critical tile counts
// positions as it says.
// A sentence naming him is put into the page's language whole; the mark then stands beside his name.
TEST_F(OurPlayersTest, ASentenceThatNamesHimIsTranslatedWhole) {
  const availability::Roster roster = availability::Roster::read(run_);
  // The same mark is expected in the English and the Turkish cases: this function translates the
  // sentence around the name and takes the status as the roster gives it.
  const std::string mark = " <span class=\"pl-status out\">injured until 2027-02-26</span>";
  struct Case {
    const char* language;
    const char* sentence;
    std::string want;
  } cases[] = {
      {"en-GB", "for Declan Starter · contract 5m",
       "<span>for </span>Declan Starter" + mark + "<span> · contract 5m</span>"},
      {"tr", "for Declan Starter · contract 5m", "Declan Starter" + mark + "<span> için · sözleşme 5 ay</span>"},
      {"tr", "for Declan Starter · some words no table knows",
       "<span>for </span>Declan Starter" + mark + "<span> · some words no table knows</span>"},
      {"tr", "a sentence without the name", "a sentence without the name"},
  };
  // The settings file is rewritten for each case, and the language is taken from it on the call
  // that follows. A Turkish sentence may move the name to the front, so the parts around it are
  // wrapped only after translation. A phrase no table knows leaves the whole sentence in English,
  // not half of it, and a sentence without the name comes back with no span.
  for (const auto& c : cases) {
    write_text(scratch_ / "ui_settings.json", Json{{"language", c.language}, {"mode", "realism"}}.dump());
    EXPECT_EQ(_player_sentence(c.sentence, roster, "", kStarter, false), c.want) << c.language << ": " << c.sentence;
  }
}

TEST_F(OurPlayersTest, CountsAgreeAcrossPages) {
  struct Case {
    const char* what;
    Json players;
    Json risks;
    std::string first_team, youth, critical;
  };
  // The slot is passed as JSON so that a case can leave it null. Ages run from 21 upwards with the
  // id and play no part: a man of 23 in team slot 1 counts as youth, one of 21 in slot 0 as first
  // team.
  auto p = [](int id, Json slot, bool loaned) {
    std::string name = "P";
    name += std::to_string(id);
    return Json{{"player_id", id}, {"name", name}, {"club_uid", 7}, {"team_slot", slot},
                {"loaned_out", loaned}, {"age", 20 + id}};
  };
  auto critical = [](const char* slot, const char* what) {
    return Json{{"what", what}, {"severity", "CRITICAL"}, {"evidence", {{{"slot", slot}}}}};
  };
  // In the first case four players give 2 and 1, as the one on loan is in neither count. In the
  // third, three critical items lie at two positions, DR twice and GK once, so the tile shows 2.
  const Case cases[] = {
      {"youth and loans apart", {p(1, 0, false), p(2, 0, false), p(3, 1, false), p(4, 0, true)}, Json::array(), "2", "1", "0"},
      {"no team slot counts as first team", {p(1, nullptr, false), p(2, 2, false)}, Json::array(), "1", "1", "0"},
      {"two critical items at one position count once",
       {p(1, 0, false)},
       {critical("DR", "THIN"), critical("DR", "E-07_SINGLE_PLAYER_DEPENDENCY"), critical("GK", "E-08_CONTRACT_CLIFF")},
       "1", "0", "2"},
  };
  // Both files are replaced in each case and both pages are drawn from the same pair, so a count
  // that differs comes from the page and not from the data.
  for (const auto& c : cases) {
    write("squad_players.json", {{"managed_club_uid", 7}, {"players", c.players}});
    write("squad_risks.json", {{"risks", c.risks}});
    const std::string squad = render_squad(run_, {});
    EXPECT_TRUE(has(squad, "<small>First-team players</small><b>" + c.first_team + "</b>")) << c.what;
    EXPECT_TRUE(has(squad, "<small>Youth and reserves</small><b>" + c.youth + "</b>")) << c.what;
    const std::string orrel = _orrel(run_);
    EXPECT_TRUE(has(orrel, c.first_team + " first-team players (loans out apart)")) << c.what;
    EXPECT_TRUE(has(beside(orrel, "Critical risks"), c.critical)) << c.what << ": " << beside(orrel, "Critical risks");
  }
}

// The thin-cover line gives one judgement, says which analysis made it and carries no score of its own
// beside the depth chart's, next to the backup's status.
TEST_F(OurPlayersTest, ThinCoverSaysWhichAnalysisJudgedIt) {
  // The scores are in the input on purpose, so that the test can show they are not printed.
  const Json risks = {{{"what", "THIN"},
                       {"evidence",
                        {{{"slot", "DR"}, {"starter", kFit}, {"starter_score", 85.0}, {"backup", kBackup},
                          {"backup_score", 48.333333}}}}}};
  const auto lines = _weekly_risk_lines(risks, availability::Roster::read(run_));
  ASSERT_EQ(lines.size(), 1u);
  // The mark stands after the span that holds the sentence, not inside it, so the sentence can be
  // translated without the status being part of it.
  EXPECT_TRUE(has(lines[0], "best backup Kilian Backup</span> <span class=\"pl-status out\">injured until 2027-02-09</span>"))
      << lines[0];
  EXPECT_TRUE(has(lines[0], "ORREL&#x27;s weekly risk check judges fit to this slot; the depth chart&#x27;s bars rate the role"))
      << lines[0];
  // 48.33 also catches the long 48.333333, as it is its beginning.
  for (const char* score : {"48.33", "85"}) EXPECT_FALSE(has(lines[0], score)) << lines[0];
}

// The decisions: ORREL's count, the lines under it, the weekly Markdown and the Office's pointer agree,
// the stand-in for an absent starter among them; the critical positions are counted as the tile counts
// them, and those beyond the card's lines are said to be in the weekly report.
TEST_F(OurPlayersTest, DecisionAndRiskCountsAgree) {
  struct Case {
    const char* what;
    bool absent_starter;
    size_t critical_positions;
    std::string decisions, critical_heading;
    bool more;
  };
  const std::vector<Case> cases{
      {"no absent starter, two critical positions", false, 2, "8", "CRITICAL (2)", false},
      {"an absent starter, six critical positions", true, 6, "9", "CRITICAL (6)", true},
  };
  // Six different positions, so the first n of them make n critical positions with none counted
  // twice. A case cannot ask for more than six.
  const char* slots[] = {"GK", "DR", "DC", "DL", "AMR", "AML"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json weekly = report_;
    weekly["squad_health"] = {{"value", 90.5}};
    weekly["previous_health"] = 92;
    weekly["search_requests_sent"] = 1;
    weekly["loan_recalls"] = {{{"player_id", 4}, {"name", kLoanee}, {"advice", {"RECALL"}}}};
    weekly["renewals_due"] = {{{"player_id", 1}, {"name", kStarter}, {"action", "RENEW_NOW"}},
                              {{"player_id", 3}, {"name", kFit}, {"action", "LET_RUN"}}};
    weekly["personnel_check_answers"] = {{{"id", "a"}, {"answer", "X"}}, {{"id", "b"}, {"answer", "Y"}},
                                         {{"id", "c"}, {"answer", "Z"}}, {{"id", "d"}, {"answer", "W"}}};
    weekly["absent_starters"] = Json::array();
    if (c.absent_starter)
      weekly["absent_starters"].push_back({{"position", "DL"}, {"player_id", 1}, {"name", kStarter},
                                           {"stand_in", {{"player_id", 3}, {"name", kFit}, {"reason", "started 5 league matches at left-back"}}}});
    Json risks = Json::array();
    for (size_t i = 0; i < c.critical_positions; ++i)
      risks.push_back({{"what", "E-08_CONTRACT_CLIFF"}, {"severity", "CRITICAL"}, {"why", "Starter contract expires."},
                       {"evidence", {{{"slot", slots[i]}}}}});
    weekly["risks"] = risks;
    // The weekly report is stored under a "report" key, while render_weekly() takes the inner
    // document. The same risks go into both files, so that the pages and the Markdown count from
    // equal input.
    write("squad_weekly.json", {{"report", weekly}});
    write("squad_risks.json", {{"risks", risks}});
    const std::string md = squad::render_weekly(weekly);
    // The section runs to the next heading of the same level. If it is the last one, `to` is npos
    // and each line after the heading counts.
    const size_t from = md.find("## DECISIONS REQUIRED"), to = md.find("\n## ", from + 1);
    size_t listed = 0;
    // Counts the lines that start with a dash inside the section. Without the heading `from` is
    // npos, nothing is found and the count stays 0, which fails the check below.
    for (size_t at = md.find("\n- ", from); at != std::string::npos && at < to; at = md.find("\n- ", at + 1)) ++listed;
    EXPECT_EQ(std::to_string(listed), c.decisions) << md;
    EXPECT_EQ(squad::weekly_decision_count(weekly), listed);
    const std::string orrel = _orrel(run_);
    EXPECT_TRUE(has(orrel, "DECISIONS REQUIRED (" + c.decisions + ")"));
    EXPECT_TRUE(has(render_office(run_), "lists its " + c.decisions + " decisions one by one"));
    EXPECT_TRUE(has(beside(orrel, "Critical risks"), std::to_string(c.critical_positions)));
    EXPECT_TRUE(has(orrel, c.critical_heading)) << orrel;
    // With six positions the card lists four and says that 2 more are in the report. Comparing
    // with `more` also makes sure that two positions bring no such line.
    EXPECT_EQ(has(orrel, "and 2 more in the weekly report"), c.more);
  }
}

}  // namespace
}  // namespace fmk::ui
