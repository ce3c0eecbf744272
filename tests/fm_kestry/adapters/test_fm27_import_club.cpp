// The import's club files: staff, finances, training, injuries, squad, save context, tactics,
// selections and set-piece takers, each built from small reader tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_import_squad.hpp"
#include "fm_kestry/adapters/fm27_import_staff.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/adapters/league_fixtures.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// Tables over a JSON array of records.
std::vector<Json> records(const Json& rows) { return {rows.begin(), rows.end()}; }
// Inside fmk::adapters the name testing resolves to fmk::testing, so table_of comes from the
// support headers. GoogleTest's own namespace needs the leading colons, as the fixture class
// further down writes it.
CompactTable table(const Json& rows) { return testing::table_of(records(rows)); }
TableResult ok_table(const Json& rows) { return testing::ok_table(records(rows)); }

// Collects keys in iteration order and does not sort them, so a comparison with a literal list
// pins the order in which the exporter added its keys as well as which keys exist.
std::vector<std::string> keys_of(const Json& rec) {
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  return keys;
}

const Json kMen = {{"label", "MEN"}, {"raw", 0}};
const Json kWomen = {{"label", "WOMEN"}, {"raw", 1}};

// The rows are built to trip wrong lookups. Team 71 of club 7 shares its number with club 71, so
// mixing team ids and club uids shows up as a wrong name. Club 7 lists slot 1 before slot 0, club
// 9 has null for full name, gender and teams, and team 90 has a full name but a null short name.
Json clubs_json() {
  return Json::parse(R"([
    {"uid": 7, "full_name": "Ashford Town", "name": "Ashford", "gender": {"label": "MEN", "raw": 0}, "reputation": 6100,
     "teams": [{"team_id": 70, "slot": 1, "name": "Ashford II"}, {"team_id": 71, "slot": 0, "name": "Ashford"}]},
    {"uid": 8, "full_name": "Bexley Ladies", "name": "Bexley", "gender": {"label": "WOMEN", "raw": 1}, "reputation": 2000,
     "teams": []},
    {"uid": 9, "full_name": null, "name": "Corby", "gender": null, "reputation": 900, "teams": null},
    {"uid": 71, "full_name": "Club Seventy-One", "name": "C71", "gender": {"label": "MEN", "raw": 0}, "reputation": 10,
     "teams": [{"team_id": 90, "slot": 0, "name": null, "full_name": "Seventy-One Firsts"}]}
  ])");
}

// ---------------------------------------------------------------- staff

TEST(ImportStaff, OnlyMensClubStaffAreKeptAndTheOthersCounted) {
  CompactTable clubs = table(clubs_json());
  ClubIndex index = index_clubs(clubs);
  CompactTable staff = table(Json::parse(R"([
    {"uid": 1, "club_uid": 7}, {"uid": 2, "club_uid": 8}, {"uid": 3, "club_uid": null, "club_id": 8},
    {"uid": 4, "club_uid": null}, {"uid": 5, "club_uid": 9}, {"uid": 6, "club_uid": 42}
  ])"));
  // Traced by row: uid 1 is at the men's club 7. Uid 2 is at club 8, and uid 3 reaches the same
  // club through club_id because its club_uid is null. Uid 4 names no club, club 9 has a null
  // gender, and club 42 is not in the index.
  StaffSplit split = split_staff_by_gender(staff, index);
  // The men list holds row positions in the staff table, not uids: 0 is the row of uid 1.
  // write_staff_file and _staff_exports take these positions back together with the same table.
  EXPECT_EQ(split.men, (std::vector<size_t>{0}));
  EXPECT_EQ(split.women, 2);    // club_uid, else club_id
  EXPECT_EQ(split.unknown, 3);  // no club, a club without gender, an unknown club
}

