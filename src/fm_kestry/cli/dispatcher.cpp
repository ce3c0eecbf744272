#include "fm_kestry/cli/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/import_products.hpp"
#include "fm_kestry/output_check.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::cli {

namespace {

struct Registry {
  std::mutex lock;
  BranchTable table;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    install_builtin_branches(reg->table);
    return reg;
  }();
  return *r;
}

bool known_command(std::string_view command) {
  const auto& order = branch_order();
  return std::find(order.begin(), order.end(), command) != order.end();
}

CommandHandler find_handler(const std::string& command) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.table.find(command);
  return it == r.table.end() ? CommandHandler{} : it->second;
}

bool output_member(std::string_view dest) {
  return dest == "output" || dest == "html" || (dest.size() > 7 && dest.substr(dest.size() - 7) == "_output");
}

// Every file the command was asked to write, checked against every file it was given to read, before
// anything is read or written. The save import checks its own products beside its output.
void check_command_outputs(const ParsedArgs& args) {
  if (args.command() == "import-save") return;
  namespace fs = std::filesystem;
  std::vector<fs::path> outputs;
  OutputReads reads;
  std::vector<fs::path> folders{paths::run_dir()};
  for (const auto& [dest, value] : args.items()) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || text->empty()) continue;
    (output_member(dest) ? outputs : reads.files).emplace_back(*text);
    std::error_code ec;
    if (!output_member(dest) && fs::is_directory(*text, ec)) folders.emplace_back(*text);
  }
  // What commands read from a data folder without naming it: the import's products, the dated scout
  // history records, and the diagnosis the coach's call is built from.
  for (const fs::path& folder : folders) {
    for (std::string_view name : kImportProducts) reads.files.push_back(folder / name);
    if (args.command() != "import")  // whose own product they are
      for (const char* name : {"imported.csv", "imported.fields.json"}) reads.files.push_back(folder / name);
    if (args.command() == "vantor-plan" || args.command() == "team-instructions")
      reads.files.push_back(folder / "diagnosis.json");
    std::error_code ec;
    for (fs::directory_iterator it(folder / "history", ec), end; !ec && it != end; it.increment(ec))
      reads.files.push_back(it->path());
  }
  check_outputs(outputs, reads);
}

// A failed allocation in the parse of an oversized input unwinds through the JSON library's destructors,
// which allocate themselves: with no room left they end the process. So the first failure frees a
// reserve and fails at once, leaving the unwinding room to reach the frame. Untouched, it costs no memory.
std::atomic<void*> memory_reserve{nullptr};
constexpr size_t kMemoryReserve = size_t{64} << 20;

void out_of_memory() {
  if (void* r = memory_reserve.exchange(nullptr)) std::free(r);
  throw std::bad_alloc();
}

void arm_memory_reserve() {
  if (!memory_reserve.load()) {
    void* p = std::malloc(kMemoryReserve);
    void* none = nullptr;
    if (p && !memory_reserve.compare_exchange_strong(none, p)) std::free(p);
  }
  std::set_new_handler(out_of_memory);
}

int run_branch(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.command();
  check_command_outputs(args);
  CommandContext ctx{args, out, err, nullptr, {}};
  Json config;
  if (reads_config_first(command)) {
    ctx.config_path = *args.path("config");
    config = load_json_file(ctx.config_path);
    ctx.config = &config;
  }
  CommandHandler handler = find_handler(command);
  if (!handler) throw RuntimeError("The " + command + " command is not available in this build.");
  return handler(ctx);
}

}  // namespace

const std::vector<std::string>& branch_order() {
  static const std::vector<std::string> order{
      "decide",          "i18n-find",      "import",        "import-save",        "squad-snapshots",
      "squad-scan",      "squad-report",   "diagnose",      "opponent",           "squad",
      "squad-development", "tactic-builder", "staff",       "staff-plan",         "ky-staff",
      "ui",              "watch",          "i18n-build",    "map",
      // --config is read here
      "vantor-plan",     "team-instructions", "role-search", "recruitment-review", "scout",
      "kestry-handoff",  "score",          "recommend",     "shortlist",          "similar",
      "squad-registration"};
  return order;
}

bool reads_config_first(std::string_view command) {
  const auto& order = branch_order();
  // Commands from vantor-plan on read --config before anything else, whether or not they use it.
  static const auto first = std::find(order.begin(), order.end(), "vantor-plan");
  auto it = std::find(order.begin(), order.end(), command);
  return it != order.end() && it >= first;
}

void register_command(std::string_view command, CommandHandler handler) {
  if (!known_command(command)) throw ValueError("unknown command: " + std::string(command));
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.table[std::string(command)] = std::move(handler);
}

void unregister_command(std::string_view command) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.table.erase(std::string(command));
}

int main(const std::vector<std::string>& argv) { return main(argv, std::cout, std::cerr); }

int main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  // A fresh parser per call: its data-location defaults follow the current TAMSEL_DATA_DIR.
  const auto arg_parser = parser();
  const ParsedArgs args = arg_parser->parse(argv, out, err);

  // The scout command's own --mode has already replaced the global one when given. The override holds
  // for this call only, so a concurrent call with another mode is unaffected.
  std::optional<std::string> mode = args.text("mode");
  realism::ScopedOverride mode_scope(mode ? std::optional<std::string_view>(*mode) : std::nullopt);

  int code = 0;
  arm_memory_reserve();
  JsonReadLog json_reads;
  DamagedInputs damaged;
  // Printed whatever the outcome: a damaged input the stage carried on without explains its advice.
  struct PrintDamaged {
    const DamagedInputs& damaged;
    std::ostream& err;
    std::string stopped_on;  // the error that ended the command
    ~PrintDamaged() {
      for (const auto& w : damaged.warnings(stopped_on)) err << "Warning: " << w << "\n";
    }
  } print_damaged{damaged, err, {}};
  try {
    code = run_branch(args, out, err);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::Type) throw;  // malformed data is a fault, not a user error
    out << "Error: " << e.text() << "\n";
    print_damaged.stopped_on = e.text();
    code = 2;
  } catch (const std::filesystem::filesystem_error& e) {
    out << "Error: " << e.what() << "\n";
    code = 2;
  } catch (const nlohmann::json::parse_error& e) {
    out << "Error: " << e.what() << "\n";
    code = 2;
  } catch (const nlohmann::json::exception& e) {
    // A wrong-typed value of a damaged input, found where it is used: a fault of the file, not of the program.
    out << "Error: " << wrong_value_text(e, json_reads) << "\n";
    code = 2;
  } catch (const std::bad_alloc&) {
    // Every file is written whole or not at all, so what ran out of memory left no half-written output.
    out << "Error: the " << args.command()
        << " command ran out of memory: an input is far larger than a career's files are; nothing of the "
           "failing step was written\n";
    code = 2;
  }
  out.flush();
  return code;
}

}  // namespace fmk::cli
