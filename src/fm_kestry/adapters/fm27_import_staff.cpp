/*
 * Turns the staff, club finance, training and injury tables of a save into JSON documents. Staff
 * rows are first split by their club's gender, and the men's row numbers then select the records
 * that are streamed to a file. A second path returns staff records as JSON values by parsing the
 * text of the same record builder, so both follow one set of rules. Finance and training rows are
 * picked by comparing club uids as text, and injuries by the set of player uids passed in. Values
 * travel with status words, mostly "unconfirmed" where data was found and "unavailable" where it
 * was not.
 */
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

// The order here is the order in which the keys appear in a written record. Four of them
// (contract, job_title, job, job_code) also stand in kGivenKeys, which decides their value.
constexpr std::array<std::string_view, 20> kStaffReaderKeys = {
    "uid",     "staff_uid",         "id",  "full_name", "name",   "age",         "ability",
    "current_ability", "potential_ability", "ca", "pa",   "contract", "wage",     "nation_id",
    "personality", "job_title",     "job_name", "job", "staff_job", "job_code"};

// Listed by priority: the first of these columns that is not null decides whether the record has a
// raw block.
constexpr std::array<std::string_view, 6> kRawBlockKeys = {
    "staff_block_raw", "staff_attributes_raw", "attribute_block_raw", "attributes", "block_40_values", "block_40_raw"};

// Drives both the base/eur pairs of a finance row and the keys of its `status` object, so a name
// added here shows up in both.
constexpr std::array<std::string_view, 11> kMoneyFields = {
    "balance", "transfer_budget_remaining", "wage_budget_weekly", "wage_payroll_weekly", "net", "net_transfers",
    "income_excluding_transfers", "wage_bill", "expenditure_excluding_transfers", "total_income",
    "total_expenditure"};

bool is_number(const Json& v) { return v.is_number(); }  // booleans are not numbers in nlohmann

// a x b, whole when both are whole (as Python multiplies).
Json times(const Json& a, const Json& b) {
  // One fractional operand makes the result fractional: 200 x 2 gives 400, while 200 x 1.5 gives
  // 300.0. Callers check that both values are numbers first.
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() * b.get<int64_t>();
  return a.get<double>() * b.get<double>();
}

// Follows the same whole-or-fractional rule as times().
Json minus(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() - b.get<int64_t>();
  return a.get<double>() - b.get<double>();
}

Json col(const CompactTable& t, size_t row, std::string_view name) { return t.at(row, name).to_json(); }

// Clubs by uid as text; clubs without a uid are not indexed and the last of a uid wins.
std::unordered_map<std::string, size_t> clubs_by_text(const CompactTable& clubs) {
  // Keyed by text so that the lookups in append_staff_record, which also go through text_of,
  // compare like with like.
  std::unordered_map<std::string, size_t> out;
  for (size_t r = 0; r < clubs.size(); ++r) {
    CellView uid = clubs.at(r, "uid");
    if (uid.is_null()) continue;
    out[text_of(uid)] = r;
  }
  return out;
}

// Python's truth of a cell: truthy() of its JSON value.
bool cell_truthy(const CellView& v) {
  switch (v.type()) {
    case CellType::Null: return false;
    case CellType::Bool: return v.as_bool();
    case CellType::Int: return v.as_int() != 0;
    case CellType::Float: return v.as_double() != 0.0;
    case CellType::Text: return !v.text().empty();
    case CellType::List:
    case CellType::Record: return v.size() > 0;
  }
  return false;
}

// A record cell's value of `key` as its JSON object holds it (a repeated key holds its last value).
CellView member_of(const CellView& record, std::string_view key) {
  // A default cell is null, so a caller may pass a cell of another type and simply gets null back.
  CellView found;
  if (record.type() != CellType::Record) return found;
  const auto& keys = record.keys();
  // The loop runs on after a match, which is what makes the last of a repeated key win.
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) found = record.at(i);
  return found;
}

