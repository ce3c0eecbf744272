#pragma once
// The lock file of a run directory (held through FolderLock): one import, and one whole analysis, at a
// time across processes.
#include <string_view>

namespace fmk {

inline constexpr std::string_view RUN_DIR_LOCK_NAME = ".tamsel-import.lock";

}  // namespace fmk
