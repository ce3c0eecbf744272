/*
 * Turns one run directory into the texts and the drawing of the weekly share card. card_content
 * starts from default texts, then takes the coach's decision from vantor_plan.json when there is a
 * usable one, or else lays the tactic builder's part over the defaults. card_svg places that
 * result on a fixed canvas, and share_section shows the image by its address and saves it as PNG
 * in the browser. A context or plan file that cannot be read counts as an empty object, so the
 * defaults stay visible. Plan texts are translated before they are wrapped, because line widths
 * must be measured on the words shown.
 */
#include "fm_kestry/ui/share.hpp"

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/club_data.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/routes.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace {

// The result is never null, so callers may dereference it at once. A read error, an absent
// document and a top level that is not an object all give the same shared empty object, which is
// built once.
std::shared_ptr<const Json> read_map(const std::filesystem::path& file) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  try {
    if (auto doc = _read_json_shared(file); doc && doc->is_object()) return doc;
  } catch (const std::exception&) {
  }
  return empty;
}

// Only null, "", [] and {} count as empty. The number 0 and the value false are filled, so either
// would still be taken as a setting.
bool non_empty(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::string text_of(const Json& v) { return v.is_null() ? std::string() : readable::value(v); }

// The "MY TACTIC" part of the card from the builder's first full tactic with an eleven, or null. The
// builder's report runs to megabytes and changes once per analysis: the part is kept per file version.
Json builder_card_uncached(const std::filesystem::path& file) {
  Json builder;
  try {
    builder = load_json_file(file);  // formation, mentality and instructions are never hidden
  } catch (const std::exception&) {
    return nullptr;
  }
  const Json& tactics = jget(builder, "full_tactics");
  if (!tactics.is_array()) return nullptr;
  for (const Json& t : tactics) {
    const Json& xi = jget(t, "xi");
    // A tactic counts only with a filled eleven, stored as a list or as an object. The first one
    // that passes ends the loop with a return, so the order in the report decides which tactic is
    // shown.
    if (!t.is_object() || !(xi.is_array() || xi.is_object()) || xi.empty()) continue;
    Json card = Json::object();
    card["kicker"] = "MY TACTIC";
    const Json& mentality = jget(t, "mentality");
    // Mentality is stored either as a plain value or as an object that holds it under "value";
    // both forms are accepted here.
    card["headline"] =
        text_of(jget(t, "formation")) + " · " + text_of(mentality.is_object() ? jget(mentality, "value") : mentality);
    Json lines = Json::array();
    if (const Json& tis = jget(t, "team_instructions"); tis.is_array()) {
      for (const Json& ti : tis) {
        // Five is also what card_svg can draw below a one-line headline: baselines 360, 406, 452,
        // 498 and 544 stay within its limit of 545.
        if (lines.size() == 5) break;
        if (ti.is_object() && jbool_or(ti, "changed", false))
          lines.push_back(text_of(jget(ti, "label")) + ": " + text_of(jget(ti, "value_label")));
      }
    }
    if (lines.empty()) lines.push_back("All team instructions at the default");
    card["lines"] = std::move(lines);
    card["source"] = "ORREL tactic builder";
    return card;
  }
  return nullptr;
}

// The dereference returns a copy of the kept part. card_content moves values out of what it gets,
// which would empty the kept part if the two were the same object.
Json builder_card(const std::filesystem::path& file) { return *_derived(file, "share card", builder_card_uncached); }

// Works on code points rather than bytes, so an accented first letter is raised whole instead of
// being split in its UTF-8 form.
std::string upper_first(const std::string& text) {
  if (text.empty()) return text;
  std::u32string u = to_u32(text);
  const std::string first = to_upper(to_utf8(std::u32string_view(u).substr(0, 1)));
  return first + to_utf8(std::u32string_view(u).substr(1));
}

}  // namespace

