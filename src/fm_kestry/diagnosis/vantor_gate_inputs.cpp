// Gate inputs: settings, row tests, team values per metric, recorded-match observations, reliability
// estimates and the expectation each team is ranked by.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

// ---- rows ----

std::string team_key(std::string_view competition_id, std::string_view team_id) {
  // The unit separator between the ids lets split_team_key recover both parts, and keeps pairs
  // such as "1","23" and "12","3" apart.
  std::string k(competition_id);
  k.push_back('\x1f');
  k.append(team_id);
  return k;
}

// Cuts at the first separator. A key without one comes back whole as the competition id, with an
// empty team id.
std::pair<std::string, std::string> split_team_key(const std::string& key) {
  const size_t p = key.find('\x1f');
  return {key.substr(0, p), p == std::string::npos ? std::string() : key.substr(p + 1)};
}

// Both constructors keep a pointer to the rows and not a copy, so the table or vector must outlive
// this view and the views narrowed from it.
TeamRows::TeamRows(const CompactTable* table) : table_(table) {}
TeamRows::TeamRows(const std::vector<Json>* rows) : json_(rows) {}

// Counts the underlying rows before narrowing, which is the length of the cached columns and of a
// join. A view with neither source has zero rows.
size_t TeamRows::base_size() const {
  if (table_) return table_->size();
  return json_ ? json_->size() : 0;
}

// Takes a position in this view and translates it to a base index. Cached columns and joins need
// that base index, so the two kinds of position must not be mixed.
RowRef TeamRows::row(size_t k) const { return base_row(base_index(k)); }

// Needs i below base_size(). That bound also rules out a view without a source, whose base size is
// zero, so json_ is dereferenced here without a check.
RowRef TeamRows::base_row(size_t i) const {
  if (table_) return RowRef(*table_, i);
  return RowRef((*json_)[i]);
}

namespace {

// One field's cells of the rows of a table, its column looked up once (an absent column reads as null
// cells). Read as RowRef reads them, without a JSON value or a text copy per cell.
class FieldCells {
 public:
  FieldCells(const CompactTable& t, std::string_view field) : t_(t), col_(t.column_index(field)) {}
  CellView at(size_t row) const { return col_ < 0 ? CellView() : t_.at(row, static_cast<size_t>(col_)); }

