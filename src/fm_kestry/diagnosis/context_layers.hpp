#pragma once
// Explanation-only context beside the gate: luck against Poisson expected points, PDO and the
// points percentile among the league's teams, and recent-window trend flags. None feeds the gate.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view MODEL_LABEL = "outcome indicator; team-xG Poisson approximation";

Json poisson_outcomes(const Json& xg_for, const Json& xg_against, int max_goals = 10);
Json calculate_luck(const std::vector<Json>& matches, int max_goals = 10, const Json& points_percentile = nullptr,
                    double caveat_percentile = 80);
// 100 x share of the pool at or below the value; ties count fully.
Json percentile(const Json& value, const std::vector<double>& pool);
Json calculate_pdo(const Json& goals, const Json& sot, const Json& goals_against, const Json& sot_against,
                   const std::vector<double>& pool = {}, double scale = 1000);
Json trend_flags(const std::vector<Json>& matches, const std::vector<int>& windows = {5, 10}, double multiplier = 2,
                 int minimum_matches = 5);

Json shrink_rate(const Json& observed, const Json& league_rate, const Json& denominator, double k,
                 const std::string& denominator_unit = "matches", const std::string& k_method = "configured",
                 const Json& k_diagnostics = nullptr);
// Team-match variance components of `field` over the senior (or eligible) teams' recorded rows.
Json estimate_rate_shrinkage_k(const std::vector<Json>& rows, const std::string& field, double fallback = 60,
                               const std::vector<std::string>* eligible = nullptr);
// The same over each row's numerator / denominator (rows with both numbers and a positive denominator).
Json estimate_ratio_shrinkage_k(const std::vector<Json>& rows, const std::string& numerator, const std::string& denominator,
                                double fallback = 60, const std::vector<std::string>* eligible = nullptr);
// Medians over the competition's teams of their per-match means (xG and shots, for and against).
// With season rows, xG for and shots for come from their league-screen per-match rates when any exists.
Json league_match_rates(const std::vector<Json>& rows, const std::string& competition, const std::vector<Json>& season_rows = {});
Json split_context(const std::vector<Json>& matches, const Json& median_xgd, int min_matches = 4, double shortfall_share = 0.6,
                   double k = 60, const Json& league_rates = Json::object(), const std::vector<Json>& league_rows = {},
                   const std::vector<std::string>* league_team_ids = nullptr);

// Season match rows: each window match overlaid on its recorded league match, with points.
std::vector<Json> season_match_rows(const std::vector<Json>& window, const std::vector<Json>& gate_matches);

// Sets `luck` (with `pdo`, the points percentile and the caveat) and `trend`. `peers` holds the
// competition's senior league rows by team.
void attach_luck_context(Json& diagnosis, const std::vector<Json>& season_rows,
                         const std::map<std::string, std::vector<Json>>& peers, const Json& config);

// Sets `context` (home and away), `absences` and, when the split finding holds, the context cause
// class and family.
void attach_split_context(Json& diagnosis, const std::vector<Json>& season_rows, const std::vector<Json>& league_rows,
                          const std::string& competition, const std::vector<std::string>& team_ids, const Json& config,
                          const std::vector<Json>& team_seasons = {});

// `tactics_context` from the output folder's tactics record (null without one), and the lesson
// candidates of the experiments already attached.
void attach_tactics_and_lessons(Json& diagnosis, const Json& tactics);

// The managed team's results against the competition's reputation tiers (season rows with a numeric
// `reputation`); sets `context.opponent_tier`. `league_rates`: league_match_rates of these rows, when
// the caller has them already.
Json opponent_tier_context(const std::vector<Json>& season_matches, const std::vector<Json>& league_rows,
                           const std::vector<Json>& season_rows, const std::string& competition, const std::string& team,
                           const Json& median_xgd, const Json& config, const Json* league_rates = nullptr);

Json proxy_ratios(const Json& totals, double k = 60, const std::string& k_method = "configured", const Json& k_diagnostics = nullptr);
// Sets `proxies` (the managed team's, each with its league percentile among the peers) and `proxy_notes`.
void attach_proxies(Json& diagnosis, const std::vector<Json>& season_rows, const std::map<std::string, std::vector<Json>>& peers,
                    const std::vector<Json>& competition_rows, const std::vector<std::string>& context_ids, const Json& config);

// The player fields build_up_routes reads.
const std::vector<std::string>& build_up_route_fields();
// Shares of progressive passes, key passes and expected assists by position group, against the
// league teams' p10-p90 range of each share.
Json build_up_routes(const std::vector<Json>& managed, const std::vector<Json>& league, double low_quantile = 0.1,
                     double median_quantile = 0.5, double high_quantile = 0.9);

// Seconds the context step of this thread's last gate assembly took (for the bench).
double last_context_seconds();
void note_context_seconds(double seconds);

}  // namespace fmk::diagnosis
