/*
 * Checks the shared page frame and the helpers under it: number, date and text formats, the layout
 * with its context bar and banners, the plain-language and translation passes over finished HTML,
 * the masking of hidden data in the file readers, and the short football sentences. Most tests are
 * tables of input and expected output. FrameTest gives them a scratch install, a settings file and
 * guarded environment variables; language, mode and developer labels reach the code through these
 * and not as arguments. A test can therefore change the settings between two calls and expect the
 * next call to follow.
 */
#include "fm_kestry/ui/frame.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

TEST(PageHelpersTest, Formats) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Money picks its unit before rounding: 999999.5 is below a million, so it is shown in thousands
  // and rounds up to 1000K. Exact halves go to the even digit, so 2.5 becomes 2, 3.5 becomes 4 and
  // 12.25 becomes 12.2. Text that is no number, date or known code comes back unchanged, while
  // null and the empty date read "unavailable".
  const Case cases[] = {
      {"money millions, negative", _money(-2500000), "-€2.50M"},
      {"money half rounds to even, 1000K not 1.00M", _money(999999.5), "€1000K"},
      {"money 2,500 halves to even", _money(2500), "€2K"},
      {"money 3,500 halves to even", _money(3500), "€4K"},
      {"money small", _money(999), "€999"},
      {"money null", _money(nullptr), "unavailable"},
      {"date of a timestamp", _tr_date("2027-03-01T10:00:00"), "01.03.2027"},
      {"date of a word", _tr_date("soon"), "soon"},
      {"date empty", _tr_date(""), "unavailable"},
      {"number grouped", _tr_number(1234.5), "1,234.5"},
      {"number whole, no decimals", _tr_number(1234567, 0), "1,234,567"},
      {"number of numeric text", _tr_number("12.25", 1), "12.2"},
      {"number of a word", _tr_number("n/a"), "n/a"},
      {"number null", _tr_number(nullptr), "unavailable"},
      {"position code any case", _position_label("dm"), "Defensive midfield"},
      {"position unknown", _position_label("XYZ"), "XYZ"},
      {"humanize", _humanize_key("passes_completed_per_match"), "Passes completed per match"},
      {"humanize word table", _humanize_key("xg_per90"), "xG per 90"},
      {"humanize group", _humanize_key("DM_MC"), "Central midfield"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PageHelpersTest, WholeKeepsWhatIsNotAFiniteWholeNumber) {
  EXPECT_EQ(_whole("22.0"), Json(22));
  EXPECT_EQ(_whole(22.0), Json(22));
  EXPECT_EQ(_whole("22.5"), Json("22.5"));
  // Turning an infinite double into an integer is undefined in C++, so infinity has to be sorted
  // out before any conversion. The texts "inf" and "nan" also parse as doubles in the standard
  // library, yet they must stay texts.
  const Json inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isinf(_whole(inf).get<double>()));
  EXPECT_EQ(_whole("inf"), Json("inf"));
  EXPECT_EQ(_whole("nan"), Json("nan"));
}

TEST(PageHelpersTest, EscapesEveryDataText) {
  struct Case {
    Json value;
    std::string want;
  };
  // Null and the empty string both become a dash, and an empty list gets its own sentence. Numbers
  // lose a useless ".0" and long fractions are cut to two decimals.
  const Case cases[] = {
      {"<b>A&B\"", "&lt;b&gt;A&amp;B&quot;"},
      {"O'Brien <i>", "O&#x27;Brien &lt;i&gt;"},
      {nullptr, "—"},
      {"", "—"},
      {2.0, "2"},
      {0.8129218877360372, "0.81"},
      {true, "yes"},
      {false, "no"},
      {Json::array(), "<span class=\"muted\">No evidence recorded</span>"},
  };
  for (const auto& c : cases) EXPECT_EQ(_e(c.value), c.want) << c.value.dump();
  // Keys come from the data as well, so they are escaped like the values.
  const std::string table = _e(Json{{"<k>", "<v>"}});
  EXPECT_NE(table.find("<th>&lt;k&gt;</th><td>&lt;v&gt;</td>"), std::string::npos) << table;
  // A record's keys read as words and its values as a person writes them.
  const std::string record = _e(Json::parse(R"({"uses_hidden": false, "wage": 99500.5, "note": null,
                                                 "contract": {"end": "2028-06-30"}})"));
  // The nested contract record is laid out in the same way, which is why its "end" key turns up as
  // a heading of its own.
  EXPECT_NE(record.find("<th>Uses hidden</th><td>no</td>"), std::string::npos) << record;
  EXPECT_NE(record.find("<th>Wage</th><td>99500.5</td>"), std::string::npos) << record;
  EXPECT_NE(record.find("<th>Note</th><td>—</td>"), std::string::npos) << record;
  EXPECT_NE(record.find("<th>End</th><td>2028-06-30</td>"), std::string::npos) << record;
  // Entities are decoded in one pass: "&amp;amp;" gives "&amp;" and is not decoded a second time.
  // An unknown entity and a lone ampersand stay as they are.
  EXPECT_EQ(_unescape("&lt;b&gt; &amp;amp; &#x27; &#39; &bogus; & alone"), "<b> &amp; ' ' &bogus; & alone");
}

