#include "fm_kestry/cli/staff_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/staff_planner.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::cli {

namespace {

struct StaffInputs {
  Json head, staff;
  staff::TagMap tags;
};

// staff.json of the data folder and the user's tags; a tags file that cannot be used is named in a
// warning line and no tags are used.
StaffInputs read_inputs(CommandContext& ctx, bool managed_only, const std::vector<std::string_view>* keys) {
  const fs::path data_dir = ctx.args.path("data_dir").value_or(paths::run_dir());
  StaffInputs in;
  staff::read_staff_file(data_dir / "staff.json", managed_only, keys, in.head, in.staff);
  // A typed path is taken from the working folder; the default already lies under the install root
  // or the per-user folder.
  const fs::path tags_path = fs::absolute(
      ctx.args.path("tags").value_or(paths::config_file(staff::TAGS_FILE_NAME, paths::project_root())));
  staff::LoadedTags loaded = staff::load_tags_checked(tags_path);
  if (loaded.problem) ctx.err << "Warning: " << *loaded.problem << " No duty tags are used.\n";
  in.tags = std::move(loaded.tags);
  return in;
}

}  // namespace

int staff_command(CommandContext& ctx) {
  const auto& args = ctx.args;
  staff::constants();  // a missing or malformed configuration file stops the command here
  staff::ReportOptions options;
  options.reputation_window = args.text("club_reputation").value_or("any");
  options.max_wage = args.number("max_wage");
  options.contract_before = args.text("contract_before");
  const fs::path output = args.path("output").value_or(paths::run_dir("staff_report.json"));
  const fs::path markdown = args.path("markdown_output").value_or(paths::run_dir("staff_report.md"));
  const StaffInputs in = read_inputs(ctx, false, &staff::report_fields());
  staff::StaffRecommendations recommendations;
  const Json report = staff::draft_staff_report(in.staff, jget(in.head, "managed_club_uid"),
                                                jget(in.head, "managed_club_reputation"), in.tags, options,
                                                recommendations);
  staff::write_staff_report(output, report, recommendations);
  Json shown = report;  // the summary lists the first recommendations only
  Json& listed = shown["recommendations"];
  for (size_t k = 0; k < std::min(recommendations.count, staff::MARKDOWN_RECOMMENDATIONS); ++k)
    listed.push_back(recommendations.make(k));
  atomic_write(markdown, staff::render_staff_markdown(shown));
  ctx.out << "ORREL staff report: " << jget(report, "staff_count").get<int64_t>()
          << " managed staff; recommendations=" << recommendations.count
          << "; output=" << output.string() << "\n";
  return 0;
}

int staff_plan_command(CommandContext& ctx) {
  const auto& args = ctx.args;
  staff::constants();
  const fs::path output = args.path("output").value_or(paths::run_dir("staff_plan.json"));
  const fs::path markdown = args.path("markdown_output").value_or(paths::run_dir("staff_plan.md"));
  // The plan covers the managed club's staff only, so only their records are parsed.
  const StaffInputs in = read_inputs(ctx, true, nullptr);
  const Json plan = squad::build_staff_plan(in.staff, jget(in.head, "managed_club_uid"), &in.tags);
  write_json_file(output, plan);
  atomic_write(markdown, squad::render_staff_plan_markdown(plan));
  ctx.out << "ORREL staff plan: status=" << jget(plan, "plan_status").get<std::string>()
          << "; staff=" << jget(plan, "staff_count").get<int64_t>() << "; output=" << output.string() << "\n";
  return 0;
}

void install_staff_branches(BranchTable& table) {
  table["staff"] = staff_command;
  table["staff-plan"] = staff_plan_command;
}

}  // namespace fmk::cli
