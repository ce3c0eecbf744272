/*
 * Decides whether a set of output paths may be written, throwing at the first one that may not. A
 * first pass judges the shape of each output path and the folders above it. The files the run
 * reads are then collected as device and inode pairs, and a second pass compares outputs and
 * products with them and with the protected folders. Nothing is created or changed here, so a
 * refusal leaves the disk as it was.
 */
#include "fm_kestry/output_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk {

namespace {

namespace fs = std::filesystem;

// The user's own records, wherever their folder is: never an output of another command.
constexpr std::array<std::string_view, 10> kStateNames{
    "decisions.json",  "ui_decisions.json", "tactic_declarations.json", "ti_label_observations.json",
    "staff_job_tags.json", "ui_settings.json", "auto_refresh.json",     "experiments.json",
    "trials.json",     "snapshot.json"};

// Identifies a file independently of its path, so a hard link or symbolic link to an input still
// compares equal to it.
struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileKey&) const = default;
};

// Follows links, so the key is that of the file a link leads to. A path that cannot be examined
// has no key.
std::optional<FileKey> file_key(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino};
}

// Lists one level only, without descending into subfolders. A folder that is missing or cannot be
// listed adds nothing, and an error partway keeps what was found so far.
void regular_files_in(const fs::path& folder, std::vector<fs::path>& into) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) into.push_back(it->path());
  }
}

// The path as the file system resolves it: links followed as far as they exist.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : r;
}

// Compares whole path components, not characters: /a/work2 is outside /a/work although the text
// begins alike. The folder itself counts as inside. Both paths should be resolved first, since
// links and ".." are not interpreted here.
bool inside(const fs::path& p, const fs::path& folder) {
  auto f = folder.begin(), x = p.begin();
  for (; f != folder.end(); ++f, ++x) {
    if (f->empty()) continue;  // a trailing separator
    if (x == p.end() || *x != *f) return false;
  }
  return true;
}

}  // namespace

void check_outputs(const std::vector<fs::path>& outputs, const OutputReads& reads,
                   const std::vector<fs::path>& products) {
  if (outputs.empty()) return;
  std::string shown = outputs.front().string();
  auto refuse = [&](const std::string& why) {
    // A NUL is shown as a visible backslash and zero, so the message text is not cut short where
    // it is handled as a C string.
    for (size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) shown.replace(at, 1, "\\0");
    throw ValueError("Refusing output " + shown + ": " + why);
  };

  for (const fs::path& output : outputs) {
    shown = output.string();
    if (output.native().find('\0') != std::string::npos) refuse("the path holds a NUL character");
    const std::string name = output.filename().string();
    if (name.empty() || name == "." || name == "..") refuse("it names a folder");
    std::error_code ec;
    if (fs::is_directory(output, ec)) refuse("it is a folder");
    // The nearest folder that exists must be a folder; the missing ones below it are created.
    fs::path ancestor = fs::absolute(output, ec).parent_path();
    if (ec) ancestor = output.parent_path();
    // Climbs to the nearest existing entry: for /a/b/c/out.json with only /a present it tries
    // /a/b/c, /a/b and then /a. The entry is looked up without following links, so a broken link
    // stops the climb and is refused instead of passing as a missing folder.
    while (!ancestor.empty()) {
      if (fs::exists(fs::symlink_status(ancestor, ec))) {
        if (!fs::is_directory(fs::status(ancestor, ec))) refuse(ancestor.string() + " is not a folder");
        break;
      }
      // The parent of a root is the root itself, so without this stop the loop would not end.
      if (!ancestor.has_relative_path()) break;
      ancestor = ancestor.parent_path();
    }
  }

  std::vector<std::pair<fs::path, FileKey>> read_keys;
  // The file name is a placeholder; only the folder that holds user settings is wanted.
  const fs::path settings = paths::user_config("x").parent_path();
  {
    std::vector<fs::path> read = reads.files;
    // The save goes first so that the second pass can recognise it at the front and name it as the
    // save.
    if (reads.save) read.insert(read.begin(), *reads.save);
    regular_files_in(paths::project_root() / "config", read);
    regular_files_in(settings, read);
    regular_files_in(paths::project_root() / "third_party" / "fmsave_fm27" / "fmsave", read);
    // Inputs that cannot be examined are dropped, so the front entry may be another file; that is
    // why the later check also compares its path with the save's.
    for (const fs::path& r : read)
      if (auto key = file_key(r)) read_keys.emplace_back(r, *key);
  }
  const fs::path work = resolved(paths::work()), run = resolved(paths::run_dir()), own = resolved(settings);
  // In the source layout the run directory lies inside the state folder; it is no state itself.
  const bool run_in_work = inside(run, work) && run != work;

  std::vector<std::pair<fs::path, bool>> targets;  // a file, and whether it is a product
  for (const fs::path& o : outputs) targets.emplace_back(o, false);
  for (const fs::path& p : products) targets.emplace_back(p, true);
  for (const auto& [target, product] : targets) {
    if (!product) shown = target.string();
    const std::string it = product ? target.string() : "it";
    const std::string is = product ? " would be " : " is ";
    struct stat st {};
    std::optional<FileKey> key;
    // lstat sees the link itself, so a dangling link enters this branch and is refused when stat
    // fails. A target that does not exist at all has no key and skips the identity comparisons.
    if (::lstat(target.c_str(), &st) == 0) {
      if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) refuse(it + " exists and is not a regular file");
      key = FileKey{st.st_dev, st.st_ino};
      if (reads.save && !read_keys.empty() && read_keys.front().first == *reads.save && read_keys.front().second == *key)
        refuse(it + is + "the save being imported");
    }
    const fs::path where = resolved(target);
    // For the program's own folders only the clash with files being read matters; the name and
    // folder rules below are skipped.
    if (!reads.users_choice) {
      if (key)
        for (const auto& [r, rkey] : read_keys)
          if (rkey == *key) refuse(it + is + "a file " + reads.reader + " reads (" + r.string() + ")");
      continue;
    }
    if (casefold(target.extension().string()) == ".fm") refuse(it + (product ? " would name" : " names") + " a save");
    // The name is taken after links are followed, so a link with a harmless name that leads to one
    // of the records is still refused.
    const std::string name = where.filename().string();
    if (std::find(kStateNames.begin(), kStateNames.end(), name) != kStateNames.end())
      refuse(it + is + "one of your own records (" + name + ")");
    // The run directory is exempt only where it lies strictly below the state folder; were both
    // the same folder, the exemption would open all of it.
    if (inside(where, work) && !(run_in_work && inside(where, run)))
      refuse(it + is + "in the program's state folder (" + work.string() + ")");
    if (inside(where, own)) refuse(it + is + "in the settings folder (" + settings.string() + ")");
    if (key)
      for (const auto& [r, rkey] : read_keys)
        if (rkey == *key) refuse(it + is + "a file " + reads.reader + " reads (" + r.string() + ")");
  }
}

}  // namespace fmk
