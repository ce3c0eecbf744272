#pragma once
// What the benchmark programs share: wall time, this process's peak memory, and work done in a child
// process so that its memory stays out of that peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fmk::bench {

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Peak resident memory of this process in MiB (VmHWM), 0 when the system does not say.
inline double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A mkdtemp pattern for a scratch folder named from `name`, under TMPDIR when it is set, else /tmp.
inline std::string temp_pattern(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  if (base.back() != '/') base += '/';
  return base + name + "-XXXXXX";
}

// What a child process cost: its wall time, its user + system CPU seconds and its peak resident memory.
struct ChildCost {
  int status = 1;  // as run_in_child gives it
  double wall = 0, cpu = 0, peak_mib = 0;
};

// Runs `body` in a child process, measured by the kernel's account of it; its status is 0 when it
// finished, 1 when it threw (reported as "<what> failed: <message>") or could not start.
template <class Body>
ChildCost measured_child(const char* what, Body&& body) {
  std::fflush(stdout);  // a child must not print the parent's buffered lines again
  const auto t = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    try {
      body();
      std::fflush(stdout);
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", what, e.what());
      _exit(1);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, seconds_since(t), secs(usage.ru_utime) + secs(usage.ru_stime),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Runs `body` in a child process and gives its exit status: 0 when it finished, 1 when it threw
// (reported as "<what> failed: <message>") or could not start.
template <class Body>
int run_in_child(const char* what, Body&& body) {
  return measured_child(what, std::forward<Body>(body)).status;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The least, the median and the most of some measures, in columns.
inline std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%8.2f %8.2f %8.2f", v.front(), v[v.size() / 2], v.back());
  return buf;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace fmk::bench
