#include "fm_kestry/ui/live_api.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

fs::path announce_path() {
  fs::path base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v) {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home ? home : "") / ".local" / "share";
  }
  return base / "TamselFM" / "live_api.json";
}

void announce(int port) {
  try {
    using namespace std::chrono;
    Json doc = Json::object();
    doc["port"] = port;
    doc["pid"] = static_cast<int64_t>(::getpid());
    doc["started"] = duration<double>(system_clock::now().time_since_epoch()).count();
    doc["base"] = "http://127.0.0.1:" + std::to_string(port);
    const fs::path file = announce_path();
    fs::create_directories(file.parent_path());
    atomic_write(file, dump_json(doc, JsonStyle{-1, ", ", ": ", false, false, false}));
  } catch (const std::exception&) {
    // The panel is optional; start-up goes on without it.
  }
}

std::optional<std::pair<int, Json>> handle(const std::string& path, const QueryMap&, const fs::path&) {
  if (path.rfind("/api/", 0) != 0) return std::nullopt;
  std::string lang = "en";
  try {
    if (_ui_settings().value("language", "") == "tr") lang = "tr";
  } catch (const std::exception&) {
  }
  Json out = Json::object();
  out["error"] = "unknown API path";
  out["lang"] = lang;
  return std::make_pair(404, std::move(out));
}

}  // namespace fmk::ui
