// The user's staff job tags: staff id -> free-text duty title, in staff_job_tags.json.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::staff {

namespace {

// One lock for every write of the tags file in this process, and for the form's read-change-write,
// so that two request threads never lose each other's edits.
std::mutex& tags_lock() {
  // Not recursive: a thread that already holds it must not lock it again, which is why the writing
  // itself sits in save_unlocked.
  static std::mutex m;
  return m;
}

std::string tag_text(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// The caller must hold tags_lock. The file is rewritten whole from `tags`: an id on disk that is
// absent from `tags` is gone afterwards, and of two entries with the same id the later one wins.
void save_unlocked(const fs::path& resolved, const TagMap& tags) {
  // The existing file is loaded only to find out whether it is usable; its tags are not merged in.
  if (std::error_code ec; fs::exists(resolved, ec)) {
    LoadedTags existing = load_tags_checked(resolved);
    if (existing.problem) throw ValueError(*existing.problem + " It is left as it is; no tags were saved.");
  }
  Json jobs = Json::object();
  for (const auto& [id, tag] : tags) jobs[id] = tag;
  write_json_file(resolved, Json{{"staff_jobs", std::move(jobs)}});
}

fs::path checked_target(const std::optional<fs::path>& path) {
  const fs::path resolved = resolve_tag_path(path);
  const fs::path allowed = fs::weakly_canonical(DEFAULT_TAG_PATH().parent_path());
  // A path ending in a slash, such as config/, has config as its parent and would pass the folder
  // comparison, so the file name is tested first. A file in a subfolder fails, as its parent is
  // the subfolder.
  if (!resolved.has_filename() || fs::weakly_canonical(resolved.parent_path()) != allowed)
    throw ValueError("Staff job tags may only be written directly under config/.");
  return resolved;
}

}  // namespace

fs::path resolve_tag_path(const std::optional<fs::path>& path) {
  const fs::path p = path.value_or(DEFAULT_TAG_PATH());
  // A relative path counts from the install root, not the working directory. An absolute one is
  // only normalised, so resolving a resolved path again is harmless.
  return (p.is_absolute() ? p : PROJECT_ROOT() / p).lexically_normal();
}

LoadedTags load_tags_checked(const fs::path& path) {
  const fs::path resolved = resolve_tag_path(path);
  LoadedTags out;
  std::error_code ec;
  // A file that does not exist gives no tags and no problem, which lets the first save create it.
  if (!probe_exists(resolved)) return out;
  Json doc;
  try {
    doc = load_json_file(resolved);
  } catch (const Error& e) {
    out.problem = "Staff job tags file " + resolved.string() + " cannot be read: " + e.what() + ".";
    return out;
  }
  const Json* jobs = jfind(doc, "staff_jobs");
  if (!jobs || !jobs->is_object()) {
    out.problem = "Staff job tags file " + resolved.string() + " has no staff_jobs record.";
    return out;
  }
  for (const auto& [id, tag] : jobs->items()) {
    // Null and blank tags are skipped here, so the next form save drops them from the file too.
    if (tag.is_null()) continue;
    std::string text = tag_text(tag);
    if (strip(text).empty()) continue;
    out.tags.emplace_back(id, std::move(text));
  }
  return out;
}

TagMap load_tags(const fs::path& path) { return load_tags_checked(path).tags; }

void save_tags(const fs::path& path, const TagMap& tags) {
  const fs::path target = checked_target(path);
  std::lock_guard<std::mutex> hold(tags_lock());
  save_unlocked(target, tags);
}

TagMap apply_tag_form(const std::vector<std::pair<std::string, std::string>>& submitted) {
  const fs::path target = checked_target(std::nullopt);
  // Held from the load to the save; released in between, another request's edit could be
  // overwritten by this older map.
  std::lock_guard<std::mutex> hold(tags_lock());
  LoadedTags loaded = load_tags_checked(target);
  if (loaded.problem) throw ValueError(*loaded.problem + " It is left as it is; no tags were saved.");
  TagMap tags = std::move(loaded.tags);
  for (const auto& [id, text] : submitted) {
    const std::string trimmed = strip(text);
    // A known id keeps its place and a new one goes to the end. An id submitted twice ends with
    // its last text.
    auto it = std::find_if(tags.begin(), tags.end(), [&](const auto& e) { return e.first == id; });
    if (trimmed.empty()) {
      if (it != tags.end()) tags.erase(it);
    } else if (it != tags.end()) {
      it->second = trimmed;
    } else {
      tags.emplace_back(id, trimmed);
    }
  }
  save_unlocked(target, tags);
  return tags;
}

std::vector<std::string> split_duties(std::string_view tag) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end so that the last duty is closed like the others: "Scout; Coach:
  // Attacking" gives "scout" and "coach: attacking".
  for (size_t i = 0; i <= tag.size(); ++i) {
    if (i < tag.size() && tag[i] != ';' && tag[i] != ',' && tag[i] != '|') continue;
    std::string duty = casefold(strip(tag.substr(start, i - start)));
    if (!duty.empty()) out.push_back(std::move(duty));
    start = i + 1;
  }
  return out;
}

// The duties must already be folded, as split_duties returns them. Each is compared whole: for the
// label "Attacking", "coach - attacking" matches but "attacking coach" does not.
bool duties_match_area(const std::vector<std::string>& duties, std::string_view area_id, std::string_view label) {
  const std::string id = casefold(area_id), lab = casefold(label);
  const std::string colon = "coach: " + lab, dash = "coach - " + lab;
  return std::any_of(duties.begin(), duties.end(),
                     [&](const std::string& d) { return d == id || d == lab || d == colon || d == dash; });
}

bool tag_matches_area(std::string_view tag, const TrainingArea& area) {
  return duties_match_area(split_duties(tag), area.id, area.label);
}

}  // namespace fmk::staff
