/*
 * Wraps a page body into the full HTML document and rewrites the finished text for its reader.
 * _layout adds the navigation, the setting forms, the context bar and the notices;
 * _plain_text_keys then turns program keys and notation into words, and _localize_html replaces
 * texts and visible attributes with translations. Both passes walk the document through
 * rewrite_runs, which decides what counts as text. install_frame registers the layout and the
 * passes and has to run before pages are drawn with them. Navigation, role names and patterns are
 * built once and kept for the life of the process.
 */
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/screens.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <cstdlib>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace {

// getenv gives null for an unset variable, and a std::string must not be built from null. Unset
// and empty therefore look the same to callers.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Settings that cannot be read still give a page, drawn with these defaults; _layout asks for the
// problem separately and tells the user.
Json settings_now() {
  try {
    return _ui_settings();
  } catch (const std::exception&) {
    return Json{{"language", "en-GB"}, {"mode", "realism"}};
  }
}

// A value of the wrong type is treated like a missing one.
std::string setting(const Json& s, const char* key, const char* fallback) {
  const Json* v = jfind(s, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// Calls `rewrite` on every text run (between ">" and the next "<") from `from` on, leaving the
// contents of script, style and code elements as they are.
template <typename Fn>
std::string rewrite_runs(const std::string& html, size_t from, Fn&& rewrite) {
  // Everything before `from` is copied unchanged.
  std::string out = html.substr(0, from);
  out.reserve(html.size() + html.size() / 8);
  size_t i = from;
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    const size_t stop = lt == std::string::npos ? html.size() : lt;
    if (stop > i) {
      // A run is rewritten only between a tag's end and the next tag. Text after the last tag of
      // the document is copied as it is.
      const bool after_tag = i == 0 || html[i - 1] == '>';
      const std::string run = html.substr(i, stop - i);
      out += after_tag && lt != std::string::npos ? rewrite(run) : run;
    }
    if (lt == std::string::npos) break;
    // A tag is taken to end at the first ">", even inside quotes, so attribute values must carry
    // that character escaped or their rest would be read as text.
    const size_t gt = html.find('>', lt);
    // A tag that is never closed takes the remainder of the document with it, unchanged.
    if (gt == std::string::npos) {
      out.append(html, lt, std::string::npos);
      break;
    }
    std::string_view tag(html.data() + lt, gt - lt + 1);
    out.append(tag);
    i = gt + 1;
    // Code elements hold names as they are (file names, commands): neither pass rewrites them.
    for (const char* raw : {"script", "style", "code"}) {
      // The character after the name is checked too, so that a longer element name such as
      // "<codec>" is not taken for "<code>". The size test comes first because it makes that index
      // valid.
      const std::string open = std::string("<") + raw;
      if (tag.size() > open.size() && starts_with_ci(tag, open) &&
          (tag[open.size()] == '>' || tag[open.size()] == ' ' || tag[open.size()] == '\t' || tag[open.size()] == '\n')) {
        const std::string closing = std::string("</") + raw;
        // The search steps over other closing tags, for example a "</b>" inside a code element,
        // until the matching one. Without a match the rest of the document counts as contents.
        size_t end = html.find("</", i);
        while (end != std::string::npos && !starts_with_ci(std::string_view(html).substr(end), closing))
          end = html.find("</", end + 2);
        if (end == std::string::npos) end = html.size();
        out.append(html, i, end - i);
        // The position lands on the closing tag itself, which the next round copies as an ordinary
        // tag.
        i = end;
      }
    }
  }
  return out;
}

// Escapes without touching quotes (text runs need no quote escaping).
std::string esc_text(std::string_view s) { return html_escape(s, false); }

// These are ASCII blanks only; a non-breaking space stays part of the text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The three parts joined give the original text again, so a core can be replaced while the blanks
// that separate it from neighbouring elements stay.
struct Trimmed {
  std::string lead, core, trail;
};
// A text of blanks alone ends up wholly in `lead`, with an empty core and trail.
Trimmed trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return {s.substr(0, a), s.substr(a, b - a), s.substr(b)};
}

// Pairs of a combined role name, "tr (en)", and the English name that replaces it. The catalogue
// is read on first use, so a later change to the file shows only after a restart.
const std::vector<std::pair<std::string, std::string>>& role_pairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = [] {
    std::vector<std::pair<std::string, std::string>> out;
    try {
      const Json doc = load_json_file(paths::config_file("fm27_roles_catalogue.json"));
      if (const Json* roles = jfind(doc, "roles"); roles && roles->is_array()) {
        for (const Json& r : *roles) {
          const Json* tr = jfind(r, "tr");
          const Json* en = jfind(r, "en");
          if (!tr || !en || !tr->is_string() || !en->is_string()) continue;
          const std::string a = tr->get<std::string>(), b = en->get<std::string>();
          // Equal names are left out, so a text that repeats one name in brackets is not
          // shortened.
          if (a.empty() || b.empty() || a == b) continue;
          out.emplace_back(a + " (" + b + ")", b);
        }
      }
    } catch (const std::exception&) {
      // A failure part of the way through drops what was gathered: role names are then left as
      // they are instead of being replaced for some roles only.
      out.clear();
    }
    // Longest first, because a shorter combined name can be the tail of a longer one and would
    // otherwise replace just that part.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.first.size() > y.first.size(); });
    return out;
  }();
  return pairs;
}

