#pragma once
// The KESTRY screens: the player search panel by position and role with its detail cards and pizza
// charts, the KESTRY page around it, and the staff search. Screens read the run directory and write
// nothing; every value from the query is escaped where it is shown and URL-encoded where it is linked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

using Params = std::vector<std::pair<std::string, std::string>>;

// The first value of a query parameter (blank values are already absent), or nothing.
std::optional<std::string> first_value(const QueryMap& query, const std::string& name);
// application/x-www-form-urlencoded text of the pairs, in order (blank as "+").
std::string url_encode(const Params& params);
// A cell or value as text: texts as they are, numbers and truth values as Python's str gives them, null as "".
std::string cell_text(const Json& value);
// cell_text of a record's member ("" when absent).
std::string cell_field(const Json& row, std::string_view key);
// A value as a finite number (numbers and numeric text), or nothing.
std::optional<double> number_of(const Json& value);
// One decimal, or "—"; signed when `sign` ("+1.5", "-0.3", "+0.0").
std::string one_decimal(const Json& value, bool sign = false);

// The panel's kept parameters, in their fixed order, then every rs_a_ and rs_m_ parameter.
Params kept_params(const QueryMap& query);
// "/kestry?" with the kept parameters and the link's own values on top (an own value replaces a kept one
// in place; new ones follow in their order), then the anchor.
std::string kestry_link(const Params& kept, const Params& own, const std::string& anchor = {});

// The KESTRY screens' own style element, beside the frame's search style sheet.
extern const char* const KESTRY_CSS;

// The player search panel: one <section id="player-search">.
std::string _role_search(const fs::path& data_dir, const QueryMap& query);

// What the detail cards need beside the picked result.
struct DetailContext {
  std::string role;
  const Json* profile = nullptr;  // the role's in-possession attribute profile, or null
  const Json* report = nullptr;   // the RoleSearchReport
  std::string similar_link;       // the "Find similar players" target
  Json compared_attributes;       // attribute key -> value, or null
  std::string compared_name;
};
std::string _role_search_detail(const Json& pick, const DetailContext& ctx);

// A pizza chart of (label, value 0-100 or nothing) items with an optional dashed overlay; "" when there is
// nothing to draw.
using PizzaItems = std::vector<std::pair<std::string, std::optional<double>>>;
std::string _pizza_svg(const PizzaItems& items, const std::optional<std::vector<std::optional<double>>>& overlay = {},
                       const std::string& overlay_name = {}, const std::string& color = "var(--kestry)");

// Underscores as blanks, the first letter in capitals and the rest in lower case.
std::string sentence_case(const std::string& key);
// "tackles_per90" -> "tackles /90", "duels_won_pct" -> "duels won %".
std::string stat_label(const std::string& name);

// The KESTRY page body, its player tables and the scored player's profile card.
std::string _kestry(const fs::path& data_dir, const QueryMap& query);
std::string _player_table(const std::vector<Json>& rows, bool top = false);
std::string _player_card(const Json& row, const Json& role_details);

// The staff search screen.
std::string _staff_search(const fs::path& data_dir, const QueryMap& query);
// One candidate record's club ("Free agent" without one), realism code, fit text, job label, and job-and-age line.
std::string _staff_club(const Json& candidate);
std::string _staff_realism(const Json& candidate);
std::string _staff_fit(const Json& candidate);
std::string _staff_job(const Json& candidate);
std::string _staff_line(const Json& candidate);

}  // namespace fmk::ui
