/*
 * Builds the scout page as one self-contained HTML string, with its style and sorting script
 * inside, and writes it out. Each row becomes an array of values in the order of the column
 * labels; page_cell turns each value into the text shown and a hidden sort key, and the script
 * orders the table by those keys alone. Records and lists pass through a recursive wording helper,
 * while the estimated cost gets its own sentence. Text taken from the rows or the report is
 * escaped as it is joined to the markup.
 */
#include "fm_kestry/recruitment/render.hpp"

#include <cmath>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/recruitment/attributes.hpp"

namespace fmk::recruitment {

namespace {

std::string escape(std::string_view s) { return html_escape(s); }

// Anything but a list gives empty text, so a role without attribute lists still renders.
std::string names(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const Json& x : list) {
    if (!out.empty()) out += ", ";
    out += value_text(x);
  }
  return out;
}

// Paired by position with the `values` array in scout_html, and its index is the `data-column` the
// script sorts by. A column added, removed or moved here must change there too. "Estimated Cost"
// is also compared as text in the cell loop.
const char* const kLabels[] = {"Player",          "Club",           "Age",          "Position",
                               "Role",            "Attribute Score", "Performance Score", "Player Quality",
                               "Kestry Value",    "Realism",        "Estimated Cost", "Verdict",
                               "Wage / Contract", "Sample Confidence", "Role Metrics",
                               "Important Attributes and Player Values", "Risks / Why Ranked", "Field Status",
                               "Unavailable Inputs"};

const char* const kStyle =
    "body{font:14px system-ui,sans-serif;margin:28px;color:#17211b;background:#f4f7f4}"
    ".meta{color:#53665a;margin:8px 0 20px}"
    ".wrap{overflow:auto;background:#fff;border-radius:10px}"
    "table{border-collapse:collapse;width:100%;white-space:nowrap}"
    "th,td{padding:9px 11px;border-bottom:1px solid #e7ece8;text-align:left;vertical-align:top}"
    "th{position:sticky;top:0;background:#e7f0e9}"
    "td{max-width:620px;white-space:pre-wrap;overflow-wrap:anywhere}"
    "button.sort{font:inherit;color:inherit;font-weight:700;border:0;background:transparent;padding:0;cursor:pointer}"
    ".role{background:#fff;border-radius:10px;padding:12px 16px;margin:16px 0}";

// Depends on the `candidates` id, the `sort` class and the `data-column` and `data-sort`
// attributes scout_html writes. The first click sorts ascending and the next reverses it. Two keys
// compare as numbers only when both are non-empty and numeric; otherwise they compare as text,
// where the empty key of an unavailable value comes first when ascending.
const char* const kScript =
    "document.querySelectorAll('#candidates button.sort').forEach(function(b){"
    "b.addEventListener('click',function(){"
    "var col=+b.dataset.column;var asc=b.dataset.dir!=='asc';b.dataset.dir=asc?'asc':'desc';"
    "var body=document.querySelector('#candidates tbody');var rows=Array.from(body.rows);"
    "rows.sort(function(x,y){var a=x.cells[col].dataset.sort,c=y.cells[col].dataset.sort;"
    "var na=Number(a),nc=Number(c);var r;"
    "if(a!==''&&c!==''&&!isNaN(na)&&!isNaN(nc)){r=na-nc;}"
    "else{r=a.localeCompare(c,undefined,{numeric:true,sensitivity:'base'});}"
    "return asc?r:-r;});"
    "rows.forEach(function(r){body.appendChild(r);});});});";

}  // namespace

namespace {

// Members that hold euros, and the period each is paid over (wage_years counts years, not money).
const std::map<std::string, std::string, std::less<>> kMoneyKeys{
    {"fee", ""}, {"fee_estimate", ""}, {"current_weekly_wage", "/wk"}, {"wage", "/wk"}};

// A record or list as words, money in euros with its period; a nested record in brackets.
std::string words(const Json& value, std::string_view key = {}) {
  if (value.is_null()) return "unavailable";
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number()) {
    // Only a number directly under one of these keys is money; list items are worded without a
    // key, so a number in a list stays plain.
    if (auto it = kMoneyKeys.find(key); it != kMoneyKeys.end()) return readable::money(value.get<double>(), it->second);
    return readable::short_number(value);
  }
  if (value.is_string()) return readable::exported_word(value.get<std::string>()).value_or(value.get<std::string>());
  std::string out;
  if (value.is_array()) {
    for (const Json& item : value) out += (out.empty() ? "" : "; ") + words(item);
    return out.empty() ? "none" : out;
  }
  // A fee the save does not give beside the game's estimate is stated once, as the estimate.
  const bool estimated = value.is_object() && jget(value, "fee").is_null() && jget(value, "fee_estimate").is_number();
  // A record {"wage": 5000, "contract_years": 2} gives two parts joined by a comma, the first as
  // weekly money and the second as a plain number. A record inside is worded by the same function
  // and put in brackets.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (estimated && it.key() == "fee") continue;
    const std::string shown = words(*it, it.key());
    out += (out.empty() ? "" : ", ") + readable::key_words(it.key()) + " " + (it->is_object() ? "(" + shown + ")" : shown);
  }
  return out.empty() ? "none" : out;
}

}  // namespace

