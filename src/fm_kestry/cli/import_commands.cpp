#include "fm_kestry/cli/import_commands.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/platform/system.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::cli {

namespace {

constexpr size_t kBlock = 1 << 20;

// The run-directory files of one import beside the output and its sidecar, in the cache's order.
constexpr std::array<const char*, 13> kRunFiles = {
    "diagnosis_players.csv", "staff.json",          "squad_players.json",
    "save_context.json",     "tactics.json",        "match_positions.csv",
    "fixtures.csv",          "team_match_stats.csv", "league_positions.csv",
    "team_season_stats.csv", "team_matches.csv",    "league_membership_diagnostics.json",
    "players_pool.csv"};

// ASCII-only, two-space indent, trailing newline.
constexpr JsonStyle kCacheStyle{2, nullptr, ": ", true, false, true};
// UTF-8 kept, two-space indent, no trailing newline.
constexpr JsonStyle kMappingStyle{2, nullptr, ": ", false, false, false};

[[noreturn]] void raise_os(int err, const fs::path& path) {
  std::string msg = std::string(std::strerror(err)) + ": " + py_repr(path.string());
  if (err == ENOENT) throw FileNotFoundError(msg);
  throw OSError(msg);
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw RuntimeError("SHA-256 unavailable");
  }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  void update(std::string_view s) { update(s.data(), s.size()); }
  // Streams a whole file in 1 MiB blocks.
  void update_file(const fs::path& path) {
    const RegularFile file(path);
    std::vector<char> buf(kBlock);
    for (;;) {
      const ssize_t n = ::read(file.fd(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_os(errno, path);
      }
      if (n == 0) break;
      update(buf.data(), static_cast<size_t>(n));
    }
  }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &n);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

void hash_entry(Sha256& h, const std::string& label, const fs::path& file) {
  h.update(label);
  h.update("\0", 1);
  h.update_file(file);
  h.update("\0", 1);
}

std::string label_under(const fs::path& file, const fs::path& root) {
  fs::path rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return file.generic_string();
  return rel.generic_string();
}

// The running image: the code that will do the import. Hashed once per process, since a process's own
// code cannot change under it. Read through /proc/self/exe so a binary replaced on disk while the
// process runs is not mistaken for the code that runs.
struct ImageDigest {
  std::string label;
  std::string hex;
};
const ImageDigest& image_digest() {
  static const ImageDigest digest = [] {
    const fs::path exe = platform::executable_path();
    const std::string label = exe.empty() ? "bin/unknown" : label_under(exe, paths::project_root());
    for (const fs::path& source : {fs::path("/proc/self/exe"), exe}) {
      if (source.empty()) continue;
      try {
        Sha256 h;
        hash_entry(h, label, source);
        return ImageDigest{label, h.hex()};
      } catch (const Error&) {
      }
    }
    // Without a readable image no fingerprint can vouch for the code: make every cache record miss.
    std::random_device rd;
    return ImageDigest{label, "unreadable-" + std::to_string(rd()) + std::to_string(rd())};
  }();
  return digest;
}

// Every regular file below `folder`, in sorted order of their paths relative to `root`.
std::vector<std::pair<std::string, fs::path>> files_below(const fs::path& folder, const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) raise_os(ec.value(), folder);
  for (; it != end; it.increment(ec)) {
    if (ec) raise_os(ec.value(), folder);
    std::error_code fec;
    if (it->is_regular_file(fec)) files.emplace_back(label_under(it->path(), root), it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string resolved_text(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

// A minutes floor above this is no season's total: a configuration that asks for it is refused.
constexpr int64_t kMaxMinMinutes = 100000;

// verdict_rules.min_minutes of the --config file, 500 when the key is absent or null. A file that
// is no object, or a value that is no whole number in range, is an error naming the file and key.
// Python's dict equality: same keys and equal values, whatever the key order.
bool same_value(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Each configuration file as the last import saw it: same hash, or still absent.
bool configs_unchanged(const Json& record) {
  if (!record.is_object()) return false;
  for (auto it = record.begin(); it != record.end(); ++it) {
    const fs::path path(it.key());
    if (it->is_null()) {
      std::error_code ec;
      if (fs::exists(path, ec) || ec) return false;
      continue;
    }
    if (!it->is_string()) return false;
    try {
      if (sha256_file(path) != it->get<std::string>()) return false;
    } catch (const Error&) {
      return false;
    }
  }
  return true;
}

// Each product still the file that was recorded: same size and modification time.
bool products_unchanged(const Json& products) {
  if (!products.is_array()) return false;
  for (const Json& p : products) {
    const auto path = jstr(p, "path");
    const auto size = jint(p, "size");
    const auto mtime = jint(p, "mtime_ns");
    if (!path || !size || !mtime) return false;
    const auto id = file_identity(*path);
    if (!id || static_cast<int64_t>(id->size) != *size || id->mtime_ns != *mtime) return false;
  }
  return true;
}

fs::path cache_path_for(const fs::path& output) { return fs::path(output.string() + ".cache.json"); }

// After a failed import: the earlier record stays while every product it names is still as recorded
// (the run directory as it was, its cache included); one that no longer tells the truth goes.
void keep_record_if_true(const fs::path& cache_path) {
  try {
    if (products_unchanged(jget(load_json_file(cache_path), "products"))) return;
  } catch (const Error&) {
  }
  std::error_code ec;
  fs::remove(cache_path, ec);
}

void write_cache_record(const fs::path& cache_path, const fs::path& output, const std::string& save_sha256,
                        const std::string& adapter_sha256, const Json& arguments, const ImportSaveResult& result) {
  Json outputs = Json::array();
  std::vector<fs::path> product_paths;
  std::unordered_set<std::string> seen;
  auto add_product = [&](const fs::path& p) {
    const std::string key = resolved_text(p);
    if (seen.insert(key).second) product_paths.emplace_back(key);
  };
  for (const fs::path& p : _import_cache_files(output)) {
    if (is_file(p)) outputs.push_back(p.filename().string());
    add_product(p);
  }
  for (const fs::path& p : result.written) add_product(p);

  Json configs = Json::object();
  for (const auto& c : result.config_files) {
    const std::string key = resolved_text(c.path);
    if (configs.contains(key)) continue;
    if (!c.found) {
      configs[key] = nullptr;
      continue;
    }
    configs[key] = sha256_file(c.path);
  }

  Json products = Json::array();
  for (const fs::path& p : product_paths) {
    const auto id = file_identity(p);
    if (!id) continue;  // not produced by this run
    Json entry = Json::object();
    entry["name"] = p.filename().string();
    entry["path"] = p.string();
    entry["size"] = static_cast<int64_t>(id->size);
    entry["mtime_ns"] = id->mtime_ns;
    products.push_back(std::move(entry));
  }

  Json record = Json::object();
  record["save_sha256"] = save_sha256;
  record["adapter_fingerprint"] = adapter_sha256;
  record["arguments"] = arguments;
  record["outputs"] = std::move(outputs);
  record["config_sha256"] = std::move(configs);
  record["products"] = std::move(products);
  write_json_file(cache_path, record, kCacheStyle);
}

struct ImportSeam {
  std::mutex mu;
  ImportSaveFn fn;
};
ImportSeam& import_seam() {
  static ImportSeam s;
  return s;
}

bool import_replaced() {
  ImportSeam& s = import_seam();
  std::lock_guard lock(s.mu);
  return static_cast<bool>(s.fn);
}

ImportSaveResult run_import(const ImportSaveRequest& request, std::ostream& out) {
  ImportSaveFn fn;
  {
    ImportSeam& s = import_seam();
    std::lock_guard lock(s.mu);
    fn = s.fn;
  }
  if (fn) return fn(request, out);

  adapters::ImportOptions options;
  options.scope = request.scope;
  options.kind = request.kind;
  options.min_minutes = request.min_minutes;
  options.gender = request.gender;
  options.out = &out;
  options.run_dir_locked = true;  // import-save holds it
  options.unfloored_output = request.unfloored_output;
  options.unfloored_packing = squad::kRowsPacking;
  adapters::ImportResult done = adapters::import_save(request.save_path, request.output, options);
  ImportSaveResult result;
  result.rows = done.rows;
  for (const auto& c : done.record.config_files) result.config_files.push_back({c.path, c.found});
  result.written = std::move(done.record.written);
  return result;
}

core::TableFile read_player_table(const fs::path& input) {
  core::TableFile table = core::read_table(input);
  if (table.rows.empty()) throw ValueError("The source file contains no player rows.");
  return table;
}

// Keys of a map, or the items of a list of texts.
void collect_fields(const Json* v, std::set<std::string>& into) {
  if (!v) return;
  if (v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) into.insert(it.key());
  } else if (v->is_array()) {
    for (const Json& item : *v)
      if (item.is_string()) into.insert(item.get<std::string>());
  }
}

}  // namespace

// ---- cache ----

std::string _adapter_fingerprint() {
  const fs::path root = paths::project_root();
  Sha256 h;
  const ImageDigest& image = image_digest();
  // The image stands where the import sources would be: its own digest framed like a file entry.
  h.update(image.label);
  h.update("\0", 1);
  h.update(image.hex);
  h.update("\0", 1);
  for (const auto& [label, file] : files_below(adapters::fmsave_folder(), root)) hash_entry(h, label, file);
  return h.hex();
}

std::vector<fs::path> _import_cache_files(const fs::path& output) {
  const fs::path folder = output.parent_path();
  std::vector<fs::path> files{output, folder / (output.stem().string() + ".fields.json")};
  for (const char* name : kRunFiles) files.push_back(folder / name);
  return files;
}

Json _cache_args(const ParsedArgs& args, int64_t minimum) {
  Json record = Json::object();
  record["save_config"] = resolved_text(*args.path("save_config"));
  record["scope"] = args.text("scope").value_or("all");
  record["kind"] = args.text("kind").value_or("overall");
  if (auto given = args.integer("min_minutes")) record["min_minutes_argument"] = *given;
  else record["min_minutes_argument"] = nullptr;
  record["min_minutes_effective"] = minimum;
  record["gender"] = "men";
  record["output"] = resolved_text(*args.path("output"));
  record["config"] = resolved_text(*args.path("config"));
  return record;
}

bool _cache_hit(const fs::path& cache_path, const fs::path& output, std::string_view save_sha256,
                std::string_view adapter_sha256, const Json& arguments) {
  Json record;
  try {
    record = load_json_file(cache_path);
  } catch (const Error&) {
    return false;
  }
  if (!record.is_object()) return false;
  const auto save = jstr(record, "save_sha256");
  const auto adapter = jstr(record, "adapter_fingerprint");
  const Json* args = jfind(record, "arguments");
  const Json* outputs = jfind(record, "outputs");
  if (!save || *save != save_sha256 || !adapter || *adapter != adapter_sha256) return false;
  if (!args || !same_value(*args, arguments)) return false;
  if (!outputs || !outputs->is_array()) return false;

  const auto files = _import_cache_files(output);
  if (!is_file(files[0]) || !is_file(files[1])) return false;
  for (const Json& name : *outputs) {
    if (!name.is_string() || !is_file(output.parent_path() / name.get<std::string>())) return false;
  }
  const Json* configs = jfind(record, "config_sha256");
  const Json* products = jfind(record, "products");
  return configs && products && products_unchanged(*products) && configs_unchanged(*configs);
}

// ---- branches ----

int import_command(CommandContext& ctx) {
  const core::TableFile table = read_player_table(*ctx.args.path("input"));
  const fs::path output = *ctx.args.path("output");
  core::save_csv(output, table.rows);
  ctx.out << "Imported " << format_thousands(static_cast<int64_t>(table.rows.size())) << " rows and "
          << table.headers.size() << " columns → " << output.string() << "\n";
  return 0;
}

namespace {

// The import code of the whole install, not of one program: the app imports where the analysis runs
// and the command line archives, so the share names the programs that may do either, the running
// image (which may be neither) and the reader package.
std::string share_fingerprint() {
  const fs::path root = paths::project_root();
  static constexpr std::array<const char*, 3> kImporters{"fm-kestry", "tamsel", "run-real-pipeline"};
  Sha256 h;
  const fs::path exe = platform::executable_path();
  if (exe.empty() || std::find(kImporters.begin(), kImporters.end(), exe.filename().string()) == kImporters.end()) {
    h.update(image_digest().hex);
    h.update("\0", 1);
  }
  if (!exe.empty())
    for (const char* program : kImporters)
      if (is_file(exe.parent_path() / program)) hash_entry(h, program, exe.parent_path() / program);
  for (const auto& [label, file] : files_below(adapters::fmsave_folder(), root)) hash_entry(h, label, file);
  return h.hex();
}

// A shared import is made in a folder of its own beside the shared one and takes its place only when
// whole: an import that fails leaves the earlier save's shared import as it was.
class ShareBuild {
 public:
  ShareBuild() : live_(shared_import_folder()), next_(make_temp_folder(live_)) {}
  ~ShareBuild() {
    if (placed_) return;
    std::error_code ec;
    fs::remove_all(next_, ec);
  }
  ShareBuild(const ShareBuild&) = delete;
  ShareBuild& operator=(const ShareBuild&) = delete;
  const fs::path& folder() const { return next_; }
  void place() {
    std::error_code ec;
    fs::remove_all(live_, ec);
    if (ec) raise_os(ec.value(), live_);
    fs::rename(next_, live_, ec);
    if (ec) raise_os(ec.value(), live_);
    placed_ = true;
  }

 private:
  fs::path live_, next_;
  bool placed_ = false;
};

// What an analysis's import-save asks of an import, besides the save: the import made when the save
// was archived is taken only for the same.
constexpr std::array<const char*, 5> kSharedArguments{"scope", "kind", "min_minutes_effective", "gender", "config"};

// The products that squad-snapshots --refresh's import left for this save's analysis, moved into the
// output's folder as the import itself would put them, with the per-user hierarchy copy; none when
// there are none for this save, program, arguments and configuration, or they cannot be moved there.
std::optional<ImportSaveResult> take_archived_import(const std::string& save_sha256, const Json& arguments,
                                                     const fs::path& output) {
  if (import_replaced()) return std::nullopt;
  const fs::path share = shared_import_folder();
  const fs::path run = share / squad::kSharedRun;
  Json stamp;
  try {
    stamp = load_json_file(share / "share.json");
  } catch (const Error&) {
    return std::nullopt;
  }
  const Json* analysis = stamp.is_object() ? jfind(stamp, "analysis") : nullptr;
  if (!analysis || !analysis->is_object() || jstr(stamp, "save_sha256") != save_sha256) return std::nullopt;
  const Json& made_with = jget(*analysis, "arguments");
  for (const char* key : kSharedArguments)
    if (!made_with.is_object() || !same_value(jget(made_with, key), jget(arguments, key))) return std::nullopt;
  const Json& configs = jget(*analysis, "config_sha256");
  if (!configs_unchanged(configs) || jstr(stamp, "import_fingerprint") != share_fingerprint()) return std::nullopt;

  const std::vector<std::string> made = adapters::import_product_names(run / "imported.csv");
  const std::vector<std::string> wanted = adapters::import_product_names(output);
  if (!is_file(run / "imported.csv")) return std::nullopt;
  std::vector<FileMove> moves;
  std::vector<fs::path> stale;
  ImportSaveResult result;
  for (size_t i = 0; i < made.size(); ++i) {
    const fs::path to = output.parent_path() / wanted[i];
    if (is_file(run / made[i])) {
      moves.push_back({run / made[i], to});
      result.written.push_back(to);
    } else {
      stale.push_back(to);
    }
  }
  std::optional<AtomicFile> user_copy;
  if (is_file(run / "league_hierarchy.json")) {
    user_copy.emplace(adapters::_hierarchy_target());
    user_copy->write(read_file(run / "league_hierarchy.json"));
    user_copy->close();
    moves.push_back({user_copy->temp_path(), user_copy->target()});
    result.written.push_back(user_copy->target());
  }
  try {
    move_all_or_nothing(moves, stale);
  } catch (const Error&) {
    return std::nullopt;  // another file system: the save is imported here instead
  }
  for (auto it = configs.begin(); it != configs.end(); ++it) result.config_files.push_back({it.key(), !it->is_null()});
  return result;
}

}  // namespace

std::optional<fs::path> import_for_archive(const fs::path& save, const std::string& save_sha256,
                                           const adapters::SaveReport& report, const fs::path& config_path) {
  if (import_replaced()) return std::nullopt;  // a stand-in import makes nothing to share
  int64_t minimum = 0;
  try {
    minimum = configured_min_minutes(load_json_file(config_path), config_path);
  } catch (const Error&) {
    return std::nullopt;  // the analysis says what is wrong with its configuration
  }
  if (minimum < 0) return std::nullopt;
  std::optional<ShareBuild> build;
  try {
    build.emplace();
  } catch (const Error&) {
    return std::nullopt;
  }
  const fs::path share = build->folder();
  const fs::path run = share / squad::kSharedRun;
  adapters::ImportOptions io;
  io.min_minutes = minimum;
  io.reader = [&report](const fs::path&) { return report; };
  io.read_sha256 = save_sha256;
  io.match_stats_section_reader = [](const fs::path& p) { return adapters::read_raw_section(p); };
  io.unfloored_output = share / squad::kSharedRows;
  io.unfloored_packing = squad::kRowsPacking;
  std::ostringstream quiet;
  io.out = &quiet;
  const adapters::ImportResult done = adapters::import_save(save, run / "imported.csv", io);
  fs::copy_file(run / squad::kSharedSeasons, share / squad::kSharedSeasons, fs::copy_options::overwrite_existing);
  Json configs = Json::object();
  for (const auto& c : done.record.config_files) {
    const std::string key = resolved_text(c.path);
    if (!configs.contains(key)) configs[key] = c.found ? Json(sha256_file(c.path)) : Json();
  }
  const Json arguments{{"scope", io.scope},   {"kind", io.kind},
                       {"min_minutes_effective", minimum}, {"gender", "men"},
                       {"config", resolved_text(config_path)}};
  write_json_file(share / "share.json", Json{{"save_sha256", save_sha256},
                                             {"import_fingerprint", share_fingerprint()},
                                             {"analysis", Json{{"arguments", arguments}, {"config_sha256", configs}}}});
  build->place();
  return shared_import_folder();
}

int import_save_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path save_config = *args.path("save_config");
  const Json local = load_json_file(save_config);
  const Json* configured = jfind(local, "save_path");
  if (!configured || !configured->is_string() || configured->get<std::string>().empty())
    throw ValueError("No save_path configured in " + save_config.string());
  // A NUL would cut the path short and name another file.
  if (configured->get<std::string>().find('\0') != std::string::npos)
    throw ValueError("The save_path in " + save_config.string() + " holds a NUL character");
  const fs::path save_path(configured->get<std::string>());

  const std::optional<int64_t> given = args.integer("min_minutes");
  const fs::path config_path = *args.path("config");
  const int64_t minimum = given ? *given : configured_min_minutes(load_json_file(config_path), config_path);
  if (minimum < 0) throw ValueError("--min-minutes must be zero or greater");

  const fs::path output = *args.path("output");
  const fs::path cache_path = cache_path_for(output);
  adapters::check_import_outputs(save_path, output, {save_config, *args.path("config")}, {cache_path});

  // What is no save is refused on its signature, before the fingerprint reads it whole (a stand-in
  // import stands in for the reader too). The fingerprint refuses what is not a regular file.
  if (!import_replaced()) adapters::check_save_signature(save_path);
  const std::string save_sha256 = adapters::fingerprint(save_path).sha256;
  const std::string adapter_sha256 = _adapter_fingerprint();
  const Json arguments = _cache_args(args, minimum);

  // One import at a time per run directory, from the cache check to the cache record.
  const auto lock = adapters::lock_run_dir(output, ctx.out);
  if (!args.flag("force") && _cache_hit(cache_path, output, save_sha256, adapter_sha256, arguments)) {
    ctx.out << "cache hit: " << output.string() << "\n";
    return 0;
  }

  const fs::path share = shared_import_folder();
  std::error_code ec;
  if (!args.flag("force")) {
    if (std::optional<ImportSaveResult> taken = take_archived_import(save_sha256, arguments, output)) {
      write_cache_record(cache_path, output, save_sha256, adapter_sha256, arguments, *taken);
      fs::remove_all(share, ec);
      ctx.out << "imported when the save was archived: " << output.string() << "\n";
      return 0;
    }
  }
  // A save not yet archived leaves what archiving it takes from its import, in place of whatever an
  // earlier import left once this one has succeeded; a save already archived leaves nothing.
  const bool sharing = !squad::archived_save(save_sha256);
  std::optional<ShareBuild> build;
  if (sharing) build.emplace();
  ImportSaveRequest request;
  request.save_path = save_path;
  request.output = output;
  request.scope = args.text("scope").value_or("all");
  request.kind = args.text("kind").value_or("overall");
  request.min_minutes = minimum;
  request.gender = "men";
  if (build) request.unfloored_output = build->folder() / squad::kSharedRows;
  std::optional<ImportSaveResult> result;
  try {
    result = run_import(request, ctx.out);
  } catch (...) {
    keep_record_if_true(cache_path);
    throw;
  }
  write_cache_record(cache_path, output, save_sha256, adapter_sha256, arguments, *result);
  const fs::path seasons = output.parent_path() / squad::kSharedSeasons;
  if (build && is_file(build->folder() / squad::kSharedRows) && is_file(seasons)) {
    fs::copy_file(seasons, build->folder() / squad::kSharedSeasons, fs::copy_options::overwrite_existing);
    write_json_file(build->folder() / "share.json",
                    Json{{"save_sha256", save_sha256}, {"import_fingerprint", share_fingerprint()}});
    build->place();
  } else {
    // No stamp outlives its files: what an earlier import left goes with this one's success.
    fs::remove_all(share, ec);
    if (ec) raise_os(ec.value(), share);
  }
  return 0;
}

fs::path shared_import_folder() { return paths::work({"import_share"}); }

std::optional<fs::path> shared_import(const std::string& save_sha256) {
  const fs::path share = shared_import_folder();
  Json stamp;
  try {
    stamp = load_json_file(share / "share.json");
  } catch (const Error&) {
    return std::nullopt;
  }
  if (jstr(stamp, "save_sha256") != save_sha256 || jstr(stamp, "import_fingerprint") != share_fingerprint())
    return std::nullopt;
  if (!is_file(share / squad::kSharedRows) || !is_file(share / squad::kSharedSeasons)) return std::nullopt;
  return share;
}

int map_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  // The overrides are read once the export is known to hold rows, so that a file without rows says so first.
  Json mapping;
  const auto mapping_for = [&](const std::vector<std::string>& headers) -> const Json& {
    Json overrides_doc;
    const Json* overrides = nullptr;
    if (auto path = args.path("overrides")) {
      overrides_doc = load_json_file(*path);
      if (!overrides_doc.is_object()) throw ValueError("The overrides file must hold a JSON object: " + path->string());
      overrides = jfind(overrides_doc, "fields");
      if (overrides && !overrides->is_object())
        throw ValueError("The overrides file's fields must be a JSON object: " + path->string());
    }
    static const Json kNoOverrides = Json::object();
    mapping = core::propose_mapping(headers, overrides ? overrides : &kNoOverrides);
    return mapping;
  };
  // A role that names no profile is refused before anything is written.
  const std::optional<std::string> role = args.text("role");
  if (role) {
    const Json known = load_json_file(*args.path("config"));
    const Json& profiles = jget(known, "roles");
    if (!knowledge::validate_legacy_role_alias(*role) && !jfind(profiles, *role)) {
      std::vector<std::string> names;
      if (profiles.is_object())
        for (auto it = profiles.begin(); it != profiles.end(); ++it) names.push_back(it.key());
      throw ValueError("unknown role " + py_repr(*role) + "; the role profiles are: " + join(names, ", "));
    }
  }
  const core::MappedExport mapped = core::map_export(*args.path("input"), mapping_for);
  const fs::path output = *args.path("output");
  atomic_write(output, mapped.csv);

  const Json config = load_json_file(*args.path("config"));
  std::set<std::string> role_fields;
  if (role) {
    const Json* roles = jfind(config, "roles");
    const Json* profile = roles ? jfind(*roles, *role) : nullptr;
    if (profile) {
      collect_fields(jfind(*profile, "performance_metrics"), role_fields);
      collect_fields(jfind(*profile, "attributes"), role_fields);
    }
  }

  std::set<std::string> sources;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) sources.insert(it->get<std::string>());
  Json unmapped = Json::array();
  for (const auto& h : mapped.headers)
    if (!sources.count(h)) unmapped.push_back(h);
  Json missing_recommended = Json::array();
  for (const char* f : {"league", "name", "position"})  // sorted
    if (!mapping.contains(f)) missing_recommended.push_back(f);
  Json missing_role = Json::array();
  for (const auto& f : role_fields)  // std::set of UTF-8: code point order
    if (!mapping.contains(f)) missing_role.push_back(f);

