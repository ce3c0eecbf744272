/*
 * Turns raw staff rows into attribute values from 1 to 20, and those values into a weighted fit
 * and a separate value figure for a role. parse_sources and fit_plan do the work that does not
 * depend on a row, so their results can be reused while decode_values and fit_record run over many
 * rows. The decoded keys, the status keys and the mapped fields must agree on the "staff." prefix
 * for a value to reach the fit. A number that cannot be had is reported as missing or null, not
 * counted as zero.
 */
#include "fm_kestry/recruitment/staff/value.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace fmk::recruitment::staff {

namespace {

// RowSources drops a block of any other length whole, which is why decode_one need only compare
// its index with this constant.
constexpr std::size_t kBlockValues = 26;

bool is_number(const Json* v) { return v && v->is_number(); }  // nlohmann keeps booleans apart

// Accepts digits alone, so a sign, a space or an empty text gives nothing. The limit of nine
// digits keeps the result below 1,000,000,000, so the multiplication cannot overflow even a 32-bit
// size.
std::optional<std::size_t> parse_index(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// v / 5 rounded half up, clamped to 1..20.
int64_t from_hundred(double v) { return static_cast<int64_t>(std::clamp(std::floor(v / 5.0 + 0.5), 1.0, 20.0)); }

// A number from 1 to 20 with its fraction cut off.
std::optional<int64_t> on_twenty(const Json* v) {
  if (!is_number(v)) return std::nullopt;
  const double d = number_of(*v);
  // Written as a negation so that NaN is refused too. The range is checked before the cut: 19.9
  // becomes 19, but 20.5 and 0.9 are refused, not pulled into range.
  if (!(d >= 1 && d <= 20)) return std::nullopt;
  return static_cast<int64_t>(std::trunc(d));
}

// The parts of a row the source forms read, looked up once per row.
struct RowSources {
  const Json* block = nullptr;  // only a list of exactly 26 values
  const Json* personality = nullptr;
  const Json* slots = nullptr;
  // Keeps pointers into the row, so the row must outlive this object. A part of the wrong type is
  // treated like an absent one.
  explicit RowSources(const Json& row) {
    const Json* b = jfind(row, "staff_block_raw");
    if (b && b->is_array() && b->size() == kBlockValues) block = b;
    const Json* p = jfind(row, "personality");
    if (p && p->is_object()) personality = p;
    const Json* s = jfind(row, "preference_slots");
    if (s && s->is_object()) slots = s;
  }
};

std::optional<int64_t> decode_one(const RowSources& row, const SourceForm& f) {
  switch (f.kind) {
    case SourceForm::Block: {
      if (!row.block || f.index >= kBlockValues) return std::nullopt;
      const Json& v = (*row.block)[f.index];
      if (!v.is_number()) return std::nullopt;
      // For example 73 gives floor(14.6 + 0.5) = 15, and 0 gives 0, which the clamp lifts to 1.
      return from_hundred(number_of(v));
    }
    case SourceForm::Personality:
      return row.personality ? on_twenty(jfind(*row.personality, f.name)) : std::nullopt;
    case SourceForm::Preference:
    case SourceForm::Preference100: {
      // Both preference kinds read the same slot and differ in scale: a stored 15 stays 15 for
      // Preference but becomes 3 for Preference100.
      const Json* v = row.slots ? jfind(*row.slots, f.name) : nullptr;
      if (f.kind == SourceForm::Preference) return on_twenty(v);
      if (!is_number(v)) return std::nullopt;
      return from_hundred(number_of(*v));
    }
    case SourceForm::None:
      break;
  }
  return std::nullopt;
}

// Returns a reference, either into the map or to a lasting empty object, so callers can loop
// without a null check; the map must outlive its use.
const Json& sources_of(const Json& attribute_map) {
  static const Json empty = Json::object();
  const Json* s = jfind(attribute_map, "sources");
  return s && s->is_object() ? *s : empty;
}

}  // namespace

bool eligible_status(std::string_view status) {
  return std::find(ELIGIBLE_STATUSES.begin(), ELIGIBLE_STATUSES.end(), status) != ELIGIBLE_STATUSES.end();
}

// The unsigned test comes first because nlohmann also counts unsigned numbers as integers, and one
// above the signed 64-bit range would turn negative. The value must be a number, else the last
// line throws.
double number_of(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return v.get<double>();
}

// Accepts null and keeps fractions, unlike on_twenty: 12.5 is usable as it stands.
bool usable_value(const Json* v) {
  if (!is_number(v)) return false;
  const double d = number_of(*v);
  return d >= 1 && d <= 20;
}

// Gives one form per source entry, in the map's order. An entry whose text is not understood still
// gets a form, with its default kind, so positions stay aligned with the entries.
std::vector<SourceForm> parse_sources(const Json& attribute_map) {
  std::vector<SourceForm> forms;
  const Json& sources = sources_of(attribute_map);
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    SourceForm f;
    f.label = it.key();
    f.key = "staff." + f.label;
    const Json* src = it.value().is_object() ? jfind(it.value(), "source") : nullptr;
    const std::string s = src && src->is_string() ? src->get<std::string>() : std::string();
    // The returned view points into s, which lasts for one pass of the loop; names are therefore
    // copied into the form.
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (s.size() < prefix.size() || std::string_view(s).substr(0, prefix.size()) != prefix) return std::nullopt;
      return std::string_view(s).substr(prefix.size());
    };
    // Once a prefix matches, no later one is tried, so "block:x" simply keeps the default kind.
    if (auto i = after("block:")) {
      if (auto n = parse_index(*i)) f.kind = SourceForm::Block, f.index = *n;
    } else if (auto name = after("personality.")) {
      f.kind = SourceForm::Personality, f.name = std::string(*name);
    } else if (auto slot100 = after("preference100:")) {
      // The digits are checked but the name keeps them as written, so "preference100:07" looks up
      // "preference_slot_07", not slot 7.
      if (parse_index(*slot100)) f.kind = SourceForm::Preference100, f.name = "preference_slot_" + std::string(*slot100);
    } else if (auto slot = after("preference:")) {
      if (parse_index(*slot)) f.kind = SourceForm::Preference, f.name = "preference_slot_" + std::string(*slot);
    }
    forms.push_back(std::move(f));
  }
  return forms;
}

