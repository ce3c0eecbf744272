#pragma once
// The page pipeline: a route's screen in the frame, the text passes, the status script and the update
// notice; the answer of a refused form. Pages and the server both use it; it knows neither.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// The one full page of a route: screen in the frame, the text passes, the status script, the update notice.
std::string render_page(const std::string& path, const fs::path& served, const QueryMap& query);
std::string _render_page_raw(const std::string& path, const fs::path& served, const QueryMap& query);
// A refused form's answer: status 400 and the page of `path` (the one the form stands on) in the
// interface language, with `message_html` (escaped by the caller) saying what was wrong at its top and
// the typed values in its form.
// A state file that cannot be read answers 500 the same way.
Answer refused_form(const std::string& path, const fs::path& served, const std::string& message_html,
                    const QueryMap& typed, int status = 400);
// A file name as the pages show it: in a code element, which the text passes leave as it is.
std::string file_name_html(std::string_view name);
std::string _status_script();
bool _code_updated();

// The stamps of the program files whose change means "Tamsel FM was updated" (taken once).
void ensure_code_stamps();
void take_code_stamps(const std::vector<fs::path>& files);

}  // namespace fmk::ui
