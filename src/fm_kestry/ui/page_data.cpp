/*
 * Loads the JSON and CSV files of an analysis run for the pages and renders their values, statuses
 * and gaps as HTML fragments. A read first takes the file's version and the current mask rule,
 * then parses, masks hidden fields in place and keeps the result in a cache shared by all
 * requests; pages see masked data unless the settings mode is analytical. Lists of failed steps
 * come through the same reader and decide whether an empty panel blames a failure or a want of
 * data. Two switches steer the rendering: an environment variable that turns on developer labels,
 * and a per-thread pointer to the folder being served, which must be set before panels can report
 * failures.
 */
#include "fm_kestry/ui/page_data.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/json_view.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

// With developer labels on, _badge shows a status outside this list as "unavailable". The
// comparison is exact, so "Verified" does not count as "verified".
const std::vector<std::string_view> VALID_STATUSES{"WATCH",       "template",    "verified",    "ambiguous",
                                                   "provisional", "unavailable", "user_mapped", "save_consistent"};

// Shown by _empty for a file that has no entry of its own in EMPTY_REASONS.
const char* const EMPTY_DEFAULT = "This appears after Reload save once the save has the data it needs.";

// Keyed by bare file name, without folder, because _empty strips the folder before it looks here.
// The views point at string literals, so they stay valid for the whole run.
const std::vector<std::pair<std::string_view, std::string_view>>& EMPTY_REASONS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> reasons{
      {"diagnosis.json",
       "Team analysis needs played league matches. Save after a few league matches and press Reload save."},
      {"match_plan.json", "The opponent report needs your next league opponent and played matches."},
      {"scored.csv", "Player scores need current-season minutes. Early in the season there are not enough yet."},
      {"shortlist.csv", "The shortlist needs current-season minutes. Early in the season there are not enough yet."},
      {"recommendations.csv",
       "Recommendations need current-season minutes. Early in the season there are not enough yet."},
      {"similar.json", "Pick a player in the search to see similar players."},
      {"development.json", "Development needs earlier saves of this career to compare against."},
      {"succession.json", "Development needs earlier saves of this career to compare against."},
      {"tactic_builder.json", "Press Reload save to build the formation comparison."}};
  return reasons;
}

// The developer-label counterpart of EMPTY_REASONS, under the same bare file names. A file without
// an entry gets a general hint from _empty.
const std::vector<std::pair<std::string_view, std::string_view>>& PRODUCING_COMMANDS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> commands{
      {"diagnosis.json", "fm-kestry diagnose <team_matches.csv> --window season"},
      {"match_plan.json", "fm-kestry opponent"},
      {"squad_report.json", "fm-kestry squad"},
      {"squad_weekly.json", "fm-kestry squad-report"},
      {"search_requests.json", "fm-kestry squad-report"},
      {"scored.csv", "fm-kestry score <mapped.csv> --role <role>"},
      {"shortlist.csv", "fm-kestry shortlist <scored.csv>"},
      {"recommendations.csv", "fm-kestry recommend <shortlist.csv>"},
      {"similar.json", "fm-kestry similar <player_id>"},
      {"development.json", "fm-kestry squad-development"},
      {"succession.json", "fm-kestry squad-development"},
      {"squad_scan.json", "fm-kestry squad-scan"},
      {"tactic_builder.json", "fm-kestry tactic-builder"},
      {"staff_report.json", "fm-kestry staff"},
      {"recruitment_review.json", "fm-kestry recruitment-review"},
      {"kestry_to_orrel.json", "fm-kestry kestry-handoff"}};
  return commands;
}

namespace {

// Scans in order and returns the first match, so a duplicate key later in a table has no effect.
// The result is a view into the table or of the fallback itself: a fallback built from a temporary
// string must outlive the use of the result.
std::string_view lookup(const std::vector<std::pair<std::string_view, std::string_view>>& table, std::string_view key,
                        std::string_view fallback) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return fallback;
}

// Compares a normalized name: " Current-Ability " is stripped, case-folded and has its hyphens
// turned into underscores, giving "current_ability", which is built in. The built-in names hold
// even when no configured set could be loaded.
bool hidden_key(const std::string& key, const realism::HiddenSet* set) {
  static const std::vector<std::string> builtin{"ca",          "pa", "current", "ability_hidden", "current_ability",
                                                "hidden_attributes", "potential_ability"};
  std::string name = casefold(strip(key));
  for (char& c : name)
    if (c == '-') c = '_';
  for (const auto& b : builtin)
    if (name == b) return true;
  // The save's visibility rule: configured names, field-status names, aliases, dotted extensions.
  return set && realism::hidden_in(*set, name);
}

