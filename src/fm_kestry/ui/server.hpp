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
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/page_cache.hpp"
#include "fm_kestry/ui/render.hpp"
#include "fm_kestry/ui/routes.hpp"
#include "fm_kestry/ui/server_limits.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// The answer a GET of a page route or an /api/ path gets when rendered now (nothing for other paths):
// what the server's cache keeps and must equal.
std::optional<CachedAnswer> fresh_answer(const std::string& path, const fs::path& served, const QueryMap& query);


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
