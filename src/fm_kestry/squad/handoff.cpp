/*
 * Builds and writes the two kinds of handoff record, both wrapped in one envelope of schema
 * version, sender, recipient, save hash, UTC time and items. Search requests are filled with
 * defaults item by item and replace the target file outright. Questions go through a locked read,
 * change and write, so that items from an earlier write can be carried over. The need functions
 * turn an item into a kind, and the kind into a search mode and a display name.
 */
#include "fm_kestry/squad/handoff.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/readable.hpp"

namespace fmk::squad {

namespace {
// Sorted keys, ", " and ": ", every non-ASCII character escaped.
constexpr JsonStyle kIdStyle{-1, ", ", ": ", true, true, false};
}  // namespace

Json wrapper(const Json& items, const std::string& to, const std::optional<std::string>& save_sha256) {
  Json out = Json::object();
  out["schema_version"] = 1;
  out["from"] = "orrel";
  out["to"] = to;
  out["save_sha256"] = save_sha256 ? Json(*save_sha256) : Json(nullptr);
  out["created_at"] = utc_now_iso();
  out["items"] = items.is_array() ? items : Json::array();
  return out;
}

// Hashes four fields of the item plus its place and keeps 12 hex digits. The place separates
// otherwise equal items, so reordering the list changes the ids. Key order and spacing are part of
// the hash: a change to kIdStyle changes every id.
std::string _id(const Json& item, size_t place) {
  Json basis = Json::object();
  for (const char* k : {"slot", "position", "source", "role_requirement"}) {
    auto it = item.is_object() ? item.find(k) : item.end();
    // A missing field enters the hash as null, so all four keys are always present.
    basis[k] = item.is_object() && it != item.end() ? *it : Json(nullptr);
  }
  return "orrel-" + sha256_hex(dump_json(basis, kIdStyle) + std::to_string(place)).substr(0, 12);
}

// An explicit kind wins only if it is one of the three known words; otherwise the source decides,
// with upgrade as the fallback.
std::string need_kind(const Json& item) {
  if (const Json& kind = jget(item, "kind"); kind == "backup" || kind == "upgrade" || kind == "succession")
    return kind.get<std::string>();
  const Json& source = jget(item, "source");
  if (source == "orrel.coverage") return "backup";
  if (source == "succession_gap") return "succession";
  return "upgrade";
}

std::string need_mode(std::string_view kind) {
  if (kind == "backup") return "custom";
  if (kind == "succession") return "replace";
  return "upgrade";
}

// The slot names the place, and the position stands in when the slot is null or blank. With
// neither, a succession need reads "Squad successor".
std::string need_name(const Json& item) {
  Json where = jget(item, "slot");
  if (where.is_null() || where == "") where = jget(item, "position");
  const std::string kind = need_kind(item);
  const std::string word = kind == "succession" ? "successor" : kind;
  if (where.is_null() || where == "") return "Squad " + word;
  return readable::position_name(value_text(where)) + " " + word;
}

Json write_search_requests(const std::filesystem::path& path, const Json& items,
                           const std::optional<std::string>& save_sha256) {
  Json done = Json::array();
  size_t place = 0;
  for (const Json& item : items.is_array() ? items : Json::array()) {
    ++place;
    // An item that is not an object still yields a request, made of defaults alone, and still
    // takes up a place.
    Json c = item.is_object() ? item : Json::object();
    // Present keys keep their value, null included.
    auto has = [&](const char* k) { return c.contains(k); };
    auto get = [&](const char* k) { return has(k) ? c[k] : Json(nullptr); };
    if (!has("id")) c["id"] = _id(item.is_object() ? item : Json::object(), place);
    if (!has("source")) c["source"] = "orrel.depth";
    if (!has("role_requirement")) {
      Json r = Json::object();
      const Json role = get("role_ip");
      // A blank or null role falls through to the position: an empty role_ip with position "DC"
      // gives "DC".
      r["value"] = truthy(role) ? role : (truthy(get("position")) ? get("position") : Json(nullptr));
      r["status"] = "proxy";
      c["role_requirement"] = std::move(r);
    }
    for (const char* k : {"role_ip", "role_oop", "target_score_min"})
      if (!has(k)) c[k] = nullptr;
    if (!has("limiting_attributes")) c["limiting_attributes"] = Json::array();
    for (const char* k : {"age_max", "timeline", "needed_by"})
      if (!has(k)) c[k] = nullptr;
    if (!has("registration")) c["registration"] = "unknown";
    if (!has("quality_target")) {
      Json q = Json::object();
      q["value"] = get("target_score_min");
      q["scale"] = "slot_score_100";
      c["quality_target"] = std::move(q);
    }
    if (!has("budget")) c["budget"] = "manager-defined";
    if (!has("evidence")) c["evidence"] = has("reason") && !c["reason"].is_null() ? c["reason"] : Json::array();
    if (!has("kind")) c["kind"] = need_kind(c);
    // The settings every answer to the request searches with: the command line's and the pages' alike.
    if (!has("search") || !c["search"].is_object()) {
      Json search = Json::object();
      // The mode comes from need_kind, not from the stored kind. An unknown kind is kept as given,
      // yet with source "succession_gap" it still searches with "replace".
      search["mode"] = need_mode(need_kind(c));
      search["league_pool"] = NEED_LEAGUE_POOL;
      search["club_reputation"] = NEED_CLUB_REPUTATION;
      c["search"] = std::move(search);
    }
    if (!has("confidence")) {
      Json conf = Json::object();
      conf["level"] = "low";
      conf["reason"] = "Template proxy evidence; inspect item evidence.";
      c["confidence"] = std::move(conf);
    }
    done.push_back(std::move(c));
  }
  Json out = wrapper(done, "kestry", save_sha256);
  out["source"] = "ORREL";
  out["snapshot"] = nullptr;
  // The same finished list stands under both "items" and "requests".
  out["requests"] = done;
  out["status"] = "proxy";
  write_json_file(path, out);
  return out;
}

// The callback gets null when nothing exists at the path, otherwise a record whose "items" is a
// list. If the load, the check or the callback throws, nothing is written.
Json update_handoff(const std::filesystem::path& path, const std::function<Json(const Json& existing)>& change) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + string at -O3.
  std::string lock_name = ".";
  lock_name += path.filename().string();
  lock_name += ".lock";
  std::filesystem::path lock_file = path;
  lock_file.replace_filename(lock_name);
  // Taken before the read and held until return, so callers of this function cannot overwrite each
  // other's changes. For "a.json" the lock is ".a.json.lock" in the same folder.
  FolderLock lock(lock_file);
  Json existing;
  // symlink_status does not follow links, so a dangling link counts as present and is loaded, not
  // taken for a first write.
  if (file_identity(path) || std::filesystem::exists(std::filesystem::symlink_status(path))) {
    existing = load_json_file(path);
    if (!existing.is_object() || !jget(existing, "items").is_array())
      throw ValueError("Invalid handoff file " + path.string() + ": it must be a record with an \"items\" list");
  }
  Json out = change(existing);
  write_json_file(path, out);
  return out;
}

Json write_vantor_questions(const std::filesystem::path& path, const Json& items,
                            const std::optional<std::string>& save_sha256) {
  // Earlier items with a type stay, in front; those without one are replaced. With two typed and
  // three untyped items on file, four new ones make six. A different save hash drops all the
  // earlier items.
  return update_handoff(path, [&](const Json& existing) {
    Json kept = Json::array();
    // Another stage's items stand only beside questions about the same save.
    if (!existing.is_null() && jget(existing, "save_sha256") == (save_sha256 ? Json(*save_sha256) : Json(nullptr)))
      for (const Json& i : existing["items"])
        if (jfind(i, "type")) kept.push_back(i);
    for (const Json& i : items.is_array() ? items : Json::array()) kept.push_back(i);
    return wrapper(kept, "vantor", save_sha256);
  });
}

}  // namespace fmk::squad