// The keys a staff record is given after its reader keys, in that order; a reader key of the same name
// takes the given value in its own place.
constexpr std::array<std::string_view, 21> kGivenKeys = {
    "staff_block_raw", "preference_slots", "staff_block_status", "job",         "job_title_id",  "job_code",
    "job_title",       "job_status",       "has_contract",       "in_club_lists", "listed_club_uid", "club",
    "contract_start",  "contract_end",     "club_uid",           "club_name",   "club_reputation", "contract",
    "contract_end_status", "ca_status",    "potential_status"};

// One staff record's text at `level` of staff.json, written from the cells (no JSON value is made):
// the reader keys the row holds, then the given keys. Says whether the record has a raw block.
bool append_staff_record(std::string& out, int level, const CompactTable& staff, size_t row, const CompactTable& clubs,
                         const std::unordered_map<std::string, size_t>& by_text, const std::string& ca_status,
                         const std::string& potential_status, CellJsonWriter& json) {
  CellView block;
  // The search ends at the first non-null column even when it holds no list. A text in
  // staff_block_raw therefore leaves the block null although `attributes` further on may hold a
  // list.
  for (auto key : kRawBlockKeys) {
    CellView v = staff.at(row, key);
    if (v.is_null()) continue;
    if (v.type() == CellType::List) block = v;
    break;
  }
  std::vector<std::pair<std::string_view, CellView>> preference;  // a repeated key keeps its place
  if (CellView unknown = staff.at(row, "unknown"); unknown.type() == CellType::Record) {
    const auto& keys = unknown.keys();
    for (size_t i = 0; i < keys.size(); ++i) {
      // rfind with position 0 can match only at the start of the key, so this is a prefix test.
      if (keys[i].rfind("preference_slot_", 0) != 0) continue;
      auto same = std::find_if(preference.begin(), preference.end(), [&](const auto& p) { return p.first == keys[i]; });
      if (same == preference.end()) preference.emplace_back(keys[i], unknown.at(i));
      else same->second = unknown.at(i);
    }
  }

  // When `job` is a record, its `raw` and `label` members take part in the job fields below;
  // otherwise the separate job columns do.
  const CellView job = staff.at(row, "job");
  const bool job_record = job.type() == CellType::Record;
  const CellView job_raw = member_of(job, "raw");
  CellView title;
  // The first truthy one of the job record's label and the job_title column is taken, then
  // job_name as it stands. With an empty label and job_title "Coach" the title is "Coach"; if both
  // are empty, job_name is used even when it is null.
  if (job_record && cell_truthy(member_of(job, "label"))) title = member_of(job, "label");
  else if (CellView own = staff.at(row, "job_title"); cell_truthy(own)) title = own;
  else title = staff.at(row, "job_name");

  // The uid stays in the record even if no club matches it; club_row is then empty and the club's
  // reputation is written as null.
  const CellView club_uid = first_present_cell(staff, row, {"club_uid", "club_id"});
  std::optional<size_t> club_row;
  if (!club_uid.is_null()) {
    auto it = by_text.find(text_of(club_uid));
    if (it != by_text.end()) club_row = it->second;
  }
  CellView club_name = staff.at(row, "club_name");
  if (!cell_truthy(club_name)) {
    // Drops an own name that is empty text, so that without a matching club the record holds null
    // and not "".
    club_name = CellView();
    if (club_row) {
      // An empty or null full_name falls back to the club's `name`.
      const CellView full = clubs.at(*club_row, "full_name");
      club_name = cell_truthy(full) ? full : clubs.at(*club_row, "name");
    }
  }
  const CellView contract = staff.at(row, "contract");
  const CellView contract_end = staff.at(row, "contract_end");

  // Values inside the record sit one level deeper than the record, and members of nested objects
  // one deeper again; the level sets the indentation.
  const int inner = level + 1;
  auto cell = [&](const CellView& v) { json.append_at(out, v, inner); };
  auto text = [&](std::string_view s) { append_json_string(out, s); };
  auto given = [&](size_t key) {
    // The case numbers are positions in kGivenKeys. Reordering or inserting a key there means
    // renumbering here, or values end up under the wrong keys.
    switch (key) {
      case 0: cell(block); break;
      case 1:
        // No matching slots gives null, not an empty object.
        if (preference.empty()) {
          out += "null";
        } else {
          MembersText slots(out, inner);
          for (const auto& [name, value] : preference) {
            slots.key(name);
            json.append_at(out, value, inner + 1);
          }
          slots.end();
        }
        break;
      case 2: text(block.is_null() ? "unavailable" : "unconfirmed"); break;
      case 3: cell(job); break;
      // For a job record its `raw` member is used even when it is missing, giving null; the
      // job_title_id column is not consulted then. The job_code case below works the same way.
      case 4: cell(job_record ? job_raw : staff.at(row, "job_title_id")); break;
      case 5: cell(job_record ? job_raw : staff.at(row, "job_code")); break;
      case 6: cell(title); break;
      case 7: text(present(job) ? "unconfirmed" : "unavailable"); break;
      case 8: cell(staff.at(row, "has_contract")); break;
      case 9: cell(staff.at(row, "in_club_lists")); break;
      case 10: cell(staff.at(row, "listed_club_uid")); break;
      case 11: {
        MembersText club(out, inner);
        club.key("uid");
        json.append_at(out, club_uid, inner + 1);
        club.key("name");
        json.append_at(out, club_name, inner + 1);
        club.end();
        break;
      }
      case 12: cell(staff.at(row, "contract_start")); break;
      case 13: cell(contract_end); break;
      case 14: cell(club_uid); break;
      case 15: cell(club_name); break;
      case 16: cell(club_row ? clubs.at(*club_row, "reputation") : CellView()); break;
      case 17:
        // A non-empty contract record is written whole. Anything else, an empty record included,
        // is replaced by an object of three columns, in which missing values are null.
        if (contract.type() == CellType::Record && contract.size() > 0) {
          cell(contract);
        } else {
          MembersText terms(out, inner);
          for (const char* name : {"contract_start", "contract_end", "wage"}) {
            terms.key(name);
            json.append_at(out, staff.at(row, name), inner + 1);
          }
          terms.end();
        }
        break;
      case 18: text(present(contract_end) ? "unconfirmed" : "unavailable"); break;
      case 19: text(ca_status); break;
      case 20: text(potential_status); break;
    }
  };

  // The table declares every column; a record lacks the reader keys whose cell is null.
  static const auto given_at = [] {  // per reader key: its place among the given keys, else the count
    // A function-local static is initialised once, also when several threads arrive together,
    // which matters because write_staff_file builds records on several threads.
    std::array<size_t, kStaffReaderKeys.size()> at{};
    // A key that is not found gets the end position: "job" maps to 3, while "uid" maps to 21, the
    // size of kGivenKeys, meaning the reader's own value is written.
    for (size_t i = 0; i < at.size(); ++i)
      at[i] = static_cast<size_t>(std::find(kGivenKeys.begin(), kGivenKeys.end(), kStaffReaderKeys[i]) - kGivenKeys.begin());
    return at;
  }();
  MembersText record(out, level);
  std::array<bool, kGivenKeys.size()> placed{};
  for (size_t i = 0; i < kStaffReaderKeys.size(); ++i) {
    const CellView v = staff.at(row, kStaffReaderKeys[i]);
    // A null reader cell is skipped here, but a given key of that name is still written by the
    // second loop. With job_title null and job_name "Scout", job_title appears later, among the
    // given keys, as "Scout".
    if (v.is_null()) continue;
    record.key(kStaffReaderKeys[i]);
    const size_t k = given_at[i];
    if (k == kGivenKeys.size()) {
      cell(v);
    } else {
      // Marks the key as written so that the second loop does not put it into the object twice.
      placed[k] = true;
      given(k);
    }
  }
  for (size_t k = 0; k < kGivenKeys.size(); ++k) {
    if (placed[k]) continue;
    record.key(kGivenKeys[k]);
    given(k);
  }
  record.end();
  // write_staff_file uses this result to set staff_attribute_status for the whole file.
  return !block.is_null();
}

