/*
 * Ranks the people of a staff save for one role and explains each listed candidate. build_inputs
 * reads the save, the maps and the league hierarchy into one StaffSearchInputs, which searches
 * share through shared_inputs for as long as the files stay the same. Each row leaves a
 * StaffRowFacts whose pointers lead into the staff document held by the same inputs, so the two
 * must live together. run_search filters and scores from those facts, sorts, and then reads the
 * kept rows whole for candidate_record. compare_candidates and upgrade_report work on the report
 * that run_search returns.
 */
#include "fm_kestry/recruitment/staff/search.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/common/json_read_log.hpp"  // a render notes what the workers read
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::recruitment::staff {

namespace {

fs::path installed(const char* name) { return ROOT() / "config" / name; }

// Equality as the search compares ids and codes: numbers by value (1 equals 1.0), anything else exactly.
bool same_value(const Json& a, const Json& b) {
  // Needed because the exact comparison of the next line also compares kinds: an id written 12 in
  // one file and 12.0 in another must still meet.
  if (a.is_number() && b.is_number()) return number_of(a) == number_of(b);
  return a == b;
}

// A text that two values share exactly when same_value holds between them.
std::string same_value_key(const Json& v) {
  // The leading letter keeps the two kinds apart: the number 1 and the number 1.0 both give n1,
  // while the text "1" gives j"1" with its quotes.
  if (!v.is_number()) return "j" + v.dump();
  char buf[40];
  // Seventeen significant digits tell two different doubles apart, and the longest such text, with
  // sign, point and exponent, fits well within the 40 characters.
  std::snprintf(buf, sizeof buf, "n%.17g", number_of(v));
  return buf;
}

// Folds "absent" and "not a number" into one null pointer, so that the callers have a single case
// to test.
const Json* number_or_null(const Json* v) { return v && v->is_number() ? v : nullptr; }

// A configuration section; KeyError naming the section when it is absent.
const Json& section(const Json& config, const char* name) {
  const Json* s = jfind(config, name);
  if (!s) throw KeyError(name);
  return *s;
}
// Throws on a missing or non-numeric setting instead of assuming a default. The callers ask for a
// setting when they reach the test that uses it, so a bad one shows up with the first row that
// gets there.
double need_number(const Json& sec, const char* key) {
  const Json* v = jfind(sec, key);
  if (!v) throw KeyError(key);
  if (!v->is_number()) throw ValueError(std::string("Staff configuration value ") + key + " must be a number");
  return number_of(*v);
}

// The club's name as a lookup key: club_name when it holds something, else the name inside the
// club object. build_inputs strips and folds the names of imported.csv the same way, and the two
// must stay alike or no row would find its club. An empty result means there is no club to look
// up.
std::string folded_club(const Json& row) {
  const Json* name = jfind(row, "club_name");
  if (!name || !truthy(*name)) {
    const Json* club = jfind(row, "club");
    name = club && club->is_object() ? jfind(*club, "name") : nullptr;
  }
  if (!name || !name->is_string()) return {};
  return casefold(strip(name->get<std::string>()));
}

// The text of job_title, else the label inside the job object, else empty. It may therefore differ
// from the raw job_title value that the facts also keep.
std::string title_of(const Json& row) {
  const Json* t = jfind(row, "job_title");
  if (t && truthy(*t)) return value_text(*t);
  const Json* job = jfind(row, "job");
  const Json* label = job && job->is_object() ? jfind(*job, "label") : nullptr;
  return label ? value_text(*label) : std::string();
}

// Returns a pointer into the row, valid as long as the row is neither changed nor dropped.
const Json* job_raw(const Json& row) {
  const Json* job = jfind(row, "job");
  return job && job->is_object() ? jfind(*job, "raw") : nullptr;
}

// A missing value or a list that is no array counts as not listed, so a configuration without the
// list excludes nobody through it.
bool listed(const Json* value, const Json& list) {
  if (!value || !list.is_array()) return false;
  for (const Json& x : list)
    if (same_value(*value, x)) return true;
  return false;
}

// A title listed among the senior jobs is senior to every role its list does not name.
bool senior_title(const Json* jobs, const std::string& title, const Json& role_id) {
  // The jobs section maps a title to the roles it may still take. A title mapped to roles A and B
  // is senior to role C but not to A; a title absent from the section is senior to nothing.
  const Json* allowed = jobs ? jfind(*jobs, title) : nullptr;
  return allowed && !listed(&role_id, *allowed);
}

// A title that cannot lead to the role: the role's list of jobs names the titles whose holders can fill
// it; a role without a list, and a person without a title, are never left out this way.
bool other_job(const Json* roles, const std::string& title, const std::string& role_id) {
  // Each way of lacking information, be it no list for the role or no title for the person,
  // answers false and keeps the person in.
  const Json* titles = roles ? jfind(*roles, role_id) : nullptr;
  if (!titles || !titles->is_array() || title.empty()) return false;
  const Json t = title;
  return !listed(&t, *titles);
}

// ---- realism, verdict ----

struct RealismOutcome {
  // One of unavailable, UNREALISTIC, UNLIKELY, STRETCH or REALISTIC; verdict_of and the
  // constraints compare these exact texts.
  std::string label;
  // What was missing. It holds something exactly when the label is unavailable.
  std::vector<std::string> reasons;
};

// Judges a move by how far the candidate's reputation lies above the managed club's, then by wage
// against budget. Either reputation missing makes the answer unavailable, and so does a missing
// wage under a contract; without a contract the wage may be unknown. A missing budget merely skips
// the wage test. Wage and budget must be in the same currency here.
RealismOutcome realism_core(const Json* candidate_rep, const Json* managed_rep, const Json* wage, bool has_contract,
                            const Json* budget, const Json& config) {
  RealismOutcome r;
  candidate_rep = number_or_null(candidate_rep);
  managed_rep = number_or_null(managed_rep);
  wage = number_or_null(wage);
  budget = number_or_null(budget);
  if (!candidate_rep || !managed_rep) r.reasons.push_back("candidate or managed club reputation unavailable");
  if (!wage && has_contract) r.reasons.push_back("wage unavailable");
  if (!r.reasons.empty()) {
    r.label = "unavailable";
    return r;
  }
  const Json& cfg = section(config, "realism");
  // Positive when the candidate stands above the club: 6500 against 5000 gives 1500, while 4000
  // against 5000 gives -1000, which a positive threshold never catches.
  const double delta = number_of(*candidate_rep) - number_of(*managed_rep);
  // The first threshold exceeded decides, so the settings have to fall from unrealistic to
  // stretch. The comparisons are strict: a delta equal to a threshold gets the milder label.
  if (delta > need_number(cfg, "unrealistic_reputation_delta")) r.label = "UNREALISTIC";
  else if (delta > need_number(cfg, "unlikely_reputation_delta")) r.label = "UNLIKELY";
  else if (delta > need_number(cfg, "stretch_reputation_delta") ||
           (wage && budget && number_of(*wage) > number_of(*budget) * need_number(cfg, "wage_budget_stretch_max")))
    r.label = "STRETCH";
  else r.label = "REALISTIC";
  return r;
}

const Json* remaining_budget(const Json& ctx) {
  // When remaining_wage_budget is a member its lookup is the answer, whatever it gives; the other
  // name is tried just when that member is absent.
  if (ctx.is_object() && ctx.contains("remaining_wage_budget")) return jfind(ctx, "remaining_wage_budget");
  return jfind(ctx, "wage_budget_remaining");
}

// The person's own reputation comes first, and the club's stands in for it when there is none.
const Json* candidate_reputation(const Json& row) {
  const Json* own = jfind(row, "reputation");
  return own ? own : jfind(row, "club_reputation");
}

std::string verdict_of(const std::optional<double>& fit, const std::string& label, const std::optional<double>& value,
                       const Json& config) {
  // The tests run from hard to soft: missing data first, then an unrealistic move, which rejects
  // however good the fit. STRETCH and UNLIKELY do not change the verdict.
  if (!fit || label == "unavailable") return "INSUFFICIENT_DATA";
  if (label == "UNREALISTIC") return "REJECT";
  const Json& v = section(config, "verdicts");
  // PRIORITY needs both numbers. With a priority_fit of 15, a priority_value of 12 and a
  // shortlist_fit of 13, a fit of 16 with a value of 10, or with no value, ends as SHORTLIST.
  if (*fit >= need_number(v, "priority_fit") && value && *value >= need_number(v, "priority_value")) return "PRIORITY";
  if (*fit >= need_number(v, "shortlist_fit")) return "SHORTLIST";
  if (*fit >= need_number(v, "monitor_fit")) return "MONITOR";
  return "REJECT";
}

// Keeps the label beside the inputs it came from, with null for whatever the row lacks. The money
// in here is still as stored; candidate_record converts it afterwards.
Json realism_record(const Json& row, const Json& ctx, const RealismOutcome& r) {
  Json inputs = Json::object();
  inputs["candidate_reputation"] = candidate_reputation(row) ? *candidate_reputation(row) : Json(nullptr);
  inputs["managed_club_reputation"] = jget(ctx, "managed_club_reputation");
  inputs["current_club_reputation"] = jget(row, "club_reputation");
  inputs["job"] = jget(row, "job_title");
  inputs["contract_status"] = jget(row, "contract_status");
  inputs["contract_end"] = jget(row, "contract_end");
  inputs["wage"] = jget(row, "wage");
  inputs["remaining_wage_budget"] = remaining_budget(ctx) ? *remaining_budget(ctx) : Json(nullptr);
  inputs["availability"] = jget(row, "availability");
  Json out = Json::object();
  out["label"] = r.label;
  out["reasons"] = r.reasons;
  out["confidence"] = r.reasons.empty() ? "MEDIUM" : "LOW";
  out["inputs"] = std::move(inputs);
  return out;
}

// Leads to the same realism_core that the ranking loop of run_search calls with a row's facts, so
// a change to the rule reaches the listed record and the filter together. has_contract counts when
// it is the boolean true, not some other truthy value.
RealismOutcome realism_of_row(const Json& row, const Json& ctx, const Json& config) {
  const Json* has_contract = jfind(row, "has_contract");
  return realism_core(candidate_reputation(row), jfind(ctx, "managed_club_reputation"), jfind(row, "wage"),
                      has_contract && has_contract->is_boolean() && has_contract->get<bool>(), remaining_budget(ctx),
                      config);
}

// The full StaffCandidate of a row under a resolved plan.
Json candidate_record(Json row, const Json& role, const std::vector<FitLabel>& plan, const Json& ctx,
                      const Json& config, const Json* current) {
  // Fit and realism are taken first because the row is moved into the record below and is not to
  // be read after that.
  const Json fit = fit_record(row, plan);
  const RealismOutcome realism = realism_of_row(row, ctx, config);
  Json realism_json = realism_record(row, ctx, realism);
  Json c = row.is_object() ? std::move(row) : Json::object();
  // Members of the fit replace members of the same name that came with the row.
  for (auto it = fit.begin(); it != fit.end(); ++it) c[it.key()] = it.value();
  c["realism"] = std::move(realism_json);
  // Reads the record with the fit and realism already in it, and the wage and compensation as
  // stored. Scoring after the conversion to euros would give numbers other than those the list was
  // sorted by.
  const Json value = score_value(c, role, c["realism"], current);
  for (auto it = value.begin(); it != value.end(); ++it) c[it.key()] = it.value();
  // Copies: the keys added to `c` below may move its members.
  const Json fit_json = jget(c, "fit");
  const Json value_json = jget(c, "value");
  // From here on an empty optional stands for a null fit or value, so the verdict and the texts
  // below need no further look at the JSON.
  const std::optional<double> fit_n = fit_json.is_number() ? std::optional(number_of(fit_json)) : std::nullopt;
  const std::optional<double> value_n = value_json.is_number() ? std::optional(number_of(value_json)) : std::nullopt;
  c["verdict"] = verdict_of(fit_n, realism.label, value_n, config);
  c["role_id"] = jget(role, "role_id");

  // Refers to the separate fit record, not to `c`, so the pointers to the strongest and weakest
  // values hold while `c` gains members.
  const Json& contributions = fit.at("attribute_contributions");
  const Json* strongest = nullptr;
  const Json* weakest = nullptr;
  std::string strong_label, weak_label;
  // Labels without a number are passed over. Strict comparisons keep the first of equal values,
  // and a single numeric label becomes both the main strength and the main weakness. With 12, 15,
  // 15 and 9 the second label is the strength and the fourth the weakness.
  for (auto it = contributions.begin(); it != contributions.end(); ++it) {
    const Json* v = jfind(it.value(), "value");
    if (!v || !v->is_number()) continue;
    if (!strongest || number_of(*v) > number_of(*strongest)) strongest = v, strong_label = it.key();
    if (!weakest || number_of(*v) < number_of(*weakest)) weakest = v, weak_label = it.key();
  }
  const Json strength = strongest ? Json{{"label", strong_label}, {"value", *strongest}} : Json(nullptr);
  const Json weakness = weakest ? Json{{"label", weak_label}, {"value", *weakest}} : Json(nullptr);
  c["main_strength"] = strength;
  c["main_weakness"] = weakness;
  // A fit of 14.5 starts the sentence as "Role fit 14.50". Without a fit the reason for its
  // absence takes the place of the whole sentence.
  c["ranking_reason"] = fit_n ? Json("Role fit " + format_fixed(*fit_n, 2) + "; value " +
                                    (value_n ? readable::short_number(value_json) : std::string("unavailable")) + "; realism " +
                                    readable::code_words(realism.label) + ".")
                              : fit.at("fit_reason");
  Json why = Json::array();
  // A null reason is left out rather than listed, so `why` is an empty list when there is nothing
  // to explain.
  if (!fit.at("fit_reason").is_null()) why.push_back(fit.at("fit_reason"));
  Json explanation = Json::object();
  explanation["what"] = "Staff recruitment assessment";
  explanation["why"] = std::move(why);
  explanation["evidence"] = contributions;
  explanation["confidence"] = fit_n ? "MEDIUM" : "LOW";
  explanation["risk"] = realism.reasons;
  explanation["next_step"] = "Review source fields and scout in game.";
  explanation["main_strength"] = strength;
  explanation["main_weakness"] = weakness;
  c["explanation"] = std::move(explanation);
  // The save's base-currency money, shown in euros as player money is; realism compared it as stored.
  const std::optional<double> factor = knowledge::import_euro_factor();
  // With a factor of 1.2 a stored wage of 1000 becomes 1200. Without a factor the amount becomes
  // null, since a base-currency number would be read as euros; values that are not numbers stay as
  // they are.
  const auto to_euros = [&](Json& v) {
    if (v.is_number()) v = factor ? Json(number_of(v) * *factor) : Json();
  };
  // The conversion comes last and once per amount: fit, value, realism and verdict above all
  // worked on the stored figures.
  for (const char* key : {"wage", "compensation"})
    if (c.contains(key)) to_euros(c[key]);
  // Looks before it converts, because indexing a missing member would add it as a null.
  if (auto contract = c.find("contract"); contract != c.end() && contract->is_object() && contract->contains("wage"))
    to_euros((*contract)["wage"]);
  // Wage and budget are multiplied by the same factor, so the record still shows the relation that
  // realism judged.
  Json& inputs = c["realism"]["inputs"];
  for (const char* key : {"wage", "remaining_wage_budget"})
    if (inputs.contains(key)) to_euros(inputs[key]);
  return c;
}

// ---- the shared inputs ----

using CacheKey = std::vector<std::pair<std::string, std::optional<FileIdentity>>>;
// The input files' versions, and the analysis they belong to (which does not make a version of its own).
struct InputsVersion {
  // The path and identity of each input file, in the fixed order shared_inputs lists them;
  // comparing two versions relies on that order.
  CacheKey files;
  // The folder time of the analysis that staff.json belongs to, or -1 when it belongs to none.
  int64_t run = 0;
  // The run is left out on purpose: unchanged files under a new run time must not cause another
  // build.
  bool operator==(const InputsVersion& other) const { return files == other.files; }
};

// Held in a function so that it exists at the first use, whichever caller comes first. When set,
// it is called right before each build of the inputs.
std::function<void()>& build_hook() {
  static std::function<void()> hook;
  return hook;
}

// The files one build of the inputs depends on. A file added here must also join the key in
// shared_inputs, or a change to it would leave the old inputs in use.
struct InputFiles {
  fs::path staff, imported, save_context, attribute_map, field_status, hierarchy;
};

InputFiles input_files(const fs::path& data_dir, const std::optional<fs::path>& attribute_map,
                       const std::optional<fs::path>& field_status) {
  // Filled by position, so the order must follow the declaration. The save's files come from the
  // data folder; the two maps come from the installed configuration unless the caller names
  // others.
  return {data_dir / "staff.json",
          data_dir / "imported.csv",
          data_dir / "save_context.json",
          attribute_map.value_or(installed("staff_attribute_map.json")),
          field_status.value_or(installed("fm27_field_status.json")),
          leagues::hierarchy_path(data_dir)};
}

// The contract status and availability a row without them reads as.
void complete_status(Json& row) {
  // The club's uid decides, not its name: a row that has just a club_name reads as without a club.
  const bool has_club = jfind(row, "club_uid") != nullptr;
  if (!jfind(row, "contract_status")) {
    const Json* hc = jfind(row, "has_contract");
    // Status goes by the contract first and availability by the club alone. A person with a club
    // whose has_contract is not true gets no_contract here and under_contract as availability.
    row["contract_status"] = hc && hc->is_boolean() && hc->get<bool>() ? "under_contract"
                             : !has_club                              ? "unemployed"
                                                                      : "no_contract";
  }
  if (!jfind(row, "availability")) row["availability"] = has_club ? "under_contract" : "unemployed";
}

// Leaves a row with its decoded values under attributes and with a status and availability. A row
// that is no object is left untouched.
void complete_row(Json& row, const std::vector<SourceForm>& forms) {
  if (!row.is_object()) return;
  // Decoded from the row as read, before anything is added to it.
  Json decoded = decode_with(row, forms);
  reserve_members(row, row.size() + 3);  // attributes, contract_status and availability
  if (Json* own = row.contains("attributes") ? &row["attributes"] : nullptr; own && own->is_object()) {
    reserve_members(*own, own->size() + decoded.size());
    // A decoded value replaces the row's own attribute of the same name, while own attributes that
    // nothing decodes stay. take_field_values follows the same order of preference.
    for (auto it = decoded.begin(); it != decoded.end(); ++it) (*own)[it.key()] = std::move(it.value());
  } else {
    row["attributes"] = std::move(decoded);
  }
  complete_status(row);
}

// The value of each field as fit_value reads it once complete_row has run (null when absent): the
// decoded value, else the row's own attributes entry, else the row's own member (noted: the attribute
// constraints read only the attributes).
void take_field_values(const Json& row, const std::vector<SourceForm>& forms, const std::vector<std::string>& fields,
                       const std::vector<int>& form_of_field, StaffRowFacts& facts) {
  const std::vector<std::optional<int64_t>> decoded = decode_values(row, forms);
  const Json* own = jfind(row, "attributes");
  // Attributes that are no object are ignored here, as complete_row replaces them with the decoded
  // ones.
  if (own && !own->is_object()) own = nullptr;
  std::vector<Json> values(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    // An index into the decoded values, or -1 for a field that no source form yields.
    const int form = form_of_field[k];
    // With 14 decoded, 12 in the row's attributes and 9 on the row itself, the value is 14;
    // without the decoded one it is 12, and without both it is 9, with the field's index noted.
    if (form >= 0 && decoded[static_cast<std::size_t>(form)]) values[k] = *decoded[static_cast<std::size_t>(form)];
    else if (const Json* v = own ? jfind(*own, fields[k]) : nullptr) values[k] = *v;
    else if (const Json* v = jfind(row, fields[k])) values[k] = *v, facts.row_member_fields.push_back(k);
  }
  facts.field_values = std::move(values);
}

}  // namespace

// staff.json held open, and where each row's text lies in it: a file renamed over it leaves the open
// one as it was, and one rewritten in place is refused rather than read as the rows it held.
struct StaffRowTexts {
  // Takes the error number as an argument so that building the message cannot overwrite errno
  // first.
  [[noreturn]] void failed(int err) const {
    throw OSError(std::string(std::strerror(err)) + ": " + py_repr(source));
  }
  explicit StaffRowTexts(const fs::path& path) : file(path), source(path.string()), opened(status()) {}
  // Asks the open descriptor, not the path, so the answer stays about the file being read even
  // after another has been renamed over it.
  struct ::stat status() const {
    struct ::stat st {};
    if (::fstat(file.fd(), &st) != 0) failed(errno);
    return st;
  }
  // The path still names the open file, unchanged.
  bool is_at(const fs::path& path) const {
    // A path that can no longer be looked up counts as changed.
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && same(st);
  }
  // Device and inode tell whether it is the same file; size and modification time, down to the
  // nanosecond, tell whether it was rewritten in place.
  bool same(const struct ::stat& st) const {
    return st.st_dev == opened.st_dev && st.st_ino == opened.st_ino && st.st_size == opened.st_size &&
           st.st_mtim.tv_sec == opened.st_mtim.tv_sec && st.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
  }
  // Returns one row's exact bytes, by its position in the staff list. The file is compared with
  // its opened state on each call, since the offsets mean nothing in a changed file; a row beyond
  // the list throws from at().
  std::string text(std::size_t row) const {
    if (!same(status())) throw ValueError("Invalid " + source + ": the file changed while it was read");
    const auto [offset, size] = spans.at(row);
    std::string out(size, '\0');
    std::size_t done = 0;
    // pread may deliver less than asked or be interrupted by a signal, hence the loop. It takes
    // its own offset and moves no shared one, so the slices of run_search can read through one
    // descriptor at the same time.
    while (done < size) {
      const ssize_t n = ::pread(file.fd(), out.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed(errno);
      // The end of the file before the row's end means that it was cut short after the check
      // above.
      if (n == 0) throw ValueError("Invalid " + source + ": the file changed while it was read");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

  // Members are initialised in this order, and the constructor needs it: status() reads the open
  // file, and failed() names `source`.
  RegularFile file;
  std::string source;
  struct ::stat opened;
  // The byte offset and length of each row's text, indexed like the rows of StaffSearchInputs.
  // Empty until read_staff_rows fills it after the scan.
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
};

namespace {

void check_staff_shape(const Json& doc, const fs::path& path) {
  if (!doc.is_object()) throw ValueError("Invalid " + path.string() + ": expected a JSON object");
  if (auto wrong = wrong_shape(doc, {{"staff", JsonKind::List}, {"managed_club_uid", JsonKind::Id}}))
    throw ValueError("Invalid " + path.string() + ": " + *wrong);
}

// Where a record of staff.json lies, for a damaged value's warning. Built in steps: GCC 12 warns
// falsely (-Wrestrict) on "[" + to_string(i).
std::string staff_item(std::size_t i) {
  std::string at = "staff[";
  at += std::to_string(i);
  at += ']';
  return at;
}

// staff.json, or an empty record when absent; one of another shape would read as a club without staff.
// Its records are parsed on a few threads (the large world's file is some 75 MB).
Json _read_staff(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone goes on to the read
  // instead of passing for an absent file.
  if (!fs::exists(fs::symlink_status(path, ec))) return Json::object();
  JsonListFilter every;
  every.spare_members = 3;  // _prepare adds attributes, contract_status and availability
  Json doc = load_json_list_file(path, "staff", every);
  check_staff_shape(doc, path);
  return doc;
}

// The members of a staff row the search and its rows' facts read (besides the mapped fields), and
// those only the field values are taken from.
constexpr std::string_view kSearchMembers[] = {
    "uid",          "name",         "full_name",       "age",           "wage",           "compensation",
    "contract_status", "contract_end", "availability", "reputation",    "club_reputation", "has_contract",
    "club_uid",     "club",         "club_name",       "league_id",     "competition_id", "job_title",
    "job",          "staff_block_raw", "personality",  "preference_slots", "attributes"};
// Each of these also stands in kSearchMembers: the parse has to keep them until the field values
// are taken, after which read_staff_rows erases them.
constexpr std::string_view kValueSources[] = {"staff_block_raw", "personality", "preference_slots", "attributes"};

// staff.json's rows for the search, each row's field values in `in.rows`. When the scan vouches for the
// text, a row keeps only the members the search reads besides its field values (the search ranks every
// row and lists a hundred): a listed row is read whole from its text, which `in` keeps. Otherwise the
// rows are read whole and completed, as _read_staff and _prepare leave them.
Json read_staff_rows(const fs::path& path, StaffSearchInputs& in) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return Json::object();
  // Worked out once for all rows, with one entry per field in the order of in.fields.
  std::vector<int> form_of_field;
  for (const std::string& field : in.fields) {
    const auto it = std::find_if(in.forms.begin(), in.forms.end(), [&](const SourceForm& f) { return f.key == field; });
    form_of_field.push_back(it == in.forms.end() ? -1 : static_cast<int>(it - in.forms.begin()));
  }
  note_json_read(path);
  // Opened before the scan, so that is_at can tell afterwards whether the path was given another
  // file in between. If it was, the scanned text is parsed whole below and no row is read again
  // later.
  auto texts = std::make_shared<StaffRowTexts>(path);
  // The scan the staff report and plan of the same analysis share.
  JsonListFileView scanned = json_list_file_view(path, "staff", {fmk::staff::STAFF_CLUB_FIELD});
  const FileText& file = *scanned.file;
  const std::string& source = texts->source;
  std::optional<JsonListView>& view = scanned.view;
  // The rows are read again from the file held open, which must be the one scanned.
  if (view && view->listed && texts->is_at(path)) {
    // The views point into the constant list and into in.fields, which therefore must not change
    // while the rows are parsed.
    std::vector<std::string_view> keys(std::begin(kSearchMembers), std::end(kSearchMembers));
    keys.insert(keys.end(), in.fields.begin(), in.fields.end());
    const JsonKeyFilter member = [&](int depth, std::string_view k) {
      // Just the row's own member names are filtered; whatever lies deeper inside a kept member is
      // kept with it.
      return depth != 1 || std::find(keys.begin(), keys.end(), k) != keys.end();
    };
    // Both lists get their full size before the slices start, so each slice writes to its own
    // positions and nothing moves.
    Json::array_t records(view->items.size());
    in.rows.resize(records.size());
    // A row's value sources go as soon as its values are taken, so that the next row reuses their memory.
    parallel_slices(records.size(), 2048, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        Json& row = records[i] = parse_json_view(view->items[i], member, source);
        if (!row.is_object()) continue;
        // As the whole file is read: a number beyond any the save gives is named and left out.
        drop_damaged_numbers(source, row, staff_item(i));
        // The order matters: the values are copied out while their sources are still in the row,
        // and the sources go right after.
        take_field_values(row, in.forms, in.fields, form_of_field, in.rows[i]);
        for (std::string_view key : kValueSources) row.erase(std::string(key));
        for (const std::string& field : in.fields)  // a field named like a member the search reads stays
          if (std::find(std::begin(kSearchMembers), std::end(kSearchMembers), field) == std::end(kSearchMembers))
            row.erase(field);
        // The status alone, not complete_row: the values are already in the facts, and the
        // attributes are gone.
        complete_status(row);
      }
    });
    // The document's other members get the trimmed rows back as their staff list, in file order,
    // so that the shape check sees the whole document.
    Json doc = std::move(view->rest);
    doc["staff"] = Json(std::move(records));
    check_staff_shape(doc, path);
    // The scanned items are views into the file's text, so the distance from its start is the
    // offset in the file. An item that begins 120 bytes in and is 900 long gives the pair 120 and
    // 900.
    texts->spans.reserve(view->items.size());
    for (std::string_view item : view->items)
      texts->spans.emplace_back(static_cast<std::uint64_t>(item.data() - file.view().data()), item.size());
    // Handed over on this path alone. An empty row_texts tells whole_row that the rows in memory
    // are already whole.
    in.row_texts = std::move(texts);
    return doc;
  }
  JsonListFilter every;
  every.spare_members = 3;  // complete_row adds attributes, contract_status and availability
  Json doc = parse_json_list(file.view(), "staff", every, source);
  drop_damaged_numbers(source, doc);
  check_staff_shape(doc, path);
  Json* rows = doc.contains("staff") ? &doc["staff"] : nullptr;
  // Without a staff list in.rows stays empty, and a search over it lists nobody.
  if (!rows || !rows->is_array()) return doc;
  in.rows.resize(rows->size());
  parallel_slices(rows->size(), 2048, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Json& row = (*rows)[i];
      if (!row.is_object()) continue;
      // Fills the same facts as the trimmed path does, so the ranking need not know which way the
      // rows were read.
      take_field_values(row, in.forms, in.fields, form_of_field, in.rows[i]);
      complete_row(row, in.forms);
    }
  });
  return doc;
}

