/*
 * Reads player tables from CSV and turns them into scored candidate pools, shortlists, explained
 * reports and similar-player lists. Scoring narrows one table step by step and writes a CSV and a
 * page; the shortlist commands start from such a CSV, cut or filter it, and write the same two
 * kinds of output. Rows stay in the compact table as long as possible and become JSON only once
 * they are candidates for output. The managed club's own players are found from the files beside
 * the input table and are left out of each result list.
 */
#include "fm_kestry/cli/scoring_commands.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/cli/gates.hpp"
#include "fm_kestry/cli/import_commands.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/core_results_page.hpp"
#include "fm_kestry/core_scoring.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/similar.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

namespace {

const char* const kDemoLabel = "SYNTHETIC DEMO - not real FM data";

// Copies the chosen rows into a new table with the same columns, in the order given: {4, 1} puts
// old row 4 first. Each index must be below rows.size(). The cells buffer is reused, which works
// because every column is overwritten before the row is appended.
CompactTable subset(const CompactTable& rows, const std::vector<size_t>& chosen) {
  CompactTable out(rows.columns());
  out.reserve_rows(chosen.size());
  std::vector<Cell> cells(rows.ncols());
  for (size_t r : chosen) {
    for (size_t c = 0; c < rows.ncols(); ++c) cells[c] = adapters::copy_cell(out, rows.at(r, c));
    out.append_row(cells);
  }
  return out;
}

// Blanks the values but keeps the column, so the table's shape does not change. A name the table
// lacks is ignored.
void null_column(CompactTable& rows, std::string_view name) {
  const int col = rows.column_index(name);
  if (col < 0) return;
  for (size_t r = 0; r < rows.size(); ++r) rows.set(r, static_cast<size_t>(col), Cell::null());
}

// enforce_metric_status over a whole table: a metric's status does not depend on the row, so a weakly
// evidenced metric is nulled column-wide without a JSON copy of every row.
void enforce_metric_status_table(CompactTable& rows, const Json& sidecar) {
  // A sidecar without "fields" is read as an empty object, so the resolver can still be asked
  // about each metric.
  const Json* fields = jfind(sidecar, "fields");
  static const Json kEmpty = Json::object();
  const StatusResolver status = _inherited_field_status(fields ? *fields : kEmpty);
  // Rank 3 is where a metric is lost: a status of rank 2 keeps its column, rank 3 or above nulls
  // it. Metrics absent from the table are skipped before their status is looked up.
  for (std::string_view metric : PERFORMANCE_METRIC_FIELDS)
    if (rows.column_index(metric) >= 0 && gate_status_rank(status(metric)) >= 3) null_column(rows, metric);
}

std::string joined_labels(const std::vector<std::string>& labels) {
  return labels.empty() ? std::string("none") : join(labels, ", ");
}

// The managed club of the run the table belongs to: the one whose files sit beside it.
core::OwnPlayers own_players_beside(const fs::path& table) {
  // A bare "pool.csv" has no parent path and means the working folder; "runs/a/pool.csv" means
  // "runs/a".
  return core::own_players(table.has_parent_path() ? table.parent_path() : fs::path("."));
}

// Keeps the order of the remaining rows, which callers rely on because they cut the list from the
// front afterwards.
std::vector<Json> without_own(std::vector<Json> rows, const core::OwnPlayers& own) {
  if (own.empty()) return rows;
  std::erase_if(rows, [&](const Json& row) { return own.contains(row); });
  return rows;
}

// The sign test has to come before the cast: -1 as size_t would be a huge number and keep every
// row. An n beyond the size leaves the list whole.
std::vector<Json> first_n(std::vector<Json> rows, int64_t n) {
  if (n <= 0) return {};
  if (static_cast<size_t>(n) < rows.size()) rows.resize(static_cast<size_t>(n));
  return rows;
}

std::vector<Json> json_rows(const CompactTable& table) {
  std::vector<Json> rows;
  rows.reserve(table.size());
  for (size_t r = 0; r < table.size(); ++r) rows.push_back(table.row_json(r));
  return rows;
}

// A request or row value as a number: neither null nor empty text, and convertible.
std::optional<double> request_number(const Json* v) {
  if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) return std::nullopt;
  return core::numeric(*v);
}

