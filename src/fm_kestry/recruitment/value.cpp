/*
 * Scores candidate rows for acquisition value and checks their fee and wage against the club's
 * budgets. score_value first reads the configuration and builds sorted pools, gated costs and
 * budget figures from the whole row set, then fills each row in place from that shared, by then
 * read-only, data. A score whose inputs are missing or too weakly evidenced stays null with a
 * reason, and the final value averages only the scores that exist. The row order is kept, and the
 * returned summary describes the run's wages, budgets and currency factor rather than single rows.
 */
#include "fm_kestry/recruitment/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::recruitment {

namespace {

const Json kNull;

std::optional<double> num(const Json& v) {
  const auto x = core::numeric(v);
  // Infinities and NaN count as missing. A NaN would otherwise break the ordering that std::sort
  // and std::upper_bound need in the pools below.
  if (x && !std::isfinite(*x)) return std::nullopt;
  return x;
}

// A dotted member of the configuration, records with `value` unwrapped.
const Json& member(const Json& config, std::string_view dotted) {
  const Json* cur = &config;
  for (const auto& part : split(dotted, ".")) {
    // Unwrapping at each step lets any level of the path be a plain value or a record. A missing
    // step gives the shared null, which number_or turns into its fallback.
    cur = jfind(unwrap_value(*cur), part);
    if (!cur) return kNull;
  }
  return unwrap_value(*cur);
}

double number_or(const Json& config, std::string_view dotted, double fallback) {
  return num(member(config, dotted)).value_or(fallback);
}

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }
Json rounded(std::optional<double> v) { return v ? Json(round_half_even(*v, 2)) : Json(); }

Json component(std::optional<double> score, Json inputs, Json statuses, const char* evidence, Json reason) {
  Json c = Json::object();
  // The stored score is rounded to two decimals, while score_value goes on calculating with its
  // own unrounded local values.
  c["score"] = rounded(score);
  c["inputs"] = std::move(inputs);
  c["statuses"] = std::move(statuses);
  c["evidence_class"] = evidence;
  c["reason"] = std::move(reason);
  return c;
}

double clamp100(double v) { return std::min(100.0, std::max(0.0, v)); }

}  // namespace

int status_order(std::string_view status) {
  // Here a higher number means stronger evidence, and any word not listed ranks 0 together with
  // "unavailable".
  if (status == "unconfirmed") return 1;
  if (status == "proxy") return 2;
  if (status == "user_mapped") return 3;
  if (status == "save_consistent") return 4;
  if (status == "verified") return 5;
  return 0;
}

std::optional<double> percentile_at_or_below(const std::vector<double>& sorted_pool, std::optional<double> value) {
  if (!value || sorted_pool.empty()) return std::nullopt;
  // The pool must be sorted ascending. upper_bound counts the entries equal to the value as well:
  // in {10, 20, 20, 40} the value 20 has three entries at or below it, giving 75.
  const auto le = std::upper_bound(sorted_pool.begin(), sorted_pool.end(), *value) - sorted_pool.begin();
  return 100.0 * static_cast<double>(le) / static_cast<double>(sorted_pool.size());
}

std::optional<double> euro_factor(const Json& context) {
  const auto eur = num(jget(context, "transfer_budget_eur"));
  const auto base = num(jget(context, "transfer_budget"));
  // Both amounts describe the same budget, so their quotient is the exchange factor: 50 in euros
  // over 40 in save currency gives 1.25. A zero or missing amount falls back to the import's
  // factor.
  if (eur && base && *base != 0) return *eur / *base;
  return knowledge::import_euro_factor();
}

std::string financial_verdict(const std::vector<BudgetCheck>& checks, double tight) {
  bool any_unevaluated = false, any_tight = false;
  for (const BudgetCheck& c : checks) {
    if (!c.evaluated) any_unevaluated = true;
    else if (c.ratio > 1) return "EXCEEDS";
    else if (c.ratio > tight) any_tight = true;
  }
  if (any_unevaluated || checks.empty()) return NOT_EVALUABLE;
  return any_tight ? "TIGHT" : "FITS";
}

