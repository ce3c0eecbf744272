// squad-scan, squad-report and squad-registration: the weekly view of the squad lens.
#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/cli/squad_commands.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/registration.hpp"
#include "fm_kestry/squad/report.hpp"
#include "fm_kestry/squad/scan.hpp"

namespace fmk::cli {

namespace {

// Runs three subcommands that each take one data folder, hand it to the squad library and print a
// one-line summary. The folder is the data_dir argument, or the run directory without one. The
// scan writes its two files here itself, while the other two work through a single library call.
// The handlers share no state and are reached through the table filled at the end.
fs::path data_dir_of(CommandContext& ctx) { return ctx.args.path("data_dir").value_or(paths::run_dir()); }

// Null and the empty string both give the fallback, so a null from_date prints "baseline only"; a
// number such as 0 is neither and goes to value_text.
std::string or_text(const Json& v, const char* fallback) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return fallback;
  return v.is_string() ? v.get<std::string>() : value_text(v);
}

int squad_scan_command(CommandContext& ctx) {
  const fs::path dir = data_dir_of(ctx);
  squad::ScanOptions o;
  o.from_date = ctx.args.text("from_date");
  o.to_date = ctx.args.text("to_date");
  o.career_id = ctx.args.text("career_id");
  const Json scan = squad::scan_archives(dir, o);
  // Rendered before either file is written, so an exception here cannot leave a new
  // squad_scan.json beside an old squad_scan.md.
  const std::string md = squad::render_scan_markdown(scan, availability::Roster::read(dir));
  fs::create_directories(dir);
  write_json_file(dir / "squad_scan.json", scan);
  atomic_write(dir / "squad_scan.md", md);
  ctx.out << "ORREL scan: " << or_text(jget(scan, "from_date"), "baseline only") << " -> "
          << or_text(jget(scan, "to_date"), "unavailable") << "; changes=" << jget(scan, "changes").size() << "\n";
  return 0;
}

int squad_report_command(CommandContext& ctx) {
  const auto [report, md] = squad::build_report(data_dir_of(ctx));
  ctx.out << "ORREL weekly report written; health=" << or_text(jget(jget(report, "squad_health"), "value"), "None")
          << "; risks=" << jget(report, "risks").size() << "\n";
  return 0;
}

int squad_registration_command(CommandContext& ctx) {
  const fs::path dir = data_dir_of(ctx);
  const Json reg = squad::write_registration(dir, ctx.args.text("competition").value_or("all"));
  ctx.out << "ORREL registration report: " << jget(reg, "competitions").size()
          << " competitions; output=" << (dir / "registration.json").string() << "\n";
  return 0;
}

}  // namespace

// Assigning by key replaces a handler already held under the same name.
void install_squad_weekly_branches(BranchTable& table) {
  table["squad-scan"] = squad_scan_command;
  table["squad-report"] = squad_report_command;
  table["squad-registration"] = squad_registration_command;
}

}  // namespace fmk::cli