// Python's str.casefold of the last "."-part of a kind value (an enumeration's label).
std::string kind_tail(const Json& kind) {
  // `contains` has to come first, since operator[] on a const object needs the key to exist.
  const Json& v = kind.is_object() && kind.contains("label") ? kind["label"] : kind;
  std::string text = casefold(value_text(v));
  // Text without a dot is returned whole: "Kind.Typed" and "TYPED" both end as "typed".
  auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

}  // namespace

Json _money_export(const Json& value, const Json& factor) {
  Json m = Json::object();
  m["base"] = value;
  // `eur` is null unless both value and factor are numbers, while `base` keeps the value as it
  // came. Base 100 with factor 2 gives eur 200.
  m["eur"] = is_number(value) && is_number(factor) ? times(value, factor) : Json();
  return m;
}

// The fallback applies when the field has no record, when the record is not an object, or when no
// status text can be read from it.
std::string field_status_of(const Json& fields, std::string_view name, std::string_view fallback) {
  const Json* rec = jfind(fields, name);
  if (rec && rec->is_object())
    if (auto s = jstr(*rec, "status")) return *s;
  return std::string(fallback);
}

// Keeps row numbers for men but just counts for the rest. A row without a club uid, with a club
// not in the index, or with a gender other than "men" or "women" counts as unknown.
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

