/*
 * Chooses table rows by league and by club reputation, and recognises rows that belong to the
 * managed club. resolve_league_pool hands over to hierarchy_pool when the config has "_hierarchy";
 * otherwise it gives each row a league key and flags, turns the preset into a list of selected
 * keys, and copies the matching rows with their labels. filter_club_reputation returns row numbers
 * inside a window around the managed club's reputation. own_players loads the managed club's
 * identifiers from the data directory, and OwnPlayers::contains tests rows against them.
 */
#include "fm_kestry/core_pools.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/leagues.hpp"

namespace fmk::core {

using adapters::cell_text;
using adapters::present;

namespace {

std::string text_of(const CellView& v) { return v.is_null() ? std::string() : cell_text(v); }

// Requested entries: a text split on ";", or a list of texts as it is.
std::vector<std::string> requested_entries(const Json& leagues) {
  std::vector<std::string> out;
  if (leagues.is_string()) {
    const auto& s = leagues.get_ref<const std::string&>();
    // An empty text gives an empty list, which hierarchy_pool takes as no league filter and the
    // custom preset rejects.
    if (!s.empty()) out = split(s, ";");
  } else if (leagues.is_array()) {
    for (const auto& v : leagues) out.push_back(v.is_string() ? v.get<std::string>() : value_text(v));
  }
  return out;
}

std::optional<std::vector<std::string>> filter_list(const Json& filters, std::string_view key) {
  const Json* v = jfind(filters, key);
  // An absent or non-array entry gives nullopt, while an empty array gives a list that is set but
  // empty, so the two stay distinct for the filters.
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v) out.push_back(item.is_string() ? item.get<std::string>() : value_text(item));
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Copies of the chosen rows; league and competition take the configured name of the row's
// database id when there is one.
void copy_rows(LeaguePool& pool, const CompactTable& rows, const std::vector<size_t>& chosen,
               const adapters::CompetitionNames* names) {
  pool.rows = CompactTable(rows.columns());
  pool.rows.reserve_rows(chosen.size());
  const int league = rows.column_index("league"), competition = rows.column_index("competition");
  const int db = rows.column_index("league_database_id");
  // One buffer serves all rows: every column is overwritten for each row before the names replace
  // anything.
  std::vector<Cell> cells(rows.ncols());
  for (size_t r : chosen) {
    for (size_t c = 0; c < rows.ncols(); ++c) cells[c] = adapters::copy_cell(pool.rows, rows.at(r, c));
    // A table without league_database_id, or a row whose id has no configured name, keeps its own
    // league and competition texts.
    if (names && db >= 0) {
      auto it = names->find(cell_text(rows.at(r, static_cast<size_t>(db))));
      if (it != names->end()) {
        if (league >= 0) cells[static_cast<size_t>(league)] = pool.rows.text(it->second);
        if (competition >= 0) cells[static_cast<size_t>(competition)] = pool.rows.text(it->second);
      }
    }
    pool.rows.append_row(cells);
  }
  // Keeps the two in step: entry i is the input row that row i of the copy came from.
  pool.source_rows = chosen;
}

LeaguePool hierarchy_pool(const CompactTable& rows, std::string_view preset, const Json& leagues, const Json& config,
                          bool copies) {
  static const std::map<std::string, std::string> kPresets = {{"all", "ALL_MEN"},  {"custom", "CUSTOM"},
                                                              {"top5", "TOP_5"},   {"top10", "TOP_10"},
                                                              {"top15", "TOP_15"}, {"top20", "TOP_20"}};
  const std::string folded = casefold(preset);
  auto it = kPresets.find(folded);
  // A preset outside the map is passed on in upper case instead of being rejected here, so "abc"
  // becomes "ABC".
  const std::string name = it != kPresets.end() ? it->second : to_upper(preset);

  leagues::LeagueFilters filters;
  auto requested = requested_entries(leagues);
  // Left unset when nothing was requested, so that an empty request is not taken for an empty list
  // of leagues.
  if (!requested.empty()) filters.include_leagues = std::move(requested);
  if (const Json* f = jfind(config, "_filters")) {
    filters.exclude_leagues = filter_list(*f, "exclude_leagues");
    filters.include_countries = filter_list(*f, "include_countries");
    filters.exclude_countries = filter_list(*f, "exclude_countries");
  }
  const auto selected = leagues::filter_rows(rows, config.at("_hierarchy"), name, filters);
  std::vector<size_t> men;
  for (size_t r : selected.rows) {
    // The selection is narrowed to men's rows; a null gender becomes an empty text and drops out.
    if (casefold(text_of(rows.at(r, "gender"))) == "men") men.push_back(r);
  }
  LeaguePool pool;
  if (copies) {
    // No name map is passed, so on this path the copies keep the league texts of the input.
    copy_rows(pool, rows, men, nullptr);
  } else {
    // Without copies the pool has the columns but no rows. source_rows then holds row numbers of
    // the caller's table, and input_rows tells the reader to look there.
    pool.rows = CompactTable(rows.columns());
    pool.source_rows = std::move(men);
    pool.input_rows = true;
  }
  for (const auto& e : selected.selection) {
    const Json* label = jfind(e, "name");
    if (!label) label = jfind(e, "competition_id");
    pool.labels.push_back(label ? (label->is_string() ? label->get<std::string>() : value_text(*label)) : "None");
  }
  return pool;
}

// What one row says about its league, worked out once so that the later passes test flags and a
// key instead of reading the cells again.
struct RowLeague {
  std::string key;  // empty: the row has no league key
  bool eligible = false;
  bool first_team = false;  // team slot 0 (a table without the column counts as 0)
};

// Describes one league key, filled from the first row that carries it.
struct LeagueInfo {
  std::string league;  // label text
  Json database_id;
  // True when the label comes from competition_names; the anchor labelling of top5 leaves such a
  // label alone.
  bool configured = false;
};

}  // namespace

// Case folding that also makes the forms of i compare equal: i followed by U+0307, dotless i and
// plain i all end as "i". Both sides of a comparison must pass through it, as the lookup keys and
// the custom entries do.
std::string league_fold(std::string_view text) {
  std::string s = casefold(text);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // U+0307 combining dot above (CC 87) is dropped; U+0131 dotless i (C4 B1) reads as i.
    if (static_cast<unsigned char>(s[i]) == 0xCC && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x87) {
      // Together with the loop's own increment this passes over both bytes of the pair.
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out += 'i';
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Gives an empty object unless the pool came out smaller than its preset asked for.
Json LeaguePool::diagnostics() const {
  Json out = Json::object();
  if (undersized_pool) {
    Json u = Json::object();
    u["preset"] = undersized_pool->preset;
    u["requested"] = undersized_pool->requested;
    u["available_senior_leagues"] = undersized_pool->available_senior_leagues;
    u["message"] = undersized_pool->message;
    out["undersized_pool"] = std::move(u);
  }
  return out;
}

// The hierarchy path ignores top5_method, and the other path ignores copies and always copies its
// rows. Presets are compared exactly on the second path, so "Top5" is an unknown pool there
// although hierarchy_pool accepts it.
LeaguePool resolve_league_pool(const CompactTable& rows, std::string_view preset, const Json& leagues,
                               const Json& config, std::string_view top5_method, bool copies) {
  if (jfind(config, "_hierarchy")) return hierarchy_pool(rows, preset, leagues, config, copies);

  adapters::CompetitionNames names_map;
  const Json* names_cfg = jfind(config, "competition_names");
  const bool have_names = names_cfg && names_cfg->is_object();
  if (have_names) names_map = adapters::competition_names_from(*names_cfg);
  const adapters::CompetitionNames* names = have_names ? &names_map : nullptr;
  auto configured_name = [&](const CellView& db) -> const std::string* {
    if (!names || db.is_null()) return nullptr;
    auto it = names->find(cell_text(db));
    return it == names->end() ? nullptr : &it->second;
  };

  // The row's league as the copies carry it: the configured name of its database id replaces it.
  auto row_league = [&](size_t r) -> std::optional<std::string> {
    if (const std::string* n = configured_name(rows.at(r, "league_database_id"))) return *n;
    CellView league = rows.at(r, "league");
    if (present(league)) return cell_text(league);
    return std::nullopt;
  };

  const bool has_slot = rows.column_index("team_slot") >= 0;
  const std::string mode(preset);
  std::vector<RowLeague> info(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    CellView slot = rows.at(r, "team_slot");
    // Where the column exists, a null or text slot is not slot 0.
    const bool slot_zero = !has_slot || (slot.is_number() && slot.as_double() == 0.0);
    CellView level = rows.at(r, "league_level");
    // The level decides when it is present and the slot only stands in for it. A row with level
    // "senior" in slot 2 is therefore eligible but not first team.
    const bool senior = present(level) ? text_of(level) == "senior" : slot_zero;
    CellView scope = rows.at(r, "competition_scope");
    // A row without a scope counts as domestic.
    const bool domestic = scope.is_null() || text_of(scope) == "domestic";
    info[r].eligible = senior && domestic;
    info[r].first_team = slot_zero;
    CellView id = rows.at(r, "league_id");
    // The league id is preferred as the key; the name serves only rows without one. A row with
    // neither keeps an empty key and can be reached only by "all".
    if (present(id)) {
      info[r].key = cell_text(id);
    } else if (auto league = row_league(r)) {
      info[r].key = *league;
    }
  }

  // League identities: from every row for "all", else from the eligible rows; the first row wins.
  std::vector<std::string> keys;
  std::unordered_map<std::string, LeagueInfo> by_key;
  for (size_t r = 0; r < rows.size(); ++r) {
    // "all" also labels leagues that have no eligible row, because it copies every row.
    if (info[r].key.empty() || (mode != "all" && !info[r].eligible)) continue;
    if (by_key.count(info[r].key)) continue;
    LeagueInfo li;
    CellView db = rows.at(r, "league_database_id");
    // A league without a configured or own name is labelled by its key, so key 12 reads "League
    // #12".
    li.league = row_league(r).value_or("League #" + info[r].key);
    li.database_id = db.to_json();
    li.configured = configured_name(db) != nullptr;
    keys.push_back(info[r].key);
    by_key.emplace(info[r].key, std::move(li));
  }
  std::unordered_map<std::string, std::string> lookup, by_database_id;
  for (const auto& k : keys) lookup[league_fold(by_key[k].league)] = k;
  // Written after the labels so that a key wins over an equal label: if one league is named "7"
  // and another has the key "7", the entry "7" means the second. Among leagues with equal labels
  // the last one stays.
  for (const auto& k : keys) lookup[league_fold(k)] = k;
  for (const auto& k : keys) {
    const Json& db = by_key[k].database_id;
    if (!db.is_null()) by_database_id[value_text(db)] = k;
  }

  LeaguePool pool;
  // Returns before any selection: rows without a league key are copied too, and the requested
  // leagues are not looked at.
  if (mode == "all") {
    std::vector<size_t> every(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) every[r] = r;
    copy_rows(pool, rows, every, names);
    for (const auto& k : keys) pool.labels.push_back(by_key[k].league);
    std::sort(pool.labels.begin(), pool.labels.end());
    return pool;
  }

  auto is_men = [&](size_t r) { return casefold(text_of(rows.at(r, "gender"))) == "men"; };
  // League keys of the eligible first-team rows of a club (case-folded name), men only.
  auto club_keys = [&](const std::string& club) {
    std::vector<std::string> out;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!info[r].eligible || !info[r].first_team || info[r].key.empty() || !is_men(r)) continue;
      if (casefold(text_of(rows.at(r, "club"))) != club) continue;
      if (std::find(out.begin(), out.end(), info[r].key) == out.end()) out.push_back(info[r].key);
    }
    return out;
  };
  // Mean league reputation per eligible league, best first (ties: the later key first).
  auto reputation_ranking = [&] {
    std::map<std::string, std::pair<double, int64_t>> sums;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!info[r].eligible || info[r].key.empty()) continue;
      auto rep = numeric(rows.at(r, "league_reputation"));
      // Rows without a number are left out of the mean, and a league with none is missing from the
      // ranking, which can thus be shorter than the list of leagues. Reaching the count below at
      // least once also rules out division by zero.
      if (!rep) continue;
      auto& s = sums[info[r].key];
      s.first += *rep;
      ++s.second;
    }
    std::vector<std::pair<std::string, double>> ranked;
    // The mean is taken over rows, not clubs: rows of 100, 100 and 70 give 90.
    for (const auto& [k, s] : sums) ranked.emplace_back(k, s.first / static_cast<double>(s.second));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      // Keys are compared as text, so on equal means "9" comes before "10".
      return a.first > b.first;
    });
    return ranked;
  };

  std::vector<std::string> selected;
  // Keeps the order of first selection, which becomes the order of the labels.
  auto select = [&](const std::string& k) {
    if (std::find(selected.begin(), selected.end(), k) == selected.end()) selected.push_back(k);
  };

  if (mode == "custom") {
    std::vector<std::string> entries;
    for (const auto& part : requested_entries(leagues)) {
      // List elements arrive unsplit and may hold several entries themselves: ["12;34", "56"]
      // gives three.
      for (const auto& piece : split(part, ";")) {
        std::string e = strip(piece);
        if (!e.empty()) entries.push_back(std::move(e));
      }
    }
    if (entries.empty()) {
      throw ValueError("custom league pool requires --leagues with one or more league ids, mapped names, or club:<name> entries");
    }
    for (const auto& entry : entries) {
      // The prefix matches in any letter case, and spaces after the colon are stripped: "Club:
      // Foo" looks for "foo".
      if (lower_ascii(entry.substr(0, std::min<size_t>(5, entry.size()))) == "club:") {
        const std::string club = strip(entry.substr(entry.find(':') + 1));
        const auto found = club_keys(casefold(club));
        // No league and several leagues are refused alike, since either would leave the choice
        // open.
        if (found.size() != 1) throw ValueError("Club '" + club + "' has no unique men's league membership");
        select(found[0]);
        continue;
      }
      // Labels and league keys are tried before database ids, so a number that is both a key and
      // another league's database id means the key. Database ids are compared without folding.
      if (auto it = lookup.find(league_fold(entry)); it != lookup.end()) {
        select(it->second);
      } else if (auto db = by_database_id.find(entry); db != by_database_id.end()) {
        select(db->second);
      } else if (std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                 by_key.count(entry)) {
        select(entry);
      } else {
        throw ValueError("Unknown league id or mapped competition name: " + entry);
      }
    }
  } else if (mode == "top5") {
    if (top5_method == "reputation") {
      const auto ranked = reputation_ranking();
      if (ranked.size() < 5) {
        throw ValueError("top5 reputation requires 5 leagues with league_reputation; found " +
                         std::to_string(ranked.size()));
      }
      for (size_t i = 0; i < 5; ++i) select(ranked[i].first);
    } else if (top5_method == "anchors") {
      const Json* anchors = jfind(config, "top5_anchors");
      std::vector<std::string> anchor_names;
      if (anchors && anchors->is_array()) {
        for (const auto& a : *anchors) {
          // An anchor is a plain value or an object with a "club" entry. The expression yields a
          // temporary copy, which the const reference keeps alive for the next line.
          const Json& v = a.is_object() ? (jfind(a, "club") ? a.at("club") : Json()) : a;
          anchor_names.push_back(v.is_string() ? v.get<std::string>() : value_text(v));
        }
      }
      for (const auto& anchor : anchor_names) {
        // Each anchor must lead to exactly one league. Anchors that share a league select it once.
        const auto found = club_keys(casefold(anchor));
        if (found.empty()) throw ValueError("top5 anchor club '" + anchor + "' has no senior league membership");
        if (found.size() > 1) throw ValueError("top5 anchor club '" + anchor + "' has ambiguous league membership");
        select(found[0]);
      }
      // An unnamed league is labelled by its anchor (the first one with an eligible row of the
      // league, whatever its team) and its strongest clubs.
      for (const auto& k : selected) {
        if (by_key[k].configured) continue;
        std::vector<size_t> league_rows;
        std::unordered_set<std::string> league_clubs;
        for (size_t r = 0; r < rows.size(); ++r) {
          if (!info[r].eligible || info[r].key != k) continue;
          league_clubs.insert(casefold(text_of(rows.at(r, "club"))));
          // The clubs set answers which anchor fits, while only rows with a club take part in the
          // ranking for the label.
          if (present(rows.at(r, "club"))) league_rows.push_back(r);
        }
        auto anchor = std::find_if(anchor_names.begin(), anchor_names.end(),
                                   [&](const std::string& a) { return league_clubs.count(casefold(a)) != 0; });
        if (anchor == anchor_names.end()) continue;
        std::stable_sort(league_rows.begin(), league_rows.end(), [&](size_t a, size_t b) {
          auto ra = numeric(rows.at(a, "club_reputation")), rb = numeric(rows.at(b, "club_reputation"));
          // Rows with a reputation go before rows without one, as the comparison needs a
          // consistent order even where values are missing. Equal reputations fall back to the
          // club name.
          if (ra.has_value() != rb.has_value()) return ra.has_value();
          if (ra && *ra != *rb) return *ra > *rb;
          return casefold(text_of(rows.at(a, "club"))) < casefold(text_of(rows.at(b, "club")));
        });
        std::vector<std::string> clubs;
        for (size_t r : league_rows) {
          std::string c = text_of(rows.at(r, "club"));
          // A club usually fills several rows, so repeats are skipped: A, A, B, C, D gives A, B,
          // C.
          if (std::find(clubs.begin(), clubs.end(), c) == clubs.end()) clubs.push_back(std::move(c));
          if (clubs.size() == 3) break;
        }
        // Changes the label only. The lookup was built earlier and still holds the old one, but
        // the labels at the end are read from by_key.
        by_key[k].league = "League #" + k + " (anchor: " + *anchor + "; " + join(clubs, ", ") + ")";
      }
    } else {
      throw ValueError("top5_method must be 'anchors' or 'reputation'");
    }
  } else if (mode == "top10" || mode == "top20") {
    const size_t n = mode == "top10" ? 10 : 20;
    const auto ranked = reputation_ranking();
    std::vector<std::string> senior;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (info[r].eligible && !info[r].key.empty() &&
          std::find(senior.begin(), senior.end(), info[r].key) == senior.end()) {
        senior.push_back(info[r].key);
      }
    }
    // Too few leagues is accepted and too few rankings is not: top10 with 7 senior leagues takes
    // all 7 and records the shortfall, while 12 leagues of which 8 have a reputation throw.
    if (senior.size() < n) {
      if (ranked.empty()) throw ValueError(mode + " requires league_reputation data to rank senior leagues; none available");
      // Text order, not rank, so "10" comes before "9". The ranking is only required to be
      // non-empty here.
      std::sort(senior.begin(), senior.end());
      for (const auto& k : senior) select(k);
      pool.undersized_pool = UndersizedPool{mode, static_cast<int64_t>(n), static_cast<int64_t>(senior.size()),
                                            mode + " requested, only " + std::to_string(senior.size()) +
                                                " senior leagues have league tables in this save"};
    } else {
      if (ranked.size() < n) {
        throw ValueError(mode + " needs " + std::to_string(n) + " leagues with league_reputation; found " +
                         std::to_string(ranked.size()));
      }
      for (size_t i = 0; i < n; ++i) select(ranked[i].first);
    }
  } else {
    throw ValueError("Unknown league pool '" + mode + "'; choose top5, top10, top20, all, or custom");
  }

  const std::unordered_set<std::string> chosen(selected.begin(), selected.end());
  std::vector<size_t> kept;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Only eligible rows are copied, so other teams and scopes of a selected league stay out. The
    // rows keep their input order.
    if (info[r].eligible && !info[r].key.empty() && chosen.count(info[r].key)) kept.push_back(r);
  }
  copy_rows(pool, rows, kept, names);
  for (const auto& k : selected) {
    auto it = by_key.find(k);
    pool.labels.push_back(it != by_key.end() ? it->second.league : k);
  }
  return pool;
}

