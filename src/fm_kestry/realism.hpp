#pragma once
// Visibility mode: in `realism` the fields a manager cannot see in the game count as absent; in
// `analytical` they are used and outputs that rely on them say so.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::realism {

inline constexpr std::string_view REALISM = "realism";
inline constexpr std::string_view ANALYTICAL = "analytical";

// The hidden list used when realism.json gives none (or cannot be read).
extern const std::array<std::string_view, 25> BASE_HIDDEN;

struct AliasGroup {
  std::string_view group;
  std::vector<std::string_view> names;
};
// Names that are always hidden, whatever the configuration says (17 groups, 40 names).
const std::vector<AliasGroup>& hidden_aliases();

// The command-line override belongs to the calling thread, so one call's mode never leaks into
// another call running at the same time. A value of realism/analytical, or none to clear it;
// anything else is a ValueError and leaves the override unchanged.
void set_cli_override(std::optional<std::string_view> mode);
std::optional<std::string> cli_override();

// Sets this thread's override for a scope and restores the previous one after it. A caller that
// starts a worker thread passes cli_override() along and installs it there with another guard.
class ScopedOverride {
 public:
  explicit ScopedOverride(std::optional<std::string_view> mode);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

// for_ranges (common/chunks.hpp) whose every range also keeps this thread's mode.
void for_ranges_in_mode(size_t count, size_t min_range, const std::function<void(size_t, size_t)>& work,
                        size_t max_workers = 0);

// First non-empty of: `override_mode`, this thread's override, FM27_MODE, realism.json's `mode`
// (realism when absent). ValueError "mode must be realism or analytical" for anything else.
std::string mode(std::optional<std::string_view> override_mode = std::nullopt);

using HiddenSet = std::unordered_set<std::string>;
// Configured hidden fields, the field-status configuration's hidden fields and every alias name,
// casefolded and trimmed. Shared and read-only.
std::shared_ptr<const HiddenSet> hidden();

// Casefolded and trimmed, the name is hidden itself or extends a dotted hidden name
// (ability.ca.value through ability.ca).
bool is_hidden(std::string_view field);
// The same against a set already fetched (for callers that judge many names at once).
bool hidden_in(const HiddenSet& set, std::string_view field);
bool allowed(std::string_view field);

// A copy of `record` with uses_hidden, hidden_fields_used (sorted, as passed) and mode set.
Json tag(const Json& record, const std::vector<std::string>& used);

}  // namespace fmk::realism
