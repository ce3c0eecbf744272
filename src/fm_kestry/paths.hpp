#pragma once
// Where the program reads its installation and writes its own outputs and state.
// Three layouts: an explicit data folder (TAMSEL_DATA_DIR), the packaged app (per-user folder),
// and the source layout (everything below the install root).
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace fmk::paths {

namespace fs = std::filesystem;

inline constexpr const char* VERSION = "0.1.0";
inline constexpr const char* DATA_DIR_ENV = "TAMSEL_DATA_DIR";

// The install root: the folder holding config/, knowledge/, scripts/ and third_party/, found from
// the running executable's location and fixed for the process.
fs::path project_root();

// The analysis outputs folder joined with `parts`. Creates nothing.
fs::path run_dir(std::initializer_list<fs::path> parts = {});
template <class... P>
  requires(sizeof...(P) > 0 && (std::is_constructible_v<fs::path, const P&> && ...))
fs::path run_dir(const P&... parts) {
  return run_dir({fs::path(parts)...});
}

// The work folder (program state) joined with `parts`; in the source layout under `root`, else
// under the install root. A root goes with the braced form only: work({"a", "b"}, root).
fs::path work(std::initializer_list<fs::path> parts = {}, const std::optional<fs::path>& root = std::nullopt);
template <class... P>
  requires(sizeof...(P) > 0 && (std::is_constructible_v<fs::path, const P&> && ...))
fs::path work(const P&... parts) {
  return work({fs::path(parts)...});
}

// Where a user-written or save-derived settings file is written.
fs::path user_config(const fs::path& name, const std::optional<fs::path>& root = std::nullopt);
// Where such a file is read: the per-user copy when anything stands under its name (its reader reports
// one that is not a regular file), else the installed one.
fs::path config_file(const fs::path& name, const std::optional<fs::path>& root = std::nullopt);

// TAMSEL_DATA_DIR when set and not empty; else the per-user folder when packaged; else no value.
std::optional<fs::path> writable_base();
// TamselFM under LOCALAPPDATA, else under ~/.local/share. Returned whether or not it exists.
fs::path user_data_dir();
// Whether the process has Windows package identity (always false elsewhere).
bool is_packaged();

// Test-only seam: point the code at a scratch install root and force the packaged flag.
namespace testing {
void set_install_root(const fs::path& root);
void set_packaged(bool packaged);
void reset();  // back to the executable's install root and the queried flag
}  // namespace testing

}  // namespace fmk::paths
