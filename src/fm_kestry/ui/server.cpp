#include "fm_kestry/ui/server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core_results_page.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/error_text.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/http_front.hpp"
#include "fm_kestry/ui/page_cache.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/settings.hpp"

extern char** environ;

namespace fmk::ui {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr const char* kUpdateNotice =
    "<p class=\"notice\"><b>Tamsel FM was updated.</b> Close the black window and start Tamsel FM again, then press "
    "Reload save. Until then you see the old version.</p>";

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string esc(std::string_view s) { return core::html_escape(s); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding with "+" as blank; a broken escape stays as it is, invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  if (!is_valid_utf8(out)) out = to_utf8(to_u32(out));
  return out;
}

}  // namespace

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// ---- registry ----

struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::string, Screen> screens;
  std::unordered_map<std::string, Action> actions;
  Layout layout;
  TextPass plain, localise;
  CardSvg card;
  uint64_t generation = 0;  // changes with every registration: cached pages of older ones are not served
};

Registry& registry() {
  static Registry r;
  return r;
}

// ---- code stamps ----

struct Stamps {
  std::mutex mu;
  bool taken = false;
  std::vector<std::pair<fs::path, int64_t>> files;
};

Stamps& stamps() {
  static Stamps s;
  return s;
}

int64_t mtime_seconds(const fs::path& p) {
  const auto id = file_identity(p);
  return id ? id->mtime_ns / 1000000000 : -1;
}

void take_stamps(const std::vector<fs::path>& files) {
  Stamps& s = stamps();
  std::lock_guard lock(s.mu);
  s.files.clear();
  for (const auto& f : files)
    if (const int64_t t = mtime_seconds(f); t >= 0) s.files.emplace_back(f, t);
  s.taken = true;
}

void ensure_stamps() {
  {
    Stamps& s = stamps();
    std::lock_guard lock(s.mu);
    if (s.taken) return;
  }
  const fs::path bin = paths::project_root() / "bin";
  take_stamps({bin / "tamsel", bin / "fm-kestry", bin / "run-real-pipeline"});
}

// ---- pages ----

std::string default_layout(const std::string& title, const std::string& body, const PageState&) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + esc(title) +
         " · Tamsel FM</title></head>\n<body><main>" + body + "</main></body></html>\n";
}

Json read_context(const fs::path& served) {
  try {
    const auto doc = load_json_file_shared(served / "save_context.json");
    if (doc->is_object()) return *doc;
  } catch (const Error&) {
  }
  return Json::object();
}

std::string developer_home(const QueryMap& query) {
  return "<p class=\"muted\">Your tamsel advises. You manage.</p><h1>Tamsel FM</h1>" + _refresh_form() +
         "<details open><summary>Save file settings</summary>" + _save_file_card(query) + "</details>";
}

// The game-text folder the pages read: FM27_I18N_CACHE_DIR, else the catalogue's cache folder.
fs::path i18n_cache_dir() { return _i18n_cache_dir(); }


std::string diagnostics_page(const fs::path& served) {
  std::string language = "en-GB";
  try {
    language = jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
  }
  const fs::path cache = i18n_cache_dir();
  const i18n::Coverage cov = i18n::coverage(nullptr, language, cache);

  static const std::array<std::string, 8> statuses{"WATCH",    "ambiguous",   "provisional", "save_consistent",
                                                   "template", "unavailable", "user_mapped", "verified"};
  std::map<std::string, size_t> counts;
  try {
    const Json doc = load_json_file(served / "imported.fields.json");
    if (const Json* fields = jfind(doc, "fields"); fields && fields->is_object()) {
      for (const auto& [name, entry] : fields->items()) {
        const Json& st = entry.is_object() ? jget(entry, "status") : entry;
        if (st.is_string()) ++counts[st.get<std::string>()];
      }
    }
  } catch (const Error&) {
  }
  std::string html = "<h1>Diagnostics</h1><p>Data status summary: ";
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (i) html += ' ';
    html += _badge(statuses[i]) + " " + std::to_string(counts[statuses[i]]);
  }
  html += "</p>";
  if (i18n::available_languages(cache).empty()) html += "<p class=\"hint\">Game language files not found</p>";
  html += "<p>" + std::to_string(cov.translated) + " of " + std::to_string(cov.total) + " labels from game text</p>";
  html += "<h2>Untranslated UI ids</h2><ul>";
  for (const auto& id : cov.missing) html += "<li>" + esc(id) + "</li>";
  html += "</ul>";
  return html;
}

