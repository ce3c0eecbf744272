// The fm-kestry program: runs the in-process command line once and turns whatever escapes it into an
// exit status instead of an abort.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/platform/system.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fmk::platform::raise_open_file_limit();
  try {
    return fmk::cli::main(args);
  } catch (const fmk::cli::ExitSignal& e) {
    return e.status();
  } catch (const fmk::Error& e) {
    std::cout.flush();
    std::cerr << "fm-kestry: " << e.type_name() << ": " << e.text() << "\n";
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "fm-kestry: unexpected error: " << e.what() << "\n";
  } catch (...) {
    std::cout.flush();
    std::cerr << "fm-kestry: unexpected error\n";
  }
  return 1;
}
