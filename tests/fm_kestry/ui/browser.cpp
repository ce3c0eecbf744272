/*
 * Drives a headless Chromium over its DevTools protocol for the UI tests. A Browser starts the
 * process with its own profile, reads the port it chose, finds the page's WebSocket and speaks to
 * it over a plain socket. Requests go out through call(), which reads messages until the answer
 * with its number arrives, so one Browser must not be used from two threads at once. dump_dom and
 * screenshot load their page in a fresh Browser and try again with another when that fails.
 */
#include "fm_kestry/ui/browser.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/scratch.hpp"

extern char** environ;

namespace fmk::testing {

namespace {

std::vector<std::string> headless_args(int width = 1280) {
  // Chromium refuses to run as root with its sandbox on, and /dev/shm is often too small in
  // containers; the first and second flags after --headless deal with these.
  return {"--headless", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
          "--hide-scrollbars", "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-quic", "--window-size=" + std::to_string(width) + ",800"};
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return; otherwise SIGPIPE would end the test program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool read_exact(int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, buf + done, n - done, 0);
    // Zero means the browser closed the connection; a negative result is an error, including the
    // receive timeout set in the constructor.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

// Collects six bits per character and emits a byte once eight are there; `bits` is the number
// waiting minus eight. For "QQ==", Q is 16: after the first, bits is -2; after the second, val is
// 1040 and bits is 4, and 1040 >> 4 gives 65, "A". Characters outside the alphabet, such as "="
// and line breaks, are skipped.
std::string base64_decode(const std::string& in) {
  static int table[256];
  static bool ready = false;
  if (!ready) {
    for (int& v : table) v = -1;
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<int>(i);
    ready = true;
  }
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    if (table[c] < 0) continue;
    val = (val << 6) + table[c];
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// Returns the first match in PATH order, or nullopt when PATH is unset or has none. Empty entries
// are skipped, or they would give the path /chromium or a relative one.
std::optional<fs::path> chromium_path() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / "chromium";
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

fs::path screenshots_dir() {
  const fs::path dir = build_root() / "screenshots";
  fs::create_directories(dir);
  return dir;
}

namespace {

// A busy machine (a full build beside the tests, or two cores) can make a browser slow to start, load or
// run a page's scripts: waits are for what is needed, with limits far above the usual times.
constexpr double kLoadLimitSeconds = 120;
// The total number of tries, the first included.
constexpr int kStarts = 3;

// Opens the page in a fresh browser, lets its scripts run `budget_ms` after the load, then hands the page
// to `use`; a browser that failed to start or to load is tried again.
template <typename Use>
bool with_loaded_page(const std::string& url, int budget_ms, int width, Use use) {
  for (int attempt = 0; attempt < kStarts; ++attempt) {
    // Local to the pass, so a failed browser is shut down before the next one starts.
    Browser browser(width);
    if (!browser.ok()) continue;
    try {
      browser.open(url, false);
      // The blank start page is already "complete", so readyState alone would pass before the
      // navigation has begun.
      if (!browser.wait_for("document.readyState === 'complete' && location.href !== 'about:blank'",
                            kLoadLimitSeconds))
        continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(budget_ms));
      // When `use` returns false, the page is also loaded again in a new browser.
      if (use(browser)) return true;
    } catch (const std::runtime_error&) {
      // The browser went away: start another.
    }
  }
  return false;
}

}  // namespace

// outerHTML leaves out the doctype, so one is put in front. The result is empty if no try
// succeeded.
std::string dump_dom(const std::string& url, int budget_ms) {
  std::string dom;
  with_loaded_page(url, budget_ms, 1280, [&](Browser& browser) {
    const Json html = browser.eval("document.documentElement.outerHTML");
    if (!html.is_string()) return false;
    dom = "<!DOCTYPE html>\n" + html.get<std::string>();
    return true;
  });
  return dom;
}

bool screenshot(const std::string& url, const fs::path& png, int budget_ms, int width) {
  // An old picture left in place would pass the check below even if no new one was written.
  fs::remove(png);
  return with_loaded_page(url, budget_ms, width, [&](Browser& browser) {
    browser.save_screenshot(png);
    return fs::exists(png) && fs::file_size(png) > 0;
  });
}

// Starts the browser and connects to it. A failed step returns early, and fd_ is set only after
// the WebSocket handshake has succeeded.
Browser::Browser(int width) {
  // The process ID and the clock keep profiles apart, between test programs and within one; the
  // port file read below lies in this folder.
  profile_ = fs::temp_directory_path() / ("tamsel-cdp-" + std::to_string(getpid()) + "-" +
                                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(profile_);
  std::vector<std::string> args{"chromium"};
  for (auto& a : headless_args(width)) args.push_back(a);
  args.push_back("--user-data-dir=" + profile_.string());
  // Port 0 lets the browser pick a free port, so several can run side by side.
  args.push_back("--remote-debugging-port=0");
  args.push_back("about:blank");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the process has
  // been started.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "chromium", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pid_ < 0) return;

  // The browser writes its DevTools port once it listens.
  int port = 0;
  // 1200 tries of 100 ms are two minutes. The file may be absent or still empty, so a failed read
  // sets the port back to 0 and tries again.
  for (int i = 0; i < 1200 && port == 0; ++i) {
    std::ifstream in(profile_ / "DevToolsActivePort");
    if (in >> port && port > 0) break;
    port = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (port == 0) return;
  httplib::Client http("127.0.0.1", port);
  std::string ws_path;
  // The port can answer before a page is listed, so the list is asked for again until one appears.
  for (int i = 0; i < 300 && ws_path.empty(); ++i) {
    if (auto res = http.Get("/json/list"); res && res->status == 200) {
      for (const auto& t : nlohmann::json::parse(res->body))
        if (t.value("type", "") == "page") {
          const std::string url = t.value("webSocketDebuggerUrl", "");
          ws_path = url.substr(url.find('/', std::string("ws://").size()));
          break;
        }
    }
    if (ws_path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ws_path.empty()) return;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // A silent browser makes a read fail after 60 seconds instead of hanging the test.
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string handshake = "GET " + ws_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!write_all(fd, handshake)) {
    ::close(fd);
    return;
  }
  // Read byte by byte up to the blank line: a larger read could swallow the start of the first
  // WebSocket frame.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && read_exact(fd, &c, 1)) head += c;
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    ::close(fd);
    return;
  }
  // Must come before the calls below, which throw while fd_ is negative; from here the destructor
  // closes the socket.
  fd_ = fd;
  call("Page.enable", Json::object());
  call("Runtime.enable", Json::object());
}

// Asks the process to end, waits up to five seconds (50 times 100 ms), then kills it. waitpid also
// collects the process, so no zombie stays behind. The profile goes last, when the browser no
// longer writes to it.
Browser::~Browser() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
  }
  std::error_code ec;
  // The error_code form does not throw on a file system error, which would be fatal in a
  // destructor.
  fs::remove_all(profile_, ec);
}

// Sends one masked frame, as WebSocket requires of a client. Lengths below 126 fit in the second
// byte; 126 and 127 there announce two or eight length bytes, highest first. A text of 300 bytes
// is sent as 126, 0x01, 0x2C.
void Browser::send_text(const std::string& text) {
  std::string frame;
  frame += static_cast<char>(0x81);  // final text frame
  const uint64_t n = text.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  frame += std::string(4, '\0');  // a zero mask leaves the payload as it is
  frame += text;
  if (!write_all(fd_, frame)) throw std::runtime_error("DevTools connection lost");
}

// Joins the fragments of a message until the frame with the final bit. Control frames other than
// close, such as a ping, may come in between; they are read and dropped.
std::string Browser::receive_text() {
  std::string message;
  for (;;) {
    unsigned char h[2];
    if (!read_exact(fd_, reinterpret_cast<char*>(h), 2)) throw std::runtime_error("DevTools connection lost");
    uint64_t n = h[1] & 0x7F;
    if (n == 126 || n == 127) {
      unsigned char ext[8];
      const int k = n == 126 ? 2 : 8;
      if (!read_exact(fd_, reinterpret_cast<char*>(ext), static_cast<size_t>(k)))
        throw std::runtime_error("DevTools connection lost");
      // Puts the length together from its highest byte down: 0x01, 0x2C gives 300.
      n = 0;
      for (int i = 0; i < k; ++i) n = (n << 8) | ext[i];
    }
    std::string payload(n, '\0');
    if (n && !read_exact(fd_, payload.data(), n)) throw std::runtime_error("DevTools connection lost");
    const int opcode = h[0] & 0x0F;
    if (opcode == 8) throw std::runtime_error("DevTools connection closed");
    if (opcode == 0 || opcode == 1) message += payload;
    if ((h[0] & 0x80) && (opcode == 0 || opcode == 1)) return message;
  }
}

Json Browser::call(const std::string& method, const Json& params) {
  if (fd_ < 0) throw std::runtime_error("no browser");
  const int id = next_id_++;
  Json msg = Json::object();
  msg["id"] = id;
  msg["method"] = method;
  msg["params"] = params;
  send_text(msg.dump());
  for (;;) {
    const Json answer = Json::parse(receive_text());
    // Events carry no id and are dropped here, as is a late answer to an earlier call that gave
    // up.
    if (answer.contains("id") && answer.at("id") == id) {
      if (answer.contains("error")) throw std::runtime_error(method + ": " + answer.at("error").dump());
      return answer.value("result", Json::object());
    }
  }
}

Json Browser::eval(const std::string& expression) {
  const Json r = call("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
  const Json& v = r.at("result");
  // A result without a value, such as undefined, becomes null.
  return v.contains("value") ? v.at("value") : Json(nullptr);
}

bool Browser::wait_for(const std::string& expression, double seconds) {
  // Every caller waits for something that must happen: a slow machine only makes it later.
  seconds = std::max(seconds, kLoadLimitSeconds);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    try {
      // The double negation turns a truthy value, such as an element found, into true; the
      // brackets keep it applied to the whole expression.
      if (eval("!!(" + expression + ")") == true) return true;
    } catch (const std::runtime_error&) {
      // The page may be between documents.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void Browser::open(const std::string& url, bool wait) {
  call("Page.navigate", Json{{"url", url}});
  // dump() quotes the address as a script string. It must be spelled as the browser reports it: a
  // bare host without the closing slash would not match and would use up the whole wait.
  if (wait) wait_for("document.readyState === 'complete' && location.href === " + Json(url).dump(), kLoadLimitSeconds);
}

void Browser::set_viewport(int width, int height) {
  // A scale factor of 1 makes one page pixel one picture pixel, whatever the machine's display.
  call("Emulation.setDeviceMetricsOverride",
       Json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void Browser::save_screenshot(const fs::path& png) {
  const Json r = call("Page.captureScreenshot", Json{{"format", "png"}});
  // Without data an empty file is written, which screenshot() rejects by its size.
  std::ofstream(png, std::ios::binary) << base64_decode(r.value("data", std::string()));
}

}  // namespace fmk::testing
