#pragma once
// League memberships: which league every team plays in, decided from league tables matched to the
// fixtures' competitions, club ownership of teams, domestic/international scope and senior level;
// league reputations; the league-table competition of each team's league; verified standings.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

// The reader tables of one report, read the way the import reads them.
class ReaderTables {
 public:
  explicit ReaderTables(const std::map<std::string, TableResult>& tables) : tables_(&tables) {}
  explicit ReaderTables(const SaveReport& report) : tables_(&report.tables) {}

  // The rows of a table whose status is ok. A failed table is the ValueError
  // "FM27 reader table unavailable: <message or status>"; an absent table is empty, or a KeyError
  // naming it when `required`.
  const CompactTable& rows(std::string_view name, bool required = false) const;
  bool has(std::string_view name) const;

 private:
  const std::map<std::string, TableResult>* tables_;
};

// Ids in the order they were first stored, looked up the way the reader's values compare (id_key).
template <class T>
class IdMap {
 public:
  T* find(const Scalar& id) { return find_key(id.key()); }
  const T* find(const Scalar& id) const { return find_key(id.key()); }
  T* find(const CellView& id) { return find_key(id_key(id)); }
  const T* find(const CellView& id) const { return find_key(id_key(id)); }
  T* find_key(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const T* find_key(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  // Stores under `id`; an id already present keeps its place and takes the new value.
  T& put(const Scalar& id, T value) {
    auto [it, fresh] = index_.try_emplace(id.key(), items_.size());
    if (fresh) {
      items_.emplace_back(id, std::move(value));
      return items_.back().second;
    }
    items_[it->second].second = std::move(value);
    return items_[it->second].second;
  }
  bool contains(const Scalar& id) const { return index_.count(id.key()) != 0; }
  // Room for n ids: a map filled with big values is not moved while it grows.
  void reserve(size_t n) {
    items_.reserve(n);
    index_.reserve(n);
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.cbegin(); }
  auto end() const { return items_.cend(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  std::vector<std::pair<Scalar, T>> items_;
  std::unordered_map<std::string, size_t> index_;
};

// Clubs by uid (else club_uid); a later record of a uid replaces an earlier one.
struct ClubIndex {
  const CompactTable* clubs = nullptr;
  std::unordered_map<std::string, size_t> by_uid;
  // The same rows by number, for the whole-number ids nearly every player's club has: looked up
  // without making a key text for each of the world's players.
  std::unordered_map<int64_t, size_t> by_number;
  // Per club row, worked out once for the world's many players: its gender as club_gender gives it,
  // and whether the value is present (kGenderPresent) and truthy (kGenderTruthy).
  std::vector<std::optional<std::string>> genders;
  std::vector<uint8_t> gender_flags;
  static constexpr uint8_t kGenderPresent = 1, kGenderTruthy = 2;

  std::optional<size_t> row(const Scalar& uid) const;
  std::optional<size_t> row(const CellView& uid) const;
  CellView at(size_t row, std::string_view column) const { return clubs->at(row, column); }
};
ClubIndex index_clubs(const CompactTable& clubs);
// A club's nation: its nation_id, or the uid (else id, else raw) of a nation record.
Scalar club_nation(const CompactTable& clubs, size_t row);
// `men`, `women` or no value for a club's gender.
std::optional<std::string> club_gender(const CompactTable& clubs, size_t row);

// Competition names of the game's installation: database id as text to name.
using CompetitionNames = std::unordered_map<std::string, std::string>;
CompetitionNames competition_names_from(const Json& config);  // values that are not texts are ignored
// config/competition_names.json under the install root; an absent file gives an empty map.
CompetitionNames load_competition_names();

// True only for the whole number 0 (0.0 and the text "0" included; booleans and fractions not).
bool _team_slot_is_zero(const Json& slot);
bool _team_slot_is_zero(const Scalar& slot);
bool _team_slot_is_zero(const CellView& slot);

struct OwnerSlot {
  Scalar club_uid;
  Scalar slot;
};
// Team id -> the clubs listing it, each with the team's slot there (a club listing it twice keeps
// its first place and its last slot).
using TeamOwnerClubs = IdMap<std::vector<OwnerSlot>>;

struct TeamOwner {
  std::string owner_status = "ambiguous";  // unique, slot_zero, shared, ambiguous
  std::vector<Scalar> owner_club_ids;
  Scalar owner_club_uid;
  Scalar owner_team_slot;
  Scalar nation_id;
  std::optional<size_t> club_row;  // the owner's record, for unique and slot_zero
};
TeamOwner _owning_club(const Scalar& team_id, const TeamOwnerClubs& owners, const ClubIndex& clubs);

struct CompetitionHomogeneity {
  Scalar competition_id;
  std::string scope;  // domestic or international
  int64_t member_team_count = 0;
  int64_t teams_with_nation = 0;
  std::vector<std::pair<std::string, int64_t>> nation_counts;  // nation id as text, in first-seen order
  Scalar dominant_nation_id;
  int64_t dominant_nation_team_count = 0;
  double dominant_nation_ratio = 0.0;

  Json to_json() const;
};

struct MainDomesticSizes {
  int64_t largest = 0;
  int64_t next = 0;
};

struct LeagueIdentity {
  Scalar team_id;
  Scalar league_id;
  Scalar league_database_id;
  Scalar league;  // display label
  Scalar team_slot;
  Scalar owner_team_slot;
  Scalar club_uid;
  std::optional<std::string> league_level;  // senior, reserve_or_youth
  std::string league_status;  // resolved, resolved_senior, resolved_domestic, resolved_main_domestic, ambiguous, unavailable
  std::optional<std::string> competition_scope;
  std::shared_ptr<const CompetitionHomogeneity> competition_homogeneity;
  std::string owner_status;
  Scalar owner_nation_id;
  std::optional<std::vector<Scalar>> competing_league_ids;
  std::optional<MainDomesticSizes> main_domestic_sizes;

  bool has_league() const { return !league_id.is_null(); }
  Json to_json() const;  // the keys of its shape, in the order of that shape
};

using TeamLeagues = IdMap<LeagueIdentity>;

// Team id -> LeagueIdentity, in decision order, then the teams matched to no competition.
// `diagnostics`, when given, receives the decision records followed by the fragment, ownership
// and competition-scope records.
TeamLeagues _league_memberships(const ReaderTables& tables, const CompetitionNames* names = nullptr,
                                std::vector<Json>* diagnostics = nullptr);

// The file league_membership_diagnostics.json arranged from the records of _league_memberships.
Json membership_diagnostics_document(const std::vector<Json>& records);
// "League membership duplicates: collapsed=..., ...; fragment_tables_ignored=...; diagnostics -> <path>"
std::string membership_summary_line(const Json& document, const std::string& path);

// League id -> the median reputation of its men's clubs (senior leagues with at least six clubs
// with a reputation; an odd count gives the middle value itself), else null.
using LeagueReputations = IdMap<Scalar>;
LeagueReputations _league_reputations(const TeamLeagues& identities, const ClubIndex& clubs);

// A subset of a table's rows (all rows when `rows` is null).
struct RowSubset {
  const CompactTable* table = nullptr;
  const std::vector<size_t>* rows = nullptr;
  size_t size() const { return rows ? rows->size() : table->size(); }
  size_t operator[](size_t i) const { return rows ? (*rows)[i] : i; }
};

// Team id -> the league-table competition id of its primary league.
IdMap<Scalar> _primary_table_competitions(RowSubset league_tables, RowSubset fixtures,
                                          const IdMap<Scalar>& primary_league);

// (competition id as text, team id as text) -> verified standings field names.
using VerifiedStandings = std::map<std::pair<std::string, std::string>, std::set<std::string>>;
VerifiedStandings _verified_standings_fields(const Json& validation_report, RowSubset league_tables,
                                             const Scalar& managed_team_id);

}  // namespace fmk::adapters
