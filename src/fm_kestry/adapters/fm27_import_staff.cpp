#include "fm_kestry/adapters/fm27_import_staff.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::adapters {

namespace {

constexpr std::array<std::string_view, 20> kStaffReaderKeys = {
    "uid",     "staff_uid",         "id",  "full_name", "name",   "age",         "ability",
    "current_ability", "potential_ability", "ca", "pa",   "contract", "wage",     "nation_id",
    "personality", "job_title",     "job_name", "job", "staff_job", "job_code"};

constexpr std::array<std::string_view, 6> kRawBlockKeys = {
    "staff_block_raw", "staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"};

constexpr std::array<std::string_view, 11> kMoneyFields = {
    "balance", "transfer_budget_remaining", "wage_budget_weekly", "wage_payroll_weekly", "net", "net_transfers",
    "income_excluding_transfers", "wage_bill", "expenditure_excluding_transfers", "total_income",
    "total_expenditure"};

bool is_number(const Json& v) { return v.is_number(); }  // booleans are not numbers in nlohmann

// a x b, whole when both are whole (as Python multiplies).
Json times(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() * b.get<int64_t>();
  return a.get<double>() * b.get<double>();
}

Json minus(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() - b.get<int64_t>();
  return a.get<double>() - b.get<double>();
}

Json col(const CompactTable& t, size_t row, std::string_view name) { return t.at(row, name).to_json(); }

// Clubs by uid as text; clubs without a uid are not indexed and the last of a uid wins.
std::unordered_map<std::string, size_t> clubs_by_text(const CompactTable& clubs) {
  std::unordered_map<std::string, size_t> out;
  for (size_t r = 0; r < clubs.size(); ++r) {
    CellView uid = clubs.at(r, "uid");
    if (uid.is_null()) continue;
    out[text_of(uid)] = r;
  }
  return out;
}

// Sets `key` keeping its place when the record already has it.
void put(Json& rec, const char* key, Json value) { rec[key] = std::move(value); }

Json staff_record(const CompactTable& staff, size_t row, const CompactTable& clubs,
                  const std::unordered_map<std::string, size_t>& by_text, const std::string& ca_status,
                  const std::string& potential_status) {
  // The table declares every column; a record lacks the keys whose cell is null.
  Json rec = Json::object();
  for (auto key : kStaffReaderKeys)
    if (CellView v = staff.at(row, key); !v.is_null()) rec[std::string(key)] = v.to_json();

  Json block;
  for (auto key : kRawBlockKeys) {
    CellView v = staff.at(row, key);
    if (v.is_null()) continue;
    if (v.type() == CellType::List) block = v.to_json();
    break;
  }
  const bool has_block = block.is_array();

  Json preference;
  if (CellView unknown = staff.at(row, "unknown"); unknown.type() == CellType::Record) {
    const auto& keys = unknown.keys();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].rfind("preference_slot_", 0) != 0) continue;
      if (preference.is_null()) preference = Json::object();
      preference[keys[i]] = unknown.at(i).to_json();
    }
  }

  Json job = col(staff, row, "job");
  const bool job_record = job.is_object();
  Json job_raw = job_record ? (job.contains("raw") ? job["raw"] : Json()) : Json();
  Json title;
  if (job_record && jfind(job, "label") && truthy(job["label"])) title = job["label"];
  else if (Json own = col(staff, row, "job_title"); truthy(own)) title = own;
  else title = col(staff, row, "job_name");

  Json club_uid = first_present_cell(staff, row, {"club_uid", "club_id"}).to_json();
  std::optional<size_t> club_row;
  if (!club_uid.is_null()) {
    auto it = by_text.find(text_of(club_uid));
    if (it != by_text.end()) club_row = it->second;
  }
  Json club_name = col(staff, row, "club_name");
  if (!truthy(club_name)) {
    club_name = Json();
    if (club_row) {
      Json full = col(clubs, *club_row, "full_name");
      club_name = truthy(full) ? full : col(clubs, *club_row, "name");
    }
  }

  CellView contract_cell = staff.at(row, "contract");
  Json contract;
  if (contract_cell.type() == CellType::Record && contract_cell.size() > 0) {
    contract = contract_cell.to_json();
  } else {
    contract = Json::object();
    contract["contract_start"] = col(staff, row, "contract_start");
    contract["contract_end"] = col(staff, row, "contract_end");
    contract["wage"] = col(staff, row, "wage");
  }
  Json contract_end = col(staff, row, "contract_end");

  put(rec, "staff_block_raw", has_block ? block : Json());
  put(rec, "preference_slots", preference);
  put(rec, "staff_block_status", has_block ? "unconfirmed" : "unavailable");
  put(rec, "job", job);
  put(rec, "job_title_id", job_record ? job_raw : col(staff, row, "job_title_id"));
  put(rec, "job_code", job_record ? job_raw : col(staff, row, "job_code"));
  put(rec, "job_title", title);
  put(rec, "job_status", present(job) ? "unconfirmed" : "unavailable");
  put(rec, "has_contract", col(staff, row, "has_contract"));
  put(rec, "in_club_lists", col(staff, row, "in_club_lists"));
  put(rec, "listed_club_uid", col(staff, row, "listed_club_uid"));
  put(rec, "club", Json{{"uid", club_uid}, {"name", club_name}});
  put(rec, "contract_start", col(staff, row, "contract_start"));
  put(rec, "contract_end", contract_end);
  put(rec, "club_uid", club_uid);
  put(rec, "club_name", club_name);
  put(rec, "club_reputation", club_row ? col(clubs, *club_row, "reputation") : Json());
  put(rec, "contract", std::move(contract));
  put(rec, "contract_end_status", present(contract_end) ? "unconfirmed" : "unavailable");
  put(rec, "ca_status", ca_status);
  put(rec, "potential_status", potential_status);
  return rec;
}

