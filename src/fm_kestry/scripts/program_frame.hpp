#pragma once
// The outermost frame of the developer programs and the app: a usage exit keeps its status, and
// whatever else escapes is printed and ends the program with 1 instead of an abort.
#include <exception>
#include <functional>
#include <iostream>
#include <string_view>

#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/platform/system.hpp"
#include "fm_kestry/scripts/build_i18n.hpp"
#include "fm_kestry/scripts/error_text.hpp"

namespace fmk::scripts {

inline int program_frame(std::string_view prog, const std::function<int()>& body) {
  int code = 1;
  platform::raise_open_file_limit();
  try {
    code = body();
  } catch (const cli::ExitSignal& e) {
    code = e.status();
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << prog << ": " << error_type(e) << ": " << error_text(e) << "\n";
  } catch (...) {
    std::cout.flush();
    std::cerr << prog << ": unexpected error\n";
  }
  // A language-cache build started by this run finishes before the process winds down.
  build_i18n::wait_for_background();
  return code;
}

}  // namespace fmk::scripts
