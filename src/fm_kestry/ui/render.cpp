#include "fm_kestry/ui/render.hpp"

#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/orrel_page.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace {

constexpr const char* kUpdateNotice =
    "<p class=\"notice\"><b>Tamsel FM was updated.</b> Close the black window and start Tamsel FM again, then press "
    "Reload save. Until then you see the old version.</p>";

std::string esc(std::string_view s) { return html_escape(s); }

// ---- code stamps ----

struct Stamps {
  std::mutex mu;
  bool taken = false;
  std::vector<std::pair<fs::path, int64_t>> files;
};

Stamps& stamps() {
  static Stamps s;
  return s;
}

int64_t mtime_seconds(const fs::path& p) {
  const auto id = file_identity(p);
  return id ? id->mtime_ns / 1000000000 : -1;
}

}  // namespace

void take_code_stamps(const std::vector<fs::path>& files) {
  Stamps& s = stamps();
  std::lock_guard lock(s.mu);
  s.files.clear();
  for (const auto& f : files)
    if (const int64_t t = mtime_seconds(f); t >= 0) s.files.emplace_back(f, t);
  s.taken = true;
}

void ensure_code_stamps() {
  {
    Stamps& s = stamps();
    std::lock_guard lock(s.mu);
    if (s.taken) return;
  }
  const fs::path bin = paths::project_root() / "bin";
  take_code_stamps({bin / "tamsel", bin / "fm-kestry", bin / "run-real-pipeline"});
}

namespace {

// ---- pages ----

std::string default_layout(const std::string& title, const std::string& body, const PageState&) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + esc(title) +
         " · Tamsel FM</title></head>\n<body><main>" + body + "</main></body></html>\n";
}

Json read_context(const fs::path& served) {
  try {
    const auto doc = load_json_file_shared(served / "save_context.json");
    if (doc->is_object()) return *doc;
  } catch (const Error&) {
  }
  return Json::object();
}

std::string developer_home(const QueryMap& query) {
  return "<p class=\"muted\">Your tamsel advises. You manage.</p><h1>Tamsel FM</h1>" + _refresh_form() +
         "<details open><summary>Save file settings</summary>" + _save_file_card(query) + "</details>";
}

// The game-text folder the pages read: FM27_I18N_CACHE_DIR, else the catalogue's cache folder.
fs::path i18n_cache_dir() { return _i18n_cache_dir(); }


std::string diagnostics_page(const fs::path& served) {
  std::string language = "en-GB";
  try {
    language = jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
  }
  const fs::path cache = i18n_cache_dir();
  const i18n::Coverage cov = i18n::coverage(nullptr, language, cache);

  static const std::array<std::string, 8> statuses{"WATCH",    "ambiguous",   "provisional", "save_consistent",
                                                   "template", "unavailable", "user_mapped", "verified"};
  std::map<std::string, size_t> counts;
  try {
    const Json doc = load_json_file(served / "imported.fields.json");
    if (const Json* fields = jfind(doc, "fields"); fields && fields->is_object()) {
      for (const auto& [name, entry] : fields->items()) {
        const Json& st = entry.is_object() ? jget(entry, "status") : entry;
        if (st.is_string()) ++counts[st.get<std::string>()];
      }
    }
  } catch (const Error&) {
  }
  std::string html = "<h1>Diagnostics</h1><p>Data status summary: ";
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (i) html += ' ';
    html += _status_cell(statuses[i]) + " " + std::to_string(counts[statuses[i]]);
  }
  html += "</p>";
  if (i18n::available_languages(cache).empty()) html += "<p class=\"hint\">Game language files not found</p>";
  html += "<p>" + std::to_string(cov.translated) + " of " + std::to_string(cov.total) + " labels from game text</p>";
  // Labels are listed as the pages show them: a value known here fills its place, and one that only its
  // page knows (a name, a reason) is left as "…", said so above the list.
  std::vector<std::pair<std::string, std::string>> known = _staff_label_values(served);
  const save_config::ConfiguredSave save = save_config::current();
  // The save's path fills only the line that is true of it: found, or not found.
  const std::string_view save_line =
      save.exists ? "Current save: {save_path}" : "Current save: {save_path} (file not found)";
  static const Regex slot(R"(\{[A-Za-z_]+\})");
  html += "<h2>Untranslated UI ids</h2><p class=\"muted\">… stands for a value its page fills in.</p><ul>";
  for (const auto& id : cov.missing) {
    std::string line = save.path && id == save_line ? _staff_template(id, {{"save_path", *save.path}})
                                                    : _staff_template(id, known);
    html += "<li>" + esc(slot.replace_all(line, "…")) + "</li>";
  }
  html += "</ul>";
  return html;
}

