// Throughput of the conventions library on player-like tables: CSV writer and reader, JSON
// emitter, and the memory a compact table needs per cell.
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/table.hpp"

namespace {

using fmk::Cell;
using fmk::CompactTable;
using fmk::Json;

// Sizes the table that the CSV and memory benchmarks share. The JSON benchmark takes a fifth of
// it, 20,000 rows.
constexpr size_t kRows = 100000;
constexpr int kAttributes = 45;
constexpr int kMetrics = 60;

// Gives 16 fixed names, 45 attributes and 60 metrics, 121 columns in all. The names have to match
// the keys make_rows writes, and the loops there use the same two constants, so a change in one
// place needs the same change in the other.
std::vector<std::string> player_columns() {
  std::vector<std::string> cols = {"player_id", "name", "club", "league", "nation", "position", "role",
                                   "age", "ca", "potential", "wage", "transfer_value", "contract_years",
                                   "domestic", "minutes", "status_breakdown"};
  for (int i = 0; i < kAttributes; ++i) cols.push_back("attr_" + std::to_string(i));
  for (int i = 0; i < kMetrics; ++i) cols.push_back("metric_" + std::to_string(i) + "_per90");
  return cols;
}

// Deterministic rows with the mix of the import's player rows: ids, short texts, attributes,
// per-90 figures (some rounded, some at full precision), some nulls and one map cell.
template <class Sink>
void make_rows(size_t nrows, Sink&& sink) {
  // The fixed seed makes each call produce the same rows. Values are drawn in sequence from this
  // one generator, so adding, removing or reordering a draw changes everything after it and makes
  // older figures harder to compare.
  std::mt19937_64 rng(2710);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const char* clubs[] = {"Kestrel Athletic", "Orrel Town", "Vantor United", "FC Südstadt", "Real Ağaçlı"};
  const char* positions[] = {"GK", "D (C)", "D (RL)", "DM", "M (C)", "AM (RLC)", "ST (C)"};
  const char* statuses[] = {"verified", "save_consistent", "unavailable"};
  for (size_t r = 0; r < nrows; ++r) {
    Json row = Json::object();
    row["player_id"] = static_cast<int64_t>(1000000 + r);
    // Every seventh name, starting with row 0, gets a non-ASCII suffix, so the writers and the
    // reader also meet multi-byte text.
    row["name"] = "Player " + std::to_string(r) + (r % 7 == 0 ? " Çelik" : "");
    row["club"] = clubs[r % 5];
    row["league"] = (r % 11 == 0) ? Json() : Json("Premier Division, North");
    row["nation"] = "NAT" + std::to_string(r % 40);
    row["position"] = positions[r % 7];
    row["role"] = (r % 3 == 0) ? Json() : Json("Ball-Playing Defender");
    row["age"] = static_cast<int64_t>(16 + r % 22);
    row["ca"] = static_cast<int64_t>(rng() % 200);
    row["potential"] = static_cast<int64_t>(rng() % 200);
    row["wage"] = static_cast<int64_t>(rng() % 250000);
    row["transfer_value"] = unit(rng) * 5e7;
    row["contract_years"] = fmk::round_half_even(unit(rng) * 5, 1);
    row["domestic"] = (r % 2 == 0);
    row["minutes"] = static_cast<int64_t>(rng() % 4000);
    // Each inner list is a pair that starts with a string, which is what makes the JSON library
    // build an object here and not an array. This is the nested value that nested_cells later
    // counts.
    row["status_breakdown"] = {{"status", statuses[r % 3]}, {"source", "save"}, {"coverage", unit(rng)}};
    for (int i = 0; i < kAttributes; ++i) row["attr_" + std::to_string(i)] = static_cast<int64_t>(1 + rng() % 20);
    for (int i = 0; i < kMetrics; ++i) {
      const double v = unit(rng) * 8;
      Json cell;
      // v is drawn before this test, so a null cell uses up a draw as well. About one metric in
      // ten becomes null; of the rest, even-numbered metrics are rounded to two decimals and odd
      // ones keep the full double, which gives much longer text.
      if (rng() % 10 == 0) {
        cell = nullptr;
      } else if (i % 2 == 0) {
        cell = fmk::round_half_even(v, 2);
      } else {
        cell = v;
      }
      row["metric_" + std::to_string(i) + "_per90"] = std::move(cell);
    }
    sink(row);
  }
}

// Builds the table on the first call and hands out the same constant object afterwards. Callers
// fetch it before their timing loop, so the build never counts towards a measured pass.
const CompactTable& player_table() {
  static const CompactTable table = [] {
    CompactTable t(player_columns());
    t.reserve_rows(kRows);
    make_rows(kRows, [&](const Json& row) { t.append_json_row(row); });
    t.shrink_to_fit();
    return t;
  }();
  return table;
}

// Counts the cells below a value, not the value itself: a scalar gives 0, and a list such as [1,
// [2, 3]] gives 2 for its own elements plus 2 from the inner list, 4 in all.
size_t nested_cells(const fmk::CellView& v) {
  if (v.type() != fmk::CellType::List && v.type() != fmk::CellType::Record) return 0;
  size_t n = v.size();
  for (size_t i = 0; i < v.size(); ++i) n += nested_cells(v.at(i));
  return n;
}

void BM_CsvWrite(benchmark::State& state) {
  const CompactTable& t = player_table();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = fmk::csv_text(t);
    // The text is built anew in each pass, so allocation is part of the measured time. Its size is
    // the same every time, which lets the last pass's figure stand for all of them below.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_CsvRead(benchmark::State& state) {
  // The input text is made once outside the loop, so only parsing is timed.
  const std::string text = fmk::csv_text(player_table());
  for (auto _ : state) {
    CompactTable back = fmk::parse_csv(text);
    benchmark::DoNotOptimize(back.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same rows as ordered JSON; fewer of them, since ordered JSON needs several times the memory.
void BM_JsonEmit(benchmark::State& state) {
  Json doc = Json::array();
  make_rows(kRows / 5, [&](const Json& row) { doc.push_back(row); });
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = fmk::dump_json(doc);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_TableMemory(benchmark::State& state) {
  const CompactTable& t = player_table();
  // Top-level cells only, 100,000 x 121 = 12.1 million; the loop below adds the nested ones.
  const size_t cells = t.size() * t.ncols();
  for (auto _ : state) {
    size_t nested = 0;
    for (size_t r = 0; r < t.size(); ++r) {
      for (size_t c = 0; c < t.ncols(); ++c) nested += nested_cells(t.at(r, c));
    }
    benchmark::DoNotOptimize(nested);
    state.counters["nested_cells"] = static_cast<double>(nested);
    state.counters["cells"] = static_cast<double>(cells + nested);
    // Text bytes are taken out and reported separately, so this figure shows the cost of the cell
    // structure and doesn't move with the length of the strings. Nested cells count in the divisor
    // because their storage is part of the table's memory.
    state.counters["bytes_per_cell"] =
        static_cast<double>(t.memory_bytes() - t.text_bytes()) / static_cast<double>(cells + nested);
    state.counters["text_MB"] = static_cast<double>(t.text_bytes()) / 1e6;
    state.counters["table_MB"] = static_cast<double>(t.memory_bytes()) / 1e6;
  }
}

BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonEmit)->Unit(benchmark::kMillisecond);
// One pass is enough: the counters come from a constant table and would be the same each time. The
// time shown is merely that of walking the cells.
BENCHMARK(BM_TableMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