TEST(ImportStaff, RecordKeysValuesAndRawBlockRules) {
  CompactTable clubs = table(clubs_json());
  // The two records take opposite branches. The first has an empty contract map, an empty job
  // label and text for its club uid, so values must come from the flat columns and the club table.
  // The second has a filled contract, a job label and its own club name, which must win.
  CompactTable staff = table(Json::parse(R"([
    {"uid": 1, "full_name": "Rhea Vale", "job_code": 99, "contract": {}, "job": {"label": "", "raw": 12},
     "job_title": null, "job_name": "Physio [name]", "club_uid": "7", "club_name": "",
     "contract_start": "2025-07-01", "contract_end": "2027-06-30", "wage": 1800,
     "staff_attributes_raw": null, "attributes": {"a": 1}, "block_40_values": [1, 2],
     "unknown": {"x": 1, "preference_slot_1": 14, "preference_slot_0": 3}},
    {"uid": 2, "full_name": "Tom Ash", "job_code": null, "contract": {"start": "2024-01-01", "end": null, "wage": 900},
     "job": {"label": "Scout", "raw": 10}, "job_title": "ignored", "job_name": null, "club_uid": 7,
     "club_name": "Own Name", "contract_start": null, "contract_end": null, "wage": null,
     "staff_attributes_raw": [40, 60], "attributes": null, "block_40_values": null, "unknown": null}
  ])"));
  // A status entry for ca alone lets the test tell a configured status from the default: ca_status
  // takes this value, while potential_status ends up as unavailable.
  Json fields = {{"ca", {{"status", "save_consistent"}}}};
  Json out = _staff_exports(staff, {0, 1}, clubs, fields);
  ASSERT_EQ(out.size(), 2u);
  const Json& a = out[0];
  // Reader keys first in their order; a computed key already there keeps its place. A null cell is a
  // key the record lacks (job_title here), so a computed key of that name takes its own place.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{
                            "uid", "full_name", "contract", "wage", "job_name", "job", "job_code",
                            "staff_block_raw", "preference_slots", "staff_block_status", "job_title_id",
                            "job_title", "job_status", "has_contract", "in_club_lists", "listed_club_uid", "club",
                            "contract_start", "contract_end", "club_uid", "club_name", "club_reputation",
                            "contract_end_status", "ca_status", "potential_status"}));
  // The first non-null raw block key holds a map: no block.
  EXPECT_TRUE(a["staff_block_raw"].is_null());
  // The search ends at the map in attributes. The later block_40_values holds a usable-looking [1,
  // 2], yet it is not tried, so the status must agree with the null block.
  EXPECT_EQ(a["staff_block_status"], "unavailable");
  // The slots are picked out of the unknown map by key. The neighbouring x is left behind, and
  // slot 1 stays ahead of slot 0 as in the record.
  EXPECT_EQ(a["preference_slots"], Json({{"preference_slot_1", 14}, {"preference_slot_0", 3}}));
  // Empty job label: the record's own title, else job_name; ids from the job's raw.
  EXPECT_EQ(a["job_title"], "Physio [name]");
  EXPECT_EQ(a["job_title_id"], 12);
  // The record came with its own job_code of 99. The raw 12 inside job replaces that value, while
  // the key keeps its place right after job.
  EXPECT_EQ(a["job_code"], 12);
  EXPECT_EQ(a["job_status"], "unconfirmed");
  // The club is found by its uid as text.
  EXPECT_EQ(a["club"], Json({{"uid", "7"}, {"name", "Ashford Town"}}));
  EXPECT_EQ(a["club_reputation"], 6100);
  // The contract map was empty, so it is filled from the flat contract_start, contract_end and
  // wage columns, under those column names. Compare the second record, whose own map uses start
  // and end.
  EXPECT_EQ(a["contract"], Json({{"contract_start", "2025-07-01"}, {"contract_end", "2027-06-30"}, {"wage", 1800}}));
  // This status follows the contract's end date: a date gives unconfirmed here, and the second
  // record, with no end date, gives unavailable.
  EXPECT_EQ(a["contract_end_status"], "unconfirmed");
  EXPECT_EQ(a["ca_status"], "save_consistent");
  EXPECT_EQ(a["potential_status"], "unavailable");

  const Json& b = out[1];
  // Null wage, job_name and job_code are no reader keys; job_code comes back as a computed key.
  const auto b_keys = keys_of(b);
  // Just the first seven keys are compared, enough to show the gaps left by the null cells.
  // job_title sits among the reader keys here because this record has a non-null one, even though
  // its value is replaced.
  EXPECT_EQ(std::vector<std::string>(b_keys.begin(), b_keys.begin() + 7),
            (std::vector<std::string>{"uid", "full_name", "contract", "job_title", "job", "staff_block_raw",
                                      "preference_slots"}));
  EXPECT_FALSE(b.contains("wage"));
  EXPECT_FALSE(b.contains("job_name"));
  // The null job_code is filled from the job's raw 10, the same source that overrode 99 in the
  // first record.
  EXPECT_EQ(b["job_code"], 10);
  // Here the first raw block key already holds a list, so it is taken whole and the status moves
  // from unavailable to unconfirmed.
  EXPECT_EQ(b["staff_block_raw"], Json({40, 60}));
  EXPECT_EQ(b["staff_block_status"], "unconfirmed");
  EXPECT_TRUE(b["preference_slots"].is_null());
  // A non-empty job label beats the record's own title, so the text "ignored" must not come
  // through.
  EXPECT_EQ(b["job_title"], "Scout");
  // The record's own club name wins over the club table, which would have given Ashford Town for
  // uid 7.
  EXPECT_EQ(b["club_name"], "Own Name");
  // A contract map with content passes through unchanged, null end included. The flat columns are
  // all null here, so merging them in would have lost the start and the wage.
  EXPECT_EQ(b["contract"], Json({{"start", "2024-01-01"}, {"end", nullptr}, {"wage", 900}}));
  EXPECT_EQ(b["contract_end_status"], "unavailable");
}

TEST(ImportStaff, StreamedFileReadsAsTheWholeDocument) {
  ScratchDir dir;
  CompactTable clubs = table(clubs_json());
  ClubIndex index = index_clubs(clubs);
  // The data covers what a piecewise writer could get wrong: a name with non-ASCII letters, a
  // skipped row between two kept ones, and a null block beside a filled one.
  CompactTable staff = table(Json::parse(R"([
    {"uid": 1, "full_name": "Zoë Ørn", "club_uid": 7, "staff_block_raw": [1, 2, 3]},
    {"uid": 2, "full_name": "Al", "club_uid": 8, "staff_block_raw": null},
    {"uid": 3, "full_name": "Bo", "club_uid": 7, "staff_block_raw": null}
  ])"));
  const Json fields = Json::object();
  // The loop runs the same table without and with exported staff. An empty list is the case in
  // which separators and closing brackets most easily differ from a document dumped at once.
  for (int with_staff = 0; with_staff < 2; ++with_staff) {
    SCOPED_TRACE(with_staff);
    StaffSplit split = split_staff_by_gender(staff, index);
    // Clearing the list after the split leaves the counters alone, so the empty file must still
    // report one excluded woman, just like the full one.
    if (!with_staff) split.men.clear();
    ImportRecord record;
    write_staff_file(record, dir / "staff.json", 7, 6100, staff, split, clubs, fields);
    // The comparison is on text, so the keys here must stay in the order in which the writer emits
    // them. staff_attribute_status depends on the staff written: of the two men exported one has a
    // raw block, and that is enough for unconfirmed.
    Json expected = {{"managed_club_uid", 7},
                     {"managed_club_reputation", 6100},
                     {"staff", _staff_exports(staff, split.men, clubs, fields)},
                     {"gender_exclusions", {{"women", 1}, {"unknown_gender", 0}}},
                     {"ca_status", "unavailable"},
                     {"potential_status", "unavailable"},
                     {"staff_attribute_status", with_staff ? "unconfirmed" : "unavailable"}};
    EXPECT_EQ(read_text(dir / "staff.json"), dump_json(expected));
    // Each pass has a fresh record, so the path must be noted exactly once per write, also when
    // the file from the first pass is overwritten.
    EXPECT_EQ(record.written, std::vector<fs::path>{dir / "staff.json"});
  }
}

// ---------------------------------------------------------------- finances, training, injuries