// Until its screen is registered, a route shows its title (and the Reload form where the screen has one).
std::string placeholder(const std::string& path, const fs::path& served, const QueryMap& query) {
  if (path == "/" && dev_view()) return developer_home(query);
  if (path == "/diagnostics") return diagnostics_page(served);
  std::string body = "<h1>" + esc(route_title(path)) + "</h1>";
  if (path == "/vantor" || path == "/kestry" || path == "/orrel") body += _refresh_form();
  body += "<div class=\"empty\">Not available yet.</div>";
  return body;
}

std::string insert_before(std::string html, std::string_view marker, std::string_view what) {
  const size_t at = html.find(marker);
  if (at != std::string::npos) html.insert(at, what);
  return html;
}

std::string error_page(int status, std::string_view reason, std::string_view detail = {}) {
  std::string title = std::to_string(status) + " " + std::string(reason);
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1>" + (detail.empty() ? "" : "<p>" + std::string(detail) + "</p>") +
         "</body></html>\n";
}

std::string reason_of(int status) { return reason_phrase(status); }

Answer error_answer(int status, std::string_view detail = {}) {
  Answer a;
  a.status = status;
  a.content_type = "text/html; charset=utf-8";
  a.body = error_page(status, reason_of(status), detail);
  return a;
}

Answer redirect(std::string location) {
  Answer a;
  a.location = std::move(location);
  return a;
}

// ---- actions ----

// One lock per state file written by request threads.
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}
std::mutex& decisions_lock() {
  static std::mutex m;
  return m;
}
std::mutex& save_choice_lock() {
  static std::mutex m;
  return m;
}

constexpr JsonStyle kStateStyle{2, nullptr, ": ", false, false, false};

// An existing state file that cannot be read as a map is reported, never replaced by a fresh one.
std::optional<Json> existing_map(const fs::path& file) {
  if (!fs::exists(file)) return Json::object();
  try {
    Json doc = load_json_file(file);
    if (doc.is_object()) return doc;
  } catch (const Error&) {
  }
  return std::nullopt;
}

Answer unreadable(const fs::path& file) {
  std::cerr << "[ui] " << file.string() << " cannot be read; it was left unchanged\n";
  return error_answer(500, esc(file.filename().string()) + " cannot be read; it was left as it is.");
}

Answer write_setting(const std::string& key, const std::string& value) {
  const fs::path file = ui_settings_path();
  std::lock_guard lock(settings_lock());
  if (!existing_map(file)) return unreadable(file);
  Json doc = _ui_settings(file);
  doc[key] = value;
  Json out = Json::object();
  out["language"] = doc["language"];
  out["mode"] = doc["mode"];
  write_json_file(file, out, kStateStyle);
  return redirect("/");
}

bool language_allowed(const std::string& language) {
  if (language == "en-GB" || language == "tr") return true;
  if (env_text("TAMSEL_LANGUAGES") != "1") return false;
  std::optional<fs::path> cache;
  if (const std::string dir = env_text("FM27_I18N_CACHE_DIR"); !dir.empty()) cache = fs::path(dir);
  for (const auto& [code, name] : i18n::available_languages(cache))
    if (code == language) return true;
  return false;
}

