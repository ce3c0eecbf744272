// The staff training planner: structure from the duty tags, quota gaps, and a two-pass assignment of
// coaches to training areas gated on evidenced coaching attributes.
#include "fm_kestry/squad/staff_planner.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/assignment.hpp"

namespace fmk::squad {

namespace {

using staff::TrainingArea;

// The planner's keys of the training-area file, read afresh at every use.
struct PlannerSettings {
  // An attribute counts only when its recorded status is one of these texts, compared exactly. Any
  // other status leaves the attribute missing.
  std::vector<std::string> input_statuses;
  // Bounds for the rounded stars in points_for. If star_max is below star_min, star_min wins.
  double star_min = 0, star_max = 0;
  // Inclusive bounds on the number of tagged staff per area. They are tested in this order, and a
  // count that fits neither band is reported as shared.
  double uncovered_max = 0, single_min = 0, single_max = 0;
  double stretched_min_area_count = 0;
  // Kept as Json so the basis text can print the configured value. Parsing guarantees it is a
  // positive number, because quota efficiency divides by it.
  Json primary_area_count;
  // Tested in the second assignment pass only, against the number of areas a coach won in the
  // first.
  double max_areas_per_coach = 0;
  // Stars taken off an area filled in the second pass, both when pairs are weighed and when the
  // result is reported, never going below 0.
  double extra_area_star_penalty = 0;
  Json evidence_class, fm27_caveat;
  Json evidence_areas = Json::array();  // every area of the file: id, label, source, source_rank
};
using staff::UNAVAILABLE_REASON;

// Never returns, so callers can use a value straight after their check without an else branch.
[[noreturn]] void bad(const std::filesystem::path& file, const std::string& what) {
  throw ValueError(file.string() + ": " + what);
}

// Returns a reference, so the document must outlive the result. Only the key's presence is checked
// here; the type is left to the caller.
const Json& need(const Json& doc, std::string_view key, const std::filesystem::path& file) {
  if (!doc.is_object() || !doc.contains(key)) bad(file, "missing required key " + std::string(key));
  return staff::_value(doc.at(std::string(key)));
}

// Integers and fractions both pass, but a number written as text is refused rather than converted.
double need_number(const Json& doc, std::string_view key, const std::filesystem::path& file) {
  const Json& v = need(doc, key, file);
  if (!v.is_number()) bad(file, std::string(key) + " must be a number");
  return v.get<double>();
}

// Null becomes the empty text, which callers then treat as nothing recorded. Other values that are
// not text go through value_text.
std::string text_or_empty(const Json& v) {
  if (v.is_null()) return {};
  return v.is_string() ? v.get<std::string>() : value_text(v);
}

// Planner areas: the file's areas without a separate quota, in file order.
std::vector<TrainingArea> plan_areas() {
  std::vector<TrainingArea> out;
  // File order matters beyond display: build_staff_plan indexes its evaluations, choices and
  // passes by position in this list.
  for (TrainingArea& a : staff::_areas())
    if (!a.separate_quota) out.push_back(std::move(a));
  return out;
}

std::optional<double> number(const Json& v) { return v.is_null() ? std::nullopt : core::numeric(v); }

// The entry's status: the entry itself when a text, its `status` when a record.
std::optional<std::string> status_entry(const Json& holder, std::string_view key) {
  // No entry, or a record without a status, gives none, which lets the caller try its next source.
  // A status that is present but empty still counts as found and ends that search.
  const Json* e = jfind(holder, key);
  if (!e) return std::nullopt;
  if (e->is_object()) {
    const Json* s = jfind(*e, "status");
    if (!s) return std::nullopt;
    return text_or_empty(*s);
  }
  return text_or_empty(*e);
}

// A key of `obj` equal to `name` ignoring case.
const std::string* key_ci(const Json& obj, const std::string& folded) {
  // `folded` must already be case-folded, as only the object's keys are folded here. The result
  // points into `obj` and is valid only while that object is alive and unchanged; with several
  // matching keys the first in iteration order is taken.
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (casefold(it.key()) == folded) return &it.key();
  return nullptr;
}

// The gated read of one named attribute of a planned row.
std::optional<double> gated_attribute(const Json& row, const std::string& name, const PlannerSettings& s) {
  // The realism gate comes first, so a name it refuses is not looked up at all, whatever status
  // the row gives it.
  if (!realism::allowed(name)) return std::nullopt;
  const std::string folded = casefold(name);
  const Json& attributes = jget(row, "attributes");
  const std::string* key = key_ci(attributes, folded);
  // Remembers which object held the key, since the value must later be read from that same object.
  // The nested attributes win over a field of the same name on the row itself.
  const bool in_attributes = key != nullptr;
  if (!key) key = key_ci(row, folded);
  if (!key) return std::nullopt;
  // The status is looked up under the key as the row spells it, not under the requested name. The
  // first of the three sources that holds a status decides: if that one is not accepted, a later
  // source cannot rescue the attribute.
  std::optional<std::string> status = status_entry(jget(row, "field_status"), *key);
  if (!status) status = status_entry(jget(row, "attribute_status"), *key);
  if (!status) status = status_entry(jget(row, "attributes_status"), *key);
  // A value without any status is treated like one with a refused status, so an unlabelled number
  // is not scored.
  if (!status || std::find(s.input_statuses.begin(), s.input_statuses.end(), *status) == s.input_statuses.end())
    return std::nullopt;
  return number(in_attributes ? attributes.at(*key) : row.at(*key));
}

bool is_set_piece_duty(const std::string& d) { return d == "set-piece coach" || d == "set_piece_coach"; }

bool matches(const std::vector<std::string>& duties, const TrainingArea& a) {
  return staff::duties_match_area(duties, a.id, a.label);
}

Json explanation(const char* what, const std::string& why, Json evidence, const char* level, const char* reason,
                 const char* risk, const char* next_step) {
  Json e = Json::object();
  e["what"] = what;
  e["why"] = why;
  e["evidence"] = std::move(evidence);
  e["confidence"] = Json{{"level", level}, {"reason", reason}};
  e["risk"] = risk;
  e["next_step"] = next_step;
  return e;
}

// Checks all the planner's keys up front and throws at the first problem, so the planning code can
// use the numbers without testing them again.
PlannerSettings parse_planner_settings(const Json& doc, const std::filesystem::path& file) {
  PlannerSettings s;
  const Json& statuses = need(doc, "input_statuses", file);
  if (!statuses.is_array()) bad(file, "input_statuses must be a list");
  for (const Json& v : statuses) s.input_statuses.push_back(text_or_empty(v));
  s.star_min = need_number(doc, "star_min", file);
  s.star_max = need_number(doc, "star_max", file);
  // The bounds are read from inside this record, so an error about one of them names the inner key
  // alone, such as "missing required key single_min".
  const Json& bands = need(doc, "coverage_bands", file);
  if (!bands.is_object()) bad(file, "coverage_bands must be a record");
  s.uncovered_max = need_number(bands, "uncovered_max", file);
  s.single_min = need_number(bands, "single_min", file);
  s.single_max = need_number(bands, "single_max", file);
  s.stretched_min_area_count = need_number(doc, "stretched_min_area_count", file);
  s.primary_area_count = need(doc, "primary_area_count", file);
  // Written as a negated comparison so that a NaN is refused along with zero and negative numbers.
  if (!s.primary_area_count.is_number() || !(s.primary_area_count.get<double>() > 0))
    bad(file, "primary_area_count must be a positive number");
  s.max_areas_per_coach = need_number(doc, "max_areas_per_coach", file);
  s.extra_area_star_penalty = need_number(doc, "extra_area_star_penalty", file);
  s.evidence_class = need(doc, "evidence_class", file);
  s.fm27_caveat = need(doc, "fm27_caveat", file);
  const Json& areas = need(doc, "areas", file);
  if (!areas.is_array()) bad(file, "areas must be a list");
  for (const Json& a : areas) {
    const Json* label = a.is_object() ? jfind(a, "label") : nullptr;
    if (!label || !label->is_object() || !label->contains("source") || !label->contains("source_rank"))
      bad(file, "every area label must be a record with value, source and source_rank");
    s.evidence_areas.push_back(Json{{"id", jget(a, "id")},
                                    {"label", jget(*label, "value")},
                                    {"source", label->at("source")},
                                    {"source_rank", label->at("source_rank")}});
  }
  return s;
}

// Reads and parses the file on each call. build_staff_plan therefore loads once and hands the
// settings on, which keeps a whole plan on one state of the file.
PlannerSettings load_planner_settings() {
  const std::filesystem::path file = staff::PROJECT_ROOT() / "config" / staff::TRAINING_AREAS_FILE;
  return parse_planner_settings(load_json_file(file), file);
}

}  // namespace

Json load_training_config_evidence() {
  // Goes through the full parser, so a broken planner key makes this call throw even though only
  // the evidence fields are returned.
  const PlannerSettings s = load_planner_settings();
  return Json{{"evidence_class", s.evidence_class}, {"fm27_caveat", s.fm27_caveat}, {"areas", s.evidence_areas}};
}

// The job title is used whenever it is not null, even when it is empty; job_tags are read only
// without one. List items are trimmed and case-folded and blank ones dropped, so ["Coach ", ""]
// gives just "coach". A single text is split by staff::split_duties.
std::vector<std::string> row_duties(const Json& row) {
  const Json& title = jget(row, "job_title");
  const Json& source = title.is_null() ? jget(row, "job_tags") : title;
  std::vector<std::string> out;
  if (source.is_array()) {
    for (const Json& item : source) {
      std::string d = casefold(strip(text_or_empty(item)));
      if (!d.empty()) out.push_back(std::move(d));
    }
  } else if (!source.is_null()) {
    out = staff::split_duties(text_or_empty(source));
  }
  return out;
}

// Starts from a copy of the whole record, because gated_attribute later needs its attributes and
// status fields, then overwrites identity, wage and job title. Something that is not a record
// starts as an empty one.
Json planned_row(const Json& record, const staff::TagMap* tags) {
  Json row = record.is_object() ? record : Json::object();
  const Json id = staff::staff_id_of(record);
  row["staff_id"] = id;
  row["name"] = staff::staff_name_of(record);
  // A top-level wage key wins as soon as it exists, even with a null value; the contract is
  // consulted only when the key is absent.
  Json wage;
  if (record.is_object() && record.contains("wage")) wage = record.at("wage");
  else if (const Json* c = jfind(record, "contract"); c && c->is_object()) wage = jget(*c, "wage");
  // Stored in the save's base currency; shown in euros, as player wages are.
  const std::optional<double> factor = knowledge::import_euro_factor();
  // Without a numeric wage or a euro factor the wage becomes null instead of an unconverted
  // amount. With a factor of 1.5, a stored 1000 becomes 1500.
  row["wage"] = wage.is_number() && factor ? Json(wage.get<double>() * *factor) : Json();

  // Status of the exported title: the record's own status fields are tried first, then the entries
  // for job_title and job in field_status.
  std::optional<std::string> export_status;
  for (const char* k : {"job_title_status", "job_status"})
    if (const Json* v = jfind(record, k)) {
      export_status = text_or_empty(*v);
      break;
    }
  if (!export_status) {
    const Json& fs = jget(record, "field_status");
    export_status = status_entry(fs, "job_title");
    if (!export_status) export_status = status_entry(fs, "job");
  }
  Json exported;
  // Only these three statuses let the exported title through. With any other, or with none,
  // `exported` stays null and the row can get a title only from a user tag.
  if (export_status && (*export_status == "verified" || *export_status == "user_mapped" ||
                        *export_status == "save_consistent")) {
    for (const char* k : {"job_title", "job_name", "job"})
      if (const Json* v = jfind(record, k)) {
        exported = *v;
        break;
      }
  }
  // Tags are matched on the id as text, so an id stored as a number can still meet its tag.
  const std::string id_text = text_or_empty(id);
  const std::string* tag = nullptr;
  if (tags)
    for (const auto& [tid, t] : *tags)
      if (tid == id_text) tag = &t;
  // A user's tag overrides the exported title, whatever status the export had.
  if (tag) {
    row["job_title"] = *tag;
    row["job_title_status"] = "user_mapped";
  } else if (!exported.is_null()) {
    row["job_title"] = exported;
    row["job_title_status"] = *export_status;
  } else {
    // Clears the title copied with the record when its status was not accepted. The null also
    // makes row_duties fall back to job_tags.
    row["job_title"] = nullptr;
    row["job_title_status"] = "unavailable";
  }
  return row;
}

namespace {

// One attribute that fails its gate makes the whole area not evaluable; there is no partial score.
// Reading goes on after the first failure so that missing_fields lists every attribute that
// failed.
Json points_for(const Json& row, const TrainingArea& area, const PlannerSettings& s) {
  std::vector<std::string> missing;
  auto read = [&](const std::string& name) {
    std::optional<double> v = gated_attribute(row, name, s);
    if (!v) missing.push_back(name);
    // The zero is only a placeholder: once a name is in `missing`, the function returns before any
    // points are computed.
    return v.value_or(0.0);
  };
  const double primary = read(area.primary);
  // An area without a secondary attribute is not held to be missing one; that term simply adds
  // nothing.
  const double secondary = area.secondary ? read(*area.secondary) : 0.0;
  double mental = 0.0;
  for (const std::string& m : area.mental) mental += read(m);
  Json out = Json::object();
  if (!missing.empty()) {
    out["status"] = "not_evaluable";
    out["points"] = nullptr;
    out["stars"] = nullptr;
    out["reason"] = UNAVAILABLE_REASON;
    out["missing_fields"] = missing;
    return out;
  }
  const double max_points = area.max_points, per_star = area.points_per_star;
  double points = primary * area.weight_primary + (area.secondary ? secondary * area.weight_secondary : 0.0) +
                  mental * area.weight_mental_each;
  // The inner max keeps the upper bound at or above the lower one, which std::clamp requires.
  points = std::clamp(points, 0.0, std::max(0.0, max_points));
  // Rounds to the nearest half star, with ties going up. With 30 points per star, 130 points are
  // 4.33 stars: doubled and with 0.5 added that is 9.17, floored to 9 and halved to 4.5.
  double stars = std::floor(points / per_star * 2.0 + 0.5) / 2.0;
  stars = std::clamp(stars, s.star_min, std::max(s.star_min, s.star_max));
  out["status"] = "evaluated";
  out["points"] = points;
  out["stars"] = stars;
  out["reason"] = "Named fields passed status and realism gates.";
  out["missing_fields"] = Json::array();
  return out;
}

}  // namespace

// Loads the settings file on each call. Code that scores many pairs should load once and use
// points_for, as build_staff_plan does.
Json coach_area_points(const Json& row, const TrainingArea& area) {
  return points_for(row, area, load_planner_settings());
}

// Works in stages: pick and normalise the club's rows, describe the structure from duty tags,
// score coaches against areas, assign them in two passes, then count quota gaps. Structure and
// gaps rest on tags alone, so they are filled in even when no coach can be scored.
Json build_staff_plan(const Json& staff, const Json& managed_club_uid, const staff::TagMap* tags) {
  const PlannerSettings settings = load_planner_settings();
  const std::vector<TrainingArea> areas = plan_areas();
  const std::vector<staff::StaffQuotaRole> quotas = staff::_quotas();

  // Planned rows: the managed club's staff; nobody when the club is unknown.
  const bool club_known = !managed_club_uid.is_null();
  // Ids are compared as text, so a club id stored as a number in one place and as text in the
  // other can match.
  const std::string managed_text = text_or_empty(managed_club_uid);
  std::vector<Json> rows;
  if (club_known && staff.is_array()) {
    for (const Json& rec : staff)
      if (value_text(jget(rec, "club_uid")) == managed_text) rows.push_back(planned_row(rec, tags));
  }
  // Parallel to `rows`: duties[i] belongs to rows[i], and the loops below rely on that.
  std::vector<std::vector<std::string>> duties;
  duties.reserve(rows.size());
  for (const Json& r : rows) duties.push_back(row_duties(r));

  // Structure.
  Json coverage = Json::array();
  // Counts areas with at least one tagged person, independently of the configured coverage bands.
  int64_t covered = 0;
  for (const TrainingArea& a : areas) {
    Json ids = Json::array();
    for (size_t i = 0; i < rows.size(); ++i)
      if (matches(duties[i], a)) ids.push_back(rows[i]["staff_id"]);
    const double n = static_cast<double>(ids.size());
    // With uncovered_max 0 and single_min and single_max both 1, no tags gives uncovered, one
    // gives single and two or more give shared.
    const char* status = n <= settings.uncovered_max                             ? "uncovered"
                         : (n >= settings.single_min && n <= settings.single_max) ? "single"
                                                                                  : "shared";
    if (!ids.empty()) ++covered;
    // The count is read before `ids` is moved into the record; braced initialisers are evaluated
    // left to right, so staff_ids must stay after it.
    coverage.push_back(Json{{"area_id", a.id},
                            {"area", a.label},
                            {"tagged_coach_count", static_cast<int64_t>(ids.size())},
                            {"coverage_status", status},
                            {"staff_ids", std::move(ids)}});
  }
  Json stretched = Json::array(), unassigned = Json::array();
  int64_t with_duty = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> area_ids;
    for (const TrainingArea& a : areas)
      if (matches(duties[i], a)) area_ids.push_back(a.id);
    // The emptiness test keeps people with no area off the list even if the configured minimum is
    // zero.
    if (!area_ids.empty() && static_cast<double>(area_ids.size()) >= settings.stretched_min_area_count) {
      // Sorted by id so the list does not depend on the order of areas in the file.
      std::sort(area_ids.begin(), area_ids.end());
      stretched.push_back(Json{{"staff_id", text_or_empty(rows[i]["staff_id"])}, {"area_ids", area_ids}});
    }
    // Only people with no duty at all are listed as untagged. Someone whose duty matches no
    // training area counts towards with_duty instead.
    if (duties[i].empty())
      unassigned.push_back(Json{{"staff_id", rows[i]["staff_id"]},
                                {"name", rows[i]["name"]},
                                {"wage", rows[i]["wage"]},
                                {"reason", "duty title not recorded"}});
    else
      ++with_duty;
  }
  const double area_count = settings.primary_area_count.get<double>();
  Json structure = Json::object();
  structure["areas"] = std::move(coverage);
  structure["stretched"] = std::move(stretched);
  structure["unassigned_capacity"] = std::move(unassigned);
  // Divides by the configured area count, not by the number of areas listed: 7 covered areas with
  // primary_area_count 10 give 0.7.
  structure["quota_efficiency"] = static_cast<double>(covered) / area_count;
  structure["quota_efficiency_basis"] = "tagged primary-area coverage / " + value_text(settings.primary_area_count);
  structure["quality_status"] = "not_evaluable";
  structure["quality_reason"] = UNAVAILABLE_REASON;

