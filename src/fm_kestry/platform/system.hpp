#pragma once
// The few operating-system facts the data locations need; everything Windows-specific stays here.
#include <filesystem>

namespace fmk::platform {

// True when the process runs with Windows package identity; false on every other system and
// whenever the query cannot be made.
bool has_package_identity();

// The user's home folder: USERPROFILE on Windows, HOME elsewhere (the password database when unset).
std::filesystem::path home_dir();

// The running executable's own path; empty when it cannot be found.
std::filesystem::path executable_path();

}  // namespace fmk::platform