std::shared_ptr<const StaffSearchInputs> build_inputs(const InputFiles& files) {
  auto in = std::make_shared<StaffSearchInputs>();
  auto attribute_map = std::make_shared<Json>(_read(files.attribute_map, Json{{"mapping", Json::object()}}));
  const Json status_config = _read(files.field_status, Json{{"fields", Json::object()}});
  // Collects each mapped field once, in the order of the mapping. That order becomes the index of
  // field_values in the facts, and run_search and mapped_value look fields up by it.
  if (const Json* mapping = jfind(*attribute_map, "mapping"); mapping && mapping->is_object())
    for (const Json& f : *mapping)
      if (f.is_string() && std::find(in->fields.begin(), in->fields.end(), f.get<std::string>()) == in->fields.end())
        in->fields.push_back(f.get<std::string>());
  in->forms = parse_sources(*attribute_map);
  // Needs in->fields and in->forms, so it must come after both are filled.
  auto staff = std::make_shared<Json>(read_staff_rows(files.staff, *in));
  in->attribute_map = attribute_map;
  in->staff = staff;
  in->field_statuses = std::make_shared<const Json>(prepared_statuses(status_config, *attribute_map));
  in->save_context = std::make_shared<const Json>(_read(files.save_context, Json::object()));
  in->hierarchy = leagues::load_hierarchy(files.hierarchy);
  // Kept as text, so that an id matches whether a file writes it as a number or as a string.
  for (const Json& league : leagues::select_leagues(*in->hierarchy, "ALL_MEN"))
    if (const Json* id = jfind(league, "competition_id")) in->mens_competitions.insert(value_text(*id));
  // imported.csv may be absent; the club map then stays empty and no league is worked out from a
  // club's name.
  if (probe_regular_file(files.imported)) {
    const CompactTable t = read_csv_columns(files.imported, {"club", "league_id"}, CsvCells::TextAlways);
    const int club = t.column_index("club"), league = t.column_index("league_id");
    if (club >= 0 && league >= 0)
      for (size_t r = 0; r < t.size(); ++r) {
        const CellView c = t.at(r, static_cast<size_t>(club)), l = t.at(r, static_cast<size_t>(league));
        if (c.is_null() || l.is_null() || c.text().empty() || l.text().empty()) continue;
        // A set of leagues, because different clubs can share a folded name. One name found in
        // leagues 11 and 42 keeps both, and its rows then get no league instead of a guessed one.
        in->club_map[casefold(strip(c.text()))].insert(std::string(l.text()));
      }
  }

  // staff.json has the first word whenever it has the member at all; the save context answers just
  // when it lacks it.
  in->managed_club_uid = std::make_shared<const Json>(
      staff->contains("managed_club_uid") ? jget(*staff, "managed_club_uid") : jget(*in->save_context, "managed_club_uid"));
  const Json& managed = *in->managed_club_uid;

  static const auto kNone = std::make_shared<const Json>();
  // One shared record per competition a club name maps to alone, made before the rows are read in slices.
  std::unordered_map<std::string, std::shared_ptr<const Json>> competitions;
  for (const auto& [club, ids] : in->club_map)
    if (ids.size() == 1 && !competitions.count(*ids.begin()))
      competitions.emplace(*ids.begin(), std::make_shared<const Json>(*ids.begin()));
  const Json* rows = jfind(*staff, "staff");
  if (rows && rows->is_array()) {
    // Chars and not bools: a vector of bool packs neighbours into one byte, and two slices writing
    // at their common border would disturb each other.
    std::vector<char> compensation(rows->size(), 0);
    parallel_slices(rows->size(), 2048, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        // The facts below keep pointers into this row, so the staff document must not be altered
        // once they are taken.
        const Json& row = (*rows)[i];
        StaffRowFacts& f = in->rows[i];
        f.league_id = kNone;
        if (!row.is_object()) {
          // The row still takes up its position, so the facts keep the same indices as the rows
          // and their texts.
          f.outside = true;  // nothing to assess
          continue;
        }
        // The row's own league wins, then its competition, then the single league its club's name
        // leads to.
        const Json* comp = jfind(row, "league_id");
        if (!comp) comp = jfind(row, "competition_id");
        if (comp) {
          f.league_id = std::make_shared<const Json>(*comp);
        } else if (const std::string club = folded_club(row); !club.empty()) {
          const auto it = in->club_map.find(club);
          // at() cannot miss here: the loop above made a record for each league that a club name
          // maps to alone.
          if (it != in->club_map.end() && it->second.size() == 1) f.league_id = competitions.at(*it->second.begin());
        }
        // A row whose league stays unknown is not marked as outside, so it remains in the search;
        // just a known league beyond the men's hierarchy takes it out.
        if (!f.league_id->is_null()) {
          const bool mens = in->mens_competitions.count(value_text(*f.league_id)) > 0;
          f.hierarchy_status = mens ? "available" : "outside_men_senior_hierarchy";
          f.outside = !mens;
        }
        const Json* club_uid = jfind(row, "club_uid");
        f.has_club = club_uid != nullptr;
        // Without a known managed club nobody counts as its staff, rather than everyone who has no
        // club.
        f.managed = club_uid && !managed.is_null() && same_value(*club_uid, managed);
        f.job_title = jfind(row, "job_title");
        f.job_raw = job_raw(row);
        f.title = title_of(row);
        f.age = jfind(row, "age");
        f.wage = jfind(row, "wage");
        f.compensation = jfind(row, "compensation");
        // Each slice notes its own rows, and the flags are joined after the slices end, which
        // spares a lock.
        compensation[i] = f.compensation && f.compensation->is_number();
        f.contract_status = jfind(row, "contract_status");
        f.contract_end = jfind(row, "contract_end");
        f.availability = jfind(row, "availability");
        f.reputation = candidate_reputation(row);
        f.club_reputation = jfind(row, "club_reputation");
        const Json* hc = jfind(row, "has_contract");
        f.has_contract = hc && hc->is_boolean() && hc->get<bool>();
        const Json* uid = jfind(row, "uid");
        // The sort falls back on this text, so a row without a uid needs one too.
        f.uid = uid ? value_text(*uid) : "None";
      }
    });
    in->any_compensation = std::find(compensation.begin(), compensation.end(), 1) != compensation.end();
    in->euro_factor = knowledge::import_euro_factor();
    // The jobs and titles, each distinct one once: a search tests each once, not once per row.
    std::unordered_map<std::string, int> values, titles;
    // The size of the list is read before the item is added, which is just the index the item then
    // gets. The titles Coach, Scout, Coach get 0, 1 and 0. This runs after the slices, on one
    // thread, since it changes shared lists.
    const auto intern = [](auto& seen, auto& list, std::string key, const auto& item) {
      const auto [it, added] = seen.emplace(std::move(key), static_cast<int>(list.size()));
      if (added) list.push_back(item);
      return it->second;
    };
    for (StaffRowFacts& f : in->rows) {
      // Job titles and raw job codes share one list of values, and run_search tests each value
      // against both lists of non-staff jobs. A row without the value gets no id, which run_search
      // recognises by its being negative.
      if (f.job_title) f.job_title_id = intern(values, in->job_values, same_value_key(*f.job_title), *f.job_title);
      if (f.job_raw) f.job_raw_id = intern(values, in->job_values, same_value_key(*f.job_raw), *f.job_raw);
      f.title_id = intern(titles, in->titles, f.title, f.title);
    }
  }
  return in;
}

