#pragma once
// Runs the command line in-process, as the pipeline does, keeping its exit status and both streams.
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::testing {

struct CommandRun {
  int code;
  std::string out, err;
};

inline CommandRun run_cli(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  const int code = cli::main(argv, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace fmk::testing
