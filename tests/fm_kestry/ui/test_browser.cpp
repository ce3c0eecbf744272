// The dashboard in a real browser: a copy of an analysed demo served by `fm-kestry ui`, driven headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/csv.hpp"
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/server.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"
#include "fm_kestry/ui/browser.hpp"
#include "fm_kestry/ui/demo_fixture.hpp"

extern char** environ;

namespace fmk::testing {
namespace {

namespace fs = std::filesystem;

// A whole analysis on a loaded 2-core machine can take minutes; waits for one end only when it is done.
constexpr int kAnalysisLimitSeconds = 600;

// `fm-kestry ui --port 0 --data-dir <copy>` over this test's own copy of the analysed demo.
class ServedDemo {
 public:
  explicit ServedDemo(const DemoFixture& demo, bool developer_view = false) {
    // No language chosen: the dashboard follows the demo game's language.
    fs::copy(demo.data, data_, fs::copy_options::recursive);
    fs::remove(data_ / "work" / "ui_settings.json");
    EnvGuard env("TAMSEL_DATA_DIR", data_.string());
    EnvGuard home("USERPROFILE", demo.home.string());
    EnvGuard refresh("TAMSEL_AUTOREFRESH", "0");
    EnvGuard announce("TAMSEL_ANNOUNCE_API", "0");
    EnvGuard settings("FM27_UI_SETTINGS_PATH", std::nullopt);
    EnvGuard dev("TAMSEL_DEV_LABELS", developer_view ? std::optional<std::string>("1") : std::nullopt);
    pid_ = spawn({(demo.root / "bin" / "fm-kestry").string(), "ui", "--port", "0", "--data-dir", data_.string()},
                 console_);
    const std::regex line(R"(Tamsel FM UI: http://127\.0\.0\.1:(\d+)/ \(offline; Ctrl\+C to stop\))");
    // Limits far above the usual times: a busy machine only makes the answers later.
    for (int i = 0; i < 2400 && port_ == 0; ++i) {
      std::smatch m;
      const std::string text = fs::exists(console_) ? read_text(console_) : "";
      if (std::regex_search(text, m, line)) port_ = std::stoi(m[1]);
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ServedDemo() {
    if (pid_ > 0 && exit_ < 0) stop();
  }
  // SIGINT, as Ctrl+C sends it; the exit code.
  int stop() {
    kill(pid_, SIGINT);
    exit_ = wait_exit(pid_);
    return exit_;
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  nlohmann::json status() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    auto res = c.Get("/status");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }
  std::string token() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    auto res = c.Get("/vantor");
    std::smatch m;
    const std::string body = res ? res->body : "";
    return std::regex_search(body, m, std::regex(R"x(name="_token" value="([0-9a-f]{32})")x")) ? m[1].str() : "";
  }
  const fs::path& data() const { return data_; }
  // Reload save as the button posts it, waiting for the analysis: the answer's status and Location.
  std::pair<int, std::string> reload() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(kAnalysisLimitSeconds, 0);
    auto res = c.Post("/refresh", {{"Origin", base()}}, "", "application/x-www-form-urlencoded");
    return res ? std::pair{res->status, res->get_header_value("Location")} : std::pair{0, std::string()};
  }

 private:
  ScratchDir scratch_;
  fs::path data_ = scratch_ / "data";
  fs::path console_ = scratch_ / "console.txt";
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_ = -1;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium_path()) GTEST_SKIP() << "chromium is not installed (tools/setup.sh installs it)";
    ASSERT_TRUE(demo_.ensure()) << "the demo fixture could not be built; see " << demo_.dir;
  }
  DemoFixture demo_;
};

// The same career saved by a Turkish game.
class TurkishBrowserTest : public BrowserTest {
 protected:
  TurkishBrowserTest() { demo_ = DemoFixture("tr"); }
};

// Another career, in Turkish: other and longer names and standings, so that a label placed to suit the
// demo's names shows whether its rule holds.
class OtherCareerBrowserTest : public BrowserTest {
 protected:
  OtherCareerBrowserTest() { demo_ = DemoFixture("tr", 4242); }
};

// The Turkish measure takes names from the save's people, clubs and competitions only: a job title filed
// beside a staff member's name, capital column heads and short capital words are English it lists.
TEST(TurkishMeasure, NamesComeFromThePeopleNotFromKeys) {
  if (!chromium_path()) GTEST_SKIP() << "chromium is not installed (tools/setup.sh installs it)";
  if (!fs::exists("/usr/share/dict/american-english")) GTEST_SKIP() << "wamerican is not installed";
  ScratchDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  write_text(data / "staff.json", R"({"staff": [{"name": "Eike Lohrbauer", "job": "Set-Piece Coach", "staff_role": "Analyst"},
                                                {"name": "Nils Dalhagen", "job": "Scout", "manager": "Fitness Coach",
                                                 "club_name": "Harheim United Football Club"}]})");
  write_text(data / "diagnosis_players.csv", "player_id,name,club_name,position\n7,Jonas Osterrath,Isenfeld Wanderers,Main\n");
  write_text(data / "fixtures.csv", "home_club_name,away_club_name,competition_name\nIsenfeld Wanderers,Veltmark Rovers,Research Cup\n");
  write_text(data / "tactics.json", R"({"tactics": [{"name": "Main 4-3-3", "slots": [{"ip_role": "Holding Full-Back"}]}]})");
  const fs::path page = dir / "staff.html";
  write_text(page, "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><style>th{text-transform:uppercase}"
                   "</style></head><body><h1>Personel</h1><table><tr><th>Name</th><th>Job</th><th>TO</th></tr>"
                   "<tr><td>Eike Lohrbauer</td><td>Set-Piece Coach</td><td>Isenfeld Wanderers</td></tr>"
                   "<tr><td>Nils Dalhagen</td><td>Analyst</td><td>Veltmark Rovers</td></tr></table>"
                   "<p>Jonas Osterrath sakatlığı nedeniyle bu hafta antrenmana katılmıyor ve kulübe dönmesi bekleniyor.</p>"
                   "<details><summary>Ayrıntılar</summary><p>Scout raporu hazır değil.</p></details>"
                   "<p><span aria-hidden=\"true\">AH</span> Taktiğim: Main 4-3-3. Main rol: Holding Full-Back.</p>"
                   "<h3 style=\"text-transform:uppercase\">Main 4-3-3</h3>"
                   // Homographs: English beside an English word or as a code, Turkish in a Turkish sentence.
                   "<table><tr><th>Min</th></tr></table><h3>NOT EVALUABLE</h3><p>Min dakika: 900</p>"
                   "<p>Not: rapor hazır değil.</p><p>Harheim United Football Club</p></body></html>");
  const fs::path out = dir / "out.txt";
  const pid_t pid = spawn({"/usr/bin/env", "python3", (source_dir() / "tools" / "tr_share.py").string(), "--html", page.string(),
                           "--data", data.string(), "--build", (dir / "no-build").string(), "--widths", "390",
                           "--show", "0"},
                          out);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid), 0) << read_text(out);
  const std::string report = read_text(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("\n    English: ([^\n]*)"))) << report;
  const std::string english = m[1];
  // Job titles and heads, whatever key they were filed under; the short capital word too; the text of a
  // closed details section is read as well.
  for (const char* word : {"Piece", "Coach", "Analyst", "NAME", "JOB", "TO", "Scout"})
    EXPECT_TRUE(std::regex_search(english, std::regex(std::string("(^|, )") + word + "(×\\d+)?(,|$)"))) << word << ": " << report;
  // The people and the clubs are names, not English.
  for (const char* name : {"Eike", "Lohrbauer", "Nils", "Dalhagen", "Osterrath", "Isenfeld", "Wanderers", "Rovers"})
    EXPECT_EQ(english.find(name), std::string::npos) << name << ": " << report;
  // A saved tactic's name is the manager's, but only as a whole: its word alone, and the roles it holds, are
  // English; in Turkish capitals it is listed for its dotted İ. A crest's initials are no word.
  for (const char* word : {"Main", "Holding", "Full", "Back"})
    EXPECT_TRUE(std::regex_search(english, std::regex(std::string("(^|, )") + word + "(,|$)"))) << word << ": " << report;
  EXPECT_NE(report.find("\n    dotted İ: MAİN"), std::string::npos) << report;
  // A code or a homograph is English unless a Turkish sentence holds it; a staff member's club is a name.
  for (const char* word : {"NOT", "EVALUABLE", "Min"})
    EXPECT_TRUE(std::regex_search(english, std::regex(std::string("(^|, )") + word + "(×\\d+)?(,|$)"))) << word << ": " << report;
  EXPECT_NE(report.find("\n    dotted İ: MAİN, MİN"), std::string::npos) << report;
  for (const char* word : {"Not", "Football", "Harheim"})
    EXPECT_FALSE(std::regex_search(english, std::regex(std::string("(^|, )") + word + "(×\\d+)?(,|$)"))) << word << ": " << report;
  EXPECT_EQ(english.find("AH"), std::string::npos) << report;
  EXPECT_EQ(report.find("100.0%"), std::string::npos) << report;
}

