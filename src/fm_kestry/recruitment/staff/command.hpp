#pragma once
// The ky-staff command: search (one role, or every role with a compact file pair per role), compare and
// upgrade, each written as a JSON report and a short Markdown summary.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment::staff {

inline constexpr std::size_t STORED_STAFF_RESULTS = 100;

// Whether a role text may name a file: letters, digits, '-', '_' and '.', never "..", not empty.
bool safe_role_name(const std::string& role);
// The per-role files a search over every role writes into the data folder for the installed catalogue
// (roles whose ids cannot name a file are left out: the search refuses them).
std::vector<std::string> per_role_files();

// KyStaffAll of one search per catalogue role (sorted ids); each role's file pair goes to `data_dir`.
Json ky_staff_all(const Json& roles, const std::filesystem::path& data_dir);
// The Markdown summary of any ky-staff report.
std::string staff_markdown(const Json& report, const std::string& role);

int ky_staff_command(cli::CommandContext& ctx);

}  // namespace fmk::recruitment::staff

namespace fmk::cli {
void install_ky_staff_branches(BranchTable& table);
}  // namespace fmk::cli