Answer action_language(const fs::path&, const QueryMap& form) {
  const std::string language = last_value(form, "language").value_or("en-GB");
  if (!language_allowed(language)) return error_answer(400, "Unknown language.");
  return write_setting("language", language);
}

Answer action_mode(const fs::path&, const QueryMap& form) {
  const std::string mode = last_value(form, "mode").value_or("");
  if (mode != "realism" && mode != "analytical") return error_answer(400, "Unknown mode.");
  return write_setting("mode", mode);
}

Answer action_decision(const fs::path&, const QueryMap& form) {
  const std::string decision = last_value(form, "decision").value_or("");
  if (decision != "defer" && decision != "accept" && decision != "reject" && decision != "reviewed")
    return error_answer(400, "Unknown decision.");
  const fs::path file = paths::work({"ui_decisions.json"}, paths::project_root());
  std::lock_guard lock(decisions_lock());
  auto doc = existing_map(file);
  if (!doc) return unreadable(file);
  (*doc)["vantor"] = Json{{"decision", decision}, {"status", "user_mapped"}};
  write_json_file(file, *doc, kStateStyle);
  return redirect("/vantor");
}

bool request_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

Answer action_search(const fs::path& served, const QueryMap& form) {
  const std::string id = last_value(form, "request_id").value_or("");
  if (!request_id_ok(id)) return error_answer(400, "The request id is not valid.");
  const std::string mode = ui_settings_mode();
  const fs::path root = paths::project_root();
  const std::vector<std::string> args{"--config", (root / "config" / "scoring.json").string(), "--mode", mode,
                                      "scout", (served / "imported.csv").string(), "--request", id,
                                      "--data-dir", served.string(), "--mode", mode};
  int code = 1;
  {
    std::lock_guard lock(pipeline_lock());
    code = cli::main(args);
  }
  if (code == 0) return redirect("/kestry");
  Answer a = error_answer(500, "The player search failed. <a href=\"/kestry\">Back to KESTRY</a>");
  a.location = "/kestry";
  return a;
}

// False when no thread could be started for it (the system is out of threads for now).
bool refresh_in_background(const fs::path& served) {
  try {
    std::thread([served] {
      try {
        refresh_pipeline(served);
      } catch (const std::exception& e) {
        std::cerr << "[ui] analysis failed: " << scripts::error_type(e) << ": " << scripts::error_text(e) << "\n";
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::cerr << "[ui] the analysis could not be started: " << e.what() << std::endl;
    return false;
  }
  return true;
}

Answer action_save_path(const fs::path& served, const QueryMap& form) {
  const bool newest = last_value(form, "newest").value_or("") == "1";
  std::optional<fs::path> choice;
  std::string reason;
  if (newest) {
    choice = save_config::newest_save();
    if (!choice) reason = "none_found";
  } else {
    const auto v = save_config::validate(last_value(form, "save_path").value_or(""));
    choice = v.path;
    reason = v.reason.value_or("");
  }
  if (!choice) return redirect("/?save=" + percent_encode(reason) + "#save-file");
  {
    std::lock_guard lock(save_choice_lock());
    // Its other keys would be lost: an unreadable settings file is reported, never replaced.
    const fs::path file = save_config::choice_file();
    if (!existing_map(file)) return unreadable(file);
    save_config::store(*choice, std::nullopt, newest);
  }
  if (!dev_view()) {
    if (!refresh_in_background(served))
      return error_answer(503, "The save is chosen, but its analysis could not be started now; press Reload save in "
                               "a moment.");
    return redirect("/");
  }
  return redirect("/?save=ok#save-file");
}

Answer action_refresh(const fs::path& served, const QueryMap&) {
  return redirect(refresh_pipeline(served) == 0 ? "/" : "/?save=import_failed#save-file");
}

const std::unordered_map<std::string, Action>& own_actions() {
  static const std::unordered_map<std::string, Action> a{
      {"/decision", action_decision}, {"/language", action_language}, {"/mode", action_mode},
      {"/search", action_search},     {"/save-path", action_save_path}, {"/refresh", action_refresh}};
  return a;
}

std::optional<Action> find_action(const std::string& path) {
  if (auto it = own_actions().find(path); it != own_actions().end()) return it->second;
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  if (auto it = r.actions.find(path); it != r.actions.end()) return it->second;
  return std::nullopt;
}

// ---- HTTP ----

std::atomic<size_t> g_renders{0};  // answers rendered for a GET, cached or not (tests)

// The local day, for pages that count days from the clock.
std::string local_day() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_year) + "." + std::to_string(tm.tm_yday);
}

// What a GET answer depends on besides the files its render reads: the request target, the
// environment (the view, the settings file's place and the folders come from it), the local date, the
// update notice and the registered screens. The analysis state counts only for the renders that read it
// (the cache watches it).
std::string answer_key(const std::string& target) {
  std::string env;
  for (char** e = environ; e && *e; ++e) {
    env += *e;
    env += '\0';
  }
  uint64_t generation = 0;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    generation = r.generation;
  }
  return target + '\n' + std::to_string(std::hash<std::string>{}(env)) + '\n' +
         local_day() + '\n' +
         (_code_updated() ? "updated" : "current") + '\n' + std::to_string(generation);
}

