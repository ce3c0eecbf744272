/*
 * Ranks the players of a universe for one role in one position and reports them as JSON. A search
 * fills a shared state with settings, squad figures and the role model, filters and rates the rows
 * in parallel slices, joins the slices, attaches the best-eleven model, then sorts and writes
 * records. The full search writes complete records at once, while the lean one writes four fields
 * per player and returns a function that builds a complete record by rank on request. That
 * function shares ownership of the state, so the state keeps its own copies of rows and settings.
 */
#include <algorithm>
#include <future>
#include <iterator>
#include <thread>
#include <memory>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/recruitment/realism_label.hpp"
#include "fm_kestry/recruitment/role_search.hpp"

namespace fmk::recruitment {

namespace {

// A missing number becomes JSON null, so a reader can tell it from a real 0.
Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// Only null and "" count as empty: 0 and false are values, so a filter minimum of 0 still applies.
bool empty_value(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

const char* const kSortKeys[] = {"age",      "fee_eur",          "minutes",          "xi_gain",
                                 "player_quality", "attribute_score", "performance_score"};

// Turns the requested sort into one that sort_key can answer, falling back to player_quality. A
// metric sort is accepted only when the role's model has that metric; an attribute name is taken
// unchecked.
std::string effective_sort(const std::string& sort, const std::vector<std::string>& metrics) {
  for (const char* key : kSortKeys)
    if (sort == key) return sort;
  // The prefix is five characters long, so a bare "attr:" with no name after it is refused.
  if (sort.rfind("attr:", 0) == 0 && sort.size() > 5) return sort;
  if (sort.rfind("metric:", 0) == 0 &&
      std::find(metrics.begin(), metrics.end(), sort.substr(7)) != metrics.end())
    return sort;
  return "player_quality";
}

}  // namespace

// A club made only of blanks counts as no club, because the text is stripped first.
bool is_free_agent(const PlayerRow& row) { return strip(row.text("club")).empty(); }

// Tests a row against a contract code; a code other than the three known ones lets every row
// through. With 0.75 years left a contracted player fails "6m" (0.5) but passes "12m" (1.0).
bool contract_matches(const PlayerRow& row, std::string_view code) {
  double limit;
  if (code == "free") return is_free_agent(row);
  if (code == "6m") limit = 0.5;
  else if (code == "12m") limit = 1.0;
  else return true;
  // Comes before the years are read, so a player without a club passes both time limits even if
  // his contract length is missing.
  if (is_free_agent(row)) return true;
  const auto years = _float(row.cell("contract_years"));
  // The limit itself is included, and a contracted player whose years can't be read doesn't match.
  return years && *years <= limit;
}

namespace {

// One candidate who passed every filter, with what his record and his rank are made of.
struct Candidate {
  std::string id;
  PlayerRow row;  // a copy: the universe's vector may be gone when a lean record is built
  std::optional<double> age, minutes;
  RoleModel::Numbers numbers;
  std::optional<double> fee;  // the budget's fee_eur, the fee sort's key
  Json gain;  // XiGain, null until worked out
};

// What a candidate's record is built from; kept alive by a lean report's record().
struct SearchState {
  // Copies owned by the state, since a lean report may build records after the search has
  // returned.
  Json p, context, realism_cfg;
  std::optional<double> our_reputation, our_max_wage;
  std::string role;
  std::shared_ptr<const RoleModel> model;
  // Stays null unless there are both tactic slots and a squad; sort_key and record test it before
  // asking for a gain.
  std::unique_ptr<XiModel> xi;
  std::vector<Json> incumbents;
  std::vector<std::string> attribute_keys;
  // Kept in final rank order, so index i here is also entry i of the report's results.
  std::vector<Candidate> ranked;

  // Works the gain out on first use and stores it in the candidate, so sorting by xi_gain and then
  // writing the record costs one calculation. The caller must have checked that xi is set.
  const Json& gain_of(Candidate& c) {
    if (c.gain.is_null()) c.gain = xi->gain(c.row);
    return c.gain;
  }

