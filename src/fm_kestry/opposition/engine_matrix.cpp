/*
 * Turns the rule matrix into match adjustments by asking for two kinds of evidence at once: the
 * opponent must show a row's profile, and our own diagnosis must name its cause. _own_cause_ids
 * and _active_profiles reduce the diagnosis and the opponent readings to plain lists of text, and
 * _matrix_recommendations checks the matrix rows against both. Rows with both halves are ranked,
 * capped and written out as adjustments; rows with the opponent half alone come back as rejected,
 * with a reason.
 */
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::text_of;
using detail::opt_json;
using detail::one_decimal;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Fired causes win outright: improvement areas are read only when no cause with status "fires"
// gave an id. An area object yields the first key present of id, cause_id and area, and its metric
// is then looked up in improvement_area_map for further ids. Duplicates may remain, since
// _matrix_recommendations only tests membership.
std::vector<std::string> _own_cause_ids(const Json& diagnosis, const Json& matrix) {
  std::vector<std::string> ids;
  if (const Json* causes = jfind(diagnosis, "causes"); causes && causes->is_array())
    for (const Json& c : *causes)
      if (jstr(c, "status") == "fires")
        if (const Json* id = jfind(c, "id")) ids.push_back(text_of(*id));
  if (!ids.empty()) return ids;
  const Json& area_map = jget(matrix, "improvement_area_map");
  if (const Json* areas = jfind(diagnosis, "improvement_areas"); areas && areas->is_array())
    for (const Json& a : *areas) {
      std::optional<std::string> metric;
      if (a.is_object()) {
        for (const char* k : {"id", "cause_id", "area"})
          if (const Json* v = jfind(a, k)) {
            ids.push_back(text_of(*v));
            break;
          }
        if (const Json* m = jfind(a, "metric")) metric = text_of(*m);
      } else if (a.is_string()) {
        ids.push_back(a.get<std::string>());
        // A plain text area serves as both id and metric, so it adds itself and then whatever the
        // map lists for it.
        metric = a.get<std::string>();
      }
      if (!metric) continue;
      const Json& mapped = jget(area_map, *metric);
      if (mapped.is_array())
        for (const Json& m : mapped) ids.push_back(text_of(m));
      else if (!mapped.is_null())
        ids.push_back(text_of(mapped));
    }
  return ids;
}

// A missing profile reads as "unavailable" and is dropped with the neutral values, so an axis
// without a reading can match no row. For a flag the name itself is the profile, and a null
// flagged value (no data) does not count as true.
std::vector<std::string> _active_profiles(const Json& axes, const Json& flags) {
  std::vector<std::string> out;
  for (const auto& [name, axis] : axes.items()) {
    const std::string p = jstr(axis, "profile").value_or("unavailable");
    if (p != "balanced" && p != "unavailable" && p != "mid_intensity") out.push_back(p);
  }
  for (const auto& [name, flag] : flags.items())
    if (jget(flag, "flagged") == true) out.push_back(name);
  return out;
}

MatrixRecommendations _matrix_recommendations(const Json& diagnosis, const Json& axes, const Json& flags,
                                              const Json& matrix) {
  MatrixRecommendations out;
  const std::vector<std::string> own = _own_cause_ids(diagnosis, matrix);
  const std::vector<std::string> active = _active_profiles(axes, flags);
  const auto cap = matrix.at("plan_limits").at("max_adjustments").get<int64_t>();
  std::vector<const Json*> matched;
  for (const Json& row : matrix.at("rows")) {
    const std::string cause = text_of(row["cause_id"]), profile = text_of(row["profile"]);
    // Rows with an inactive profile vanish silently; rejected holds just those whose profile is
    // active but whose cause is not ours.
    if (!contains(active, profile)) continue;
    if (contains(own, cause))
      matched.push_back(&row);
    else
      out.rejected.push_back(Json{{"cause_id", row["cause_id"]},
                                  {"profile", row["profile"]},
                                  {"direction", row["direction"]},
                                  {"reason", "Opponent evidence alone has no matching finding or own-system evidence."}});
  }
  auto priority = [](const Json* r) { return jnum(*r, "priority").value_or(0); };
  // Highest priority first, a missing priority counting as 0, then cause and profile as text. This
  // settles which rows survive the cap below.
  std::stable_sort(matched.begin(), matched.end(), [&](const Json* a, const Json* b) {
    if (priority(a) != priority(b)) return priority(a) > priority(b);
    const std::string ca = text_of((*a)["cause_id"]), cb = text_of((*b)["cause_id"]);
    if (ca != cb) return ca < cb;
    return text_of((*a)["profile"]) < text_of((*b)["profile"]);
  });
  // Topics are drawn from the matched rows before the cap applies: topics A, A, B, C in rank order
  // give the focus A, B.
  for (const Json* r : matched) {
    const std::string topic = text_of((*r)["training_topic"]);
    if (out.training_focus.size() < 2 && !contains(out.training_focus, topic)) out.training_focus.push_back(topic);
  }
  for (size_t i = 0; i < matched.size() && static_cast<int64_t>(i) < cap; ++i) {
    const Json& r = *matched[i];
    const std::string cause = text_of(r["cause_id"]), profile = text_of(r["profile"]);
    Json evidence = Json::array({"Our cause: " + cause});
    Json next = Json::array();
    for (const auto& [axis_name, axis] : axes.items())
      if (jstr(axis, "profile") == profile) {
        next.push_back(axis_name);
        if (auto p = jnum(axis, "percentile"))
          evidence.push_back("Opponent " + axis_name + ": " + readable::percentile(*p) + " percentile");
      }
    // Axes are matched by profile value but flags by name. The flag's name becomes the next step
    // only when no axis supplied one.
    if (const Json* flag = jfind(flags, profile)) {
      if (auto p = jnum(*flag, "percentile"))
        evidence.push_back("Opponent flag " + profile + ": " + readable::percentile(*p) + " percentile");
      if (next.empty()) next.push_back(profile);
    }
    out.adjustments.push_back(Json{{"cause_id", r["cause_id"]},
                                   {"profile", r["profile"]},
                                   {"risk", r["risk"]},
                                   {"direction", r["direction"]},
                                   {"text", r["direction"]},
                                   {"what", r["direction"]},
                                   {"evidence", evidence},
                                   {"our_evidence_ids", Json::array({cause})},
                                   {"why", "finding " + cause + " combined with opponent " + profile + " evidence."},
                                   {"confidence", {{"level", "low"}, {"reason", "opponent profile is an analytical hypothesis"}}},
                                   {"next_step", next},
                                   {"evidence_class", "AGENT_INFERENCE"},
                                   {"source_rank", 4},
                                   {"label", "football logic"},
                                   {"status", "analytical_hypothesis"}});
  }
  return out;
}

}  // namespace fmk::opposition
