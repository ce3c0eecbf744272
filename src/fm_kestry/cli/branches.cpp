#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

// Each command's library adds its branch here as it is built, e.g.
//   table["import-save"] = import_save_command;
// A command without an entry reports that it is not available in this build.
void install_builtin_branches(BranchTable& table) { (void)table; }

}  // namespace fmk::cli