// ---- constraints ----

bool flag_on(const Json& options, const char* key) {
  const Json* v = jfind(options, key);
  return v && truthy(*v);
}

// The eligible decoded value of a label as the attribute constraints read it: from the completed
// row's attributes only, never from a member of the row itself.
const Json* mapped_value(const StaffRowFacts& f, const std::string& label, const StaffSearchInputs& in) {
  // Follows the label to its mapped field, checks that the field's status is eligible, and then
  // takes the value by the field's index. Each step that fails ends in null, which the constraints
  // count as not met.
  const Json* mapping = jfind(*in.attribute_map, "mapping");
  const Json* field = mapping ? jfind(*mapping, label) : nullptr;
  if (!field || !field->is_string()) return nullptr;
  if (!eligible_status(status_of(*in.field_statuses, field->get<std::string>()))) return nullptr;
  const auto k = static_cast<std::size_t>(std::find(in.fields.begin(), in.fields.end(), field->get<std::string>()) -
                                          in.fields.begin());
  // A field not found gives an index past the end, which the size test turns away. The second test
  // drops values that came from the row itself.
  if (k >= f.field_values.size() || std::count(f.row_member_fields.begin(), f.row_member_fields.end(), k)) return nullptr;
  const Json* v = &f.field_values[k];
  return v->is_number() ? v : nullptr;
}