// A known fee wins over the estimate, and a fee of 0 is known. A non-empty status follows either
// amount in brackets but is left out when neither is there.
std::string fee_text(const Json& basis) {
  const Json& status = jget(basis, "fee_status");
  const std::string why = status.is_string() && !status.get<std::string>().empty() ? " (" + status.get<std::string>() + ")" : "";
  if (const Json& fee = jget(basis, "fee"); fee.is_number()) return "fee " + readable::money(fee.get<double>(), "") + why;
  if (const Json& estimate = jget(basis, "fee_estimate"); estimate.is_number())
    return "fee estimate " + readable::money(estimate.get<double>(), "") + why;
  return "fee unavailable";
}

std::string cost_basis_text(const Json& basis) {
  if (!basis.is_object()) return words(basis);
  std::string out = fee_text(basis);
  // A whole number of years is printed as an integer, so 3.0 reads "wages over 3 years"; a
  // fraction goes through the short number form.
  if (const Json& years = jget(basis, "wage_years"); years.is_number())
    out += "; wages over " + (years.get<double>() == std::floor(years.get<double>())
                                  ? std::to_string(static_cast<int64_t>(years.get<double>()))
                                  : readable::short_number(years)) +
           " years";
  else
    out += "; wage years unavailable";
  // A cost without a known fee is counted on wages alone, and says so.
  out += jget(basis, "fee").is_number() ? "; cost counts wages and the fee" : "; cost counts wages only";
  if (const Json& missing = jget(basis, "not_in_save"); missing.is_array() && !missing.empty())
    out += "; not in the save: " + names(missing);
  return out;
}

// Returns the text shown and the sort key separately, because rounded or worded text would not
// sort by the value behind it. Null shows as "Unavailable" with an empty key.
PageCell page_cell(const Json& value) {
  if (value.is_null()) return {"Unavailable", ""};
  if (value.is_object() || value.is_array()) {
    // Sorted by its JSON text, shown as words.
    JsonStyle style{-1, ", ", ": ", false, true, false};
    return {words(value), dump_json(value, style)};
  }
  if (value.is_number() && !value.is_boolean()) {
    const double v = value.get<double>();
    char buf[64];
    // Zero-padded to 20 characters with six decimals, so non-negative keys of that width order
    // alike as text and as numbers: 72.5 becomes 0000000000072.500000. The script reads the same
    // key back as a number.
    std::snprintf(buf, sizeof buf, "%020.6f", v);
    return {readable::short_number(value), buf};
  }
  const std::string text = value.is_boolean() || value.is_string() ? words(value) : value_text(value);
  return {text, text};
}

