/*
 * Reads search requests into uniform need records and, for one need, filters, scores and ranks
 * candidate rows. load_requests builds the needs. pick_for_need then checks rows against a need
 * without changing them and returns indexes plus the members to add; give writes those members.
 * select_need, take_need and copy_need share that path and differ in whether rows are annotated in
 * place, moved or copied. rank_need_rows rebuilds the same order from the members already written,
 * because both sorts use ranks_before. need_fields lists the row keys the filters and constraints
 * read, so a new key read in pick_for_need belongs there too.
 */
#include "fm_kestry/recruitment/needs.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/value.hpp"

namespace fmk::recruitment {

namespace {

// Two lowercase digits per byte, high half first: byte 0xA7 becomes "a7", so a 20-byte digest
// gives 40 characters.
std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A missing part of a request's identity stands as empty text.
std::string part_text(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Returns a copy, so callers may pass a temporary as fallback, as the nested calls in
// load_requests do.
Json member_or(const Json& obj, const char* key, const Json& fallback) {
  const Json* v = jfind(obj, key);
  return v ? *v : fallback;
}

// The scale name is compared after case folding and dropping ASCII spaces and punctuation, so
// "KESTRY player_quality" matches. Bytes of non-ASCII characters are kept, so a name containing
// one does not match. A target that is no object, or has no scale, does not apply.
bool quality_scale_applies(const Json& target) {
  if (!target.is_object()) return false;
  const Json& scale = jget(target, "scale");
  if (scale.is_null()) return false;
  std::string kept;
  for (char c : casefold(value_text(scale)))
    if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) kept += c;
  return kept == "kestryplayerquality";
}

// Numbers and booleans count as present even when they are 0 or false; null and empty texts, lists
// and objects do not.
bool non_empty(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Keeps first-seen order; a linear search is enough for these short note lists.
void add_once(Json& list, const std::string& note) {
  for (const Json& n : list)
    if (n == note) return;
  list.push_back(note);
}

}  // namespace

// Booleans read as 1 and 0, lists and objects as no number. Texts return early because
// as_float_text does its own check for finite values.
std::optional<double> as_float(const Json& v) {
  if (v.is_null()) return std::nullopt;
  double x = 0;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1 : 0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    return as_float_text(v.get_ref<const std::string&>());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// The whole text must be one number once outer blanks are stripped: " 12.5 " gives 12.5, while
// "12.5m" gives none.
std::optional<double> as_float_text(std::string_view text) {
  // A plain number, as most cells hold, is read without the copies below: whole tables are read.
  if (const std::optional<double> plain = plain_decimal(text)) return plain;
  const std::string t = strip(text);
  const std::string low = to_lower(t);
  if (t.empty() || low == "none" || low == "null") return std::nullopt;
  char* end = nullptr;
  const double x = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use: an end at the start means no number, and an
  // end before the terminator means trailing text.
  if (end == t.c_str() || *end) return std::nullopt;
  // strtod also accepts "inf" and "nan" and returns infinity for an overflow such as 1e999; none
  // of these may reach the comparisons and sorts.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// The test is for the field, not its value: a row whose player_id is null gets an empty key, not
// its name.
std::string need_fit_key(const Json& row) {
  if (row.is_object() && row.contains("player_id")) return part_text(row.at("player_id"));
  return part_text(jget(row, "name"));
}

// The slot is matched in upper case but not normalised, so a spelling outside the table gives
// null, which callers treat as no filter. The pointer refers to a static table and stays valid for
// the program's life.
const std::vector<std::string>* slot_groups(std::string_view slot) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"ST", {"ST"}},       {"DM", {"DM"}},       {"DMC", {"DM"}},      {"GK", {"GK"}},
      {"DC", {"DC"}},       {"DL", {"DC", "FB"}}, {"DR", {"DC", "FB"}}, {"MC", {"MC"}},
      {"AMC", {"AM"}},      {"AML", {"AM", "W"}}, {"AMR", {"AM", "W"}}, {"ML", {"W", "AM"}},
      {"MR", {"W", "AM"}},  {"WBL", {"FB"}},      {"WBR", {"FB"}}};
  auto it = table.find(to_upper(slot));
  return it == table.end() ? nullptr : &it->second;
}

namespace {
// Missing information does not exclude: null groups accept any row, and a row with no group passes
// any slot.
bool group_fits(const Json& row, const std::vector<std::string>* groups) {
  if (!groups) return true;
  const Json& g = jget(row, "group");
  return !non_empty(g) || std::find(groups->begin(), groups->end(), to_upper(value_text(g))) != groups->end();
}
// Kept apart from group_fits so that pick_for_need looks the slot up once and not again for each
// row.
const std::vector<std::string>* need_groups(const Json& need) {
  const Json& position = jget(need, "position");
  return position.is_null() ? nullptr : slot_groups(value_text(position));
}
}  // namespace

bool row_fits_slot(const Json& row, const Json& need) { return group_fits(row, need_groups(need)); }

// Unlike slot_groups this normalises the slot first. "DR" gives DR and WBR, its own code leading;
// "MC" gives just MC. A slot with no known code gives an empty list, which leaves
// plays_need_position null.
std::vector<std::string> need_position_codes(std::string_view slot) {
  const std::string code = adapters::normalize_position_code(slot);
  if (code.empty()) return {};
  static const std::map<std::string, std::string, std::less<>> twins{
      {"DR", "WBR"}, {"WBR", "DR"}, {"DL", "WBL"}, {"WBL", "DL"}};
  if (auto it = twins.find(code); it != twins.end()) return {code, it->second};
  return {code};
}

// A share of 2/3 becomes a score of 66.67. A null share, meaning that no constraint applied, gives
// a null score and a fixed reason instead of a score of 0.
Json need_fit_record(const Json& share, const Json& report) {
  const auto s = as_float(share);
  Json fit = Json::object();
  fit["score"] = s ? Json(round_half_even(*s * 100.0, 2)) : Json();
  fit["reason"] = s ? jget(report, "reason") : Json("no applicable need constraints");
  fit["evidence_class"] = "MODELLED";
  return fit;
}

// The role's own metrics settle the answer before the configuration is loaded.
bool role_has_metrics(const std::string& key, const Json& role) {
  if (truthy(jget(role, "performance_metrics"))) return true;
  const Json& profiles = jget(knowledge::load_config("kestry_role_metrics.json"), "fm27_experimental_profiles");
  if (profiles.is_array())
    for (const Json& p : profiles) {
      const std::string id = value_text(jget(p, "fm27_role_id"));
      // A matching profile without metrics does not end the search, since a later profile may
      // match the same role and have some.
      if ((id == key || id == value_text(jget(role, "fm27_role_key"))) && truthy(jget(p, "metrics"))) return true;
    }
  return false;
}

// role_ip is tried in full, first as a key of `roles` and then as a game role key, before role_oop
// is looked at. A role that maps to nothing falls through to the next step and is no error here.
std::optional<std::string> need_role(const Json& need, const Json& role_map) {
  const Json& roles = jget(role_map, "roles");
  for (const char* side : {"role_ip", "role_oop"}) {
    const Json& v = jget(need, side);
    if (!non_empty(v)) continue;
    const std::string key = value_text(v);
    if (roles.is_object() && roles.contains(key)) return key;
    if (roles.is_object())
      for (auto it = roles.begin(); it != roles.end(); ++it)
        if (const Json& game = jget(it.value(), "fm27_role_key"); !game.is_null() && value_text(game) == key)
          return it.key();
  }
  const Json& position = jget(need, "position");
  if (position.is_null()) return std::nullopt;
  const Json& entry = jget(jget(role_map, "slot_defaults"), adapters::normalize_position_code(position));
  // A slot default may be the role key itself or an object holding it under role_key.
  const Json& key = entry.is_object() ? jget(entry, "role_key") : entry;
  if (!non_empty(key)) return std::nullopt;
  return value_text(key);
}

// A missing or damaged file gives no needs and a report with a warning, whereas an unknown role
// key throws. Callers must therefore handle both the report and the exception.
NeedRead load_requests(const fs::path& path, const Json& save_context, const Json& role_map) {
  NeedRead out;
  std::error_code ec;
  // With the error code passed, a path that cannot be examined is reported as not found and does
  // not throw.
  if (!fs::is_regular_file(path, ec)) {
    out.report = Json{{"warning", NEEDS_NOT_FOUND}, {"count", 0}};
    return out;
  }
  // A damaged file is no list of needs: the report says why and the console names the file.
  Json doc;
  std::optional<std::string> problem;
  try {
    doc = parse_json(read_file(path));
    drop_damaged_numbers(path.string(), doc);
    problem = wrong_shape(doc, {{"items", JsonKind::List}, {"requests", JsonKind::List}});
  } catch (const ValueError& e) {
    // Just ValueError is turned into a schema problem; another exception type passes through to
    // the caller.
    problem = e.what();
  }
  if (problem) {
    report_damaged_input(path.string(), *problem);
    out.report =
        Json{{"warning", "search_requests.json schema problem: " + *problem}, {"count", 0}, {"schema_error", true}};
    return out;
  }
  const Json* items = jfind(doc, "items");
  // `items` wins whenever it is a list, even an empty one; `requests` is read otherwise.
  if (!items || !items->is_array()) items = jfind(doc, "requests");
  // Static, so that `requests` below has an empty list to refer to when the document holds
  // neither.
  static const Json kNone = Json::array();
  const Json& requests = items && items->is_array() ? *items : kNone;

  // The known role keys: every fm27_role_key and every all-digit key of `roles`.
  std::set<std::string> known;
  const Json& roles = jget(role_map, "roles");
  if (roles.is_object())
    for (auto it = roles.begin(); it != roles.end(); ++it) {
      const Json& key = jget(it.value(), "fm27_role_key");
      if (!key.is_null()) known.insert(value_text(key));
      if (!it.key().empty() && std::all_of(it.key().begin(), it.key().end(), [](char c) { return c >= '0' && c <= '9'; }))
        known.insert(it.key());
    }
  // Role keys are checked in a pass of their own, before the first need is built. A null or empty
  // role passes, and need_role then falls back to the position.
  for (const Json& r : requests)
    for (const char* side : {"role_ip", "role_oop"}) {
      const Json& v = jget(r, side);
      if (!non_empty(v)) continue;
      const std::string key = value_text(v);
      if (!known.count(key))
        throw ValueError("Unknown FM27 role key " + key + "; known keys: " +
                         join(std::vector<std::string>(known.begin(), known.end()), ", ") + " (in " + path.string() +
                         ")");
    }

  // The file's source, `from` before `source`, stands in for requests that name none of their own.
  Json file_source = member_or(doc, "from", Json());
  if (file_source.is_null()) file_source = jget(doc, "source");
  int budgets = 0;
  for (const Json& r : requests) {
    Json need = Json::object();
    const Json& id = jget(r, "id");
    if (!id.is_null()) {
      need["id"] = id;
    } else {
      // Without an id, one is derived from source, slot, both roles and snapshot, so the same
      // request gets the same id on each read. Age limit, budget and constraints are not part of
      // it: changing them keeps the id. The separators hold empty parts in place, as in
      // "lens|DR|||". Changing the order, the separator or the length of 12 would change the
      // derived ids.
      const Json source = member_or(r, "source", file_source);
      const std::string identity = part_text(source) + "|" + part_text(jget(r, "slot")) + "|" +
                                   part_text(jget(r, "role_ip")) + "|" + part_text(jget(r, "role_oop")) + "|" +
                                   part_text(jget(r, "snapshot"));
      need["id"] = sha1_hex(identity).substr(0, 12);
    }
    need["position"] = jget(r, "slot");
    need["role_ip"] = jget(r, "role_ip");
    need["role_oop"] = jget(r, "role_oop");
    need["age_max"] = jget(r, "age_max");
    need["needed_by"] = member_or(r, "needed_by", jget(r, "timeline"));
    need["registration"] = jget(r, "registration");
    need["must_be"] = jget(r, "must_be");
    need["quality_target"] = jget(r, "quality_target");
    need["quality_target_applied"] = quality_scale_applies(jget(r, "quality_target"));
    // Anything but a list becomes an empty list, so that pick_for_need can loop over it without a
    // type check.
    const Json& lim = jget(r, "limiting_attributes");
    need["limiting_attributes"] = lim.is_array() ? lim : Json::array();
    need["evidence"] = member_or(r, "evidence", member_or(r, "reason", Json::array()));
    need["source"] = member_or(r, "source", file_source);
    need["budget"] = jget(r, "budget");
    // What the need asks of a signing and the settings it is searched with travel with it.
    if (const Json* kind = jfind(r, "kind")) need["kind"] = *kind;
    if (const Json* search = jfind(r, "search")) need["search"] = *search;
    // The budget travels with the need, but pick_for_need does not read it; the count tells the
    // reader of the report so.
    if (!jget(r, "budget").is_null()) ++budgets;
    out.needs.push_back(std::move(need));
  }
  const Json& ours = jget(save_context, "save_sha256");
  const Json& theirs = jget(doc, "save_sha256");
  Json warning;
  // Both hashes must be present for a mismatch to count. A stale file still yields its needs; the
  // report just carries the warning.
  if (non_empty(ours) && non_empty(theirs) && value_text(ours) != value_text(theirs)) warning = STALE_NEED_WARNING;
  out.report = Json{{"count", out.needs.size()}, {"warning", warning}, {"need_budget_ignored", budgets}};
  return out;
}

// The evidence status is looked up in the input statuses first, then in the candidate's own
// "<field>_status", and is "unavailable" when neither has it.
ConstraintResult constraint_result(const Json& candidate, const std::string& field, const Json& expected,
                                   const Json* statuses) {
  std::string status = "unavailable";
  const Json& own = jget(candidate, "input_status");
  // The shared statuses stand in only for a candidate whose input_status is null. One that is
  // present but lacks the field goes on to "<field>_status", not to the shared statuses.
  const Json& input_status = own.is_null() && statuses ? *statuses : own;
  if (const Json* s = jfind(input_status, field)) status = value_text(*s);
  else if (const Json* s2 = jfind(candidate, field + "_status")) status = value_text(*s2);
  const Json& value = jget(candidate, field);
  ConstraintResult r;
  // Both flags stay false here, so a caller must test `applied` before reading `met` as a
  // mismatch.
  if (status_order(status) < 4 || value.is_null()) return r;
  r.applied = true;
  r.met = casefold(value_text(value)) == casefold(value_text(expected));
  return r;
}

namespace {

// Players of the need's position lead, the group rule's others follow; then met constraints, then value.
bool ranks_before(bool plays_a, int64_t met_a, const std::optional<double>& value_a, bool plays_b, int64_t met_b,
                  const std::optional<double>& value_b) {
  // The sorts need a strict order: equal rows return false both ways and keep their input order.
  // Values come from as_float, so no NaN can upset the comparison. A row with a value goes before
  // one without, whatever the value is.
  if (plays_a != plays_b) return plays_a;
  if (met_a != met_b) return met_a > met_b;
  if (value_a.has_value() != value_b.has_value()) return value_a.has_value();
  if (value_a && value_b && *value_a != *value_b) return *value_a > *value_b;
  return false;
}

struct Picked {
  // Index into the rows given to pick_for_need; it holds only while that vector is not reordered.
  size_t row;
  Json plays;  // whether the player's positions include the need's; null when the row names none
  int met;
  std::optional<double> value;
  Json constraints;  // the row's need_constraints
  Json not_applied;  // its need_not_applied, null when none
};

// Registration and must-be constraints, as (field, expected) pairs.
struct NeedConstraints {
  std::string reg_field = "registration";
  Json reg_expected;
  std::vector<std::pair<std::string, Json>> must;
};

// Registration is either the expected value itself or an object naming a field with `value` or
// `required`. must_be is either an object such as {"foot": "left"} or a list of entries with
// `field` and `value` or `required`; list entries without a field are skipped.
NeedConstraints need_constraints(const Json& need) {
  NeedConstraints out;
  const Json& registration = jget(need, "registration");
  if (!registration.is_null()) {
    if (registration.is_object()) {
      if (const Json* f = jfind(registration, "field")) out.reg_field = value_text(*f);
      out.reg_expected = member_or(registration, "value", jget(registration, "required"));
    } else {
      out.reg_expected = registration;
    }
  }
  const Json& must_be = jget(need, "must_be");
  if (must_be.is_object()) {
    for (auto it = must_be.begin(); it != must_be.end(); ++it) out.must.emplace_back(it.key(), it.value());
  } else if (must_be.is_array()) {
    for (const Json& e : must_be) {
      const Json& f = jget(e, "field");
      if (f.is_null()) continue;
      out.must.emplace_back(value_text(f), member_or(e, "value", jget(e, "required")));
    }
  }
  return out;
}

// The rows a need keeps, ranked, with what each is to be given; the rows are only read.
std::vector<Picked> pick_for_need(const std::vector<Json>& rows, const Json& need, Json& report,
                                  const Json* statuses = nullptr) {
  // Notes for the report as a whole, while own_notes below holds those of one row.
  Json need_notes = Json::array();
  const Json& target = jget(need, "quality_target");
  const bool target_applied = jbool_or(need, "quality_target_applied", false);
  if (non_empty(target) && !target_applied)
    add_once(need_notes, "quality_target not_applied: scale is not declared KESTRY player_quality");
  const std::string slot = to_upper(value_text(jget(need, "position")));
  const std::vector<std::string>* groups = need_groups(need);
  const std::vector<std::string> wanted = jget(need, "position").is_null() ? std::vector<std::string>{}
                                                                           : need_position_codes(slot);
  const std::optional<double> age_max = as_float(jget(need, "age_max"));
  const std::optional<double> target_value = target_applied ? as_float(jget(target, "value")) : std::nullopt;

  const Json& registration = jget(need, "registration");
  const NeedConstraints constraints = need_constraints(need);
  const std::string& reg_field = constraints.reg_field;
  const Json& reg_expected = constraints.reg_expected;
  // A null or "unknown" expected value would match next to nobody, so the constraint is noted as
  // not applied and rejects no row.
  const bool reg_known = !reg_expected.is_null() && !(reg_expected.is_string() && reg_expected == "unknown");
  const auto& must = constraints.must;

  std::vector<Picked> picked;
  std::vector<std::pair<std::string, Json>> fit;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    if (!group_fits(row, groups)) continue;
    const std::optional<double> age = as_float(jget(row, "age"));
    // The limit is inclusive: age 23 passes an age_max of 23. A row or a need without a readable
    // age is not filtered.
    if (age && age_max && *age > *age_max) continue;
    int applied = 0, met = 0;
    Json own_notes = Json::array();
    Json need_not_applied;
    if (target_applied && target_value) {
      const std::optional<double> quality = as_float(jget(row, "player_quality"));
      if (!quality) {
        // A missing quality keeps the row and leaves the counts alone; a quality below the target
        // drops it, and one equal to the target passes.
        need_not_applied = Json::array({"quality_target not_applied for candidate: player_quality unavailable"});
      } else if (*quality < *target_value) {
        continue;
      } else {
        ++applied;
        ++met;
      }
    }
    Json absent = Json::array();
    for (const Json& entry : jget(need, "limiting_attributes")) {
      Json name = member_or(entry, "attribute", jget(entry, "field"));
      const Json minimum = entry.is_object() && entry.contains("minimum") ? entry.at("minimum") : jget(entry, "target");
      if (name.is_null() || jget(row, value_text(name)).is_null()) {
        // An attribute the row lacks is listed but not counted as applied, so missing data does
        // not lower the share.
        absent.push_back(name.is_null() ? std::string("unknown attribute") : value_text(name));
        continue;
      }
      ++applied;
      const auto v = as_float(jget(row, value_text(name)));
      const auto m = as_float(minimum);
      // A present value that misses the minimum, or a value or minimum that is no number, lowers
      // the share without rejecting the row.
      if (v && m && *v >= *m) ++met;
    }
    bool rejected = false;
    // A constraint that applies counts, and a mismatch rejects; one that does not is noted.
    auto check = [&](const ConstraintResult& r, const std::string& note) {
      if (!r.applied) {
        add_once(own_notes, note);
        add_once(need_notes, note);
        return;
      }
      ++applied;
      if (r.met) ++met;
      else rejected = true;
    };
    if (!registration.is_null())
      check(reg_known ? constraint_result(row, reg_field, reg_expected, statuses) : ConstraintResult{},
            "registration not_applied for " + reg_field +
                ": request value unknown, status below save_consistent or value unavailable");
    for (const auto& [field, expected] : must)
      check(constraint_result(row, field, expected, statuses),
            "must_be not_applied for " + field + ": status below save_consistent or value unavailable");
    if (rejected) continue;
    // With the quality target met and one of two limiting attributes reached, 2 of 3 gives about
    // 0.667. A third attribute absent from the row leaves that unchanged. With nothing applied the
    // share is null, not 0.
    fit.emplace_back(need_fit_key(row), applied ? Json(static_cast<double>(met) / applied) : Json());
    Json notes = need_notes;
    for (const Json& n : own_notes) add_once(notes, value_text(n));
    // Stays null when the need has no position code or the row names none; the sort below treats
    // null like false.
    Json plays;
    if (!wanted.empty())
      if (const std::vector<std::string> codes = adapters::normalize_position_codes(jget(row, "position")); !codes.empty())
        plays = std::any_of(codes.begin(), codes.end(), [&](const std::string& c) {
          return std::find(wanted.begin(), wanted.end(), c) != wanted.end();
        });
    // limiting_attributes_met holds the full met count, quality target and constraints included.
    // rank_need_rows reads it back, so narrowing it would make the two orders differ.
    picked.push_back({i, std::move(plays), met, as_float(jget(row, "kestry_value")),
                      Json{{"limiting_attributes_met", met},
                           {"applied", applied},
                           {"values_absent", std::move(absent)},
                           {"not_applied", std::move(notes)}},
                      std::move(need_not_applied)});
  }
  std::stable_sort(picked.begin(), picked.end(), [](const Picked& a, const Picked& b) {
    return ranks_before(a.plays == true, a.met, a.value, b.plays == true, b.met, b.value);
  });
  report = Json{{"need_fit", object_of_members(std::move(fit))},
                {"reason", "share of applied need constraints met; unapplied fields are listed with reasons"},
                {"not_applied", std::move(need_notes)}};
  return picked;
}

// Moves the members out of `p`, so a Picked can be given once.
void give(Json& row, Picked& p) {
  row["plays_need_position"] = std::move(p.plays);
  row["need_constraints"] = std::move(p.constraints);
  if (!p.not_applied.is_null()) row["need_not_applied"] = std::move(p.not_applied);
}

}  // namespace