// A settings read that throws counts as not analytical, so doubt about the mode leads to masking.
bool analytical() {
  try {
    const Json s = _ui_settings();
    const Json* mode = jfind(s, "mode");
    return mode && mode->is_string() && mode->get<std::string>() == "analytical";
  } catch (const std::exception&) {
    return false;
  }
}

// Only the exact value "1" turns the labels on; "true" or an empty value leaves them off.
bool dev() {
  const char* v = std::getenv("TAMSEL_DEV_LABELS");
  return v && std::string_view(v) == "1";
}

}  // namespace

namespace {

// Keys repeat by the thousand, within a document and across the rows of a table: each distinct key is
// judged once per visibility rule (a changed rule is a new set) and thread.
class HiddenMemo {
 public:
  // When the configured set cannot be loaded, set_ stays null and only the built-in names are
  // masked. A memo works on the map of the thread that built it, so it must not be handed to
  // another thread or outlive this one.
  HiddenMemo() {
    try {
      set_ = realism::hidden();
    } catch (const Error&) {
    }
    // Holding the set, not just its address, keeps the old one alive while its verdicts are in
    // use. A new set can therefore never appear at the same address and be mistaken for the old
    // one by the pointer comparison below.
    thread_local std::shared_ptr<const realism::HiddenSet> judged_for;
    thread_local std::unordered_map<std::string, bool> judged;
    // The size is tested only when a memo is built, so a single document may push the map past
    // 20000 keys; the next memo on this thread empties it.
    if (judged_for != set_ || judged.size() > 20000) {
      judged.clear();
      judged_for = set_;
    }
    known_ = &judged;
  }
  bool hidden(const std::string& key) {
    auto it = known_->find(key);
    if (it == known_->end()) it = known_->emplace(key, hidden_key(key, set_.get())).first;
    return it->second;
  }

 private:
  std::shared_ptr<const realism::HiddenSet> set_;
  std::unordered_map<std::string, bool>* known_;
};

// "current" is also the word for who holds a place now (a set-piece list's current taker): a name there is
// no hidden figure. Only a value that reads as a number is the current ability.
bool names_someone(const std::string& key, const Json& value) {
  // The key is compared as written, so "Current" is masked whatever it holds. For "current", the
  // text "14" or "12.5 - 13" is a figure and is masked, while "Player 7" contains letters and is
  // kept. Empty text and values that are not strings are masked too.
  if (key != "current" || !value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return !text.empty() && !std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ' ';
  });
}

// Masks in place: a big run file is masked where it was parsed, never copied.
void redact(Json& value, HiddenMemo& memo) {
  // Recurses through arrays and objects to any depth. Only an object's keys decide what is masked,
  // so a bare number in an array is kept unless a key above it is hidden.
  if (value.is_array()) {
    for (Json& item : value) redact(item, memo);
    return;
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // A cell can hold a whole JSON document as text, and hidden keys inside it have to be masked
    // as well. The first character is a cheap test that spares ordinary text the parser.
    if (text.empty() || (text[0] != '[' && text[0] != '{')) return;
    try {
      // Text that merely looks like JSON fails to parse and stays as it was. Text that does parse
      // is written back in kCellStyle even when nothing in it was masked, so its spacing may
      // change.
      Json inner = parse_json(text);
      redact(inner, memo);
      value = dump_json(inner, kCellStyle);
    } catch (const std::exception&) {
    }
    return;
  }
  if (!value.is_object()) return;
  // Statuses are set after the loop because a status key may be visited before or after its value.
  // Changing values during the loop is fine, but adding or erasing keys would disturb the
  // iteration.
  std::vector<std::string> masked;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (memo.hidden(key) && !names_someone(key, it.value())) {
      // The key stays with a null value, so rows keep their columns. For example, "ca": 150 with
      // "ca_status": "verified" ends as null with "unavailable"; where no status key exists, none
      // is added.
      it.value() = nullptr;
      masked.push_back(key);
    } else {
      redact(it.value(), memo);
    }
  }
  // Whichever of the two keys comes first, the status of a masked value says it is unavailable.
  for (const auto& key : masked)
    if (const auto status = value.find(key + "_status"); status != value.end()) *status = "unavailable";
}

}  // namespace

// Masks a copy and leaves the argument untouched. The mode is not consulted here, so the result is
// masked even in analytical mode.
Json _redact_hidden(const Json& value) {
  HiddenMemo memo;
  Json out = value;
  redact(out, memo);
  return out;
}