// The measure reads the cards that say more than a fit player's (an injured player of ours, one lent to us,
// one of ours out on loan) and the board out of possession.
TEST(TurkishMeasure, ReadsTheCardsOfInjuredAndLoanedPlayersAndTheBoardOutOfPossession) {
  ScratchDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  write_text(data / "squad_players.json",
             R"({"managed_club_uid": 1, "players": [{"player_id": 10, "club_uid": 1}, {"player_id": 11, "club_uid": 1},
                 {"player_id": 12, "club_uid": 1, "loan_parent_club_uid": 9}, {"player_id": 13, "club_uid": 5,
                 "loaned_out": true, "loan_parent_club_uid": 1}, {"player_id": 14, "club_uid": 1}]})");
  write_text(data / "injuries.json", R"({"injuries": [{"player_uid": 77}, {"player_uid": 11}]})");
  const fs::path out = dir / "out.txt";
  const std::string script = "import json, pathlib, sys; sys.path.insert(0, sys.argv[1]); import tr_share as t; "
                             "print(json.dumps([t.special_players(pathlib.Path(sys.argv[2])), t.EXTRA_PAGES]))";
  const pid_t pid = spawn({"/usr/bin/env", "python3", "-c", script, (source_dir() / "tools").string(), data.string()}, out);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid), 0) << read_text(out);
  const Json got = Json::parse(read_text(out));
  EXPECT_EQ(got[0], Json::array({"11", "12", "13"})) << got;
  const Json& extra = got[1];
  EXPECT_NE(std::find(extra.begin(), extra.end(), Json("/tactics?lens=vt&phase=oop")), extra.end()) << extra;
}

