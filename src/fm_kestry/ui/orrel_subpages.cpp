// The squad lens's two subpages: which shape fits the squad (drawn like the game's tactic screen), and the
// club's own staff with the job-tag form and its action.
#include <algorithm>
#include <array>
#include <iostream>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/json_view.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/orrel_page.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/render.hpp"
#include "fm_kestry/ui/role_lines.hpp"
#include "fm_kestry/ui/share.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

namespace {

// Only null and the empty string count as blank. A zero, false or an empty list does not, so a
// stored score of 0 is still printed as a score and not as missing.
bool blank(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }
// Null becomes the empty string, which the code below uses as its sign of a missing value. Ids are
// compared after this conversion on both sides.
std::string text(const Json& v) { return v.is_null() ? std::string() : readable::value(v); }
// The fallback is plain text like the value itself, so the result still has to be escaped before
// it goes into HTML.
std::string text_or(const Json& v, std::string_view fallback) { return blank(v) ? std::string(fallback) : text(v); }

// A shared masked copy of the run file (the staff and builder reports are large); null when missing or not JSON.
std::shared_ptr<const Json> read(const fs::path& file) {
  // One shared null document stands for a file that cannot be used, so callers can dereference the
  // result without testing the pointer and find their fields missing.
  static const auto none = std::make_shared<const Json>(nullptr);
  auto doc = _read_json_shared(file);
  return doc ? doc : none;
}

// The parts of the two big staff files the staff page and its form read: of the report, the managed staff,
// the training categories, the quota gaps and (for the developer view's top 30) the recommendations' shown
// fields; of staff.json, the managed club and the fields of each member the own-staff card and the form
// show. The other fields of the world's 40,000 staff and recommendations are never built.
std::shared_ptr<const Json> staff_report_view(const fs::path& run_dir) {
  static const auto none = std::make_shared<const Json>(nullptr);
  // Asked once and captured, so that the name of the view and the filter agree. The developer view
  // keeps one list more than the ordinary one, and the two go under different names.
  const bool dev = _dev_labels();
  auto doc = _read_json_view_shared(run_dir / "staff_report.json", dev ? "staff page, developer" : "staff page",
                                    [dev](int depth, std::string_view key) {
                                      // Depth 1 is the keys of the whole document. What is refused
                                      // here never reaches the page, so a new top-level part has
                                      // to be let in here before any code below can read it.
                                      if (depth == 1)
                                        return key == "managed_staff" || key == "training_categories" ||
                                               key == "quota_gaps" || (dev && key == "recommendations");
                                      // Depth 3 is the fields of a row inside a top-level list.
                                      // Other depths pass whole, which keeps the keys of
                                      // quota_gaps at depth 2 and whatever is nested inside a
                                      // field that was let in.
                                      if (depth != 3) return true;
                                      // One set serves the rows of all the lists let in above: ids
                                      // and names for the managed staff, category and score fields
                                      // for the training categories, job title, ca, potential and
                                      // wage for the recommendations. A field missing from it
                                      // reads as absent on the page, without an error.
                                      static const std::set<std::string_view> shown{
                                          "staff_id", "name",  "category_label", "category",  "assigned_staff",
                                          "score",    "score_status", "job_title", "ca", "potential", "wage"};
                                      return shown.count(key) > 0;
                                    });
  return doc ? doc : none;
}

// Uses the same depth count as the report's filter. Since only depths 1 and 3 are tested, a job
// that is a record keeps its inner label, which the own-staff card falls back to.
bool staff_file_member(int depth, std::string_view key) {
  if (depth == 1) return key == "managed_club_uid" || key == "staff";
  if (depth != 3) return true;
  static const std::set<std::string_view> shown{"club_uid",  "job_title", "job", "full_name", "name",
                                                "age",       "uid",       "staff_uid", "id"};
  // The three id fields stay because form_rows takes the first of them that is filled. Both name
  // fields stay for the same kind of fallback.
  return shown.count(key) > 0;
}

// Of the world's staff rows only the managed club's are read: those whose club id reads as the managed
// club's, and every row when either id is text (masking may change text).
Json read_staff_file(std::string_view file_text, std::string_view source) {
  // Splits the file into its rows as unparsed text, with each row's club_uid picked out, and the
  // rest of the document. A row of another club then costs one small id to parse instead of the
  // whole row.
  const auto split = json_list_view(file_text, "staff", {"club_uid"}, staff_file_member);
  // When the text cannot be split this way, the whole file goes through the same filter. Rows of
  // other clubs then stay in the result, which is harmless because form_rows and _own_staff_card
  // compare the club again.
  if (!split || !split->listed) return parse_json_view(file_text, staff_file_member, source);
  const Json& club = jget(split->rest, "managed_club_uid");
  const std::string club_text = text(club);
  // An id is parsed with nothing filtered out, whatever its form.
  const auto any = [](int, std::string_view) { return true; };
  Json rows = Json::array();
  for (size_t i = 0; i < split->items.size(); ++i) {
    const std::string_view uid = split->fields[i][0];
    // With no managed club, or no club on the row, the row can be dropped at once: the later
    // readers skip such rows as well.
    if (club_text.empty() || uid.empty()) continue;
    // The picked-out id is still JSON text, quotes included if it is a string, so it is parsed
    // before it is compared.
    const Json id = parse_json_view(uid, any);
    // With managed club 12, a row of club 12 is kept and a row of club 13 is dropped. A row whose
    // id is the string "13" is kept here and turned away later, when form_rows or the card
    // compares the club.
    if (!club.is_string() && !id.is_string() && text(id) != club_text) continue;
    // A row parsed alone has its fields at depth 1, while the filter expects them at depth 3 as in
    // the whole file. Adding 2 makes the one filter right for both ways of reading.
    rows.push_back(
        parse_json_view(split->items[i], [](int depth, std::string_view key) { return staff_file_member(depth + 2, key); }));
  }
  Json doc = split->rest;
  // The kept rows go back under the key they came from, so the result has the same shape as the
  // whole-file reading and callers need not know which way was taken.
  doc["staff"] = std::move(rows);
  return doc;
}

std::shared_ptr<const Json> staff_file_view(const fs::path& run_dir) {
  static const auto none = std::make_shared<const Json>(nullptr);
  // The reader is handed over as the parser, so the shared copy holds the reduced document and not
  // the full staff list.
  auto doc = _read_json_view_shared(run_dir / "staff.json", "staff page", read_staff_file);
  return doc ? doc : none;
}

// The title is escaped here, but the inner part is taken as finished HTML. Whoever builds it has
// to escape each value first.
std::string card(const std::string& title, const std::string& inner, std::string_view cls = "card") {
  return "<section class=\"" + std::string(cls) + "\"><h2>" + _esc(title) + "</h2>" + inner + "</section>";
}

// The tag form's card, which a save's answer scrolls to.
std::string tags_card(const std::string& inner) {
  // The id is the target of the fragment in the address that staff_tags_action sends the browser
  // to. The two have to stay the same.
  return "<section class=\"card\" id=\"staff-tags\"><h2>Staff role tags</h2>" + inner + "</section>";
}

// "attacking wing-back" -> "Attacking Wing-back": each word's first letter up, the rest down.
std::string title_words(const std::string& s) {
  // Lowering everything first makes the result independent of how the input was written:
  // "GEGENPRESS" and "gegenpress" both give "Gegenpress".
  std::string out = to_lower(s);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only a space starts a new word, which is why the part after a hyphen stays small. A word
    // that begins with a letter outside a to z is left as to_lower gave it.
    start = c == ' ';
  }
  return out;
}