namespace {

// Returns null when the file cannot be opened or parsed. Masking happens before the document is
// wrapped as const and shared, since afterwards several threads may read the same object. Without
// a reader of its own, the call parses the full text.
std::shared_ptr<const Json> read_masked(const std::filesystem::path& path, bool open,
                                        const JsonTextReader* read = nullptr) {
  Json doc;
  try {
    const FileText text(path);
    doc = read ? (*read)(text.view(), path.string()) : parse_json(text.view(), path.string());
  } catch (const std::exception&) {
    return nullptr;
  }
  drop_damaged_numbers(path.string(), doc);
  if (!open) {
    HiddenMemo memo;
    redact(doc, memo);
  }
  return std::make_shared<const Json>(std::move(doc));
}

// What a kept masked copy stands for besides its path: the file version, and the mode and hidden-field set
// that decided the mask.
struct MaskedVersion {
  FileInRun version;
  // True when the copy was made in analytical mode and so was not masked.
  bool open = false;
  // Stays null for an open copy, and also when the set could not be loaded. It is compared by
  // pointer: a reloaded set makes older copies stale even if its contents are equal.
  std::shared_ptr<const realism::HiddenSet> hidden;
  bool operator==(const MaskedVersion&) const = default;
  // The file part alone, used after a parse to see whether the file on disk is still the one the
  // version was taken from.
  const FileIdentity& identity() const { return version.file; }
};

// Must be called before the file is read. Taken afterwards, the version could describe newer
// contents than those parsed, and the rewrite check in the callers would pass wrongly.
std::optional<MaskedVersion> masked_version(const std::filesystem::path& path) {
  const auto in_run = file_in_run(path);
  if (!in_run) return std::nullopt;
  MaskedVersion version{*in_run, analytical(), nullptr};
  try {
    if (!version.open) version.hidden = realism::hidden();
  } catch (const std::exception&) {
  }
  return version;
}

// A kept copy of another version of the file may stand in for this one only when masked alike and of
// the same analysis.
std::function<bool(const MaskedVersion&)> masked_alike(const MaskedVersion& version) {
  // The version is captured by value, so the test also holds the hidden set and can outlive this
  // call. After a switch from analytical mode, a kept open copy fails the first comparison and is
  // not shown while the masked one is being built.
  return [version](const MaskedVersion& kept) {
    return kept.open == version.open && kept.hidden == version.hidden && kept.version.same_run(version.version);
  };
}

// A view's copy is kept under the file's path, this mark and the view's name.
constexpr char kViewMark = '\n';

// Files of folders that are gone (finished runs, test folders) are let go as new ones come.
template <class T>
SharedBuilds<MaskedVersion, T> masked_builds() {
  // A plain key has no view mark, so find returns npos and substr keeps the whole path; a view key
  // is cut back to its path. Either way the file itself is asked for, and an entry whose file has
  // no identity any more may go.
  return SharedBuilds<MaskedVersion, T>(
      256, [](const std::string& key) { return !file_identity(key.substr(0, key.find(kViewMark))); });
}

}  // namespace

namespace {

// One parse of each version of the file (of each view of it); while one request parses a new version, the
// others are answered from the last one masked alike. A file that is not JSON, or was rewritten while it
// was read, is not kept: the next request reads it again.
std::shared_ptr<const Json> shared_masked(const std::filesystem::path& path, const std::string& key,
                                          const JsonTextReader* read) {
  // One cache for whole documents and views alike; only the form of the key keeps them apart.
  static auto builds = masked_builds<Json>();
  const auto version = masked_version(path);
  if (!version) return nullptr;
  // Set by the build step and read by the keep test, both by reference. It stays false when the
  // parse fails, so the keep test refuses a null result.
  bool parsed = false;
  return builds.get_or_previous(
      key, *version,
      [&] {
        auto doc = read_masked(path, version->open, read);
        parsed = doc != nullptr;
        return doc;
      },
      [&] { return parsed && file_identity(path) == version->identity(); }, masked_alike(*version));
}

}  // namespace

// The bare path is the key. The caller shares a const document and pays for no copy; null means
// the file is absent or could not be parsed.
std::shared_ptr<const Json> _read_json_shared(const std::filesystem::path& path) {
  return shared_masked(path, path.string(), nullptr);
}

