/*
 * Answers one staff request and writes the result as JSON with a Markdown summary. `run_ky_staff`
 * loads the role models, settles the output paths, checks the role and then picks a search, a
 * comparison or an upgrade report. A search for the role "all" goes through `ky_staff_all`, which
 * searches the roles in parallel and writes a file pair for each before the combined report is
 * written. Both routes render their text with `staff_markdown`, which prints a section only if the
 * report carries its data.
 */
#include "fm_kestry/recruitment/staff/command.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/recruitment/staff/search.hpp"

namespace fmk::recruitment::staff {

namespace {

constexpr const char* kNoCatalogueNote = "Role model catalogue is unavailable; install the reviewed staff_role_models.json.";
// Used for the per-role files of the search over every role; the report `run_ky_staff` writes
// itself keeps the writer's default style.
constexpr JsonStyle kCompact{-1, ",", ":", false, false, true};

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The text of a placeholder: "unavailable" when absent, null or empty.
std::string shown(const Json* v) {
  if (!v || v->is_null()) return "unavailable";
  const std::string t = readable::value(*v);
  return t.empty() ? "unavailable" : t;
}

// A strength or weakness as "tactical knowledge 20".
std::string attribute_text(const Json* v) {
  // A value that is not an object, or is absent, is shown as it stands, so plain text works here
  // too.
  if (!v || !v->is_object()) return shown(v);
  return readable::key_words(value_text(jget(*v, "label"))) + " " + shown(jfind(*v, "value"));
}

// `run_ky_staff` gets here only when the catalogue is empty. There is no `results` key, so the
// Markdown ends after the note.
Json unknown_role_report(const std::string& role) {
  Json r = Json::object();
  r["module"] = MODULE;
  r["role_id"] = role;
  r["status"] = "insufficient_data";
  r["candidate_count"] = 0;
  r["result_count"] = 0;
  r["excluded"] = Json::object();
  r["insufficient_data_reasons"] = Json::object();
  r["note"] = kNoCatalogueNote;
  return r;
}

// `staff_markdown` already ends its text with one newline; stripping again first keeps it at one
// for any text passed in.
void write_markdown(const fs::path& path, const std::string& text) { atomic_write(path, rstrip(text) + "\n"); }

// `role` may also be a stem that includes the action, as in ky_staff_compare_scout.json.
fs::path default_output(const fs::path& data_dir, const std::string& role, const char* ext) {
  return data_dir / ("ky_staff_" + role + ext);
}

void require_safe(const std::string& role) {
  if (!safe_role_name(role))
    throw ValueError("Staff role " + py_repr(role) +
                     " cannot name an output file; use letters, digits, '-', '_' or '.'");
}

}  // namespace

// The allowed characters leave out path separators, so the name cannot point into another folder.
// Two dots in a row are refused even inside a name: "a.b" passes and "a..b" does not. The explicit
// ranges keep the answer independent of the locale.
bool safe_role_name(const std::string& role) {
  if (role.empty() || role.find("..") != std::string::npos) return false;
  return std::all_of(role.begin(), role.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::vector<std::string> per_role_files() {
  const Json roles = catalogue_of(_read(ROOT() / "config" / "staff_role_models.json", Json::object()));
  std::vector<std::string> files;
  for (auto it = roles.begin(); it != roles.end(); ++it)
    if (safe_role_name(it.key()))
      for (const char* ext : {".json", ".md"}) files.push_back("ky_staff_" + it.key() + ext);
  return files;
}

Json ky_staff_all(const Json& roles, const fs::path& data_dir) {
  std::vector<std::string> ids;
  for (auto it = roles.begin(); it != roles.end(); ++it) ids.push_back(it.key());
  // Sorting fixes the order of the files and summaries, and with it which failure is reported when
  // several roles fail.
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) require_safe(id);  // before anything is written
  // The roles are searched side by side over inputs built once; their files are then written in order,
  // and the first role that failed stops the writing there.
  if (!ids.empty()) _shared_inputs(data_dir);
  // Both vectors get their full size up front and each task writes only the slots of its own
  // indexes, so the slices need no lock. Growing them during the search would break that.
  std::vector<Json> reports(ids.size());
  std::vector<std::exception_ptr> errors(ids.size());
  parallel_slices(ids.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) try {
        reports[i] = run_search(ids[i], data_dir, {}, nullptr, STORED_STAFF_RESULTS);
      } catch (...) {
        // Keeping the exception lets the remaining roles finish and keeps it from escaping into
        // the parallel runner.
        errors[i] = std::current_exception();
      }
  });
  Json summaries = Json::array();
  bool any = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // If b fails among a, b and c, the files of a stay on disk, those of c are not written
    // although its search ran, and no combined report is returned.
    if (errors[i]) std::rethrow_exception(errors[i]);
    const std::string& id = ids[i];
    Json& report = reports[i];
    // Counts the candidates in the stored list, which is separate from the `result_count` the
    // search reports. `at` throws if a report has no `results`.
    report["results_stored"] = report.at("results").size();
    write_json_file(default_output(data_dir, id, ".json"), report, kCompact);
    // The summary lists the candidates the role's file holds, as every staff summary does.
    write_markdown(default_output(data_dir, id, ".md"), staff_markdown(report, id));
    any = any || jint_or(report, "result_count", 0) != 0;
    Json summary = Json::object();
    // The candidate lists stay in the role files; the combined report carries just the other
    // fields of each role.
    for (auto it = report.begin(); it != report.end(); ++it)
      if (it.key() != "results" && it.key() != "results_stored") summary[it.key()] = it.value();
    summary["results_stored"] = report["results_stored"];
    summaries.push_back(std::move(summary));
  }
  Json out = Json::object();
  out["module"] = MODULE;
  // One role with results is enough for "ok".
  out["status"] = any ? "ok" : "insufficient_data";
  out["role_count"] = ids.size();
  out["roles"] = std::move(summaries);
  // A null note fails the `truthy` test in `staff_markdown`, so nothing is printed for it.
  out["note"] = ids.empty() ? Json("No role models are available.") : Json(nullptr);
  return out;
}

