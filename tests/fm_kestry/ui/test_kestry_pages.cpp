/*
 * Renders the KESTRY, compare and staff pages and checks the HTML text for exact fragments, so a
 * changed space, attribute order or rounding in the markup fails a test. The first half calls
 * helpers for links, the chart, the detail card and comparisons with values held in memory. The
 * second half writes CSV and JSON files into a scratch install, then calls the page functions on
 * its data directory. Several tests rewrite or remove a file between two renders, so within a test
 * the order of writes and renders matters. The players are built so that age, strength and
 * attributes follow one level, which makes the expected counts easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/ui/compare.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;

// Counts matches that do not overlap: each search starts after the end of the last match, so "aa"
// is found once in "aaa". The part must not be empty, because the step forward is its length.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The href of the first link whose text is `text`.
std::string href_of(const std::string& html, const std::string& text) {
  // The link is located by its end and the address by looking backwards, so the text must be all
  // that stands between the opening tag and the closing one. The result is raw HTML, with each &
  // still written as &amp;.
  const size_t end = html.find(">" + text + "</a>");
  if (end == std::string::npos) return "";
  const size_t start = html.rfind("href=\"", end);
  // The 6 is the length of href=" and is taken off twice: once to step over it, once to turn the
  // position of the closing quote into a length.
  return html.substr(start + 6, html.find('"', start + 6) - start - 6);
}

// A repeated name adds another value to the same list instead of replacing the first, in the order
// given here.
QueryMap query(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  QueryMap q;
  for (const auto& [k, v] : pairs) q[k].push_back(v);
  return q;
}

// ---- Small pieces ----------------------------------------------------------------------------------

TEST(KestryLinks, KeptParametersAndEncoding) {
  // The parameters are given in another order than the expected links have, so the checks also fix
  // the order that kept_params gives: pool and age first, then mode and reference, then attribute
  // filters.
  const QueryMap q = query({{"rs_mode", "replace"},
                            {"rs_replace", "12"},
                            {"rs_pool", "TOP_5"},
                            {"rs_age_max", "23"},
                            {"rs_a_finishing", "14"},
                            {"rs_position", "ST"},
                            {"rs_pick", "9"},
                            {"position", "DC"}});
  const Params kept = kept_params(q);
  // A position link keeps mode, filters and references, never position, role or pick.
  EXPECT_EQ(kestry_link(kept, {{"rs_position", "AMC"}}),
            "/kestry?rs_pool=TOP_5&rs_age_max=23&rs_mode=replace&rs_replace=12&rs_a_finishing=14&rs_position=AMC");
  // An own value replaces a kept one in place; an empty own value stays as an empty parameter.
  EXPECT_EQ(kestry_link(kept, {{"rs_mode", "similar"}, {"rs_replace", ""}}, "#x"),
            "/kestry?rs_pool=TOP_5&rs_age_max=23&rs_mode=similar&rs_replace=&rs_a_finishing=14#x");
  // A space becomes a plus and the hyphens stay. The é is escaped byte by byte, C3 then A9, which
  // relies on this source being stored as UTF-8.
  EXPECT_EQ(url_encode({{"rs_role", "Box-To-Box Midfielder"}, {"q", "a&b=c/é"}}),
            "rs_role=Box-To-Box+Midfielder&q=a%26b%3Dc%2F%C3%A9");
}

// The numbers fit a chart centred at 170, 165 with an inner radius of 18. A value of 50 reaches
// radius 69, and the point at y 96 in the path below is 165 - 69.
TEST(PizzaSvg, WedgesColoursAndOverlay) {
  EXPECT_EQ(_pizza_svg({{"a", 10}, {"b", 20}}), "");  // two items draw nothing
  // 49.9 lies just under the colour limit but is printed as 50. The wedge must take its colour
  // from the exact value, or High and Low would look the same.
  const std::string three = _pizza_svg({{"High", 50}, {"Low", 49.9}, {"None", std::nullopt}}, std::vector<std::optional<double>>{
                                                                                                   50, 50, 50},
                                       "Squad player");
  EXPECT_EQ(count(three, "<path"), 3u);
  EXPECT_NE(three.find("fill=\"var(--kestry)\" fill-opacity=\"0.85\"><title>High: 50</title>"), std::string::npos);
  EXPECT_NE(three.find("fill=\"#9C7A35\" fill-opacity=\"0.6\"><title>Low: 50</title>"), std::string::npos);
  // Figures read on their wedges: dark on the light one, light on the dark one.
  EXPECT_NE(three.find("style=\"fill:#0B1411\">50</text>"), std::string::npos);
  EXPECT_NE(three.find("style=\"fill:var(--ink)\">50</text>"), std::string::npos);
  // A missing value still gets a wedge, a very faint one with a dash in its title, which is why
  // three paths are expected above and not two.
  EXPECT_NE(three.find("fill=\"#9C7A35\" fill-opacity=\"0.15\"><title>None: —</title>"), std::string::npos);
  // 43.5 is halfway between the inner radius 18 and the 69 of a value of 50, which is where a
  // linear scale puts 25.
  EXPECT_NE(three.find("r=\"43.5\""), std::string::npos);
  EXPECT_NE(three.find("stroke-dasharray=\"5 3\""), std::string::npos);
  EXPECT_NE(three.find("Dashed line: Squad player"), std::string::npos);
  // The first wedge of a value of 50 starts at the inner point just right of the top.
  EXPECT_NE(three.find("<path d=\"M 170.4 147.0 L 171.4 96.0 A 69.0 69.0 0 0 1 "), std::string::npos);

  // One item more than the chart draws. The overlay gets 17 values as well, so its length matches
  // the input but not the wedges that are left.
  PizzaItems seventeen;
  std::vector<std::optional<double>> overlay;
  for (int i = 0; i < 17; ++i) {
    seventeen.push_back({"Attribute number " + std::to_string(i), 60});
    overlay.push_back(40);
  }
  const std::string svg = _pizza_svg(seventeen, overlay, "Ref");
  EXPECT_EQ(count(svg, "<path"), 16u);
  EXPECT_EQ(svg.find("<polygon"), std::string::npos);  // 17 overlay values do not fit 16 wedges
  EXPECT_EQ(svg.find("Dashed line"), std::string::npos);
  // Whole labels, on short lines.
  EXPECT_NE(svg.find(">Attribute number</tspan><tspan x=\""), std::string::npos);
  EXPECT_NE(svg.find(" dy=\"12.5\">15</tspan>"), std::string::npos);
  // Three items are needed here although only the first matters, since a shorter list gives an
  // empty string and nothing to check for escaping.
  EXPECT_NE(_pizza_svg({{"<b>", 1}, {"x", 2}, {"y", 3}}).find("&lt;b&gt;"), std::string::npos);

  // A high figure on the chart's side stays clear of its label, which reaches into the wedge there: the
  // label of the wedge at three o'clock is centred 142 right of the middle (170).
  const std::string side = _pizza_svg({{"a", 50}, {"One on Ones", 95}, {"b", 50}, {"c", 50}, {"d", 50}, {"e", 50}});
  std::smatch m;
  // This is an assertion that stops the test, because the captured x is read below. The match
  // points into the chart text, so that text has to stay in a named variable for as long as the
  // match is used.
  ASSERT_TRUE(std::regex_search(side, m, std::regex("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\" font-size=\"11\" "
                                                    "font-weight=\"700\"[^>]*>95</text>")));
  // The label's centre is 170 + 142 = 312. Its 11 characters at font size 11, each taken as 0.6 of
  // the size wide, make 72.6, so the left edge is 312 - 36.3 = 275.7.
  const double label_left = 312 - 11 * 0.6 * 11 / 2;
  // The 8 leaves room for the right half of the figure: two digits by the same estimate are 13.2
  // wide, half of that 6.6. The figure's centre must therefore stay left of 267.7.
  EXPECT_LT(std::stod(m[1]) + 8, label_left) << m[0];
}

TEST(RoleSearchDetail, Per90DisplayAndReasons) {
  // The three statistics cover a share, a plain rate and a missing value, and the percentiles 70
  // and 69.9 stand on the two sides of the colour limit for the bars.
  const Json pick = {{"name", "A <Name>"},
                     {"attribute_score", 70.25},
                     {"performance_score", 60.5},
                     {"player_quality", 65.4},
                     {"minutes", 1200.0},
                     {"sample_confidence", "MEDIUM"},
                     {"role_metrics",
                      {{"pass_completion", {{"per90", 0.85}, {"percentile", 70}}},
                       {"tackles_per90", {{"per90", 0.85}, {"percentile", 69.9}}},
                       {"duels_won_pct", {{"per90", nullptr}, {"percentile", nullptr}}}}},
                     {"squad_impact", {{"class", "WOULD_START"}, {"best_incumbent", "Our Man"}, {"margin", 4.0}}},
                     {"xi_gain", 2.5},
                     {"realism_label", "STRETCH"},
                     {"realism_reasons",
                      {"financial fit EXCEEDS; transfer realism worsened one step", "club reputation not in save"}}};
  // The context holds a pointer to this report, so the report must live at least until the detail
  // has been rendered.
  const Json report = {{"peers", 42}};
  DetailContext ctx;
  ctx.role = "Poacher";
  ctx.report = &report;
  ctx.similar_link = "/kestry?rs_mode=similar";
  const std::string html = _role_search_detail(pick, ctx);
  // The detail card shows pass completion as a percentage although its name lacks the "_pct"
  // ending. The comparison table treats the same statistic differently, so the two formats must
  // not be merged without thought.
  EXPECT_NE(html.find("pass completion 85%</span>"), std::string::npos);
  EXPECT_NE(html.find("tackles /90 0.85</span>"), std::string::npos);
  EXPECT_NE(html.find("duels won % —</span>"), std::string::npos);
  // The performance bar at 70 is in the lens colour, at 69.9 in the muted gold.
  EXPECT_NE(html.find("width:70.0%;background:var(--kestry)"), std::string::npos);
  EXPECT_NE(html.find("width:69.9%;background:#9C7A35"), std::string::npos);
  EXPECT_NE(html.find("Percentile among 42 peers at this position · medium sample (1200 min)"), std::string::npos);
  // The exact mean is 65.375. The card prints the two scores as given and the stored quality of
  // 65.4, which agrees with that mean at one decimal.
  EXPECT_NE(html.find("Player Quality = (70.25 + 60.5) / 2 = <b>65.4</b>"), std::string::npos);
  EXPECT_NE(html.find("vs Our Man: +4.0"), std::string::npos);
  // The first stored reason is long and technical, and the card replaces it with a short phrase. A
  // second reason follows it, hence the separator and the opening span at the end.
  EXPECT_NE(html.find("Chance to sign <b>A stretch</b> · over your budget · <span"), std::string::npos);
  EXPECT_NE(html.find("WHY? · A &lt;Name&gt;"), std::string::npos);
  // The context above was given a role but no attribute profile, and the card has to say so
  // instead of leaving a gap.
  EXPECT_NE(html.find("Role attribute profile unavailable."), std::string::npos);
}

// Ids may come as several cmp parameters, as a comma list in one of them, or both mixed. The
// result keeps the order of first appearance.
TEST(CompareHelpers, SelectedIdsAndBestMarks) {
  QueryMap q;
  // Traced: 7 and 9 come from the first value, the second 9 is a duplicate and takes no place, 12
  // fills the third place, and 15 is dropped because three is the limit.
  q["cmp"] = {"7,9", "9", "12", "15"};
  EXPECT_EQ(compare::selected_ids(q), (std::vector<std::string>{"7", "9", "12"}));
  // Spaces around an id are cut off and the blank entry between the commas is skipped, so neither
  // becomes an id of its own.
  q["cmp"] = {" 3 , ,3", "4"};
  EXPECT_EQ(compare::selected_ids(q), (std::vector<std::string>{"3", "4"}));

  using V = std::vector<std::optional<double>>;
  const struct {
    const char* what;
    V values;
    // True when the larger number is the better one; age and fee use false.
    bool higher;
    // An index into the values, counted with the missing ones included. Empty means that no cell
    // gets a mark, either because the best value is shared or because there is nothing to compare
    // it with.
    std::optional<size_t> best;
  } cases[] = {
      {"two equal", {70, 70}, true, std::nullopt},
      {"two share the top of three", {70, 80, 80}, true, std::nullopt},
      {"one value only", {std::nullopt, 60, std::nullopt}, true, std::nullopt},
      {"younger marked", {24, 19}, false, 1},
      {"lower fee marked", {4000000, 2500000}, false, 1},
      {"missing values take no part", {std::nullopt, 50, 55}, true, 2},
      {"tie below the best does not matter", {60, 60, 61}, true, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(compare::_best(c.values, c.higher), c.best) << c.what;
  // Only the "_pct" ending makes a share a percentage here.
  const struct {
    // The two duels_won_pct values show that the ending alone is not enough: 0.85 is read as a
    // share and becomes 85%, while 55.0 is printed as a plain number. A percentile that is absent
    // or null leaves out the bracket, yet a known percentile is kept beside a missing value.
    const char* name;
    Json detail;
    const char* cell;
  } cells[] = {
      {"pass_completion", {{"per90", 0.85}, {"percentile", 70.4}}, "0.85 <span class=\"muted\">(70th percentile)</span>"},
      {"tackles_per90", {{"per90", 0.85}}, "0.85"},
      {"duels_won_pct", {{"per90", 0.85}, {"percentile", nullptr}}, "85%"},
      {"duels_won_pct", {{"per90", 55.0}}, "55.00"},
      {"goals_per90", {{"per90", nullptr}, {"percentile", 12.0}}, "— <span class=\"muted\">(12th percentile)</span>"},
  };
  for (const auto& c : cells) EXPECT_EQ(compare::_stat_cell(c.name, c.detail), c.cell) << c.name;
  // The third argument is the index of the best cell. The marked cell gets both a class and a dot,
  // so the mark does not depend on colour alone.
  const std::string row = compare::_row("Age", {"19", "24"}, 0, "younger is marked");
  EXPECT_NE(row.find("<td class=\"best\">19<span class=\"small\"> ●</span></td><td>24</td>"), std::string::npos);
}

// ---- Screens over a small run directory --------------------------------------------------------------

std::vector<std::string> attribute_keys() {
  // Gathers each attribute key once, in order of first appearance, from the core and supporting
  // lists of the role profiles. Reading the real profiles means that test players gain a value for
  // a new attribute without a change here.
  std::vector<std::string> keys;
  for (const Json& profile : knowledge::role_attribute_profile())
    for (const char* list : {"core", "supporting"})
      for (const Json& name : jget(profile, list))
        if (const auto key = diagnosis::_attr_key(name.get<std::string>());
            std::find(keys.begin(), keys.end(), key) == keys.end())
          keys.push_back(key);
  return keys;
}

// One level sets the attributes, the scoring rates and the age. Level 13 gives a player of 33 with
// 13 in each attribute and 0.65 goals per 90, so a stronger player is also an older one.
Json player(const std::string& id, const std::string& name, const std::string& club, int level, Json extra = {}) {
  Json r = {{"player_id", id},       {"name", name},      {"club", club},      {"position", "ST"},
            {"minutes", 1000},       {"age", 20 + level}, {"wage", 1000},      {"transfer_value", 1000000},
            {"contract_years", 2},   {"club_reputation", 5000}, {"league", "L1"}, {"gender", "men"},
            {"team_slot", "0"},      {"goals_per90", 0.05 * level}, {"xg_per90", 0.04 * level}};
  for (const auto& key : attribute_keys()) r[key] = level;
  // Left out, the argument is a JSON null, not an object, and the loop is skipped. Given values
  // are written last and therefore replace the defaults above.
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

void write_rows(const fs::path& path, const std::vector<Json>& rows) {
  // Columns are the union of the keys of all rows. A first pass over the rows is needed because a
  // later row may bring a key that the first one lacks.
  std::vector<std::string> columns;
  for (const Json& r : rows)
    for (const auto& [k, v] : r.items())
      if (std::find(columns.begin(), columns.end(), k) == columns.end()) columns.push_back(k);
  std::vector<Json> text;
  for (const Json& r : rows) {
    Json t = Json::object();
    for (const auto& c : columns) {
      // Each row is filled out to the full set of columns, with an empty cell for a key it lacks.
      // Strings are copied as they are, since turning them into JSON text would put quotes into
      // the cell.
      const Json* v = jfind(r, c);
      t[c] = v ? (v->is_string() ? v->get<std::string>() : value_text(*v)) : std::string();
    }
    text.push_back(t);
  }
  write_csv(path, text);
}

// A run directory with the files the role search reads. The install must be declared before the
// data path, because members are initialised in that order and the path is asked of the install.
struct RunDir {
  fmk::testing::ScratchInstall install;
  fs::path data = install.data();

  explicit RunDir(const std::vector<Json>& players) {
    install.copy_config({"kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                         "kestry_role_attributes.json", "kestry_realism.json", "fm27_field_status.json"});
    fs::create_directories(data / "config");
    // The league list is written but left empty, so the league L1 of the test players has no entry
    // in it.
    write_json_file(data / "config" / "league_hierarchy.json", {{"leagues", Json::array()}, {"note", "season start"}});
    // The managed club is the "Ours" of the first player, and its reputation equals that of the
    // players' clubs. The budget of five million covers the fee of one million each.
    write_json_file(data / "save_context.json", {{"managed_club_name", "Ours"}, {"managed_club_reputation", 5000},
                                                 {"transfer_budget", 5000000}, {"transfer_budget_eur", 5000000}});
    write_rows(data / "imported.csv", players);
    // Tests share one process, so rows remembered from an earlier directory could otherwise be
    // served for this one. This comes after the CSV is written, so that the next search reads the
    // new file.
    recruitment::_clear_rows_cache();
  }
};

// Our striker has level 12 and the rivals 13, 14 and so on, each better than he is. Their ids
// start at 10 and their ages at 33. Their names hold tags and their club an ampersand, to test
// escaping.
std::vector<Json> squad_of(int rivals) {
  std::vector<Json> players{player("1", "Our Striker", "Ours", 12)};
  for (int i = 0; i < rivals; ++i)
    players.push_back(player(std::to_string(10 + i), "Rival <i>" + std::to_string(i) + "</i>", "Rivals & Co", 13 + i));
  return players;
}

TEST(RoleSearchPanel, FoundCountsPickAndEscaping) {
  const struct {
    int rivals;
    const char* found;
  } cases[] = {{1, "1 player found"}, {0, "0 players found"}, {3, "3 players found"}};
  // A fresh directory for each case. One, none and three rivals cover the singular, the zero and
  // the plural, and our own striker is not counted among those found.
  for (const auto& c : cases) {
    RunDir dir(squad_of(c.rivals));
    const std::string html =
        _role_search(dir.data, query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_pick", "nobody"}}));
    EXPECT_NE(html.find(c.found), std::string::npos) << c.found;
    // With nobody to list there must be no compare form either, and the checks on rows below would
    // have nothing to look at.
    if (c.rivals == 0) {
      EXPECT_NE(html.find("No candidates match."), std::string::npos);
      EXPECT_EQ(html.find("cmpform"), std::string::npos);
      continue;
    }
    // A pick not among the results shows the first result.
    EXPECT_NE(html.find("WHY? · Rival &lt;i&gt;"), std::string::npos);
    // Exactly one row is marked as shown, even though the query names a pick that does not exist.
    EXPECT_EQ(count(html, "aria-current=\"true\" class=\"current\""), 1u);
    EXPECT_EQ(html.find("<i>"), std::string::npos);  // hostile names escaped everywhere
    EXPECT_EQ(html.find("Rivals & Co"), std::string::npos);
    EXPECT_NE(html.find("Current squad at ST for Poacher: Our Striker ("), std::string::npos);
    // One tick box for each rival. They stand outside the form and belong to it by its id, so the
    // form attribute has to be there.
    EXPECT_EQ(count(html, "name=\"cmp\" form=\"cmpform\""), static_cast<size_t>(c.rivals));
  }
}

TEST(RoleSearchPanel, YoungModeAndNumbersFromTheQuery) {
  // Rivals aged 33 to 35: none is young unless the query sets its own age bound.
  RunDir dir(squad_of(3));
  // The fee bound is given in millions: 0.5 means 500,000, below the fee of 1,000,000. 1e305 is
  // still a valid double but passes the largest one, about 1.8e308, when multiplied by a million.
  // 1e999 is too large from the start. With an age bound of 33, only the youngest of the three
  // rivals remains.
  const struct {
    QueryMap q;
    const char* found;
  } cases[] = {
      {query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_mode", "young"}}), "0 players found"},
      {query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_mode", "young"}, {"rs_age_max", "33"}}),
       "1 player found"},
      {query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_age_max", "1e999"}}),
       "3 players found"},  // an overflowing bound is no bound
      {query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_max_fee", "1e305"}}),
       "3 players found"},  // so is a fee that overflows once in euros
      {query({{"rs_position", "ST"}, {"rs_role", "Poacher"}, {"rs_unlikely", "1"}, {"rs_max_fee", "0.5"}}),
       "0 players found"},  // every rival's fee is a million
  };
  for (const auto& c : cases) EXPECT_NE(_role_search(dir.data, c.q).find(c.found), std::string::npos) << c.found;
}

TEST(RoleSearchPanel, LinksKeepTheirParameters) {
  RunDir dir(squad_of(2));
  // The query holds a mode, a reference player and two kinds of filter at once, so each link below
  // shows which of them it carries on and which it drops.
  const std::string html = _role_search(dir.data, query({{"rs_position", "ST"},
                                                         {"rs_role", "Poacher"},
                                                         {"rs_mode", "custom"},
                                                         {"rs_pool", "TOP_5"},
                                                         {"rs_like", "1"},
                                                         {"rs_age_max", "30"},
                                                         {"rs_m_goals_per90", "10"}}));
  // A position link keeps mode, filters and references.
  EXPECT_EQ(href_of(html, "AMC"),
            "/kestry?rs_pool=TOP_5&amp;rs_age_max=30&amp;rs_mode=custom&amp;rs_like=1&amp;rs_m_goals_per90=10&amp;"
            "rs_position=AMC");
  // A quick search keeps only position, role and pool.
  EXPECT_EQ(href_of(html, "Free agents"),
            "/kestry?rs_position=ST&amp;rs_role=Poacher&amp;rs_pool=TOP_5&amp;rs_contract=free#results");
  // A mode chip clears the reference players.
  EXPECT_EQ(href_of(html, "FIND SIMILAR"),
            "/kestry?rs_pool=TOP_5&amp;rs_age_max=30&amp;rs_mode=similar&amp;rs_like=&amp;rs_m_goals_per90=10&amp;"
            "rs_position=ST&amp;rs_role=Poacher&amp;rs_replace=#player-search");
  EXPECT_NE(html.find("<details open><summary>Attribute and statistic filters"), std::string::npos);
  // The form carries no mode, reference or pick.
  const std::string form = html.substr(html.find("<form method=\"get\" action=\"/kestry#results\">"));
  // Inputs after the closing tag do not count here. If the opening tag were not found, the substr
  // above would throw, so the checks below cannot pass on a form that is not there.
  const std::string form_only = form.substr(0, form.find("</form>"));
  for (const char* name : {"rs_mode", "rs_like", "rs_replace", "rs_pick"})
    EXPECT_EQ(form_only.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
}

TEST(RoleSearchPanel, DefaultPositionFromPresetsOnlyWithoutRsParameters) {
  RunDir dir(squad_of(1));
  // Poacher is not the striker's first eligible role: the preset's role is kept.
  write_json_file(dir.data / "search_requests.json",
                  {{"items", {{{"id", "r1"}, {"slot", "ST"}, {"role_ip", "Poacher"}, {"reason", {"thin cover"}}}}}});
  // Guards the test itself: if Poacher came first among the eligible roles, a page that ignored
  // the preset could still select it and the check below would prove nothing.
  ASSERT_NE(recruitment::eligible_roles("ST").front(), "Poacher");
  // A parameter without the rs_ prefix leaves the default search in place, while a single rs_
  // parameter turns it off, even one that names no position.
  const struct {
    QueryMap q;
    bool searched;
  } cases[] = {{query({{"club", "same"}}), true}, {{}, true}, {query({{"rs_pool", "TOP_5"}}), false}};
  for (const auto& c : cases) {
    const std::string html = _role_search(dir.data, c.q);
    // Both sides are true or false, so the text has to be there when a search is expected and has
    // to be absent when it is not.
    EXPECT_EQ(html.find("1 player found") != std::string::npos, c.searched);
    EXPECT_EQ(html.find("<option value=\"Poacher\" selected>") != std::string::npos, c.searched);
    EXPECT_EQ(html.find("Choose a position on the pitch, then a role.") != std::string::npos, !c.searched);
    // The need still shows on the pitch and as a preset link in all three cases, also when no
    // search was run.
    EXPECT_NE(html.find("class=\"rs-pos weak\" aria-current"), std::string::npos);  // ST outlined
    EXPECT_NE(html.find("title=\"thin cover\">ST · Poacher</a>"), std::string::npos);
  }
}

TEST(ComparePage, SearchesWithoutFiltersAndCountsMissingPlayers) {
  RunDir dir(squad_of(3));
  // The position is given in small letters and the pool is unknown. The link back shows what they
  // are turned into: ST, and TOP_15 as the fallback.
  QueryMap q = query({{"rs_position", "st"}, {"rs_role", "Poacher"}, {"rs_pool", "nonsense"}});
  // Players 10 and 11 exist and 99 does not, so two remain, which is enough for a table with a
  // note about the third.
  q["cmp"] = {"10,11", "99"};
  const std::string html = compare::render(dir.data, q);
  EXPECT_NE(html.find("href=\"/kestry?rs_position=ST&amp;rs_role=Poacher&amp;rs_pool=TOP_15&amp;rs_basis=auto#results\""),
            std::string::npos);
  EXPECT_NE(html.find("1 of the chosen players is not in this search any more"), std::string::npos);
  EXPECT_NE(html.find("Rival &lt;i&gt;0&lt;/i&gt;"), std::string::npos);
  // Ages 33 and 34: the younger is marked.
  EXPECT_NE(html.find("<td class=\"best\">33<span"), std::string::npos);
  EXPECT_NE(html.find("<th scope=\"row\">Goals</th>"), std::string::npos);
  EXPECT_NE(html.find("<th scope=\"row\">xG</th>"), std::string::npos);

  // Two were chosen but only one is found. That is a different message from choosing a single
  // player, which asks the reader to tick more.
  q["cmp"] = {"10", "99"};
  EXPECT_NE(compare::render(dir.data, q).find("Not enough players left to compare."), std::string::npos);
  q["cmp"] = {"10"};
  EXPECT_NE(compare::render(dir.data, q).find("Tick two or three players"), std::string::npos);
  // The rows cache is not cleared here, so the page has to notice by itself that the file is gone.
  // Two valid ids are given, so that the message cannot come from too short a choice.
  fs::remove(dir.data / "imported.csv");
  q["cmp"] = {"10,11"};
  EXPECT_NE(compare::render(dir.data, q).find("No analysis yet. Reload save first."), std::string::npos);
}

// ---- KESTRY page -------------------------------------------------------------------------------------

Json scored(const std::string& id, const char* club, int reputation, const char* minutes) {
  // Minutes are passed as text so that a case can leave them empty, as a cell in a CSV file may
  // be. The name is S and the id, short and easy to find in the page.
  return {{"player_id", id},   {"name", "S" + id},          {"club", club},    {"position", "ST"},
          {"role", "Poacher"}, {"league", "Alpha League"},  {"age", "24.0"},   {"minutes", minutes},
          {"club_reputation", reputation}, {"player_quality", 70.5}, {"recommendation", "monitor"}};
}

TEST(KestryPage, ShortlistFilters) {
  fmk::testing::ScratchInstall install;
  install.copy_config({"kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                       "kestry_role_attributes.json"});
  const fs::path data = install.data();
  // Against the managed club's 5000, the three clubs differ by 0, 400 and 1200. A window of 500
  // therefore admits the first two.
  write_rows(data / "shortlist.csv",
             {scored("1", "A", 5000, "900"), scored("2", "B", 5400, "1800"), scored("3", "C", 6200, "")});
  write_json_file(data / "save_context.json", {{"managed_club_reputation", 5000}});
  // Returns the players listed in the shortlist table. The search starts at the table's id,
  // because a name may also stand elsewhere on the page. Ids are tried in a fixed order, so the
  // result shows who is listed but not in which order.
  auto shown = [&](const QueryMap& q) {
    const std::string html = _kestry(data, q);
    const size_t table = html.find("id=\"kestry-table-shortlist\"");
    std::vector<std::string> ids;
    for (const char* id : {"S1", "S2", "S3"})
      if (table != std::string::npos && html.find(id, table) != std::string::npos) ids.push_back(id);
    return ids;
  };
  using Ids = std::vector<std::string>;
  // A filter value that cannot be read as a number leaves the list alone, but a number is applied
  // strictly: with 1000 minutes asked, 900 fails and so does the empty cell, which counts as -1.
  // An rs_ parameter belongs to the role search and switches off the shortlist filters beside it.
  const struct {
    const char* what;
    QueryMap q;
    Ids ids;
  } cases[] = {
      {"same level", query({{"club", "same"}}), {"S1"}},
      {"reputation window", query({{"club", "500"}}), {"S1", "S2"}},
      {"club any", query({{"club", "any"}}), {"S1", "S2", "S3"}},
      {"club text filters nothing", query({{"club", "near"}}), {"S1", "S2", "S3"}},
      {"minutes as a number, empty as -1", query({{"minutes", "1000"}}), {"S2"}},
      {"minutes as text", query({{"minutes", "lots"}}), {"S1", "S2", "S3"}},
      {"position ignores case", query({{"position", "st"}}), {"S1", "S2", "S3"}},
      {"gender not folded", query({{"gender", "Men"}}), {}},
      {"rs_ parameters apply no filter", query({{"rs_pool", "TOP_5"}, {"club", "same"}}), {"S1", "S2", "S3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.q), c.ids) << c.what;

  // Without the managed club's reputation a club filter empties the list and says why.
  write_json_file(data / "save_context.json", Json::object());
  const std::string html = _kestry(data, query({{"club", "same"}}));
  EXPECT_NE(html.find("Managed club reputation data unavailable."), std::string::npos);
  // The table is left out altogether, not shown with no rows.
  EXPECT_EQ(html.find("id=\"kestry-table-shortlist\""), std::string::npos);
}

TEST(KestryPage, NeedCardTopRecommendationsAndFolding) {
  fmk::testing::ScratchInstall install;
  install.copy_config({"kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                       "kestry_role_attributes.json"});
  const fs::path data = install.data();
  // The first render has no data files at all, so each part of the page must explain what is
  // missing. The heading says 10 then, and the real number once rows exist.
  std::string html = _kestry(data, {});
  EXPECT_NE(html.find("No active squad need is recorded."), std::string::npos);
  EXPECT_NE(html.find("No shortlist rows are available."), std::string::npos);
  EXPECT_NE(html.find("Top 10 recommendations · with reasons"), std::string::npos);

  std::vector<Json> recs;
  // These rows have neither a role nor a value, which is what makes the table drop those two
  // columns. The names contain a < to test escaping.
  for (int i = 0; i < 4; ++i) recs.push_back({{"player_id", std::to_string(i)}, {"name", "R<" + std::to_string(i)},
                                              {"club", "X"}, {"age", "19"}, {"minutes", "1234"},
                                              {"recommendation", i == 0 ? "scout further" : "Maybe later"}});
  write_rows(data / "recommendations.csv", recs);
  write_rows(data / "scored.csv", {scored("7", "A", 5000, "900")});
  write_rows(data / "shortlist.csv", {scored("7", "A", 5000, "900")});
  html = _kestry(data, {});
  EXPECT_NE(html.find("Top 4 recommendations · with reasons"), std::string::npos);
  const size_t top = html.find("id=\"kestry-table-top\"");
  ASSERT_NE(top, std::string::npos);
  // Only the head of this one table is cut out, since other tables on the page could have sortable
  // columns too.
  const std::string head = html.substr(top, html.find("</thead>", top) - top);
  EXPECT_EQ(count(head, "<th class=\"sortable\""), 10u);  // no role, no value column
  // Columns are numbered from 0, so 9 is the last of the ten. A column that is dropped must not
  // leave a gap in the numbers.
  EXPECT_NE(head.find("data-column=\"9\">Decision"), std::string::npos);
  EXPECT_NE(html.find("1,234"), std::string::npos);
  EXPECT_NE(html.find("R&lt;0"), std::string::npos);
  EXPECT_NE(html.find("<td>Scout further</td>"), std::string::npos);  // codes read in capitals
  EXPECT_NE(html.find("<td>Maybe later</td>"), std::string::npos);    // an unknown code as it is
  EXPECT_NE(html.find("full shortlist (1 players)</b></summary>"), std::string::npos);
  EXPECT_NE(html.find("Show profile"), std::string::npos);

  // A query with the player alone unfolds the area and shows his card.
  html = _kestry(data, query({{"player", "7"}}));
  EXPECT_EQ(html.find("More: player profile"), std::string::npos);
  EXPECT_NE(html.find("Player profile · S7 (detail drawer)"), std::string::npos);
  EXPECT_NE(html.find("<td>Pass Completion</td>"), std::string::npos);
}


// Opened on ORREL's first need, the search is that need's: the mode its kind asks for and the pool
// its request carries; the need card's first option leads the answer's list under it.
TEST(KestryPage, TheNeedIsSearchedAsItsKindAndAnsweredOnce) {
  RunDir dir(squad_of(2));
  // Replaces the context that the directory was made with. Its save_sha256 is repeated in the
  // request and hand-off files below, so that all three belong to the same save.
  write_json_file(dir.data / "save_context.json", {{"managed_club_name", "Ours"}, {"managed_club_reputation", 5000},
                                                   {"save_sha256", "cur"}});
  const struct {
    const char* kind;
    const char* chip;   // the search mode shown as current
    const char* named;  // the need as every page names it
  } cases[] = {{"backup", "CUSTOM", "Striker backup"},
               {"upgrade", "UPGRADE POSITION", "Striker upgrade"},
               {"succession", "REPLACE PLAYER", "Striker successor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The same record goes into the request file and into the hand-off, so the answer refers to
    // the need that is searched. The mode is taken from need_mode, and the chip in the table fixes
    // what that mode must look like on the page.
    const Json need{{"id", "n1"}, {"slot", "ST"}, {"role_ip", "Poacher"}, {"kind", c.kind},
                    {"search", {{"mode", squad::need_mode(c.kind)}, {"league_pool", "top5"}, {"club_reputation", "any"}}}};
    // The goalkeeper need comes second. It must appear in the ordered list of needs but must not
    // decide which position is searched.
    write_json_file(dir.data / "search_requests.json",
                    {{"save_sha256", "cur"}, {"items", {need, {{"id", "n2"}, {"slot", "GK"}, {"kind", "succession"}}}}});
    write_json_file(dir.data / "handoff" / "kestry_to_orrel.json",
                    {{"save_sha256", "cur"},
                     {"items", {{{"need", need},
                                 {"candidates", {{{"name", "First Pick"}, {"club", "Far FC"}, {"position", "ST"}, {"kestry_value", 61.234}},
                                                 {{"name", "Second Pick"}, {"club", "Near FC"}, {"position", "ST"}, {"kestry_value", 55}}}}}}}});
    // The query is empty, so position, role, mode and pool can come only from the first need.
    const std::string panel = _role_search(dir.data, {});
    EXPECT_NE(panel.find(std::string("aria-current=\"true\">") + c.chip + "</a>"), std::string::npos);
    EXPECT_NE(panel.find("<option value=\"TOP_5\" selected>"), std::string::npos);
    const std::string page = _kestry(dir.data, {});
    // The text begins after the apostrophe of the possessive, so the check does not depend on how
    // that character is written.
    EXPECT_NE(page.find(std::string("s needs, in order: 1. ") + c.named + " · 2. Goalkeeper successor"),
              std::string::npos)
        << page.substr(0, 3000);
    EXPECT_NE(page.find(std::string("Need: ") + c.named + ". First option: First Pick (Far FC)"), std::string::npos);
    EXPECT_NE(page.find("candidates from the top 5 leagues"), std::string::npos);
    // The first option leads the list under it.
    const size_t list = page.find("<ol><li><b>");
    ASSERT_NE(list, std::string::npos);
    const size_t first = page.find("First Pick", list), second = page.find("Second Pick", list);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
  }
}

// ---- Staff search ------------------------------------------------------------------------------------

TEST(StaffSearchScreen, ChoiceFallbacksRowsAndWeights) {
  fmk::testing::ScratchInstall install;
  const fs::path data = install.data();
  // The role models go into the install's config directory, the reports into its data directory.
  // The records include one without an id, which must be skipped, and one whose id looks like a
  // path, which must not be used to open a file.
  write_json_file(
      install.root() / "config" / "staff_role_models.json",
      {{"roles",
        {{{"role_id", "goalkeeping_coach"}, {"family", "coaching"}, {"display_name", "Goalkeeping Coach"},
          {"core", {"gk_handling"}}, {"weights", {{"determination", 0.125}, {"gk_handling", 0.5}, {"gk_kicking", 0.375}}}},
         {{"role_id", "fitness_coach"}, {"family", "coaching"}, {"weights", {{"fitness", 1.0}}}},
         {{"family", "medical"}, {"display_name", "No id"}},
         {{"role_id", "physio"}, {"family", "medical"}, {"display_name", "Physio"}, {"weights", {{"physiotherapy", 1.0}}}},
         {{"role_id", "../../etc/x"}, {"family", "odd"}, {"weights", {{"a", 1.0}}}}}}});
  Json results = Json::array();
  // Eighty results with falling fit, more than the page shows. The first two are then replaced by
  // records that test single cells.
  for (int i = 0; i < 80; ++i) results.push_back({{"name", "Coach " + std::to_string(i)}, {"fit", 80 - i}});
  // A fit of 0 is a real value and must be printed as 0.0, in contrast to the null of the next
  // record, which becomes a dash.
  results[0] = {{"name", "<Zero>"}, {"fit", 0}, {"club", {{"name", "Gloves FC"}}}, {"job_title", "GOALKEEPING_COACH"},
                {"age", 44}, {"realism", {{"label", "STRETCH"}}}, {"verdict", "PRIORITY"}};
  // No club, job title or realism is given, so the row falls back to Free agent, to the age alone
  // and to Unknown. The verdict REJECT is printed unchanged, while PRIORITY above gets a readable
  // word.
  results[1] = {{"name", "NoFit"}, {"fit", nullptr}, {"age", 51}, {"verdict", "REJECT"}};
  // The role id is part of the file name, which is how the page finds the report of the chosen
  // role.
  write_json_file(data / "ky_staff_goalkeeping_coach.json",
                  {{"status", "ok"}, {"candidate_count", 300}, {"result_count", 80},
                   {"excluded", {{"managed_club", 4}, {"senior_job", 0}}}, {"results", results}});
  write_json_file(data / "ky_staff_all.json", {{"status", "ok"}, {"roles", Json::object()}});

  // The ORREL page links with a family in capitals.
  std::string html = _staff_search(data, query({{"family", "COACHING"}, {"role", "goalkeeping_coach"}}));
  // The table stops at 50 rows, while the line above it still gives the full numbers of 300 read
  // and 80 ranked.
  EXPECT_EQ(count(html, "<tr><td><b>"), 50u);
  EXPECT_NE(html.find("300 candidates read · 80 ranked · 4 at the managed club</p>"), std::string::npos);
  EXPECT_NE(html.find("<b>&lt;Zero&gt;</b><div class=\"small muted\">Goalkeeping coach · 44</div></td><td>Gloves "
                      "FC</td><td>0.0</td><td>A stretch</td><td>Priority</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<b>NoFit</b><div class=\"small muted\">51</div></td><td>Free agent</td><td>—</td><td>Unknown</td>"
                      "<td>REJECT</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<b>Coach 5</b></td>"), std::string::npos);  // neither job nor age: no muted line
  // Weights as percentages, highest first; the core attribute is not muted; "Gk " reads "GK ".
  EXPECT_NE(html.find("<tr><td>GK handling</td><td>50%</td></tr><tr class=\"muted\"><td>GK kicking</td><td>37.5%</td>"
                      "</tr><tr class=\"muted\"><td>Determination</td><td>12.5%</td></tr>"),
            std::string::npos);
  EXPECT_EQ(html.find("Not ready yet."), std::string::npos);
  // The report counts zero people in senior jobs, and a count of zero leaves the sentence out.
  EXPECT_EQ(html.find("left out because they hold a more senior job"), std::string::npos);

  // A medical family with a coaching role shows the medical family's first role, which has no report.
  html = _staff_search(data, query({{"family", "medical"}, {"role", "goalkeeping_coach"}}));
  // The family decides, and a role from another family is dropped. Physio has no report file, so
  // the number of candidates read is unknown and not zero.
  EXPECT_NE(html.find("aria-current=\"true\">Physio</a>"), std::string::npos);
  EXPECT_NE(html.find("unavailable candidates read · 0 ranked · 0 at the managed club"), std::string::npos);
  EXPECT_NE(html.find("No ranked candidates: staff fit unavailable"), std::string::npos);
  EXPECT_EQ(html.find("No id"), std::string::npos);  // a record without a role id is ignored

  // An unknown family falls back to the first; a role id that is not a safe file name reads no file.
  html = _staff_search(data, query({{"family", "odd"}}));
  EXPECT_NE(html.find("No ranked candidates"), std::string::npos);
  EXPECT_NE(html.find(">ODD</a>"), std::string::npos);
  EXPECT_NE(_staff_search(data, query({{"family", "nope"}})).find(">Goalkeeping Coach</a>"), std::string::npos);

  // Without this file the page is not ready, even though the report for the first role still
  // exists.
  fs::remove(data / "ky_staff_all.json");
  EXPECT_NE(_staff_search(data, {}).find("Not ready yet."), std::string::npos);
  // Both files are gone now. The missing role models are reported first, since without them there
  // is no role to choose.
  fs::remove(install.root() / "config" / "staff_role_models.json");
  EXPECT_NE(_staff_search(data, {}).find("Not available yet."), std::string::npos);
}

}  // namespace
}  // namespace fmk::ui