// Rows without need_constraints count as having met nothing.
void rank_need_rows(std::vector<Json>& rows) {
  struct Key {
    bool plays;
    int64_t met;
    std::optional<double> value;
  };
  // Keys are read once up front, so the sort compares plain values and does not parse JSON at each
  // comparison.
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (const Json& r : rows)
    keys.push_back({jget(r, "plays_need_position") == true, jint_or(jget(r, "need_constraints"), "limiting_attributes_met", 0),
                    as_float(jget(r, "kestry_value"))});
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ranks_before(keys[a].plays, keys[a].met, keys[a].value, keys[b].plays, keys[b].met, keys[b].value);
  });
  std::vector<Json> ranked;
  ranked.reserve(rows.size());
  // Each index occurs once in `order`, so no row is moved from twice.
  for (size_t i : order) ranked.push_back(std::move(rows[i]));
  rows = std::move(ranked);
}

// The input rows keep their order, and those not selected are left unchanged. The copy is taken
// after give, so both versions carry the new members.
NeedSelection select_need(std::vector<Json>& rows, const Json& need) {
  NeedSelection out;
  std::vector<Picked> picked = pick_for_need(rows, need, out.report);
  out.rows.reserve(picked.size());
  for (Picked& p : picked) {
    give(rows[p.row], p);
    out.rows.push_back(rows[p.row]);
  }
  return out;
}

