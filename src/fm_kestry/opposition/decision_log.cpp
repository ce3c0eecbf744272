/*
 * Loads the decision log for two kinds of caller. read_decision_log is the lenient loader behind
 * _decision_history, which turns any failure into a warning and an empty list.
 * read_decision_log_whole is for callers about to rewrite the file, so it checks the entries one
 * by one and throws before anything can be written over damaged content. Both answer a missing
 * file with a fresh log object.
 */
#include "fm_kestry/opposition/decision_log.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk::opposition {

Json read_decision_log(const fs::path& path) {
  if (!probe_exists(path)) return Json{{"schema_version", 1}, {"decisions", Json::array()}};
  Json log = load_json_file(path);
  if (!log.is_object() || !log.contains("decisions") || !log["decisions"].is_array())
    throw ValueError("Decision log must contain a decisions list");
  return log;
}

Json read_decision_log_whole(const fs::path& path) {
  Json log;
  UserStore store = read_user_store(path, log);
  if (!store.present) return Json{{"schema_version", 1}, {"decisions", Json::array()}};
  const std::string left = "; nothing was recorded and the file was left as it is";
  if (store.problem) throw ValueError("the decision log is damaged (" + *store.problem + ")" + left);
  const Json* decisions = jfind(log, "decisions");
  if (!log.is_object() || !decisions || !decisions->is_array())
    throw ValueError("Decision log must contain a decisions list");
  // One bad entry fails the whole load. The index goes into the message, so a third entry whose
  // note is the number 5 is reported as decisions[2].note.
  for (size_t i = 0; i < decisions->size(); ++i) {
    const Json& d = (*decisions)[i];
    // An empty key means the entry itself is wrong. A named key must exist in d, because the const
    // lookup d[key] does not create it; the callers below make sure of that through jfind.
    auto damaged = [&](const std::string& key, const char* expected) {
      const Json& v = key.empty() ? d : d[key];
      throw ValueError("the decision log is damaged (" + path.string() + ", decisions[" + std::to_string(i) + "]" +
                       (key.empty() ? "" : "." + key) + " must be " + expected + ", not " + dump_json(v, kCellStyle) +
                       ")" + left);
    };
    if (!d.is_object()) damaged("", "a record");
    // Absent keys pass; a key is refused when it is there with the wrong kind of value.
    for (const char* key : {"created_at", "cause_id", "decision", "game_date"})
      if (const Json* v = jfind(d, key); v && !v->is_string()) damaged(key, "a text");
    for (const char* key : {"save_sha256", "note"})
      if (const Json* v = jfind(d, key); v && !v->is_string() && !v->is_null()) damaged(key, "a text or null");
  }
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
    // With a fingerprint, an entry needs an equal string. Without one, entries whose save_sha256
    // is absent or null match, so a fingerprint of another kind, such as a number, matches neither
    // way.
    if (save_sha256 ? (!unsigned_entry && sha->is_string() && sha->get<std::string>() == *save_sha256) : unsigned_entry)
      out.push_back(entry);
  }
  return out;
}

}  // namespace fmk::opposition
