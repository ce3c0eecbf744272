/*
 * Projects who fills each place of the best eleven now, next season and in three years. Both
 * future views first test whether the starter can be kept, by contract end and age. If he cannot,
 * or a fact is missing, they take the first of the slot's options who passes the loan, contract,
 * age and suitability tests. The succession record supplies who is told to leave and who is ready.
 * Results are listed by slot and again by position group.
 */
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/squad/risk.hpp"
#include "fm_kestry/squad/scan_internal.hpp"

namespace fmk::squad {

using weekly::num;
using weekly::text;

namespace {

// Codes are matched whole after upper-casing, so a label found in none of the lists, an empty one
// included, counts as attack. The result also decides which decline age applies to the slot.
std::string group_of(const Json& label) {
  const std::string p = to_upper(text(label));
  if (p == "G" || p == "GK" || p == "KL") return "goalkeeper";
  if (p == "DC" || p == "DL" || p == "DR" || p == "WBL" || p == "WBR") return "defence";
  if (p == "DM" || p == "MC" || p == "ML" || p == "MR" || p == "AMC" || p == "AML" || p == "AMR") return "midfield";
  return "attack";
}

// 29 February becomes the 28th when the target year is not a leap year: three years after
// 2028-02-29 is 2031-02-28.
Date same_day(int year, int month, int day) {
  Date d{year, month, day};
  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) d.day = 28;
  return d;
}

}  // namespace