// The search goes on behind the inserted text, so a replacement may contain the text it replaces
// without looping. An empty `from` would match at every place and is refused.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Each match of `re` in `s` replaced by `with(match)`.
template <typename Fn>
std::string sub(const Regex& re, const std::string& s, Fn&& with) {
  return re.replace_each(s, with);
}

// _plain_words applies these from top to bottom, each to the result of the ones before. The match
// is exact, capitals included, so a sentence reworded where it is produced must be reworded here
// too or it passes through unchanged.
const std::vector<std::pair<std::string_view, std::string_view>> USER_PHRASES{
    {" · attribute fit template", ""},
    {" (proxy)", ""},
    {"Formation and role labels are templates. ", ""},
    {" and training assignment templates", " and training assignments"},
    {"the slot's", "the position's"},
    {"for the slot", "for the position"},
    {"on the slot", "at the position"},
    {"at the slot opening", "when the position opens"},
    {"weak slot", "weak position"},
    // Rules' reasons in a manager's words: what a configured limit is named, not that it is configured.
    {"Contract expires within the configured warning window.",
     "The contract runs out soon."},
    {"The symptom threshold and configured minimum number of agreeing evaluable evidence items are not both present.",
     "The warning sign is not past its limit with enough evidence agreeing."},
    {"Symptom crosses its threshold and the configured minimum number of evaluable evidence items agree.",
     "The warning sign is past its limit and enough evidence agrees."},
    {"Fewer than the configured minimum number of evidence items have calibrated gaps.",
     "Too little evidence stands clearly apart from the league."},
    {"Outcome differs from process by the configured Poisson z threshold.",
     "The results differ from the chances by more than luck explains."},
    {"A configured cause symptom and the required calibrated evidence agree.",
     "The warning sign and the evidence it needs agree."},
    {"Keep the current setup unless this anomaly persists; test at most one configured change.",
     "Keep the current setup unless this goes on; test at most one change."},
    {"Top-quartile wages coincide with bottom-third minutes or expiring contracts, or the top three wages exceed the "
     "configured share.",
     "Some of the highest wages go to players who play little or whose contracts are ending, or the three highest "
     "wages take too large a share of the wage bill."},
    {"At least the configured share of xG-difference shortfall is concentrated in a split with enough matches.",
     "Most of the shortfall in xG difference comes from one kind of match, with enough matches to judge."},
    {"At least the configured share of xG-difference shortfall is concentrated in a tier with enough matches.",
     "Most of the shortfall in xG difference comes from one group of opponents, with enough matches to judge."},
    {"Configured player evidence and cause symptom agree.", "The players' evidence and the warning sign agree."},
    {"When FM27 itself fires each advice is not known; thresholds are VANTOR's (experimental).",
     "When FM27 itself gives each piece of advice is not known; the limits are VANTOR's own (experimental)."}};

}  // namespace

