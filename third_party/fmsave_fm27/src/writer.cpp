// Placeholder: the container encoder follows.
#include "fmsave/writer.hpp"

#include "fm_kestry/common/errors.hpp"

namespace fmsave {

struct SaveWriter::Impl {};

SaveWriter::SaveWriter() : impl_(new Impl) {}
SaveWriter::~SaveWriter() { delete impl_; }
void SaveWriter::set_info(const fmk::Json&) {}
void SaveWriter::add_table(const std::string&, const fmk::CompactTable&, int) {}
void SaveWriter::add_raw_section(const std::string&, std::string, int) {}
void SaveWriter::write(const std::filesystem::path&) const { throw fmk::RuntimeError("save writer not ready"); }
std::string SaveWriter::to_bytes() const { throw fmk::RuntimeError("save writer not ready"); }
std::string encode_team_match_stats(const fmk::CompactTable&) { throw fmk::RuntimeError("save writer not ready"); }
const std::vector<std::string>& team_match_columns() {
  static const std::vector<std::string> cols{"record_key", "competition_name", "home_team_id", "away_team_id",
                                             "home_goals", "away_goals", "side", "team_id", "opponent_team_id",
                                             "players_recorded", "totals", "missing_counts", "players"};
  return cols;
}

}  // namespace fmsave
