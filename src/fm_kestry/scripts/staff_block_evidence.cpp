/*
 * Looks for the positions of the raw staff block that stand out for particular jobs, and writes
 * the result as JSON and as Markdown. The run function loads the staff export and the
 * configuration, analyze builds one JSON record from them, and render_markdown works from that
 * record alone. In analyze each step feeds the next: rows give per-position distributions and job
 * groups, group means set against the overall means give job signatures, and signatures give label
 * proposals. Rank correlations are a separate branch that does not affect the proposals. If no row
 * has a job, or none has a usable block, the record is marked blocked and the statistics are
 * skipped.
 */
#include "fm_kestry/scripts/staff_block_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::scripts::staff_block_evidence {

namespace {

using Block = std::array<double, BLOCK_VALUES>;

constexpr const char* kCountComparison = "Both sets contain 23 labels; count does not distinguish them.";
// The size of this list, 23, is also written out in kCountComparison and count_test, along with
// the remainder of 3, so a label added or dropped here means changing those too.
const std::vector<std::string> kSetA = {
    "Adaptability",   "Goalkeeping",   "Attacking",          "Defending",  "Fitness",        "Possession",
    "Technical",      "Tactical",      "Set Pieces",         "Determination", "JPA",         "JPP",
    "Analysing Data", "JSA",           "Authority",          "People Management", "Motivating", "Physiotherapy",
    "Sports Science", "Tactical Knowledge", "Working With Youngsters", "Level of Discipline", "Negotiating"};
const std::vector<std::string> kSetBVariants = {"Negotiating", "Mental", "Level of Discipline",
                                                 "GK Shot Stopping / Handling / Distribution", "Possession absent"};

// Strings are taken as they are and other types go through value_text, so a numeric code can serve
// as a job or group key. Null and blank values both count as absent, which lets callers move on to
// their next candidate.
std::optional<std::string> nonblank(const Json& v) {
  if (v.is_null()) return std::nullopt;
  std::string t = strip(v.is_string() ? v.get<std::string>() : value_text(v));
  if (t.empty()) return std::nullopt;
  return t;
}

// The keys are tried in order and a blank one does not end the search: a row with job_title " "
// and job "Scout" gives "Scout". The job_code comes last because a readable title makes the better
// label.
std::optional<std::string> job_value(const Json& row) {
  for (const char* key : {"job_title", "job_name", "job", "staff_job", "job_code"}) {
    const Json* v = jfind(row, key);
    if (!v) continue;
    if (v->is_object()) {
      // Its name, else title, else code: a blank one gives way to the next.
      for (const char* inner : {"name", "title", "code"})
        if (const Json* part = jfind(*v, inner))
          if (auto t = nonblank(*part)) return t;
      // An object with no usable part must not reach the nonblank call below, which would turn the
      // whole object into text and take that for the job.
      continue;
    }
    if (auto t = nonblank(*v)) return t;
  }
  return std::nullopt;
}

// Here the code comes first, the reverse of job_value, so rows that share a code fall into one
// group even when their titles differ.
std::optional<std::string> group_key(const Json& row) {
  if (const Json* code = jfind(row, "job_code"))
    if (auto t = nonblank(*code)) return t;
  return job_value(row);
}

// All or nothing: a wrong length or a single non-numeric entry rejects the whole block, so later
// loops can index every position unchecked. The range of the values is not tested; numbers outside
// 1 to 20 stay in and lower share_1_to_20.
std::optional<Block> valid_block(const Json& row) {
  const Json* raw = jfind(row, "staff_block_raw");
  if (!raw || !raw->is_array() || raw->size() != BLOCK_VALUES) return std::nullopt;
  Block b{};
  for (size_t i = 0; i < BLOCK_VALUES; ++i) {
    const Json& v = (*raw)[i];
    if (!v.is_number()) return std::nullopt;  // booleans are not numbers here
    b[i] = v.get<double>();
  }
  return b;
}

// Returns a reference into config, so config must outlive the result. A missing key throws
// KeyError instead of falling back to a default.
const Json& need(const Json& config, const char* key) {
  const Json* v = jfind(config, key);
  if (!v) throw KeyError(key);
  return *v;
}

double need_number(const Json& config, const char* key) {
  const Json& v = need(config, key);
  if (!v.is_number()) throw ValueError(std::string(key) + " must be a number");
  return v.get<double>();
}

// Linear interpolation between the sorted values at floor((n-1)q) and ceil((n-1)q).
double quantile(const std::vector<double>& sorted, double q) {
  // The list must not be empty, since size() - 1 would wrap round, and q must lie from 0 to 1 to
  // stay inside it. For {2, 4, 8, 10} and q = 0.25, pos is 0.75, lo is 0 and hi is 1, giving 2 + 2
  // * 0.75 = 3.5.
  const double pos = static_cast<double>(sorted.size() - 1) * q;
  const auto lo = static_cast<size_t>(std::floor(pos));
  const auto hi = static_cast<size_t>(std::ceil(pos));
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

// Needs at least one value, as an empty list would divide zero by zero. The callers see to that
// with their own size or emptiness checks.
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Population form, dividing by n and not n - 1. Fewer than two values give 0, which later turns
// the z-score into null instead of a division by zero.
double pstdev(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double m = mean(v);
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size()));
}