// The fallback covers three cases alike: an absent member, a null one and one whose readable text
// is empty.
std::string text_or(const Json* v, std::string fallback) {
  if (!v || v->is_null()) return fallback;
  std::string s = readable::value(*v);
  return s.empty() ? fallback : s;
}

std::string coverage_text(const Json* pct) {
  return pct && pct->is_number() ? readable::number(pct->get<double>(), 1) : text_or(pct, "unavailable");
}

// Evidence comes in two main shapes. An object yields one part per key, with its raw value and
// percentile, joined by commas; a string is a code put into readable words. Null, absent and empty
// evidence all read "unavailable".
std::string basis_text(const Json* basis) {
  if (!basis || basis->is_null()) return "unavailable";
  if (basis->is_object()) {
    if (basis->empty()) return "unavailable";
    std::vector<std::string> parts;
    for (auto it = basis->begin(); it != basis->end(); ++it) {
      // The test is for the key and not for its value, so league_percentile is used only when
      // pool_percentile is absent; a pool_percentile that is present but null stays null.
      const Json* pct = it->is_object() && it->contains("pool_percentile") ? &it->at("pool_percentile")
                                                                          : &jget(*it, "league_percentile");
      parts.push_back(readable::code_words(it.key()) + " = " + readable::value(jget(*it, "raw_value")) + " (pool percentile " +
                      (pct->is_number() ? readable::percentile(pct->get<double>()) : readable::value(*pct)) + ")");
    }
    return join(parts, ", ");
  }
  if (basis->is_string()) return readable::code_words(basis->get<std::string>());
  return text_or(basis, "unavailable");
}

// Anything but an array gives an empty string, which explained_report takes as the signal to try
// its next source or its fallback wording.
std::string names_list(const Json& list) {
  std::vector<std::string> names;
  if (list.is_array())
    for (const Json& v : list) names.push_back(v.is_string() ? readable::code_words(v.get<std::string>()) : readable::value(v));
  return join(names, ", ");
}

// Builds the Markdown line by line: the demo label if synthetic, a heading with the row count, the
// note on percentiles, then one section per row. Missing members become fallback wording, so each
// player gets the same set of lines.
std::string explained_report(const std::vector<Json>& rows, bool synthetic, bool field_status) {
  static const std::pair<const char*, const char*> kComponents[] = {
      {"Performance", "performance"},
      {"Scout Attributes", "scout_attributes"},
      {"Tactical Fit", "tactical_fit"},
      {"Risk", "risk"},
      {"Development", "development"},
  };
  // Must keep the same order as kComponents, because the loop below pairs the two by index: i = 2
  // prints the tactical_fit score next to tactical_fit_basis.
  static const std::pair<const char*, const char*> kBasis[] = {
      {"performance", "performance_metric_evidence"},
      {"scout_attributes", "attribute_evidence"},
      {"tactical_fit", "tactical_fit_basis"},
      {"risk", "risk_basis"},
      {"development", "development_score_basis"},
  };
  std::vector<std::string> lines;
  if (synthetic) {
    lines.emplace_back(kDemoLabel);
    lines.emplace_back();
  }
  lines.push_back("# Explained Top " + std::to_string(rows.size()));
  lines.emplace_back();
  lines.emplace_back(
      "Performance percentiles are calculated within the selected league pool. Raw performance values are not "
      "summed, and no per-league normalization or league-strength multiplier is applied.");
  lines.emplace_back();
  for (const Json& row : rows) {
    lines.push_back("## " + text_or(jfind(row, "name"), "Unnamed player"));
    lines.emplace_back();
    const std::string verdict = text_or(jfind(row, "verdict"), "unavailable");
    const std::string reason = text_or(jfind(row, "verdict_reason"), "No verdict evidence available.");
    lines.push_back("Verdict: **" + verdict + "** — " + reason);
    // Two members can name the gaps. missing_fields wins, missing_evidence_fields is read only
    // when the first yields no names, and "none listed" stands when both are empty.
    std::string missing = names_list(jget(row, "missing_fields"));
    if (missing.empty()) missing = names_list(jget(row, "missing_evidence_fields"));
    if (missing.empty()) missing = "none listed";
    lines.push_back("Confidence: **" + text_or(jfind(row, "confidence"), "unavailable") + "**; data coverage " +
                    coverage_text(jfind(row, "data_coverage_pct")) + "%; missing evidence: " + missing + ".");
    if (field_status) {
      std::string unverified = names_list(jget(row, "performance_inputs_not_verified"));
      lines.push_back("Inputs not verified: " + (unverified.empty() ? std::string("none") : unverified) + ".");
    }
    const Json& breakdown = jget(row, "score_breakdown");
    for (size_t i = 0; i < std::size(kComponents); ++i) {
      const Json& entry = jget(breakdown, kComponents[i].second);
      const std::string score = text_or(jfind(entry, "score"), "unavailable");
      lines.push_back(std::string("- ") + kComponents[i].first + ": " + score +
                      "; basis: " + basis_text(jfind(row, kBasis[i].second)) + ".");
    }
    lines.emplace_back();
  }
  std::string text = join(lines, "\n");
  // Each section ends with a blank line, so the text is trimmed at the end and closed with exactly
  // one newline.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return text + "\n";
}

}  // namespace