std::vector<std::string> specialist_labels(const Json& role) {
  // Accepts one label or a list of them under either member name; entries that are not text are
  // skipped.
  const Json* s = jfind(role, "specialist");
  if (!s) s = jfind(role, "specialist_attributes");
  std::vector<std::string> out;
  if (!s) return out;
  if (s->is_string()) out.push_back(s->get<std::string>());
  else if (s->is_array())
    for (const Json& x : *s)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

// A numeric constraint's limit; a limit that is no number is a value error, not a silent pass.
const Json* limit_of(const Json& options, const char* key) {
  const Json* v = jfind(options, key);
  if (v && !v->is_number()) throw ValueError(std::string("Staff search constraint ") + key + " must be a number");
  return v;
}

// A number is taken as it is, while of the texts just same, 500 and 1000 are understood. The
// caller handles "any" before it gets here; anything else is an error, not an open window.
double window_of(const Json& w) {
  const std::string t = value_text(w);
  if (t == "same") return 0.0;
  if (w.is_number()) return number_of(w);
  if (t == "500" || t == "1000") return std::stod(t);
  throw ValueError("Staff search constraint reputation_window must be same, 500, 1000 or any");
}

// A constraint that is not set lets everyone pass, while one that is set turns away a person whose
// value is unknown: someone without an age fails both age_min and age_max.
bool passes_constraints(const StaffRowFacts& f, double fit, const std::string& realism_label,
                        const Json& options, const Json& role, const StaffSearchInputs& in) {
  auto limit = [&](const char* key) { return limit_of(options, key); };
  auto at_most = [](const Json* v, const Json* lim) { return v && v->is_number() && number_of(*v) <= number_of(*lim); };
  auto at_least = [](const Json* v, const Json* lim) { return v && v->is_number() && number_of(*v) >= number_of(*lim); };
  auto text_is = [](const Json* v, std::initializer_list<const char*> words) {
    if (!v || !v->is_string()) return false;
    for (const char* w : words)
      if (v->get_ref<const std::string&>() == w) return true;
    return false;
  };
  // The limits are euros, the save's money its base currency.
  const auto at_most_euros = [&](const Json* v, const Json* lim) {
    // With a factor of 1.2 a stored wage of 1000 meets a limit of 1200 but not one of 1199.
    // Without a factor the comparison is impossible and the answer is no.
    return v && v->is_number() && in.euro_factor && number_of(*v) * *in.euro_factor <= number_of(*lim);
  };
  if (const Json* l = limit("max_wage"); l && !at_most_euros(f.wage, l)) return false;
  // Without a compensation value anywhere in the save the constraint cannot tell anyone apart.
  if (const Json* l = limit("max_compensation"); l && in.any_compensation && !at_most_euros(f.compensation, l))
    return false;
  if (flag_on(options, "available_now") && !text_is(f.availability, {"unemployed", "available_now", "contract_ended"}))
    return false;
  if (flag_on(options, "unemployed_only") && !text_is(f.contract_status, {"unemployed"})) return false;
  if (const Json* l = limit("min_fit"); l && !(fit >= number_of(*l))) return false;
  if (const Json* l = limit("age_min"); l && !at_least(f.age, l)) return false;
  if (const Json* l = limit("age_max"); l && !at_most(f.age, l)) return false;
  // The limit is cut to whole months, so 6.9 counts as 6. A contract without an end date does not
  // pass.
  if (const Json* l = limit("contract_ending_within_months");
      l && !_contract_within(f.contract_end ? *f.contract_end : Json(nullptr), jget(*in.save_context, "game_date"),
                             static_cast<int64_t>(number_of(*l))))
    return false;
  if (const Json* w = jfind(options, "reputation_window"); w && value_text(*w) != "any") {
    // The window reaches both ways: with 500 and a club at 6000, reputations from 5500 to 6500
    // pass, both ends included. "same" gives 0 and asks for equality.
    const double window = window_of(*w);
    const Json* mine = number_or_null(f.reputation);
    const Json* ours = number_or_null(jfind(*in.save_context, "managed_club_reputation"));
    if (!mine || !ours || std::fabs(number_of(*mine) - number_of(*ours)) > window) return false;
  }
  if (const Json* l = limit("min_specialist_attribute")) {
    // One specialist attribute that reaches the limit is enough, so the best counts. A role
    // without specialist labels, or a person without a readable one, leaves nothing to compare and
    // fails.
    std::optional<double> best;
    for (const std::string& label : specialist_labels(role))
      if (const Json* v = mapped_value(f, label, in))
        best = std::max(best.value_or(number_of(*v)), number_of(*v));
    if (!best || *best < number_of(*l)) return false;
  }
  if (const Json* l = limit("min_common_coaching")) {
    // All three must reach the limit, unlike the specialist attributes above.
    for (const char* label : {"motivating", "determination", "level_of_discipline"}) {
      const Json* v = mapped_value(f, label, in);
      if (!v || number_of(*v) < number_of(*l)) return false;
    }
  }
  // run_search has already counted such a person as unrealistic before it asks here.
  if (flag_on(options, "realistic_only") && realism_label == "UNREALISTIC") return false;
  return true;
}

// Indexing creates a missing counter as null, which then starts at 1. A key not set up beforehand
// thus appears once something was counted under it.
void count(Json& counter, const std::string& key) {
  Json& c = counter[key];
  c = c.is_number() ? c.get<int64_t>() + 1 : 1;
}

// The reference leads into `roles`, so the caller must keep that document for as long as it uses
// the role.
const Json& role_or_throw(const Json& roles, const std::string& role_id) {
  const Json* role = jfind(roles, role_id);
  if (!role) throw ValueError("Unknown or unavailable staff role: " + role_id);
  return *role;
}

}  // namespace

