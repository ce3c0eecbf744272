/*
 * Turns player and season-statistic tables into flat rows, one for each admitted (player, team)
 * pair, and such rows into CSV text. player_row_index chooses the player record and the statistic
 * rows of each pair; rows_from_tables walks that index, applies the admission rules of the options
 * and fills one cell buffer per row from the player, the summed statistics, the club and the
 * league. The options may lend a prebuilt configuration, leagues, clubs or index, and what they do
 * not lend is worked out inside the call. An index can be cut into parts, which the player pool
 * uses to make rows side by side and hand their text on in order. With a batch sink the table is
 * cleared after each batch, so the sink has to use the rows before it returns.
 */
#include "fm_kestry/adapters/fm27_player_rows.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

using Num = Number;

constexpr size_t kSum = SUM_STAT_FIELDS.size();

// A name that is not a summed field reaches the throw. While compiling that is an error, so a
// misspelt name given to sum_at stops the build; in calls made at run time, as for the rate
// inputs, it is a KeyError.
constexpr size_t sum_index(std::string_view name) {
  for (size_t i = 0; i < kSum; ++i) {
    if (SUM_STAT_FIELDS[i] == name) return i;
  }
  throw KeyError(std::string(name));
}

// The index of a summed field, found when compiling (row loops look fields up by name otherwise).
consteval size_t sum_at(std::string_view name) { return sum_index(name); }

// One player's statistic record: the group's last row with its count fields summed.
struct StatRecord {
  // Stays false for a player without statistic rows; the counts are then left at their default,
  // which the row code treats as null.
  bool exists = false;
  std::array<Num, kSum> counts{};
  // The rating and the flags come from the group's last row alone and are not combined over its
  // rows. Both are views, so the record is for use while the statistics table lives.
  CellView rating;
  CellView data_flags;

  const Num& operator[](size_t index) const { return counts[index]; }
};

// Column positions in the statistics table, looked up once and then used for every group; -1
// stands for a column the table lacks, whose value stays null.
struct StatColumns {
  std::array<int, kSum> counts{};
  int rating = -1, data_flags = -1;
};

// Precondition: rows is not empty, since the last one is read at once. Two rows with 900 and 450
// minutes give 1350, but 900 and null give null, so a partly known total is not passed off as a
// full one. Ratings of 7.1 and then 6.8 give 6.8.
StatRecord stat_record(const CompactTable& stats, const StatColumns& cols, std::span<const size_t> rows) {
  StatRecord rec;
  rec.exists = true;
  const size_t last = rows.back();
  for (size_t f = 0; f < kSum; ++f) {
    if (cols.counts[f] < 0) continue;
    const auto c = static_cast<size_t>(cols.counts[f]);
    // A single row has nothing to add up, so its value is taken directly, null included.
    if (rows.size() == 1) {
      rec.counts[f] = Num::of(stats.at(last, c));
      continue;
    }
    Num total = Num::whole(0);
    for (size_t r : rows) {
      total = total + Num::of(stats.at(r, c));
      // A null total stays null whatever is added, so the remaining rows cannot change it.
      if (total.null()) break;
    }
    rec.counts[f] = total;
  }
  if (cols.rating >= 0) rec.rating = stats.at(last, static_cast<size_t>(cols.rating));
  if (cols.data_flags >= 0) rec.data_flags = stats.at(last, static_cast<size_t>(cols.data_flags));
  return rec;
}

// Compares what follows the last dot, casefolded: "Kind.League" and "league" both match the wanted
// "league". The wanted text is not folded here, so it must come in folded. The cache is keyed by
// the cell text alone, so one cache may serve one wanted kind and no other.
bool kind_matches(const CellView& kind, const std::string& wanted, std::unordered_map<std::string, bool>& cache) {
  if (kind.is_null()) return false;
  std::string text = cell_text(kind);
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  const auto dot = text.rfind('.');
  const bool ok = casefold(dot == std::string::npos ? text : text.substr(dot + 1)) == wanted;
  cache.emplace(std::move(text), ok);
  return ok;
}

// The fallback answers both when the registry has no record of that name and when the record has
// no status text.
std::string status_of(const Json& registry, std::string_view name, const char* fallback) {
  if (const Json* rec = jfind(registry, name)) {
    if (auto s = jstr(*rec, "status")) return *s;
  }
  return fallback;
}

// Reads the configuration itself, under its "fields" object, where status_of reads the registry
// derived from it; a field that is missing at either level counts as unavailable.
std::string config_status(const Json& config, const char* name) {
  if (const Json* fields = jfind(config, "fields")) {
    if (const Json* rec = jfind(*fields, name)) {
      if (auto s = jstr(*rec, "status")) return *s;
    }
  }
  return "unavailable";
}

Json load_field_config() {
  return load_json_file(paths::project_root() / "config" / "fm27_field_status.json");
}

// Natural codes A, B and accomplished codes B, C give A, B, C. natural_codes, when wanted, is
// copied before the accomplished codes are added, because the goalkeeper test must see the natural
// ones alone.
std::vector<std::string> positions_of(const CellView& natural, const CellView& accomplished,
                                      std::vector<std::string>* natural_codes) {
  std::vector<std::string> out = normalize_position_codes(natural.to_json());
  if (natural_codes) *natural_codes = out;
  for (auto& code : normalize_position_codes(accomplished.to_json())) {
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  }
  return out;
}

// The position text and goalkeeper test of a player's two position lists. Lists of texts, nearly
// every player's, are read item by item with each item's code kept by its text: the codes repeat
// from player to player. Any other form goes the general way.
class PlayerPositions {
 public:
  struct Result {
    std::string text;  // the codes joined by "/"; empty when none
    bool goalkeeper = false;
  };
  // The result is a member that the next call overwrites, so a caller has to use or copy it before
  // asking for another player.
  const Result& get(const CellView& natural, const CellView& accomplished) {
    // One item that is not a text, in either list, sends both lists the general way; the rules for
    // order, repeats and the goalkeeper test are the same there.
    if (!texts_or_null(natural) || !texts_or_null(accomplished)) {
      std::vector<std::string> natural_codes;
      const auto codes = positions_of(natural, accomplished, &natural_codes);
      result_.text = join(codes, "/");
      result_.goalkeeper = std::find(natural_codes.begin(), natural_codes.end(), "GK") != natural_codes.end();
      return result_;
    }
    codes_.clear();
    result_.goalkeeper = false;
    add(natural, true);
    add(accomplished, false);
    result_.text.clear();
    for (const std::string* code : codes_) {
      if (!result_.text.empty()) result_.text += '/';
      result_.text += *code;
    }
    return result_;
  }