TEST_F(BrowserTest, AnOpenPageFollowsAReload) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();

  // The DOM after its scripts ran, and a first screenshot.
  const std::string dom = dump_dom(base + "/kestry");
  EXPECT_NE(dom.find("<h1>KESTRY</h1>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("name=\"_token\" value=\"" + served.token() + "\""), std::string::npos);
  EXPECT_NE(dom.find("id=\"auto-status\""), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/vantor", shots / "vantor.png"));

  Browser browser;
  ASSERT_TRUE(browser.ok());
  int answer = 0;
  std::string location;
  std::thread reload([&] { std::tie(answer, location) = served.reload(); });
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    running = served.status().value("state", "") == "running";
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(running);
  browser.open(base + "/squad?tab=depth");
  const std::string box = "document.getElementById('auto-status')";
  // The demo's save was analysed before: Reload analyses it again, not a new save.
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('Analysing your save again Demo Career.fm \u2026') >= 0", 10))
      << browser.eval(box + ".innerText");
  browser.save_screenshot(shots / "refresh-running.png");
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('New analysis ready.') >= 0", kAnalysisLimitSeconds))
      << browser.eval(box + ".innerText");
  browser.save_screenshot(shots / "refresh-ready.png");
  EXPECT_EQ(browser.eval(box + ".querySelector('a').getAttribute('href')"), "/squad?tab=depth");
  EXPECT_EQ(browser.eval(box + ".querySelector('a').textContent"), "Show it");
  reload.join();
  EXPECT_EQ(answer, 303);
  EXPECT_EQ(location, "/");

  const auto s = served.status();
  EXPECT_EQ(s.value("state", ""), "done");
  EXPECT_EQ(s.at("exit"), 0);
  EXPECT_EQ(s.at("version"), 1);
  EXPECT_EQ(s.at("following"), "Demo Career.fm");

  // "Show it" reloads the same path and query; the new page has nothing to announce.
  browser.eval("window.__before = 1; " + box + ".querySelector('a').click()");
  EXPECT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("location.pathname + location.search"), "/squad?tab=depth");
  EXPECT_TRUE(browser.wait_for(box + ".hidden", 10));
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, APageOnAnotherLoopbackPortCannotPost) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string token = served.token();
  ASSERT_EQ(token.size(), 32u);
  // Even knowing the token, a page of another origin is refused by its Origin.
  httplib::Server other;
  const std::string page = "<!doctype html><html><body><form id=\"f\" method=\"post\" action=\"" + served.base() +
                           "/refresh\"><input type=\"hidden\" name=\"_token\" value=\"" + token +
                           "\"></form><script>document.getElementById('f').submit();</script></body></html>";
  other.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  const int other_port = other.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { other.listen_after_bind(); });

  Browser browser;
  ASSERT_TRUE(browser.ok());
  browser.open("http://127.0.0.1:" + std::to_string(other_port) + "/", false);  // it posts at once
  EXPECT_TRUE(browser.wait_for("location.port === '" + std::to_string(served.port()) +
                                   "' && document.body && document.body.innerText.indexOf('403') >= 0",
                               20))
      << browser.eval("location.href + ' ' + (document.body ? document.body.innerText : '')");
  browser.save_screenshot(screenshots_dir() / "cross-origin-refused.png");
  other.stop();
  listener.join();

  // No analysis ran: the state is the demo's last analysis as its files record it.
  const auto s = served.status();
  EXPECT_EQ(s.value("state", ""), "done");
  EXPECT_EQ(s.at("version"), 0);
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, VantorAndOpponentScreens) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  Browser browser;
  ASSERT_TRUE(browser.ok());
  auto shoot = [&](const std::string& name) {
    // The top of the page, then the unfolded detail further down.
    browser.eval("window.scrollTo(0, 0)");
    browser.save_screenshot(shots / (name + ".png"));
    browser.eval("document.querySelectorAll('details').forEach(function(d){d.open=true;})");
    browser.eval("window.scrollTo(0, document.body.scrollHeight / 3)");
    browser.save_screenshot(shots / (name + "-more.png"));
  };

  browser.open(base + "/vantor");
  const auto text = [&] { return browser.eval("document.querySelector('main').innerText").get<std::string>(); };
  std::string page = text();
  // The verdict shows once: in the "This week" tile when the coach's call is available, else in its card.
  const bool tiles = page.find("THIS WEEK") != std::string::npos;
  EXPECT_NE(page.find("IS THE TACTIC WORKING?") == std::string::npos, !tiles) << page;
  EXPECT_NE(page.find("VANTOR · COACH'S CALL"), std::string::npos);
  EXPECT_NE(page.find("NEXT OPPONENT PLAN"), std::string::npos);
  EXPECT_NE(page.find("More detail ("), std::string::npos);
  // The coach's call comes before the folded detail; the team-match charts are folded.
  EXPECT_EQ(browser.eval("document.querySelector('details.evidence:not([open]) #coach-call') === null"), true);
  EXPECT_EQ(browser.eval("document.querySelector('details.evidence:not([open]) svg.chart') !== null"), true);
  shoot("vantor-demo");

  browser.open(base + "/opponent");
  EXPECT_NE(text().find("OPPONENT"), std::string::npos);
  shoot("opponent-demo");

  // A coach's call naming players with markup characters: the dashboard shows them as text.
  const nlohmann::json plan{
      {"status", "experimental"},
      {"competition_id", "224"},
      {"squad_quality_percentile", 58.3},
      {"results_lane",
       {{"status", "available"}, {"window_matches", 3}, {"points", 1}, {"expected_points", 4.11}, {"shortfall", 3.11},
        {"slump", true}, {"area_adverse_percentile", {{"attack", 41.0}, {"defence", 9.5}, {"ball_security", 62.0}}},
        {"matches", {{{"goals_for", "0"}, {"goals_against", "2"}}, {{"goals_for", "1"}, {"goals_against", "1"}},
                     {{"goals_for", "0"}, {"goals_against", "3"}}}}}},
      {"decision", "CHANGE"},
      {"reason", "1 points from the last 3 league matches, expected 4.11; areas from worst: defence, attack, ball_security."},
      {"change",
       {{"level", "position"}, {"area", "defence"}, {"mode", "trial"}, {"matches_to_watch", 3},
        {"fm_setting", "Slot 3 (DC): <b>A&B\" -> O'Brien <i>"},
        {"attribute_evidence", {{{"better_player", "O'Brien <i>"}, {"better_fit", 74.2}, {"current_fit", 63.9}}}}}}};
  write_text(served.data() / "vantor_plan.json", plan.dump(2));
  browser.open(base + "/vantor");
  const std::string html = browser.eval("document.querySelector('main').innerHTML").get<std::string>();
  EXPECT_NE(html.find("Line-up: O'Brien &lt;i&gt; plays instead of &lt;b&gt;A&amp;B\""), std::string::npos) << html;
  EXPECT_EQ(browser.eval("document.querySelector('main b > i, main .chartcard i') === null"), true);
  page = text();
  // The results tile names its window: three matches, not "the last match".
  for (const char* tile : {"THIS WEEK", "LAST 3 LEAGUE MATCHES", "SQUAD STRENGTH", "WHAT TO CHANGE", "LEAGUE POINTS"})
    EXPECT_NE(page.find(tile), std::string::npos) << tile;
  shoot("vantor-plan-fixture");
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, EveryRouteCarriesTheFrame) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  for (std::string_view route : ui::ROUTES) {
    const std::string dom = dump_dom(base + std::string(route));
    for (const char* group : {">TODAY<", ">TEAM<", ">MARKET<", ">CLUB<"}) EXPECT_NE(dom.find(group), std::string::npos) << route;
    EXPECT_NE(dom.find("<b>Isenfeld Wanderers</b>"), std::string::npos) << route;
    EXPECT_NE(dom.find("In-game <b class=\"num\">14.01.2027</b>"), std::string::npos) << route;
    EXPECT_NE(dom.find("Transfer budget <b class=\"num\">€"), std::string::npos) << route;
    EXPECT_EQ(dom.find("Wage headroom") != std::string::npos, route != "/") << route;
    EXPECT_EQ(dom.find("Data <b>Fair</b>") != std::string::npos, route != "/") << route;
    const bool office_marked = dom.find("<a href=\"/\" aria-current=\"page\">Office</a>") != std::string::npos;
    EXPECT_EQ(office_marked, route == "/") << route;
  }
  EXPECT_NE(dump_dom(base + "/finances").find("Month by month"), std::string::npos);
  const std::string diagnostics = dump_dom(base + "/diagnostics");
  EXPECT_NE(diagnostics.find("Untranslated UI ids"), std::string::npos);
  EXPECT_NE(diagnostics.find("Data status summary"), std::string::npos);
  for (int width : {1280, 800}) {
    EXPECT_TRUE(screenshot(base + "/", shots / ("frame-office-" + std::to_string(width) + ".png"), 2000, width));
    EXPECT_TRUE(screenshot(base + "/squad", shots / ("frame-squad-" + std::to_string(width) + ".png"), 2000, width));
  }

  write_text(served.data() / "work" / "ui_settings.json", R"({"language": "en-GB", "mode": "analytical"})");
  EXPECT_NE(dump_dom(base + "/office").find("Data <b>Full</b>"), std::string::npos);

  // A club name typed with markup characters stays text on every page.
  nlohmann::json context = nlohmann::json::parse(read_text(served.data() / "save_context.json"));
  context["managed_club_name"] = "A & <B> FC";
  write_text(served.data() / "save_context.json", context.dump());
  for (const char* route : {"/", "/squad", "/diagnostics"})
    EXPECT_NE(dump_dom(base + route).find("A &amp; &lt;B&gt; FC"), std::string::npos) << route;
  EXPECT_TRUE(screenshot(base + "/squad", shots / "frame-hostile-name.png"));
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, OfficeSquadPlayerFinancesSeasonsAndTheShareCard) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();

  // The Office: the league place and points as the save's results give them, the picker with the demo saves.
  const std::string office = dump_dom(base + "/");
  ui::LeagueTable table;
  {
    EnvGuard settings("FM27_UI_SETTINGS_PATH", (served.data() / "work" / "ui_settings.json").string());
    table = ui::_league_table(served.data());
  }
  const auto ours = std::find_if(table.rows.begin(), table.rows.end(), [](const auto& r) { return r.ours; });
  ASSERT_NE(ours, table.rows.end());
  for (const std::string& text : std::vector<std::string>{"<h1>Office</h1>", "Isenfeld Wanderers · 14 Jan 2027",
        "<small>League</small><b>" + readable::ordinal(ours->position) + "</b>",
        "<small>Points</small><b>" + std::to_string(ours->points) + "</b>", "<small>Bank balance</small><b>€",
        "<small>Transfer budget</small><b>€", ">Demo Career</button>", ">Demo Career 2026-06-20</button>",
        "Decisions this week", "contracts end within a year", "In form", "Tactic call", "Last matches"})
    EXPECT_NE(office.find(text), std::string::npos) << text;
  const bool plan = fs::exists(served.data() / "match_plan.json");
  EXPECT_NE(office.find(plan ? "Thalhausen Olympic" : "No fixture found in the last analysis."), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/", shots / "office.png", 2000, 1400));
  EXPECT_TRUE(screenshot(base + "/", shots / "office-narrow.png", 2000, 800));

  const std::string squad = dump_dom(base + "/squad");
  EXPECT_NE(squad.find("Loaned out ("), std::string::npos);
  EXPECT_NE(squad.find("<span class=\"o-red\">2027</span>"), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/squad", shots / "squad.png", 2000, 1400));
  EXPECT_TRUE(screenshot(base + "/squad?tab=loans", shots / "squad-loans.png", 2000, 1400));

  // Our striker: the squad list's first ST.
  std::smatch m;
  const std::regex striker(R"x(<span class="o-chip o-a">ST</span>(?:<span[^>]*>[^<]*</span>)*</td><td><a href="/player\?id=(\d+)")x");
  ASSERT_TRUE(std::regex_search(squad, m, striker));
  const std::string player = dump_dom(base + "/player?id=" + m[1].str());
  EXPECT_NE(player.find("Player"), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/player?id=" + m[1].str(), shots / "player.png", 2000, 1400));

  const std::string finances = dump_dom(base + "/finances");
  for (const char* text : {"Month by month", "from your save, in euros.", "Wage room per week"})
    EXPECT_NE(finances.find(text), std::string::npos) << text;
  EXPECT_TRUE(screenshot(base + "/finances", shots / "finances.png", 2000, 1400));

  // Two analyses, one season each; the summer save of 2025/26 has no league matches, so the comparison
  // says so and lists no player changes.
  const std::string seasons = dump_dom(base + "/seasons");
  for (const char* text : {"2025/26 · Isenfeld Wanderers", "2026/27 · Isenfeld Wanderers", "Squad 2026/27",
                           "Compare seasons", "2025/26 has no league matches recorded, so no player changes are shown."})
    EXPECT_NE(seasons.find(text), std::string::npos) << text;
  EXPECT_EQ(seasons.find("Biggest attribute changes"), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/seasons", shots / "seasons.png", 2000, 1400));

  // The share card as the PNG button draws it: 1200 by 630.
  Browser browser;
  ASSERT_TRUE(browser.ok());
  browser.open(base + "/office");
  browser.eval(
      "window.__png = null; (function(){var img = new Image(); img.onload = function(){"
      "var c = document.createElement('canvas'); c.width = 1200; c.height = 630;"
      "c.getContext('2d').drawImage(img, 0, 0, 1200, 630);"
      "window.__png = [img.naturalWidth, img.naturalHeight, c.toDataURL('image/png')];};"
      "img.src = '/share/card.svg?t=' + Date.now();})()");
  ASSERT_TRUE(browser.wait_for("window.__png !== null", 20));
  const Json png = browser.eval("window.__png");
  EXPECT_EQ(png[0], 1200);
  EXPECT_EQ(png[1], 630);
  const std::string url = png[2].get<std::string>();  // a data: URL
  const std::string bytes = base64_decode(url.substr(url.find(',') + 1));
  ASSERT_GT(bytes.size(), 24u);
  const auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 1200u);
  EXPECT_EQ(be32(20), 630u);
  std::ofstream(shots / "share-card.png", std::ios::binary) << bytes;

  // A hostile club name stays text on the pages and in the card.
  nlohmann::json context = nlohmann::json::parse(read_text(served.data() / "save_context.json"));
  context["managed_club_name"] = "A & <B> FC";
  write_text(served.data() / "save_context.json", context.dump());
  EXPECT_NE(dump_dom(base + "/").find("A &amp; &lt;B&gt; FC · 14 Jan 2027"), std::string::npos);
  httplib::Client c("127.0.0.1", served.port());
  c.set_read_timeout(120, 0);
  auto svg = c.Get("/share/card.svg");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->body.find(">A &amp; &lt;B&gt; FC · 2027-01-14</text>"), std::string::npos) << svg->body;
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, DeveloperHomeShowsTheLensCardsAndTheSaveCard) {
  ServedDemo served(demo_, true);
  ASSERT_GT(served.port(), 0);
  const std::string dom = dump_dom(served.base() + "/?save=not_fm");
  for (const char* text : {"Your tamsel advises. You manage.", "Open VANTOR", "Open ORREL", "Open KESTRY", "This week",
                           "id=\"save-file\"", "The file must be a Football Manager save (.fm).", "Current save: "})
    EXPECT_NE(dom.find(text), std::string::npos) << text;
  EXPECT_TRUE(screenshot(served.base() + "/", screenshots_dir() / "developer-home.png", 2000, 1400));
  EXPECT_EQ(served.stop(), 0);
}

namespace fmk::testing {
namespace {

// KESTRY in the browser: the search opens on the squad's weak position, a pick shows its cards, two
// ticked players go to the comparison, and the staff search ranks goalkeeping coaches.
TEST_F(BrowserTest, KestrySearchPickCompareAndStaff) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  Browser browser;
  ASSERT_TRUE(browser.ok());
  browser.open(base + "/kestry");
  const std::string context = nlohmann::json::parse(read_text(served.data() / "save_context.json"))
                                  .value("managed_club_name", std::string());
  // The outlined weak position is the current one, with a role chosen and candidates found.
  EXPECT_EQ(browser.eval("document.querySelectorAll('.rs-pos.weak[aria-current=\"true\"]').length"), 1);
  // The role is the weak position's preset role.
  EXPECT_EQ(browser.eval("document.querySelector('.rs-chips a').innerText.endsWith(' · ' + "
                         "document.querySelector('select[name=rs_role]').value)"),
            true);
  EXPECT_NE(browser.eval("document.querySelector('.rs-found').innerText").get<std::string>().find("players found"),
            std::string::npos);
  browser.eval("document.getElementById('player-search').scrollIntoView()");
  browser.save_screenshot(shots / "kestry.png");

  // Every candidate in mode Custom, then a picked one.
  browser.eval("document.querySelector('a.ky[href*=\"rs_mode=custom\"]').click()");
  ASSERT_TRUE(browser.wait_for("location.search.indexOf('rs_mode=custom') >= 0 && document.readyState === 'complete'", 20));
  const int rows = browser.eval("document.querySelectorAll('#results tbody tr').length").get<int>();
  ASSERT_GE(rows, 3);
  EXPECT_EQ(browser.eval("[...document.querySelectorAll('#results tbody tr td:nth-child(4)')].filter(td => "
                         "td.firstChild.textContent === " + nlohmann::json(context).dump() + ").length"),
            0);
  browser.eval("document.querySelectorAll('#results tbody tr')[1].querySelector('td:nth-child(2) a').click()");
  ASSERT_TRUE(browser.wait_for("location.search.indexOf('rs_pick=') >= 0 && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("document.querySelectorAll('#results tbody tr')[1].getAttribute('aria-current')"), "true");
  EXPECT_GE(browser.eval("document.querySelectorAll('#pick svg[aria-label=\"Pizza chart\"]').length").get<int>(), 1);
  browser.eval("document.getElementById('pick').scrollIntoView()");
  browser.save_screenshot(shots / "kestry-pick.png");
  browser.eval("document.getElementById('results').scrollIntoView()");
  browser.save_screenshot(shots / "kestry-results.png");

  // Two ticked players compared, the best values marked.
  browser.eval("const boxes = document.querySelectorAll('input[name=cmp]'); boxes[0].checked = true; "
               "boxes[1].checked = true; document.querySelector('#cmpform button').click()");
  ASSERT_TRUE(browser.wait_for("location.pathname === '/compare' && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("document.querySelectorAll('table.cmp thead th').length"), 3);
  EXPECT_GT(browser.eval("document.querySelectorAll('table.cmp td.best').length").get<int>(), 0);
  browser.save_screenshot(shots / "compare.png");

  // A switch of language or mode comes back to the same comparison (the query's order aside).
  const std::string where = "location.pathname + '?' + [...new URLSearchParams(location.search)].filter(p => p[1])"
                            ".map(p => p.join('=')).sort().join('&')";
  const std::string compared = browser.eval(where);
  browser.eval("window.__before = 1; document.querySelector('form[action=\"/language\"] button[value=tr]').click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval(where), compared);
  EXPECT_EQ(browser.eval("document.documentElement.lang"), "tr");
  EXPECT_EQ(browser.eval("document.querySelectorAll('table.cmp thead th').length"), 3);
  browser.open(base + "/squad?tab=first&sort=age");
  browser.eval("window.__before = 1; var f = document.querySelector('form[action=\"/mode\"]'); "
               "f.querySelector('select').value = 'realism'; f.submit()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval(where), "/squad?sort=age&tab=first");
  browser.eval("window.__before = 1; document.querySelector('form[action=\"/language\"] button[value=en-GB]').click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("document.documentElement.lang"), "en");

  // A candidate named with markup shows as text in the results and the cards.
  browser.open(base + "/kestry?rs_position=DR&rs_mode=custom");
  const std::string first = browser.eval("document.querySelector('input[name=cmp]').value").get<std::string>();
  const std::string hostile = "<img src=x onerror=\"window.__hit=1\"> & Co";
  std::vector<Json> imported = read_csv_records(served.data() / "imported.csv", CsvCells::TextAlways);
  for (Json& row : imported)
    if (row["player_id"] == first) row["name"] = hostile;
  write_csv(served.data() / "imported.csv", imported);
  browser.open(base + "/kestry?rs_position=DR&rs_mode=custom&rs_pick=" + first);
  EXPECT_EQ(browser.eval("document.querySelectorAll('img[src=x]').length"), 0);
  EXPECT_EQ(browser.eval("window.__hit === undefined"), true);
  EXPECT_EQ(browser.eval("document.querySelector('#pick').innerText.indexOf(" + nlohmann::json(hostile).dump() +
                         ") >= 0"),
            true);

  browser.open(base + "/kestry/staff?family=coaching&role=goalkeeping_coach");
  // The demo's report stores more ranked coaches than the screen shows.
  EXPECT_EQ(browser.eval("document.querySelector('.rs-layout .card.ky table').tBodies[0].rows.length"), 50);
  EXPECT_EQ(browser.eval("document.querySelector('.rs-layout .card.ky table td div').innerText.split(' · ')[0]"),
            "Goalkeeping coach");
  browser.save_screenshot(shots / "kestry-staff.png");
  EXPECT_EQ(served.stop(), 0);
}

// Every text's contrast against the background it stands on, the worst ones first: [ratio, text, selector].
const char* const kLowContrast = R"JS((function(){
function rgba(s){var m=s.match(/[\d.]+/g)||[0,0,0,0];return [+m[0],+m[1],+m[2],m.length>3?+m[3]:1];}
function lum(c){var a=c.slice(0,3).map(function(v){v/=255;return v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4);});
return 0.2126*a[0]+0.7152*a[1]+0.0722*a[2];}
function over(top,bottom){var a=top[3];return [top[0]*a+bottom[0]*(1-a),top[1]*a+bottom[1]*(1-a),top[2]*a+bottom[2]*(1-a),1];}
function back(el){var layers=[];for(var e=el;e;e=e.parentElement){var b=rgba(getComputedStyle(e).backgroundColor);
if(b[3]>0)layers.push(b);if(b[3]>=1)break;}var c=[10,17,29,1];for(var i=layers.length-1;i>=0;i--)c=over(layers[i],c);return c;}
var out=[];document.querySelectorAll('body *').forEach(function(el){
if(el.closest('svg,script,style,[hidden]'))return;var own='';el.childNodes.forEach(function(n){if(n.nodeType===3)own+=n.textContent;});
own=own.trim();if(!own||!el.getClientRects().length)return;var cs=getComputedStyle(el);if(cs.visibility==='hidden')return;
var b=back(el),f=over(rgba(cs.color),b),l1=lum(f),l2=lum(b),r=(Math.max(l1,l2)+0.05)/(Math.min(l1,l2)+0.05);
if(r<4.5)out.push([Math.round(r*100)/100,own.slice(0,40),el.tagName+'.'+el.className]);});
return out.sort(function(a,b){return a[0]-b[0];});})())JS";

// Chart text as drawn: [fault, text, detail] for a text cut at its chart's edge, two texts that run into each
// other, or a text below 4.5:1 against the shapes it stands on (a halo drawn under the glyphs counts as theirs).
const char* const kChartTextFaults = R"JS((function(){
function rgba(s){var m=(s||'').match(/[\d.]+/g)||[0,0,0,0];return [+m[0],+m[1],+m[2],m.length>3?+m[3]:1];}
function lum(c){var a=c.slice(0,3).map(function(v){v/=255;return v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4);});
return 0.2126*a[0]+0.7152*a[1]+0.0722*a[2];}
function over(top,bottom){var a=top[3];return [top[0]*a+bottom[0]*(1-a),top[1]*a+bottom[1]*(1-a),top[2]*a+bottom[2]*(1-a),1];}
function back(el){var layers=[];for(var e=el;e;e=e.parentElement){var b=rgba(getComputedStyle(e).backgroundColor);
if(b[3]>0)layers.push(b);if(b[3]>=1)break;}var c=[10,17,29,1];for(var i=layers.length-1;i>=0;i--)c=over(layers[i],c);return c;}
function alpha(el,own){var a=own;for(var e=el;e&&e.tagName.toLowerCase()!=='svg';e=e.parentElement)a*=+getComputedStyle(e).opacity;return a;}
function paint(el){var cs=getComputedStyle(el);if(!/rgb/.test(cs.fill))return null;var f=rgba(cs.fill);f[3]*=alpha(el,+cs.fillOpacity);return f;}
var out=[];
document.querySelectorAll('svg').forEach(function(svg){
if(svg.closest('[hidden]'))return;var box=svg.getBoundingClientRect();if(!box.width)return;
var base=back(svg),shapes=[...svg.querySelectorAll('rect,circle,ellipse,path,polygon')],placed=[];
svg.querySelectorAll('text').forEach(function(t){
var s=t.textContent.trim();if(!s)return;var r=t.getBoundingClientRect();if(!r.width)return;
if(r.left<box.left-1||r.right>box.right+1||r.top<box.top-1||r.bottom>box.bottom+1)out.push(['cut',s]);
placed.forEach(function(p){var q=p[1],w=Math.min(r.right,q.right)-Math.max(r.left,q.left),h=Math.min(r.bottom,q.bottom)-Math.max(r.top,q.top);
if(w>1&&h>2)out.push(['overlap',s,p[0]]);});placed.push([s,r]);
var b=t.getBBox(),pt=new DOMPoint(b.x+b.width/2,b.y+b.height/2),c=base;
shapes.forEach(function(e){if(!e.isPointInFill(pt))return;var f=paint(e);if(f)c=over(f,c);});
var cs=getComputedStyle(t);
// A halo of the stroke's colour drawn under the glyphs is what they stand on.
if(cs.paintOrder.indexOf('stroke')===0&&/rgb/.test(cs.stroke)&&parseFloat(cs.strokeWidth)>=2)c=over(rgba(cs.stroke),c);
var f=paint(t)||[0,0,0,1];f=over(f,c);var l1=lum(f),l2=lum(c),ratio=(Math.max(l1,l2)+0.05)/(Math.min(l1,l2)+0.05);
if(ratio<4.5)out.push(['contrast',s,Math.round(ratio*100)/100]);});});
return out;})())JS";

// What a page shows wrong at its width, every <details> open: ['wide', page width], ['cut', text] for text past
// the screen's edge (or its box's, when the box hides what overflows), ['overlap', text, text] for texts drawn
// over each other, ['touch', text, text] for two labels placed on a pitch or chart with no gap between them,
// ['small', text, px] for text under 11 px as displayed (a chart's text scaled with its drawing), ['no cue',
// table] for a table whose columns run past its box with nothing showing it.
const char* const kLayoutFaults = R"JS((function(){
document.querySelectorAll('details').forEach(function(d){d.open=true;});
var out=[],W=innerWidth;
if(document.documentElement.scrollWidth>W)out.push(['wide',document.documentElement.scrollWidth]);
function scroller(el){for(var e=el;e&&e!==document.body;e=e.parentElement){var o=getComputedStyle(e).overflowX;
if(o==='auto'||o==='scroll')return {el:e,scrolls:true};if(o==='hidden'||o==='clip')return {el:e,scrolls:false};}return null;}
// A label stands on its own: an absolutely placed box, or a text of a drawing.
function label(el){for(var e=el;e&&e!==document.body;e=e.parentElement){if(e.tagName.toLowerCase()==='text')return e;
if(getComputedStyle(e).position==='absolute')return e;}return null;}
var runs=[],w=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT),n;
while((n=w.nextNode())){var s=n.textContent.replace(/\s+/g,' ').trim(),p=n.parentElement;
if(!s||!p||p.closest('script,style,[hidden],.menu-toggle,[aria-hidden=true]'))continue;
var svg=p.closest('svg');
if(!p.checkVisibility({checkOpacity:true,checkVisibilityCSS:true}))continue;
if(svg){var t=p.closest('text');if(!t)continue;var b=t.getBoundingClientRect();if(b.width<0.5)continue;
var m=t.getScreenCTM(),px=parseFloat(getComputedStyle(t).fontSize)*(m?Math.abs(m.d):1);
if(px<10.95)out.push(['small',s.slice(0,40),Math.round(px*10)/10]);
if(t.firstChild===n)runs.push([s,b,t,t]);continue;}
var r=document.createRange();r.selectNodeContents(n);
var rects=[...r.getClientRects()].filter(function(x){return x.width>0.5&&x.height>0.5;});if(!rects.length)continue;
var fs=parseFloat(getComputedStyle(p).fontSize);if(fs<10.95)out.push(['small',s.slice(0,40),fs]);
var box=scroller(p);if(box&&box.scrolls)continue;
var lim=box?box.el.getBoundingClientRect():{left:0,right:W};
rects.forEach(function(x){if(x.left<Math.max(lim.left,0)-1||x.right>Math.min(lim.right,W)+1)out.push(['cut',s.slice(0,60)]);
runs.push([s,x,p,label(p)]);});}
runs.sort(function(a,b){return a[1].top-b[1].top;});
for(var i=0;i<runs.length;i++)for(var j=i+1;j<runs.length&&runs[j][1].top<runs[i][1].bottom;j++){
var a=runs[i][1],b=runs[j][1],dx=Math.min(a.right,b.right)-Math.max(a.left,b.left),dy=Math.min(a.bottom,b.bottom)-Math.max(a.top,b.top);
if(runs[i][2]===runs[j][2]||dy<=3)continue;
if(runs[i][3]&&runs[j][3]&&runs[i][3].closest('svg'))continue;  // texts of one chart: the chart check's
if(dx>2)out.push(['overlap',runs[i][0].slice(0,40),runs[j][0].slice(0,40)]);
else if(dx>-2&&(runs[i][3]||runs[j][3])&&runs[i][3]!==runs[j][3])out.push(['touch',runs[i][0].slice(0,40),runs[j][0].slice(0,40)]);}
document.querySelectorAll('main table').forEach(function(t){
var wrap=scroller(t);var el=wrap&&wrap.scrolls?wrap.el:t;
if(el.scrollWidth>el.clientWidth+1&&getComputedStyle(t).backgroundImage.indexOf('gradient')<0&&getComputedStyle(el).backgroundImage.indexOf('gradient')<0)
out.push(['no cue',(t.querySelector('th')||t).textContent.trim().slice(0,40)]);});
var seen={};return out.filter(function(f){var k=f.join('|');if(seen[k])return false;seen[k]=1;return true;});})())JS";

