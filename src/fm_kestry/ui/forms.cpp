/*
 * Draws the reload button and the save-file card, and lets a form tell what its user changed.
 * drawn_field stores the value a field was drawn with in a hidden companion field, changed_field
 * compares the two once the form is posted, and typed_or_now uses that answer to refill the form.
 * file_seen does the same job for a whole file by giving its state as a text.
 */
#include "fm_kestry/ui/forms.hpp"

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/page_data.hpp"

namespace fmk::ui {

namespace {
std::string esc(std::string_view s) { return html_escape(s); }
}  // namespace

// The opening tag goes in unaltered because _layout searches for exactly that text to add the
// return page.
std::string _refresh_form() {
  return std::string(REFRESH_FORM_OPEN) + token_field() +
         "<button type=\"submit\" class=\"primary\">Reload save</button></form>";
}

const std::vector<std::pair<std::string, std::string>>& SAVE_MESSAGES() {
  static const std::vector<std::pair<std::string, std::string>> messages{
      {"ok", "Save file set. Press Reload save to analyse it."},
      {"empty", "Enter the full path of a .fm save file."},
      {"not_absolute", "Enter the full path, starting with the drive letter."},
      {"not_fm", "The file must be a Football Manager save (.fm)."},
      {"missing", "No file was found at that path."},
      {"none_found", "No .fm save was found in the FM27 games folder."},
      {"import_failed", "The analysis did not finish. The reason is given below; the previous results are unchanged."}};
  return messages;
}

std::optional<std::string> save_message(const QueryMap& query) {
  const auto code = last_value(query, "save");
  if (!code) return std::nullopt;
  // An unknown code shows nothing, so text from the address never reaches the page through this
  // lookup.
  for (const auto& [c, text] : SAVE_MESSAGES())
    if (c == *code) return _staff_template(text, {});
  return std::nullopt;
}

std::string _save_file_card(const QueryMap& query) {
  std::string html = "<section class=\"card\" id=\"save-file\"><h2>Save file</h2>";
  // This code is handled apart because its table text promises a reason below. The lookup further
  // down is dereferenced unchecked, which relies on "import_failed" staying in SAVE_MESSAGES.
  if (last_value(query, "save").value_or("") == "import_failed") {
    // The reason is the run state's, which a restart does not keep: said below only while it is known.
    const std::string cause = failure_cause();
    note_value("failure_cause", cause);
    if (cause.empty())
      html += "<p class=\"notice\">" + esc("The analysis did not finish; the previous results are unchanged.") + "</p>";
    else
      html += "<p class=\"notice\">" + esc(*save_message(query)) + "</p><p><code>" + esc(cause) + "</code></p>";
  } else if (const auto message = save_message(query)) {
    html += "<p class=\"notice\">" + esc(*message) + "</p>";
  }
  const auto current = save_config::current();
  std::string line = _staff_template("Current save: not set", {});
  if (current.path)
    line = _staff_template(current.exists ? "Current save: {save_path}" : "Current save: {save_path} (file not found)",
                           {{"save_path", *current.path}});
  html += "<p><code>" + esc(line) + "</code></p>";
  html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
          "<label>Save file path <input type=\"text\" name=\"save_path\" size=\"60\" autocomplete=\"off\"></label> "
          "<button type=\"submit\">Use this save</button></form>";
  // Both forms post to the same address; the hidden "newest" field tells this one from the typed
  // path.
  html += "<form method=\"post\" action=\"/save-path\">" + token_field() +
          "<input type=\"hidden\" name=\"newest\" value=\"1\">"
          "<button type=\"submit\">Use newest save in the FM27 games folder</button></form>";
  html += "<p class=\"muted\">The save is opened read-only and never changed.</p></section>";
  return html;
}

// A missing file and a failed read give two different words, so a change between these states
// shows as well as a change of content.
std::string file_seen(const std::filesystem::path& file) {
  try {
    return probe_regular_file(file) ? sha256_file(file) : "none";
  } catch (const std::exception&) {
    return "unreadable";
  }
}

namespace {
// The writer and the reader of the hidden field both take its name from here, so they cannot drift
// apart.
std::string drawn_name(const std::string& field) { return "was_" + field; }
}  // namespace

std::string drawn_field(const std::string& field, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + esc(drawn_name(field)) + "\" value=\"" + esc(value) + "\">";
}

bool changed_field(const QueryMap& form, const std::string& field) {
  const auto drawn = last_value(form, drawn_name(field));
  // A field that was not posted counts as empty: drawn with "1" and then absent is a change, drawn
  // empty and then absent is not.
  return !drawn || last_value(form, field).value_or("") != *drawn;
}

std::string typed_or_now(const QueryMap* typed, const std::string& field, const std::string& now) {
  // A null `typed` means there is no refused form to restore, so the present value is shown.
  if (!typed || !changed_field(*typed, field)) return now;
  return last_value(*typed, field).value_or(now);
}

}  // namespace fmk::ui