bool token_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

class HttpServer final : public DashboardServer {
 public:
  HttpServer(fs::path served, bool drain, const ServerLimits& limits)
      : http_(limits, drain, [](int status, std::string_view words) {
          return error_page(status, reason_of(status), words);
        }),
        served_(std::move(served)) {
    cache_.watch("run_state", run_state_text);
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second process
    // share the dashboard's port.
    http_.set_socket_options([this](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd_ = sock;
    });
    http_.set_keep_alive_max_count(1);
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return pre_route(req, res);
    });
    http_.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      std::string body;
      bool too_large = false;
      const bool ok = read([&](const char* data, size_t n) {
        if (body.size() + n > kMaxBody) {
          too_large = true;
          return false;
        }
        body.append(data, n);
        return true;
      });
      if (too_large || res.status == 413) return send(res, error_answer(413));
      if (!ok) return send(res, error_answer(400));
      post(req, body, res);
    });
    http_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "unknown error";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = scripts::error_type(e) + ": " + scripts::error_text(e);
      } catch (...) {
      }
      std::cerr << "[ui] " << req.method << " " << req.target << " failed: " << what << std::endl;
      res.headers.clear();
      send(res, error_answer(500, "Something went wrong while making this answer; the console shows what."));
    });
    http_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      res.set_content(error_page(res.status, reason_of(res.status)), "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }));
    http_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Content-Type-Options", "nosniff");
      if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) {
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
      }
    });
  }

  int bind(int port) {
    const int bound = port == 0 ? http_.bind_to_any_port("127.0.0.1")
                                : (http_.bind_to_port("127.0.0.1", port) ? port : -1);
    // The library listens with a backlog of 5; many tabs and the panel at once would see their
    // connections dropped and retried a second later.
    if (bound > 0 && listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
    return bound;
  }
  void set_port(int port) { port_ = port; }
  int port() const override { return port_; }
  bool listen() override { return http_.serve(); }
  void stop() override { http_.stop(); }

 private:
  static void send(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (!a.body.empty()) res.set_content(a.body, a.content_type.empty() ? "text/html; charset=utf-8" : a.content_type);
  }

  bool host_ok(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(port_);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool origin_ok(const std::string& origin) const {
    const std::string p = std::to_string(port_);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!host_ok(req)) {
      send(res, error_answer(403, "This address is served to 127.0.0.1 and localhost only."));
      return R::Handled;
    }
    // HEAD answers as GET; the library leaves the body out.
    if (req.method == "GET" || req.method == "HEAD") {
      get(req, res);
      return R::Handled;
    }
    if (req.method != "POST") {
      send(res, error_answer(501));
      return R::Handled;
    }
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (!find_action(path)) {
      send(res, error_answer(404));
      return R::Handled;
    }
    if (req.has_header("Origin") && !origin_ok(req.get_header_value("Origin"))) {
      send(res, error_answer(403, "Forms are accepted from this dashboard only."));
      return R::Handled;
    }
    if (req.has_header("Content-Length") && !all_digits(req.get_header_value("Content-Length"))) {
      send(res, error_answer(400));
      return R::Handled;
    }
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      post(req, "", res);  // no body at all
      return R::Handled;
    }
    return R::Unhandled;  // the body is read by the POST handler
  }

  void get(const httplib::Request& req, httplib::Response& res) {
    const size_t q = req.target.find('?');
    const std::string path = req.target.substr(0, q);
    if (path == "/status") {
      res.set_content(dump_json(status(), JsonStyle{-1, ", ", ": ", true, false, false}), "application/json");
      res.set_header("Cache-Control", "no-store");
      return;
    }
    if (path == "/share/card.svg") {
      CardSvg card;
      {
        Registry& r = registry();
        std::shared_lock lock(r.mu);
        card = r.card;
      }
      if (!card) return send(res, error_answer(404));
      res.set_content(card(served_), "image/svg+xml");
      res.set_header("Content-Disposition", "attachment; filename=\"tamsel-fm-card.svg\"");
      return;
    }
    const QueryMap query = q == std::string::npos ? QueryMap{} : parse_query(std::string_view(req.target).substr(q + 1));
    const auto fresh = [&] {
      ++g_renders;
      return *fresh_answer(path, served_, query);
    };
    if (path.rfind("/api/", 0) != 0 && !is_route(path)) return send(res, error_answer(404));
    // The analysis status changes while nothing on disk does: it is never kept.
    const std::shared_ptr<const CachedAnswer> answer =
        path == "/api/status" ? std::make_shared<const CachedAnswer>(fresh()) : cache_.get(answer_key(req.target), fresh);
    res.status = answer->status;
    res.set_content(answer->body, answer->content_type);
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
  }

  void post(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    if (!is_valid_utf8(body)) return send(res, error_answer(400, "The form is not valid UTF-8."));
    const QueryMap form = parse_query(body, true);
    if (!req.has_header("Origin") && !token_equal(last_value(form, "_token").value_or(""), form_token()))
      return send(res, error_answer(403, "This form is out of date; open the page again."));
    const std::string path = req.target.substr(0, req.target.find('?'));
    const auto action = find_action(path);
    if (!action) return send(res, error_answer(404));
    send(res, (*action)(served_, form));
  }

  FrontServer http_;
  fs::path served_;
  PageCache cache_;
  int port_ = 0;
  int listen_fd_ = -1;
};

