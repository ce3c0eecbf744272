// Serves a copy of the analysed demo in-process, opens every path once (its first render is printed
// apart), then runs 50 concurrent loopback clients over every page route, every /api/ path and /status
// from before an analysis starts until after it ends. Prints p50 and p99 per path, and the slowest
// requests beside the goal: none over 1 s, also those that arrive as the analysis starts or ends.
// Usage: bench_ui_server [analysed data folder] (default: demo/data of the checkout, as
// tools/demo.sh --no-serve leaves it).
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/server.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kClients = 50;
constexpr int kRounds = 8;  // at least, and on until the analysis has ended

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(FMK_SOURCE_DIR) / "demo" / "data";
  if (!fs::exists(source / "imported.csv")) {
    std::fprintf(stderr, "no analysed demo at %s (run tools/demo.sh --no-serve first)\n", source.c_str());
    return 2;
  }
  const fs::path copy = fs::temp_directory_path() / ("tamsel-bench-ui-" + std::to_string(::getpid()));
  fs::remove_all(copy);
  fs::copy(source, copy, fs::copy_options::recursive);
  ::setenv("TAMSEL_DATA_DIR", copy.c_str(), 1);
  ::setenv("TAMSEL_AUTOREFRESH", "0", 1);
  ::setenv("TAMSEL_ANNOUNCE_API", "0", 1);

  auto server = fmk::ui::create_server(0, copy, true);
  const int port = server->port();
  std::thread listener([&] { server->listen(); });

  std::vector<std::string> paths(fmk::ui::ROUTES.begin(), fmk::ui::ROUTES.end());
  for (const char* api : {"/api/status", "/api/player?id=1", "/api/tactic", "/api/opponent", "/api/squad",
                          "/api/setpieces", "/api/transfer", "/api/staff?name=A"})
    paths.push_back(api);
  paths.push_back("/status");

  // One request per path first, as an open dashboard has made them: the first render of each page is
  // printed apart, and the figures under load are those of pages kept fresh while the analysis runs.
  std::map<std::string, double> first_render;
  for (const auto& path : paths) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto start = std::chrono::steady_clock::now();
    client.Get(path.c_str());
    first_render[path.substr(0, path.find('?'))] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // The clients read from before the analysis starts until after it ends.
  std::atomic<bool> analysing{false}, ended{false};
  int analysis_code = -1;
  double analysis_seconds = 0;
  const auto t0 = std::chrono::steady_clock::now();
  auto since_t0 = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  double started_ms = 0, ended_ms = 0;

  std::mutex mu;
  std::map<std::string, std::vector<double>> times;
  struct Slow {
    double began_ms, ms;
    std::string path;
  };
  std::vector<Slow> slow;  // every request over half a second (those over 1 s miss the goal)
  std::atomic<int> errors{0}, during_analysis{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::map<std::string, std::vector<double>> mine;
      std::vector<Slow> my_slow;
      for (int r = 0; r < kRounds || !ended; ++r) {
        for (size_t k = 0; k < paths.size(); ++k) {
          const std::string& path = paths[(k + static_cast<size_t>(c)) % paths.size()];
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(60, 0);
          const double began = since_t0();
          const auto start = std::chrono::steady_clock::now();
          auto res = client.Get(path.c_str());
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          if (!res || res->status >= 500) ++errors;
          if (analysing) ++during_analysis;
          mine[path.substr(0, path.find('?'))].push_back(ms);
          if (ms > 500) my_slow.push_back({began, ms, path});
        }
      }
      std::lock_guard lock(mu);
      for (auto& [p, v] : mine) times[p].insert(times[p].end(), v.begin(), v.end());
      slow.insert(slow.end(), my_slow.begin(), my_slow.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread analysis([&] {
    analysing = true;
    started_ms = since_t0();
    analysis_code = fmk::ui::refresh_pipeline(copy);
    ended_ms = since_t0();
    analysis_seconds = (ended_ms - started_ms) / 1000;
    analysing = false;
  });
  analysis.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ended = true;
  for (auto& t : clients) t.join();
  server->stop();
  listener.join();

  std::printf("%d clients x %d rounds over %zu paths; %d requests during the analysis (exit %d, %.2f s); %d errors\n",
              kClients, kRounds, paths.size(), during_analysis.load(), analysis_code, analysis_seconds, errors.load());
  std::printf("%-24s %8s %10s %10s %12s\n", "path", "count", "p50 ms", "p99 ms", "first ms");
  for (const auto& [p, v] : times)
    std::printf("%-24s %8zu %10.2f %10.2f %12.2f\n", p.c_str(), v.size(), percentile(v, 0.5), percentile(v, 0.99),
                first_render[p]);
  std::vector<double> all;
  for (const auto& [p, v] : times) all.insert(all.end(), v.begin(), v.end());
  std::printf("%-24s %8zu %10.2f %10.2f\n", "(all)", all.size(), percentile(all, 0.5), percentile(all, 0.99));
  std::printf("load average %s\n", fmk::bench::load_average().c_str());
  const size_t over = static_cast<size_t>(std::count_if(slow.begin(), slow.end(), [](const Slow& s) { return s.ms > 1000; }));
  std::printf("slowest request %.0f ms; %zu over 1 s (goal: none), the analysis from %.0f ms to %.0f ms\n",
              all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()), over, started_ms, ended_ms);
  std::sort(slow.begin(), slow.end(), [](const Slow& a, const Slow& b) { return a.began_ms < b.began_ms; });
  if (!slow.empty()) std::printf("requests over 0.5 s:\n");
  for (const Slow& s : slow) std::printf("  began at %8.0f ms, took %6.0f ms: %s\n", s.began_ms, s.ms, s.path.c_str());
  std::fflush(stdout);
  fs::remove_all(copy);
  // Request threads may still be winding down.
  std::_Exit(errors == 0 ? 0 : 1);
}
