#pragma once
// Checks of configuration content that name the file and the key of a fault, for the readers of
// shipped tables and settings.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "fm_kestry/common/json.hpp"

namespace fmk {

// The error of a configuration value of the wrong type or range: a ValueError naming the file and the key.
[[noreturn]] void bad_config(const std::filesystem::path& file, std::string_view key, const std::string& expected,
                             const Json& got);
// Runs `check` over a configuration file's content: an error it raises about a value (a wrong value or
// type, a missing key) names the file.
void check_config_content(const std::filesystem::path& file, const std::function<void()>& check);
// The members a configuration needs and their kinds, checked once after the read: a missing or
// wrong-typed member is a ValueError naming the file and the key, not a library error found later.
// Every number of a shipped configuration file against its key's range (read time, from one table):
// a ValueError naming the file and the key. Files the table does not know are left alone.
void check_config_ranges(const std::filesystem::path& file, const Json& doc);
// Whether a file name is one of the shipped configuration files the range table knows (wherever it lies:
// a user may name a copy elsewhere, which its reader checks).
bool known_config_file(std::string_view name);
enum class ConfigKind { Number, Text, List, Object };
void require_config_members(const Json& config, const std::filesystem::path& file,
                            std::initializer_list<std::pair<const char*, ConfigKind>> members);

}  // namespace fmk
