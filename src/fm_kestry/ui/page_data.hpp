#pragma once
// What pages read from the run directory, masked in realism mode, and the blocks shown when a file is
// missing; plus the one reading of numbers from queries and forms.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_pruned.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The data-status words a badge may show.
extern const std::vector<std::string_view> VALID_STATUSES;
// Empty-state reasons by file name (user view) and producing commands (developer view).
const std::vector<std::pair<std::string_view, std::string_view>>& EMPTY_REASONS();
extern const char* const EMPTY_DEFAULT;
const std::vector<std::pair<std::string_view, std::string_view>>& PRODUCING_COMMANDS();

// A masked copy: hidden keys (built-in names and the visibility rule's, case-folded, "-" as "_") become
// null and their "<key>_status" sibling "unavailable"; JSON held in text is masked in place.
Json _redact_hidden(const Json& value);
// The parsed file, masked unless the mode is "analytical"; nothing when missing or not JSON.
std::optional<Json> _read_json(const std::filesystem::path& path);
// The same, parsed and masked once per file version, mode and hidden-field set and shared read-only; null
// when missing or not JSON. For the big run files that pages read on every request.
std::shared_ptr<const Json> _read_json_shared(const std::filesystem::path& path);
// The same with only the members `keep` takes (parse_json_pruned's filter), for a page that reads a few
// parts of a big file: kept per `view` name beside the whole file's copy. The filter of one view never
// changes; the kept members are masked as in the whole copy.
std::shared_ptr<const Json> _read_json_view_shared(const std::filesystem::path& path, std::string_view view,
                                                   const JsonKeyFilter& keep);
// The same with a page's own reading of the text into the parts it uses (the text and its file name for
// errors); what it reads is masked as above.
using JsonTextReader = std::function<Json(std::string_view text, std::string_view source)>;
std::shared_ptr<const Json> _read_json_view_shared(const std::filesystem::path& path, std::string_view view,
                                                   const JsonTextReader& read);
// Rows as column -> cell text (null for a short row's missing cells), masked like _read_json.
std::vector<Json> _read_csv(const std::filesystem::path& path);

// The status pill ("" in the user view except for WATCH; unknown words show as unavailable).
std::string _badge(std::string_view status);
// A status that is a table cell's whole content: the pill in the developer view; in the user's view the
// status in words, "unavailable" when there is none, so that the cell never reads empty.
std::string _status_cell(std::string_view status);
// The block for a file that is not there yet; the label may carry " ? " and a query after the name.
std::string _empty(std::string_view label);

// The steps that failed in the last analysis of `dir` (its failed_steps.json), each with the files it
// makes; none when that analysis was whole or the file is missing or unreadable.
struct FailedStep {
  std::string step;
  std::vector<std::string> products;
  // A step that ran on without configuration files it could not read: their names (it made its files).
  std::vector<std::string> unreadable_settings;
  std::string shortage;  // "files" or "threads" when the computer ran short of them; empty otherwise
  std::string cause;     // what the step said of its failure, when it said anything
  // Shipped configuration files its failure names: damaged, so Reload cannot mend it.
  std::vector<std::string> damaged_settings;
};
std::vector<FailedStep> failed_steps(const fs::path& dir);
// A step of the analysis as the pages name it, in words (its label when it has none).
std::string step_words(std::string_view label);
// Every step's label with its words, for the status box that names steps while they run or fail.
const std::vector<std::pair<std::string_view, std::string_view>>& step_word_table();
// The failed step of the last analysis that makes `file` (a name in the run directory), if any.
std::optional<std::string> failed_step_making(const fs::path& dir, std::string_view file);
// Why the failed step `step` of the last analysis of `dir` failed, when the computer ran short of files or
// threads: the shortage in words (no capital, no full stop); empty otherwise.
std::string failed_step_shortage(const fs::path& dir, std::string_view step);
// The note that `file` is missing because its step failed in the last analysis of `dir`; empty when not.
std::string failed_step_empty(const fs::path& dir, std::string_view file);
// Whether the step that makes `file` failed in the last analysis of the folder the page is drawn from.
bool failed_in_served(std::string_view file);
// The notice that the last analysis is partial, naming its failed steps; empty when it is whole.
std::string partial_notice(const fs::path& dir);
// The folder a page is drawn from, for helpers that are given only file names; set for one page.
class ServedFolderScope {
 public:
  explicit ServedFolderScope(const fs::path& served);
  ~ServedFolderScope();
  ServedFolderScope(const ServedFolderScope&) = delete;
  ServedFolderScope& operator=(const ServedFolderScope&) = delete;

 private:
  const fs::path* before_;
};

// A row's competition as shown: the game's name from the interface language's competition cache when the
// row has a competition id there, else (the row's own name, true: a raw name), or ("—", false).
std::pair<std::string, bool> _competition_display(const Json& row);
// A competition named in the game's English (a league pool's names) as the interface language's competition
// cache names it; the name itself when the cache does not know it.
std::string _competition_named(const std::string& english);

// TAMSEL_DEV_LABELS is "1": the developer view.
bool _dev_labels();
// The catalogue text of `id` in the interface language with each "{name}" replaced by its value.
std::string _staff_template(std::string_view id, const std::vector<std::pair<std::string, std::string>>& values);
// A staff slot's display name ("set_piece_coach" -> "Set-Piece Coach"; unknown keys as capitalised words).
std::string _staff_slot_label(const Json& value);
// A player row's evidence status, else its status, else "unavailable".
std::string _status_for_player(const Json& row);
// The status of one field of a row: its evidence entry's, else the "<field>_status" column, else the row's.
std::string _field_status(const Json& row, const std::string& field);
// A value for display; the developer view adds its status badge and source type.
std::string _value(const Json& value, std::string_view status, std::string_view evidence_class = {});

// A number from a query or form value: "inf", "nan", overflow and anything not wholly a decimal number
// count as not given.
std::optional<double> _as_float(const Json& value);
std::optional<double> _query_float(const QueryMap& query, const std::string& name);
// A whole number from a query or form; out-of-range whole numbers saturate.
std::optional<long long> _query_int(const QueryMap& query, const std::string& name);

}  // namespace fmk::ui
