#pragma once
// What pages need of the dashboard without the server: the routes, query maps, the registry through which
// screens, actions, the frame, the text passes and the share card plug in, and the form token.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

using QueryMap = std::map<std::string, std::vector<std::string>>;

// The page paths answered with HTML, compared with the raw request path exactly.
inline constexpr std::array<std::string_view, 17> ROUTES{
    "/",       "/office",     "/squad",    "/player",   "/compare", "/seasons",
    "/finances", "/department", "/diagnostics", "/tactics", "/opponent", "/vantor",
    "/orrel",  "/orrel/tactic-builder", "/orrel/staff", "/kestry", "/kestry/staff"};
bool is_route(std::string_view path);
// The title each route's page carries ("/" in the user view is the Office page).
std::string route_title(std::string_view path);

// Query text into name -> values (percent-decoding, "+" as blank). Blank values are dropped unless
// `keep_blank` (the form map keeps them).
QueryMap parse_query(std::string_view text, bool keep_blank = false);
// The last value of a field, or nothing.
std::optional<std::string> last_value(const QueryMap& map, const std::string& name);

// What a page request knows: its path and the served folder's save context. A page answering a refused
// form also has the values typed into it, which its form shows again.
struct PageState {
  std::string path;
  Json context = Json::object();
  const QueryMap* typed = nullptr;
  fs::path served = {};
  // The request's query, which the settings forms carry so that a switch comes back to the same view.
  const QueryMap* query = nullptr;
};

// An action's answer: a status, the Location of a redirect, and a body for error answers.
struct Answer {
  int status = 303;
  std::string location;
  std::string content_type;
  std::string body;
};

using Screen = std::function<std::string(const fs::path& served, const QueryMap& query, const PageState& page)>;
using Action = std::function<Answer(const fs::path& served, const QueryMap& form)>;
using Layout = std::function<std::string(const std::string& title, const std::string& body, const PageState& page)>;
using TextPass = std::function<std::string(const std::string& html)>;
using CardSvg = std::function<std::string(const fs::path& served)>;

// Later screens, actions, the frame, the two text passes and the share card register here at start-up.
void register_screen(const std::string& path, Screen screen);
void register_action(const std::string& path, Action action);
void set_layout(Layout layout);
void set_text_passes(TextPass plain_language, TextPass localisation);
void set_card_svg(CardSvg card);

struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::string, Screen> screens;
  std::unordered_map<std::string, Action> actions;
  Layout layout;
  TextPass plain, localise;
  CardSvg card;
  uint64_t generation = 0;  // changes with every registration: cached pages of older ones are not served
};
Registry& registry();

// The per-process form token (128 random bits, hex) and the hidden field every POST form carries.
const std::string& form_token();
std::string token_field();
// TAMSEL_DEV_LABELS is "1".
bool dev_view();

}  // namespace fmk::ui
