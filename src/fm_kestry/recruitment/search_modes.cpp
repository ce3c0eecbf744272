/*
 * Turns one player-search report into the view of a chosen mode. `preset` fills in filter defaults
 * ahead of the search; `apply` takes the finished report, finds a benchmark or reference player
 * where the mode needs one, and copies the results it keeps into a new object. The similar mode
 * scores candidates through `similarity`, which compares two attribute maps. `apply` does not
 * check that `preset` was used, so the young view relies on the search having run with those
 * filters.
 */
#include "fm_kestry/recruitment/search_modes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/recruitment/role_search.hpp"

namespace fmk::recruitment {

namespace {

// Brings ids to text so that an id stored as a number can be compared with the id text a caller
// passes in.
std::string id_text(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// An empty result marks a record as unrated: `apply` then skips it as a benchmark and leaves it
// out as an upgrade or replacement.
std::optional<double> quality_of(const Json& record) { return _float(jget(record, "player_quality")); }

std::string_view label_of(std::string_view mode) {
  for (const auto& [m, label] : MODE_LABELS)
    if (m == mode) return label;
  return {};
}

}  // namespace

// Anything but an object counts as no filters, and modes other than young get their filters back
// unchanged.
Json preset(std::string_view mode, const Json& filters) {
  Json out = filters.is_object() ? filters : Json::object();
  if (mode != "young") return out;
  // A limit the user set wins, even one above `YOUNG_MAX_AGE`; a null counts as unset.
  if (jget(out, "age_max").is_null()) out["age_max"] = YOUNG_MAX_AGE;
  const Json& sort = jget(out, "sort");
  // An explicit "player_quality" is treated like no choice, so that order cannot be kept in young
  // mode; other sort keys stay.
  if (sort.is_null() || sort == "" || sort == "player_quality") out["sort"] = "attribute_score";
  return out;
}

// Averages the absolute gaps over the keys that are numeric on both sides and maps that average
// onto a falling scale.
std::pair<std::optional<double>, int> similarity(const Json& reference, const Json& candidate) {
  double gaps = 0;
  int count = 0;
  if (reference.is_object())
    for (const auto& [key, value] : reference.items()) {
      const auto a = _float(value);
      const auto b = _float(jget(candidate, key));
      // An attribute missing on either side is skipped, not scored as a gap, so the returned count
      // shows how much evidence backs the score.
      if (!a || !b) continue;
      gaps += std::fabs(*a - *b);
      ++count;
    }
  if (count == 0) return {std::nullopt, 0};
  // An average gap of 0 gives 100 and one of 19 gives 0. Gaps of 2 and 4 average 3, and 100 - 300
  // / 19 rounds to 84.2.
  return {round_half_even(100.0 - (gaps / count * 100.0 / 19.0), 1), count};
}

Json apply(const Json& report, std::string_view mode_in, const std::optional<std::string>& replace_id,
           const std::optional<std::string>& like_id, const AttributesOf& attributes_of) {
  const std::string_view mode =
      std::find(MODES.begin(), MODES.end(), mode_in) == MODES.end() ? std::string_view("upgrade") : mode_in;
  // Mixing a const element with a new array makes each conditional yield a temporary copy, which
  // the const reference keeps alive until the function returns. The pointers in `rated` point into
  // the copy of the incumbents.
  const Json& results = jget(report, "results").is_array() ? report["results"] : Json::array();
  const Json& incumbents = jget(report, "incumbents").is_array() ? report["incumbents"] : Json::array();
  std::vector<const Json*> rated;
  for (const Json& inc : incumbents)
    if (quality_of(inc)) rated.push_back(&inc);

  Json view = Json::object();
  view["mode"] = std::string(mode);
  view["label"] = std::string(label_of(mode));
  Json benchmark = nullptr, reference = nullptr, kept = Json::array(), choices = Json::array();
  std::string note;
  long long left_out = 0;

  if (mode == "upgrade" || mode == "replace") {
    // Nothing is sorted here, so the report has to list its incumbents best first for the first
    // rated one to be the best squad player.
    const Json* bench = rated.empty() ? nullptr : rated[0];
    // An id that matches no rated incumbent leaves the default benchmark in place.
    if (mode == "replace" && replace_id)
      for (const Json* inc : rated)
        if (id_text(jget(*inc, "player_id")) == *replace_id) {
          bench = inc;
          break;
        }
    if (!bench) {
      kept = results;
      note = mode == "upgrade" ? "no squad player at this position and role: every candidate is shown"
                               : "no rated squad player at this position and role to replace";
    } else {
      const double level = *quality_of(*bench);
      const std::string quality_text = format_fixed(level, 1);
      const std::string name = id_text(jget(*bench, "name"));
      for (const Json& r : results) {
        const auto q = quality_of(r);
        // With a level of 14.0, a candidate at 14.0 is dropped by upgrade but kept by replace,
        // with a `vs_benchmark` of 0.0. Unrated candidates fail both tests.
        const bool keep = q && (mode == "upgrade" ? *q > level : *q >= level);
        if (!keep) {
          ++left_out;
          continue;
        }
        Json copy = r;
        if (mode == "replace") copy["vs_benchmark"] = round_half_even(*q - level, 1);
        kept.push_back(std::move(copy));
      }
      if (mode == "upgrade") {
        benchmark = {{"name", jget(*bench, "name")}, {"player_quality", level}, {"basis", "best squad player"}};
        note = "only candidates above " + name + " (" + quality_text + ")";
      } else {
        benchmark = {{"name", jget(*bench, "name")},
                     {"player_id", jget(*bench, "player_id")},
                     {"player_quality", level},
                     {"basis", "replaced player"}};
        note = "candidates at or above " + name + " (" + quality_text + ")";
      }
    }
    if (mode == "replace")
      for (const Json* inc : rated)
        choices.push_back({{"player_id", jget(*inc, "player_id")},
                           {"name", jget(*inc, "name")},
                           {"player_quality", jget(*inc, "player_quality")}});
  } else if (mode == "similar") {
    Json ref_map = nullptr, ref_name = nullptr;
    if (like_id) {
      for (const Json& r : results)
        if (id_text(jget(r, "player_id")) == *like_id) {
          ref_map = jget(r, "attributes");
          ref_name = jget(r, "name");
          break;
        }
      // The callback is also asked when the player was found among the results but had no
      // attributes. An empty callback, the default, skips this step.
      if (ref_map.is_null() && attributes_of) {
        ref_map = attributes_of(*like_id);
        for (const Json& inc : incumbents)
          if (id_text(jget(inc, "player_id")) == *like_id) {
            ref_name = jget(inc, "name");
            break;
          }
      }
    }
    // Past this test `like_id` must hold a value, because `ref_map` is filled only when it does;
    // the branch below dereferences it freely.
    if (!ref_map.is_object() || ref_map.empty()) {
      kept = results;
      note = "choose a reference player (a candidate or a squad player) to find similar profiles";
    } else {
      struct Scored {
        double similarity;
        std::string id;
        Json json;
      };
      std::vector<Scored> scored;
      for (const Json& r : results) {
        const std::string id = id_text(jget(r, "player_id"));
        // The reference player would match itself perfectly and head the list; skipping it does
        // not add to `left_out`.
        if (id == *like_id) continue;
        const auto [sim, count] = similarity(ref_map, jget(r, "attributes"));
        if (!sim) {
          ++left_out;
          continue;
        }
        Json copy = r;
        copy["similarity"] = *sim;
        copy["similarity_attributes"] = count;
        scored.push_back({*sim, id, std::move(copy)});
      }
      std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        // Scores are rounded to one decimal, so ties are likely. They are settled by comparing ids
        // as text, which puts "10" before "9".
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.id < b.id;
      });
      for (Scored& s : scored) kept.push_back(std::move(s.json));
      reference = {{"player_id", *like_id}, {"name", ref_name}};
      note = "ordered by role-attribute similarity to " + (ref_name.is_null() ? *like_id : id_text(ref_name));
    }
    for (const Json& inc : incumbents)
      choices.push_back({{"player_id", jget(inc, "player_id")}, {"name", jget(inc, "name")}});
  } else if (mode == "young") {
    // The note describes what `preset` asked of the search; neither age nor order is checked here.
    kept = results;
    note = "age " + std::to_string(YOUNG_MAX_AGE) +
           " and under unless set; ordered by attribute score; potential is hidden in realism mode";
  } else {
    kept = results;
    note = "the search exactly as filtered";
  }

  view["benchmark"] = std::move(benchmark);
  view["left_out"] = left_out;
  view["reference"] = std::move(reference);
  view["results"] = std::move(kept);
  view["note"] = note;
  // The choices exist just for the modes in which the user picks a player, while `benchmark` and
  // `reference` are present in every view and null when unused.
  if (mode == "replace" || mode == "similar") view["choices"] = std::move(choices);
  return view;
}

}  // namespace fmk::recruitment