TEST(ImportFinances, RowsOfTheManagedClubByMonthWithHeadroomAndEuros) {
  // The rows are out of month order, and the managed club's uid appears both as a number and as
  // text. Both spellings must match 7, and the row of club 8 must not, although its month is the
  // earliest.
  CompactTable finances = table(Json::parse(R"([
    {"club_uid": 7, "club_name": "Ashford", "month": "2026-08", "transfer_budget_allocated": true,
     "balance": 5000000, "wage_budget_weekly": 1000000, "wage_payroll_weekly": 850000},
    {"club_uid": "7", "club_name": "Ashford", "month": "2026-10", "balance": 2.5,
     "wage_budget_weekly": 1000000, "wage_payroll_weekly": null},
    {"club_uid": 8, "club_name": "Other", "month": "2026-07", "balance": 1},
    {"club_uid": 7, "club_name": "Ashford", "month": "2026-09", "balance": true}
  ])"));
  // The wanted row comes second and has its uid as text, so taking the first row would give a
  // balance of 1 in place of 40.
  CompactTable managed = table(Json::parse(R"([{"club_uid": 8, "balance": 1}, {"club_uid": "7", "balance": 40, "scouting_budget": 10}])"));
  Json fields = {{"balance", {{"status", "verified"}}}};
  // The fourth argument is the rate from base amounts to euros. A rate of 2 keeps the expected
  // figures easy to check by hand.
  Json doc = _club_finance_export(finances, managed, 7, 2, fields);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"managed_club_uid", "currency", "rows", "as_of_month",
                                                     "january_window_note", "managed_club", "status"}));
  ASSERT_EQ(doc["rows"].size(), 3u);
  EXPECT_EQ(doc["rows"][0]["month"], "2026-08");
  EXPECT_EQ(doc["rows"][1]["month"], "2026-09");
  EXPECT_EQ(doc["rows"][2]["month"], "2026-10");
  EXPECT_EQ(doc["as_of_month"], "2026-10");
  const Json& aug = doc["rows"][0];
  // The row has a fixed shape: all 16 keys are there although the table has far fewer columns, so
  // consumers can read a key without testing for it.
  EXPECT_EQ(keys_of(aug).size(), 16u);
  // Headroom is budget less payroll, 1000000 - 850000 = 150000, and the rate of 2 makes that
  // 300000 euros.
  EXPECT_EQ(aug["wage_headroom_weekly"], Json({{"base", 150000}, {"eur", 300000}}));
  EXPECT_EQ(aug["balance"], Json({{"base", 5000000}, {"eur", 10000000}}));
  // A column the table lacks still gives a pair, with null in both halves. That differs from
  // headroom, which becomes a plain null when it cannot be computed.
  EXPECT_EQ(aug["net"], Json({{"base", nullptr}, {"eur", nullptr}}));
  // October has a budget but a null payroll. Treating the null as 0 would report the whole budget
  // of 1000000 as free, so the result has to be null.
  EXPECT_TRUE(doc["rows"][2]["wage_headroom_weekly"].is_null());
  EXPECT_EQ(doc["rows"][2]["balance"], Json({{"base", 2.5}, {"eur", 5.0}}));
  // A truth value is no amount.
  EXPECT_EQ(doc["rows"][1]["balance"], Json({{"base", true}, {"eur", nullptr}}));
  EXPECT_EQ(doc["managed_club"]["balance"], Json({{"base", 40}, {"eur", 80}}));
  // The managed row has scouting_budget, but the export looks for the remaining amount. The 10
  // must not be passed off as what is left.
  EXPECT_EQ(doc["managed_club"]["scouting_budget_remaining"], Json({{"base", nullptr}, {"eur", nullptr}}));
  EXPECT_EQ(doc["status"]["balance"], Json({{"status", "verified"}}));
  // A field with no entry in the status map falls back to unconfirmed, while balance above carries
  // its configured entry.
  EXPECT_EQ(doc["status"]["wage_headroom_weekly"], Json({{"status", "unconfirmed"}}));
  EXPECT_EQ(doc["status"].size(), 14u);

  // With no managed uid no row may match, so the rows are empty and there is no latest month to
  // name.
  Json none = _club_finance_export(finances, managed, nullptr, 2, fields);
  EXPECT_TRUE(none["rows"].empty());
  EXPECT_TRUE(none["as_of_month"].is_null());
  // Without a rate the base amount survives and just the euro half becomes null.
  EXPECT_EQ(_money_export(10, nullptr), Json({{"base", 10}, {"eur", nullptr}}));
}

TEST(ImportTraining, ReadAndFailedForms) {
  CompactTable training = table(Json::parse(R"([{"club_uid": 7, "focus": "attacking"}, {"club_uid": 8, "focus": "x"}])"));
  // The managed uid is written back as it was given, the text "7", while the matched row keeps its
  // number 7. Comparing the dumped text pins both forms and the key order.
  EXPECT_EQ(_training_export(training, "7").dump(),
            R"({"managed_club_uid":"7","teams":[{"club_uid":7,"focus":"attacking"}],"status":"unconfirmed"})");
  EXPECT_EQ(_training_export(training, nullptr)["status"], "unavailable");
  // The reason joins the status and the message with a colon. When the message is absent the
  // status stands alone, with no trailing colon, as the second check shows.
  TableResult failed;
  failed.status = "reader_check_failed";
  failed.exception_message = "training rows do not add up";
  EXPECT_EQ(training_failed(failed).dump(),
            R"({"status":"unavailable","reason":"reader_check_failed: training rows do not add up","rows":[]})");
  failed.exception_message.reset();
  EXPECT_EQ(training_failed(failed)["reason"], "reader_check_failed");
}