// Hands f ranges of indices, end excluded, and may run several at once. f should write just to
// positions of its own range, in storage already at full size, as the callers here do.
void parallel_slices(std::size_t n, std::size_t min_slice, const std::function<void(std::size_t, std::size_t)>& f) {
  // At most four searches' worth of memory at once.
  realism::for_ranges_in_mode(n, min_slice, f, 4);
}

fs::path ROOT() { return paths::project_root(); }

Json _read(const fs::path& path, const Json& fallback) { return load_json_file_or(path, fallback); }

// Takes a map of roles or a list of them, either bare or under a roles member, and gives back a
// map by role id. List entries without a role_id are skipped, and of two with the same id the
// later one stays.
Json catalogue_of(const Json& document) {
  const Json* roles = document.is_object() && document.contains("roles") ? &document.at("roles") : &document;
  if (roles->is_object()) return *roles;
  Json out = Json::object();
  if (roles->is_array())
    for (const Json& item : *roles) {
      if (!item.is_object()) continue;
      const Json* id = jfind(item, "role_id");
      if (!id) continue;
      out[value_text(*id)] = item;
    }
  return out;
}

// Checks the whole catalogue, not just the role asked for, so one bad role stops a search for any
// other.
Json load_roles(const std::optional<fs::path>& catalogue) {
  const fs::path file = catalogue.value_or(installed("staff_role_models.json"));
  Json roles = catalogue_of(_read(file, Json::object()));
  for (auto it = roles.begin(); it != roles.end(); ++it) {
    const Json* weights = jfind(it.value(), "weights");
    bool valid = weights && weights->is_object() && !weights->empty();
    double sum = 0;
    if (valid)
      for (const Json& w : *weights) {
        if (!w.is_number()) valid = false;
        else sum += number_of(w);
      }
    if (!valid) throw ValueError(file.string() + ": Staff role " + it.key() + " has no valid configured weights");
    // Allows for rounding in the sum: three weights of 0.3333 give 0.9999, which is 0.0001 short
    // and refused. Written as a negation so that a sum that is no number fails too.
    if (!(std::fabs(sum - 1.0) <= 1e-6)) throw ValueError(file.string() + ": Staff role " + it.key() + " weights must sum to 1");
  }
  return roles;
}