  // Coaches for the assignment: set-piece coaches stay out; a later row replaces an earlier one.
  std::vector<std::string> coach_ids;
  // coach_rows[c] is the row behind coach_ids[c], and coach_pos finds that position by id. One
  // entry per id keeps a person listed twice from being assigned as two coaches.
  std::vector<size_t> coach_rows;
  std::unordered_map<std::string, size_t> coach_pos;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& d = duties[i];
    // Comes before the coach test, so someone who is also tagged "coach" or with a training area
    // is still left out.
    if (std::any_of(d.begin(), d.end(), is_set_piece_duty)) continue;
    const bool coach = std::find(d.begin(), d.end(), "coach") != d.end() ||
                       std::any_of(areas.begin(), areas.end(), [&](const TrainingArea& a) { return matches(d, a); });
    if (!coach) continue;
    const std::string id = text_or_empty(rows[i]["staff_id"]);
    if (auto it = coach_pos.find(id); it != coach_pos.end()) {
      // Only the row changes; the coach keeps the position of the first occurrence.
      coach_rows[it->second] = i;
      continue;
    }
    coach_pos[id] = coach_ids.size();
    coach_ids.push_back(id);
    coach_rows.push_back(i);
  }
  // Indexed as evals[coach][area], in the order of coach_ids and `areas`. All pairs are scored
  // once here, and both passes and the report reuse the results.
  std::vector<std::vector<Json>> evals(coach_ids.size());
  for (size_t c = 0; c < coach_ids.size(); ++c)
    for (const TrainingArea& a : areas) evals[c].push_back(points_for(rows[coach_rows[c]], a, settings));
  // None marks a pair that cannot be scored, which differs from a pair scored at zero stars.
  auto stars_of = [&](size_t c, size_t a) -> std::optional<double> {
    const Json& e = evals[c][a];
    if (jget(e, "status") != "evaluated") return std::nullopt;
    return jnum(e, "stars");
  };

  // The assignment works on lists of indices. The slot and candidate it returns are positions in
  // the lists passed in, so they are translated back through those same lists.
  std::vector<size_t> area_idx(areas.size()), coach_idx(coach_ids.size());
  for (size_t i = 0; i < area_idx.size(); ++i) area_idx[i] = i;
  for (size_t i = 0; i < coach_idx.size(); ++i) coach_idx[i] = i;
  auto area_key = [&](size_t a) { return areas[a].id; };
  auto coach_key = [&](size_t c) { return coach_ids[c]; };
  std::vector<std::optional<size_t>> chosen(areas.size());
  // `pass` records which pass filled an area, 0 meaning neither; first_count holds how many areas
  // each coach won in the first pass.
  std::vector<int> pass(areas.size(), 0), first_count(coach_ids.size(), 0);
  // First pass: all areas compete for all coaches, weighted by unreduced stars.
  for (const Assigned& p : maximum_weight_assignment(
           area_idx, coach_idx, [&](size_t a, size_t c) { return stars_of(c, a); }, area_key, coach_key)) {
    chosen[area_idx[p.slot]] = coach_idx[p.candidate];
    pass[area_idx[p.slot]] = 1;
    ++first_count[coach_idx[p.candidate]];
  }
  // Areas the first pass left empty, for instance because there are fewer coaches than areas.
  std::vector<size_t> open;
  for (size_t a = 0; a < areas.size(); ++a)
    if (!chosen[a]) open.push_back(a);
  // Second pass, over the open areas only, with the coaches offered again. With
  // max_areas_per_coach 2, a coach who won one area is still eligible (1 < 2); with 1, only
  // coaches without an area are. A penalty of 0.5 makes a 4-star pair weigh 3.5.
  for (const Assigned& p : maximum_weight_assignment(
           open, coach_idx,
           [&](size_t a, size_t c) -> std::optional<double> {
             const std::optional<double> st = stars_of(c, a);
             if (!st || !(first_count[c] < settings.max_areas_per_coach)) return std::nullopt;
             return std::max(0.0, *st - settings.extra_area_star_penalty);
           },
           area_key, coach_key)) {
    // Slots refer to `open` here, not to area_idx; using the wrong list would overwrite a
    // first-pass choice.
    chosen[open[p.slot]] = coach_idx[p.candidate];
    pass[open[p.slot]] = 2;
  }

  Json assignments = Json::array(), quality = Json::array();
  bool any_evaluated = false;
  for (size_t a = 0; a < areas.size(); ++a) {
    Json row = Json::object();
    row["area_id"] = areas[a].id;
    row["area"] = areas[a].label;
    if (chosen[a]) {
      // Relies on the assignment returning only pairs that were given a weight: for an unscored
      // pair the stars are null and reading them as a number would throw.
      const Json& e = evals[*chosen[a]][a];
      double stars = e.at("stars").get<double>();
      // Repeats the reduction used as the weight, so the stars shown match what was compared. The
      // points stay as scored.
      if (pass[a] == 2) stars = std::max(0.0, stars - settings.extra_area_star_penalty);
      row["staff_id"] = coach_ids[*chosen[a]];
      row["points"] = e.at("points");
      row["stars"] = stars;
      row["pass"] = pass[a];
      row["status"] = "evaluated";
      row["reason"] = e.at("reason");
      any_evaluated = true;
      quality.push_back(Json{{"area_id", areas[a].id}, {"best_coach_stars", stars}, {"status", "evaluated"},
                             {"reason", nullptr}});
    } else {
      row["staff_id"] = nullptr;
      row["points"] = nullptr;
      row["stars"] = nullptr;
      row["pass"] = nullptr;
      row["status"] = "not_evaluable";
      row["reason"] = UNAVAILABLE_REASON;
      quality.push_back(Json{{"area_id", areas[a].id}, {"best_coach_stars", nullptr}, {"status", "not_evaluable"},
                             {"reason", UNAVAILABLE_REASON}});
    }
    assignments.push_back(std::move(row));
  }
  // One scored area is enough for the whole plan to count as evaluated; the areas left open keep
  // their own status.
  const char* status = any_evaluated ? "evaluated" : "not_evaluable";

  Json quota_gaps = Json::array();
  for (const staff::StaffQuotaRole& q : quotas) {
    const std::string id = casefold(q.role_id), label = casefold(q.label);
    int64_t count = 0;
    // Counts people, not tags: someone with two duties matching the role adds one. A duty must
    // equal the role's id or label after case folding. The same person may count towards several
    // roles.
    for (const auto& d : duties)
      if (std::any_of(d.begin(), d.end(), [&](const std::string& x) { return x == id || (!label.empty() && x == label); }))
        ++count;
    Json role = q.to_json();
    role["tagged_count"] = count;
    role["gap"] = staff::quota_gap(q, count);
    quota_gaps.push_back(std::move(role));
  }

  Json findings = Json::array();
  // The wording is fixed; only the count of staff with a recorded duty depends on the input.
  findings.push_back(explanation(
      "Staff structure is based on available job tags.",
      "Coverage counts reflect user-entered or exported staff duty tags.",
      Json::array({Json{{"field", "job_title"}, {"status", "user_mapped or exported"}, {"count", with_duty}}}), "medium",
      "Counts are direct tag counts; FM27 training area names remain unconfirmed.",
      "A duty tag may not correspond to a current FM27 training assignment.",
      "Review staff tags against the in-game staff screen."));
  findings.push_back(explanation(
      "Training quality and allocation by quality are not evaluable.", UNAVAILABLE_REASON,
      Json::array({Json{{"field", "coaching_attributes"}, {"status", "unavailable"}, {"reason", UNAVAILABLE_REASON}}}),
      "high", "The planner refuses to score missing or unconfirmed coaching fields.",
      "No coach-quality comparison or quality-based recommendation is available.",
      "Compare coaches in the KESTRY staff search, which ranks them by the decoded staff attributes."));

  Json plan = Json::object();
  plan["plan_status"] = status;
  // An unknown club takes precedence as the reason. Null means the plan was evaluated, and the
  // Markdown report turns that null into its own sentence.
  plan["plan_reason"] = !club_known ? Json(UNKNOWN_CLUB_REASON) : any_evaluated ? Json() : Json(UNAVAILABLE_REASON);
  plan["staff_count"] = static_cast<int64_t>(rows.size());
  plan["staff_structure"] = std::move(structure);
  plan["quota_gaps"] = std::move(quota_gaps);
  plan["area_quality"] = std::move(quality);
  plan["assignment"] = Json{{"status", status},
                            {"assignments", std::move(assignments)},
                            {"star_penalty_second_area", settings.extra_area_star_penalty}};
  plan["findings"] = std::move(findings);
  // The same content load_training_config_evidence returns, but taken from the settings already
  // loaded, so it describes the file state this plan was computed from.
  plan["training_areas_evidence"] = Json{
      {"evidence_class", settings.evidence_class}, {"fm27_caveat", settings.fm27_caveat}, {"areas", settings.evidence_areas}};
  plan["synthetic_notice"] = nullptr;
  return plan;
}