// 1-based ranks, tied values sharing the average of their positions.
std::vector<double> ranks(const std::vector<double>& v) {
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < v.size(); ++i) order[i] = i;
  // Sorts indices, not values, so each rank can be written back to the place its value came from.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> r(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    // For {5, 3, 5} the sorted order is 1, 0, 2. The 3 gets rank 1, and the two 5s at sorted
    // places 1 and 2 each get (1 + 2) / 2 + 1 = 2.5.
    const double avg = (static_cast<double>(i) + static_cast<double>(j)) / 2.0 + 1.0;
    for (size_t k = i; k <= j; ++k) r[order[k]] = avg;
    i = j + 1;
  }
  return r;
}

// Fed with the output of ranks, this gives Spearman's rho, ties included. The two lists must be
// matched by index, one entry per staff row in both.
std::optional<double> pearson(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() < 2 || x.size() != y.size()) return std::nullopt;
  const double mx = mean(x), my = mean(y);
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  // A column with no variation has no defined correlation. Returning nothing keeps a NaN out of
  // the matrix and the cluster test.
  if (sxx == 0 || syy == 0) return std::nullopt;
  return sxy / std::sqrt(sxx * syy);
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Labels and patterns both pass through here before the substring search, each with its own
// separator replaced, so that the pattern "sports_science" finds the label "Sports-Science".
std::string match_form(std::string_view s, char from) {
  std::string out = casefold(s);
  std::replace(out.begin(), out.end(), from, ' ');
  return out;
}

// The blocked form leaves out the label lists but keeps the counts, which render_markdown prints
// in both cases. The 3 is the block length of 26 less the 23 labels of either set.
Json count_test(bool complete) {
  Json t = Json::object();
  t["block_values"] = BLOCK_VALUES;
  if (complete) t["set_a_labels"] = kSetA;
  t["set_a_count"] = 23;
  t["set_b_count"] = 23;
  if (complete) {
    t["set_b_known_variants"] = kSetBVariants;
    t["count_comparison"] = kCountComparison;
    t["unexplained_indices_if_either_set"] = 3;
  } else {
    t["unexplained_indices_if_either_set"] = 3;
    t["count_comparison"] = kCountComparison;
  }
  return t;
}

// The json pointer refers into the staff document passed to analyze, so that document must stay
// alive and unchanged while rows are in use.
struct Row {
  const Json* json;
  std::optional<std::string> job;
  std::optional<Block> block;
};

// Holds pointers to elements of the rows vector in analyze, which therefore must not grow once
// grouping has begun.
struct Group {
  std::string label;
  std::vector<const Row*> rows;
};

}  // namespace