// Unlike title_words, this raises only the first letter of the whole text: "HEAD COACH" becomes
// "Head coach". A first letter outside a to z stays small.
std::string capitalized(const std::string& s) {
  std::string out = to_lower(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string num(double v) { return format_g(v, 10); }

const char* const kFieldLines =
    "<rect x=\"8\" y=\"8\" width=\"504\" height=\"274\" rx=\"2\" fill=\"none\" stroke=\"currentColor\"/>"
    "<path d=\"M260 8v274M8 145h504\" stroke=\"currentColor\"/>"
    "<circle cx=\"260\" cy=\"145\" r=\"36\" fill=\"none\" stroke=\"currentColor\"/>";

// A point in one of two scales. grid_xy gives percentages of the pitch, which _tactic_pitch
// multiplies up; formation_xy gives units of its drawing directly. A point from one cannot be used
// in the other.
struct Pt {
  double x, y;
};

// Percentages measured from the top left, with the attack at the top: the striker stands at 12
// down and the goalkeeper at 92. A code that is not in the table lands in the centre at 50, 50 and
// is still drawn.
Pt grid_xy(const std::string& code) {
  static const std::map<std::string, Pt> xy{{"GK", {50, 92}},  {"DL", {12, 74}},  {"DC", {50, 78}},  {"DR", {88, 74}},
                                            {"WBL", {10, 60}}, {"WBR", {90, 60}}, {"DM", {50, 63}},  {"ML", {12, 45}},
                                            {"MC", {50, 48}},  {"MR", {88, 45}},  {"AML", {16, 27}}, {"AMC", {50, 30}},
                                            {"AMR", {84, 27}}, {"ST", {50, 12}}};
  const auto it = xy.find(code);
  return it == xy.end() ? Pt{50, 50} : it->second;
}

// Coordinates inside the 520 by 290 drawing of _formation_pitch. The two axes are looked up
// separately, and an unknown code falls back to 260, 130, the same spot as MC, so a row with a
// strange position remains visible.
Pt formation_xy(const std::string& code) {
  static const std::map<std::string, double> ys{{"GK", 255}, {"DL", 210}, {"DC", 210}, {"DR", 210}, {"WBL", 210},
                                                {"WBR", 210}, {"DM", 165}, {"ML", 135}, {"MR", 135}, {"MC", 130},
                                                {"AML", 75},  {"AMC", 75}, {"AMR", 75}, {"ST", 35}};
  static const std::map<std::string, double> xs{{"DL", 100}, {"WBL", 100}, {"ML", 100}, {"AML", 115}, {"DC", 260},
                                                {"DM", 260}, {"MC", 260},  {"AMC", 260}, {"ST", 260}, {"GK", 260},
                                                {"DR", 420}, {"WBR", 420}, {"MR", 420}, {"AMR", 405}};
  const auto x = xs.find(code);
  const auto y = ys.find(code);
  return {x == xs.end() ? 260 : x->second, y == ys.end() ? 130 : y->second};
}

// Shortens by characters and not by bytes, so that a letter of several bytes is never cut in half
// and the text stays valid UTF-8. Nothing is added to show that it was shortened.
std::string cut(const std::string& s, size_t n) {
  std::u32string u = to_u32(s);
  if (u.size() > n) u.resize(n);
  return to_utf8(u);
}

std::string category_title(const Json& category) {
  static const std::map<std::string, std::string> titles{{"BEST NATURAL FIT", "Best fit for this squad"},
                                                         {"BEST ALTERNATIVE", "Alternative"},
                                                         {"DEVELOPMENT OPTION", "Development option"},
                                                         {"YOUR CURRENT SHAPE", "Your current shape, roles tuned"}};
  const std::string c = text(category);
  // A code outside the table is still shown, in sentence form: "WILD CARD" would read "Wild card".
  // Only a missing category becomes the plain word "Option".
  if (const auto it = titles.find(c); it != titles.end()) return it->second;
  return c.empty() ? "Option" : capitalized(c);
}

// The first-team coach and set-piece coach quotas of the quota template; the shipped template's 9 and 1
// stand where a quota is not set.
std::pair<std::string, std::string> coach_quotas() {
  // Kept as text because they go straight into sentences. _own_staff_card turns the first one back
  // into a number, so whatever is put here has to read as a number.
  std::string coach = "9", set_piece = "1";
  try {
    for (const staff::StaffQuotaRole& q : staff::constants().quota_roles) {
      if (!q.quota) continue;
      if (q.role_id == "coach") coach = format_g(*q.quota, 10);
      if (q.role_id == "set_piece_coach") set_piece = format_g(*q.quota, 10);
    }
  } catch (const Error&) {
  }
  return {coach, set_piece};
}

// The staff rows the tag form lists: the report's managed staff, else the club's staff in staff.json.
std::vector<std::pair<std::string, std::string>> form_rows(const Json& report, const Json& staff_doc) {
  // The page draws its form from these rows and staff_tags_action accepts only ids found in them.
  // Both have to call this function on the same two documents, or a form could offer a row that
  // its own save refuses.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Json& s : jget(report, "managed_staff")) {
    const std::string id = text(jget(s, "staff_id"));
    if (!id.empty()) rows.emplace_back(id, text(jget(s, "name")));
  }
  // One usable row in the report is enough for staff.json to be ignored; the two sources are never
  // mixed. Rows without an id were left out above, since their field could not be named.
  if (!rows.empty()) return rows;
  const std::string club = text(jget(staff_doc, "managed_club_uid"));
  for (const Json& s : jget(staff_doc, "staff")) {
    // The test for an empty club matters: without it, a save with no managed club would match
    // every row that has no club either.
    if (club.empty() || text(jget(s, "club_uid")) != club) continue;
    std::string id;
    // The first filled field wins, in this order. The order decides under which id a tag is
    // stored, so changing it would separate people from the tags they already have.
    for (auto k : {"uid", "staff_uid", "id"})
      if (!blank(jget(s, k))) {
        id = text(jget(s, k));
        break;
      }
    if (id.empty()) continue;
    rows.emplace_back(id, text(blank(jget(s, "full_name")) ? jget(s, "name") : jget(s, "full_name")));
  }
  return rows;
}

// The longest tag the form takes; a longer one already stored is shown and may be kept as it is.
constexpr size_t kTagLimit = 80;

// Why the tag file cannot be used (HTML naming it); nothing when it can.
std::optional<std::string> tag_file_problem(const staff::LoadedTags& loaded) {
  // The result is finished HTML: the file name comes as markup and the sentence is escaped here.
  // Callers put it into the page as it is and must not escape it again.
  if (!loaded.problem) return std::nullopt;
  return file_name_html(staff::DEFAULT_TAG_PATH().filename().string()) +
         _esc(" in the configuration folder cannot be read, so no tags can be saved. It is left as it is; fix or "
              "remove it to enter tags here.");
}

// An id without a tag gives the empty string, the same as an empty tag. Should an id appear twice,
// the last entry counts.
std::string stored_tag(const staff::TagMap& tags, const std::string& id) {
  std::string tag;
  for (const auto& [k, v] : tags)
    if (k == id) tag = v;
  return tag;
}

// The tag file as a form was drawn over it; a save from a form drawn before a later change is refused.
std::string tags_seen() { return file_seen(staff::DEFAULT_TAG_PATH()); }

// The form over the stored tags, or over the values typed into a refused one.
std::string tag_form(const std::vector<std::pair<std::string, std::string>>& rows, const QueryMap* typed) {
  // The file is read anew for each drawing, so the form shows the tags as they stand now and not
  // as they were when the run was analysed.
  const staff::LoadedTags loaded = staff::load_tags_checked(staff::DEFAULT_TAG_PATH());
  // _staff_page recognises this answer by its opening markup and unfolds the section for it. If
  // the markup changes here, the test there has to change with it.
  if (const auto problem = tag_file_problem(loaded)) return "<p class=\"notice\">" + *problem + "</p>";
  std::string body;
  for (const auto& [id, name] : rows) {
    // The stored tag is kept apart from the one shown: it decides the length rule and is what the
    // form records as drawn, even when the input shows something the user typed.
    const std::string stored = stored_tag(loaded.tags, id);
    // A refused form keeps what the user changed; the other rows show the tags as they are now.
    const std::string tag = typed_or_now(typed, "job_" + id, stored);
    const std::string shown = name.empty() ? "unavailable" : name;
    // Counted in characters, the same way staff_tags_action counts. Eighty characters are within
    // the limit and eighty-one are not.
    const bool long_stored = to_u32(stored).size() > kTagLimit;
    // The field name is "job_" followed by the id, and the action cuts those four characters off
    // again. The length limit is left out for a tag that is already longer, so that the browser
    // does not hinder the user in keeping or shortening it. drawn_field gets the stored tag and
    // not the typed one, so the form carries what the file held when it was drawn.
    body += "<tr><td>" + _esc(shown) + "</td><td><input type=\"text\" class=\"tag-input\" name=\"job_" + _esc(id) +
            "\" value=\"" + _esc(tag) + "\"" +
            (long_stored ? std::string() : " maxlength=\"" + std::to_string(kTagLimit) + "\"") + " aria-label=\"" +
            _esc(shown + " entered role tag") + "\">" + drawn_field("job_" + id, stored);
    if (long_stored)
      body += "<div class=\"hint\">" +
              _esc(_staff_template("Longer than {limit} characters: keep it as it is, or shorten it to {limit}.",
                                   {{"limit", std::to_string(kTagLimit)}})) +
              "</div>";
    body += "</td></tr>";
  }
  // The hidden tags_seen field carries the state of the tag file at drawing time. The action
  // compares it with the state at saving time and refuses the save if they differ.
  return "<form method=\"post\" action=\"/staff-tags\">" + token_field() +
         "<input type=\"hidden\" name=\"tags_seen\" value=\"" + _esc(tags_seen()) + "\">" +
         "<div class=\"table-wrap\"><table><tr><th>Name</th><th>Your job title for them</th></tr>" +
         body + "</table></div><p class=\"hint\">" +
         _esc(_staff_template("At most {limit} characters a tag. A saved tag counts from the next analysis (Reload save).",
                              {{"limit", std::to_string(kTagLimit)}})) +
         "</p><button class=\"primary\" type=\"submit\">Save role tags</button></form>";
}

// Gives plain text lines that list_of escapes later. There are three outcomes: a single line when
// the training status says unavailable, a line for each category of the report, or, when the
// report has none, template lines from the staff constants.
std::vector<std::string> training_lines(const Json& report, const Json& training) {
  const std::string na = _ui_t("unavailable");
  std::vector<std::string> lines;
  if (text(jget(training, "status")) == "unavailable") {
    // The ordinary page gets a fixed sentence; the reason recorded in the file is shown only with
    // developer labels on.
    if (!_dev_labels()) return {"Training schedule: not readable from this save yet."};
    return {_staff_template("Training schedule unavailable: {reason}", {{"reason", text_or(jget(training, "reason"), na)}})};
  }
  // Names for category ids. If the constants cannot be read the map stays empty, and the ids
  // themselves are printed.
  std::map<std::string, std::string> labels;
  try {
    for (const auto& [id, label] : staff::constants().category_labels) labels[id] = label;
  } catch (const Error&) {
  }
  for (const Json& c : jget(report, "training_categories")) {
    std::string category = text(jget(c, "category_label"));
    // The label in the report comes first, then the one from the constants, then the bare id. The
    // count test keeps the map from gaining empty entries for unknown ids.
    if (category.empty()) {
      const std::string id = text(jget(c, "category"));
      category = labels.count(id) ? labels[id] : id;
    }
    std::vector<std::string> names;
    for (const Json& n : jget(c, "assigned_staff")) names.push_back(text(n));
    // The game's category name, in Turkish on a Turkish page (the template's values are not translated).
    if (_ui_turkish()) category = i18n::translate_phrase(category);
    // A missing score is said once, and nobody assigned is said in words.
    if (names.empty())
      lines.push_back(_staff_template("{category}: nobody assigned; coaching attributes unavailable",
                                      {{"category", category}}));
    else if (blank(jget(c, "score")))
      lines.push_back(_staff_template("{category}: assigned to {staff}; CA unavailable; coaching attributes unavailable",
                                      {{"category", category}, {"staff", join(names, ", ")}}));
    else
      lines.push_back(_staff_template(
          "{category}: assigned to {staff}; CA {score} ({status}); coaching attributes unavailable",
          {{"category", category},
           {"staff", join(names, ", ")},
           {"score", text(jget(c, "score"))},
           {"status", text_or(jget(c, "score_status"), na)}}));
  }
  // Reached when the report lists no categories at all. If the constants fail here too, the result
  // is an empty list and the card shows no lines.
  if (lines.empty()) {
    try {
      for (const auto& id : staff::constants().training_categories)
        lines.push_back(_staff_template("{category}: assignment template; coaching score {status}",
                                        {{"category", labels.count(id) ? labels[id] : id}, {"status", na}}));
    } catch (const Error&) {
    }
  }
  return lines;
}

// Built from the quota template and not from the run, so the list is the same for every save.
std::string quota_lines() {
  std::string out;
  try {
    for (const Json& q : staff::constants().quota_template()) {
      const Json& quota = jget(q, "quota");
      // The leading space belongs to the "separate" value and not to the template. Without a
      // separate quota the value is empty and the line ends directly after the quota.
      out += "<li>" +
             _esc(_staff_template("{role}: role quota {quota}{separate}",
                                  {{"role", in_interface_language(_staff_slot_label(jget(q, "slot")))},
                                   {"quota", blank(quota) ? _ui_t("unavailable") : text(quota)},
                                   {"separate", truthy(jget(q, "separate_quota")) ? " " + _ui_t("(separate quota)") : ""}})) +
             "</li>";
    }
  } catch (const Error& e) {
    // The error text becomes an item of the list, after any items already built, so the card says
    // why it is short instead of the page failing.
    out += "<li>" + _esc(e.what()) + "</li>";
  }
  return "<ul>" + out + "</ul>";
}

// Escapes every line, so it takes plain text only; markup in a line would be shown as characters.
std::string list_of(const std::vector<std::string>& lines) {
  std::string out = "<ul>";
  for (const auto& l : lines) out += "<li>" + _esc(l) + "</li>";
  return out + "</ul>";
}

}  // namespace

