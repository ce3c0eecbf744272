/*
 * Turns decoded save tables into a ranked JSON list of leagues, reads such a list back from disk,
 * and picks leagues and table rows from it. The builder collects one entry per league id, marks
 * top divisions among the men's senior leagues, then sorts and ranks. Selection checks the
 * requested names first, then applies the preset, then the include and exclude filters, and the
 * row filter keeps rows whose league id was selected. One comparator orders the entries
 * throughout, so ranks and top-N cuts agree on ties. Parsed files sit in a small process-wide
 * cache behind a mutex and are handed out as shared read-only documents.
 */
#include "fm_kestry/leagues.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/similarity.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::leagues {

using adapters::cell_text;
using adapters::first_non_null;
using adapters::first_present_cell;
using adapters::id_key;

namespace {

bool is_number(const Json* v) { return v && v->is_number(); }

// Reputation descending (non-numeric last), then the competition id.
bool entry_before(const Json& a, const Json& b) {
  // An entry without a numeric reputation sorts after those with one. Equal reputations, or two
  // missing ones, fall through to the id, so the order does not depend on input order unless the
  // ids tie too.
  const Json* ra = jfind(a, "reputation");
  const Json* rb = jfind(b, "reputation");
  const bool na = is_number(ra), nb = is_number(rb);
  if (na != nb) return na;
  if (na && ra->get<double>() != rb->get<double>()) return ra->get<double>() > rb->get<double>();
  const Json* ca = jfind(a, "competition_id");
  const Json* cb = jfind(b, "competition_id");
  return _numeric_id(ca ? *ca : Json()) < _numeric_id(cb ? *cb : Json());
}

// Non-string values go through their text form, so a numeric competition id in the hierarchy can
// be compared with an id the user typed.
std::string folded(const Json& v) { return casefold(v.is_string() ? v.get<std::string>() : value_text(v)); }

std::string folded_value(const std::string& v) { return casefold(strip(v)); }

// Only a JSON boolean true counts; a missing key, a null, the number 1 or the text "true" all give
// false.
bool is_true(const Json& entry, std::string_view key) {
  const Json* v = jfind(entry, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The gender comparison is exact and case-sensitive because `_gender` writes "men" in that form.
// An entry of unknown gender is therefore left out of the pools.
bool is_mens_senior(const Json& entry) {
  const Json* g = jfind(entry, "gender");
  return g && g->is_string() && g->get<std::string>() == "men" && is_true(entry, "senior");
}

// The result refers either into `hierarchy`, which must outlive it, or to a static empty array, so
// callers can loop without checking for a missing or misshapen list.
const Json& entries_of(const Json& hierarchy) {
  static const Json empty = Json::array();
  const Json* leagues = jfind(hierarchy, "leagues");
  return leagues && leagues->is_array() ? *leagues : empty;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

// Up to three names most like `value`, compared case-folded.
std::vector<std::string> suggestions(const std::string& value, const std::vector<std::string>& names) {
  // The two lists run in parallel: `folded_names[i]` is the folded form of `originals[i]`. Names
  // that fold alike are kept once, with the first spelling, so one league cannot fill several of
  // the three places.
  std::vector<std::string> folded_names;
  std::vector<std::string> originals;
  std::unordered_set<std::string> seen;
  for (const auto& n : names) {
    std::string f = casefold(n);
    if (seen.insert(f).second) {
      folded_names.push_back(f);
      originals.push_back(n);
    }
  }
  std::vector<std::string> out;
  for (const auto& m : close_matches(folded_value(value), folded_names, 3, 0.6)) {
    // The match comes back folded; its position leads to the spelling shown to the user.
    auto it = std::find(folded_names.begin(), folded_names.end(), m);
    out.push_back(originals[static_cast<size_t>(it - folded_names.begin())]);
  }
  return out;
}

std::string preset_source(std::string_view preset) {
  return "requested league-pool preset " + std::string(preset) + "; pool size chosen by the user, not a game value";
}

Json column_value(const CompactTable& rows, size_t r, int league_col) {
  return league_col < 0 ? Json() : rows.at(r, static_cast<size_t>(league_col)).to_json();
}

// The choice is made once for the whole table. When a league_id column exists, a row with an empty
// league_id does not fall back to its competition_id. A negative result means neither column
// exists.
int league_column(const CompactTable& rows) {
  const int c = rows.column_index("league_id");
  return c >= 0 ? c : rows.column_index("competition_id");
}

}  // namespace

const Json& PRESET_LIMITS() {
  // Built once, at the first call, and shared afterwards. The same record shape is written into
  // the hierarchy file, where `select_leagues` lets it override these values.
  static const Json limits = [] {
    Json out = Json::object();
    for (int n : {5, 10, 15, 20}) {
      const std::string name = "TOP_" + std::to_string(n);
      Json rec = Json::object();
      rec["value"] = n;
      rec["status"] = "user_mapped";
      rec["source_type"] = "EXPERIMENTAL_INTERNAL";
      rec["source"] = preset_source(name);
      out[name] = std::move(rec);
    }
    return out;
  }();
  return limits;
}

NationNames nation_names(const CompactTable& nations) {
  NationNames out;
  for (size_t r = 0; r < nations.size(); ++r) {
    CellView id = first_present_cell(nations, r, {"uid", "nation_id", "id"});
    CellView name = first_present_cell(nations, r, {"full_name", "name", "short_name"});
    if (id.is_null() || name.is_null()) continue;
    out.put(adapters::Scalar::of(id), cell_text(name));
  }
  return out;
}

CompetitionMetadata competition_metadata(const CompactTable& competitions) {
  CompetitionMetadata out;
  // Only a pointer to the table and row numbers are kept, so the table must outlive the result and
  // its rows must not be reordered.
  out.table = &competitions;
  for (size_t r = 0; r < competitions.size(); ++r) {
    CellView id = first_present_cell(competitions, r, {"competition_id", "uid", "id"});
    if (id.is_null()) continue;
    out.rows.put(adapters::Scalar::of(id), r);
  }
  return out;
}

// A record without a label is treated like null and gives no value. `label` is declared outside
// the branch because `v` still points at it when the text is read.
std::optional<std::string> _gender(const Json& value) {
  const Json* v = &value;
  Json label;
  if (value.is_object()) {
    const Json* l = jfind(value, "label");
    label = l ? *l : Json();
    v = &label;
  }
  const std::string text = v->is_null() ? "" : casefold(v->is_string() ? v->get<std::string>() : value_text(*v));
  // "women" contains "men", so this test has to come first; in the other order "Women's" would
  // come out as "men". The short forms are compared whole, since "female" likewise contains
  // "male".
  if (text.find("women") != std::string::npos || text == "f" || text == "female") return "women";
  if (text.find("men") != std::string::npos || text == "m" || text == "male") return "men";
  return std::nullopt;
}

// Ids 9, 10 and "abc" sort in that order, whereas plain text would put "10" before "9". Booleans
// are kept out of the numeric group and compared by their text.
NumericId _numeric_id(const Json& value) {
  if (!value.is_boolean()) {
    if (auto n = adapters::int_from(value)) return {0, *n, {}};
  }
  return {1, 0, value.is_string() ? value.get<std::string>() : value_text(value)};
}

Json build_hierarchy(const adapters::TeamLeagues& identities, const CompactTable& clubs, const std::string& save_sha256,
                     const adapters::LeagueReputations& reputations, const NationNames& nations,
                     const CompetitionMetadata& metadata) {
  const adapters::ClubIndex club_index = adapters::index_clubs(clubs);
  std::vector<Json> entries;
  // Maps the text of a league id to its slot in `entries`, so several teams of one league share
  // one entry.
  std::unordered_map<std::string, size_t> by_id;
  for (const auto& [team, identity] : identities) {
    if (identity.league_id.is_null()) continue;
    Json entry = Json::object();
    entry["competition_id"] = identity.league_id.json();
    entry["name"] = identity.league.json();
    // A guest club from abroad must not relabel a domestic league: the competition's dominant
    // nation names it when there is one.
    adapters::Scalar nation_id = identity.owner_nation_id;
    if (identity.competition_homogeneity && !identity.competition_homogeneity->dominant_nation_id.is_null()) {
      nation_id = identity.competition_homogeneity->dominant_nation_id;
    }
    Json nation;
    if (!nation_id.is_null()) {
      const std::string* name = nations.find(nation_id);
      // The nations table may hold its ids as text while the identity holds a number, so a failed
      // lookup is tried again with the id's text. If both fail, the name stays null but the id is
      // still recorded.
      if (!name) name = nations.find(adapters::Scalar(nation_id.text()));
      if (name) nation = *name;
    }
    entry["nation"] = nation;
    entry["nation_id"] = nation_id.json();
    const adapters::Scalar* rep = reputations.find(identity.league_id);
    entry["reputation"] = rep ? rep->json() : Json();
    // Rank and top division depend on the other leagues, so they start as null and are filled in
    // once the entries are complete.
    entry["rank"] = nullptr;
    Json level;
    if (metadata.table) {
      if (const size_t* row = metadata.rows.find(identity.league_id)) {
        // The first key that holds a present value decides. The loop stops there even when the
        // value is a boolean or not a whole number, and the level then stays null; later keys are
        // not tried.
        for (auto key : {"level", "tier", "division_level", "competition_level", "competition_tier", "tier_level",
                         "tier_index"}) {
          CellView c = metadata.table->at(*row, key);
          if (!adapters::present(c)) continue;
          if (c.type() != CellType::Bool) {
            if (auto n = adapters::int_from(c.to_json())) level = *n;
          }
          break;
        }
      }
    }
    entry["division_level"] = level;
    entry["top_division"] = nullptr;
    entry["top_division_status"] = "unavailable";
    entry["senior"] = identity.league_level == "senior" && identity.competition_scope == "domestic";
    Json gender;
    // The gender comes from the club behind this identity, not from the competition itself;
    // without a club id, a club row or a recognised label it stays null.
    if (!identity.club_uid.is_null()) {
      if (auto row = club_index.row(identity.club_uid)) {
        if (auto g = _gender(clubs.at(*row, "gender").to_json())) gender = *g;
      }
    }
    entry["gender"] = gender;
    const std::string key = identity.league_id.text();
    // A later team of the same league replaces the whole entry, including nation and gender, while
    // the slot keeps the position of the first one.
    auto [it, fresh] = by_id.try_emplace(key, entries.size());
    if (fresh) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  }

  // Top divisions among the men's senior leagues: decoded levels when the save has any, else the
  // highest reputation of each nation.
  std::vector<Json*> eligible;
  // These pointers lead into `entries`, so the vector must not grow or be reordered until the top
  // divisions are settled.
  for (auto& e : entries) {
    if (is_mens_senior(e)) eligible.push_back(&e);
  }
  // One decoded level among the eligible leagues switches the whole save to levels. Leagues
  // without a level then keep a null top division and the status "unavailable"; they are not
  // judged by reputation.
  const bool decoded = std::any_of(eligible.begin(), eligible.end(),
                                   [](const Json* e) { return !e->at("division_level").is_null(); });
  if (decoded) {
    for (Json* e : eligible) {
      const Json& level = e->at("division_level");
      if (level.is_null()) continue;
      (*e)["top_division"] = level.get<int64_t>() == 1;
      (*e)["top_division_status"] = "decoded_level";
    }
  } else {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<Json*>> by_nation;
    for (Json* e : eligible) {
      const Json& nid = e->at("nation_id");
      // A league without a nation has no group to be compared in, so it keeps "unavailable".
      if (nid.is_null()) continue;
      const std::string key = value_text(nid);
      if (!by_nation.count(key)) order.push_back(key);
      by_nation[key].push_back(e);
    }
    for (const auto& key : order) {
      const auto& group = by_nation[key];
      Json* top = nullptr;
      // Finds the highest reputation, with the lower id winning a tie: for leagues 11 and 9 both
      // at 150, league 9 becomes the top division. Leagues without a reputation cannot win.
      for (Json* e : group) {
        if (!e->at("reputation").is_number()) continue;
        if (!top) {
          top = e;
          continue;
        }
        const double r = e->at("reputation").get<double>(), best = top->at("reputation").get<double>();
        if (r > best || (r == best && _numeric_id(e->at("competition_id")) < _numeric_id(top->at("competition_id")))) {
          top = e;
        }
      }
      // When no league of the nation has a reputation, the whole group stays undecided. Otherwise
      // exactly one league is true and the rest false, including those without a reputation.
      if (!top) continue;
      for (Json* e : group) {
        (*e)["top_division"] = e == top;
        (*e)["top_division_status"] = e == top ? "highest_reputation_per_nation" : "lower_reputation_same_nation";
      }
    }
  }

  // Sorting moves the entries and makes the pointers in `eligible` and `by_nation` meaningless, so
  // it has to follow the top-division step.
  std::stable_sort(entries.begin(), entries.end(), entry_before);
  Json leagues = Json::array();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Numeric reputations sort first, so the ranks run from 1 without gaps: 180, 150 and null give
    // 1, 2 and null.
    if (entries[i].at("reputation").is_number()) entries[i]["rank"] = static_cast<int64_t>(i + 1);
    leagues.push_back(std::move(entries[i]));
  }
  Json doc = Json::object();
  doc["version"] = HIERARCHY_VERSION;
  doc["source"] = std::string(HIERARCHY_SOURCE);
  doc["preset_limits"] = PRESET_LIMITS();
  doc["built_from_save_sha256"] = save_sha256;
  doc["leagues"] = std::move(leagues);
  return doc;
}

// Works on its own copy and replaces only the league list; the other fields pass through. Each
// kept entry must have a "reputation" key, which may be null, because `at` throws when it is
// missing.
Json mens_senior_hierarchy(Json hierarchy) {
  Json kept = Json::array();
  for (const auto& e : entries_of(hierarchy)) {
    if (is_mens_senior(e)) kept.push_back(e);
  }
  // Positions are sorted instead of entries, so ranks can be assigned without moving anything.
  // Kept reputations 120, 180 and null stay in that order and receive ranks 2, 1 and null.
  std::vector<size_t> order(kept.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entry_before(kept[a], kept[b]); });
  for (size_t n = 0; n < order.size(); ++n) {
    Json& e = kept[order[n]];
    e["rank"] = e.at("reputation").is_number() ? Json(static_cast<int64_t>(n + 1)) : Json();
  }
  hierarchy["leagues"] = std::move(kept);
  return hierarchy;
}

fs::path default_hierarchy_path() { return paths::config_file(std::string(HIERARCHY_FILE)); }

fs::path hierarchy_path(const fs::path& run_dir) {
  // Without a kept copy the reader gets the same file as everyone else.
  const std::optional<fs::path> kept = kept_copy_of(run_dir);
  if (!kept) return default_hierarchy_path();
  const fs::path file = *kept / SETTINGS_PLACE / HIERARCHY_FILE;
  if (probe_regular_file(file)) return file;
  // No user copy was kept, so there was none: the installed one was read then.
  const fs::path installed = paths::project_root() / "config" / HIERARCHY_FILE;
  // If the installed path is also the user path, it may already hold the rewritten file. The path
  // of the absent kept file is returned then, so that loading reports it missing instead of
  // reading newer data.
  return installed == paths::user_config(std::string(HIERARCHY_FILE)) ? file : installed;
}

namespace {

struct HierarchyCache {
  struct Entry {
    std::string path;
    FileIdentity identity;
    // Shared ownership lets a caller go on using a document after its entry has been replaced or
    // evicted.
    std::shared_ptr<const Json> doc;
  };
  static constexpr size_t kCapacity = 8;
  // Guards `entries`; it is held for lookups and updates, not while a file is read and parsed.
  std::mutex mutex;
  std::list<Entry> entries;  // most recently used first
};

HierarchyCache& hierarchy_cache() {
  static HierarchyCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const Json> load_hierarchy(const std::optional<fs::path>& path) {
  const fs::path p = path ? *path : default_hierarchy_path();
  const std::string key = p.string();
  auto& cache = hierarchy_cache();
  // The identity is taken before reading, both to look up the cache and to notice a change during
  // the read. If it cannot be had, the cache is skipped and the read itself reports any error.
  const auto before = file_identity(p);
  if (before) {
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->path == key && it->identity == *before) {
        // Moves the hit to the front without copying it, which keeps the least recently used entry
        // at the back for eviction.
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
        return cache.entries.front().doc;
      }
    }
  }
  // Parsing runs without the lock, so two threads may read the same file at once; each gets a
  // valid document and the later one to finish stays cached.
  auto doc = std::make_shared<const Json>(load_json_file(p));
  // A list or a text there would read as a hierarchy without leagues: every league would pass.
  require_config_object(*doc, p, "the top level");
  // A league list of another kind would read as no leagues, and no filter at all.
  if (auto wrong = wrong_shape(*doc, {{"leagues", JsonKind::List}, {"preset_limits", JsonKind::Record}}))
    throw ValueError("Invalid configuration in " + p.string() + ": " + *wrong);
  // Only a file that did not change while it was read is kept.
  const auto after = file_identity(p);
  if (before && after && *before == *after) {
    std::lock_guard lock(cache.mutex);
    // Earlier versions of this path go first, so a path has at most one entry and a rewritten file
    // does not use up the capacity.
    cache.entries.remove_if([&](const HierarchyCache::Entry& e) { return e.path == key; });
    cache.entries.push_front({key, *after, doc});
    while (cache.entries.size() > HierarchyCache::kCapacity) cache.entries.pop_back();
  }
  return doc;
}

std::vector<Json> select_leagues(const Json& hierarchy, std::string_view preset, const LeagueFilters& filters) {
  // Accepts any letter case and hyphens, so "top-5" becomes "TOP_5".
  std::string name = to_upper(preset);
  std::replace(name.begin(), name.end(), '-', '_');
  if (std::find(PRESETS.begin(), PRESETS.end(), name) == PRESETS.end()) {
    throw ValueError("Unknown league pool '" + name + "'; choose one of TOP_5, TOP_10, TOP_15, TOP_20, ALL_MEN, CUSTOM");
  }
  // An empty include list counts as absent, so `leagues` is used then too.
  const auto& include = filters.include_leagues && !filters.include_leagues->empty() ? filters.include_leagues
                                                                                      : filters.leagues;
  auto given = [](const std::optional<std::vector<std::string>>& f) { return f && !f->empty(); };
  // Excluding something is enough for CUSTOM: the pool starts from all men's senior leagues and is
  // narrowed from there.
  if (name == "CUSTOM" && !given(include) && !given(filters.exclude_leagues) && !given(filters.include_countries) &&
      !given(filters.exclude_countries)) {
    throw ValueError("CUSTOM pool requires at least one include/exclude league or country");
  }

  const Json& entries = entries_of(hierarchy);
  // Requested names are checked against every entry, whatever its gender or level.
  std::unordered_set<std::string> league_keys, nation_keys;
  std::vector<std::string> league_names, nation_names_list;
  for (const auto& e : entries) {
    const Json* n = jfind(e, "name");
    if (n) {
      league_keys.insert(folded(*n));
      league_names.push_back(n->is_string() ? n->get<std::string>() : value_text(*n));
    }
    // Ids are accepted as requested values but are not added to `league_names`, so the suggestions
    // in an error consist of names only.
    if (const Json* c = jfind(e, "competition_id")) league_keys.insert(folded(*c));
    if (const Json* nation = jfind(e, "nation")) {
      const std::string text = nation->is_string() ? nation->get<std::string>() : value_text(*nation);
      if (nation_keys.insert(casefold(text)).second) nation_names_list.push_back(text);
    }
  }
  auto unknown_items = [](const std::vector<std::string>& values, const std::unordered_set<std::string>& known,
                          const std::vector<std::string>& names) {
    std::vector<std::string> items;
    std::unordered_set<std::string> reported;
    for (const auto& v : values) {
      // A value repeated in the request is reported once. All unknown values are collected before
      // throwing, so the user sees them in one message.
      if (known.count(folded_value(v)) || !reported.insert(v).second) continue;
      items.push_back("'" + v + "': " + quoted_list(suggestions(v, names)));
    }
    return items;
  };
  std::vector<std::string> requested;
  for (const auto* f : {&include, &filters.exclude_leagues}) {
    if (*f) requested.insert(requested.end(), (*f)->begin(), (*f)->end());
  }
  if (auto items = unknown_items(requested, league_keys, league_names); !items.empty()) {
    throw ValueError("Unknown league name/id: " + join(items, "; "));
  }
  std::vector<std::string> countries;
  for (const auto* f : {&filters.include_countries, &filters.exclude_countries}) {
    if (*f) countries.insert(countries.end(), (*f)->begin(), (*f)->end());
  }
  if (auto items = unknown_items(countries, nation_keys, nation_names_list); !items.empty()) {
    throw ValueError("Unknown country name: " + join(items, "; "));
  }

  std::vector<Json> candidates;
  // Every preset draws from the men's senior leagues, so a women's league can pass the name check
  // above and still not be selected.
  for (const auto& e : entries) {
    if (is_mens_senior(e)) candidates.push_back(e);
  }
  std::vector<Json> chosen;
  if (name.rfind("TOP_", 0) == 0) {
    // The built-in size applies unless the hierarchy carries its own whole number for this preset.
    int64_t limit = PRESET_LIMITS().at(name).at("value").get<int64_t>();
    if (const Json* limits = jfind(hierarchy, "preset_limits")) {
      if (const Json* rec = jfind(*limits, name)) {
        const Json& v = unwrap_value(*rec);
        if (auto n = adapters::int_from(v)) limit = *n;
      }
    }
    // The presence of the key is enough, even with a null value. With it the pool holds only
    // leagues marked true, so it can be smaller than the limit; without it the stored ranks
    // decide.
    const bool has_top = std::any_of(entries.begin(), entries.end(),
                                     [](const Json& e) { return e.is_object() && e.contains("top_division"); });
    if (has_top) {
      for (auto& c : candidates) {
        if (is_true(c, "top_division")) chosen.push_back(std::move(c));
      }
      std::stable_sort(chosen.begin(), chosen.end(), entry_before);
      // With 12 top divisions and a limit of 5, the five first in reputation order remain. A
      // negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
      // size.
      if (static_cast<int64_t>(chosen.size()) > limit) chosen.resize(static_cast<size_t>(std::max<int64_t>(limit, 0)));
    } else {
      for (auto& c : candidates) {
        const Json* rank = jfind(c, "rank");
        auto r = rank && !rank->is_boolean() ? adapters::as_int(*rank) : std::nullopt;
        // Taken in the order of the hierarchy, without sorting. A league without a usable rank is
        // left out.
        if (r && *r <= limit) chosen.push_back(std::move(c));
      }
    }
  } else {
    chosen = std::move(candidates);
    std::stable_sort(chosen.begin(), chosen.end(), entry_before);
  }

  auto fold_set = [](const std::optional<std::vector<std::string>>& f) {
    std::unordered_set<std::string> out;
    if (f) {
      for (const auto& v : *f) out.insert(folded_value(v));
    }
    return out;
  };
  // The filters work on the pool already cut to size and nothing moves up to fill a gap: TOP_5
  // with one of its leagues excluded gives four. An empty set means no restriction.
  const auto inc_l = fold_set(include), exc_l = fold_set(filters.exclude_leagues);
  const auto inc_c = fold_set(filters.include_countries), exc_c = fold_set(filters.exclude_countries);
  auto key_of = [](const Json& e, const char* k) {
    const Json* v = jfind(e, k);
    return v ? std::optional<std::string>(folded(*v)) : std::nullopt;
  };
  auto in = [](const std::unordered_set<std::string>& set, const std::optional<std::string>& k) {
    return k && set.count(*k);
  };
  std::vector<Json> out;
  for (auto& e : chosen) {
    const auto league = key_of(e, "name"), id = key_of(e, "competition_id"), nation = key_of(e, "nation");
    // A name or an id is enough for a league to be included. League and country includes must both
    // hold when both are given, and a missing name or nation cannot satisfy its filter.
    if (!inc_l.empty() && !in(inc_l, league) && !in(inc_l, id)) continue;
    if (!inc_c.empty() && !in(inc_c, nation) && !in(inc_c, id)) continue;
    // Exclusion is checked last and wins over inclusion, so a league named in both lists is
    // dropped.
    if (in(exc_l, league) || in(exc_l, id) || in(exc_c, nation)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

SelectedRows filter_rows(const CompactTable& rows, const Json& hierarchy, std::string_view preset,
                         const LeagueFilters& filters) {
  SelectedRows out;
  out.selection = select_leagues(hierarchy, preset, filters);
  std::unordered_set<std::string> ids;
  for (const auto& e : out.selection) {
    const Json* c = jfind(e, "competition_id");
    // Ids on both sides are compared in the text form of `value_text`. An entry without an id adds
    // the text of null, which matches no row because rows with a null id are skipped below.
    ids.insert(value_text(c ? *c : Json()));
  }
  const int col = league_column(rows);
  // The result holds row numbers of `rows` in ascending order, not copies, so it is only
  // meaningful with the same table.
  for (size_t r = 0; r < rows.size(); ++r) {
    const Json v = column_value(rows, r, col);
    if (!v.is_null() && ids.count(value_text(v))) out.rows.push_back(r);
  }
  return out;
}

MensRows filter_mens_rows(const CompactTable& rows) {
  MensRows out;
  for (size_t r = 0; r < rows.size(); ++r) {
    CellView g = rows.at(r, "gender");
    const std::string text = g.is_null() ? "" : casefold(strip(cell_text(g)));
    // Stricter than `_gender`: apart from case and surrounding space the text must be exactly
    // "men" or "women", so "male" or "m" counts as unknown. Each row is either kept or counted
    // once, so the three totals add up to the table size.
    if (text == "men") {
      out.rows.push_back(r);
    } else if (text == "women") {
      ++out.women;
    } else {
      ++out.unknown_gender;
    }
  }
  return out;
}

bool matches_hierarchy(const CompactTable& rows, const Json& hierarchy) {
  std::unordered_set<std::string> ids;
  for (const auto& e : entries_of(hierarchy)) {
    if (const Json* c = jfind(e, "competition_id")) ids.insert(value_text(*c));
  }
  // Without ids or a league column nothing can match, so the answer is false, the same as for a
  // table from another save.
  if (ids.empty()) return false;
  const int col = league_column(rows);
  if (col < 0) return false;
  for (size_t r = 0; r < rows.size(); ++r) {
    CellView v = rows.at(r, static_cast<size_t>(col));
    if (!adapters::present(v)) continue;
    // One shared id is enough and ends the scan; this does not show that all rows belong to the
    // hierarchy.
    if (ids.count(cell_text(v))) return true;
  }
  return false;
}

}  // namespace fmk::leagues