// The result runs parallel to the forms: entry i belongs to form i and is empty when the row has
// no readable value for it.
std::vector<std::optional<int64_t>> decode_values(const Json& row, const std::vector<SourceForm>& forms) {
  const RowSources sources(row);
  std::vector<std::optional<int64_t>> out;
  out.reserve(forms.size());
  for (const SourceForm& f : forms) out.push_back(decode_one(sources, f));
  return out;
}

Json decode_with(const Json& row, const std::vector<SourceForm>& forms) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();  // the map's labels are distinct keys already
  const std::vector<std::optional<int64_t>> values = decode_values(row, forms);
  // A value that failed to decode gets no member at all, so fit_value can still fall back to the
  // row's own member of that name.
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (values[i]) members.emplace_back(forms[i].key, *values[i]);
  return out;
}

Json decode_staff(const Json& row, const Json& attribute_map) { return decode_with(row, parse_sources(attribute_map)); }

Json field_statuses(const Json& attribute_map) {
  Json out = Json::object();
  const Json& sources = sources_of(attribute_map);
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    const Json& e = it.value();
    Json rec = Json::object();
    const Json* status = jfind(e, "status");
    rec["status"] = status ? *status : Json("unconfirmed");
    rec["source"] = jget(e, "source");
    rec["evidence"] = jget(e, "evidence");
    out["staff." + it.key()] = std::move(rec);
  }
  return out;
}

// Accepts the statuses bare or wrapped in "fields", and an entry that is either an object with a
// status or the status itself. The full name is tried first, then the part after the last dot:
// "staff.x.y" falls back to "y".
std::string status_of(const Json& statuses, const std::string& field) {
  const Json* fields = jfind(statuses, "fields");
  const Json& map = fields ? *fields : statuses;
  const Json* entry = jfind(map, field);
  if (!entry) {
    const auto dot = field.rfind('.');
    if (dot != std::string::npos) entry = jfind(map, field.substr(dot + 1));
  }
  if (!entry) return "unavailable";
  if (entry->is_object()) {
    const Json* s = jfind(*entry, "status");
    return s ? value_text(*s) : "unavailable";
  }
  return value_text(*entry);
}

// A label without a mapped field stays in the plan with its weight and the status "unavailable",
// so that fit_record can list it as missing.
std::vector<FitLabel> fit_plan(const Json& role, const Json& attribute_map, const Json& statuses) {
  std::vector<FitLabel> plan;
  const Json* weights = jfind(role, "weights");
  if (!weights || !weights->is_object()) return plan;
  const Json* mapping = jfind(attribute_map, "mapping");
  for (auto it = weights->begin(); it != weights->end(); ++it) {
    FitLabel l;
    l.label = it.key();
    l.weight = it.value().is_number() ? number_of(it.value()) : 0.0;
    const Json* field = mapping ? jfind(*mapping, l.label) : nullptr;
    if (field && field->is_string()) l.field = field->get<std::string>();
    l.status = l.field ? status_of(statuses, *l.field) : "unavailable";
    l.eligible = eligible_status(l.status);
    plan.push_back(std::move(l));
  }
  return plan;
}

// A member found under "attributes" wins over the row's own, even when its value turns out to be
// unusable.
const Json* fit_value(const Json& row, const std::string& field) {
  if (const Json* attrs = jfind(row, "attributes"); attrs && attrs->is_object())
    if (const Json* v = jfind(*attrs, field)) return v;
  return jfind(row, field);
}