 private:
  const CompactTable& t_;
  int col_;
};

// Declared ahead because FieldCache::accepted needs it before its definition under the settings.
// Both unnamed namespaces are one and the same within a translation unit.
bool eligible_status(std::string_view s);

// Text counts as empty only at length zero; a cell holding a space is not empty.
bool cell_empty(const CellView& v) { return v.is_null() || (v.type() == CellType::Text && v.text().empty()); }

// _number of the cell's value.
std::optional<double> cell_number(const CellView& v) {
  // Booleans are turned away before _num sees them, and NaN or infinity becomes no value, so that
  // sums and comparisons further on need no such checks. Keep the rule in step with _number, or a
  // field would read differently from a table than from JSON rows.
  if (v.type() == CellType::Bool) return std::nullopt;
  auto n = _num(v);
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// The cell's text as RowRef::text gives it, in `scratch` unless the cell holds text.
std::string_view cell_text_view(const CellView& v, std::string& scratch) {
  // The view points either into the cell's own text or into `scratch`, so it must be used before
  // the next call that is given the same scratch string.
  if (v.type() == CellType::Text) return v.text();
  scratch = cell_text(v);
  return scratch;
}

}  // namespace

// Filled for the base rows on the first request for a field and reused afterwards. The key is the
// field name alone, so one cache may serve only views of the same base rows, and callers must
// index the result with base_index(k).
const FieldCache::Numbers& FieldCache::accepted(const TeamRows& rows, std::string_view field) {
  auto [it, fresh] = accepted_.try_emplace(std::string(field));
  if (fresh) {
    it->second.resize(rows.base_size());
    if (const CompactTable* t = rows.table()) {
      // _field_value over the table's cells.
      const FieldCells values(*t, field), statuses(*t, std::string(field) + "_status");
      std::string scratch;
      for (size_t i = 0; i < it->second.size(); ++i) {
        const CellView st = statuses.at(i);
        // A blank status lets the value through, while a status outside the eligible three leaves
        // the slot as resize made it, without a value. A row with status "unconfirmed" and value
        // 12 therefore reads as missing.
        if (!cell_empty(st) && !eligible_status(cell_text_view(st, scratch))) continue;
        it->second[i] = cell_number(values.at(i));
      }
    } else {
      for (size_t i = 0; i < it->second.size(); ++i) it->second[i] = _field_value(rows.base_row(i), field);
    }
  }
  return it->second;
}

// Reads the numbers without looking at their status. The recorded observations use this together
// with status(), because they have to report which status shut a row out, and accepted() would
// hide that.
const FieldCache::Numbers& FieldCache::number(const TeamRows& rows, std::string_view field) {
  auto [it, fresh] = number_.try_emplace(std::string(field));
  if (fresh) {
    it->second.resize(rows.base_size());
    if (const CompactTable* t = rows.table()) {
      const FieldCells values(*t, field);
      for (size_t i = 0; i < it->second.size(); ++i) it->second[i] = cell_number(values.at(i));
    } else {
      for (size_t i = 0; i < it->second.size(); ++i) it->second[i] = _number(rows.base_row(i).get(field));
    }
  }
  return it->second;
}

const std::vector<std::string>& FieldCache::texts(const TeamRows& rows, const std::string& name,
                                                 const std::function<std::string(const RowRef&)>& read) {
  // The reader runs only when the name is new. A second reader passed under a name already in use
  // would get the first one's texts, so each name must stand for one way of reading, as
  // "text:date" and "date key" do for two different readings of the date.
  auto [it, fresh] = texts_.try_emplace(name);
  if (fresh) {
    it->second.reserve(rows.base_size());
    for (size_t i = 0; i < rows.base_size(); ++i) it->second.push_back(read(rows.base_row(i)));
  }
  return it->second;
}

const std::vector<std::string>& FieldCache::ids(const TeamRows& rows, std::string_view field) {
  // The prefix keeps id columns apart from the other names held in the same store.
  const std::string name = "id:" + std::string(field);
  // The table path reads the column directly instead of making a RowRef per row. Once the list is
  // stored, the call falls through to texts(), which finds the name and returns the list without
  // running its reader.
  if (const CompactTable* t = rows.table(); t && !texts_.count(name)) {
    std::vector<std::string> out;
    out.reserve(rows.base_size());
    const FieldCells cells(*t, field);
    for (size_t i = 0; i < rows.base_size(); ++i) {
      const CellView c = cells.at(i);
      out.push_back(cell_empty(c) ? std::string() : cell_text(c));
    }
    return texts_.emplace(name, std::move(out)).first->second;
  }
  return texts(rows, name, [field](const RowRef& r) { return r.empty(field) ? std::string() : r.text(field); });
}

// Stores a small number per row and each distinct text once, numbered in order of appearance. Rows
// reading "verified", blank, "verified" give ids 0, 1, 0 and names "verified", "unconfirmed". A
// row's status is names[id[base index]].
const FieldCache::Statuses& FieldCache::status(const TeamRows& rows, std::string_view field) {
  auto [it, fresh] = status_.try_emplace(std::string(field));
  if (fresh) {
    const std::string sk = std::string(field) + "_status";
    Statuses& s = it->second;
    s.id.resize(rows.base_size());
    // The transparent hash, with std::equal_to<>, lets the map be searched by string_view, so a
    // string is built only for a status not met before.
    struct Hash {
      using is_transparent = void;
      size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids;
    auto id_of = [&](std::string_view text) {
      if (auto n = ids.find(text); n != ids.end()) return n->second;
      const auto id = static_cast<uint32_t>(s.names.size());
      ids.emplace(std::string(text), id);
      s.names.emplace_back(text);
      return id;
    };
    if (const CompactTable* t = rows.table()) {
      const FieldCells cells(*t, sk);
      std::string scratch;
      for (size_t i = 0; i < s.id.size(); ++i) {
        const CellView c = cells.at(i);
        // A blank status becomes "unconfirmed", which eligible_status refuses. Recorded
        // observations thus drop rows with a blank status, whereas accepted() and _field_value let
        // the same rows through.
        s.id[i] = id_of(cell_empty(c) ? std::string_view("unconfirmed") : cell_text_view(c, scratch));
      }
    } else {
      for (size_t i = 0; i < s.id.size(); ++i) {
        const RowRef r = rows.base_row(i);
        s.id[i] = id_of(r.empty(sk) ? "unconfirmed" : r.text(sk));
      }
    }
  }
  return it->second;
}

// The given positions count within this view and are translated to base indexes here. A view of
// base rows 4, 7, 9 narrowed to {0, 2} holds base rows 4 and 9. The result starts as a copy, so it
// keeps the join, which stays valid because it too is addressed by base index.
TeamRows TeamRows::narrowed(std::vector<size_t> index) const {
  TeamRows out = *this;
  if (index_) {
    for (auto& i : index) i = (*index_)[i];
  }
  out.index_ = std::make_shared<const std::vector<size_t>>(std::move(index));
  return out;
}

// Null means that no join was set. A row whose team found no match still returns an entry, with
// its fields unset.
const JoinedExpectation* TeamRows::joined(size_t k) const { return join_ ? &(*join_)[base_index(k)] : nullptr; }

// The vector needs one entry per base row, since joined() indexes it without a bounds check.
// squad_basis tells _expectation to rank by the joined expectation value instead of a reputation.
void TeamRows::set_join(std::shared_ptr<const std::vector<JoinedExpectation>> join, bool squad_basis) {
  join_ = std::move(join);
  squad_basis_ = squad_basis;
}

// Once a join is set it decides alone: a joined row without a reputation returns no value, even if
// the row has a reputation column of its own.
std::optional<double> TeamRows::reputation(size_t k) const {
  if (const auto* j = joined(k)) return j->reputation;
  return _number(row(k).get("reputation"));
}

std::string TeamRows::reputation_status(size_t k) const {
  if (const auto* j = joined(k)) return j->reputation_status;
  const RowRef r = row(k);
  return r.empty("reputation_status") ? std::string() : r.text("reputation_status");
}

// ---- settings and tests ----

Json _load_config(const std::optional<fs::path>& path) {
  const fs::path p = path ? *path : paths::project_root() / GATE_SETTINGS;
  Json cfg = load_json_file(p);
  // The settings are read by key throughout, so any other JSON type is refused here with the path
  // in the message.
  if (!cfg.is_object()) throw ValueError(p.string() + ": the gate settings must be a JSON object");
  return cfg;
}

// Null, a non-object and an empty object all mean "not given" and cause the settings to be loaded
// from disk. A caller that passes none therefore pays for a file read on each call.
Json gate_settings(const Json* settings) {
  if (settings && settings->is_object() && !settings->empty()) return *settings;
  return _load_config();
}

namespace {

// The metric's own direction comes before the default for all metrics. With neither there is no
// direction, and adverse_gap then gives no value.
std::optional<std::string> direction_of(std::string_view metric, const Json& settings) {
  const Json& src = jget(jget(settings, "metric_sources"), metric);
  if (auto d = jstr(src, "direction")) return d;
  return jstr(settings, "default_metric_direction");
}

// The match is exact, so differences in case or surrounding spaces make a status ineligible. A
// blank status is refused here too; callers that accept blanks test for them first.
bool eligible_status(std::string_view s) { return s == "derived" || s == "verified" || s == "save_consistent"; }

// A blank join status counts as joined; a row is dropped only when it states something other than
// "matched".
bool join_counted(const RowRef& r) { return r.empty("match_join_status") || r.text("match_join_status") == "matched"; }

std::string id_text(const RowRef& r, std::string_view key) { return r.empty(key) ? std::string() : r.text(key); }

// Needs at least one value, since an empty list would divide zero by zero. The callers here check
// the size first.
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

Json num_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Steps the correlation of two half samples up to the reliability of the full sample: 0.6 gives
// 1.2 / 1.6 = 0.75. Near -1 the denominator vanishes, so there is no value. Other negative
// correlations give negative results, -0.5 giving -2.
std::optional<double> spearman_brown(std::optional<double> r) {
  if (!r || 1 + *r < 1e-9) return std::nullopt;
  return 2 * *r / (1 + *r);
}

std::optional<double> adverse_gap(std::string_view metric, std::optional<double> gap, const Json& settings) {
  if (!gap) return std::nullopt;
  const auto d = direction_of(metric, settings);
  if (!d) return std::nullopt;
  if (*d == "higher_is_better") return *gap;
  if (*d == "higher_is_worse" || *d == "lower_is_better") return -*gap;
  return std::nullopt;
}

// The tests run in a fixed order and the first that fails supplies the reason, so a metric with
// several problems reports just the earliest. A metric that triggers carries no reason.
std::pair<bool, std::optional<std::string>> metric_trigger_rule(bool evaluable, const Json& reliability,
                                                                std::optional<double> adverse,
                                                                std::optional<double> threshold, const Json& settings) {
  const double minimum = jnum_or(settings, "reliability_min", 0.5);
  // Reliability may arrive as an object with a "value" or as the bare number. One equal to the
  // minimum is enough.
  const std::optional<double> rel = reliability.is_object() ? _number(jget(reliability, "value")) : _number(reliability);
  if (!evaluable) return {false, "metric_not_evaluable"};
  if (!rel || *rel < minimum) return {false, "reliability_unavailable_or_below_minimum"};
  if (!adverse || !threshold) return {false, "adverse_gap_or_threshold_unavailable"};
  // Both numbers are on the scale where negative is bad, so the gap must be at or below the
  // threshold. With a threshold of -0.5, gaps of -0.7 and -0.5 trigger and -0.3 does not.
  if (*adverse > *threshold) return {false, "adverse_gap_does_not_cross_threshold"};
  return {true, std::nullopt};
}

std::optional<double> _number(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  auto n = _num(v);
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// Rows without a team_slot column pass, since such data does not tell slots apart. Where the
// column exists a blank does not pass, and the text must be "0" or "0.0" after trimming.
bool _pool_slot_zero(const RowRef& row) {
  if (!row.has("team_slot")) return true;
  if (row.empty("team_slot")) return false;
  const std::string t = strip(row.text("team_slot"));
  return t == "0" || t == "0.0";
}

// The row-by-row form of the rule in FieldCache::accepted, which calls this for JSON rows and
// repeats it for table cells. A change to one must be made in the other.
std::optional<double> _field_value(const RowRef& row, std::string_view field) {
  const std::string sk = std::string(field) + "_status";
  if (!row.empty(sk)) {
    const std::string s = row.text(sk);
    if (!eligible_status(s)) return std::nullopt;
  }
  return _number(row.get(field));
}

bool counted_match_row(const RowRef& row) { return join_counted(row) && _pool_slot_zero(row); }

std::map<std::string, std::set<std::string>> _league_memberships(const TeamRows& seasons, const TeamRows* positions) {
  // The positions replace the seasons as a whole when they have any rows. If the filters below
  // then drop them all, the result is empty and the seasons are not consulted.
  const TeamRows& src = positions && !positions->empty() ? *positions : seasons;
  std::map<std::string, std::set<std::string>> out;
  for (size_t k = 0; k < src.size(); ++k) {
    const RowRef r = src.row(k);
    if (!_pool_slot_zero(r)) continue;
    // Without a league_level column the test is skipped, but a blank cell in an existing column is
    // not "senior" and drops the row.
    if (r.has("league_level") && casefold(strip(r.empty("league_level") ? "" : r.text("league_level"))) != "senior")
      continue;
    const std::string c = id_text(r, "competition_id"), t = id_text(r, "team_id");
    if (c.empty() || t.empty()) continue;
    out[c].insert(t);
  }
  return out;
}

// ---- team values ----

void TeamValues::set(const std::string& key, double v) {
  // Setting a key again replaces its value and leaves its place in `order`, so `order` lists each
  // key once, by first insertion.
  auto [it, fresh] = values.emplace(key, v);
  if (fresh) order.push_back(key);
  else it->second = v;
}

// Returns a pointer into the map, null when the team has no value, so that zero and missing stay
// distinct.
const double* TeamValues::find(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

namespace {

// Anything but an array gives an empty list, and elements that are not strings are turned into
// text.
std::vector<std::string> text_list(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x.is_string() ? x.get<std::string>() : value_text(x));
  return out;
}

// Numbers for the (competition, date, team) keys of match rows: two keys are equal exactly when their
// three texts are, so that rows are matched to their opponent's without building a text per row.
class DateKeys {
 public:
  uint64_t operator()(const std::string& comp, const std::string& date, const std::string& team) {
    // Packs three 21-bit numbers into one key: competition 1, date 2 and team 3 give (1 << 42) |
    // (2 << 21) | 3. Looking up a key also numbers texts not seen before, so this changes the
    // index even when the caller merely searches.
    return (id(comps_, comp) << 42) | (id(dates_, date) << 21) | id(teams_, team);
  }

 private:
  using Ids = std::unordered_map<std::string_view, uint64_t>;
  // The texts are the field cache's, which outlive this index.
  static uint64_t id(Ids& ids, const std::string& text) {
    // A new text gets the count of texts already stored, so numbering starts at 0. The map keeps
    // views and not copies, so passing a temporary string would leave a dangling key.
    const auto it = ids.try_emplace(text, ids.size()).first;
    // A number of 2^21 = 2097152 or more would spill into the neighbouring field and make
    // different matches look equal, hence the exception.
    if (it->second >= (uint64_t{1} << 21)) throw ValueError("too many distinct match keys");
    return it->second;
  }
  Ids comps_, dates_, teams_;
};

// The indexes of one call of the team values: season rows by team key, counted match rows by team
// key and by (competition, date, team).
struct ValueIndex {
  std::vector<std::string> season_order;
  // Holds the last row of a team when several pass the tests, while season_order keeps the place
  // of its first.
  std::unordered_map<std::string, size_t> season;  // key -> row position in the view
  std::vector<std::string> match_order;
  std::unordered_map<std::string, std::vector<size_t>> matches;
  DateKeys date_keys;
  // When a team has several counted rows on one date in one competition, the last one is kept and
  // serves as the opponent's row.
  std::unordered_map<uint64_t, size_t> by_date;  // (comp, date, team) -> row position
};

// Whether each base row is a counted match row ("1") or not ("").
const std::vector<std::string>& counted_rows(const TeamRows& matches) {
  // Cached under one name, so that the team values and the recorded observations apply the same
  // row test and pay for it once.
  return matches.cache().texts(matches, "counted", [](const RowRef& r) { return counted_match_row(r) ? "1" : ""; });
}

ValueIndex index_values(const TeamRows& seasons, const TeamRows& matches) {
  ValueIndex ix;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (!_pool_slot_zero(r)) continue;
    const std::string c = id_text(r, "competition_id"), t = id_text(r, "team_id");
    if (c.empty() || t.empty()) continue;
    // The first row of a team fixes its place in the order, and a later row of the same team
    // replaces the row that is read.
    const std::string key = team_key(c, t);
    if (ix.season.emplace(key, k).second) ix.season_order.push_back(key);
    else ix.season[key] = k;
  }
  FieldCache& cache = matches.cache();
  const auto& counted = counted_rows(matches);
  const auto& comps = cache.ids(matches, "competition_id");
  const auto& teams = cache.ids(matches, "team_id");
  const auto& dates = cache.texts(matches, "text:date", [](const RowRef& r) { return r.text("date"); });
  for (size_t k = 0; k < matches.size(); ++k) {
    // Two positions are in play: b, the base index, addresses the cached columns, while k, the
    // position in the view, is what the index stores.
    const size_t b = matches.base_index(k);
    if (counted[b].empty()) continue;
    const std::string& c = comps[b];
    const std::string& t = teams[b];
    if (c.empty() || t.empty()) continue;
    const std::string key = team_key(c, t);
    auto [it, fresh] = ix.matches.try_emplace(key);
    if (fresh) ix.match_order.push_back(key);
    it->second.push_back(k);
    ix.by_date[ix.date_keys(c, dates[b], t)] = k;
  }
  return ix;
}

}  // namespace

// Builds one TeamValues per configured metric. Season columns come first, and recorded matches
// then fill in only competitions where no team has a season value. A metric without any values
// still gets an entry, with an empty list.
MetricTeamValues _team_metric_rows(const TeamRows& seasons, const TeamRows& matches, const Json& metric_sources) {
  MetricTeamValues out;
  if (!metric_sources.is_object()) return out;
  ValueIndex ix = index_values(seasons, matches);
  FieldCache& cache = matches.cache();
  const auto& comps = cache.ids(matches, "competition_id");
  const auto& opponents = cache.ids(matches, "opponent_team_id");
  const auto& dates = cache.texts(matches, "text:date", [](const RowRef& r) { return r.text("date"); });
  for (auto it = metric_sources.begin(); it != metric_sources.end(); ++it) {
    const Json& src = it.value();
    TeamValues tv;
    // Season source.
    for (const auto& key : ix.season_order) {
      const RowRef r = seasons.row(ix.season.at(key));
      std::optional<double> v;
      // The first kind of source the metric names decides alone. If its value turns out missing,
      // the later kinds are not tried for that team.
      if (auto col = jstr(src, "season")) {
        v = _field_value(r, *col);
      } else if (jfind(src, "season_numerator") && jfind(src, "season_denominator")) {
        auto n = _field_value(r, jstr_or(src, "season_numerator", "")), d = _field_value(r, jstr_or(src, "season_denominator", ""));
        // The denominator must be positive and the scale defaults to 1. A numerator of 45 over 60
        // with a scale of 100 gives 45 / 60 * 100 = 75.
        if (n && d && *d > 0) v = *n / *d * jnum_or(src, "scale", 1.0);
      } else if (const Json* sum = jfind(src, "season_sum")) {
        double s = 0;
        bool all = true;
        for (const auto& col : text_list(*sum)) {
          // One unusable column leaves the whole sum without a value, since a partial sum would
          // pass for a low total.
          auto x = _field_value(r, col);
          if (!x) {
            all = false;
            break;
          }
          s += *x;
        }
        if (all) v = s;
      } else if (const Json* diff = jfind(src, "season_difference")) {
        const auto cols = text_list(*diff);
        if (cols.size() >= 2) {
          auto a = _field_value(r, cols[0]), b = _field_value(r, cols[1]);
          if (a && b) v = *a - *b;
        }
      }
      if (v) tv.set(key, *v);
    }
    // Taken before the match sources run, so it lists just the competitions with season values. A
    // team lacking one there stays without a value, which keeps season figures and match means
    // from being compared within one competition.
    std::unordered_set<std::string> season_comps;
    for (const auto& key : tv.order) season_comps.insert(split_team_key(key).first);
    // Match values by view index, read through the rows' field cache.
    auto accepted = [&](size_t k, std::string_view col) {
      return matches.cache().accepted(matches, col)[matches.base_index(k)];
    };
    // Finds the opponent by asking for the row with the same competition and date whose team is
    // this row's opponent. Without such a row, or if its field is unusable, there is no value.
    auto opponent_value = [&](size_t k, std::string_view col) -> std::optional<double> {
      const size_t b = matches.base_index(k);
      auto o = ix.by_date.find(ix.date_keys(comps[b], dates[b], opponents[b]));
      if (o == ix.by_date.end()) return std::nullopt;
      return accepted(o->second, col);
    };
    auto match_mean = [&](auto&& value_of) {
      for (const auto& key : ix.match_order) {
        // The second test makes the match sources fill gaps in turn: a team given a value by
        // "match" is passed over by "match_opponent" and "match_difference".
        if (season_comps.count(split_team_key(key).first) || tv.find(key)) continue;
        std::vector<double> vals;
        // Matches without a value are left out of the mean and not counted as zero: values 2,
        // none, 4 give 3. A team with no usable match gets no entry.
        for (size_t k : ix.matches.at(key))
          if (auto v = value_of(k)) vals.push_back(*v);
        if (!vals.empty()) tv.set(key, mean(vals));
      }
    };
    if (auto col = jstr(src, "match")) {
      // Shots conceded are the shots the opponent took, so a missing against-count can be taken
      // from the opponent's row. `own` is read for these two columns alone.
      const bool against = *col == "shots_against" || *col == "shots_on_target_against";
      const std::string own = *col == "shots_against" ? "shots" : "shots_on_target";
      match_mean([&](size_t k) -> std::optional<double> {
        auto v = accepted(k, *col);
        if (!v && against) v = opponent_value(k, own);
        return v;
      });
    }
    if (auto col = jstr(src, "match_opponent")) match_mean([&](size_t k) { return opponent_value(k, *col); });
    if (const Json* diff = jfind(src, "match_difference")) {
      const auto cols = text_list(*diff);
      if (cols.size() >= 2)
        match_mean([&](size_t k) -> std::optional<double> {
          auto a = accepted(k, cols[0]), b = accepted(k, cols[1]);
          if (!a || !b) return std::nullopt;
          return *a - *b;
        });
    }
    out.emplace_back(it.key(), std::move(tv));
  }
  return out;
}

// ---- recorded observations ----

const std::vector<RecordedMetricDef> RECORDED_METRICS = {
    {"npxg_per_match", {"npxg"}},
    {"npxg_against_per_match", {"npxg"}},
    {"shots_per_match", {"shots"}},
    {"shots_on_target_per_match", {"shots_on_target"}},
    {"shots_against_per_match", {"shots_against"}},
    {"shots_on_target_against_per_match", {"shots_on_target_against"}},
    {"shots_difference_per_match", {"shots", "shots_against"}},
    {"xg_against_per_match", {"xg_against"}},
    {"pass_completion_pct", {"passes_completed", "passes_attempted"}},
    {"passes_completed_per_match", {"passes_completed"}},
    {"possession_lost_per_100_passes", {"possession_lost", "passes_attempted"}},
    {"possession_lost_per_match", {"possession_lost"}},
    {"possession_won_per_match", {"possession_won"}},
    {"tackles_completed_per_match", {"tackles_won"}},
    {"interceptions_per_match", {"interceptions"}},
    {"pressures_completed_per_match", {"pressures_completed"}},
    {"pressure_success_pct", {"pressures_completed", "pressures_attempted"}},
    {"progressive_passes_per_match", {"progressive_passes"}},
    {"progressive_passes_per_100_passes", {"progressive_passes", "passes_attempted"}},
};

namespace {

// Where a date column exists it is final, and a blank date gives an empty key. The match key and
// then the match id stand in only for rows without that column.
std::string date_key_of(const RowRef& r) {
  if (r.has("date")) return r.empty("date") ? std::string() : r.text("date");
  if (!r.empty("match_key")) return r.text("match_key");
  if (!r.empty("match_id")) return r.text("match_id");
  return "";
}

std::string joined(const std::vector<std::string_view>& v, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

}  // namespace

// Works in three passes: index the rows by match and team, settle which rows are observed and for
// which team, then read every metric for each observed row. A row may serve some metrics and fail
// others. A null `members` admits all teams.
RecordedObservations _recorded_match_observations(const TeamRows& matches, const MemberSet* members) {
  RecordedObservations out;
  out.metrics.resize(RECORDED_METRICS.size());
  struct Npxg {
    std::optional<double> value;
    // Points into the names of a status column that is already complete, so the text does not move
    // while the observations are read.
    const std::string* status;  // the status cache's text
  };
  std::unordered_map<uint64_t, Npxg> npxg;
  std::unordered_map<uint64_t, size_t> general;
  DateKeys date_keys;
  FieldCache& cache = matches.cache();
  const auto& npxg_values = cache.number(matches, "npxg");
  const auto& npxg_status = cache.status(matches, "npxg");
  const auto& comps = cache.ids(matches, "competition_id");
  const auto& teams = cache.ids(matches, "team_id");
  const auto& opponents = cache.ids(matches, "opponent_team_id");
  const auto& dates = cache.texts(matches, "date key", date_key_of);
  const auto& counted = counted_rows(matches);
  for (size_t k = 0; k < matches.size(); ++k) {
    const size_t b = matches.base_index(k);
    const uint64_t key = date_keys(comps[b], dates[b], teams[b]);
    // Takes every row of the view, counted or not, and serves the fallback for shots conceded. The
    // npxg index below takes counted rows alone. In both, a later row with the same key replaces
    // the earlier one.
    general[key] = k;
    if (!counted[b].empty()) npxg[key] = Npxg{npxg_values[b], &npxg_status.names[npxg_status.id[b]]};
  }
  std::vector<std::unordered_map<std::string, size_t>> excluded_pos(RECORDED_METRICS.size());
  // Each metric's fields, and for the two against-counts the opponent's own count, read through the cache.
  struct Source {
    std::string_view name;
    const FieldCache::Statuses* status;
    const FieldCache::Numbers* number;
  };
  // Keeps addresses of cached columns while further columns are added to the cache, so the cache
  // must store them in a container that does not move its elements.
  auto source = [&](std::string_view f) { return Source{f, &cache.status(matches, f), &cache.number(matches, f)}; };
  std::vector<std::vector<Source>> sources(RECORDED_METRICS.size()), opponent_sources(RECORDED_METRICS.size());
  std::vector<Source> against(RECORDED_METRICS.size(), Source{{}, nullptr, nullptr});
  for (size_t m = 0; m < RECORDED_METRICS.size(); ++m) {
    const auto& def = RECORDED_METRICS[m];
    // Has no sources of its own: its value comes from the opponent's entry in the npxg index.
    if (def.name == "npxg_against_per_match") continue;
    for (auto f : def.fields) sources[m].push_back(source(f));
    if (def.name == "shots_against_per_match" || def.name == "shots_on_target_against_per_match") {
      // A set `number` pointer also marks the metric as one that may fall back on the opponent's
      // row; for the other metrics it stays null.
      against[m] = sources[m][0];
      opponent_sources[m] = {source(def.name == "shots_against_per_match" ? "shots" : "shots_on_target")};
    }
  }
  // The team of each row that is observed, found once (not once per metric), and its row count, so
  // that each team's list of a metric is made at its full size at once.
  constexpr size_t kNoTeam = static_cast<size_t>(-1);
  std::vector<size_t> row_team(matches.size(), kNoTeam);
  std::vector<std::string> team_keys;
  std::vector<size_t> team_rows;
  {
    std::unordered_map<std::string, size_t> team_index;
    for (size_t k = 0; k < matches.size(); ++k) {
      const size_t b = matches.base_index(k);
      if (counted[b].empty()) continue;
      const std::string& c = comps[b];
      const std::string& t = teams[b];
      if (c.empty() || t.empty()) continue;
      std::string tk = team_key(c, t);
      // Limits which teams are observed, not whose rows can be used as the opponent's, because the
      // two indexes above were filled without this test.
      if (members && !members->count(tk)) continue;
      auto [it, fresh] = team_index.try_emplace(std::move(tk), team_keys.size());
      if (fresh) {
        team_keys.push_back(it->first);
        team_rows.push_back(0);
      }
      row_team[k] = it->second;
      ++team_rows[it->second];
    }
  }
  // Per team, per metric, its observations; per metric, the teams in first-observation order.
  std::vector<std::vector<RecordedObservations::Obs>> team_obs(team_keys.size());
  std::vector<std::vector<size_t>> first_seen(RECORDED_METRICS.size());
  for (size_t k = 0; k < matches.size(); ++k) {
    const size_t team = row_team[k];
    if (team == kNoTeam) continue;
    const size_t b = matches.base_index(k);
    const std::string& c = comps[b];
    const std::string& dk = dates[b];
    // Sized on the team's first row, since an inner list is needed for every metric before one can
    // be indexed below.
    if (team_obs[team].empty()) team_obs[team].resize(RECORDED_METRICS.size());
    const uint64_t opp_key = date_keys(c, dk, opponents[b]);
    for (size_t m = 0; m < RECORDED_METRICS.size(); ++m) {
      const auto& def = RECORDED_METRICS[m];
      auto& pm = out.metrics[m];
      // The reason text is built only for the first failure of a metric.
      auto fail = [&](auto&& reason) {
        // Keeps the first failure of the metric over all teams; later ones leave it as it is.
        if (!pm.unavailable_reason) pm.unavailable_reason = reason();
      };
      std::optional<double> value;
      if (def.name == "npxg_against_per_match") {
        auto o = npxg.find(opp_key);
        // Three failures share one reason: no counted opponent row, a status that is not eligible,
        // or no number.
        if (o == npxg.end() || !eligible_status(*o->second.status) || !o->second.value) {
          fail([] { return std::string("opponent npxg row is not status-approved or not matched"); });
          continue;
        }
        value = o->second.value;
      } else {
        // The row whose fields are read: the opponent's for a missing against-count.
        size_t src = matches.base_index(k);
        const std::vector<Source>* fields = &sources[m];
        // The fallback depends on the team's own number being missing. A number present with an
        // ineligible status does not trigger it and is excluded below. If the opponent's row is
        // not found, the team's own fields stay selected and the failure is reported for them.
        if (against[m].number && !(*(*fields)[0].number)[src]) {
          if (auto g = general.find(opp_key); g != general.end()) {
            src = matches.base_index(g->second);
            fields = &opponent_sources[m];
          }
        }
        bool any_bad = false;
        // Goes through all the fields without stopping at the first bad one, so a row with two
        // ineligible fields adds to two counts.
        for (const Source& f : *fields) {
          const std::string& st = f.status->names[f.status->id[src]];
          if (!eligible_status(st)) {
            any_bad = true;
            std::string label = std::string(f.name) + ":" + st;
            // Maps a label such as "shots:unconfirmed" to its place in the list, which stays in
            // order of first appearance while its counts grow.
            auto [e, fresh] = excluded_pos[m].try_emplace(label, pm.excluded_statuses.size());
            if (fresh) pm.excluded_statuses.emplace_back(std::move(label), 0);
            ++pm.excluded_statuses[e->second].second;
          }
        }
        if (any_bad) {
          fail([&] {
            std::vector<std::string_view> bad;
            for (const Source& f : *fields)
              if (!eligible_status(f.status->names[f.status->id[src]])) bad.push_back(f.name);
            return joined(bad, "+") + " status below save_consistent or unavailable";
          });
          continue;
        }
        // Room for two numbers, so a metric definition may name two fields at most.
        double x[2] = {0, 0};
        size_t got = 0;
        for (const Source& f : *fields) {
          const auto& v = (*f.number)[src];
          // Stops at the first missing number, leaving `got` short of the field count, which the
          // next test reads as a failure.
          if (!v) break;
          x[got++] = *v;
        }
        if (got != fields->size()) {
          fail([&] {
            std::vector<std::string_view> names;
            for (const Source& f : *fields) names.push_back(f.name);
            return "source field " + joined(names, ",") + " is blank or non-numeric";
          });
          continue;
        }
        const std::string_view n = def.name;
        if (n == "pass_completion_pct" || n == "possession_lost_per_100_passes" || n == "pressure_success_pct" ||
            n == "progressive_passes_per_100_passes") {
          // Runs before the division below, so a zero or negative denominator ends in a reason and
          // not in an infinite value.
          if (!(x[1] > 0)) {
            fail([&] { return "denominator source field " + std::string((*fields)[1].name) + " is zero or unavailable"; });
            continue;
          }
          value = n == "possession_lost_per_100_passes" ? x[0] / x[1] : 100 * x[0] / x[1];
        } else if (n == "shots_difference_per_match") {
          // Own shots minus shots conceded, in the order the fields are defined: 14 and 9 give 5.
          value = x[0] - x[1];
        } else {
          value = x[0];
        }
      }
      auto& list = team_obs[team][m];
      if (list.empty()) {
        first_seen[m].push_back(team);
        // The team's observed row count is an upper limit for this list, since rows that fail for
        // the metric add nothing.
        list.reserve(team_rows[team]);
      }
      list.emplace_back(dk, *value);
      ++pm.eligible_rows;
    }
  }
  // Entered in first-observation order, as they were found.
  for (size_t m = 0; m < RECORDED_METRICS.size(); ++m) {
    auto& pm = out.metrics[m];
    pm.order.reserve(first_seen[m].size());
    for (const size_t team : first_seen[m]) {
      // `order` and `by_team` receive the same keys, so later code can look up every key of
      // `order` with at(). The observations are moved out, which leaves team_obs unusable from
      // here on.
      pm.order.push_back(team_keys[team]);
      pm.by_team.emplace(team_keys[team], std::move(team_obs[team][m]));
    }
  }
  return out;
}

// ---- reliability ----

std::optional<double> _pearson(const std::vector<double>& a, const std::vector<double>& b) {
  // Lists of unequal length or with fewer than two pairs have no correlation.
  if (a.size() != b.size() || a.size() < 2) return std::nullopt;
  const double ma = mean(a), mb = mean(b);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  // A constant list has no spread to correlate, and dividing by its zero root would give NaN.
  if (saa == 0 || sbb == 0) return std::nullopt;
  return sab / (std::sqrt(saa) * std::sqrt(sbb));
}

namespace {

// Odd and even half means of one team's observations ordered by date key; none when a half is empty.
std::optional<std::pair<double, double>> half_means(const RecordedObservations::Obs& obs) {
  // Taken in date order (stable); a team's rows mostly come in that order already, and otherwise only
  // their positions are sorted, not copies of the rows.
  auto earlier = [](const auto& x, const auto& y) { return x.first < y.first; };
  // Stays empty when the observations are already in order, and the loop below reads that as "use
  // the positions as they are".
  std::vector<uint32_t> order;
  if (!std::is_sorted(obs.begin(), obs.end(), earlier)) {
    order.resize(obs.size());
    for (size_t i = 0; i < obs.size(); ++i) order[i] = static_cast<uint32_t>(i);
    // Date keys are compared as text. The sort is stable, so observations with equal keys keep
    // their row order and the same input always splits into the same halves.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return earlier(obs[x], obs[y]); });
  }
  double so = 0, se = 0;
  size_t no = 0, ne = 0;
  for (size_t i = 0; i < obs.size(); ++i) {
    const double v = obs[order.empty() ? i : order[i]].second;
    // Position 0 counts as the first, odd, observation. Values 1, 2, 3 give an odd mean of (1 + 3)
    // / 2 = 2 and an even mean of 2. A single observation leaves the even half empty, so it gives
    // no pair.
    if (i % 2 == 0) so += v, ++no;
    else se += v, ++ne;
  }
  if (!no || !ne) return std::nullopt;
  return std::make_pair(so / static_cast<double>(no), se / static_cast<double>(ne));
}

}  // namespace

// Correlates the teams' odd and even half means, once over all teams and once per competition. The
// choice between the league and the pooled figure is made at the end, and both are reported
// whichever is chosen.
Json _split_half_reliability(const RecordedObservations::PerMetric& obs, int64_t minimum_league_teams) {
  std::vector<double> odd, even;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> by_comp;
  for (const auto& key : obs.order) {
    const auto& list = obs.by_team.at(key);
    auto h = half_means(list);
    if (!h) continue;
    odd.push_back(h->first);
    even.push_back(h->second);
    // Eight observations put four in each half. Teams with fewer still enter the pooled lists but
    // not those of their competition.
    if (list.size() >= 8) {
      auto& c = by_comp[split_team_key(key).first];
      c.first.push_back(h->first);
      c.second.push_back(h->second);
    }
  }
  const auto pooled_r = _pearson(odd, even);
  const auto pooled_v = spearman_brown(pooled_r);
  Json by = Json::object();
  int64_t qualifying = 0, team_count = 0;
  std::optional<double> league_v, league_r;
  for (const auto& [comp, halves] : by_comp) {
    const auto n = static_cast<int64_t>(halves.first.size());
    // Competitions with too few such teams are left out of the report, not listed without a value.
    if (n < minimum_league_teams) continue;
    const auto r = _pearson(halves.first, halves.second);
    const auto v = spearman_brown(r);
    by[comp] = Json{{"value", num_json(v)}, {"correlation", num_json(r)}, {"paired_teams", n}};
    ++qualifying;
    team_count += n;
    league_v = v;
    league_r = r;
  }
  // The two variables hold whatever the last qualifying competition gave, which has a meaning only
  // when it was the sole one. With none or several, the pooled figure is used; the same happens
  // when the sole league's value is undefined.
  if (qualifying != 1) league_v.reset(), league_r.reset();
  const bool league = league_v.has_value();
  const std::string method = league ? "league_pool_odd_even_spearman_brown" : "pooled_odd_even_spearman_brown";
  const std::optional<double> value = league ? league_v : pooled_v;
  return Json{{"value", num_json(value)},
              {"correlation", num_json(league ? league_r : pooled_r)},
              {"correlation_method", "pearson"},
              {"pooled_correlation", num_json(pooled_r)},
              {"pooled_value", num_json(pooled_v)},
              {"league_value", num_json(league_v)},
              {"league_team_count", team_count},
              {"league_values_by_competition", std::move(by)},
              {"minimum_league_teams", minimum_league_teams},
              {"selected_source", method},
              {"method", method},
              {"status", value ? "available" : "unavailable"}};
}

// Works on a copy of a metric's reliability and puts this competition's figures into the main
// fields. Keys that are not overwritten, such as the pooled figures, stay as they were.
Json _reliability_for_competition(const Json& reliability, const std::string& competition_id) {
  Json out = reliability;
  const Json& entry = jget(jget(reliability, "league_values_by_competition"), competition_id);
  if (_number(jget(entry, "value"))) {
    out["value"] = entry["value"];
    out["correlation"] = jget(entry, "correlation");
    out["league_value"] = entry["value"];
    out["league_team_count"] = jget(entry, "paired_teams");
    out["selected_source"] = "league_pool_odd_even_spearman_brown";
    out["method"] = "league_pool_odd_even_spearman_brown";
    out["status"] = "available";
    return out;
  }
  // Without a usable entry for the competition the pooled figures take over. The league fields are
  // cleared too, because they may describe another competition.
  out["value"] = jget(reliability, "pooled_value");
  out["correlation"] = jget(reliability, "pooled_correlation");
  out["league_value"] = nullptr;
  out["league_team_count"] = 0;
  out["selected_source"] = "pooled_odd_even_spearman_brown";
  out["method"] = "pooled_odd_even_spearman_brown";
  out["status"] = _number(jget(reliability, "pooled_value")) ? "available" : "unavailable";
  return out;
}

Json _team_match_reliability(const RecordedObservations& obs, int64_t minimum_league_teams) {
  Json out = Json::object();
  for (size_t m = 0; m < RECORDED_METRICS.size(); ++m) {
    const auto& pm = obs.metrics[m];
    Json e = _split_half_reliability(pm, minimum_league_teams);
    // Counts every team with at least one observation, including those with a single row, which
    // half_means leaves out.
    e["paired_teams"] = pm.order.size();
    Json fields = Json::array();
    for (auto f : RECORDED_METRICS[m].fields) fields.push_back(std::string(f));
    e["source_fields"] = std::move(fields);
    e["source_status"] = pm.eligible_rows > 0 ? "save_consistent_or_better" : "below_save_consistent_or_unavailable";
    e["eligible_rows"] = pm.eligible_rows;
    Json ex = Json::object();
    for (const auto& [label, n] : pm.excluded_statuses) ex[label] = n;
    e["excluded_status_rows"] = std::move(ex);
    // A failure seen on some row is shown only when no value came out. If there is none to show
    // either, the fixed text covers too few teams or a lack of spread.
    if (_number(e["value"])) e["reason"] = nullptr;
    else if (pm.unavailable_reason) e["reason"] = *pm.unavailable_reason;
    else e["reason"] = "fewer than three paired teams or constant split-half ranks";
    out[std::string(RECORDED_METRICS[m].name)] = std::move(e);
  }
  return out;
}

Json _team_match_reliability(const TeamRows& matches, const MemberSet* members, int64_t minimum_league_teams) {
  return _team_match_reliability(_recorded_match_observations(matches, members), minimum_league_teams);
}

const std::vector<AggregateMetricDef> AGGREGATE_RELIABILITY_METRICS = {
    {"npxg_per_match", "non_penalty_expected_goals_per_match"},
    {"shots_per_match", "shots_per_match"},
    {"shots_on_target_per_match", "shots_on_target_per_match"},
    {"shots_on_target_against_per_match", "shots_on_target_faced_per_match"},
    {"passes_completed_per_match", "passes_completed_per_match"},
    {"possession_lost_per_match", "possession_lost_per_match"},
    {"progressive_passes_per_match", "progressive_passes_per_match"},
};

namespace {

// Takes (season rate, matches played) pairs. The noise in a team's rate is the within-team
// variance over its matches, and the result is 1 minus mean noise over between-team variance.
// Rates 1, 2, 3 over 10 matches each with variance 2 give noise 0.2, between 1 and so 0.8. It goes
// negative when noise outweighs the differences.
std::optional<double> aggregate_value(const std::vector<std::pair<double, double>>& pairs, double within) {
  if (pairs.size() < 3) return std::nullopt;
  double m = 0;
  for (const auto& p : pairs) m += p.first;
  m /= static_cast<double>(pairs.size());
  double ss = 0, err = 0;
  for (const auto& p : pairs) {
    ss += (p.first - m) * (p.first - m);
    err += within / p.second;
  }
  const double between = ss / static_cast<double>(pairs.size() - 1);
  if (!(between > 0)) return std::nullopt;
  return 1 - (err / static_cast<double>(pairs.size())) / between;
}

// Returns the list size when the name is unknown. aggregate_reliability uses the result as an
// index without a check, so every aggregate metric must also be defined among the recorded ones.
size_t recorded_index(std::string_view metric) {
  for (size_t m = 0; m < RECORDED_METRICS.size(); ++m)
    if (RECORDED_METRICS[m].name == metric) return m;
  return RECORDED_METRICS.size();
}

}  // namespace

// Takes the match-to-match variance from the recorded observations and the team rates from the
// season rows. A team without recorded matches can therefore still count towards the result
// through its season row.
Json aggregate_reliability(const TeamRows& seasons, const RecordedObservations& obs, const MemberSet* members,
                           int64_t minimum_league_teams) {
  // Season rows by team key, with their matches played.
  std::vector<std::string> order;
  std::unordered_map<std::string, size_t> season;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (!_pool_slot_zero(r)) continue;
    const std::string c = id_text(r, "competition_id"), t = id_text(r, "team_id");
    if (c.empty() || t.empty()) continue;
    const std::string key = team_key(c, t);
    if (members && !members->count(key)) continue;
    if (season.emplace(key, k).second) order.push_back(key);
    else season[key] = k;
  }
  Json out = Json::object();
  for (const auto& def : AGGREGATE_RELIABILITY_METRICS) {
    const auto& pm = obs.metrics[recorded_index(def.metric)];
    double ss = 0, df = 0;
    int64_t teams = 0;
    std::map<std::string, std::tuple<double, double, int64_t>> comp;  // ss, df, teams
    for (const auto& key : pm.order) {
      const auto& list = pm.by_team.at(key);
      // One observation says nothing about spread and adds no degree of freedom.
      if (list.size() < 2) continue;
      double m = 0;
      for (const auto& o : list) m += o.second;
      m /= static_cast<double>(list.size());
      double s = 0;
      for (const auto& o : list) s += (o.second - m) * (o.second - m);
      // Squares and degrees of freedom are added up separately and divided once, so teams with
      // more matches weigh more. Values 1, 3 (squares 2, freedom 1) and 2, 4, 6 (squares 8,
      // freedom 2) pool to 10 / 3, about 3.33.
      ss += s;
      df += static_cast<double>(list.size() - 1);
      ++teams;
      auto& c = comp[split_team_key(key).first];
      std::get<0>(c) += s;
      std::get<1>(c) += static_cast<double>(list.size() - 1);
      ++std::get<2>(c);
    }
    Json e{{"method", "aggregate_within_team_variance"},
           {"season_field", std::string(def.season_field)},
           {"recorded_teams_with_two_or_more_matches", teams},
           {"source_basis", "season_player_aggregate"}};
    // The entry is still written, marked as a proxy with its reason, so every aggregate metric
    // appears in the result.
    if (df <= 0 || teams < 3) {
      e["value"] = nullptr;
      e["status"] = "proxy";
      e["league_values_by_competition"] = Json::object();
      e["pooled_value"] = nullptr;
      e["reason"] = "no recorded per-match variance for this metric; reliability is a proxy";
      out[std::string(def.metric)] = std::move(e);
      continue;
    }
    const double within = ss / df;
    std::map<std::string, std::vector<std::pair<double, double>>> pairs;
    std::vector<std::pair<double, double>> all;
    for (const auto& key : order) {
      const RowRef r = seasons.row(season.at(key));
      auto rate = _number(r.get(def.season_field));
      auto n = _number(r.get("matches_played"));
      // The matches played become a divisor in aggregate_value, so rows without a positive count
      // are skipped.
      if (!rate || !n || !(*n > 0)) continue;
      pairs[split_team_key(key).first].emplace_back(*rate, *n);
      all.emplace_back(*rate, *n);
    }
    Json by = Json::object();
    for (const auto& [c, list] : pairs) {
      auto it = comp.find(c);
      // A competition uses its own variance only if enough of its teams have two or more recorded
      // matches. Otherwise it borrows the pooled one, and within_variance_source says which was
      // used.
      const bool own = it != comp.end() && std::get<2>(it->second) >= minimum_league_teams && std::get<1>(it->second) > 0;
      const double w = own ? std::get<0>(it->second) / std::get<1>(it->second) : within;
      by[c] = Json{{"value", num_json(aggregate_value(list, w))},
                   {"teams", list.size()},
                   {"within_variance", w},
                   {"within_variance_source", own ? "league_recorded_matches" : "pooled_recorded_matches"}};
    }
    const auto v = aggregate_value(all, within);
    e["value"] = num_json(v);
    e["pooled_value"] = num_json(v);
    e["within_variance"] = within;
    e["league_values_by_competition"] = std::move(by);
    e["status"] = v ? "available" : "proxy";
    e["reason"] = v ? Json(nullptr) : Json("between-team variance unavailable");
    out[std::string(def.metric)] = std::move(e);
  }
  return out;
}

// Returns the reliability together with its basis: "recorded", "aggregate" or "proxy". The
// recorded object is passed on as it is found, while the aggregate one is rebuilt with a single
// value in the shape that metric_trigger_rule reads.
std::pair<Json, std::string> select_reliability(const Json& metric_calibration,
                                                const std::optional<std::string>& competition_id, bool aggregate_basis) {
  if (!aggregate_basis) {
    const Json* r = jfind(metric_calibration, "reliability");
    return {r ? *r : Json{{"value", nullptr}, {"status", "unavailable"}}, "recorded"};
  }
  const Json& agg = jget(metric_calibration, "aggregate_reliability");
  const Json* entry = competition_id ? jfind(jget(agg, "league_values_by_competition"), *competition_id) : nullptr;
  // The pooled value is for competitions without an entry. An entry that exists but has no value
  // leads to "proxy", not to the pooled value.
  const std::optional<double> v = entry ? _number(jget(*entry, "value")) : _number(jget(agg, "pooled_value"));
  if (!v) {
    const Json* reason = jfind(agg, "reason");
    return {Json{{"value", nullptr},
                 {"status", "proxy"},
                 {"method", "proxy"},
                 {"reason", reason ? *reason : Json("no aggregate reliability is computable for this metric")}},
            "proxy"};
  }
  return {Json{{"value", *v},
               {"status", "available"},
               {"method", jget(agg, "method")},
               {"selected_source", entry ? "league_aggregate_within_team_variance" : "pooled_aggregate_within_team_variance"},
               {"within_variance_source", entry ? jget(*entry, "within_variance_source") : Json(nullptr)}},
          "aggregate"};
}

// ---- expectation ----

std::optional<double> _expectation(const TeamRows& rows, size_t k) {
  const JoinedExpectation* j = rows.joined(k);
  // On the squad basis the joined value is final even when missing, so teams with a squad figure
  // are not ranked against others by reputation.
  if (j && rows.squad_basis()) return j->expectation_value;
  const RowRef r = rows.row(k);
  // A row's own expectation column counts only without a join, and then its blank is final as
  // well. The reputation fields after it are tried in turn until one holds a number.
  if (!j && r.has("expectation_value")) return _number(r.get("expectation_value"));
  for (const char* f : {"club_reputation", "team_reputation"})
    if (auto v = _number(r.get(f))) return v;
  return j ? j->reputation : _number(r.get("reputation"));
}

// Ranks the teams of each competition from 1 for the highest expectation. Teams without an
// expectation get no rank and leave no gap in the numbering.
std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> _reputation_rank_maps(const TeamRows& rows) {
  std::map<std::string, std::vector<std::string>> order;
  std::unordered_map<std::string, std::unordered_map<std::string, double>> values;
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRef r = rows.row(k);
    if (!_pool_slot_zero(r)) continue;
    const std::string c = id_text(r, "competition_id"), t = id_text(r, "team_id");
    if (c.empty() || t.empty()) continue;
    auto v = _expectation(rows, k);
    if (!v) continue;
    // A later row of the same team overwrites its value, and the team still enters the list once.
    auto [it, fresh] = values[c].insert_or_assign(t, *v);
    if (fresh) order[c].push_back(t);
  }
  std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> out;
  for (auto& [c, teams] : order) {
    const auto& vals = values[c];
    std::stable_sort(teams.begin(), teams.end(), [&](const std::string& a, const std::string& b) {
      const double va = vals.at(a), vb = vals.at(b);
      // Equal values are ordered by id as text, so no rank is shared and the outcome does not
      // depend on row order. Teams c at 70 and b and a at 60 rank c 1, a 2, b 3.
      if (va != vb) return va > vb;
      return a < b;
    });
    auto& m = out[c];
    for (size_t i = 0; i < teams.size(); ++i) m[teams[i]] = static_cast<int64_t>(i + 1);
  }
  return out;
}

TeamRows join_team_reputation(const TeamRows& rows, const TeamRows& players,
                              const std::optional<std::string>& status_override) {
  struct Pick {
    size_t row;
    bool senior;
  };
  std::unordered_map<std::string, Pick> pick;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef p = players.row(k);
    if (p.empty("team_id")) continue;
    // The club_reputation column is used wherever it exists, and a blank in it is not replaced by
    // `reputation`. The second loop repeats this choice for the picked player, so the two must
    // stay alike.
    const std::optional<double> rep = p.has("club_reputation") ? _number(p.get("club_reputation")) : _number(p.get("reputation"));
    if (!rep) continue;
    const bool senior = _senior_slot(p.get("team_slot"));
    auto [it, fresh] = pick.try_emplace(p.text("team_id"), Pick{k, senior});
    // The first player with a reputation stands for the team until the first senior one replaces
    // him. After that the pick stays, so one senior player's row decides.
    if (!fresh && !it->second.senior && senior) it->second = Pick{k, senior};
  }
  auto join = std::make_shared<std::vector<JoinedExpectation>>();
  // Joined by base index so that narrowed views share one join.
  join->resize(rows.base_size());
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRef r = rows.row(k);
    JoinedExpectation& j = (*join)[rows.base_index(k)];
    auto it = r.empty("team_id") ? pick.end() : pick.find(r.text("team_id"));
    // A row without a team id or a usable player keeps its blank entry, so its reputation reads as
    // missing and its status is not set to "unconfirmed".
    if (it == pick.end()) continue;
    const RowRef p = players.row(it->second.row);
    j.reputation = p.has("club_reputation") ? _number(p.get("club_reputation")) : _number(p.get("reputation"));
    if (status_override) j.reputation_status = *status_override;
    else if (!p.empty("club_reputation_status")) j.reputation_status = p.text("club_reputation_status");
    else if (!p.empty("reputation_status")) j.reputation_status = p.text("reputation_status");
    else j.reputation_status = "unconfirmed";
  }
  TeamRows out = rows;
  // Set on a copy, so the rows passed in stay without this join.
  out.set_join(std::move(join), false);
  return out;
}

