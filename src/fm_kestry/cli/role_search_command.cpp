/*
 * Turns the parsed options into one search request, runs it on data_dir, writes the report as JSON
 * and prints a one-line summary.
 */
#include "fm_kestry/cli/role_search_command.hpp"

#include <filesystem>
#include <ostream>

#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/recruitment/role_search.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

// The attribute-key rule is the slug rule: case-folded, runs of other characters as one "_".
std::string role_search_slug(std::string_view position, std::string_view role) {
  return diagnosis::_attr_key(std::string(position) + "_" + std::string(role));
}

int role_search_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  recruitment::RunRequest request;
  // position and role are dereferenced unchecked, so the parser has to guarantee both, while
  // league_pool and sort get their fallbacks here.
  request.position = *args.text("position");
  request.role = *args.text("role");
  request.league_pool = args.text("league_pool").value_or("TOP_15");
  // The ages and the fee are handed on as optionals, so an option left out arrives as no value and
  // not as 0.
  request.filters.age_min = args.integer("age_min");
  request.filters.age_max = args.integer("age_max");
  request.filters.max_fee_eur = args.number("max_fee_eur");
  request.filters.within_budget_only = args.flag("within_budget");
  request.filters.sort = args.text("sort").value_or("player_quality");
  const fs::path data_dir = *args.path("data_dir");
  const Json report = recruitment::run(data_dir, request);
  // The default name is built from the report's own position and role: "ST" and "Target Man" give
  // role_search_st_target_man.json inside data_dir.
  const fs::path output =
      args.path("output").value_or(data_dir / ("role_search_" +
                                               role_search_slug(value_text(report["position"]), value_text(report["role"])) +
                                               ".json"));
  // A bare file name has an empty parent path, which names no folder to create.
  if (output.has_parent_path()) fs::create_directories(output.parent_path());
  JsonStyle style;
  // Sorted keys keep the file's layout independent of the order in which the report was filled.
  style.sort_keys = true;
  style.trailing_newline = false;
  write_json_file(output, report, style);
  ctx.out << "Role search " << value_text(report["position"]) << " " << value_text(report["role"]) << ": "
          << value_text(report["candidates"]) << " candidates, " << value_text(report["hidden_unrealistic"])
          << " hidden as UNREALISTIC; " << output.string() << "\n";
  return 0;
}

void install_role_search_branches(BranchTable& table) { table["role-search"] = role_search_command; }

}  // namespace fmk::cli