std::string missing_reason(const FitLabel& label) { return "staff attribute " + label.label + " not decoded"; }

Json score_fit(const Json& row, const Json& role, const Json& attribute_map, const Json& statuses) {
  return fit_record(row, fit_plan(role, attribute_map, statuses));
}

Json fit_record(const Json& row, const std::vector<FitLabel>& plan) {
  // The callback dereferences the label's field unchecked, so evaluate_fit may ask only for labels
  // that have one.
  const FitOutcome outcome = evaluate_fit(plan, [&](std::size_t i) { return fit_value(row, *plan[i].field); });
  Json missing = Json::array(), contributions = Json::object();
  for (const FitLabel& l : plan) {
    // A value whose field status is not eligible is handled as missing, even if the row holds it.
    const Json* v = l.field && l.eligible ? fit_value(row, *l.field) : nullptr;
    Json c = Json::object();
    if (usable_value(v)) {
      c["value"] = *v;
      c["weight"] = l.weight;
      // Maps 1 to 0 and 20 to the full weight in points out of 100: weight 0.25 with value 10.5
      // gives 0.25 * 9.5 / 19 * 100 = 12.5.
      c["contribution"] = l.weight * (number_of(*v) - 1.0) / 19.0 * 100.0;
    } else {
      missing.push_back(Json{{"label", l.label}, {"reason", missing_reason(l)}, {"field_status", l.status}});
      c["value"] = nullptr;
      c["weight"] = l.weight;
      c["contribution"] = nullptr;
    }
    c["status"] = l.status;
    contributions[l.label] = std::move(c);
  }
  Json out = Json::object();
  out["fit"] = outcome.fit ? Json(*outcome.fit) : Json(nullptr);
  out["fit_status"] = outcome.fit ? "available" : "unavailable";
  out["fit_reason"] = outcome.first_missing ? Json(missing_reason(*outcome.first_missing)) : Json(nullptr);
  out["missing_attributes"] = std::move(missing);
  out["attribute_contributions"] = std::move(contributions);
  return out;
}

// "value" is consulted only when "value_factors" is absent; one that is present without an object
// of weights gives no weights.
const Json& value_weights(const Json& role) {
  static const Json empty = Json::object();
  const Json* factors = jfind(role, "value_factors");
  if (!factors) factors = jfind(role, "value");
  const Json* w = factors ? jfind(*factors, "weights") : nullptr;
  return w && w->is_object() ? *w : empty;
}

// All or nothing: one missing or non-numeric component, or weight, voids the sum, and empty
// weights give no value instead of 0. The loop carries on after a gap so that the list names all
// of them.
std::optional<double> value_from(const Json& weights, const std::function<const Json*(std::string_view)>& component,
                                 std::vector<std::string>* unavailable) {
  double sum = 0;
  bool complete = !weights.empty();
  for (auto it = weights.begin(); it != weights.end(); ++it) {
    const Json* c = component(std::string_view(it.key()));
    if (c && c->is_number() && it.value().is_number()) {
      sum += number_of(*c) * number_of(it.value());
    } else {
      complete = false;
      if (unavailable) unavailable->push_back(it.key());
    }
  }
  if (!complete) return std::nullopt;
  return sum;
}

Json score_value(const Json& candidate, const Json& role, const Json& realism, const Json* current) {
  Json components = Json::object();
  // These keys are the names a role's value weights must use. A component holding text counts as
  // unavailable in value_from.
  for (const char* key : {"fit", "wage", "compensation", "contract_status", "contract_end", "availability"})
    components[key] = jget(candidate, key);
  components["attainability"] = jget(realism, "label");
  const Json* fit = jfind(candidate, "fit");
  const Json* current_fit = current ? jfind(*current, "fit") : nullptr;
  // Needs a numeric fit on both sides: 71.5 against a current 64 gives 7.5, and a weaker candidate
  // gives a negative number.
  components["upgrade_fit_delta"] = fit && fit->is_number() && current_fit && current_fit->is_number()
                                        ? Json(number_of(*fit) - number_of(*current_fit))
                                        : Json(nullptr);
  components["role_scarcity"] = nullptr;

  const Json& weights = value_weights(role);
  std::vector<std::string> unavailable;
  const auto value = value_from(weights, [&](std::string_view name) { return jfind(components, name); }, &unavailable);
  Json out = Json::object();
  out["value"] = value ? Json(*value) : Json(nullptr);
  out["value_status"] = value ? "available" : "unavailable";
  out["components"] = std::move(components);
  // With no weights the list of names would be empty, so a sentence takes its place and the null
  // value still has a reason.
  out["unavailable_components"] =
      weights.empty() ? Json::array({"no evidence-backed value factors configured"}) : Json(unavailable);
  return out;
}

}  // namespace fmk::recruitment::staff
