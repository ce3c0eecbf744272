/*
 * Checks the live API from the outside and from the inside. Tests on the LiveApiTest fixture write
 * analysis files into a scratch run directory, call handle() through api() and compare the status
 * code and the JSON answer. The other tests call the helpers behind those answers directly: the
 * player index and table, name folding, plain wording, code cleaning and the Turkish pass. Files
 * have to be in place before the call whose answer depends on them, and the answer's language
 * comes from a settings file that an environment variable points to. Several tests rewrite a file
 * between two calls and expect the second answer to follow it.
 */
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/live_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/live_player.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// The API as the server calls it: (status, answer after both passes).
std::pair<int, Json> api(const fs::path& run_dir, const std::string& path, const QueryMap& query = {}) {
  // An empty result means the path does not belong to the API. That is recorded as a failure
  // without stopping the test, and status 0 with a null answer stands in, so the comparisons that
  // follow fail too instead of reading an empty optional.
  auto answer = handle(path, query, run_dir);
  EXPECT_TRUE(answer.has_value()) << path;
  return answer.value_or(std::make_pair(0, Json()));
}

// Gives each test its own empty run directory and settings file, so a test starts as if no
// analysis had been run until it writes one.
class LiveApiTest : public ::testing::Test {
 protected:
  // The run directory must exist before write() puts files in it. The language is set here so that
  // English expectations hold whatever the machine's own settings are.
  void SetUp() override {
    fs::create_directories(run_);
    set_language("en-GB");
  }
  // Replaces the whole settings file. It may be called in the middle of a test, and the next call
  // to handle() is expected to answer in the new language.
  void set_language(const std::string& language) {
    write_text(settings_, Json{{"language", language}, {"mode", "analytical"}}.dump());
  }
  void write(const std::string& name, const Json& doc) { write_json_file(run_ / name, doc); }
  // The game date matters most here: absences are judged against 2027-01-14, not against today's
  // date, so the expectations do not age.
  static Json context() {
    return Json{{"managed_club_name", "Ours"},
                {"game_date", "2027-01-14"},
                {"managed_club_reputation", 5000},
                {"transfer_budget", 5000000},
                {"transfer_budget_eur", 5000000},
                {"wage_budget_remaining_eur", 50000}};
  }
  // Declaration order matters: run_ and settings_ are built from scratch_, and settings_env_ from
  // settings_. Destruction runs the other way, so the environment variable is put back before the
  // scratch directory goes.
  ScratchInstall scratch_;
  fs::path run_ = scratch_ / "run";
  fs::path settings_ = scratch_ / "ui_settings.json";
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", settings_.string()};
};

// ---- Dispatch ------------------------------------------------------------------------------------

TEST_F(LiveApiTest, DispatchAnswersErrorsInsideTheApi) {
  // Paths outside the API give no answer at all, which leaves them to the caller. The second case
  // shows that the prefix counts with its slash: "/apix" is not ours, while "/api/" below is, and
  // gets a 404.
  EXPECT_FALSE(handle("/status", {}, run_).has_value());
  EXPECT_FALSE(handle("/apix", {}, run_).has_value());
  // A blank id counts as missing, and so does a title with no colon or with nothing before it.
  // Paths must match exactly: a trailing slash or an extra letter gives 404, even when the query
  // is valid.
  const struct {
    const char* path;
    QueryMap query;
    int code;
    const char* error;
  } cases[] = {
      {"/api/player", {}, 400, "id, name or title is required"},
      {"/api/player", {{"id", {"   "}}}, 400, "id, name or title is required"},
      {"/api/player", {{"title", {"No colon here"}}}, 400, "id, name or title is required"},
      {"/api/player", {{"title", {" : Profile"}}}, 400, "id, name or title is required"},
      {"/api/staff", {{"title", {"Staff page"}}}, 400, "name or title is required"},
      {"/api/status/", {}, 404, "unknown API path"},
      {"/api/players", {{"id", {"1"}}}, 404, "unknown API path"},
      {"/api/", {}, 404, "unknown API path"},
  };
  for (const auto& c : cases) {
    const auto [code, answer] = api(run_, c.path, c.query);
    EXPECT_EQ(code, c.code) << c.path;
    // The whole object is compared, so an error answer holds its text and the language and nothing
    // else.
    EXPECT_EQ(answer, (Json{{"error", c.error}, {"lang", "en"}})) << c.path;
  }
  // The last value counts; a name through the title; an unknown id is an answer, not an error.
  auto [code, answer] = api(run_, "/api/player", {{"id", {"1", " 77 "}}});
  EXPECT_EQ(code, 200);
  // The id arrives as " 77 " and comes back trimmed.
  EXPECT_EQ(answer["player_id"], "77");
  EXPECT_EQ(answer["reason"], "this player is not in the last analysis of your save");
  std::tie(code, answer) = api(run_, "/api/player", {{"title", {"Ada: Lovelace: Overview"}}});
  EXPECT_EQ(code, 200);
  // The title is cut at its last colon, so a name keeps a colon of its own.
  EXPECT_EQ(answer["name"], "Ada: Lovelace");
  EXPECT_EQ(answer["status"], "unavailable");
}