std::string _style_block(const Json& style) {
  // With no style there is no block at all. _tactic_block relies on this and joins the result in
  // without testing it.
  if (!style.is_object() || style.empty()) return {};
  // Builds a list such as "Gegenpress 72%, Tiki-taka 64%", which both endings of the block show.
  std::vector<std::string> checked;
  for (const Json& p : jget(style, "presets_checked"))
    checked.push_back(text(jget(p, "name")) + " " + text(jget(p, "fit_percent")) + "%");
  const std::string checked_text = join(checked, ", ");
  const std::string name = text(jget(style, "name"));
  const std::string preset = text(jget(style, "preset"));
  std::string out = "<p><b>Playing style: <span>" + _esc(name) + "</span></b> — " + _esc(text(jget(style, "summary"))) + ".";
  // A style without a preset means that none of the checked styles fits. The block then ends here,
  // because the steps below tell the user to pick a preset and change it.
  if (preset.empty()) {
    return out + " None of the FM27 styles Tamsel FM can read fits this squad yet (share of each style's settings your "
                 "XI can carry: " + _esc(checked_text) +
           "). In FM27 start with no style and set the team instructions in bold below.</p>";
  }
  out += " Your XI carries " + _esc(text(jget(style, "fit_percent"))) + "% of its checked settings.</p>";
  // Each sentence whole in one text, so that the page's translation sees it whole.
  const Json& changes = jget(style, "changes");
  // Anything but a list counts as no changes, so the sentence below says so and no list is opened.
  const size_t n = changes.is_array() ? changes.size() : 0;
  // The sentence depends on the count: 0 gives "make no changes.", 1 gives "make this change:" and
  // 3 gives "make these 3 changes:".
  out += "<p>" +
         _esc("In FM27 pick the " + preset + " style, then " +
              (n == 0 ? std::string("make no changes.")
                      : n == 1 ? std::string("make this change:") : "make these " + std::to_string(n) + " changes:")) +
         "</p>";
  if (n > 0) {
    out += "<ul>";
    for (const Json& c : changes)
      out += "<li><b>" + _esc(text(jget(c, "label")) + ": " + text(jget(c, "value_label"))) + "</b> " +
             _esc("(instead of " + text(jget(c, "preset_label")) + ")") + "<br><span class=\"small muted\">" +
             _esc(text(jget(c, "why"))) + "</span></li>";
    out += "</ul>";
  }
  return out + "<p class=\"small muted\">Styles checked against your players: " + _esc(checked_text) + ".</p>";
}