// Gives each test its own install folder with the role catalogue and the interface texts, starting
// in English and in realism mode, which the pages call Fair. The analytical mode is the one they
// call Full.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.copy_config({"fm27_roles_catalogue.json"});
    // copy_file does not create folders, so the target folder has to exist first.
    fs::create_directories(scratch_.root() / "config" / "i18n");
    fs::copy_file(fmk::testing::source_dir() / "config" / "i18n" / "ui_strings.json",
                  scratch_.root() / "config" / "i18n" / "ui_strings.json");
    set_settings("en-GB", "realism");
  }
  // Replaces the whole file, so both values are given each time even when a test changes one of
  // them.
  void set_settings(const std::string& language, const std::string& mode) {
    write_text(settings_, Json{{"language", language}, {"mode", mode}}.dump());
  }
  // The club name holds characters that HTML must escape, so a page that prints it raw fails the
  // checks on the name.
  static Json context() {
    return Json{{"managed_club_name", "A & <B> FC"},
                {"game_date", "2027-01-14"},
                {"transfer_budget_eur", 12500000},
                {"wage_budget_remaining_eur", 41000}};
  }
  // The order of these members matters. settings_ is built from scratch_ and the guards use both,
  // and C++ initialises members in the order they are declared. Destruction runs the other way
  // round, so the guards go before the folder they point to.
  ScratchInstall scratch_;
  fs::path settings_ = scratch_ / "ui_settings.json";
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", settings_.string()};
  EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
  EnvGuard langs_{"TAMSEL_LANGUAGES", std::nullopt};
  // This folder is not created by SetUp, so no game texts are found unless a test writes them
  // there, as the competition test does.
  EnvGuard cache_{"FM27_I18N_CACHE_DIR", (scratch_ / "no-cache").string()};
};