TEST(ImportInjuries, TypedInjuriesOfTheGivenPlayersOnly) {
  // The kind comes in several spellings: a map with a label, an enum name with its prefix, and a
  // bare word. Row two is of another kind and row three belongs to player 6, who is not asked for,
  // so two rows remain.
  CompactTable injuries = table(Json::parse(R"([
    {"kind": {"label": "InjuryKind.TYPED", "raw": 1}, "player_uid": 5, "player_name": "A", "date": "2026-09-01",
     "type_name": "Hamstring", "severity": null, "cause": null},
    {"kind": "InjuryKind.GENERIC", "player_uid": 5, "player_name": "A"},
    {"kind": "typed", "player_uid": 6, "player_name": "Other club"},
    {"kind": "TYPED", "player_uid": 7, "player_name": "Loaned out", "type_name": "Knee"}
  ])"));
  // Ids go in through id_key, so the set holds normalised keys and not raw JSON values.
  Json doc = _injury_export(injuries, {id_key(Json(5)), id_key(Json(7))});
  ASSERT_EQ(doc["injuries"].size(), 2u);
  EXPECT_EQ(doc["injuries"][0].dump(),
            R"({"player_uid":5,"player_name":"A","date":"2026-09-01","date_semantics":"expected_return",)"
            R"("type":"Hamstring","severity":null,"cause":null,"status":"unconfirmed"})");
  EXPECT_EQ(doc["injuries"][1]["player_name"], "Loaned out");
  EXPECT_EQ(doc["status"], "unconfirmed");
  // An empty player set gives unavailable, even though the table does hold typed injuries. It
  // tells a reader that nobody was looked up, not that nobody is hurt.
  EXPECT_EQ(_injury_export(injuries, {})["status"], "unavailable");
}

// ---------------------------------------------------------------- squad and save context

TEST(ImportSquad, ManagedClubFirstTeamAndGenderTests) {
  CompactTable clubs = table(clubs_json());
  // Two managed rows are given and the first one wins, hence club 7 at row 0 of the club table.
  ManagedClub m = find_managed_club(table(Json::parse(R"([{"club_uid": 7}, {"club_uid": 8}])")), clubs);
  EXPECT_EQ(m.uid.json(), 7);
  EXPECT_EQ(m.club_row, 0u);
  EXPECT_EQ(m.team_id.json(), 71);  // slot 0, not the first listed team
  EXPECT_TRUE(find_managed_club(CompactTable({"club_uid"}), clubs).uid.is_null());

  // This separate table gives clubs a bare 0, an empty text and labelled maps as gender, so that
  // the two gender functions can be seen to differ.
  CompactTable gendered = table(Json::parse(R"([
    {"uid": 20, "gender": 0}, {"uid": 21, "gender": ""}, {"uid": 22, "gender": {"label": "MEN", "raw": 0}},
    {"uid": 8, "gender": {"label": "WOMEN", "raw": 1}}
  ])"));
  ClubIndex index = index_clubs(gendered);
  // The expected pairs show the order of sources. For club 22 and club 8 the labelled club gender
  // overrules the player's. An empty club gender or no club falls back to the player's, with the
  // "Gender." prefix dropped. Club 42 does not exist and the player's value is no gender, so
  // neither function answers.
  struct Case {
    Json club;
    const char* player_gender;
    std::optional<std::string> counting, membership;
  } cases[] = {
      {20, "women", "men", "women"},  // a zero club gender counts but does not decide membership
      {21, "women", "women", "women"},
      {22, "women", "men", "men"},
      {nullptr, "Gender.MEN", "men", "men"},
      {8, "men", "women", "women"},
      {42, "unknown", std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.club.dump());
    CompactTable players = table(Json::array({{{"uid", 1}, {"club_uid", k.club}, {"gender", k.player_gender}}}));
    EXPECT_EQ(counting_gender(players, 0, index), k.counting);
    EXPECT_EQ(membership_gender(players, 0, index), k.membership);
  }
}

// Sets up one small save: tables, indexes and the managed club. A test may change a member between
// SetUp and build() to vary the case.
class ImportSquadPlayers : public ::testing::Test {
 protected:
  // The clubs table comes first because both the index and the managed club are derived from it.
  // Changing clubs later in a test would call for rebuilding those two as well.
  void SetUp() override {
    clubs = table(clubs_json());
    index = index_clubs(clubs);
    // Uids 100 and 101 are at club 7, the second on loan from club 9. 102 and 103 are lent out by
    // club 7, but 103 has gender women at a club without one and is left out. 104 belongs to
    // another club. Three players remain.
    players = table(Json::parse(R"([
      {"uid": 100, "full_name": "Ada", "club_uid": 7, "team_id": 71, "team_slot": null, "loan_parent_club_uid": null,
       "natural_positions": ["DCL", "DM"], "age": 24, "ability": {"current": 130, "potential": 150},
       "attributes": {"pace": 15, "heading": 12.0}, "contract": {"end": "2028-06-30"}},
      {"uid": 101, "full_name": null, "name": "Bo", "club_uid": 7, "team_id": 71, "team_slot": 0,
       "loan_parent_club_uid": 9, "loan_end": "2027-05-31T00:00:00"},
      {"uid": 102, "full_name": "Cy", "club_uid": 71, "team_id": 90, "loan_parent_club_uid": 7, "loan_end": "2027-04-30"},
      {"uid": 103, "full_name": "Di", "club_uid": 9, "team_id": 91, "loan_parent_club_uid": 7, "gender": "women"},
      {"uid": 104, "full_name": "Ed", "club_uid": 8, "team_id": 80}
    ])"));
    // Three spellings of the overall kind must be recognised. The league row carries absurdly
    // large figures, 5000 minutes and a 9.9 rating, so counting it by mistake would be obvious in
    // the totals.
    season = table(Json::parse(R"([
      {"player_uid": 100, "team_id": 71, "kind": "SeasonStatKind.OVERALL", "minutes": 900, "starts": 10,
       "substitute_appearances": 2, "average_rating": 6.8},
      {"player_uid": 100, "team_id": 71, "kind": "SeasonStatKind.LEAGUE", "minutes": 5000, "starts": 50,
       "substitute_appearances": 0, "average_rating": 9.9},
      {"player_uid": 100, "team_id": 71, "kind": "overall", "minutes": 450, "starts": 5,
       "substitute_appearances": null, "average_rating": 7.1},
      {"player_uid": 102, "team_id": null, "kind": "Overall", "minutes": 300.0, "starts": 3,
       "substitute_appearances": 1, "average_rating": 6.5}
    ])"));
    LeagueIdentity li;
    li.team_id = 71;
    li.league_id = 500;
    li.team_slot = 0;
    li.league_status = "resolved";
    // Only team 71 gets an identity. Players there can take a missing slot and their league from
    // it, while a player at team 90 finds none and has an unavailable league status.
    identities.put(Scalar(71), li);
    managed = find_managed_club(table(Json::parse(R"([{"club_uid": 7}])")), clubs);
    // Every row is offered, so picking the squad is entirely the work of build_squad_players.
    all_rows = {0, 1, 2, 3, 4};
  }

