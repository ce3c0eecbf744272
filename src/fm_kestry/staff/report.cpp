// The staff report: the managed club's staff with their duty tags, candidates from other clubs,
// the training-area template, the gaps against the role quotas and the CA/PA consistency checks.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <memory>
#include <unordered_map>
#include <utility>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::staff {

namespace {

// Builds the staff report as one JSON object, then writes it to a file or renders it as Markdown.
// draft_staff_report() makes a Row per staff record, splits the rows by index into managed staff
// and candidates, filters and ranks the candidates, and returns the report with an empty
// recommendations list plus a function that makes each recommendation on demand.
// build_staff_report() fills that list in memory, while write_staff_report() makes and writes one
// row at a time. Rows point into the caller's staff JSON, which must outlive the recommendations.
// The realism mode decides whether CA and PA are shown and how candidates rank.
const Json kNull;

// The member when the record has the key (a null value counts as present).
const Json* member(const Json& rec, std::string_view key) {
  if (!rec.is_object()) return nullptr;
  auto it = rec.find(key);
  return it == rec.end() ? nullptr : &*it;
}

// The first of the keys whose value is not null.
const Json& first_of(const Json& rec, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const Json* v = jfind(rec, k)) return *v;
  return kNull;
}

// The nested ability record is asked first, then the flat keys. A null inside it does not end the
// search: an ability with a null current beside a "ca" of 120 gives 120.
const Json& ca_of(const Json& rec) {
  if (const Json* a = jfind(rec, "ability"); a && a->is_object())
    if (const Json* v = jfind(*a, "current")) return *v;
  return first_of(rec, {"current_ability", "ca"});
}

const Json& pa_of(const Json& rec) {
  if (const Json* a = jfind(rec, "ability"); a && a->is_object())
    if (const Json* v = jfind(*a, "potential")) return *v;
  return first_of(rec, {"potential_ability", "pa"});
}

// A contract record settles the wage on its own: when it holds none, the wage at the top of the
// record is not consulted.
const Json& wage_of(const Json& rec) {
  if (const Json* c = jfind(rec, "contract"); c && c->is_object()) return jget(*c, "wage");
  return jget(rec, "wage");
}

// The save stores staff wages in its base currency; the report shows them in euros, as player wages
// are, and a wage without the import's factor is not known in euros.
std::optional<double> euro_wage(const Json& rec, std::optional<double> factor) {
  // A base wage of 1000 with a factor of 1.2 gives 1200. When either is missing the result is
  // empty, and a max_wage filter then drops the candidate.
  const std::optional<double> base = core::numeric(wage_of(rec));
  if (!base || !factor) return std::nullopt;
  return *base * *factor;
}

// This uses member() rather than jfind(), so a contract_end that is present but null ends the
// search and the contract's own end date is not used in its place.
const Json& contract_end_of(const Json& rec) {
  if (const Json* v = member(rec, "contract_end")) return *v;
  if (const Json* c = jfind(rec, "contract"); c && c->is_object()) return jget(*c, "end");
  return kNull;
}

std::string text_or_empty(const Json& v) {
  if (v.is_null()) return {};
  return v.is_string() ? v.get<std::string>() : value_text(v);
}

// One staff record as the report sees it.
struct Row {
  // Points into the staff array given to draft_staff_report(). The rows outlive that call inside
  // the recommendation function, so the array must stay alive and unchanged until the last
  // recommendation is made.
  const Json* rec = nullptr;
  std::string id_text, club_text, name;
  std::optional<double> ca, pa, reputation;
  bool ca_held = false, pa_held = false;  // the save holds a value, whether or not the mode shows it
  std::optional<std::string> tag;  // a copy: the recommendations are made after the caller's tags may be gone
  std::optional<double> wage;      // euros a week
  bool has_club = false;
};

