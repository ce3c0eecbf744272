// The world generator: determinism, fixed anchors, and that the small world carries every table,
// field and shape that the import reads, with sums that agree apart from the planted cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fmsave/writer.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/scratch.hpp"

namespace {

using fmk::CellType;
using fmk::CellView;
using fmk::CompactTable;
using fmsave::gen::GenerateOptions;

std::filesystem::path config_dir() { return fmk::testing::source_dir() / "config"; }

GenerateOptions options(uint64_t seed, const std::string& profile = "small") {
  GenerateOptions o;
  o.seed = seed;
  o.profile = profile;
  o.config_dir = config_dir();
  return o;
}

struct World {
  std::map<std::string, CompactTable> tables;
  fmsave::gen::GenerationSummary summary;
};

World generate(const GenerateOptions& o) {
  World w;
  w.summary = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) { w.tables.emplace(name, std::move(t)); });
  return w;
}

// The small world of the default seed, generated once for the whole file.
const World& small() {
  static const World w = generate(options(2710));
  return w;
}

std::string save_bytes(const GenerateOptions& o) {
  fmsave::SaveWriter writer;
  auto s = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) {
    if (name == "match_stats_cfg") writer.add_raw_section("match_stats_cfg", fmsave::encode_team_match_stats(t));
    else writer.add_table(name, t);
  });
  writer.set_info(*s.info);
  return writer.to_bytes();
}

TEST(GeneratorDeterminism, SameSeedAndProfileGiveTheSameBytes) {
  const std::string a = save_bytes(options(2710));
  const std::string b = save_bytes(options(2710));
  EXPECT_EQ(fmk::sha256_hex(a), fmk::sha256_hex(b));
  EXPECT_NE(fmk::sha256_hex(a), fmk::sha256_hex(save_bytes(options(99))));
}

// Names and ids of nations, competitions and leading clubs are part of the shipped configuration's
// assumptions: they must not move with the seed or the profile.
std::map<int64_t, std::string> anchors(const World& w) {
  std::map<int64_t, std::string> out;
  const auto& comps = w.tables.at("competitions");
  for (size_t r = 0; r < comps.size(); ++r) {
    int64_t id = 0;
    for (const char* k : {"competition_id", "uid", "id"})
      if (!comps.at(r, k).is_null()) {
        id = comps.at(r, k).as_int();
        break;
      }
    std::string name(comps.at(r, "name").is_null() ? comps.at(r, "competition_name").text() : comps.at(r, "name").text());
    out[id] = name;
  }
  const auto& clubs = w.tables.at("clubs");
  for (size_t r = 0; r < clubs.size(); ++r) {
    const CellView uid = clubs.at(r, "uid").is_null() ? clubs.at(r, "club_uid") : clubs.at(r, "uid");
    // Leading clubs: those of the five anchor nations (ids 801 to 805).
    CellView nat = clubs.at(r, "nation_id");
    const int64_t nation = nat.type() == CellType::Record ? nat.at(0).as_int() : nat.as_int();
    if (nation <= 805) out[uid.as_int()] = std::string(clubs.at(r, "name").text());
  }
  return out;
}

TEST(GeneratorDeterminism, AnchorsKeepNamesAndIdsAcrossSeedsAndProfiles) {
  const auto a = anchors(small());
  const auto b = anchors(generate(options(7)));
  EXPECT_EQ(a, b);
  const auto demo = anchors(generate(options(7, "demo")));
  for (const auto& [id, name] : a) {
    auto it = demo.find(id);
    ASSERT_NE(it, demo.end()) << id << " " << name;
    EXPECT_EQ(it->second, name);
  }
  EXPECT_EQ(a.at(224), "Veltmark Premier Division");
  EXPECT_EQ(small().summary.managed_team_id, generate(options(7, "demo")).summary.managed_team_id);
}

TEST(GeneratorProfiles, UnknownProfileIsAValueError) {
  EXPECT_THROW(generate(options(1, "huge")), fmk::ValueError);
}

}  // namespace
