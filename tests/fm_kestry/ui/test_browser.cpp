// The dashboard in a real browser: a copy of an analysed demo served by `fm-kestry ui`, driven headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/ui/server.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"
#include "fm_kestry/ui/browser.hpp"

extern char** environ;

namespace fmk::testing {
namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const fs::path& out_file) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string stamp_of(const fs::path& p) {
  const auto id = file_identity(p);
  return id ? std::to_string(id->mtime_ns) + ":" + std::to_string(id->size) : "-";
}

// The demo world analysed once per build of the programs, shared read-only by every test (and every
// test process: a file lock orders them). Its own install root holds copies of the programs.
struct DemoFixture {
  fs::path dir = build_root() / "test-fixtures" / "ui-demo";
  fs::path root = dir / "install";
  fs::path save = dir / "games" / "Demo Career.fm";
  fs::path data = dir / "data";

  bool ensure() {
    fs::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    flock(lock, LOCK_EX);
    const fs::path bin = build_root() / "bin";
    const std::string want = stamp_of(bin / "fm-kestry") + " " + stamp_of(bin / "tamsel");
    bool ok = fs::exists(dir / "ready") && read_text(dir / "ready") == want;
    if (!ok) ok = build(want);
    flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
  }

  bool build(const std::string& want) {
    for (const char* sub : {"install", "games", "data", "ready"}) fs::remove_all(dir / sub);
    const fs::path bin = build_root() / "bin";
    fs::create_directories(root / "bin");
    for (const char* program : {"fm-kestry", "tamsel"}) fs::copy_file(bin / program, root / "bin" / program);
    fs::create_directories(save.parent_path());
    const fs::path log = dir / "build.log";
    if (wait_exit(spawn({(bin / "fmsave-generate").string(), "--profile", "demo", "--seed", "2710", "--out",
                         save.string()}, log)) != 0)
      return false;
    install_world(root, save.parent_path(),
                  build_root() / "third_party" / "fmsave_fm27" / "fmsave" / "libfmsave_fm27.so");
    for (const char* sub : {"knowledge", "scripts"})
      fs::copy(build_root() / sub, root / sub, fs::copy_options::recursive);
    write_text(data / "config" / "local_save.json", nlohmann::json{{"save_path", save.string()}}.dump(2));
    EnvGuard env("TAMSEL_DATA_DIR", data.string());
    EnvGuard home("USERPROFILE", (dir / "home").string());
    if (wait_exit(spawn({(root / "bin" / "tamsel").string(), "--once"}, dir / "analysis.log")) != 0) return false;
    write_text(dir / "ready", want);
    return true;
  }
};

// `fm-kestry ui --port 0 --data-dir <copy>` over this test's own copy of the analysed demo.
class ServedDemo {
 public:
  explicit ServedDemo(const DemoFixture& demo) {
    fs::copy(demo.data, data_, fs::copy_options::recursive);
    // The demo's game is Turkish; these tests read the English texts, as a user who pressed EN.
    write_text(data_ / "work" / "ui_settings.json", R"({"language": "en-GB", "mode": "realism"})");
    EnvGuard env("TAMSEL_DATA_DIR", data_.string());
    EnvGuard home("USERPROFILE", (scratch_ / "home").string());
    EnvGuard refresh("TAMSEL_AUTOREFRESH", "0");
    EnvGuard announce("TAMSEL_ANNOUNCE_API", "0");
    EnvGuard settings("FM27_UI_SETTINGS_PATH", std::nullopt);
    EnvGuard dev("TAMSEL_DEV_LABELS", std::nullopt);
    pid_ = spawn({(demo.root / "bin" / "fm-kestry").string(), "ui", "--port", "0", "--data-dir", data_.string()},
                 console_);
    const std::regex line(R"(Tamsel FM UI: http://127\.0\.0\.1:(\d+)/ \(offline; Ctrl\+C to stop\))");
    for (int i = 0; i < 200 && port_ == 0; ++i) {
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
    auto res = c.Get("/status");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }
  std::string token() const {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Get("/vantor");
    std::smatch m;
    const std::string body = res ? res->body : "";
    return std::regex_search(body, m, std::regex(R"x(name="_token" value="([0-9a-f]{32})")x")) ? m[1].str() : "";
  }
  const fs::path& data() const { return data_; }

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
  std::thread reload([&] {
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(600, 0);
    auto res = c.Post("/refresh", {{"Origin", base}}, "", "application/x-www-form-urlencoded");
    if (res) {
      answer = res->status;
      location = res->get_header_value("Location");
    }
  });
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    running = served.status().value("state", "") == "running";
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(running);
  browser.open(base + "/squad?tab=depth");
  const std::string box = "document.getElementById('auto-status')";
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('Analysing your new save Demo Career.fm \u2026') >= 0", 10))
      << browser.eval(box + ".innerText");
  browser.save_screenshot(shots / "refresh-running.png");
  EXPECT_TRUE(browser.wait_for(box + ".innerText.indexOf('New analysis ready.') >= 0", 120))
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

  const auto s = served.status();
  EXPECT_EQ(s.value("state", ""), "idle");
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
  for (const char* tile : {"THIS WEEK", "LAST MATCHES", "SQUAD STRENGTH", "WHAT TO CHANGE", "LEAGUE POINTS"})
    EXPECT_NE(page.find(tile), std::string::npos) << tile;
  shoot("vantor-plan-fixture");
  EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace fmk::testing

namespace fmk::testing {
namespace {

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
  EXPECT_NE(dump_dom(base + "/finances").find("Not available yet."), std::string::npos);
  const std::string diagnostics = dump_dom(base + "/diagnostics");
  EXPECT_NE(diagnostics.find("Untranslated UI ids"), std::string::npos);
  EXPECT_NE(diagnostics.find("Data status summary"), std::string::npos);
  for (int width : {1280, 800}) {
    EXPECT_TRUE(screenshot(base + "/", shots / ("frame-office-" + std::to_string(width) + ".png"), 2000, width));
    EXPECT_TRUE(screenshot(base + "/squad", shots / ("frame-squad-" + std::to_string(width) + ".png"), 2000, width));
  }

  // Full mode in Turkish: the notice on every page, "Full" in the bar, the frame in Turkish.
  write_text(served.data() / "work" / "ui_settings.json", R"({"language": "tr", "mode": "analytical"})");
  const std::string tr = dump_dom(base + "/squad");
  EXPECT_NE(tr.find("<html lang=\"tr\">"), std::string::npos);
  EXPECT_NE(tr.find("<p class=\"notice\">Gizli veri kullanılıyor"), std::string::npos);
  EXPECT_NE(tr.find(">Kadro</a>"), std::string::npos);
  EXPECT_TRUE(screenshot(base + "/squad", shots / "frame-tr-full.png"));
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

}  // namespace
}  // namespace fmk::testing