 private:
  // Null counts as readable because add() treats it as an empty list.
  static bool texts_or_null(const CellView& v) {
    if (v.is_null()) return true;
    if (v.type() != CellType::List) return false;
    for (size_t i = 0; i < v.size(); ++i)
      if (v.at(i).type() != CellType::Text) return false;
    return true;
  }
  // The natural codes first, then the accomplished ones they lack; each code once, none empty.
  void add(const CellView& list, bool natural) {
    if (list.is_null()) return;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string& code = code_of(list.at(i).text());
      if (code.empty()) continue;
      // Only a natural "GK" makes a goalkeeper. An accomplished one still appears in the position
      // text but leaves the flag false, and with it the goalkeeper rates of the row empty.
      if (natural && code == "GK") result_.goalkeeper = true;
      // Compares the codes and not their addresses: two different texts may normalise to the same
      // code and then sit in two map entries.
      if (std::none_of(codes_.begin(), codes_.end(), [&](const std::string* c) { return *c == code; }))
        codes_.push_back(&code);
    }
  }
  // Each distinct text is normalised once. An empty text is stored with an empty code, without
  // calling the normaliser, and add() then skips it.
  const std::string& code_of(std::string_view text) {
    auto it = codes_by_text_.find(text);
    if (it == codes_by_text_.end())
      it = codes_by_text_.emplace(std::string(text), text.empty() ? std::string() : normalize_position_code(text)).first;
    return it->second;
  }
  // Together with std::equal_to<> this lets the map be searched with a string_view, so a string is
  // built only for a text not met before.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> codes_by_text_;
  // Points at values inside codes_by_text_. An unordered_map keeps its elements in place when it
  // rehashes, so the pointers hold while later codes of the same player are inserted.
  std::vector<const std::string*> codes_;
  Result result_;
};

// Where each wanted name sits in the records of one key set (records of a table share key sets).
class RecordSlots {
 public:
  explicit RecordSlots(std::vector<std::string> names) : names_(std::move(names)) {}
  // Key lists are told apart by address and not by content, so an instance must not be used past
  // the life of the tables whose records it has seen.
  const std::vector<int>& slots(const CellView& record) {
    const auto* keys = &record.keys();
    if (keys == last_keys_) return *last_;  // the records of a column mostly share one key list
    auto it = cache_.find(keys);
    if (it == cache_.end()) it = cache_.emplace(keys, find(keys)).first;
    last_keys_ = keys;
    // A pointer to the mapped value stays good when the cache grows, as rehashing does not move
    // elements.
    last_ = &it->second;
    return it->second;
  }
  CellView value(const CellView& record, size_t name) {
    // Comes before slots(), which asks for the record's key list; a null or plain cell has none to
    // give.
    if (record.type() != CellType::Record) return {};
    const int p = slots(record)[name];
    return p < 0 ? CellView() : record.at(static_cast<size_t>(p));
  }

 private:
  // One position per wanted name, in the order of names_, with -1 for a name the record lacks. The
  // nested search runs once per key list, not once per record.
  std::vector<int> find(const std::vector<std::string>* keys) const {
    std::vector<int> pos(names_.size(), -1);
    for (size_t n = 0; n < names_.size(); ++n) {
      for (size_t k = 0; k < keys->size(); ++k) {
        if ((*keys)[k] == names_[n]) {
          pos[n] = static_cast<int>(k);
          break;
        }
      }
    }
    return pos;
  }

  std::vector<std::string> names_;
  std::unordered_map<const std::vector<std::string>*, std::vector<int>> cache_;
  const std::vector<std::string>* last_keys_ = nullptr;
  const std::vector<int>* last_ = nullptr;
};

// The export fields of a player, handed to `sink(index, value)` where value is a cell of the
// players table to copy, a JSON text, or a number.
struct ExportValue {
  // Tells which one of cell, text and num is filled; the other two are left at their defaults.
  enum Kind { Copy, Text, Number } kind = Copy;
  CellView cell;
  std::string text;
  Num num;
};

// The highest value among the clauses whose kind is listed in RELEASE_CLAUSE_KINDS, or null when
// there is none. Accepted clauses of 5,000,000, null and 8,000,000 give 8,000,000.
Num release_clause_fee(const CellView& contract) {
  Num best;
  CellView clauses = contract.get("clauses");
  if (clauses.type() != CellType::List) return best;
  for (size_t i = 0; i < clauses.size(); ++i) {
    CellView clause = clauses.at(i);
    CellView kind = clause.get("kind");
    // The kind may be a plain number or a record that holds the number under "raw"; both end up in
    // the same test.
    if (kind.type() == CellType::Record) kind = kind.get("raw");
    // A Bool cell is refused outright below, whatever as_int makes of it, so that true cannot pass
    // for a clause kind with the number 1.
    auto k = as_int(kind);
    if (!k || kind.type() == CellType::Bool ||
        std::find(RELEASE_CLAUSE_KINDS.begin(), RELEASE_CLAUSE_KINDS.end(), *k) == RELEASE_CLAUSE_KINDS.end()) {
      continue;
    }
    const Num value = Num::of(clause.get("value"));
    if (value.null()) continue;
    if (best.null() || value.value() > best.value()) best = value;
  }
  return best;
}

// The index handed to the sink is a position in PLAYER_EXPORT_FIELDS: 0 to 10 are written out in
// read(), then come the hidden attributes and the personality fields. A change to that list, or to
// the order here, has to be made in both places, or values land under the wrong names.
struct ExportReader {
  int reputation = -1, contract = -1, loan_start = -1, loan_end = -1, home_grown = -1, value_state = -1,
      attributes = -1, personality = -1;
  RecordSlots attribute_slots{std::vector<std::string>(HIDDEN_ATTRIBUTES.begin(), HIDDEN_ATTRIBUTES.end())};
  RecordSlots personality_slots{std::vector<std::string>(PERSONALITY_FIELDS.begin(), PERSONALITY_FIELDS.end())};
  CellJsonWriter json{kCellStyle};  // the one-line text of a map or list cell, made without a JSON value

  // The column positions belong to this one players table, so read() must be given the same table.
  // A missing column is -1 and reads as Null.
  explicit ExportReader(const CompactTable& players)
      : reputation(players.column_index("reputation")),
        contract(players.column_index("contract")),
        loan_start(players.column_index("loan_start")),
        loan_end(players.column_index("loan_end")),
        home_grown(players.column_index("home_grown_nation_ids")),
        value_state(players.column_index("transfer_value_state")),
        attributes(players.column_index("attributes")),
        personality(players.column_index("personality")) {}

  // Null values do not reach the sink at all. A caller that needs a slot for every field therefore
  // has to blank them first, as both users do.
  template <class Sink>
  void read(const CompactTable& players, size_t row, const Num& factor, Sink&& sink) {
    auto at = [&](int col) { return col < 0 ? CellView() : players.at(row, static_cast<size_t>(col)); };
    auto copy = [&](size_t idx, const CellView& v) {
      if (!v.is_null()) sink(idx, ExportValue{ExportValue::Copy, v, {}, {}});
    };
    auto json_text = [&](size_t idx, const CellView& v) {
      if (v.is_null()) return;
      std::string text;
      json.append(text, v);
      sink(idx, ExportValue{ExportValue::Text, {}, std::move(text), {}});
    };
    auto number = [&](size_t idx, const Num& n) {
      if (!n.null()) sink(idx, ExportValue{ExportValue::Number, {}, {}, n});
    };
    CellView rep = at(reputation);
    copy(0, rep.get("home"));
    copy(1, rep.get("current"));
    copy(2, rep.get("world"));
    CellView c = at(contract);
    json_text(3, c.get("squad_status"));
    json_text(4, c.get("kind"));
    const Num fee = release_clause_fee(c);
    number(5, fee);
    // The fee goes out twice, as stored and converted: a fee of 2,000,000 with a factor of 1.2
    // gives 2,400,000 here.
    number(6, fee * factor);
    copy(7, at(loan_start));
    copy(8, at(loan_end));
    json_text(9, at(home_grown));
    CellView state = at(value_state);
    // The state can be a record or a plain value: a record is written as one line of JSON text,
    // while a plain cell is copied with its type kept.
    if (state.type() == CellType::Record) {
      json_text(10, state);
    } else {
      copy(10, state);
    }
    CellView attrs = at(attributes);
    for (size_t i = 0; i < HIDDEN_ATTRIBUTES.size(); ++i) copy(11 + i, attribute_slots.value(attrs, i));
    CellView pers = at(personality);
    for (size_t i = 0; i < PERSONALITY_FIELDS.size(); ++i) {
      // The personality fields follow the hidden attributes directly. Were there three hidden
      // attributes, they would take 11 to 13 and the first personality field 14.
      copy(11 + HIDDEN_ATTRIBUTES.size() + i, personality_slots.value(pers, i));
    }
  }
};

