#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/i18n_commands.hpp"
#include "fm_kestry/cli/diagnose_command.hpp"
#include "fm_kestry/cli/import_commands.hpp"
#include "fm_kestry/cli/scoring_commands.hpp"
#include "fm_kestry/cli/squad_commands.hpp"
#include "fm_kestry/cli/staff_commands.hpp"
#include "fm_kestry/cli/ky_staff_command.hpp"
#include "fm_kestry/cli/scout_command.hpp"
#include "fm_kestry/cli/role_search_command.hpp"
#include "fm_kestry/cli/team_instructions_command.hpp"
#include "fm_kestry/cli/opponent_command.hpp"
#include "fm_kestry/cli/decide_command.hpp"
#include "fm_kestry/cli/vantor_plan_command.hpp"

namespace fmk::cli {

// Each command's library adds its branch here as it is built, e.g.
//   table["import-save"] = import_save_command;
// A command without an entry reports that it is not available in this build.
void install_builtin_branches(BranchTable& table) {
  install_import_branches(table);
  install_scoring_branches(table);
  install_i18n_branches(table);
  install_squad_branches(table);
  install_staff_branches(table);
  install_diagnose_branches(table);
  install_ky_staff_branches(table);
  install_scout_branches(table);
  install_role_search_branches(table);
  install_team_instructions_branches(table);
  install_opponent_branches(table);
  install_decide_branches(table);
  install_vantor_plan_branches(table);
}

}  // namespace fmk::cli
