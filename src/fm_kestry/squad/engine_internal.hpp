#pragma once
// The engine's working forms: parsed configuration, indexed players and a light view of the depth
// chart, so that one analysis reads each record once. Included by the engine's sources only.
#include "fm_kestry/availability.hpp"
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/squad/assignment.hpp"
#include "fm_kestry/squad/engine.hpp"

namespace fmk::squad::detail {

std::string id_text(const Json& v);
// The player's field status of `field`, else the fallback.
const std::string& status_or(const Json& player, std::string_view field, const std::string& fallback);
Json round_or_null(const std::optional<double>& v, int digits);
Json num_or_null(const std::optional<double>& v);
// A squad record's loan end as far as his contract lets it run (null when unknown).
Json loan_end_of(const Json& player);

struct FitConfig {
  std::vector<std::vector<std::string>> groups;
  std::unordered_map<std::string, size_t> position_group;   // position -> index into groups
  std::unordered_map<std::string, std::string> group_name;  // position -> configured group name
  // By tier slot: 0 other, 1 accomplished, 2 natural.
  std::array<std::optional<double>, 3> points, penalty;
  std::optional<double> fit_multiplier, slot_multiplier;

  static FitConfig parse(const Json& position_fit);
  const std::vector<std::string>* attributes(const std::string& position) const;
  // KeyError naming the first missing assignment value.
  void require_assignment() const;
};

struct PlayerInfo {
  const Json* rec = nullptr;
  std::string id, name;
  std::unordered_set<std::string> natural, accomplished;
  bool goalkeeper = false;
  bool loaned_out = false;
  bool loaned_in = false;  // another club's, lent to us
  // By name (viewing the record's keys), sorted: a map per player would outweigh the squad's file.
  std::vector<std::pair<std::string_view, std::optional<double>>> attributes;
  std::optional<double> age, ca, potential, minutes;

  static PlayerInfo from(const Json& rec, bool allow_ca, bool allow_potential);
  std::optional<double> attribute(const std::string& key) const;
  // Still ours after `starter`'s place opens (his contract's end, his loan's for one lent to us), or
  // only if his own contract is renewed; a player lent to us is no successor beyond his loan.
  availability::Stays here_after(const PlayerInfo& starter, std::string_view today) const;
};

int tier_slot(int tier);
FitResult fit_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg);

struct SlotScore {
  FitResult fit;
  std::optional<double> score;           // assignment score, unrounded
  std::optional<double> slot_score_100;  // rounded to 3 decimals
  int present = 0, group_size = 0;
};
SlotScore slot_score_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg);
Json details_json(const SlotScore& s);
void details_into(Json& record, const SlotScore& s);  // the same fields, added to a record
bool eligible(const PlayerInfo& p, const std::optional<std::string>& position, bool emergency);
Json limiting_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg, int count);

// A slot's role labels with their profiles looked up once.
struct SlotRoles {
  Json ip, oop;
  const Json* ip_profile = nullptr;
  const Json* oop_profile = nullptr;
  static SlotRoles of(const Json& slot);
};
Json role_scores_of(const PlayerInfo& p, const SlotRoles& roles, const std::optional<double>& position_score);
void role_scores_into(Json& record, const PlayerInfo& p, const SlotRoles& roles,
                      const std::optional<double>& position_score);

// _role_leaders, taken from the options one at a time in depth order.
class RoleLeaders {
 public:
  void add(const Json& option);
  Json result() const;

 private:
  struct Best {
    double score = 0;
    std::string name;
    Json entry;  // null until an option qualifies
  };
  Best best_[2];  // in possession, out of possession
};

// The depth chart as the picks see it.
struct ChartOption {
  std::string id;
  std::optional<double> score;
  bool qualifies = false;  // a score, eligible, not loaned out
};
struct ChartSlot {
  AssignKey key;
  std::string number_text;
  bool has_position = false;
  std::vector<ChartOption> options;
};
struct Chart {
  std::vector<ChartSlot> slots;
  static Chart of(const Json& depth_chart);
};
Assignment assign(const Chart& chart, const std::set<std::string>* excluded, const std::string& method);
std::pair<Assignment, Assignment> joint(const Chart& chart, double xi_weight, double second_weight);
double total(const Chart& chart, const Assignment& a);

}  // namespace fmk::squad::detail