// Until its screen is registered, a route shows its title (and the Reload form where the screen has one).
std::string placeholder(const std::string& path, const fs::path& served, const QueryMap& query) {
  if (path == "/" && dev_view()) return developer_home(query);
  if (path == "/diagnostics") return diagnostics_page(served);
  std::string body = "<h1>" + esc(route_title(path)) + "</h1>";
  if (path == "/vantor" || path == "/kestry" || path == "/orrel") body += _refresh_form();
  body += "<div class=\"empty\">Not available yet.</div>";
  return body;
}

std::string insert_before(std::string html, std::string_view marker, std::string_view what) {
  const size_t at = html.find(marker);
  if (at != std::string::npos) html.insert(at, what);
  return html;
}

}  // namespace

namespace {

// The last analysis stopped for want of files or threads: the pages show the one before it, whole, and
// say so (the Office's save card says it in its own words).
std::string unfinished_notice(const std::string& path) {
  // Only the cause is read: a page kept while an analysis starts or ends need not be drawn again.
  const std::string cause = failure_cause();
  note_value("failure_cause", cause);
  if (cause.empty() || ((path == "/" && !dev_view()) || path == "/office")) return "";
  const Shortage shortage = shortage_in(cause);
  if (shortage == Shortage::None) return "";
  return std::string("<p class=\"notice\" role=\"status\"><b>The new analysis did not finish:</b> <span>") +
         (shortage == Shortage::Files ? "the computer had no more files it could open at once"
                                      : "the computer had no more threads to give it") +
         "</span>. <span>The pages show the previous analysis, which is whole.</span> <span>Close programs you do "
         "not need and press Reload save.</span></p>";
}

std::string render_with(const std::string& path, const fs::path& served, const QueryMap& query, PageState page) {
  Screen screen;
  Layout layout;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    // "/" is the Office page in the user view.
    const std::string key = path == "/" && !dev_view() ? "/office" : path;
    if (auto it = r.screens.find(key); it != r.screens.end()) screen = it->second;
    layout = r.layout;
  }
  const ServedFolderScope drawn_from(served);
  page.query = &query;
  const std::string body = screen ? screen(served, query, page) : placeholder(path, served, query);
  const std::string title = route_title(path);
  std::string html = layout ? layout(title, body, page) : default_layout(title, body, page);
  // Before the passes, so that it is read in the interface language.
  std::string notices = unfinished_notice(path) + partial_notice(served);
  if (save_config::choice_unreadable())
    notices += "<p class=\"notice\" role=\"alert\">" + file_name_html(save_config::CONFIG_NAME) +
               " <span>in the configuration folder cannot be read, so the dashboard keeps to the save it named "
               "last. Fix or remove the file to choose a save again.</span></p>";
  if (!notices.empty())
    if (const size_t at = html.find("<main>"); at != std::string::npos) html.insert(at + 6, notices);
  return html;
}

// The update notice, the text passes and the status script over a framed page.
std::string finish_page(std::string html) {
  TextPass plain, localise;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    plain = r.plain;
    localise = r.localise;
  }
  // Before the passes, so that it is read in the interface language.
  if (_code_updated())
    if (const size_t at = html.find("<main>"); at != std::string::npos) html.insert(at + 6, kUpdateNotice);
  if (plain && !dev_view()) html = plain(html);
  if (localise) html = localise(html);
  // Added after the passes, so neither is translated twice.
  return insert_before(std::move(html), "</body>", _status_script());
}

}  // namespace

std::string _render_page_raw(const std::string& path, const fs::path& served, const QueryMap& query) {
  return render_with(path, served, query, PageState{path, read_context(served), nullptr, served});
}

std::string render_page(const std::string& path, const fs::path& served, const QueryMap& query) {
  return finish_page(_render_page_raw(path, served, query));
}

std::string file_name_html(std::string_view name) { return "<code>" + esc(name) + "</code>"; }

Answer refused_form(const std::string& path, const fs::path& served, const std::string& message_html,
                    const QueryMap& typed, int status) {
  PageState page{path, read_context(served), &typed, served};
  std::string html = render_with(path, served, {}, page);
  // Before the passes: the message is read in the interface language.
  if (const size_t at = html.find("<main>"); at != std::string::npos)
    html.insert(at + 6, "<p class=\"notice refused\" role=\"alert\"><b>Not saved.</b> " + message_html + "</p>");
  Answer a;
  a.status = status;
  a.content_type = "text/html; charset=utf-8";
  a.body = finish_page(std::move(html));
  return a;
}