// Takes the rows in the order given and does not rank them; the page opens in that order until a
// header is clicked.
std::string scout_html(const std::vector<Json>& rows, std::string_view role, const Json& report) {
  const Json& card = jget(report, "selected_role");
  const Json* role_name = jfind(card, "fm27_role_name");
  // The same role fills the column in each row: the card's name when the card has that member,
  // else the role passed in.
  const Json role_value = role_name ? *role_name : Json(std::string(role));
  const Json& important = jget(card, "important_attributes");
  const Json& core_list = jget(important, "core");
  const Json& sup_list = jget(important, "supporting");

  std::string h = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Kestry Scout</title><style>";
  h += kStyle;
  h += "</style></head><body><h1>Kestry Scout: " + escape(role) + "</h1>";
  std::string pools;
  if (const Json& pl = jget(report, "pool_leagues"); pl.is_array()) pools = names(pl);
  const Json* managed = jfind(report, "managed_reputation");
  std::string meta = "Mode: " + jstr_or(report, "mode", "") + "; pool leagues: " + pools +
                     "; reputation window: " + jstr_or(report, "club_reputation_window", "") +
                     "; managed club reputation: " + (!managed ? std::string("Unavailable") : managed->is_number() ? readable::short_number(*managed) : value_text(*managed)) +
                     " (" + jstr_or(report, "managed_reputation_status", "unavailable") +
                     "). Candidate list supports manager review; it is not an automatic transfer decision.";
  // The line is escaped once, after joining, so its parts must go in unescaped or they would be
  // escaped twice.
  h += "<p class=\"meta\">" + escape(meta) + "</p>";
  const std::string card_name = jstr_or(card, "fm27_role_name", "");
  h += "<section class=\"role\"><h2>" + escape(card_name.empty() ? std::string(role) : card_name) + "</h2>";
  h += "<p>" + escape(jstr_or(card, "native_description", "unavailable")) + "</p>";
  h += "<p>" + escape("Core: " + names(core_list) + "; Supporting: " + names(sup_list)) + "</p>";
  h += "<p>Playbook metrics and tiers are FM26 references only; they do not filter candidates.</p></section>";
  h += "<div class=\"wrap\"><table id=\"candidates\"><thead><tr>";
  for (size_t i = 0; i < std::size(kLabels); ++i)
    h += "<th><button type=\"button\" class=\"sort\" data-column=\"" + std::to_string(i) + "\">" + escape(kLabels[i]) +
         " \xE2\x86\x95</button></th>";
  h += "</tr></thead><tbody>";
  // Without a core or a supporting attribute the cell says so in words, instead of showing two
  // empty groups.
  const bool no_profile = (!core_list.is_array() || core_list.empty()) && (!sup_list.is_array() || sup_list.empty());
  for (const Json& row : rows) {
    // `decision` stands in when the row has no recommendation; with neither the cell reads
    // "Unavailable".
    Json verdict = jget(row, "recommendation");
    if (verdict.is_null()) verdict = jget(row, "decision");
    Json attrs;
    if (no_profile) {
      attrs = "unavailable: no exact-key attribute profile";
    } else {
      attrs = Json::object();
      for (const char* side : {"core", "supporting"}) {
        Json m = Json::object();
        // The role card lists display names, while the row is read by the key attribute_key makes
        // from each. The name stays as the label, and an attribute the row lacks is worded as
        // "unavailable".
        if (const Json& list = jget(important, side); list.is_array())
          for (const Json& n : list) m[value_text(n)] = jget(row, attribute_key(value_text(n)));
        attrs[side] = std::move(m);
      }
    }
    // One entry per label in kLabels, in the same order. A missing member is kept as null and not
    // skipped, since a dropped cell would shift the later columns and the script would sort by the
    // wrong one.
    const Json values[] = {
        jget(row, "name"),
        jget(row, "club"),
        jget(row, "age"),
        jget(row, "position"),
        role_value,
        jget(row, "attribute_score"),
        jget(row, "performance_score"),
        jget(row, "player_quality"),
        jget(row, "kestry_value"),
        jget(row, "realism_label"),
        jget(row, "total_cost_basis"),
        verdict,
        Json{{"current_weekly_wage", jget(row, "wage")}, {"contract_years", jget(row, "contract_years")}},
        jget(row, "sample_confidence"),
        jget(row, "performance_metrics_detail"),
        attrs,
        Json{{"injury_risk", jget(row, "injury_risk")},
             {"adaptation_risk", jget(row, "adaptation_risk")},
             {"sample_confidence", jget(row, "sample_confidence")},
             {"rank_basis",
              Json{{"kestry_value", jget(row, "kestry_value")},
                   {"player_quality", jget(row, "player_quality")},
                   {"performance_score", jget(row, "performance_score")}}}},
        jget(row, "input_status"),
        jget(row, "gated_inputs"),
    };
    h += "<tr>";
    for (size_t i = 0; i < std::size(values); ++i) {
      const Json& v = values[i];
      PageCell c = page_cell(v);
      // The estimated cost states its fee once, whatever the record beside it holds.
      if (std::string_view(kLabels[i]) == "Estimated Cost" && v.is_object()) c.shown = cost_basis_text(v);
      // The key stands inside a quoted attribute, and the JSON text of a record is full of quotes,
      // so it needs escaping as much as the visible text does.
      h += "<td data-sort=\"" + escape(c.sort_key) + "\">" + escape(c.shown) + "</td>";
    }
    h += "</tr>";
  }
  h += "</tbody></table></div><script>";
  h += kScript;
  h += "</script></body></html>";
  return h;
}

// The page is complete in memory before the write starts, so a failure while building it leaves
// the file at `path` as it was.
void render_scout_html(const std::vector<Json>& rows, const std::filesystem::path& path, std::string_view role,
                       const Json& report) {
  atomic_write(path, scout_html(rows, role, report));
}

}  // namespace fmk::recruitment
