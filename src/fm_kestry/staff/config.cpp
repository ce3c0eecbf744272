// The staff configuration: training areas and role quotas, and the constants built from them.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::staff {

// Turns two JSON files in the project's config folder into typed training areas and role quotas,
// and raises an error naming the file when a required key is absent or a value has the wrong type.
// The parsers take a loaded document plus its path, which serves only the error texts. _areas()
// and _quotas() load their file on each call, while constants() builds its set once and keeps it.
// quota_gap() turns a role and a head count into the number still needed.
fs::path PROJECT_ROOT() { return paths::project_root(); }

fs::path DEFAULT_TAG_PATH() { return paths::user_config(TAGS_FILE_NAME, paths::project_root()); }

const Json& _value(const Json& v) { return unwrap_value(v); }

Json StaffQuotaRole::quota_json() const {
  // An unset quota becomes JSON null, so an unknown quota stays distinct from a quota of 0. A
  // quota read as a JSON integer goes back out as one: 4 is written 4, not 4.0.
  if (!quota) return nullptr;
  if (quota_whole) return static_cast<int64_t>(*quota);
  return *quota;
}

Json StaffQuotaRole::to_json() const {
  return Json{{"role_id", role_id}, {"label", label}, {"quota", quota_json()},
              {"reason", reason ? Json(*reason) : Json()}, {"separate_quota", separate_quota}};
}

// Null means the quota is unknown, not that it is met. The gap never goes below zero: a whole
// quota of 5 gives 2 for a count of 3 and 0 for a count of 7, and a quota of 2.5 gives 0.5 for a
// count of 2.
Json quota_gap(const StaffQuotaRole& role, int64_t count) {
  if (!role.quota) return nullptr;
  if (role.quota_whole) return std::max<int64_t>(0, static_cast<int64_t>(*role.quota) - count);
  return std::max(0.0, *role.quota - static_cast<double>(count));
}

namespace {

[[noreturn]] void bad(const fs::path& file, const std::string& what) {
  throw ValueError(file.string() + ": " + what);
}

const Json& required(const Json& obj, std::string_view key, const fs::path& file) {
  // Presence alone is tested, so a key holding null passes and the caller decides whether null is
  // allowed.
  if (!obj.is_object() || !obj.contains(key)) bad(file, "missing required key " + std::string(key));
  return obj.at(std::string(key));
}

std::string text_of(const Json& v, const fs::path& file, std::string_view key) {
  const Json& u = _value(v);
  if (!u.is_string()) bad(file, std::string(key) + " must be a text");
  return u.get<std::string>();
}

double plain_number(const Json& v, const fs::path& file, std::string_view key) {
  const Json& u = _value(v);
  if (!u.is_number()) bad(file, std::string(key) + " must be a number");
  return u.get<double>();
}

// An absent or null flag reads as false, but a number or a text raises an error, so 1 is not taken
// for true.
bool flag(const Json& obj, std::string_view key, const fs::path& file) {
  const Json* v = jfind(obj, key);
  if (!v) return false;
  const Json& u = _value(*v);
  if (u.is_null()) return false;
  if (!u.is_boolean()) bad(file, std::string(key) + " must be true or false");
  return u.get<bool>();
}

Json read_config(const fs::path& file) { return load_json_file(file); }

fs::path config_path(const char* name) { return PROJECT_ROOT() / "config" / name; }

}  // namespace

