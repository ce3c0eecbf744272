/*
 * Checks what a player is worth to the club and how likely a transfer is. The value tests run one
 * row, with optional pool rows, through a helper that bundles config, statuses and budgets, then
 * read back the component scores, the cost basis and the financial fit. The realism tests feed
 * reputation, wage, fit and contract route into a label and compare the full record with the
 * quicker label-only function. Input statuses matter throughout: a value whose status is too weak
 * is treated as missing, so tests raise or lower a status to switch a path on or off.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/recruitment/realism_label.hpp"
#include "fm_kestry/recruitment/value.hpp"

namespace fmk::recruitment {
namespace {

// The approximate transfer_value is deliberate: it does not pass the fee gate, so tests that need
// a confirmed fee raise the status in their own copy.
const Json kStatuses = {{"fields",
                         {{"age", {{"status", "verified"}}},
                          {"wage", {{"status", "save_consistent"}}},
                          {"contract_years", {{"status", "save_consistent"}}},
                          {"transfer_value", {{"status", "approximate"}}},
                          {"appearances", {{"status", "save_consistent"}}},
                          {"starts", {{"status", "verified"}}}}}};

// Base amounts are half the euro amounts, so the conversion factor derived from them is 2 and a
// valuation of 1000 becomes 2000 euros.
Json context(double transfer_eur, double wage_eur) {
  return {{"transfer_budget", transfer_eur / 2},
          {"transfer_budget_eur", transfer_eur},
          {"wage_budget_remaining", wage_eur / 2},
          {"wage_budget_remaining_eur", wage_eur},
          {"budget_status",
           {{"transfer_budget", {{"status", "save_consistent"}}},
            {"wage_budget_remaining", {{"status", "save_consistent"}}},
            {"transfer_budget_eur", {{"status", "approximate"}}}}},
          {"managed_first_team_wages", {100, 200, 300, 400}}};
}

// The row under test goes first and others only widen the pool it is ranked in. The inputs hold
// pointers to config, statuses and context, which therefore have to live until score_value
// returns. Scoring happens in place, so the first row is what comes back.
Json score_one(Json row, const Json& config, const Json& statuses, const Json& ctx, std::string mode = "realism",
               std::vector<Json> others = {}) {
  std::vector<Json> rows = {std::move(row)};
  for (auto& o : others) rows.push_back(std::move(o));
  ValueInputs in;
  in.group = "st";
  in.config = &config;
  in.mode = mode;
  in.field_status = &statuses;
  in.context = &ctx;
  in.fee_factor = euro_factor(ctx);
  score_value(rows, in);
  return rows[0];
}

TEST(Value, AgeUpsideBands) {
  const Json ctx = context(1e6, 1e4);
  const Json config = Json::object();
  // With the default bands the score holds at 85 from 24 to 27 and then falls. From 29 on it loses
  // 8 points a year: 60 at 29, 52 at 30 and 60 - 4 * 8 = 28 at 33.
  struct Case {
    double age;
    double score;
  } cases[] = {{21, 100}, {24, 85}, {27, 85}, {28, 75}, {29, 60}, {30, 52}, {33, 28}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(score_one({{"age", c.age}}, config, kStatuses, ctx)["age_upside"]["score"].get<double>(), c.score)
        << c.age;
  // Moving the peak to 25-28 leaves a 24-year-old just before it, so he scores 90 instead of 85.
  // The helper passes the group as "st" and the band is keyed "ST", so the match ignores case.
  const Json late = {{"age_bands", {{"ST", {{"peak_band", {25, 28}}}}}}};
  EXPECT_DOUBLE_EQ(score_one({{"age", 24}}, late, kStatuses, ctx)["age_upside"]["score"].get<double>(), 90);
  // An approximate age is too weak to use, and the component turns null rather than scoring a
  // doubtful age.
  Json weak = kStatuses;
  weak["fields"]["age"]["status"] = "approximate";
  EXPECT_TRUE(score_one({{"age", 24}}, config, weak, ctx)["age_upside"]["score"].is_null());
  // Analytical mode may read ca and potential, and the row then records which hidden fields were
  // used.
  const Json hidden = score_one({{"age", 22}, {"ca", 120}, {"potential", 150}}, config, kStatuses, ctx, "analytical");
  EXPECT_DOUBLE_EQ(hidden["age_upside"]["score"].get<double>(), 100);
  EXPECT_EQ(hidden["uses_hidden"], true);
  EXPECT_EQ(hidden["hidden_fields_used"], Json({"ca", "potential"}));
}

TEST(Value, WageCostAndFinancialFitInEuros) {
  const Json config = {{"value_weights", {{"quality", 1}, {"wage_efficiency", 1}, {"total_cost", 1}}}};
  // Highest wage of the pool: percentile 100; performance 60 gives 50 + (60 - 100) / 2.
  const Json top = score_one({{"wage", 500}, {"performance_score", 60}, {"contract_years", 2}, {"transfer_value", 1000}},
                             config, kStatuses, context(1e6, 1e4), "realism", {Json{{"wage", 100}}, Json::object()});
  EXPECT_DOUBLE_EQ(top["wage_efficiency"]["score"].get<double>(), 30);
  // The game's valuation is approximate: the cost is wages only, and the transfer check uses the
  // valuation as the player search does, labelled as such.
  EXPECT_EQ(top["total_cost_basis"]["basis"], "wages-only, fee unavailable: transfer_value approximate");
  // The valuation the player card shows as his fee stays beside the gated fee.
  EXPECT_TRUE(top["total_cost_basis"]["fee"].is_null());
  EXPECT_DOUBLE_EQ(top["total_cost_basis"]["fee_estimate"].get<double>(), 2000);
  // The two contract years are the period over which wages are counted.
  EXPECT_DOUBLE_EQ(top["total_cost_basis"]["wage_years"].get<double>(), 2);
  EXPECT_EQ(top["financial_fit_checks"]["transfer"]["status"], "evaluable");
  EXPECT_DOUBLE_EQ(top["financial_fit_checks"]["transfer"]["amount"].get<double>(), 2000);
  EXPECT_EQ(top["financial_fit_checks"]["transfer"]["amount_basis"],
            "transfer_value (status approximate) x save EUR factor; fee input did not pass gate");
  EXPECT_DOUBLE_EQ(top["financial_fit_checks"]["wage"]["ratio"].get<double>(), 500.0 / 1e4);
  EXPECT_EQ(top["financial_fit"], "FITS");
  EXPECT_TRUE(top["financial_fit_reason"].is_null());
  EXPECT_TRUE(top["kestry_value"].is_null());  // no quality
  // The three weights are equal and two components have a score, hence 2/3. Coverage is still
  // reported when the missing quality leaves the value itself null.
  EXPECT_DOUBLE_EQ(top["value_coverage"].get<double>(), 2.0 / 3.0);

  // A confirmed fee is converted with the save's factor (eur / base = 2) and joins the cost pool.
  Json fee_ok = kStatuses;
  fee_ok["fields"]["transfer_value"]["status"] = "verified";
  // The fee is 2000, so a budget of 2400 is 83 percent used and TIGHT, while 1900 is exceeded. A
  // wage budget of zero gives EXCEEDS however small the fee is.
  struct Case {
    double transfer_budget, wage_budget;
    const char* fit;
  } cases[] = {{100000, 1e4, "FITS"}, {2400, 1e4, "TIGHT"}, {1900, 1e4, "EXCEEDS"}, {100000, 0, "EXCEEDS"}};
  for (const auto& c : cases) {
    const Json r = score_one({{"wage", 100}, {"contract_years", 2}, {"transfer_value", 1000}}, config, fee_ok,
                             context(c.transfer_budget, c.wage_budget));
    EXPECT_DOUBLE_EQ(r["total_cost_basis"]["fee"].get<double>(), 2000);
    EXPECT_FALSE(r["total_cost_basis"].contains("fee_estimate"));
    // The pool input is the weekly wage over 52 weeks and 2 years plus the confirmed fee, 10400 +
    // 2000 = 12400, despite its wages_only key.
    EXPECT_DOUBLE_EQ(r["total_cost"]["inputs"]["wages_only"].get<double>(), 100 * 52 * 2 + 2000);
    EXPECT_EQ(r["financial_fit"], c.fit) << c.transfer_budget << " " << c.wage_budget;
  }
  const Json used_up = score_one({{"wage", 100}}, config, fee_ok, context(1e5, 0));
  // A budget of zero has a status of its own, so it can be told apart from a budget that is
  // absent.
  EXPECT_EQ(used_up["financial_fit_checks"]["wage"]["status"], "budget_used_up");
  const Json none = score_one({{"age", 20}}, config, kStatuses, Json::object());
  EXPECT_EQ(none["financial_fit"], "not_evaluable");
  EXPECT_EQ(none["financial_fit_checks"]["wage"]["reason"], "wage_budget null in save_context");

  // No verdict but EXCEEDS rests on an unevaluated check; the reason names the check.
  Json without_wage_room = context(1e6, 1e4);
  // Only the euro amount is removed. The base-currency room is still there, but the wage check
  // does not fall back to it.
  without_wage_room.erase("wage_budget_remaining_eur");
  // One failed check is enough for EXCEEDS: a wage of 20000 against 10000, or a fee of 2000
  // against 1000, settles it whatever the other check would say. Any other verdict needs both
  // checks, so a missing one gives not_evaluable with a reason.
  const struct {
    const char* name;
    Json row;
    Json ctx;
    const char* fit;
    Json reason;
  } unevaluated[] = {
      {"no fee and no valuation", {{"wage", 100}}, context(1e6, 1e4), "not_evaluable",
       "transfer check: fee input did not pass gate"},
      {"no wage room", {{"wage", 100}, {"transfer_value", 1000}}, without_wage_room, "not_evaluable",
       "wage check: wage_budget null in save_context"},
      {"wage above the room proves EXCEEDS", {{"wage", 2e4}}, context(1e6, 1e4), "EXCEEDS", nullptr},
      {"fee above the budget proves EXCEEDS", {{"transfer_value", 1000}}, context(1000, 1e4), "EXCEEDS", nullptr},
  };
  for (const auto& c : unevaluated) {
    const Json r = score_one(c.row, config, kStatuses, c.ctx);
    EXPECT_EQ(r["financial_fit"], c.fit) << c.name;
    EXPECT_EQ(r["financial_fit_reason"], c.reason) << c.name;
  }
}

TEST(Value, QualityDecidesWhetherThereIsAValue) {
  const Json config = {{"value_weights", {{"quality", 0.5}, {"age_upside", 0.25}, {"need_fit", 0.25}}}};
  const Json r = score_one({{"player_quality", 70}, {"age", 21}}, config, kStatuses, context(1e6, 1e4));
  EXPECT_DOUBLE_EQ(r["kestry_value"].get<double>(), 80);  // (0.5 * 70 + 0.25 * 100) / 0.75
  EXPECT_DOUBLE_EQ(r["value_coverage"].get<double>(), 0.75);
  // The names are collected by iterating because their order is part of the expectation: quality
  // comes first, where alphabetical order would start with age_upside. Components without a
  // weight, such as resale, are listed too.
  const auto& keys = r["value_components"];
  std::vector<std::string> names;
  for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"quality", "age_upside", "wage_efficiency", "total_cost", "resale",
                                             "risk_availability", "need_fit"}));
}

// Our highest wage is fixed at 1000, so the wages used below stand for 0.5, 1.5 and 2.5 times it.
Json realism_row(Json club_rep, Json wage, Json fit, Json route) {
  return {{"club_reputation", club_rep}, {"wage", wage}, {"_our_max_wage", 1000}, {"financial_fit", fit},
          {"market_route", route}};
}

TEST(Realism, LabelsAsTableOfCases) {
  const Json config = {{"financial_exceeds_step", {{"value", 1}}}};
  // With our reputation at 5000, a club at or below it is REALISTIC, up to 500 above is STRETCH,
  // up to 1500 above is UNLIKELY and beyond that UNREALISTIC. An expiring contract moves 6200 from
  // UNLIKELY to STRETCH, but a free agent wanting 2.5 times our top wage stays UNREALISTIC. A
  // missing reputation on either side skips that comparison and does not worsen the label.
  struct Case {
    Json row;
    std::optional<double> ours;
    const char* label;
  } cases[] = {
      {realism_row(5000, 500, "FITS", "CONTRACTED"), 5000, "REALISTIC"},
      {realism_row(5001, 500, "FITS", "CONTRACTED"), 5000, "STRETCH"},
      {realism_row(5500, 500, "FITS", "CONTRACTED"), 5000, "STRETCH"},
      {realism_row(5501, 500, "FITS", "CONTRACTED"), 5000, "UNLIKELY"},
      {realism_row(6500, 500, "FITS", "CONTRACTED"), 5000, "UNLIKELY"},
      {realism_row(6501, 500, "FITS", "CONTRACTED"), 5000, "UNREALISTIC"},
      {realism_row(3000, 500, "FITS", "CONTRACTED"), 5000, "REALISTIC"},
      {realism_row(6200, 500, "FITS", "EXPIRING"), 5000, "STRETCH"},
      {realism_row(3000, 2500, "FITS", "FREE_AGENT"), 5000, "UNREALISTIC"},
      {realism_row(3000, 500, "EXCEEDS", "CONTRACTED"), 5000, "STRETCH"},
      {realism_row(3000, 2500, "EXCEEDS", "CONTRACTED"), 5000, "UNREALISTIC"},
      {realism_row(3000, 1500, "FITS", "CONTRACTED"), 5000, "STRETCH"},
      {realism_row(nullptr, 500, "FITS", "CONTRACTED"), 5000, "REALISTIC"},
      {realism_row(9000, 500, "FITS", "CONTRACTED"), std::nullopt, "REALISTIC"},
  };
  // The steps are read from the config once and reused for all cases, since transfer_label takes
  // them ready-made.
  const RealismSteps steps = realism_steps(config);
  for (const auto& c : cases) {
    const Json r = label_transfer(c.row, c.ours, config);
    EXPECT_EQ(r["realism_label"], c.label) << c.row.dump();
    EXPECT_EQ(r["realism_confidence"], "LOW");
    // The search filters on the label alone, read from the same values: a route that moves no step
    // leaves it the record's label.
    if (c.row["market_route"] != "EXPIRING" && c.row["market_route"] != "FREE_AGENT") {
      // The literal 1000 has to equal the _our_max_wage set by realism_row, or the two labels
      // would be computed from different wages.
      EXPECT_EQ(transfer_label(steps, c.row["club_reputation"], c.row["wage"], 1000,
                               c.row["financial_fit"].get<std::string>(), c.ours),
                c.label)
          << c.row.dump();
    }
  }
  // With no reputation, wage or route the label still comes with its explanation: the three gaps
  // are named first, in this order, ahead of five further reasons.
  const Json missing = label_transfer(realism_row(nullptr, nullptr, "FITS", nullptr), 5000, config);
  const std::vector<std::string> reasons = missing["realism_reasons"];
  EXPECT_EQ(std::vector<std::string>(reasons.begin(), reasons.begin() + 3),
            (std::vector<std::string>{"club reputation comparison unavailable", "wage comparison unavailable",
                                      "contract route unavailable"}));
  EXPECT_EQ(reasons.size(), 8u);
  // A message states the configured step, not a fixed one.
  const Json two = {{"financial_exceeds_step", {{"value", 2}}}, {"contract_improvement", 2}};
  // The expected label fits taking the worst of separate factors, not adding steps up. A gap of
  // 2000 is UNREALISTIC, the route eases it two steps to STRETCH, and EXCEEDS alone stands at two
  // steps, UNLIKELY, which is the worse of the two.
  const Json moved = label_transfer(realism_row(7000, 500, "EXCEEDS", "EXPIRING"), 5000, two);
  EXPECT_EQ(moved["realism_label"], "UNLIKELY");
  EXPECT_EQ(moved["realism_reasons"][0], "financial fit EXCEEDS; transfer realism worsened two steps");
  EXPECT_EQ(moved["realism_reasons"][1], "contract route improves access by two steps");
  EXPECT_EQ(transfer_label(realism_steps(two), 5000, 500, 1000, "EXCEEDS", 5000), "UNLIKELY");  // two steps, not one
}

TEST(Realism, MarketRoutes) {
  const Json config = Json::object();
  const Json yes = "verified", no = "unconfirmed";
  // club, contract and loan hold the status of each input, with null for none. A loan flag counts
  // only when its status is good enough, so the second row falls through to CONTRACTED. A blank
  // club means a free agent only if the club field is verified; otherwise the route is null.
  struct Case {
    Json row, club, contract, loan, route;
  } cases[] = {
      {{{"club", "A"}, {"on_loan", "1"}, {"contract_years", 3}}, yes, yes, yes, "ON_LOAN"},
      {{{"club", "A"}, {"on_loan", true}, {"contract_years", 3}}, yes, yes, no, "CONTRACTED"},
      {{{"club", " "}, {"contract_years", 3}}, yes, yes, nullptr, "FREE_AGENT"},
      {{{"club", ""}}, no, yes, nullptr, nullptr},
      {{{"club", "A"}, {"contract_years", 0.5}}, yes, "save_consistent", nullptr, "EXPIRING"},
      {{{"club", "A"}, {"contract_years", 0.6}}, yes, "save_consistent", nullptr, "CONTRACTED"},
      {{{"club", "A"}, {"contract_years", 0.5}}, yes, "approximate", nullptr, nullptr},
  };
  // Half a year left is still EXPIRING and 0.6 is CONTRACTED. The same half year with an
  // approximate contract status gives no route at all.
  for (const auto& c : cases) {
    const Json r = market_route(c.row, c.club, c.contract, c.loan, config);
    EXPECT_EQ(r["value"], c.route) << c.row.dump();
    // A route that could be determined is reported as verified, even where the contract input was
    // only save_consistent.
    EXPECT_EQ(r["status"], c.route.is_null() ? "unavailable" : "verified");
  }
  // An input without a status is written out as "unavailable" instead of being left null.
  EXPECT_EQ(market_route(Json::object(), nullptr, nullptr, nullptr, config)["inputs_status"]["club"], "unavailable");
}

}  // namespace
}  // namespace fmk::recruitment