// Completes the rows in place, for a document read with _read_staff. Does nothing when there is no
// staff list.
void _prepare(Json& staff_doc, const Json& attribute_map) {
  Json* rows = staff_doc.is_object() && staff_doc.contains("staff") ? &staff_doc["staff"] : nullptr;
  if (!rows || !rows->is_array()) return;
  const std::vector<SourceForm> forms = parse_sources(attribute_map);
  parallel_slices(rows->size(), 2048, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) complete_row((*rows)[i], forms);
  });
}

Json whole_row(const StaffSearchInputs& in, std::size_t row) {
  // Rows that were read whole were completed during the build, so a copy is enough.
  if (!in.row_texts) return jget(*in.staff, "staff")[row];
  // Keeps every member this time, then cleans and completes the row as the build did for the
  // whole-file path, so the record agrees with the facts the person was ranked by.
  Json whole = parse_json_view(in.row_texts->text(row), [](int, std::string_view) { return true; }, in.row_texts->source);
  drop_damaged_numbers(in.row_texts->source, whole, staff_item(row));
  complete_row(whole, in.forms);
  return whole;
}

Json prepared_statuses(const Json& field_status_config, const Json& attribute_map) {
  const Json* fields = jfind(field_status_config, "fields");
  // Takes the fields member, or the document itself when it has no such member; a fields member of
  // another kind counts as empty.
  Json merged = fields && fields->is_object() ? *fields
                : field_status_config.is_object() && !fields ? field_status_config
                                                             : Json::object();
  const Json decoded = field_statuses(attribute_map);
  // The statuses that follow from the attribute map replace configured ones of the same name.
  for (auto it = decoded.begin(); it != decoded.end(); ++it) merged[it.key()] = it.value();
  return Json{{"fields", std::move(merged)}};
}

namespace {

std::shared_ptr<const StaffSearchInputs> shared_inputs(const InputFiles& files, bool previous) {
  // Run once before the build and again through `unchanged`, so both must look at the same files
  // in the same order.
  const auto key_now = [&] {
    CacheKey key;
    for (const fs::path* p : {&files.staff, &files.imported, &files.save_context, &files.attribute_map,
                              &files.field_status, &files.hierarchy})
      key.emplace_back(p->string(), file_identity(*p));
    return key;
  };
  const CacheKey key = key_now();
  // The analysis staff.json belongs to: only its kept inputs may stand in while another caller builds.
  const std::optional<FileInRun> run = file_in_run(files.staff);
  const InputsVersion version{key, run ? run->folder_mtime_ns : -1};
  // The paths without their versions name the slot: a new version of the same files lands in the
  // same place, and another folder's files do not.
  std::string paths;
  for (const auto& [path, identity] : key) paths += path + '\n';
  // One set of inputs is kept (they are large): another folder's, or a new version, replaces the last.
  // Requests that arrive while an analysis rewrites staff.json share one build of the new version.
  static SharedBuilds<InputsVersion, StaffSearchInputs> builds(1, [](const std::string&) { return true; });
  const auto make = [&] {
    if (build_hook()) build_hook()();
    return build_inputs(files);
  };
  // A file replaced while the build was reading it makes this false, for the inputs could then mix
  // two versions.
  const auto unchanged = [&] { return key_now() == key; };
  // The kept inputs are those of the same files (the slot's key), only of other versions.
  return previous ? builds.get_or_previous(paths, version, make, unchanged,
                                           [&version](const InputsVersion& kept) { return kept.run == version.run; })
                  : builds.get(paths, version, make, unchanged);
}

}  // namespace

// Asks for the files' present version. The shared pointer keeps the inputs whole for a search that
// still uses them after a newer set has taken their place.
std::shared_ptr<const StaffSearchInputs> _shared_inputs(const fs::path& data_dir,
                                                        const std::optional<fs::path>& attribute_map,
                                                        const std::optional<fs::path>& field_status) {
  return shared_inputs(input_files(data_dir, attribute_map, field_status), false);
}

// For callers who would rather have slightly older inputs of the same analysis than wait. It works
// with the installed maps alone.
std::shared_ptr<const StaffSearchInputs> _shared_inputs_or_previous(const fs::path& data_dir) {
  return shared_inputs(input_files(data_dir, std::nullopt, std::nullopt), true);
}

