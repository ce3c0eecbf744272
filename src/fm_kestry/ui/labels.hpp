/*
 * Turns internal codes into the words a page shows, and places position codes on a drawn pitch.
 * The tables are compile-time constants, and as inline variables each is one object shared by
 * every source file that includes the header. A caller picks a table and passes it to label_of,
 * which scans for an exact code and otherwise gives back the caller's fallback. board_state_words
 * builds on that for the tactics board: it tries the legend of the chosen lens first, then a
 * general table. Nothing here changes at run time, so no call has to come before another.
 */
#pragma once
// The dashboard's short code-to-text tables, shared by the screens, and the pitch geometry.
#include <array>
#include <string_view>

namespace fmk::ui {

// Both members are views and own no characters. The tables here fill them from string literals,
// which live as long as the program, so a returned text can be kept. A Label built from a
// temporary string would be left pointing at freed memory.
struct Label {
  std::string_view code;
  std::string_view text;
};

// The text of `code` in a table, or `fallback`.
template <size_t N>
constexpr std::string_view label_of(const std::array<Label, N>& table, std::string_view code,
                                    std::string_view fallback = {}) {
  // The match is on the whole code and respects case, spaces and underscores: "gk" finds nothing
  // in GROUP_LABELS, while "GK" gives "Goalkeeper". Rows are tried in order, so if a code were
  // entered twice the first row would win.
  for (const Label& l : table)
    if (l.code == code) return l.text;
  // Without a fallback argument a miss gives an empty view, which board_state_words relies on to
  // detect that a legend lacks a state. A fallback is returned as the same view the caller passed,
  // so its characters must outlive the use of the result.
  return fallback;
}

// Several codes here stand for a group of positions and match only as a whole: "DL_DR_WB" is
// found, "DL" alone is not. PITCH_XY uses single positions, so its codes can't in general be
// looked up here; only GK, DC and ST occur in both.
inline constexpr std::array<Label, 6> GROUP_LABELS{{{"DL_DR_WB", "Full-backs and wing-backs"},
                                                    {"DM_MC", "Central midfield"},
                                                    {"AM_ML_MR", "Attacking midfield and wide"},
                                                    {"GK", "Goalkeeper"},
                                                    {"DC", "Centre-back"},
                                                    {"ST", "Striker"}}};
// Keys whose words alone would read as program text.
inline constexpr std::array<Label, 3> KEY_LABELS{
    {{"z_attack", "Goals compared with xG (z-score)"},
     {"one_player_carries_60pct_shortfall", "One player carries most of the shortfall"},
     {"area_variance_or_z_minus_2_5_to_minus_2", "Goals a little short of xG: chance can explain it"}}};
// These are single words, not whole keys. A key such as "npxg_per90" finds nothing; it has to be
// split at the underscore first, giving "npxG" and "per 90". Passing the word itself as the
// fallback keeps words that have no row.
inline constexpr std::array<Label, 6> WORD_LABELS{
    {{"xg", "xG"}, {"npxg", "npxG"}, {"pct", "%"}, {"gk", "GK"}, {"ppda", "PPDA"}, {"per90", "per 90"}}};

// Beside a figure that crossed its threshold in an area the gate could not judge.
inline constexpr const char* UNJUDGED_EVIDENCE = "Crossed its threshold, but too few reliable figures to judge the area:";

// The team gate's area states and its verdict, as a manager reads them.
inline constexpr std::array<Label, 8> GATE_STATE_WORDS{{{"WORKING", "Working"},
                                                        {"WATCH", "Watch"},
                                                        {"REAL_PROBLEM", "Real problem"},
                                                        {"WORKING_STYLE_ONLY", "Working (style only)"},
                                                        {"VARIANCE", "Within normal variance"},
                                                        {"INSUFFICIENT_DATA", "Not enough data"},
                                                        {"NOT_EVALUABLE", "Not enough data"},
                                                        {"CLEAR", "Clear"}}};
// Different codes share a text, so the words can't be turned back into a code: NO_CHANGE and HOLD
// both read "No change needed". INSUFFICIENT_DATA speaks of matches here but of data in
// GATE_STATE_WORDS, so a verdict and an area state need their own tables.
inline constexpr std::array<Label, 5> GATE_VERDICT_WORDS{{{"CHANGE", "A change is supported"},
                                                          {"NO_CHANGE", "No change needed"},
                                                          {"HOLD", "No change needed"},
                                                          {"INSUFFICIENT_DATA", "Not enough matches yet"},
                                                          {"NOT_EVALUABLE", "Not enough matches yet"}}};
// Two results have two spellings each, "SCOUT FURTHER" and "SCOUT", and "INSUFFICIENT DATA" with a
// space or an underscore. Since label_of compares exactly, dropping either row would send that
// spelling to the fallback.
inline constexpr std::array<Label, 8> PLAYER_DECISION_LABELS{{{"BUY", "Recommend"},
                                                              {"MONITOR", "Watch"},
                                                              {"RESEARCH", "Research"},
                                                              {"SCOUT FURTHER", "Scout further"},
                                                              {"SCOUT", "Scout further"},
                                                              {"REJECT", "Do not pursue"},
                                                              {"INSUFFICIENT DATA", "Not enough data"},
                                                              {"INSUFFICIENT_DATA", "Not enough data"}}};
// NO_INCUMBENT keeps its own text rather than sharing that of WOULD_START, so the reader sees that
// the place is won because nobody holds it.
inline constexpr std::array<Label, 5> ROLE_SEARCH_IMPACT{{{"WOULD_START", "Would start"},
                                                          {"ROTATION", "Rotation"},
                                                          {"DEPTH", "Depth"},
                                                          {"NO_INCUMBENT", "Would start (empty position)"},
                                                          {"NOT_EVALUABLE", "Squad impact unavailable"}}};
// The last code is lower case, unlike NOT_EVALUABLE in ROLE_SEARCH_IMPACT. The case matters to the
// lookup, so the two spellings can't be exchanged between the tables.
inline constexpr std::array<Label, 4> ROLE_SEARCH_BUDGET{{{"FITS", "Within budget"},
                                                          {"TIGHT", "Tight budget"},
                                                          {"EXCEEDS", "Out of budget"},
                                                          {"not_evaluable", "Budget not evaluable"}}};
// "unavailable" is lower case here and UNAVAILABLE is upper case in INTENT_LABELS; each is found
// only in its own table.
inline constexpr std::array<Label, 5> STAFF_REALISM_LABELS{{{"REALISTIC", "Realistic"},
                                                            {"STRETCH", "A stretch"},
                                                            {"UNLIKELY", "Unlikely"},
                                                            {"UNREALISTIC", "Unrealistic"},
                                                            {"unavailable", "Unknown"}}};
// MONITOR reads "Watch" here as in PLAYER_DECISION_LABELS, so staff and players get the same word
// for the same code. A change to one should be made in both.
inline constexpr std::array<Label, 4> STAFF_VERDICT_LABELS{{{"PRIORITY", "Priority"},
                                                            {"SHORTLIST", "Shortlist"},
                                                            {"MONITOR", "Watch"},
                                                            {"INSUFFICIENT_DATA", "Not enough data"}}};
inline constexpr std::array<Label, 6> STAFF_FAMILY_LABELS{{{"COACHING", "Coaching"},
                                                           {"RECRUITMENT", "Recruitment"},
                                                           {"ANALYSIS", "Analysis"},
                                                           {"MEDICAL", "Medical"},
                                                           {"MANAGEMENT", "Management"},
                                                           {"YOUTH_DEVELOPMENT", "Youth development"}}};
// SCOUT is a job here and gives "Scout", while in PLAYER_DECISION_LABELS the same code is a
// decision and gives "Scout further". The code alone doesn't tell which is meant; the choice of
// table does.
inline constexpr std::array<Label, 14> STAFF_JOB_LABELS{{{"MANAGER", "Manager"},
                                                         {"ASSISTANT_MANAGER", "Assistant manager"},
                                                         {"COACH", "Coach"},
                                                         {"GOALKEEPING_COACH", "Goalkeeping coach"},
                                                         {"DIRECTOR_OF_FOOTBALL", "Director of football"},
                                                         {"TECHNICAL_DIRECTOR", "Technical director"},
                                                         {"HEAD_OF_YOUTH_DEVELOPMENT", "Head of youth development"},
                                                         {"PERFORMANCE_ANALYST", "Performance analyst"},
                                                         {"HEAD_PHYSIO", "Head physio"},
                                                         {"PHYSIO", "Physio"},
                                                         {"SCOUT", "Scout"},
                                                         {"SPORTS_SCIENTIST", "Sports scientist"},
                                                         {"HEAD_OF_SPORTS_SCIENCE", "Head of sports science"},
                                                         {"CHIEF_DOCTOR", "Chief doctor"}}};
// The codes are whole sentences, compared character for character, so rewording a reason where it
// is produced makes its row here stop matching. The texts start in lower case, which suits a place
// inside a longer line.
inline constexpr std::array<Label, 4> REALISM_REASON_WORDS{
    {{"current wage exceeds our maximum first-team wage", "earns more than your best-paid player"},
     {"current wage exceeds configured multiple of our maximum first-team wage",
      "earns far more than your best-paid player"},
     {"financial fit EXCEEDS; transfer realism worsened one step", "over your budget"},
     {"contract route improves access by one step", "contract running out, easier to sign"}}};
inline constexpr std::array<Label, 6> INTENT_LABELS{{{"VISIBLE", "Visible in the stats"},
                                                     {"PARTLY_VISIBLE", "Partly visible"},
                                                     {"NOT_VISIBLE", "Not visible"},
                                                     {"MIXED", "Mixed"},
                                                     {"NO_CLEAR_EFFECT", "No clear effect"},
                                                     {"UNAVAILABLE", "Stats unavailable"}}};
// The unit is part of the label, so the figure shown beside it must already be per match, or a
// percentage for the aerial duels.
inline constexpr std::array<Label, 5> SET_PIECE_METRIC_LABELS{
    {{"penalty_xg_for", "Penalty xG for / match"},
     {"penalty_xg_against", "Penalty xG against / match"},
     {"free_kicks_won", "Free kicks won / match"},
     {"free_kicks_conceded", "Free kicks conceded / match"},
     {"aerial_win_pct", "Aerial duels won %"}}};
inline constexpr std::array<Label, 3> PHASE_TITLES{{{"in_possession", "In possession"},
                                                    {"transition", "In transition"},
                                                    {"out_of_possession", "Out of possession"}}};
// A slot's state where its lens's legend has no word for it.
inline constexpr std::array<Label, 6> BOARD_STATE_LABEL{{{"NONE", "No need"},
                                                         {"BRIEF", "Open brief"},
                                                         {"UNKNOWN", "Not enough data"},
                                                         {"GOOD", "Working"},
                                                         {"WATCH", "Watch"},
                                                         {"PROBLEM", "Issue"}}};

// A board lens: its short name, its heading and its colour.
struct BoardLens {
  // Unlike a Label this has four columns, so label_of can't search it and a caller has to compare
  // the lens itself.
  std::string_view lens, name, heading, colour;
};
// The lens codes are the ones board_state_words compares. A lens added here without a branch there
// would get the words of the "vt" legend. The colours are references to CSS variables and take
// effect only where the page's styles define them.
inline constexpr std::array<BoardLens, 3> BOARD_LENS{{{"vt", "VANTOR", "VANTOR · TACTICAL STATUS", "var(--vantor)"},
                                                      {"ol", "ORREL", "ORREL · DEPTH AND SUCCESSION", "var(--orrel)"},
                                                      {"ky", "KESTRY", "KESTRY · MARKET FOR THIS SLOT", "var(--kestry)"}}};
// WATCH reads "Monitor" under this lens but "Watch" in BOARD_LEGEND_OL and BOARD_STATE_LABEL,
// which is why a badge must take its words through board_state_words.
inline constexpr std::array<Label, 4> BOARD_LEGEND_VT{
    {{"GOOD", "Working"}, {"WATCH", "Monitor"}, {"PROBLEM", "Issue"}, {"UNKNOWN", "Not enough data"}}};
inline constexpr std::array<Label, 4> BOARD_LEGEND_OL{
    {{"GOOD", "Covered"}, {"WATCH", "Watch"}, {"PROBLEM", "Gap"}, {"UNKNOWN", "Unknown"}}};
// Only two states belong to this lens. For another one, such as GOOD, board_state_words goes on to
// BOARD_STATE_LABEL.
inline constexpr std::array<Label, 2> BOARD_LEGEND_KY{{{"BRIEF", "Open brief"}, {"NONE", "No need"}}};

// A slot's state in the words of its lens's legend, so that the slot's badge and the legend agree.
constexpr std::string_view board_state_words(std::string_view lens, std::string_view state) {
  // "ol" and "ky" are tested by name, and "vt" is simply what remains, so an unknown lens also
  // gets that legend. No fallback is passed, because an empty result must mean that the legend has
  // no such state.
  const std::string_view legend = lens == "ol"   ? label_of(BOARD_LEGEND_OL, state)
                                  : lens == "ky" ? label_of(BOARD_LEGEND_KY, state)
                                                 : label_of(BOARD_LEGEND_VT, state);
  // With "ol" and PROBLEM the legend gives "Gap" and that is returned. With "ky" and PROBLEM the
  // legend is empty, so the general table gives "Issue". A state in neither table reads "Not
  // enough data", so the result always has words to show.
  return legend.empty() ? label_of(BOARD_STATE_LABEL, state, "Not enough data") : legend;
}

// The twenty general statistics of the player profile card, in order.
inline constexpr std::array<Label, 20> PLAYER_STATS{{{"goals_per90", "Goals"},
                                                     {"assists_per90", "Assists"},
                                                     {"xg_per90", "Expected Goals"},
                                                     {"xa_per90", "Expected Assists"},
                                                     {"key_passes_per90", "Key Passes"},
                                                     {"progressive_passes_per90", "Progressive Passes"},
                                                     {"tackles_per90", "Tackles"},
                                                     {"interceptions_per90", "Interceptions"},
                                                     {"pass_completion", "Pass Completion"},
                                                     {"duels_won_pct", "Duels Won"},
                                                     {"rating", "Average Rating"},
                                                     {"shots_per90", "Shots"},
                                                     {"shots_on_target_per90", "Shots on Target"},
                                                     {"dribbles_per90", "Dribbles"},
                                                     {"progressive_carries_per90", "Progressive Carries"},
                                                     {"crosses_completed_per90", "Crosses Completed"},
                                                     {"headers_won_pct", "Headers Won"},
                                                     {"possession_won_per90", "Possession Won"},
                                                     {"pressures_attempted_per90", "Pressures Attempted"},
                                                     {"pressures_completed_per90", "Pressures Completed"}}};

// Where a position sits on the formation pitch, in percent; y grows towards the own goal.
struct PitchPoint {
  std::string_view code;
  // x runs from left to right and y from the opponent's goal down, both from 0 to 100. PITCH_LINES
  // is drawn in units 100 wide and 128 high, so a y of 50 corresponds to its halfway line at 64
  // when both fill the same box.
  int x, y;
};
// Left and right partners mirror each other about x = 50, so their x values add up to 100: DL 12
// and DR 88, AML 16 and AMR 84. Move both when changing one. Each code has a single point, so two
// players in the same position, such as two at DC, would overlap unless the caller spreads them.
inline constexpr std::array<PitchPoint, 14> PITCH_XY{{{"GK", 50, 92},  {"DL", 12, 74},  {"DC", 50, 78},
                                                      {"DR", 88, 74},  {"WBL", 10, 60}, {"WBR", 90, 60},
                                                      {"DM", 50, 63},  {"ML", 12, 45},  {"MC", 50, 48},
                                                      {"MR", 88, 45},  {"AML", 16, 27}, {"AMC", 50, 30},
                                                      {"AMR", 84, 27}, {"ST", 50, 12}}};

// The pitch markings under the tactics board and the opponent page.
inline constexpr std::string_view PITCH_LINES =
    "<svg class=\"lines\" viewBox=\"0 0 100 128\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
    "<rect x=\"4\" y=\"4\" width=\"92\" height=\"120\"/>"
    "<line x1=\"4\" y1=\"64\" x2=\"96\" y2=\"64\"/>"
    "<circle cx=\"50\" cy=\"64\" r=\"10\"/>"
    "<rect x=\"26\" y=\"4\" width=\"48\" height=\"18\"/><rect x=\"39\" y=\"4\" width=\"22\" height=\"7\"/>"
    "<rect x=\"26\" y=\"106\" width=\"48\" height=\"18\"/><rect x=\"39\" y=\"117\" width=\"22\" height=\"7\"/>"
    "</svg>";

}  // namespace fmk::ui