// Narrows one table in a fixed order: men only, weak and hidden columns nulled, league pool,
// reputation window, scoring, then the cut to candidate_pool. The role is settled first, so a bad
// need or role fails before the CSV is read. The minutes floor removes nobody; it only feeds the
// printed counts.
int score_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  std::ostream& out = ctx.out;
  const Json& config = *ctx.config;

  // 1-2. The role, from --role or a confirmed need.
  std::optional<std::string> role = args.text("role");
  if (auto need_path = args.path("need")) {
    Json need = load_json_file(*need_path);
    if (need.is_object() && need.contains("recruitment_need")) {
      // The member is copied out before need is overwritten, because it lives inside the very
      // object being replaced. A null member becomes an empty object, which the trigger check
      // below then refuses.
      Json member = need["recruitment_need"];
      need = member.is_null() ? Json::object() : std::move(member);
    }
    // Only a boolean true confirms the need; 1 or the text "true" does not. The check also applies
    // when --role was passed.
    const Json& triggered = jget(need, "transfer_need_triggered");
    if (!(triggered.is_boolean() && triggered.get<bool>()))
      throw ValueError("The supplied need is not confirmed for recruitment; no --role can be inferred.");
    // An explicit --role wins over the need. Otherwise configured_profile is tried first and
    // required_role_or_profile second.
    if (!role) {
      std::string inferred = text_or(jfind(need, "configured_profile"), "");
      if (inferred.empty()) inferred = text_or(jfind(need, "required_role_or_profile"), "");
      if (inferred.empty()) throw ValueError("Confirmed need must name a configured_profile, or pass --role explicitly.");
      role = inferred;
    }
  }
  if (!role) throw ValueError("score requires --role unless a confirmed --need supplies configured_profile.");
  knowledge::validate_legacy_role_alias(*role);

  // 3. Rows and the minutes floor.
  CompactTable rows = core::input_rows_from_csv(*args.path("input"));
  // An explicit 0 counts as given, and the configured minimum is looked up only when the option is
  // absent.
  const std::optional<int64_t> given = args.integer("min_minutes");
  const int64_t floor = given ? *given : configured_min_minutes(config, ctx.config_path);

  // 4. Men only.
  if (rows.column_index("gender") >= 0) {
    const leagues::MensRows men = leagues::filter_mens_rows(rows);
    const size_t removed = rows.size() - men.rows.size();
    out << "Men-only filter: removed " << removed << " rows (" << men.women << " women, " << men.unknown_gender
        << " unknown gender).\n";
    // The kept row numbers refer to the table as it was read, so the subset is taken before
    // anything else changes it. With nothing removed, the copy is spared.
    if (removed) rows = subset(rows, men.rows);
  } else {
    out << "Gender unavailable in source CSV; rows retained without a gender claim.\n";
  }

  // 5. The floor serves a count and the pool header only.
  if (floor < 0) throw ValueError("--min-minutes must be zero or greater");
  // Unknown minutes count as -1, which lies under every floor accepted above. With a floor of 0, a
  // player with 0 recorded minutes is not below it, but one without minutes is.
  auto minutes_of = [&](const CompactTable& t, size_t r) {
    const int col = t.column_index("minutes");
    return col < 0 ? -1.0 : core::numeric(t.at(r, static_cast<size_t>(col))).value_or(-1.0);
  };
  int64_t below = 0;
  for (size_t r = 0; r < rows.size(); ++r)
    if (minutes_of(rows, r) < static_cast<double>(floor)) ++below;
  out << "Minimum minutes threshold (" << floor << "): " << below
      << " rows retained with low confidence below threshold.\n";

  // 6. Weak evidence out; hidden fields out in realism mode (as the scout's realism gate does).
  Json sidecar;
  bool field_status = false;
  if (auto fsp = args.path("field_status")) {
    sidecar = load_json_file(*fsp);
    require_config_object(sidecar, *fsp, "the field statuses");
    // An empty object acts as if no status file had been passed: no metric is nulled, no euro
    // factor is set and no statuses are applied to the candidates.
    field_status = !sidecar.empty();
    if (field_status) enforce_metric_status_table(rows, sidecar);
  }
  // This has to happen before the pool is resolved and scored, since both later tables are derived
  // from this one and would carry the hidden values along.
  if (realism::mode() == realism::REALISM) {
    const std::vector<std::string> columns = rows.columns();
    for (const auto& c : columns)
      if (realism::is_hidden(c)) null_column(rows, c);
  }

  // 7-8. The league pool.
  const fs::path root = paths::project_root();
  Json pool_config = load_json_file(root / "config" / "league_pools.json");
  if (!pool_config.is_object()) pool_config = Json::object();
  const fs::path hierarchy_path = leagues::default_hierarchy_path();
  // The hierarchy joins the pool configuration only if its file exists, it lists at least one
  // league and the rows match it. Otherwise the pool is resolved from league_pools.json without
  // it.
  if (fs::is_regular_file(hierarchy_path)) {
    const auto hierarchy = leagues::load_hierarchy(hierarchy_path);
    const Json& list = jget(*hierarchy, "leagues");
    if (list.is_array() && !list.empty() && leagues::matches_hierarchy(rows, *hierarchy))
      pool_config["_hierarchy"] = *hierarchy;
  }
  if (const fs::path names = root / "config" / "competition_names.json"; fs::is_regular_file(names))
    pool_config["competition_names"] = load_json_file(names);
  const std::string preset = *args.text("league_pool");
  const std::optional<std::string> leagues_arg = args.text("leagues");
  // Without --leagues a null is passed, so the preset and the configuration decide.
  const core::LeaguePool pool =
      core::resolve_league_pool(rows, preset, leagues_arg ? Json(*leagues_arg) : Json(), pool_config);
  const std::string labels = joined_labels(pool.labels);
  out << "Resolved league pool: " << preset << " (" << pool.labels.size() << " leagues: " << labels << ").\n";
  if (pool.undersized_pool) out << pool.undersized_pool->message << "\n";

  // 9. Club reputation window.
  const std::string window = *args.text("club_reputation");
  const core::ReputationWindow rep =
      core::filter_club_reputation(pool.rows, window, args.number("managed_club_reputation"));
  out << "Club reputation filter (" << window << "): removed " << pool.rows.size() - rep.rows.size() << " rows; "
      << rep.missing << " rows had unavailable club reputation.\n";
  // rep.rows holds row numbers of pool.rows. If the window removed nothing, windowed stays empty
  // and scoring_rows refers to the pool table itself, which spares a full copy; windowed needs a
  // name of its own so that it outlives that reference.
  const CompactTable windowed = rep.rows.size() == pool.rows.size() ? CompactTable() : subset(pool.rows, rep.rows);
  const CompactTable& scoring_rows = rep.rows.size() == pool.rows.size() ? pool.rows : windowed;

  // 10. Score.
  core::ScoreOptions options;
  options.performance_pool = preset;
  options.pool_leagues = pool.labels;
  if (field_status) options.fee_eur_factor = knowledge::import_euro_factor();
  // Our own players are scored as peers of the pool, never listed as candidates.
  std::vector<Json> scored =
      without_own(core::score_rows(scoring_rows, *role, config, options), own_players_beside(*args.path("input")));
  // Counted over the whole scored list, after our own players are gone and before the cut to
  // candidate_pool, so the header can state more players than the file holds. Unknown minutes
  // again count as -1 and never reach the floor.
  int64_t with_floor = 0;
  for (const Json& row : scored)
    if (core::numeric(jget(row, "minutes")).value_or(-1.0) >= static_cast<double>(floor)) ++with_floor;
  const std::string header = "League pool: " + preset + " (" + std::to_string(pool.labels.size()) +
                             " leagues: " + labels + "), " + std::to_string(with_floor) +
                             " role-eligible players with ≥ " + std::to_string(floor) + " minutes";
  out << header << "\n";

  // 11-12. Field statuses on what is kept (the same rows the whole list would give), then write.
  const size_t scored_count = scored.size();
  // scored is moved from here and must not be read again, which is why its size was taken first.
  // Applying the statuses after the cut limits that work to the rows that are written.
  std::vector<Json> candidates = first_n(std::move(scored), *args.integer("candidate_pool"));
  if (field_status) candidates = apply_field_status(std::move(candidates), sidecar);
  const fs::path output = *args.path("output");
  const fs::path html = *args.path("html");
  core::save_csv(output, candidates);
  core::render_html(candidates, html, "Kestry candidate pool", *role, header);

  // 13.
  out << "Automatic filter: " << format_thousands(static_cast<int64_t>(scoring_rows.size())) << " → "
      << format_thousands(static_cast<int64_t>(scored_count)) << " role-eligible → "
      << format_thousands(static_cast<int64_t>(candidates.size())) << " candidates\n";
  out << "Scored CSV: " << output.string() << "\n";
  out << "HTML: " << html.string() << "\n";
  return 0;
}

