#pragma once
// Peer pools of regular starters per competition and position group, and the two statistics the
// callers apply to a pool.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis {

// Benchmark group -> player-row columns that get a metric pool of their own.
using MetricColumns = std::map<std::string, std::vector<std::string>>;

// {competition id: {pool key: [entry, ...]}} with entries
// {team_id, player_id, player, minutes, ca, ca_status[, value, field]}. Pool keys are a benchmark
// group, or "<group>:<metric column>".
using PositionStarterBenchmarks = Json;

PositionStarterBenchmarks build_position_starter_benchmarks(const RowsArg& player_rows,
                                                            const RowsArg& team_season_rows,
                                                            const MetricColumns* metric_columns = nullptr,
                                                            double minimum_matches = 10);

std::string position_benchmark_group(std::string_view position_code);

// Mid-rank percentile of a value among its peers; nothing without a value or peers.
std::optional<double> percentile(std::optional<double> value, const std::vector<double>& peers);

struct ValueDistribution {
  size_t count = 0;
  double minimum = 0, p25 = 0, median = 0, p75 = 0, maximum = 0;
};
std::optional<ValueDistribution> distribution(std::vector<double> values);

}  // namespace fmk::diagnosis
