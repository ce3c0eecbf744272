#pragma once
// A headless Chromium for the dashboard's browser tests: one-shot --dump-dom and --screenshot runs, and a
// small DevTools-protocol driver (one page over a WebSocket) for clicks, waits and screenshots of an
// open page.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::testing {

namespace fs = std::filesystem;

// The chromium program on PATH, or nothing.
std::optional<fs::path> chromium_path();

// The page's DOM once it has loaded and its scripts ran for `budget_ms` (a fresh browser each time).
std::string dump_dom(const std::string& url, int budget_ms = 2000);
// A PNG of the page once loaded and its scripts ran, in a window `width` pixels wide.
bool screenshot(const std::string& url, const fs::path& png, int budget_ms = 2000, int width = 1280);

// Base64 text to bytes; characters outside the alphabet (padding, line breaks) are skipped.
std::string base64_decode(const std::string& in);

// The build tree's screenshots/ folder (created).
fs::path screenshots_dir();

// A headless Chromium with one page, driven through the DevTools protocol. Stopped at scope end.
class Browser {
 public:
  explicit Browser(int width = 1280);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Navigates and, with `wait`, waits for that page's load to complete (bounded).
  void open(const std::string& url, bool wait = true);
  // Evaluates a script expression in the page and gives its value.
  Json eval(const std::string& expression);
  // Waits until the expression is true (polled every 100 ms); false when it is not true within
  // `seconds`, raised to a limit that holds on a busy machine.
  bool wait_for(const std::string& expression, double seconds);
  void save_screenshot(const fs::path& png);
  // Lays pages out in a window of this size, as a phone's browser at the page's device width does (the
  // window never widens to fit the content, so an overflow shows in the scroll width).
  void set_viewport(int width, int height);

 private:
  Json call(const std::string& method, const Json& params);
  void send_text(const std::string& text);
  std::string receive_text();

  pid_t pid_ = -1;
  int fd_ = -1;
  int next_id_ = 1;
  fs::path profile_;
};

}  // namespace fmk::testing