namespace {

// What the availability module says of a player drawn on a pitch, under his name; a row's own return
// date stands when no roster names him.
std::string pitch_mark(const Json& row, const Json& name, const availability::Roster& roster, double x, double y) {
  const std::string id = blank(jget(row, "player_id")) ? std::string() : text(jget(row, "player_id"));
  // The roster is asked only when the name is really a string, since taking a string out of any
  // other JSON value would throw. An open slot therefore goes on without a note.
  std::string note = name.is_string() ? roster.note(id, name.get<std::string>()) : std::string();
  // The row's own date is used only when the roster had nothing to say, so the roster's wording
  // wins when both exist.
  if (note.empty() && !blank(jget(row, "injured_until"))) note = "injured until " + text(jget(row, "injured_until"));
  if (note.empty()) return {};
  // Chooses between two colours. A player the roster calls unavailable, or whose row carries a
  // return date, gets the problem colour; one who can play but has a note gets the soft one.
  const bool out = !name.is_string() || !roster.available(id, name.get<std::string>()) || !blank(jget(row, "injured_until"));
  // Short under the name, so that neighbours stay apart; the whole standing on hover.
  std::string shown = name.is_string() ? charts::short_standing(roster, id, name.get<std::string>()) : std::string();
  // When there is no short form, as for a player known only by his row's date, the mark reads
  // "back" and that date.
  if (shown.empty()) shown = "back " + text(jget(row, "injured_until"));
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"middle\" font-size=\"11\" style=\"fill:var(" +
         (out ? "--problem" : "--soft") + ")\"><title>" + _esc(note) + "</title>" + _esc(shown) + "</text>";
}

}  // namespace

std::string _tactic_pitch(const Json& xi, const availability::Roster& roster) {
  // These central codes can occur more than once in a line-up and are set side by side. The other
  // codes stay on their fixed point.
  static const std::set<std::string> spread{"DC", "MC", "ST", "DM", "AMC"};
  // The map sorts by code, so this list keeps the order in which the codes first appear and the
  // drawing follows the line-up. The groups hold pointers into xi, which has to outlive them.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Json*>> groups;
  for (const Json& row : xi) {
    const std::string code = text(jget(row, "position"));
    if (!groups.count(code)) order.push_back(code);
    groups[code].push_back(&row);
  }
  std::string svg =
      "<svg width=\"100%\" viewBox=\"-20 -20 560 680\" style=\"max-width:560px\" role=\"img\" aria-label=\"Formation\">"
      "<rect x=\"-10\" y=\"-10\" width=\"540\" height=\"660\" rx=\"10\" fill=\"var(--pitch,#0F2A1E)\"/>"
      "<g stroke=\"#EDEDE6\" stroke-opacity=\"0.25\" fill=\"none\"><path d=\"M-10 320h540M190 -10v80h140v-80M190 "
      "650v-80h140v80\"/><circle cx=\"260\" cy=\"320\" r=\"50\"/></g>";
  for (const auto& code : order) {
    const auto& rows = groups[code];
    const Pt p = grid_xy(code);
    for (size_t k = 0; k < rows.size(); ++k) {
      // Spreads a group evenly around its point, 30 percent apart. Two DC are moved by -15 and +15
      // from 50 and stand at 35 and 65; three stand at 20, 50 and 80.
      const double gx = spread.count(code) ? p.x + (static_cast<double>(k) - (rows.size() - 1) / 2.0) * 30 : p.x;
      // Turns percentages into drawing units, 100 across being 520 and 100 down being 640. The two
      // DC at 35 and 65 land on 182 and 338, and the goalkeeper at 92 down lands on 588.8, rounded
      // to 589.
      const double x = std::nearbyint(gx * 5.2), y = std::nearbyint(p.y * 6.4);
      const std::string player = text(jget(*rows[k], "player"));
      // Stripped before splitting, so that a trailing space does not leave an empty last word to
      // be taken for the surname.
      const auto words = split(strip(player), " ");
      // The last word of the name stands for the player to keep the label short. A slot without a
      // player shows a question mark.
      const std::string last = player.empty() || words.empty() ? "?" : words.back();
      // Everything hangs on the circle's centre: the code at 4 below it, the surname at 30, the
      // role at 45 and the availability mark at 58. A larger font on one line needs the lines
      // below it moved as well.
      svg += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"15\" fill=\"var(--orrel)\"/><text x=\"" + num(x) +
             "\" y=\"" + num(y + 4) + "\" text-anchor=\"middle\" font-size=\"11\" style=\"fill:#0B1411\">" + _esc(code) +
             "</text><text x=\"" + num(x) + "\" y=\"" + num(y + 30) +
             "\" text-anchor=\"middle\" font-size=\"13\" font-weight=\"600\" style=\"fill:var(--ink)\">" + _esc(last) +
             "</text><text x=\"" +
             num(x) + "\" y=\"" + num(y + 45) + "\" text-anchor=\"middle\" font-size=\"11\" style=\"fill:var(--soft)\">" +
             _esc(text(jget(*rows[k], "ip_role"))) + "</text>" + pitch_mark(*rows[k], jget(*rows[k], "player"), roster, x, y + 58);
    }
  }
  return svg + "</svg>";
}