// Takes plain text, not HTML: arrows and quotes must already be unescaped for the patterns to see
// them. The fixed phrases go first and the patterns work on what they leave. The patterns are
// static because this runs for each text run of a page and compiling them each time would be
// wasted work.
std::string _plain_words(std::string text) {
  static const Regex slot(R"(Slot \d+ \(([A-Z]{1,3})(?:, ([^)]+))?\))");
  static const Regex phase_role(R"(\b(IP|OOP) role:? (?:([^:;—]+?) (?:->|→) ([^;—(]+?)(?=\s+—|\s+\(|[.;]|$))?)");
  static const Regex arrow(R"(: ([^:;—]+?) (?:->|→) ([^;—(]+?)(?=\s+—|\s+\(|[.;]|$))");
  static const Regex moves_slot(R"(\(moves from slot \d+\))");
  static const Regex work_code(R"(E-\d\d (?=\p{L}))");
  static const Regex moves_code(R"(moves from \b([A-Z]{2,3})\b)");

  for (const auto& [from, to] : USER_PHRASES) replace_all(text, from, to);
  // A position by its name (with its player), phases in words and "from A to B" rather than program notation.
  text = sub(slot, text, [](const Regex::Match& m) {
    // "Slot 4 (DM, Smith)" becomes the label of DM followed by " (Smith)"; without a player the
    // label stands alone.
    std::string label = _position_label(Json(*m.groups[1]));
    if (m.groups[2] && !m.groups[2]->empty()) label += " (" + *m.groups[2] + ")";
    return label;
  });
  // "IP role: Winger -> Playmaker" becomes "in-possession role from Winger to Playmaker". Without
  // an arrow only the phase is put into words, and the space the pattern consumed is written back
  // at the end of "role ".
  text = sub(phase_role, text, [](const Regex::Match& m) {
    std::string out = std::string(*m.groups[1] == "IP" ? "in-possession" : "out-of-possession") + " role ";
    if (m.groups[2]) out += "from " + *m.groups[2] + " to " + *m.groups[3];
    return out;
  });
  // Handles the arrows that follow a colon without a phase: "Left side: Winger -> Playmaker"
  // becomes "Left side: from Winger to Playmaker".
  text = sub(arrow, text, [](const Regex::Match& m) { return ": from " + *m.groups[1] + " to " + *m.groups[2]; });
  text = moves_slot.replace_all(text, "(moves from another position)");
  // The code goes only when a letter follows, and the lookahead leaves that letter in place: "E-07
  // Cover" becomes "Cover".
  text = work_code.replace_all(text, "");
  // The label is put in lower case because it stands inside a sentence here.
  text = sub(moves_code, text,
             [](const Regex::Match& m) { return "moves from " + to_lower(_position_label(Json(*m.groups[1]))); });

  return text;
}

