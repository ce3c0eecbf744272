#pragma once
// The squad lens's weekly view: the risk register, the slot horizons and the health index. Pure
// builders: they read no files and write nothing.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

// The SquadRisk register. `players`, `registration` and `loan_rows` may be null (absent).
Json build_risks(const Json& report, const Json& orrel, const Json& players = Json(), const Json& registration = Json(),
                 const Json& loan_rows = Json(), const std::optional<std::string>& game_date = std::nullopt);

// SquadHorizons: NOW, NEXT_SEASON and THREE_YEARS per best-eleven slot. A successor is ours on the
// horizon's date (by the players' contract and loan ends), is not a contract let run, and for next season
// is READY or NEARLY_READY by the succession record's slots (when one is given).
Json build_horizons(const Json& report, const Json& orrel = Json::object(),
                    const std::optional<std::string>& game_date = std::nullopt, const Json& players = Json(),
                    const Json& succession = Json());

// SquadHealth of the components (name -> value, none when not evaluated) in the given order.
Json calculate_health(const std::vector<std::pair<std::string, std::optional<double>>>& components,
                      const Json& settings);

// The slot label: the position code, else the slot number.
Json slot_label(const Json& slot);

}  // namespace fmk::squad