// `ability` is the player's ability cell (a Null view when the table has no such column).
Json ability_value(const CompactTable& players, size_t row, const CellView& ability, std::string_view key) {
  // A null ability cell is a record without the key: the flat keys answer.
  if (!ability.is_null()) return ability.type() == CellType::Record ? ability.get(key).to_json() : Json();
  // These flat columns are tried in order and the first present value wins. They are reached for a
  // null ability cell only; a cell that is neither null nor a record has already answered null. A
  // key other than "current" is read as the potential.
  static constexpr std::string_view kCurrent[] = {"current_ability", "ca"};
  static constexpr std::string_view kPotential[] = {"potential_ability", "potential", "pa"};
  const std::span<const std::string_view> flat = key == "current" ? std::span<const std::string_view>(kCurrent)
                                                                  : std::span<const std::string_view>(kPotential);
  for (auto k : flat) {
    if (present(players.at(row, k))) return players.at(row, k).to_json();
  }
  return Json();
}

}  // namespace

// The canonical and export names are merged and sorted; the attributes, statuses and raw counts
// follow in their own order. Those later groups are not checked against the names before them, so
// a name may appear twice, and rows_from_tables runs the list through unique_columns before making
// a table.
std::vector<std::string> imported_csv_columns(const std::vector<std::string>& verified_attributes) {
  std::vector<std::string> head(core::CANONICAL.begin(), core::CANONICAL.end());
  for (auto f : PLAYER_EXPORT_FIELDS) {
    if (std::find(head.begin(), head.end(), f) == head.end()) head.emplace_back(f);
  }
  std::sort(head.begin(), head.end());
  std::vector<std::string> out = head;
  for (const auto& a : verified_attributes) out.push_back(a);
  for (const auto& a : verified_attributes) out.push_back(a + "_status");
  for (const char* s : {"ca_status", "potential_status", "league_field_status", "competition_field_status",
                        "league_database_id_status"}) {
    out.emplace_back(s);
  }
  for (auto f : RAW_COUNT_FIELDS) out.emplace_back(f);
  for (auto f : RAW_COUNT_FIELDS) out.push_back(std::string(f) + "_status");
  return out;
}