// Writes every requested row as text at level 0 and parses it back, reusing one buffer. It is
// cleared per row because append_staff_record appends.
Json _staff_exports(const CompactTable& staff, const std::vector<size_t>& rows, const CompactTable& clubs,
                    const Json& fields) {
  const auto by_text = clubs_by_text(clubs);
  const std::string ca = field_status_of(fields, "ca"), potential = field_status_of(fields, "potential");
  CellJsonWriter json(kFileStyle);
  Json out = Json::array();
  std::string text;
  for (size_t r : rows) {
    text.clear();
    append_staff_record(text, 0, staff, r, clubs, by_text, ca, potential, json);
    out.push_back(parse_json(text));
  }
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
  // Rows are handed out in blocks of up to 512. The club map and status texts are shared and only
  // read, whereas every block has a CellJsonWriter of its own.
  format_in_order(
      split.men.size(), 512,
      [&](size_t from, size_t to, TextChunk& chunk) {
        CellJsonWriter json(kFileStyle);
        for (size_t i = from; i < to; ++i) {
          // `i` counts over the whole list, not within the block, so only the very first record
          // lacks a leading comma and blocks can be joined as they are.
          chunk.text += i ? ",\n    " : "\n    ";
          if (append_staff_record(chunk.text, 2, staff, split.men[i], clubs, by_text, ca, potential, json))
            any_block = true;
        }
      },
      [&](TextChunk& chunk) { file.write(chunk.text); });
  out += split.men.empty() ? "]" : "\n  ]";
  Json tail = Json::object();
  tail["gender_exclusions"] = {{"women", split.women}, {"unknown_gender", split.unknown}};
  tail["ca_status"] = ca;
  tail["potential_status"] = potential;
  // Stands after the records because any_block is known only once all of them have been made; a
  // single record with a raw block is enough for "unconfirmed".
  tail["staff_attribute_status"] = any_block ? "unconfirmed" : "unavailable";
  for (const auto& [key, value] : tail.items()) {
    out += ",\n  ";
    append_json_string(out, key);
    out += ": " + dump_at_level(value, 1);
  }
  out += "\n}\n";
  file.write(out);
  file.commit();
  // Comes after commit, so a commit that throws leaves the path unrecorded.
  record.wrote(path);
}