// The registration field is listed even when the need has no registration, and a key may appear
// twice; the "_status" names are there because constraint_result falls back to them.
std::vector<std::string> need_fields(const Json& need) {
  std::vector<std::string> out{"group", "position", "age", "player_quality", "input_status"};
  for (const Json& entry : jget(need, "limiting_attributes"))
    if (const Json name = member_or(entry, "attribute", jget(entry, "field")); !name.is_null())
      out.push_back(value_text(name));
  const NeedConstraints constraints = need_constraints(need);
  std::vector<std::string> fields{constraints.reg_field};
  for (const auto& [field, expected] : constraints.must) fields.push_back(field);
  for (const std::string& f : fields) {
    out.push_back(f);
    out.push_back(f + "_status");
  }
  return out;
}

// Picking has to finish before the first move, because it reads all the rows. Afterwards the
// selected entries of `rows` are moved from, so the caller should treat the vector as used up.
NeedSelection take_need(std::vector<Json>&& rows, const Json& need, size_t room, const Json* statuses) {
  NeedSelection out;
  std::vector<Picked> picked = pick_for_need(rows, need, out.report, statuses);
  // Each picked row is a row of its own: they are moved and widened on the usable cores.
  out.rows.resize(picked.size());
  // The picked indexes are distinct and `out.rows` already has its full size, so the ranges touch
  // separate elements and need no lock.
  for_ranges(picked.size(), 1024, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      Json& row = out.rows[i] = std::move(rows[picked[i].row]);
      // The 2 covers plays_need_position and need_constraints, which give adds to each row.
      if (row.is_object()) reserve_members(row, row.size() + 2 + room);
      give(row, picked[i]);
    }
  });
  return out;
}

NeedSelection copy_need(const std::vector<Json>& rows, const Json& need) {
  NeedSelection out;
  std::vector<Picked> picked = pick_for_need(rows, need, out.report);
  out.rows.reserve(picked.size());
  // give works on the new copy that emplace_back returns, so the source row is not touched.
  for (Picked& p : picked) give(out.rows.emplace_back(rows[p.row]), p);
  return out;
}

}  // namespace fmk::recruitment