// Keeps the first appearance of each name and the order: a, b, a gives a, b.
std::vector<std::string> unique_columns(const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& c : columns) {
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

Json _release_clause_fee(const CellView& contract) { return release_clause_fee(contract).json(); }

Json _ability_value(const CompactTable& players, size_t row, std::string_view key) {
  return ability_value(players, row, players.at(row, "ability"), key);
}

Json _player_contract_export_fields(const CompactTable& players, size_t row, const Json& euro_factor) {
  Json out = Json::object();
  // The reader skips nulls, so each field is set to null first and the object has the whole key
  // set for any player.
  for (auto f : PLAYER_EXPORT_FIELDS) out[std::string(f)] = nullptr;
  // Looks up the columns afresh on each call, which suits a single player; the row loop of
  // rows_from_tables keeps one reader for all its rows.
  ExportReader reader(players);
  reader.read(players, row, Num::of(euro_factor), [&](size_t idx, const ExportValue& v) {
    Json& slot = out[std::string(PLAYER_EXPORT_FIELDS[idx])];
    if (v.kind == ExportValue::Copy) slot = v.cell.to_json();
    if (v.kind == ExportValue::Text) slot = v.text;
    if (v.kind == ExportValue::Number) slot = v.num.json();
  });
  return out;
}

// The spans in stat_rows point into the grouped_rows of the same index, so they are good for as
// long as that buffer lives. The kind is stored with the result because rows_from_tables uses a
// lent index only when the kinds agree.
PlayerRowIndex player_row_index(const ReaderTables& tables, const std::string& kind) {
  const CompactTable& players = tables.rows("players", true);
  const CompactTable& stats = tables.rows("player_season_stats", true);
  PlayerRowIndex index;
  index.kind = kind;
  // Statistic rows of the kind, grouped by (player, team); a row without a team has team "none".
  // The groups and the players below are independent: the groups are made on a thread.
  IdKeyMap<size_t> groups;  // group number
  std::vector<size_t> group_start;  // where each group's rows begin in index.grouped_rows; one past the last
  // This work fills groups, group_start and grouped_rows through references, so none of the three
  // may be read before grouped.get(). Until then the code below touches only the player order and
  // a map of its own.
  auto grouped = beside([&] {
    std::unordered_map<std::string, bool> kind_cache;
    std::string last_kind;  // most rows repeat the kind text of the row before
    bool last_matches = false;
    const int kind_col = stats.column_index("kind"), uid_col = stats.column_index("player_uid");
    const RecordTeam stat_team(stats);
    groups.reserve(stats.size());  // no rehashing of a growing map
    std::vector<std::pair<size_t, size_t>> members;  // (group, row) in row order
    members.reserve(stats.size());
    size_t count = 0;
    for (size_t r = 0; r < stats.size(); ++r) {
      // Without a player or a kind column no row can be assigned, so there are no groups and the
      // players end up without statistics.
      if (uid_col < 0 || kind_col < 0) break;
      CellView uid = stats.at(r, static_cast<size_t>(uid_col));
      if (uid.is_null()) continue;
      const CellView kind_cell = stats.at(r, static_cast<size_t>(kind_col));
      bool matches;
      // The shortcut is off while last_kind is empty, which marks that the cell checked last was
      // not a text, or an empty one.
      if (kind_cell.type() == CellType::Text && !last_kind.empty() && kind_cell.text() == last_kind) {
        matches = last_matches;
      } else {
        matches = kind_matches(kind_cell, kind, kind_cache);
        last_kind = kind_cell.type() == CellType::Text ? std::string(kind_cell.text()) : std::string();
        last_matches = matches;
      }
      if (!matches) continue;
      const CellView team = stat_team(r);
      // A pair seen for the first time gets the next free number, count, and a known pair gives
      // back its old one. The numbers therefore run from 0 without gaps, as the arrays below
      // require.
      auto [at, fresh] = groups.try_emplace(uid, &team, count);
      if (fresh) ++count;
      members.emplace_back(*at, r);
    }
    // Each group's rows together, in row order as before.
    group_start.assign(count + 1, 0);
    // Sizes are counted one place to the right and then summed up, so that group g spans
    // group_start[g] to group_start[g + 1]. Members (0, row 2), (1, row 5), (0, row 9) give the
    // starts 0, 2, 3 and the grouped rows 2, 9, 5.
    for (const auto& m : members) ++group_start[m.first + 1];
    for (size_t g = 0; g < count; ++g) group_start[g + 1] += group_start[g];
    index.grouped_rows.resize(members.size());
    // The next free place of each group, kept apart from group_start because that one is still
    // needed to find the groups afterwards.
    std::vector<size_t> next(group_start.begin(), group_start.end() - 1);
    for (const auto& [g, r] : members) index.grouped_rows[next[g]++] = r;
  });
  // Players: the last record of a (uid, team) pair, in the order of the pair's first appearance.
  {
    IdKeyMap<size_t> slot;
    slot.reserve(players.size());
    index.order.reserve(players.size());
    const int uid_col = players.column_index("uid");
    const RecordTeam player_team(players);
    auto uid_of = [&](size_t r) { return uid_col >= 0 ? players.at(r, static_cast<size_t>(uid_col)) : CellView(); };
    for (size_t r = 0; r < players.size(); ++r) {
      const CellView team = player_team(r);
      auto [at, fresh] = slot.try_emplace(uid_of(r), &team, index.order.size());
      // A pair met at rows 3 and 8 keeps the place it got at row 3 but ends up holding row 8.
      if (fresh) index.order.push_back(r);
      else index.order[*at] = r;
    }
    // Waits for the grouping to finish; the lookups below depend on it.
    grouped.get();
    // Each player's statistic record: the group of (uid, team), else the group of (uid, no team).
    const CellView none;
    // One span for each entry of order, empty when no statistics match, so that rows_from_tables
    // can read both lists with the same position.
    index.stat_rows.reserve(index.order.size());
    for (size_t r : index.order) {
      const CellView uid = uid_of(r), team = player_team(r);
      const size_t* g = groups.find(uid, &team);
      if (!g) g = groups.find(uid, &none);
      index.stat_rows.push_back(g ? std::span<const size_t>(index.grouped_rows.data() + group_start[*g],
                                                            group_start[*g + 1] - group_start[*g])
                                  : std::span<const size_t>());
    }
  }
  return index;
}

// The reputations are worked out from these identities. rows_from_tables therefore accepts a lent
// result only together with lent leagues, and both must belong together.
PlayerRowClubs player_row_clubs(const CompactTable& clubs, const TeamLeagues& identities) {
  PlayerRowClubs out;
  out.club_index = index_clubs(clubs);
  out.reputations = _league_reputations(identities, out.club_index);
  return out;
}

// Rows come out in index order, less the players refused. With o.marks the tests on competition
// gender, statistics and minutes do not drop a player but are recorded as bits, one mark per row,
// for the caller to filter by later; the player's gender and the managed club still drop rows in
// that mode.
PlayerRows rows_from_tables(const ReaderTables& tables, const Json& info, const PlayerRowOptions& o) {
  static const std::set<std::string> kScopes = {"all", "managed-club"};
  static const std::set<std::string> kKinds = {"cup", "league", "overall", "continental"};
  static const std::set<std::string> kGenders = {"all", "men", "women"};
  if (!kScopes.count(o.scope) || !kKinds.count(o.kind) || !kGenders.count(o.gender)) {
    throw ValueError("Invalid import scope or season-stat kind");
  }
  // Holders like this one stay empty when the options lend the object. They are declared outside
  // the expression so that the reference bound to them holds for the whole call.
  Json loaded;
  const Json& config = o.field_config ? *o.field_config : (loaded = load_field_config());
  std::optional<PlayerRegistries> own_registries;
  const PlayerRegistries& registries = o.registries ? *o.registries : own_registries.emplace(player_registries(config));
  const Json& registry = *registries.base;
  PlayerRows out;
  out.verified_attributes = _verified_attributes(config);

  const CompactTable& players = tables.rows("players", true);
  const CompactTable& stats = tables.rows("player_season_stats", true);
  Scalar managed;
  const bool managed_scope = o.scope == "managed-club";
  if (managed_scope) {
    const CompactTable& managed_clubs = tables.rows("managed_clubs", true);
    // The first managed club counts. With an empty table the value stays null, and the admission
    // test below then refuses every player.
    if (!managed_clubs.empty()) managed = Scalar::of(managed_clubs.at(0, "club_uid"));
  }

  StatColumns stat_cols;
  for (size_t f = 0; f < kSum; ++f) stat_cols.counts[f] = stats.column_index(SUM_STAT_FIELDS[f]);
  stat_cols.rating = stats.column_index("average_rating");
  stat_cols.data_flags = stats.column_index("data_flags");
  PlayerRowIndex computed_index;
  // A lent index of another kind is ignored and one over all players is built in its place. A
  // caller that passes a part must therefore make sure the kind is the same.
  const PlayerRowIndex& index =
      o.index && o.index->kind == o.kind ? *o.index : (computed_index = player_row_index(tables, o.kind));
  const auto& order = index.order;

  // Null when the configuration has no such entry, or when the entry is not an object with a
  // "factor".
  const Num factor = [&] {
    const Json* w = jfind(config, "wage_eur_per_base_currency");
    return w ? Num::of(w->is_object() && w->contains("factor") ? w->at("factor") : Json()) : Num();
  }();
  const Json game_date = [&] {
    const Json* d = jfind(info, "game_date");
    return d ? *d : Json();
  }();
  CompetitionNames loaded_names;
  const CompetitionNames& names = o.competition_names ? *o.competition_names : (loaded_names = load_competition_names());

  // The membership diagnostics are handed on only when the memberships are worked out here; with
  // lent leagues they are left as they are.
  TeamLeagues computed;
  const TeamLeagues& identities =
      o.league_by_team ? *o.league_by_team : (computed = _league_memberships(tables, &names, o.membership_diagnostics));
  const CompactTable& clubs = tables.rows("clubs");
  std::optional<PlayerRowClubs> computed_clubs;
  const PlayerRowClubs& club_data =
      o.clubs && o.league_by_team ? *o.clubs : computed_clubs.emplace(player_row_clubs(clubs, identities));
  const ClubIndex& club_index = club_data.club_index;
  const LeagueReputations& reputations = club_data.reputations;
  auto gender_of_club = [&](size_t row) -> const std::optional<std::string>& { return club_index.genders[row]; };

  // The row table and where each filled value goes.
  const std::vector<std::string> columns = o.columns ? *o.columns : unique_columns(imported_csv_columns(out.verified_attributes));
  if (o.reuse && o.reuse->columns() == columns) {
    // The caller's table is taken over, which leaves theirs moved from. The column lists must
    // agree in order as well, since the cells are addressed by position.
    out.rows = std::move(*o.reuse);
    out.rows.clear_rows();
  } else {
    out.rows = CompactTable(columns);
  }
  CompactTable& t = out.rows;
  // A part's rows are made in one block of their final size: a growing block would be copied and
  // touched afresh at each doubling, for every part of an import.
  if (o.marks) t.reserve_rows(order.size());
  // Gives -1 for a column the table lacks. The put helpers ignore that position, so the code below
  // can offer a value without asking whether it is wanted.
  auto col = [&](std::string_view name) { return t.column_index(name); };
  // The initialiser fills the members by position, so the order of the names here and of the col()
  // calls below must stay the same.
  struct Cols {
    int player_id, name, age, position, club, club_reputation, gender, team_id, team_slot, league_level,
        competition_scope, league_status, league_id, league_database_id, owner_status, league_competing_ids, league,
        competition, league_field_status, competition_field_status, league_database_id_status, league_reputation,
        appearances, starts, ca, potential, minutes, rating, wage, contract_years, transfer_value, data_flags,
        domestic, saves_per90, save_ratio, pass_completion, headers_won_pct, ca_status, potential_status;
  } c{col("player_id"), col("name"), col("age"), col("position"), col("club"), col("club_reputation"),
      col("gender"), col("team_id"), col("team_slot"), col("league_level"), col("competition_scope"),
      col("league_status"), col("league_id"), col("league_database_id"), col("owner_status"),
      col("league_competing_ids"), col("league"), col("competition"), col("league_field_status"),
      col("competition_field_status"), col("league_database_id_status"), col("league_reputation"),
      col("appearances"), col("starts"), col("ca"), col("potential"), col("minutes"), col("rating"), col("wage"),
      col("contract_years"), col("transfer_value"), col("data_flags"), col("domestic"), col("saves_per90"),
      col("save_ratio"), col("pass_completion"), col("headers_won_pct"), col("ca_status"),
      col("potential_status")};
  std::vector<std::pair<int, size_t>> per90;  // (column, count index)
  for (const auto& rf : RATE_FIELDS) {
    // Keeps the Per90 rates the table has a column for, each with its first input as the count.
    // That input has to be a summed field, or sum_index throws.
    if (rf.formula == RateFormula::Per90 && col(rf.name) >= 0) per90.emplace_back(col(rf.name), sum_index(rf.inputs[0]));
  }
  std::vector<int> export_cols;
  bool any_export = false;
  for (auto f : PLAYER_EXPORT_FIELDS) {
    // A position is stored for a missing column too, so that entry i still belongs to export field
    // i, the index ExportReader hands out.
    export_cols.push_back(col(f));
    any_export = any_export || export_cols.back() >= 0;
  }
  struct RawCol {
    int value, status;
    std::string status_text;
    int sum;  // index of the summed field; -1 for the saves
  };
  std::vector<RawCol> raw_cols;
  for (auto f : RAW_COUNT_FIELDS) {
    // The value for "saves" is not looked up as a summed field: -1 makes the row loop use held,
    // parried and tipped saves added up. A field stays in the list when the table has either its
    // value or its status column.
    RawCol raw{col(f), col(std::string(f) + "_status"), status_of(registry, "season." + std::string(f), "unavailable"),
               f == "saves" ? -1 : static_cast<int>(sum_index(f))};
    if (raw.value >= 0 || raw.status >= 0) raw_cols.push_back(std::move(raw));
  }
  // (value column, status column, attribute index) of the attributes the table has columns for.
  struct AttrCol {
    int value, status;
    size_t attribute;
  };
  std::vector<AttrCol> attr_cols;
  // The index i doubles as the name's position in attribute_slots, which is built from the same
  // list.
  for (size_t i = 0; i < out.verified_attributes.size(); ++i) {
    const auto& a = out.verified_attributes[i];
    AttrCol ac{col(a), col(a + "_status"), i};
    if (ac.value >= 0 || ac.status >= 0) attr_cols.push_back(ac);
  }
  // The goalkeeper test and the saves feed only these columns.
  const bool want_saves = c.saves_per90 >= 0 || c.save_ratio >= 0 ||
                          std::any_of(raw_cols.begin(), raw_cols.end(), [](const RawCol& r) { return r.sum < 0; });
  // The statuses for rows whose league name is not verified; a verified name replaces all three in
  // its own row.
  const std::string league_status_fallback = status_of(registry, "league", "unconfirmed");
  const std::string competition_status_fallback = status_of(registry, "competition", "unconfirmed");
  const std::string database_status_fallback = status_of(registry, "league_database_id", "unconfirmed");
  const std::string ca_status = config_status(config, "ca"), potential_status = config_status(config, "potential");

  const int p_uid = players.column_index("uid");
  const RecordTeam player_team(players);
  const int p_club_uid = players.column_index("club_uid"), p_gender = players.column_index("gender");
  const int p_comp_gender = players.column_index("competition_gender"), p_nation = players.column_index("nation_id");
  const int p_slot = players.column_index("team_slot"), p_attrs = players.column_index("attributes");
  const int p_age = players.column_index("age"), p_club_name = players.column_index("club_name");
  const int p_natural = players.column_index("natural_positions"), p_ability = players.column_index("ability");
  const int p_accomplished = players.column_index("accomplished_positions");
  const int p_contract = players.column_index("contract"), p_value = players.column_index("transfer_value");
  // A column the players table lacks reads as a Null cell, so below it looks the same as an empty
  // value.
  auto pcell = [&](size_t row, int column) { return column < 0 ? CellView() : players.at(row, static_cast<size_t>(column)); };
  // The next three objects build up caches while the rows are read. They are local to the call, so
  // calls made side by side do not share them.
  ExportReader exports(players);
  RecordSlots attribute_slots(out.verified_attributes);
  PlayerPositions player_positions;
  const std::optional<int64_t> today = game_day(game_date);
  const int club_reputation_at = clubs.column_index("reputation");

  std::vector<Cell> cells(t.ncols());
  bool any_verified_name = false;
  auto put = [&](int column, Cell cell) {
    if (column >= 0) cells[static_cast<size_t>(column)] = cell;
  };
  auto put_text = [&](int column, std::string_view s) {
    if (column >= 0) cells[static_cast<size_t>(column)] = t.text(s);
  };
  // The texts every row repeats are stored once per table (again after a batch clears it).
  struct Fixed {
    Cell verified, unavailable, ambiguous, league_status, competition_status, database_status, ca, potential;
    std::vector<Cell> raw_status;
  } fixed;
  auto store_fixed = [&] {
    fixed.verified = t.text("verified");
    fixed.unavailable = t.text("unavailable");
    fixed.ambiguous = t.text("ambiguous");
    fixed.league_status = t.text(league_status_fallback);
    fixed.competition_status = t.text(competition_status_fallback);
    fixed.database_status = t.text(database_status_fallback);
    fixed.ca = t.text(ca_status);
    fixed.potential = t.text(potential_status);
    // The entries match raw_cols by position. Without this clear, a second run would append new
    // cells behind the old ones, and the rows would go on using cells of texts the table has
    // dropped.
    fixed.raw_status.clear();
    for (const auto& raw : raw_cols) fixed.raw_status.push_back(t.text(raw.status_text));
  };
  store_fixed();
  auto put_copy = [&](int column, const CellView& v) {
    if (column >= 0) cells[static_cast<size_t>(column)] = copy_cell(t, v);
  };
  // A null scalar leaves the cell as the reset at the start of the row made it.
  auto put_scalar = [&](int column, const Scalar& s) {
    if (column < 0 || s.is_null()) return;
    cells[static_cast<size_t>(column)] = t.from_json(s.json());
  };

  for (size_t at = 0; at < order.size(); ++at) {
    const size_t row = order[at];
    // Admission: club gender, league side gender, managed club, statistics, minutes.
    CellView club_uid = pcell(row, p_club_uid);
    std::optional<size_t> club_row;
    if (!club_uid.is_null()) club_row = club_index.row(club_uid);
    // The club's gender decides whenever the club has one, even if it cannot be normalised; the
    // player's own gender cell is asked only when the club is unknown or has none. A gender_flags
    // list too short for the club row means asking the clubs table itself.
    std::optional<std::string> gender;
    if (club_row && (*club_row < club_index.gender_flags.size()
                         ? (club_index.gender_flags[*club_row] & ClubIndex::kGenderPresent) != 0
                         : present(clubs.at(*club_row, "gender")))) {
      gender = gender_of_club(*club_row);
    } else {
      gender = normalize_gender(pcell(row, p_gender).to_json());
    }
    // An unknown gender is an empty optional, which differs from "men" and "women" alike, so such
    // a player passes with "all" only.
    if (o.gender != "all" && gender != o.gender) continue;
    CellView team = player_team(row);
    const LeagueIdentity* identity = team.is_null() ? nullptr : identities.find(team);
    uint8_t mark = 0;
    if (o.require_competition_gender || o.marks) {
      // The gender of the competition side comes from the club that owns the league identity. The
      // player's competition_gender is read only if that club is not found, not when its gender is
      // merely unknown.
      std::optional<std::string> side;
      std::optional<size_t> owner_row;
      if (identity && !identity->club_uid.is_null()) owner_row = club_index.row(identity->club_uid);
      if (owner_row) {
        side = gender_of_club(*owner_row);
      } else if (!pcell(row, p_comp_gender).is_null()) {
        side = normalize_gender(pcell(row, p_comp_gender).to_json());
      }
      if (side == "men") mark |= kMenCompetition;
      else if (o.require_competition_gender && !o.marks) continue;
    }
    if (managed_scope && (managed.is_null() || club_uid.is_null() || !(Scalar::of(club_uid) == managed))) continue;
    StatRecord stat;
    if (const std::span<const size_t> g = index.stat_rows[at]; !g.empty()) stat = stat_record(stats, stat_cols, g);
    const Num minutes = stat[sum_at("minutes")];
    // With a floor of 450, a player with 300 minutes gets kWithMinutes and kAboveZero but not
    // kAboveFloor. A player with null minutes gets kAboveZero and kAboveFloor but not
    // kWithMinutes, so unknown minutes do not count as too few.
    if (stat.exists && !minutes.null()) mark |= kWithMinutes;
    if (minutes.null() || !(minutes.value() < 0)) mark |= kAboveZero;
    if (minutes.null() || !(minutes.value() < o.min_minutes)) mark |= kAboveFloor;
    // Without marks the same bits decide right here. As null minutes pass the floor test,
    // include_without_stats alone settles whether a player without minutes gets a row.
    if (!o.marks) {
      if (!(mark & kWithMinutes) && !o.include_without_stats) continue;
      if (!(mark & kAboveFloor)) continue;
    }

    // The buffer still holds the row before. Values that are missing below are simply not put, so
    // without this reset they would show the previous player's.
    std::fill(cells.begin(), cells.end(), Cell::null());
    put_copy(c.player_id, pcell(row, p_uid));
    put_copy(c.name, first_present_cell(players, row, {"full_name", "name"}));
    if (auto age = display_age(pcell(row, p_age))) put(c.age, Cell::integer(*age));
    bool goalkeeper = false;
    if (c.position >= 0 || want_saves) {
      const PlayerPositions::Result& positions =
          player_positions.get(pcell(row, p_natural), pcell(row, p_accomplished));
      if (!positions.text.empty()) put_text(c.position, positions.text);
      goalkeeper = positions.goalkeeper;
    }
    put_copy(c.club, pcell(row, p_club_name));
    if (club_row) put_copy(c.club_reputation, clubs.at_or_null(*club_row, club_reputation_at));
    if (gender) put_text(c.gender, *gender);
    put_copy(c.team_id, team);
    CellView slot = pcell(row, p_slot);
    // The player's own slot comes first; the one of the league identity only fills the gap.
    if (!slot.is_null()) {
      put_copy(c.team_slot, slot);
    } else if (identity) {
      put_scalar(c.team_slot, identity->team_slot);
    }

    bool name_verified = false;
    if (identity) {
      if (identity->league_level) put_text(c.league_level, *identity->league_level);
      if (identity->competition_scope) put_text(c.competition_scope, *identity->competition_scope);
      put_text(c.league_status, identity->league_status);
      put_scalar(c.league_id, identity->league_id);
      put_scalar(c.league_database_id, identity->league_database_id);
      put_text(c.owner_status, identity->owner_status);
      if (c.league_competing_ids >= 0 && identity->competing_league_ids && !identity->competing_league_ids->empty()) {
        Json ids = Json::array();
        for (const auto& id : *identity->competing_league_ids) ids.push_back(id.json());
        put_text(c.league_competing_ids, dump_json(ids, kCellStyle));
      }
      put_scalar(c.league, identity->league);
      put_scalar(c.competition, identity->league);
      // A name counts as verified when the identity has both a league name and a database id and
      // that id is a key of the competition names. The result sets three status columns of this
      // row, a bit of its mark and, through any_verified_name, the status registry returned for
      // the whole call.
      name_verified = !identity->league.is_null() && !identity->league_database_id.is_null() &&
                      names.count(identity->league_database_id.text());
      if (const Scalar* rep = reputations.find(identity->league_id)) put_scalar(c.league_reputation, *rep);
    } else {
      // A player without a league identity gets this owner status, whether the team is missing or
      // just not found among the leagues.
      put(c.owner_status, fixed.ambiguous);
    }
    any_verified_name = any_verified_name || name_verified;
    if (name_verified) mark |= kVerifiedLeagueName;
    put(c.league_field_status, name_verified ? fixed.verified : fixed.league_status);
    put(c.competition_field_status, name_verified ? fixed.verified : fixed.competition_status);
    put(c.league_database_id_status, name_verified ? fixed.verified : fixed.database_status);

    const Num zero = Num::whole(0);
    const Num starts = stat[sum_at("starts")], subs = stat[sum_at("substitute_appearances")];
    // A missing part counts as zero: 20 starts and unknown substitute appearances give 20, and a
    // player without statistics gets 0. The starts column beside it keeps its null, so the two
    // columns can differ for the same player.
    put(c.appearances, ((starts.null() ? zero : starts) + (subs.null() ? zero : subs)).cell());
    put(c.starts, starts.cell());
    const CellView ability = pcell(row, p_ability);
    if (c.ca >= 0) put(c.ca, t.from_json(ability_value(players, row, ability, "current")));
    if (c.potential >= 0) put(c.potential, t.from_json(ability_value(players, row, ability, "potential")));
    put(c.minutes, minutes.cell());
    put_copy(c.rating, stat.rating);
    CellView contract = pcell(row, p_contract);
    if (c.wage >= 0) put(c.wage, t.from_json(euro_weekly_wage(contract.get("wage"), factor.json())));
    if (c.contract_years >= 0)
      if (auto years = years_until(contract.get("end"), today)) put(c.contract_years, Cell::real(*years));
    put_copy(c.transfer_value, pcell(row, p_value));

    // Data flags: the reader's, plus the pressure contradiction, each once.
    if (c.data_flags >= 0) {
      // Reader flags "a;b;a" with 12 pressures completed out of 10 attempted become
      // "a;b;pressures_completed_exceeds_pressures_attempted". Both counts must be known for the
      // contradiction to be raised.
      std::vector<std::string> flags;
      if (!stat.data_flags.is_null()) {
        for (auto& f : split(cell_text(stat.data_flags), ";")) {
          if (!f.empty()) flags.push_back(std::move(f));
        }
      }
      const Num attempted = stat[sum_at("pressures_attempted")], completed = stat[sum_at("pressures_completed")];
      if (!attempted.null() && !completed.null() && completed.value() > attempted.value()) {
        flags.emplace_back("pressures_completed_exceeds_pressures_attempted");
      }
      std::vector<std::string> unique;
      for (auto& f : flags) {
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(std::move(f));
      }
      if (!unique.empty()) put_text(c.data_flags, join(unique, ";"));
    }

    // The column stays null, rather than 0, when the league owner is ambiguous or either nation is
    // unknown, so 0 does mean a different nation.
    if (identity && identity->owner_status != "ambiguous" && !identity->owner_nation_id.is_null()) {
      CellView nation = pcell(row, p_nation);
      if (!nation.is_null()) put(c.domestic, Cell::integer(id_key(nation) == identity->owner_nation_id.key() ? 1 : 0));
    }

    // Guards the divisions below against both unknown and zero minutes; the rates then stay null.
    const bool has_minutes = !minutes.null() && minutes.value() != 0.0;
    for (const auto& [column, idx] : per90) {
      const Num& count = stat.counts[idx];
      // 12 in 720 minutes gives 12 * 90 / 720 = 1.5.
      if (has_minutes && !count.null()) put(column, Cell::real(count.value() * 90.0 / minutes.value()));
    }
    // The sum is null if one of the three counts is, so a partly known number of saves gives
    // neither a rate nor a raw count.
    const Num saves = want_saves ? stat[sum_at("saves_held")] + stat[sum_at("saves_parried")] + stat[sum_at("saves_tipped")] : Num();
    // Restricts the two rates to natural goalkeepers. The raw saves column further down is filled
    // for other players as well.
    if (goalkeeper && !saves.null()) {
      if (has_minutes) put(c.saves_per90, Cell::real(saves.value() * 90.0 / minutes.value()));
      const Num faced = stat[sum_at("shots_on_target_faced")];
      // 90 saves from 120 shots on target faced give 0.75.
      if (!faced.null() && faced.value() != 0.0) put(c.save_ratio, Cell::real(saves.value() / faced.value()));
    }
    // Gives a fraction, not a percentage, for headers_won_pct too: 30 won out of 40 is 0.75. A
    // zero or unknown denominator leaves the cell null.
    auto ratio = [&](int column, const Num& num, const Num& den) {
      if (!num.null() && !den.null() && den.value() != 0.0) put(column, Cell::real(num.value() / den.value()));
    };
    ratio(c.pass_completion, stat[sum_at("passes_completed")], stat[sum_at("passes_attempted")]);
    ratio(c.headers_won_pct, stat[sum_at("headers_won")], stat[sum_at("aerial_challenges_attempted")]);

    // When marks are kept, the export fields are read only for rows that have all the bits of
    // export_marks; other rows keep these columns empty. A caller must not take such blanks for
    // missing source data.
    if (any_export && (!o.marks || (mark & o.export_marks) == o.export_marks)) {
      exports.read(players, row, factor, [&](size_t idx, const ExportValue& v) {
        const int column = export_cols[idx];
        if (v.kind == ExportValue::Copy) put_copy(column, v.cell);
        if (v.kind == ExportValue::Text) put_text(column, v.text);
        if (v.kind == ExportValue::Number) put(column, v.num.cell());
      });
    }

    for (size_t k = 0; k < raw_cols.size(); ++k) {
      const RawCol& raw = raw_cols[k];
      put(raw.value, raw.sum < 0 ? saves.cell() : stat[static_cast<size_t>(raw.sum)].cell());
      put(raw.status, fixed.raw_status[k]);
    }

    CellView attrs = pcell(row, p_attrs);
    for (const auto& a : attr_cols) {
      // Value and status go together: an attribute that cannot be displayed leaves its value null
      // and is marked unavailable for this player.
      const auto value = display_attribute(attribute_slots.value(attrs, a.attribute));
      if (value) put(a.value, Cell::integer(*value));
      put(a.status, value ? fixed.verified : fixed.unavailable);
    }
    // These two statuses come from the configuration and are the same in all rows, also where the
    // ability value itself is null.
    put(c.ca_status, fixed.ca);
    put(c.potential_status, fixed.potential);
    t.append_row(cells);
    // Added right after the row, so the marks stay in row order; clearing the table after a batch
    // does not touch them.
    if (o.marks) o.marks->push_back(mark);
    // A batch size of 0 works as 1, which hands over each row by itself.
    if (o.batch_sink && t.size() >= std::max<size_t>(o.batch_rows, 1)) {
      o.batch_sink(t);
      t.clear();
      // Clearing drops the texts the fixed cells refer to, so they have to be stored again before
      // the next row uses them.
      store_fixed();
    }
  }
  if (o.batch_sink) {
    // Hands over the rows left after the last full batch. The table returned is empty whenever a
    // sink was given.
    if (!t.empty()) o.batch_sink(t);
    t.clear();
  }
  // A part is formatted and dropped: trimming it would copy it once more.
  if (!o.marks) t.shrink_to_fit();
  out.league_names_verified = any_verified_name;
  // One verified league name among the rows of this call is enough to return the upgraded
  // registry. Calls for different parts of the players can therefore return different ones.
  out.field_status = any_verified_name ? registries.upgraded : registries.base;
  return out;
}

PlayerRegistries player_registries(const Json& field_config) {
  Json registry = _status_map(field_config);
  // Copies the map before the upgrade below changes it in place; in the other order both
  // registries would be the upgraded one.
  auto base = std::make_shared<const Json>(registry);
  apply_league_name_upgrade(registry);
  return {std::move(base), std::make_shared<const Json>(std::move(registry))};
}

namespace {

std::string csv_header_text(const std::vector<std::string>& columns) {
  // The UTF-8 byte order mark, which belongs at the very start of a file. Row text is appended
  // without it, so the header is to be written once and first.
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out.push_back(',');
    append_csv_field(out, columns[i]);
  }
  out += "\r\n";
  return out;
}

// Rows [from, to) of `rows` through the column indexes; returns the rows written.
size_t append_rows_range(std::string& out, const CompactTable& rows, const std::vector<int>& index, size_t from,
                         size_t to, const std::function<bool(size_t)>& keep) {
  size_t written = 0;
  for (size_t r = from; r < to; ++r) {
    if (keep && !keep(r)) continue;
    const size_t start = out.size();
    // A wanted column that the table lacks still gets its comma and an empty field, which keeps
    // the fields in line with the header.
    for (size_t i = 0; i < index.size(); ++i) {
      if (i) out.push_back(',');
      if (index[i] >= 0) append_csv_cell(out, rows.at(r, static_cast<size_t>(index[i])));
    }
    // A row of one empty field is written as "" so that it does not read back as a blank line.
    if (index.size() == 1 && out.size() == start) out += "\"\"";
    out += "\r\n";
    ++written;
  }
  return written;
}

std::vector<int> column_indexes(const CompactTable& rows, const std::vector<std::string>& columns) {
  std::vector<int> index;
  for (const auto& name : columns) index.push_back(rows.column_index(name));
  return index;
}

}  // namespace