void _set_inputs_build_hook(std::function<void()> hook) { build_hook() = std::move(hook); }

// Lays a second file over the installed one, section by section. With a base section of a = 1 and
// b = 2, a second file giving b = 3 leaves a = 1 and b = 3. The merge goes one level deep: an
// object inside a section is replaced whole.
Json load_staff_config(const std::optional<fs::path>& second) {
  Json base = _read(installed("kestry_staff.json"), Json::object());
  if (!base.is_object()) base = Json::object();
  if (!second) return base;
  const Json extra = _read(*second, Json::object());
  if (!extra.is_object()) return base;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // A section the base lacks is created as null here and so takes the other branch, which copies
    // it.
    Json& target = base[it.key()];
    if (target.is_object() && it.value().is_object()) {
      for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) target[inner.key()] = inner.value();
    } else {
      target = it.value();
    }
  }
  return base;
}

Json _realism(const Json& row, const Json& save_context, const Json& config) {
  return realism_record(row, save_context, realism_of_row(row, save_context, config));
}

// Tells whether the contract ends between the game date and that many months later, both days
// included. From 2026-01-15 with 6 months the window closes on 2026-07-15: an end on 2026-06-30
// passes, one on 2026-07-16 or before the game date does not. A date that cannot be read gives
// false.
bool _contract_within(const Json& contract_end, const Json& game_date, int64_t months) {
  auto date_of = [](const Json& v) -> std::optional<Date> {
    if (!v.is_string()) return std::nullopt;
    // Ten characters hold the year, month and day, so a time of day after them does no harm.
    return parse_iso_date(std::string_view(v.get_ref<const std::string&>()).substr(0, 10));
  };
  const auto end = date_of(contract_end), today = date_of(game_date);
  if (!end || !today) return false;
  // The clamp, 10,000 years either way, keeps a huge limit from overflowing the conversion to int.
  const Date window = today->add_months(static_cast<int>(std::clamp<int64_t>(months, -120000, 120000)));
  return *today <= *end && *end <= window;
}

// Judges by title alone. run_search applies the same rule just to people who have a club.
bool _senior_to(const Json& row, const std::string& role_id, const Json& config) {
  return senior_title(jfind(jget(config, "senior_jobs"), "jobs"), title_of(row), Json(role_id));
}

// Works out the fit plan anew on each call, where run_search makes one plan for all its rows.
Json _candidate(const Json& row, const Json& role, const Json& attribute_map, const Json& statuses,
                const Json& save_context, const Json& config, const Json* current) {
  return candidate_record(row, role, fit_plan(role, attribute_map, statuses), save_context, config, current);
}

Json run_search(const std::string& role_id, const fs::path& data_dir, const SearchPaths& paths,
                const Json* constraints, std::optional<std::size_t> stored_results) {
  const Json roles = load_roles(paths.catalogue);
  const Json& role = role_or_throw(roles, role_id);
  const Json config = load_staff_config(paths.config);
  const auto inputs = _shared_inputs(data_dir, paths.attribute_map, paths.field_status);
  // `inputs` must stay alive for the whole search, as this reference, the facts and the pointers
  // in them all lead into it.
  const StaffSearchInputs& in = *inputs;

  Json options = Json::object();
  // The configured defaults come first and the caller's constraints replace them one by one. A
  // null keeps the default, so a flag that is on by default is switched off with false, not with
  // null.
  if (const Json* d = jfind(config, "defaults"); d && d->is_object()) options = *d;
  if (constraints && constraints->is_object())
    for (auto it = constraints->begin(); it != constraints->end(); ++it)
      if (!it.value().is_null()) options[it.key()] = it.value();

  const std::vector<FitLabel> plan = fit_plan(role, *in.attribute_map, *in.field_statuses);
  std::vector<std::size_t> plan_field;  // the plan's labels as indices into in.fields
  // Looks each field up once here, so that the loop over all rows reads its values by index.
  for (const FitLabel& l : plan) {
    const auto it = l.field ? std::find(in.fields.begin(), in.fields.end(), *l.field) : in.fields.end();
    plan_field.push_back(static_cast<std::size_t>(it - in.fields.begin()));
  }
  const Json& weights = value_weights(role);
  const Json& non_staff = jget(config, "non_staff_jobs");
  const Json& titles = jget(non_staff, "titles");
  const Json& codes = jget(non_staff, "raw_codes");
  const Json* senior_jobs = jfind(jget(config, "senior_jobs"), "jobs");
  const Json role_json = role_id;
  const Json* managed_rep = jfind(*in.save_context, "managed_club_reputation");
  const Json* budget = remaining_budget(*in.save_context);
  // Static because the lambda below returns its address.
  static const Json kNull;

  // One answer per distinct job or title, indexed by the ids in the facts. The row loop then costs
  // one lookup where it would otherwise search a list.
  std::vector<char> listed_title, listed_code, senior;
  for (const Json& v : in.job_values) {
    listed_title.push_back(listed(&v, titles));
    listed_code.push_back(listed(&v, codes));
  }
  for (const std::string& t : in.titles) senior.push_back(senior_title(senior_jobs, t, role_json));
  const Json* role_jobs = jfind(jget(config, "role_jobs"), "roles");
  std::vector<char> other;
  for (std::size_t t = 0; t < in.titles.size(); ++t) {
    const Json title = in.titles[t];
    // A chairman is no football staff: counted and named as such, not as another job.
    other.push_back(!senior[t] && !listed(&title, titles) && other_job(role_jobs, in.titles[t], role_id));
  }

  // These four are reported even when they are zero; the other exclusions appear when they first
  // occur.
  Json excluded = Json{{"managed_club", 0}, {"unrealistic", 0}, {"constraints", 0}, {"insufficient_data", 0}};
  Json reasons = Json::object();
  // Just an index and the sort keys, since many rows are ranked and few may be listed.
  struct Ranked {
    std::size_t row;
    double fit;
    std::optional<double> value;
  };
  std::vector<Ranked> results;
  // The order of the tests decides what a person is counted under, as each leaves the loop at the
  // first that applies. Rows outside the men's hierarchy are skipped without a count, though
  // candidate_count includes them.
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const StaffRowFacts& f = in.rows[i];
    if (f.outside) continue;
    if (f.managed) {
      count(excluded, "managed_club");
      continue;
    }
    if ((f.job_title_id >= 0 && listed_title[static_cast<std::size_t>(f.job_title_id)]) ||
        (f.job_raw_id >= 0 && listed_code[static_cast<std::size_t>(f.job_raw_id)])) {
      count(excluded, "not_football_staff");
      continue;
    }
    // This rule and the next hold for people with a club. Someone without one is not held to the
    // last title and stays in.
    if (f.has_club && senior[static_cast<std::size_t>(f.title_id)]) {
      count(excluded, "senior_job");
      continue;
    }
    if (f.has_club && other[static_cast<std::size_t>(f.title_id)]) {
      count(excluded, "other_job");
      continue;
    }
    const FitOutcome fit = evaluate_fit(plan, [&](std::size_t k) { return &f.field_values[plan_field[k]]; });
    const RealismOutcome realism = realism_core(f.reputation, managed_rep, f.wage, f.has_contract, budget, config);
    const Json fit_json = fit.fit ? Json(*fit.fit) : Json(nullptr);
    const Json attainability = realism.label;
    // The answers are pointers, some to locals of this pass of the loop, so they must not be kept
    // after the call. Wage and compensation are given as stored, as candidate_record does for the
    // listed rows.
    const auto value = value_from(weights, [&](std::string_view name) -> const Json* {
      if (name == "fit") return &fit_json;
      if (name == "wage") return f.wage;
      if (name == "compensation") return f.compensation;
      if (name == "contract_status") return f.contract_status;
      if (name == "contract_end") return f.contract_end;
      if (name == "availability") return f.availability;
      if (name == "attainability") return &attainability;
      return &kNull;  // upgrade_fit_delta and role_scarcity: never numbers in a search
    });
    const std::string verdict = verdict_of(fit.fit, realism.label, value, config);
    // If neither the defaults nor the caller set this option, the first row to get this far ends
    // the search with an error.
    if (!options.contains("realistic_only")) throw KeyError("realistic_only");
    if (flag_on(options, "realistic_only") && realism.label == "UNREALISTIC") {
      count(excluded, "unrealistic");
      continue;
    }
    // Comes before the constraints, which need a fit to compare; past this point the fit is known
    // to exist.
    if (!fit.fit || verdict == "INSUFFICIENT_DATA") {
      count(excluded, "insufficient_data");
      // One person can add several reasons, so these counts may add up to more than
      // insufficient_data.
      if (fit.first_missing) count(reasons, missing_reason(*fit.first_missing));
      for (const std::string& r : realism.reasons) count(reasons, r);
      if (!fit.first_missing && realism.reasons.empty()) count(reasons, "staff fit unavailable");
      continue;
    }
    if (!passes_constraints(f, *fit.fit, realism.label, options, role, in)) {
      count(excluded, "constraints");
      continue;
    }
    results.push_back({i, *fit.fit, value});
  }
  // Best fit first, then best value, with a missing value taken as -1 and so behind any from 0 up.
  // The uid settles ties, which keeps the order the same from run to run; it is compared as text,
  // so "10" comes before "9".
  std::sort(results.begin(), results.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.fit != b.fit) return a.fit > b.fit;
    const double va = a.value.value_or(-1.0), vb = b.value.value_or(-1.0);
    if (va != vb) return va > vb;
    return in.rows[a.row].uid < in.rows[b.row].uid;
  });

  // Limits the records that are written out, not the ranking: result_count below still counts
  // everyone who passed.
  const std::size_t keep = std::min(results.size(), stored_results.value_or(results.size()));
  Json listed_results = Json::array();
  auto& records = listed_results.get_ref<Json::array_t&>();
  // Sized first so that each slice fills its own places and the ranking order is kept.
  records.resize(keep);
  parallel_slices(keep, 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const StaffRowFacts& f = in.rows[results[k].row];
      Json row = whole_row(in, results[k].row);
      // Puts in the league found during the build, which may come from the club's name, or null
      // when none was found.
      row["league_id"] = *f.league_id;
      row["league_hierarchy_status"] = f.hierarchy_status;
      // No present holder of the role is passed, so the value is scored without a comparison to
      // one.
      records[k] = candidate_record(std::move(row), role, plan, *in.save_context, config, nullptr);
    }
  });

  Json report = Json::object();
  report["module"] = MODULE;
  report["role_id"] = role_id;
  report["status"] = results.empty() ? "insufficient_data" : "ok";
  report["candidate_count"] = in.rows.size();
  report["result_count"] = results.size();
  report["excluded"] = std::move(excluded);
  // The jobs senior to this role, whose holders the list leaves out: the summaries name them.
  std::set<std::string> senior_titles;
  for (std::size_t t = 0; t < in.titles.size(); ++t)
    if (senior[t]) senior_titles.insert(in.titles[t]);
  report["senior_titles_left_out"] = Json(std::vector<std::string>(senior_titles.begin(), senior_titles.end()));
  // The jobs that do not lead to this role, likewise.
  std::set<std::string> other_titles;
  for (std::size_t t = 0; t < in.titles.size(); ++t)
    if (other[t]) other_titles.insert(in.titles[t]);
  report["other_titles_left_out"] = Json(std::vector<std::string>(other_titles.begin(), other_titles.end()));
  report["league_hierarchy_sha256"] = jget(*in.hierarchy, "built_from_save_sha256");
  report["insufficient_data_reasons"] = std::move(reasons);
  report["results"] = std::move(listed_results);
  report["note"] = results.empty() ? Json(NO_FIT_NOTE) : Json(nullptr);
  // passes_constraints skips this limit when the save has no compensation values, so the report
  // says that it had no effect.
  if (jfind(options, "max_compensation") && !in.any_compensation)
    report["constraints_not_applied"] = Json{{"max_compensation", "no compensation values in the save"}};
  return report;
}

