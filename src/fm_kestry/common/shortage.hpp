#pragma once
// A shortage of the computer's (no thread, or no file handle, to be had just now) rather than a fault
// of any file: named as such, and never read as a damaged input.
#include <exception>
#include <string_view>

namespace fmk {

enum class Shortage { None, Threads, Files };
// From an error's text (the system's words for the error lead an OSError's message).
Shortage shortage_in(std::string_view text);
Shortage shortage_of(const std::exception& e);

}  // namespace fmk