  Json report = Json::object();
  report["source_headers"] = mapped.headers;
  report["mapped"] = mapping;
  report["unmapped_source_headers"] = unmapped;
  report["missing_recommended_fields"] = missing_recommended;
  report["role_profile_checked"] = role ? Json(*role) : Json(nullptr);
  report["missing_role_fields"] = missing_role;
  report["canonical_fields_mapped"] = mapping.size();
  report["source_columns_used"] = sources.size();
  report["note"] =
      "Role profile metrics absent from export are skipped and reported as unavailable. Add exact mappings using "
      "config/mapping.example.json.";
  const fs::path mapping_path = output.parent_path() / "mapping.json";
  write_json_file(mapping_path, report, kMappingStyle);

  auto joined = [](const Json& list) {
    std::string s;
    for (const Json& v : list) s += (s.empty() ? "" : ", ") + v.get<std::string>();
    return s;
  };
  ctx.out << "Mapped " << format_thousands(static_cast<int64_t>(mapped.rows)) << " rows → " << output.string()
          << "\n";
  ctx.out << "Mapping report: " << mapping_path.string() << "\n";
  ctx.out << mapping.size() << " canonical fields from " << sources.size() << " / " << mapped.headers.size()
          << " source columns\n";
  if (!missing_recommended.empty())
    ctx.out << "Warning: required fields could not be mapped: " << joined(missing_recommended) << "\n";
  if (!missing_role.empty())
    ctx.out << "Profile fields could not be mapped (scores may be unavailable): " << joined(missing_role) << "\n";
  return 0;
}

void install_import_branches(BranchTable& table) {
  table["import"] = import_command;
  table["import-save"] = import_save_command;
  table["map"] = map_command;
}

namespace testing {
void set_import_function(ImportSaveFn fn) {
  ImportSeam& s = import_seam();
  std::lock_guard lock(s.mu);
  s.fn = std::move(fn);
}
}  // namespace testing

int64_t configured_min_minutes(const Json& config, const fs::path& config_path) {
  require_config_object(config, config_path, "the top level");
  // Present means set: a null is a wrong value, not the default.
  if (!config.contains("verdict_rules")) return 500;
  const Json& rules = config.at("verdict_rules");
  require_config_object(rules, config_path, "verdict_rules");
  if (!rules.contains("min_minutes")) return 500;
  return config_whole(rules.at("min_minutes"), config_path, "verdict_rules.min_minutes", 0, kMaxMinMinutes);
}

}  // namespace fmk::cli