// Python's str.casefold of the last "."-part of a kind value (an enumeration's label).
std::string kind_tail(const Json& kind) {
  const Json& v = kind.is_object() && kind.contains("label") ? kind["label"] : kind;
  std::string text = casefold(value_text(v));
  auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

}  // namespace

Json _money_export(const Json& value, const Json& factor) {
  Json m = Json::object();
  m["base"] = value;
  m["eur"] = is_number(value) && is_number(factor) ? times(value, factor) : Json();
  return m;
}

std::string field_status_of(const Json& fields, std::string_view name, std::string_view fallback) {
  const Json* rec = jfind(fields, name);
  if (rec && rec->is_object())
    if (auto s = jstr(*rec, "status")) return *s;
  return std::string(fallback);
}

StaffSplit split_staff_by_gender(const CompactTable& staff, const ClubIndex& clubs) {
  StaffSplit split;
  for (size_t r = 0; r < staff.size(); ++r) {
    CellView uid = first_present_cell(staff, r, {"club_uid", "club_id"});
    std::optional<std::string> gender;
    if (!uid.is_null())
      if (auto club = clubs.row(uid)) gender = club_gender(*clubs.clubs, *club);
    if (gender == "men") split.men.push_back(r);
    else if (gender == "women") ++split.women;
    else ++split.unknown;
  }
  return split;
}

Json _staff_exports(const CompactTable& staff, const std::vector<size_t>& rows, const CompactTable& clubs,
                    const Json& fields) {
  const auto by_text = clubs_by_text(clubs);
  const std::string ca = field_status_of(fields, "ca"), potential = field_status_of(fields, "potential");
  Json out = Json::array();
  for (size_t r : rows) out.push_back(staff_record(staff, r, clubs, by_text, ca, potential));
  return out;
}

void write_staff_file(ImportRecord& record, const fs::path& path, const Json& managed_club_uid,
                      const Json& managed_club_reputation, const CompactTable& staff, const StaffSplit& split,
                      const CompactTable& clubs, const Json& fields) {
  const auto by_text = clubs_by_text(clubs);
  const std::string ca = field_status_of(fields, "ca"), potential = field_status_of(fields, "potential");
  StreamFile file(path);
  std::string out = "{\n  \"managed_club_uid\": " + dump_at_level(managed_club_uid, 1) +
                    ",\n  \"managed_club_reputation\": " + dump_at_level(managed_club_reputation, 1) +
                    ",\n  \"staff\": [";
  file.write(out);
  // The records are made on several threads and written in order.
  std::atomic<bool> any_block = false;
  format_in_order(
      split.men.size(), 512,
      [&](size_t from, size_t to, TextChunk& chunk) {
        for (size_t i = from; i < to; ++i) {
          Json rec = staff_record(staff, split.men[i], clubs, by_text, ca, potential);
          if (rec["staff_block_raw"].is_array()) any_block = true;
          chunk.text += i ? ",\n    " : "\n    ";
          chunk.text += dump_at_level(rec, 2);
        }
      },
      [&](TextChunk& chunk) { file.write(chunk.text); });
  out += split.men.empty() ? "]" : "\n  ]";
  Json tail = Json::object();
  tail["gender_exclusions"] = {{"women", split.women}, {"unknown_gender", split.unknown}};
  tail["ca_status"] = ca;
  tail["potential_status"] = potential;
  tail["staff_attribute_status"] = any_block ? "unconfirmed" : "unavailable";
  for (const auto& [key, value] : tail.items()) {
    out += ",\n  ";
    append_json_string(out, key);
    out += ": " + dump_at_level(value, 1);
  }
  out += "\n}\n";
  file.write(out);
  file.commit();
  record.wrote(path);
}