// CA and PA are taken from the record, not from the row's parsed numbers, so they keep the form
// the save gave them. The two flags are the gate here: a hidden value is written as null.
Json row_json(const Row& r, bool ca_visible, bool pa_visible) {
  const Json& rec = *r.rec;
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(20);  // the row's fields, without regrowing
  out["staff_id"] = staff_id_of(rec);
  out["name"] = staff_name_of(rec);
  out["club_uid"] = jget(rec, "club_uid");
  out["club"] = jget(rec, "club_name");
  out["club_reputation"] = jget(rec, "club_reputation");
  out["age"] = jget(rec, "age");
  out["ca"] = ca_visible ? ca_of(rec) : Json();
  out["potential"] = pa_visible ? pa_of(rec) : Json();
  out["ca_status"] = "save_consistent";
  out["potential_status"] = "save_consistent";
  out["wage"] = r.wage ? Json(*r.wage) : Json();
  const Json& end = contract_end_of(rec);
  out["contract_end"] = end;
  // A status in the record wins. Without one, a missing end date is "unavailable" and a present
  // date is "unconfirmed".
  if (const Json* s = jfind(rec, "contract_end_status")) out["contract_end_status"] = *s;
  else out["contract_end_status"] = end.is_null() ? "unavailable" : "unconfirmed";
  // The user's duty tag, else the job the save records for him.
  const Json& saved_title = jget(rec, "job_title");
  if (r.tag) {
    out["job_title"] = *r.tag;
    out["job_title_status"] = "user_mapped";
  } else if (saved_title.is_string() && !saved_title.get<std::string>().empty()) {
    out["job_title"] = saved_title;
    const Json& status = jget(rec, "job_status");
    out["job_title_status"] = status.is_string() ? status : Json("unconfirmed");
  } else {
    out["job_title"] = nullptr;
    out["job_title_status"] = "unavailable";
  }
  out["coaching_attributes"] = nullptr;
  out["coaching_attribute_status"] = "unavailable";
  out["coaching_attribute_reason"] = UNAVAILABLE_REASON;
  return out;
}

// Means first, then the summed products and squares of the deviations. For (100, 50) and (120, 70)
// the means are 110 and 60 and all three sums are 200, so r is 200 / 200 = 1.
std::optional<double> pearson(const std::vector<std::pair<double, double>>& pairs) {
  if (pairs.size() < 2) return std::nullopt;
  double ma = 0, mb = 0;
  for (const auto& [a, b] : pairs) ma += a, mb += b;
  ma /= static_cast<double>(pairs.size());
  mb /= static_cast<double>(pairs.size());
  double sab = 0, saa = 0, sbb = 0;
  for (const auto& [a, b] : pairs) {
    sab += (a - ma) * (b - mb);
    saa += (a - ma) * (a - ma);
    sbb += (b - mb) * (b - mb);
  }
  const double den = std::sqrt(saa * sbb);
  // The divisor is zero when one side has the same value in each pair, for example when all the
  // staff come from clubs of equal reputation. No correlation exists then, and the report shows
  // null.
  if (den == 0.0 || !std::isfinite(den)) return std::nullopt;
  return sab / den;
}

// Tallies all rows in one pass, then compares the counts. The ca and pa of a row are already empty
// when the mode hides them, so the held flags are what still tells a hidden value from a missing
// one.
Json ability_checks(const std::vector<Row>& rows, bool ca_visible, bool pa_visible) {
  int64_t ca_present = 0, pa_present = 0, in_range = 0, le = 0, pairs = 0, ca_held = 0, pa_held = 0;
  std::vector<std::pair<double, double>> rep_pairs;
  for (const Row& r : rows) {
    ca_held += r.ca_held;
    pa_held += r.pa_held;
    if (r.ca) ++ca_present;
    if (r.pa) ++pa_present;
    // Counted apart from ca_present so that the two can be compared below: a CA of 0 or 196 is
    // present but not in range, and one such row fails the check.
    if (r.ca && *r.ca >= 1 && *r.ca <= 195) ++in_range;
    if (r.ca && r.pa) {
      ++pairs;
      if (*r.ca <= *r.pa) ++le;
    }
    if (r.ca && r.reputation) rep_pairs.emplace_back(*r.ca, *r.reputation);
  }
  const std::optional<double> r = pearson(rep_pairs);
  Json out = Json::object();
  out["staff_rows"] = static_cast<int64_t>(rows.size());
  out["ca_present"] = ca_present;
  out["pa_present"] = pa_present;
  out["ca_in_player_observed_range_1_195"] = in_range;
  out["ca_le_pa"] = le;
  out["ca_pa_pairs"] = pairs;
  out["ca_reputation_pairs"] = static_cast<int64_t>(rep_pairs.size());
  out["ca_reputation_pearson_r"] = r ? Json(*r) : Json();
  // What the save holds apart from what the mode lets the checks read.
  out["ca_hidden"] = !ca_visible;
  out["potential_hidden"] = !pa_visible;
  out["ca_in_save"] = ca_held;
  out["potential_in_save"] = pa_held;
  std::vector<std::string> failed;
  // Both rules hold when nothing was counted, since 0 equals 0. An empty failure list therefore
  // means a pass only once the status branches below have ruled out ca_present being 0.
  if (in_range != ca_present)
    failed.push_back("CA within 1-195 holds for " + std::to_string(in_range) + " of " + std::to_string(ca_present) +
                     " staff with a CA");
  if (le != pairs)
    failed.push_back("CA <= PA holds for " + std::to_string(le) + " of " + std::to_string(pairs) +
                     " staff with both values");
  // The hidden case is tested before the missing one, because ca_present is 0 in both and only
  // ca_held separates them. No failure is lost by testing these first: without a visible CA there
  // are no CA/PA pairs and nothing out of range.
  if (ca_present == 0 && !ca_visible && ca_held > 0) {
    out["status"] = "unavailable";
    out["reason"] = "Staff CA is hidden in realism mode (" + std::to_string(ca_held) + " of " +
                    std::to_string(rows.size()) + " staff rows hold one); the checks run in the analytical mode.";
  } else if (ca_present == 0) {
    out["status"] = "unavailable";
    out["reason"] = "No staff row of the save holds a CA; the checks cannot run.";
  } else if (failed.empty()) {
    out["status"] = "save_consistent";
    out["reason"] =
        "Staff CA/PA pass the save-internal checks documented in docs/research/FM27_ABILITY_CONSISTENCY.md (Staff "
        "section); they are not in-game-verified values.";
  } else {
    out["status"] = "failed";
    out["reason"] = "Staff CA/PA fail the save-internal checks: " + join(failed, "; ") + ".";
  }
  return out;
}

