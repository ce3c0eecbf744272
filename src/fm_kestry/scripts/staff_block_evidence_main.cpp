// The staff-block evidence check as a program of its own; exit code 3 means its inputs are missing.
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/program_frame.hpp"
#include "fm_kestry/scripts/staff_block_evidence.hpp"

// The options all have defaults, so the program also runs without arguments: the staff file and
// both outputs sit in the run directory, the configuration in the project's config folder.
int main(int argc, char** argv) {
  // argv[0] is the program's own name, so the parser gets the list from argv + 1 on.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return fmk::scripts::program_frame("staff-block-evidence", [&] {
    fmk::cli::Parser parser("staff-block-evidence", "Gather descriptive statistics on the save's staff block");
    parser.opt("--staff").path().def_path(fmk::paths::run_dir("staff.json"));
    parser.opt("--output-json").path().def_path(fmk::paths::run_dir("staff_block_evidence.json"));
    parser.opt("--output-markdown").path().def_path(fmk::paths::run_dir("staff_block_evidence.md"));
    parser.opt("--config").path().def_path(fmk::paths::project_root() / "config" / "staff_block_evidence.json");
    const auto parsed = parser.parse(args, std::cout, std::cerr);
    // Parsed values are asked for by the option's name without its dashes and with an underscore
    // inside: --output-json is read back as output_json.
    return fmk::scripts::staff_block_evidence::run(*parsed.path("staff"), *parsed.path("output_json"),
                                                   *parsed.path("output_markdown"), *parsed.path("config"), std::cout);
  });
}
