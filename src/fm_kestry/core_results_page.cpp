/*
 * Builds one HTML page as a single string and writes it to disk in one call. render_html settles
 * the column list first, then walks the rows and asks result_cell_text for the words of each cell.
 * Titles, headings and cells pass through html_escape, while the fixed style and note go in as
 * they stand. Header and body cells follow the same column list, so a heading and the values below
 * it stay aligned.
 */
#include "fm_kestry/core_results_page.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"

namespace fmk::core {

namespace {

// render_html compares a row's `demo_label` with this text exactly; a row carrying any other
// spelling does not bring in the extra column.
const char* const kDemoLabel = "SYNTHETIC DEMO - not real FM data";

// Goes into the page unescaped, so it has to stay valid CSS. The bold green `td:first-child` rule
// follows position, not name: it marks `kestry_score`, or the demo label when that column is put
// first.
const char* const kStyle =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;font-size:14px;margin:32px;color:#17211b;"
    "background:#f4f7f4}"
    "h1{margin:0 0 4px}"
    ".meta{color:#53665a;margin-bottom:22px}"
    ".wrap{overflow:auto;background:#fff;border-radius:12px;box-shadow:0 4px 24px rgba(23,33,27,.08)}"
    "table{width:100%;border-collapse:collapse;white-space:nowrap}"
    "th,td{padding:10px 12px;text-align:left;border-bottom:1px solid #e7ece8}"
    "th{position:sticky;top:0;background:#e7f0e9;font-size:12px;text-transform:uppercase;letter-spacing:.04em}"
    "tr:hover td{background:#f7fbf7}"
    "td:first-child{font-weight:700;color:#12633a}"
    ".note{color:#53665a;margin-top:18px}";

// Inserted without html_escape, so any `<` or `&` added here would be read as markup.
const char* const kNote =
    "Performance percentiles compare role-eligible players within the selected league pool. Raw performance values "
    "are not summed and no league-strength multiplier or per-league normalization is applied. Unknown components are "
    "excluded from the weighted total and shown as unavailable. Player Quality is the mean of Attribute Score and "
    "Performance Score when both are observed. Kestry Value is a separate quality-versus-cost comparison. Neither is "
    "an automatic transfer decision.";

// Turns a column key into a heading: underscores become spaces, a letter after a non-letter is
// raised and the other letters are lowered, so `data_coverage_pct` reads "Data Coverage Pct". Only
// ASCII letters change; a digit also starts a new word.
std::string header_text(std::string_view column) {
  std::string out;
  bool word_start = true;
  for (char c : column) {
    if (c == '_' || c == ' ') {
      out.push_back(' ');
      word_start = true;
      continue;
    }
    if (c >= 'a' && c <= 'z' && word_start) c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z' && !word_start) c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
    word_start = !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  return out;
}

}  // namespace

// The order here is the order on the page. A name that a row lacks still gets its column, with a
// dash in the cell.
const std::vector<std::string_view> RESULT_COLUMNS = {
    "kestry_score", "player_quality", "kestry_value_score", "name", "position", "age", "appearances", "minutes",
    "club", "club_reputation", "gender", "league", "league_reputation", "domestic", "performance_pool",
    "estimated_total_cost", "cost_score_basis", "performance_score", "performance_metric_evidence",
    "attribute_score", "player_quality_basis", "tactical_fit_score", "tactical_fit_basis", "development_score",
    "wage_efficiency_score", "cost_efficiency_score", "scout_score", "scout_attributes_score", "risk_score",
    "risk_basis", "resale_score", "resale_score_basis", "kestry_value_basis", "sample_exposure_percentile",
    "sample_evidence", "evidence_confidence", "evidence_confidence_basis", "data_coverage_pct", "decision",
    "verdict", "verdict_reason", "confidence", "score_breakdown", "missing_evidence_fields", "missing_fields"};

std::string result_cell_text(const Json* value) {
  if (!value || value->is_null()) return "—";
  if (value->is_number_float()) return format_fixed(value->get<double>(), 1);
  if (value->is_string()) {
    // A list read back from its CSV keeps its cells as text: a fraction or a record reads as the value it holds.
    const std::string& text = value->get_ref<const std::string&>();
    // Only text opening like an object or a list is tried as JSON. When parsing fails the text is
    // shown unchanged, so a name that happens to start with a bracket survives.
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
      try {
        return readable::value(parse_json(text));
      } catch (const Error&) {
        return text;
      }
    }
    // A user's export writes its truth values and gaps as a program's words.
    if (const auto word = readable::exported_word(text))
      return *word == readable::english().unavailable ? std::string("—") : *word;
    // Text counts as a decimal only if it holds a point and parses to its very end: "71.38"
    // becomes "71.4", while "71" and "1.5m" stay as written.
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.find('.') != std::string::npos && ec == std::errc() && end == text.data() + text.size() && std::isfinite(v))
      return format_fixed(v, 1);
    return text;
  }
  // Records, lists and truth values as words.
  return readable::value(*value);
}

void render_html(const std::vector<Json>& rows, const std::filesystem::path& output, std::string_view title,
                 std::string_view role, std::string_view pool_header) {
  std::vector<std::string_view> columns;
  // One labelled row is enough to add the column for the whole table; the break keeps it from
  // being added twice.
  for (const Json& row : rows)
    if (jstr_or(row, "demo_label", "") == kDemoLabel) {
      columns.push_back("demo_label");
      break;
    }
  columns.insert(columns.end(), RESULT_COLUMNS.begin(), RESULT_COLUMNS.end());

  std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += html_escape(title);
  html += "</title>\n<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<h1>";
  html += html_escape(title);
  html += "</h1>\n<div class=\"meta\">Role profile: ";
  html += html_escape(role);
  html += " · " + std::to_string(rows.size()) + " players · score is a research priority, not a purchase decision.";
  if (!pool_header.empty()) html += "<br>" + html_escape(pool_header);
  html += "</div>\n<div class=\"wrap\"><table>\n<thead><tr>";
  for (auto c : columns) html += "<th>" + html_escape(header_text(c)) + "</th>";
  html += "</tr></thead>\n<tbody>\n";
  for (const Json& row : rows) {
    html += "<tr>";
    // jfind yields a null pointer for a member the row does not have, which result_cell_text shows
    // as a dash.
    for (auto c : columns) html += "<td>" + html_escape(result_cell_text(jfind(row, c))) + "</td>";
    html += "</tr>\n";
  }
  html += "</tbody>\n</table></div>\n<p class=\"note\">";
  html += kNote;
  html += "</p>\n</body>\n</html>";
  // The error code keeps folder creation from throwing. It is not examined here, so a folder that
  // could not be made shows up only when the write is tried.
  std::error_code ec;
  if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
  atomic_write(output, html);
}

}  // namespace fmk::core