// A job that is no football staff job (a chairman): its holder is no candidate for any staff duty, as
// in the staff search.
bool non_staff(const Json& rec, const Json& config) {
  const Json& job = jget(rec, "job");
  // A copy, because the title may be replaced by the label inside the job record when the record
  // has no job_title.
  Json title = jget(rec, "job_title");
  if (title.is_null()) title = jget(job, "label");
  // Values are compared as text, so a code listed as a number can match one stored as a string. A
  // list that is not an array, as when no configuration was found, matches nothing.
  auto listed = [](const Json& list, const Json& value) {
    return list.is_array() && !value.is_null() &&
           std::any_of(list.begin(), list.end(), [&](const Json& x) { return value_text(x) == value_text(value); });
  };
  return listed(jget(config, "titles"), title) || listed(jget(config, "raw_codes"), jget(job, "raw"));
}

// Only the second argument is stripped and folded here. The caller must pass a tag that already
// went through the same two steps, or equal names will not match.
bool whole_tag_is(const std::string& folded_tag, std::string_view value) {
  return folded_tag == casefold(strip(value));
}

}  // namespace

// The first key that is present wins, even when it holds null: a null uid is returned as it is and
// staff_uid is not tried. staff_name_of() differs, since a null full_name falls through to name.
const Json& staff_id_of(const Json& record) {
  for (std::string_view k : {"uid", "staff_uid", "id"})
    if (const Json* v = member(record, k)) return *v;
  return kNull;
}

const Json& staff_name_of(const Json& record) { return first_of(record, {"full_name", "name"}); }

const std::vector<std::string_view>& report_fields() {
  // Built once and kept for the process, so a caller may hold on to the reference. The views point
  // at string literals and need no owner.
  static const std::vector<std::string_view> fields{
      "uid",     "staff_uid",         "id",  "full_name", "name",     "club_uid",     "club_name",
      "club_reputation", "age",       "ability", "current_ability", "potential_ability", "ca", "pa",
      "contract", "wage",             "contract_end", "contract_end_status", "job_title", "job"};
  return fields;
}

