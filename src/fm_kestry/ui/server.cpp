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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/run_dir_lock.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/error_text.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/http_front.hpp"
#include "fm_kestry/ui/live_routes.hpp"
#include "fm_kestry/ui/page_cache.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/render.hpp"
#include "fm_kestry/ui/settings.hpp"

extern char** environ;

namespace fmk::ui {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string esc(std::string_view s) { return html_escape(s); }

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

// The page a settings form came from, when it is one of the dashboard's own pages; else the Office.
std::string back_to(const QueryMap& form) {
  const std::string back = last_value(form, "back").value_or("/");
  const bool plain = back.size() < 4096 && std::all_of(back.begin(), back.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '\\';
  });
  return plain && is_route(back.substr(0, back.find('?'))) ? back : "/";
}

Answer write_setting(const std::string& key, const std::string& value, const QueryMap& form) {
  const fs::path file = ui_settings_path();
  std::lock_guard lock(settings_lock());
  if (!existing_map(file)) return unreadable(file);
  Json doc = _ui_settings(file);
  doc[key] = value;
  Json out = Json::object();
  out["language"] = doc["language"];
  out["mode"] = doc["mode"];
  write_json_file(file, out, kStateStyle);
  return redirect(back_to(form));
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
  return write_setting("language", language, form);
}

bool refresh_in_background(const fs::path& served);

Answer action_mode(const fs::path& served, const QueryMap& form) {
  const std::string mode = last_value(form, "mode").value_or("");
  if (mode != "realism" && mode != "analytical") return error_answer(400, "Unknown mode.");
  const bool changed = ui_settings_mode() != mode;
  Answer a = write_setting("mode", mode, form);
  // The pages show the last analysis: a new mode needs a new one, or its figures and the mode disagree.
  if (a.status == 303 && changed && !dev_view() && followed_save()) refresh_in_background(served);
  return a;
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

Answer action_refresh(const fs::path& served, const QueryMap& form) {
  int code = 1;
  try {
    code = refresh_pipeline(served);
  } catch (const std::exception& e) {
    // The run state holds the cause, which the Office names; the answer is the page, not a bare error.
    std::cerr << "[ui] analysis failed: " << scripts::error_type(e) << ": " << scripts::error_text(e) << "\n";
  }
  // An analysis with failed steps is shown; its pages say which parts failed.
  // Back to the page Reload was pressed on; a failure is told on the Office's save card.
  return redirect(code == 0 || code == scripts::run_real_pipeline::FAILED_STEPS ? back_to(form)
                                                                                 : "/?save=import_failed#save-file");
}

const std::unordered_map<std::string, Action>& own_actions() {
  static const std::unordered_map<std::string, Action> a{
      {"/language", action_language}, {"/mode", action_mode},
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

// The settings an answer is drawn under: the interface language, the mode and the analysis shown (the
// version /status gives, which each page's status script holds it to).
std::string settings_under(const std::string& version) {
  std::string language = "en-GB", mode = "realism";
  try {
    const Json s = _ui_settings();
    language = jstr_or(s, "language", language);
    if (const Json* m = jfind(s, "mode")) mode = m->is_string() ? m->get<std::string>() : value_text(*m);
  } catch (const std::exception&) {
  }
  return language + '\n' + mode + '\n' + version;
}

std::string request_settings() { return settings_under(value_text(jget(run_state(), "version"))); }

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
    cache_.watch("failure_cause", failure_cause);
    cache_.watch("shown_state", shown_state);
    // An analysis run here gives the files it keeps or publishes second names and removes them again:
    // what was drawn from them before still holds, in the kept copy or after publishing.
    cache_.moved([this](const PathStamp& drawn, const fs::path&, const PathStamp& now) {
      return names_changed_only(drawn, now, names_from_.load(), names_until_.load());
    });
    cache_.beside(scripts::run_real_pipeline::files_kept_beside(served_));
    cache_.settings(request_settings);
    set_publish_hooks({[this](const fs::path& run_dir) {
                         if (run_dir.lexically_normal() != served_.lexically_normal()) return;
                         names_until_ = std::numeric_limits<int64_t>::max();
                         // The file system's clock lags by up to a step.
                         names_from_ = now_ns() - PageCache::kRacyMarginNs;
                         // Pages drawn ahead of an analysis that did not publish are of no version.
                         cache_.prepare({}, served_, "");
                       },
                       [this](const fs::path& run_dir, int64_t next) { draw_ahead(run_dir, next); },
                       [this] { names_until_ = std::min(names_until_.load(), now_ns()); }, this});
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
        // Pages carry the form token: kept by no cache and named to no other site.
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "same-origin");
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
  ~HttpServer() override { clear_publish_hooks(this); }

 private:
  // The pages asked for lately, drawn from the new analysis's files before it is published, under the
  // version they will then be asked under: as an analysis ends, no reader waits for a page to be drawn.
  void draw_ahead(const fs::path& run_dir, int64_t next) {
    if (run_dir.lexically_normal() != served_.lexically_normal()) return;
    // Past the window in which the last files written could still change unseen.
    std::this_thread::sleep_for(std::chrono::nanoseconds(PageCache::kRacyMarginNs));
    std::vector<std::pair<std::string, PageCache::Render>> answers;
    for (const std::string& key : cache_.recent_keys(kDrawnAhead)) {
      const std::string target = key.substr(0, key.find('\n'));
      if (answer_key(target) != key) continue;  // asked for under another day or view
      const size_t q = target.find('?');
      const std::string path = target.substr(0, q);
      if (path == "/api/status" || (path.rfind("/api/", 0) != 0 && !is_route(path))) continue;
      QueryMap query = q == std::string::npos ? QueryMap{} : parse_query(std::string_view(target).substr(q + 1));
      answers.emplace_back(key, [this, path, query = std::move(query)] {
        ++g_renders;
        const AsPublished ahead;
        return *fresh_answer(path, served_, query);
      });
    }
    cache_.prepare(answers, served_, settings_under(std::to_string(next)));
  }
  static constexpr size_t kDrawnAhead = 48;

  static void send(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (!a.body.empty()) res.set_content(a.body, a.content_type.empty() ? "text/html; charset=utf-8" : a.content_type);
  }

  // The request's target as a path and query: an absolute-form target naming this dashboard's own
  // address is taken as the path it names; any other stays as it came.
  std::string origin_form(const httplib::Request& req) const {
    const std::string p = std::to_string(port_);
    for (const std::string& own : {"http://127.0.0.1:" + p, "http://localhost:" + p}) {
      if (req.target.rfind(own, 0) != 0) continue;
      const std::string rest = req.target.substr(own.size());
      if (rest.empty()) return "/";
      if (rest[0] == '/') return rest;
      if (rest[0] == '?') return "/" + rest;
    }
    return req.target;
  }
  bool host_ok(const httplib::Request& req) const {
    // An absolute-form target names the host itself, and it is ours.
    if (origin_form(req) != req.target) return true;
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
    if (req.version == "HTTP/1.1" && !req.has_header("Host") && origin_form(req) == req.target) {
      send(res, error_answer(400, "A request without a Host header is not answered."));
      return R::Handled;
    }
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
    const std::string target = origin_form(req);
    const std::string path = target.substr(0, target.find('?'));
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
    const std::string target = origin_form(req);
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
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
      const GenerationView view(served_);
      res.set_content(card(view.folder()), "image/svg+xml");
      res.set_header("Content-Disposition", "attachment; filename=\"tamsel-fm-card.svg\"");
      return;
    }
    const QueryMap query = q == std::string::npos ? QueryMap{} : parse_query(std::string_view(target).substr(q + 1));
    if (path.rfind("/api/", 0) != 0 && !is_route(path)) return send(res, error_answer(404));
    // One analysis's files for the whole answer: the previous one's while an analysis writes.
    const GenerationView view(served_);
    const auto fresh = [&] {
      ++g_renders;
      return *fresh_answer(path, view.folder(), query);
    };
    // The analysis status changes while nothing on disk does: it is never kept.
    const std::shared_ptr<const CachedAnswer> answer =
        path == "/api/status" ? std::make_shared<const CachedAnswer>(fresh())
                              : cache_.get(answer_key(target), fresh, view.folder());
    res.status = answer->status;
    res.set_content(answer->body, answer->content_type);
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
  }

  void post(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    if (!is_valid_utf8(body)) return send(res, error_answer(400, "The form is not valid UTF-8."));
    const QueryMap form = parse_query(body, true);
    if (!req.has_header("Origin") && !token_equal(last_value(form, "_token").value_or(""), form_token()))
      return send(res, error_answer(403, "This form is out of date; open the page again."));
    const std::string target = origin_form(req);
    const std::string path = target.substr(0, target.find('?'));
    const auto action = find_action(path);
    if (!action) return send(res, error_answer(404));
    send(res, (*action)(served_, form));
  }

  FrontServer http_;
  fs::path served_;
  PageCache cache_;
  // The span of the last analysis of the served folder run here (until it ends, no end).
  std::atomic<int64_t> names_from_{0}, names_until_{0};
  int port_ = 0;
  int listen_fd_ = -1;
};