// The game_date argument takes precedence over the report's own date. With neither, both horizon
// dates stay unset, so no starter can be marked RETAIN and both future views fall to the successor
// search.
Json build_horizons(const Json& report, const Json& orrel, const std::optional<std::string>& game_date, const Json& players,
                    const Json& succession) {
  const Json& th = jget(orrel, "thresholds");
  const Json& gk_v = jget(th, "goalkeeper_age");
  const Json& out_v = jget(th, "outfield_age");
  const std::optional<double> gk_age = gk_v.is_number() ? num(gk_v) : std::nullopt;
  const std::optional<double> out_age = out_v.is_number() ? num(out_v) : std::nullopt;
  const Json& season_end = jget(jget(orrel, "horizons"), "season_end");
  const auto end_month = jint(season_end, "month"), end_day = jint(season_end, "day");
  std::optional<Date> ref = game_date ? weekly::date10(Json(*game_date)) : weekly::date10(jget(report, "game_date"));
  std::optional<Date> next_end, three_years;
  if (ref) {
    if (end_month && end_day) {
      // The target is the end of the season after the current one. With a season ending in June,
      // March 2027 gives June 2028 and August 2027 gives June 2029; a date in the closing month
      // still belongs to the season that is ending.
      const int year = ref->month <= *end_month ? ref->year + 1 : ref->year + 2;
      next_end = same_day(year, static_cast<int>(*end_month), static_cast<int>(*end_day));
    }
    three_years = same_day(ref->year + 3, ref->month, ref->day);
  }
  const availability::Terms terms = availability::Terms::from(players, ref ? ref->iso() : std::string());
  // Told to leave: a contract let run (sell before expiry).
  std::set<std::string> leaving;
  for (const Json& a : jget(succession, "contract_actions"))
    if (jstr_or(a, "action", "") == "LET_RUN") leaving.insert(text(jget(a, "player_id")));
  const Json& succession_slots = jget(succession, "slots");
  Json slots = Json::array();
  std::map<std::string, Json> groups;
  const Json& xi = jget(report, "best_xi");
  size_t index = 0;
  if (xi.is_array())
    for (const Json& row : xi) {
      // The succession record's view of this slot (same order as the best eleven): who is ready.
      const Json* readiness_of = nullptr;
      // The slot text is compared as well as the index. On a mismatch readiness_of stays null and
      // the readiness test below is skipped, so one slot's candidates are not applied to another.
      if (succession_slots.is_array() && index < succession_slots.size() &&
          text(jget(succession_slots[index], "slot")) == text(jget(row, "position")))
        readiness_of = &jget(succession_slots[index], "candidates");
      ++index;
      const Json label = slot_label(row);
      const Json& starter = jget(row, "starter");
      const std::string starter_id = text(jget(starter, "player_id"));
      Json options = jget(row, "options");
      if (!options.is_array()) options = jget(row, "depth");
      // The best internal successor still ours on `when` and after the starter's last day (`opening`); one
      // whose contract ends first is planned only if renewed (`if_renewed`). A player lent to us is none
      // beyond his loan.
      const auto age = num(jget(starter, "age"));
      const bool gk = group_of(label) == "goalkeeper";
      const auto decline = gk ? gk_age : out_age;
      bool if_renewed = false;
      // Returns the first option that passes, so the order of options is the order of preference.
      // if_renewed is a second result which each call resets, so it has to be read before the next
      // call.
      auto successor_on = [&](const std::optional<Date>& when, bool next_season, const std::string& opening) -> const Json* {
        if_renewed = false;
        if (options.is_array())
          for (const Json& o : options) {
            const std::string id = text(jget(o, "player_id"));
            if (!starter_id.empty() && id == starter_id) continue;
            if (jbool_or(o, "loaned_out", false)) continue;
            if (jbool_or(o, "loaned_in", false)) {
              const auto until = weekly::date10(jget(o, "loan_end"));
              // Without a loan end or a horizon date nothing shows that he is still here, so he is
              // passed over.
              if (!until || !when || *until < *when) continue;
            }
            if (leaving.count(id)) continue;
            availability::Stays stays = availability::Stays::Yes;
            if (const availability::Term* t = terms.of(id)) {
              // A player who clears the opening but is not ours on the horizon date is downgraded:
              // to IfRenewed when he would leave free, otherwise to No.
              stays = availability::stays_after(*t, opening, terms.today);
              if (stays == availability::Stays::Yes && when && !t->ours_on(when->iso()))
                stays = t->leaves_free(terms.today) ? availability::Stays::IfRenewed : availability::Stays::No;
            }
            if (stays == availability::Stays::No) continue;
            // A youth-side player under 18 is still developing in the club's own set-up: no successor
            // for next season, whatever his score.
            if (next_season && !text(jget(o, "team_slot")).empty() && text(jget(o, "team_slot")) != "0" &&
                num(jget(o, "age")).value_or(99) < 18)
              continue;
            // In three years he must still be short of the decline age, as the starter kept there is.
            if (!next_season && decline && num(jget(o, "age")) && *num(jget(o, "age")) + 3 >= *decline) continue;
            // A player the succession record does not list for this slot keeps an empty readiness
            // and is dropped like one rated too low. The three-year view skips this test.
            if (next_season && readiness_of) {
              std::string ready;
              for (const Json& c : *readiness_of)
                if (text(jget(c, "player_id")) == id) ready = jstr_or(c, "readiness", "");
              if (ready != "READY" && ready != "NEARLY_READY") continue;
            }
            const std::string suit = text(jget(o, "position_suitability"));
            if (suit == "natural" || suit == "accomplished" || suit.empty()) {
              if_renewed = stays == availability::Stays::IfRenewed;
              return &o;
            }
          }
        return nullptr;
      };
      Json end = jget(starter, "contract_end");
      // When the best eleven carries no contract end, the player's own record is searched by id,
      // first for contract_end and then for the end inside its contract field.
      if (end.is_null() && players.is_array())
        for (const Json& p : players)
          if (!starter_id.empty() && text(p.contains("player_id") ? p["player_id"] : jget(p, "uid")) == starter_id) {
            end = jget(p, "contract_end");
            if (end.is_null()) end = jget(weekly::parsed(jget(p, "contract")), "end");
            break;
          }
      // A starter lent to us leaves when his loan ends, whatever his contract with his club.
      if (jbool_or(starter, "loaned_in", false)) end = jget(starter, "loan_end");
      const auto end_date = weekly::date10(end);
      // The RETAIN branches below copy this record and overwrite its basis and readiness, so a
      // field added here also appears in them.
      const Json now{{"player", jget(starter, "name")},
                     {"player_id", jget(starter, "player_id")},
                     {"basis", "current assigned starter"},
                     {"readiness", "NOW"},
                     {"evidence_class", "PROJECTION"}};
      auto successor_fields = [&](const std::string& basis, const std::optional<Date>& when, bool next_season) {
        const Json* successor = successor_on(when, next_season, end_date ? end_date->iso() : std::string());
        Json e;
        if (successor) {
          e = Json{{"player", jget(*successor, "name")},
                   {"player_id", jget(*successor, "player_id")},
                   {"readiness", jstr_or(*successor, "readiness", "CURRENT_FIT")},
                   {"evidence_class", "PROJECTION"},
                   {"status", jstr_or(*successor, "position_suitability", "unavailable")}};
          if (if_renewed) e["if_renewed"] = true;
        } else {
          e = Json{{"player", nullptr}, {"player_id", nullptr}, {"readiness", "NO_SUCCESSOR"}, {"evidence_class", "PROJECTION"},
                   {"status", "not_evaluable"}};
        }
        e["basis"] = basis;
        return e;
      };
      const Json end_text = end_date ? Json(end_date->iso()) : Json();
      Json next, three;
      // Both comparisons are strict: a contract ending on the horizon date itself, or a starter
      // already at the decline age, sends the slot to the successor search.
      if (end_date && next_end && age && decline && *end_date > *next_end && *age < *decline) {
        next = now;
        next["basis"] = "contract runs past next season and starter is below configured decline age";
        next["readiness"] = "RETAIN";
        next["contract_end"] = end_text;
        next["decline_age"] = *decline;
      } else {
        next = successor_fields("starter contract/age rule requires succession; select best internal successor", next_end, true);
        next["contract_end"] = end_text;
        next["age"] = weekly::num_json(age);
        next["decline_age"] = weekly::num_json(decline);
      }
      // Age is projected first: with a decline age of 33, a starter of 29 gives 32 and may stay,
      // while one of 30 gives 33 and needs a successor.
      if (end_date && three_years && age && decline && *end_date > *three_years && *age + 3 < *decline) {
        three = now;
        three["basis"] = "contract runs past three years and projected age remains below configured decline age";
        three["readiness"] = "RETAIN";
        three["contract_end"] = end_text;
        three["age_in_three_years"] = *age + 3;
        three["decline_age"] = *decline;
      } else {
        three = successor_fields("independent three-year contract/age evaluation; current successor fit only", three_years, false);
        three["contract_end"] = end_text;
        three["age_in_three_years"] = age ? Json(*age + 3) : Json();
      }
      slots.push_back(Json{{"slot", label}, {"NOW", now}, {"NEXT_SEASON", next}, {"THREE_YEARS", three}});
      // A group is created by its first slot, so one without slots does not appear. The map yields
      // the groups in alphabetical order.
      Json& g = groups[group_of(label)];
      if (g.is_null()) g = Json::array();
      g.push_back(Json{{"slot", label}, {"NEXT_SEASON", next}, {"THREE_YEARS", three}});
    }
  Json position_groups = Json::array();
  for (auto& [name, list] : groups) position_groups.push_back(Json{{"position_group", name}, {"slots", list}});
  return Json{{"status", "projection"},
              {"as_of", ref ? Json(ref->iso()) : Json()},
              {"slots", slots},
              {"position_groups", position_groups},
              {"evidence_class", "PROJECTION"}};
}

}  // namespace fmk::squad