// Nothing is sorted or moved in the row list itself: managed, candidates and kept hold indices
// into it, so the ability checks can still cover all the rows. A staff value that is not an array
// is treated as an empty list. On return, recommendations holds the count and the function for the
// ranked candidates.
Json draft_staff_report(const Json& staff, const Json& managed_club_uid, const Json& managed_reputation,
                        const TagMap& tags, const ReportOptions& options, StaffRecommendations& recommendations) {
  // The quota template comes from these constants, read once per process, while the gaps below use
  // the areas and quotas read in this call.
  const StaffConstants& consts = constants();
  const std::vector<TrainingArea> areas = _areas();
  const std::vector<StaffQuotaRole> quotas = _quotas();
  const bool analytical = realism::mode() == "analytical";
  const bool ca_visible = realism::allowed("ca"), pa_visible = realism::allowed("potential");

  // Holds pointers to the caller's tags and is used only while the rows are built. The ids are
  // looked up as text, in the form text_or_empty() gives them.
  std::unordered_map<std::string, const std::string*> tag_index;
  tag_index.reserve(tags.size());
  for (const auto& [id, tag] : tags) tag_index[id] = &tag;

  const std::optional<double> factor = knowledge::import_euro_factor();
  const bool have_managed = !managed_club_uid.is_null();
  const std::string managed_text = have_managed ? text_or_empty(managed_club_uid) : std::string();

  // An install without the staff search's configuration leaves nobody out.
  Json non_staff_jobs;
  if (const Json* staff_config = knowledge::optional_config("kestry_staff.json"))
    non_staff_jobs = jget(*staff_config, "non_staff_jobs");
  std::vector<Row> rows;
  if (staff.is_array()) rows.reserve(staff.size());
  std::vector<size_t> managed, candidates;
  if (staff.is_array()) {
    for (const Json& rec : staff) {
      Row r;
      r.rec = &rec;
      r.id_text = text_or_empty(staff_id_of(rec));
      if (auto it = tag_index.find(r.id_text); it != tag_index.end()) r.tag = *it->second;
      const Json& club = jget(rec, "club_uid");
      r.has_club = !club.is_null();
      r.club_text = value_text(club);
      r.name = text_or_empty(staff_name_of(rec));
      // Recorded before the mode is applied, so that the checks can say how many values the save
      // holds without showing them. The two lines after it fill the numbers only when the mode
      // allows.
      r.ca_held = core::numeric(ca_of(rec)).has_value();
      r.pa_held = core::numeric(pa_of(rec)).has_value();
      if (ca_visible && r.ca_held) r.ca = core::numeric(ca_of(rec));
      if (pa_visible && r.pa_held) r.pa = core::numeric(pa_of(rec));
      r.reputation = core::numeric(jget(rec, "club_reputation"));
      r.wage = euro_wage(rec, factor);
      const size_t index = rows.size();
      // Managed staff are taken first, so the non-staff test does not remove anyone of the managed
      // club. When a managed club is given, people without a club count as candidates too; when
      // none is given, only those with a club do. A row in neither group is still stored and
      // checked.
      if (have_managed && r.club_text == managed_text) managed.push_back(index);
      else if ((have_managed || r.has_club) && !non_staff(rec, non_staff_jobs)) candidates.push_back(index);
      rows.push_back(std::move(r));
    }
  }

  // Candidate filters.
  std::vector<std::optional<double>> reputations;
  reputations.reserve(candidates.size());
  // Kept in step with candidates, one entry each, since the window answers with positions in this
  // list.
  for (size_t i : candidates) reputations.push_back(rows[i].reputation);
  const core::ReputationWindow window =
      core::filter_club_reputation(reputations, options.reputation_window, core::numeric(managed_reputation));
  std::vector<size_t> kept;
  // Each k is a position among the candidates, not a row index. With candidates 2, 5 and 9, k = 1
  // means row 5, so both lookups are needed here and in the push below.
  for (size_t k : window.rows) {
    const Row& r = rows[candidates[k]];
    // With a wage limit set, a candidate whose euro wage is unknown is dropped, not given the
    // benefit of the doubt. A wage equal to the limit stays.
    if (options.max_wage && (!r.wage || *r.wage > *options.max_wage)) continue;
    if (options.contract_before) {
      const Json& end = contract_end_of(*r.rec);
      // The dates are compared as text, which gives the right order only when both are written
      // year first with padded months and days. A missing end date is dropped, and an end equal to
      // the limit is kept.
      if (end.is_null() || value_text(end) > *options.contract_before) continue;
    }
    kept.push_back(candidates[k]);
  }
  if (analytical) {
    // Highest CA first, then highest PA, then name, with unknown values after known ones. CA 140
    // with PA 150 comes before CA 140 with PA 145. The has_value() tests must precede the
    // comparisons, as they keep the order consistent when only one side has a number.
    std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
      const Row &x = rows[a], &y = rows[b];
      if (x.ca.has_value() != y.ca.has_value()) return x.ca.has_value();
      if (x.ca && *x.ca != *y.ca) return *x.ca > *y.ca;
      if (x.pa.has_value() != y.pa.has_value()) return x.pa.has_value();
      if (x.pa && *x.pa != *y.pa) return *x.pa > *y.pa;
      return x.name < y.name;
    });
  } else {
    // CA and PA hidden: the list ranks by the club reputation it is filtered by, a club's staff together.
    std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
      const Row &x = rows[a], &y = rows[b];
      if (x.reputation.has_value() != y.reputation.has_value()) return x.reputation.has_value();
      if (x.reputation && *x.reputation != *y.reputation) return *x.reputation > *y.reputation;
      if (x.club_text != y.club_text) return x.club_text < y.club_text;
      return x.name < y.name;
    });
  }

  Json report = Json::object();
  report["source_status"] = "save_consistent";
  // Runs over all the rows given, not just the managed club's staff or the candidates that passed
  // the filters.
  report["staff_ability_checks"] = ability_checks(rows, ca_visible, pa_visible);
  report["staff_count"] = static_cast<int64_t>(managed.size());
  Json managed_rows = Json::array();
  for (size_t i : managed) managed_rows.push_back(row_json(rows[i], ca_visible, pa_visible));
  report["managed_staff"] = std::move(managed_rows);
  report["quota_template"] = consts.quota_template();
  report["quota_note"] = "Staff duty tags are user-entered or exported; named role quotas are sourced only where shown.";

  // Quota gaps from the managed staff's tags.
  std::vector<int64_t> role_counts(quotas.size(), 0);
  int64_t primary = 0, set_piece = 0, untagged = 0;
  // Points into areas, which must not change while these are in use. assigned has one name list
  // per entry at the same index, and the category loop further down relies on that.
  std::vector<const TrainingArea*> template_areas;
  for (const TrainingArea& a : areas)
    if (!a.separate_quota) template_areas.push_back(&a);
  std::vector<std::vector<std::string>> assigned(template_areas.size());
  for (size_t i : managed) {
    const Row& r = rows[i];
    if (!r.tag) {
      ++untagged;
      continue;
    }
    const std::vector<std::string> duties = split_duties(*r.tag);
    // Set when a duty matches the general coach title and again for each matching area below, but
    // counted once per person. Someone tagged with three areas appears in three assigned lists and
    // adds 1 to primary.
    bool is_primary = duties_match_area(duties, "coach", "Coach");
    for (size_t a = 0; a < template_areas.size(); ++a) {
      if (!duties_match_area(duties, template_areas[a]->id, template_areas[a]->label)) continue;
      is_primary = true;
      assigned[a].push_back(r.name.empty() ? r.id_text : r.name);
    }
    if (is_primary) ++primary;
    // Role quotas compare the whole tag, not the split duties, so a tag naming two duties counts
    // for a role only if that role's id or label is the same full text.
    const std::string whole = casefold(strip(*r.tag));
    if (whole == "set-piece coach" || whole == "set_piece_coach") ++set_piece;
    for (size_t q = 0; q < quotas.size(); ++q) {
      if (whole_tag_is(whole, quotas[q].role_id) || whole_tag_is(whole, quotas[q].label)) {
        ++role_counts[q];
        // One person fills one role at most, the first in file order whose id or label matches.
        break;
      }
    }
  }
  // Null comes back in two cases: no role has this exact id, or the role's quota is unknown.
  auto gap_of = [&](std::string_view id, int64_t count) -> Json {
    for (const StaffQuotaRole& q : quotas)
      if (q.role_id == id) return quota_gap(q, count);
    return nullptr;
  };
  Json gaps = Json::object();
  // This count includes people tagged only with a training area. The roles list below counts
  // whole-tag matches, so its coach entry can show a larger gap than this one.
  gaps["primary_quota"] = gap_of("coach", primary);
  gaps["primary_tagged_count"] = primary;
  gaps["set_piece_quota"] = gap_of("set_piece_coach", set_piece);
  gaps["set_piece_tagged_count"] = set_piece;
  Json roles = Json::array();
  for (size_t q = 0; q < quotas.size(); ++q) {
    Json role = quotas[q].to_json();
    role["tagged_count"] = role_counts[q];
    role["gap"] = quota_gap(quotas[q], role_counts[q]);
    roles.push_back(std::move(role));
  }
  gaps["roles"] = std::move(roles);
  gaps["untagged_staff_count"] = untagged;
  gaps["untagged_reason"] = "duty title not recorded";
  report["quota_gaps"] = std::move(gaps);

  // Must stay an empty list at the first level of the report: write_staff_report() looks for its
  // text and puts the rows there, and build_staff_report() appends to it.
  report["recommendations"] = Json::array();
  report["recommendation_filters"] = Json{
      {"reputation_window", options.reputation_window},
      {"max_wage", options.max_wage ? Json(*options.max_wage) : Json()},
      {"contract_before", options.contract_before ? Json(*options.contract_before) : Json()},
      {"missing_reputation_excluded", window.missing}};

  Json categories = Json::array();
  for (size_t a = 0; a < template_areas.size(); ++a) {
    Json c = Json::object();
    c["category"] = template_areas[a]->id;
    c["area_id"] = template_areas[a]->id;
    c["category_label"] = template_areas[a]->label;
    // An area that nobody's tag matches gets an empty list, which the Markdown shows as
    // "uncovered".
    c["assigned_staff"] = assigned[a];
    c["score"] = nullptr;
    c["score_status"] = "unavailable";
    c["score_basis"] = nullptr;
    c["reason"] = UNAVAILABLE_REASON;
    categories.push_back(std::move(c));
  }
  report["training_categories"] = std::move(categories);
  report["training_category_status"] = "template";
  report["coaching_attribute_status"] = "unavailable";
  report["coaching_attribute_reason"] = UNAVAILABLE_REASON;

  // Both counts are taken before kept is moved away below.
  recommendations.count = kept.size();
  report["recommendation_count"] = static_cast<int64_t>(kept.size());
  auto held = std::make_shared<const std::pair<std::vector<Row>, std::vector<size_t>>>(std::move(rows), std::move(kept));
  // The shared pointer lets copies of this function use one set of rows. The visibility flags are
  // captured by value, so the rows follow the mode that was in force when the draft was made and
  // ranked. An index past the end throws, because at() checks it.
  recommendations.make = [held, ca_visible, pa_visible, analytical](size_t k) {
    const Row& r = held->first[held->second.at(k)];
    Json row = row_json(r, ca_visible, pa_visible);
    // Realism mode is tested first, as the ranking then ignores CA and PA whether or not the
    // person has a tag.
    row["ranking_basis"] = !analytical ? "club reputation; CA/PA hidden in realism mode"
                           : r.tag     ? "CA/PA; coaching-attribute score unavailable"
                                       : "CA/PA only; job-specific attribute ranking unavailable";
    return row;
  };
  return report;
}