// The filter is captured by reference, which holds because the reader is used only within this
// call. The view name has to change whenever the filter does: two filters under one name would be
// answered from the same kept copy.
std::shared_ptr<const Json> _read_json_view_shared(const std::filesystem::path& path, std::string_view view,
                                                   const JsonKeyFilter& keep) {
  return _read_json_view_shared(path, view, [&keep](std::string_view text, std::string_view source) {
    return parse_json_view(text, keep, source);
  });
}

// The view name becomes part of the key, so one file may have several kept views beside its whole
// document. The reader itself is not part of the key, so the name alone must tell different
// readers apart.
std::shared_ptr<const Json> _read_json_view_shared(const std::filesystem::path& path, std::string_view view,
                                                   const JsonTextReader& read) {
  return shared_masked(path, path.string() + kViewMark + std::string(view), &read);
}

// Copies the whole document, so large files are better read through _read_json_shared. A file
// holding just the JSON value null gives a filled optional, unlike a missing or broken file.
std::optional<Json> _read_json(const std::filesystem::path& path) {
  if (auto doc = _read_json_shared(path)) return *doc;
  return std::nullopt;
}

// Returns a copy of the kept rows. A missing file, an unreadable one and one without data rows all
// give an empty list, so callers cannot tell them apart.
std::vector<Json> _read_csv(const std::filesystem::path& path) {
  static auto builds = masked_builds<std::vector<Json>>();
  const auto version = masked_version(path);
  if (!version) return {};
  bool parsed = false;
  const auto rows = builds.get_or_previous(
      path.string(), *version,
      [&]() -> std::shared_ptr<const std::vector<Json>> {
        std::vector<Json> rows;
        try {
          rows = read_csv_records(path, CsvCells::TextAlways);
        } catch (const std::exception&) {
          return nullptr;
        }
        if (!version->open) {
          // Every row has the same columns: each is judged once for the whole file.
          HiddenMemo memo;
          for (Json& row : rows) redact(row, memo);
        }
        // Reached only after the rows were read and, where needed, masked. The early return above
        // leaves it false, so a failed read is not kept.
        parsed = true;
        return std::make_shared<const std::vector<Json>>(std::move(rows));
      },
      [&] { return parsed && file_identity(path) == version->identity(); }, masked_alike(*version));
  return rows ? *rows : std::vector<Json>{};
}

// Without developer labels every status but WATCH gives an empty string, so callers may add the
// result without testing it.
std::string _badge(std::string_view status) {
  if (!dev() && status != "WATCH") return "";
  // The one badge of the user's view reads as a word, not as its code.
  if (!dev()) return "<span class=\"pill\">Watch</span>";
  // An unknown code such as "foo" is replaced by "unavailable", which also adds the matching style
  // class. The word is translated and escaped last, after the comparison with the untranslated
  // codes.
  std::string word(status);
  bool valid = false;
  for (auto s : VALID_STATUSES) valid = valid || s == status;
  if (!valid) word = "unavailable";
  return std::string("<span class=\"pill") + (word == "unavailable" ? " unavailable" : "") + "\">" +
         _esc(_ui_t(word)) + "</span>";
}

// A table cell should not be blank, so where _badge would return nothing the status is written out
// in words. An empty status becomes "unavailable" in both views.
std::string _status_cell(std::string_view status) {
  if (dev() || status == "WATCH") return _badge(status.empty() ? "unavailable" : status);
  return _esc(status.empty() ? std::string("unavailable") : readable::code_words(status));
}

namespace {
// Not owned, and null outside a ServedFolderScope, in which case no failed steps are looked up.
// Being per thread, it lets requests on different threads serve different folders at once.
thread_local const fs::path* served_folder = nullptr;
}  // namespace

// Keeps the earlier pointer so that scopes can nest; the destructor puts it back. The path must
// outlive the scope, and scopes must end on the same thread in reverse order of their start.
ServedFolderScope::ServedFolderScope(const fs::path& served) : before_(served_folder) { served_folder = &served; }
ServedFolderScope::~ServedFolderScope() { served_folder = before_; }