// The copied spans still point into the grouped_rows of the original index, and the part's own
// grouped_rows stays empty, so the original must outlive the part. The range must satisfy from <=
// to <= order.size(), and order and stat_rows are cut alike to stay aligned.
PlayerRowIndex player_row_index_part(const PlayerRowIndex& index, size_t from, size_t to) {
  PlayerRowIndex part;
  part.kind = index.kind;
  part.order.assign(index.order.begin() + static_cast<ptrdiff_t>(from), index.order.begin() + static_cast<ptrdiff_t>(to));
  part.stat_rows.assign(index.stat_rows.begin() + static_cast<ptrdiff_t>(from),
                        index.stat_rows.begin() + static_cast<ptrdiff_t>(to));
  return part;
}

// Appends rows without a header, so that batches can follow one another in the same text. An empty
// keep lets all rows through.
size_t append_rows_csv(std::string& out, const CompactTable& rows, const std::vector<std::string>& columns,
                       const std::function<bool(size_t)>& keep) {
  return append_rows_range(out, rows, column_indexes(rows, columns), 0, rows.size(), keep);
}

std::string rows_csv_text(const CompactTable& rows, const std::vector<std::string>& columns,
                          const std::function<bool(size_t)>& keep) {
  std::string out = csv_header_text(columns);
  append_rows_csv(out, rows, columns, keep);
  return out;
}