  // The inputs hold pointers to the fixture's members, which must outlive the call. Reading them
  // at call time is what lets a test replace managed first and then build.
  Json build() {
    SquadInputs in;
    in.players = &players;
    in.player_rows = &all_rows;
    in.season_stats = &season;
    in.clubs = &clubs;
    in.club_index = &index;
    in.identities = &identities;
    in.managed = &managed;
    in.game_date = Scalar("2026-08-01");
    in.fields = &fields;
    in.verified_attributes = &verified;
    return build_squad_players(in);
  }

  CompactTable clubs, players, season;
  ClubIndex index;
  TeamLeagues identities;
  ManagedClub managed;
  std::vector<size_t> all_rows;
  Json fields = {{"ca", {{"status", "save_consistent"}}}};
  // Vision is listed although no player has it. It must still appear, as null with status
  // unavailable. The output follows this list's order and not the order in a player's attribute
  // map.
  std::vector<std::string> verified = {"heading", "pace", "vision"};
};

TEST_F(ImportSquadPlayers, SquadWithLoanedOutPlayersSummedStatsAndSeparateNameMaps) {
  Json doc = build();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"managed_club_uid", "managed_team_id", "game_date", "source", "players"}));
  EXPECT_EQ(doc["managed_team_id"], 71);
  EXPECT_EQ(doc["source"], "FM27 save import; experimental reader");
  ASSERT_EQ(doc["players"].size(), 3u);

  const Json& a = doc["players"][0];
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{
                            "player_id", "name", "club_uid", "team_id", "team_slot", "loaned_out",
                            "loan_parent_club_uid", "loan_parent_club", "loan_end", "current_club",
                            "natural_positions", "accomplished_positions",
                            "age", "ca", "potential", "attributes", "attribute_status", "contract_end", "league_id",
                            "league_status", "minutes", "starts", "appearances", "rating", "field_status"}));
  EXPECT_EQ(a["team_slot"], 0);            // from the team's league identity
  EXPECT_EQ(a["current_club"], "Ashford");  // team 71, not club 71
  // The side is dropped from a position: DCL becomes DC, while DM has no side to lose.
  EXPECT_EQ(a["natural_positions"], Json({"DC", "DM"}));
  // A record without this field gives an empty list, so code that loops over positions needs no
  // null test.
  EXPECT_EQ(a["accomplished_positions"], Json::array());
  EXPECT_EQ(a["ca"], 130);
  EXPECT_EQ(a["attributes"], Json({{"heading", 12}, {"pace", 15}, {"vision", nullptr}}));
  EXPECT_EQ(a["attribute_status"], Json({{"heading", "verified"}, {"pace", "verified"}, {"vision", "unavailable"}}));
  EXPECT_EQ(a["contract_end"], "2028-06-30");
  EXPECT_EQ(a["league_id"], 500);
  EXPECT_EQ(a["league_status"], "resolved");
  // The two overall rows add up to 900 + 450 = 1350. The starts likewise give 10 + 5 = 15.
  EXPECT_EQ(a["minutes"], 1350);
  EXPECT_EQ(a["starts"], 15);
  EXPECT_EQ(a["appearances"], 15);  // a null substitute count sums to null, then counts 0
  // Ratings are not blended: weighting 6.8 and 7.1 by minutes would give 6.9. The result is the
  // value of one overall row as it stands.
  EXPECT_EQ(a["rating"], 7.1);
  EXPECT_EQ(a["field_status"]["ca"], "save_consistent");
  // The player does have a potential of 150. The status describes what is configured for the
  // field, and there is no entry for it here.
  EXPECT_EQ(a["field_status"]["potential"], "unavailable");

  const Json& b = doc["players"][1];
  EXPECT_EQ(b["name"], "Bo");
  EXPECT_TRUE(b["minutes"].is_null());
  EXPECT_TRUE(b["starts"].is_null());
  EXPECT_TRUE(b["rating"].is_null());
  // Without season rows the sums stay null, meaning not known, yet appearances come out as 0.
  EXPECT_EQ(b["appearances"], 0);
  // Lent to us: his parent club by name and the loan's end day.
  EXPECT_EQ(b["loaned_out"], false);
  EXPECT_EQ(b["loan_parent_club"], "Corby");
  // The time part is cut off, so a loan end reads the same whether the save gave a day or a
  // timestamp.
  EXPECT_EQ(b["loan_end"], "2027-05-31");
  EXPECT_TRUE(a["loan_parent_club"].is_null());
  EXPECT_TRUE(a["loan_end"].is_null());
  EXPECT_EQ(b["league_status"], "resolved");

  const Json& c = doc["players"][2];
  EXPECT_EQ(c["loaned_out"], true);
  // Now the managed club is itself the parent, and its short name is used, not Ashford Town.
  EXPECT_EQ(c["loan_parent_club"], "Ashford");
  EXPECT_EQ(c["loan_end"], "2027-04-30");
  EXPECT_EQ(c["current_club"], "Seventy-One Firsts");
  EXPECT_EQ(c["league_status"], "unavailable");
  EXPECT_EQ(c["minutes"], 300.0);  // the row without a team serves him
  // Three starts and one substitute appearance make 4.
  EXPECT_EQ(c["appearances"], 4);
}

TEST_F(ImportSquadPlayers, NoManagedClubGivesAnEmptySquad) {
  // A default managed club has a null uid. Ada's loan parent is null too, so a plain equality test
  // would match null with null and list her as lent out. Both sides must be real ids.
  managed = ManagedClub{};
  Json doc = build();
  EXPECT_TRUE(doc["managed_club_uid"].is_null());
  EXPECT_TRUE(doc["players"].empty());
}