// Filters the rows by role or position, age and score, adds the orrel_ members to a copy of each
// row kept, and sorts the copies by attribute match and then by score. The input rows stay
// untouched.
std::vector<Json> filter_by_request(const std::vector<Json>& rows, const Json& request) {
  // Either role is enough: a row is exact when its role_profile equals role_ip or role_oop. Empty
  // role names are not collected.
  std::vector<std::string> roles;
  for (const char* key : {"role_ip", "role_oop"})
    if (auto r = jstr(request, key); r && !r->empty()) roles.push_back(*r);
  const auto age_max = request_number(jfind(request, "age_max"));
  const auto score_min = request_number(jfind(request, "target_score_min"));
  const std::string slot = text_or(jfind(request, "slot"), "");
  const std::string position = to_upper(slot);
  const Json& limiting = jget(request, "limiting_attributes");
  // The list is stored as JSON text so that it fits one CSV cell; a request without the member
  // gets "[]".
  const std::string limiting_text = limiting.is_null() ? "[]" : dump_json(limiting, kCellStyle);

  struct Kept {
    Json row;
    std::optional<double> match;
    std::optional<double> score;
  };
  std::vector<Kept> kept;
  for (const Json& row : rows) {
    const std::string role_profile = text_or(jfind(row, "role_profile"), "");
    // A request that names no role makes every row exact, and its slot is then not consulted.
    const bool exact = roles.empty() || std::find(roles.begin(), roles.end(), role_profile) != roles.end();
    // A row of another role survives as a position proxy if its position text contains the slot:
    // slot "dc" becomes "DC" and is found in "D/DC". With roles but no slot there is nothing to
    // compare, so the row stays as a proxy too.
    if (!exact && !roles.empty() && !position.empty() &&
        to_upper(text_or(jfind(row, "position"), "")).find(position) == std::string::npos)
      continue;
    // Once a limit is set, a row without that value is dropped as well. An age_max of 25 keeps 25
    // and drops both 26 and an unknown age; target_score_min works the same way from below.
    const auto age = request_number(jfind(row, "age"));
    if (age_max && (!age || *age > *age_max)) continue;
    const auto score = request_number(jfind(row, "kestry_score"));
    if (score_min && (!score || *score < *score_min)) continue;
    // The sum of the limiting attributes the row has a number for: 14, missing and 12 give 26. If
    // none has a number it stays without a value, which sorts and prints differently from a sum of
    // 0.
    std::optional<double> match;
    if (limiting.is_array())
      for (const Json& attr : limiting)
        if (auto v = request_number(jfind(row, value_text(attr)))) match = match.value_or(0) + *v;
    Json out = row;
    out["orrel_request_id"] = jget(request, "id");
    out["orrel_limiting_attributes"] = limiting_text;
    out["orrel_role_match_status"] = exact ? "exact role profile" : "position proxy; no exact role profile mapping";
    out["orrel_limiting_attribute_match"] = match ? Json(*match) : Json();
    kept.push_back({std::move(out), match, score});
  }
  // Rows with a match come before rows without one, then the higher match, then the same two rules
  // for the score. So match 26 with score 70 precedes match 24 with score 90, which precedes score
  // 95 without a match. Full ties keep their input order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.match.has_value() != b.match.has_value()) return a.match.has_value();
    if (a.match && *a.match != *b.match) return *a.match > *b.match;
    if (a.score.has_value() != b.score.has_value()) return a.score.has_value();
    if (a.score && *a.score != *b.score) return *a.score > *b.score;
    return false;
  });
  std::vector<Json> result;
  result.reserve(kept.size());
  for (auto& k : kept) result.push_back(std::move(k.row));
  return result;
}