std::string _formation_pitch(const Json& entry, const availability::Roster& roster) {
  // Of an entry's own report this list is all that read_builder_report keeps, so another field of
  // that report would have to be let through there first.
  const Json& xi = jget(jget(entry, "report"), "best_xi");
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Json*>> groups;
  for (const Json& row : xi) {
    // A row without a position is grouped under "?" and drawn at the fallback point of
    // formation_xy.
    const std::string code = blank(jget(row, "position")) ? "?" : text(jget(row, "position"));
    if (!groups.count(code)) order.push_back(code);
    groups[code].push_back(&row);
  }
  std::string svg = "<svg class=\"pitch\" viewBox=\"0 0 520 290\" role=\"img\" aria-label=\"Formation and starting XI\">" +
                    std::string(kFieldLines);
  for (const auto& code : order) {
    const auto& rows = groups[code];
    const Pt p = formation_xy(code);
    // Every group is spread here, whatever its code. Two players stand 100 apart, so two DC are at
    // 210 and 310; more than two stand 88 apart, so three are at 172, 260 and 348.
    for (size_t k = 0; k < rows.size(); ++k) {
      // Surnames, and neighbours far enough apart that they stay apart.
      const double x = rows.size() > 1 ? p.x + (static_cast<double>(k) - (rows.size() - 1) / 2.0) * (rows.size() > 2 ? 88 : 100) : p.x;
      const std::string xs = format_fixed(x, 0);
      // In this report the name sits inside the starter record, not on the row. The same record is
      // passed to pitch_mark, which looks there for the player id and the return date.
      const Json& name = jget(jget(*rows[k], "starter"), "name");
      const auto words = split(strip(text(name)), " ");
      // A missing name reads "Open slot". Surnames are cut at 12 characters so that a long one
      // does not run into its neighbour.
      svg += "<circle cx=\"" + xs + "\" cy=\"" + num(p.y) +
             "\" r=\"21\" fill=\"var(--surface)\" stroke=\"var(--accent)\" stroke-width=\"2\"/><text x=\"" + xs +
             "\" y=\"" + num(p.y + 4) + "\" text-anchor=\"middle\">" + _esc(code) + "</text><text x=\"" + xs + "\" y=\"" +
             num(p.y + 35) + "\" text-anchor=\"middle\">" + _esc(blank(name) || words.empty() ? "Open slot" : cut(words.back(), 12)) +
             "</text>" + pitch_mark(jget(*rows[k], "starter"), name, roster, x, p.y + 47);
    }
  }
  return svg + "</svg>";
}

std::string _tactic_block(const Json& tactic, const availability::Roster& roster) {
  const Json& style = jget(tactic, "style");
  const Json& mentality = jget(tactic, "mentality");
  // A tactic without a named style is headed "Balanced". The style block below works from the
  // style record itself and does not see this word.
  const std::string style_name = blank(jget(style, "name")) ? "Balanced" : text(jget(style, "name"));
  // Formation, style and mentality are each their own text, so that each reads in the page's language.
  std::string out = "<p class=\"verdict\"><span>" + _esc(text(jget(tactic, "formation"))) + "</span> · <span>" +
                    _esc(style_name) + "</span> · <span>Mentality: " + _esc(text(jget(mentality, "value"))) + "</span></p>" + _style_block(style) +
                    "<p class=\"muted\">Mentality " + _esc(text(jget(mentality, "value"))) + ": " +
                    _esc(text(jget(mentality, "why"))) + ".</p>";
  std::string rows;
  for (const Json& r : jget(tactic, "xi"))
    rows += "<tr><td>" + _esc(_position_label(jget(r, "position"))) + "</td><td><b>" +
            _esc(text_or(jget(r, "player"), "No player")) + "</b>" +
            (blank(jget(r, "injured_until")) ? std::string()
                                             : " <span class=\"muted\">" + _esc("(injured until " + text(jget(r, "injured_until")) + ")") + "</span>") +
            "</td><td>" + _esc(text_or(jget(r, "ip_role"), "—")) +
            "</td><td>" + _esc(text_or(jget(r, "oop_role"), "—")) + "</td></tr>";
  out += "<div style=\"display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start\"><div style=\"flex:1 1 300px;"
         "max-width:520px\">" + _tactic_pitch(jget(tactic, "xi"), roster) +
         "</div><div style=\"flex:1 1 380px;min-width:0\"><h3>Players and roles</h3><div class=\"table-wrap\"><table><tr><th>Position</th><th>Player</th>"
         "<th>In possession</th><th>Out of possession</th></tr>" + rows + "</table></div></div></div>";
  // The order here is the order of the columns. The keys have to equal the phase values in the
  // report, since an instruction with another phase goes into no column.
  static const std::array<std::pair<std::string_view, std::string_view>, 3> phases{
      {{"in_possession", "In possession"}, {"transition", "In transition"}, {"out_of_possession", "Out of possession"}}};
  std::string columns;
  for (const auto& [key, title] : phases) {
    std::string items;
    for (const Json& ti : jget(tactic, "team_instructions")) {
      if (text(jget(ti, "phase")) != key) continue;
      const std::string line = _esc(text(jget(ti, "label"))) + ": " + _esc(text(jget(ti, "value_label")));
      // Only a changed instruction is set in bold and followed by its reason; the sentence above
      // the columns explains the bold to the reader.
      items += truthy(jget(ti, "changed")) ? "<li><b>" + line + "</b><div class=\"small muted\">" +
                                                 _esc(text(jget(ti, "why"))) + "</div></li>"
                                           : "<li>" + line + "</li>";
    }
    // A phase without instructions gets no heading, so no empty column appears.
    if (!items.empty()) columns += "<div><h4>" + _esc(std::string(title)) + "</h4><ul>" + items + "</ul></div>";
  }
  // With a style the bold settings are the style's and the changes to it, one of which may be the default.
  const std::string legend = blank(jget(style, "preset"))
                                 ? "Bold = change it from the default. The rest stay as they are."
                                 : "Bold = set it in FM (the style and the changes above). The rest stay at the default.";
  return out + "<h3>Team instructions</h3><p class=\"muted\">" + legend +
         "</p><div style=\"display:flex;flex-wrap:wrap;gap:16px\">" + columns + "</div>";
}

std::string _full_tactic_cards(const Json& report, const availability::Roster& roster) {
  // Keeps the tactics that have a line-up, in the report's order. That order matters: the first
  // one becomes the suggestion and the others follow as folded cards. The pointers refer into the
  // report.
  std::vector<const Json*> tactics;
  for (const Json& t : jget(report, "full_tactics"))
    if (t.is_object() && jfind(t, "xi")) tactics.push_back(&t);
  if (tactics.empty()) return {};
  const Json& suggestion = *tactics.front();
  // Stays null when no tactic is marked as the current shape, and then no notice about the current
  // style is made.
  const Json* current = nullptr;
  for (const Json* t : tactics)
    if (text(jget(*t, "category")) == "YOUR CURRENT SHAPE") {
      current = t;
      break;
    }
  std::string notice;
  if (current) {
    // The current style is recognised by a preset's name occurring in the formation's text, both
    // in small letters. A formation called "4-2-3-1 Gegenpress" therefore matches the preset
    // "Gegenpress".
    const std::string formation = to_lower(text(jget(*current, "formation")));
    for (const Json& p : jget(jget(suggestion, "style"), "presets_checked")) {
      const std::string name = to_lower(text(jget(p, "name")));
      // An empty name has to be skipped explicitly, because searching for an empty string succeeds
      // at once and would end the search on the wrong preset.
      if (name.empty() || formation.find(name) == std::string::npos) continue;
      const Json& pct = jget(p, "fit_percent");
      // The limit is strict: 59 percent gives the notice and 60 does not. A share that is not a
      // number gives none.
      if (pct.is_number() && pct.get<double>() < 60)
        notice = "<p class=\"notice\">Your current tactic uses the " + _esc(title_words(name)) +
                 " style, but your players carry only " + _esc(text(pct)) + "% of its settings.</p>";
      // The first preset whose name matches decides, whether or not it led to a notice; later ones
      // are not looked at.
      break;
    }
  }
  // A shape to build towards, not a second change for this week: that one is the coach's call.
  std::string out = "<section class=\"card ol\"><h2>SUGGESTED FOR YOUR SQUAD</h2><p class=\"muted\">If you change "
                    "shape. This week's one change is the coach's call: <a href=\"/vantor#coach-call\">See the coach's "
                    "call</a></p>" + notice + _tactic_block(suggestion, roster) +
                    "<p class=\"hint\">Built from your players' attributes. After a few league matches VANTOR checks how "
                    "it works and suggests changes.</p></section>";
  // Starts at 1 because the first tactic is already shown in full above. The others use the same
  // block, folded under a summary line.
  for (size_t i = 1; i < tactics.size(); ++i) {
    const Json& t = *tactics[i];
    out += "<section class=\"card\"><details><summary><b>" + _esc(category_title(jget(t, "category"))) + " · " +
           _esc(text(jget(t, "formation"))) + " · Mentality " + _esc(text(jget(jget(t, "mentality"), "value"))) +
           "</b></summary>" + _tactic_block(t, roster) + "</details></section>";
  }
  return out;
}

