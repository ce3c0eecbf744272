#pragma once
// The dashboard's front door: the loopback HTTP server, its routes, the page pipeline around every
// screen, and the form actions. Screens, the frame and the text passes plug in through the registry.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/server_limits.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/page_cache.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// The page paths answered with HTML, compared with the raw request path exactly.
inline constexpr std::array<std::string_view, 17> ROUTES{
    "/",       "/office",     "/squad",    "/player",   "/compare", "/seasons",
    "/finances", "/department", "/diagnostics", "/tactics", "/opponent", "/vantor",
    "/orrel",  "/orrel/tactic-builder", "/orrel/staff", "/kestry", "/kestry/staff"};
bool is_route(std::string_view path);
// The title each route's page carries ("/" in the user view is the Office page).
std::string route_title(std::string_view path);

// Query text into name -> values (percent-decoding, "+" as blank). Blank values are dropped unless
// `keep_blank` (the form map keeps them).
QueryMap parse_query(std::string_view text, bool keep_blank = false);
// The last value of a field, or nothing.
std::optional<std::string> last_value(const QueryMap& map, const std::string& name);
// A query value percent-encoded (letters, digits and "-_.~" kept).
std::string percent_encode(std::string_view s);

// What a page request knows: its path and the served folder's save context.
struct PageState {
  std::string path;
  Json context = Json::object();
};

// An action's answer: a status, the Location of a redirect, and a body for error answers.
struct Answer {
  int status = 303;
  std::string location;
  std::string content_type;
  std::string body;
};

using Screen = std::function<std::string(const fs::path& served, const QueryMap& query, const PageState& page)>;
using Action = std::function<Answer(const fs::path& served, const QueryMap& form)>;
using Layout = std::function<std::string(const std::string& title, const std::string& body, const PageState& page)>;
using TextPass = std::function<std::string(const std::string& html)>;
using CardSvg = std::function<std::string(const fs::path& served)>;

// Later screens, actions, the frame, the two text passes and the share card register here at start-up.
void register_screen(const std::string& path, Screen screen);
void register_action(const std::string& path, Action action);
void set_layout(Layout layout);
void set_text_passes(TextPass plain_language, TextPass localisation);
void set_card_svg(CardSvg card);

// The one full page of a route: screen in the frame, the text passes, the status script, the update notice.
std::string render_page(const std::string& path, const fs::path& served, const QueryMap& query);
// The answer a GET of a page route or an /api/ path gets when rendered now (nothing for other paths):
// what the server's cache keeps and must equal.
std::optional<CachedAnswer> fresh_answer(const std::string& path, const fs::path& served, const QueryMap& query);
std::string _render_page_raw(const std::string& path, const fs::path& served, const QueryMap& query);

// The per-process form token (128 random bits, hex) and the hidden field every POST form carries.
const std::string& form_token();
std::string token_field();
std::string _refresh_form();
std::string _save_file_card(const QueryMap& query);
// The save card's messages by the `save` query code of a save choice's redirect.
const std::vector<std::pair<std::string, std::string>>& SAVE_MESSAGES();
// The SAVE_MESSAGES text of the last `save` query code, in the interface language; nothing for no or
// an unknown code.
std::optional<std::string> save_message(const QueryMap& query);
std::string _status_script();
bool _code_updated();
// TAMSEL_DEV_LABELS is "1".
bool dev_view();

// A bound (not yet serving) dashboard server on 127.0.0.1.
class DashboardServer {
 public:
  virtual ~DashboardServer() = default;
  virtual int port() const = 0;
  // Serves until stop(); false when the listening socket failed.
  virtual bool listen() = 0;
  virtual void stop() = 0;
};

// Binds 127.0.0.1:port (0 picks a free port) serving `served` (the run directory when none) and
// announces the port unless TAMSEL_ANNOUNCE_API is "0". A port outside 0..65535 is a ValueError; a
// port in use an OSError. With `drain`, stopping waits for the requests under way (tests); the app
// ends its process instead. `limits` bound the connections, the workers and each request's time.
std::unique_ptr<DashboardServer> create_server(int port = 8765, const std::optional<fs::path>& served = std::nullopt,
                                               bool drain = false, const ServerLimits& limits = {});

// The re-analysis thread over _run_pipeline_now, unless TAMSEL_AUTOREFRESH is "0". Never freed.
AutoRefresher* start_autorefresh();

// Serves until SIGINT or SIGTERM, printing the address line first; `on_listening` runs once bound (the
// app opens the browser there). Ends the process with 0 once serving stopped: request and re-analysis
// threads may still be live, so no static destructor may run under them. When another process already
// serves the folder, says so with its address, runs `on_already_served` with its port and ends the
// process with 0.
[[noreturn]] void serve(int port = 8765, const std::optional<fs::path>& data_dir = std::nullopt,
                        const std::function<void(int port)>& on_listening = nullptr,
                        const std::function<void(int port)>& on_already_served = nullptr);

// Registers the `ui` command with the dispatcher.
void register_ui_command();

namespace testing {
// Retakes the code stamps over these files (the app's are taken on first use).
void restamp(const std::vector<fs::path>& files);
// GET answers rendered so far by every server of the process (the others came from the cache).
size_t rendered_answers();
}

}  // namespace fmk::ui