// Patterns are matched as substrings of a group's label, so "scout" also matches "Chief Scout",
// and one matching pattern is enough. The order of the table is the order of the signatures, and
// it settles proposals that are otherwise equal.
const std::vector<ExpectedLink>& expected_links() {
  static const std::vector<ExpectedLink> links = {
      {"physio", {"physio"}, {"Physiotherapy"}},
      {"sports_scientist", {"sports scientist", "sports_science"}, {"Sports Science"}},
      {"goalkeeping_coach",
       {"goalkeeping coach", "goalkeeper coach", "goalkeeping_coach"},
       {"Goalkeeping", "GK Shot Stopping", "GK Handling", "GK Distribution"}},
      {"fitness_coach", {"fitness coach", "fitness_coach"}, {"Fitness"}},
      {"scout", {"scout"}, {"JPA", "JPP"}},
      {"analyst", {"analyst", "analysing data"}, {"Analysing Data"}},
      {"technical_director", {"technical director", "technical_director"}, {"JSA"}},
      {"head_of_youth_development",
       {"head of youth development", "head_of_youth_development"},
       {"Working With Youngsters"}},
      {"director_of_football", {"director of football", "director_of_football"}, {"Negotiating"}},
  };
  return links;
}

// Configuration is read only after both blocked checks, so a bad setting goes unreported for an
// export that cannot be analysed. Past that point a missing key throws KeyError and a wrong type
// ValueError. A document without a staff array counts as zero rows and ends up blocked for want of
// jobs.
Json analyze(const Json& staff_doc, const Json& config) {
  std::vector<Row> rows;
  if (const Json* staff = jfind(staff_doc, "staff"); staff && staff->is_array())
    for (const Json& r : *staff)
      if (r.is_object()) rows.push_back({&r, job_value(r), valid_block(r)});

  size_t with_job = 0, with_block = 0;
  for (const Row& r : rows) {
    with_job += r.job.has_value();
    with_block += r.block.has_value();
  }

  Json rec = Json::object();
  // The record starts out blocked and turns complete only once both checks below have passed.
  rec["status"] = "blocked";
  rec["source"] = "staff.json in the selected run directory";
  rec["staff_rows"] = rows.size();
  rec["rows_with_job"] = with_job;
  rec["rows_with_valid_26_value_block"] = with_block;
  rec["block_status"] = "unconfirmed";
  rec["analysis_status"] = "evidence_only";

  // Adds what a stopped record still needs. The reason field exists only on this path, and run
  // uses its presence to choose the line it prints.
  auto blocked = [&](const char* reason, const char* limitation) {
    rec["count_test"] = count_test(false);
    rec["limitations"] = Json::array({limitation});
    rec["reason"] = reason;
    return rec;
  };
  if (with_job == 0)
    return blocked("job export is absent; staff block analysis stopped before grouping.",
                   "No job_code/job_title/job field exists in the staff export.");
  // The two counts are independent, so jobs and blocks may sit on different rows and still pass.
  // The analysis then completes without any correlation between different positions.
  if (with_block == 0)
    return blocked("No valid list-form 26-value staff_block_raw is present; analysis stopped.",
                   "The reader export did not provide a 26-value list for any staff row.");

  rec["status"] = "complete";
  rec["count_test"] = count_test(true);
  rec["limitations"] = Json::array(
      {"Candidate label lists are hypotheses from the stated install-string sets, not verified mappings.",
       "This report is evidence only; field statuses are assigned only after a person has reviewed it."});
  rec["block_value_count"] = BLOCK_VALUES;

  std::vector<double> levels{0.25, 0.5, 0.75};
  // Configured levels replace the defaults, but the results keep the names q1, median and q3.
  // Group medians are not affected, as they use a fixed 0.5.
  if (const Json* q = jfind(config, "quartiles")) {
    if (!q->is_array() || q->size() != 3) throw ValueError("quartiles must list three quantile levels");
    for (size_t i = 0; i < 3; ++i) {
      if (!(*q)[i].is_number() || (*q)[i].get<double>() < 0 || (*q)[i].get<double>() > 1)
        throw ValueError("quartiles must be numbers from 0 to 1");
      levels[i] = (*q)[i].get<double>();
    }
  }

  // Per position over every valid block.
  std::array<std::vector<double>, BLOCK_VALUES> columns;
  // Rows without a job count here too. At least one valid block is certain by now, so no column is
  // empty and front(), back() and mean() below have something to work on.
  for (const Row& r : rows)
    if (r.block)
      for (size_t p = 0; p < BLOCK_VALUES; ++p) columns[p].push_back((*r.block)[p]);
  std::array<double, BLOCK_VALUES> all_mean{}, all_sd{};
  Json distributions = Json::array();
  for (size_t p = 0; p < BLOCK_VALUES; ++p) {
    std::vector<double> sorted = columns[p];
    std::sort(sorted.begin(), sorted.end());
    const auto in_range = std::count_if(sorted.begin(), sorted.end(), [](double v) { return v >= 1 && v <= 20; });
    all_mean[p] = mean(sorted);
    all_sd[p] = pstdev(columns[p]);
    Json d = Json::object();
    d["index"] = p;
    d["min"] = sorted.front();
    d["q1"] = quantile(sorted, levels[0]);
    d["median"] = quantile(sorted, levels[1]);
    d["q3"] = quantile(sorted, levels[2]);
    d["max"] = sorted.back();
    // Both ends count as inside: for {0, 5, 20, 21} the share is 2 / 4 = 0.5.
    d["share_1_to_20"] = static_cast<double>(in_range) / static_cast<double>(sorted.size());
    distributions.push_back(std::move(d));
  }
  rec["index_distributions"] = std::move(distributions);

  // Job groups of the rows with a valid block, keyed by job code else job value.
  std::map<std::string, Group> groups;
  for (const Row& r : rows) {
    if (!r.block) continue;
    const auto key = group_key(*r.json);
    if (!key) continue;
    Group& g = groups[*key];
    g.rows.push_back(&r);
    // Each row overwrites the label, so the last row of a group decides how it is named and which
    // expected jobs it can match.
    g.label = r.job.value_or(*key);
  }
  // Compared as a number: a negative or fractional minimum must not wrap round as a count.
  const double min_n = need_number(config, "minimum_job_group_n");
  rec["job_group_means_n_min"] = need(config, "minimum_job_group_n");
  struct Kept {
    std::string key;
    const Group* group;
    std::array<double, BLOCK_VALUES> means;
  };
  // Filled in the key order of the groups map, which decides ties between groups of equal size
  // further down. The group pointers stay valid because the map is not changed after this.
  std::vector<Kept> kept;
  Json group_means = Json::object();
  for (const auto& [key, g] : groups) {
    // With a minimum of 5, a group of 4 is dropped and one of 5 stays. Dropped groups still count
    // in the overall means and in the correlations.
    if (static_cast<double>(g.rows.size()) < min_n) continue;
    Kept k{key, &g, {}};
    Json means = Json::array(), medians = Json::array();
    for (size_t p = 0; p < BLOCK_VALUES; ++p) {
      std::vector<double> v;
      for (const Row* r : g.rows) v.push_back((*r->block)[p]);
      k.means[p] = mean(v);
      std::sort(v.begin(), v.end());
      means.push_back(k.means[p]);
      medians.push_back(quantile(v, 0.5));
    }
    group_means[key] = Json{{"label", g.label}, {"n", g.rows.size()}, {"means", means}, {"medians", medians}};
    kept.push_back(std::move(k));
  }
  rec["job_group_means"] = std::move(group_means);

  Json signatures = Json::array();
  for (const ExpectedLink& link : expected_links()) {
    const Kept* best_group = nullptr;
    for (const Kept& k : kept) {
      const std::string label = match_form(k.group->label, '-');
      const bool matches = std::any_of(link.patterns.begin(), link.patterns.end(), [&](std::string_view p) {
        return label.find(match_form(p, '_')) != std::string::npos;
      });
      // The largest matching group represents the job. The comparison is strict, so of two groups
      // of the same size the one with the smaller key is kept.
      if (matches && (!best_group || k.group->rows.size() > best_group->group->rows.size())) best_group = &k;
    }
    Json sig = Json::object();
    sig["expected_job"] = std::string(link.job);
    if (!best_group) {
      Json labels = Json::array();
      for (auto l : link.candidate_labels) labels.push_back(std::string(l));
      sig["candidate_labels"] = std::move(labels);
      // This form of signature has no index or tie_count. The proposals step tells it apart by the
      // missing index, so that field must not be added here.
      sig["status"] = "unavailable";
      sig["reason"] = "No matching job group with n >= " + value_text(need(config, "minimum_job_group_n")) + ".";
      sig["ties"] = 0;
      signatures.push_back(std::move(sig));
      continue;
    }
    const double tolerance = need_number(config, "tie_tolerance");
    std::array<double, BLOCK_VALUES> diff{};
    // A group mean of 15 against an overall mean of 9 gives 6. The overall mean includes the
    // group's own rows.
    for (size_t p = 0; p < BLOCK_VALUES; ++p) diff[p] = best_group->means[p] - all_mean[p];
    // The maximum is signed: a position where the group lies far below the average is not taken as
    // its signature.
    const double best = *std::max_element(diff.begin(), diff.end());
    std::vector<size_t> tied;
    // With best 6 and a tolerance of 0.5, a difference of 5.6 ties and 5.4 does not. The tolerance
    // must be 0 or more, so that the best position itself is listed and tied.front() below has an
    // element.
    for (size_t p = 0; p < BLOCK_VALUES; ++p)
      if (best - diff[p] <= tolerance) tied.push_back(p);
    // The strongest position outside the tie. It stays empty when all positions are tied, and both
    // runner-up fields are then null.
    std::optional<size_t> runner_up;
    for (size_t p = 0; p < BLOCK_VALUES; ++p) {
      if (std::find(tied.begin(), tied.end(), p) != tied.end()) continue;
      if (!runner_up || diff[p] > diff[*runner_up]) runner_up = p;
    }
    // With several tied positions the lowest one is reported. Only signatures with a single tied
    // position go on to the proposals, and there index and best belong to the same position.
    const size_t index = tied.front();
    sig["job_group"] = best_group->group->label;
    sig["job_code"] = best_group->key;
    sig["n"] = best_group->group->rows.size();
    Json labels = Json::array();
    for (auto l : link.candidate_labels) labels.push_back(std::string(l));
    sig["candidate_labels"] = std::move(labels);
    sig["index"] = index;
    sig["indices_tied"] = tied;
    sig["tie_count"] = tied.size();
    sig["difference_from_all_staff_mean"] = best;
    // A difference of 6 with a spread of 2 gives 3. The spread is that of all valid blocks, not of
    // the group.
    sig["z_score"] = all_sd[index] == 0 ? Json(nullptr) : Json(best / all_sd[index]);
    sig["runner_up_index"] = runner_up ? Json(*runner_up) : Json(nullptr);
    sig["runner_up_gap"] = runner_up ? Json(best - diff[*runner_up]) : Json(nullptr);
    signatures.push_back(std::move(sig));
  }
  // Copied, not moved, because the proposals below still read signatures.
  rec["expected_job_signatures"] = signatures;

  // Rank correlations over the rows that have both a job and a valid block.
  std::array<std::vector<double>, BLOCK_VALUES> ranked;
  {
    std::array<std::vector<double>, BLOCK_VALUES> values;
    // A row adds to every position or to none, which keeps the lists aligned by row as pearson
    // requires.
    for (const Row& r : rows)
      if (r.job && r.block)
        for (size_t p = 0; p < BLOCK_VALUES; ++p) values[p].push_back((*r.block)[p]);
    for (size_t p = 0; p < BLOCK_VALUES; ++p) ranked[p] = ranks(values[p]);
  }
  std::array<std::array<std::optional<double>, BLOCK_VALUES>, BLOCK_VALUES> rho{};
  Json matrix = Json::array();
  for (size_t i = 0; i < BLOCK_VALUES; ++i) {
    Json line = Json::array();
    for (size_t j = 0; j < BLOCK_VALUES; ++j) {
      // Only the upper half is computed. Row j is already finished when a later row i copies from
      // it, so the matrix is exactly symmetric. The diagonal is 1 even for a constant column,
      // whose other entries are null.
      if (i == j) rho[i][j] = 1.0;
      else if (j < i) rho[i][j] = rho[j][i];
      else rho[i][j] = pearson(ranked[i], ranked[j]);
      line.push_back(opt(rho[i][j]));
    }
    matrix.push_back(std::move(line));
  }
  rec["spearman_rho"] = std::move(matrix);
  const Json& cutoff_json = need(config, "correlation_cluster_min_abs_rho");
  const double cutoff = need_number(config, "correlation_cluster_min_abs_rho");
  rec["correlation_cluster_cutoff"] = cutoff_json;
  // The absolute value lets strong negative correlations link as well. A pair without a rho is
  // never linked.
  auto linked = [&](size_t i, size_t j) { return i != j && rho[i][j] && std::fabs(*rho[i][j]) >= cutoff; };
  Json clusters = Json::array();
  std::array<bool, BLOCK_VALUES> seen{};
  // Clusters are the connected parts of the link graph, so members need not all be linked
  // directly. With a cutoff of 0.7, rho 0.8 for 2 and 3 and 0.75 for 3 and 9 give the cluster 2,
  // 3, 9 even if 2 and 9 reach only 0.4.
  for (size_t start = 0; start < BLOCK_VALUES; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> members{start}, stack{start};
    // Marked when put on the stack, not when taken off, so a position reachable by two links is
    // added once.
    seen[start] = true;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      for (size_t j = 0; j < BLOCK_VALUES; ++j)
        if (!seen[j] && linked(i, j)) {
          seen[j] = true;
          members.push_back(j);
          stack.push_back(j);
        }
    }
    // A position linked to no other is not reported as a cluster.
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end());
    clusters.push_back(members);
  }
  rec["correlation_clusters"] = std::move(clusters);

  Json prior = Json::object();
  Json pairs = Json::array();
  for (auto [i, j] : {std::pair<size_t, size_t>{2, 3}, {6, 21}, {4, 5}})
    pairs.push_back(Json{{"indices", Json::array({i, j})}, {"rho", opt(rho[i][j])}});
  prior["reported_pairs"] = std::move(pairs);
  std::vector<double> block_rho;
  // Seven positions make 21 pairs. Pairs without a rho are left out, so pair_count can be lower
  // and min, mean and max cover only the defined ones.
  for (size_t i = 7; i <= 13; ++i)
    for (size_t j = i + 1; j <= 13; ++j)
      if (rho[i][j]) block_rho.push_back(*rho[i][j]);
  Json summary = Json::object();
  summary["pair_count"] = block_rho.size();
  summary["min"] = block_rho.empty() ? Json(nullptr) : Json(*std::min_element(block_rho.begin(), block_rho.end()));
  summary["mean"] = block_rho.empty() ? Json(nullptr) : Json(mean(block_rho));
  summary["max"] = block_rho.empty() ? Json(nullptr) : Json(*std::max_element(block_rho.begin(), block_rho.end()));
  prior["indices_7_to_13_pairwise_rho"] = std::move(summary);
  Json index8 = Json::array();
  for (size_t k : {0, 14, 15, 16, 17, 19, 20, 22}) index8.push_back(Json{{"index", k}, {"rho", opt(rho[8][k])}});
  prior["index_8_vs_reported_independent_indices"] = std::move(index8);
  rec["prior_correlation_checks"] = std::move(prior);

  // Proposals: the strongest single-position signature at each position.
  const Json* managed = jfind(staff_doc, "managed_club_uid");
  Json proposals = Json::array();
  // Every position gets an entry, also when no job points to it. A job tied over several positions
  // supports none of them.
  for (size_t p = 0; p < BLOCK_VALUES; ++p) {
    std::vector<const Json*> here;
    for (const Json& s : signatures) {
      if (!s.contains("index") || s.at("index").get<size_t>() != p || s.at("tie_count").get<size_t>() != 1) continue;
      here.push_back(&s);
    }
    auto abs_z = [](const Json* s) { return s->at("z_score").is_null() ? 0.0 : std::fabs(s->at("z_score").get<double>()); };
    auto gap = [](const Json* s) { return s->at("runner_up_gap").is_null() ? 0.0 : s->at("runner_up_gap").get<double>(); };
    // Highest absolute z-score first, then widest gap, with null counted as 0 in both. The stable
    // sort leaves full ties in the order of expected_links.
    std::stable_sort(here.begin(), here.end(), [&](const Json* a, const Json* b) {
      if (abs_z(a) != abs_z(b)) return abs_z(a) > abs_z(b);
      return gap(a) > gap(b);
    });
    Json prop = Json::object();
    prop["index"] = p;
    if (here.empty()) {
      prop["proposed_label"] = "no proposal";
      prop["evidence"] = "No unique expected-job signature.";
      prop["confidence"] = "LOW";
      prop["managed_club_staff_values"] = Json::array();
      proposals.push_back(std::move(prop));
      continue;
    }
    const Json& sig = *here.front();
    const Json& conf = need(config, "confidence");
    const double z = abs_z(&sig), g = gap(&sig);
    std::string confidence = "LOW";
    // Both limits must be met for a level. With limits of, say, 2 for z and 1 for the gap, a z of
    // 3 with a gap of 0.5 misses HIGH and is then tried against the MEDIUM pair.
    if (z >= need_number(conf, "high_min_abs_z") && g >= need_number(conf, "high_min_runner_up_gap"))
      confidence = "HIGH";
    else if (z >= need_number(conf, "medium_min_abs_z") && g >= need_number(conf, "medium_min_runner_up_gap"))
      confidence = "MEDIUM";
    std::vector<std::string> labels;
    for (const Json& l : sig.at("candidate_labels")) labels.push_back(l.get<std::string>());
    // A LOW result withholds the label, but its evidence and staff values are still written for a
    // reader to judge.
    prop["proposed_label"] = confidence == "LOW" ? std::string("no proposal") : join(labels, " / ");
    Json evidence = Json::object();
    for (const char* key : {"expected_job", "job_group", "job_code", "z_score", "runner_up_gap", "n"})
      evidence[key] = sig.at(key);
    prop["evidence"] = std::move(evidence);
    prop["confidence"] = confidence;
    Json values = Json::array();
    // Without a managed club the list stays empty. Both club ids pass through the same text
    // conversion before they are compared, and staff without a job are listed with a null
    // job_group.
    if (managed) {
      const std::string club = value_text(*managed);
      for (const Row& r : rows) {
        const Json* uid = jfind(*r.json, "club_uid");
        if (!r.block || !uid || value_text(*uid) != club) continue;
        const Json* full = jfind(*r.json, "full_name");
        // An empty full_name gives way to name, and if that is missing too the entry carries null.
        const Json* name = full && truthy(*full) ? full : jfind(*r.json, "name");
        values.push_back(Json{{"name", name ? *name : Json(nullptr)},
                              {"job_group", r.job ? Json(*r.job) : Json(nullptr)},
                              {"value", (*r.block)[p]}});
      }
    }
    prop["managed_club_staff_values"] = std::move(values);
    proposals.push_back(std::move(prop));
  }
  rec["proposals"] = std::move(proposals);
  return rec;
}

