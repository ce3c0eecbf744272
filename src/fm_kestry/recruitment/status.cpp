/*
 * Turns per-field evidence statuses into gates and applies them to copies of the input rows.
 * plan_gates resolves one status and one minimum per field from the field-status record and the
 * policy, and gate_rows then runs that finished plan over the rows, so it makes no status decision
 * of its own. Policy and field-status changes therefore belong in plan_gates, while the shape of
 * the output rows belongs in gate_rows.
 */
#include "fm_kestry/recruitment/status.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/core_gates.hpp"

namespace fmk::recruitment {

namespace {

const Json& fields_of(const Json& field_status) {
  // The fallback is static because the function returns a reference; a local empty object would be
  // gone by the time the caller read it.
  static const Json kEmpty = Json::object();
  const Json* f = jfind(field_status, "fields");
  return f && f->is_object() ? *f : kEmpty;
}

// A reported-only field's status as people read it: a field the import derived without naming its
// inputs (league reputation, gender) keeps the sidecar's own word, which no gate reads.
std::string reported_status(const Json& fields, const std::string& field, std::string inherited) {
  // Only an unresolved status is reconsidered. With "unavailable" inherited and an entry saying
  // "derived", the result is "derived", which also keeps gate_rows from listing the field as a
  // problem.
  if (inherited != "unavailable") return inherited;
  const Json* entry = jfind(fields, field);
  const Json* word = entry && entry->is_object() ? jfind(*entry, "status") : nullptr;
  return word && word->is_string() && word->get<std::string>() == "derived" ? "derived" : inherited;
}

}  // namespace

const GateRule* GatePlan::rule(std::string_view field) const {
  for (const auto& r : rules)
    if (r.field == field) return &r;
  return nullptr;
}

GatePlan plan_gates(const Json& field_status, const Json& policy) {
  const Json& minimum = jget(policy, "minimum_status");
  auto required = [&](const char* group) {
    const Json& v = jget(minimum, group);
    return v.is_string() ? v.get<std::string>() : std::string("unavailable");
  };
  auto names = [&](const char* key) {
    std::vector<std::string> out;
    const Json& list = jget(policy, key);
    if (list.is_array())
      for (const Json& x : list)
        if (x.is_string()) out.push_back(x.get<std::string>());
    return out;
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> groups = {
      {"performance", names("performance_fields")},
      {"price", {"asking_price", "transfer_value"}},
      {"wage_contract", {"wage", "contract_years"}},
      {"attributes", names("attribute_fields")},
      {"ability", {"ca", "potential", "pa"}},
  };
  const core::StatusResolver status = core::_inherited_field_status(fields_of(field_status));
  GatePlan plan;
  for (const auto& [group, fields] : groups) {
    const std::string need = required(group);
    for (const auto& f : fields) {
      GateRule* rule = nullptr;
      for (auto& r : plan.rules)
        if (r.field == f) rule = &r;
      // A repeated field keeps its first position and the status resolved then; only its minimum
      // is overwritten. If the policy lists "ca" among attribute_fields, the ability minimum wins
      // because that group comes last.
      if (!rule) {
        plan.rules.push_back(GateRule{f, need, status(f), false});
        rule = &plan.rules.back();
      }
      rule->required = need;
    }
  }
  // Ranks grow as evidence weakens, so the comparison is strict: a status equal to the minimum
  // passes. It runs after the loop because a later group may still change `required`.
  for (auto& r : plan.rules) r.gates = core::gate_status_rank(r.status) > core::gate_status_rank(r.required);
  for (const char* f : REPORTED_ONLY_FIELDS) plan.reported.emplace_back(f, reported_status(fields_of(field_status), f, status(f)));
  return plan;
}

Json gated_record(const GateRule& rule) {
  Json g = Json::object();
  g["field"] = rule.field;
  g["status"] = rule.status;
  g["reason"] = rule.status + " is below required " + rule.required;
  return g;
}

GateResult gate_rows(const std::vector<Json>& rows, const Json& field_status, const Json& policy) {
  const GatePlan plan = plan_gates(field_status, policy);
  GateResult out;
  out.rows.reserve(rows.size());
  for (const Json& source : rows) {
    Json row = source;
    Json statuses = Json::object();
    Json gated = Json::array();
    for (const auto& rule : plan.rules) {
      auto it = row.find(rule.field);
      // A field absent from the row gets no status entry, whereas one present as null gets a
      // status but no gated record, since nothing was removed.
      if (it == row.end()) continue;
      statuses[rule.field] = rule.status;
      if (!it->is_null() && rule.gates) {
        *it = nullptr;
        Json g = gated_record(rule);
        // The record is copied into the overall list before being moved into the row's own list;
        // swapping the two would store an emptied object.
        out.gated.push_back(g);
        gated.push_back(std::move(g));
      }
    }
    for (const auto& [field, status] : plan.reported) {
      statuses[field] = status;
      if (!jget(row, field).is_null() && status == "unavailable")
        out.problems.push_back(Json{{"field", field}, {"reason", "value is present but no status resolves"}});
    }
    row["_input_status"] = std::move(statuses);
    row["gated_inputs"] = std::move(gated);
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace fmk::recruitment
