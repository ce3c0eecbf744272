#pragma once
// The one check of every file a command is asked to write, made before anything is written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fmk {

// Refuses (ValueError "Refusing output <path>: <why>") an output that holds a NUL, names a folder, lies
// below something that is no folder, exists and is not a regular file, names a save (`.fm`), is a file
// the run reads (`reads`, the installed and per-user configuration, the reader), or is one of the
// user's own state files: decisions, staff tags, tactic declarations, settings, histories and snapshots
// (anything in the program's state folder outside the run directory, and those files by name anywhere).
// `products` are further files written beside the first output, named in the message.
struct OutputReads {
  std::vector<std::filesystem::path> files;  // what the run was given to read
  std::string reader = "the run";            // how the message names the one that reads
  std::optional<std::filesystem::path> save;  // the save it reads, named as such
  bool users_choice = true;  // false for the program's own folders (snapshot archives): no state-file rules
};
void check_outputs(const std::vector<std::filesystem::path>& outputs, const OutputReads& reads,
                   const std::vector<std::filesystem::path>& products = {});

}  // namespace fmk