  // Builds the complete record. Scores, budget and gain are merged into the top level with update,
  // where a later key replaces an earlier one of the same name, so the order of these steps
  // matters.
  Json record(Candidate& c) {
    const PlayerRow& row = c.row;
    Json r = Json::object();
    r["player_id"] = row.cell("player_id").to_json();
    r["name"] = row.cell("name").to_json();
    r["club"] = row.cell("club").to_json();
    const Json league = row.cell("league").to_json();
    // The competition stands in when the league is null or an empty string.
    r["league"] = empty_value(league) ? row.cell("competition").to_json() : league;
    r["age"] = opt(c.age);
    r["position"] = row.cell("position").to_json();
    r["role"] = role;
    r["minutes"] = opt(c.minutes);
    r["sample_confidence"] = _confidence(c.minutes, p);
    r.update(model->score(c.numbers));
    r["key_attributes"] = model->key_attributes(row);
    r["attributes"] = attributes(c);
    r["squad_impact"] = squad_impact(c.numbers.player_quality, incumbents, p);
    r["contract_years"] = opt(_float(row.cell("contract_years")));
    // Worked out again rather than kept for every candidate: thousands of kept maps cost more.
    const Json budget = _budget(row, context, p);
    // The fit has to come from the budget map first, because the realism label takes it as an
    // input.
    const Json realism = realism_of(row, budget["financial_fit"].get<std::string>());
    r.update(budget);
    r["realism_label"] = realism["realism_label"];
    r["realism_reasons"] = jget(realism, "realism_reasons");
    r["status"] = "proxy";
    r["source_type"] = "EXPERIMENTAL_INTERNAL";
    // Without a best-eleven model the gain's keys are left out of the record altogether, not set
    // to null.
    if (xi) r.update(gain_of(c));
    return r;
  }

  // Packs the row's own cells together with our top wage and the fit into the small object
  // label_transfer takes. It passes the same reputations, wages and fit that the filter in
  // search_impl gives to transfer_label, plus the contract years.
  Json realism_of(const PlayerRow& row, const std::string& fit) const {
    const Json realism_row = {{"club_reputation", row.cell("club_reputation").to_json()},
                              {"wage", row.cell("wage").to_json()},
                              {"contract_years", row.cell("contract_years").to_json()},
                              {"_our_max_wage", opt(our_max_wage)},
                              {"financial_fit", fit}};
    return label_transfer(realism_row, our_reputation, realism_cfg);
  }

  // Each record carries the same attribute keys: a value the row lacks is written as null, not
  // dropped.
  Json attributes(const Candidate& c) const {
    Json out = Json::object();
    for (const std::string& key : attribute_keys) out[key] = opt(_float(c.row.cell(key)));
    return out;
  }

  // Only what the search modes and a lookup by player read.
  Json lean_record(const Candidate& c) const {
    return {{"player_id", c.row.cell("player_id").to_json()},
            {"name", c.row.cell("name").to_json()},
            {"player_quality", opt(c.numbers.player_quality)},
            {"attributes", attributes(c)}};
  }