namespace {

// A missing field and a null one read the same in the report, which lets unavailable signatures
// and undefined correlations share the code for complete ones.
std::string num_or_unavailable(const Json* v) { return v && !v->is_null() ? value_text(*v) : "unavailable"; }

// Nested values go into table cells, and a Markdown table row has to stay on a single line.
std::string one_line(const Json& v) { return dump_json(v, kCellStyle); }

}  // namespace

// Expects a record made by analyze: fields read with at() throw when absent, while those looked up
// with jfind may be missing. It computes no statistics, so the report cannot differ from the JSON.
std::string render_markdown(const Json& rec) {
  std::vector<std::string> lines{
      "# FM27 Staff Block Evidence",
      "",
      "Status: **" + value_text(rec.at("status")) + "**",
      "",
      "Rows: " + value_text(rec.at("staff_rows")) + "; rows with job: " + value_text(rec.at("rows_with_job")) +
          "; valid raw blocks: " + value_text(rec.at("rows_with_valid_26_value_block")) + ".",
      "",
  };
  const bool blocked = rec.at("status") == "blocked";
  const Json& ct = rec.at("count_test");
  auto count_section = [&] {
    lines.insert(lines.end(), {"## Label-set count check", ""});
    lines.push_back("Set A: " + num_or_unavailable(jfind(ct, "set_a_count")) +
                    " labels; set B: " + num_or_unavailable(jfind(ct, "set_b_count")) +
                    " labels; raw block: " + num_or_unavailable(jfind(ct, "block_values")) +
                    " values; unexplained indices: " + num_or_unavailable(jfind(ct, "unexplained_indices_if_either_set")) +
                    ".");
    lines.push_back(jstr(ct, "count_comparison").value_or("Count comparison unavailable."));
  };
  if (blocked) {
    lines.push_back("**Stopped:** " + jstr(rec, "reason").value_or(""));
    lines.insert(lines.end(),
                 {"", "No attribute labels or index statistics are reported because required source fields are absent.",
                  ""});
    count_section();
    lines.insert(lines.end(),
                 {"", "## Negative results", "",
                  "No job-group means or medians, signature tests, correlations, label proposals, or managed-club staff "
                  "values were computed."});
  } else {
    count_section();
    lines.insert(lines.end(), {"", "## Index proposals", "",
                               "| Index | Proposed label | Confidence | Evidence | Managed-club staff values |",
                               "|---:|---|---|---|---|"});
    for (const Json& p : rec.at("proposals"))
      lines.push_back("| " + value_text(p.at("index")) + " | " + p.at("proposed_label").get<std::string>() + " | " +
                      p.at("confidence").get<std::string>() + " | " + one_line(p.at("evidence")) + " | " +
                      one_line(p.at("managed_club_staff_values")) + " |");
    lines.insert(lines.end(), {"", "## Job signatures", "", "| Job | n | Index | Ties | z-score | Runner-up gap |",
                               "|---|---:|---:|---|---:|---:|"});
    for (const Json& s : rec.at("expected_job_signatures")) {
      // An unavailable signature has no tie list, so its row shows [] there and "unavailable" in
      // the number columns.
      const Json* ties = jfind(s, "indices_tied");
      lines.push_back("| " + s.at("expected_job").get<std::string>() + " | " + num_or_unavailable(jfind(s, "n")) + " | " +
                      num_or_unavailable(jfind(s, "index")) + " | " + (ties ? one_line(*ties) : "[]") + " | " +
                      num_or_unavailable(jfind(s, "z_score")) + " | " + num_or_unavailable(jfind(s, "runner_up_gap")) +
                      " |");
    }
    const Json& prior = rec.at("prior_correlation_checks");
    std::vector<std::string> pairs;
    for (const Json& p : prior.at("reported_pairs"))
      pairs.push_back(value_text(p.at("indices").at(0)) + "/" + value_text(p.at("indices").at(1)) + ": " +
                      num_or_unavailable(jfind(p, "rho")));
    const Json& block = prior.at("indices_7_to_13_pairwise_rho");
    lines.insert(lines.end(), {"", "## Descriptive checks", ""});
    lines.push_back("Previous pair checks (Spearman): " + (pairs.empty() ? std::string("unavailable") : join(pairs, ", ")) +
                    ".");
    lines.push_back("Indices 7–13 pairwise rho: min " + num_or_unavailable(jfind(block, "min")) + ", mean " +
                    num_or_unavailable(jfind(block, "mean")) + ", max " + num_or_unavailable(jfind(block, "max")) + ".");
    lines.push_back(
        "Per-index distributions, job-group means and medians, the 26×26 Spearman matrix, and correlation clusters are "
        "in the JSON artifact.");
    lines.insert(lines.end(), {"", "## Limitations", ""});
    for (const Json& l : rec.at("limitations")) lines.push_back("- " + l.get<std::string>());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The analysis finishes before the first write, so an exception from loading or from the
// configuration leaves earlier reports untouched. A blocked result still writes both files.
int run(const fs::path& staff, const fs::path& output_json, const fs::path& output_markdown, const fs::path& config,
        std::ostream& console) {
  const Json doc = load_json_file(staff);
  const Json cfg = load_json_file(config);
  const Json rec = analyze(doc, cfg);
  write_json_file(output_json, rec);
  atomic_write(output_markdown, render_markdown(rec));
  if (auto reason = jstr(rec, "reason"))
    console << *reason << "\n";
  else
    console << "Staff block evidence status: " << rec.at("status").get<std::string>() << "\n";
  // The 3 equals BLOCKED_PREREQUISITE in run_real_pipeline.hpp, the code for a missing input as
  // opposed to a failure.
  return rec.at("status") == "blocked" ? 3 : 0;
}

}  // namespace fmk::scripts::staff_block_evidence