// The id as text, from the first of the three members that is not null, or empty when there is
// none. It is what compare_candidates matches and what fit_deltas is keyed by.
std::string staff_identity(const Json& result) {
  // Staff rows of older exports carry `id` or `staff_uid` where newer ones carry `uid`.
  for (const char* key : {"uid", "id", "staff_uid"})
    if (const Json* v = jfind(result, key); v && !v->is_null()) return value_text(*v);
  return {};
}

Json compare_candidates(const std::string& role_id, const std::vector<std::string>& ids, const fs::path& data_dir,
                        const SearchPaths& paths) {
  if (ids.size() < 2) throw ValueError("Comparison requires at least two candidate IDs");
  // Asks for all results: with a limit on the stored ones, a wanted person further down the
  // ranking could not be found.
  const Json search = run_search(role_id, data_dir, paths);
  // A set, so that an id given twice does not make the status below expect two candidates.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  const Json& results = search.at("results");
  Json candidates = Json::array();
  // Goes through the results, so the candidates come out in ranking order and not in the order the
  // ids were given.
  for (const Json& r : results)
    if (wanted.count(staff_identity(r))) candidates.push_back(r);
  Json dimensions = Json::array();
  // The first result can speak for all, as each was scored under the same plan.
  if (!results.empty())
    if (const Json* c = jfind(results.front(), "attribute_contributions"); c && c->is_object())
      for (auto it = c->begin(); it != c->end(); ++it) dimensions.push_back(it.key());
  Json out = Json::object();
  out["role_id"] = role_id;
  // A wanted person whom the search excluded, for instance by a default constraint, is missing
  // here and turns the status to insufficient_data.
  out["status"] = candidates.size() == wanted.size() ? "ok" : "insufficient_data";
  out["dimensions"] = std::move(dimensions);
  out["candidates"] = std::move(candidates);
  return out;
}

Json upgrade_report(const std::string& role_id, const fs::path& data_dir, const SearchPaths& paths) {
  const Json roles = load_roles(paths.catalogue);
  const Json& role = role_or_throw(roles, role_id);
  // Reads staff.json itself, because score_fit needs completed rows and the shared inputs may hold
  // trimmed ones.
  Json staff_doc = _read_staff(data_dir / "staff.json");
  const Json attribute_map =
      _read(paths.attribute_map.value_or(installed("staff_attribute_map.json")), Json{{"mapping", Json::object()}});
  const Json status_config =
      _read(paths.field_status.value_or(installed("fm27_field_status.json")), Json{{"fields", Json::object()}});
  _prepare(staff_doc, attribute_map);
  const Json statuses = prepared_statuses(status_config, attribute_map);

  // A holder needs a known managed club and a job title: an unemployed person or a role without a
  // title must not match on two missing values.
  const Json& managed = jget(staff_doc, "managed_club_uid");
  const Json& title = jget(role, "display_name");
  const Json* holder = nullptr;
  if (!managed.is_null() && !title.is_null())
    for (const Json& row : jget(staff_doc, "staff")) {
      const Json* club = jfind(row, "club_uid");
      // The job title must equal the role's display name exactly, and the first such person in
      // file order is taken when there are several.
      if (club && same_value(*club, managed) && jget(row, "job_title") == title) {
        // Points into staff_doc, which therefore stays as it is until the holder has been copied
        // into the report.
        holder = &row;
        break;
      }
    }
  // Null when nobody holds the role or the holder's fit cannot be worked out; the deltas below are
  // then null as well.
  const Json current_fit = holder ? score_fit(*holder, role, attribute_map, statuses).at("fit") : Json(nullptr);
  Json search = run_search(role_id, data_dir, paths);
  Json deltas = Json::object();
  for (const Json& r : search.at("results")) {
    const Json& fit = jget(r, "fit");
    // Candidate minus holder: 14.5 against 12 gives 2.5, and a negative delta means a weaker fit
    // than the present holder's.
    deltas[staff_identity(r)] =
        fit.is_number() && current_fit.is_number() ? Json(number_of(fit) - number_of(current_fit)) : Json(nullptr);
  }
  Json out = Json::object();
  out["role_id"] = role_id;
  out["current_staff"] = holder ? *holder : Json(nullptr);
  out["current_fit"] = current_fit;
  // Moved out after the deltas have been read from it; nothing may use the search's results from
  // here on.
  out["candidate_results"] = std::move(search.at("results"));
  out["fit_deltas"] = std::move(deltas);
  out["department_effect"] =
      current_fit.is_null() ? "unavailable" : "role-level fit delta only; department effect is not decoded";
  return out;
}

}  // namespace fmk::recruitment::staff