namespace {

// Rewrites one text run of the page. The run is unescaped first so that names and phrases match as
// plain text, and escaped again before the key patterns, whose result goes straight into the HTML.
std::string plain_run(const std::string& run) {
  static const Regex lower_key(R"(^[a-z0-9]+(?:_[a-z0-9]+)+$)");
  static const Regex work_upper(R"(E-\d+_([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+))");
  static const Regex upper_word(R"(\b[A-Z][A-Z0-9]+(?:_[A-Z0-9]{2,})+\b)");
  static const Regex lower_word(R"(\b[a-z0-9]+(?:_[a-z0-9]+)+\b)");
  const std::string text = _plain_words(_english_role_names(_unescape(run)));
  std::string escaped = esc_text(text);
  Trimmed t = trim(escaped);
  // These three position groups would also match the upper-case pattern below, which would turn
  // "DM_MC" into "Dm mc", so they go to _humanize_key instead.
  if (t.core == "DL_DR_WB" || t.core == "DM_MC" || t.core == "AM_ML_MR") return t.lead + _humanize_key(t.core) + t.trail;
  // A run that is nothing but one key is a label of its own and keeps the capital _humanize_key
  // may give it; a key inside a sentence is treated further down.
  if (lower_key.fullmatch(t.core)) return t.lead + _humanize_key(t.core) + t.trail;
  // The patterns that follow all look for underscores, so a run without one is finished.
  if (escaped.find('_') == std::string::npos) return escaped;
  // "LOW_BLOCK" becomes "Low block". The shift by 32 is the ASCII distance between the cases and
  // is applied to a to z only.
  auto capital = [](std::string code) {
    std::replace(code.begin(), code.end(), '_', ' ');
    code = to_lower(code);
    if (!code.empty() && code[0] >= 'a' && code[0] <= 'z') code[0] = static_cast<char>(code[0] - 32);
    return code;
  };
  // A file name or path is shown as it is: its underscores are set aside while keys become words.
  static const Regex file_name(
      R"((?:[A-Za-z0-9_.\-]+[/\\])+[A-Za-z0-9_.\-]*|[A-Za-z0-9_\-]+\.(?:json|csv|md|html|svg|txt|log|fm|fmf|dat|lock)\b)");
  // A control character stands in for the underscores of file names. The key patterns do not match
  // it, so "squad_report.json" survives them; the swap must come before those patterns and be
  // undone after the last.
  static constexpr char kKept = '\x1f';
  escaped = sub(file_name, escaped, [](const Regex::Match& m) {
    std::string name = *m.groups[0];
    std::replace(name.begin(), name.end(), '_', kKept);
    return name;
  });
  // Decides the capital: a code that fills the whole run reads as a label, "Low block", while the
  // same code within a sentence becomes "low block".
  const bool whole_upper = upper_word.fullmatch(t.core).has_value();
  // The numbered prefix is dropped with the underscores: "E-08_CONTRACT_CLIFF" becomes "Contract
  // cliff".
  escaped = sub(work_upper, escaped, [&](const Regex::Match& m) { return capital(*m.groups[1]); });
  escaped = sub(upper_word, escaped, [&](const Regex::Match& m) {
    std::string words = *m.groups[0];
    std::replace(words.begin(), words.end(), '_', ' ');
    return whole_upper ? capital(*m.groups[0]) : to_lower(words);
  });
  escaped = sub(lower_word, escaped, [](const Regex::Match& m) {
    std::string h = _humanize_key(*m.groups[0]);
    // These abbreviations keep their spelling; lowering the first letter would turn "PPDA" into
    // "pPDA".
    for (std::string_view keep : {"xG", "npxG", "GK", "PPDA"})
      if (h.rfind(keep, 0) == 0) return h;
    if (!h.empty() && h[0] >= 'A' && h[0] <= 'Z') h[0] = static_cast<char>(h[0] + 32);
    return h;
  });
  // Puts the underscores of file names back.
  std::replace(escaped.begin(), escaped.end(), kKept, '_');
  return escaped;
}

// The mode of the analysis the pages show: the squad report states the run's real one. Empty when unknown.
std::string analysis_mode(const std::filesystem::path& served) {
  if (served.empty()) return {};
  const std::filesystem::path file = served / "squad_report.json";
  // Noted before the existence test, so that a report which is not there yet is recorded as well.
  note_read(file);
  // An Error gives the same answer as a missing report: the mode is unknown. Other exceptions pass
  // on to the caller.
  try {
    if (!probe_exists(file)) return {};
    // Only its "mode" is read (the report lists the whole squad).
    const auto doc = _read_json_view_shared(file, "analysis mode",
                                            [](int depth, std::string_view key) { return depth == 1 && key == "mode"; });
    if (!doc) return {};
    const Json* mode = jfind(*doc, "mode");
    return mode && mode->is_string() ? mode->get<std::string>() : std::string();
  } catch (const Error&) {
    return {};
  }
}

std::string nav_html(std::string_view path) {
  std::string html = "<nav class=\"nav\" aria-label=\"Primary\">";
  for (const NavGroup& g : NAV_GROUPS()) {
    html += "<div class=\"group";
    if (!g.css_class.empty()) {
      html += ' ';
      html += g.css_class;
    }
    html += "\">";
    html += _esc(g.name);
    html += "</div>";
    for (const NavLink& l : g.links) {
      html += "<a href=\"";
      html += l.path;
      html += '"';
      // Only an identical path is marked, so "/orrel" is not shown as current on "/orrel/staff".
      if (l.path == path) html += " aria-current=\"page\"";
      html += '>';
      html += _esc(l.label);
      html += "</a>";
    }
  }
  return html + "</nav>";
}

// The page and query a settings form returns to: a switch keeps the user where they were.
std::string back_field(const PageState& page) {
  std::string back = page.path;
  // The first pair follows "?" and later ones "&". A name with several values gives one pair per
  // value: a with 1 and 2 on "/squad" gives "/squad?a=1&a=2".
  char sep = '?';
  if (page.query)
    for (const auto& [name, values] : *page.query)
      for (const auto& v : values) {
        back += sep + percent_encode(name, true) + "=" + percent_encode(v, true);
        sep = '&';
      }
  // The address is percent-encoded piece by piece above and escaped as a whole here, because it
  // now sits inside an attribute.
  return "<input type=\"hidden\" name=\"back\" value=\"" + _esc(back) + "\">";
}

// `back` is a finished hidden field, placed in each form so that the reply can lead to the same
// page.
std::string controls_html(const std::string& language, const std::string& mode, bool settings_readable,
                          const std::string& back) {
  std::string html = "<div class=\"controls\">";
  // With unreadable settings no form is offered, in line with the notice in _layout that neither
  // setting can be changed here.
  if (!settings_readable)
    return html + "<p class=\"hint\">Independent fan-made tool. Not affiliated with Sports Interactive or SEGA.</p></div>";
  // Exactly "1" gives the drop-down of all available languages; any other value, or none, gives
  // the two buttons.
  if (env_text("TAMSEL_LANGUAGES") == "1") {
    html += "<form method=\"post\" action=\"/language\">" + token_field() + back + "<label>Language<select name=\"language\">";
    const auto langs = i18n::available_languages(_i18n_cache_dir());
    // An empty list still leaves one choice, so the form can be sent.
    if (langs.empty()) html += "<option value=\"en-GB\" selected>English</option>";
    for (const auto& [code, name] : langs) {
      (void)name;
      html += "<option value=\"" + _esc(code) + "\"" + (code == language ? " selected" : "") + ">" + _esc(code) +
              "</option>";
    }
    html += "</select></label><button type=\"submit\" class=\"small\">Apply</button></form>";
  } else {
    html += "<form method=\"post\" action=\"/language\" class=\"langs\">" + token_field() + back;
    // The pressed button itself carries the language code, so this form needs no separate Apply
    // button.
    for (const auto& [label, code] : {std::pair{"EN", "en-GB"}, std::pair{"TR", "tr"}})
      html += std::string("<button type=\"submit\" name=\"language\" value=\"") + code + "\" class=\"small" +
              (language == code ? " primary" : "") + "\">" + label + "</button>";
    html += "</form>";
  }
  html += "<form method=\"post\" action=\"/mode\">" + token_field() + back + "<label>Analysis mode<select name=\"mode\">";
  html += std::string("<option value=\"realism\" title=\"Uses only what FM27 shows you in the game\"") +
          (mode == "realism" ? " selected" : "") + ">Fair: what FM shows</option>";
  html += std::string("<option value=\"analytical\" title=\"Also uses hidden attributes from the save\"") +
          (mode == "analytical" ? " selected" : "") + ">Full: incl. hidden data</option>";
  html += "</select></label><button type=\"submit\" class=\"small\">Apply</button></form>";
  html += "<p class=\"hint\">Independent fan-made tool. Not affiliated with Sports Interactive or SEGA.</p></div>";
  return html;
}

}  // namespace

