#pragma once
// A generated world for the benchmarks that read one, made in a child process so that the parent's
// peak memory is its own work alone.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fmsave_gen/generator.hpp"
#include "support.hpp"

namespace fmk::bench {

// Writes the world of `profile` and `seed` to `save` and prints "world: profile P, seed S: " followed
// by what `print_counts` prints of the summary. 0 when the world was written.
template <class PrintCounts>
int generate_world(const std::string& profile, uint64_t seed, const std::filesystem::path& config,
                   const std::filesystem::path& save, PrintCounts&& print_counts) {
  return run_in_child("generation", [&] {
    fmsave::gen::GenerateOptions o;
    o.profile = profile;
    o.seed = seed;
    o.config_dir = config;
    const fmsave::gen::GenerationSummary s = fmsave::gen::generate_save(o, save);
    std::printf("world: profile %s, seed %llu: ", profile.c_str(), static_cast<unsigned long long>(seed));
    print_counts(s);
  });
}

}  // namespace fmk::bench
