// The KESTRY staff search screen: staff family and role, how the role's fit is weighted, and the
// candidates the pipeline's staff search ranked for it. It runs no search itself.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/recruitment/staff/search.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui {

namespace {

// Limits the rows drawn, not the figures: the "ranked" count in the summary comes from the
// report's result_count and may be higher.
constexpr size_t kMaxRows = 50;


// A role id that can name a report file: letters, digits, "-", "_", "." and never "..".
bool safe_id(const std::string& id) {
  // The id becomes part of a file name below. Refusing slashes and ".." keeps the read inside the
  // data directory; an empty id is refused as well.
  if (id.empty() || id.find("..") != std::string::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// The table is searched with the code in capitals, but an unknown code is returned in the spelling
// it came in.
std::string family_label(const std::string& code) {
  return std::string(label_of(STAFF_FAMILY_LABELS, to_upper(code), code));
}

}  // namespace

// Tries the flat club_name first, then the name inside a club object, then a club stored as plain
// text. A club object without a name ends as "Free agent" too.
std::string _staff_club(const Json& c) {
  if (const std::string name = cell_field(c, "club_name"); !name.empty()) return name;
  const Json& club = jget(c, "club");
  if (club.is_object()) {
    if (const std::string name = cell_field(club, "name"); !name.empty()) return name;
  } else if (const std::string name = cell_text(club); !name.empty()) {
    return name;
  }
  return "Free agent";
}

// The flat label wins over the realism field, which may be an object with a label or plain text.
// The result is still a code: _staff_search looks it up in STAFF_REALISM_LABELS and shows it
// unchanged if it is not there.
std::string _staff_realism(const Json& c) {
  if (const std::string label = cell_field(c, "realism_label"); !label.empty()) return label;
  const Json& realism = jget(c, "realism");
  const std::string label = realism.is_object() ? cell_field(realism, "label") : cell_text(realism);
  return label.empty() ? "unavailable" : label;
}

// Only a stored number counts as a fit. A real 0 is shown as "0.0", so it stays distinct from the
// dash for a missing one.
std::string _staff_fit(const Json& c) {
  const Json& fit = jget(c, "fit");
  return fit.is_number() ? format_fixed(fit.get<double>(), 1) : "—";
}

// A missing job and the code "UNKNOWN" both give an empty text, which _staff_line leaves out. A
// code outside the label table is still shown, in sentence case.
std::string _staff_job(const Json& c) {
  std::string title = cell_field(c, "job_title");
  if (title.empty()) title = cell_field(jget(c, "job"), "label");
  if (title.empty() || title == "UNKNOWN") return "";
  if (const auto label = label_of(STAFF_JOB_LABELS, title); !label.empty()) return std::string(label);
  return sentence_case(title);
}

// Only filled parts are joined, so a person with just an age gets no stray separator. With neither
// part the line is empty and the table row drops it.
std::string _staff_line(const Json& c) {
  std::vector<std::string> parts;
  if (std::string job = _staff_job(c); !job.empty()) parts.push_back(job);
  if (std::string age = cell_field(c, "age"); !age.empty()) parts.push_back(age);
  return join(parts, " · ");
}

// Narrows down in steps: family, then a role in that family, then that role's stored report. Each
// step falls back to the first entry when the query names nothing known, so an old or mistyped
// link still opens a working page.
std::string _staff_search(const fs::path& data_dir, const QueryMap& query) {
  const Json models =
      recruitment::staff::_read(recruitment::staff::ROOT() / "config" / "staff_role_models.json", Json::object());
  // These are pointers into models, which therefore has to stay alive and unchanged until the page
  // is built. Roles without an id are dropped here, so role_id is never empty below.
  std::vector<const Json*> roles;
  if (const Json& list = jget(models, "roles"); list.is_array())
    for (const Json& r : list)
      if (r.is_object() && !cell_field(r, "role_id").empty()) roles.push_back(&r);

  std::string html = "<style>" + std::string(ROLE_SEARCH_CSS) + "</style>" + KESTRY_CSS +
                     "<div class=\"page-head\"><div><div class=\"eyebrow\" style=\"color:var(--kestry);font-weight:600\">"
                     "KESTRY</div><h1>Staff search</h1></div><div class=\"seg\" role=\"group\" aria-label=\"Search\">"
                     "<a class=\"ky\" href=\"/kestry#player-search\" aria-current=\"false\">PLAYERS</a>"
                     "<a class=\"ky\" href=\"/kestry/staff\" aria-current=\"true\">STAFF</a></div></div>";
  // Past this return there is at least one role, which is what makes families.front() valid.
  if (roles.empty()) return html + _empty("config/staff_role_models.json");

  // Keeps each family once, in the order of the model file; the first one is the default.
  std::vector<std::string> families;
  for (const Json* r : roles)
    if (const std::string f = cell_field(*r, "family"); std::find(families.begin(), families.end(), f) == families.end())
      families.push_back(f);
  // Family codes are matched ignoring case: links name them in capitals, the model file may not.
  std::string family = families.front();
  if (const auto asked = first_value(query, "family"))
    for (const auto& f : families)
      if (to_upper(f) == to_upper(*asked)) {
        // Takes the spelling of the model file rather than that of the query, because the roles
        // are picked below by an exact comparison.
        family = f;
        break;
      }
  std::vector<const Json*> family_roles;
  for (const Json* r : roles)
    if (cell_field(*r, "family") == family) family_roles.push_back(r);
  // The family was taken from one of the roles, so at least one role belongs to it and front() is
  // valid.
  const Json* role = family_roles.front();
  // Role ids are compared exactly, unlike families. A role of another family is not found and
  // leaves the first role selected.
  if (const auto asked = first_value(query, "role"))
    for (const Json* r : family_roles)
      if (cell_field(*r, "role_id") == *asked) role = r;
  const std::string role_id = cell_field(*role, "role_id");  // always the model file's id, never the query's text

  // Held until the end of the function, since the report used below may be a part of this
  // document. A missing file or status shows the same notice as insufficient data, and the page
  // carries on with whatever counts it has.
  const auto all = _read_json_shared(data_dir / "ky_staff_all.json");
  const std::string all_status = all ? cell_field(*all, "status") : "";
  if (all_status.empty() || all_status == "insufficient_data") {
    html += _dev_labels()
                ? "<div class=\"notice\"><b>DATA STATUS</b> Staff attribute names are verified from the game strings; "
                  "their positions in the save are not yet confirmed. Until they are, every Fit is INSUFFICIENT "
                  "DATA.</div>"
                : "<div class=\"notice\"><b>Not ready yet.</b> Staff search cannot rank anyone yet: the app does not "
                  "read staff attributes from FM27 saves yet (work in progress). The candidate counts below are "
                  "real.</div>";
  }
  html += "<div class=\"seg\" role=\"group\" aria-label=\"Staff family\">";
  // Family links carry no role, so changing the family starts at its first role.
  for (const auto& f : families)
    html += "<a class=\"ky\" href=\"" + _esc("/kestry/staff?" + url_encode({{"family", f}})) + "\" aria-current=\"" +
            (f == family ? "true" : "false") + "\">" + _esc(to_upper(family_label(f))) + "</a>";
  html += "</div><div class=\"rs-layout\"><div class=\"card\"><div class=\"eyebrow\">ROLE · " +
          _esc(to_upper(family_label(family))) + "</div>";
  for (const Json* r : family_roles) {
    std::string name = cell_field(*r, "display_name");
    if (name.empty()) name = cell_field(*r, "role_id");
    html += "<a class=\"rs-pos\" style=\"display:block;text-align:left;border-radius:8px;padding:10px 12px\" href=\"" +
            _esc("/kestry/staff?" + url_encode({{"family", family}, {"role", cell_field(*r, "role_id")}})) +
            "\" aria-current=\"" + (r == role ? "true" : "false") + "\">" + _esc(name) + "</a>";
  }
  html += "</div><div>";

  // The role's report.
  // Read in place from the shared documents.
  static const Json no_report = Json::object();
  const Json* found = &no_report;
  // Declared outside the condition because found may point into this document; it would be
  // released too early inside.
  std::shared_ptr<const Json> own;
  if (safe_id(role_id)) {
    // The role's own file comes first. If it is missing or not an object, the combined document is
    // searched, where "roles" may be an object keyed by id or a list of entries with a role_id.
    if (own = _read_json_shared(data_dir / ("ky_staff_" + role_id + ".json")); own && own->is_object()) {
      found = own.get();
    } else if (all && all->is_object()) {
      const Json& listed = jget(*all, "roles");
      if (listed.is_object() && jget(listed, role_id).is_object()) found = &jget(listed, role_id);
      if (listed.is_array())
        for (const Json& entry : listed)
          if (cell_field(entry, "role_id") == role_id) found = &entry;
    }
  }
  const Json& report = *found;
  std::string status = cell_field(report, "status");
  if (status.empty()) status = "unavailable";
  std::string shown_status = to_upper(status);
  // Turns a status such as "insufficient_data" into "INSUFFICIENT DATA".
  std::replace(shown_status.begin(), shown_status.end(), '_', ' ');
  const Json& excluded = jget(report, "excluded");
  // A missing candidate count is reported as unavailable, since 0 would claim that a search found
  // nobody. The ranked and managed-club counts do fall back to 0.
  const std::string read = jfind(report, "candidate_count") ? cell_field(report, "candidate_count") : "unavailable";
  std::string ranked = cell_field(report, "result_count");
  std::string managed = cell_field(excluded, "managed_club");
  html += "<div class=\"card ky\"><div class=\"eyebrow\">CANDIDATES <span class=\"state UNKNOWN\">" + _esc(shown_status) +
          "</span></div><p>" + _esc(read.empty() ? "unavailable" : read) + " candidates read · " +
          _esc(ranked.empty() ? "0" : ranked) + " ranked · " + _esc(managed.empty() ? "0" : managed) +
          " at the managed club";
  if (const auto senior = number_of(jget(excluded, "senior_job")); senior && *senior != 0) {
    // The jobs this role's list leaves out, as its stored report names them.
    std::vector<std::string> titles;
    if (const Json& t = jget(report, "senior_titles_left_out"); t.is_array())
      for (const Json& x : t) titles.push_back(value_text(x));
    html += " · " + _esc(cell_field(excluded, "senior_job")) + " left out because they hold a more senior job (" +
            _esc(titles.empty() ? std::string("a club manager does not become a coach") : join(titles, ", ")) + ")";
  }
  if (const auto other = number_of(jget(excluded, "other_job")); other && *other != 0) {
    std::vector<std::string> titles;
    if (const Json& t = jget(report, "other_titles_left_out"); t.is_array())
      for (const Json& x : t) titles.push_back(value_text(x));
    html += " · " + _esc(cell_field(excluded, "other_job")) + " left out because their job does not lead to this role" +
            (titles.empty() ? std::string() : " (" + _esc(join(titles, ", ")) + ")");
  }
  html += "</p>";
  const Json& results = jget(report, "results");
  if (results.is_array() && !results.empty()) {
    html += "<div class=\"table-wrap\"><table><thead><tr><th>Staff</th><th>Club</th><th>Fit</th><th>Chance to "
            "hire</th><th>Verdict</th></tr></thead><tbody>";
    // Rows keep the order of the stored results; nothing is sorted again here.
    for (size_t i = 0; i < results.size() && i < kMaxRows; ++i) {
      const Json& c = results[i];
      const std::string line = _staff_line(c);
      const std::string realism = _staff_realism(c);
      const std::string verdict = cell_field(c, "verdict");
      std::string full = cell_field(c, "full_name");
      if (full.empty()) full = cell_field(c, "name");
      html += "<tr><td><b>" + _esc(full) + "</b>" +
              (line.empty() ? "" : "<div class=\"small muted\">" + _esc(line) + "</div>") +
              // A list for hiring shows what each person earns.
              (number_of(jget(c, "wage")) ? "<div class=\"small muted\">" + _esc(readable::money(*number_of(jget(c, "wage")), "/wk")) + "</div>" : "") +
              "</td><td>" +
              _esc(_staff_club(c)) + "</td><td>" + _staff_fit(c) + "</td><td>" +
              _esc(std::string(label_of(STAFF_REALISM_LABELS, realism, realism))) + "</td><td>" +
              _esc(std::string(label_of(STAFF_VERDICT_LABELS, verdict, verdict))) + "</td></tr>";
    }
    html += "</tbody></table></div>";
  } else {
    const std::string note = cell_field(report, "note");
    html += "<div class=\"empty\">No ranked candidates: " + _esc(note.empty() ? "staff fit unavailable" : note) + "</div>";
  }
  if (const Json& reasons = jget(report, "insufficient_data_reasons"); reasons.is_object() && !reasons.empty()) {
    std::vector<std::pair<std::string, double>> rows;
    // The number serves only for sorting, and a count that is not numeric sorts as 0. The table
    // reads the count again from the report as text.
    for (const auto& [reason, count] : reasons.items()) rows.push_back({reason, number_of(count).value_or(0)});
    // Largest count first; the stable sort keeps the report's order among equal counts.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    html += "<details><summary>Why the candidates cannot be ranked</summary><table><thead><tr><th>Reason</th>"
            "<th>Candidates</th></tr></thead><tbody>";
    for (const auto& [reason, count] : rows)
      html += "<tr><td>" + _esc(reason) + "</td><td>" + _esc(cell_field(reasons, reason.c_str())) + "</td></tr>";
    html += "</tbody></table></details>";
  }
  html += "</div>";

  // How the fit is weighted.
  std::vector<std::pair<std::string, double>> weights;
  // Entries that are not numbers are left out, so the table lists only weights that can be
  // applied.
  if (const Json& w = jget(*role, "weights"); w.is_object())
    for (const auto& [key, value] : w.items())
      if (value.is_number()) weights.push_back({key, value.get<double>()});
  std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> core;
  if (const Json& c = jget(*role, "core"); c.is_array())
    for (const Json& k : c) core.push_back(cell_text(k));
  std::string display = cell_field(*role, "display_name");
  if (display.empty()) display = role_id;
  // The formula is text for the reader; nothing here computes a fit. By it an attribute of 1 adds
  // 0 and one of 20 adds its full weight: a weight of 0.2 with a value of 15 gives 0.2 × 14/19 ×
  // 100, about 14.7.
  html += "<div class=\"card ky\"><div class=\"eyebrow\">STAFF FIT · " + _esc(display) +
          "</div><p class=\"small muted\">Fit = sum of weight × (x-1)/19×100 · the weights below are the role's own. Cost, reputation "
          "and availability never enter Fit; they go into Value and Realism.</p><table><thead><tr><th>Attribute</th>"
          "<th>Weight</th></tr></thead><tbody>";
  for (const auto& [key, weight] : weights) {
    std::string label = sentence_case(key);
    // Sentence case leaves only the first letter of the abbreviation in capitals, so it is put
    // back.
    if (label.rfind("Gk ", 0) == 0) label.replace(0, 3, "GK ");
    // Core attributes are matched by their key, not by the label. Those outside the core are still
    // listed, but muted.
    const bool is_core = std::find(core.begin(), core.end(), key) != core.end();
    html += std::string("<tr") + (is_core ? "" : " class=\"muted\"") + "><td>" + _esc(label) + "</td><td>" +
            readable::percent(weight * 100) + "</td></tr>";
  }
  html += "</tbody></table></div></div></div>";
  return html;
}

}  // namespace fmk::ui
