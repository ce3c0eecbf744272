#pragma once
// Shared by the scan, the weekly report and the registration guidance: lenient reads of archived
// rows and run-directory files.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_pruned.hpp"
#include "fm_kestry/common/json_shape.hpp"

namespace fmk::squad::weekly {

namespace fs = std::filesystem;

// A number from a JSON number or a numeric text; none for null, empty text, booleans and the rest.
std::optional<double> num(const Json& v);
Json num_json(const std::optional<double>& v);
// The first ten characters of a text as YYYY-MM-DD.
std::optional<Date> date10(const Json& v);
// A text as it is, a number or other value as Python's str(); empty for null.
std::string text(const Json& v);
// A value, or the parsed JSON when it is a text (null when that does not parse).
Json parsed(const Json& v);
// "1", "yes" or "true", case-insensitive.
bool on_loan(const Json& row);
// The first of the keys that is present and not null or empty text.
const Json& first_of(const Json& row, std::initializer_list<const char*> keys);

// The JSON object of a file, or none when missing; an unreadable, malformed or non-object file, or one
// whose `keys` are of another kind, is none too, and reported as a damaged input naming it.
std::optional<Json> try_json(const fs::path& path, std::initializer_list<std::pair<const char*, JsonKind>> keys = {});
// The same with only the outermost members `keep` names built (the rest still checked).
std::optional<Json> try_json(const fs::path& path, const JsonKeyFilter& keep,
                             std::initializer_list<std::pair<const char*, JsonKind>> keys = {});
// Every manifest.json at any depth under the folder, in path order.
std::vector<fs::path> manifests_under(const fs::path& root);
// Rows of a date folder's archived CSV table `name` (cells as text) whose club, team club or loan parent
// is `club` (every row without a club), only the named columns; no rows for a missing file.
std::vector<Json> archived_rows(const fs::path& folder, std::string_view name, const std::vector<std::string>& columns,
                                const std::optional<std::string>& club);

// True when the file carries this save's fingerprint (both present and equal).
bool same_save(const Json& file, const std::optional<std::string>& save_sha256);

}  // namespace fmk::squad::weekly