// Works from whichever keys a report has: a combined report brings `roles`, a single search brings
// a candidate list. `role` names the heading and stands in for entries without a role of their
// own.
std::string staff_markdown(const Json& report, const std::string& role) {
  std::string md = "# KESTRY Staff\n\nRole: " + readable::code_words(role) + "\nStatus: " + shown(jfind(report, "status")) + "\n\n";
  if (const Json* note = jfind(report, "note"); note && truthy(*note)) md += readable::value(*note) + "\n";
  if (const Json* skipped = jfind(report, "constraints_not_applied"); skipped && skipped->is_object()) {
    std::vector<std::string> parts;
    for (auto it = skipped->begin(); it != skipped->end(); ++it) parts.push_back(it.key() + " (" + readable::value(it.value()) + ")");
    if (!parts.empty()) md += "Not applied: " + join(parts, "; ") + ".\n";
  }
  // The count comes from `excluded` and the titles from their own list, so a missing count reads
  // "unavailable" beside the titles.
  if (const Json* titles = jfind(report, "senior_titles_left_out"); titles && titles->is_array() && !titles->empty())
    md += "Left out: " + shown(jfind(jget(report, "excluded"), "senior_job")) + " staff who hold a more senior job (" +
          readable::value(*titles) + ").\n";
  if (const Json* titles = jfind(report, "other_titles_left_out"); titles && titles->is_array() && !titles->empty())
    md += "Left out: " + shown(jfind(jget(report, "excluded"), "other_job")) +
          " staff whose job does not lead to this role (" + readable::value(*titles) + ").\n";
  if (const Json* roles = jfind(report, "roles"); roles && roles->is_array() && !roles->empty()) {
    const auto with_results = std::count_if(roles->begin(), roles->end(),
                                            [](const Json& r) { return jint_or(r, "result_count", 0) != 0; });
    md += "Role count: " + shown(jfind(report, "role_count")) + "\n";
    md += "Roles with results: " + std::to_string(with_results) + "\n";
  }
  const Json* entries = nullptr;
  for (const char* key : {"results", "candidates", "candidate_results"})
    if ((entries = jfind(report, key))) break;
  if (entries && entries->is_array())
    for (const Json& e : *entries) {
      std::string name = "Unnamed staff member";
      // The first usable value wins, so the uid serves as the name only when both name fields are
      // missing or empty.
      for (const char* key : {"full_name", "name", "uid"})
        if (const Json* v = jfind(e, key); v && truthy(*v)) {
          name = readable::value(*v);
          break;
        }
      // Two people of one name are told apart by their job and age (their club is on the next line).
      std::vector<std::string> who;
      // The first letter tells the two keys apart, giving "(Scout, age 45)". Another key starting
      // with "a" would get the "age " prefix as well.
      for (const char* key : {"job_title", "age"})
        if (const Json* v = jfind(e, key); v && truthy(*v)) who.push_back((key[0] == 'a' ? "age " : "") + readable::value(*v));
      if (!who.empty()) name += " (" + join(who, ", ") + ")";
      const Json* role_id = jfind(e, "role_id");
      const Json* realism = jfind(e, "realism");
      const std::string why = shown(jfind(e, "ranking_reason"));
      md += "\n## " + name + "\n\n";
      md += "Role: " + readable::code_words(role_id && !value_text(*role_id).empty() ? value_text(*role_id) : role) +
            " | Fit: " + shown(jfind(e, "fit")) + " | Value: " + shown(jfind(e, "value")) +
            " | Realism: " + readable::code_words(shown(realism ? jfind(*realism, "label") : nullptr)) +
            " | Verdict: " + readable::code_words(shown(jfind(e, "verdict"))) + "\n";
      const Json* wage = jfind(e, "wage");
      // A wage that is not a number is shown as unavailable, not formatted as money.
      md += "Current club/status: " + shown(jfind(e, "club_name")) + " / " + readable::code_words(shown(jfind(e, "availability"))) +
            " | Wage: " + (wage && wage->is_number() ? readable::money(wage->get<double>(), "/wk") : "unavailable") + "\n";
      md += "Main strength: " + attribute_text(jfind(e, "main_strength")) + "; main weakness: " +
            attribute_text(jfind(e, "main_weakness")) + "\n";
      // `shown` returned its placeholder for a missing reason, and that text is compared here to
      // give a more fitting phrase.
      md += "Why this rank: " + (why == "unavailable" ? std::string("insufficient evidence") : why) + "\n";
    }
  return rstrip(md) + "\n";
}