std::atomic<HttpServer*> g_serving{nullptr};

}  // namespace

bool is_route(std::string_view path) { return std::find(ROUTES.begin(), ROUTES.end(), path) != ROUTES.end(); }

std::string route_title(std::string_view path) {
  static const std::unordered_map<std::string_view, std::string_view> titles{
      {"/office", "Office"},       {"/squad", "Squad"},
      {"/player", "Player"},       {"/compare", "Compare players"},
      {"/seasons", "Seasons"},     {"/finances", "Finances"},
      {"/department", "Department Handoffs"}, {"/diagnostics", "Diagnostics"},
      {"/kestry", "KESTRY"},       {"/kestry/staff", "Staff search"},
      {"/opponent", "Opponent"},   {"/tactics", "Tactics board"},
      {"/vantor", "VANTOR"},       {"/orrel", "ORREL"},
      {"/orrel/tactic-builder", "Tactic Builder"}, {"/orrel/staff", "Staff"}};
  if (path == "/") return dev_view() ? "Home" : "Office";
  auto it = titles.find(path);
  return it == titles.end() ? std::string() : std::string(it->second);
}

QueryMap parse_query(std::string_view text, bool keep_blank) {
  QueryMap out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos && !keep_blank) continue;
    const std::string name = form_decode(part.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
    if (value.empty() && !keep_blank) continue;
    out[name].push_back(value);
  }
  return out;
}

