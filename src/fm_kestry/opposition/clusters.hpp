#pragma once
// Teams that play alike: per-match style features of a league's teams from their Data Centre rows, a seeded
// k-means++ clustering with an elbow rule for the number of groups, and the nearest teams of one team.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

// Display name to TeamFeatures, teams in order of first appearance. `rows` are one competition's team-match
// rows; `names` maps team id to display name.
Json team_cluster_features(const std::vector<const Json*>& rows, const std::map<std::string, std::string>& names,
                           const Json& config);

struct ClusterParams {
  std::vector<std::string> features;
  int64_t minimum_k = 2;
  int64_t maximum_k = 5;
  uint64_t seed = 0;
  int64_t restarts = 1;
  double elbow_fraction = 0.1;
  int64_t max_iterations = 100;
  int64_t description_feature_count = 3;
};

// The ClusterResult of the complete teams of the feature table.
Json cluster_teams(const Json& table, const ClusterParams& params);
// cluster_teams with the configured values (restarts capped at 50).
Json cluster_summary(const Json& table, const std::vector<std::string>& features, const Json& config);

struct KMeansResult {
  std::vector<size_t> labels;
  double inertia = 0;
};
// Best of the restarts of k-means++ over the standardised points, one generator for all restarts.
KMeansResult _kmeans(const std::vector<std::vector<double>>& points, size_t k, uint64_t seed, int64_t restarts,
                     int64_t max_iterations);
double _distance(const std::vector<double>& a, const std::vector<double>& b);

// Up to `limit` NearTeam records, nearest first (then by name).
Json nearest_teams(const std::string& team, const Json& table, const std::vector<std::string>& features, size_t limit);

// The shipped clustering configuration (install root); a missing file or required key raises.
Json load_cluster_config();

}  // namespace fmk::opposition