TEST_F(FrameTest, CurrentLinkAndContextBarPerPath) {
  struct Case {
    std::string path;
    std::string current;  // "" for none
    bool wage_and_data;
  };
  // The home page leaves wage headroom and the data mode out of its bar. "/office" and
  // "/diagnostics" are pages without a current menu link.
  const Case cases[] = {{"/", "/", false}, {"/office", "", true}, {"/squad", "/squad", true},
                        {"/orrel/staff", "/orrel/staff", true}, {"/diagnostics", "", true}};
  for (const auto& c : cases) {
    const std::string page = _layout("Squad", "<p>body</p>", PageState{c.path, context()});
    // The head carries the style sheet, so the searches start at the body to count real markup.
    const std::string html = page.substr(page.find("<body>"));
    // Counts the marks in a lambda that is called on the spot, so that the result can be const.
    // Exactly one is expected, so "/orrel/staff" must not also mark a link with a shorter path.
    const size_t marks = [&] {
      size_t n = 0;
      for (size_t at = html.find("aria-current=\"page\""); at != std::string::npos;
           at = html.find("aria-current=\"page\"", at + 1))
        ++n;
      return n;
    }();
    EXPECT_EQ(marks, c.current.empty() ? 0u : 1u) << c.path;
    if (!c.current.empty()) {
      EXPECT_NE(html.find("href=\"" + c.current + "\" aria-current=\"page\""), std::string::npos) << c.path;
    }
    for (const char* group : {">TODAY<", ">TEAM<", ">MARKET<", ">CLUB<"}) EXPECT_NE(html.find(group), std::string::npos);
    EXPECT_NE(html.find("<b>A &amp; &lt;B&gt; FC</b>"), std::string::npos) << c.path;
    EXPECT_NE(html.find("In-game <b class=\"num\">14.01.2027</b>"), std::string::npos);
    EXPECT_NE(html.find("Transfer budget <b class=\"num\">€12.50M</b>"), std::string::npos);
    // The comparison works in both directions: the figure must be there when the flag is true and
    // must be absent when it is false.
    EXPECT_EQ(html.find("Wage headroom <b class=\"num\">€41K</b> /week") != std::string::npos, c.wage_and_data)
        << c.path;
    EXPECT_EQ(html.find("Data <b>Fair</b>") != std::string::npos, c.wage_and_data) << c.path;
    EXPECT_EQ(html.find("Uses hidden data"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  }
}

TEST_F(FrameTest, ContextBarLeavesOutWhatTheSaveDoesNotGive) {
  // The club name is taken from "managed_club" when "managed_club_name" is missing. A null budget
  // and a missing date produce no span at all, rather than one that says "unavailable"; comparing
  // the whole string proves that nothing else slipped in.
  const std::string bar = _context_bar(Json{{"managed_club", "Club"}, {"transfer_budget_eur", nullptr}}, "/squad");
  EXPECT_EQ(bar, "<div class=\"ctx\"><span><b>Club</b></span><span>Data <b>Fair</b></span></div>");
}

TEST_F(FrameTest, AnalyticalModeAndTurkishFrame) {
  set_settings("tr", "analytical");
  const std::string html = _layout("Squad", "<p>body</p>", PageState{"/squad", context()});
  EXPECT_NE(html.find("<html lang=\"tr\">"), std::string::npos);
  // The notice stands directly before the body text, so the reader meets it ahead of the figures.
  EXPECT_NE(html.find("<p class=\"notice\">Uses hidden data (CA/PA/hidden attributes)</p><p>body</p>"),
            std::string::npos);
  EXPECT_NE(html.find("Data <b>Full</b>"), std::string::npos);
  EXPECT_NE(html.find("value=\"analytical\" title=\"Also uses hidden attributes from the save\" selected"),
            std::string::npos);
  EXPECT_NE(html.find("value=\"tr\" class=\"small primary\""), std::string::npos);
  // Translation is a second step over the finished page. _layout already sets the language
  // attribute and the chosen button but leaves its texts in English, so both stages are checked
  // one after the other.
  const std::string tr = _localize_html(html);
  EXPECT_NE(tr.find(">Ofis</a>"), std::string::npos);
  EXPECT_NE(tr.find(">BUGÜN<"), std::string::npos);
  // The style sheet is left byte for byte.
  EXPECT_NE(tr.find(FRAME_CSS), std::string::npos);
}

// The hidden-data banner speaks of the figures shown: those of the last analysis, in its own mode.
TEST_F(FrameTest, ModeBannerAgreesWithTheAnalysisShown) {
  const fs::path served = scratch_ / "served";
  struct Case {
    const char* chosen;
    const char* analysed;  // the squad report's mode; null: no analysis
    const char* notice;    // null: none
  };
  // Without an analysis the chosen mode alone decides the banner. Once a report exists and
  // disagrees with the choice, the banner must name the mode the figures came from. Two matching
  // realism modes need no banner.
  const Case cases[] = {
      {"analytical", "analytical", "Uses hidden data (CA/PA/hidden attributes)"},
      {"analytical", nullptr, "Uses hidden data (CA/PA/hidden attributes)"},
      {"analytical", "realism", "Full mode is chosen, but the figures shown still come from the last analysis in Fair mode"},
      {"realism", "analytical", "Fair mode is chosen, but the figures shown still come from the last analysis in Full mode"},
      {"realism", "realism", nullptr},
  };
  for (const Case& c : cases) {
    set_settings("en-GB", c.chosen);
    // The report of the previous case must go first, or the case without an analysis would still
    // find one.
    fs::remove_all(served);
    if (c.analysed) write_text(served / "squad_report.json", Json{{"mode", c.analysed}}.dump());
    const std::string html = _layout("Squad", "<p>body</p>", PageState{"/squad", context(), nullptr, served});
    const size_t notice = html.find("<p class=\"notice\">");
    if (!c.notice) {
      EXPECT_EQ(notice, std::string::npos) << c.chosen << " " << html;
      continue;
    }
    EXPECT_NE(html.find(c.notice), std::string::npos) << c.chosen << " over " << (c.analysed ? c.analysed : "none");
    // The search goes on just behind the first notice, so a second one anywhere later on the page
    // is found.
    EXPECT_EQ(html.find("<p class=\"notice\">", notice + 1), std::string::npos) << "one banner only";
  }
}

// A settings file that cannot be read is named on every page, and no settings form is offered.
TEST_F(FrameTest, UnreadableSettingsAreNamed) {
  // The object is never closed, so the file does not parse even though it starts with a valid
  // language entry.
  write_text(settings_, "{\"language\": \"tr\",");
  const std::string html = _layout("Squad", "<p>body</p>", PageState{"/squad", context()});
  EXPECT_NE(html.find("<code>ui_settings.json</code> in the work folder cannot be read"), std::string::npos) << html;
  EXPECT_EQ(html.find("action=\"/mode\""), std::string::npos);
  EXPECT_EQ(html.find("action=\"/language\""), std::string::npos);
  // The "tr" in the broken text is not picked up; the page falls back to English.
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  set_settings("en-GB", "realism");
  // Once the file is readable again the next layout offers the form, without any other reset.
  EXPECT_NE(_layout("Squad", "", PageState{"/squad", context()}).find("action=\"/mode\""), std::string::npos);
}

TEST_F(FrameTest, LanguageListWhenManyLanguagesAreOn) {
  // This guard sits on top of the fixture's guard for the same variable and ends with the test,
  // before the fixture's own one does.
  EnvGuard on{"TAMSEL_LANGUAGES", "1"};
  const std::string html = _layout("Squad", "", PageState{"/squad", Json::object()});
  EXPECT_NE(html.find("<option value=\"en-GB\" selected>English</option>"), std::string::npos);
  // The select list takes the place of the row of language buttons, so the two must not appear
  // together.
  EXPECT_EQ(html.find("class=\"langs\""), std::string::npos);
}

TEST_F(FrameTest, PlainLanguagePass) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Codes are replaced in visible text and left alone inside script and style. The tag match
  // ignores case, and a "</b>" inside a script does not end it. "Slot 7 (DM)" becomes the position
  // name, a code such as E-07 is dropped, and a role written in two languages keeps the bracketed
  // English name. THIN_COVER is "Thin cover" as a whole cell but lower case within a sentence.
  const Case cases[] = {
      {"<td>DM_MC</td>", "<td>Central midfield</td>"},
      {"<td>GK</td>", "<td>GK</td>"},
      {"<td> passes_completed </td>", "<td> Passes completed </td>"},
      {"<p>A weak slot here</p>", "<p>A weak position here</p>"},
      {"<p>Cover Slot 7 (DM) now</p>", "<p>Cover Defensive midfield now</p>"},
      {"<p>E-07 Relies on one</p>", "<p>Relies on one</p>"},
      {"<p>Oyun Kurucu Kaleci (Ball-Playing Goalkeeper)</p>", "<p>Ball-Playing Goalkeeper</p>"},
      {"<p>A &amp; &lt;B&gt; FC</p>", "<p>A &amp; &lt;B&gt; FC</p>"},
      {"<td>THIN_COVER</td>", "<td>Thin cover</td>"},
      {"<p>see xg_per90 and E-07_SINGLE_PLAYER_DEPENDENCY</p>", "<p>see xG per 90 and Single player dependency</p>"},
      {"<script>var a_b = \"DM_MC\";</script>", "<script>var a_b = \"DM_MC\";</script>"},
      {"<style>.x>DM_MC{}</style>", "<style>.x>DM_MC{}</style>"},
      {"<SCRIPT>a</b>DM_MC</Script><td>DM_MC</td>", "<SCRIPT>a</b>DM_MC</Script><td>Central midfield</td>"},
      // positions by name with their player, phases in words, no arrows
      {"<li>Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -&gt; Pressing Full-Back — points per match up</li>",
       "<li>Left-back (Nico Varga): out-of-possession role from Holding Full-Back to Pressing Full-Back — points per "
       "match up</li>"},
      {"<li>Slot 9 (ST): A -&gt; B (moves from slot 4)</li>",
       "<li>Striker: from A to B (moves from another position)</li>"},
      {"<li>Mentality: Balanced → Positive</li>", "<li>Mentality: from Balanced to Positive</li>"},
      {"<p>undo it (OOP role Holding Full-Back)</p>", "<p>undo it (out-of-possession role Holding Full-Back)</p>"},
      // file names and paths are shown as they are, keys beside them still in words
      {"<p>vantor_briefing.json cannot be read</p>", "<p>vantor_briefing.json cannot be read</p>"},
      {"<p>see third_party/fmsave_fm27 and xg_per90</p>", "<p>see third_party/fmsave_fm27 and xG per 90</p>"},
      {"<p>In C:\\FM\\save_games\\a_b.fm: THIN_COVER</p>", "<p>In C:\\FM\\save_games\\a_b.fm: thin cover</p>"},
  };
  for (const auto& c : cases) {
    // The title holds a code too, and the expected page still has it, which shows that the head is
    // not rewritten.
    const std::string page = std::string("<html><head><title>DM_MC</title></head><body>") + c.in + "</body></html>";
    const std::string want = std::string("<html><head><title>DM_MC</title></head><body>") + c.want + "</body></html>";
    EXPECT_EQ(_plain_text_keys(page), want) << c.in;
    // Declared inside the loop, so the developer view ends with the round and the next case starts
    // in the normal view again.
    EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
    EXPECT_EQ(_plain_text_keys(page), page) << "developer view: " << c.in;
  }
}

TEST_F(FrameTest, LocalisationPass) {
  struct Case {
    const char* language;
    const char* in;
    const char* want;
  };
  // English returns its input byte for byte, down to the kind of quote around an attribute. In
  // Turkish the spaces around a text survive and title attributes are translated, but class names
  // stay: class "W" keeps its name while the letter shown becomes G. Names and dates move to where
  // the Turkish sentence needs them, so those sentences are matched as patterns and not word by
  // word.
  const Case cases[] = {
      {"en-GB", "<a title=\"Office\"> Office </a>", "<a title=\"Office\"> Office </a>"},
      {"en-GB", "<p title='not an id'>not an id</p>", "<p title='not an id'>not an id</p>"},
      {"tr", "<a title=\"Office\"> Office </a>", "<a title=\"Ofis\"> Ofis </a>"},
      {"tr", "<script>x = \"<b>Office</b>\"</script>", "<script>x = \"<b>Office</b>\"</script>"},
      {"tr", "<p>A &amp; B</p>", "<p>A &amp; B</p>"},
      // headings a style sets in capitals arrive in Turkish, so no English word takes a dotted capital I
      {"tr", "<h2>Details</h2><th>Spending</th><th>Attributes</th>", "<h2>Ayrıntılar</h2><th>Gider</th><th>Özellikler</th>"},
      {"tr", "<td>€60K/wk</td>", "<td>60 bin €/hafta</td>"},
      {"tr", "<i class=\"W\">W</i><i class=\"D\">D</i><i class=\"L\">L</i>", "<i class=\"W\">G</i><i class=\"D\">B</i><i class=\"L\">M</i>"},
      // a status mark inside a sentence leaves its parts to be translated on their own
      {"tr", "<li><b>Goalkeeper</b> (<a href=\"/player?id=1\">Ali</a> <span class=\"pl-status out\">injured until "
             "2027-02-26</span>): <span>starter's contract ends soon</span></li>",
       "<li><b>Kaleci</b> (<a href=\"/player?id=1\">Ali</a> <span class=\"pl-status out\">2027-02-26 tarihine kadar "
       "sakat</span>): <span>ilk 11 oyuncusunun sözleşmesi yakında bitiyor</span></li>"},
      {"tr", "<li>Renewal due: <a href=\"/player?id=1\">Ali</a> (Renew now)</li>",
       "<li>Sözleşme yenilemesi: <a href=\"/player?id=1\">Ali</a> (Şimdi yenile)</li>"},
      {"tr", "<li><b>Goalkeeper (Ali)</b>: The starter's contract ends on 2027-06-30, within 6 months. </li>",
       "<li><b>Kaleci (Ali)</b>: İlk 11 oyuncusunun sözleşmesi 2027-06-30 tarihinde, 6 ay içinde bitiyor. </li>"},
      {"tr", "<li><b>Left winger (Ali)</b>: The starter's loan to us ends on 2027-05-31, within 6 months. </li>",
       "<li><b>Sol kanat (Ali)</b>: İlk 11 oyuncusunun bize kiralık süresi 2027-05-31 tarihinde, 6 ay içinde bitiyor. </li>"},
      {"tr", "<li><b>Centre-back (Ali)</b>: The starter is 33; decline becomes a risk from 32. </li>",
       "<li><b>Stoper (Ali)</b>: İlk 11 oyuncusu 33 yaşında; 32 yaşından itibaren düşüş riski var. </li>"},
      {"tr", "<li><b>Centre-back</b> · Back from loan: Ali Koç (2027-05-31), Veli Can (2027-06-30).</li>",
       "<li><b>Stoper</b> · Kiralıktan dönenler: Ali Koç (2027-05-31), Veli Can (2027-06-30).</li>"},
      {"tr", "<span class=\"pl-status out\">on loan at Garbach Town, injured until 2027-02-04</span>",
       "<span class=\"pl-status out\">Garbach Town takımında kiralık, 2027-02-04 tarihine kadar sakat</span>"},
  };
  for (const auto& c : cases) {
    // _localize_html takes no language argument, so the language has to be written to the settings
    // file before each call.
    set_settings(c.language, "realism");
    EXPECT_EQ(_localize_html(c.in), c.want) << c.language << " " << c.in;
  }
}

}  // namespace
}  // namespace fmk::ui

