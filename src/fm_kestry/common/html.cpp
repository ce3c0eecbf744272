/*
 * Both functions build a new string in one pass over the bytes and don't recognise text already
 * encoded: a second pass turns "&lt;" into "&amp;lt;" and "%20" into "%2520".
 */
#include "fm_kestry/common/html.hpp"

namespace fmk {

std::string html_escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote) out += "&quot;";
        else out.push_back(c);
        break;
      case '\'':
        if (quote) out += "&#x27;";
        else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view s, bool space_as_plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 0x7F in a signed char would be negative and c >> 4 would index
  // before hex.
  for (unsigned char c : s) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      // Each byte is encoded separately, high four bits first: "é" in UTF-8 (C3 A9) becomes
      // "%C3%A9".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace fmk