std::string _plain(const Json& value) {
  // The slot may carry its player: "Slot 7 (MC, Rémi Marain): ..." -> "Central midfield (Rémi Marain): ...".
  static const Regex slot(R"(Slot \d+ \(([A-Z]{1,3})(?:, ([^)]+))?\):\s*)");
  // Needs at least one underscore and a start in lower case: "press_more" matches, while "press"
  // and "PRESS_MORE" are left alone.
  static const Regex snake(R"(\b[a-z]+(?:_[a-z0-9]+)+\b)");
  std::string text = text_of(value);
  std::string out;
  size_t pos = 0;
  // Each round copies the text before the match, adds the replacement and goes on from the match's
  // end. Neither pattern can match an empty text, so pos moves forward each time; without a match
  // the append after the loop copies the whole text.
  while (auto m = slot.search(text, pos)) {
    out.append(text, pos, m->start - pos);
    out += _position_label(*m->groups[1]);
    if (m->groups[2] && !m->groups[2]->empty()) out += " (" + *m->groups[2] + ")";
    out += ": ";
    pos = m->end;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
  out.clear();
  pos = 0;
  while (auto m = snake.search(text, pos)) {
    out.append(text, pos, m->start - pos);
    std::string word = *m->groups[0];
    for (char& c : word)
      if (c == '_') c = ' ';
    out += word;
    pos = m->end;
  }
  out.append(text, pos, std::string::npos);
  // Raising the first letter has to come last. "Press_more" would no longer match the second
  // pattern, since its lower-case part does not begin at a word boundary, and the underscore would
  // stay.
  return upper_first(out);
}

std::vector<std::string> _wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t line_len = 0;  // in characters
  for (const std::string& word : split(text, " ")) {
    if (word.empty()) continue;
    const size_t len = to_u32(word).size();
    // The 1 is the joining space. At width 10, "Press more often" first gives 5 + 1 + 4 = 10,
    // which still fits; adding "often" would make 16, so it starts a new line. Lengths are code
    // points, so accents do not shorten a line.
    if (!line.empty() && line_len + 1 + len > width) {
      lines.push_back(std::move(line));
      // A moved-from string holds an unspecified value, so it is cleared before the next word is
      // added.
      line.clear();
      line_len = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++line_len;
    }
    line += word;
    line_len += len;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The card's texts as the pages put them (program notation in words) in the dashboard's language; names and
// dates stay. The image never passes the pages' text passes, so it takes the same steps here.
std::string in_language(const std::string& text, bool turkish) {
  const std::string plain = _plain_words(_english_role_names(text));
  return turkish ? i18n::translate_phrase(plain) : plain;
}

// Only the exact code "tr" gives Turkish. Settings that cannot be read leave the card in English
// instead of stopping it.
bool turkish_card() {
  try {
    return jstr_or(_ui_settings(), "language", "") == "tr";
  } catch (const std::exception&) {
    return false;
  }
}

Json card_content(const std::filesystem::path& run_dir) {
  const bool turkish = turkish_card();
  const auto context_doc = read_map(run_dir / "save_context.json");
  const Json& context = *context_doc;
  Json card = Json::object();
  const std::string club = jstr_or(context, "managed_club_name", "");
  const auto plan_doc = read_map(run_dir / "vantor_plan.json");
  const Json& plan = *plan_doc;
  card["kicker"] = "TAMSEL FM";
  card["club"] = club.empty() ? in_language("My club", turkish) : club;
  card["date"] = jstr_or(context, "game_date", "");
  // These defaults stay when neither source has anything. The builder's part replaces kicker,
  // headline, lines and source key by key, while club and date always come from the save context.
  card["headline"] = in_language("No analysis yet", turkish);
  card["lines"] = Json::array({in_language("Save your game and Tamsel FM analyses it.", turkish)});
  card["source"] = "";

  // A plan without a status passes this test; only "unavailable" or an empty decision rules it
  // out.
  if (!plan.empty() && jstr_or(plan, "status", "") != "unavailable" && non_empty(jget(plan, "decision"))) {
    const Json& setting = jget(jget(plan, "change"), "fm_setting");
    // A concrete game setting is the best headline. Without one, a decision to keep the tactic is
    // put in words, and any other decision is shown as it is stored.
    Json headline = jget(plan, "decision");
    if (non_empty(setting)) headline = setting;
    else if (keeps_tactic(headline)) headline = "Keep the tactic";
    card["kicker"] = in_language("DECISION OF THE WEEK", turkish);
    card["headline"] = in_language(_plain(headline), turkish);
    Json lines = Json::array();
    // The reason may lose text: it is cut after four lines of at most 62 characters, unlike the
    // headline, which card_svg shrinks instead.
    for (auto& l : _wrap(in_language(_plain(jget(plan, "reason")), turkish), 62)) {
      if (lines.size() == 4) break;
      lines.push_back(l);
    }
    card["lines"] = std::move(lines);
    card["source"] = in_language("VANTOR coach's call", turkish);
    return card;
  }
  if (Json tactic = builder_card(run_dir / "tactic_builder.json"); !tactic.is_null()) {
    for (auto& [key, value] : tactic.items()) {
      if (turkish && value.is_string()) value = in_language(value.get<std::string>(), true);
      if (turkish && value.is_array())
        for (Json& line : value)
          if (line.is_string()) line = in_language(line.get<std::string>(), true);
      card[key] = std::move(value);
    }
  }
  return card;
}

std::string card_svg(const std::filesystem::path& run_dir) {
  Json card = card_content(run_dir);
  // Only body is escaped. The fill and extra arguments go into the tag as they are, so they must
  // be fixed markup from this code, and extra must start with a space.
  auto text = [](int x, int y, int size, const char* fill, const std::string& body, const char* extra = "") {
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" font-size=\"" + std::to_string(size) +
           "\" fill=\"" + fill + "\"" + extra + ">" + _esc(body) + "</text>";
  };
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"630\" viewBox=\"0 0 1200 630\" "
      "font-family=\"Inter,Segoe UI,Arial\">"
      "<rect width=\"1200\" height=\"630\" fill=\"#0B1411\"/>"
      "<rect x=\"0\" y=\"0\" width=\"14\" height=\"630\" fill=\"#3FB984\"/>";
  svg += text(80, 110, 26, "#3FB984", text_of(card["kicker"]), " letter-spacing=\"4\"");
  const std::string date = text_of(card["date"]);
  svg += text(80, 170, 30, "#EDEDE6", text_of(card["club"]) + " · " + date);
  // The headline is the decision itself, so it is never cut: a longer one is set smaller on more lines.
  const std::string headline = text_of(card["headline"]);
  // Wrapping at 30 characters only picks the layout. One or two lines keep this result, while a
  // longer headline is wrapped again below at a smaller font.
  auto head = _wrap(headline, 30);
  int y = head.size() == 1 ? 360 : 370;
  if (head.size() == 1) {
    svg += text(80, 275, 60, "#EDEDE6", head[0], " font-weight=\"700\"");
  } else if (head.size() == 2) {
    svg += text(80, 245, 46, "#EDEDE6", head[0], " font-weight=\"700\"");
    svg += text(80, 299, 46, "#EDEDE6", head[1], " font-weight=\"700\"");
  } else if (head.size() > 2) {
    struct Size {
      size_t width;
      int font, step;
    };
    constexpr Size sizes[] = {{40, 36, 42}, {52, 28, 34}, {64, 23, 28}};
    // Starts at the smallest font, which matches what head holds if no size brings the headline
    // down to three lines: the wrap at 64, with as many lines as it needs.
    const Size* fit = &sizes[std::size(sizes) - 1];
    for (const Size& size : sizes)
      if ((head = _wrap(headline, size.width)).size() <= 3) {
        fit = &size;
        break;
      }
    // Three lines at font 36 stand at 215, 257 and 299. line_y then holds 341, so the body begins
    // at 381.
    int line_y = 215;
    for (const std::string& line : head) {
      svg += text(80, line_y, fit->font, "#EDEDE6", line, " font-weight=\"700\"");
      line_y += fit->step;
    }
    y = line_y + 40;
  }
  for (const Json& line : card["lines"]) {
    // A body that starts at 381 has room for 381, 427, 473 and 519; the next line would be at 565
    // and is dropped.
    if (y > 545) break;  // the body gives way before the source line
    svg += text(80, y, 30, "#C9CEC6", text_of(line));
    y += 46;
  }
  svg += text(80, 590, 22, "#7F8A84", text_of(card["source"]));
  svg += text(1120, 590, 26, "#3FB984", "#TamselFM", " font-weight=\"700\" text-anchor=\"end\"");
  svg += "</svg>";
  return svg;
}

// The PNG is made by the script: it loads the SVG again with the time in the address, so that no
// cached card is used, draws it on a canvas of the card's size and clicks a temporary link. The
// blob address is released a second later, to give the download time to start.
std::string share_section() {
  return "<section class=\"card\" id=\"share\"><h2>Share card</h2>"
         "<p>An image of this week's decision for social media. It shows your club name, the game date and the "
         "tactic decision only.</p>"
         "<img src=\"/share/card.svg\" alt=\"Share card\" style=\"width:100%;max-width:600px;border-radius:12px\">"
         "<p><button type=\"button\" id=\"share-png\">Download as PNG</button> "
         "<a href=\"/share/card.svg\" download=\"tamsel-fm-card.svg\">Download as SVG</a></p>"
         "<script>\n(function(){\n"
         "var b=document.getElementById('share-png');if(!b)return;\n"
         "b.addEventListener('click',function(){\n"
         "var img=new Image();\n"
         "img.onload=function(){var c=document.createElement('canvas');c.width=1200;c.height=630;\n"
         "c.getContext('2d').drawImage(img,0,0,1200,630);\n"
         "c.toBlob(function(blob){if(!blob)return;var a=document.createElement('a');a.href=URL.createObjectURL(blob);\n"
         "a.download='tamsel-fm-card.png';document.body.appendChild(a);a.click();a.remove();\n"
         "setTimeout(function(){URL.revokeObjectURL(a.href);},1000);},'image/png');};\n"
         "img.src='/share/card.svg?t='+Date.now();\n"
         "});\n})();\n</script></section>";
}

}  // namespace fmk::ui
