#include "fm_kestry/opposition/decision_log.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk::opposition {

Json read_decision_log(const fs::path& path) {
  if (!probe_exists(path)) return Json{{"schema_version", 1}, {"decisions", Json::array()}};
  Json log = load_json_file(path);
  if (!log.is_object() || !log.contains("decisions") || !log["decisions"].is_array())
    throw ValueError("Decision log must contain a decisions list");
  return log;
}

Json _decision_history(const std::optional<std::string>& save_sha256, const fs::path& path, std::ostream& warnings) {
  Json log;
  try {
    log = read_decision_log(path);
  } catch (const std::exception& e) {
    warnings << "Warning: decision log " << path.string() << " could not be read (" << e.what()
             << "); previous decisions are left out and the file is not changed." << std::endl;
    return Json::array();
  }
  Json out = Json::array();
  for (const auto& entry : log["decisions"]) {
    if (!entry.is_object()) continue;
    const Json* sha = entry.contains("save_sha256") ? &entry["save_sha256"] : nullptr;
    const bool unsigned_entry = !sha || sha->is_null();
    if (save_sha256 ? (!unsigned_entry && sha->is_string() && sha->get<std::string>() == *save_sha256) : unsigned_entry)
      out.push_back(entry);
  }
  return out;
}

}  // namespace fmk::opposition
