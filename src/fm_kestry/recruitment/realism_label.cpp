/*
 * Rates how hard a transfer would be by building two labels, one from the gap in club reputation
 * and one from the wage, and keeping the worse. read_realism does this for both callers:
 * label_transfer hands it a list for the reasons and wraps the result in a record with its inputs,
 * while transfer_label hands it none and keeps the label alone. A missing input leaves its side at
 * REALISTIC and is told as a reason, not as a worse label. market_route stands apart and derives
 * the contract route from statuses that must be confirmed.
 */
#include "fm_kestry/recruitment/realism_label.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::recruitment {

namespace {

// label_transfer writes these keys as null inputs and lists them in `realism_not_in_save`;
// read_realism adds one reason for each, whatever the row holds.
const char* const NOT_IN_SAVE[] = {"player_reputation", "league_level", "transfer_status", "interest",
                                   "squad_status_expectation"};

// The place in LABELS is the severity, so labels compare as integers. An unknown label counts as
// 0, REALISTIC.
int index_of(std::string_view label) {
  for (int i = 0; i < 4; ++i)
    if (label == LABELS[i]) return i;
  return 0;
}

// A dotted path: each step enters a record; the end is a record's `value` or a plain value.
double configured(const Json& config, std::string_view dotted, double fallback) {
  const Json* cur = &config;
  for (const auto& part : split(dotted, ".")) {
    if (!cur->is_object()) return fallback;
    cur = jfind(*cur, part);
    if (!cur) return fallback;
  }
  // A record without `value`, or with one that is not numeric, gives the fallback, just as a
  // missing step does.
  if (cur->is_object()) {
    const Json* v = jfind(*cur, "value");
    return v ? core::numeric(*v).value_or(fallback) : fallback;
  }
  return core::numeric(*cur).value_or(fallback);
}

// A NaN must not get through: each `<=` on it is false, so the reputation bands would end at
// UNREALISTIC instead of "unavailable".
std::optional<double> number(const Json& v) {
  const auto x = core::numeric(v);
  if (x && !std::isfinite(*x)) return std::nullopt;
  return x;
}

bool confirmed(const Json& status) {
  return status.is_string() && (status == "verified" || status == "save_consistent");
}

// Steps in a message are spelled in words up to ten.
std::string steps_text(double steps) {
  static const char* const words[] = {"zero", "one", "two", "three", "four", "five",
                                      "six",  "seven", "eight", "nine", "ten"};
  const double a = std::fabs(steps);
  const bool whole = a == std::floor(a);
  // The bound of 10 keeps the index inside the eleven words. 1 gives "one step", 12 gives "12
  // steps" and 1.5 gives "1.5 steps"; the sign was dropped above.
  std::string n = whole && a <= 10 ? words[static_cast<int>(a)] : whole ? std::to_string(static_cast<int64_t>(a)) : float_repr(a);
  return n + (a == 1 ? " step" : " steps");
}

}  // namespace

// Clamped at both ends: STRETCH moved by 1 is UNLIKELY, REALISTIC moved by -1 stays REALISTIC.
std::string _step(std::string_view label, int steps) {
  return LABELS[std::clamp(index_of(label) + steps, 0, 3)];
}

Json market_route(const Json& row, const Json& club_status, const Json& contract_status, const Json& on_loan_status,
                  const Json& config) {
  // A loan flag may come as a boolean, a number or text; anything but true, 1, "true" or "1" reads
  // as not on loan.
  const Json& loan = jget(row, "on_loan");
  const bool on_loan = (loan.is_boolean() && loan.get<bool>()) || (loan.is_number() && loan.get<double>() == 1) ||
                       (loan.is_string() && (loan == "true" || loan == "1"));
  const Json& club = jget(row, "club");
  const std::string club_text = club.is_null() ? "" : strip(value_text(club));
  const auto years = number(jget(row, "contract_years"));
  const double expiring = configured(config, "contract_expiring_max", 0.5);
  Json value;
  // The first match wins, so a confirmed loan hides an expiring contract. Each route needs its own
  // status confirmed; with none matched the value stays null and the status is "unavailable". With
  // the default limit, 0.5 years left is EXPIRING and 0.6 at a named club is CONTRACTED.
  if (on_loan && confirmed(on_loan_status)) value = "ON_LOAN";
  else if (club_text.empty() && confirmed(club_status)) value = "FREE_AGENT";
  else if (years && confirmed(contract_status) && *years <= expiring) value = "EXPIRING";
  else if (years && confirmed(contract_status) && !club_text.empty()) value = "CONTRACTED";
  auto st = [](const Json& s) { return s.is_string() ? s : Json("unavailable"); };
  Json out = Json::object();
  out["value"] = value;
  out["status"] = value.is_null() ? "unavailable" : "verified";
  out["inputs_status"] = Json{{"club", st(club_status)}, {"contract_years", st(contract_status)}, {"on_loan", st(on_loan_status)}};
  out["evidence_class"] = "OFFICIAL_FM";
  out["source"] = "FM Mobile 2020 manual; FM27 unverified; experimental";
  return out;
}

Json label_transfer(const Json& row, std::optional<double> our_reputation, const Json& config) {
  return label_transfer(row, our_reputation, config, jget(row, "_our_max_wage"));
}

RealismSteps realism_steps(const Json& config) {
  return {configured(config, "reputation_steps.realistic_max", 0), configured(config, "reputation_steps.stretch_max", 500),
          configured(config, "reputation_steps.unlikely_max", 1500), configured(config, "wage_multiplier", 2),
          configured(config, "contract_improvement", 1),           configured(config, "financial_exceeds_step", 1)};
}