// Serves both shortlist and recommend, told apart by the command name. A shortlist may be driven
// by a stored request; recommend takes the first rows of the table and adds the explained report.
int shortlist_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  std::ostream& out = ctx.out;
  const bool recommend = args.command() == "recommend";
  const fs::path input = *args.path("input");
  const CompactTable table = core::input_rows_from_csv(input);
  const core::OwnPlayers own = own_players_beside(input);
  // recommend does not look up "request", since ParsedArgs treats a member its parser never
  // defined as a programming error. The options used by recommend alone are likewise read only
  // inside its own branches.
  std::optional<std::string> request_id = recommend ? std::nullopt : args.text("request");
  std::vector<Json> rows;
  size_t input_count = 0;
  // A request can pick and reorder rows from anywhere in the table, so here all of them are built
  // as JSON.
  if (request_id) {
    rows = without_own(json_rows(table), own);
  } else {
    // Without a request the list is the first rows: only those are built.
    const int64_t top = *args.integer("top");
    // The loop runs to the end even when the list is full, because input_count reports every row
    // that is not ours. With 300 rows, 5 of them ours, and a top of 10, it counts 295 and builds
    // 10.
    for (size_t r = 0; r < table.size(); ++r) {
      if (!own.empty() && own.contains(table, r)) continue;
      ++input_count;
      if (static_cast<int64_t>(rows.size()) < top) rows.push_back(table.row_json(r));
    }
  }

  size_t matched = 0;
  if (request_id) {
    fs::path path = *args.path("requests_file");
    // A relative requests file is resolved against the project root and not the working folder.
    if (path.is_relative()) path = paths::project_root() / path;
    const Json doc = load_json_file(path);
    // Points into doc, which therefore has to stay alive and unchanged until filter_by_request has
    // run.
    const Json* request = nullptr;
    for (const char* key : {"items", "requests"}) {
      const Json& list = jget(doc, key);
      if (!list.is_array() || list.empty()) continue;
      for (const Json& item : list)
        if (item.is_object() && item.contains("id") && value_text(item.at("id")) == *request_id) {
          request = &item;
          break;
        }
      // Only the first non-empty list is searched: an ID absent from "items" is not looked for in
      // "requests".
      break;
    }
    if (!request)
      throw ValueError("Request ID " + py_repr(*request_id) + " was not found in " + path.string());
    rows = filter_by_request(rows, *request);
    matched = rows.size();
  }

  // The cut comes after filtering and sorting, so a request gets its best rows; matched was taken
  // before it and reports the full number.
  std::vector<Json> selected = first_n(std::move(rows), *args.integer("top"));
  bool field_status = false;
  if (recommend) {
    if (args.flag("synthetic"))
      for (Json& row : selected) row["demo_label"] = kDemoLabel;
    if (auto fsp = args.path("field_status")) {
      Json statuses = load_json_file(*fsp);
      require_config_object(statuses, *fsp, "the field statuses");
      selected = apply_field_status(std::move(selected), statuses);
      // Set even when the status object is empty, unlike in score_command, so the report then
      // always carries the line on unverified inputs.
      field_status = true;
    }
  }

  const fs::path output = *args.path("output");
  const fs::path html = *args.path("html");
  core::save_csv(output, selected);
  // The page's role is that of the first selected row, even if later rows have another; an empty
  // selection gives "unknown".
  const std::string role = selected.empty() ? "unknown" : text_or(jfind(selected.front(), "role_profile"), "unknown");
  core::render_html(selected, html, recommend ? "Top research candidates" : "Kestry shortlist", role);

  if (recommend) {
    // The report sits beside the CSV and takes its stem: "out/top.csv" gives
    // "out/top-explained.md".
    const fs::path report = output.parent_path() / (output.stem().string() + "-explained.md");
    atomic_write(report, explained_report(selected, args.flag("synthetic"), field_status));
    out << "Explained report: " << report.string() << "\n";
  }

  if (request_id) {
    out << format_thousands(static_cast<int64_t>(matched)) << " candidates matched ORREL request " << *request_id
        << "; " << selected.size() << " selected; output=" << output.string() << "\n";
    out << "HTML: " << html.string() << "\n";
  } else {
    out << format_thousands(static_cast<int64_t>(input_count)) << " rows produced "
        << format_thousands(static_cast<int64_t>(selected.size())) << " candidates; output=" << output.string() << "\n";
    out << "HTML: " << html.string() << "\n";
    out << "Score is a research priority for context and scouting; it is not an automatic transfer decision.\n";
  }
  return 0;
}

