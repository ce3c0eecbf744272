#include "fm_kestry/ui/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/http_front.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

// POSIX leaves this declaration to the program. Program reads it to pass the inherited variables
// on to a child.
extern char** environ;

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::read_text;
using fmk::testing::write_text;

// One whole exchange over a raw socket, for requests the client library would not send.
std::string raw_exchange(int port, const std::string& request) {
  // A failed connection gives an empty answer, which raw_status() turns into 0, so the caller's
  // status check fails and no separate error path is needed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[4096];
  // Reads until the server closes the connection, because the answer's own length is not
  // interpreted here. There is no receive timeout, so this relies on the server ending each
  // exchange with a close. The bound of 1,000 reads of 4,096 bytes limits an endless answer to
  // about 4 MB.
  for (int i = 0; i < 1000; ++i) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

int raw_status(const std::string& answer) {
  // "HTTP/1.1 " takes nine characters, so the three digits of the status begin at index 9. An
  // answer too short to hold them, such as the empty one of a failed connection, counts as status
  // 0.
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

int connect_loopback(int port) {
  // The caller owns the descriptor returned and closes it; a failure gives -1. SOCK_CLOEXEC keeps
  // these sockets out of programs that a test starts, which would otherwise hold the connections
  // open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client that sends `head`, then one of `pieces` every 250 ms until the server answers or closes;
// keeps what came back and how many pieces went out.
struct SlowClient {
  // answer and sent are plain members that the thread writes, so they may be read after the thread
  // is joined. While it runs, the two atomics are what another thread may look at.
  std::string answer;
  int sent = 0;
  // Set once the first piece has gone out, not when the head has: from then on the server has been
  // holding an unfinished request for some time.
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::thread thread;

  void run(int port, std::string head, std::vector<std::string> pieces) {
    // The lambda keeps a pointer to this object, so the object has to stay in place until the
    // thread is joined. Destroying it with the thread still joinable would end the process.
    thread = std::thread([this, port, head = std::move(head), pieces = std::move(pieces)] {
      const int fd = connect_loopback(port);
      // Without a connection started stays false; ended alone tells that the client is finished.
      if (fd < 0) {
        ended = true;
        return;
      }
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      for (const std::string& piece : pieces) {
        pollfd p{fd, POLLIN, 0};
        // The poll is both the pause between pieces and the watch for an answer. A result of 0
        // means that 250 ms passed with nothing to read, so the next piece goes out; anything else
        // stops the sending.
        if (::poll(&p, 1, 250) != 0) break;  // the server answered or closed
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return.
        // Without it SIGPIPE would end the whole test process.
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        ++sent;
        started = true;
      }
      char buf[4096];
      // Collects the answer until the server closes; a silence of 60 seconds also ends the wait,
      // so the thread can be joined even if the server never reacts.
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
      ended = true;
    });
  }
};

void wait_until(const std::function<bool()>& done) {
  // Gives up after 6,000 pauses of 20 ms, about two minutes, and does not say so: the checks that
  // follow in the caller have to show whether the condition came true.
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A program of the build started with extra environment; its standard output comes through a pipe.
struct Program {
  // -1 in pid or out means that there is nothing to kill or close. The destructor depends on this
  // after a failed start and after wait().
  pid_t pid = -1;
  int out = -1;

  Program(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
    // The extra entries go in first, and an inherited variable is added when no extra entry has
    // its name. So an extra entry replaces the inherited value and a name does not occur twice
    // because of it.
    std::vector<std::string> env(env_extra);
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (std::none_of(env_extra.begin(), env_extra.end(),
                       [&](const std::string& x) { return x.substr(0, x.find('=')) == name; }))
        env.push_back(entry);
    }
    // These arrays hold pointers into the strings of args and env, so neither may change before
    // posix_spawn has returned. Both lists must end with a null pointer. The casts are there
    // because posix_spawn takes pointers to non-const characters, though it does not modify them.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An entry such as "DISPLAY=" has already kept the inherited DISPLAY out above; dropping it
    // here as well leaves the child without the variable. Inherited variables with an empty value
    // are dropped in the same way.
    for (const auto& e : env)
      if (e.back() != '=') envp.push_back(const_cast<char*>(e.c_str()));  // "NAME=" unsets
    envp.push_back(nullptr);
    int fds[2];
    // Both ends close on exec, and the copy made as descriptor 1 does not carry that flag. The
    // child therefore keeps the pipe as its standard output and no stray end of it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // posix_spawn does not search PATH, so args[0] has to be a path to the program.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent has given up its write end by now. If it kept it, read_until() would never see
    // the end of the output after the program has ended.
    out = fds[0];
  }
  ~Program() {
    // A program still running is killed and then waited for, so that no zombie process remains.
    // After wait() pid is -1 and this is skipped.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Output up to the first line holding `what` (everything, when the program ends first).
  std::string read_until(const std::string& what) {
    std::string text;
    char c = 0;
    // Reads one byte at a time so that nothing beyond the wanted line is taken from the pipe; the
    // next call continues right after it. The match alone is not enough: reading goes on to the
    // newline, so a port at the end of the line is complete.
    while (text.find(what) == std::string::npos || text.back() != '\n') {
      if (::read(out, &c, 1) != 1) break;
      text += c;
    }
    return text;
  }
  int port_in(const std::string& line) const {
    // The prefix is 17 characters long, which puts the digits at offset 17, and atoi stops at the
    // first character that is not a digit. A line without the address gives 0, a value the callers
    // reject as a port.
    const size_t at = line.find("http://127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 17);
  }
  int wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // The process has been reaped and the system may give its number to another one, so the
    // destructor must not send a signal to it.
    pid = -1;
    // A program ended by a signal gives 128 plus the signal number, as a shell reports it, so it
    // cannot be mistaken for an exit with 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run state outlives a single test, so it is cleared before the server exists. Tests rely
    // on this when they expect "idle" or a version of 1.
    testing::reset_run_state();
    scratch_.copy_config({"scoring.json"});
    // Port 0 lets the system choose a free port. The server knows the number as soon as it is
    // created, so port_ is set before the listener thread starts and requests can be addressed at
    // once.
    server_ = create_server(0, served_, true);
    port_ = server_->port();
    listener_ = std::thread([this] { server_->listen(); });
  }
  void TearDown() override {
    // The order matters: stop() makes listen() return, the join then ends the thread, and the
    // commands are removed last, when the server no longer takes requests that could run them.
    server_->stop();
    listener_.join();
    for (const auto& c : installed_) cli::unregister_command(c);
  }
  void install(const std::string& command, cli::CommandHandler h) {
    // The registry is shared by the whole process; the name is remembered so that TearDown() can
    // take the handler out again.
    cli::register_command(command, std::move(h));
    installed_.push_back(command);
  }

  httplib::Client client() const {
    // A new client for each call means a new connection for each request, so no test depends on a
    // connection that an earlier one left open.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A form as the dashboard's own pages post it (Origin of this server).
  httplib::Result post(const std::string& path, const std::string& body,
                       std::optional<std::string> origin_header = std::string("self")) {
    // "self" stands for this server's own origin, std::nullopt sends no Origin header at all, and
    // any other text is sent as it is. The missing and the wrong header are different cases for
    // the server.
    httplib::Headers h;
    if (origin_header) h.emplace("Origin", *origin_header == "self" ? origin() : *origin_header);
    return client().Post(path.c_str(), h, body, "application/x-www-form-urlencoded");
  }

  // Members are initialised in the order they are declared, so scratch_ has to come before the
  // paths and the guards that are built from it.
  ScratchInstall scratch_;
  fs::path data_ = scratch_.data();
  fs::path served_ = scratch_ / "served";
  fs::path settings_ = data_ / "work" / "ui_settings.json";
  fs::path decisions_ = data_ / "work" / "ui_decisions.json";
  EnvGuard announce_{"TAMSEL_ANNOUNCE_API", "0"};
  EnvGuard autorefresh_{"TAMSEL_AUTOREFRESH", "0"};
  // Saves are looked for below this folder. A test that wants one to be found writes it under home
  // / GAMES_SUBFOLDER; with none there, newest=1 answers none_found.
  EnvGuard home_{"USERPROFILE", (scratch_ / "home").string()};
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", std::nullopt};
  EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
  EnvGuard game_lang_{"TAMSEL_GAME_LANGUAGE", std::nullopt};
  EnvGuard langs_{"TAMSEL_LANGUAGES", std::nullopt};
  std::unique_ptr<DashboardServer> server_;
  int port_ = 0;
  std::thread listener_;
  std::vector<std::string> installed_;
};

TEST_F(ServerTest, RoutesOnTheRawPath) {
  struct Case {
    const char* path;
    int status;
    const char* content_type;
    const char* contains;
  };
  // Paths are compared as sent: a trailing slash, other capitals or an encoded letter (/squa%64
  // would decode to /squad) give 404. An unknown path below /api/ is answered in JSON, while /api
  // itself gets the HTML page. An unknown player is not an HTTP error: the status is 200 and the
  // body says so.
  const Case cases[] = {
      {"/squad", 200, "text/html; charset=utf-8", "<title>Squad · Tamsel FM</title>"},
      {"/squad?tab=x&sort=", 200, "text/html; charset=utf-8", "<h1>Squad</h1>"},
      {"/squad/", 404, "text/html; charset=utf-8", "404"},
      {"/SQUAD", 404, "text/html; charset=utf-8", "404"},
      {"/squa%64", 404, "text/html; charset=utf-8", "404"},
      {"/", 200, "text/html; charset=utf-8", "<title>Office · Tamsel FM</title>"},
      {"/kestry/staff", 200, "text/html; charset=utf-8", "<title>Staff search · Tamsel FM</title>"},
      {"/orrel/tactic-builder", 200, "text/html; charset=utf-8", "<h1>Tactic Builder</h1>"},
      {"/vantor", 200, "text/html; charset=utf-8", "action=\"/refresh\""},
      {"/api", 404, "text/html; charset=utf-8", "404"},
      {"/api/", 404, "application/json; charset=utf-8", "{\"error\": \"unknown API path\", \"lang\": \"en\"}"},
      {"/api/player?id=1", 200, "application/json; charset=utf-8", "this player is not in the last analysis"},
      {"/api/status/", 404, "application/json; charset=utf-8", "unknown API path"},
      {"/share/card.svg", 200, "image/svg+xml", "#TamselFM"},
      {"/status", 200, "application/json", "\"state\": \"idle\""},
      {"/tactic-declaration", 404, "text/html; charset=utf-8", "404"},
  };
  for (const Case& c : cases) {
    auto res = client().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type) << c.path;
    EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path << "\n" << res->body;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    const bool html = std::string(c.content_type).rfind("text/html", 0) == 0;
    // A missing header reads as an empty string, so the expected "" states that answers other than
    // HTML do not carry the two framing headers.
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), html ? "DENY" : "") << c.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), html ? "frame-ancestors 'none'" : "") << c.path;
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << c.path;
    EXPECT_EQ(res->get_header_value("Connection"), "close") << c.path;
  }
  // Every page gets the status script; /status is never cached.
  EXPECT_NE(client().Get("/orrel")->body.find("<div id=\"auto-status\""), std::string::npos);
  EXPECT_EQ(client().Get("/status")->get_header_value("Cache-Control"), "no-store");
}

