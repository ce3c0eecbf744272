#pragma once
// What the benchmark programs share: wall time, this process's peak memory, and work done in a child
// process so that its memory stays out of that peak.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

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

// Runs `body` in a child process and gives its exit status: 0 when it finished, 1 when it threw
// (reported as "<what> failed: <message>") or could not start.
template <class Body>
int run_in_child(const char* what, Body&& body) {
  const pid_t pid = fork();
  if (pid < 0) return 1;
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
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace fmk::bench