// Builds the report purely from the plan record, without reading settings or staff again. Lines
// are collected first and joined at the end, with empty entries becoming the blank lines Markdown
// needs around headings and tables.
std::string render_staff_plan_markdown(const Json& plan) {
  auto shown = [](const Json& v) { return readable::value(v); };
  std::vector<std::string> lines;
  lines.push_back("# Staff Training Plan");
  lines.emplace_back();
  lines.push_back("Plan status: " + readable::code_words(shown(jget(plan, "plan_status"))));
  const Json& reason = jget(plan, "plan_reason");
  lines.push_back("Reason: " + (reason.is_null() ? std::string("Named coaching attributes passed the configured status "
                                                               "and realism gates.")
                                                 : shown(reason)));
  lines.emplace_back();
  const Json& structure = jget(plan, "staff_structure");
  lines.push_back("## Staff structure");
  lines.emplace_back();
  // The stored ratio is shown as a percentage with one decimal, so 0.7 reads 70.0%; without a
  // number it reads as unavailable.
  const std::optional<double> eff = jnum(structure, "quota_efficiency");
  lines.push_back("Quota efficiency: " + (eff ? format_fixed(*eff * 100.0, 1) + "%" : std::string("unavailable")) +
                  " (" + shown(jget(structure, "quota_efficiency_basis")) + ")");
  lines.emplace_back();
  lines.push_back("| Training area | Tagged coaches | Coverage |");
  lines.push_back("|---|---:|---|");
  for (const Json& a : jget(structure, "areas"))
    lines.push_back("| " + shown(jget(a, "area")) + " | " + shown(jget(a, "tagged_coach_count")) + " | " +
                    shown(jget(a, "coverage_status")) + " |");
  lines.emplace_back();
  lines.push_back("## Untagged staff capacity");
  lines.emplace_back();
  const Json& untagged = jget(structure, "unassigned_capacity");
  if (!untagged.is_array() || untagged.empty()) lines.push_back("- No untagged staff rows.");
  for (const Json& u : untagged) {
    // The staff id stands in when no name is known.
    const Json& name = jget(u, "name");
    // The number test also proves the key exists, which indexing a const record requires. A wage
    // that planned_row could not convert is null and is printed as a plain value, not as money.
    lines.push_back("- " + (name.is_null() ? shown(jget(u, "staff_id")) : shown(name)) + ": wage " +
                    (jget(u, "wage").is_number() ? readable::money(u["wage"].get<double>(), "/wk") : shown(jget(u, "wage"))) + "; " + shown(jget(u, "reason")));
  }
  lines.emplace_back();
  lines.push_back("## Quality evaluation");
  lines.emplace_back();
  lines.push_back(std::string("Weak areas and allocation by quality are not evaluable: ") + UNAVAILABLE_REASON);
  lines.emplace_back();
  lines.push_back("## Evidence and caveat");
  lines.emplace_back();
  lines.push_back(shown(jget(jget(plan, "training_areas_evidence"), "fm27_caveat")));
  lines.emplace_back();
  return join(lines, "\n") + "\n";
}

}  // namespace fmk::squad
