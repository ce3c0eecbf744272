#pragma once
// An analysis replaces the files of the run directory, and the records it keeps elsewhere, as one
// generation. Before it writes, the files as they are get second names (hard links) in a kept copy
// inside the run directory; readers are sent there while it writes. Publishing drops the kept copy; an
// analysis that ends any other way, or is killed, gets the kept files put back, so the previous
// analysis stays whole. Every file we write is replaced by a rename, never rewritten in place, so a
// second name keeps the earlier bytes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/read_record.hpp"

namespace fmk {

namespace fs = std::filesystem;

// The kept copy's folder in the run directory, and the file that says it is complete (and where each of
// its places belongs).
inline constexpr std::string_view KEPT_GENERATION = ".tamsel-previous";
inline constexpr std::string_view KEPT_RECORD = "kept.json";
// Readers hold the lock of the folder they read shared: the first while they read the run directory, the
// second while they read the kept copy. An analysis that sends readers from one folder to the other takes
// the lock of the folder it left for a moment, to wait for the readers still in it.
inline constexpr std::string_view VIEW_LOCK_NAME = ".tamsel-view.lock";
inline constexpr std::string_view KEPT_VIEW_LOCK_NAME = ".tamsel-view-kept.lock";
// The place that is the run directory itself, and the one of the save's league settings file (kept
// beside it: the analysis rewrites that file where the user's settings are).
inline constexpr std::string_view RUN_PLACE = "run";
inline constexpr std::string_view SETTINGS_PLACE = "settings";

// A folder whose files belong to the generation. Names starting with a dot (locks, temporaries) are
// never part of it.
struct GenerationPlace {
  std::string name;                 // its folder in the kept copy
  fs::path live;                    // where its files are
  std::vector<fs::path> leave_out;  // folders below it that are not part of it
  std::vector<std::string> only;    // when given: only these files directly in it
  // Records the user writes beside the products (never put back; readers of the kept copy read them
  // where they are).
  std::vector<std::string> users;
};

// One analysis's hold on the generation. Taken with the run directory's lock held.
class NextGeneration {
 public:
  // Puts back what an earlier analysis left unpublished, keeps the files of `places` (the run
  // directory itself is the place named RUN_PLACE), then waits for readers of them.
  NextGeneration(const fs::path& run_dir, std::vector<GenerationPlace> places);
  // Not published: the kept files are put back.
  ~NextGeneration();
  NextGeneration(const NextGeneration&) = delete;
  NextGeneration& operator=(const NextGeneration&) = delete;

  // The files as they are now become the generation readers see; `readers_sent` is called as soon as
  // new readers are sent to them, before the kept copy goes.
  void publish(const std::function<void()>& readers_sent = {});

 private:
  fs::path run_dir_;
  bool open_ = false;
};

// Puts back the kept files of an analysis that never published (killed, or ended by an error); nothing
// when there are none. The caller holds the run directory's lock.
void restore_unpublished(const fs::path& run_dir);
// The same, when no analysis holds the run directory's lock (one that does restores for itself).
void restore_unpublished_if_idle(const fs::path& run_dir, std::string_view run_lock_name);

// A cache key naming a file of the kept copy, made to name it as the run directory does: a cache of
// what files hold keeps one entry per file, and a kept file is the run directory's as it was (the
// identity kept beside the key tells the versions apart). Other keys come back as they are.
std::string live_key(std::string key);

// The kept copy holding `view_folder` when it is a kept copy's run place (as GenerationView::folder()
// gives it), else nothing: its other places are beside it there.
std::optional<fs::path> kept_copy_of(const fs::path& view_folder);

// Whether `now` is the file read as `drawn` with only its names changed by an analysis that ran within
// [from, until]: keeping, replacing and publishing add and remove second names, which sets the change
// time and nothing else. The same inode, size and modification time, the change time within the span.
// (A rewrite in place that also kept the modification time, within that span, would pass unseen.)
bool names_changed_only(const PathStamp& drawn, const PathStamp& now, int64_t from, int64_t until);

// A reader's hold on one generation: while it lives, what it reads in folder() is one analysis's files.
class GenerationView {
 public:
  explicit GenerationView(const fs::path& run_dir);
  ~GenerationView();
  GenerationView(const GenerationView&) = delete;
  GenerationView& operator=(const GenerationView&) = delete;
  // The run directory, or its kept copy while an analysis writes (or left it unpublished).
  const fs::path& folder() const { return folder_; }

 private:
  int fd_ = -1;
  fs::path folder_;
};

}  // namespace fmk
