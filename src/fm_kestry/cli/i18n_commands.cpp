/*
 * Prints the outcome of two localisation tasks to the context's stream; the lookup decodes the
 * language file of a game install itself instead of going through the build step, and finding
 * nothing still returns 0, so callers must read the text to tell a match from a miss.
 */
#include "fm_kestry/cli/i18n_commands.hpp"

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int i18n_build_command(CommandContext& ctx) {
  i18n::build_game_cache();
  ctx.out << "FM27 game-language caches built under work/i18n/\n";
  return 0;
}

int i18n_find_command(CommandContext& ctx) {
  const std::string text = ctx.args.text("text").value_or("");
  // A typed install folder wins; the default one is looked up only when none was given.
  const auto typed = ctx.args.path("install");
  const fs::path install = typed ? *typed : i18n::game_install_dir(true);
  const fs::path fmf = install / fs::path(i18n::LANGUAGES_FMF);
  std::error_code ec;
  // With the error code passed in, a path that cannot be checked is reported as not found instead
  // of throwing.
  if (!fs::exists(fmf, ec)) {
    ctx.out << "Exact English FM27 string unavailable: game language file not found at " << fmf.string() << "\n";
    return 0;
  }
  const auto blocks = i18n::parse_language_blocks(i18n::decompress_seekable(i18n::read_game_file(fmf)),
                                                  std::set<std::string>{"English"});
  // The set lists a key found in several blocks once and in ascending order: 42, 7, 42 prints as
  // "7, 42".
  std::set<uint32_t> found;
  for (const auto& block : blocks)
    for (const auto& [key, variants] : block.strings)
      if (block.text(key) == text) found.insert(key);
  if (found.empty()) {
    ctx.out << "No exact English FM27 string match; catalogue fm_key must remain null.\n";
    return 0;
  }
  std::string list;
  for (const uint32_t key : found) list += (list.empty() ? "" : ", ") + std::to_string(key);
  ctx.out << "Exact English FM27 key(s): " << list << "\n";
  return 0;
}

void install_i18n_branches(BranchTable& table) {
  table["i18n-build"] = i18n_build_command;
  table["i18n-find"] = i18n_find_command;
}

}  // namespace fmk::cli