// Role and path checks come before any search, so a refused call writes nothing. The returned
// paths are the ones actually written, whether given or derived.
KyStaffWritten run_ky_staff(const KyStaffCall& call) {
  const std::string& action = call.action;
  const std::string& role = call.role;
  const Json roles = load_roles();

  const bool all = action == "search" && role == "all";
  // When both paths are given, the role does not become part of a file name here, so its spelling
  // is not checked.
  if (!call.output || !call.markdown) require_safe(role);
  // Only the pipeline's search over every role owns ky_staff_{role}: any other call writes under its
  // own action's name, so the dashboard's stored lists are never replaced by a one-off answer.
  const std::string stem = all ? role : action + "_" + role;
  const fs::path output = call.output.value_or(default_output(call.data_dir, stem, ".json"));
  const fs::path markdown = call.markdown.value_or(default_output(call.data_dir, stem, ".md"));

  const bool known = roles.contains(role);
  // A role missing from a filled catalogue is an error; with an empty catalogue the call goes on
  // and reports insufficient data instead.
  if (!all && !known && !roles.empty()) throw ValueError("Unknown or unavailable staff role: " + role);

  Json report;
  if (all) {
    report = ky_staff_all(roles, call.data_dir);
  } else if (!known) {
    report = unknown_role_report(role);
  } else if (action == "search") {
    // The constraints reach this search alone; the search over every role, the comparison and the
    // upgrade report run without them.
    report = run_search(role, call.data_dir, {}, &call.constraints);
  } else if (action == "compare") {
    report = compare_candidates(role, call.uids, call.data_dir);
  } else {
    // Any action other than "search" and "compare" ends here, so the caller has to settle the
    // action name beforehand.
    report = upgrade_report(role, call.data_dir);
  }

  // For "all", the role files are already on disk at this point, so a failure here leaves them
  // without a new combined report.
  write_json_file(output, report);
  write_markdown(markdown, staff_markdown(report, role));
  return {output, markdown};
}

}  // namespace fmk::recruitment::staff
