// fmsave-generate: writes a generated career save and its competition_names.json.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "fm_kestry/common/errors.hpp"
#include "fmsave_gen/game_dir.hpp"
#include "fmsave_gen/generator.hpp"

namespace {

const char* const kUsage =
    "usage: fmsave-generate --out SAVE [--profile small|demo|large] [--seed N] [--config-dir DIR] "
    "[--no-division-levels] [--game-dir DIR] [--as-of YYYY-MM-DD] [--game-language en-GB|tr]\n";

// The install root is the folder above bin/; the code tables live in its config/.
std::filesystem::path default_config_dir() {
  // With the error_code overload a failed link read does not throw; the fallback "config" is then
  // relative to the working directory. Normally /opt/x/bin/fmsave-generate leads to /opt/x/config.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "config";
  return exe.parent_path().parent_path() / "config";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fmsave::gen::GenerateOptions opt;
    // Set before the arguments are read, so that --config-dir can replace it.
    opt.config_dir = default_config_dir();
    std::filesystem::path out, game_dir;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Takes both "--seed=7" and "--seed 7". The second form advances the loop's own index, which
      // keeps the value from being parsed as an option, so a branch must call this exactly once.
      auto value = [&]() -> std::string {
        const auto eq = a.find('=');
        if (eq != std::string::npos) return a.substr(eq + 1);
        if (i + 1 >= argc) throw fmk::ValueError("option " + a + " needs a value");
        return argv[++i];
      };
      // Without an equals sign find gives npos and substr keeps the whole argument, so both
      // spellings compare alike below.
      const std::string name = a.substr(0, a.find('='));
      if (name == "--out") out = value();
      else if (name == "--profile") opt.profile = value();
      else if (name == "--seed") {
        const std::string v = value();
        char* end = nullptr;
        opt.seed = std::strtoull(v.c_str(), &end, 10);
        // strtoull reports none of these as errors: it wraps "-1" to a huge number, stops at the x
        // of "12x" and reads an empty string as 0.
        if (v.empty() || v[0] == '-' || *end) throw fmk::ValueError("--seed needs a whole number, got '" + v + "'");
      } else if (name == "--config-dir") opt.config_dir = value();
      else if (name == "--game-dir") game_dir = value();
      else if (name == "--as-of") opt.as_of = value();
      else if (name == "--game-language") {
        opt.game_language = value();
        if (opt.game_language != "en-GB" && opt.game_language != "tr")
          throw fmk::ValueError("--game-language needs en-GB or tr, got '" + opt.game_language + "'");
      }
      else if (name == "--no-division-levels") opt.division_levels = false;
      else if (name == "--help" || name == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else {
        std::fputs(kUsage, stderr);
        std::fprintf(stderr, "fmsave-generate: error: unknown argument %s\n", a.c_str());
        // Usage errors leave with 2, while anything thrown, a bad option value included, leaves
        // with 1.
        return 2;
      }
    }
    if (out.empty() && game_dir.empty()) {
      std::fputs(kUsage, stderr);
      std::fputs("fmsave-generate: error: --out or --game-dir is required\n", stderr);
      return 2;
    }
    // The two outputs are independent. Given both options, the game folder is written first and
    // the save follows from the same settings; with --game-dir alone the run ends here.
    if (!game_dir.empty()) {
      const auto g = fmsave::gen::write_game_dir(opt, game_dir);
      std::printf("%s: stand-in game install, %zu language blocks of %zu keys, %zu named competitions\n",
                  game_dir.string().c_str(), g.languages, g.keys, g.competitions);
      if (out.empty()) return 0;
    }
    const auto s = fmsave::gen::generate_save(opt, out);
    std::printf("%s: profile %s, seed %llu: %zu players, %zu staff, %zu clubs, %zu competitions, %zu fixtures, %zu match records\n",
                out.string().c_str(), opt.profile.c_str(), static_cast<unsigned long long>(opt.seed), s.players, s.staff,
                s.clubs, s.competitions, s.fixtures, s.match_records);
    return 0;
  } catch (const fmk::Error& e) {
    std::fprintf(stderr, "fmsave-generate: error: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fmsave-generate: error: %s\n", e.what());
    return 1;
  }
}