// What a manager does on the dashboard: decide the coach's call and see the next analysis count it,
// save the staff tags as they stand, meet a broken tag file, and read every page on a phone.
TEST_F(BrowserTest, ActionsDoWhatTheySayAndPagesFitAPhone) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  Browser browser;
  ASSERT_TRUE(browser.ok());

  browser.set_viewport(1366, 900);
  // Accept on the coach's call: the decision shows at once, in the card it decides.
  browser.open(base + "/vantor");
  const std::string accept = "document.querySelector('#coach-call form[action=\"/decision\"] button.primary')";
  ASSERT_EQ(browser.eval(accept + " !== null"), true) << browser.eval("document.querySelector('main').innerText");
  const std::string change = browser.eval("document.querySelector('#coach-call input[name=plan_change]').value");
  browser.save_screenshot(shots / "vantor-1366.png");
  browser.eval("window.__before = 1; " + accept + ".click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("location.pathname + location.hash"), "/vantor#decide");
  const std::string decided = browser.eval("document.getElementById('decide').innerText");
  EXPECT_NE(decided.find("Accepted"), std::string::npos) << decided;
  EXPECT_NE(decided.find("counted by the last analysis: 0"), std::string::npos) << decided;
  browser.save_screenshot(shots / "vantor-decided.png");

  // The next analysis reads it from the decision log; its stages show while it runs.
  int answer = 0;
  std::thread reload([&] { answer = served.reload().first; });
  browser.open(base + "/");
  const std::string box = "document.getElementById('auto-status')";
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('Stage ') >= 0", 60)) << browser.eval(box + ".innerText");
  EXPECT_NE(browser.eval(box + ".innerText").get<std::string>().find("The pages show the last analysis until this one is ready."),
            std::string::npos);
  // In the flow at the top of the content: it covers nothing.
  EXPECT_EQ(browser.eval(box + ".parentElement === document.querySelector('main') && getComputedStyle(" + box +
                         ").position !== 'fixed'"),
            true);
  browser.save_screenshot(shots / "office-analysing.png");
  reload.join();
  EXPECT_EQ(answer, 303);
  const nlohmann::json diagnosis = nlohmann::json::parse(read_text(served.data() / "diagnosis.json"));
  bool counted = false;
  for (const auto& e : diagnosis["previous_decisions"]) counted = counted || (e["cause_id"] == change && e["decision"] == "accepted");
  EXPECT_TRUE(counted) << diagnosis["previous_decisions"].dump();
  browser.open(base + "/vantor");
  EXPECT_NE(browser.eval("document.getElementById('decide').innerText").get<std::string>().find("counted by the last analysis: 1"),
            std::string::npos);

  // The staff tag form saves as it was filled in.
  const fs::path tags = served.data() / "config" / "staff_job_tags.json";
  const std::string stored = fs::exists(tags) ? read_text(tags) : "";
  browser.open(base + "/orrel/staff");
  ASSERT_EQ(browser.eval("document.querySelector('form[action=\"/staff-tags\"]') !== null"), true);
  browser.eval("document.querySelectorAll('details').forEach(function(d){d.open=true;})");
  browser.eval("window.__before = 1; document.querySelector('form[action=\"/staff-tags\"] button').click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_EQ(browser.eval("location.pathname"), "/orrel/staff");
  EXPECT_EQ(browser.eval("document.querySelector('.refused') === null"), true) << browser.eval("document.body.innerText");
  if (!stored.empty()) {
    EXPECT_EQ(nlohmann::json::parse(read_text(tags)), nlohmann::json::parse(stored));
  }
  // A tag file that cannot be read is named, and no form is offered that would fail on it.
  write_text(tags, "{broken");
  browser.open(base + "/orrel/staff");
  browser.eval("document.querySelectorAll('details').forEach(function(d){d.open=true;})");
  EXPECT_NE(browser.eval("document.querySelector('main').innerText").get<std::string>().find(
                "staff_job_tags.json in the configuration folder cannot be read"),
            std::string::npos);
  EXPECT_EQ(browser.eval("document.querySelector('form[action=\"/staff-tags\"]') === null"), true);
  browser.save_screenshot(shots / "staff-broken-tags.png");

  // Every route on a phone: no page wider than the window, the menu folded; and readable text.
  browser.set_viewport(390, 844);
  for (std::string_view route : ui::ROUTES) {
    browser.open(base + std::string(route));
    EXPECT_EQ(browser.eval("innerWidth"), 390);
    EXPECT_EQ(browser.eval("document.documentElement.scrollWidth <= innerWidth"), true)
        << route << ": " << browser.eval("document.documentElement.scrollWidth") << " "
        << browser.eval("[...document.querySelectorAll('main *')].filter(e => e.getBoundingClientRect().right > "
                        "innerWidth + 1 && ![...e.children].some(c => c.getBoundingClientRect().right > innerWidth + 1))"
                        ".slice(0, 6).map(e => e.tagName + '.' + e.className + ' ' + Math.round(e.getBoundingClientRect().right))");
    EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('nav.nav')).display"), "none") << route;
    EXPECT_EQ(browser.eval(kLayoutFaults), Json::array()) << route;
    EXPECT_EQ(browser.eval(kLowContrast), Json::array()) << route;
    EXPECT_EQ(browser.eval(kChartTextFaults), Json::array()) << route;
    std::string name(route == "/" ? "/office" : route);
    std::replace(name.begin(), name.end(), '/', '-');
    browser.save_screenshot(shots / ("phone" + name + ".png"));
  }
  // The menu opens the navigation.
  browser.eval("document.querySelector('.menu-button').click()");
  EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('nav.nav')).display"), "flex");
  browser.save_screenshot(shots / "phone-menu.png");
  browser.set_viewport(1366, 900);
  for (const char* route : {"/", "/orrel", "/kestry", "/vantor", "/orrel/tactic-builder"}) {
    browser.open(base + route);
    EXPECT_EQ(browser.eval(kLowContrast), Json::array()) << route;
    EXPECT_EQ(browser.eval(kChartTextFaults), Json::array()) << route;
  }
  EXPECT_EQ(served.stop(), 0);
}

