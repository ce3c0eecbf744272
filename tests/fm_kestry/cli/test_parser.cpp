/*
 * Checks the command line parser: which member values an argument list yields, and which status
 * and text end the call when it yields none. Most behaviour sits in one table that a single test
 * walks, building a new parser for each row and comparing values through show(). The remaining
 * tests cover what a row cannot express, such as the layout of the help, options missing from it,
 * and defaults that depend on the environment when the parser is built. The fixture supplies the
 * install that the expected paths are resolved against.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/paths.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;

// Expected member values. Texts may start with {run}, {work} or {root}: the run directory, the work
// folder and the install root of the fixture.
using Members = std::vector<std::pair<std::string, ArgValue>>;
using Texts = std::vector<std::string>;

// One argument list and its outcome. Members a row leaves out are not compared, so a row can name
// just those its arguments affect. The message is searched for as a fragment and may begin in the
// middle of a line.
struct Case {
  std::vector<std::string> argv;
  int exit;               // -1: parsed; 0: help; 2: usage error
  Members members;        // checked when parsed
  std::string message;    // the error line's text after "error: ", or a help fragment
};

// Expected numbers must carry the type the option converts to, because the comparison tells an
// integer from a float: "--inter=2" yields 2.0, while the default of --top is int64_t{50}. An
// option without a value is std::monostate, which differs from false: the tri-state flag uses all
// three. Rows are independent of each other, so a new one can go wherever it fits.
const std::vector<Case> kCases = {
    // No command, unknown command, unknown action.
    {{}, 2, {}, "fm-kestry: error: the following arguments are required: command"},
    {{"nope"}, 2, {}, "argument command: invalid choice: 'nope' (choose from 'import', 'import-save',"},
    {{"ky-staff"}, 2, {}, "fm-kestry ky-staff: error: the following arguments are required: ky_staff_action"},
    {{"ky-staff", "hire"}, 2, {}, "argument ky_staff_action: invalid choice: 'hire' (choose from 'search', 'compare', 'upgrade')"},
    // Choices and conversions.
    {{"--mode", "x", "squad"}, 2, {}, "argument --mode: invalid choice: 'x' (choose from 'realism', 'analytical')"},
    {{"scout", "--top", "abc"}, 2, {}, "fm-kestry scout: error: argument --top: invalid int value: 'abc'"},
    {{"scout", "--top", "2.5"}, 2, {}, "argument --top: invalid int value: '2.5'"},
    {{"watch", "--interval", "fast"}, 2, {}, "argument --interval: invalid float value: 'fast'"},
    {{"diagnose", "m.csv"}, 2, {}, "fm-kestry diagnose: error: the following arguments are required: --window"},
    {{"diagnose", "m.csv", "--window", "7"}, 2, {}, "argument --window: invalid choice: '7' (choose from '3', '5', '10', 'season')"},
    {{"diagnose", "m.csv", "--window", "5"}, -1,
     {{"command", "diagnose"}, {"input", "m.csv"}, {"window", "5"}, {"changes", false},
      {"output", "{run}/diagnosis.json"}, {"decision_log", "{work}/decisions.json"},
      {"vt_history", "{work}/vt_history"}, {"players", std::monostate{}}},
     ""},
    {{"decide", "c1", "maybe"}, 2, {}, "argument decision: invalid choice: 'maybe' (choose from 'accepted', 'rejected', 'later')"},
    {{"decide", "c1", "later", "--note", "check again"}, -1,
     {{"cause_id", "c1"}, {"decision", "later"}, {"note", "check again"}}, ""},
    // Required options and positionals.
    {{"role-search"}, 2, {}, "the following arguments are required: --position, --role"},
    {{"role-search", "--position", "ST", "--role", "poacher"}, -1,
     {{"league_pool", "TOP_15"}, {"sort", "player_quality"}, {"within_budget", false}, {"age_min", std::monostate{}}}, ""},
    {{"ky-staff", "compare", "--role", "r"}, 2, {}, "fm-kestry ky-staff compare: error: the following arguments are required: uids"},
    {{"ky-staff", "compare", "--role", "r", "11", "12", "13"}, -1,
     {{"ky_staff_action", "compare"}, {"uids", Texts{"11", "12", "13"}}}, ""},
    {{"import"}, 2, {}, "the following arguments are required: input"},
    // Prefixes: unique ones expand, an ambiguous one is an error, --opt=value works with both.
    {{"ky-staff", "search", "--role", "r", "--min", "3"}, 2, {},
     "ambiguous option: --min could match --min-fit, --min-specialist-attribute, --min-common-coaching"},
    {{"scout", "--league", "top5"}, 2, {}, "ambiguous option: --league could match --league-pool, --leagues"},
    {{"watch", "--inter", "0.5"}, -1, {{"interval", 0.5}, {"once", false}}, ""},
    {{"watch", "--inter=2", "--on"}, -1, {{"interval", 2.0}, {"once", true}}, ""},
    {{"import-save", "--for"}, -1, {{"force", true}}, ""},
    {{"ky-staff", "search", "--role=r", "--min-f", "0.7"}, -1, {{"role", "r"}, {"min_fit", 0.7}}, ""},
    // Negative numbers are values; a value that looks like an option is not.
    {{"import-save", "--min-minutes", "-1"}, -1, {{"min_minutes", int64_t{-1}}}, ""},
    {{"score", "in.csv", "--managed-club-reputation", "-.5"}, -1, {{"managed_club_reputation", -0.5}}, ""},
    {{"scout", "--role"}, 2, {}, "argument --role: expected one argument"},
    {{"scout", "--role", "--top", "5"}, 2, {}, "argument --role: expected one argument"},
    {{"i18n-find", "--", "--literal"}, -1, {{"text", "--literal"}}, ""},
    // Short options with attached or separate values.
    {{"map", "in.csv", "-oout.csv"}, -1, {{"output", "out.csv"}, {"role", std::monostate{}}}, ""},
    {{"map", "in.csv", "-o", "out.csv", "--role", "winger"}, -1, {{"output", "out.csv"}, {"role", "winger"}}, ""},
    // The tri-state flag.
    {{"ky-staff", "search", "--role", "r"}, -1,
     {{"ky_staff_action", "search"}, {"realistic_only", std::monostate{}}, {"reputation_window", std::monostate{}}}, ""},
    {{"ky-staff", "search", "--role", "r", "--realistic-only"}, -1, {{"realistic_only", true}}, ""},
    {{"ky-staff", "search", "--role", "r", "--no-realistic-only"}, -1, {{"realistic_only", false}}, ""},
    {{"ky-staff", "search", "--role", "r", "--no-real"}, -1, {{"realistic_only", false}}, ""},
    {{"import-save", "--force=yes"}, 2, {}, "argument --force: ignored explicit argument 'yes'"},
    // The global --mode and scout's own.
    {{"--mode", "analytical", "scout"}, -1, {{"mode", "analytical"}}, ""},
    {{"--mode", "analytical", "scout", "--mode", "realism"}, -1, {{"mode", "realism"}}, ""},
    {{"scout", "--mode", "analytical"}, -1, {{"mode", "analytical"}}, ""},
    {{"squad"}, -1, {{"mode", std::monostate{}}}, ""},
    // Global options only before the command.
    {{"squad", "--config", "x.json"}, 2, {}, "fm-kestry: error: unrecognized arguments: --config x.json"},
    {{"import", "a.csv", "b.csv"}, 2, {}, "unrecognized arguments: b.csv"},
    {{"--config=c.json", "squad-report"}, -1, {{"config", "c.json"}, {"data_dir", "{run}"}}, ""},
    // Members named otherwise than their option.
    {{"squad-scan", "--from", "2027-01-01"}, -1, {{"from_date", "2027-01-01"}, {"to_date", std::monostate{}}}, ""},
    // Defaults: data locations, shipped configuration under the install root, plain relative outputs.
    {{"import-save"}, -1,
     {{"config", "{root}/config/scoring.json"}, {"save_config", "{root}/config/local_save.json"},
      {"scope", "all"}, {"kind", "overall"}, {"min_minutes", std::monostate{}},
      {"output", "{run}/fm27-import.csv"}, {"force", false}, {"gender", "men"}},
     ""},
    {{"scout"}, -1,
     {{"input", "{run}/imported.csv"}, {"top", int64_t{50}}, {"league_pool", "all"}, {"club_reputation", "any"},
      {"data_dir", "{run}"}, {"list_requests", false}, {"gender", "men"}, {"output", std::monostate{}}},
     ""},
    {{"scout", "x.csv", "--gender", "women"}, -1, {{"input", "x.csv"}, {"gender", "women"}}, ""},
    {{"score", "in.csv"}, -1,
     {{"candidate_pool", int64_t{300}}, {"managed_club_reputation", 7239.0}, {"gender", "all"},
      {"html", "{run}/scored.html"}, {"output", "{run}/scored.csv"}},
     ""},
    {{"recommend"}, -1, {{"input", "{run}/shortlist.csv"}, {"output", "{run}/recommendations.csv"}, {"top", int64_t{10}}}, ""},
    {{"tactic-builder"}, -1,
     {{"formations", "{root}/config/formations.json"}, {"position_fit", "{root}/config/squad_position_fit.json"},
      {"output", "{run}/tactic_builder.json"}},
     ""},
    {{"staff-plan"}, -1, {{"tags", "{root}/config/staff_job_tags.json"}, {"output", "{run}/staff_plan.json"}}, ""},
    {{"ui"}, -1, {{"port", int64_t{8765}}, {"data_dir", "{run}"}}, ""},
    {{"i18n-build"}, -1, {{"command", "i18n-build"}}, ""},
    // Help at every level ends the call with status 0.
    {{"--help"}, 0, {}, "Department commands:"},
    {{"scout", "-h"}, 0, {}, "usage: fm-kestry scout"},
    {{"ky-staff", "search", "--he"}, 0, {}, "--realistic-only, --no-realistic-only"},
    {{"ky-staff", "--help"}, 0, {}, "usage: fm-kestry ky-staff [-h] {search,compare,upgrade} ..."},
};

// Gives each test an install of its own, so the default paths of a parser built in the test body
// point into that install and can be predicted.
class ParserTest : public ::testing::Test {
 protected:
  // Replaces a token at the start of the text and appends the rest unchanged:
  // "{run}/diagnosis.json" becomes the run folder followed by "/diagnosis.json". A text without a
  // leading token, such as "m.csv", comes back as it is.
  std::string expand(const std::string& s) const {
    // The folders are asked for at each call, not kept in a static, because each test has another
    // install.
    const std::vector<std::pair<std::string, fs::path>> tokens{
        {"{run}", paths::run_dir()}, {"{work}", paths::work()}, {"{root}", root_}};
    // Searching backwards from position 0 can match at position 0 only, so this is a test for a
    // prefix.
    for (const auto& [token, value] : tokens)
      if (s.rfind(token, 0) == 0) return (value.string() + s.substr(token.size()));
    return s;
  }

  ScratchInstall scratch_;
  // Members are initialized in the order they are declared, so scratch_ must stay above this line.
  fs::path root_ = scratch_.root();
  // Keeps a value set on the developer's machine from moving the vt_history default away from the
  // {work} path in the table.
  EnvGuard vt_{"TAMSEL_VT_HISTORY", std::nullopt};
};

// Writes a value as text that still shows its type, so comparing two texts compares both: the
// integer 2 gives 2i, the float 2.0 gives 2f and the text "2" keeps its quotes. It also makes a
// failed comparison readable. Floats are printed with the stream's default of six significant
// digits.
std::string show(const ArgValue& v) {
  std::ostringstream os;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The branches must be chosen at compile time, since std::monostate and a vector have no
        // stream output and a plain if would not compile for them.
        if constexpr (std::is_same_v<T, std::monostate>) os << "None";
        else if constexpr (std::is_same_v<T, bool>) os << (x ? "True" : "False");
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // The mark after each entry keeps {"11", "12"} apart from a single "1112".
          for (const auto& s : x) os << s << ";";
        } else if constexpr (std::is_same_v<T, std::string>) os << '"' << x << '"';
        else os << x << (std::is_same_v<T, double> ? "f" : "i");
      },
      v);
  return os.str();
}

TEST_F(ParserTest, CommandTableCases) {
  for (const auto& c : kCases) {
    std::string label;
    for (const auto& a : c.argv) label += a + " ";
    SCOPED_TRACE("fm-kestry " + label);
    // New streams for each row, so the checks for empty output concern this row alone.
    std::ostringstream out, err;
    const auto p = parser();
    try {
      ParsedArgs args = p->parse(c.argv, out, err);
      // Getting here means the parser returned, which is right for -1 rows only. The ASSERT leaves
      // the whole test, so rows after a failing one are not run.
      ASSERT_EQ(c.exit, -1) << "parsed, but expected exit " << c.exit;
      for (const auto& [member, expected] : c.members) {
        ArgValue want = expected;
        // Only single texts are expanded. A list such as uids is compared exactly as the table
        // gives it.
        if (auto* s = std::get_if<std::string>(&want)) *s = expand(*s);
        EXPECT_EQ(show(args.get(member)), show(want)) << member;
      }
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "");
    } catch (const ExitSignal& e) {
      // A row that should have parsed also lands here when the parser refuses it. Its -1 then
      // differs from the status, and the error text is shown with the failure.
      ASSERT_EQ(e.status(), c.exit) << err.str();
      if (c.exit == 2) {
        // A usage error puts the usage first and the message after it, all on the error stream.
        // Help goes the other way: its text is on the output stream and the error stream stays
        // empty.
        EXPECT_EQ(err.str().rfind("usage: fm-kestry", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
      } else {
        EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
        EXPECT_EQ(err.str(), "");
      }
    }
  }
}

TEST_F(ParserTest, HelpListsEveryCommandWithItsHelpAndTheEpilog) {
  const auto p = parser();
  const std::string help = p->format_help();
  EXPECT_EQ(help.rfind("usage: fm-kestry [-h] [--config CONFIG] [--mode {realism,analytical}]\n", 0), 0u) << help;
  EXPECT_NE(help.find("\nOffline Football Manager export analysis CLI\n"), std::string::npos);
  // Adding or removing a command changes this number. It is not the count of names in the epilog
  // below, which groups 27: watch and i18n-find, for example, are parsed in the table but not
  // grouped there.
  EXPECT_EQ(p->command_names().size(), 30u);
  for (const auto& name : p->command_names()) {
    // The space after the name matters: without it the entry for squad-scan would also satisfy the
    // search for squad.
    EXPECT_NE(help.find("\n    " + name + " "), std::string::npos) << name;
  }
  // Help texts start at column 24 and wrapped lines return to it. The first line here is 77
  // characters long, and " player" would bring it to 84, so that word moves down.
  EXPECT_NE(help.find("    role-search         Position -> IP role player search over every exported\n"
                      "                        player\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("  --config CONFIG       Role and scoring configuration file\n"), std::string::npos) << help;
  const std::string epilog =
      "\nDepartment commands:\n"
      "  KESTRY: import, map, score, shortlist, recommend, scout, role-search, similar, recruitment-review\n"
      "  VANTOR: diagnose, vantor-plan, team-instructions, opponent, decide\n"
      "  ORREL: squad, squad-scan, squad-development, squad-report, tactic-builder, staff, staff-plan\n"
      "  Workspace: import-save, squad-snapshots, kestry-handoff, ky-staff, ui, i18n-build\n";
  // Comparing the tail of the help shows that nothing follows the epilog and that its own line
  // breaks are kept, not refilled.
  EXPECT_EQ(help.substr(help.size() - epilog.size()), epilog);
}

TEST_F(ParserTest, HiddenOptionsAreAcceptedButNotShown) {
  const auto p = parser();
  const std::string help = p->find_command("scout")->format_help();
  EXPECT_EQ(help.find("--gender"), std::string::npos);
  EXPECT_NE(help.find("[input]"), std::string::npos);
  std::ostringstream out, err;
  // The refusal names the value 'x' and does not call the option unrecognized, which shows that
  // --gender is known to score as well.
  EXPECT_THROW(p->parse({"score", "in.csv", "--gender", "x"}, out, err), ExitSignal);
  EXPECT_NE(err.str().find("invalid choice: 'x'"), std::string::npos);
}

// Uses a bare parser with two options, one name being the start of the other. "--out" fits both
// but is complete, so it wins. "--outp" fits only the longer one. "--ou" is complete for neither
// and fits both, so it is ambiguous.
TEST_F(ParserTest, AnExactNameBeatsALongerOptionItPrefixes) {
  Parser p("prog");
  p.opt("--out");
  p.opt("--output");
  std::ostringstream out, err;
  EXPECT_EQ(*p.parse({"--out", "a"}, out, err).text("out"), "a");
  EXPECT_EQ(*p.parse({"--outp", "b"}, out, err).text("output"), "b");
  EXPECT_THROW(p.parse({"--ou", "c"}, out, err), ExitSignal);
  EXPECT_NE(err.str().find("ambiguous option: --ou could match --out, --output"), std::string::npos) << err.str();
}

// A parser takes its default paths when it is built. The first one is built before the second and
// parsed after it, so a default held in shared state would show here as the other folder.
TEST_F(ParserTest, DefaultsFollowTheDataFolderOfEachBuild) {
  auto first = parser();
  {
    // The guard lives for this block only, so the variable no longer names the other folder when
    // the first parser is used below.
    EnvGuard other("TAMSEL_DATA_DIR", (scratch_ / "other").string());
    auto second = parser();
    std::ostringstream out, err;
    EXPECT_EQ(*second->parse({"import", "x.csv"}, out, err).path("output"), scratch_ / "other" / "imported.csv");
  }
  std::ostringstream out, err;
  EXPECT_EQ(*first->parse({"import", "x.csv"}, out, err).path("output"), scratch_ / "data" / "imported.csv");
}

TEST_F(ParserTest, VtHistoryDefault) {
  // A variable that is set but empty counts as not set: the default stays in the work folder.
  EnvGuard vt("TAMSEL_VT_HISTORY", "");
  EXPECT_EQ(_vt_history_default(), paths::work("vt_history"));
  EnvGuard set("TAMSEL_VT_HISTORY", (scratch_ / "vt").string());
  EXPECT_EQ(_vt_history_default(), scratch_ / "vt");
  std::ostringstream out, err;
  // The parser has to be built after the variable is set, because the default is fixed at that
  // moment.
  EXPECT_EQ(*parser()->parse({"vantor-plan"}, out, err).path("vt_history"), scratch_ / "vt");
}

}  // namespace
}  // namespace fmk::cli