// The order here is the order on the page, for groups and for links. Callers get a reference to
// the one static list.
const std::vector<NavGroup>& NAV_GROUPS() {
  static const std::vector<NavGroup> groups{
      {"TODAY", "vt",
       {{"Office", "/"}, {"Next opponent", "/opponent"}, {"Is the tactic working?", "/vantor"}, {"Tactics board", "/tactics"}}},
      {"TEAM", "ol", {{"Squad", "/squad"}, {"Depth and gaps", "/orrel"}, {"Best formation", "/orrel/tactic-builder"}}},
      {"MARKET", "ky", {{"Find players", "/kestry"}, {"Find staff", "/kestry/staff"}}},
      {"CLUB", "", {{"Finances", "/finances"}, {"Staff", "/orrel/staff"}, {"Seasons", "/seasons"}}}};
  return groups;
}

// The variable is read at each call, and an empty one counts as unset.
std::filesystem::path _i18n_cache_dir() {
  const std::string dir = env_text("FM27_I18N_CACHE_DIR");
  return dir.empty() ? i18n::CACHE_DIR() : std::filesystem::path(dir);
}

// A caller that already knows the language passes it, which saves reading the settings again and
// keeps one page in one language.
std::string _ui_t(std::string_view id, const std::optional<std::string>& language) {
  const std::string lang = language ? *language : setting(settings_now(), "language", "en-GB");
  return i18n::t(id, lang, nullptr, _i18n_cache_dir());
}