TEST_F(LiveApiTest, FailuresOfAnAnswerBecome500WithTheirKind) {
  // A player row exists but the role search configuration is not installed.
  write_csv(run_ / "imported.csv", std::vector<Json>{Json{{"player_id", "1"}, {"name", "A"}, {"position", "ST"}}});
  ::testing::internal::CaptureStderr();
  auto [code, answer] = api(run_, "/api/player", {{"id", {"1"}}});
  // Ends the capture before the assertions. A failing ASSERT leaves the test at once and would
  // otherwise leave stderr captured for the tests after it.
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 500);
  // Must be fatal: turning a non-string value into std::string on the next line would throw.
  ASSERT_TRUE(answer["error"].is_string());
  const std::string error = answer["error"];
  // Which kind appears depends on which missing piece is met first, so three are accepted. rfind
  // with position 0 matches at the very start of the text only.
  EXPECT_TRUE(error.rfind("FileNotFoundError: ", 0) == 0 || error.rfind("OSError: ", 0) == 0 ||
              error.rfind("KeyError: ", 0) == 0)
      << error;
  // The problem in words; the machine's paths and the failure's own message only on the console.
  EXPECT_EQ(error.find('/'), std::string::npos) << error;
  EXPECT_NE(error.find("a file this answer needs"), std::string::npos) << error;
  EXPECT_NE(console.find("[ui] /api/player failed: "), std::string::npos) << console;
  // The error and one more key, so no further detail can slip out under another name.
  EXPECT_EQ(answer.size(), 2u);
  // No staff data: an answer, not an error.
  std::tie(code, answer) = api(run_, "/api/staff", {{"name", {"Someone"}}});
  EXPECT_EQ(code, 200);
  EXPECT_EQ(answer["status"], "unavailable");
  EXPECT_EQ(answer["reason"], "no staff data in the last analysis");
  EXPECT_EQ(answer["name"], "Someone");
}

