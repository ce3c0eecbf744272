#pragma once
// Records at file boundaries are ordered JSON: key order is part of every file format.
// Only the forward declaration here; sources include <nlohmann/json.hpp>.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fmk {

using Json = nlohmann::ordered_json;

// Output layout of a JSON text, modelled on Python's json.dumps.
struct JsonStyle {
  int indent = 2;                  // -1: one line
  const char* item_sep = nullptr;  // nullptr: "," with indent, ", " without
  const char* key_sep = ": ";
  bool ensure_ascii = false;       // escape non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;          // by code point
  bool trailing_newline = true;
};

// The system's file layout: indent 2, UTF-8 kept, one trailing newline.
inline constexpr JsonStyle kFileStyle{};
// One line, ", " and ": ", UTF-8 kept, no newline: CSV cells and compact texts.
inline constexpr JsonStyle kCellStyle{-1, ", ", ": ", false, false, false};

std::string dump_json(const Json& value, const JsonStyle& style = kFileStyle);
void dump_json_to(std::string& out, const Json& value, const JsonStyle& style = kFileStyle);
// One JSON string literal with Python's escapes; malformed UTF-8 is written as U+FFFD.
void append_json_string(std::string& out, std::string_view s, bool ensure_ascii = false);

// Deepest nesting of arrays and objects the reader accepts. Every JSON the program reads goes
// through parse_json or load_json_file, so no value deeper than this is ever built, copied or written.
inline constexpr int kMaxJsonDepth = 256;

// Parse errors are value errors (naming `source` when given); a missing file is a FileNotFoundError,
// an unreadable one an OSError. Text nested deeper than kMaxJsonDepth is a value error.
Json parse_json(std::string_view text, std::string_view source = {});
Json load_json_file(const std::filesystem::path& path);
// The file's JSON, or `fallback` when nothing is there. A file that is there but cannot be read or
// parsed, or is no object (list) where the fallback is one, is a value error naming it: a damaged
// input never reads as a missing one.
Json load_json_file_or(const std::filesystem::path& path, const Json& fallback);
// The same document parsed once per file version (modification time, size) and shared read-only: for big
// run files that many requests read. Throws as load_json_file does; a failed read is not kept.
std::shared_ptr<const Json> load_json_file_shared(const std::filesystem::path& path);
// Atomic write (temporary file in the same folder, then rename), parent folders created.
void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style = kFileStyle);

// Null-aware lookups: a missing key and a null value both give the fallback / nullptr.
const Json* jfind(const Json& obj, std::string_view key);  // nullptr when absent, null or obj is no object
const Json& jget(const Json& obj, std::string_view key);  // the member, null when absent or obj is no object
std::optional<std::string> jstr(const Json& obj, std::string_view key);   // text values only
std::optional<double> jnum(const Json& obj, std::string_view key);        // numbers (not booleans)
std::optional<int64_t> jint(const Json& obj, std::string_view key);       // whole numbers (integral floats too)
std::optional<bool> jbool(const Json& obj, std::string_view key);         // booleans only
std::string jstr_or(const Json& obj, std::string_view key, std::string fallback);
double jnum_or(const Json& obj, std::string_view key, double fallback);
int64_t jint_or(const Json& obj, std::string_view key, int64_t fallback);
bool jbool_or(const Json& obj, std::string_view key, bool fallback);
// A configuration value may be wrapped as {"value": ..., "status": ..., ...}: returns the inner value.
const Json& unwrap_value(const Json& v);

// Configuration values checked where they are read: a wrong type or a value out of range is a
// ValueError naming the file and the key, never coerced or replaced by a default. `key` is the
// dotted path shown in the message. Whole numbers may be written as integral floats (600.0).
void require_config_object(const Json& v, const std::filesystem::path& file, std::string_view key);
int64_t config_whole(const Json& v, const std::filesystem::path& file, std::string_view key, int64_t min,
                     int64_t max);

// Python's str() of a value: 224, 224.0, True, None, texts as they are, lists and maps as Python prints them.
std::string value_text(const Json& v);
void append_value_text(std::string& out, const Json& v);  // the same, appended to `out`
// Python's truthiness of a value (None, False, 0, "", [], {} are false).
bool truthy(const Json& v);

}  // namespace fmk