// A missing, broken or oddly shaped file gives an empty list, which callers treat as no failure.
// Entries without a step name are skipped, and so are list items that are not strings; one bad
// entry does not lose the others.
std::vector<FailedStep> failed_steps(const fs::path& dir) {
  std::vector<FailedStep> steps;
  const auto doc = _read_json(dir / "failed_steps.json");
  if (!doc) return steps;
  const Json* list = jfind(*doc, "failed_steps");
  if (!list || !list->is_array()) return steps;
  for (const Json& entry : *list) {
    const auto step = jstr(entry, "step");
    if (!step) continue;
    // Only the step name is certain. The other fields start empty and are filled below when the
    // entry has them; the advice and notice code tests them for emptiness.
    FailedStep f{*step, {}, {}, {}, {}, {}};
    if (const Json* products = jfind(entry, "products"); products && products->is_array())
      for (const Json& p : *products)
        if (p.is_string()) f.products.push_back(p.get<std::string>());
    if (const auto shortage = jstr(entry, "shortage")) f.shortage = *shortage;
    if (const auto cause = jstr(entry, "cause")) f.cause = *cause;
    if (const Json* files = jfind(entry, "damaged_settings"); files && files->is_array())
      for (const Json& file : *files)
        if (file.is_string()) f.damaged_settings.push_back(file.get<std::string>());
    if (const Json* files = jfind(entry, "unreadable_settings"); files && files->is_array())
      for (const Json& file : *files)
        if (file.is_string()) f.unreadable_settings.push_back(file.get<std::string>());
    steps.push_back(std::move(f));
  }
  return steps;
}

const std::vector<std::pair<std::string_view, std::string_view>>& step_word_table() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table{
      {"squad-snapshots", "the save archive"},
      {"import-save", "reading the save"},
      {"squad-scan", "the squad scan"},
      {"diagnose", "the tactic diagnosis"},
      {"team-instructions", "the team instructions"},
      {"opponent", "the next opponent's plan"},
      {"squad", "the squad report"},
      {"squad-development", "player development"},
      {"tactic-builder", "the tactic builder"},
      {"staff", "the staff report"},
      {"staff-plan", "the staff plan"},
      {"ky-staff", "the staff search"},
      {"squad-report", "the weekly squad report"},
      {"map", "matching players to the role"},
      {"score", "scoring the players"},
      {"shortlist", "the shortlist"},
      {"recommend", "the recommendations"},
      {"scout", "the scout lists"},
      {"kestry-handoff", "KESTRY's notes for ORREL"},
      {"recruitment-review", "the recruitment review"},
      {"squad-registration", "squad registration"},
      {"staff-block-evidence", "the staff evidence check"},
      {"fmsave-upstream-compare", "the save reader check"},
  };
  return table;
}

// A step without an entry is shown by its own code. The result is not escaped, so callers that put
// it into HTML must do that.
std::string step_words(std::string_view label) {
  for (const auto& [code, words] : step_word_table())
    if (code == label) return std::string(words);
  return std::string(label);
}

// Needs the bare file name as it is listed in the step's products. When several failed steps list
// the same file, the first one in the list is named.
std::optional<std::string> failed_step_making(const fs::path& dir, std::string_view file) {
  for (const FailedStep& f : failed_steps(dir))
    if (std::find(f.products.begin(), f.products.end(), file) != f.products.end()) return f.step;
  return std::nullopt;
}

namespace {

// An unknown or empty code gives no words, and failed_step_html then leaves out the brackets
// altogether.
std::string shortage_words(std::string_view shortage) {
  if (shortage == "files") return "the computer had no more files it could open at once";
  if (shortage == "threads") return "the computer had no more threads to give it";
  return "";
}

// A failed step named in words, with the shortage that failed it.
std::string failed_step_html(std::string_view step, std::string_view shortage) {
  // These words go into the HTML unescaped, which holds as long as shortage_words returns only its
  // own fixed texts. The step name comes from a file and is escaped.
  const std::string why = shortage_words(shortage);
  return "<b>" + _esc(step_words(step)) + "</b>" + (why.empty() ? "" : " (<span>" + why + "</span>)");
}

std::string code_list(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& file : files) out += (out.empty() ? "" : ", ") + ("<code>" + _esc(file) + "</code>");
  return out;
}

constexpr const char* kReinstall = "<span>Reinstall Tamsel FM to put it back; Reload save cannot mend it.</span>";

// What the user can do about a failed step: a damaged shipped file is named, and Reload is offered only
// where it can help.
std::string failed_step_advice(const FailedStep& f) {
  // The order matters: damaged files come first because their advice differs from that for the
  // other failures, and a step may carry a shortage or cause as well.
  if (!f.damaged_settings.empty())
    return "<span>A configuration file of Tamsel FM is damaged:</span> " + code_list(f.damaged_settings) + ". " +
           kReinstall;
  // Only emptiness is tested, so a shortage code that shortage_words does not know still leads to
  // this advice.
  if (!f.shortage.empty()) return "<span>Close programs you do not need and press Reload save.</span>";
  return (f.cause.empty() ? std::string() : "<small class=\"muted\"><code>" + _esc(f.cause) + "</code></small> ") +
         "<span>Press Reload save to try again.</span>";
}

}  // namespace