namespace fmk::ui {
namespace {

TEST_F(FrameTest, MaskingInRealismMode) {
  struct Case {
    const char* what;
    Json in, want;
  };
  // A hidden value becomes null but its key stays, and its status field changes to "unavailable"
  // whether it stands before or after the value. Capitals and hyphens in a key make no difference.
  // A cell that holds JSON text is parsed, masked and written back as text; one that does not
  // parse is kept as it is.
  const Case cases[] = {
      {"status after the value", Json::parse(R"({"ca": 140, "ca_status": "verified", "name": "A"})"),
       Json::parse(R"({"ca": null, "ca_status": "unavailable", "name": "A"})")},
      {"status before the value", Json::parse(R"({"potential_ability_status": "verified", "potential_ability": 170})"),
       Json::parse(R"({"potential_ability_status": "unavailable", "potential_ability": null})")},
      {"capitals and hyphen", Json::parse(R"({"Current-Ability": 120})"), Json::parse(R"({"Current-Ability": null})")},
      {"nested in lists", Json::parse(R"([{"pa": 1, "x": [{"hidden_attributes": {"a": 1}}]}])"),
       Json::parse(R"([{"pa": null, "x": [{"hidden_attributes": null}]}])")},
      {"JSON held in a cell", Json::parse(R"({"cell": "{\"ca\": 1, \"n\": \"é\"}"})"),
       Json::parse(R"({"cell": "{\"ca\": null, \"n\": \"é\"}"})")},
      {"malformed JSON text stays", Json::parse(R"({"cell": "{not json"})"), Json::parse(R"({"cell": "{not json"})")},
      // A set-piece list's current taker is a name, not the current ability; a figure under the key still goes.
      {"current taker by name", Json::parse(R"({"list": "Left Corners", "current": "Matteo Ursin"})"),
       Json::parse(R"({"list": "Left Corners", "current": "Matteo Ursin"})")},
      {"current ability as a number or its text", Json::parse(R"([{"current": 140}, {"current": "140"}])"),
       Json::parse(R"([{"current": null}, {"current": null}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(_redact_hidden(c.in), c.want) << c.what;

  write_text(scratch_ / "p.json", R"({"current_ability": 150, "age": 20})");
  // The reader masks by itself, so callers get the null without calling _redact_hidden.
  EXPECT_EQ(*_read_json(scratch_ / "p.json"), Json::parse(R"({"current_ability": null, "age": 20})"));
  // The file starts with a UTF-8 byte order mark, which must not become part of the first column
  // name. The row is one cell short.
  write_text(scratch_ / "p.csv", "\xEF\xBB\xBFname,pa,age\nA,170\n");
  const auto rows = _read_csv(scratch_ / "p.csv");
  ASSERT_EQ(rows.size(), 1u);
  // The two nulls have different causes: "pa" is masked, while "age" has no cell in the row.
  EXPECT_EQ(rows[0], Json::parse(R"({"name": "A", "pa": null, "age": null})"));
  EXPECT_FALSE(_read_json(scratch_ / "missing.json"));

  set_settings("en-GB", "analytical");
  EXPECT_EQ(*_read_json(scratch_ / "p.json"), Json::parse(R"({"current_ability": 150, "age": 20})"));
  // CSV cells stay text, so the value is "170" and not a number.
  EXPECT_EQ(_read_csv(scratch_ / "p.csv")[0]["pa"], "170");
}

TEST_F(FrameTest, SharedReadersAnswerTheNewFile) {
  // Each reader's answer as text: the names it read, or what it gives for a missing file.
  const fs::path json = scratch_ / "squad_players.json", csv = scratch_ / "rows.csv";
  // Joins the names with a semicolon after each, so a document without players gives the empty
  // string.
  const auto names_of = [](const Json& doc) {
    std::string out;
    for (const Json& p : jget(doc, "players")) out += jget(p, "name").get<std::string>() + ";";
    return out;
  };
  const auto csv_names = [](const std::vector<Json>& rows) {
    std::string out;
    for (const Json& r : rows) out += r.at("name").get<std::string>() + ";";
    return out;
  };
  // Wraps readers with different return types into functions that yield a string, so that one loop
  // can drive them all.
  struct Reader {
    const char* name;
    std::function<std::string()> read;
  };
  // The lambdas hold references to the paths and helpers of this test and must not outlive it.
  // _squad_entries is given the folder and finds squad_players.json itself, which fixes the name
  // of the JSON file above.
  const Reader readers[] = {
      {"_read_json_shared", [&] { const auto d = _read_json_shared(json); return d ? names_of(*d) : "null"; }},
      {"_map_shared", [&] { return names_of(*_map_shared(json)); }},
      {"_raw_shared", [&] { return names_of(*_raw_shared(json)); }},
      {"_squad_entries", [&] { return csv_names(_squad_entries(scratch_.path())); }},
      {"_read_csv", [&] { return csv_names(_read_csv(csv)); }},
      {"shared_columns",
       [&] {
         // One column is asked for, so the name is at index 0 here although it is the second
         // column in the file.
         const auto t = records::shared_columns(csv, {"name"});
         if (!t) return std::string("null");
         std::string out;
         for (size_t r = 0; r < t->size(); ++r) out += std::string(t->at(r, 0).text()) + ";";
         return out;
       }},
  };
  const auto squad = [](const char* name) { return Json{{"players", Json::array({Json{{"player_id", 1}, {"name", name}}})}}.dump(); };
  const auto rows = [](const char* name) { return std::string("player_id,name\n1,") + name + "\n"; };
  struct Change {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> apply;
  };
  // Three ways a file can change under a reader that may hold a copy: the same file with new
  // content, a new file put in its place, and no file at all.
  const Change changes[] = {
      {"rewritten in place",
       [](const fs::path& f, const std::string& text) { std::ofstream(f, std::ios::binary | std::ios::trunc) << text; }},
      {"replaced atomically", [](const fs::path& f, const std::string& text) { atomic_write(f, text); }},
      {"deleted", [](const fs::path& f, const std::string&) { fs::remove(f); }},
  };
  for (const Change& c : changes)
    for (const Reader& r : readers) {
      // Each pairing starts from fresh files, which also brings them back after the deleting case.
      // The read of "Ada" before the change matters: it gives a reader that keeps copies something
      // stale to return.
      atomic_write(json, squad("Ada"));
      atomic_write(csv, rows("Ada"));
      ASSERT_EQ(r.read(), "Ada;") << r.name;
      // Both files change although a reader looks at one of them, so the loop needs no special
      // case per reader.
      c.apply(json, squad("Bruno"));
      c.apply(csv, rows("Bruno"));
      // Two readers have a "nothing there" result of their own, which the lambdas turn into
      // "null". The others answer a missing file with an empty document or no rows, hence the
      // empty string.
      const std::string gone = std::string(r.name) == "_read_json_shared" || std::string(r.name) == "shared_columns" ? "null" : "";
      EXPECT_EQ(r.read(), std::string(c.name) == "deleted" ? gone : "Bruno;") << r.name << ", " << c.name;
    }
}

TEST_F(FrameTest, MaskingFollowsTheVisibilityRule) {
  // Read (and kept) before the configuration names the field: a kept copy must not outlive the rule it was
  // masked by, nor the file version it was read from.
  write_text(scratch_ / "g.json", R"({"secret-grade": 3, "ok": 1})");
  // This first read is part of the test: it leaves an unmasked copy that later calls could wrongly
  // hand out.
  EXPECT_EQ(*_read_json_shared(scratch_ / "g.json"), Json::parse(R"({"secret-grade": 3, "ok": 1})"));
  // A name only the save's visibility configuration lists.
  write_text(scratch_.root() / "config" / "realism.json", R"({"mode": "realism", "hidden_fields": ["Secret_Grade"]})");
  // The configuration says "Secret_Grade" and the data "secret-grade"; case and the choice of
  // hyphen or underscore must not matter.
  EXPECT_EQ(_redact_hidden(Json::parse(R"({"secret-grade": 3, "ok": 1})")),
            Json::parse(R"({"secret-grade": null, "ok": 1})"));
  EXPECT_EQ(*_read_json(scratch_ / "g.json"), Json::parse(R"({"secret-grade": null, "ok": 1})"));
  // The file itself has not changed since the first read, so a copy checked against the file alone
  // would still show the 3.
  EXPECT_EQ(*_read_json_shared(scratch_ / "g.json"), Json::parse(R"({"secret-grade": null, "ok": 1})"));
  set_settings("en-GB", "analytical");
  // Switching the mode brings the value back, so the masked copy must not stick either.
  EXPECT_EQ(*_read_json_shared(scratch_ / "g.json"), Json::parse(R"({"secret-grade": 3, "ok": 1})"));
  write_text(scratch_ / "g.json", R"({"secret-grade": 4, "ok": 10})");
  EXPECT_EQ(*_read_json_shared(scratch_ / "g.json"), Json::parse(R"({"secret-grade": 4, "ok": 10})"));
  write_text(scratch_ / "g.json", "{broken");
  // A file that no longer parses gives null, not the last good content.
  EXPECT_EQ(_read_json_shared(scratch_ / "g.json"), nullptr);
}

TEST_F(FrameTest, EmptyBlocksAndBadges) {
  // The words after the file name are ignored when the hint is chosen. The normal view explains
  // what to do in the game and does not mention the file.
  EXPECT_EQ(_empty("diagnosis.json ? window=season"),
            "<div class=\"empty\"><b>Not available yet.</b> Team analysis needs played league matches. Save after a "
            "few league matches and press Reload save.</div>");
  // A file without a hint of its own gets the default text, whatever folder it is in.
  EXPECT_NE(_empty("runs/x/other.csv").find(EMPTY_DEFAULT), std::string::npos);
  // Verified is the normal state, so ordinary readers see no badge for it.
  EXPECT_EQ(_badge("verified"), "");
  EXPECT_EQ(_badge("WATCH"), "<span class=\"pill\">Watch</span>");
  // From here on the developer view is active: the empty block names the file and the command that
  // makes it.
  EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  EXPECT_EQ(_empty("match_plan.json"),
            "<div class=\"empty\"><b>Not yet generated</b> → match_plan.json. Produce it with <code>fm-kestry "
            "opponent</code>.</div>");
  // An unknown status is replaced by "unavailable" and not echoed, so its markup never reaches the
  // page.
  EXPECT_EQ(_badge("<b>"), "<span class=\"pill unavailable\">unavailable</span>");
}

TEST(QueryNumbersTest, NotGivenUnlessAFiniteNumber) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // Outer spaces are allowed, but the whole text must be a finite decimal number. 1e999 is too
  // large for a double, 0x10 is hexadecimal, 12abc has a tail, and the last entry is not valid
  // UTF-8.
  const Case cases[] = {{"12.5", 12.5}, {" -3 ", -3.0}, {"inf", std::nullopt}, {"nan", std::nullopt},
                        {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
                        {"\xC3\x28", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(_query_float(QueryMap{{"v", {c.text}}}, "v"), c.want) << c.text;
    EXPECT_EQ(_as_float(Json(c.text)), c.want) << c.text;
  }
  // Integers beyond the 64-bit range are clamped to the nearest limit and still count as given,
  // unlike the overflowing decimal above, which counts as not given.
  EXPECT_EQ(_query_int(QueryMap{{"v", {"99999999999999999999999"}}}, "v"), LLONG_MAX);
  EXPECT_EQ(_query_int(QueryMap{{"v", {"-99999999999999999999999"}}}, "v"), LLONG_MIN);
  EXPECT_EQ(_query_int(QueryMap{{"v", {"7"}}}, "v"), 7);
  // A fraction is refused and not rounded to 7 or 8.
  EXPECT_EQ(_query_int(QueryMap{{"v", {"7.5"}}}, "v"), std::nullopt);
  EXPECT_EQ(_as_float(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
}

}  // namespace
}  // namespace fmk::ui

namespace fmk::ui {
namespace {

// Slash, comma and semicolon all separate positions, and both codes and full names are understood
// in either case. The blank entry between two semicolons is dropped. The result is a set, so the
// order of the input is lost.
TEST(PageHelpersTest, PositionTokens) {
  EXPECT_EQ(_position_tokens("Left-back / Right-back"), (std::set<std::string>{"DL", "DR"}));
  EXPECT_EQ(_position_tokens("dm,amc"), (std::set<std::string>{"AMC", "DM"}));
  EXPECT_EQ(_position_tokens(" Central Defender ; ;st"), (std::set<std::string>{"DC", "ST"}));
  EXPECT_TRUE(_position_tokens(nullptr).empty());
}

TEST(PageHelpersTest, FrontSectionsAndTheFoldedRest) {
  EnvGuard dev{"TAMSEL_DEV_LABELS", std::nullopt};
  const std::string plan = "<section><h2>Next opponent plan <small>x</small></h2></section>";
  const std::string share = "<section id=\"share\"><h2>Share card</h2></section>";
  const std::string form = "<section><h2>Form</h2><section><h2>Inner</h2></section></section>";
  const std::string call = "<section id=\"coach-call\"><h2>Call</h2></section>";
  const std::string html = "<p>intro</p>" + share + form + plan + call;
  const auto pieces = _split_sections(html);
  // Intro, share, form, plan and call make five pieces. The section nested in Form stays inside
  // its parent and is not a piece of its own.
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[2].first, "Form");
  EXPECT_EQ(pieces[2].second, form);
  // The title is the heading's text with the tags removed, so the small "x" is part of it.
  EXPECT_EQ(pieces[3].first, "Next opponent plan x");
  // The coach call comes first although it was not asked for and stands last in the page. The
  // untitled intro follows, then the named sections in the order of the list and not of the page,
  // where share comes before plan. Form is left over and is folded, which gives the count of 1.
  EXPECT_EQ(_front_and_more(html, {"Next opponent plan", "Share card"}),
            call + "<p>intro</p>" + plan + share +
                "<details class=\"evidence\"><summary>More detail (1 sections)</summary>" + form + "</details>");
  // With nothing left to fold there is no details block.
  EXPECT_EQ(_front_and_more("<p>only</p>", {}), "<p>only</p>");
  EnvGuard on{"TAMSEL_DEV_LABELS", "1"};
  // In the developer view the selection does not apply, and the result is the same as from
  // _evidence_details.
  EXPECT_EQ(_front_and_more(html, {}), _evidence_details(html));
}

}  // namespace
}  // namespace fmk::ui

namespace fmk::ui {
namespace {

TEST_F(FrameTest, CompetitionNamesFromTheGameTexts) {
  // SetUp points the cache variable at this folder without creating it.
  fs::create_directories(scratch_ / "no-cache");
  write_text(scratch_ / "no-cache" / "competitions_en-GB.json", R"({"77": ["Premier Division", "PD"]})");
  write_text(scratch_ / "no-cache" / "competitions_tr.json", R"({"77": ["Süper Lig"]})");
  struct Case {
    Json row;
    std::pair<std::string, bool> want;
  };
  // The first entry of the list for an id is the name shown. The flag is true when the row's own
  // name had to be used because its id is not in the game texts: 78 is unknown, so "Raw" is shown
  // with true. With no usable name either, a dash is shown and the flag is false.
  const Case cases[] = {
      {Json{{"league", "Raw"}, {"league_database_id", 77}}, {"Premier Division", false}},
      {Json{{"competition", "Raw"}, {"competition_id", "78"}}, {"Raw", true}},
      {Json{{"league", ""}, {"league_id", 78}}, {"—", false}},
      {Json::object(), {"—", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(_competition_display(c.row), c.want) << c.row.dump();
  set_settings("tr", "realism");
  // The id may be a number or text, and the language is read again at each call.
  EXPECT_EQ(_competition_display(Json::parse(R"({"league_id": "77"})")).first, "Süper Lig");
}

}  // namespace
}  // namespace fmk::ui

namespace fmk::ui {
namespace {

TEST_F(FrameTest, ValuesStatusesAndStaffTexts) {
  // The evidence is an object stored as text within a field, as in a CSV cell.
  const Json row = Json::parse(
      R"({"status": "provisional", "xg_status": "verified",
          "performance_metric_evidence": "{\"xg\": {\"status\": \"save_consistent\"}, \"shots\": 3}"})");
  // The status in the evidence wins over "xg_status", which says verified here.
  EXPECT_EQ(_field_status(row, "xg"), "save_consistent");
  // The evidence for shots is the bare number 3 without a status, and there is no "shots_status",
  // so the status of the whole row is used.
  EXPECT_EQ(_field_status(row, "shots"), "provisional");
  // Evidence that cannot be parsed is ignored and the field's own status counts.
  EXPECT_EQ(_field_status(Json::parse(R"({"xg_status": "verified", "performance_metric_evidence": "{bad"})"), "xg"),
            "verified");
  EXPECT_EQ(_field_status(Json::object(), "xg"), "unavailable");

  EXPECT_EQ(_value("1234.56", "verified", "observed"), "1,234.6");
  EXPECT_EQ(_value("<x>", "verified"), "&lt;x&gt;");
  {
    EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
    // The developer view adds two pills, one for the status and one for the kind of value. A
    // status it does not know and an empty kind both read "unavailable".
    EXPECT_EQ(_value(2, "verified", "modelled"),
              "2.0 <span class=\"pill\">verified</span> <span class=\"pill\">EXPERIMENTAL_INTERNAL</span>");
    EXPECT_EQ(_value(nullptr, "odd", ""),
              "— <span class=\"pill unavailable\">unavailable</span> <span class=\"pill\">unavailable</span>");
  }
  EXPECT_EQ(_staff_slot_label("set_piece_coach"), "Set-Piece Coach");
  EXPECT_EQ(_staff_slot_label("HEAD_physio"), "Head Physio");
  // The template is filled in one pass: the "{m}" that came in as the value of n is not replaced
  // again by 3.
  EXPECT_EQ(_staff_template("Not available yet. {n} of {m}", {{"n", "{m}"}, {"m", "3"}}),
            "Not available yet. {m} of 3");
}

}  // namespace
}  // namespace fmk::ui

namespace fmk::ui {
namespace {

TEST_F(FrameTest, FootballTexts) {
  struct Case {
    const char* risk;
    const char* want;
  };
  // The risk code may be under "what" or "type". Evidence entries that are not objects are
  // skipped, and an age of 33.0 prints as 33. Without usable evidence the sentence leaves the
  // figure out; an unknown code falls back to "why" and then to a fixed text.
  const Case risks[] = {
      {R"({"what": "E-09_AGEING", "evidence": ["x", {"age": 33.0}]})", "Starter is 33 — ageing risk"},
      {R"({"type": "E-09_AGEING"})", "Ageing risk for the starter"},
      {R"({"what": "E-08_CONTRACT_CLIFF", "evidence": [{"contract_end": "2027-06-30"}]})",
       "Starter's contract ends 2027-06-30"},
      {R"({"what": "THIN"})", "No close backup for the starter"},
      {R"({"what": "OTHER", "why": "because"})", "because"},
      {R"({})", "Reason unavailable"},
  };
  for (const auto& c : risks) EXPECT_EQ(_squad_reason_label(Json::parse(c.risk)), c.want) << c.risk;

  struct Plan {
    const char* report;
    const char* want;
  };
  // The first tactic that has players is used, so the entry with an empty eleven is passed over.
  // Its instructions count when "changed" is true, two of three in the first case. Without full
  // tactics the best formation is described: 50 percent of 11 is 5.5 and is shown as 6, and 100
  // percent becomes a phrase.
  const Plan plans[] = {
      {R"({"full_tactics": [{"xi": []}, {"xi": [1], "formation": "4-3-3", "mentality": {"value": "Positive"},
           "team_instructions": [{"changed": true}, {"changed": false}, {"changed": true}]}]})",
       "Play 4-3-3 with a Positive mentality and change 2 team instructions (below)."},
      {R"({"full_tactics": [{"xi": [1], "formation": "4-3-1-2 Diamond", "mentality": {"value": "Balanced"},
           "team_instructions": [{"changed": true}]}]})",
       "Play 4-3-1-2 Diamond with a Balanced mentality and change 1 team instruction (below)."},
      // With a style the count is the style card's list of changes, never the instructions it sets.
      {R"({"full_tactics": [{"xi": [1], "formation": "4-3-1-2 Diamond", "mentality": {"value": "Balanced"},
           "style": {"preset": "Vertical Tiki-Taka", "changes": [{"label": "Defensive Line"}]},
           "team_instructions": [{"changed": true}, {"changed": true}, {"changed": true}, {"changed": true}]}]})",
       "Play 4-3-1-2 Diamond with a Balanced mentality: pick the Vertical Tiki-Taka style and make 1 change (below)."},
      {R"({"full_tactics": [{"xi": [1], "formation": "4-4-2", "mentality": {"value": "Positive"},
           "style": {"preset": "Wing Play", "changes": []}, "team_instructions": [{"changed": true}]}]})",
       "Play 4-4-2 with a Positive mentality: pick the Wing Play style (below)."},
      {R"({"full_tactics": [{"xi": [1], "formation": "4-4-2", "mentality": {"value": "Positive"},
           "team_instructions": [{"changed": true}]}]})",
       "Play 4-4-2 with a Positive mentality and change 1 team instruction (below)."},
      {R"({"top_three": [{"name": "4-4-2", "coverage": 50, "weakest_slot": {"position": "DM"}}]})",
       "Best fit with this squad: 4-4-2 · 6 of 11 positions covered · weakest position: Defensive midfield"},
      {R"({"top_three": [{"coverage": 100}]})",
       "Best fit with this squad: Formation unavailable · every position covered · weakest position: unavailable"},
      {R"({"top_three": [{"name": "3-5-2", "coverage": "x"}]})",
       "Best fit with this squad: 3-5-2 · coverage unavailable · weakest position: unavailable"},
      {R"({"top_three": ["x"]})", "No formation recommendation is available from the current squad data."},
  };
  for (const auto& c : plans) EXPECT_EQ(_tactic_builder_summary(Json::parse(c.report)), c.want) << c.report;

  const fs::path run = scratch_ / "run";
  write_text(run / "search_requests.json", R"({"requests": ["x", {"position": "DC", "source": "orrel.coverage"}]})");
  write_text(run / "save_context.json", R"({"managed_club_name": " Home FC "})");
  // A belongs to the managed club, compared without outer spaces or case, and C plays elsewhere on
  // the pitch. B remains because one of his two positions is the DC that is needed, written there
  // as a name.
  write_text(run / "shortlist.csv", "name,club,position\nA,home fc,DC\nB,Away,Centre-back / DM\nC,Away,ST\n");
  const auto [need, rows] = _kestry_card_data(run);
  ASSERT_TRUE(need);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "B");
  // The source "orrel.coverage" is what makes this need a backup and not an upgrade.
  EXPECT_EQ(_kestry_need_line(*need, rows), "Need: Centre-back backup. First option: B (Away)");
  // A need names its kind: one of unknown source is searched as an upgrade, and says so.
  EXPECT_EQ(_kestry_need_line(Json::object(), {}),
            "Need: Squad upgrade. No shortlist for this need yet. Search this position in KESTRY.");

  // This save's handoff answers the need with candidates of the need's own role.
  write_text(run / "search_requests.json", R"({"items": [{"id": "n1", "slot": "DR"}]})");
  // The hash identifies the current save, and a handoff must carry the same one to be used.
  write_text(run / "save_context.json", R"({"managed_club_name": "Home FC", "save_sha256": "cur"})");
  // A printf format whose one %s takes the hash. With these short values the text fits the buffer
  // of 256 characters below.
  const char* handoff = R"({"save_sha256": "%s", "items": [{"need": {"id": "n1"},
      "candidates": [{"name": "R", "club": "Away", "position": "DR"}]}]})";
  for (const char* sha : {"cur", "old"}) {
    char text[256];
    std::snprintf(text, sizeof text, handoff, sha);
    write_text(run / "handoff" / "kestry_to_orrel.json", text);
    // The shortlist written earlier has no right-back, so R can come from the handoff alone. With
    // the old hash the need is still returned, just without candidates.
    const auto [dr_need, dr_rows] = _kestry_card_data(run);
    ASSERT_TRUE(dr_need);
    EXPECT_EQ(dr_rows.size(), std::string(sha) == "cur" ? 1u : 0u) << sha;  // another save's answer is not used
  }
}

}  // namespace
}  // namespace fmk::ui