// While an analysis rewrites the squad report (first without its risks, as the squad step leaves it),
// the page reads the previous analysis's report whole; once the analysis publishes, the new one.
TEST_F(ServerTest, PagesReadThePreviousAnalysisWhileOneIsWritten) {
  const std::string none = "No squad risk rows are recorded.";
  write_text(served_ / "squad_report.json", R"({"risks": [{"position": "DC", "what": "THIN_COVER"}]})");
  auto orrel = [&] {
    auto res = client().Get("/orrel");
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : std::string();
  };
  ASSERT_EQ(orrel().find(none), std::string::npos);
  // The new generation is opened before the report is rewritten. From here until publish() the
  // page has to go on showing the earlier report, although the file in the served folder already
  // holds the empty risks.
  NextGeneration next(served_, {{std::string(RUN_PLACE), served_, {}, {}, {}}});
  atomic_write(served_ / "squad_report.json", R"({"risks": []})");
  EXPECT_EQ(orrel().find(none), std::string::npos);
  next.publish();
  EXPECT_NE(orrel().find(none), std::string::npos);
}

TEST_F(ServerTest, OnlyGetAndPostAreServed) {
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const std::string answer = raw_exchange(
        port_, std::string(method) + " /squad HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    // The path exists, so the 501 comes from the method alone. The refusal still carries the
    // common header, although no page handler produced it.
    EXPECT_EQ(raw_status(answer), 501) << method;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << method;
  }
}

// A save choice that cannot be read is named on every page.
TEST_F(ServerTest, AnUnreadableSaveChoiceIsNamedOnThePages) {
  // A lone bracket is unfinished JSON: the file exists but cannot be parsed, which is a different
  // case from having no choice stored.
  write_text(save_config::choice_file(), "[");
  for (const char* path : {"/squad", "/office"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<code>local_save.json</code> <span>in the configuration folder cannot be read"),
              std::string::npos)
        << path;
  }
}

// A page carries the form token: no cache keeps it and no other site is told its address.
TEST_F(ServerTest, PagesAreKeptByNoCache) {
  auto res = client().Get("/squad");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "same-origin");
}

TEST_F(ServerTest, HostMustBeThisServersLoopbackName) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::optional<std::string> host;
    int status;
  };
  // The Host has to match exactly, port included: a name without the port, the next port or other
  // capitals give 403. A request with no Host is malformed rather than refused, hence the 400.
  const Case cases[] = {
      {"127.0.0.1:" + p, 200},           {"localhost:" + p, 200},
      {"127.0.0.1", 403},                {"localhost", 403},
      {"evil.example:" + p, 403},        {"localhost:" + std::to_string(port_ + 1), 403},
      {"LOCALHOST:" + p, 403},           {std::nullopt, 400},  // HTTP/1.1 requires a Host
  };
  for (const Case& c : cases) {
    std::string request = "GET /status HTTP/1.1\r\n";
    if (c.host) request += "Host: " + *c.host + "\r\n";
    request += "\r\n";
    EXPECT_EQ(raw_status(raw_exchange(port_, request)), c.status) << c.host.value_or("(none)");
  }
  // An absolute-form target names the host itself: our own address is answered, another refused.
  struct Target {
    std::string target;
    int status;
  };
  // The Host header sent with these is a foreign one, so a 200 shows that the host in the target
  // decides. The last case adds a 0 to the port, which a comparison of prefixes alone would let
  // through.
  const Target targets[] = {
      {"http://127.0.0.1:" + p + "/status", 200},   {"http://localhost:" + p + "/squad?tab=depth", 200},
      {"http://evil.example:" + p + "/status", 403}, {"http://127.0.0.1:" + p + "0/status", 403},
  };
  for (const Target& t : targets)
    EXPECT_EQ(raw_status(raw_exchange(port_, "GET " + t.target + " HTTP/1.1\r\nHost: evil.example\r\n\r\n")), t.status)
        << t.target;
  // A rebound name cannot post either: nothing is written.
  const std::string form = "mode=analytical&_token=" + form_token();
  // The form carries the right token and no Origin, which is enough for a 303 under the proper
  // Host; the 403 is therefore due to the Host.
  const std::string answer = raw_exchange(port_, "POST /mode HTTP/1.1\r\nHost: evil.example:" + p +
                                                     "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                                     "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(raw_status(answer), 403);
  EXPECT_FALSE(fs::exists(settings_));
}

TEST_F(ServerTest, PostsNeedThisOriginOrTheToken) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::optional<std::string> origin;
    std::string token;
    int status;
  };
  // An Origin of this server is enough without a token. The token counts when no Origin is sent at
  // all: a foreign one, "null", another port, https or a trailing slash is refused, in three of
  // these cases even though the token is right.
  const Case cases[] = {
      {"http://127.0.0.1:" + p, "", 303},
      {"http://localhost:" + p, "", 303},
      {std::nullopt, form_token(), 303},
      {std::nullopt, "", 403},
      {std::nullopt, std::string(32, '0'), 403},
      {"null", form_token(), 403},
      {"http://127.0.0.1:" + std::to_string(port_ + 1), form_token(), 403},
      {"https://127.0.0.1:" + p, form_token(), 403},
      {"http://127.0.0.1:" + p + "/", "", 403},
  };
  for (const Case& c : cases) {
    // The file has to be gone before each case, since its existence afterwards is the proof that
    // the post took effect.
    fs::remove(settings_);
    std::string body = "mode=analytical";
    if (!c.token.empty()) body += "&_token=" + c.token;
    auto res = post("/mode", body, c.origin);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.origin.value_or("(none)") << " " << c.token;
    EXPECT_EQ(fs::exists(settings_), c.status == 303) << c.origin.value_or("(none)");
  }
  // The token is 128 bits in hex, and every form the server emits carries it.
  EXPECT_EQ(form_token().size(), 32u);
  EXPECT_NE(_refresh_form().find("name=\"_token\" value=\"" + form_token() + "\""), std::string::npos);
}

