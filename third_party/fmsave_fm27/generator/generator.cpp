/*
 * Builds one world in memory from the options and hands its tables to a caller-supplied sink; the
 * save variant is the same run with a sink that feeds a save writer. The stages share a single
 * mutable World and run in a fixed order, people after structure, the season after people, so each
 * works on what the earlier ones left there. The summary is read from that final state.
 */
#include "fmsave_gen/generator.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fmsave/writer.hpp"
#include "world.hpp"

namespace fmsave::gen {

GenerationSummary generate(const GenerateOptions& options, const TableSink& sink) {
  World w;
  w.opt = options;
  w.spec = profile_spec(options.profile);
  w.codes = load_code_tables(options.config_dir);
  build_structure(w);
  if (!options.as_of.empty()) w.cut_date = earlier_game_date(w, options.as_of);
  build_people(w);
  simulate_season(w);
  plant_squad_cases(w);
  plant_diagnosis_cases(w);
  // A zero cut date means no rewind; otherwise it comes last, once the season and the planted
  // cases exist.
  if (w.cut_date) rewind_career(w, w.cut_date);

  GenerationSummary s;
  s.managed_club_uid = w.clubs[w.managed_club].uid;
  s.managed_team_id = w.teams[w.managed_team].id;
  s.players = w.players.size();
  s.staff = w.staff.size();
  s.clubs = w.clubs.size();
  s.competitions = w.comps.size();
  s.match_records = w.records.size();
  s.info = std::make_shared<const fmk::Json>(info_json(w));
  s.competition_names = std::make_shared<const fmk::Json>(competition_names_json(w));
  s.staff_job_tags = std::make_shared<const fmk::Json>(staff_job_tags_json(w));
  size_t fixtures = 0;
  emit_tables(w, [&](const std::string& name, fmk::CompactTable&& table) {
    // The size is read before the move, because afterwards the rows belong to the sink.
    if (name == "fixtures") fixtures = table.size();
    sink(name, std::move(table));
  });
  s.fixtures = fixtures;
  s.plants = w.plants;
  return s;
}

GenerationSummary generate_save(const GenerateOptions& options, const std::filesystem::path& save_path) {
  fmsave::SaveWriter writer;
  GenerationSummary s = generate(options, [&](const std::string& name, fmk::CompactTable&& table) {
    if (name == "match_stats_cfg") writer.add_raw_section(std::string(kMatchStatsSection), encode_team_match_stats(table));
    else writer.add_table(name, table);
  });
  writer.set_info(*s.info);
  writer.write(save_path);
  // A bare file name has no parent path, so both JSON files then go to the current directory.
  const auto names_path = (save_path.has_parent_path() ? save_path.parent_path() : std::filesystem::path(".")) / "competition_names.json";
  fmk::write_json_file(names_path, *s.competition_names);
  fmk::write_json_file(names_path.parent_path() / "staff_job_tags.json", *s.staff_job_tags);
  return s;
}

}  // namespace fmsave::gen