// The header is handed over first, then the row text in table order, in chunks of up to 2048 rows.
// Chunks may be formatted on several threads at once, so keep must stand being called that way.
// The count returned leaves out the header.
size_t take_rows_csv(const CompactTable& rows, const std::vector<std::string>& columns,
                     const std::function<void(std::string&)>& take, const std::function<bool(size_t)>& keep) {
  std::string header = csv_header_text(columns);
  take(header);
  const std::vector<int> index = column_indexes(rows, columns);
  std::atomic<size_t> written = 0;
  format_in_order(
      rows.size(), 2048,
      [&](size_t from, size_t to, TextChunk& chunk) { written += append_rows_range(chunk.text, rows, index, from, to, keep); },
      [&](TextChunk& chunk) { take(chunk.text); });
  return written;
}

// Made by plain joining: a verified attribute that is also a pool column appears twice in the
// header.
std::vector<std::string> pool_header(const std::vector<std::string>& verified) {
  std::vector<std::string> header(POOL_COLUMNS.begin(), POOL_COLUMNS.end());
  header.insert(header.end(), verified.begin(), verified.end());
  return header;
}

// The table behind the pool has each name once. The header may repeat a name, and both places are
// then filled from the same column, because the writer finds columns by name.
std::vector<std::string> pool_columns(const std::vector<std::string>& verified) {
  std::vector<std::string> columns(POOL_COLUMNS.begin(), POOL_COLUMNS.end());
  for (const auto& a : verified)
    if (std::find(columns.begin(), columns.end(), a) == columns.end()) columns.push_back(a);
  return columns;
}

