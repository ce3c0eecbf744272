// Values as people read them: rounding, ordinals, money, missing values and records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/code_words.hpp"

namespace fmk::readable {
namespace {

TEST(Readable, NumbersKeepAtMostTwoDecimalsAndPercentagesOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding works on the exact binary value and sends true ties to the even digit: 0.125 gives
  // 0.12 and 0.375 gives 0.38. Trailing zeros are then dropped, so 14.999 becomes 15.00 and reads
  // "15", and -0.001 loses its sign along with its digits.
  const struct {
    double v;
    int decimals;
    const char* want;
  } cases[] = {
      {0.8129218877360372, 2, "0.81"}, {3.0, 2, "3"},   {3.5, 2, "3.5"},     {2.675, 2, "2.67"},  // binary 2.67499..
      {0.125, 2, "0.12"},              {0.375, 2, "0.38"}, {-0.001, 2, "0"}, {14.999, 2, "15"},
      {1234567.891, 2, "1234567.89"},  {58.34, 1, "58.3"}, {nan, 2, "unavailable"},
      {std::numeric_limits<double>::infinity(), 2, "unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.v, c.decimals), c.want) << c.v;
  EXPECT_EQ(percent(58.34), "58.3%");
  EXPECT_EQ(percent(50.0), "50%");
  // 12.25 is exact in binary, so this is a real tie and goes to the even 12.2.
  EXPECT_EQ(percent(12.25), "12.2%");
  EXPECT_EQ(percent(nan), "unavailable");
  // A number whose text a file fixes keeps it when it is short enough.
  const std::pair<Json, const char*> short_cases[] = {
      {85.0, "85.0"}, {99, "99"}, {83.25, "83.25"}, {67.65052631578948, "67.65"}, {1e-07, "0"}, {nullptr, "unavailable"}};
  // Unlike number, which would print 85.0 as "85", short_number keeps the JSON text while it is
  // short. Longer text falls back to two decimals, so 67.65052631578948 gives "67.65" and 1e-07
  // gives "0".
  for (const auto& [v, want] : short_cases) EXPECT_EQ(short_number(v), want) << v.dump();
}

TEST(Readable, OrdinalsFromOneTo113) {
  // Written out in full so that the check does not repeat the rule it tests. The range runs to 113
  // because 11, 12 and 13 take "th" against their last digit, and so do 111, 112 and 113, while
  // 101 to 103 follow the usual endings.
  const std::vector<std::string> want{
      "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th", "11th", "12th",
      "13th", "14th", "15th", "16th", "17th", "18th", "19th", "20th", "21st", "22nd", "23rd", "24th",
      "25th", "26th", "27th", "28th", "29th", "30th", "31st", "32nd", "33rd", "34th", "35th", "36th",
      "37th", "38th", "39th", "40th", "41st", "42nd", "43rd", "44th", "45th", "46th", "47th", "48th",
      "49th", "50th", "51st", "52nd", "53rd", "54th", "55th", "56th", "57th", "58th", "59th", "60th",
      "61st", "62nd", "63rd", "64th", "65th", "66th", "67th", "68th", "69th", "70th", "71st", "72nd",
      "73rd", "74th", "75th", "76th", "77th", "78th", "79th", "80th", "81st", "82nd", "83rd", "84th",
      "85th", "86th", "87th", "88th", "89th", "90th", "91st", "92nd", "93rd", "94th", "95th", "96th",
      "97th", "98th", "99th", "100th", "101st", "102nd", "103rd", "104th", "105th", "106th", "107th", "108th",
      "109th", "110th", "111th", "112th", "113th"};
  for (int n = 1; n <= 113; ++n) EXPECT_EQ(ordinal(n), want[n - 1]);
  EXPECT_EQ(ordinal(0), "0th");
  // Percentiles are whole: 58.3 is the 58th, never "58.3th"; halves go to the even neighbour.
  EXPECT_EQ(percentile(58.3), "58th");
  // Both are exact ties: 20.5 goes down to 20 and 21.5 up to 22, the even neighbours.
  EXPECT_EQ(percentile(20.5), "20th");
  EXPECT_EQ(percentile(21.5), "22nd");
  EXPECT_EQ(percentile(0.4), "0th");
  EXPECT_EQ(percentile(100.0), "100th");
  // A value that is no percentile or no showable number is missing, never a huge or negative ordinal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -0.6 and 100.6 round to -1 and 101, just outside 0 to 100; the huge values would not fit an
  // integer at all.
  for (const double bad : {1e308, -1e308, nan, -0.6, 100.6}) EXPECT_EQ(percentile(bad), "unavailable") << bad;
  // 1e16 is finite and still refused, so being finite is not enough for a number to be shown.
  for (const double bad : {1e308, -1e308, nan, 1e16}) EXPECT_EQ(number(bad), "unavailable") << bad;
  // The smallest int64 has no positive counterpart, so taking its absolute value to find the
  // ending would overflow.
  EXPECT_EQ(ordinal(std::numeric_limits<int64_t>::min()), "-9223372036854775808th");
}

TEST(Readable, OtherLanguagesPlugInTheirOwnForms) {
  // Starting from a copy of the English forms means that whatever is not replaced stays English.
  Forms turkish = english();
  turkish.ordinal = [](int64_t n) { return std::to_string(n) + "."; };
  turkish.percent = [](const std::string& n) { return "%" + n; };
  turkish.unavailable = "yok";
  turkish.yes = "evet";
  EXPECT_EQ(percentile(42.2, turkish), "42.");
  // The hook receives text that is already rounded, "58.3", and only places the sign; likewise the
  // ordinal hook gets the whole number 42 for 42.2.
  EXPECT_EQ(percent(58.34, turkish), "%58.3");
  EXPECT_EQ(value(nullptr, turkish), "yok");
  EXPECT_EQ(value(true, turkish), "evet");
}

TEST(Readable, MoneyHasCurrencyThreeFiguresAndPeriod) {
  // The unit is settled after rounding to three figures. 999499 rounds to 999K, but 999500 would
  // round to 1000K and so moves up to €1M, just as 999.5 becomes €1K. A minus sign goes before the
  // currency, and a missing amount drops both currency and period.
  const struct {
    double eur;
    const char* period;
    const char* want;
  } cases[] = {
      {99500, "/wk", "€99.5K/wk"}, {8970000, "", "€8.97M"},    {12345678, "", "€12.3M"},
      {150000, "/wk", "€150K/wk"}, {2500000, "", "€2.5M"},     {1000000, "", "€1M"},
      {999499, "", "€999K"},       {999500, "", "€1M"},        {750, "/wk", "€750/wk"},
      {999.5, "", "€1K"},          {0, "/wk", "€0/wk"},        {-2500000, "", "-€2.5M"},
      {1234, "", "€1.23K"},        {std::nan(""), "", "unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.eur, c.period), c.want) << c.eur;
}

TEST(Readable, DatesAndDurations) {
  EXPECT_EQ(date("2027-01-14"), "14 Jan 2027");
  // Only the calendar date of a timestamp is shown; the time and offset are dropped.
  EXPECT_EQ(date("2026-12-14T09:00:00.123456+00:00"), "14 Dec 2026");
  // Text that is not a date comes back as it is.
  EXPECT_EQ(date("soon"), "soon");
  EXPECT_EQ(days(1), "1 day");
  EXPECT_EQ(days(12), "12 days");
}

TEST(Readable, PointsTakeTheirNumber) {
  // The singular goes with exactly 1 or -1. 1.5 and 21 take the plural, so neither the whole part
  // nor the last digit decides.
  const std::vector<std::pair<double, const char*>> cases{
      {0, "0 pts"}, {1, "1 pt"}, {1.5, "1.5 pts"}, {2, "2 pts"}, {-1, "-1 pt"}, {21, "21 pts"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(points(v), want) << v;
}

TEST(Readable, ValuesNeverShowProgramText) {
  // The shape decides the separators: plain items are joined by commas, records in a list by
  // semicolons, and a record inside a record goes in brackets. Fields keep the order they were
  // written in, not alphabetical order, and underscores in keys become spaces. 2.555 gives 2.56
  // because its binary value lies just above the tie.
  const struct {
    Json v;
    const char* want;
  } cases[] = {
      {nullptr, "unavailable"},
      {true, "yes"},
      {false, "no"},
      {0.8129218877360372, "0.81"},
      {224, "224"},
      {224.0, "224"},
      {"MC", "MC"},
      {Json::array(), "none"},
      {Json::array({"DC", "DM", nullptr}), "DC, DM, unavailable"},
      {Json::parse(R"({"slot_number": 7, "position": "MC", "fit": 0.81292, "hidden": false, "note": null})"),
       "slot number 7, position MC, fit 0.81, hidden no, note unavailable"},
      {Json::parse(R"({"slot": 7, "player": {"name": "Alain Buret", "age": 24}})"),
       "slot 7, player (name Alain Buret, age 24)"},
      {Json::parse(R"([{"a": 1}, {"a": 2.555}])"), "a 1; a 2.56"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.v), c.want) << c.v.dump();
}

TEST(Readable, CodesReadAsWords) {
  // A known code has a phrase of its own. Otherwise a leading "E-" number is cut and the rest is
  // lowercased with spaces, so E-11_SQUAD_SIZE reads "squad size". "E-1" has no words after its
  // number, so cutting it would leave nothing and it is only lowercased.
  const struct {
    const char* code;
    const char* want;
  } cases[] = {
      {"E-08_CONTRACT_CLIFF", "starter's contract ends soon"},
      {"LOAN_RETURN_CONGESTION", "loan returns crowd the position"},
      {"NEARLY_READY", "nearly ready"},
      {"RENEW_NOW", "renew now"},
      // Codes the table does not know still lose their number and their capitals.
      {"E-11_SQUAD_SIZE", "squad size"},
      {"PLAYER_EXECUTION_ISSUE", "player execution issue"},
      {"E-1", "e-1"},
      // Statistic keys keep the short forms people know.
      {"pass_completion_pct", "pass completion %"},
      {"xg_against_per_match", "xG against per match"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_words(c.code), c.want) << c.code;
  EXPECT_EQ(code_words("derived"), "worked out from the save's figures");
  // As a heading: a capital first, unless the first word is a short form with capitals of its own.
  const struct {
    // "xG" must not become "XG", and an empty code has no first letter to raise, so it stays
    // empty.
    const char* code;
    const char* want;
  } headings[] = {{"ball_winning_intensity", "Ball winning intensity"}, {"aerial", "Aerial"},
                  {"xg_against_per_match", "xG against per match"},     {"", ""}};
  for (const auto& h : headings) EXPECT_EQ(code_heading(h.code), h.want) << h.code;
}

TEST(Readable, TablesAndNamedIds) {
  const std::vector<Json> rows{Json::parse(R"({"name": "A|B", "wage": 0.5, "loan": true})"),
                               Json::parse(R"({"name": "C", "wage": null, "loan": false})")};
  // Each pair is a record key and its column heading. A pipe inside a cell is escaped, since it
  // would otherwise start a new column in Markdown.
  EXPECT_EQ(markdown_table(rows, {{"name", "Name"}, {"wage", "Wage"}, {"loan", "On loan"}}),
            "| Name | Wage | On loan |\n| --- | --- | --- |\n| A\\|B | 0.5 | yes |\n| C | unavailable | no |\n");
  const NameIndex names{{"3000219", "Alain Buret"}};
  // The index is keyed by text, so the number and the string find the same name. An id without a
  // name is shown alone.
  EXPECT_EQ(named(3000219, names), "Alain Buret (3000219)");
  EXPECT_EQ(named("3000219", names), "Alain Buret (3000219)");
  EXPECT_EQ(named(42, names), "42");
  EXPECT_EQ(named(nullptr, names), "unavailable");
}

}  // namespace
}  // namespace fmk::readable