// An empty result covers both a step that is not among the failed ones and a failed step with no
// shortage known by name.
std::string failed_step_shortage(const fs::path& dir, std::string_view step) {
  for (const FailedStep& f : failed_steps(dir))
    if (f.step == step) return shortage_words(f.shortage);
  return "";
}

// An empty string means that no failed step makes this file; _empty relies on that to go on to its
// ordinary texts.
std::string failed_step_empty(const fs::path& dir, std::string_view file) {
  for (const FailedStep& f : failed_steps(dir))
    if (std::find(f.products.begin(), f.products.end(), file) != f.products.end())
      return "<div class=\"empty\"><b>Not available.</b> <span>This step of the last analysis failed:</span> " +
             failed_step_html(f.step, f.shortage) + ". " + failed_step_advice(f) + "</div>";
  return "";
}

// False when no folder is being served on this thread, even if a failure is recorded on disk.
bool failed_in_served(std::string_view file) {
  return served_folder && failed_step_making(*served_folder, file).has_value();
}

// Sorts the steps into two sentences: those with unreadable settings ran all the same, while the
// others failed and left their products missing. The damaged files of both groups are gathered for
// a closing sentence.
std::string partial_notice(const fs::path& dir) {
  const std::vector<FailedStep> steps = failed_steps(dir);
  if (steps.empty()) return "";
  // Each sentence starts with words of its own, never with a step's name in lower case.
  std::string names, ran_without;
  std::vector<std::string> damaged;
  for (const FailedStep& f : steps) {
    std::string step = failed_step_html(f.step, f.shortage);
    // When a step has both lists, the unreadable one is used, in line with the sentence the step
    // goes into below.
    const std::vector<std::string>& files = f.unreadable_settings.empty() ? f.damaged_settings : f.unreadable_settings;
    if (!files.empty()) step += " (" + code_list(files) + ")";
    // Each file is listed once in order of first mention, so two steps naming the same file give
    // one entry in the closing sentence.
    for (const std::string& file : files)
      if (std::find(damaged.begin(), damaged.end(), file) == damaged.end()) damaged.push_back(file);
    if (f.unreadable_settings.empty()) {
      names += (names.empty() ? "" : ", ") + step;
    } else {
      ran_without += (ran_without.empty() ? "" : ", ") + step;
    }
  }
  std::string html = "<p class=\"notice partial\" role=\"status\"><b>The last analysis is partial.</b>";
  if (!names.empty()) html += " <span>These steps failed, and what they make is missing:</span> " + names + ".";
  if (!ran_without.empty())
    html += " <span>These steps ran without a configuration file they could not read:</span> " + ran_without + ".";
  if (!damaged.empty())
    html += " <span>A configuration file of Tamsel FM is damaged:</span> " + code_list(damaged) + ". " + kReinstall;
  return html + "</p>";
}

std::string _empty(std::string_view label) {
  // The label may hold more than a path. It is cut to the bare file name, "out/scored.csv" to
  // "scored.csv", because the reason table, the command table and the failed steps' products are
  // all keyed that way. Both slash styles are accepted.
  const std::string_view before = label.substr(0, label.find(" ? "));
  const size_t slash = before.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? before : before.substr(slash + 1);
  // Missing because the step that makes it failed, not for want of data: said so, in both views.
  if (served_folder)
    if (std::string failed = failed_step_empty(*served_folder, file); !failed.empty()) return failed;
  if (!dev())
    return "<div class=\"empty\"><b>Not available yet.</b> " + _esc(lookup(EMPTY_REASONS(), file, EMPTY_DEFAULT)) +
           "</div>";
  return "<div class=\"empty\"><b>Not yet generated</b> → " + _esc(label) + ". Produce it with <code>" +
         _esc(lookup(PRODUCING_COMMANDS(), file, "run the producing department command")) + "</code>.</div>";
}

namespace {

// The competition cache of the interface language: id -> [name, short name, abbreviation].
std::shared_ptr<const Json> competition_names(bool english = false) {
  // Stays in force when the settings cannot be read or hold no language. Only "tr" selects the
  // Turkish names; any other language gets the English file. Passing true asks for the English
  // file whatever the setting.
  std::string language = "en-GB";
  try {
    const Json settings = _ui_settings();
    if (const Json* l = jfind(settings, "language"); l && l->is_string()) language = l->get<std::string>();
  } catch (const std::exception&) {
  }
  return _read_json_shared(_i18n_cache_dir() /
                           (language == "tr" && !english ? "competitions_tr.json" : "competitions_en-GB.json"));
}

// Only the full name at position 0 is used. An unknown id or an entry of another shape gives
// nothing, and the caller falls back.
std::optional<std::string> competition_of(const Json& names, const std::string& id) {
  const Json* entry = jfind(names, id);
  if (entry && entry->is_array() && !entry->empty() && (*entry)[0].is_string()) return (*entry)[0].get<std::string>();
  return std::nullopt;
}

}  // namespace

