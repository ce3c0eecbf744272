// Time and peak memory of generating a world, written to disk twice to show that the bytes repeat.
// Usage: bench_generator [profile ...]   (default: large)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fmsave_gen/generator.hpp"
#include "support.hpp"

namespace {

using fmk::bench::peak_mib;

// Finds the configuration from the running binary's own path, so the current directory doesn't
// matter: a binary at /build/bench-bin/bench_generator gives /build/config.
std::filesystem::path config_dir() {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // bench-bin/ sits in the build root, which is an install root.
  return exe.parent_path().parent_path() / "config";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> profiles;
  for (int i = 1; i < argc; ++i) profiles.emplace_back(argv[i]);
  if (profiles.empty()) profiles = {"large"};
  // The process id in the name keeps runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("bench_generator_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  for (const auto& profile : profiles) {
    std::string first_sha;
    for (int run = 1; run <= 2; ++run) {
      fmsave::gen::GenerateOptions o;
      o.profile = profile;
      o.config_dir = config_dir();
      const auto path = dir / (profile + "-" + std::to_string(run) + ".fm");
      const auto t0 = std::chrono::steady_clock::now();
      // Only the generation is timed; the hash is taken after the clock has been read.
      const auto s = fmsave::gen::generate_save(o, path);
      const double secs = fmk::bench::seconds_since(t0);
      const std::string sha = fmk::sha256_file(path);
      // The peak belongs to the whole process, so a small profile listed after a large one still
      // shows the large one's figure.
      std::printf("%s run %d: %.2f s, peak %.0f MiB so far, %.1f MiB file, %zu players, %zu staff, %zu clubs, "
                  "%zu competitions, %zu fixtures, %zu match records\n  sha256 %s\n",
                  profile.c_str(), run, secs, peak_mib(), std::filesystem::file_size(path) / 1048576.0, s.players, s.staff,
                  s.clubs, s.competitions, s.fixtures, s.match_records, sha.c_str());
      // The first run only stores its hash and the second is compared with it. One mismatch sets
      // the exit code to 1, and later profiles don't reset it.
      if (run == 1) first_sha = sha;
      else if (sha != first_sha) {
        std::printf("  the second run wrote different bytes\n");
        status = 1;
      }
      // Each world is deleted once hashed, so no more than one lies on the disk at a time.
      std::filesystem::remove(path);
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("peak memory %.0f MiB (goal for large: < 1 minute and < 4096 MiB)\n", peak_mib());
  return status;
}