std::unordered_map<std::string, SquadQuality> squad_quality_by_team(const TeamRows& players, const Json& settings) {
  const Json& sq = jget(settings, "squad_quality");
  const auto outfield = text_list(jget(sq, "outfield_attributes"));
  const auto keepers = text_list(jget(sq, "goalkeeper_attributes"));
  const int64_t regulars = jint_or(sq, "regulars", 14), min_players = jint_or(sq, "min_players", 11),
                min_attributes = jint_or(sq, "min_attributes", 8);
  struct Rated {
    double score, minutes;
  };
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<Rated>> rated;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef p = players.row(k);
    if (p.empty("team_id") || !_senior_slot(p.get("team_slot"))) continue;
    const std::string pos = to_upper(p.empty("position") ? "" : p.text("position"));
    // Any position that starts with "GK", in either case, is rated on the goalkeeper attributes. A
    // blank position falls to the outfield list.
    const auto& attrs = pos.rfind("GK", 0) == 0 ? keepers : outfield;
    double s = 0;
    int64_t n = 0;
    for (const auto& a : attrs)
      if (auto v = _number(p.get(a))) s += *v, ++n;
    // The score is the mean of the attributes that are present, and a player with too few of them
    // is left out. The separate zero test protects the division when the configured minimum is
    // zero or less.
    if (n < min_attributes || n == 0) continue;
    auto [it, fresh] = rated.try_emplace(p.text("team_id"));
    if (fresh) order.push_back(p.text("team_id"));
    it->second.push_back(Rated{s / static_cast<double>(n), _number(p.get("minutes")).value_or(0)});
  }
  std::unordered_map<std::string, SquadQuality> out;
  for (const auto& t : order) {
    auto list = rated[t];
    if (static_cast<int64_t>(list.size()) < min_players) continue;
    // Regulars are the players with the most minutes, the better score deciding ties. Missing
    // minutes were stored as 0, so those players come last.
    std::stable_sort(list.begin(), list.end(), [](const Rated& a, const Rated& b) {
      if (a.minutes != b.minutes) return a.minutes > b.minutes;
      return a.score > b.score;
    });
    // With 14 regulars, a team of 20 rated players is judged on its top 14 and one of 12 on all
    // 12. A negative setting is raised to 0 before the cast, which would otherwise turn it into a
    // huge count.
    const size_t n = std::min(list.size(), static_cast<size_t>(std::max<int64_t>(regulars, 0)));
    if (n == 0) continue;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += list[i].score;
    out[t] = SquadQuality{round_half_even(s / static_cast<double>(n), 3), static_cast<int64_t>(n), "save_consistent"};
  }
  return out;
}

