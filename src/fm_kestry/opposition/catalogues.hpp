#pragma once
// The opposition catalogues: the matrix (causes crossed with opponent profiles, style rules, profile
// rules, caps) and the style playbook, each validated when loaded.
#include <filesystem>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

// The matrix file, its rows checked in order (ValueError on the first empty field or repeated pair).
Json load_opposition_matrix(const std::filesystem::path& path);

// The playbook file, each style profile complete and an analytical hypothesis (ValueError otherwise).
Json load_playbook(const std::filesystem::path& path);

// Style id (or "unknown") to its empty playbook fields, for the profiles with any.
Json playbook_gaps(const Json& playbook);

}  // namespace fmk::opposition