Json value_components(const Json& row) {
  const auto quality = num(jget(row, "player_quality"));
  Json comps = Json::object();
  comps["quality"] = component(quality, Json{{"player_quality", opt(quality)}}, Json{{"player_quality", "derived"}},
                               "MODELLED", quality ? Json() : Json("player quality unavailable"));
  // These entries are copied from the row, so score_value must have written them before calling
  // this.
  for (const char* name : {"age_upside", "wage_efficiency", "total_cost", "resale", "risk_availability", "need_fit"})
    comps[name] = jget(row, name);
  return comps;
}

Json score_value(std::vector<Json>& rows, const ValueInputs& in) {
  static const Json kEmpty = Json::object();
  const Json& config = in.config ? *in.config : kEmpty;
  const Json& context = in.context ? *in.context : kEmpty;
  const Json& fields = in.field_status ? jget(*in.field_status, "fields") : kEmpty;
  auto field_status = [&](std::string_view f) {
    return jstr_or(jget(fields, f), "status", "unavailable");
  };
  const Json& min_word = member(config, "financial_fit_thresholds.minimum_status");
  // Rank 4 is "save_consistent", used when the minimum is absent or an unknown word. A configured
  // "unavailable" gives rank 0, which lets every status through.
  int min_rank = 4;
  if (min_word.is_string()) {
    const std::string w = min_word.get<std::string>();
    static const std::set<std::string> known = {"unavailable", "unconfirmed", "proxy", "user_mapped",
                                                "save_consistent", "verified"};
    min_rank = known.count(w) ? status_order(w) : 4;
  }
  auto meets = [&](std::string_view status) { return status_order(status) >= min_rank; };
  const double tight = number_or(config, "financial_fit_thresholds.tight", 0.8);

  // Run-level preparation.
  std::vector<double> wage_pool;
  // Wages of zero or less stay out of the pool, so unpaid or unfilled entries do not push up the
  // percentile of those who are paid.
  for (const Json& r : rows)
    if (auto w = num(jget(r, "wage")); w && *w > 0) wage_pool.push_back(*w);
  std::sort(wage_pool.begin(), wage_pool.end());
  std::vector<double> ours;
  if (const Json& list = jget(context, "managed_first_team_wages"); list.is_array())
    for (const Json& w : list)
      if (auto x = num(w); x && *x > 0) ours.push_back(*x);
  // Only when the context supplies no positive wage is the squad rebuilt from the rows whose club
  // equals the managed club's name.
  if (ours.empty())
    if (auto club = jstr(context, "managed_club_name"))
      for (const Json& r : rows)
        if (jget(r, "club") == Json(*club))
          if (auto w = num(jget(r, "wage")); w && *w > 0) ours.push_back(*w);
  std::sort(ours.begin(), ours.end());
  // The list is ascending, so the third entry from the end is the third highest wage. With fewer
  // than three wages it stays empty, and no wage structure judgement is made.
  const std::optional<double> third = ours.size() >= 3 ? std::optional<double>(ours[ours.size() - 3]) : std::nullopt;

  const std::string band_key = to_upper(in.group);
  const Json& bands = member(config, "age_bands." + band_key);
  double peak_lo = 24, peak_hi = 27;
  if (const Json& pb = jget(bands, "peak_band"); pb.is_array() && pb.size() >= 2) {
    peak_lo = num(pb[0]).value_or(24);
    peak_hi = num(pb[1]).value_or(27);
  }
  const double dev_until = num(jget(bands, "development_until")).value_or(23);
  // Without a configured start, decline begins two years after the peak ends: a peak band ending
  // at 27 gives 29, leaving 28 as the transition.
  const double decline_from = num(jget(bands, "decline_from")).value_or(peak_hi + 2);
  Json bands_used = Json::object();
  bands_used["peak_band"] = Json::array({peak_lo, peak_hi});
  bands_used["development_until"] = dev_until;
  bands_used["decline_from"] = decline_from;
  const double s_dev = number_or(config, "age_score.development", 100);
  const double s_early = number_or(config, "age_score.early_penalty_per_year", 10);
  const double s_peak = number_or(config, "age_score.peak", 85);
  const double s_trans = number_or(config, "age_score.transition", 75);
  const double s_decl = number_or(config, "age_score.decline_start", 60);
  const double s_decl_pen = number_or(config, "age_score.decline_penalty_per_year", 8);
  const double center = number_or(config, "wage_efficiency_scale.center", 50);
  const double divisor = number_or(config, "wage_efficiency_scale.difference_divisor", 2);
  const double structure = num(jget(config, "wage_structure_multiple")).value_or(1.5);
  const double years_cap = num(jget(config, "cost_years_cap")).value_or(5);
  const double r_age = number_or(config, "resale_weights.age", 0.4);
  const double r_cc = number_or(config, "resale_weights.contract_control", 0.35);
  const double r_mult = number_or(config, "resale_weights.contract_year_multiplier", 20);
  const double r_perf = number_or(config, "resale_weights.performance", 0.25);
  const Json& weights = member(config, "value_weights");
  auto weight_of = [&](std::string_view name) { return num(unwrap_value(jget(weights, name))).value_or(0.0); };
  double weight_total = 0;
  // Every configured weight counts here, including those of components that never get a score in
  // this function, so value_coverage shows how much of the full weighting was really used.
  if (weights.is_object())
    for (auto it = weights.begin(); it != weights.end(); ++it) weight_total += num(unwrap_value(*it)).value_or(0.0);

  std::unordered_map<std::string, double> measured;
  if (in.development)
    if (const Json& players = jget(*in.development, "players"); players.is_array())
      for (const Json& p : players) {
        const Json& deltas = jget(p, "attribute_deltas");
        if (!deltas.is_object()) continue;
        double s = 0;
        int n = 0;
        for (auto it = deltas.begin(); it != deltas.end(); ++it) {
          // A delta may be a bare number or an object with a `delta` member. Entries without a
          // number are left out of both sum and count, so the mean covers only measured
          // attributes.
          const Json& d = it->is_object() ? jget(*it, "delta") : *it;
          if (auto x = num(d)) {
            s += *x;
            ++n;
          }
        }
        // The key is the id's text form, and the lookup in the row loop has to convert the id the
        // same way. This mean is only reported with the age inputs; it does not change the score.
        if (n) measured[value_text(jget(p, "player_id"))] = s / n;
      }

  const std::string wage_status = field_status("wage");
  const std::string contract_status = field_status("contract_years");
  const std::string age_status = field_status("age");
  const std::string asking_status = field_status("asking_price");
  // The asking price is preferred only at the two strongest statuses, whatever minimum is
  // configured. Otherwise the transfer value and its own status take over for all rows.
  const bool asking_confirmed = asking_status == "verified" || asking_status == "save_consistent";
  const std::string fee_field = asking_confirmed ? "asking_price" : "transfer_value";
  const std::string fee_status = asking_confirmed ? asking_status : field_status("transfer_value");

  // Per-row fee and wage term, and the total-cost pool: each row's own total.
  struct Cost {
    std::optional<double> fee, wage_term, wage_years;
    std::optional<double> valuation;  // the game's transfer value in euros, whatever its status
  };
  std::vector<Cost> costs(rows.size());
  std::vector<double> cost_pool;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& r = rows[i];
    Cost& c = costs[i];
    const auto wage = num(jget(r, "wage"));
    const auto contract = num(jget(r, "contract_years"));
    // The fee needs both a sufficient status and a euro factor. The valuation below needs only the
    // factor, because it serves as a labelled estimate and never enters the total cost.
    if (meets(fee_status) && in.fee_factor)
      if (auto f = num(jget(r, fee_field))) c.fee = *f * *in.fee_factor;
    if (in.fee_factor)
      if (auto v = num(jget(r, "transfer_value"))) c.valuation = *v * *in.fee_factor;
    if (wage && contract) c.wage_years = std::min(*contract, years_cap);
    // Weekly wage times 52 times the capped years: 10,000 a week with six years left and a cap of
    // five gives 2,600,000. Both statuses must pass, since the term is a product of both inputs.
    if (wage && contract && meets(wage_status) && meets(contract_status)) c.wage_term = *wage * 52 * *c.wage_years;
    // The pool takes wage and contract without their gates and counts missing amounts as zero, so
    // every row has an entry. The formula must match the total built in the row loop, which is
    // ranked against this pool.
    cost_pool.push_back(wage.value_or(0) * 52 * std::min(contract.value_or(0), years_cap) + c.fee.value_or(0));
  }
  std::sort(cost_pool.begin(), cost_pool.end());

  auto budget = [&](const char* key) {
    const std::string eur = std::string(key) + "_eur";
    const auto value = num(jget(context, eur));
    // The statuses of the save's own amounts: the euro factor cancels in every ratio against them.
    std::string status = "unavailable";
    // The flat `_status` member takes precedence over the nested budget_status record; with
    // neither, the budget counts as "unavailable".
    if (auto s = jstr(context, std::string(key) + "_status")) status = *s;
    else if (auto s2 = jstr(jget(jget(context, "budget_status"), key), "status")) status = *s2;
    return std::pair<std::optional<double>, std::string>(value, status);
  };
  const auto [transfer_budget, transfer_budget_status] = budget("transfer_budget");
  const auto [wage_budget, wage_budget_status] = budget("wage_budget_remaining");

  // Each row's own work, on the usable cores, in the calling thread's mode.
  realism::for_ranges_in_mode(rows.size(), 256, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      Json& row = rows[i];
      const auto age = num(jget(row, "age"));
      const auto wage = num(jget(row, "wage"));
      const auto contract = num(jget(row, "contract_years"));
      const auto perf = num(jget(row, "performance_score"));
      const auto quality = num(jget(row, "player_quality"));

      // 1. Age upside.
      std::optional<double> age_score;
      bool used_hidden = false;
      if (age && meets(age_status)) {
        const double a = *age;
        // The branch order settles overlapping bands. With development until 21, a peak of 26 to
        // 29, decline from 31 and the default scores, age 23 gives 100 - 3 x 10 = 70, 27 gives 85,
        // 30 gives 75 and 33 gives 60 - 2 x 8 = 44.
        if (a <= dev_until) age_score = s_dev;
        else if (a < peak_lo) age_score = std::max(0.0, s_dev - (peak_lo - a) * s_early);
        else if (a <= peak_hi) age_score = s_peak;
        else if (a >= decline_from) age_score = std::max(0.0, s_decl - (a - decline_from) * s_decl_pen);
        else age_score = s_trans;
        const auto ca = num(jget(row, "ca")), pot = num(jget(row, "potential"));
        if (in.mode == realism::ANALYTICAL && ca && pot) {
          double factor = 0.2;
          if (const Json& hc = member(config, "headroom_conversion"); hc.is_array())
            for (const Json& rec : hc)
              if (num(jget(rec, "max_age")).value_or(999) >= a) {
                factor = num(unwrap_value(jget(rec, "value"))).value_or(0.2);
                break;
              }
          // Only potential above current ability adds to the score: potential 160 and ability 120
          // at a factor of 0.2 add 8 points, capped at 100 overall.
          age_score = std::min(100.0, *age_score + std::max(0.0, *pot - *ca) * factor);
          used_hidden = true;
        }
      }
      const auto m = measured.find(value_text(jget(row, "player_id")));
      Json age_inputs = Json::object();
      age_inputs["age"] = opt(age);
      age_inputs["group"] = in.group;
      age_inputs["bands"] = bands_used;
      age_inputs["mode"] = in.mode;
      age_inputs["uses_hidden"] = used_hidden;
      age_inputs["measured_visible_attribute_change"] = m == measured.end() ? Json() : Json(m->second);
      age_inputs["measurement_label"] = m == measured.end() ? "unavailable" : "measured";
      Json age_statuses = Json::object();
      age_statuses["age"] = age_status;
      age_statuses["potential"] = used_hidden ? field_status("potential") : "not_used";
      Json age_c = component(age_score, std::move(age_inputs), std::move(age_statuses), "PROJECTION",
                             age_score ? Json() : Json("age unavailable"));
      age_c["uses_hidden"] = used_hidden;
      if (used_hidden) age_c = realism::tag(age_c, {"ca", "potential"});
      row["age_upside"] = std::move(age_c);
      if (used_hidden) {
        // Names already recorded on the row are merged in rather than overwritten, and the set
        // removes duplicates and fixes their order.
        std::set<std::string> used = {"ca", "potential"};
        if (const Json& h = jget(row, "hidden_fields_used"); h.is_array())
          for (const Json& x : h)
            if (x.is_string()) used.insert(x.get<std::string>());
        row["uses_hidden"] = true;
        row["hidden_fields_used"] = Json(std::vector<std::string>(used.begin(), used.end()));
      }

      // 2. Wage efficiency.
      const auto wage_pct = percentile_at_or_below(wage_pool, wage);
      std::optional<double> wage_eff;
      // A player whose performance outranks his wage scores above the centre. Performance 80 at
      // wage percentile 40, with the defaults, gives 50 + 40 / 2 = 70.
      if (perf && wage_pct && meets(wage_status)) wage_eff = clamp100(center + (*perf - *wage_pct) / divisor);
      Json we_inputs = Json::object();
      we_inputs["performance_score"] = opt(perf);
      we_inputs["candidate_current_weekly_wage"] = opt(wage);
      we_inputs["pool_wage_percentile"] = opt(wage_pct);
      we_inputs["wage_vs_our_squad_pct"] = opt(percentile_at_or_below(ours, wage));
      // Null means the question cannot be answered, which differs from false. With a third highest
      // wage of 100,000 and a multiple of 1.5, only a wage above 150,000 breaks the structure.
      we_inputs["breaks_wage_structure"] = wage && third ? Json(*wage > structure * *third) : Json();
      we_inputs["wage_structure_multiple"] = structure;
      we_inputs["third_highest_first_team_wage"] = opt(third);
      we_inputs["label"] = "current wage — acquisition wage demand not in save";
      row["wage_efficiency"] = component(wage_eff, std::move(we_inputs), Json{{"wage", wage_status}, {"performance_score", "derived"}},
                                         "MODELLED", wage_eff ? Json() : Json("wage or performance unavailable"));

      // 3-4. Cost basis and total cost.
      const Cost& c = costs[i];
      Json basis = Json::object();
      basis["wage_years"] = opt(c.wage_years);
      basis["fee"] = opt(c.fee);
      // The game's valuation in euros, which the player card shows as the fee when no gated fee is known.
      if (!c.fee && c.valuation) basis["fee_estimate"] = *c.valuation;
      basis["fee_status"] = fee_status;
      basis["basis"] = c.fee ? "wages plus gated fee" : "wages-only, fee unavailable: " + fee_field + " " + fee_status;
      basis["not_in_save"] = Json::array({"signing-on", "agent fees", "bonuses", "instalments"});
      row["total_cost_basis"] = std::move(basis);
      std::optional<double> total, cost_score, cost_pct;
      if (c.wage_term) {
        total = *c.wage_term + c.fee.value_or(0);
        cost_pct = percentile_at_or_below(cost_pool, total);
        // Cheaper is better, so the percentile is inverted. A row's own total is in the pool, so
        // the cheapest of four distinct totals scores 75 rather than 100, and the dearest scores
        // 0.
        if (cost_pct) cost_score = 100.0 - *cost_pct;
      }
      row["total_cost"] = component(cost_score, Json{{"wages_only", opt(total)}, {"pool_percentile", opt(cost_pct)}},
                                    Json{{"wage", wage_status}, {"contract_years", contract_status}, {"fee", fee_status}},
                                    "MODELLED", cost_score ? Json() : Json("verified wage and contract required"));

      // 5. Resale.
      std::optional<double> resale;
      if (age_score && contract && perf && meets(contract_status))
        resale = clamp100(r_age * *age_score + r_cc * std::min(100.0, *contract * r_mult) + r_perf * *perf);
      row["resale"] = component(
          resale, Json{{"age_band_score", opt(age_score)}, {"contract_years", opt(contract)}, {"performance_score", opt(perf)}},
          Json{{"age", age_status}, {"contract_years", contract_status}}, "MODELLED",
          resale ? Json() : Json("age, contract and performance required"));

      // 6. Availability.
      const std::string app_status = jstr(row, "appearances_status").value_or(field_status("appearances"));
      const std::string starts_status = jstr(row, "starts_status").value_or(field_status("starts"));
      const auto apps = num(jget(row, "appearances")), starts = num(jget(row, "starts"));
      std::optional<double> avail;
      // Requiring appearances above zero prevents a division by zero; 15 starts in 20 appearances
      // give 75.
      if (apps && *apps > 0 && starts && meets(app_status) && meets(starts_status)) avail = 100.0 * *starts / *apps;
      Json av_inputs = Json::object();
      av_inputs["availability_score"] = opt(avail);
      av_inputs["basis"] = avail ? Json("starts / appearances proxy") : Json();
      av_inputs["injury_component"] = nullptr;
      row["risk_availability"] = component(
          avail, std::move(av_inputs),
          Json{{"minutes", field_status("minutes")}, {"appearances", app_status}, {"starts", starts_status},
               {"injury", field_status("injury_risk")}},
          "MODELLED",
          avail ? Json("injury history unavailable: injury field is unconfirmed") : Json("availability unavailable"));

      // 7. Components without a save field, or filled by a request.
      row["tactical_fit"] = component(std::nullopt, Json::object(), Json{{"tactical_fit", "unavailable"}}, "OFFICIAL_FM",
                                      "FM27 Tactical Effectiveness has no save field");
      row["need_fit"] = component(std::nullopt, Json::object(), Json::object(), "MODELLED", "no recruitment need applied");

      // 8. Value.
      const std::pair<const char*, std::optional<double>> parts[] = {
          {"quality", quality},       {"age_upside", age_score}, {"wage_efficiency", wage_eff},
          {"total_cost", cost_score ? std::optional<double>(round_half_even(*cost_score, 2)) : std::nullopt},
          {"resale", resale},         {"risk_availability", avail}, {"need_fit", std::nullopt}};
      double present = 0, weighted = 0;
      for (const auto& [name, v] : parts)
        if (v) {
          present += weight_of(name);
          weighted += weight_of(name) * *v;
        }
      row["value_coverage"] = weight_total == 0 ? 0.0 : present / weight_total;
      // Missing components drop out of both sums instead of counting as zero. If only quality 80
      // at weight 0.5 and resale 60 at 0.25 exist, the value is 55 / 0.75 = 73.33. Without
      // quality, or with no weight present, it is null.
      row["kestry_value"] = quality && present != 0 ? Json(round_half_even(weighted / present, 2)) : Json();

      // 9. Financial fit: the fee against the transfer budget and the wage against the wage room, as the
      // player search measures them. A fee that fails its gate gives way to the game's transfer value,
      // labelled as such; a check without an amount or a budget is not evaluated, and then no verdict
      // but EXCEEDS (which an evaluated check alone proves) is given.
      row["value_components"] = in.components_record ? value_components(row) : Json();
      Json checks = Json::object();
      std::vector<BudgetCheck> outcomes;
      Json unevaluated_reason;
      auto check = [&](const char* key, std::optional<double> amount, std::optional<double> bud, const std::string& status,
                       const char* status_key, Json basis) {
        Json ck = Json::object();
        ck["amount"] = opt(amount);
        ck["budget"] = opt(bud);
        BudgetCheck outcome;
        // An exhausted budget is handled before any division, because a negative one would give a
        // negative ratio and pass as fitting. A positive amount gets an infinite ratio internally,
        // which forces EXCEEDS, while the record shows null.
        if (amount && bud && *bud <= 0 && meets(status)) {
          outcome.evaluated = true;
          if (*amount > 0) {
            ck["ratio"] = nullptr;
            ck["status"] = "budget_used_up";
            ck["reason"] = "remaining budget is zero or negative in save_context";
            outcome.ratio = std::numeric_limits<double>::infinity();
          } else {
            ck["ratio"] = 0.0;
            ck["status"] = "evaluable";
            ck["reason"] = nullptr;
          }
        } else if (amount && bud && *bud != 0 && meets(status)) {
          outcome = {true, *amount / *bud};
          ck["ratio"] = outcome.ratio;
          ck["status"] = "evaluable";
          ck["reason"] = nullptr;
        } else {
          ck["ratio"] = nullptr;
          ck["status"] = "not_evaluable";
          if (!bud) ck["reason"] = std::string(key) + "_budget null in save_context";
          else if (std::string_view(key) == "transfer" && !amount) ck["reason"] = "fee input did not pass gate";
          else ck["reason"] = std::string(status_key) + " below minimum_status";
          // Only the first failed check is kept, and the transfer check runs first, so its reason
          // is the one reported when both fail.
          if (unevaluated_reason.is_null()) unevaluated_reason = std::string(key) + " check: " + value_text(ck["reason"]);
        }
        ck["amount_basis"] = std::move(basis);
        outcomes.push_back(outcome);
        checks[key] = std::move(ck);
      };
      Json fee_basis;
      if (c.fee) fee_basis = fee_field + " (" + fee_status + ") x save EUR factor";
      else if (c.valuation)
        fee_basis = "transfer_value (status " + field_status("transfer_value") + ") x save EUR factor; fee input did not pass gate";
      // The gated fee wins, and the valuation stands in only when there is none; the basis text
      // chosen above has to follow the same order.
      check("transfer", c.fee ? c.fee : c.valuation, transfer_budget, transfer_budget_status, "transfer_budget_status",
            std::move(fee_basis));
      check("wage", wage, wage_budget, wage_budget_status, "wage_budget_remaining_status",
            wage ? Json("current weekly wage") : Json());
      const std::string verdict = financial_verdict(outcomes, tight);
      row["financial_fit"] = verdict;
      row["financial_fit_checks"] = std::move(checks);
      row["financial_fit_reason"] = verdict == NOT_EVALUABLE ? unevaluated_reason : Json();
    }
  });

  Json summary = Json::object();
  Json ft = Json::object();
  ft["count"] = static_cast<int64_t>(ours.size());
  ft["min"] = ours.empty() ? Json() : Json(ours.front());
  // The list is already sorted, so the middle entry is the median, and an even count averages the
  // middle two: 10, 20, 40 and 90 give 30.
  if (ours.empty()) ft["median"] = nullptr;
  else if (ours.size() % 2) ft["median"] = ours[ours.size() / 2];
  else ft["median"] = (ours[ours.size() / 2 - 1] + ours[ours.size() / 2]) / 2;
  ft["third_highest"] = opt(third);
  ft["max"] = ours.empty() ? Json() : Json(ours.back());
  summary["first_team_wages"] = std::move(ft);
  summary["managed_reputation"] = jget(context, "managed_club_reputation");
  Json budgets = Json::object();
  budgets["transfer_budget"] = Json{{"value", opt(transfer_budget)}, {"status", transfer_budget_status}};
  budgets["wage_budget_remaining"] = Json{{"value", opt(wage_budget)}, {"status", wage_budget_status}};
  summary["budgets"] = std::move(budgets);
  summary["currency"] = "EUR";
  summary["fee_eur_factor"] = opt(in.fee_factor);
  return summary;
}

}  // namespace fmk::recruitment
