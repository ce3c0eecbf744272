#pragma once
// The later steps of the analysis, on the finished depth chart and best eleven: injury impact, the
// registration solve, risk flags with hierarchy and colours, retraining candidates, squad balance.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/dates.hpp"
#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/squad/engine_internal.hpp"

namespace fmk::squad::detail {

// One depth slot while the analysis works on it.
struct SlotWork {
  std::optional<std::string> position;
  SlotRoles roles;
  // What an option record is made from: a squad of any size holds these, never the records.
  struct Opt {
    const PlayerInfo* player = nullptr;
    int tier = 0;
    std::optional<double> score;
    std::optional<double> ca;
    bool eligible = false;
    SlotScore slot;
    std::optional<double> percentile;  // of the league's starters
    const char* hierarchy = nullptr;   // set by the risk step
  };
  std::vector<Opt> options;  // in depth order, as the slot's `options`
  std::optional<size_t> starter, second;
  Json risk_flags = Json::array();
  Json risk_gaps = Json::array();
  std::string colour = "green";
  Json registration_starter = nullptr;
  int registration_eligible = 0;
  std::string registration_status = "unavailable";
  Json retraining = Json::array();
};

// Makes the option records of a slot, and its hierarchy entries, from the working forms.
struct OptionRecords {
  const FitConfig* fit = nullptr;
  int limiting_count = 0;
  bool allow_potential = true;
  const availability::Absences* away = nullptr;  // once read: an injured player's record says until when
  const availability::PositionStarts* starts = nullptr;  // once read: where he has started league matches
  Json option(const SlotWork& w, size_t k) const;
  Json hierarchy(const SlotWork& w, size_t k) const;
};
// The depth chart as the picks see it, from the working forms.
Chart chart_of(const std::vector<SlotWork>& work, const Json& depth);

// The required settings of orrel.json (KeyError naming a missing one).
struct RiskConfig {
  double successor_age_max = 0, thin_score_gap = 0, minimum_backup_score = 0, goalkeeper_age = 0, outfield_age = 0,
         contract_months = 0, successor_score_gap = 0;
  std::optional<double> injury_proneness;  // required only when injury data is read
  bool red_when_thin = true;
  double red_flags_min = 0, green_flags_max = 0, amber_flags_max = 0;
  int64_t irreplaceable_count = 0, retraining_count = 0, reality_options = 0;
  Json shown = Json::object();  // thresholds as configured, for the flags' evidence
  static RiskConfig read(const Json& orrel);
};

struct RiskInputs {
  std::vector<SlotWork>& work;
  Json& depth;  // the depth chart, without its option records
  const Chart& chart;
  const std::vector<PlayerInfo>& players;
  std::optional<Date> game_date;
  const RiskConfig& cfg;
  const Json& registration_rules;
  const FitConfig& fit;
  const availability::Absences* away = nullptr;  // injuries with their return dates
  const OptionRecords* records = nullptr;
  Json option(size_t slot, size_t k) const { return records->option(work[slot], k); }
  // Who may stand in: the first team's players (team id and slot), by their league starts at each position.
  std::string managed_team;
  const availability::PositionStarts* starts = nullptr;
  // The next match's stand-in by slot index (option index), where the coach's call already chose one.
  std::map<size_t, size_t> next_match;
};

// The stand-in at slot `i` among the fit first-team options not in `taken`: his option index and why him.
std::optional<std::pair<size_t, std::string>> stand_in_at(const RiskInputs& in, size_t i,
                                                          const std::set<std::string>& taken);
// Why option `k` stands in at slot `i`, in the words the choice above gives (his starts there, else his
// natural position; empty without either): for a player the eleven already has in the slot.
std::string stand_in_reason(const RiskInputs& in, size_t i, size_t k);

struct InjuryImpacts {
  Json single = Json::array();
  Json doubles = Json::array();
  Json irreplaceable = Json::array();
};
InjuryImpacts injury_impacts(RiskInputs& in);
Json registration_step(RiskInputs& in);
void risk_and_hierarchy(RiskInputs& in);
void irreplaceable_flags(RiskInputs& in, const Json& irreplaceable_ids);
void copy_to_depth(RiskInputs& in);
Json retraining_candidates(RiskInputs& in);
Json squad_balance(RiskInputs& in, size_t first_team_headcount, const Json& balance);

}  // namespace fmk::squad::detail
