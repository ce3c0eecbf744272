#pragma once
// Readers of run-directory files that the club, office, seasons, share and player views share.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// Readers shared by the club, office and seasons pages: a JSON file that must hold a map (else an
// empty map; shared read-only), the squad file's player maps (only the keys the pages show: id, name, age, natural
// positions, loan, rating, minutes, appearances, contract end, attributes), the named columns of a CSV
// file's rows (cells as text).
// The CSV reader and _raw_map do not mask: they serve columns and keys that are never hidden, from
// files large enough that masking every cell would cost a page most of a second.
std::shared_ptr<const Json> _map_shared(const std::filesystem::path& file);
Json _raw_map(const std::filesystem::path& file);
// The same map parsed once per file version and shared read-only (an empty map when missing or no map).
std::shared_ptr<const Json> _raw_shared(const std::filesystem::path& file);
std::vector<Json> _squad_entries(const std::filesystem::path& run_dir);
// The names in the eleven for the next match (the coach's call's starters); empty when it has none.
std::set<std::string> _next_match_eleven(const std::filesystem::path& run_dir);
// The first team as every squad count means it: team slot 0 (or no slot given), loans out apart.
bool _first_team(const Json& entry);
std::vector<Json> _csv_rows(const std::filesystem::path& file, const std::vector<std::string>& columns);
// A whole number from a JSON number or a CSV cell ("3", "3.0"); nothing otherwise.
std::optional<long long> _whole_cell(const Json& value);
// A JSON value as text for comparisons of ids ("" for null).
std::string _id_text(const Json& value);
// A value made from one run-directory file, kept while the file's modification time and size stay (a
// missing file gives null and is not kept): for the few reports of megabytes whose pages need a little.
std::shared_ptr<const Json> _derived(const std::filesystem::path& file, std::string_view kind,
                                     const std::function<Json(const std::filesystem::path&)>& make);
// fixtures.csv's rows (a list) with the columns the league table and the results read, kept per file
// version: the save's whole fixture list runs to megabytes.
std::shared_ptr<const Json> _fixture_rows(const std::filesystem::path& run_dir);
// A value as text ("" for null).
std::string _text(const Json& value);

}  // namespace fmk::ui
