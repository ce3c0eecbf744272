#pragma once
// The decision log: what the manager decided about each diagnosed cause, per save. Reading side.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;

// The log at `path`: a new empty log when there is no file; otherwise the parsed file, which must hold
// a `decisions` list (ValueError "Decision log must contain a decisions list"; invalid JSON is a
// ValueError too).
Json read_decision_log(const fs::path& path);

// The same log read for rewriting it: any damaged value (a number out of its range, a value of the wrong
// kind) is a ValueError naming the file and the entry, so the file is left byte for byte.
Json read_decision_log_whole(const fs::path& path);

// The entries recorded for a save fingerprint (null: the entries recorded without one), in log order.
// A log that cannot be read, is not JSON or has no `decisions` list gives an empty history and a
// warning naming the file on `warnings`; the file is left as it is.
Json _decision_history(const std::optional<std::string>& save_sha256, const fs::path& path, std::ostream& warnings);

}  // namespace fmk::opposition