Json _club_finance_export(const CompactTable& finances, const CompactTable& managed_clubs, const Json& managed_club_uid,
                          const Json& factor, const Json& fields) {
  std::vector<std::pair<std::string, size_t>> rows;  // (month text, row)
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < finances.size(); ++r) {
      if (text_of(finances.at(r, "club_uid")) != uid) continue;
      CellView month = finances.at(r, "month");
      rows.emplace_back(month.is_null() ? std::string() : text_of(month), r);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Json out_rows = Json::array();
  for (const auto& [month, r] : rows) {
    Json row = Json::object();
    row["club_uid"] = col(finances, r, "club_uid");
    row["club_name"] = col(finances, r, "club_name");
    row["month"] = col(finances, r, "month");
    row["transfer_budget_allocated"] = col(finances, r, "transfer_budget_allocated");
    for (auto field : kMoneyFields) row[std::string(field)] = _money_export(col(finances, r, field), factor);
    Json budget = col(finances, r, "wage_budget_weekly"), payroll = col(finances, r, "wage_payroll_weekly");
    row["wage_headroom_weekly"] =
        is_number(budget) && is_number(payroll) ? _money_export(minus(budget, payroll), factor) : Json();
    out_rows.push_back(std::move(row));
  }

  std::optional<size_t> managed;
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < managed_clubs.size() && !managed; ++r)
      if (text_of(managed_clubs.at(r, "club_uid")) == uid) managed = r;
  }
  Json current = Json::object();
  for (const char* field : {"balance", "scouting_budget", "scouting_budget_remaining"})
    current[field] = _money_export(managed ? col(managed_clubs, *managed, field) : Json(), factor);

  Json status = Json::object();
  std::vector<std::string_view> names(kMoneyFields.begin(), kMoneyFields.end());
  for (auto n : {"wage_headroom_weekly", "scouting_budget", "scouting_budget_remaining"}) names.emplace_back(n);
  for (auto name : names) {
    const Json* rec = jfind(fields, name);
    status[std::string(name)] = rec ? *rec : Json{{"status", "unconfirmed"}};
  }

  Json doc = Json::object();
  doc["managed_club_uid"] = managed_club_uid;
  doc["currency"] = "base";
  Json as_of = out_rows.empty() ? Json() : out_rows.back()["month"];
  doc["rows"] = std::move(out_rows);
  doc["as_of_month"] = std::move(as_of);
  doc["january_window_note"] = "The January transfer window after as_of_month is not included.";
  doc["managed_club"] = std::move(current);
  doc["status"] = std::move(status);
  return doc;
}

Json _training_export(const CompactTable& training, const Json& managed_club_uid) {
  Json teams = Json::array();
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < training.size(); ++r)
      if (text_of(training.at(r, "club_uid")) == uid) teams.push_back(training.row_json(r));
  }
  Json doc = Json::object();
  doc["managed_club_uid"] = managed_club_uid;
  const bool any = !teams.empty();
  doc["teams"] = std::move(teams);
  doc["status"] = any ? "unconfirmed" : "unavailable";
  return doc;
}

Json training_failed(const TableResult& table) {
  std::string reason = table.status;
  if (table.exception_message && !table.exception_message->empty()) reason += ": " + *table.exception_message;
  Json doc = Json::object();
  doc["status"] = "unavailable";
  doc["reason"] = reason;
  doc["rows"] = Json::array();
  return doc;
}

Json _injury_export(const CompactTable& injuries, const std::unordered_set<std::string>& player_uids) {
  Json list = Json::array();
  for (size_t r = 0; r < injuries.size(); ++r) {
    if (kind_tail(col(injuries, r, "kind")) != "typed") continue;
    if (!player_uids.count(id_key(injuries.at(r, "player_uid")))) continue;
    Json rec = Json::object();
    rec["player_uid"] = col(injuries, r, "player_uid");
    rec["player_name"] = col(injuries, r, "player_name");
    rec["date"] = col(injuries, r, "date");
    rec["date_semantics"] = "expected_return";
    rec["type"] = col(injuries, r, "type_name");
    rec["severity"] = col(injuries, r, "severity");
    rec["cause"] = col(injuries, r, "cause");
    rec["status"] = "unconfirmed";
    list.push_back(std::move(rec));
  }
  Json doc = Json::object();
  const bool any = !list.empty();
  doc["injuries"] = std::move(list);
  doc["note"] = "Typed injury dates are expected-return dates; unavailable cause or severity remains null.";
  doc["status"] = any ? "unconfirmed" : "unavailable";
  return doc;
}

}  // namespace fmk::adapters