std::string _context_bar(const Json& context, std::string_view path) {
  // Null and empty text count as absent and their entry is left out. A zero is present, so a
  // budget of 0 is still shown.
  auto present = [&](const char* key) -> const Json* {
    const Json* v = jfind(context, key);
    if (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty())) return nullptr;
    return v;
  };
  std::string html = "<div class=\"ctx\">";
  const Json* club = present("managed_club_name");
  if (!club) club = present("managed_club");
  if (club) html += "<span><b>" + _e(*club) + "</b></span>";
  if (const Json* date = present("game_date"))
    html += "<span>In-game <b class=\"num\">" + _esc(_tr_date(*date)) + "</b></span>";
  if (const Json* budget = present("transfer_budget_eur"))
    html += "<span>Transfer budget <b class=\"num\">" + _esc(_money(*budget)) + "</b></span>";
  // The start page leaves out the wage headroom and the data mode.
  if (path != "/") {
    if (const Json* wage = present("wage_budget_remaining_eur"))
      html += "<span>Wage headroom <b class=\"num\">" + _esc(_money(*wage)) + "</b> /week</span>";
    // This is the mode chosen in the settings; the figures may still come from the other one,
    // which the notices in _layout explain.
    const bool full = setting(settings_now(), "mode", "realism") == "analytical";
    html += std::string("<span>Data <b>") + (full ? "Full" : "Fair") + "</b></span>";
  }
  return html + "</div>";
}

// `title` is looked up as a text to translate and escaped, while `body` is inserted as finished
// HTML, so its author must have escaped the values in it.
std::string _layout(const std::string& title, const std::string& body, const PageState& page) {
  const Json s = settings_now();
  const std::string language = setting(s, "language", "en-GB");
  const std::string mode = setting(s, "mode", "realism");
  std::string html = "<!doctype html>\n<html lang=\"";
  // The document declares either Turkish or English; any other language code is declared as
  // English.
  html += language == "tr" ? "tr" : "en";
  html += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  html += "<title>" + _esc(_ui_t(title, language)) + " · Tamsel FM</title><style>" + FRAME_CSS + "</style></head>\n";
  html += "<body><div class=\"page\"><aside class=\"side\">";
  html += "<a class=\"logo\" href=\"/\"><span class=\"mark\" aria-hidden=\"true\">TF</span><span><span class=\"brand\">"
          "Tamsel FM</span><br><span class=\"tagline\">Your tamsel advises. You manage.</span></span></a>";
  const auto settings_problem = ui_settings_problem();
  // On a narrow screen the navigation folds behind this button (no script needed).
  html += "<input type=\"checkbox\" id=\"menu-toggle\" class=\"menu-toggle\"><label for=\"menu-toggle\" "
          "class=\"menu-button button\">Menu</label>";
  html += nav_html(page.path) + controls_html(language, mode, !settings_problem, back_field(page)) + "</aside>";
  html += "<div class=\"main\">" + _context_bar(page.context, page.path) + "<main>";
  if (settings_problem)
    html += "<p class=\"notice\"><code>" + _esc(*settings_problem) + "</code>" +
            _esc(" in the work folder cannot be read, so the default language and Fair mode are used and neither "
                 "can be changed here. It is left as it is; fix or remove it.") +
            "</p>";
  // The banner speaks of the numbers shown, which come from the last analysis and its mode.
  const std::string shown = analysis_mode(page.served);
  // An unknown mode of the analysis is taken to agree with the chosen one: Full then shows the
  // hidden-data notice and Fair shows none. Only a known difference leads to one of the two longer
  // notices.
  if (mode == "analytical" && (shown.empty() || shown == "analytical"))
    html += "<p class=\"notice\">Uses hidden data (CA/PA/hidden attributes)</p>";
  else if (mode == "analytical")
    html += "<p class=\"notice\" id=\"mode-notice\">Full mode is chosen, but the figures shown still come from the last analysis in "
            "Fair mode, without hidden data, until the new analysis in Full mode is ready.</p>";
  else if (shown == "analytical")
    html += "<p class=\"notice\" id=\"mode-notice\">Fair mode is chosen, but the figures shown still come from the last analysis in "
            "Full mode, which used hidden data, until the new analysis in Fair mode is ready.</p>";
  // Reload comes back to the page it was pressed on.
  std::string content = body;
  // The return field goes directly behind the opening tag of every reload form in the body. The
  // replacement begins with the searched tag itself, which works because replace_all continues
  // after what it inserted.
  if (content.find(REFRESH_FORM_OPEN) != std::string::npos) {
    const std::string back = back_field(page);
    replace_all(content, REFRESH_FORM_OPEN, std::string(REFRESH_FORM_OPEN) + back);
  }
  html += content + "</main></div></div></body></html>\n";
  return html;
}