// Returns the numbers of the rows to keep. The mode is checked first, so a wrong one throws even
// for an empty list.
ReputationWindow filter_club_reputation(const std::vector<std::optional<double>>& reputations, std::string_view mode,
                                        std::optional<double> managed_reputation) {
  if (mode != "same" && mode != "500" && mode != "1000" && mode != "any") {
    throw ValueError("--club-reputation must be same, 500, 1000, or any");
  }
  ReputationWindow out;
  // Keeps rows without a reputation too, does not count them as missing, and needs no managed
  // reputation.
  if (mode == "any") {
    for (size_t r = 0; r < reputations.size(); ++r) out.rows.push_back(r);
    return out;
  }
  if (!managed_reputation) throw ValueError("club-reputation window requires managed club reputation");
  // The radius reaches both ways and includes its ends: a managed reputation of 7000 with "same"
  // keeps 6750 to 7250.
  const double radius = mode == "same" ? 250.0 : mode == "500" ? 500.0 : 1000.0;
  for (size_t r = 0; r < reputations.size(); ++r) {
    if (!reputations[r]) {
      ++out.missing;
      continue;
    }
    if (std::fabs(*reputations[r] - *managed_reputation) <= radius) out.rows.push_back(r);
  }
  return out;
}

ReputationWindow filter_club_reputation(const CompactTable& rows, std::string_view mode,
                                        std::optional<double> managed_reputation) {
  std::vector<std::optional<double>> reputations(rows.size());
  // For "any" the values are not needed, only their number, so the cells are not read.
  if (mode != "any")
    for (size_t r = 0; r < rows.size(); ++r) reputations[r] = numeric(rows.at(r, "club_reputation"));
  return filter_club_reputation(reputations, mode, managed_reputation);
}