// Holds the whole list in memory, in ranked order. For a large export, the draft with
// write_staff_report() avoids that.
Json build_staff_report(const Json& staff, const Json& managed_club_uid, const Json& managed_reputation,
                        const TagMap& tags, const ReportOptions& options) {
  StaffRecommendations recommendations;
  Json report = draft_staff_report(staff, managed_club_uid, managed_reputation, tags, options, recommendations);
  Json& recs = report["recommendations"];
  for (size_t k = 0; k < recommendations.count; ++k) recs.push_back(recommendations.make(k));
  return report;
}

// Splices the recommendations into the draft's text as they are made, so only one row's JSON is
// held at a time. The draft and the recommendations must come from the same draft_staff_report()
// call.
void write_staff_report(const fs::path& path, const Json& draft, const StaffRecommendations& recommendations) {
  // The report's text around its empty list, which sits at the first level: a text value holds no
  // line break, so the list's line is found only where it is.
  const std::string text = dump_json(draft);
  // The two spaces are the indent of the first level. If the dump's layout changes, the text is
  // not found and the branch below writes the draft alone, without the rows.
  const std::string_view empty = "\n  \"recommendations\": []";
  const size_t at = text.find(empty);
  if (at == std::string::npos || recommendations.count == 0) {
    atomic_write(path, text);
    return;
  }
  // Steps back over the closing "[]" to the opening bracket. The searched text is 24 characters
  // long, so a match at 100 puts list at 122. What comes before is written as it stands, and the
  // rest resumes at list + 2.
  const size_t list = at + empty.size() - 2;
  AtomicFile file(path);
  file.write(std::string_view(text).substr(0, list));
  file.write("[");
  JsonStyle row_style;
  // A comma or the closing bracket must follow each row directly.
  row_style.trailing_newline = false;
  std::string row_text, indented;
  for (size_t k = 0; k < recommendations.count; ++k) {
    row_text.clear();
    dump_json_to(row_text, recommendations.make(k), row_style);
    // The separator goes in front of each row but the first, so no comma is left after the last.
    // Four spaces place a row one level inside the list.
    indented.assign(k == 0 ? "\n    " : ",\n    ");
    // A line at a time: some forty thousand rows of a whole world.
    for (size_t from = 0; from < row_text.size();) {
      const size_t end = row_text.find('\n', from);
      if (end == std::string::npos) {
        indented.append(row_text, from);
        break;
      }
      // Each line break is followed by four more spaces, so a field that the row's own dump
      // indents by two ends up at six, as if the report had been dumped whole. The last line has
      // no break and is added by the branch above.
      indented.append(row_text, from, end + 1 - from).append("    ");
      from = end + 1;
    }
    file.write(indented);
  }
  file.write("\n  ]");
  file.write(std::string_view(text).substr(list + 2));
  // Comes last, after the full text has been written; an exception while a row is made leaves this
  // function before it.
  file.commit();
}