std::string _english_role_names(const std::string& text) {
  // Every pair contains an opening bracket, so a text without one cannot match and the whole list
  // is skipped.
  if (text.find('(') == std::string::npos) return text;
  std::string out = text;
  // The pairs come longest first and are applied one after another to the same text.
  for (const auto& [combined, english] : role_pairs()) replace_all(out, combined, english);
  return out;
}

std::string _plain_text_keys(const std::string& html) {
  // The developer view keeps the raw keys visible.
  if (dev_view()) return html;
  // The head is left alone, and a document without a body tag comes back unchanged.
  size_t from = html.find("<body");
  if (from == std::string::npos) return html;
  return rewrite_runs(html, from, plain_run);
}

std::string _localize_html(const std::string& html) {
  const std::string language = setting(settings_now(), "language", "en-GB");
  const auto catalogue = i18n::load_catalogue();
  const std::filesystem::path cache = _i18n_cache_dir();
  const bool turkish = language == "tr";
  // The translation of a source, or nothing when it stays.
  auto translate = [&](const std::string& source) -> std::optional<std::string> {
    if (source.empty()) return std::nullopt;
    // A catalogued source uses its own translation. For Turkish, an entry that comes back
    // unchanged gets a second try through the phrase patterns.
    if (catalogue->entry(source)) {
      std::string text = i18n::t(source, language, catalogue.get(), cache);
      if (turkish && text == source) text = i18n::translate_phrase(source);
      return text;
    }
    // The phrase patterns serve Turkish only, so in other languages an uncatalogued text stays as
    // it is.
    if (!turkish) return std::nullopt;
    std::string text = i18n::translate_phrase(source);
    if (text == source) return std::nullopt;
    return text;
  };
  // Starts at the beginning of the document, so the page title in the head is covered too. The
  // lookup uses unescaped text: "Goals &amp; xG" is searched as "Goals & xG" and escaped again on
  // the way out. A run without a translation is returned byte for byte.
  std::string out = rewrite_runs(html, 0, [&](const std::string& run) {
    Trimmed t = trim(run);
    const auto text = translate(_unescape(t.core));
    return text ? t.lead + esc_text(*text) + t.trail : run;
  });
  // Attributes a reader sees: hover titles, labels, placeholders and alternative texts.
  static const Regex attr(R"re(\b(title|aria-label|placeholder|alt)=("[^"']*"|'[^"']*'))re");
  // The matches are found in `out`, after the text pass, so their positions belong to that string.
  // `pos` marks how far it has been copied into `result`.
  std::string result;
  size_t pos = 0;
  // Skip script and style contents: attributes are only looked for inside tags.
  for (const auto& m : attr.find_all(out)) {
    // A match lies inside a tag when the nearest "<" before it comes later than the nearest ">".
    // The same characters written in ordinary page text fail this test and are skipped.
    const size_t lt = out.rfind('<', m.start), gt = out.rfind('>', m.start);
    if (lt == std::string::npos || (gt != std::string::npos && gt > lt)) continue;
    const std::string quoted = *m.groups[2];
    // The quotes are cut off and the value is unescaped and stripped, so it is looked up in the
    // same form as a text run.
    const std::string source = strip(_unescape(quoted.substr(1, quoted.size() - 2)));
    const auto text = translate(source);
    if (!text || *text == source) continue;
    // Copies the stretch since the last replacement. A skipped match does not move `pos`, so it is
    // carried along here or by the last append.
    result.append(out, pos, m.start - pos);
    // The attribute is written with double quotes even if it had single ones, so the new text is
    // escaped afresh.
    result += *m.groups[1] + "=\"" + _esc(*text) + "\"";
    pos = m.end;
  }
  // Copies what follows the last replacement, which is the whole document when no attribute
  // changed.
  result.append(out, pos, std::string::npos);
  return result;
}

// May be called repeatedly and from several threads: the registration runs to its end once, and
// later callers wait for it. If it throws, the flag stays open and the next call tries again.
void install_frame() {
  static std::once_flag once;
  std::call_once(once, [] {
    set_layout(_layout);
    set_text_passes(_plain_text_keys, _localize_html);
    install_screens();
  });
}

}  // namespace fmk::ui
