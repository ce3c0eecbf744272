#pragma once
// How the console names an error: the kinds of the system by their type names, a key error's text as
// its quoted key, anything else as a run-time error with its message.
#include <exception>
#include <filesystem>
#include <string>

#include "fm_kestry/common/errors.hpp"

namespace fmk::scripts {

inline std::string error_type(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->type_name();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
  return "RuntimeError";
}

inline std::string error_text(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->text();
  return e.what();
}

}  // namespace fmk::scripts
