#pragma once
// Which save an analysis reads: the one the user chose, or the newest save in the game's save folders
// when the user chose none or follows the newest. Only paths are looked at; the save is never opened.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::save_config {

namespace fs = std::filesystem;

inline constexpr const char* CONFIG_NAME = "local_save.json";
inline constexpr const char* NOTE = "Local-only. Read-only. Never copy, modify or upload this file.";
// Below the home folder; the second games folder sits under OneDrive.
inline const fs::path GAMES_SUBFOLDER = fs::path("Documents") / "Sports Interactive" / "Football Manager 27" / "games";

// Documents/.../games and OneDrive/Documents/.../games under USERPROFILE (else the home folder).
std::vector<fs::path> default_games_dirs();

// The stored choice; an empty object when the file is missing, unreadable, malformed or not an object.
// Something other than a regular file under the name (a folder, a broken link) is an OSError naming it.
// With a writable base only the per-user file counts; otherwise <root or install root>/config.
Json _choice(const std::optional<fs::path>& root = std::nullopt);

// Whether the choice file is there but cannot be read as a record (it is then never rewritten by an
// automatic pick, and the pages name it).
bool choice_unreadable(const std::optional<fs::path>& root = std::nullopt);
// The save the choice file named when this process last read it whole, if any: what an analysis keeps
// to while the file cannot be read.
std::optional<fs::path> last_named_save();

// The newest *.fm regular file in the folders (default: the games folders): latest modification time,
// then the casefolded name that sorts last; a complete tie keeps the one found first.
std::optional<fs::path> newest_save(const std::optional<std::vector<fs::path>>& dirs = std::nullopt);

struct ConfiguredSave {
  std::optional<std::string> path;
  bool exists = false;
};
// The stored save_path when not empty, else the newest save; exists only for an existing regular file.
ConfiguredSave current(const std::optional<fs::path>& root = std::nullopt);

// The save the next analysis reads. A user's choice stands even when its file has gone; otherwise the
// newest save is stored as an automatic choice (rewritten on every such call) and returned.
std::optional<fs::path> ensure_default(const std::optional<fs::path>& root = std::nullopt);

// Checks typed text: surrounding white space and double quotes removed, then the reason codes
// "empty", "not_absolute", "not_fm" and "missing" in that order.
struct Validation {
  std::optional<fs::path> path;
  std::optional<std::string> reason;
};
Validation validate(std::string_view text);

// The file the choice is read from and written to (with a writable base the per-user copy).
fs::path choice_file(const std::optional<fs::path>& root = std::nullopt);

// Writes the choice, keeping the other keys of the current file; returns the file written.
fs::path store(const fs::path& save_path, const std::optional<fs::path>& root = std::nullopt, bool auto_choice = false);

}  // namespace fmk::save_config