TEST(ImportSaveContext, ReasonsForMissingValuesAndBudgetsFromTheLatestMonth) {
  Json ctx = build_save_context("ab" , nullptr, 7, "Ashford", nullptr, "unavailable", Json::array({"minutes"}), 71);
  // The last two keys exist because the game date and the reputation were passed as null. A value
  // that is present gets no reason key.
  EXPECT_EQ(keys_of(ctx), (std::vector<std::string>{
                              "schema_version", "save_sha256", "game_date", "managed_club_uid", "managed_club_name",
                              "managed_club_reputation", "managed_club_reputation_status", "source_columns",
                              "managed_team_id", "source", "game_date_reason", "managed_club_reputation_reason"}));
  EXPECT_EQ(ctx["game_date_reason"], "Value is not available in decoded import data.");

  Json fields = {{"transfer_budget", {{"status", "save_consistent"}}}};
  // add_budgets changes its argument in place. The copy keeps ctx without budgets for the second
  // half of the test.
  Json without = ctx;
  add_budgets(without, Json({{"rows", Json::array()}, {"as_of_month", nullptr}}), 1.17, fields);
  for (const char* amount : {"transfer_budget", "wage_budget_weekly", "wage_payroll_weekly", "wage_budget_remaining"}) {
    EXPECT_TRUE(without[amount].is_null()) << amount;
    EXPECT_TRUE(without[std::string(amount) + "_eur"].is_null()) << amount;
    EXPECT_EQ(without[std::string(amount) + "_reason"], "No decoded managed-club finance value is available.");
  }
  EXPECT_TRUE(without["budget_as_of_month"].is_null());
  EXPECT_EQ(without["budget_status"]["transfer_budget"], Json({{"status", "save_consistent"}}));
  // An amount without its own status entry gets a default that also carries evidence text, unlike
  // the configured entry, which is passed on unchanged.
  EXPECT_EQ(without["budget_status"]["wage_budget_weekly_eur"]["status"], "unconfirmed");
  EXPECT_TRUE(without["budget_status"]["wage_budget_weekly_eur"].contains("evidence"));

  // August is there as a decoy with a budget of 1: the month named in as_of_month decides which
  // row is read. The names differ between the documents: transfer_budget is taken from
  // transfer_budget_remaining, and wage_budget_remaining from wage_headroom_weekly.
  Json finances = {{"rows",
                    {{{"month", "2026-08"}, {"transfer_budget_remaining", {{"base", 1}, {"eur", 1}}}},
                     {{"month", "2026-09"},
                      {"transfer_budget_remaining", {{"base", 2000000}, {"eur", nullptr}}},
                      {"wage_budget_weekly", {{"base", 100}, {"eur", nullptr}}},
                      {"wage_payroll_weekly", {{"base", 60}, {"eur", nullptr}}},
                      {"wage_headroom_weekly", {{"base", 40}, {"eur", nullptr}}}}}},
                   {"as_of_month", "2026-09"}};
  add_budgets(ctx, finances, 2, fields);
  EXPECT_EQ(keys_of(ctx).size(), 12u + 6 + 4 + 1);
  EXPECT_EQ(ctx["transfer_budget"], 2000000);
  // The euro half in the finance row is null, so this figure must be worked out from the base
  // amount and the rate: 2000000 * 2.
  EXPECT_EQ(ctx["transfer_budget_eur"], 4000000);
  EXPECT_EQ(ctx["wage_budget_remaining"], 40);
  EXPECT_EQ(ctx["budget_as_of_month"], "2026-09");
  EXPECT_FALSE(ctx.contains("transfer_budget_reason"));
}

// ---------------------------------------------------------------- tactics, selections, set pieces

TEST(ImportTactics, InstructionBytesNeedAllNineteenWholeNumbers) {
  // The keys run from team_instruction_00 to team_instruction_18 with two digits. The value i * 3
  // ties each to its place, so the last being 54 proves the order as well as the count.
  Json tactic = {{"unknown", Json::object()}};
  for (int i = 0; i < 19; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "team_instruction_%02d", i);
    tactic["unknown"][key] = i * 3;
  }
  EXPECT_EQ(_team_instruction_bytes(tactic).size(), 19u);
  EXPECT_EQ(_team_instruction_bytes(tactic)[18], 54);
  // One gap makes the whole list null. A shorter list would silently shift each later byte to the
  // wrong instruction.
  Json missing = tactic;
  missing["unknown"].erase("team_instruction_07");
  EXPECT_TRUE(_team_instruction_bytes(missing).is_null());
  Json flagged = tactic;
  // The JSON library can convert true to 1, so the type has to be tested before the value is read
  // as a number.
  flagged["unknown"]["team_instruction_03"] = true;
  EXPECT_TRUE(_team_instruction_bytes(flagged).is_null());
  EXPECT_TRUE(_team_instruction_bytes(Json::object()).is_null());
}

TEST(ImportTactics, OnlyTheManagedClubsTacticsWithTheirHeader) {
  // The guard is in place before load_position_bits() runs, and it stays alive to the end of the
  // test.
  fmk::testing::InstallRootGuard installed(fmk::testing::build_root());
  CompactTable tactics = table(Json::parse(R"([
    {"club_uid": 8, "name": "Theirs", "mentality": null, "team_slot": 0, "unknown": null, "slots": []},
    {"club_uid": 7, "name": "Mine", "mentality": {"label": "POSITIVE", "raw": 5}, "team_slot": 0,
     "unknown": {"style_code": 3}, "slots": null},
    {"club_uid": 7, "name": "Plain", "mentality": null, "team_slot": 1, "unknown": null, "slots": []}
  ])"));
  PositionBits bits(load_position_bits());
  Json doc = build_tactics(tactics, Scalar(7), bits);
  EXPECT_EQ(doc["evidence"], "docs/research/FM27_POSITIONS_AND_TACTIC_SLOTS.md");
  ASSERT_EQ(doc["tactics"].size(), 2u);
  // The dumped text fixes key order: mentality puts raw before label, the reverse of the input.
  // style_code is carried over from the unknown map, which has no instruction keys, so the bytes
  // are null. Null slots become an empty list. The last literal needs the J delimiter because its
  // text contains a closing bracket followed by a quote.
  EXPECT_EQ(doc["tactics"][0].dump(),
            R"({"name":"Mine","mentality":{"raw":5,"label":"POSITIVE"},"team_slot":0,"team_instruction_bytes":null,)"
            R"("team_instruction_status":"raw_undecoded (agents/TI_DECODING_NOTES.md; user declarations: )"
            R"J(tactic_declarations.json)","style_code":3,"slots":[]})J");
  // A null mentality still gives a map with both keys, so readers can go to the label without a
  // test.
  EXPECT_EQ(doc["tactics"][1]["mentality"].dump(), R"({"raw":null,"label":null})");
  // A null club uid matches no tactic, even though the table is not empty.
  EXPECT_TRUE(build_tactics(tactics, Scalar(), bits)["tactics"].empty());
}

