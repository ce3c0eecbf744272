#pragma once
// The staff search: ranks every staff member of the men's senior football world outside the managed
// club for one staff role of the installed catalogue, and the comparison and upgrade reports built on it.
// The role-independent inputs are cached in one entry keyed by the input files' identities; request
// threads may share it, and nothing writes into it once built.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/recruitment/staff/value.hpp"

namespace fmk::recruitment::staff {

namespace fs = std::filesystem;

inline constexpr const char* MODULE = "KESTRY STAFF";
inline constexpr const char* NO_FIT_NOTE =
    "Staff fit unavailable: staff attributes have not been mapped to eligible decoded fields.";

// The install root whose config/ folder holds the staff configuration.
fs::path ROOT();
// The file's JSON, or `fallback` when it is absent; a damaged file is an error naming it.
Json _read(const fs::path& path, const Json& fallback);

// The catalogue's roles as an object (its `roles`, else the whole document; a list keyed by `role_id`),
// without checking the weights; an empty object for anything else.
Json catalogue_of(const Json& document);
// Role id -> role model in file order; a role whose weights are not numbers summing to 1 fails the load.
Json load_roles(const std::optional<fs::path>& catalogue = std::nullopt);

// Per staff row, what every search needs and nothing role- or configuration-dependent: pointers into
// the cached rows, valid while the inputs live.
struct StaffRowFacts {
  std::shared_ptr<const Json> league_id;  // the competition, null when none
  const char* hierarchy_status = "unavailable";
  bool outside = false;            // known competition outside the men's senior set
  bool managed = false;
  bool has_club = false;
  const Json* job_title = nullptr;
  const Json* job_raw = nullptr;
  std::string title;               // job_title, else the job's label
  int job_title_id = -1, job_raw_id = -1;  // into StaffSearchInputs::job_values
  int title_id = -1;                       // into StaffSearchInputs::titles
  const Json* age = nullptr;
  const Json* wage = nullptr;
  const Json* compensation = nullptr;
  const Json* contract_status = nullptr;
  const Json* contract_end = nullptr;
  const Json* availability = nullptr;
  const Json* reputation = nullptr;       // the row's own, else its club's
  const Json* club_reputation = nullptr;
  bool has_contract = false;
  std::string uid;
  std::vector<Json> field_values;  // per StaffSearchInputs::fields, as fit reads them (null when absent)
  std::vector<std::size_t> row_member_fields;  // those taken from a member of the row itself
};

struct StaffRowTexts;  // search.cpp

struct StaffSearchInputs {
  // Held by pointer so that this header needs only the JSON forward declaration.
  std::shared_ptr<const Json> attribute_map;
  std::shared_ptr<const Json> field_statuses;  // the field-status configuration overlaid with the decoded statuses
  // staff.json with its rows completed; when the file's text was scanned, a row holds only the members
  // the search reads besides its field values, and `row_texts` tells where to read it whole.
  std::shared_ptr<const Json> staff;
  std::shared_ptr<const StaffRowTexts> row_texts;
  std::vector<SourceForm> forms;  // the attribute map's source forms
  std::shared_ptr<const Json> save_context;
  std::shared_ptr<const Json> hierarchy;
  std::unordered_set<std::string> mens_competitions;
  std::unordered_map<std::string, std::set<std::string>> club_map;  // folded club name -> competition ids
  // Derived once from the above.
  std::shared_ptr<const Json> managed_club_uid;
  std::vector<std::string> fields;  // the mapping's fields, in order, each once
  std::vector<StaffRowFacts> rows;  // one per staff row
  std::vector<Json> job_values;     // the rows' distinct job titles and job codes
  std::vector<std::string> titles;  // the rows' distinct titles
  bool any_compensation = false;
  std::optional<double> euro_factor;  // the import's, for the save's base-currency money
};

// Completes staff rows in place: decoded attributes, contract status and availability.
void _prepare(Json& staff_doc, const Json& attribute_map);
// A staff row whole, completed as _prepare completes it (the search's stored results show it whole).
Json whole_row(const StaffSearchInputs& in, std::size_t row);
// The field-status configuration's fields overlaid with the map's decoded statuses.
Json prepared_statuses(const Json& field_status_config, const Json& attribute_map);

// The shared inputs of `data_dir`; rebuilt when one of the six files changed, else the cached ones.
std::shared_ptr<const StaffSearchInputs> _shared_inputs(const fs::path& data_dir,
                                                        const std::optional<fs::path>& attribute_map = std::nullopt,
                                                        const std::optional<fs::path>& field_status = std::nullopt);

// The same with the installed files, for the dashboard: while another caller builds the inputs of a newer
// version of the folder's files, the folder's last inputs answer at once instead of waiting for it.
std::shared_ptr<const StaffSearchInputs> _shared_inputs_or_previous(const fs::path& data_dir);
// For tests: called at the start of every build of the shared inputs (empty: none).
void _set_inputs_build_hook(std::function<void()> hook);

// The base configuration overlaid with a second file: sections replaced, object sections merged.
Json load_staff_config(const std::optional<fs::path>& second = std::nullopt);

// StaffRealism of a row.
Json _realism(const Json& row, const Json& save_context, const Json& config);
// The contract ends between the game date and the game date plus `months` calendar months.
bool _contract_within(const Json& contract_end, const Json& game_date, int64_t months);
// Whether the person's title is senior to the searched role.
bool _senior_to(const Json& row, const std::string& role_id, const Json& config);

// One StaffCandidate.
Json _candidate(const Json& row, const Json& role, const Json& attribute_map, const Json& statuses,
                const Json& save_context, const Json& config, const Json* current = nullptr);

// Runs f(begin, end) over contiguous slices of [0, n) on up to four threads, at least `min_slice` items
// each, in the calling thread's mode; the first error in slice order is rethrown once every thread has
// ended.
void parallel_slices(std::size_t n, std::size_t min_slice, const std::function<void(std::size_t, std::size_t)>& f);

struct SearchPaths {
  std::optional<fs::path> catalogue;
  std::optional<fs::path> attribute_map;
  std::optional<fs::path> field_status;
  std::optional<fs::path> config;  // the second configuration file
};

// StaffSearchReport. `stored_results` keeps only the first results as full records (the counts stay
// whole); the command's search over every role needs no more.
Json run_search(const std::string& role_id, const fs::path& data_dir, const SearchPaths& paths = {},
                const Json* constraints = nullptr, std::optional<std::size_t> stored_results = std::nullopt);
// A result's identity for comparison: its `uid`, else `id`, else `staff_uid`, as text.
std::string staff_identity(const Json& result);
Json compare_candidates(const std::string& role_id, const std::vector<std::string>& ids, const fs::path& data_dir,
                        const SearchPaths& paths = {});
Json upgrade_report(const std::string& role_id, const fs::path& data_dir, const SearchPaths& paths = {});

}  // namespace fmk::recruitment::staff
