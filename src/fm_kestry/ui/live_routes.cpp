/*
 * Turns a request path and its query into a status code and a JSON answer for the panel. handle
 * takes paths under /api/, dispatch runs the route and turns exceptions into 500 answers, and
 * route picks the function that builds the answer from run_dir. Successes and errors then go
 * through the same cleaning and language steps in handle. No state is kept here between requests;
 * the language setting is looked up anew for each API answer.
 */
#include "fm_kestry/ui/live_routes.hpp"

#include <algorithm>
#include <iostream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/live_player.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace live {

// ---- Dispatch ----------------------------------------------------------------------------------

namespace {

// The parameter's last value, trimmed; nothing when absent or blank.
std::optional<std::string> query_text(const QueryMap& query, const std::string& name) {
  // A blank value counts as absent, so with id=" " and name="X" the player route goes on to the
  // name.
  auto v = last_value(query, name);
  if (!v) return std::nullopt;
  std::string t = strip(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

Json error_answer(const std::string& message) { return Json{{"error", message}}; }

std::pair<int, Json> route(const std::string& path, const QueryMap& query, const fs::path& run_dir) {
  if (path == "/api/player") {
    const auto pos = query_text(query, "pos");
    // An id wins over a name, and a name over a title. The 3 repeats the default of role_cards,
    // needed only to reach the position argument after it.
    if (const auto id = query_text(query, "id")) return {200, player(run_dir, *id, 3, pos)};
    auto name = query_text(query, "name");
    if (!name)
      if (const auto title = query_text(query, "title")) name = title_name(*title);
    if (!name) return {400, error_answer("id, name or title is required")};
    return {200, find_by_name(run_dir, *name, pos)};
  }
  if (path == "/api/staff") {
    auto name = query_text(query, "name");
    if (!name)
      if (const auto title = query_text(query, "title")) name = title_name(*title);
    if (!name) return {400, error_answer("name or title is required")};
    return {200, staff_member(run_dir, *name)};
  }
  if (path == "/api/opponent") {
    long long skip = 0;
    // Only plain digits are parsed: "12" goes on to _query_int, while "-3" or "1.5" leaves skip at
    // 0. The text is never empty here, as query_text drops blanks.
    if (const auto text = query_text(query, "skip");
        text && std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
      skip = _query_int(QueryMap{{"skip", {*text}}}, "skip").value_or(0);
    return {200, opponent(run_dir, skip, query_text(query, "title"), query_text(query, "opp"))};
  }
  if (path == "/api/status") return {200, live::status(run_dir)};
  if (path == "/api/tactic") return {200, tactic(run_dir)};
  if (path == "/api/squad") return {200, squad(run_dir)};
  if (path == "/api/setpieces") return {200, setpieces(run_dir)};
  if (path == "/api/transfer") return {200, transfer(run_dir)};
  return {404, error_answer("unknown API path")};
}

}  // namespace

namespace {

// What the panel shows of a failure: its kind and the problem in words. The message itself (paths of
// this machine, a parser's wording) goes to the console only.
std::string failure_words(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::FileNotFound: return "a file this answer needs is missing; run the analysis again";
    case ErrorKind::OS: return "a file this answer needs cannot be read";
    case ErrorKind::Value: return "a file this answer needs is damaged or in an unexpected form";
    case ErrorKind::Key: return "a file this answer needs lacks an entry it should have";
    default: return "this answer could not be made";
  }
}

}  // namespace

std::pair<int, Json> dispatch(const std::string& path, const QueryMap& query, const fs::path& run_dir) {
  try {
    return route(path, query, run_dir);
  } catch (const Error& e) {
    std::cerr << "[ui] " << path << " failed: " << e.type_name() << ": " << e.text() << std::endl;
    // The panel gets the type name and the fixed words for the kind; e.text() stays in the console
    // line above.
    return {500, error_answer(std::string(e.type_name()) + ": " + failure_words(e.kind()))};
  } catch (const std::exception& e) {
    std::cerr << "[ui] " << path << " failed: RuntimeError: " << e.what() << std::endl;
    return {500, error_answer("RuntimeError: " + failure_words(ErrorKind::Runtime))};
  }
}

}  // namespace live

std::optional<std::pair<int, Json>> handle(const std::string& path, const QueryMap& query, const fs::path& run_dir) {
  // rfind from position 0 can match only at the start, so this is a prefix test. Nothing means the
  // path is not an API one, whereas an unknown path under /api/ gets a 404 answer.
  if (path.rfind("/api/", 0) != 0) return std::nullopt;
  auto [code, answer] = live::dispatch(path, query, run_dir);
  std::string lang = "en";
  // This runs outside dispatch's handlers, so a settings failure is caught here and the answer
  // goes out in English.
  try {
    if (jstr_or(_ui_settings(), "language", "") == "tr") lang = "tr";
  } catch (const std::exception&) {
  }
  answer = live::clean(answer);
  if (lang == "tr") answer = live::turkish(answer);
  // Set after cleaning and translation, so neither step sees the language code. The answer must be
  // a JSON object (or null) by now, since a string key on an array throws.
  answer["lang"] = lang;
  return std::make_pair(code, std::move(answer));
}

}  // namespace fmk::ui