std::vector<TrainingArea> parse_areas(const Json& doc, const fs::path& file) {
  if (!doc.is_object()) bad(file, "the file must hold a record");
  const Json& list = _value(required(doc, "areas", file));
  if (!list.is_array()) bad(file, "areas must be a list");
  // These four numbers stand once at the top of the document and are copied into each area below,
  // so an area carries them on its own. They must be there even when the list is empty.
  const double pps = plain_number(required(doc, "points_per_star", file), file, "points_per_star");
  const double maxp = plain_number(required(doc, "max_points", file), file, "max_points");
  const double rounding = plain_number(required(doc, "star_rounding", file), file, "star_rounding");
  const double penalty = plain_number(required(doc, "extra_area_star_penalty", file), file, "extra_area_star_penalty");
  std::vector<TrainingArea> out;
  for (const Json& a : list) {
    if (!a.is_object()) bad(file, "every area must be a record");
    TrainingArea area;
    area.id = text_of(required(a, "id", file), file, "areas.id");
    area.label = text_of(required(a, "label", file), file, "areas.label");
    area.primary = text_of(required(a, "primary", file), file, "areas.primary");
    // A missing or null secondary leaves the field unset, yet weights.secondary below is still
    // required.
    if (const Json* s = jfind(a, "secondary"); s && !_value(*s).is_null()) area.secondary = text_of(*s, file, "areas.secondary");
    const Json& mental = _value(required(a, "mental", file));
    if (!mental.is_array()) bad(file, "areas.mental must be a list");
    for (const Json& m : mental) area.mental.push_back(text_of(m, file, "areas.mental"));
    const Json& weights = _value(required(a, "weights", file));
    if (!weights.is_object()) bad(file, "areas.weights must be a record");
    area.weight_primary = plain_number(required(weights, "primary", file), file, "weights.primary");
    area.weight_secondary = plain_number(required(weights, "secondary", file), file, "weights.secondary");
    area.weight_mental_each = plain_number(required(weights, "mental_each", file), file, "weights.mental_each");
    area.separate_quota = flag(a, "separate_quota", file);
    area.points_per_star = pps;
    area.max_points = maxp;
    area.star_rounding = rounding;
    area.extra_area_star_penalty = penalty;
    out.push_back(std::move(area));
  }
  return out;
}

std::vector<StaffQuotaRole> parse_quotas(const Json& doc, const fs::path& file) {
  if (!doc.is_object()) bad(file, "the file must hold a record");
  const Json& list = _value(required(doc, "roles", file));
  if (!list.is_array()) bad(file, "roles must be a list");
  std::vector<StaffQuotaRole> out;
  for (const Json& r : list) {
    if (!r.is_object()) bad(file, "every role must be a record");
    StaffQuotaRole role;
    role.role_id = text_of(required(r, "role_id", file), file, "roles.role_id");
    role.label = text_of(required(r, "label", file), file, "roles.label");
    // The key must be present but may hold null, which leaves the quota unset for a role whose
    // number is not known.
    const Json& quota = _value(required(r, "quota", file));
    if (!quota.is_null()) {
      if (!quota.is_number()) bad(file, "roles.quota must be a number or null");
      role.quota = quota.get<double>();
      // The number is held as a double, so this keeps how the file wrote it: true for 4, false for
      // 4.0. quota_gap() and quota_json() choose their result type by it.
      role.quota_whole = quota.is_number_integer();
    }
    if (const Json* reason = jfind(r, "reason"); reason && !_value(*reason).is_null())
      role.reason = text_of(*reason, file, "roles.reason");
    role.separate_quota = flag(r, "separate_quota", file);
    out.push_back(std::move(role));
  }
  return out;
}

std::vector<TrainingArea> _areas() {
  const fs::path file = config_path(TRAINING_AREAS_FILE);
  return parse_areas(read_config(file), file);
}

std::vector<StaffQuotaRole> _quotas() {
  const fs::path file = config_path(QUOTAS_FILE);
  return parse_quotas(read_config(file), file);
}

Json StaffConstants::training_category_labels_json() const {
  Json out = Json::object();
  for (const auto& [id, label] : category_labels) out[id] = label;
  return out;
}

Json StaffConstants::quota_template() const {
  Json out = Json::array();
  for (const StaffQuotaRole& q : quota_roles)
    out.push_back(Json{{"slot", q.role_id}, {"quota", q.quota_json()}, {"separate_quota", q.separate_quota}});
  return out;
}

// Areas with a separate quota are left out of both area lists, which stay in file order and in
// step with each other. The quota roles are kept in full, those with a separate quota included.
StaffConstants build_constants(const fs::path& root) {
  const fs::path areas_file = root / "config" / TRAINING_AREAS_FILE;
  const fs::path quotas_file = root / "config" / QUOTAS_FILE;
  const std::vector<TrainingArea> areas = parse_areas(read_config(areas_file), areas_file);
  const std::vector<StaffQuotaRole> quotas = parse_quotas(read_config(quotas_file), quotas_file);
  StaffConstants c;
  for (const TrainingArea& a : areas) {
    if (a.separate_quota) continue;
    c.training_categories.push_back(a.id);
    c.category_labels.emplace_back(a.id, a.label);
  }
  c.quota_roles = quotas;
  return c;
}

// The files are read at the first successful call and the result is shared for the rest of the
// process, so later edits to them do not show here.
const StaffConstants& constants() {
  // A throwing initialiser leaves the static unset, so a later call tries again.
  static const StaffConstants built = build_constants(PROJECT_ROOT());
  return built;
}

}  // namespace fmk::staff
