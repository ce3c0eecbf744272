#pragma once
// The squad lens's single writer of files addressed to other lenses: search requests for
// recruitment and coverage questions for the match lens, each in the handoff envelope.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

// {schema_version 1, from "orrel", to, save_sha256, created_at (UTC, microseconds), items}.
Json wrapper(const Json& items, const std::string& to, const std::optional<std::string>& save_sha256 = std::nullopt);

// "orrel-" and the first 12 hex digits of SHA-256 over the item's slot, position, source and
// role_requirement (sorted keys, ASCII-escaped) followed by its place in the list (from 1).
std::string _id(const Json& item, size_t place);

// What a need asks of a signing: "backup" (cover behind the starter), "upgrade" (better than the
// starter) or "succession" (takes over the position when it opens). An item's own `kind`, else its
// source's: a thin-cover need is a backup, a succession gap a succession, any other an upgrade.
std::string need_kind(const Json& item);
// The player-search mode a need of that kind is searched in: a backup as the search stands (never
// only above the starter), an upgrade above the best squad player, a succession as a replacement.
std::string need_mode(std::string_view kind);
// A need as people name it: its position and kind ("Right-back backup", "Goalkeeper successor").
std::string need_name(const Json& item);
// The pool every answer to a request searches unless the request names its own (the pipeline's).
inline constexpr const char* NEED_LEAGUE_POOL = "top5";
inline constexpr const char* NEED_CLUB_REPUTATION = "any";

// Completes each item's defaults (a need's kind and its search settings among them), writes search_requests.json atomically and returns the record.
Json write_search_requests(const std::filesystem::path& path, const Json& items,
                           const std::optional<std::string>& save_sha256 = std::nullopt);

// Changes a handoff file that several stages add items to, under the file's lock: `change` gets the
// current record (null when there is none) and returns the new one, written atomically. A file that
// cannot be read or is no record with an item list is refused (ValueError naming it) and left as it is.
Json update_handoff(const std::filesystem::path& path, const std::function<Json(const Json& existing)>& change);
// Replaces this report's questions in handoff/orrel_to_vantor.json (the items without a "type"); the
// typed items other stages put there for the same save are kept. Returns the record.
Json write_vantor_questions(const std::filesystem::path& path, const Json& items,
                            const std::optional<std::string>& save_sha256 = std::nullopt);

}  // namespace fmk::squad