// The flag is true when the text is the row's own wording and false when it is a cached name or
// the dash for no competition. An id is preferred over the row's text because it leads to a name
// in the interface language.
std::pair<std::string, bool> _competition_display(const Json& row) {
  auto text_of = [&](const char* key) -> std::string {
    const Json* v = jfind(row, key);
    if (!v || v->is_null()) return "";
    // A numeric id is turned into text, since the cache is keyed by strings: the number 11 becomes
    // "11" and can be found.
    return v->is_string() ? v->get<std::string>() : v->dump();
  };
  std::string raw = text_of("league");
  if (raw.empty()) raw = text_of("competition");
  std::string id;
  // Takes the first id that is not empty, in this order. If the cache does not know it, the later
  // keys are not tried and the row's text is used.
  for (const char* key : {"league_database_id", "competition_id", "league_id"})
    if (id = text_of(key); !id.empty()) break;
  if (!id.empty())
    if (const auto names = competition_names(); names && names->is_object())
      if (auto name = competition_of(*names, id)) return {*name, false};
  if (raw.empty() || raw == "—") return {"—", false};
  return {raw, true};
}

// Works backwards from an English name to its id, then forwards to the name in the interface
// language. The match is exact and the first one wins; a name not found in either file comes back
// unchanged.
std::string _competition_named(const std::string& english) {
  const auto shown = competition_names();
  const auto source = competition_names(true);
  // In an English interface both reads normally give the same shared document, so equal pointers
  // mean there is nothing to translate and the search is spared.
  if (!shown || !source || shown == source || !source->is_object() || !shown->is_object()) return english;
  for (const auto& [id, entry] : source->items())
    if (competition_of(*source, id) == english) return competition_of(*shown, id).value_or(english);
  return english;
}

bool _dev_labels() { return dev(); }

