#pragma once
// The ky-staff command: search (one role, or every role with a compact file pair per role), compare and
// upgrade, each written as a JSON report and a short Markdown summary.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// One ky-staff call: a search of one role under its constraints (or of every role), a comparison of
// candidates by id, or the upgrade report; written as JSON with its Markdown summary, to the given paths
// or to the action's own names in the data folder.
struct KyStaffCall {
  std::string action, role;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> output, markdown;
  Json constraints = Json::object();  // search only
  std::vector<std::string> uids;      // compare only
};
struct KyStaffWritten {
  std::filesystem::path output, markdown;
};
KyStaffWritten run_ky_staff(const KyStaffCall& call);

}  // namespace fmk::recruitment::staff
