#pragma once
// The import's files on the managed club's staff market, money, training and injuries: staff.json,
// club_finances.json, training.json and injuries.json. Nothing is inferred: an amount the save
// does not store stays null, and every part carries the status of its evidence.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

// MoneyValue {base, eur}: eur is base x factor when both are numbers, else null.
Json _money_export(const Json& value, const Json& factor);

// The `status` of fields.<name>, or `fallback` when the record or its status is missing.
std::string field_status_of(const Json& fields, std::string_view name, std::string_view fallback = "unavailable");

// Staff of men's clubs (club gender only) and the numbers left out.
struct StaffSplit {
  std::vector<size_t> men;  // rows of the staff table, in reader order
  int64_t women = 0;
  int64_t unknown = 0;
};
StaffSplit split_staff_by_gender(const CompactTable& staff, const ClubIndex& clubs);

// StaffRecords of the given staff rows; clubs looked up by their uid as text.
Json _staff_exports(const CompactTable& staff, const std::vector<size_t>& rows, const CompactTable& clubs,
                    const Json& fields);

// staff.json, written record by record so the world's staff never sit in memory as JSON at once.
void write_staff_file(ImportRecord& record, const fs::path& path, const Json& managed_club_uid,
                      const Json& managed_club_reputation, const CompactTable& staff, const StaffSplit& split,
                      const CompactTable& clubs, const Json& fields);

// ClubFinances of the managed club.
Json _club_finance_export(const CompactTable& finances, const CompactTable& managed_clubs, const Json& managed_club_uid,
                          const Json& factor, const Json& fields);

// Training, read form: the managed club's rows as they are.
Json _training_export(const CompactTable& training, const Json& managed_club_uid);
// Training of a table the reader could not read.
Json training_failed(const TableResult& table);

// Injuries: typed injuries of the given players (uids as id keys), in reader order.
Json _injury_export(const CompactTable& injuries, const std::unordered_set<std::string>& player_uids);

}  // namespace fmk::adapters
