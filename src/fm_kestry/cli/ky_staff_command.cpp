/*
 * Copies the parsed ky-staff arguments into one call record, runs the staff library on it and
 * prints where the output and the report were written. Search fills the constraints and compare
 * fills the uids; another action reaches the library with neither.
 */
#include "fm_kestry/cli/ky_staff_command.hpp"

#include <ostream>

#include "fm_kestry/recruitment/staff/command.hpp"

namespace fmk::cli {

int ky_staff_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  recruitment::staff::KyStaffCall call;
  call.action = args.text("ky_staff_action").value_or("");
  call.role = args.text("role").value_or("");
  // Dereferenced directly, so data_dir must hold a value by now, from the command line or a
  // default.
  call.data_dir = *args.path("data_dir");
  call.output = args.path("output");
  call.markdown = args.path("markdown_output");
  if (call.action == "search") {
    Json& c = call.constraints;
    // A limit that was not given is stored as null, so each constraint key is present in a search.
    auto number = [&](const char* member) { return args.number(member) ? Json(*args.number(member)) : Json(nullptr); };
    auto integer = [&](const char* member) { return args.integer(member) ? Json(*args.integer(member)) : Json(nullptr); };
    c["max_wage"] = number("max_wage");
    c["max_compensation"] = number("max_compensation");
    c["available_now"] = args.flag("available_now");
    c["unemployed_only"] = args.flag("unemployed_only");
    // Not given stays null here, distinct from an explicit false; the two flags above read as
    // false when absent.
    const std::optional<bool> realistic = args.tristate("realistic_only");
    c["realistic_only"] = realistic ? Json(*realistic) : Json(nullptr);
    c["min_fit"] = number("min_fit");
    c["min_specialist_attribute"] = number("min_specialist_attribute");
    c["min_common_coaching"] = number("min_common_coaching");
    c["age_min"] = integer("age_min");
    c["age_max"] = integer("age_max");
    c["reputation_window"] = args.text("reputation_window") ? Json(*args.text("reputation_window")) : Json(nullptr);
    c["contract_ending_within_months"] = integer("contract_ending_months");
  } else if (call.action == "compare") {
    call.uids = args.list("uids");
  }
  const auto written = recruitment::staff::run_ky_staff(call);
  ctx.out << "KESTRY staff " << call.action << ": output=" << written.output.string()
          << "; report=" << written.markdown.string() << "\n";
  return 0;
}

void install_ky_staff_branches(BranchTable& table) { table["ky-staff"] = ky_staff_command; }

}  // namespace fmk::cli