TEST(ImportSelections, StartersSubstitutesAndRawExtrasPerTeam) {
  // The rows are shuffled by slot, and two cells are null on purpose. Player 3 has a null
  // substitute flag and counts as a starter. Player 7 plays for club 8 and must not create a third
  // team.
  TableResult sel = ok_table(Json::parse(R"([
    {"club_uid": 7, "team_id": 9, "team_slot": 1, "substitute": false, "slot": 1, "player_uid": 1, "player_name": "a"},
    {"club_uid": 7, "team_id": 10, "team_slot": 0, "substitute": true, "slot": 9, "player_uid": 2, "player_name": "b"},
    {"club_uid": 7, "team_id": 10, "team_slot": 0, "substitute": null, "slot": 3, "player_uid": 3, "player_name": "c"},
    {"club_uid": 7, "team_id": 10, "team_slot": 0, "substitute": true, "slot": 5, "player_uid": 4, "player_name": "d"},
    {"club_uid": 7, "team_id": 10, "team_slot": 0, "substitute": true, "slot": 7, "player_uid": 5, "player_name": "e"},
    {"club_uid": 7, "team_id": 10, "team_slot": 0, "substitute": false, "slot": null, "player_uid": 6, "player_name": "f"},
    {"club_uid": 8, "team_id": 11, "team_slot": 0, "substitute": false, "slot": 0, "player_uid": 7, "player_name": "g"}
  ])"));
  // The failed entry for the players reader comes first, so the check status has to be looked up
  // by reader name and not taken from the first entry.
  Json validation = {{"status", "ok"}, {"report", {{"readers", {{{"reader", "players"}, {"status", "failed"}},
                                                                 {{"reader", "selections"}, {"status", "ok"}}}}}}};
  // The last argument is the first substitute slot that counts as an extra.
  Json doc = build_selections(&sel, validation, Scalar(7), 7);
  EXPECT_EQ(doc["status"], "ok");
  EXPECT_EQ(doc["selection_check_status"], "ok");
  EXPECT_EQ(doc["selection_check_passed"], true);
  ASSERT_EQ(doc["teams"].size(), 2u);
  const Json& first = doc["teams"][0];  // "10" sorts before "9"
  EXPECT_EQ(first["team_id"], 10);
  auto ids = [](const Json& list) {
    std::vector<int> out;
    for (const auto& e : list) out.push_back(e["player_id"].get<int>());
    return out;
  };
  EXPECT_EQ(ids(first["starters"]), (std::vector<int>{6, 3}));  // a missing slot counts -1
  EXPECT_EQ(ids(first["substitutes"]), (std::vector<int>{4, 5, 2}));
  // The limit is inclusive: slots 7 and 9 qualify, slot 5 does not. These players remain among the
  // substitutes as well, so the two lists overlap.
  EXPECT_EQ(ids(first["raw_extras"]), (std::vector<int>{5, 2}));
  EXPECT_EQ(first["extras_from_substitute_slot"], 7);
  EXPECT_EQ(first["field_status"]["raw_extras"]["source_type"], "reader_check");
  EXPECT_EQ(doc["teams"][1]["team_slot"], 1);

  TableResult failed;
  failed.status = "reader_check_failed";
  Json bad = build_selections(&failed, validation, Scalar(7), 7);
  EXPECT_EQ(bad["status"], "reader_check_failed");
  // The validation still says ok for this reader, but the table itself failed. Both must be good
  // before the check may count as passed.
  EXPECT_EQ(bad["selection_check_passed"], false);
  EXPECT_TRUE(bad["teams"].empty());
  Json absent = build_selections(nullptr, Json::object(), Scalar(7), 7);
  EXPECT_EQ(absent["status"], "unavailable");
  EXPECT_EQ(absent["selection_check_status"], "unavailable");

  // The check status is the reader's value; an entry without one has none to report.
  struct Case {
    const char* readers;
    Json check;
  } cases[] = {
      {R"([{"reader": "selections", "status": "failed"}, {"reader": "selections", "status": "ok"}])", "failed"},
      {R"([{"reader": "selections"}])", "unavailable"},
      {R"([{"reader": "selections", "status": null}])", "unavailable"},
      {"null", "unavailable"},
  };
  // With two entries for the same reader the first decides, so a later ok cannot cover up an
  // earlier failure. The table is sound in each case, which leaves the check alone to make the
  // result false.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.readers);
    Json v = {{"status", "ok"}, {"report", {{"readers", Json::parse(k.readers)}}}};
    Json d = build_selections(&sel, v, Scalar(7), 7);
    EXPECT_EQ(d["selection_check_status"], k.check);
    EXPECT_EQ(d["selection_check_passed"], false);
  }
}

TEST(ImportSelections, ExtrasSlotFallsBackToTheInstalledFileThenFails) {
  ScratchDir root;
  fmk::testing::InstallRootGuard installed(root.path());
  ImportRecord record;
  // The status map in use has the slot, so the installed file is not consulted and the record
  // lists no config file.
  const Json in_use = {{"fields", {{"selection.raw_extras", {{"extras_from_substitute_slot", 18}}}}}};
  EXPECT_EQ(extras_from_substitute_slot(in_use, record), 18);
  EXPECT_TRUE(record.config_files.empty());

  const Json lacking = {{"fields", {{"selection.raw_extras", {{"status", "unconfirmed"}}}}}};
  write_text(root / "config/fm27_field_status.json",
             R"({"fields": {"selection.raw_extras": {"extras_from_substitute_slot": 20}}})");
  // The map has the field but not the slot, which is enough to send the lookup to the installed
  // file. That file is then noted in the record, because its content now shapes the import.
  EXPECT_EQ(extras_from_substitute_slot(lacking, record), 20);
  ASSERT_EQ(record.config_files.size(), 1u);
  write_text(root / "config/fm27_field_status.json", R"({"fields": {}})");
  // A try block is used in place of EXPECT_THROW because the message matters too: the text holds
  // the missing key inside single quotes.
  try {
    extras_from_substitute_slot(lacking, record);
    ADD_FAILURE() << "no key error";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'extras_from_substitute_slot'");
  }
}

