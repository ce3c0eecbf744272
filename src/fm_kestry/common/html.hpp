#pragma once
// The one HTML escaping and the one percent-encoding that every page and report uses.
#include <string>
#include <string_view>

namespace fmk {

// Escapes &, < and >, and with `quote` also " and ' (as &quot; and &#x27;).
std::string html_escape(std::string_view text, bool quote = true);
// Percent-encoding of a URL component: letters, digits and "-_.~" are kept; with `space_as_plus` a blank
// becomes "+", as in form data.
std::string percent_encode(std::string_view s, bool space_as_plus = false);

}  // namespace fmk
