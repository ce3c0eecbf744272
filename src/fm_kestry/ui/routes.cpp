/*
 * Turns query and form text into maps of decoded values, answers which paths are pages and what
 * their titles are, and holds the one process-wide registry that pages plug into. Each setter
 * takes the registry's exclusive lock, replaces its entry and raises the generation before letting
 * go, so a reader holding the lock never sees a new entry with an old generation. The form token
 * is made on first use and then stays the same until the process ends.
 */
#include "fm_kestry/ui/routes.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::ui {

namespace {

// The result is 0 to 15, or -1 for a character that is no hex digit, which form_decode uses to
// spot broken escapes.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding with "+" as blank; a broken escape stays as it is, invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195, a single byte that may be only part of a character.
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // UTF-8 is checked on the whole result, because the bytes of one character can come from several
  // escapes.
  if (!is_valid_utf8(out)) out = to_utf8(to_u32(out));
  return out;
}

}  // namespace

Registry& registry() {
  static Registry r;
  return r;
}

bool is_route(std::string_view path) { return std::find(ROUTES.begin(), ROUTES.end(), path) != ROUTES.end(); }

std::string route_title(std::string_view path) {
  static const std::unordered_map<std::string_view, std::string_view> titles{
      {"/office", "Office"},       {"/squad", "Squad"},
      {"/player", "Player"},       {"/compare", "Compare players"},
      {"/seasons", "Seasons"},     {"/finances", "Finances"},
      {"/department", "Department Handoffs"}, {"/diagnostics", "Diagnostics"},
      {"/kestry", "KESTRY"},       {"/kestry/staff", "Staff search"},
      {"/opponent", "Opponent"},   {"/tactics", "Tactics board"},
      {"/vantor", "VANTOR"},       {"/orrel", "ORREL"},
      {"/orrel/tactic-builder", "Tactic Builder"}, {"/orrel/staff", "Staff"}};
  // "/" is missing from the map because its title depends on dev_view(), which reads the
  // environment on each call.
  if (path == "/") return dev_view() ? "Home" : "Office";
  auto it = titles.find(path);
  return it == titles.end() ? std::string() : std::string(it->second);
}

QueryMap parse_query(std::string_view text, bool keep_blank) {
  QueryMap out;
  size_t start = 0;
  // The last part sets start to size + 1, which ends the loop; empty text gives one empty part and
  // so an empty map.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos && !keep_blank) continue;
    // Splitting comes before decoding, so an escaped "&" or "=" stays inside its name or value.
    // "a=1&b=&a=2" gives a -> [1, 2], and b only with keep_blank.
    const std::string name = form_decode(part.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
    if (value.empty() && !keep_blank) continue;
    out[name].push_back(value);
  }
  return out;
}

std::optional<std::string> last_value(const QueryMap& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void register_screen(const std::string& path, Screen screen) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  // Registering a path again replaces its earlier screen.
  r.screens[path] = std::move(screen);
  ++r.generation;
}
void register_action(const std::string& path, Action action) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.actions[path] = std::move(action);
  ++r.generation;
}
void set_layout(Layout layout) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.layout = std::move(layout);
  ++r.generation;
}
void set_text_passes(TextPass plain_language, TextPass localisation) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.plain = std::move(plain_language);
  r.localise = std::move(localisation);
  ++r.generation;
}
void set_card_svg(CardSvg card) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.card = std::move(card);
  ++r.generation;
}

bool dev_view() {
  const char* v = std::getenv("TAMSEL_DEV_LABELS");
  return v && std::string_view(v) == "1";
}

const std::string& form_token() {
  static const std::string token = [] {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are filled.
    while (got < sizeof bytes) {
      const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A throw leaves the static uninitialised, so the next call tries again.
        throw OSError("the system's random source is unavailable");
      }
      got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out;
  }();
  return token;
}

std::string token_field() { return "<input type=\"hidden\" name=\"_token\" value=\"" + form_token() + "\">"; }

}  // namespace fmk::ui