// Every page a manager reaches: the routes, the board in each lens and phase, and the cards of an injured
// player, a player lent to us and one of ours out on loan (their standings are the longest labels).
std::vector<std::string> reached_pages(const fs::path& data) {
  std::vector<std::string> pages(ui::ROUTES.begin(), ui::ROUTES.end());
  for (const char* board : {"/tactics?lens=vt&phase=oop", "/tactics?lens=ol", "/tactics?lens=ol&phase=oop",
                            "/tactics?lens=ky", "/tactics?lens=ky&phase=oop"})
    pages.push_back(board);
  const auto id = [](const nlohmann::json& v) {
    std::string t = v.is_string() ? v.get<std::string>() : v.is_number() ? nlohmann::json(v.get<int64_t>()).dump() : "";
    return t.size() > 2 && t.ends_with(".0") ? t.substr(0, t.size() - 2) : t;
  };
  const nlohmann::json squad = nlohmann::json::parse(read_text(data / "squad_players.json"), nullptr, false);
  const std::string managed = squad.is_object() ? id(squad.value("managed_club_uid", nlohmann::json())) : "";
  std::set<std::string> ours;
  std::string lent, out;
  for (const auto& p : squad.is_object() ? squad.value("players", nlohmann::json::array()) : nlohmann::json::array()) {
    const std::string pid = id(p.value("player_id", nlohmann::json()));
    ours.insert(pid);
    const std::string parent = id(p.value("loan_parent_club_uid", nlohmann::json()));
    if (p.value("loaned_out", false)) {
      if (out.empty()) out = pid;
    } else if (lent.empty() && !parent.empty() && parent != "0" && parent != managed &&
               parent != id(p.value("club_uid", nlohmann::json()))) {
      lent = pid;
    }
  }
  std::string hurt;
  if (fs::exists(data / "injuries.json")) {
    const nlohmann::json injuries = nlohmann::json::parse(read_text(data / "injuries.json"), nullptr, false);
    for (const auto& i : injuries.is_object() ? injuries.value("injuries", nlohmann::json::array()) : nlohmann::json::array())
      if (const std::string pid = id(i.value("player_uid", nlohmann::json())); hurt.empty() && ours.count(pid)) hurt = pid;
  }
  for (const std::string& pid : {hurt, lent, out})
    if (!pid.empty()) pages.push_back("/player?id=" + pid);
  return pages;
}