std::optional<std::string> last_value(const QueryMap& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void register_screen(const std::string& path, Screen screen) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.screens[path] = std::move(screen);
  ++r.generation;
}
void register_action(const std::string& path, Action action) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.actions[path] = std::move(action);
  ++r.generation;
}
void set_layout(Layout layout) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.layout = std::move(layout);
  ++r.generation;
}
void set_text_passes(TextPass plain_language, TextPass localisation) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.plain = std::move(plain_language);
  r.localise = std::move(localisation);
  ++r.generation;
}
void set_card_svg(CardSvg card) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.card = std::move(card);
  ++r.generation;
}

bool dev_view() { return env_text("TAMSEL_DEV_LABELS") == "1"; }

std::string _render_page_raw(const std::string& path, const fs::path& served, const QueryMap& query) {
  PageState page{path, read_context(served)};
  Screen screen;
  Layout layout;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    // "/" is the Office page in the user view.
    const std::string key = path == "/" && !dev_view() ? "/office" : path;
    if (auto it = r.screens.find(key); it != r.screens.end()) screen = it->second;
    layout = r.layout;
  }
  const std::string body = screen ? screen(served, query, page) : placeholder(path, served, query);
  const std::string title = route_title(path);
  return layout ? layout(title, body, page) : default_layout(title, body, page);
}

std::string render_page(const std::string& path, const fs::path& served, const QueryMap& query) {
  std::string html = _render_page_raw(path, served, query);
  TextPass plain, localise;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    plain = r.plain;
    localise = r.localise;
  }
  if (plain && !dev_view()) html = plain(html);
  if (localise) html = localise(html);
  // Added after the passes, so neither is translated twice.
  html = insert_before(std::move(html), "</body>", _status_script());
  if (_code_updated()) {
    const size_t at = html.find("<main>");
    if (at != std::string::npos) html.insert(at + 6, kUpdateNotice);
  }
  return html;
}

std::optional<CachedAnswer> fresh_answer(const std::string& path, const fs::path& served, const QueryMap& query) {
  CachedAnswer out;
  if (path.rfind("/api/", 0) == 0) {
    const auto answer = handle(path, query, served);
    out.status = answer->first;
    out.content_type = "application/json; charset=utf-8";
    out.body = dump_json(answer->second, JsonStyle{-1, ", ", ": ", false, false, false});
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
  }
  if (!is_route(path)) return std::nullopt;
  // Read by the frame on every page, whether or not this render reached it.
  note_read(ui_settings_path());
  out.content_type = "text/html; charset=utf-8";
  out.body = render_page(path, served, query);
  return out;
}

const std::string& form_token() {
  static const std::string token = [] {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError("the system's random source is unavailable");
      }
      got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out;
  }();
  return token;
}

std::string token_field() { return "<input type=\"hidden\" name=\"_token\" value=\"" + form_token() + "\">"; }

std::string _refresh_form() {
  return "<form method=\"post\" action=\"/refresh\" class=\"refresh\">" + token_field() +
         "<button type=\"submit\" class=\"primary\">Reload save</button></form>";
}

const std::vector<std::pair<std::string, std::string>>& SAVE_MESSAGES() {
  static const std::vector<std::pair<std::string, std::string>> messages{
      {"ok", "Save file set. Press Reload save to analyse it."},
      {"empty", "Enter the full path of a .fm save file."},
      {"not_absolute", "Enter the full path, starting with the drive letter."},
      {"not_fm", "The file must be a Football Manager save (.fm)."},
      {"missing", "No file was found at that path."},
      {"none_found", "No .fm save was found in the FM27 games folder."},
      {"import_failed",
       "The save could not be read. The analysis window lists the reason; the previous results are unchanged."}};
  return messages;
}