// Admits a row that has a club or at least one verified attribute value. The function returned
// refers to the table and remembers its column positions, so it is for that table only and while
// it lives. The table must have the club column and all the verified ones, as the positions are
// used as found.
std::function<bool(size_t)> pool_admits(const CompactTable& rows, const std::vector<std::string>& verified) {
  const int club = rows.column_index("club");
  std::vector<int> attrs;
  for (const auto& a : verified) attrs.push_back(rows.column_index(a));
  return [&rows, club, attrs = std::move(attrs)](size_t r) {
    bool ok = present(rows.at(r, static_cast<size_t>(club)));
    for (size_t i = 0; !ok && i < attrs.size(); ++i) ok = present(rows.at(r, static_cast<size_t>(attrs[i])));
    return ok;
  };
}

int64_t append_pool_rows(std::string& text, const CompactTable& rows, const std::vector<std::string>& verified,
                         const std::function<bool(size_t)>& admitted) {
  const std::function<bool(size_t)> pooled = pool_admits(rows, verified);
  // The caller's own test, where there is one, runs first, and the pool rule is asked only for
  // rows that pass it.
  auto keep = [&](size_t r) { return (!admitted || admitted(r)) && pooled(r); };
  return static_cast<int64_t>(append_rows_csv(text, rows, pool_header(verified), keep));
}

