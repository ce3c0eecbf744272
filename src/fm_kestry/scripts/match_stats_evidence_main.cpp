// The match-statistics evidence check as a program of its own.
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/match_stats_evidence.hpp"
#include "fm_kestry/scripts/program_frame.hpp"

// Parsing and the check both run inside the callback given to program_frame, so a usage exit
// raised while parsing keeps its own status and other exceptions end as a printed message and exit
// code 1.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return fmk::scripts::program_frame("match-stats-evidence", [&] {
    fmk::cli::Parser parser("match-stats-evidence", "Summarise implausible match statistics for offline review");
    // run_dir() is called here even when --data-dir is given, since the default is an ordinary
    // argument.
    parser.opt("--data-dir").path().def_path(fmk::paths::run_dir()).says("Folder holding the imported match tables");
    const auto parsed = parser.parse(args, std::cout, std::cerr);
    return fmk::scripts::match_stats_evidence::run(parsed.path("data_dir"), std::cout);
  });
}