namespace {

std::string shown(const Json& v) { return readable::value(v); }

std::string wage_text(const Json& v) { return v.is_number() ? readable::money(v.get<double>(), "/wk") : shown(v); }

// A table cell: a "|" in a name or duty would split the row.
std::string cell(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "A|B" becomes "A\|B", which a Markdown table shows as one cell.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Works from the report JSON alone, so it reads the same keys that draft_staff_report() writes; a
// key renamed there must be renamed here too.
std::string render_staff_markdown(const Json& report) {
  std::vector<std::string> lines;
  lines.push_back("# FM27 Staff Report");
  lines.emplace_back();
  lines.push_back("Managed staff: " + shown(jget(report, "staff_count")));
  lines.emplace_back();
  const Json& checks = jget(report, "staff_ability_checks");
  lines.push_back("## CA/PA consistency checks");
  lines.emplace_back();
  lines.push_back("Status: " + shown(jget(checks, "status")) + ". " + shown(jget(checks, "reason")));
  const bool ca_hidden = truthy(jget(checks, "ca_hidden")), pa_hidden = truthy(jget(checks, "potential_hidden"));
  // The short line is used only when both values are hidden. If just one is, the full line is
  // printed and the hidden one shows a count of 0.
  if (ca_hidden && pa_hidden)
    lines.push_back("Checks: " + shown(jget(checks, "staff_rows")) + " staff rows; CA and PA hidden in realism mode (" +
                    shown(jget(checks, "ca_in_save")) + " and " + shown(jget(checks, "potential_in_save")) +
                    " rows hold them).");
  else
    lines.push_back("Checks: " + shown(jget(checks, "staff_rows")) + " staff rows; CA available " +
                    shown(jget(checks, "ca_present")) + "; PA available " + shown(jget(checks, "pa_present")) +
                    "; CA within 1-195 " + shown(jget(checks, "ca_in_player_observed_range_1_195")) + "; CA <= PA " +
                    shown(jget(checks, "ca_le_pa")) + " / " + shown(jget(checks, "ca_pa_pairs")) +
                    "; club reputation pairs " + shown(jget(checks, "ca_reputation_pairs")) +
                    " (r=" + shown(jget(checks, "ca_reputation_pearson_r")) + ").");
  // A value the mode hides is said to be hidden, not missing.
  auto ability = [](const Json& row, const char* key, const char* status, bool hidden) {
    // The status is printed only beside a value or a gap the mode did not cause, so a hidden CA
    // never reads as consistent.
    const Json& v = jget(row, key);
    if (v.is_null() && hidden) return std::string("hidden in realism mode");
    return shown(v) + " (" + shown(jget(row, status)) + ")";
  };
  lines.emplace_back();
  lines.push_back("## Staff quota checklist");
  lines.emplace_back();
  lines.push_back(shown(jget(report, "quota_note")));
  lines.emplace_back();
  for (const Json& q : jget(report, "quota_template")) {
    const Json& quota = jget(q, "quota");
    const Json& slot = jget(q, "slot");
    std::string who = slot.is_string() ? readable::code_words(slot.get<std::string>()) : shown(slot);
    // Capitalises by hand, as 'c' (99) minus 32 is 'C' (67). The range test leaves digits and the
    // bytes of non-ASCII letters alone, so a multi-byte character is not broken.
    if (!who.empty() && who[0] >= 'a' && who[0] <= 'z') who[0] = static_cast<char>(who[0] - 32);
    // An unknown quota is spelled out, so that it cannot be taken for a quota of 0.
    lines.push_back("- " + who + ": quota " + (quota.is_null() ? "not sourced" : shown(quota)) +
                    (truthy(jget(q, "separate_quota")) ? " (separate quota)" : ""));
  }
  lines.emplace_back();
  lines.push_back("## Managed staff");
  lines.emplace_back();
  lines.push_back("| Name | Duty title | CA | PA | Age | Contract end | Wage |");
  lines.push_back("|---|---|---:|---:|---:|---|---:|");
  for (const Json& r : jget(report, "managed_staff")) {
    const Json& title = jget(r, "job_title");
    // Names and titles are free text and go through cell(), since one unescaped bar would shift
    // the columns after it.
    lines.push_back("| " + cell(shown(jget(r, "name"))) + " | " +
                    (title.is_null() ? "duty title not recorded" : cell(shown(title))) +
                    " | " + ability(r, "ca", "ca_status", ca_hidden) + " | " +
                    ability(r, "potential", "potential_status", pa_hidden) + " | " +
                    shown(jget(r, "age")) + " | " + shown(jget(r, "contract_end")) + " (" +
                    shown(jget(r, "contract_end_status")) + ") | " + wage_text(jget(r, "wage")) + " |");
  }
  const Json& gaps = jget(report, "quota_gaps");
  lines.emplace_back();
  lines.push_back("Quota gaps from user-entered tags: unassigned staff " + shown(jget(gaps, "untagged_staff_count")) +
                  " (" + shown(jget(gaps, "untagged_reason")) + ").");
  lines.emplace_back();
  lines.push_back("## Training assignment template");
  lines.emplace_back();
  lines.push_back(std::string("Coaching quality is unavailable: ") + UNAVAILABLE_REASON);
  lines.emplace_back();
  for (const Json& c : jget(report, "training_categories")) {
    std::vector<std::string> names;
    for (const Json& n : jget(c, "assigned_staff")) names.push_back(shown(n));
    lines.push_back("- " + shown(jget(c, "category_label")) + ": " + (names.empty() ? "uncovered" : join(names, ", ")) +
                    "; quality unavailable");
  }
  lines.emplace_back();
  lines.push_back("## Candidate recommendations");
  lines.emplace_back();
  lines.push_back("Reputation filter: " + shown(jget(jget(report, "recommendation_filters"), "reputation_window")) +
                  "; coaching attribute scores unavailable." +
                  (ca_hidden ? " Ranked by club reputation: CA and PA are hidden in realism mode." : ""));
  lines.emplace_back();
  const Json& recs = jget(report, "recommendations");
  if (!recs.is_array() || recs.empty()) lines.push_back("- No candidates match the filters.");
  else {
    size_t n = 0;
    for (const Json& r : recs) {
      // The counter is tested before it grows, so exactly MARKDOWN_RECOMMENDATIONS rows are
      // printed before the loop stops.
      if (n++ == MARKDOWN_RECOMMENDATIONS) break;
      const Json& title = jget(r, "job_title");
      // Two people of one name are told apart by their club and age.
      std::vector<std::string> who;
      if (const Json& club = jget(r, "club"); !club.is_null()) who.push_back(shown(club));
      if (const Json& age = jget(r, "age"); !age.is_null()) who.push_back("age " + shown(age));
      lines.push_back("- " + shown(jget(r, "name")) + (who.empty() ? "" : " (" + join(who, ", ") + ")") + " — CA " +
                      (ca_hidden ? "hidden" : shown(jget(r, "ca"))) + ", PA " +
                      (pa_hidden ? "hidden" : shown(jget(r, "potential"))) + "; " +
                      (title.is_null() ? "job title not recorded" : shown(title)) + "; " + wage_text(jget(r, "wage")));
    }
    // The summary may be given the first rows only: the count says how many the report holds.
    const size_t total = std::max<size_t>(recs.size(), static_cast<size_t>(jint_or(report, "recommendation_count", 0)));
    // The larger of the list's size and the stated count is used: 20 rows passed in with a
    // recommendation_count of 500 give 500. This test also keeps the unsigned subtraction below
    // from wrapping.
    if (total > MARKDOWN_RECOMMENDATIONS) {
      lines.emplace_back();
      lines.push_back("Showing the first " + std::to_string(MARKDOWN_RECOMMENDATIONS) + " of " +
                      readable::value(Json(total)) + " candidates; the other " +
                      readable::value(Json(total - MARKDOWN_RECOMMENDATIONS)) + " are listed in staff_report.json.");
    }
  }
  // join() puts breaks between the lines only, so the final one is added here.
  return join(lines, "\n") + "\n";
}

}  // namespace fmk::staff