namespace {

// Brings ids to one spelling so that 123, 123.0 and "123" match. Null becomes an empty text, which
// stands for unknown. Below 1e15 a double holds whole numbers exactly and fits int64_t.
std::string id_text(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  }
  return value_text(v);
}

// Parsed once per file version: every scouted role of a run asks for the same files.
std::shared_ptr<const Json> read_or_empty(const std::filesystem::path& path) {
  static const auto kEmpty = std::make_shared<const Json>(Json::object());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return kEmpty;
  try {
    std::shared_ptr<const Json> doc = load_json_file_shared(path);
    if (doc->is_object()) return doc;
    report_damaged_input(path.string(), "not a JSON object");
  } catch (const Error& e) {
    report_damaged_input(path.string(), e.what());
  }
  return kEmpty;
}

}  // namespace

// Any one match is enough. An id that is not in the set does not rule the row out; the club name,
// club uid and team id are still compared, exactly and with case.
bool OwnPlayers::contains(const Json& row) const {
  if (!ids.empty())
    if (const Json* id = jfind(row, "player_id"); id && !id->is_null() && ids.count(id_text(*id))) return true;
  auto same = [&](const char* key, const std::string& ours) {
    // An unknown value of ours matches nothing; otherwise it would claim rows whose own text is
    // empty.
    if (ours.empty()) return false;
    const Json* v = jfind(row, key);
    return v && !v->is_null() && id_text(*v) == ours;
  };
  return same("club", club_name) || same("club_uid", club_uid) || same("team_id", team_id);
}

