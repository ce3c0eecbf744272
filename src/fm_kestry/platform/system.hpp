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

// Raises the soft limit of open files to the hard one (nothing where there is no such limit): an
// analysis opens many files at once and the dashboard holds many connections, and a low soft limit
// would stop them where the system would allow more.
void raise_open_file_limit();

}  // namespace fmk::platform