TEST_F(ServerTest, BodyLimitsAndMalformedRequests) {
  const std::string p = std::to_string(port_);
  // 64 KiB passes, one byte more is refused unread.
  const std::string pad = "mode=analytical&pad=";
  // The prefix has 20 characters, so 65,516 more make a body of exactly 65,536 bytes. The second
  // request below has 65,537 and gets 413.
  auto ok = post("/mode", pad + std::string(64 * 1024 - pad.size(), 'x'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 303);
  fs::remove(settings_);
  auto big = post("/mode", pad + std::string(64 * 1024 - pad.size() + 1, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_FALSE(fs::exists(settings_));

  // The byte E9 is an accented letter in Latin-1 but is not valid UTF-8 where it stands here. The
  // whole form is refused, though its mode field on its own would be fine.
  auto latin1 = post("/mode", std::string("mode=analytical&x=\xe9t\xe9"));
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->status, 400);
  EXPECT_FALSE(fs::exists(settings_));

  // The head carries a valid Host and Origin, so the refusals that use it are about the length or
  // the missing mode and not about who is asking.
  const std::string head = "POST /mode HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n";
  EXPECT_EQ(raw_status(raw_exchange(port_, head + "Content-Length: abc\r\n\r\nmode=analytical")), 400);
  EXPECT_EQ(raw_status(raw_exchange(port_, "GARBAGE\r\n\r\n")), 400);
  EXPECT_FALSE(fs::exists(settings_));
  // Without Content-Length the body is empty: /mode then has no mode.
  EXPECT_EQ(raw_status(raw_exchange(port_, head + "\r\n")), 400);

  auto unknown = post("/nowhere", "a=1");
  ASSERT_TRUE(unknown);
  // This post has the right origin, so the 404 speaks of the path alone.
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(post("/tactic-declaration", "a=1")->status, 400);  // names no tactic
}

// Past the connection cap the oldest connection still sending makes room: it is told to retry (503 with
// Retry-After), never closed unanswered, and the new request is answered.
TEST_F(ServerTest, PastTheConnectionCapTheOldestSenderIsToldToRetry) {
  ServerLimits limits;
  limits.max_connections = 2;
  auto server = create_server(0, served_, true, limits);
  const int port = server->port();
  std::thread listener([&] { server->listen(); });
  const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Two connections that never finish their request fill the cap, in the order they connect.
  int sending[2];
  // The order of connecting is what the test is about: sending[0] is the oldest and has to be the
  // one that makes room. Their heads lack the final blank line, so both stay unfinished.
  for (int& fd : sending) {
    fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  }
  // This third connection goes over the cap of 2. Its request is complete and gets the normal
  // answer, not the 503.
  const std::string answer = raw_exchange(port, head + "\r\n");
  EXPECT_EQ(raw_status(answer), 200) << answer;
  std::string told;
  char buf[4096];
  // Reads until the server closes the connection; what was received before that has to be a
  // complete refusal.
  for (ssize_t n; (n = ::recv(sending[0], buf, sizeof buf, 0)) > 0;) told.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(raw_status(told), 503) << told;
  EXPECT_NE(told.find("\r\nRetry-After: 1\r\n"), std::string::npos) << told;
  for (int fd : sending) ::close(fd);
  server->stop();
  listener.join();
}

// While the reader is held up, accepted connections wait for it only up to four times the cap: past
// that a new one is told at once to retry and closed, so a flood cannot use up the process's open
// files. Once the reader goes on, a page is answered again.
TEST(FrontTest, PastTheBoundAConnectionIsRefusedAsItIsAccepted) {
  ServerLimits limits;
  limits.max_connections = 2;
  // mu guards held_up and released. The reader waits on cv inside the callback that writes the
  // refusal page, and the test waits on the same cv to learn that the reader has got there.
  std::mutex mu;
  std::condition_variable cv;
  bool held_up = false, released = false;
  std::atomic<bool> first{true};
  // The first refusal page, written by the reader as it makes room, holds the reader up.
  FrontServer front(limits, true, [&](int status, std::string_view words) {
    // exchange() returns true once, so the first refusal page blocks and later ones do not. The
    // refusal of the ninth connection is produced while the first is still blocked and has to get
    // through.
    if (first.exchange(false)) {
      std::unique_lock lock(mu);
      held_up = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    // The status and the words form the whole page, which is why the text expected below begins
    // with "503 ".
    return std::to_string(status) + " " + std::string(words);
  });
  front.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/plain"); });
  const int port = front.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { front.serve(); });
  // The flag changes under the lock so that the reader cannot miss the wake-up between testing it
  // and going to sleep.
  const auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };
  std::vector<int> idle;
  // Two connections fill the cap; the third makes the reader close the oldest, and writing that
  // refusal page is what holds it up.
  for (int i = 0; i < 3; ++i) idle.push_back(connect_loopback(port));
  {
    std::unique_lock lock(mu);
    // The predicate covers a notification sent before this wait began. After 60 seconds the wait
    // ends anyway and the check below reports what is missing.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return held_up; });
  }
  EXPECT_TRUE(held_up) << "the third connection made no room";
  // The three accepted so far and five more make the bound of eight; the next is refused unqueued.
  for (int i = 0; i < 5; ++i) idle.push_back(connect_loopback(port));
  const int refused = connect_loopback(port);
  pollfd p{refused, POLLIN, 0};
  std::string told;
  char buf[4096];
  // The connection sends no request at all: being accepted past the bound is enough to get the
  // answer. The loop ends when the server closes it.
  while (::poll(&p, 1, 60000) > 0) {
    const ssize_t n = ::recv(refused, buf, sizeof buf, 0);
    if (n <= 0) break;
    told.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(raw_status(told), 503) << told;
  EXPECT_NE(told.find("\r\nRetry-After: 1\r\n"), std::string::npos) << told;
  EXPECT_NE(told.find("503 The dashboard is busy; try again in a moment."), std::string::npos) << told;
  // This has to come before the server is stopped and joined, since the reader would otherwise
  // still be waiting in the callback.
  release();
  // The reader makes room by closing the oldest: once the six oldest are closed, two are held again.
  for (size_t i = 0; i < 6; ++i) {
    pollfd q{idle[i], POLLIN, 0};
    // Whatever still arrives is thrown away; the end of the loop, when recv returns 0, shows that
    // the server has closed this connection.
    while (::poll(&q, 1, 60000) > 0 && ::recv(idle[i], buf, sizeof buf, 0) > 0) {
    }
  }
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  auto res = c.Get("/page");
  EXPECT_TRUE(res && res->status == 200 && res->body == "page");
  ::close(refused);
  for (const int fd : idle) ::close(fd);
  front.stop();
  serving.join();
}

// Clients sending their request a line or a byte at a time hold no worker: with one worker for pages
// and one for actions, a third client is answered while they trickle, and the deadline for the whole
// request then cuts them, whatever they keep sending.
TEST_F(ServerTest, SlowClientsAreCutAtTheDeadlineWhileOthersAreAnswered) {
  // 200 pieces at 250 ms take about 50 seconds. A deadline of ten minutes cannot cut the clients
  // in that time, while one of 1.5 seconds cuts them after a few pieces.
  const std::vector<std::string> header_lines(200, "X-Slow: 1\r\n");
  const std::vector<std::string> body_bytes(200, "m");
  for (const auto deadline : {std::chrono::milliseconds(600000), std::chrono::milliseconds(1500)}) {
    ServerLimits limits;
    limits.request_deadline = deadline;
    // With a single worker of each kind, one slow client that occupied a worker would be enough to
    // leave the status request below unanswered.
    limits.page_workers = 1;
    limits.action_workers = 1;
    auto server = create_server(0, served_, true, limits);
    const int port = server->port();
    std::thread listener([&] { server->listen(); });
    SlowClient header, body;
    header.run(port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n", header_lines);
    // The announced length is 200 and the body comes as 200 single bytes, so the request would be
    // complete with the very last piece and not before.
    body.run(port, "POST /mode HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: http://127.0.0.1:" +
                       std::to_string(port) + "\r\nContent-Length: 200\r\n\r\n",
             body_bytes);
    // Both clients must have begun to trickle; otherwise the page could be answered before they
    // had a chance to hold anything up.
    wait_until([&] { return header.started && body.started; });
    if (deadline > std::chrono::minutes(1)) {
      // Nothing can cut them yet: the page is answered while they are still sending.
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(120, 0);
      auto res = c.Get("/status");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_FALSE(header.ended);
      EXPECT_FALSE(body.ended);
    } else {
      // The joins come before the checks because answer and sent are written by the client
      // threads.
      header.thread.join();
      body.thread.join();
      for (SlowClient* client : {&header, &body}) {
        EXPECT_EQ(raw_status(client->answer), 408) << client->answer;
        EXPECT_NE(client->answer.find("The request took too long to arrive."), std::string::npos);
        // A count below 200 proves that the server cut the client off, and that it did not simply
        // run out of pieces.
        EXPECT_LT(client->sent, 200);
      }
      EXPECT_FALSE(fs::exists(settings_));
    }
    // In the first round the clients are still sending at this point, so the server is stopped
    // first and their threads are joined afterwards. In the second round they have been joined
    // already, hence the joinable() tests.
    server->stop();
    listener.join();
    if (header.thread.joinable()) header.thread.join();
    if (body.thread.joinable()) body.thread.join();
  }
}

// Requests that two readers could take for two different requests are refused before any handler sees
// them; a declared body over the limit is refused at once, unsent.
TEST_F(ServerTest, AmbiguousRequestsAreRefused) {
  const std::string p = std::to_string(port_);
  const std::string host = "Host: 127.0.0.1:" + p + "\r\n";
  const std::string form_head = "POST /mode HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + p + "\r\n";
  const std::string form = "mode=analytical";
  const std::string length = "Content-Length: " + std::to_string(form.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Most cases are valid apart from the one thing named. In the chunked body "f" is hexadecimal
  // for 15, the length of mode=analytical, so it is well formed and still gets 411. Repeating the
  // same length leaves no doubt about where the body ends, which is why the last case is accepted.
  const Case cases[] = {
      {"duplicate Host, first valid", "GET /status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"duplicate Host, both valid", "GET /status HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"two different lengths", form_head + length + "Content-Length: 3\r\n\r\n" + form, 400},
      {"length and transfer encoding", form_head + length + "Transfer-Encoding: chunked\r\n\r\n" + form, 400},
      {"transfer encoding without a length", form_head + "Transfer-Encoding: chunked\r\n\r\nf\r\n" + form + "\r\n0\r\n\r\n",
       411},
      {"a line without a colon", form_head + "Content-Type form\r\n" + length + "\r\n" + form, 400},
      {"a folded line", form_head + "X-A: 1\r\n  folded\r\n" + length + "\r\n" + form, 400},
      {"a blank before the colon", form_head + "Content-Length : 15\r\n\r\n" + form, 400},
      {"a length that is not a number", form_head + "Content-Length: +15\r\n\r\n" + form, 400},
      {"another HTTP version", "GET /status HTTP/2.0\r\n" + host + "\r\n", 505},
      {"a request line of two parts", "GET /status\r\n" + host + "\r\n", 400},
      // Announced but never sent: the refusal comes before the deadline (which would answer 408).
      {"a declared body over the limit", form_head + "Content-Length: 65537\r\n\r\n", 413},
      {"the same length twice", form_head + length + length + "\r\n" + form, 303},
  };
  for (const Case& c : cases) {
    fs::remove(settings_);
    const std::string answer = raw_exchange(port_, c.request);
    EXPECT_EQ(raw_status(answer), c.status) << c.what << "\n" << answer;
    EXPECT_EQ(fs::exists(settings_), c.status == 303) << c.what;
    if (c.status != 303) {
      // After a refusal the connection has to end: where the body stops is in doubt, and its
      // remaining bytes must not be read as a further request.
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
    }
  }
}

TEST_F(ServerTest, HeadAnswersAsGetWithoutABody) {
  const std::string p = std::to_string(port_);
  for (const char* path : {"/squad", "/status", "/nowhere"}) {
    auto get = client().Get(path);
    ASSERT_TRUE(get);
    // HEAD goes over the raw socket so that bytes sent after the header would be seen and not
    // hidden by a client library.
    const std::string answer = raw_exchange(port_, std::string("HEAD ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n");
    EXPECT_EQ(raw_status(answer), get->status) << path;
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    // The blank line that ends the header is four bytes long, so an answer without a body stops
    // exactly at end + 4.
    EXPECT_EQ(answer.size(), end + 4) << path << ": a body came with HEAD";
    EXPECT_NE(answer.find("Content-Type: " + get->get_header_value("Content-Type")), std::string::npos) << path;
  }
}

TEST(UiCommandTest, PortOutOfRangeIsACommandError) {
  register_ui_command();
  std::ostringstream out, err;
  // 70000 is above the highest port number, so the command has to end with 2 before it starts a
  // server; otherwise the call would not return.
  EXPECT_EQ(cli::main({"ui", "--port", "70000"}, out, err), 2);
  // Both streams are joined because the test asks for the message, not for the stream that carries
  // it.
  const std::string said = out.str() + err.str();
  EXPECT_NE(said.find("Error: --port must be between 0 and 65535"), std::string::npos) << said;
  cli::unregister_command("ui");
}

TEST_F(ServerTest, LanguageAndModeWriteTheWholeSettings) {
  struct Case {
    const char* action;
    const char* body;
    const char* before;  // nullptr: no file
    int status;
    const char* after;   // nullptr: unchanged
  };
  // An absent language field falls back to the one in effect, but an empty one is refused. Of a
  // repeated field the last value counts, so fr is never judged. Modes are matched with their
  // capitals. An existing key other than the two, here x, is dropped from the file. A file that is
  // not a JSON object gives 500 and stays as it is.
  const Case cases[] = {
      {"/language", "", nullptr, 303, "{\n  \"language\": \"en-GB\",\n  \"mode\": \"realism\"\n}"},
      {"/language", "language=tr", R"({"mode": "analytical", "x": 1})", 303,
       "{\n  \"language\": \"tr\",\n  \"mode\": \"analytical\"\n}"},
      {"/language", "language=", R"({"mode": "analytical"})", 400, nullptr},
      {"/language", "language=de", nullptr, 400, nullptr},
      {"/language", "language=fr&language=en-GB", nullptr, 303, "{\n  \"language\": \"en-GB\",\n  \"mode\": \"realism\"\n}"},
      {"/mode", "mode=analytical", R"({"language": "tr"})", 303, "{\n  \"language\": \"tr\",\n  \"mode\": \"analytical\"\n}"},
      {"/mode", "mode=Realism", nullptr, 400, nullptr},
      {"/mode", "mode=realism", "{not json", 500, nullptr},
      {"/language", "language=tr", "[1, 2]", 500, nullptr},
  };
  for (const Case& c : cases) {
    fs::remove(settings_);
    if (c.before) write_text(settings_, c.before);
    auto res = post(c.action, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.action << " " << c.body;
    if (c.status == 303) {
      EXPECT_EQ(res->get_header_value("Location"), "/");
    }
    // Three outcomes are possible: the new text, the old text untouched, or, where there was no
    // file before, still no file.
    if (c.after)
      EXPECT_EQ(read_text(settings_), c.after) << c.action << " " << c.body;
    else if (c.before)
      EXPECT_EQ(read_text(settings_), c.before) << c.action << " " << c.body;
    else
      EXPECT_FALSE(fs::exists(settings_)) << c.action << " " << c.body;
  }
  // The language in effect becomes the stored one, even when the file held none.
  EnvGuard env_lang("TAMSEL_GAME_LANGUAGE", "tr");
  fs::remove(settings_);
  EXPECT_EQ(post("/mode", "mode=analytical")->status, 303);
  EXPECT_EQ(read_text(settings_), "{\n  \"language\": \"tr\",\n  \"mode\": \"analytical\"\n}");
  // A game language only with TAMSEL_LANGUAGES and a cache of it.
  EnvGuard langs("TAMSEL_LANGUAGES", "1");
  // The test puts nothing into this cache folder, so de stays refused although TAMSEL_LANGUAGES is
  // set.
  EnvGuard cache("FM27_I18N_CACHE_DIR", (scratch_ / "i18n").string());
  EXPECT_EQ(post("/language", "language=de")->status, 400);
}

// A decision names the coach's call it decides (the save and the change) and goes both into
// ui_decisions.json, keeping its other keys, and into the decision log the analysis reads.
TEST_F(ServerTest, DecisionRecordsThePlanItDecides) {
  scratch_.copy_config({"vantor_tactic_intent.json", "fm27_team_instruction_options.json"});
  const fs::path log = data_ / "work" / "decisions.json";
  write_text(served_ / "vantor_plan.json",
             R"({"status": "experimental", "decision": "CHANGE", "change": {"area": "defence", "fm_setting": "Line of engagement: Higher -> Standard"}})");
  write_text(served_ / "save_context.json", R"({"save_sha256": "abc123", "game_date": "2027-01-14"})");
  write_text(served_ / "diagnosis.json", R"({"match_count": 12, "previous_decisions": []})");
  // The form repeats the change and the save's hash from the two files above, encoded for a form:
  // + is a space, %3A a colon and %3E the sign ">". Both have to match what is stored when the
  // post arrives.
  const std::string plan = "&plan_change=Line+of+engagement%3A+Higher+-%3E+Standard&plan_save=abc123";
  struct Case {
    std::string body;
    const char* ui_before;
    const char* log_before;
    int status;
    const char* ui_after;
    const char* logged;  // the log's last decision, when one is added
    const char* says;    // on a refused page
  };
  // accept is logged as "accepted" and reviewed as "later", while the page's own file keeps the
  // posted word. Other keys such as note survive. A missing or outdated plan gives 400, an
  // unreadable file 500.
  const Case cases[] = {
      {"decision=accept" + plan, nullptr, nullptr, 303,
       "{\n  \"vantor\": {\n    \"decision\": \"accept\",\n    \"status\": \"user_mapped\"\n  }\n}", "accepted", nullptr},
      {"decision=reviewed" + plan, R"({"note": "çay", "vantor": {"decision": "defer"}})", nullptr, 303,
       "{\n  \"note\": \"çay\",\n  \"vantor\": {\n    \"decision\": \"reviewed\",\n    \"status\": \"user_mapped\"\n  }\n}",
       "later", nullptr},
      {"decision=maybe" + plan, nullptr, nullptr, 400, nullptr, nullptr, "not one of the four decisions"},
      {"decision=" + plan, nullptr, nullptr, 400, nullptr, nullptr, "not one of the four decisions"},
      {"decision=accept", nullptr, nullptr, 400, nullptr, nullptr, "The coach's call changed since this page was opened"},
      {"decision=accept&plan_change=Line+of+engagement%3A+Higher+-%3E+Standard&plan_save=old", nullptr, nullptr, 400,
       nullptr, nullptr, "The coach's call changed"},
      {"decision=defer" + plan, "{broken", nullptr, 500, nullptr, nullptr,
       "<code>ui_decisions.json</code> in the work folder cannot be read"},
      {"decision=defer" + plan, nullptr, "{\"decisions\": 3}", 500, nullptr, nullptr,
       "<code>decisions.json</code> in the work folder cannot be read"},
  };
  for (const Case& c : cases) {
    fs::remove(decisions_);
    fs::remove(log);
    if (c.ui_before) write_text(decisions_, c.ui_before);
    // The two 500 cases break one file each, and the checks below then expect the other not to
    // have been created: both have to be readable before either is written.
    if (c.log_before) write_text(log, c.log_before);
    auto res = post("/decision", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
    if (c.status == 303) {
      EXPECT_EQ(res->get_header_value("Location"), "/vantor#decide");
    }
    if (c.says) {
      EXPECT_NE(res->body.find(c.says), std::string::npos) << c.body << "\n" << res->body;
      EXPECT_NE(res->body.find("<title>VANTOR · Tamsel FM</title>"), std::string::npos) << c.body;
    }
    if (c.ui_after)
      EXPECT_EQ(read_text(decisions_), c.ui_after) << c.body;
    else if (c.ui_before)
      EXPECT_EQ(read_text(decisions_), c.ui_before) << c.body;
    else
      EXPECT_FALSE(fs::exists(decisions_)) << c.body;
    if (c.logged) {
      // The newest entry is at the end of the log. Its cause_id is the text of the change itself,
      // which ties later experiments and repeated decisions to it.
      const Json entry = load_json_file(log)["decisions"].back();
      EXPECT_EQ(entry["decision"], c.logged) << c.body;
      EXPECT_EQ(entry["cause_id"], "Line of engagement: Higher -> Standard");
      EXPECT_EQ(entry["save_sha256"], "abc123");
      EXPECT_EQ(entry["game_date"], "2027-01-14");
    } else if (c.log_before) {
      EXPECT_EQ(read_text(log), c.log_before) << c.body;
    } else {
      EXPECT_FALSE(fs::exists(log)) << c.body;
    }
  }

  // The page shows a recorded decision at once, beside the call it decides.
  fs::remove(decisions_);
  fs::remove(log);
  ASSERT_EQ(post("/decision", "decision=accept" + plan)->status, 303);
  const std::string page = client().Get("/vantor")->body;
  // The three positions prove the place and not just the presence: the recorded decision has to
  // come after the start of the call's card and before the section that holds it closes.
  const size_t call = page.find("id=\"coach-call\"");
  const size_t recorded = page.find("<b>Accepted</b> · ");
  ASSERT_NE(call, std::string::npos);
  EXPECT_NE(recorded, std::string::npos) << page;
  EXPECT_LT(call, recorded);
  EXPECT_LT(recorded, page.find("</section>", call));
  EXPECT_NE(page.find("Decisions on this save counted by the last analysis: 0."), std::string::npos);
  EXPECT_NE(page.find("in the game 14.01.2027 · recorded "), std::string::npos);
  // An accepted call is not asked for again (the other choices folded away), and the experiments card, which
  // the last analysis wrote before the decision, says the next one follows it rather than that none is followed.
  const size_t fold = page.find("<summary>Change the decision</summary>");
  // The fold is the part that opens on request. Accepting is not offered again, and Reject comes
  // after the fold's heading.
  ASSERT_NE(fold, std::string::npos) << page;
  EXPECT_EQ(page.find("Accept plan"), std::string::npos);
  EXPECT_GT(page.find("Reject plan"), fold);
  // The last analysis may have written an empty list of experiments or no such key at all. Each
  // has its own message, and neither may appear while an accepted decision waits for the next
  // analysis.
  for (const bool followed_none : {true, false}) {
    Json diagnosis{{"match_count", 12}, {"previous_decisions", Json::array()}};
    if (followed_none) diagnosis["experiments"] = {{"items", Json::array()}};
    write_text(served_ / "diagnosis.json", diagnosis.dump());
    const std::string shown = client().Get("/vantor")->body;
    const size_t card = shown.find("<h2>Experiments</h2>");
    ASSERT_NE(card, std::string::npos) << shown;
    // Cuts out the experiments card, so that the same words elsewhere on the page cannot satisfy
    // or spoil the checks.
    const std::string body = shown.substr(card, shown.find("</section>", card) - card);
    EXPECT_NE(body.find("<span>Accepted</span> · <span>in the game 14.01.2027</span>"), std::string::npos) << body;
    EXPECT_NE(body.find("The next analysis starts following it"), std::string::npos) << body;
    EXPECT_EQ(body.find("No accepted change"), std::string::npos) << body;
    EXPECT_EQ(body.find("Not yet generated"), std::string::npos) << body;
  }
  // Once an analysis follows the change, its entry alone stands.
  write_text(served_ / "diagnosis.json",
             R"({"experiments": {"items": [{"cause_id": "Line of engagement: Higher -> Standard", "started_game_date": "2027-01-14", "outcome": "INSUFFICIENT_SAMPLE", "after": {"n": 0}, "review_after_matches": 5}]}})");
  // The experiment has the same cause_id as the decision, so the card shows the experiment's
  // outcome and no longer the waiting notice.
  const std::string followed = client().Get("/vantor")->body;
  EXPECT_NE(followed.find("Too few league matches since the change"), std::string::npos);
  EXPECT_EQ(followed.find("The next analysis starts following it"), std::string::npos);
  write_text(served_ / "diagnosis.json", R"({"match_count": 12, "previous_decisions": []})");
  // Four clicks on one change: the last stands, the three before it are its history, and the count the
  // next analysis takes from the log is one.
  for (const char* d : {"defer", "reject", "reviewed"}) ASSERT_EQ(post("/decision", "decision=" + std::string(d) + plan)->status, 303);
  // The log now holds accept, defer, reject and reviewed, in that order. The last stands and the
  // other three are counted as earlier ones.
  const std::string after = client().Get("/vantor")->body;
  EXPECT_NE(after.find("<p class=\"recorded\"><b>Reviewed</b> · "), std::string::npos) << after;
  EXPECT_NE(after.find("Earlier decisions (3)"), std::string::npos);
  EXPECT_EQ(after.find("<p class=\"recorded\"><b>Accepted</b>"), std::string::npos);
  // A deferred or reviewed call is asked for again, all four choices in view; no acceptance is pending.
  EXPECT_EQ(after.find("Change the decision"), std::string::npos);
  EXPECT_NE(after.find("Accept plan"), std::string::npos);
  EXPECT_EQ(after.find("The next analysis starts following it"), std::string::npos);
  const Json logged = load_json_file(log)["decisions"];
  // The log keeps all four clicks, while standing_decisions() reduces them to one because they
  // concern the same change on the same save.
  EXPECT_EQ(logged.size(), 4u);
  EXPECT_EQ(diagnosis::standing_decisions(logged).size(), 1u);
  write_text(served_ / "diagnosis.json", Json{{"previous_decisions", logged}}.dump());
  EXPECT_NE(client().Get("/vantor")->body.find("Decisions on this save counted by the last analysis: 1."),
            std::string::npos);
  // A save without a coach's call offers nothing to decide and records nothing.
  fs::remove(served_ / "vantor_plan.json");
  // Without the plan file there is no form, and a post made from a page opened earlier is refused.
  // The log keeps its four entries.
  EXPECT_EQ(client().Get("/vantor")->body.find("action=\"/decision\""), std::string::npos);
  EXPECT_EQ(post("/decision", "decision=accept" + plan)->status, 400);
  EXPECT_EQ(load_json_file(log)["decisions"].size(), 4u);  // nothing added
}

TEST_F(ServerTest, SearchChecksTheRequestIdAndRunsScoutUnderTheLock) {
  std::vector<std::string> seen;
  int code = 0;
  bool lock_held = false;
  install("scout", [&](cli::CommandContext& ctx) {
    seen = {ctx.args.path("input")->string(), *ctx.args.text("request")};
    lock_held = !pipeline_lock().try_lock() ? true : (pipeline_lock().unlock(), false);
    return code;
  });
  // One character over the limit of 80, a dot, a slash and an empty id. The seen list staying
  // empty shows that the command is not run for them.
  for (const std::string& id : {std::string(81, 'a'), std::string("a.b"), std::string("a/b"), std::string("")}) {
    auto res = post("/search", "request_id=" + id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << id;
  }
  EXPECT_TRUE(seen.empty());

  // Exactly 80 characters is the longest id accepted.
  auto ok = post("/search", "request_id=" + std::string(80, 'Z'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 303);
  EXPECT_EQ(ok->get_header_value("Location"), "/kestry");
  EXPECT_EQ(seen, (std::vector<std::string>{(served_ / "imported.csv").string(), std::string(80, 'Z')}));
  // A search is not an analysis, so the run state does not change.
  EXPECT_EQ(run_state().at("state"), "idle");

  code = 2;
  auto failed = post("/search", "request_id=cb-1_x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  // A failed search gives 500 and not a redirect, so the way back is also put into the page as a
  // link.
  EXPECT_EQ(failed->get_header_value("Location"), "/kestry");
  EXPECT_NE(failed->body.find("href=\"/kestry\""), std::string::npos);
}

TEST_F(ServerTest, SavePathValidatesAndStores) {
  const fs::path choice = data_ / "config" / "local_save.json";
  struct Case {
    const char* body;
    const char* location;
  };
  // Each refusal is a redirect whose query names the reason, and nothing is stored. A relative
  // path is refused as such, and a name with another ending is called not_fm. Just the path that
  // passes both checks is reported as missing; %2F stands for a slash.
  const Case cases[] = {
      {"newest=1", "/?save=none_found#save-file"},
      {"save_path=", "/?save=empty#save-file"},
      {"save_path=saves%2Fa.fm", "/?save=not_absolute#save-file"},
      {"save_path=%2Ftmp%2Fnot-a-save.txt", "/?save=not_fm#save-file"},
      {"save_path=%2Fno%2Fsuch%2Fa.fm", "/?save=missing#save-file"},
  };
  for (const Case& c : cases) {
    auto res = post("/save-path", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303) << c.body;
    EXPECT_EQ(res->get_header_value("Location"), c.location) << c.body;
    EXPECT_FALSE(fs::exists(choice)) << c.body;
  }
  // The developer view stores and reports instead of starting an analysis.
  EnvGuard dev("TAMSEL_DEV_LABELS", "1");
  const fs::path save = scratch_ / "My Career.fm";
  write_text(save, "save");
  auto res = post("/save-path", "save_path=" + save.string());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Location"), "/?save=ok#save-file");
  EXPECT_EQ(jstr(load_json_file(choice), "save_path"), save.string());
  // Still idle: storing the choice has not started an analysis in this view.
  EXPECT_EQ(run_state().at("state"), "idle");
  // The developer home page shows the message and the current choice.
  const std::string page = client().Get("/?save=ok")->body;
  EXPECT_NE(page.find("Save file set. Press Reload save to analyse it."), std::string::npos);
  EXPECT_NE(page.find("Current save: " + save.string()), std::string::npos);
  EXPECT_NE(page.find("<title>Home · Tamsel FM</title>"), std::string::npos);
}

// The settings file holds more than the choice: one that cannot be read is named and left as it is.
TEST_F(ServerTest, SavePathLeavesAnUnreadableSettingsFileAlone) {
  const fs::path choice = data_ / "config" / "local_save.json";
  const fs::path save = scratch_ / "My Career.fm";
  write_text(save, "save");
  EnvGuard dev("TAMSEL_DEV_LABELS", "1");
  // The first text breaks off in the middle, the second is valid JSON but a list. Neither can take
  // a new save_path without losing what it holds.
  for (const char* stored : {"{\"save_path\": \"/a.fm\", \"note\": ", "[\"not\", \"a map\"]"}) {
    write_text(choice, stored);
    ::testing::internal::CaptureStderr();
    auto res = post("/save-path", "save_path=" + save.string());
    // The capture is ended before the assertion, which would leave the test on failure. GoogleTest
    // does not allow a second capture while one is active.
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << stored;
    EXPECT_NE(res->body.find("local_save.json cannot be read; it was left as it is."), std::string::npos) << res->body;
    // The page names the file without its folder, and the full path goes to the console.
    EXPECT_EQ(res->body.find(data_.string()), std::string::npos) << "the page shows the machine's path";
    EXPECT_NE(console.find(choice.string()), std::string::npos) << console;
    EXPECT_EQ(read_text(choice), stored);
    EXPECT_EQ(post("/save-path", "newest=1")->status, 303);  // nothing to store: nothing is touched
    EXPECT_EQ(read_text(choice), stored);
  }
  write_text(choice, "{\"keep\": 1}");
  ASSERT_EQ(post("/save-path", "save_path=" + save.string())->status, 303);
  // A readable file is updated rather than replaced: a key that has nothing to do with the save is
  // still there.
  EXPECT_EQ(load_json_file(choice).at("keep"), 1);
}

TEST_F(ServerTest, SavePathInTheUserViewStartsAnAnalysis) {
  const fs::path save = scratch_ / "home" / save_config::GAMES_SUBFOLDER / "Newest.fm";
  write_text(save, "save");
  // Atomic because the command runs on a background thread while the test goes on.
  std::atomic<int> runs{0};
  install("import-save", [&](cli::CommandContext&) {
    ++runs;
    return 0;
  });
  ::testing::internal::CaptureStdout();
  auto res = post("/save-path", "newest=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  // The answer comes at once; the analysis follows in the background.
  for (int i = 0; i < 500 && run_state().at("version") != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::testing::internal::GetCapturedStdout();
  // The loop above waits for the version to reach 1, at most 500 times 10 ms, because the redirect
  // arrives before the analysis has finished.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(run_state().at("save"), "Newest.fm");
  const Json choice = load_json_file(data_ / "config" / "local_save.json");
  EXPECT_EQ(jstr(choice, "save_path"), save.string());
  // newest=1 stores the path that was found and also marks the choice as automatic.
  EXPECT_EQ(jbool(choice, "auto"), true);
}

TEST_F(ServerTest, RefreshWaitsForItsAnalysis) {
  const fs::path save = scratch_ / "home" / save_config::GAMES_SUBFOLDER / "Demo Career.fm";
  write_text(save, "save");
  // Captured by reference, so changing it further down makes the same command fail on the second
  // reload.
  int code = 0;
  install("import-save", [&](cli::CommandContext&) { return code; });
  ::testing::internal::CaptureStdout();
  auto res = post("/refresh", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  // Only the import is installed: the later steps fail, and the analysis is shown as partial.
  Json s = parse_json(client().Get("/status")->body);
  // The answer to /refresh comes after the analysis has ended, so the state can be read straight
  // away without waiting for it.
  EXPECT_EQ(s.at("state"), "partial");
  EXPECT_EQ(s.at("exit"), scripts::run_real_pipeline::FAILED_STEPS);
  EXPECT_EQ(s.at("version"), 1);
  EXPECT_FALSE(s.at("failed_steps").empty());
  EXPECT_EQ(s.at("following"), "Demo Career.fm");
  EXPECT_EQ(s.at("save"), "Demo Career.fm");

  code = 2;
  res = post("/refresh", "ignored=1");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Location"), "/?save=import_failed#save-file");
  s = parse_json(client().Get("/status")->body);
  EXPECT_EQ(s.at("state"), "error");
  // The version rose to 1 with the partial analysis and stays there after the failed import: an
  // analysis that yields nothing to show does not count as a new one.
  EXPECT_EQ(s.at("version"), 1);
}

// A Reload holds its worker for a whole analysis; the pages' status polls have workers of their own.
TEST_F(ServerTest, StatusIsAnsweredWhileReloadsHoldEveryActionWorker) {
  const fs::path save = scratch_ / "home" / save_config::GAMES_SUBFOLDER / "Demo Career.fm";
  write_text(save, "save");
  std::atomic<bool> release{false};
  install("import-save", [&](cli::CommandContext&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  });
  ServerLimits limits;
  limits.page_workers = 1;
  // One action worker for two reloads: the first occupies it and the second has to wait. The
  // status request can therefore be answered only if it does not need that worker.
  limits.action_workers = 1;
  auto server = create_server(0, served_, true, limits);
  const int port = server->port();
  std::thread listener([&] { server->listen(); });
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> reloads;
  std::atomic<int> redirected{0};
  for (int i = 0; i < 2; ++i)
    reloads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(300, 0);
      auto res = c.Post("/refresh", httplib::Headers{{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, "",
                        "application/x-www-form-urlencoded");
      if (res && res->status == 303) ++redirected;
    });
  // The status is asked for once the analysis is really running; earlier it could be answered
  // before a worker was held.
  wait_until([] { return run_state().at("state") == "running"; });
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(300, 0);
  auto res = c.Get("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(parse_json(res->body).at("state"), "running");
  // Must come before the joins, because both reloads wait for the import to return.
  release = true;
  for (auto& t : reloads) t.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(redirected, 2);
  server->stop();
  listener.join();
}

TEST_F(ServerTest, DiagnosticsCountStatusesAndUntranslatedIds) {
  fs::create_directories(scratch_.root() / "config" / "i18n");
  scratch_.copy_config({"i18n/ui_strings.json"});
  EnvGuard cache("FM27_I18N_CACHE_DIR", (scratch_ / "no-cache").string());
  // A field's status may be the value itself or sit inside an object. The summary counts one Watch
  // and two verified; "odd" is not among the statuses it lists.
  write_text(served_ / "imported.fields.json",
             R"({"fields": {"a": {"status": "verified"}, "b": "WATCH", "c": {"status": "verified"}, "d": "odd"}})");
  // The cache folder holds no game texts, so all labels count as missing. The page is then
  // compared with these numbers, and no fixed count has to be kept up to date here.
  const i18n::Coverage cov = i18n::coverage(nullptr, "en-GB", scratch_ / "no-cache");
  ASSERT_GT(cov.total, 0u);
  ASSERT_EQ(cov.missing.size(), cov.total);
  std::string page = client().Get("/diagnostics")->body;
  EXPECT_NE(page.find("<p>Data status summary: <span class=\"pill\">Watch</span> 1 ambiguous 0 provisional 0 consistent with the save 0 template 0 unavailable 0 user mapped 0 verified 2</p>"),
            std::string::npos) << page;
  EXPECT_NE(page.find("<p class=\"hint\">Game language files not found</p>"), std::string::npos);
  EXPECT_NE(page.find("<p>0 of " + std::to_string(cov.total) + " labels from game text</p>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Untranslated UI ids</h2><p class=\"muted\">… stands for a value its page fills in.</p><ul><li>" +
                      cov.missing.front() + "</li>"),
            std::string::npos);
  // Every label is shown filled: a value known here in its place, else "…"; never a bare placeholder.
  const size_t from = page.find("<h2>Untranslated UI ids</h2>");
  // Just the list is examined, since a brace elsewhere on the page, for instance in a script,
  // would be no mistake.
  const std::string list = page.substr(from, page.find("</ul>", from) - from);
  EXPECT_EQ(list.find('{'), std::string::npos) << list;
  EXPECT_NE(list.find("first team unavailable / 9; set pieces unavailable / 1."), std::string::npos) << list;
  EXPECT_NE(list.find("At most 80 characters a tag."), std::string::npos) << list;
  // The developer view shows the raw status names, such as user_mapped, where the user view writes
  // them as words.
  EnvGuard dev("TAMSEL_DEV_LABELS", "1");
  page = client().Get("/diagnostics")->body;
  EXPECT_NE(page.find("<span class=\"pill\">user_mapped</span> 0 <span class=\"pill\">verified</span> 2</p>"),
            std::string::npos);
}

TEST_F(ServerTest, AnErrorGivesAShortServerErrorPage) {
  register_screen("/finances", [](const fs::path&, const QueryMap&, const PageState&) -> std::string {
    throw OSError("disk unreadable");
  });
  ::testing::internal::CaptureStderr();
  auto res = client().Get("/finances");
  const std::string console = ::testing::internal::GetCapturedStderr();
  // A null screen brings the built-in one back, as the last check shows. It stands before the
  // assertions so that a failure does not leave the throwing screen in place for later tests.
  register_screen("/finances", nullptr);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(console.find("GET /finances failed: OSError: disk unreadable"), std::string::npos) << console;
  // The server goes on serving.
  EXPECT_EQ(client().Get("/finances")->status, 200);
}

TEST_F(ServerTest, ConcurrentPagesKeepTheirOwnPageState) {
  register_screen("/squad", [](const fs::path&, const QueryMap& q, const PageState& page) {
    // The pause makes the requests overlap. If the page state were shared, one request would
    // overwrite the path or the context that another is still going to print.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return "<p>path=" + page.path + " tab=" + last_value(q, "tab").value_or("-") + "</p>";
  });
  register_screen("/office", [](const fs::path&, const QueryMap&, const PageState& page) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return "<p>path=" + page.path + " club=" + _esc(jstr_or(page.context, "managed_club_name", "-")) + "</p>";
  });
  write_text(served_ / "save_context.json", R"({"managed_club_name": "A & B"})");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const bool squad = i % 2 == 0;
      // The second tab value counts and %20 decodes to a space, hence "c d". "/" is drawn by the
      // office screen but keeps its own path, and the club's name is escaped.
      auto res = client().Get(squad ? "/squad?tab=a+b&tab=c%20d" : "/");
      const std::string want = squad ? "<p>path=/squad tab=c d</p>" : "<p>path=/ club=A &amp; B</p>";
      if (!res || res->body.find(want) == std::string::npos) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  register_screen("/squad", nullptr);
  register_screen("/office", nullptr);
  EXPECT_EQ(wrong, 0);
}

TEST(QueryMapTest, DecodesAndDropsBlanksUnlessAForm) {
  // + and %21 decode to a space and "!", and names are decoded like values. %zz is not valid
  // hexadecimal and stays as it is. %ff decodes to a byte that is not UTF-8 and becomes the
  // replacement character, EF BF BD.
  const QueryMap q = parse_query("a=1&b=&c&a=x+y%21&%C3%A7=%E2%82%AC&d=%zz&e=%ff");
  EXPECT_EQ(q.at("a"), (std::vector<std::string>{"1", "x y!"}));
  EXPECT_FALSE(q.count("b"));
  EXPECT_FALSE(q.count("c"));
  EXPECT_EQ(q.at("ç"), (std::vector<std::string>{"€"}));
  EXPECT_EQ(q.at("d"), (std::vector<std::string>{"%zz"}));
  EXPECT_EQ(q.at("e"), (std::vector<std::string>{"\xEF\xBF\xBD"}));
  // The second argument selects the rules for a form, where blanks are kept. This is what lets the
  // server tell an empty field from a missing one.
  const QueryMap f = parse_query("a=&b&a=2", true);
  EXPECT_EQ(f.at("a"), (std::vector<std::string>{"", "2"}));
  EXPECT_EQ(f.at("b"), (std::vector<std::string>{""}));
  EXPECT_EQ(last_value(f, "a"), "2");
}

TEST(PagePipelineTest, UpdateNoticeOnlyWhenAStampedProgramChanged) {
  ScratchInstall scratch;
  install_frame();  // the notice goes through the pages' own text passes
  EnvGuard dev("TAMSEL_DEV_LABELS", std::nullopt);
  const fs::path program = scratch / "bin" / "tamsel";
  write_text(program, "v1");
  // The file is dated an hour back before it is stamped, so that the later change to the current
  // time is a clear difference whatever the resolution of the file system's clock.
  fs::last_write_time(program, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The absent program is stamped along with the present one and does not count as a change.
  testing::restamp({program, scratch / "bin" / "absent"});
  EXPECT_FALSE(_code_updated());
  const std::string before = render_page("/vantor", scratch.data(), {});
  EXPECT_EQ(before.find("Tamsel FM was updated."), std::string::npos);
  fs::last_write_time(program, fs::file_time_type::clock::now());
  EXPECT_TRUE(_code_updated());
  const std::string after = render_page("/vantor", scratch.data(), {});
  EXPECT_NE(after.find("<main><p class=\"notice\"><b>Tamsel FM was updated.</b> Close the black window"),
            std::string::npos);
  {
    // Read in the interface language like the rest of the page.
    EnvGuard settings("FM27_UI_SETTINGS_PATH", std::nullopt);
    write_text(scratch.data() / "work" / "ui_settings.json", R"({"language": "tr"})");
    fs::create_directories(scratch.root() / "config" / "i18n");
    scratch.copy_config({"i18n/ui_strings.json"});
    const std::string turkish = render_page("/vantor", scratch.data(), {});
    EXPECT_NE(turkish.find("<b>Tamsel FM güncellendi.</b>"), std::string::npos);
    EXPECT_EQ(turkish.find("Close the black window"), std::string::npos);
    fs::remove(scratch.data() / "work" / "ui_settings.json");
  }
  // Absent programs (the packaged app) never show it.
  testing::restamp({scratch / "bin" / "absent"});
  EXPECT_FALSE(_code_updated());
}

TEST(PagePipelineTest, StatusScriptInTurkish) {
  ScratchInstall scratch;
  EnvGuard settings("FM27_UI_SETTINGS_PATH", std::nullopt);
  write_text(scratch.data() / "work" / "ui_settings.json", R"({"language": "tr"})");
  const std::string script = _status_script();
  // The words in the script follow the interface language; its code, of which later(5000) is an
  // example, does not.
  EXPECT_EQ(script.find("New analysis ready."), std::string::npos) << script;
  EXPECT_NE(script.find("later(5000)"), std::string::npos);
}

TEST(CreateServerTest, PortRangeAndAnnounce) {
  // -1 and 65536 lie just outside the range of ports on either side. They are refused as bad
  // values, unlike the port in use at the end, which gives the system's error.
  EXPECT_THROW(create_server(-1), ValueError);
  EXPECT_THROW(create_server(65536), ValueError);
  fmk::testing::ScratchDir dir;
  EnvGuard local("LOCALAPPDATA", dir.path().string());
  EnvGuard on("TAMSEL_ANNOUNCE_API", std::nullopt);
  auto server = create_server(0, dir.path());
  // The server is never told to listen here: creating it is enough to have the port bound and the
  // file written.
  const Json doc = load_json_file(dir.path() / "TamselFM" / "live_api.json");
  EXPECT_EQ(doc.at("port"), server->port());
  EXPECT_EQ(doc.at("base"), "http://127.0.0.1:" + std::to_string(server->port()));
  // The keys are compared in the order of the file. An object sorted by name would put base first,
  // so this also depends on Json keeping the order it read.
  EXPECT_EQ(std::vector<std::string>({"port", "pid", "started", "base"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
              return keys;
            }());
  // A port in use is the system's error.
  EXPECT_THROW(create_server(server->port(), dir.path()), OSError);
}

// The server as its own process under a limit of 1,024 open files: 2,000 idle connections neither stop
// it answering a page nor end it.
TEST(ServerLimitsTest, IdleConnectionsPastTheFileLimitLeaveAPageAnswered) {
  // This process holds the other end of the 2,000 connections, so its own limit has to be raised
  // first. 2,200 leaves some room for its remaining files, and where the hard limit is lower the
  // test is skipped.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2200) GTEST_SKIP() << "this process may not open 2,200 files";
  const rlim_t saved = own.rlim_cur;
  own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  fmk::testing::ScratchDir dir;
  const fs::path program = fmk::testing::build_root() / "bin" / "fm-kestry";
  // The argument after the -c script becomes $0, which here is the server's path. Thanks to exec
  // the server replaces the shell and keeps its process number, so server.pid is the server itself
  // and it has the limit of 1,024.
  Program server({"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" ui --port 0", program.string()},
                 {"TAMSEL_DATA_DIR=" + dir.path().string(), "TAMSEL_AUTOREFRESH=0", "TAMSEL_ANNOUNCE_API=0"});
  const std::string line = server.read_until("Tamsel FM UI: ");
  const int port = server.port_in(line);
  ASSERT_GT(port, 0) << line;
  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    // Non-blocking, so that connect() returns at once even when the server is slow to accept;
    // EINPROGRESS is therefore as good as success.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0) << i;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << i << ": " << std::strerror(errno);
    idle.push_back(fd);
  }
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(120, 0);
  c.set_read_timeout(120, 0);
  for (const char* path : {"/status", "/squad"}) {
    // While the server is still closing the oldest idle ones, a new connection past its bound is told
    // to come back (503 with Retry-After), as a busy server answers; it must be answered soon after.
    auto res = c.Get(path);
    // At most 50 further attempts at 200 ms, about ten seconds. A request without any answer ends
    // the loop at once and fails the check below.
    for (int tries = 0; res && res->status == 503 && tries < 50; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      res = c.Get(path);
    }
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
  // With WNOHANG a result of 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(server.pid, nullptr, WNOHANG), 0) << "the server ended";
  for (const int fd : idle) ::close(fd);
  own.rlim_cur = saved;
  ::setrlimit(RLIMIT_NOFILE, &own);
}

// A second start of the app on a folder already served analyses nothing and announces nothing: it
// opens the served dashboard in the browser, says so and ends with 0.
TEST(SecondStartTest, ASecondAppOnAServedFolderShowsTheFirstAndEnds) {
  fmk::testing::ScratchDir dir;
  const fs::path data = dir.path() / "data", local = dir.path() / "local", opened = dir.path() / "opened.txt";
  const fs::path browser = dir.path() / "bin" / "xdg-open";
  write_text(browser, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  const std::string app = (fmk::testing::build_root() / "bin" / "tamsel").string();
  const std::vector<std::string> env{"TAMSEL_DATA_DIR=" + data.string(), "TAMSEL_AUTOREFRESH=0",
                                     "TAMSEL_ANNOUNCE_API=1", "LOCALAPPDATA=" + local.string(),
                                     "USERPROFILE=" + (dir.path() / "home").string(), "WAYLAND_DISPLAY=",
                                     "PATH=" + (dir.path() / "bin").string() + ":" + std::getenv("PATH")};
  // The two starts differ in DISPLAY alone: the entry without a value removes it for the first,
  // and the second gets :0. Just one address in opened.txt then shows that the second start opened
  // the browser.
  std::vector<std::string> first_env(env), second_env(env);
  first_env.push_back("DISPLAY=");
  second_env.push_back("DISPLAY=:0");
  Program first({app}, first_env);
  const int port = first.port_in(first.read_until("Tamsel FM UI: "));
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  Program second({app}, second_env);
  // The program is not expected to print this character, so the read goes on to the end of its
  // output. Reading before wait() also keeps the program from blocking on a full pipe.
  const std::string said = second.read_until("\x01");  // all it says
  EXPECT_EQ(second.wait(), 0) << said;
  EXPECT_NE(said.find("Tamsel FM is already running for " + data.string() + ": " + url + "\n" +
                      "Tamsel FM: opened it in the browser.\n"),
            std::string::npos) << said;
  EXPECT_EQ(said.find("Tamsel FM UI: "), std::string::npos) << said;
  EXPECT_EQ(read_text(opened), url + "\n");
  // The announcement still names the first server's port, so the second start has not overwritten
  // it.
  EXPECT_EQ(load_json_file(local / "TamselFM" / "live_api.json").at("port"), port);
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(120, 0);
  auto res = c.Get("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace fmk::ui
