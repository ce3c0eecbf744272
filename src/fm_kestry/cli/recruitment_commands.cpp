/*
 * Runs two commands on the folder given as data_dir and enters them in the branch table under
 * their command words. The handoff passes straight through to the recruitment library, whose
 * return value becomes the status, while the review is first built, then written, then summed up
 * on ctx.out.
 */
#include "fm_kestry/cli/recruitment_commands.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/handoff.hpp"
#include "fm_kestry/recruitment/review.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int kestry_handoff_command(CommandContext& ctx) {
  return recruitment::run_handoff(*ctx.args.path("data_dir"), ctx.out);
}

int recruitment_review_command(CommandContext& ctx) {
  const fs::path data_dir = *ctx.args.path("data_dir");
  // The shipped review settings, whatever the working folder.
  const fs::path config = paths::project_root() / "config" / "kestry_review.json";
  // Has no value until review_record receives its address; write_review then takes what it holds,
  // so the two calls must keep this order.
  std::optional<std::string> only_record;
  const recruitment::ReviewRecord review = recruitment::review_record(data_dir, config, ctx.args.text("role"),
                                                                      ctx.args.text("since"), std::nullopt, &only_record);
  const Json& record = review.record;
  const recruitment::ReviewWrite w = recruitment::write_review(review, data_dir, only_record);
  for (const Json& bad : jget(record, "unreadable_history_records"))
    ctx.out << "Recruitment review: unreadable history record left out: " << value_text(bad) << "\n";
  // A problem with the lessons is only reported: the paths still print and the status stays 0.
  if (w.lessons_problem) ctx.out << "Recruitment review: " << *w.lessons_problem << "\n";
  ctx.out << "Recruitment review: " << value_text(jget(record, "status")) << "; " << w.json_path.string() << "; "
          << w.md_path.string() << "\n";
  return 0;
}

void install_recruitment_branches(BranchTable& table) {
  table["kestry-handoff"] = kestry_handoff_command;
  table["recruitment-review"] = recruitment_review_command;
}

}  // namespace fmk::cli
