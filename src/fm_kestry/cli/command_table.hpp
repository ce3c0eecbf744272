#pragma once
// The fm-kestry command table: global options, every subcommand with its options, defaults and help.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fm_kestry/cli/parser.hpp"

namespace fmk::cli {

inline constexpr const char* PROG = "fm-kestry";
inline constexpr const char* VT_HISTORY_ENV = "TAMSEL_VT_HISTORY";

// The match lens's history folder: TAMSEL_VT_HISTORY when set and not empty, else work/vt_history.
std::filesystem::path _vt_history_default();

// Builds the whole parser. Defaults that name data locations are worked out here, so each call sees the
// current TAMSEL_DATA_DIR; defaults that name shipped configuration resolve under the install root.
std::unique_ptr<Parser> parser();

}  // namespace fmk::cli