// Ranks the players of a pool by their distance to one player and writes the nearest as JSON,
// together with the pool path and the distance method that produced them.
int similar_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path pool_path = *args.path("pool");
  CompactTable pool = core::input_rows_from_csv(pool_path);
  const auto hierarchy = leagues::load_hierarchy(leagues::default_hierarchy_path());
  // Stays null unless the pool matches the hierarchy, so the written hash shows whether the
  // hierarchy was used to filter the pool.
  Json sha;
  const Json& list = jget(*hierarchy, "leagues");
  if (list.is_array() && !list.empty() && leagues::matches_hierarchy(pool, *hierarchy)) {
    pool = subset(pool, leagues::filter_rows(pool, *hierarchy, "ALL_MEN").rows);
    sha = jget(*hierarchy, "built_from_save_sha256");
  }

  // Stays empty if scoring.json has no similarity.metrics array.
  std::vector<std::string> metrics;
  const Json scoring = load_json_file(paths::project_root() / "config" / "scoring.json");
  if (const Json* sim = jfind(scoring, "similarity"))
    if (const Json* m = jfind(*sim, "metrics"); m && m->is_array())
      for (const Json& v : *m) metrics.push_back(value_text(v));

  const std::string player_id = *args.text("player_id");
  // The whole pool shapes the distances; our own players are then left out of the answer.
  std::vector<Json> results =
      without_own(similar::find_similar(pool, player_id, metrics, static_cast<int64_t>(pool.size())),
                  own_players_beside(pool_path));
  // The search was asked for as many results as the pool has rows, and the cut waits until our own
  // players are gone. Cutting to 10 first with 3 of ours among them would leave 7. A negative top
  // is raised to 0 before the cast.
  if (const int64_t top = *args.integer("top"); static_cast<int64_t>(results.size()) > top)
    results.resize(static_cast<size_t>(std::max<int64_t>(0, top)));

  Json doc = Json::object();
  doc["status"] = "derived";
  doc["source_pool"] = pool_path.string();
  doc["league_hierarchy_sha256"] = sha;
  doc["player_id"] = player_id;
  doc["distance_method"] = "root mean squared standardized distance over shared observed features, including kestry_score";
  doc["results"] = results;
  const fs::path output = *args.path("output");
  JsonStyle style;
  style.trailing_newline = false;
  write_json_file(output, doc, style);
  ctx.out << "Similar-player results: " << results.size() << " from selected pool; output " << output.string() << "\n";
  return 0;
}

// shortlist and recommend share one function that compares the command name with "recommend", so
// that key and the comparison have to change together.
void install_scoring_branches(BranchTable& table) {
  table["score"] = score_command;
  table["shortlist"] = shortlist_command;
  table["recommend"] = shortlist_command;
  table["similar"] = similar_command;
}

}  // namespace fmk::cli