// The formation report without what the page never shows: of each top formation's own report (megabytes
// on a whole world) only its best XI.
Json read_builder_report(std::string_view file_text, std::string_view source) {
  // Filled while the text is read and local to this call, so that two readings at the same time do
  // not mix their paths.
  std::array<std::string, 4> open;  // the key being read at each depth
  return parse_json_view(
      file_text,
      [&open](int depth, std::string_view key) {
        // The key is recorded before the test below, so that the path is complete for it. Entries
        // left over from an earlier branch do no harm: a key at depth 4 comes after its own key at
        // depth 3, which has replaced the old one.
        if (depth < 4) open[static_cast<size_t>(depth)] = key;
        // Refuses a key only inside the report of a top_three entry, and there everything except
        // best_xi. The entry's other parts, such as slot_scores and changes_vs_current, pass
        // whole, as do all other top-level parts of the file.
        return depth != 4 || open[1] != "top_three" || open[3] != "report" || key == "best_xi";
      },
      source);
}

std::string _tactic_builder(const fs::path& run_dir) {
  static const auto none = std::make_shared<const Json>(nullptr);
  auto report_doc = _read_json_view_shared(run_dir / "tactic_builder.json", "tactic builder", read_builder_report);
  if (!report_doc) report_doc = none;
  const Json& report = *report_doc;
  std::string html = "<p class=\"k-eyebrow\">ORREL subpage · formation comparison by squad fit</p><h1>Tactic Builder</h1>" +
                     _refresh_form() + "<p><a href=\"/orrel\">Return to ORREL</a></p>";
  html += "<section class=\"card ol\"><h2>" + _esc(_ui_t("Which shape fits this squad?")) + "</h2><p>" +
          (report.is_object() ? _esc(_tactic_builder_summary(report))
                              : _esc(_ui_t("No formation recommendation is available from the current squad data."))) +
          "</p></section>";
  // Without a usable report the page ends here with a card about the missing file, before the
  // roster is loaded.
  if (!report.is_object()) return html + card("Formation comparison", _empty("tactic_builder.json"));

  const availability::Roster roster = _roster(run_dir);
  const std::string full = _full_tactic_cards(report, roster);
  html += full;
  const bool have_full = jget(report, "full_tactics").is_array() && !jget(report, "full_tactics").empty();
  if (have_full) html += share_section();
  // With full tactics the ordinary page is complete at this point. The comparison below is added
  // for the developer view, and for everyone when the report has no full tactics, since there
  // would be little else to show.
  if (have_full && !_dev_labels()) return html;

  std::string rest;
  const Json& current = jget(report, "current_tactic");
  std::string rec = "<p>" + _esc(text(jget(report, "recommendation"))) + "</p>";
  // An empty record counts as no current tactic. The same test further down decides whether the
  // changes against it are listed.
  if (current.is_object() && !current.empty()) {
    rec += "<p>VANTOR: " + _esc(text(jget(report, "headline_from_vantor"))) + " · current tactic " +
           _esc(text(jget(current, "name"))) + ", rank " + _esc(text(jget(current, "rank"))) + " " + _badge("template") +
           "</p><h3>Current tactic role names</h3>" + _tactic_role_lines(jget(current, "slots"));
  } else {
    rec += "<p class=\"notice\">No saved tactic yet. Build one of these shapes in FM, play a few matches, save and press "
           "Reload save; VANTOR then checks how it works.</p>";
  }
  rec += "<p class=\"hint\">" + _esc(text(jget(report, "score_basis"))) + "</p>";
  rest += card("Recommendation", rec);
  for (const Json& e : jget(report, "top_three")) {
    std::string inner = _formation_pitch(e, roster) + "<h3>Starting XI · attribute fit template</h3><div class=\"table-wrap\"><table>"
                        "<tr><th>Position</th><th>Player</th><th>Suitability</th><th>Group attribute fit</th></tr>";
    // A slot without a named starter is written as GAP. Only a string name goes to _player_html,
    // which returns finished HTML and so is not escaped again.
    for (const Json& r : jget(jget(e, "report"), "best_xi")) {
      const Json& s = jget(r, "starter");
      inner += "<tr><td>" + _esc(text(jget(r, "position"))) + "</td><td>" +
               (jget(s, "name").is_string() ? _player_html(roster, text(jget(s, "player_id")), text(jget(s, "name")), false)
                                            : _esc("GAP")) +
               "</td><td>" + _esc(text_or(jget(s, "position_suitability"), "unavailable")) + "</td><td>" +
               _esc(text_or(jget(s, "attribute_fit"), "unavailable")) + "</td></tr>";
    }
    inner += "</table></div><h3>Second option for each position</h3><ul>";
    for (const Json& s : jget(e, "slot_scores"))
      inner += "<li>" + _esc(text(jget(s, "position"))) + ": " + _esc(text_or(jget(s, "second_option"), "unavailable")) +
               "</li>";
    inner += "</ul><h3>Weak positions</h3><p>League starter CA data did not identify a weak slot.</p>";
    if (current.is_object() && !current.empty()) {
      inner += "<h3>Squad changes versus current tactic</h3>";
      std::string changes;
      for (const Json& c : jget(e, "changes_vs_current"))
        changes += "<li>Slot " + _esc(text(jget(c, "slot_number"))) + ": " + _esc(text(jget(c, "from_position"))) + " " +
                   _esc(text_or(jget(c, "from_player"), "GAP")) + " → " + _esc(text(jget(c, "to_position"))) + " " +
                   _esc(text_or(jget(c, "to_player"), "GAP")) + "</li>";
      // An empty list is put into words, so that a shape equal to the current one does not look
      // like missing data.
      inner += changes.empty() ? "<p>No slot or player changes.</p>" : "<ul>" + changes + "</ul>";
    }
    rest += "<section class=\"card\"><h2>#" + _esc(text(jget(e, "rank"))) + " · " + _esc(text(jget(e, "name"))) + " · " +
            _esc(_tr_number(jget(e, "score"), 1)) + " " + _badge(text(jget(e, "status"))) + "</h2>" + inner + "</section>";
  }
  rest += "<p class=\"hint\">Formation and role labels are templates. This page makes no claim about match engine "
          "effects; VANTOR evaluates whether the tactic works.</p>";
  // The whole comparison goes inside the evidence section, below the tactic cards when there are
  // any.
  return html + _evidence_details(rest);
}