// A card reads the rows it wants from the index; thousands of them (more text than is parsed at
// once, with quoted line breaks and a last record without its line end) are those of the whole parse.
TEST(LivePlayerIndex, RowsAreThoseOfTheWholeParse) {
  fmk::testing::ScratchDir dir;
  std::string text = "player_id,name,note,position\r\n";
  // Makes the text long: 2571 of the 3000 rows carry this note, which is over 770,000 characters
  // before the other cells are counted.
  const std::string filler(300, 'n');
  // Row 0 gets the quoted two-line note and an empty position, row 1 the filler and "DM". Row 2999
  // has no line end after it. The three patterns have different periods, so their combinations
  // fall at many places in the text.
  for (int i = 0; i < 3000; ++i)
    text += std::to_string(i) + ",\"P " + std::to_string(i) + "\"," + (i % 7 ? filler : "\"two\r\nlines\"") + "," +
            (i % 3 ? "DM" : "") + (i + 1 < 3000 ? "\r\n" : "");
  write_text(dir / "rows.csv", text);
  // Cleared first so that nothing kept from an earlier test can answer for the file just written,
  // and again at the end because the scratch directory is about to go.
  live::clear_player_tables();
  const auto index = live::player_index(dir.path(), "rows.csv", {"player_id"});
  // The reference result. Cells are read as text because rows are compared as JSON, where "5" and
  // 5 are different values.
  const CompactTable whole = parse_csv(text, CsvCells::TextAlways);
  std::vector<size_t> every(whole.size()), odd;
  for (size_t r = 0; r < every.size(); ++r) {
    every[r] = r;
    if (r % 2) odd.push_back(r);
  }
  // An empty column set asks for all columns. Asking for no row is valid too, and still gives a
  // table with the wanted column.
  const struct {
    const char* name;
    std::vector<size_t> wanted;
    std::set<std::string> columns;
  } cases[] = {{"every row", every, {}}, {"every other row, two columns", odd, {"player_id", "position"}},
               {"no row", {}, {"name"}}, {"the last row", {whole.size() - 1}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactTable got = index->rows(c.wanted, c.columns);
    // Fatal, because the loop below reads got by the positions of the wanted list. Rows come back
    // in the order they were asked for.
    ASSERT_EQ(got.size(), c.wanted.size());
    EXPECT_EQ(got.columns().size(), c.columns.empty() ? whole.ncols() : c.columns.size());
    for (size_t i = 0; i < c.wanted.size(); ++i) {
      // The expected row is the full row less the columns not asked for. The loop runs over the
      // table's column list, not over want, so erasing does not disturb it.
      Json want = whole.row_json(c.wanted[i]);
      if (!c.columns.empty())
        for (const std::string& column : whole.columns())
          if (!c.columns.count(column)) want.erase(column);
      EXPECT_EQ(got.row_json(i), want) << c.wanted[i];
    }
  }
  live::clear_player_tables();
}

// A big table's ids and names are read in two halves side by side: each row keeps its own id and
// folded name, and an id met in both halves keeps its first row, wherever the halves meet.
TEST(LivePlayerTable, BigTableHalvesKeepEveryRowAndFirstIds) {
  const size_t rows = 60001;  // past the size read in halves, odd so the halves differ
  CompactTable table({"player_id", "name"});
  for (size_t r = 0; r < rows; ++r) {
    // Every tenth row repeats the id of a row half the table earlier.
    const size_t id = r >= rows / 2 && r % 10 == 0 ? r - rows / 2 : r;
    // Padding, an accent and capitals make the fold do real work, and the row number in the name
    // shows up a row that received another row's name.
    table.append_json_row(Json{{"player_id", std::to_string(id)}, {"name", "  \u00c9mile NAME" + std::to_string(r) + " "}});
  }
  // The table is moved in and must not be read afterwards. What the checks need is in t.
  const auto t = live::player_table_of(std::move(table));
  ASSERT_EQ(t->ids.size(), rows);
  ASSERT_EQ(t->folded_names.size(), rows);
  // The rows sit at the edges: the first and last of the table, both sides of the middle, and two
  // repeated ids whose first row lies in the other half.
  const struct {
    size_t row;
    size_t first;  // the first row of its id
  } cases[] = {{0, 0}, {rows / 2 - 1, rows / 2 - 1}, {rows / 2, 0}, {rows / 2 + 1, rows / 2 + 1},
               {rows / 2 + 10, 10}, {rows - 1, rows - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(t->first_row(t->ids[c.row]), c.first);
    EXPECT_EQ(t->folded_names[c.row], live::fold_name("\u00c9mile NAME" + std::to_string(c.row)));
  }
  // Spelled out by hand, so the check does not rest on fold_name agreeing with itself.
  EXPECT_EQ(t->folded_names[rows - 1], "emile name" + std::to_string(rows - 1));
  // An unknown id gives an empty result, which must stay distinct from row 0, a valid answer in
  // the first case above.
  EXPECT_FALSE(t->first_row("no such id"));
}

// A name folds as its whole text does (decomposed, marks dropped, case-folded, trimmed), whatever
// character it holds and whatever mark comes before or after it.
TEST(LiveApiHelpers, FoldingMatchesTheWholeTextFold) {
  // The slow, plain definition of the fold, used as the reference. live::fold_name may take
  // shortcuts as long as it gives the same text.
  auto whole = [](const std::string& s) { return strip(casefold(fold_marks(s))); };
  // The empty entry tests the character alone. The others are mostly combining marks from several
  // scripts, and the last is a capital letter whose case fold is two letters long.
  const std::vector<std::string> marks{"", "\u0301", "\u0308", "\u0327", "\u0345", "\u05B0", "\u0651", "\u0670",
                                       "\u07EB", "\u0903", "\u1E9E"};
  // These are exactly the code points that take two bytes in UTF-8.
  for (char32_t cp = 0x80; cp < 0x800; ++cp) {
    const std::string c = to_utf8(std::u32string(1, cp));
    // The mark is placed between letters, at the start, between two copies of the character, and
    // after U+0130, which itself decomposes into a letter and a mark. The assertion is fatal, so
    // one broken rule does not print thousands of failures.
    for (const std::string& m : marks)
      for (const std::string& name : {" E" + c + m + "z ", m + c, c + m + c, "\u0130" + m + c})
        ASSERT_EQ(live::fold_name(name), whole(name)) << "U+" << std::hex << static_cast<uint32_t>(cp) << " " << name;
  }
  // Names of other scripts and broken text take the whole fold.
  for (const std::string name : {"\u00c7a\u011flar S\u00f6y\u00fcnc\u00fc", "Stra\u00dfe \u0149", "\u1100\u1161 Kim",
                                 "Ana \xC3", "\xC0\x80 Bad", "  \u00A0\u00C9mile\u2003"})
    EXPECT_EQ(live::fold_name(name), whole(name)) << name;
}

TEST(LiveApiHelpers, TitleNamesMoneyAndPlainWording) {
  // The name is what stands before the last colon, trimmed: "  A: B: Contract " gives "A: B".
  // Without a colon, or with nothing before it, there is no name, which is not the same as an
  // empty one.
  const struct {
    const char* title;
    std::optional<std::string> name;
  } titles[] = {{"Erling Falk: Overview", "Erling Falk"},
                {"  A: B: Contract ", "A: B"},
                {"", std::nullopt},
                {"No colon", std::nullopt},
                {"  : Overview", std::nullopt}};
  for (const auto& c : titles) EXPECT_EQ(live::title_name(c.title), c.name) << c.title;

  // 999999 must not read "€1000K": an amount that rounds up to a million moves to the next unit.
  // Trailing zeros are dropped. Text and booleans give null, so true is not taken for 1.
  const struct {
    Json amount;
    Json text;
  } money[] = {{999999, "€1M"}, {1000000, "€1M"}, {2450000.0, "€2.45M"}, {0, "€0"}, {283000, "€283K"},
               {nullptr, nullptr}, {"1000", nullptr},  {true, nullptr}};
  for (const auto& c : money) EXPECT_EQ(live::_money_text(c.amount), c.text) << c.amount;

  // A slot with a position code in brackets becomes the position's name, and a slot number alone
  // becomes "another position". "Slot 3 DR" has no brackets and stays as it is. Values that are
  // not text pass through unchanged.
  const struct {
    Json text;
    Json plain;
  } plain[] = {{"Slot 3 (DR) stays deeper", "Right-back stays deeper"},
               {"Push up (moves from slot 7)", "Push up (moves from another position)"},
               {"Striker moves from AMC to the box", "Striker moves from attacking midfield to the box"},
               {"Slot 3 DR", "Slot 3 DR"},
               {"Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back",
                "Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing Full-Back"},
               {42, 42}};
  for (const auto& c : plain) EXPECT_EQ(live::_plain(c.text), c.plain) << c.text;
}

TEST(LiveApiHelpers, ThreatWording) {
  // Percentiles are rounded to whole numbers with their ordinal ending: 80.4 gives 80th, 97.5
  // gives 98th. "of the league" is said once, in the first part that is kept, so it moves to shots
  // when dribbles falls out. A part without a percentile stays, and 50.5 is dropped with those at
  // the median.
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"crosses 80.4th league percentile; aerials_won 97.5th league percentile",
       "crosses (80th percentile of the league), aerials won (98th percentile)"},
      {"through_balls 99.6th league percentile (n=18)", "through balls (100th percentile of the league)"},
      {"set_pieces;  ; shots 50.5th league percentile", "set pieces"},
      // Below or at the median they are weaknesses, never a danger.
      {"dribbles 8th league percentile; shots 81st league percentile", "shots (81st percentile of the league)"},
      {"dribbles 50th league percentile", ""},
      {"none above the league median", ""},
      {"", ""},
      {" ; ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_plain_threat(c.text), c.plain) << c.text;
}

// ---- Passes --------------------------------------------------------------------------------------

TEST(LiveApiPasses, CleaningRewritesCodesOutsideCodeKeys) {
  // A text that is one lower-case code gets a capital, but the same code inside a sentence does
  // not. Labels such as DC_1 and U21_LIST stay. "career_2.fm" shows what happens to a file name
  // here, which is why clean() has to pass over the keys that hold save names.
  const struct {
    const char* text;
    const char* clean;
  } cases[] = {
      {"E-07_SINGLE_PLAYER_DEPENDENCY", "single player dependency"},
      {"NOT_EVALUABLE", "not evaluable"},
      {"budget_used_up", "Budget used up"},
      {"the budget_used_up case", "the budget used up case"},
      {"risk E-09_AGEING at DC_1", "risk ageing at DC_1"},
      {"TOP_15 leagues, U21_LIST", "top 15 leagues, U21_LIST"},
      {"career_2.fm", "Career 2.fm"},
      {"no underscore here", "no underscore here"},
  };
  for (const auto& c : cases) EXPECT_EQ(live::clean_text(c.text), c.clean) << c.text;
  // The same values are placed under code keys and ordinary keys, because clean() decides by the
  // key: "E-07_X" must survive under severity and become "x" under note, even inside a list.
  const Json answer = {{"status", "NOT_EVALUABLE"},
                       {"class", {"WOULD_START", "NOT_EVALUABLE"}},
                       {"reasons", {"budget_used_up", {{"severity", "E-07_X"}, {"note", "E-07_X"}}}},
                       {"refresh", {{"save", "career_2.fm"}, {"following", "league_1.fm"}, {"state", "in_progress"}}},
                       {"count", 3}};
  const Json cleaned = live::clean(answer);
  EXPECT_EQ(cleaned["status"], "NOT_EVALUABLE");
  // The exemption covers a list under a code key, not just a single text.
  EXPECT_EQ(cleaned["class"], answer["class"]);
  EXPECT_EQ(cleaned["reasons"][0], "Budget used up");
  EXPECT_EQ(cleaned["reasons"][1], (Json{{"severity", "E-07_X"}, {"note", "x"}}));
  EXPECT_EQ(cleaned["refresh"]["save"], "career_2.fm");
  EXPECT_EQ(cleaned["refresh"]["following"], "league_1.fm");
  EXPECT_EQ(cleaned["refresh"]["state"], "In progress");
  EXPECT_EQ(cleaned["count"], 3);
}

TEST(LiveApiPasses, TurkishKeepsNamesAndMapsFormLetters) {
  // Holds names, file names and blank text next to real phrases. "Ali Demir" appears both in a
  // list and in a nested object, so the pass must respect names at either depth.
  const Json answer = {{"opponent", "Thalhausen Olympic"},
                       {"form", "WDLWW"},
                       {"save", "league.fm"},
                       {"following", "league.fm"},
                       {"style", "Striker"},
                       {"players", {"Ali Demir"}},
                       {"blank", "  "},
                       {"suggestions", {{{"setting", "Higher defensive line"}, {"player", "Ali Demir"}}}}};
  const Json tr = live::turkish(answer);
  // Letter by letter, W becomes G, D becomes B and L becomes M, the initials of the Turkish words
  // for win, draw and loss.
  EXPECT_EQ(tr["form"], "GBMGG");
  for (const char* key : {"opponent", "save", "following", "players", "blank"}) EXPECT_EQ(tr[key], answer[key]) << key;
  // The expected text is taken from the phrase table, so a reworded translation does not break
  // this test.
  EXPECT_EQ(tr["style"], i18n::translate_phrase("Striker"));
  EXPECT_EQ(tr["suggestions"][0]["setting"], i18n::translate_phrase("Higher defensive line"));
  EXPECT_EQ(tr["suggestions"][0]["player"], "Ali Demir");
}

// ---- Answers from run-directory files ------------------------------------------------------------

Json match_plan() {
  // A plan with flaws on purpose: entries that are not maps, an empty profile, a setting already
  // made and an item with no setting. The top-level items must lose to those of the briefing.
  return Json{
      {"opponent_name", "Thalhausen Olympic"},
      {"fixture", {{"date", "2027-01-18"}, {"home_club_short_name", "Isenfeld"}}},
      {"opponent_card",
       {{"axes", {{"possession", {{"profile", "low_possession"}}}, {"ball_winning_intensity", {{"profile", ""}}}}}}},
      {"last_results",
       {{{"result", "W"}}, "bad", {{"result", "D"}}, {{"result", "L"}}, {{"result", "W"}}, {{"result", "W"}},
        {{"result", "L"}}}},
      {"league_position", {{"value", 4.0}}},
      {"match_plan", {{"opponent_main_threat", "crosses 80.4th league percentile; aerials_won 97.5th league percentile"}}},
      {"items", {{{"fm_setting", "ignored, the briefing has items"}}}},
      {"briefing",
       {{"items",
         {{{"fm_setting", "Slot 2 (DR) stays back"}, {"why", "their left winger"}},
          {{"fm_setting", "Already done"}, {"already_set", true}, {"why", "x"}},
          {{"summary", "no setting"}},
          {{"fm_setting", "Press higher"}, {"reason", "slow centre-backs"}},
          {{"fm_setting", "A"}}, {{"fm_setting", "B"}}, {{"fm_setting", "C"}}, {{"fm_setting", "D"}}}},
        {"opposition_instructions",
         {{{"player", "Max Kern"}, {"instruction", "Show onto weaker foot"}, {"why", "cuts inside"}},
          "not a map"}},
        {"set_piece_plan",
         {{"categories",
           {{"corner_kicks", {{"players", {{{"name", "A"}}, "x", {{"name", "B"}}, {{"name", "C"}}, {{"name", "D"}}}}}},
            {"penalties", {{"fm_category", "Penalty Taker"}, {"players", {{{"name", "E"}}}}}},
            {"odd", "not a map"}}}}}}}};
}

TEST_F(LiveApiTest, OpponentAndSetPiecesFromTheSavedPlan) {
  // Asked before any file is written: a missing plan is reported in the answer, with a reason of
  // its own for each page.
  auto [code, answer] = api(run_, "/api/opponent");
  EXPECT_EQ(answer["status"], "unavailable");
  EXPECT_EQ(answer["reason"], "no match plan in the last analysis");
  std::tie(code, answer) = api(run_, "/api/setpieces");
  EXPECT_EQ(answer["reason"], "no set-piece plan in the last analysis");

  write("save_context.json", context());
  write("match_plan.json", match_plan());
  // The entry without a player name has nobody to list and must not appear among the absences.
  write("injuries.json", Json{{"injuries",
                               {{{"player_name", "Out Long"}, {"date", "2027-02-01"}},
                                {{"player_name", "Back Already"}, {"date", "2027-01-10"}},
                                {{"player_name", "Back Today"}, {"date", "2027-01-14"}},
                                {{"date", "2027-03-01"}}}}});
  write("squad_players.json", Json{{"players", {{{"player_id", 7}, {"name", "Lent Away"}, {"loaned_out", true},
                                                 {"current_club", "Garbach Town"}, {"loan_end", "2027-05-31"}}}}});
  // A skip that is not all digits, or one past every fixture, keeps the saved plan.
  for (const QueryMap& query : {QueryMap{}, QueryMap{{"skip", {"-1"}}}, QueryMap{{"skip", {"1x"}}},
                                QueryMap{{"skip", {"99999999999999999999999"}}}}) {
    // The last value has more digits than a 64-bit integer can hold, so it must be dealt with
    // without overflowing.
    std::tie(code, answer) = api(run_, "/api/opponent", query);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(answer["matches_since_save"], 0);
  }
  // The order of the keys is part of the check, so it relies on Json keeping keys in the order
  // they were added.
  const std::vector<std::string> keys{"schema_version", "club",  "game_date",  "analysed_from", "status",
                                      "matches_since_save", "opponent", "fixture", "style", "form",
                                      "league_position", "suggestions", "main_threat", "our_absences",
                                      "player_instructions", "set_pieces", "lang"};
  std::vector<std::string> got;
  for (auto it = answer.begin(); it != answer.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(answer["club"], "Ours");
  EXPECT_EQ(answer["opponent"], "Thalhausen Olympic");
  // The plan has no away club, and the answer says so with null instead of leaving the key out.
  EXPECT_EQ(answer["fixture"],
            (Json{{"date", "2027-01-18"}, {"home_club_short_name", "Isenfeld"}, {"away_club_short_name", nullptr}}));
  // The empty second profile adds nothing, not even a separator.
  EXPECT_EQ(answer["style"], "low possession");
  // The entries are W, "bad", D, L, W. The bad one uses up one of the five places, so four letters
  // remain and the sixth result is not pulled in.
  EXPECT_EQ(answer["form"], "WDLW");  // the first five entries, maps only
  EXPECT_EQ(answer["league_position"], 4);
  // Of eight briefing items, the one already set and the one without a setting fall out, which
  // leaves six. Fatal, since the next lines index into the list.
  ASSERT_EQ(answer["suggestions"].size(), 6u);
  EXPECT_EQ(answer["suggestions"][0], (Json{{"setting", "Right-back stays back"}, {"why", "their left winger"}}));
  // This item has no why, so its reason is used instead.
  EXPECT_EQ(answer["suggestions"][1], (Json{{"setting", "Press higher"}, {"why", "slow centre-backs"}}));
  EXPECT_EQ(answer["main_threat"], "crosses (80th percentile of the league), aerials won (98th percentile)");
  // Who misses the match, as the left-out line names them: one back on its day plays, one lent out does not.
  EXPECT_EQ(answer["our_absences"],
            (Json{{{"player", "Out Long"}, {"back", "2027-02-01"}, {"player_status", "injured until 2027-02-01"}},
                  {{"player", "Lent Away"}, {"back", "2027-05-31"}, {"player_status", "on loan at Garbach Town until 2027-05-31"}}}));
  // The roster's own sentence must name the same people, in the same order and with the same
  // wording as the answer.
  EXPECT_EQ(availability::Roster::read(run_).line(),
            "Left out for the match on 2027-01-14: Out Long (injured until 2027-02-01), Lent Away (on loan at Garbach Town "
            "until 2027-05-31).");
  EXPECT_EQ(answer["player_instructions"].size(), 1u);
  EXPECT_TRUE(answer["set_pieces"].is_object());

  std::tie(code, answer) = api(run_, "/api/setpieces");
  EXPECT_EQ(answer["status"], "available");
  // At most three names for a duty. The entry "x" is skipped without using up a place, so C still
  // gets in and D does not. The heading is the plan's own category name if there is one, and
  // otherwise the key put into words.
  EXPECT_EQ(answer["duties"], (Json{{{"duty", "Corner Kicks"}, {"players", {"A", "B", "C"}}},
                                    {{"duty", "Penalty Taker"}, {"players", {"E"}}}}));
  EXPECT_EQ(answer["basis"], "best attributes for each duty in your squad");

  // In Turkish: the form letters, names kept, texts translated, lang last.
  set_language("tr");
  std::tie(code, answer) = api(run_, "/api/opponent");
  EXPECT_EQ(answer["form"], "GBMG");
  EXPECT_EQ(answer["opponent"], "Thalhausen Olympic");
  EXPECT_EQ(answer["our_absences"][0]["player"], "Out Long");
  EXPECT_EQ(answer["analysed_from"], i18n::translate_phrase("last analysis of your save"));
  EXPECT_EQ(answer["lang"], "tr");
  // back() is the last value of the object, so this checks where lang stands as well as what it
  // holds.
  EXPECT_EQ(answer.back(), "tr");
}

TEST_F(LiveApiTest, StatusTacticAndTransferWithoutAnalysis) {
  // With an empty run directory the status page still answers 200, and its refresh block is there
  // even though nothing has been analysed.
  auto [code, answer] = api(run_, "/api/status");
  EXPECT_EQ(code, 200);
  EXPECT_TRUE(answer["club"].is_null());
  EXPECT_TRUE(answer["game_date"].is_null());
  EXPECT_FALSE(answer.contains("status"));
  EXPECT_TRUE(answer["refresh"].contains("state"));
  EXPECT_TRUE(answer["refresh"].contains("following"));
  std::tie(code, answer) = api(run_, "/api/tactic");
  EXPECT_TRUE(answer["coach_call"].is_null());
  EXPECT_TRUE(answer["recommended"].is_null());
  std::tie(code, answer) = api(run_, "/api/squad");
  EXPECT_EQ(answer["status"], "unavailable");
  EXPECT_EQ(answer["reason"], "no squad check in the last analysis");
  std::tie(code, answer) = api(run_, "/api/transfer");
  // Unlike the squad page, the transfer page stays available without an analysis. It gives an
  // empty list and a note on how to fill it.
  EXPECT_EQ(answer["status"], "available");
  EXPECT_EQ(answer["options"], Json::array());
  EXPECT_EQ(answer["options_note"], "no shortlist yet: run a KESTRY search");
  EXPECT_TRUE(answer["transfer_budget"].is_null());
  EXPECT_TRUE(answer["need"].is_null());
}

TEST_F(LiveApiTest, TacticFromThePlanAndTheBuilder) {
  write("vantor_plan.json",
        Json{{"decision", "CHANGE"},
             {"reason", "Slot 4 (DC) is exposed"},
             {"change", {{"summary", "Drop deeper (moves from slot 9)"}, {"area", "defence"}}}});
  // The first tactic has an empty eleven, and the answer is expected to describe the second. Of
  // the two instructions only the changed one, Tempo, is to be listed.
  write("tactic_builder.json",
        Json{{"full_tactics",
              {{{"formation", "4-4-2"}, {"xi", Json::array()}},
               {{"formation", "4-3-3"},
                {"style", {{"name", "Control"}, {"preset", "Tiki"}, {"presets_checked", {{{"name", "Tiki"}}}}}},
                {"mentality", {{"value", "Positive"}}},
                {"team_instructions",
                 {{{"label", "Tempo"}, {"value_label", "Higher"}, {"changed", true}},
                  {{"label", "Width"}, {"value_label", "Wide"}, {"changed", false}}}},
                {"xi", {{{"position", "GK"}, {"player", "Keeper"}, {"ip_role", "GK"}, {"oop_role", "GK"}}}}}}}});
  auto [code, answer] = api(run_, "/api/tactic");
  // call and rec refer into answer. The assignment to answer further down replaces what they point
  // at, so they must not be read after it.
  const Json& call = answer["coach_call"];
  EXPECT_EQ(call["decision"], "CHANGE");
  // The plan's texts go through the plain wording, so no slot number reaches the reader.
  EXPECT_EQ(call["change"], "Drop deeper (moves from another position)");
  EXPECT_EQ(call["area"], "defence");
  EXPECT_EQ(call["reason"], "Centre-back is exposed");
  EXPECT_TRUE(call.contains("headline"));
  EXPECT_TRUE(call["lines"].is_array());
  const Json& rec = answer["recommended"];
  EXPECT_EQ(rec["formation"], "4-3-3");
  EXPECT_EQ(rec["style"], "Control");
  EXPECT_EQ(rec["mentality"], "Positive");
  EXPECT_EQ(rec["changes"], (Json{{{"instruction", "Tempo"}, {"value", "Higher"}}}));
  EXPECT_EQ(rec["xi"][0],
            (Json{{"position", "GK"}, {"player", "Keeper"}, {"in_possession", "GK"}, {"out_of_possession", "GK"}}));
  // An unavailable plan gives no call.
  write("vantor_plan.json", Json{{"status", "unavailable"}, {"reason", "no diagnosis"}});
  std::tie(code, answer) = api(run_, "/api/tactic");
  EXPECT_TRUE(answer["coach_call"].is_null());
}

// The call's decision is a code in the form of the API's other codes; its words are the verdict beside it.
TEST_F(LiveApiTest, TacticDecisionIsOneCode) {
  // Stored decisions may contain spaces, and in the answer these become underscores.
  const struct {
    const char* stored;
    const char* code;
  } cases[] = {{"CHANGE", "CHANGE"}, {"SMALL TWEAK", "SMALL_TWEAK"}, {"NO CHANGE", "NO_CHANGE"}, {"KEEP TRIAL", "KEEP_TRIAL"}};
  for (const auto& c : cases) {
    write("vantor_plan.json", Json{{"decision", c.stored}, {"reason", "r"}, {"change", {{"summary", "s"}}}});
    auto [code, answer] = api(run_, "/api/tactic");
    EXPECT_EQ(answer["coach_call"]["decision"], c.code) << c.stored;
    EXPECT_FALSE(answer["coach_call"]["verdict"].get<std::string>().empty()) << c.stored;
  }
}

// "Starter" means one thing: where the builder's eleven, ORREL's best eleven by attributes and the eleven
// for the next match start different men at a position, each row names the others and the answer says
// which is which.
TEST_F(LiveApiTest, TacticNamesEachElevenWhereTheyDiffer) {
  // The two DC rows show that a position can occur twice, so rows cannot be matched by position
  // alone. The match-day man is stored under next_match_starter in one row and next_match_player
  // in another, and both must be understood.
  write("squad_report.json",
        Json{{"best_xi",
              {{{"position", "DC"}, {"starter", {{"name", "Same Man"}}}},
               {{"position", "DC"}, {"starter", {{"name", "Best Back"}}}, {"next_match_starter", {{"name", "Picked Back"}}}},
               {{"position", "ST"}, {"starter", {{"name", "Best Nine"}}}},
               {{"position", "GK"}, {"starter", {{"name", "Hurt Keeper"}}}, {"next_match_player", {{"name", "Cover Keeper"}}}}}}});
  struct Row {
    const char* position;
    const char* player;  // the builder's
    Json next_match, orrel_best_xi;
  };
  // Null means there is no difference to name. For ST the report has no separate match-day man, so
  // Best Nine counts as the next match's and is not repeated as the best eleven's. For GK the
  // builder already has the match-day man, so just the best eleven's Hurt Keeper is named.
  const std::vector<Row> rows{{"DC", "Same Man", nullptr, nullptr},
                              {"DC", "Best Back", "Picked Back", nullptr},
                              {"ST", "Builder Nine", "Best Nine", nullptr},
                              {"GK", "Cover Keeper", nullptr, "Hurt Keeper"}};
  Json xi = Json::array();
  for (const Row& r : rows) xi.push_back({{"position", r.position}, {"player", r.player}});
  write("tactic_builder.json", Json{{"full_tactics", {{{"formation", "4-4-2"}, {"xi", xi}}}}});
  auto [code, answer] = api(run_, "/api/tactic");
  const Json& rec = answer["recommended"];
  // Fatal, because the loop reads the answer's rows by the index of the expected ones.
  ASSERT_EQ(rec["xi"].size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].player);
    EXPECT_EQ(jget(rec["xi"][i], "next_match"), rows[i].next_match);
    EXPECT_EQ(jget(rec["xi"][i], "orrel_best_xi"), rows[i].orrel_best_xi);
  }
  EXPECT_NE(rec["xi_is"].get<std::string>().find("the eleven for the next match"), std::string::npos);
}

TEST_F(LiveApiTest, SquadMergesRisksPerPosition) {
  write("save_context.json", context());
  // Builds a risk in the stored form. The slot may be null, as for risks that concern the whole
  // squad or name their slot in the evidence instead.
  auto risk = [](const char* type, const char* severity, Json slot, Json evidence = Json::array()) {
    return Json{{"type", type}, {"severity", severity}, {"slot", slot}, {"evidence", evidence}, {"reason", "r"}};
  };
  // The single-player risk has no slot, but its evidence says DR, so it joins the THIN risk at
  // right-back. Six risks go in and four rows come out, none of them naming the striker position
  // of the loan risk.
  write("squad_risks.json",
        Json{{"risks",
              {risk("E-09_AGEING", "WATCH", "DC", {{{"age", 32}, {"starter", "Old Guard"}}}),
               risk("THIN", "CRITICAL", "DR", {{{"starter", "Right One"}, {"backup", "Weak Two"}}}),
               risk("LOAN_RETURN_CONGESTION", "CRITICAL", "ST"),
               risk("E-07_SINGLE_PLAYER_DEPENDENCY", "CRITICAL", nullptr, {{{"slot", "DR"}}}),
               risk("REGISTRATION_HOMEGROWN", "INFO", nullptr),
               risk("SQUAD_INPUTS", "INFO", nullptr)}}});
  auto [code, answer] = api(run_, "/api/squad");
  EXPECT_EQ(answer["status"], "available");
  EXPECT_EQ(answer["risk_count"], 4);  // the risks listed, one per position
  const Json& risks = answer["risks"];
  ASSERT_EQ(risks.size(), 4u);
  // Right-back comes first although the centre-back was written before it, because CRITICAL goes
  // ahead of WATCH.
  EXPECT_EQ(risks[0]["position"], "Right-back");
  // Two risks were merged here, yet there is a single reason: the same words are not given twice.
  EXPECT_EQ(risks[0]["reasons"], (Json{"No backup, or the backup is much weaker"}));
  EXPECT_EQ(risks[0]["risk"], "No backup, or the backup is much weaker");
  EXPECT_EQ(risks[0]["severity"], "CRITICAL");
  EXPECT_EQ(risks[0]["starter"], "Right One");
  EXPECT_EQ(risks[0]["backup"], "Weak Two");
  EXPECT_EQ(risks[1]["position"], "Centre-back");
  // The age is taken from the risk's evidence, not from its stored reason, which is just "r".
  EXPECT_EQ(risks[1]["reasons"], (Json{"Starter is 32 — ageing risk"}));
  // Risks for the whole squad keep a null position, stay separate from each other and come after
  // those with a position.
  EXPECT_TRUE(risks[2]["position"].is_null());
  EXPECT_TRUE(risks[3]["position"].is_null());
}

}  // namespace
}  // namespace fmk::ui
