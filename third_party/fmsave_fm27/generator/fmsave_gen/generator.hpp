#pragma once
// Deterministic world generator: a seed and a size profile give a career save in the stand-in
// format, plus the competition_names.json that the game's installation would otherwise provide.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fmsave_gen/model.hpp"

namespace fmsave::gen {

struct GenerateOptions {
  uint64_t seed = 2710;
  std::string profile = "small";  // small, demo or large
  std::filesystem::path config_dir;  // the shipped config folder with the game's code tables
  bool division_levels = true;    // competitions carry their division level
  std::string as_of;              // YYYY-MM-DD: the same career saved at this earlier game date
  std::string game_language = "en-GB";  // the language of the game that saved it ("tr": a Turkish game)
};

// What a generation produced besides the tables: the info record, the installed competition
// names and the cases planted on purpose.
struct GenerationSummary {
  std::shared_ptr<const fmk::Json> info;               // the save's info record
  std::shared_ptr<const fmk::Json> competition_names;  // database id -> installed name
  std::shared_ptr<const fmk::Json> staff_job_tags;     // the managed club's duty tags, as a user enters them
  Plants plants;
  int64_t managed_club_uid = 0, managed_team_id = 0;
  size_t players = 0, staff = 0, clubs = 0, competitions = 0, fixtures = 0, match_records = 0;
};

// Receives each reader table once it is complete (in a fixed order); the raw match-statistics
// records come as the table "match_stats_cfg" in the writer's record layout.
using TableSink = std::function<void(const std::string& name, fmk::CompactTable&& table)>;

// Throws fmk::ValueError for an unknown profile and the code-table errors of load_code_tables.
GenerationSummary generate(const GenerateOptions& options, const TableSink& sink);

// Generates and writes <save_path>, and competition_names.json and staff_job_tags.json beside it.
GenerationSummary generate_save(const GenerateOptions& options, const std::filesystem::path& save_path);

}  // namespace fmsave::gen