namespace {
// Shown as HTML inside single-quoted script strings.
std::string script_text(const std::string& text) {
  std::string safe;
  for (char c : esc(text)) {
    if (c == '\\') safe += "\\\\";
    else safe += c;
  }
  return safe;
}

// The steps' words for the status box, in the interface language.
std::string step_words_json(const std::string& language) {
  Json words = Json::object();
  for (const auto& [label, text] : step_word_table())
    words[std::string(label)] = language == "tr" ? i18n::translate_phrase(std::string(text)) : std::string(text);
  return dump_json(words, JsonStyle{-1, ",", ":", true, false, false});
}

std::string status_script_for(const std::string& language) {
  std::vector<std::string> texts{"Analysing your new save", "New analysis ready.", "Show it",
                                 "The last analysis did not finish.", "The previous results are shown.",
                                 "Stage", "The pages show the last analysis until this one is ready.",
                                 "Some steps failed:", "Analysing your save again"};
  for (auto& t : texts) t = script_text(language == "tr" ? i18n::translate_phrase(t) : t);
  // The box stands at the top of the page's content, in the flow, so it covers nothing; while an
  // analysis runs it says which stage it is in, polling every second. After a change of mode the page's
  // notice already says a new analysis is coming: the stage is added to it rather than a second box.
  return "<div id=\"auto-status\" class=\"notice\" role=\"status\" hidden style=\"position:sticky;top:0;"
         "z-index:9\"></div>\n<script>\n(function(){\n"
         "var box=document.getElementById('auto-status'),seen=null,timer=null;\n"
         "var main=document.querySelector('main');if(main)main.insertBefore(box,main.firstChild);\n"
         "function text(s){var d=document.createElement('span');d.textContent=s;return d.innerHTML;}\n"
         "var words=" + step_words_json(language) + ";function step(l){return text(words[l]||l);}\n"
         "function show(h){box.innerHTML=h;box.hidden=false;}\n"
         "function later(ms){clearTimeout(timer);timer=setTimeout(poll,ms);}\n"
         "function poll(){fetch('/status',{cache:'no-store'}).then(function(r){return r.json();}).then(function(s){\n"
         "if(seen===null)seen=s.version;\n"
         "if(s.state==='running'){var st=s.stage?' " + texts[5] + " '+text(String(s.stage.number))+'/'+text(String(s.stage.of))+': '+step(s.stage.label)+'.':'';"
         "var mn=document.getElementById('mode-notice');if(mn){var sp=mn.querySelector('.stage')||mn.appendChild(document.createElement('span'));"
         "sp.className='stage';sp.innerHTML=st;box.hidden=true;later(1000);return;}\n"
         "show('<b>'+(s.again?'" + texts[8] + "':'" + texts[0] + "')+'</b> '+text(s.save||'')+' \u2026'+st+' <span class=\"muted\">" + texts[6] + "</span>');later(1000);return;}\n"
         "var mn=document.getElementById('mode-notice');if(mn)mn.hidden=s.version>seen;if(mn&&!mn.hidden){var os=mn.querySelector('.stage');if(os)os.remove();}\n"
         "if(s.version>seen){var failed=s.state==='partial'&&s.failed_steps&&s.failed_steps.length?' " + texts[7] + " '+s.failed_steps.map(step).join(', ')+'.':'';"
         "show('<b>" + texts[1] + "</b>'+failed+' <a class=\"button\" href=\"'+text(location.pathname+location.search)+'\">" + texts[2] + "</a>');}\n"
         "else if(s.state==='error'){show('<b>" + texts[3] + "</b> " + texts[4] + "');}\n"
         "else{box.hidden=true;}\n"
         "later(5000);}).catch(function(){later(5000);});}\n"
         "document.addEventListener('submit',function(e){var a=e.target.getAttribute('action')||'';"
         "if(a==='/refresh'||a==='/save-path'||a==='/mode')later(300);});\n"
         "poll();\n})();\n</script>\n";
}
}  // namespace

// The script depends on the language alone: made once per language, not once per page.
std::string _status_script() {
  std::string language = "en-GB";
  try {
    language = jstr_or(_ui_settings(), "language", "en-GB");
  } catch (const std::exception&) {
  }
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  auto it = made.find(language);
  if (it == made.end()) it = made.emplace(language, status_script_for(language)).first;
  return it->second;
}

bool _code_updated() {
  ensure_code_stamps();
  Stamps& s = stamps();
  std::lock_guard lock(s.mu);
  for (const auto& [file, stamp] : s.files)
    if (const int64_t now = mtime_seconds(file); now >= 0 && now > stamp + 1) return true;
  return false;
}

}  // namespace fmk::ui