// Builds a small object of the four identifying cells and leaves the decision to the other
// overload. An absent column becomes null, which that overload treats like an absent key.
bool OwnPlayers::contains(const CompactTable& rows, size_t r) const {
  auto cell = [&](const char* key) {
    const int c = rows.column_index(key);
    return c < 0 ? Json() : rows.at(r, static_cast<size_t>(c)).to_json();
  };
  Json row = Json::object();
  for (const char* key : {"player_id", "club", "club_uid", "team_id"}) row[key] = cell(key);
  return contains(row);
}

// Missing files leave the fields empty, and contains then answers false for every row. Ids go
// through id_text here because contains looks them up in that spelling.
OwnPlayers own_players(const std::filesystem::path& data_dir) {
  OwnPlayers own;
  const auto context = read_or_empty(data_dir / "save_context.json");
  own.club_name = id_text(jget(*context, "managed_club_name"));
  own.club_uid = id_text(jget(*context, "managed_club_uid"));
  own.team_id = id_text(jget(*context, "managed_team_id"));
  const auto squad = read_or_empty(data_dir / "squad_players.json");
  if (const Json& players = jget(*squad, "players"); players.is_array())
    for (const Json& p : players)
      if (const Json& id = jget(p, "player_id"); !id.is_null()) own.ids.insert(id_text(id));
  return own;
}

}  // namespace fmk::core