  // The value a result is ranked by, as its record holds it.
  std::optional<double> sort_key(Candidate& c, const std::string& sort) {
    // Gives an empty result when the value is missing, which the ranking places last. The name is
    // put through _attr_key, as the attribute filters are, so both read the same cell.
    if (sort.rfind("attr:", 0) == 0) return _float(c.row.cell(_attr_key(sort.substr(5))));
    if (sort.rfind("metric:", 0) == 0) {
      // The record's metric map keeps the last of two equal names.
      std::optional<double> pct;
      // numbers.metrics runs parallel to the model's pools, so one index serves both; the loop has
      // no early exit because the last match must win.
      for (size_t i = 0; i < model->pools.size(); ++i)
        if (model->pools[i].metric == sort.substr(7)) pct = c.numbers.metrics[i].percentile;
      return pct;
    }
    if (sort == "age") return c.age;
    if (sort == "minutes") return c.minutes;
    if (sort == "fee_eur") return c.fee;
    if (sort == "attribute_score") return c.numbers.attribute_score;
    if (sort == "performance_score") return c.numbers.performance_score;
    // Gains are worked out for the whole list only under this sort. With no best-eleven model
    // every key is empty and the order falls back to player ids.
    if (sort == "xi_gain") return xi ? _float(jget(gain_of(c), "xi_gain")) : std::nullopt;
    return c.numbers.player_quality;
  }
};

// Does the work of both public searches; lean only changes how much of each record is written and
// whether the record function is set. Throws ValueError when the role isn't eligible for the
// position.
LeanReport search_impl(const Rows& rows, const SearchRequest& request, bool lean) {
  static const Json kEmpty = Json::object();
  static const Rows kNoRows;
  const Json& context = request.context ? *request.context : kEmpty;
  const Json& realism_cfg = request.realism_cfg ? *request.realism_cfg : kEmpty;
  const Rows& universe = request.universe ? *request.universe : kNoRows;
  const SearchFilters& f = request.filters;

  // Preparation.
  auto state = std::make_shared<SearchState>();
  // Refers to the state's copy, so the change to attribute_only below leaves the caller's
  // parameters alone.
  Json& p = state->p;
  p = request.p ? *request.p : params();
  state->context = context;
  state->realism_cfg = realism_cfg;
  // Set before the roles, the model and the budget figures are worked out, as all of them are
  // given p.
  p["attribute_only"] = request.attribute_only;
  const std::string position = normalize_position_code(std::string_view(request.position));
  const std::vector<std::string> eligible = eligible_roles(position, &p);
  // Role names match whatever their case: "poacher" is the catalogue's Poacher.
  const auto named = std::find_if(eligible.begin(), eligible.end(),
                                  [&](const std::string& e) { return casefold(e) == casefold(request.role); });
  if (named == eligible.end())
    throw ValueError("Role '" + request.role + "' is not eligible for " + position +
                     ". Valid roles: " + (eligible.empty() ? std::string("none") : join(eligible, ", ")));
  // Keeps the catalogue's spelling, not the caller's, for the model and the report.
  state->role = *named;
  const std::string& role = state->role;

  const std::optional<std::string> managed = jstr(context, "managed_club_name");
  // Without a managed club the squad stays empty, no row is skipped for its club and no best
  // eleven is built.
  const bool has_club = managed && !managed->empty();
  std::vector<std::pair<std::string, PlayerRow>> squad_sorted;
  if (has_club)
    for (const PlayerRow& row : rows)
      if (row.text("club") == *managed) squad_sorted.emplace_back(row.text("player_id"), row);
  // Ordering by id makes the squad independent of the input order. Ids compare as text, so "10"
  // comes before "9"; rows with equal ids keep the order they came in.
  std::stable_sort(squad_sorted.begin(), squad_sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Rows squad;
  std::optional<double> our_max_wage;
  for (const auto& [id, row] : squad_sorted) {
    squad.push_back(row);
    // Unreadable wages are passed over, and the maximum stays empty if no squad member has one.
    if (auto w = _float(row.cell("wage")); w && (!our_max_wage || *w > *our_max_wage)) our_max_wage = w;
  }
  state->our_max_wage = our_max_wage;
  // The best eleven's models read the same universe and nothing the rating below writes: they are
  // built on another thread meanwhile (an error of theirs still surfaces after the rating's own).
  const std::vector<TacticSlot> slots = request.tactic ? tactic_slots(*request.tactic) : std::vector<TacticSlot>{};
  std::future<std::unique_ptr<XiModel>> xi_built;
  // The task refers to slots, squad, universe and p in place, so none of them may be changed from
  // here until xi_built.get() has returned.
  if (!slots.empty() && !squad.empty())
    xi_built = beside(carry_read_context([&slots, &squad, &universe, &p, &request] {
                            return std::make_unique<XiModel>(slots, squad, universe, p, request.table);
                          }));
  state->model = shared_role_model(position, role, universe, p, request.table);
  const RoleModel& model = *state->model;
  state->incumbents = squad_baseline(model, squad);
  const std::vector<Json>& incumbents = state->incumbents;

  // Minimums are stored under normalised keys, and blank or non-numeric ones are dropped. A
  // minimum of 0 is kept, and so still removes players with no value for that attribute.
  Json attribute_min = Json::object();
  if (f.attribute_min.is_object())
    for (const auto& [name, value] : f.attribute_min.items()) {
      if (empty_value(value)) continue;
      if (auto x = _float(value)) attribute_min[_attr_key(name)] = *x;
    }
  // Stays empty in an attribute-only search. A metric the model doesn't have is ignored here,
  // which guarantees that the index lookup below finds each remaining one.
  Json metric_min = Json::object();
  if (!request.attribute_only && f.metric_min_pct.is_object())
    for (const auto& [metric, value] : f.metric_min_pct.items()) {
      if (empty_value(value) || std::find(model.metrics.begin(), model.metrics.end(), metric) == model.metrics.end())
        continue;
      if (auto x = _float(value)) metric_min[metric] = *x;
    }
  // Core attributes come first, then supporting ones, each key once. Filtered attributes are
  // appended afterwards, so a record shows the values it was filtered on even when the profile
  // lacks them.
  std::vector<std::string> profile_keys;
  auto add_key = [&](const std::string& key) {
    if (std::find(profile_keys.begin(), profile_keys.end(), key) == profile_keys.end()) profile_keys.push_back(key);
  };
  if (model.profile)
    for (const char* list : {"core", "supporting"})
      for (const Json& name : jget(*model.profile, list))
        if (name.is_string()) add_key(_attr_key(name.get<std::string>()));
  std::vector<std::string>& attribute_keys = state->attribute_keys;
  attribute_keys = profile_keys;
  for (const auto& [key, value] : attribute_min.items())
    if (std::find(attribute_keys.begin(), attribute_keys.end(), key) == attribute_keys.end())
      attribute_keys.push_back(key);
  // Filled in the iteration order of metric_min, which the rating loop walks again with a counter;
  // metric_min must not change in between.
  std::vector<size_t> metric_index;  // metric_min entries -> model metric position
  for (const auto& [metric, value] : metric_min.items())
    metric_index.push_back(static_cast<size_t>(
        std::find(model.metrics.begin(), model.metrics.end(), metric) - model.metrics.begin()));

  // Candidates.
  std::vector<std::pair<std::string, const PlayerRow*>> order;
  order.reserve(universe.size());
  for (const PlayerRow& row : universe) order.emplace_back(row.text("player_id"), &row);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Must be set before any slice starts, since the slices read it for the realism label.
  state->our_reputation = _float(jget(context, "managed_club_reputation"));
  const RealismSteps steps = realism_steps(realism_cfg);
  // Rows are rated apart from one another: slices of the order are rated side by side, then joined
  // in order with their counts.
  struct Slice {
    // Each slice has its own counters, so the threads write nothing in common. filtered_out covers
    // every failed filter, the left_ counts name the reason for some of them, and the hidden_
    // counts stand apart from it.
    long long filtered_out = 0, hidden_unrealistic = 0, hidden_unlikely = 0;
    long long left_attribute = 0, left_metric = 0, left_minutes = 0, left_missing = 0;
    std::vector<Candidate> results;
  };
  // Rates the rows from begin up to but not including end. Filters on plain cells run first, so
  // the model's numbers are worked out only for rows that pass them.
  auto rate = [&](size_t begin, size_t end) {
    Slice slice;
    // Names bind by position: they must follow the order in which Slice declares its members, or
    // the counts would change places without a compile error.
    auto& [filtered_out, hidden_unrealistic, hidden_unlikely, left_attribute, left_metric, left_minutes, left_missing,
           results] = slice;
    for (size_t at = begin; at < end; ++at) {
      const auto& [id, row_ptr] = order[at];
      const PlayerRow& row = *row_ptr;
      // Rows for another position, and our own players below, are skipped without being counted as
      // filtered out.
      if (!lists_position(row, position)) continue;
      if (has_club && row.text("club") == *managed) continue;
      if (request.own_ids && request.own_ids->count(row.text("player_id"))) continue;  // ours, out on loan
      // Called once for a rejected row, with the counter of its reason, or null for age, contract,
      // fee and budget, which have no counter of their own.
      auto fail = [&](long long* named) {
        ++filtered_out;
        if (named) ++*named;
      };
      const auto age = _float(row.cell("age"));
      // Both bounds are inclusive. A missing age fails as soon as either bound is set and passes
      // when neither is.
      if ((f.age_min && (!age || *age < static_cast<double>(*f.age_min))) ||
          (f.age_max && (!age || *age > static_cast<double>(*f.age_max)))) {
        fail(nullptr);
        continue;
      }
      if (f.contract && !contract_matches(row, *f.contract)) {
        fail(nullptr);
        continue;
      }
      const auto minutes = _float(row.cell("minutes"));
      if (f.min_minutes && (!minutes || *minutes < *f.min_minutes)) {
        fail(&left_minutes);
        continue;
      }
      bool failed = false;
      // Stops at the first failure, so a player short on three attributes adds one to the counts,
      // not three.
      for (const auto& [key, minimum] : attribute_min.items()) {
        const auto value = _float(row.cell(key));
        if (!value) {
          fail(&left_missing);
          failed = true;
        } else if (*value < minimum.get<double>()) {
          fail(&left_attribute);
          failed = true;
        }
        if (failed) break;
      }
      if (failed) continue;
      const RoleModel::Numbers numbers = model.numbers(row);
      size_t m = 0;
      for (const auto& [metric, minimum] : metric_min.items()) {
        // The counter moves on with each minimum, which keeps metric_index in step with this loop.
        const auto pct = numbers.metrics[metric_index[m++]].percentile;
        if (!pct) {
          fail(&left_missing);
          failed = true;
        } else if (*pct < minimum.get<double>()) {
          fail(&left_metric);
          failed = true;
        }
        if (failed) break;
      }
      if (failed) continue;
      // Only the fee, the fit and the label are filtered on: the record builds the whole maps later.
      const auto [fee, fit] = _fee_and_fit(row, context, p);
      // An unknown fee fails once a maximum is set, since it can't be shown to lie within it.
      if (f.max_fee_eur && (!fee || *fee > *f.max_fee_eur)) {
        fail(nullptr);
        continue;
      }
      if (f.within_budget_only && fit != "FITS" && fit != "TIGHT") {
        fail(nullptr);
        continue;
      }
      // Labelled last, so the hidden counts hold only players who passed every other filter.
      // UNREALISTIC is dropped in any case, UNLIKELY only when the request asks for it.
      const std::string label = transfer_label(steps, row.cell("club_reputation").to_json(), row.cell("wage").to_json(),
                                               state->our_max_wage, fit, state->our_reputation);
      if (label == "UNREALISTIC") {
        ++hidden_unrealistic;
        continue;
      }
      if (f.hide_unlikely && label == "UNLIKELY") {
        ++hidden_unlikely;
        continue;
      }
      results.push_back({id, row, age, minutes, numbers, fee, nullptr});
    }
    return slice;
  };
  constexpr size_t kSliceRows = 4096;
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives one slice,
  // and so avoids a division by zero below.
  const size_t slices = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Rounds up so that no rows are left over, with a floor of 4096 so that short lists aren't split
  // finely. For eight slices, 10000 rows give max(4096, 1250) = 4096 and three slices; 50000 rows
  // give 6250 and eight.
  const size_t step = std::max(kSliceRows, (order.size() + slices - 1) / slices);
  std::vector<std::future<Slice>> rating;
  // Starts at the second slice, because this thread rates the first one itself.
  for (size_t begin = step; begin < order.size(); begin += step)
    rating.push_back(beside(carry_read_context([&rate, begin, step, &order] {
                                  return rate(begin, std::min(order.size(), begin + step));
                                })));
  Slice all = rate(0, std::min(order.size(), step));
  for (std::future<Slice>& next : rating) {
    Slice part = next.get();  // the first failure in row order is the one raised
    all.filtered_out += part.filtered_out;
    all.hidden_unrealistic += part.hidden_unrealistic;
    all.hidden_unlikely += part.hidden_unlikely;
    all.left_attribute += part.left_attribute;
    all.left_metric += part.left_metric;
    all.left_minutes += part.left_minutes;
    all.left_missing += part.left_missing;
    // Appending in slice order keeps the joined results in id order, as if one thread had rated
    // them all.
    std::move(part.results.begin(), part.results.end(), std::back_inserter(all.results));
  }
  auto& [filtered_out, hidden_unrealistic, hidden_unlikely, left_attribute, left_metric, left_minutes, left_missing,
         results] = all;

  // Best eleven.
  Json best_xi = nullptr;
  if (xi_built.valid()) {
    // Has to happen before the sort keys and records are made, as both look at state->xi. Waiting
    // here also ends the task's use of the local squad and slots.
    state->xi = xi_built.get();
    const XiModel& xi = *state->xi;
    best_xi = {{"tactic", jget(*request.tactic, "name")},
               {"total", xi.baseline["total"]},
               {"filled", xi.baseline["filled"]},
               {"lineup", xi.baseline["lineup"]},
               {"method", "maximum-weight assignment on role Player Quality; gain = XI total with the candidate minus without"}};
  }

  // Ranking.
  const std::string sort = effective_sort(f.sort, model.metrics);
  // Keys are worked out once up front, so the comparator only compares and never recalculates a
  // gain.
  std::vector<std::optional<double>> keys(results.size());
  for (size_t i = 0; i < results.size(); ++i) keys[i] = state->sort_key(results[i], sort);
  // The youngest and the cheapest come first; every other sort puts the highest value first.
  const bool ascending = sort == "age" || sort == "fee_eur";
  std::vector<size_t> idx(results.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Missing keys go last in both directions, and equal keys are settled by id. Sorting by age, 24,
  // none and 21 come out as 21, 24, none.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    if (keys[a].has_value() != keys[b].has_value()) return keys[a].has_value();
    if (keys[a] && *keys[a] != *keys[b]) return ascending ? *keys[a] < *keys[b] : *keys[a] > *keys[b];
    return results[a].id < results[b].id;
  });
  std::vector<Candidate>& in_rank = state->ranked;
  in_rank.reserve(results.size());
  // Moves the candidates out, so results must not be read after this loop.
  for (size_t i : idx) in_rank.push_back(std::move(results[i]));
  Json ranked = Json::array();
  for (Candidate& c : in_rank) ranked.push_back(lean ? state->lean_record(c) : state->record(c));

  Json report = Json::object();
  report["position"] = position;
  report["role"] = role;
  report["eligible_roles"] = eligible;
  report["sort"] = sort;
  // Shows the minimums actually applied, after blank entries and unknown metrics were dropped, not
  // the request as it came in.
  report["filters"] = {{"attribute_min", attribute_min},
                       {"metric_min_pct", metric_min},
                       {"min_minutes", opt(f.min_minutes)},
                       {"age_min", f.age_min ? Json(*f.age_min) : Json(nullptr)},
                       {"age_max", f.age_max ? Json(*f.age_max) : Json(nullptr)},
                       {"max_fee_eur", opt(f.max_fee_eur)},
                       {"within_budget_only", f.within_budget_only},
                       {"left_out",
                        {{"attribute", left_attribute},
                         {"metric", left_metric},
                         {"minutes", left_minutes},
                         {"missing_value", left_missing}}}};
  report["peers"] = model.peer_count;
  report["role_metrics"] = model.metrics;
  report["attribute_profile"] =
      model.profile ? Json{{"core", jget(*model.profile, "core")}, {"supporting", jget(*model.profile, "supporting")}}
                    : Json(nullptr);
  report["managed_club"] = has_club ? Json(*managed) : Json(nullptr);
  report["incumbents"] = incumbents;
  report["best_xi"] = std::move(best_xi);
  report["budget"] = {{"transfer_budget_eur", jget(context, "transfer_budget_eur")},
                      {"wage_budget_remaining_eur", jget(context, "wage_budget_remaining_eur")},
                      {"as_of_month", jget(context, "budget_as_of_month")}};
  report["basis"] = request.attribute_only ? "attributes" : "attributes_and_performance";
  // Counted before ranked is moved into the report further down.
  report["candidates"] = ranked.size();
  report["hidden_unrealistic"] = hidden_unrealistic;
  report["hidden_unlikely"] = hidden_unlikely;
  report["filtered_out"] = filtered_out;
  report["results"] = std::move(ranked);
  // Anything other than an array, a missing entry included, is reported as an empty list.
  report["limits"] = jget(p, "limits").is_array() ? p["limits"] : Json::array();
  report["status"] = "proxy";
  report["source_type"] = "EXPERIMENTAL_INTERNAL";
  LeanReport out{std::move(report), nullptr};
  if (lean)
    out.record = [state](size_t i) -> Json {
      if (i >= state->ranked.size()) return nullptr;
      return state->record(state->ranked[i]);
    };
  return out;
}

}  // namespace

// Takes only the report, since its records are already complete.
Json search(const Rows& rows, const SearchRequest& request) { return search_impl(rows, request, false).report; }

// The caller gets short results at once and calls record(i) for those it needs in full.
LeanReport search_lean(const Rows& rows, const SearchRequest& request) { return search_impl(rows, request, true); }


}  // namespace fmk::recruitment