// Values are inserted as given, without escaping. An unknown placeholder stays in the text as
// written.
std::string _staff_template(std::string_view id, const std::vector<std::pair<std::string, std::string>>& values) {
  // One pass, so a value holding braces is never filled in again.
  const std::string text = _ui_t(id);
  std::string out;
  size_t pos = 0;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', pos)) {
    const size_t close = text.find('}', open + 1);
    // An opening brace that is never closed ends the search, and the final append copies the rest
    // unchanged.
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    out.append(text, pos, open - pos);
    if (it != values.end()) {
      out += it->second;
      pos = close + 1;
    } else {
      out += '{';
      // Resumes just after the brace instead of after the closing one, so a placeholder further in
      // is still found. In "{a {name}}" the first try reads "a {name", which is unknown; the
      // second fills in "name", giving "{a X}" for the value X.
      pos = open + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Known codes take their wording from the table. Others are split at underscores and capitalized
// word by word, so "goalkeeping_coach" becomes "Goalkeeping Coach". Null gives an empty label.
std::string _staff_slot_label(const Json& value) {
  static const std::vector<std::pair<std::string_view, std::string_view>> labels{
      {"Assistant manager", "Assistant Manager"},
      {"assistant_manager", "Assistant Manager"},
      {"Set-piece coach", "Set-Piece Coach"},
      {"set_piece_coach", "Set-Piece Coach"},
      {"coach", "Coach"},
      {"physio", "Physio"},
      {"sports_scientist", "Sports Scientist"},
      {"performance_analyst", "Performance Analyst"},
      {"scout", "Scout"},
      {"head_of_youth_development", "Head of Youth Development"}};
  const std::string text = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
  // The empty fallback marks a missing entry, which works because no label in the table is empty.
  if (const auto label = lookup(labels, text, {}); !label.empty()) return std::string(label);
  std::string out;
  for (const auto& word : split(text, "_")) {
    if (!out.empty()) out += ' ';
    std::string w = to_lower(word);
    // Subtracting 32 raises an ASCII letter only. A word starting with any other character keeps
    // that character as it is.
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    out += w;
  }
  return out;
}

// The evidence status outranks the plain one. Empty text counts as absent, so the second key still
// gets its turn.
std::string _status_for_player(const Json& row) {
  for (const char* key : {"evidence_status", "status"})
    if (const Json* v = jfind(row, key); v && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
  return "unavailable";
}

// Goes from the most specific source to the least: the field's entry in the metric evidence, the
// row's own "_status" key for the field, then the status of the whole row, which ends at
// "unavailable".
std::string _field_status(const Json& row, const std::string& field) {
  std::string explicit_status;
  if (const Json* v = jfind(row, field + "_status"); v && v->is_string()) explicit_status = v->get<std::string>();
  // Stays null when the evidence text is absent or does not parse, so the object test below skips
  // it and the other sources decide.
  Json evidence;
  if (const Json* e = jfind(row, "performance_metric_evidence"); e && e->is_string()) {
    try {
      evidence = parse_json(e->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  if (const Json* entry = evidence.is_object() ? jfind(evidence, field) : nullptr; entry && entry->is_object()) {
    if (const Json* st = jfind(*entry, "status"); st && st->is_string() && !st->get<std::string>().empty())
      return st->get<std::string>();
  }
  return explicit_status.empty() ? _status_for_player(row) : explicit_status;
}

// The user's view gets the formatted value alone; status and evidence class appear only with
// developer labels on.
std::string _value(const Json& value, std::string_view status, std::string_view evidence_class) {
  static const std::vector<std::string_view> accepted{"NATIVE_FM27",           "OFFICIAL_SI",
                                                      "OBSERVED_FM27",         "GENERAL_FOOTBALL",
                                                      "EXPERIMENTAL_INTERNAL", "REPRODUCIBLE_COMMUNITY_TEST"};
  static const std::vector<std::pair<std::string_view, std::string_view>> aliases{
      {"OBSERVED", "OBSERVED_FM27"},         {"VERIFIED_GAME_DATA", "OBSERVED_FM27"},
      {"OFFICIAL_FM", "OFFICIAL_SI"},        {"REPRODUCIBLE_TEST", "REPRODUCIBLE_COMMUNITY_TEST"},
      {"GENERAL_FOOTBALL_PRINCIPLE", "GENERAL_FOOTBALL"}, {"MODELLED", "EXPERIMENTAL_INTERNAL"}};
  // Tests whether a number was read, not its size, so the text "0" counts as numeric. Text that is
  // no number is shown as text.
  const bool numeric = value.is_number() || (value.is_string() && _as_float(value));
  const std::string shown = numeric ? _esc(_tr_number(value, 1)) : _e(value);
  if (!dev()) return shown;
  std::string type = evidence_class.empty() ? "UNAVAILABLE" : to_upper(evidence_class);
  // The fallback is a view of type itself, so the result is copied into a new string before type
  // is overwritten. "observed" is raised to "OBSERVED", mapped to "OBSERVED_FM27" and accepted;
  // "rumour" matches nothing and ends as "unavailable".
  type = std::string(lookup(aliases, type, type));
  if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) type = "unavailable";
  return shown + " " + _badge(status) + " <span class=\"pill\">" + _esc(type) + "</span>";
}

// Gives a finite number or nothing. Numbers pass directly, text is stripped and must be a number
// as a whole, and other types, null among them, give nothing.
std::optional<double> _as_float(const Json& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = strip(value.get<std::string>());
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  // Only plain decimal notation: no "inf", "nan", hexadecimal floats.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  // strtod sets errno on a range error but never clears it, so an old value would make a good
  // number look out of range.
  errno = 0;
  char* end = nullptr;
  // Reads the decimal point of the current C locale: under one with a decimal comma, "12.5" would
  // stop after "12" and be refused by the check below.
  const double d = std::strtod(text.c_str(), &end);
  // The character test above lets "1-2" through, but strtod stops after the 1, so the end check
  // refuses it. "1e999" overflows and is refused as well.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A missing parameter and one that is no number give the same empty result.
std::optional<double> _query_float(const QueryMap& query, const std::string& name) {
  const auto v = last_value(query, name);
  return v ? _as_float(Json(*v)) : std::nullopt;
}

// Accepts one optional sign followed by digits only: "+7" gives 7, while "7.5" and "7a" give
// nothing.
std::optional<long long> _query_int(const QueryMap& query, const std::string& name) {
  const auto v = last_value(query, name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  const std::string text = strip(*v);
  size_t i = text.size() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Catches both empty text, where i is 0, and a lone sign, where i is 1; neither has a digit to
  // read.
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  return n;  // strtoll saturates at the type's limits
}

}  // namespace fmk::ui
