/*
 * Builds the short English lines of the dashboard cards from the files and reports of one analysis
 * run. _kestry_need picks the leading need, _kestry_card_data pairs it with the players who could
 * fill it, and _kestry_need_line puts that pair into words; the other two functions word a squad
 * risk and a formation recommendation from the JSON handed to them. Nothing is kept between calls,
 * and values that are missing mostly end in an empty text or a fallback sentence.
 */
#include "fm_kestry/ui/football_texts.hpp"

#include <algorithm>
#include <cmath>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui {

namespace {

// An absent key, a null and a map that is not an object all read as "", so callers test for
// emptiness alone. A value that is not a string goes through readable::value instead of failing.
std::string text_of(const Json& map, const char* key) {
  const Json* v = map.is_object() ? jfind(map, key) : nullptr;
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return readable::value(*v);
}

// The order of the keys is their precedence: an empty text under an earlier key does not block a
// later one.
std::string first_text(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (std::string t = text_of(map, k); !t.empty()) return t;
  return "";
}

// Both the row filter and the sentence get the position from here, so they speak of the same one.
std::string need_position(const Json& need) { return first_text(need, {"position_label", "position", "slot", "role"}); }

}  // namespace

std::optional<Json> _kestry_need(const std::filesystem::path& run_dir) {
  if (const auto requests = _read_json_shared(run_dir / "search_requests.json"); requests && requests->is_object()) {
    const Json* list = jfind(*requests, "requests");
    // "items" is read when "requests" is absent or not an array. An empty "requests" array is
    // still an array, so it ends the search without a need.
    if (!list || !list->is_array()) list = jfind(*requests, "items");
    if (list && list->is_array())
      for (const Json& item : *list)
        if (item.is_object()) return item;
  }
  return std::nullopt;
}

std::pair<std::optional<Json>, std::vector<Json>> _kestry_card_data(const std::filesystem::path& run_dir) {
  std::optional<Json> need = _kestry_need(run_dir);
  std::string club;
  const auto context = _read_json_shared(run_dir / "save_context.json");
  if (context && context->is_object())
    club = casefold(strip(first_text(*context, {"managed_club_name", "managed_club"})));
  // When the context names no club, `club` stays empty and every row passes. Otherwise both names
  // are stripped and case-folded before the comparison, so spacing at the ends and capitals do not
  // matter.
  std::vector<Json> rows;
  for (Json& row : _read_csv(run_dir / "shortlist.csv"))
    if (club.empty() || casefold(strip(text_of(row, "club"))) != club) rows.push_back(std::move(row));
  if (!need) return {std::nullopt, std::move(rows)};
  // The recruitment lens's answer to this need, when this save's handoff holds one: its candidates
  // were scouted for the need's own role, which the legacy shortlist may not cover. (Shared, not
  // copied: the handoff runs to megabytes.)
  if (const std::string id = text_of(*need, "id"); !id.empty())
    if (const auto handoff = _read_json_shared(run_dir / "handoff" / "kestry_to_orrel.json");
        handoff && handoff->is_object()) {
      // The handoff counts only when its save fingerprint equals the one in this run's context. A
      // null fingerprint is refused first, because two missing values would otherwise compare as
      // equal.
      const Json& sha = jget(*handoff, "save_sha256");
      const bool same_save = context && context->is_object() && !sha.is_null() && jget(*context, "save_sha256") == sha;
      // An item without candidates is passed over, so the function can still fall through to the
      // shortlist below.
      if (same_save)
        for (const Json& item : jget(*handoff, "items"))
          if (text_of(jget(item, "need"), "id") == id && jget(item, "candidates").is_array() &&
              !jget(item, "candidates").empty())
            return {need, jget(item, "candidates").get<std::vector<Json>>()};
    }
  // One shared position token is enough for a row to fit. If the need yields no tokens, no row
  // fits and the need comes back with an empty list.
  const auto wanted = _position_tokens(Json(need_position(*need)));
  std::vector<Json> fitting;
  for (Json& row : rows) {
    const auto codes = _position_tokens(jget(row, "position"));
    if (std::any_of(codes.begin(), codes.end(), [&](const std::string& c) { return wanted.count(c) > 0; }))
      fitting.push_back(std::move(row));
  }
  return {need, std::move(fitting)};
}

std::string _kestry_need_line(const Json& need, const std::vector<Json>& rows) {
  const std::string position = need_position(need);
  const std::string label = position.empty() ? "" : _position_label(Json(position));
  std::string line = "Need: " + squad::need_name(need) + ".";
  // Only the first row is named, so the order in which the rows arrive decides the first option.
  if (!rows.empty()) {
    const std::string name = text_of(rows.front(), "name");
    line += " First option: " + (name.empty() ? std::string("Player unavailable") : name);
    if (const std::string club = text_of(rows.front(), "club"); !club.empty()) line += " (" + club + ")";
  } else {
    line += " No shortlist for this need yet. Search " + (label.empty() ? std::string("this position") : label) +
            " in KESTRY.";
  }
  return line;
}