std::optional<std::string> save_message(const QueryMap& query) {
  const auto code = last_value(query, "save");
  if (!code) return std::nullopt;
  for (const auto& [c, text] : SAVE_MESSAGES())
    if (c == *code) return _staff_template(text, {});
  return std::nullopt;
}

std::string _save_file_card(const QueryMap& query) {
  std::string html = "<section class=\"card\" id=\"save-file\"><h2>Save file</h2>";
  if (const auto message = save_message(query)) html += "<p class=\"notice\">" + esc(*message) + "</p>";
  const auto current = save_config::current();
  std::string line = _staff_template("Current save: not set", {});
  if (current.path)
    line = _staff_template(current.exists ? "Current save: {save_path}" : "Current save: {save_path} (file not found)",
                           {{"save_path", *current.path}});
  html += "<p><code>" + esc(line) + "</code></p>";
  html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
          "<label>Save file path <input type=\"text\" name=\"save_path\" size=\"60\" autocomplete=\"off\"></label> "
          "<button type=\"submit\">Use this save</button></form>";
  html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
          "<input type=\"hidden\" name=\"newest\" value=\"1\">"
          "<button type=\"submit\">Use newest save in the FM27 games folder</button></form>";
  html += "<p class=\"muted\">The save is opened read-only and never changed.</p></section>";
  return html;
}

namespace {
std::string status_script_for(const std::string& language) {
  std::vector<std::string> texts{"Analysing your new save", "New analysis ready.", "Show it",
                                 "The last save could not be analysed.", "The previous results are shown."};
  for (auto& t : texts) {
    if (language == "tr") t = i18n::translate_phrase(t);
    // Shown as HTML inside single-quoted script strings.
    std::string safe;
    for (char c : esc(t)) {
      if (c == '\\') safe += "\\\\";
      else safe += c;
    }
    t = safe;
  }
  return "<div id=\"auto-status\" class=\"notice\" hidden style=\"position:fixed;right:16px;bottom:16px;"
         "z-index:9;max-width:360px\"></div>\n<script>\n(function(){\n"
         "var box=document.getElementById('auto-status'),seen=null;\n"
         "function text(s){var d=document.createElement('span');d.textContent=s;return d.innerHTML;}\n"
         "function show(h){box.innerHTML=h;box.hidden=false;}\n"
         "function poll(){fetch('/status',{cache:'no-store'}).then(function(r){return r.json();}).then(function(s){\n"
         "if(seen===null)seen=s.version;\n"
         "if(s.state==='running'){show('<b>" + texts[0] + "</b> '+text(s.save||'')+' \u2026');}\n"
         "else if(s.version>seen){show('<b>" + texts[1] + "</b> <a class=\"button\" href=\"'+text(location.pathname+location.search)+'\">" + texts[2] + "</a>');}\n"
         "else if(s.state==='error'){show('<b>" + texts[3] + "</b> " + texts[4] + "');}\n"
         "else{box.hidden=true;}\n"
         "}).catch(function(){});}\n"
         "poll();setInterval(poll,5000);\n})();\n</script>\n";
}
}  // namespace

// The script depends on the language alone: made once per language, not once per page.
std::string _status_script() {
  std::string language = "en-GB";
  try {
    language = jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
  }
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  auto it = made.find(language);
  if (it == made.end()) it = made.emplace(language, status_script_for(language)).first;
  return it->second;
}

bool _code_updated() {
  ensure_stamps();
  Stamps& s = stamps();
  std::lock_guard lock(s.mu);
  for (const auto& [file, stamp] : s.files)
    if (const int64_t now = mtime_seconds(file); now >= 0 && now > stamp + 1) return true;
  return false;
}