std::string _own_staff_card(const Json& staff_doc) {
  const std::string club = text(jget(staff_doc, "managed_club_uid"));
  // The rank is the job's place in STAFF_JOB_LABELS and exists only for sorting. The age stays a
  // JSON value so that a missing one can be shown as a dash.
  struct Member {
    std::string name, job;
    size_t rank;
    Json age;
  };
  std::vector<Member> members;
  for (const Json& s : jget(staff_doc, "staff")) {
    // The club is compared again although the reader may have done so already, because its
    // whole-file reading passes on every club's rows.
    if (club.empty() || text(jget(s, "club_uid")) != club) continue;
    std::string title = text(jget(s, "job_title"));
    // An older or different row shape is covered by taking the label of the job record when
    // job_title is empty.
    if (title.empty()) title = text(jget(jget(s, "job"), "label"));
    std::string job;
    // One past the last valid place, so a job that is missing or not in the table sorts after all
    // known ones.
    size_t rank = STAFF_JOB_LABELS.size();
    if (!title.empty() && title != "UNKNOWN") {
      // Makes a readable text from the code first: "HEAD_PHYSIO" becomes "Head physio". A label
      // from the table then replaces it if the code is known, so an unknown code still reads well.
      job = title;
      std::replace(job.begin(), job.end(), '_', ' ');
      job = capitalized(job);
      for (const Label& l : STAFF_JOB_LABELS)
        if (l.code == title) job = std::string(l.text);
      // Saves store either the code or the label itself: both sort by the label's place in the table.
      for (size_t i = 0; i < STAFF_JOB_LABELS.size(); ++i)
        if (STAFF_JOB_LABELS[i].text == job) rank = i;
    }
    members.push_back({text(blank(jget(s, "full_name")) ? jget(s, "name") : jget(s, "full_name")), job, rank, jget(s, "age")});
  }
  if (members.empty())
    return "<section class=\"card ol\"><h2>Your tamsel team</h2><p>No staff found for your club in this save.</p></section>";
  // Sorted by job and then by name; people equal in both keep the order of the file.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.rank != b.rank ? a.rank < b.rank : a.name < b.name; });
  // Collected after the sorting, so the summary lists the jobs in table order. Jobs outside the
  // table share one rank and are mixed by name, which is why they are counted in a map and not in
  // runs.
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (const Member& m : members) {
    const std::string key = m.job.empty() ? "Other" : m.job;
    if (!counts.count(key)) order.push_back(key);
    ++counts[key];
  }
  std::vector<std::string> parts;
  for (const auto& k : order) parts.push_back(k + ": " + std::to_string(counts[k]));
  // Looks for the label "Coach" exactly as the table writes it. Other coaching jobs have their own
  // labels and are not counted here.
  const int coaches = counts.count("Coach") ? counts["Coach"] : 0;
  const auto [coach_quota, set_piece_quota] = coach_quotas();
  const double places = std::stod(coach_quota);
  std::string out = "<section class=\"card ol\"><h2>Your tamsel team</h2><p class=\"muted\">" +
                    std::to_string(members.size()) + " staff · " + _esc(join(parts, " · ")) + "</p><p>Your club has <b>" +
                    std::to_string(coaches) + "</b> coaches across all its teams (the first-team template has " +
                    coach_quota + " coaching places plus a set-piece coach). ";
  // With 9 places, 8 coaches bring up the link and 9 do not.
  if (coaches < places) out += "<a href=\"/kestry/staff?family=COACHING\">Find a coach</a>";
  out += "</p><p><a class=\"button\" href=\"/kestry/staff\">Find staff for any role</a></p><div class=\"table-wrap\"><table>"
         "<tr><th>Name</th><th>Job</th><th>Age</th></tr>";
  for (const Member& m : members)
    out += "<tr><td><b>" + _esc(m.name) + "</b></td><td>" + _esc(m.job.empty() ? "-" : m.job) + "</td><td>" +
           _esc(text_or(m.age, "-")) + "</td></tr>";
  return out + "</table></div></section>";
}

namespace {
// "Saved: …" after a tag save, beside the form: each changed row by name with the tag it now has.
std::string saved_notice(const std::vector<std::pair<std::string, std::string>>& rows, const QueryMap* query) {
  // Three cases are told apart: no "saved" value means an ordinary visit and no notice, an empty
  // one means a save that changed nothing, and a filled one lists the ids that were saved.
  const auto saved = query ? last_value(*query, "saved") : std::nullopt;
  if (!saved) return "";
  if (saved->empty())
    return "<p class=\"notice saved\" role=\"status\"><b>Nothing to save:</b> <span>no tag was changed.</span></p>";
  // The tags are read from the file again, so the notice shows what is stored now and not what the
  // address claims.
  const staff::LoadedTags loaded = staff::load_tags_checked(staff::DEFAULT_TAG_PATH());
  std::vector<std::string> items;
  // The ids from the address serve only to find rows of the form. An id that matches none is
  // passed over, and the printed text comes from the row and the tag file.
  for (const auto& id : split(*saved, ","))
    for (const auto& [row_id, name] : rows)
      if (row_id == id) {
        const std::string tag = strip(stored_tag(loaded.tags, id));
        // An empty tag after stripping means that the save removed it. The empty lang attribute
        // marks the tag as text in an unknown language, since the user wrote it.
        items.push_back("<span>" + _esc(name.empty() ? "unavailable" : name) + "</span>: " +
                        (tag.empty() ? "<i>tag removed</i>" : "<span lang=\"\">" + _esc(tag) + "</span>"));
      }
  if (items.empty()) return "";
  return "<p class=\"notice saved\" role=\"status\"><b>Saved:</b> " + join(items, "; ") + "</p>";
}
}  // namespace

namespace {
// Takes the report as an argument so that _staff_page can use the one it has already read. The
// names are the placeholders of the templates, so renaming one here leaves its placeholder
// unfilled.
std::vector<std::pair<std::string, std::string>> staff_label_values(const Json& report) {
  const auto [coach_quota, set_piece_quota] = coach_quotas();
  const Json& gaps = jget(report, "quota_gaps");
  const std::string na = _ui_t("unavailable");
  return {{"primary", text_or(jget(gaps, "primary_quota"), na)},
          {"coach_quota", coach_quota},
          {"set_piece", text_or(jget(gaps, "set_piece_quota"), na)},
          {"set_piece_quota", set_piece_quota},
          {"limit", std::to_string(kTagLimit)}};
}
}  // namespace

std::vector<std::pair<std::string, std::string>> _staff_label_values(const fs::path& run_dir) {
  // The temporary pointer lives until the call has returned, so the report it holds stays valid
  // while the values are copied out.
  return staff_label_values(*staff_report_view(run_dir));
}