namespace {

struct Reading {
  std::optional<double> club_rep, delta, wage, max_wage;
  std::string label;
};

// The label from the row's values; the reasons only when asked for (a filter reads the label alone).
Reading read_realism(const RealismSteps& steps, const Json& club_reputation, const Json& wage_value,
                     const Json& our_max_wage, bool exceeds, const Json& route_field,
                     std::optional<double> our_reputation, std::vector<std::string>* reasons) {
  // Without a list notes are dropped, but their text is still built before the call; the joined
  // texts below therefore test `reasons` first.
  auto note = [&](auto&& text) {
    if (reasons) reasons->emplace_back(text);
  };
  Reading r;
  r.club_rep = number(club_reputation);
  if (r.club_rep && our_reputation) r.delta = *r.club_rep - *our_reputation;
  std::string rep_label = "REALISTIC";
  if (r.delta) {
    const double delta = *r.delta;
    // The upper bounds are inclusive and tested in rising order. With the defaults 0, 500 and
    // 1500, a club at 6200 against ours at 6000 has a delta of 200 and is STRETCH; a delta of 1501
    // is UNREALISTIC.
    rep_label = delta <= steps.realistic_max ? "REALISTIC" : delta <= steps.stretch_max ? "STRETCH"
              : delta <= steps.unlikely_max  ? "UNLIKELY"
                                             : "UNREALISTIC";
  } else {
    note("club reputation comparison unavailable");
  }
  std::string wage_label = "REALISTIC";
  r.wage = number(wage_value);
  r.max_wage = number(our_max_wage);
  // A maximum wage of zero counts as unknown, else any positive wage would exceed it.
  if (r.wage && r.max_wage && *r.max_wage != 0) {
    // The multiple is tested before the plain maximum because a wage above both must get the
    // harsher label. With a multiplier of 2 and a maximum of 10000, 25000 is UNREALISTIC and 15000
    // is STRETCH.
    if (*r.wage > steps.wage_multiplier * *r.max_wage) {
      wage_label = "UNREALISTIC";
      note("current wage exceeds configured multiple of our maximum first-team wage");
    } else if (*r.wage > *r.max_wage) {
      wage_label = "STRETCH";
      note("current wage exceeds our maximum first-team wage");
    }
  } else {
    note("wage comparison unavailable");
  }
  if (exceeds) {
    wage_label = _step(wage_label, static_cast<int>(steps.exceeds_step));
    if (reasons) note("financial fit EXCEEDS; transfer realism worsened " + steps_text(steps.exceeds_step));
  }
  // Takes the whole record market_route returns or the bare value. ON_LOAN and CONTRACTED change
  // no label and add no reason.
  const Json& route = route_field.is_object() ? jget(route_field, "value") : route_field;
  if (route == "EXPIRING" || route == "FREE_AGENT") {
    // An easy route lowers the reputation side only; a wage that is out of reach stays so.
    rep_label = _step(rep_label, -static_cast<int>(steps.improvement));
    if (reasons) note("contract route improves access by " + steps_text(steps.improvement));
  } else if (route.is_null()) {
    note("contract route unavailable");
  }
  if (reasons)
    for (const char* key : NOT_IN_SAVE) note(std::string(key) + " not_in_save or below save_consistent");
  // The worse side decides: STRETCH on reputation with UNREALISTIC on wage gives UNREALISTIC.
  r.label = index_of(rep_label) >= index_of(wage_label) ? rep_label : wage_label;
  return r;
}

}  // namespace

std::string transfer_label(const RealismSteps& steps, const Json& club_reputation, const Json& wage,
                           std::optional<double> our_max_wage, std::string_view financial_fit,
                           std::optional<double> our_reputation) {
  // The null route leaves the label as it is, and without a reasons list no reason is kept, so
  // many candidates can be filtered cheaply.
  static const Json kNoRoute;
  return read_realism(steps, club_reputation, wage, our_max_wage ? Json(*our_max_wage) : Json(nullptr),
                      financial_fit == "EXCEEDS", kNoRoute, our_reputation, nullptr)
      .label;
}

Json label_transfer(const Json& row, std::optional<double> our_reputation, const Json& config, const Json& our_max_wage) {
  std::vector<std::string> reasons;
  const Reading r = read_realism(realism_steps(config), jget(row, "club_reputation"), jget(row, "wage"), our_max_wage,
                                 jget(row, "financial_fit") == "EXCEEDS", jget(row, "market_route"), our_reputation,
                                 &reasons);
  const auto& [club_rep, delta, wage, max_wage, label] = r;

  // Holds the numbers as the label used them: text that parsed appears as a number, and an
  // unusable value as null.
  Json inputs = Json::object();
  inputs["candidate_club_reputation"] = club_rep ? Json(*club_rep) : Json();
  inputs["our_club_reputation"] = our_reputation ? Json(*our_reputation) : Json();
  inputs["reputation_delta"] = delta ? Json(*delta) : Json();
  inputs["current_wage"] = wage ? Json(*wage) : Json();
  inputs["our_max_first_team_wage"] = max_wage ? Json(*max_wage) : Json();
  inputs["contract_years"] = jget(row, "contract_years");
  for (const char* key : NOT_IN_SAVE) inputs[key] = nullptr;
  Json out = Json::object();
  out["realism_label"] = label;
  out["realism_reasons"] = reasons;
  out["realism_inputs"] = std::move(inputs);
  Json nis = Json::array();
  for (const char* key : NOT_IN_SAVE) nis.push_back(key);
  out["realism_not_in_save"] = std::move(nis);
  out["realism_confidence"] = "LOW";
  return out;
}

}  // namespace fmk::recruitment
