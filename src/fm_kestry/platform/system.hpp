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

// For a run that fills much fresh memory (an analysis, a command): on Linux with glibc the program
// starts again, once, with its allocator asking for large pages, since each first touch of a small
// page is a costly fault. Allocator settings the user gave are kept as they are. Call it first thing
// in main; it returns when the program goes on as it was started.
void prefer_large_pages(char** argv);

}  // namespace fmk::platform