std::string _staff_page(const fs::path& run_dir, const QueryMap* typed, const QueryMap* query) {
  // The two big staff files are read side by side.
  auto staff_read = beside(carry_read_context([&run_dir] { return staff_file_view(run_dir); }));
  // Runs here while staff.json is being read beside it, so the wait is about as long as the slower
  // of the two readings.
  const auto report_doc = staff_report_view(run_dir);
  // Waits for the other reading. This has to come before the staff document is used and before the
  // function returns, because the reading refers to run_dir.
  const auto staff_ptr = staff_read.get();
  const auto training_doc = read(run_dir / "training.json");
  // Plain references into the shared documents. The pointers above have to stay in scope as long
  // as these are used.
  const Json& report = *report_doc;
  const Json& staff_doc = *staff_ptr;
  const Json& training = *training_doc;
  // Worked out once and given to both the form and the notice, so that a saved id finds its name
  // in the same list the form shows.
  const auto tag_rows = form_rows(report, staff_doc);
  const std::string form = tag_form(tag_rows, typed);
  const std::string saved = saved_notice(tag_rows, query);
  const std::string quotas = quota_lines();
  const std::string training_list = list_of(training_lines(report, training));
  // The ordinary page leads with the club's own staff and folds the rest away. The fold is open
  // after a refused post, after a save, or when the form is only a notice, since the message would
  // otherwise be hidden.
  if (!_dev_labels()) {
    return "<p class=\"k-eyebrow\">ORREL · your tamsel team</p><h1>Staff</h1>" + _own_staff_card(staff_doc) +
           // A refused form, or a tag file that cannot be read, opens where it is said.
           "<details" + (typed || !saved.empty() || form.rfind("<p class=\"notice\">", 0) == 0 ? " open" : "") +
           "><summary>Job tags, quota template and training</summary>" +
           card("Squad quota checklist", quotas) +
           tags_card("<p>Your job entries are saved on this computer only.</p>" + saved + form) +
           card("Training assignments", training_list) + "</details>";
  }
  const std::string na = _ui_t("unavailable");
  std::string details =
      card("Squad quota checklist",
           "<p>Job titles and quotas are not present in the save. This is a template filled with user tags.</p><p>" +
               _esc(_staff_template("Estimated vacancies from saved tags: first team {primary} / {coach_quota}; set "
                                    "pieces {set_piece} / {set_piece_quota}.",
                                    staff_label_values(report))) +
               "</p>" + quotas) +
      tags_card("<p>Tags are stored locally in config/staff_job_tags.json.</p>" + saved + form) +
      card("Training assignments",
           "<p>Coaching attribute scores are unavailable because the 26-value raw staff block is unverified.</p>" +
               _badge("unavailable") + training_list);
  std::string rows;
  size_t n = 0;
  // This list is in the view only when developer labels were on while it was read;
  // staff_report_view drops it otherwise.
  for (const Json& r : jget(report, "recommendations")) {
    // The count is compared before it is raised, so rows 0 to 29 are shown and the loop ends on
    // the thirty-first.
    if (n++ == 30) break;
    rows += "<tr><td>" + _esc(text(jget(r, "name"))) + "</td><td>" + _esc(text_or(jget(r, "job_title"), "job title not recorded")) +
            "</td><td>" + _esc(text_or(jget(r, "ca"), na)) + "</td><td>" + _esc(text_or(jget(r, "potential"), na)) +
            "</td><td>" + _esc(jget(r, "wage").is_number() ? readable::money(r["wage"].get<double>(), "/wk") : na) +
            "</td></tr>";
  }
  if (rows.empty()) rows = "<tr><td colspan=\"5\">Generate a report with the staff command to view recommendations.</td></tr>";
  details += card("Candidate recommendations",
                  "<p>Candidates are ranked by decoded CA/PA values. Status reflects staff consistency evidence, and "
                  "results are filtered by club reputation. Wage and contract filters are available in the staff "
                  "command.</p><div class=\"table-wrap\"><table><tr><th>Name</th><th>Role tag</th><th>CA</th><th>PA</th>"
                  "<th>Wage</th></tr>" + rows + "</table></div>");
  return "<p class=\"k-eyebrow\">" + _esc(_ui_t("ORREL subpage · user-tagged staff roles")) + "</p><h1>Staff</h1>" +
         "<p><a href=\"/orrel\">Return to ORREL</a></p><section class=\"card ol\"><h2>" + _esc(_ui_t("Coaching staff")) +
         "</h2><p>Coaching staff analysis needs staff attributes, which this save does not expose yet.</p></section>" +
         _evidence_details(details);
}

// Checks everything before it writes anything: the file is readable, the form is current, each
// changed field names a listed person, and each tag is short enough. The first failure returns the
// form with what was typed, and no tag from the post is stored.
Answer staff_tags_action(const fs::path& run_dir, const QueryMap& form) {
  // Only the staff the form lists, and short tags: the form must not become a way to fill the tag file.
  const auto rows = form_rows(*staff_report_view(run_dir), *staff_file_view(run_dir));
  // Maps each id to the name used in the messages, with the id itself where the name is missing.
  // For an id listed twice the first name stays.
  std::map<std::string, std::string> listed;
  for (const auto& [id, name] : rows) listed.emplace(id, name.empty() ? id : name);
  // One save at a time, so that the check below holds until the file is written.
  static std::mutex saving;
  // Held until the function returns, refusals included. It orders the saves of this process only.
  const std::lock_guard one_at_a_time(saving);
  // Read under the lock, because the length rule below compares with these tags and they must not
  // change in between.
  const staff::LoadedTags loaded = staff::load_tags_checked(staff::DEFAULT_TAG_PATH());
  if (const auto problem = tag_file_problem(loaded)) {
    // The cause goes to the error stream, while the page shows the general sentence that names the
    // file.
    std::cerr << "[ui] staff job tags not saved: " << *loaded.problem << "\n";
    return refused_form("/orrel/staff", run_dir, *problem, form, 500);
  }
  // A form drawn before the tags last changed (another tab saved since) would undo that change.
  if (last_value(form, "tags_seen").value_or("") != tags_seen())
    return refused_form("/orrel/staff", run_dir,
                        _esc("The role tags were changed since this page was opened; nothing was saved. What you "
                             "typed is kept below: check it against the saved tags and save again."),
                        form, 409);
  std::vector<std::pair<std::string, std::string>> submitted;
  for (const auto& [field, values] : form) {
    // Skips the form's other fields, such as tags_seen, which do not begin with "job_".
    if (field.rfind("job_", 0) != 0 || values.empty()) continue;
    // Only the rows the user changed: the others would put back the tags as the page was drawn.
    if (!changed_field(form, field)) continue;
    // Drops the four characters of "job_", so that "job_1042" gives the id 1042.
    const std::string id = field.substr(4);
    // If a field was sent more than once the last value counts. Blanks around it are removed
    // before the length is measured, and an empty result is submitted too, since that is how a tag
    // is removed.
    const std::string tag = strip(values.back());
    const auto who = listed.find(id);
    if (who == listed.end())
      return refused_form("/orrel/staff", run_dir,
                          _esc(_staff_template("Staff member {id} is not on your club's staff list; no tags were saved.",
                                               {{"id", id}})),
                          form);
    // A tag stored longer than the limit may stay as it is.
    if (to_u32(tag).size() > kTagLimit && tag != strip(stored_tag(loaded.tags, id)))
      return refused_form("/orrel/staff", run_dir,
                          _esc(_staff_template("The tag for {name} has {count} characters; at most {limit} are "
                                               "allowed. No tags were saved; shorten it and save again.",
                                               {{"name", who->second},
                                                {"count", std::to_string(to_u32(tag).size())},
                                                {"limit", std::to_string(kTagLimit)}})),
                          form);
    // Only collected here. One bad field further on can still refuse the whole post, so nothing is
    // written inside the loop.
    submitted.emplace_back(id, tag);
  }
  try {
    // All changes go to the file in one call. It is made even when no field was changed, and the
    // answer then reports that there was nothing to save.
    staff::apply_tag_form(submitted);
  } catch (const Error& e) {
    // The file became unreadable since it was checked.
    std::cerr << "[ui] staff job tags not saved: " << e.what() << "\n";
    // Builds a result that carries the problem, so that the user sees the same sentence as for the
    // earlier check. With the problem set, the function always returns a text, and so it can be
    // dereferenced.
    return refused_form("/orrel/staff", run_dir, *tag_file_problem(staff::LoadedTags{{}, e.what()}), form, 500);
  }
  // The page opens at the form, with what was saved said beside it.
  std::vector<std::string> ids;
  // Only ids go into the address; saved_notice looks the names and tags up again.
  for (const auto& [id, tag] : submitted) ids.push_back(id);
  Answer done;
  // Ids 17 and 42 are joined as "17,42", encoded, and split at the comma again by saved_notice.
  // With nothing changed the value is empty but present, which is how the page tells such a save
  // from an ordinary visit.
  done.location = "/orrel/staff?saved=" + percent_encode(join(ids, ","), true) + "#staff-tags";
  return done;
}

}  // namespace fmk::ui