std::unique_ptr<DashboardServer> create_server(int port, const std::optional<fs::path>& served, bool drain,
                                               const ServerLimits& limits) {
  if (port < 0 || port > 65535) throw ValueError("--port must be between 0 and 65535");
  ensure_stamps();
  install_frame();
  (void)form_token();
  auto server = std::make_unique<HttpServer>(served ? *served : paths::run_dir(), drain, limits);
  const int bound = server->bind(port);
  if (bound <= 0) throw OSError("[Errno 98] Address already in use: 127.0.0.1:" + std::to_string(port));
  server->set_port(bound);
  if (env_text("TAMSEL_ANNOUNCE_API") != "0") announce(bound);
  return server;
}

AutoRefresher* start_autorefresh() {
  if (env_text("TAMSEL_AUTOREFRESH") == "0") return nullptr;
  auto* refresher = new AutoRefresher(_run_pipeline_now);
  refresher->start();
  return refresher;
}

namespace {

// Held by the one process that serves a folder, for its life, with the port it serves written in: a
// second start finds the first there instead of analysing and announcing beside it.
constexpr const char* kServingLockName = ".tamsel-dashboard.lock";

// The descriptor holding the lock, or -1 when another process holds it.
int take_serving_lock(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path file = folder / kServingLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) throw OSError("The dashboard's lock file cannot be opened: " + file.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return -1;
  throw OSError("The dashboard's lock file cannot be locked: " + file.string());
}

void write_serving_port(int fd, int port) {
  const std::string text = std::to_string(port) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    std::cerr << "[ui] the dashboard's port could not be noted for a second start" << std::endl;
}

// The port the serving process noted; a process just starting is given a few seconds to note it.
std::optional<int> served_port(const fs::path& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string text;
    try {
      text = read_file(folder / kServingLockName);
    } catch (const Error&) {
    }
    if (text.size() > 1 && text.back() == '\n' && all_digits(text.substr(0, text.size() - 1)) && text.size() <= 6)
      return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Request and re-analysis threads may be live: end here, without running static destructors.
  std::_Exit(code);
}

}  // namespace

void serve(int port, const std::optional<fs::path>& data_dir, const std::function<void(int)>& on_listening,
           const std::function<void(int)>& on_already_served) {
  const fs::path folder = data_dir ? *data_dir : paths::run_dir();
  const int serving = take_serving_lock(folder);
  if (serving < 0) {
    const auto other = served_port(folder);
    if (!other) {
      std::cout << "Tamsel FM is already running for " << folder.string() << "; its address is not known yet."
                << std::endl;
      end_process(0);
    }
    std::cout << "Tamsel FM is already running for " << folder.string() << ": http://127.0.0.1:" << *other << "/"
              << std::endl;
    if (on_already_served) on_already_served(*other);
    end_process(0);
  }

  // Every thread started from here on leaves SIGINT and SIGTERM to the one waiting for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = create_server(port, folder);
  write_serving_port(serving, server->port());
  auto* http = static_cast<HttpServer*>(server.get());
  g_serving = http;
  std::cout << "Tamsel FM UI: http://127.0.0.1:" << server->port() << "/ (offline; Ctrl+C to stop)" << std::endl;
  start_autorefresh();
  std::thread([stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (HttpServer* s = g_serving.load()) s->stop();
  }).detach();
  if (on_listening) on_listening(server->port());
  end_process(server->listen() ? 0 : 1);
}

void register_ui_command() {
  cli::register_command("ui", [](cli::CommandContext& ctx) -> int {
    const int64_t port = ctx.args.integer("port").value_or(8765);
    if (port < 0 || port > 65535) throw ValueError("--port must be between 0 and 65535");
    serve(static_cast<int>(port), ctx.args.path("data_dir"));
  });
}

namespace testing {
void restamp(const std::vector<fs::path>& files) { take_stamps(files); }
size_t rendered_answers() { return g_renders.load(); }
}  // namespace testing

}  // namespace fmk::ui