std::atomic<HttpServer*> g_serving{nullptr};

}  // namespace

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

std::unique_ptr<DashboardServer> create_server(int port, const std::optional<fs::path>& served, bool drain,
                                               const ServerLimits& limits) {
  if (port < 0 || port > 65535) throw ValueError("--port must be between 0 and 65535");
  ensure_code_stamps();
  install_frame();
  (void)form_token();
  auto server = std::make_unique<HttpServer>(served ? *served : paths::run_dir(), drain, limits);
  const int bound = server->bind(port);
  if (bound <= 0) throw OSError("Address already in use: 127.0.0.1:" + std::to_string(port));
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
  if (fd < 0) throw OSError(std::string(std::strerror(errno)) + ": the dashboard's lock file cannot be opened: " + file.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return -1;
  throw OSError(std::string(std::strerror(err)) + ": the dashboard's lock file cannot be locked: " + file.string());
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
  keep_memory_steady();  // the dashboard runs analysis after analysis for days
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

  // An analysis killed before it published leaves the previous one to be put back.
  try {
    restore_unpublished_if_idle(folder, RUN_DIR_LOCK_NAME);
  } catch (const std::exception& e) {
    std::cerr << "[ui] the previous analysis could not be put back: " << scripts::error_text(e) << std::endl;
  }
  // /status says how the last analysis ended, also before this process has run one.
  recall_last_analysis(folder);
  auto server = create_server(port, folder);
  write_serving_port(serving, server->port());
  auto* http = static_cast<HttpServer*>(server.get());
  g_serving = http;
  std::cout << "Tamsel FM UI: http://127.0.0.1:" << server->port() << "/ (offline; Ctrl+C to stop)" << std::endl;
  start_autorefresh();
  try {
    std::thread([stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      if (HttpServer* s = g_serving.load()) s->stop();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait for them: Ctrl+C ends the process as it would any program.
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  }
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
void restamp(const std::vector<fs::path>& files) { take_code_stamps(files); }
size_t rendered_answers() { return g_renders.load(); }
}  // namespace testing

}  // namespace fmk::ui
