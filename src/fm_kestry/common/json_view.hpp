#pragma once
// Reading a few parts of a big run file quickly: what the library's lexer would turn into values and
// throw away is only checked by a plain scan, and a big list's records are located without being built.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_pruned.hpp"

namespace fmk {

// parse_json_pruned's document, where a refused member's value is scanned (checked, never built).
// Text the scan does not vouch for (not JSON, a byte-order mark, deep nesting, very long numbers) is
// handed to parse_json_pruned itself, so the result and any error are always parse_json_pruned's.
Json parse_json_view(std::string_view text, const JsonKeyFilter& keep, std::string_view source = {});

// load_json_file's document, checks and errors, the text parsed as parse_json_view parses it (about twice
// as fast on the big reports the squad stages read back).
Json load_json_file_view(const std::filesystem::path& path);

// A big list of records read lazily: the outermost object without its list member `key` (the other
// members as parse_json_view keeps them), and the text of each element of that list (its last one, as
// the parsed document keeps): with, for each element that is a record, the text of its members `fields`
// (each one's last; empty when absent).
struct JsonListView {
  Json rest;
  bool listed = false;  // the member is there, as a list
  std::vector<std::string_view> items;
  std::vector<std::vector<std::string_view>> fields;  // per item, per wanted field
};
// Nothing when the text is not a JSON object the scan vouches for (then read it whole).
std::optional<JsonListView> json_list_view(std::string_view text, std::string_view key,
                                           const std::vector<std::string_view>& fields, const JsonKeyFilter& keep);

// An object file whose member `key` is a big list of records (staff.json): the document as parse_json
// reads it, but with only the records that `want` accepts (given the document's other members and the
// record's member `field`, nullptr when it has none; every record without `want`), each keeping only
// the members `keys` names (every one without `keys`). The records are parsed on a few threads; the
// list becomes the document's last member. Text the scan does not vouch for is parsed whole and then
// sifted the same way, so any error is parse_json's.
struct JsonListFilter {
  // Also without `want`, the file's scan notes it: readers of one file with and without a `want` on it
  // then share the scan (load_json_list_file).
  std::string_view field;
  std::function<bool(const Json& rest, const Json* value)> want;
  const std::vector<std::string_view>* keys = nullptr;
  size_t spare_members = 0;  // room in each record for members the reader adds to it
};
Json parse_json_list(std::string_view text, std::string_view key, const JsonListFilter& filter,
                     std::string_view source = {});
// The same of a run file, read as load_json_file reads it (a missing file is a FileNotFoundError).
Json load_json_list_file(const std::filesystem::path& path, std::string_view key, const JsonListFilter& filter);

// json_list_view of a run file (its other members all kept), read as load_json_file reads it. The scan is
// kept for the file's version (path, size, modification time): the stages of one analysis that read the
// same big list (staff.json) scan it once, whatever each then parses of it.
struct JsonListFileView {
  std::unique_ptr<FileText> file;    // the text, mapped; the view points into it
  std::optional<JsonListView> view;  // nothing when the scan does not vouch for the text
};
JsonListFileView json_list_file_view(const std::filesystem::path& path, std::string_view key,
                                     const std::vector<std::string_view>& fields);

}  // namespace fmk