// The layout and chart checks over every reached page at a desk's and a phone's width: [page @width, faults].
Json layout_sweep(Browser& browser, const std::string& base, const std::vector<std::string>& pages) {
  Json faults = Json::array();
  for (const auto& [width, height] : {std::pair{1366, 900}, std::pair{390, 844}}) {
    browser.set_viewport(width, height);
    for (const std::string& page : pages) {
      browser.open(base + page);
      Json found = browser.eval(kLayoutFaults);
      for (const Json& f : browser.eval(kChartTextFaults)) found.push_back(f);
      if (!found.empty()) faults.push_back(Json::array({page + " @" + std::to_string(width), found}));
    }
  }
  return faults;
}

// A served copy of the career read by the layout sweep in the page language it opens in; the pages take
// in an injured, a lent and a loaned-out player.
void expect_every_page_whole(const DemoFixture& demo, const char* language) {
  ServedDemo served(demo);
  ASSERT_GT(served.port(), 0);
  Browser browser;
  ASSERT_TRUE(browser.ok());
  browser.open(served.base() + "/");
  ASSERT_EQ(browser.eval("document.documentElement.lang"), language);
  const std::vector<std::string> pages = reached_pages(served.data());
  EXPECT_GE(pages.size(), ui::ROUTES.size() + 7) << "an injured, a lent and a loaned-out player of the career";
  EXPECT_EQ(layout_sweep(browser, served.base(), pages), Json::array());
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(BrowserTest, EveryPageReadsWholeOnADeskAndAPhone) { expect_every_page_whole(demo_, "en"); }
TEST_F(TurkishBrowserTest, EveryPageReadsWholeOnADeskAndAPhone) { expect_every_page_whole(demo_, "tr"); }
TEST_F(OtherCareerBrowserTest, EveryPageReadsWholeOnADeskAndAPhone) { expect_every_page_whole(demo_, "tr"); }

// Where the result of a sent form stands, relative to the window: in view when its top is on the screen.
bool in_view(Browser& browser, const std::string& element) {
  return browser.eval("(function(){var e=" + element + ";if(!e)return false;var r=e.getBoundingClientRect();"
                      "return r.top>=-1&&r.top<innerHeight-40;})()") == true;
}

// A sent form shows its result: the search opens at its results, a tag save says what it saved beside the
// form, and Reload comes back to the page it was pressed on, saying the same save is analysed again.
TEST_F(BrowserTest, SentFormsShowTheirResultInView) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  Browser browser;
  ASSERT_TRUE(browser.ok());
  const std::string sent = "window.__before === undefined && document.readyState === 'complete'";

  for (const auto& [width, height] : {std::pair{1366, 900}, std::pair{390, 844}}) {
    browser.set_viewport(width, height);
    const std::string at = " @" + std::to_string(width);
    // The role search: its button leads to the results, however far below the form they start.
    browser.open(base + "/kestry");
    const std::string search = "document.querySelector('#player-search form[method=get] button[type=submit], "
                               "#player-search form[method=get] button:not([type])')";
    ASSERT_EQ(browser.eval(search + " !== null"), true) << at;
    browser.eval("window.__before = 1; " + search + ".click()");
    ASSERT_TRUE(browser.wait_for(sent, 20)) << at;
    EXPECT_EQ(browser.eval("location.pathname + location.hash"), "/kestry#results") << at;
    EXPECT_TRUE(in_view(browser, "document.getElementById('results')")) << at << " "
        << browser.eval("document.getElementById('results') && document.getElementById('results').getBoundingClientRect().top");
    browser.save_screenshot(shots / ("search-results-" + std::to_string(width) + ".png"));

    // A staff tag typed and saved: the page opens at the form, which says what was saved.
    browser.open(base + "/orrel/staff");
    const std::string input = "document.querySelector('form[action=\"/staff-tags\"] input[type=text]')";
    ASSERT_EQ(browser.eval(input + " !== null"), true) << at;
    const std::string tag = "Set-piece and throw-in coach " + std::to_string(width);
    const std::string name = browser.eval(input + ".closest('tr').cells[0].innerText");
    browser.eval(input + ".closest('details').open = true; " + input + ".value = " + Json(tag).dump());
    // What was typed fits the field.
    EXPECT_EQ(browser.eval(input + ".scrollWidth <= " + input + ".clientWidth + 1"), true) << at;
    browser.eval("window.__before = 1; document.querySelector('form[action=\"/staff-tags\"] button').click()");
    ASSERT_TRUE(browser.wait_for(sent, 20)) << at;
    EXPECT_EQ(browser.eval("location.pathname + location.hash"), "/orrel/staff#staff-tags") << at;
    const std::string notice = "document.querySelector('#staff-tags .notice.saved')";
    ASSERT_EQ(browser.eval(notice + " !== null"), true) << at << browser.eval("document.querySelector('main').innerText");
    const std::string said = browser.eval(notice + ".innerText");
    EXPECT_EQ(said.rfind("Saved:", 0), 0u) << said;
    EXPECT_NE(said.find(name + ": " + tag), std::string::npos) << said;
    EXPECT_EQ(browser.eval(notice + ".closest('details').open"), true) << at;
    EXPECT_TRUE(in_view(browser, notice)) << at;
    EXPECT_EQ(browser.eval(input + ".value"), tag) << at;
    browser.save_screenshot(shots / ("tags-saved-" + std::to_string(width) + ".png"));
  }

  // Reload on the squad's depth page: the same save is analysed again, and the answer is that page.
  browser.set_viewport(1366, 900);
  browser.open(base + "/orrel?tab=depth");
  const std::string reload = "document.querySelector('form.refresh button')";
  ASSERT_EQ(browser.eval(reload + " !== null"), true);
  browser.eval("window.__before = 1; " + reload + ".click()");
  const std::string box = "document.getElementById('auto-status')";
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('Analysing your save again') >= 0 || window.__before === undefined", 60))
      << browser.eval(box + ".innerText");
  EXPECT_EQ(browser.eval(box + ".innerText.indexOf('new save') < 0"), true) << browser.eval(box + ".innerText");
  browser.save_screenshot(shots / "reload-running.png");
  ASSERT_TRUE(browser.wait_for(sent, kAnalysisLimitSeconds));
  EXPECT_EQ(browser.eval("location.pathname + location.search"), "/orrel?tab=depth");
  EXPECT_EQ(served.status().value("state", ""), "done");

  // A change of mode analyses the save again: the page's notice says its figures are the last mode's and
  // carries the stage; once the new analysis is ready, it gives way to the offer to show it, never beside it.
  browser.open(base + "/squad");
  browser.eval("window.__before = 1; var f = document.querySelector('form[action=\"/mode\"]'); "
               "f.querySelector('select').value = 'analytical'; f.querySelector('button').click()");
  ASSERT_TRUE(browser.wait_for(sent, 20));
  EXPECT_EQ(browser.eval("location.pathname"), "/squad");
  const std::string notice = "document.getElementById('mode-notice')";
  ASSERT_EQ(browser.eval(notice + " !== null"), true) << browser.eval("document.querySelector('main').innerText");
  const std::string shown = "function(e){return !!e && !e.hidden && e.getClientRects().length > 0;}";
  browser.eval("window.__both = []; setInterval(function(){var shown = " + shown + "; if (shown(" + notice + ") && shown(" + box +
               ")) window.__both.push(" + notice + ".innerText + ' | ' + " + box + ".innerText);}, 50)");
  ASSERT_TRUE(browser.wait_for(box + ".innerText.indexOf('New analysis ready.') >= 0 && !" + box + ".hidden", kAnalysisLimitSeconds))
      << browser.eval(notice + ".innerText");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser.eval("window.__both"), Json::array());
  EXPECT_EQ(browser.eval(notice + ".hidden"), true);
  browser.save_screenshot(shots / "mode-ready.png");
  EXPECT_EQ(served.stop(), 0);
}