TEST(ImportSetPieces, ListsByKnownIndexSortedByPositionForEveryTeam) {
  const Json lists = Json::parse(R"({"status": "unconfirmed", "source": "hand-matched", "not_decoded": ["routines"],
    "lists": {"0": {"key": "captains", "label": "Captains"}, "1": {"key": "penalty_takers", "label": "Penalty Takers"}}})");
  // Teams are grouped by team_id alone. The second row gives team 71 another slot and club, which
  // must neither split the team nor overwrite its fields. The positions are out of order to
  // exercise the sort.
  TableResult rows = ok_table(Json::parse(R"([
    {"list_index": 1, "team_id": 71, "team_slot": 0, "club_uid": 7, "position": 2, "player_uid": 1, "player_name": "a"},
    {"list_index": 1, "team_id": 71, "team_slot": 5, "club_uid": 99, "position": null, "player_uid": 2, "player_name": "b"},
    {"list_index": 12, "team_id": 71, "team_slot": 0, "club_uid": 7, "position": 1, "player_uid": 3, "player_name": "c"},
    {"list_index": 1, "team_id": 71, "team_slot": 0, "club_uid": 7, "position": 1, "player_uid": 4, "player_name": "d"},
    {"list_index": 0, "team_id": 80, "team_slot": 0, "club_uid": 8, "position": 0, "player_uid": 5, "player_name": "e"}
  ])"));
  Json doc = build_set_piece_takers(&rows, &lists);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"status", "field_status", "source", "not_decoded", "teams"}));
  EXPECT_EQ(doc["status"], "ok");
  EXPECT_EQ(doc["field_status"], "unconfirmed");
  ASSERT_EQ(doc["teams"].size(), 2u);
  const Json& team = doc["teams"][0];
  EXPECT_EQ(team["team_slot"], 0);  // the first appearance fixes the team's fields
  EXPECT_EQ(team["club_uid"], 7);
  const Json& pens = team["lists"]["penalty_takers"];
  EXPECT_EQ(pens["label"], "Penalty Takers");
  EXPECT_EQ(pens["list_index"], 1);
  std::vector<int> order;
  for (const auto& p : pens["players"]) order.push_back(p["player_id"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1}));  // null counts 0
  EXPECT_EQ(team["lists"].size(), 1u);           // index 12 is not in the lists file

  // Rows exist but none belongs to a known list, so the outcome is unavailable and not an ok
  // document with no takers.
  TableResult unknown_only = ok_table(Json::parse(R"([{"list_index": 12, "team_id": 1, "position": 1}])"));
  EXPECT_EQ(build_set_piece_takers(&unknown_only, &lists)["status"], "unavailable");
  // Without the lists file no index can be named, whatever the rows hold. The descriptive fields
  // still appear, with defaults.
  Json no_file = build_set_piece_takers(&rows, nullptr);
  EXPECT_EQ(no_file["status"], "unavailable");
  EXPECT_EQ(no_file["field_status"], "unconfirmed");
  EXPECT_TRUE(no_file["source"].is_null());
  EXPECT_EQ(no_file["not_decoded"], Json::array());

  Json broken = lists;
  // A known list without its label is a broken file and raises an error, whereas an unknown index
  // is simply skipped.
  broken["lists"]["1"].erase("label");
  EXPECT_THROW(build_set_piece_takers(&rows, &broken), KeyError);
}

// Written as made, the file holds the bytes of the whole document written at once, with or without
// teams, and a broken list stops it the same way.
TEST(ImportSetPieces, WrittenAsMadeAsTheWholeDocument) {
  // The source key is left out here, and not_decoded holds a nested map, so missing and nested
  // header values also pass through the piecewise writer.
  const Json lists = Json::parse(R"({"status": "unconfirmed", "not_decoded": ["routines", {"a": [1, 2]}],
    "lists": {"0": {"key": "captains", "label": "Captains"}, "1": {"key": "penalty_takers", "label": "Pens \u00e9"}}})");
  Json records = Json::array();
  // The 300 rows fall into 90 teams, and every third index, 2, has no list, which leaves 60 teams.
  // Rows 90 apart share team, list and position: rows 0, 90, 180 and 270 all have position 0. Both
  // writers must therefore order ties alike. The quote inside each name also has to be escaped the
  // same way.
  for (int i = 0; i < 300; ++i)
    records.push_back({{"list_index", i % 3}, {"team_id", 70 + i % 90}, {"team_slot", 0}, {"club_uid", i % 90},
                       {"position", (i * 7) % 5}, {"player_uid", i}, {"player_name", "p \"" + std::to_string(i)}});
  const TableResult rows = ok_table(records);
  const TableResult none = ok_table(Json::array());
  ScratchDir dir;
  // The second table has no rows, which covers the document with an empty teams list.
  for (const TableResult* table : {&rows, &none}) {
    ImportRecord record;
    write_set_piece_takers(record, dir / "streamed.json", table, &lists);
    write_json_file(dir / "whole.json", build_set_piece_takers(table, &lists));
    EXPECT_EQ(testing::read_text(dir / "streamed.json"), testing::read_text(dir / "whole.json"));
    EXPECT_EQ(record.written, std::vector<fs::path>{dir / "streamed.json"});
  }
  Json broken = lists;
  broken["lists"]["1"].erase("label");
  ImportRecord record;
  EXPECT_THROW(write_set_piece_takers(record, dir / "broken.json", &rows, &broken), KeyError);
  // The error must leave nothing at the target path, since a half-written file could later be
  // taken for a finished export.
  EXPECT_FALSE(fs::exists(dir / "broken.json"));
}

}  // namespace
}  // namespace fmk::adapters
