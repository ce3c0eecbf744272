// Office, squad list and player profile pages, and the registration of the club and seasons pages.
#include "fm_kestry/ui/office.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/squad/report.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/live_player.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/render.hpp"
#include "fm_kestry/ui/screens.hpp"
#include "fm_kestry/ui/seasons.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "fm_kestry/ui/share.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

namespace {

// Builds the Office, squad list and player profile as HTML strings from the JSON and CSV files of
// one run folder. The render functions load the documents, hand them to card builders that return
// finished sections, and put the shared style block in front. The squad list and the profile both
// rest on standings, which condenses the squad report into one entry per player id, and fit_now
// reads those entries to name a replacement. Helpers such as card join ready markup, so text from
// the files goes through esc before it reaches them. install_office_pages ties the render
// functions to their paths.
constexpr const char* OFFICE_CSS = R"(<style>
.o-head h1{font-family:"IBM Plex Sans Condensed",sans-serif;margin:0}
.o-head .sub{color:var(--muted)}
.o-kpis{display:flex;flex-wrap:wrap;gap:18px;margin:12px 0}
.o-kpi small{display:block;color:var(--muted);font-size:12px}
.o-kpi b{font-family:"IBM Plex Mono",monospace;font-size:20px}
.o-kpi.good b{color:var(--good)}.o-kpi.warn b{color:var(--problem)}
.o-grid{display:grid;grid-template-columns:repeat(12,minmax(0,1fr));gap:14px;margin:14px 0}
.o-c4{grid-column:span 4}.o-c5{grid-column:span 5}.o-c7{grid-column:span 7}.o-c8{grid-column:span 8}.o-c12{grid-column:span 12}
@media (max-width:1000px){.o-c4,.o-c5,.o-c7,.o-c8,.o-c12{grid-column:span 12}}
.o-card{background:var(--surface);border:1px solid var(--line);border-radius:12px;padding:14px}
.o-card h2{font-family:"IBM Plex Sans Condensed",sans-serif;font-size:16px;margin:0 0 8px;display:flex;justify-content:space-between;gap:8px}
.o-card h2 a{font-size:12px;font-weight:400}
.o-error{border-color:var(--problem)}
.o-next{background:linear-gradient(135deg,#13294b,#3b1f4a)}
.o-sides{display:flex;align-items:center;justify-content:space-between;gap:12px}
.o-side{display:flex;align-items:center;gap:10px}.o-side.them{flex-direction:row-reverse;text-align:right}
.o-vs{font-weight:700;color:var(--muted)}
.o-crest{display:inline-flex;align-items:center;justify-content:center;width:38px;height:38px;border-radius:50%;background:var(--surface-2);border:1px solid var(--line-2);font-weight:700;font-size:13px;flex:none}
.o-strip{margin-top:10px;display:grid;gap:4px}.o-strip b{color:var(--muted);font-weight:600;margin-right:6px}
.o-chip{display:inline-block;font-family:"IBM Plex Mono",monospace;font-size:11px;border-radius:4px;padding:1px 4px;margin-right:2px;color:#0A111D}
.o-gk{background:#e8c547}.o-d{background:#5fbf7f}.o-m{background:#5aa9e6}.o-a{background:#ef7f6a}
.o-rating{font-family:"IBM Plex Mono",monospace;border-radius:4px;padding:1px 5px;color:var(--muted)}
.o-rating.hi,.o-rating.mid,.o-rating.lo{color:#0A111D}
.o-rating.hi{background:#3DBE8B}.o-rating.mid{background:#c8d36a}.o-rating.lo{background:#e8a33a}
.o-form{display:inline-flex;gap:2px}.o-form i{display:inline-block;width:16px;height:16px;border-radius:3px;font-style:normal;font-size:11px;text-align:center;line-height:16px;color:#0A111D}
.o-form .W{background:var(--good)}.o-form .D{background:#8a98a0}.o-form .L{background:var(--problem)}
.o-attr{font-family:"IBM Plex Mono",monospace;font-weight:700}
.o-attr.a5{color:#3DBE8B}.o-attr.a4{color:#9ad16a}.o-attr.a3{color:var(--ink)}.o-attr.a2{color:#e8a33a}.o-attr.a1{color:var(--problem)}
.o-tag{font-size:11px;border-radius:4px;padding:1px 5px;border:1px solid currentColor}
.o-tag.start{color:var(--good)}.o-tag.cover{color:var(--vantor)}.o-tag.warn{color:var(--problem)}
.o-row{display:flex;align-items:center;gap:8px;padding:5px 0;border-bottom:1px solid var(--line)}
.o-row:last-child{border-bottom:0}.o-row .grow{flex:1}
.o-row.decision{flex-wrap:wrap}.o-row.decision .grow{flex:1 1 14em;min-width:0}
.o-dot{width:9px;height:9px;border-radius:50%;flex:none}
.o-dot.Tactic{background:var(--vantor)}.o-dot.Contracts{background:var(--watch)}.o-dot.Injury{background:var(--problem)}.o-dot.Signing{background:var(--good)}
.o-call.change{color:var(--watch)}.o-call.keep{color:var(--good)}.o-call.none{color:var(--muted)}
.o-num{font-family:"IBM Plex Mono",monospace}
.o-red{color:var(--problem);font-weight:700}
.o-tabs{display:flex;gap:10px;flex-wrap:wrap;margin:10px 0}.o-tabs a[aria-current]{font-weight:700;text-decoration:underline}
.o-choices a{margin-right:6px}.o-choices a[aria-current]{color:var(--kestry);font-weight:700}
.o-bar{height:6px;background:var(--line);border-radius:3px;overflow:hidden}.o-bar i{display:block;height:100%;background:var(--good)}
.o-attrs{display:grid;grid-template-columns:repeat(auto-fit,minmax(140px,1fr));gap:12px}
.o-attrs>section{min-width:0}.o-attrs div{display:flex;justify-content:space-between;gap:6px}
.o-big{font-size:22px;font-weight:700}
.o-picker form{display:inline-block;margin:3px}
</style>)";

std::string esc(const std::string& s) { return _esc(s); }
std::string text_of(const Json& v) { return _text(v); }
// A JSON number is required: the text "7.1" gives nothing, just as null does, so callers can tell
// a missing figure from a real 0 and print a dash or "unavailable".
std::optional<double> number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}
// Reads the first ten characters, so "2027-05-14T15:00" is parsed as "2027-05-14". The length is
// capped by the string's own size, and a value that is not a string gives nothing instead of
// throwing.
std::optional<Date> date_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  return parse_iso_date(std::string_view(s).substr(0, std::min<size_t>(10, s.size())));
}

// Gives the suffix of the chip's colour class (o-gk, o-d, o-m, o-a). The middle line is the
// fallback: DM, MR, MC and ML land there, and so does a code that neither set holds.
const char* position_line(const std::string& code) {
  if (code == "GK") return "gk";
  static const std::set<std::string> d{"DR", "DC", "DL", "WBR", "WBL"}, a{"AMR", "AMC", "AML", "ST"};
  if (d.count(code)) return "d";
  if (a.count(code)) return "a";
  return "m";
}
// The index of a code here is its rank when the squad page sorts by position: GK is 0 and ST is
// 13. order_of in render_squad gives 15 to a code that is not in the list, so such players come
// last.
const std::vector<std::string>& squad_order() {
  static const std::vector<std::string> order{"GK", "DR", "DC", "DL", "WBR", "WBL", "DM",
                                              "MR", "MC", "ML", "AMR", "AMC", "AML", "ST"};
  return order;
}

// Keeps the order of the file, which matters because the squad page sorts by the first code. A
// missing list or one without text entries gives an empty vector, and the pages treat that as a
// player without a known position.
std::vector<std::string> positions_of(const Json& entry) {
  std::vector<std::string> out;
  if (const Json& list = jget(entry, "natural_positions"); list.is_array())
    for (const Json& p : list)
      if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

// The letters are hidden from screen readers because the cards that draw a crest print the full
// name beside it.
std::string crest(const std::string& name) {
  return "<span class=\"o-crest\" aria-hidden=\"true\">" + esc(office::_crest_letters(name)) + "</span>";
}
std::string pos_chips(const std::vector<std::string>& codes) {
  std::string html;
  // At most three chips are drawn, so a player with five natural positions shows the first three
  // in file order.
  for (size_t i = 0; i < codes.size() && i < 3; ++i)
    html += std::string("<span class=\"o-chip o-") + position_line(codes[i]) + "\">" + esc(codes[i]) + "</span>";
  return html;
}
// Only W, D and L pass the test, which is why the letter can go into both the class and the text
// without esc. Another value, such as the empty string of a result the plan lacks, draws no chip.
std::string form_chips(const std::vector<std::string>& results) {
  std::string html = "<span class=\"o-form\">";
  for (const auto& r : results)
    if (r == "W" || r == "D" || r == "L") html += "<i class=\"" + r + "\">" + r + "</i>";
  return html + "</span>";
}

// Puts its arguments into the markup as they are, so callers escape file text first. The extra
// attributes follow the closing quote of the class directly and therefore have to begin with a
// space.
std::string card(const std::string& cls, const std::string& head, const std::string& body, const std::string& extra = {}) {
  return "<section class=\"o-card " + cls + "\"" + extra + "><h2>" + head + "</h2>" + body + "</section>";
}

// One match seen from our side: gf holds our goals and ga the opponent's, whichever team was at
// home. The result letter is derived from the two in our_results and is not read from the file.
struct Result {
  std::string date, venue, opponent, result;
  long long gf = 0, ga = 0;
};

// Team id -> short name (else full name) of the teams `wanted`, over the save's whole fixture list: the
// list runs to tens of thousands of rows on a whole world, and only the rows naming one of them are kept.
std::map<std::string, std::string> team_names(const fs::path& fixtures, const std::vector<std::string>& wanted) {
  std::map<std::string, std::string> names;
  CompactTable table;
  try {
    const CsvRowFilter naming{{{"home_team_id", wanted}, {"away_team_id", wanted}}};
    // The cells are requested as text so that the ids compare as strings with the wanted ones and
    // with the ids our_results takes from the match rows.
    table = read_csv_columns(fixtures,
                             {"home_team_id", "away_team_id", "home_club_short_name", "away_club_short_name",
                              "home_club_name", "away_club_name"},
                             CsvCells::TextAlways, &naming);
  } catch (const std::exception&) {
    // A fixture list that cannot be read costs the names and not the page: the map stays empty,
    // and our_results then shows "-" for the opponents.
    return names;
  }
  auto text = [&](size_t r, const std::string& column) {
    const CellView c = table.at(r, column);
    return c.is_null() ? std::string() : std::string(c.text());
  };
  // A kept row names two teams and both are stored, so the map also picks up teams that were not
  // asked for, such as our own. When an id occurs in several rows, the last row with a name
  // decides.
  for (size_t r = 0; r < table.size(); ++r)
    for (const std::string side : {"home", "away"}) {
      const std::string id = text(r, side + "_team_id");
      if (id.empty()) continue;
      std::string name = text(r, side + "_club_short_name");
      if (name.empty()) name = text(r, side + "_club_name");
      // An empty name is not stored, so a later row without names cannot blank out one that was
      // already found.
      if (!name.empty()) names[id] = name;
    }
  return names;
}

// Joins our match rows to the opponents' names by team id and returns them oldest first. Callers
// that want the latest matches therefore read from the end of the vector.
std::vector<Result> our_results(const fs::path& run_dir) {
  const std::vector<Json> matches =
      _csv_rows(run_dir / "team_matches.csv", {"date", "venue", "opponent_team_id", "goals_for", "goals_against"});
  // The save's whole fixture list names the opponents: the names are gathered once per file version.
  std::vector<std::string> opponents;
  // The names gathered depend on which opponents were asked for as well as on the fixture file, so
  // the ids become part of the kind. Opponents 12 and 40 give "team names 12 40"; with a fixed
  // label, a changed set of opponents could be answered with the names of the earlier set.
  std::string kind = "team names";
  for (const Json& row : matches) {
    opponents.push_back(text_of(jget(row, "opponent_team_id")));
    (kind += ' ') += opponents.back();
  }
  const auto kept = _derived(run_dir / "fixtures.csv", kind, [&](const fs::path& file) {
    Json out = Json::object();
    for (auto& [id, name] : team_names(file, opponents)) out[id] = std::move(name);
    return out;
  });
  std::map<std::string, std::string> names;
  if (kept->is_object())
    for (const auto& [id, name] : kept->items()) names[id] = name.get<std::string>();
  std::vector<Result> out;
  for (const Json& row : matches) {
    const auto gf = _whole_cell(jget(row, "goals_for")), ga = _whole_cell(jget(row, "goals_against"));
    // A row without two whole scores is left out altogether, so a missing score is never read as 0
    // and cannot turn up as a draw in the form strip.
    if (!gf || !ga) continue;
    Result r;
    r.date = text_of(jget(row, "date"));
    r.venue = text_of(jget(row, "venue"));
    const auto it = names.find(text_of(jget(row, "opponent_team_id")));
    // The match still counts when its opponent has no known name; only the label falls back to a
    // dash.
    r.opponent = it == names.end() ? "-" : it->second;
    r.gf = *gf;
    r.ga = *ga;
    // Scores of 2-1, 1-1 and 0-3 become W, D and L. form_chips accepts exactly these letters, so
    // the two must change together.
    r.result = *gf > *ga ? "W" : *gf == *ga ? "D" : "L";
    out.push_back(std::move(r));
  }
  // The dates are compared as text, which gives calendar order as long as they are written year
  // first. Matches with the same date keep the order of the file.
  std::stable_sort(out.begin(), out.end(), [](const Result& a, const Result& b) { return a.date < b.date; });
  return out;
}

// Player id -> "start", "cover" or "squad" from the best two elevens (the squad report runs to
// megabytes; only its ids are read, so the map is kept per file version).
// A player's place in the best eleven picked on attributes at full strength, and his slot.
struct Standing {
  std::string role;  // "start", "cover" or "squad"
  Json slot;         // the best eleven's slot (starter, second option, next-match player)
  std::string next_position;  // the position he plays in the next match in place of a starter who misses it
  std::string next_why;       // why he does: the coach's call, or why he stands in
  std::string position;       // where the one list of absent starters, else the best eleven, has him
  std::string plays_now;      // out for the next match: who plays in his place, and why
};

// Condenses the report into a JSON object keyed by player id inside the _derived callback, then
// copies that object into Standing values. A new field has to be written in the callback and read
// back in the loop at the end, or it stays empty.
std::map<std::string, Standing> standings(const fs::path& run_dir) {
  const auto kept = _derived(run_dir / "squad_report.json", "standings", [](const fs::path& file) {
    Json out = Json::object();
    const Json report = _raw_map(file);
    // The depth chart is indexed by slot number first, so that mark can attach the options to the
    // eleven's slot with the same number. Both sides pass the number through _id_text to obtain
    // matching keys.
    std::map<std::string, Json> options;  // slot number -> the depth chart's options, best first
    if (const Json& depth = jget(report, "depth_chart"); depth.is_array())
      for (const Json& d : depth) options[_id_text(jget(d, "slot_number"))] = jget(d, "options");
    // Records one member of each slot in a list under the given standing. It assigns the whole
    // entry, so a later call replaces what an earlier one wrote for the same player.
    auto mark = [&](const char* list_key, const char* member, const char* standing) {
      const Json& list = jget(report, list_key);
      if (!list.is_array()) return;
      for (const Json& slot : list) {
        const std::string id = _id_text(jget(jget(slot, member), "player_id"));
        // A slot can lack the member asked for, such as a second option. Without this check such
        // slots would all be stored under an empty id.
        if (id.empty()) continue;
        Json kept_slot{{"starter", jget(slot, "starter")},
                       {"next_match_player", jget(slot, "next_match_player")},
                       {"stand_in", jget(slot, "stand_in")},
                       {"options", options[_id_text(jget(slot, "slot_number"))]}};
        out[id] = Json{{"role", standing}, {"slot", std::string(list_key) == "best_xi" ? kept_slot : Json()}};
        if (std::string(list_key) == "best_xi") out[id]["position"] = jget(slot, "position");
      }
    };
    // The order of the three calls sets the precedence, weakest first. A man in the second eleven
    // who is also a second option ends as "cover", and one who starts in one slot and is second
    // option in another ends as "start". Reversed, starters would be listed as covers.
    mark("second_xi", "player", "squad");
    mark("best_xi", "second_option", "cover");
    mark("best_xi", "starter", "start");
    // Who plays in the next match for a starter who misses it, where, and why: the report's one list of
    // them, else the best eleven of a report written before it.
    const Json& absent = jget(report, "absent_starters");
    // An absent_starters list is used even when it is empty, since that means no starter is
    // missing. Only a report without the list falls back to the best eleven, where the replacement
    // sits under next_match_player and not under stand_in.
    if (const Json& list = absent.is_array() ? absent : jget(report, "best_xi"); list.is_array())
      for (const Json& slot : list) {
        const Json& next = jget(slot, absent.is_array() ? "stand_in" : "next_match_player");
        const std::string id = _id_text(jget(next, "player_id"));
        if (id.empty()) continue;
        // A replacement may belong to neither eleven. He gets an entry of his own with the role
        // "squad", so that the next-match position and reason have somewhere to live and the squad
        // page can show them.
        if (!out.contains(id)) out[id] = Json{{"role", "squad"}, {"slot", nullptr}};
        out[id]["next_position"] = jget(slot, "position");
        out[id]["next_why"] = _next_match_why(next);
      }
    // The absent starter himself: his place is the one the list names, and the man in it is his stand-in.
    if (absent.is_array())
      for (const Json& slot : absent) {
        const std::string id = _id_text(jget(slot, "player_id"));
        const std::string name = jstr_or(jget(slot, "stand_in"), "name", "");
        if (id.empty()) continue;
        if (!out.contains(id)) out[id] = Json{{"role", "squad"}, {"slot", nullptr}};
        // Overrides the position that mark may have taken from the best eleven, so the squad list
        // sorts and labels the absent starter by the place this list gives him.
        out[id]["position"] = jget(slot, "position");
        const std::string why = _next_match_why(jget(slot, "stand_in"));
        // Gives the name followed by the reason, or the name alone when there is no reason.
        // Without a name the result is empty, and the squad page then asks fit_now for a
        // replacement instead.
        out[id]["plays_now"] = name.empty() || why.empty() ? name : name + ", " + why;
      }
    return out;
  });
  std::map<std::string, Standing> out;
  // The braces fill Standing by position, so the order of the reads must follow the order of its
  // fields. The texts share one type, and swapping two of them would compile without complaint.
  if (kept->is_object())
    for (const auto& [id, s] : kept->items()) out[id] = {jstr_or(s, "role", ""), jget(s, "slot"), jstr_or(s, "next_position", ""), jstr_or(s, "next_why", ""),
                 jstr_or(s, "position", ""), jstr_or(s, "plays_now", "")};
  return out;
}

// Who stands in for a starter or first cover who is out for the next match: the slot's next-match
// player for a starter; for a cover, the best option of the slot that is fit, ours at the club and
// neither starting anywhere nor standing in for the starter.
std::string fit_now(const Standing& standing, const availability::Roster& roster,
                    const std::map<std::string, Standing>& all) {
  const Json& next = jget(standing.slot, "next_match_player");
  // A starter's replacement was already settled when the report was made, so his name is passed on
  // without testing the roster again. An empty string means that none was named.
  if (standing.role == "start") return jstr_or(next, "name", "");
  const std::string starter = _id_text(jget(jget(standing.slot, "starter"), "player_id"));
  const bool starter_out = !roster.available(starter);
  // The starter fit, the man who would stand in for him is picked by the one rule the reports use.
  if (const Json& pick = jget(standing.slot, "stand_in"); !starter_out && pick.is_object()) {
    // The pick was made when the report was written, so his availability and loan are checked
    // against the roster now. If he fails, the search goes on through the options.
    const std::string id = _id_text(jget(pick, "player_id")), name = jstr_or(pick, "name", "");
    if (!name.empty() && roster.available(id, name) && !jbool_or(pick, "loaned_out", false)) return name;
  }
  const Json& options = jget(standing.slot, "options");
  if (!options.is_array()) return {};
  // A first-team player before one of the reserves or the youth side.
  for (const bool first_team : {true, false})
    for (const Json& o : options) {
      const std::string id = _id_text(jget(o, "player_id"));
      // Passes over the starter himself and, only when that starter is out, the man who already
      // plays in his place. The absent cover needs no rule here: callers ask only when he is
      // unavailable, so the roster check below drops him.
      if (id == starter || (starter_out && id == _id_text(jget(next, "player_id")))) continue;
      // A man who starts in another slot cannot cover this one too, even when he ranks first among
      // its options.
      if (const auto it = all.find(id); it != all.end() && it->second.role == "start") continue;
      // The first pass skips options the roster places in another side, and the second admits
      // them. With a fit reserve ranked first and a fit first-team player ranked third, the
      // first-team player is therefore chosen.
      if (first_team && !roster.of(id, jstr_or(o, "name", "")).side.empty()) continue;
      if (roster.available(id, jstr_or(o, "name", "")) && !jbool_or(o, "loaned_out", false)) return jstr_or(o, "name", "");
    }
  // Empty means that no option qualifies; the callers then add no name and no remark.
  return {};
}

// ---- the save card ----

std::string picker(const std::vector<fs::path>& saves) {
  // Each save is a small form of its own that posts the full path in a hidden field, while the
  // button shows the file name without its extension: "Career.fm" reads "Career". Every form
  // carries the token field.
  std::string html = "<div class=\"o-picker\">";
  if (saves.empty()) {
    html += "<p>No FM27 save was found in Documents\\Sports Interactive\\Football Manager 27\\games.</p>";
  } else {
    html += "<p>Pick a save to analyse:</p>";
    for (const auto& s : saves)
      html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
              "<input type=\"hidden\" name=\"save_path\" value=\"" + esc(s.string()) + "\"><button type=\"submit\">" +
              esc(s.stem().string()) + "</button></form>";
  }
  // This form stands outside the branch above, so the choice of always following the newest save
  // is offered even when no save was found.
  html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
          "<input type=\"hidden\" name=\"newest\" value=\"1\"><button type=\"submit\">Always use the newest save"
          "</button></form></div>";
  return html;
}

// Why the last analysis failed, in the words of its cause: the save itself only when the failure was
// the save's, never for a shortage of the computer's or an unreadable settings file.
std::string failure_text(const std::string& name) {
  // Tests the causes from the most specific to the most general, and the first match decides the
  // text. The result is markup without a paragraph of its own, because save_card opens the
  // paragraph and may add a sentence to it.
  const std::string cause = failure_cause();
  const std::string intact =
      " Your save " + (name.empty() ? std::string() : esc(name) + " ") + "was not changed: Tamsel FM only reads saves.";
  // Shortages come first because such a message may also name the save that was being read. Tested
  // later, it would match the save's own case and send the user off to pick another file.
  switch (shortage_in(cause)) {
    case Shortage::Threads:
      return "<b>The analysis stopped: the computer had no more threads to give it.</b>" + intact +
             " Close programs you do not need and press Reload save.";
    case Shortage::Files:
      return "<b>The analysis stopped: the computer had no more files it could open at once.</b>" + intact +
             " Close programs you do not need and press Reload save.";
    case Shortage::None:
      break;
  }
  if (const auto shipped = scripts::run_real_pipeline::shipped_files_named(cause); !shipped.empty())
    return "<b>The analysis stopped: a configuration file of Tamsel FM is damaged:</b> " + file_name_html(shipped.front()) +
           ". <span>Your save was not changed: Tamsel FM only reads saves.</span> <span>Reinstall Tamsel FM to put it "
           "back; Reload save cannot mend it.</span>";
  // Either sign is enough: the saved choice cannot be read at this moment, or the recorded cause
  // names the settings file.
  if (save_config::choice_unreadable() || cause.find(save_config::CONFIG_NAME) != std::string::npos)
    return "<b>The analysis stopped: the settings file " + file_name_html(save_config::CONFIG_NAME) +
           " cannot be read.</b>" + intact + " Fix or remove the file, or pick a save below.";
  // The name is tested for emptiness before the search because an empty string is found in every
  // text. Without that guard, a run whose save name is unknown would blame each failure on the
  // save.
  if (cause.empty() || (!name.empty() && cause.find(name) != std::string::npos) || cause.starts_with("Save ") ||
      cause.starts_with("FM27 "))
    return "<b>This save could not be read:</b> " + esc(name) +
           ". Tamsel FM only reads saves and changed nothing. Pick another save below, or save again in FM and press "
           "Reload save." + (cause.empty() ? "" : " <small class=\"muted\">" + esc(cause) + "</small>");
  // What is left is neither a shortage, a named configuration file nor a problem of the save, so
  // the cause is quoted as recorded and the user is told to retry.
  return "<b>The analysis stopped:</b> " + esc(cause) + "." + intact + " Press Reload save to try again.";
}

// Reads the run state once and shows one of four bodies: running, failed, no analysis so far, or a
// folded picker under the current save. has_analysis says whether older results stand on the page,
// which changes the wording while running and after a failure.
std::string save_card(const QueryMap& query, bool has_analysis) {
  std::string name;
  try {
    // The followed save is asked first and the configured path only if that gives no name. Errors
    // in either lookup are swallowed, because this card also has to appear when the settings
    // cannot be read, to explain exactly that.
    if (const auto save = followed_save()) name = save->filename().string();
  } catch (const std::exception&) {
  }
  if (name.empty()) {
    try {
      if (const auto cur = save_config::current(); cur.path) name = fs::path(*cur.path).filename().string();
    } catch (const std::exception&) {
    }
  }
  std::vector<fs::path> saves;
  try {
    // If the folders cannot be listed the vector stays empty, and the picker shows its "no save
    // found" text along with the button for the newest save.
    saves = office::_recent_saves(save_config::default_games_dirs());
  } catch (const std::exception&) {
  }
  // Only what the card says of the analysis is its input: not when it started or ended.
  const std::string state = noted_shown_state();
  std::string notice;
  // The failure's reason is shown below only while the run state holds it (not after a restart).
  if (last_value(query, "save").value_or("") == "import_failed" && state != "error")
    notice = "<p class=\"notice\">" + esc("The analysis did not finish; the previous results are unchanged.") + "</p>";
  else if (const auto message = save_message(query))
    notice = "<p class=\"notice\">" + esc(*message) + "</p>";
  std::string body;
  std::string cls = "o-save";
  // While an analysis runs the card holds no picker, so the user is not invited to change the save
  // halfway through.
  if (state == "running") {
    body = "<p><b>Analysing your save</b> " + esc(name) + " …</p>";
    if (!has_analysis)
      body += "<p class=\"muted\">The first analysis can take several minutes. This page fills in when it is ready.</p>";
  } else if (state == "error") {
    cls += " o-error";
    // The paragraph opened here is closed only after the optional sentence about older results,
    // which therefore continues the failure text instead of starting a block of its own.
    body = "<p>" + failure_text(name);
    if (has_analysis) body += " The results below are from the last analysis that finished.";
    body += "</p>" + picker(saves);
  } else if (!has_analysis) {
    body = "<p><b>No analysis yet.</b></p><p>Press Reload save, or pick a save below.</p>" + picker(saves);
  } else {
    body = "<details><summary>Save: " + esc(name) + " · change</summary>" + picker(saves) + "</details>";
  }
  return "<section class=\"o-card o-c12 " + cls + "\" id=\"save-file\">" + notice + body + "</section>";
}

// ---- the Office's cards ----

std::string next_match_card(const fs::path& run_dir, const Json& context, const LeagueTable& table,
                            const std::vector<Result>& results) {
  // The document is held in a local because plan, fixture and briefing are references into it.
  // Dereferencing the call's result directly could leave them pointing at a document nobody holds
  // any more.
  const auto plan_doc = _map_shared(run_dir / "match_plan.json");
  const Json& plan = *plan_doc;
  const std::string opponent = jstr_or(plan, "opponent_name", "");
  if (opponent.empty()) {
    // A missing opponent has two explanations. If the step that makes the plan failed, its own
    // text is shown; only otherwise does the card say that there is no fixture.
    std::string failed = failed_step_empty(run_dir, "match_plan.json");
    return card("o-next", "Next match", failed.empty() ? "<p>No fixture found in the last analysis.</p>" : failed);
  }
  const std::string club = jstr_or(context, "managed_club_name", "");
  const Json& fixture = jget(plan, "fixture");
  // The club must be known before the names are compared. Otherwise an empty club name would equal
  // a missing home name, and the match would be shown as a home game.
  const bool home = !club.empty() && jstr_or(fixture, "home_club_name", "") == club;
  const LeagueRow* ours = nullptr;
  const LeagueRow* theirs = nullptr;
  // Our row is found by its flag and the opponent's by name: a table row called "Ashford" fits the
  // opponent "Ashford Town" because it is a prefix. The first fit is kept, and empty row names are
  // skipped since they are a prefix of anything.
  for (const auto& r : table.rows) {
    if (r.ours && !ours) ours = &r;
    if (!theirs && !r.name.empty() && opponent.starts_with(r.name)) theirs = &r;
  }
  // Both strips run newest first, as the opponent page's strip and its list of results do.
  std::vector<std::string> our_form, their_form;
  // Counts down from the end because our results are stored oldest first. With seven results it
  // reads indexes 6, 5, 4, 3 and 2; with none, the test fails before the index is used.
  for (size_t i = results.size(); i-- > 0 && our_form.size() < 5;) our_form.push_back(results[i].result);
  // The opponent's list is read from the front, so the strip is right only while the plan stores
  // its last results newest first.
  if (const Json& last = jget(plan, "last_results"); last.is_array())
    for (size_t i = 0; i < last.size() && i < 5; ++i) their_form.push_back(jstr_or(last[i], "result", ""));
  // Joins position, points and venue for one side. A team without a row in the league table still
  // gets its venue, so the line is never empty.
  auto line = [](const LeagueRow* row, const std::string& venue) {
    std::vector<std::string> parts;
    if (row) {
      parts.push_back(readable::ordinal(row->position));
      parts.push_back(readable::points(static_cast<double>(row->points)));
    }
    parts.push_back(venue);
    return join(parts, " · ");
  };
  const std::string our_name = club.empty() ? "Your club" : club;
  std::string body = "<div class=\"o-sides\"><div class=\"o-side us\">" + crest(our_name) + "<div><b>" + esc(our_name) +
                     "</b><div class=\"muted\">" + esc(line(ours, home ? "home" : "away")) + "</div>" +
                     form_chips(our_form) + "</div></div><span class=\"o-vs\">VS</span><div class=\"o-side them\">" +
                     crest(opponent) + "<div><b>" + esc(opponent) + "</b><div class=\"muted\">" +
                     esc(line(theirs, home ? "away" : "home")) + "</div>" + form_chips(their_form) + "</div></div></div>";
  body += "<p class=\"muted\"><small>Form: the last five results, newest first</small></p>";
  body += "<div class=\"o-strip\">";
  const Json& briefing = jget(plan, "briefing");
  // The week's one change is the coach's call (the tactic-call card); the briefing's item is for this
  // opponent only, and one that feeds a weakness of ours carries that finding. A briefing that could not
  // be made says why.
  if (jstr_or(briefing, "status", "") == "unavailable") {
    body += "<div><b>For this opponent</b>" + esc("Not available: " + jstr_or(briefing, "reason", "the briefing failed")) +
            "</div>";
  } else if (const Json& items = jget(briefing, "items"); items.is_array()) {
    // Picks one item: the first that has a setting and is not already set, replaced only if it
    // feeds a weakness and a later one does not. If A feeds a weakness while B and C do not, B is
    // shown. If all of them feed one, the first stays and its finding is printed below it.
    const Json* shown = nullptr;
    for (const Json& item : items) {
      if (jstr_or(item, "fm_setting", "").empty() || jbool_or(item, "already_set", false)) continue;
      if (!shown || (jfind(*shown, "feeds_weakness") && !jfind(item, "feeds_weakness"))) shown = &item;
    }
    if (shown) {
      std::string words = jstr_or(*shown, "fm_setting", "");
      std::replace(words.begin(), words.end(), '_', ' ');
      body += "<div><b>For this opponent</b>" + esc(words) + "</div>";
      if (const std::string note = jstr_or(*shown, "feeds_weakness", ""); !note.empty())
        body += "<div class=\"muted\">" + esc(note) + "</div>";
    }
  }
  std::vector<std::string> watch;
  if (const Json& oi = jget(briefing, "opposition_instructions"); oi.is_array())
    for (const Json& o : oi) {
      if (watch.size() == 3) break;
      const Json& p = jget(o, "player");
      // The player comes either as an object with a name or as a plain value, and both forms are
      // accepted. Entries without a name are skipped and do not use up one of the three places.
      const std::string name = p.is_object() ? jstr_or(p, "name", "") : text_of(p);
      if (!name.empty()) watch.push_back(name);
    }
  if (!watch.empty()) body += "<div><b>Watch</b>" + esc(join(watch, ", ")) + "</div>";
  const std::string threat = text_of(jget(jget(plan, "match_plan"), "opponent_main_threat"));
  if (!threat.empty()) {
    // The threat is shown only when _plain_threat finds words for it; an empty answer leaves the
    // line out instead of printing an empty label.
    const std::string danger = _plain_threat(threat);
    if (!danger.empty()) body += "<div><b>Danger</b>" + esc(danger) + "</div>";
  }
  // Out for this match: those back only after it and those lent out, as the match plan leaves them out.
  std::vector<std::string> out;
  const std::string match_date = jstr_or(fixture, "date", "");
  // The roster is read for the date of the fixture, so a player who is back by then is not listed
  // as out. Without a date in the plan, the roster gets none.
  const availability::Roster roster =
      availability::Roster::read(run_dir, match_date.empty() ? std::nullopt : std::optional<std::string>(match_date));
  for (const auto& m : roster.missing()) out.push_back(_player_html(roster, m.player_id, m.name));
  // The joined names are not escaped again, because _player_html already returned markup; only the
  // fixed word "nobody" goes through esc.
  body += "<div><b>Out for us</b>" + (out.empty() ? esc("nobody") : join(out, ", ")) + "</div></div>";
  body += "<p><a class=\"button\" href=\"/opponent\">Match plan</a></p>";
  return card("o-next", "Next match <span class=\"o-num\">" + esc(office::_date(jget(fixture, "date"))) + " · league</span>",
              body);
}

std::string league_card(const LeagueTable& table) {
  if (table.rows.empty()) return card("", "League race", "<p>No league results yet.</p>");
  // Starting from 1 keeps the neighbour test below meaningful when no row is marked as ours: the
  // table then simply shows the top five.
  int ours = 1;
  for (const auto& r : table.rows)
    if (r.ours) ours = r.position;
  std::string body = "<table class=\"o-num\"><tbody>";
  int shown = 0;
  for (const auto& r : table.rows) {
    // Keeps the top five and our direct neighbours, with a limit of seven rows. In ninth place we
    // see 1 to 5, 8 and 9, and the limit cuts off 10; in sixth place we see 1 to 7.
    if (r.position > 5 && std::abs(r.position - ours) > 1) continue;
    if (++shown > 7) break;
    const long long gd = r.gf - r.ga;
    // Only a positive goal difference needs a sign added: +4, 0 and -3 are all written in full
    // this way.
    body += std::string("<tr") + (r.ours ? " class=\"ours\" style=\"background:var(--accent-soft);font-weight:700\"" : "") +
            "><td>" + std::to_string(r.position) + "</td><td>" + esc(r.name) + "</td><td>" +
            (gd > 0 ? "+" : "") + std::to_string(gd) + "</td><td><b>" + std::to_string(r.points) + "</b></td></tr>";
  }
  return card("", "League race", body + "</tbody></table>");
}

// Returns the whole card despite its name. Besides the items, it names the failed steps whose
// calls would otherwise be missing from the list without notice.
std::string decisions_rows(const fs::path& run_dir) {
  const auto items = decision_items(run_dir);
  // A list short of a failed step's calls says which step, rather than that nothing is to be decided.
  std::string missing;
  // Checks the step behind each file. One step can be found through more than one file, so its
  // words are added only if the text does not contain them yet.
  for (const char* file : {"vantor_plan.json", "squad_weekly.json", "search_requests.json", "shortlist.csv"})
    if (const auto step = failed_step_making(run_dir, file))
      if (const std::string words = step_words(*step); missing.find(words) == std::string::npos)
        missing += (missing.empty() ? "" : ", ") + words;
  if (!missing.empty())
    missing = "<p><small class=\"muted\">" + esc("Steps of the last analysis failed: " + missing +
                                                  ". Their calls are missing here; press Reload save to try again.") +
              "</small></p>";
  // An empty list is called a quiet week only if no step failed; otherwise the note about the
  // failed steps stands alone.
  if (items.empty())
    return card("", "Decisions this week",
                (missing.empty() ? "<p>Nothing needs your call this week.</p>" : "") + missing);
  // The keys are the kinds that decision items carry, and the same words serve as class names for
  // the coloured dots in the style block. A kind missing here still gets a working button,
  // labelled "Open".
  static const std::map<std::string, std::string> buttons{{"Tactic", "See the change"},
                                                         {"Contracts", "See contracts"},
                                                         {"Injury", "See cover"},
                                                         {"Signing", "See options"}};
  std::string body;
  for (const auto& item : items) {
    const auto it = buttons.find(item.kind);
    body += "<div class=\"o-row decision\"><span class=\"o-dot " + esc(item.kind) + "\"></span><b>" + esc(item.kind) +
            "</b><span class=\"grow\">" + esc(item.text) + "</span><a class=\"button\" href=\"" + esc(item.target) +
            "\">" + (it == buttons.end() ? "Open" : it->second) + "</a></div>";
  }
  // This card groups by kind; say where the weekly report's own list, one line per decision, is.
  const auto weekly_doc = _map_shared(run_dir / "squad_weekly.json");
  const Json& weekly = jget(*weekly_doc, "report");
  // Without a weekly report there is no count to quote, so the pointer to the one-by-one list is
  // left out and the items stand by themselves.
  if (weekly.is_object() && !weekly.empty())
    body += "<p><small class=\"muted\">" +
            esc("Grouped by kind for this week; ORREL's weekly report lists its " +
                std::to_string(squad::weekly_decision_count(weekly)) + " decisions one by one.") +
            " <a href=\"/orrel\">ORREL</a></small></p>";
  return card("", "Decisions this week", body + missing);
}

std::string results_card(const std::vector<Result>& results) {
  if (results.empty()) return card("", "Last matches", "<p>No league matches yet.</p>");
  std::string body;
  for (size_t n = 0; n < 5 && n < results.size(); ++n) {
    // Reads from the end for the newest match first. With seven results the indexes are 6 down to
    // 2, and the test against the size keeps the subtraction from passing below zero.
    const Result& r = results[results.size() - 1 - n];
    body += "<div class=\"o-row\">" + form_chips({r.result}) + "<span class=\"grow\"><b>" + esc(r.opponent) +
            "</b><br><small class=\"muted\">" + esc(office::_date(r.date) + " · " + r.venue) +
            "</small></span><span class=\"o-num\">" + std::to_string(r.gf) + "-" + std::to_string(r.ga) + "</span></div>";
  }
  return card("", "Last matches <a href=\"/vantor\">Is the tactic working?</a>", body);
}

std::string in_form_card(const std::vector<Json>& squad, const availability::Roster& roster) {
  // Holds pointers into the caller's squad to avoid copying the entries, so it must not outlive
  // that vector. To be listed, a player needs a numeric rating and at least 180 minutes; missing
  // minutes count as 0.
  std::vector<const Json*> players;
  for (const Json& p : squad)
    // First-team form only: a reserve or youth player's rating is earned in his own league.
    if (number(jget(p, "rating")) && number(jget(p, "minutes")).value_or(0) >= 180 && _first_team(p))
      players.push_back(&p);
  if (players.empty()) return card("", "In form", "<p>Not enough minutes played yet.</p>");
  // Best rating first. Players with equal ratings keep the order of the squad list, so the five
  // shown do not change between two loads of the same data.
  std::stable_sort(players.begin(), players.end(), [](const Json* a, const Json* b) {
    return jnum_or(*a, "rating", 0) > jnum_or(*b, "rating", 0);
  });
  std::string body;
  for (size_t i = 0; i < players.size() && i < 5; ++i) {
    const Json& p = *players[i];
    const std::string id = _id_text(jget(p, "player_id"));
    body += "<div class=\"o-row\">" + pos_chips(positions_of(p)) + "<span class=\"grow\">" +
            _player_html(roster, id, jstr_or(p, "name", "")) + "<br><small class=\"muted\">" +
            std::to_string(jint_or(p, "appearances", 0)) + " apps · " + std::to_string(jint_or(p, "minutes", 0)) +
            " min</small></span>" + office::_rating(jget(p, "rating")) + "</div>";
  }
  return card("", "In form <a href=\"/squad\">Squad</a>", body);
}

std::string absent_card(const fs::path& run_dir) {
  std::string body;
  int n = 0;
  // Who misses the next match, as the plans' left-out line names them: the injured and those lent out.
  const availability::Roster roster = _roster(run_dir);
  for (const auto& m : roster.missing()) {
    // Stops after six names to keep the card short. The counter also tells the code below whether
    // to print the line saying that everyone is available.
    if (n == 6) break;
    ++n;
    body += "<div class=\"o-row\"><span class=\"grow\"><b>" + esc(m.name) + "</b>" + _status_html(roster, m.player_id, m.name) +
            "</span></div>";
  }
  if (!n)
    body = "<p>Everyone is available, as far as the save shows. Suspensions are not read from the save yet.</p>";
  return card("", "Absent", body);
}

// Shows one of three outcomes: make a change, keep the tactic, or too few matches. The manager's
// stored decision is read as well, so a change he has already answered is not asked for again.
std::string call_card(const fs::path& run_dir) {
  // No plan because the diagnosis failed is said as such, never taken for a save short of matches.
  if (std::string failed = failed_step_empty(run_dir, "vantor_plan.json"); !failed.empty())
    return card("", "Tactic call <a href=\"/vantor\">Details</a>", failed);
  const auto plan_doc = _map_shared(run_dir / "vantor_plan.json");
  const Json& plan = *plan_doc;
  const Json& decision = jget(plan, "decision");
  std::string body;
  const std::string reason = _plain(jget(plan, "reason"));
  const auto decided = standing_decision(run_dir);
  // An optional tweak the manager accepted is the week's plan, shown as the accepted change it now is.
  const bool tweak_taken = decision_key(decision) == "SMALL_TWEAK" && decided && decided->word == "Accepted" &&
                           !_plain_change(jget(jget(plan, "change"), "fm_setting")).empty();
  // An accepted optional tweak takes the same path as a real change, but only if its setting can
  // be put into words. One that is still open falls through to the branch that keeps the tactic.
  if (decision_key(decision) == "CHANGE" || tweak_taken) {
    const std::string change = _plain_change(jget(jget(plan, "change"), "fm_setting"));
    // A change already accepted or rejected is shown as decided, not asked for again.
    if (decided && decided->settled)
      body = "<p class=\"o-call change o-big\">" + esc(decided->word == "Accepted" ? "Change accepted" : "Change rejected") +
             "</p><p>" + esc(change) + "</p><p><small class=\"muted\">" + esc(decided->when) + "</small></p>";
    else
      body = "<p class=\"o-call change o-big\">Make one change</p><p>" + esc(change) + "</p>";
    // A recorded answer that does not settle the matter leaves the request in place and adds the
    // answer and its time beneath it.
    if (decided && !decided->settled)
      body += "<p><small class=\"muted\"><b>" + esc(decided->word) + "</b> · " + esc(decided->when) + "</small></p>";
    if (!reason.empty()) body += "<p><small class=\"muted\">" + esc(reason) + "</small></p>";
    if (const std::string both = diagnosis::season_over_recent(plan); !both.empty())
      body += "<p><small class=\"muted\">" + esc(both) + "</small></p>";
    // At most one of the two lines is printed: the advice attached to this change comes first, and
    // the line about the last trial fills in only when there is none.
    if (const std::string advised = _advised_line(jget(plan, "change")); !advised.empty())
      body += "<p><small>" + esc(advised) + "</small></p>";
    else if (const std::string last = _last_trial_line(plan); !last.empty())
      body += "<p><small>" + esc(last) + "</small></p>";
  } else if (const std::string key = decision_key(decision);
             keeps_tactic(decision) || key == "SMALL_TWEAK" || key == "KEEP_TRIAL" || key == "NO_OPTION") {
    // An optional tweak, a trial still running and a slump with no option keep the tactic too: the reason
    // says which, never that the save is short of matches.
    body = "<p class=\"o-call keep o-big\">Keep the tactic</p><p>" + esc(reason) + "</p>";
  } else {
    // Reached for a decision that neither asks for a change nor keeps the tactic, including a plan
    // without a decision. A failed diagnosis has already returned above.
    body = "<p class=\"o-call none o-big\">Not enough matches yet</p><p>VANTOR needs a few league matches with this "
           "tactic.</p>";
  }
  return card("", "Tactic call <a href=\"/vantor\">Details</a>", body);
}

// Escapes the label and the value itself, so callers pass plain text. The class goes in unescaped
// and has to be one of the fixed words from the style block.
std::string kpi(const std::string& label, const std::string& value, const std::string& cls = {}) {
  return "<div class=\"o-kpi" + (cls.empty() ? "" : " " + cls) + "\"><small>" + esc(label) + "</small><b>" + esc(value) +
         "</b></div>";
}

}  // namespace

// ---- formats ----

namespace office {

// The sidebar and every other page round money one way; the Office keeps "-" for a figure it has not.
std::string _money(const Json& value) {
  if (!value.is_number() || !std::isfinite(value.get<double>())) return "-";
  // The qualifier is required: inside office the plain name finds this very function, and the call
  // would never end.
  return ui::_money(value);
}

// Gives day and month without the year, so "2027-05-14" becomes "14 May". Where the year matters,
// as in the Office heading, the caller adds it from the raw text.
std::string _date(const Json& value) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto d = date_of(value);
  if (!d) return "-";
  return std::to_string(d->day) + " " + months[d->month - 1];
}

// Takes two letters for the badge: "Ashford Town" gives AT and the single word "Ashford" gives AS.
// Full stops count as spaces, so "F.C. Ashford" splits into F, C and Ashford and gives FC.
std::string _crest_letters(const std::string& name) {
  std::string spaced = name;
  std::replace(spaced.begin(), spaced.end(), '.', ' ');
  std::vector<std::u32string> words;
  for (const auto& w : split(spaced, " ")) {
    // Works on whole code points, so an accented or non-Latin first letter is not cut in the
    // middle of its UTF-8 bytes. Double spaces produce empty words, which are skipped.
    const std::u32string u = to_u32(strip(w));
    if (u.empty()) continue;
    // A word counts when it begins with a letter (any script): not a digit, sign or mark.
    const std::string first = to_utf8(u.substr(0, 1));
    // An ASCII character that is the same in lower and upper case is a digit or a sign, and its
    // word is skipped. Beyond ASCII that test would also reject scripts without case, so those
    // words are kept.
    if (to_lower(first) == to_upper(first) && !(u[0] > 0x7f)) continue;
    words.push_back(u);
  }
  if (words.empty()) return "?";
  std::u32string letters;
  if (words.size() == 1) letters = words[0].substr(0, 2);
  else letters = {words[0][0], words[1][0]};
  return to_upper(to_utf8(letters));
}

// Zero and negative values are treated as no rating and shown as a dash. The colour follows the
// unrounded value: 7.196 stays in the middle band although it prints as 7.20.
std::string _rating(const Json& value) {
  const auto v = number(value);
  if (!v || !std::isfinite(*v) || *v <= 0) return "<span class=\"o-rating\">-</span>";
  const char* cls = *v >= 7.2 ? "hi" : *v >= 6.8 ? "mid" : "lo";
  return std::string("<span class=\"o-rating ") + cls + "\">" + format_fixed(*v, 2) + "</span>";
}

// The bands begin at 16, 13, 10 and 7 and are tested before rounding, so 12.6 has the colour of
// the 10-to-13 band although it prints as 13. Unlike a rating, 0 is printed as a number here.
std::string _attr(const Json& value) {
  const auto v = number(value);
  if (!v || !std::isfinite(*v)) return "<span class=\"o-attr\">-</span>";
  const char* cls = *v >= 16 ? "a5" : *v >= 13 ? "a4" : *v >= 10 ? "a3" : *v >= 7 ? "a2" : "a1";
  return std::string("<span class=\"o-attr ") + cls + "\">" + format_fixed(*v, 0) + "</span>";
}

// Splits advice into a headline and the rest at the first colon, or at the first full stop if
// there is no colon. "Keep him: good cover" gives "Keep him" and "Good cover". Without either mark
// the whole text is the headline, and empty advice gives a dash.
std::pair<std::string, std::string> _advice_parts(const std::string& advice) {
  size_t cut = advice.find(':');
  if (cut == std::string::npos) cut = advice.find('.');
  std::string head = strip(advice.substr(0, cut));
  // The text before a colon can itself hold a full stop; the headline then ends at that stop, so
  // it remains one short phrase.
  if (const size_t dot = head.find('.'); dot != std::string::npos) head = strip(head.substr(0, dot));
  std::string rest = cut == std::string::npos ? std::string() : strip(advice.substr(cut + 1));
  if (!rest.empty()) {
    // Capitalises the first code point and not the first byte, since the rest may begin with a
    // letter that takes several bytes in UTF-8.
    const std::u32string u = to_u32(rest);
    rest = to_upper(to_utf8(u.substr(0, 1))) + to_utf8(u.substr(1));
  }
  return {head.empty() ? "-" : head, rest};
}

// Counts contracts that end from today up to the same day next year, both included: on 2027-05-14
// that is up to 2028-05-14. Players lent to us are left out, and without a readable game date the
// count is 0.
int _contracts_within_year(const std::vector<Json>& first_team, const Json& game_date) {
  const auto today = date_of(game_date);
  if (!today) return 0;
  Date limit{today->year + 1, today->month, today->day};
  // The year after a leap year has no 29 February, so from 2028-02-29 the limit becomes 2029-02-28
  // instead of a date that does not exist.
  if (limit.month == 2 && limit.day == 29) limit.day = 28;
  int n = 0;
  for (const Json& p : first_team)
    // An ended contract (by the day) is not ending: the squad page counts what /orrel counts.
    if (const auto end = date_of(jget(p, "contract_end"));
        end && *end <= limit && !(*end < *today) && !availability::lent_to_us(p))
      ++n;
  return n;
}

// Returns at most eight saves over all the folders together, newest first. The sort runs on the
// merged list, so a folder with older saves may contribute none.
std::vector<fs::path> _recent_saves(const std::vector<fs::path>& dirs) {
  std::vector<std::pair<int64_t, fs::path>> found;
  for (const auto& dir : dirs) {
    for (const fs::directory_entry& entry : list_folder(dir)) {
      const fs::path& p = entry.path();
      if (p.extension() != ".fm") continue;
      // The order follows the saves' times: each one is noted, so a newer save shows.
      const PathStamp stamp = probe_path(p);
      // Only regular files count: a folder whose name ends in .fm, or an entry that is gone by the
      // time it is probed, is not offered as a save.
      if (stamp.type == S_IFREG) found.emplace_back(stamp.mtime_ns, p);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (size_t i = 0; i < found.size() && i < 8; ++i) out.push_back(found[i].second);
  return out;
}

}  // namespace office

// ---- pages ----

std::string render_office(const fs::path& run_dir, const QueryMap& query) {
  // Loads what the cards share first and only then builds the page from top to bottom. Errors from
  // the league table, the results, the squad entries and the decisions leave this function instead
  // of being shown in a card.
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const std::string club = jstr_or(context, "managed_club_name", "");
  const Json& game_date = jget(context, "game_date");
  const std::string date_text = text_of(game_date);
  // The league table reads the save's biggest table: the cards that do not need it are made meanwhile,
  // and its failure is the page's, as when it came first.
  auto table_job = beside(carry_read_context([&run_dir] { return _league_table(run_dir); }));
  // Declared outside the try block because they are used long after it; decltype keeps their types
  // equal to what the functions return.
  decltype(our_results(run_dir)) results;
  decltype(_squad_entries(run_dir)) squad;
  std::string decisions;
  try {
    results = our_results(run_dir);
    squad = _squad_entries(run_dir);
    decisions = decisions_rows(run_dir);
  } catch (...) {
    // The background job holds run_dir by reference, so it is waited for before the exception
    // leaves. If the table failed too, this call throws its error in place of the one caught here.
    table_job.get();
    throw;
  }
  const LeagueTable table = table_job.get();

  std::string html = OFFICE_CSS;
  html += "<div class=\"o-head\"><h1>Office</h1><div class=\"sub\">" + esc(club.empty() ? "Your club" : club) + " · " +
          esc(office::_date(game_date)) + " " + esc(date_text.substr(0, 4)) + "</div></div>";
  const LeagueRow* ours = nullptr;
  for (const auto& r : table.rows)
    if (r.ours) ours = &r;
  std::optional<double> balance;
  {
    std::vector<Json> rows;
    const auto finances_doc = _map_shared(run_dir / "club_finances.json");
    const Json& finances = *finances_doc;
    if (const Json& list = jget(finances, "rows"); list.is_array())
      for (const Json& r : list)
        if (r.is_object()) rows.push_back(r);
    const Json* latest = nullptr;
    // Finds the row with the latest month by comparing text, which needs months written year
    // first. Rows without a month lose to dated ones, and latest points into rows, which must not
    // change after this.
    for (const Json& r : rows)
      if (!latest || jstr_or(r, "month", "") > jstr_or(*latest, "month", "")) latest = &r;
    if (latest) balance = jnum(jget(*latest, "balance"), "eur");
  }
  const Json& room = jget(context, "wage_budget_remaining_eur");
  // An unknown wage room is marked as a warning just like zero or a negative one; the figure
  // itself then shows a dash.
  const bool room_warn = !room.is_number() || room.get<double>() <= 0;
  html += "<div class=\"o-kpis\">" +
          kpi("League", ours ? readable::ordinal(ours->position) : "-", ours && ours->position <= 3 ? "good" : "") +
          kpi("Points", ours ? std::to_string(ours->points) : "-") +
          kpi("Bank balance", office::_money(balance ? Json(*balance) : Json())) +
          kpi("Transfer budget", office::_money(jget(context, "transfer_budget_eur"))) +
          kpi("Wage room / week", office::_money(room), room_warn ? "warn" : "") + "</div>";
  html += _refresh_form();
  // A game date in the save context is the sign that an earlier analysis exists, and this is what
  // save_card receives as has_analysis.
  html += "<div class=\"o-grid\">" + save_card(query, !date_text.empty()) + "</div>";
  html += "<div class=\"o-grid\"><div class=\"o-c8\">" + next_match_card(run_dir, context, table, results) +
          "</div><div class=\"o-c4\">" + league_card(table) + "</div></div>";
  html += "<div class=\"o-grid\"><div class=\"o-c8\">" + decisions + "</div><div class=\"o-c4\">" +
          results_card(results) + "</div></div>";
  html += "<div class=\"o-grid\"><div class=\"o-c4\">" + in_form_card(squad, _roster(run_dir)) + "</div><div class=\"o-c4\">" +
          absent_card(run_dir) + "</div><div class=\"o-c4\">" + call_card(run_dir) + "</div></div>";
  return html;
}

std::string render_squad(const fs::path& run_dir, const QueryMap& query) {
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const Json& game_date = jget(context, "game_date");
  const auto today = date_of(game_date);
  const std::string tab = last_value(query, "tab").value_or("first");
  std::string sort = last_value(query, "sort").value_or("position");
  // The sort key comes from the address of the page, so anything outside this set falls back to
  // position. The tab needs no such list: every value other than "loans" shows the whole squad.
  static const std::set<std::string> keys{"position", "age", "rating", "minutes", "contract"};
  if (!keys.count(sort)) sort = "position";
  const auto standing = standings(run_dir);

  std::vector<Json> first, loaned;
  // Splits the squad into those here and those lent out in one pass and moves the entries out of
  // the returned list. Both groups keep their file order, which later serves as the tie-break of
  // the stable sort.
  for (Json& p : _squad_entries(run_dir)) (jbool_or(p, "loaned_out", false) ? loaned : first).push_back(std::move(p));
  // A copy, because sorting affects only the table while first and loaned are still needed for the
  // counts and totals.
  std::vector<Json> shown = tab == "loans" ? loaned : first;
  // A starter or first cover is listed at his place in the eleven, not at his natural positions.
  auto shown_positions = [&](const Json& p) {
    if (const auto it = standing.find(_id_text(jget(p, "player_id"))); it != standing.end() && !it->second.position.empty())
      return std::vector<std::string>{it->second.position};
    return positions_of(p);
  };
  // Turns the first shown position into a rank. No position or an unlisted code gives 15, one more
  // than the 14 codes known, so those rows follow the strikers.
  auto order_of = [&](const Json& p) {
    const auto pos = shown_positions(p);
    if (pos.empty()) return squad_order().size() + 1;
    const auto it = std::find(squad_order().begin(), squad_order().end(), pos.front());
    return it == squad_order().end() ? squad_order().size() + 1 : static_cast<size_t>(it - squad_order().begin());
  };
  // The defaults push missing values to the end in either direction: age 99 and contract "9999"
  // when ascending, rating and minutes 0 when descending. Sorting by position breaks ties by name;
  // the other keys keep the file order.
  std::stable_sort(shown.begin(), shown.end(), [&](const Json& a, const Json& b) {
    if (sort == "age") return jnum_or(a, "age", 99) < jnum_or(b, "age", 99);
    if (sort == "rating") return jnum_or(a, "rating", 0) > jnum_or(b, "rating", 0);
    if (sort == "minutes") return jnum_or(a, "minutes", 0) > jnum_or(b, "minutes", 0);
    if (sort == "contract") return jstr_or(a, "contract_end", "9999") < jstr_or(b, "contract_end", "9999");
    const size_t oa = order_of(a), ob = order_of(b);
    if (oa != ob) return oa < ob;
    return jstr_or(a, "name", "") < jstr_or(b, "name", "");
  });

  int starters = 0;
  size_t first_team = 0;
  std::vector<double> ages;
  // Starters are counted over everyone not lent out, while the head count and the ages cover the
  // first team only. A player without a known age counts as a member but does not enter the
  // average.
  for (const Json& p : first) {
    const auto it = standing.find(_id_text(jget(p, "player_id")));
    if (it != standing.end() && it->second.role == "start") ++starters;
    if (!_first_team(p)) continue;
    ++first_team;
    if (auto a = number(jget(p, "age"))) ages.push_back(*a);
  }
  const availability::Roster roster = _roster(run_dir);
  std::string avg = "-";
  if (!ages.empty()) {
    double sum = 0;
    for (double a : ages) sum += a;
    avg = format_fixed(sum / static_cast<double>(ages.size()), 1);
  }
  const std::string club = jstr_or(context, "managed_club_name", "");
  std::string html = OFFICE_CSS;
  html += "<div class=\"o-head\"><h1>Squad</h1><div class=\"sub\">" + esc(club) + " · " + std::to_string(starters) +
          " in the best XI picked on attributes</div></div><div class=\"o-kpis\">" + kpi("First-team players", std::to_string(first_team)) +
          kpi("Youth and reserves", std::to_string(first.size() - first_team)) +
          kpi("Average age (first team)", avg) +
          // Every contract of ours, a player lent out included, as ORREL counts them.
          kpi("Contracts ending < 1 year", std::to_string(office::_contracts_within_year(first, game_date) +
                                                          office::_contracts_within_year(loaned, game_date))) +
          kpi("On loan elsewhere", std::to_string(loaned.size())) + "</div>";
  const bool loans = tab == "loans";
  html += std::string("<nav class=\"o-tabs\"><a href=\"/squad?tab=first\"") + (loans ? "" : " aria-current=\"page\"") +
          ">Whole squad (" + std::to_string(first.size()) + ")</a><a href=\"/squad?tab=loans\"" +
          (loans ? " aria-current=\"page\"" : "") + ">Loaned out (" + std::to_string(loaned.size()) +
          ")</a><a href=\"/orrel\">Depth and gaps</a><a href=\"/orrel/tactic-builder\">Best formation</a></nav>";
  // Makes one column heading. With a key it is a link that sorts by that column and keeps the
  // current tab; a null key gives plain text for columns that cannot be sorted.
  auto head = [&](const char* label, const char* key) {
    if (!key) return "<th>" + std::string(label) + "</th>";
    return "<th><a href=\"/squad?tab=" + esc(tab) + "&amp;sort=" + key + "\">" + label + "</a></th>";
  };
  html += "<section class=\"o-card\"><div class=\"table-wrap\"><table class=\"o-squad\"><thead><tr>" +
          head("Pos", "position") + head("Player", nullptr) + head("Age", "age") + head("Role in team", nullptr) +
          head("Apps", nullptr) + head("Min", "minutes") + head("Rating", "rating") + head("Contract", "contract") +
          "</tr></thead><tbody>";
  // The fit players who cover for an injured first cover, as those rows name them: their own rows say so.
  std::set<std::string> covering;
  // Collected before the rows are drawn, since a covering player may be listed above the man he
  // replaces. fit_now returns a name and not an id, so the rows are matched by name.
  for (const auto& [sid, st] : standing)
    if (st.role == "cover" && !roster.available(sid))
      if (const std::string now = fit_now(st, roster, standing); !now.empty()) covering.insert(now);
  // "Starter" is the eleven for the next match; where ORREL's best XI on attributes differs, each is named.
  const std::set<std::string> eleven = _next_match_eleven(run_dir);
  // Set when a row shows that the eleven for the next match and the best eleven on attributes
  // disagree. It decides whether the sentence explaining the two labels is printed under the
  // table.
  bool differs = false;
  for (const Json& p : shown) {
    const std::string id = _id_text(jget(p, "player_id"));
    const std::string name = jstr_or(p, "name", "");
    std::string tag;
    // Applies only to players without a standing. One who has a standing gets his label from the
    // branches below, even if he covers for someone.
    if (standing.find(id) == standing.end() && covering.count(name))
      tag = "<span class=\"o-tag cover\">Fit cover now</span>";
    const bool plays = eleven.count(name) > 0;
    if (const auto it = standing.find(id); it != standing.end()) {
      const std::string& role = it->second.role;
      // Out for the next match: his place is his when fit, and the fit one is named.
      const bool out = (role == "start" || role == "cover") && !roster.available(id, name);
      // The order of the branches matters: a starter known to be replaced is labelled before the
      // next-match eleven is compared. Otherwise his absence would be shown as a disagreement
      // between the two elevens.
      if (!it->second.plays_now.empty())
        tag = "<span class=\"o-tag\">Starter when fit</span>";
      else if (role == "start" && !out && !eleven.empty() && !plays) {
        tag = "<span class=\"o-tag\">Best XI on attributes</span> <small>" + esc("not in the eleven for the next match") + "</small>";
        differs = true;
      } else if (role == "start")
        tag = out ? "<span class=\"o-tag\">Starter when fit</span>" : "<span class=\"o-tag start\">Starter</span>";
      else if (plays && it->second.next_position.empty()) {
        tag = "<span class=\"o-tag start\">Starter</span> <small>" + esc("not in ORREL's best XI on attributes") + "</small>";
        differs = true;
      }
      else if (role == "cover")
        tag = out ? "<span class=\"o-tag\">First cover when fit</span>" : "<span class=\"o-tag cover\">First cover</span>";
      else tag = "<span class=\"o-tag\">Squad</span>";
    } else if (plays) {
      tag = "<span class=\"o-tag start\">Starter</span> <small>" + esc("not in ORREL's best XI on attributes") + "</small>";
      differs = true;
    }
    if (const auto it = standing.find(id); it != standing.end()) {
      // The label says what the player is; this part adds what happens now. The list of absent
      // starters is used first, and fit_now answers only for an absent player whom that list does
      // not cover.
      const std::string& role = it->second.role;
      const bool out = (role == "start" || role == "cover") && !roster.available(id, name);
      // The one list of absent starters names who plays in his place, and why.
      if (!it->second.plays_now.empty())
        tag += " <small>" + esc("plays now: " + it->second.plays_now) + "</small>";
      else if (out)
        if (const std::string now = fit_now(it->second, roster, standing); !now.empty())
          tag += " <small>" + esc(role == "start" ? "plays now: " + now : "(" + now + " covers until then)") + "</small>";
      // Independent of the remark above it: a player can be named as someone's replacement
      // whatever his own role is. The reason is appended only if there is one.
      if (!it->second.next_position.empty())
        tag += " <small>" + esc("next match: " + readable::position_name(it->second.next_position) +
                                (it->second.next_why.empty() ? "" : ", " + it->second.next_why)) + "</small>";
    }
    // Every row names his role: one lent out is on loan; one in neither eleven nor first cover is outside them,
    // as his card says.
    if (tag.empty())
      tag = std::string("<span class=\"o-tag\">") +
            (jbool_or(p, "loaned_out", false) ? "On loan" : "Outside the best two XIs") + "</span>";
    const Json& end = jget(p, "contract_end");
    std::string contract = "-";
    // A borrowed player's contract is his club's: none of ours to show.
    if (end.is_string() && !end.get<std::string>().empty() && !roster.loaned_in(id, jstr_or(p, "name", ""))) {
      contract = esc(end.get<std::string>().substr(0, 4));
      // Red means 365 days or fewer until the end. A contract that has already ended gives a
      // negative number and is red as well. If either date cannot be read, the year is printed
      // without colour.
      const auto d = date_of(end);
      if (d && today && d->days() - today->days() <= 365) contract = "<span class=\"o-red\">" + contract + "</span>";
    }
    const Json& age = jget(p, "age");
    // A player the save gives no position says so, as his card does.
    const std::vector<std::string> at = shown_positions(p);
    html += "<tr><td>" + (at.empty() ? std::string("<small class=\"muted\">unknown</small>") : pos_chips(at)) + "</td><td>" + _player_html(roster, id, jstr_or(p, "name", "")) + "</td><td class=\"o-num\">" +
            (number(age) ? format_fixed(*number(age), 0) : std::string("-")) + "</td><td>" + tag +
            "</td><td class=\"o-num\">" + std::to_string(jint_or(p, "appearances", 0)) + "</td><td class=\"o-num\">" +
            std::to_string(jint_or(p, "minutes", 0)) + "</td><td>" + office::_rating(jget(p, "rating")) +
            "</td><td class=\"o-num\">" + contract + "</td></tr>";
  }
  html += "</tbody></table></div></section><p class=\"muted\">Click a player for Tamsel FM's view. Red contract = ends "
          "within a year. Starter / first cover come from the best XI picked on attributes at full strength; an injured or loaned-out "
          "player carries his status beside his name, and the fit player who takes his place is named beside his role.</p>";
  // The explanation is printed only when at least one row carries the differing label, so in an
  // ordinary week the note does not appear.
  if (differs)
    html += "<p class=\"muted\">" +
            esc("Starter = in the eleven for the next match; Best XI on attributes = ORREL's pick where it differs.") +
            "</p>";
  return html;
}

std::string render_player(const fs::path& run_dir, const std::string& player_id,
                          const std::optional<std::string>& position) {
  Json card;
  try {
    // An error while the card is being built is turned into an empty object. _profile finds no
    // "available" status in it and shows its "Player not found." page.
    card = player(run_dir, player_id, 3, position);
  } catch (const std::exception&) {
    card = Json::object();
  }
  return office::_profile(run_dir, player_id, card);
}

namespace office {

// Builds the page from two sources: the card for the judgement, and our own squad entry for the
// facts when there is one. own selects between our wording and that for another club's player.
std::string _profile(const fs::path& run_dir, const std::string& player_id, const Json& cardj) {
  std::string html = OFFICE_CSS;
  if (jstr_or(cardj, "status", "") != "available") {
    const std::string reason = jstr_or(cardj, "reason", "");
    return html + "<h1>Player</h1>" + card("", "Player", "<p>" + esc(reason.empty() ? "Player not found." : reason) + "</p>");
  }
  Json entry = Json::object();
  // The entry stays an empty object if the id is not in our squad. Further down, entry.empty() is
  // the switch that selects the source of appearances, minutes, rating and attributes.
  for (Json& p : _squad_entries(run_dir))
    if (_id_text(jget(p, "player_id")) == player_id) {
      entry = std::move(p);
      break;
    }
  // The language only affects the attribute names, so settings that cannot be read leave English
  // in place and do not stop the page.
  std::string language = "en-GB";
  try {
    language = jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
  }
  std::vector<std::string> positions = positions_of(entry);
  if (positions.empty()) {
    // Without natural positions the codes of the rated roles are used. The set removes repeats,
    // since several roles share a position, and leaves the codes in alphabetical order and not in
    // order of strength.
    std::set<std::string> codes;
    if (const Json& roles = jget(cardj, "roles"); roles.is_array())
      for (const Json& r : roles)
        if (const auto c = jstr(r, "position")) codes.insert(*c);
    positions.assign(codes.begin(), codes.end());
  }
  // A player lent to us is read as one of our squad, his loan named by the roster's mark.
  const bool own = jbool_or(cardj, "own_player", false) || jget(cardj, "on_loan_from").is_string();
  const std::string name = jstr_or(cardj, "name", "");

  html += std::string("<p><a href=\"") + (own ? "/squad\">← Squad" : "/kestry\">← Find players") + "</a></p>";
  html += "<div class=\"o-grid\">";
  // Hero.
  std::string hero = "<div class=\"o-side\">" + crest(name) + "<div><div class=\"o-big\">" + esc(name) + "</div>" +
                     pos_chips(positions);
  if (own) hero += _status_html(_roster(run_dir), player_id, name);
  else if (const auto loan = jstr(cardj, "on_loan_at"); loan && !loan->empty())
    hero += " <span class=\"o-tag cover\">on loan at " + esc(*loan) + "</span>";
  hero += "</div></div><div class=\"o-kpis\">";
  const auto age = number(jget(cardj, "age"));
  hero += kpi("Age", age ? format_fixed(*age, 0) : "unavailable");
  hero += kpi("Club", jstr_or(cardj, "club", "").empty() ? "unavailable" : jstr_or(cardj, "club", ""));
  // Our players' facts come from the squad file; another club's from his row, as the comparison shows them.
  const std::string end = jstr_or(entry, "contract_end", "");
  const auto years = number(jget(cardj, "contract_years"));
  // A player lent to us is ours until his loan ends; his contract is his club's.
  if (jget(cardj, "on_loan_from").is_string())
    hero += kpi("Loan ends", jstr_or(cardj, "loan_end", "").empty() ? "unavailable" : jstr_or(cardj, "loan_end", ""));
  else
    hero += kpi("Contract", !end.empty() ? end.substr(0, 10)
                            : years      ? format_fixed(*years, 1) + " years left"
                                         : "unavailable");
  // Appearances and minutes are taken from the same source and never mixed, so the pair describes
  // one record. If both are missing, a single "unavailable" is printed instead of two around a
  // slash.
  const Json& apps = entry.empty() ? jget(cardj, "appearances") : jget(entry, "appearances");
  const Json& minutes = entry.empty() ? jget(cardj, "minutes") : jget(entry, "minutes");
  hero += kpi("Apps / min", apps.is_null() && minutes.is_null()
                                ? "unavailable"
                                : (apps.is_null() ? "unavailable" : text_of(apps)) + " / " +
                                      (minutes.is_null() ? "unavailable" : text_of(minutes)));
  const auto rating = number(entry.empty() ? jget(cardj, "rating") : jget(entry, "rating"));
  hero += kpi("Rating", rating ? format_fixed(*rating, 2) : "unavailable");
  // A fee and its fit to our budget mean something only for a player we would have to buy.
  if (!own) {
    hero += kpi("Estimated fee", office::_money(jget(cardj, "fee_eur")));
    hero += kpi("Budget", jstr_or(cardj, "financial_fit_label", "").empty() ? "unavailable" : jstr_or(cardj, "financial_fit_label", ""));
  }
  hero += "</div>";
  html += "<div class=\"o-c8\">" + card("", "", hero) + "</div>";
  // Verdict.
  const Json& verdict = jget(cardj, "verdict");
  std::string vbody;
  if (own) {
    const std::string st = jstr_or(verdict, "standing", "");
    // "Starter" is the eleven for the next match; ORREL's pick outside it is named as what it is.
    const std::set<std::string> eleven = _next_match_eleven(run_dir);
    // True only for a fit starter who is missing from a known next-match eleven. An injured
    // starter keeps the label "Starter", and an empty eleven, which proves nothing, changes no
    // label.
    const bool best_only = st == "starter" && !eleven.empty() &&
                           !eleven.count(jstr_or(entry, "name", jstr_or(cardj, "name", ""))) &&
                           _roster(run_dir).available(player_id);
    std::string small = best_only          ? "Best XI on attributes"
                        : st == "starter"  ? "Starter"
                        : st == "backup" ? "Backup"
                        : st == "on loan" ? "On loan"
                        : st == "on loan to us" ? "On loan to us"
                        : st == "plays now" ? "Plays now"
                        : st == "fit cover now" ? "Fit cover now"
                                          : "Outside the best two XIs";
    if (const auto p = jstr(verdict, "position"); p && !p->empty()) small += " · " + *p;
    const auto [headline, rest] = office::_advice_parts(jstr_or(verdict, "advice", ""));
    // The coach's call puts him in for the next match: that is said first, and the standing above is
    // labelled as the depth ranking it is.
    const auto standing = standings(run_dir);
    const auto mine = standing.find(player_id);
    // A player with a next-match position gets that sentence in bold, and his standing moves to a
    // second line marked as depth ranking. Otherwise the standing is the opening line.
    if (mine != standing.end() && !mine->second.next_position.empty())
      vbody = "<p><b>" + esc("Plays " + readable::position_name(mine->second.next_position) + " in the next match" +
                             (mine->second.next_why.empty() ? "" : ", " + mine->second.next_why) + ".") +
              "</b></p><p class=\"muted\"><span>Depth ranking</span> · " + esc(small) + "</p>";
    else
      vbody = "<p class=\"muted\">" + esc(small) + "</p>";
    vbody += "<p class=\"o-big\">" + esc(headline) + "</p>";
    if (!rest.empty()) vbody += "<p>" + esc(rest) + "</p>";
    if (const Json& notes = jget(verdict, "notes"); notes.is_array() && !notes.empty()) {
      vbody += "<ul>";
      for (const Json& n : notes) vbody += "<li>" + esc(text_of(n)) + "</li>";
      vbody += "</ul>";
    }
    if (const auto fee = jstr(verdict, "fee_line"); fee && !fee->empty()) vbody += "<p>If a bid comes: " + esc(*fee) + "</p>";
    html += "<div class=\"o-c4\">" + card("", "Tamsel FM verdict", vbody) + "</div>";
  } else {
    vbody = "<p class=\"muted\">" + esc(jstr_or(verdict, "position", "")) + "</p><p>" +
            esc(jstr_or(verdict, "advice", "No comparison with your squad is available.")) + "</p><p>Chance to sign: " +
            esc(jstr_or(cardj, "transfer_realism_label", "-")) + "</p>";
    html += "<div class=\"o-c4\">" + card("", "For your squad", vbody) + "</div>";
  }
  // Best roles.
  std::string roles_html;
  // The links appear only with two or more positions to choose from. Each one reopens this page
  // with the chosen code as pos, which render_player passes on so that the roles are rated for it.
  if (const Json& choices = jget(cardj, "position_choices"); choices.is_array() && choices.size() >= 2) {
    roles_html += "<p class=\"o-choices\">Rate him as: ";
    for (const Json& c : choices) {
      const std::string code = jstr_or(c, "code", "");
      const bool sel = jbool_or(c, "selected", false);
      roles_html += "<a href=\"/player?id=" + esc(player_id) + "&amp;pos=" + esc(code) + "\"" +
                    (sel ? " aria-current=\"page\"" : "") + ">" + esc(jstr_or(c, "label", code)) + "</a>";
    }
    roles_html += "</p>";
  }
  const Json& roles = jget(cardj, "roles");
  // Without role scores the card says why: no position on the pitch to rate him at, or none of its roles
  // rates him.
  const Json& offered = jget(cardj, "position_choices");
  // Tells the two reasons for missing scores apart: he has a position or choices but no role could
  // be rated, or the save gives him no place on the pitch.
  const bool placed = jget(cardj, "position").is_string() || (offered.is_array() && !offered.empty());
  if (!roles.is_array() || roles.empty())
    roles_html += placed ? "<p>No role scores: none of this position's roles can be rated from his attributes.</p>"
                         : "<p>No role scores: the save gives him no position on the pitch.</p>";
  else
    for (const Json& r : roles) {
      // Player quality is preferred and the attribute score is the fallback. The value is clamped
      // to 0-100 because it becomes the width of the bar in percent. With neither figure, the bar
      // is empty and the text says "unavailable" instead of 0.0.
      auto value = number(jget(r, "player_quality"));
      if (!value) value = number(jget(r, "attribute_score"));
      const double v = std::clamp(value.value_or(0), 0.0, 100.0);
      std::string sub = jstr_or(r, "position", "");
      if (const auto impact = jstr(r, "squad_impact_label"); impact && !impact->empty()) sub += " · " + *impact;
      roles_html += "<div class=\"o-row\"><span class=\"grow\"><b>" + esc(jstr_or(r, "role", "")) +
                    "</b> <small class=\"muted\">" + esc(sub) + "</small><span class=\"o-bar\"><i style=\"width:" +
                    format_fixed(v, 0) + "%\"></i></span></span><span class=\"o-num\">" +
                    (value ? format_fixed(v, 1) : std::string("unavailable")) + "</span></div>";
    }
  // The scores are the player search's when it rated him; the footnote says which analysis they are.
  const Json& against = jget(cardj, "rated_against");
  const std::string pool = jstr_or(against, "league_pool", "");
  // A pool that begins with TOP_ carries its number behind those four characters, so "TOP_5" is
  // printed as "top 5 leagues". Another pool, or none, gets the general footnote about the leagues
  // of the save.
  if (!pool.empty() && pool.rfind("TOP_", 0) == 0)
    roles_html += "<p class=\"muted\">" +
                  esc("Player quality 0-100 from the player search: against players at " +
                      jstr_or(cardj, "position", "") + " in the top " + pool.substr(4) + " leagues · " +
                      jstr_or(cardj, "basis", "")) +
                  "</p>";
  else
    roles_html += "<p class=\"muted\">0-100 against players in the same position in your leagues · " +
                  esc(jstr_or(cardj, "basis", "")) + "</p>";
  html += "<div class=\"o-c5\">" + card("", "Best roles", roles_html) + "</div>";
  // Attributes: ours from the squad file, another club's from his row.
  std::string attrs;
  const Json& values = entry.empty() ? jget(cardj, "attributes") : jget(entry, "attributes");
  if (!values.is_object() || values.empty()) {
    attrs = "<p>Attributes are shown for players in your squad; for others, see their best roles.</p>";
  } else {
    // Decides which attribute group is hidden below: a goalkeeper is shown without the Technical
    // group and everyone else without Goalkeeping. One GK among his positions is enough.
    const bool keeper = std::find(positions.begin(), positions.end(), "GK") != positions.end();
    attrs = "<div class=\"o-attrs\">";
    for (const AttributeGroup& group : attribute_groups()) {
      if (std::string_view(group.title) == (keeper ? "Technical" : "Goalkeeping")) continue;
      attrs += "<section><h3>" + std::string(group.title) + "</h3>";
      // The labels come from the language chosen above, while the keys stay those of the file. A
      // key the player lacks still gets its row, with a dash from _attr.
      for (const auto& k : group.keys)
        attrs += "<div><span>" + esc(i18n::attribute_label(k, language)) + "</span>" + office::_attr(jget(values, k)) +
                 "</div>";
      attrs += "</section>";
    }
    attrs += "</div>";
  }
  html += "<div class=\"o-c7\">" + card("", "Attributes", attrs) + "</div></div>";
  return html;
}

}  // namespace office

// The pages registered here answer requests only after this has run. The handlers are handed the
// run folder with each call and keep nothing between two requests.
void install_office_pages() {
  register_screen("/office", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return render_office(served, query);
  });
  register_screen("/", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return developer_home(served, query);
  });
  register_screen("/squad", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return render_squad(served, query);
  });
  register_screen("/player", [](const fs::path& served, const QueryMap& query, const PageState&) {
    // pos stays optional on its way to the card, so a link without it leaves the choice of
    // position to the player analysis. A missing id becomes an empty string.
    const auto pos = last_value(query, "pos");
    return render_player(served, last_value(query, "id").value_or(""), pos);
  });
  register_screen("/finances",
                  [](const fs::path& served, const QueryMap&, const PageState&) { return _finances_page(served); });
  register_screen("/department",
                  [](const fs::path& served, const QueryMap&, const PageState&) { return _department(served); });
  register_screen("/seasons", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return _seasons_page(served, query);
  });
  set_card_svg([](const fs::path& served) { return card_svg(served); });
  install_season_archive();
}

}  // namespace fmk::ui
