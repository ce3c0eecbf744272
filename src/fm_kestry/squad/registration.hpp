#pragma once
// Registration guidance under real-world rules (UEFA club competitions and the Turkish league): which
// players a squad list could hold, which rules the save's inputs allow evaluating, and the homegrown
// exposure. Every player input passes an explicit status gate; nothing is guessed.
#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/readable.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;

struct RegistrationOptions {
  std::optional<fs::path> rules_path, field_status_path;  // default: the installed files
};

// The Registration record; writes nothing.
Json build_registration(const fs::path& data_dir, const std::string& competition = "all",
                        const RegistrationOptions& options = {});
// Players left out are shown by the names `names` has for their ids.
std::string render_registration_markdown(const Json& registration, const readable::NameIndex& names = {});
// Builds, then writes registration.json (with the save's fingerprint last) and registration.md.
Json write_registration(const fs::path& data_dir, const std::string& competition = "all");

}  // namespace fmk::squad