// The nodes' tops and lefts (per cent), their state classes and the selected node's label.
const char* const kNodes =
    "Array.from(document.querySelectorAll('.pitchbox .node')).map(n => ({code: n.querySelector('.dot').textContent, "
    "state: n.querySelector('.dot').className.split(' ')[1], left: parseFloat(n.style.left), top: parseFloat(n.style.top), "
    "current: n.getAttribute('aria-current') === 'true', who: n.querySelector('.who').textContent}))";

TEST_F(BrowserTest, TheTacticsBoardDrawsTheCurrentTactic) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  Browser browser;
  ASSERT_TRUE(browser.ok());

  browser.open(base + "/tactics");
  Json nodes = browser.eval(kNodes);
  ASSERT_EQ(nodes.size(), 11u) << nodes.dump();
  std::vector<const Json*> centre_backs;
  double striker_top = 100, lowest_other_top = 100;
  for (const Json& n : nodes) {
    EXPECT_NE(n["who"], "-") << n.dump();  // the saved line-up fills every slot
    if (n["code"] == "DC") centre_backs.push_back(&n);
    if (n["code"] == "ST") striker_top = n["top"].get<double>();
    else lowest_other_top = std::min(lowest_other_top, n["top"].get<double>());
  }
  ASSERT_EQ(centre_backs.size(), 2u);
  EXPECT_EQ((*centre_backs[0])["top"], (*centre_backs[1])["top"]);
  EXPECT_NE((*centre_backs[0])["left"], (*centre_backs[1])["left"]);
  EXPECT_LT(striker_top, lowest_other_top);
  const std::string body = browser.eval("document.body.innerText");
  EXPECT_NE(body.find("From your saved line-up"), std::string::npos);
  EXPECT_NE(body.find("TEAM GATE"), std::string::npos);
  for (const char* area : {"Attack", "Defence", "Ball security", "Verdict"}) EXPECT_NE(body.find(area), std::string::npos) << area;
  browser.save_screenshot(shots / "tactics-vantor.png");

  // Clicking a node selects it.
  browser.eval("window.__before = 1; Array.from(document.querySelectorAll('.pitchbox .node')).filter(n => n.querySelector('.dot').textContent === 'DC')[1].click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_TRUE(browser.wait_for("document.querySelector('.node.current .dot') && document.querySelector('.node.current .dot').textContent === 'DC'", 10));
  EXPECT_NE(browser.eval("location.search").get<std::string>().find("lens=vt"), std::string::npos);

  // The ORREL lens marks a thin position red with its depth options.
  browser.open(base + "/tactics?lens=ol");
  nodes = browser.eval(kNodes);
  std::string problem;
  for (const Json& n : nodes)
    if (n["state"] == "PROBLEM") problem = n["code"];
  ASSERT_FALSE(problem.empty()) << nodes.dump();
  browser.eval("window.__before = 1; Array.from(document.querySelectorAll('.pitchbox .node')).find(n => n.querySelector('.dot.PROBLEM')).click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_TRUE(browser.wait_for("document.body.innerText.indexOf('GAP: A CRITICAL SQUAD RISK') >= 0 || document.body.innerText.indexOf('Gap: a critical squad risk') >= 0", 10));
  EXPECT_GE(browser.eval("document.querySelectorAll('.depthrow').length").get<int>(), 1);
  browser.save_screenshot(shots / "tactics-orrel.png");

  // The KESTRY lens shows the open brief at the position the squad lens asks to fill.
  browser.open(base + "/tactics?lens=ky");
  nodes = browser.eval(kNodes);
  int briefs = 0;
  for (const Json& n : nodes) briefs += n["state"] == "BRIEF";
  EXPECT_GE(briefs, 1) << nodes.dump();
  browser.eval("window.__before = 1; Array.from(document.querySelectorAll('.pitchbox .node')).find(n => n.querySelector('.dot.BRIEF')).click()");
  ASSERT_TRUE(browser.wait_for("window.__before === undefined && document.readyState === 'complete'", 20));
  EXPECT_TRUE(browser.wait_for("document.querySelector('.state.BRIEF') && document.querySelector('.state.BRIEF').textContent === 'Open brief'", 10));
  const std::string link = browser.eval("document.querySelector('a.findlink').getAttribute('href')");
  EXPECT_EQ(link.rfind("/kestry?rs_position=", 0), 0u) << link;
  browser.save_screenshot(shots / "tactics-kestry.png");

  // Out of possession the nodes move to the defending shape.
  browser.open(base + "/tactics?lens=vt&phase=oop");
  const Json defending = browser.eval(kNodes);
  ASSERT_EQ(defending.size(), 11u);
  bool moved = false;
  browser.open(base + "/tactics?lens=vt&phase=ip");
  const Json attacking = browser.eval(kNodes);
  for (size_t i = 0; i < defending.size(); ++i) moved = moved || defending[i]["top"] != attacking[i]["top"];
  EXPECT_TRUE(moved);
  browser.open(base + "/tactics?lens=vt&phase=oop");
  browser.save_screenshot(shots / "tactics-out-of-possession.png");

  // On a phone every name and role on the pitch stays whole and apart, in each lens and phase.
  browser.set_viewport(390, 844);
  for (const char* query : {"lens=vt&phase=ip", "lens=vt&phase=oop", "lens=ol", "lens=ky"}) {
    browser.open(base + "/tactics?" + query);
    EXPECT_EQ(browser.eval(kLayoutFaults), Json::array()) << query;
  }
  browser.save_screenshot(shots / "phone-tactics-ky.png");
  browser.set_viewport(1366, 900);

  // A player's name typed with markup stays text on the pitch and in the detail.
  nlohmann::json selections = nlohmann::json::parse(read_text(served.data() / "selections.json"));
  for (auto& team : selections["teams"])
    for (auto& s : team["starters"])
      if (s["slot"] == 0) s["player_name"] = "<i>Evil</i> & Co";
  write_text(served.data() / "selections.json", selections.dump());
  browser.open(base + "/tactics?slot=0");
  EXPECT_EQ(browser.eval("document.querySelector('.node.current .who').textContent"), "<i>Evil</i> & Co");
  EXPECT_EQ(browser.eval("document.querySelector('.board-side h2').textContent"), "<i>Evil</i> & Co");
  EXPECT_EQ(browser.eval("document.querySelectorAll('.board i:not([style])').length"), 0);
  EXPECT_EQ(served.stop(), 0);
}

TEST_F(TurkishBrowserTest, ATurkishGameOpensInTurkish) {
  ServedDemo served(demo_);
  ASSERT_GT(served.port(), 0);
  const std::string base = served.base();
  const fs::path shots = screenshots_dir();
  // No language chosen: the Turkish role names of the save's tactics choose Turkish.
  const std::string office = dump_dom(base + "/");
  EXPECT_NE(office.find("<html lang=\"tr\">"), std::string::npos);
  EXPECT_NE(office.find(">Kadro</a>"), std::string::npos);
  const std::pair<const char*, const char*> pages[] = {{"/", "office"},      {"/vantor", "vantor"},
                                                       {"/orrel", "orrel"}, {"/kestry", "kestry"},
                                                       {"/tactics", "tactics"}, {"/opponent", "opponent"}};
  for (const auto& [route, name] : pages)
    EXPECT_TRUE(screenshot(base + route, shots / ("tr-" + std::string(name) + ".png"))) << route;
  // The longer Turkish texts fit a phone too: nothing wider than the screen, cut or drawn over another text.
  {
    Browser browser(390);
    ASSERT_TRUE(browser.ok());
    browser.set_viewport(390, 844);
    std::vector<std::string> routes(ui::ROUTES.begin(), ui::ROUTES.end());
    // The board's other phase and lenses set other names and standings on the pitch.
    for (const char* board : {"/tactics?lens=vt&phase=oop", "/tactics?lens=ol", "/tactics?lens=ky"}) routes.push_back(board);
    for (const std::string& route : routes) {
      browser.open(base + route);
      EXPECT_EQ(browser.eval(kLayoutFaults), Json::array()) << route;
    }
    browser.open(base + "/squad");
    const std::string player = browser.eval("(document.querySelector('a[href^=\"/player?id=\"]') || {}).getAttribute ? "
                                            "document.querySelector('a[href^=\"/player?id=\"]').getAttribute('href') : ''");
    if (!player.empty()) {
      browser.open(base + player);
      EXPECT_EQ(browser.eval(kLayoutFaults), Json::array()) << player;
      browser.save_screenshot(shots / "tr-phone-player.png");
    }
  }
  // Full mode in Turkish: the notice on every page, the frame in Turkish.
  write_text(served.data() / "work" / "ui_settings.json", R"({"language": "tr", "mode": "analytical"})");
  const std::string tr = dump_dom(base + "/squad");
  EXPECT_NE(tr.find("<html lang=\"tr\">"), std::string::npos);
  // The world was analysed in Fair mode: the notice says the figures are not yet those of Full mode.
  EXPECT_NE(tr.find("<p class=\"notice\" id=\"mode-notice\">"), std::string::npos);
  EXPECT_NE(tr.find(">Kadro</a>"), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/squad", shots / "frame-tr-full.png"));
  EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace fmk::testing

}  // namespace
}  // namespace fmk::testing