std::string _squad_reason_label(const Json& risk) {
  const std::string code = first_text(risk, {"what", "type"});
  // The first object in the evidence list supplies the details. With none, the empty object makes
  // the lookups below come out empty and the general wording is used.
  Json evidence = Json::object();
  if (const Json* list = risk.is_object() ? jfind(risk, "evidence") : nullptr; list && list->is_array())
    for (const Json& e : *list)
      if (e.is_object()) {
        evidence = e;
        break;
      }
  if (code == "E-09_AGEING") {
    // A null or empty age drops the number from the sentence; the risk itself is still stated.
    const Json& age = jget(evidence, "age");
    if (age.is_null() || (age.is_string() && age.get<std::string>().empty())) return "Ageing risk for the starter";
    return "Starter is " + _tr_number(age, 0) + " — ageing risk";
  }
  if (code == "E-08_CONTRACT_CLIFF") {
    // A starter lent to us: what ends for us is his loan.
    if (const std::string loan = text_of(evidence, "loan_end"); !loan.empty()) return "Starter's loan ends " + loan;
    const std::string end = text_of(evidence, "contract_end");
    return end.empty() ? "Starter's contract is ending" : "Starter's contract ends " + end;
  }
  if (code == "THIN") return "No close backup for the starter";
  if (code == "E-07_SINGLE_PLAYER_DEPENDENCY") return "No backup, or the backup is much weaker";
  // For other codes "what" comes last, so the bare code is shown only when there is no written
  // reason.
  const std::string reason = first_text(risk, {"reason", "why", "what"});
  return reason.empty() ? "Reason unavailable" : reason;
}

std::string _tactic_builder_summary(const Json& report) {
  // The first full tactic with a line-up wins and ends the function. The formation ranking further
  // down is reached only when no tactic has one.
  if (const Json* full = report.is_object() ? jfind(report, "full_tactics") : nullptr; full && full->is_array()) {
    for (const Json& t : *full) {
      const Json* xi = t.is_object() ? jfind(t, "xi") : nullptr;
      if (!xi || xi->is_null() || xi->empty()) continue;
      size_t changed = 0;
      // Only a real boolean true counts as changed; a text such as "true" or a number does not.
      if (const Json* ti = jfind(t, "team_instructions"); ti && ti->is_array())
        for (const Json& i : *ti)
          if (i.is_object() && jget(i, "changed").is_boolean() && jget(i, "changed").get<bool>()) ++changed;
      const Json& mentality = jget(t, "mentality");
      const std::string play = "Play " + text_of(t, "formation") + " with a " + text_of(mentality, "value") + " mentality";
      // With a style the manager picks it and then makes the changes the style card lists; the count is theirs.
      const Json& style = jget(t, "style");
      if (const std::string preset = text_of(style, "preset"); !preset.empty()) {
        const Json& listed = jget(style, "changes");
        // A list that is missing or not an array counts as no changes, which gives the shorter
        // sentence.
        const size_t n = listed.is_array() ? listed.size() : 0;
        if (n == 0) return play + ": pick the " + preset + " style (below).";
        return play + ": pick the " + preset + " style and make " + std::to_string(n) + (n == 1 ? " change" : " changes") +
               " (below).";
      }
      return play + " and change " + std::to_string(changed) + (changed == 1 ? " team instruction" : " team instructions") +
             " (below).";
    }
  }
  const Json* top = report.is_object() ? jfind(report, "top_three") : nullptr;
  if (!top || !top->is_array() || top->empty() || !(*top)[0].is_object())
    return "No formation recommendation is available from the current squad data.";
  // The first entry is taken as the best; nothing is compared here, so the report has to arrive
  // sorted.
  const Json& best = (*top)[0];
  std::string name = text_of(best, "name");
  if (name.empty()) name = "Formation unavailable";
  std::string coverage = "coverage unavailable";
  // A value that is not finite must stop here, since it would pass through the clamp or the cast
  // to int with no meaningful count.
  if (const Json& c = jget(best, "coverage"); c.is_number() && std::isfinite(c.get<double>())) {
    const double pct = c.get<double>();
    if (pct >= 100) {
      coverage = "every position covered";
    } else {
      // The percentage becomes a count of eleven: 73 gives 8.03 and so 8, while 50 gives 5.5,
      // which rounds to the even 6. The clamp keeps a negative percentage at 0.
      const double k = std::clamp(round_half_even(pct * 11 / 100), 0.0, 11.0);
      coverage = std::to_string(static_cast<int>(k)) + " of 11 positions covered";
    }
  }
  const std::string weakest = text_of(jget(best, "weakest_slot"), "position");
  const std::string label = weakest.empty() ? "unavailable" : _position_label(Json(weakest));
  return "Best fit with this squad: " + name + " · " + coverage + " · weakest position: " + label;
}

}  // namespace fmk::ui