TeamRows join_team_expectation(const TeamRows& rows, const TeamRows& players, const Json& settings) {
  TeamRows joined = join_team_reputation(rows, players);
  if (jstr_or(settings, "expectation_basis_primary", "club_reputation") != "squad_quality") return joined;
  const auto quality = squad_quality_by_team(players, settings);
  // If no team at all can be rated, the reputation join is returned and teams are ranked by
  // reputation.
  if (quality.empty()) return joined;
  auto join = std::make_shared<std::vector<JoinedExpectation>>();
  join->resize(rows.base_size());
  for (size_t k = 0; k < joined.size(); ++k) {
    // Starts from the reputation entry, so reputation and status survive under the new join. The
    // pointer cannot be null, since join_team_reputation has just set a join.
    JoinedExpectation j = *joined.joined(k);
    const RowRef r = joined.row(k);
    auto it = r.empty("team_id") ? quality.end() : quality.find(r.text("team_id"));
    // Once any team has a squad figure, a team without one becomes "unavailable" and, on the squad
    // basis set below, has no expectation and no rank.
    j.expectation_value = it == quality.end() ? std::nullopt : std::optional<double>(it->second.value);
    j.expectation_status = it == quality.end() ? "unavailable" : "save_consistent";
    (*join)[joined.base_index(k)] = std::move(j);
  }
  joined.set_join(std::move(join), true);
  return joined;
}

std::string count_in_words(int64_t n) {
  static const char* words[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  // Numbers outside 0 to 10, negative ones included, are written in digits; the bounds also keep
  // the array index in range.
  if (n >= 0 && n <= 10) return words[n];
  return std::to_string(n);
}

}  // namespace fmk::diagnosis