Json _club_finance_export(const CompactTable& finances, const CompactTable& managed_clubs, const Json& managed_club_uid,
                          const Json& factor, const Json& fields) {
  // The row number is kept beside the month so that sorting leaves the table itself untouched.
  std::vector<std::pair<std::string, size_t>> rows;  // (month text, row)
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < finances.size(); ++r) {
      if (text_of(finances.at(r, "club_uid")) != uid) continue;
      CellView month = finances.at(r, "month");
      rows.emplace_back(month.is_null() ? std::string() : text_of(month), r);
    }
  }
  // Months are compared as text: "2026-09" comes before "2026-10", but an unpadded "2026-9" would
  // come after it. A null month counts as empty text and sorts first, and rows of equal month keep
  // their table order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Json out_rows = Json::array();
  for (const auto& [month, r] : rows) {
    Json row = Json::object();
    row["club_uid"] = col(finances, r, "club_uid");
    row["club_name"] = col(finances, r, "club_name");
    row["month"] = col(finances, r, "month");
    // Passed through as a plain value, without a base/eur pair, and it has no entry in `status`.
    row["transfer_budget_allocated"] = col(finances, r, "transfer_budget_allocated");
    for (auto field : kMoneyFields) row[std::string(field)] = _money_export(col(finances, r, field), factor);
    // Headroom is budget minus payroll: 50000 and 42000 give 8000, and a payroll above the budget
    // gives a negative figure. If either is not a number the whole entry is null, not a pair of
    // nulls.
    Json budget = col(finances, r, "wage_budget_weekly"), payroll = col(finances, r, "wage_payroll_weekly");
    row["wage_headroom_weekly"] =
        is_number(budget) && is_number(payroll) ? _money_export(minus(budget, payroll), factor) : Json();
    out_rows.push_back(std::move(row));
  }

  // The first managed_clubs row with the uid is used; the loop stops as soon as one is found.
  std::optional<size_t> managed;
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < managed_clubs.size() && !managed; ++r)
      if (text_of(managed_clubs.at(r, "club_uid")) == uid) managed = r;
  }
  // Without a matching row the three keys are still written, with null in both base and eur.
  Json current = Json::object();
  for (const char* field : {"balance", "scouting_budget", "scouting_budget_remaining"})
    current[field] = _money_export(managed ? col(managed_clubs, *managed, field) : Json(), factor);

  Json status = Json::object();
  std::vector<std::string_view> names(kMoneyFields.begin(), kMoneyFields.end());
  for (auto n : {"wage_headroom_weekly", "scouting_budget", "scouting_budget_remaining"}) names.emplace_back(n);
  for (auto name : names) {
    const Json* rec = jfind(fields, name);
    // A configured field record is copied whole, with whatever it holds besides its status.
    status[std::string(name)] = rec ? *rec : Json{{"status", "unconfirmed"}};
  }

  Json doc = Json::object();
  doc["managed_club_uid"] = managed_club_uid;
  doc["currency"] = "base";
  // Must be read before out_rows is moved into the document on the next line. After the sort the
  // last row has the latest month text; no rows gives null.
  Json as_of = out_rows.empty() ? Json() : out_rows.back()["month"];
  doc["rows"] = std::move(out_rows);
  doc["as_of_month"] = std::move(as_of);
  doc["january_window_note"] = "The January transfer window after as_of_month is not included.";
  doc["managed_club"] = std::move(current);
  doc["status"] = std::move(status);
  return doc;
}

// A null managed uid skips the search, giving an empty `teams` list and the status "unavailable".
Json _training_export(const CompactTable& training, const Json& managed_club_uid) {
  Json teams = Json::array();
  if (!managed_club_uid.is_null()) {
    const std::string uid = text_of(managed_club_uid);
    for (size_t r = 0; r < training.size(); ++r)
      if (text_of(training.at(r, "club_uid")) == uid) teams.push_back(training.row_json(r));
  }
  Json doc = Json::object();
  doc["managed_club_uid"] = managed_club_uid;
  // Taken before the move, since `teams` can no longer be relied on afterwards.
  const bool any = !teams.empty();
  doc["teams"] = std::move(teams);
  doc["status"] = any ? "unconfirmed" : "unavailable";
  return doc;
}

// Builds the document for a table that could not be read, with a reason and an empty `rows` list
// in place of `teams`. Status "error" with message "bad row" gives "error: bad row"; without a
// message the status stands alone.
Json training_failed(const TableResult& table) {
  std::string reason = table.status;
  if (table.exception_message && !table.exception_message->empty()) reason += ": " + *table.exception_message;
  Json doc = Json::object();
  doc["status"] = "unavailable";
  doc["reason"] = reason;
  doc["rows"] = Json::array();
  return doc;
}

// The set must hold uids in the form id_key produces, because the lookup is by exact text. Rows
// whose kind does not end in "typed" are dropped before that lookup.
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