// Hands the pool's CSV text to take piece by piece, header first, and returns the number of rows
// without the header. With a lent index of the right kind, up to part_rows players go into each
// part; otherwise the rows come as one piece.
int64_t _take_player_pool(const ReaderTables& tables, const Json& info, const std::string& scope,
                          const std::string& kind, const Json* field_config, const TeamLeagues* league_by_team,
                          const CompetitionNames* competition_names, const PlayerRowIndex* index,
                          const std::function<void(std::string&)>& take, size_t part_rows) {
  Json loaded;
  const Json& config = field_config ? *field_config : (loaded = load_field_config());
  const auto verified = _verified_attributes(config);
  const std::vector<std::string> columns = pool_columns(verified);
  PlayerRowOptions o;
  o.scope = scope;
  o.kind = kind;
  o.gender = "men";
  o.field_config = &config;
  o.league_by_team = league_by_team;
  o.competition_names = competition_names;
  // Players without minutes belong in the pool too, so the admission test on statistics is
  // switched off; pool_admits then drops those with neither a club nor an attribute value.
  o.include_without_stats = true;
  // Restricts the table to the pool's columns, so rows_from_tables skips, for instance, the export
  // fields when none of them is among these.
  o.columns = columns;
  o.index = index;
  const std::vector<std::string> header = pool_header(verified);
  // The text of the rows of some players, appended to `text`; rows reach it batch by batch.
  auto rows_text = [&](const PlayerRowIndex* players, std::string& text) {
    int64_t count = 0;
    // A copy for each part, since parts run side by side and each needs an index and a sink of its
    // own.
    PlayerRowOptions po = o;
    po.index = players;
    // Turns the batch into text within the call, before rows_from_tables clears the table again.
    po.batch_sink = [&](const CompactTable& rows) { count += append_pool_rows(text, rows, verified); };
    rows_from_tables(tables, info, po);
    return count;
  };
  // An empty table is enough here, as only the header line is wanted.
  std::string head = rows_csv_text(CompactTable(columns), header);
  take(head);
  // Without a fitting index there is nothing to cut into parts. rows_from_tables then builds its
  // own index over all players, and take gets the text once it is complete.
  if (!index || index->kind != kind) {
    std::string text;
    const int64_t written = rows_text(index, text);
    take(text);
    return written;
  }
  // A player's row depends on nothing but the player: parts of the players are made side by side.
  std::atomic<int64_t> written = 0;
  format_in_order(
      index->order.size(), part_rows,
      [&](size_t from, size_t to, TextChunk& chunk) {
        const PlayerRowIndex part = player_row_index_part(*index, from, to);
        written += rows_text(&part, chunk.text);
      },
      [&](TextChunk& chunk) { take(chunk.text); });
  return written;
}

// Collects the same pieces into one string, so the whole text is held in memory; written receives
// the number of rows.
std::string _player_pool_text(const ReaderTables& tables, const Json& info, const std::string& scope,
                              const std::string& kind, const Json* field_config, const TeamLeagues* league_by_team,
                              const CompetitionNames* competition_names, const PlayerRowIndex* index,
                              int64_t& written, size_t part_rows) {
  std::string text;
  written = _take_player_pool(tables, info, scope, kind, field_config, league_by_team, competition_names, index,
                              [&](std::string& part) { text += part; }, part_rows);
  return text;
}

int64_t _write_player_pool(const fs::path& path, const ReaderTables& tables, const Json& info,
                           const std::string& scope, const std::string& kind, const Json* field_config,
                           const TeamLeagues* league_by_team, const CompetitionNames* competition_names,
                           const PlayerRowIndex* index) {
  int64_t written = 0;
  // The text is complete before atomic_write is called, so an error while making the rows reaches
  // the caller with the file not yet touched.
  atomic_write(path, _player_pool_text(tables, info, scope, kind, field_config, league_by_team, competition_names,
                                       index, written));
  return written;
}

}  // namespace fmk::adapters
