/*
 * Decodes UTF-8 into code points, maps, tests or trims them, and writes UTF-8 back. A strict
 * one-sequence decoder underlies validation, trimming, the conversion to UTF-32 and the case
 * functions. The case functions hold broken bytes as negative units and write them back unchanged,
 * while the UTF-32 conversion and mark folding turn them into U+FFFD. Lowering needs the whole
 * decoded text, because a capital sigma depends on its neighbours; upper-casing and folding take
 * one unit at a time. Splitting, joining and the prefix test work on plain bytes, and no function
 * keeps state between calls.
 */
#include "fm_kestry/common/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

// Decoded text: code points, with bytes that are no UTF-8 kept as -(byte + 1) so they pass through unchanged.
using Units = std::vector<int32_t>;

// One step of decoding: the code point (or -1) and the bytes it took; a broken sequence takes its maximal
// valid prefix, as Python's 'replace' decoding does.
size_t decode_one(const unsigned char* p, size_t n, int32_t& cp) {
  // Needs n to be at least 1, since this byte is read unchecked; the callers loop only while bytes
  // are left.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  int32_t value;
  // Two-byte starts begin at 0xC2, as 0xC0 and 0xC1 could only spell ASCII in an overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // A second byte below 0xA0 would spell a value under U+0800, which has a shorter form.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    // Likewise, a second byte below 0x90 would spell a value under U+10000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A lone continuation byte or an impossible start takes one byte, so the callers' loops still
    // move on.
    cp = -1;
    return 1;
  }
  size_t i = 1;
  for (int k = 0; k < need; ++k, ++i) {
    // On a bad or absent byte, i counts the good bytes before it, and the bad one is left for the
    // next call: E2 82 41 takes 2 bytes and leaves 'A'.
    if (i >= n || p[i] < lo || p[i] > hi) {
      cp = -1;
      return i;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 2, then 2*64+2 = 130, then 130*64+44 =
    // 8364, which is U+20AC.
    value = (value << 6) | (p[i] & 0x3F);
    // Only the second byte has a narrowed range; later ones take the full 0x80 to 0xBF.
    lo = 0x80;
    hi = 0xBF;
  }
  cp = value;
  return i;
}

Units decode(std::string_view s) {
  Units out;
  // Each unit comes from at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    size_t n = decode_one(p + i, s.size() - i, cp);
    if (cp < 0) {
      // Every byte of the broken sequence gets its own unit, so none is lost: 0x80 becomes -129,
      // and append_unit turns it back with 129 - 1 = 128.
      for (size_t k = 0; k < n; ++k) out.push_back(-static_cast<int32_t>(p[i + k]) - 1);
    } else {
      out.push_back(cp);
    }
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no UTF-8 form. decode yields neither, but
  // to_utf8 takes whatever its caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_unit(std::string& out, int32_t u) {
  // Reverses decode: a negative unit is one raw byte, written without encoding.
  if (u < 0) out += static_cast<char>(-u - 1);
  else append_utf8(out, static_cast<char32_t>(u));
}

// Unconditional upper-case mappings to more than one code point (SpecialCasing); the rest are one to one.
struct MultiUpper {
  int32_t cp;
  // Unused places hold zero, which upper_into skips: 0x00DF gives 0x53 0x53, so ß becomes SS.
  std::array<int32_t, 3> to;
};
// Must stay in ascending order of cp, because upper_into finds its entry by binary search.
constexpr MultiUpper kMultiUpper[] = {
    {0x00DF, {0x0053, 0x0053, 0x0000}}, {0x0149, {0x02BC, 0x004E, 0x0000}}, {0x01F0, {0x004A, 0x030C, 0x0000}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552, 0x0000}},
    {0x1E96, {0x0048, 0x0331, 0x0000}}, {0x1E97, {0x0054, 0x0308, 0x0000}}, {0x1E98, {0x0057, 0x030A, 0x0000}},
    {0x1E99, {0x0059, 0x030A, 0x0000}}, {0x1E9A, {0x0041, 0x02BE, 0x0000}}, {0x1F50, {0x03A5, 0x0313, 0x0000}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399, 0x0000}}, {0x1F81, {0x1F09, 0x0399, 0x0000}}, {0x1F82, {0x1F0A, 0x0399, 0x0000}},
    {0x1F83, {0x1F0B, 0x0399, 0x0000}}, {0x1F84, {0x1F0C, 0x0399, 0x0000}}, {0x1F85, {0x1F0D, 0x0399, 0x0000}},
    {0x1F86, {0x1F0E, 0x0399, 0x0000}}, {0x1F87, {0x1F0F, 0x0399, 0x0000}}, {0x1F88, {0x1F08, 0x0399, 0x0000}},
    {0x1F89, {0x1F09, 0x0399, 0x0000}}, {0x1F8A, {0x1F0A, 0x0399, 0x0000}}, {0x1F8B, {0x1F0B, 0x0399, 0x0000}},
    {0x1F8C, {0x1F0C, 0x0399, 0x0000}}, {0x1F8D, {0x1F0D, 0x0399, 0x0000}}, {0x1F8E, {0x1F0E, 0x0399, 0x0000}},
    {0x1F8F, {0x1F0F, 0x0399, 0x0000}}, {0x1F90, {0x1F28, 0x0399, 0x0000}}, {0x1F91, {0x1F29, 0x0399, 0x0000}},
    {0x1F92, {0x1F2A, 0x0399, 0x0000}}, {0x1F93, {0x1F2B, 0x0399, 0x0000}}, {0x1F94, {0x1F2C, 0x0399, 0x0000}},
    {0x1F95, {0x1F2D, 0x0399, 0x0000}}, {0x1F96, {0x1F2E, 0x0399, 0x0000}}, {0x1F97, {0x1F2F, 0x0399, 0x0000}},
    {0x1F98, {0x1F28, 0x0399, 0x0000}}, {0x1F99, {0x1F29, 0x0399, 0x0000}}, {0x1F9A, {0x1F2A, 0x0399, 0x0000}},
    {0x1F9B, {0x1F2B, 0x0399, 0x0000}}, {0x1F9C, {0x1F2C, 0x0399, 0x0000}}, {0x1F9D, {0x1F2D, 0x0399, 0x0000}},
    {0x1F9E, {0x1F2E, 0x0399, 0x0000}}, {0x1F9F, {0x1F2F, 0x0399, 0x0000}}, {0x1FA0, {0x1F68, 0x0399, 0x0000}},
    {0x1FA1, {0x1F69, 0x0399, 0x0000}}, {0x1FA2, {0x1F6A, 0x0399, 0x0000}}, {0x1FA3, {0x1F6B, 0x0399, 0x0000}},
    {0x1FA4, {0x1F6C, 0x0399, 0x0000}}, {0x1FA5, {0x1F6D, 0x0399, 0x0000}}, {0x1FA6, {0x1F6E, 0x0399, 0x0000}},
    {0x1FA7, {0x1F6F, 0x0399, 0x0000}}, {0x1FA8, {0x1F68, 0x0399, 0x0000}}, {0x1FA9, {0x1F69, 0x0399, 0x0000}},
    {0x1FAA, {0x1F6A, 0x0399, 0x0000}}, {0x1FAB, {0x1F6B, 0x0399, 0x0000}}, {0x1FAC, {0x1F6C, 0x0399, 0x0000}},
    {0x1FAD, {0x1F6D, 0x0399, 0x0000}}, {0x1FAE, {0x1F6E, 0x0399, 0x0000}}, {0x1FAF, {0x1F6F, 0x0399, 0x0000}},
    {0x1FB2, {0x1FBA, 0x0399, 0x0000}}, {0x1FB3, {0x0391, 0x0399, 0x0000}}, {0x1FB4, {0x0386, 0x0399, 0x0000}},
    {0x1FB6, {0x0391, 0x0342, 0x0000}}, {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399, 0x0000}},
    {0x1FC2, {0x1FCA, 0x0399, 0x0000}}, {0x1FC3, {0x0397, 0x0399, 0x0000}}, {0x1FC4, {0x0389, 0x0399, 0x0000}},
    {0x1FC6, {0x0397, 0x0342, 0x0000}}, {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399, 0x0000}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342, 0x0000}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313, 0x0000}}, {0x1FE6, {0x03A5, 0x0342, 0x0000}}, {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0x0000}}, {0x1FF3, {0x03A9, 0x0399, 0x0000}}, {0x1FF4, {0x038F, 0x0399, 0x0000}},
    {0x1FF6, {0x03A9, 0x0342, 0x0000}}, {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399, 0x0000}},
    {0xFB00, {0x0046, 0x0046, 0x0000}}, {0xFB01, {0x0046, 0x0049, 0x0000}}, {0xFB02, {0x0046, 0x004C, 0x0000}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054, 0x0000}},
    {0xFB06, {0x0053, 0x0054, 0x0000}}, {0xFB13, {0x0544, 0x0546, 0x0000}}, {0xFB14, {0x0544, 0x0535, 0x0000}},
    {0xFB15, {0x0544, 0x053B, 0x0000}}, {0xFB16, {0x054E, 0x0546, 0x0000}}, {0xFB17, {0x0544, 0x053D, 0x0000}},
};

// Cased code points outside Lu, Ll and Lt (Other_Lowercase, Other_Uppercase).
constexpr std::pair<int32_t, int32_t> kOtherCased[] = {
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2160, 0x217F}, {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
    {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1F130, 0x1F149},
    {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

bool is_cased(int32_t cp) {
  // A stray byte is neither cased nor ignorable, so it ends the scans in final_sigma and counts
  // there as a non-letter.
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      break;
  }
  // Both ends of a range belong to it, so a single code point is written as a pair of equal
  // values.
  for (const auto& [lo, hi] : kOtherCased)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

bool is_case_ignorable(int32_t cp) {
  if (cp < 0) return false;
  switch (cp) {  // word-break MidLetter, MidNumLet and Single_Quote
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Capital sigma lowers to final sigma after a cased letter and not before one (case-ignorables skipped).
bool final_sigma(const Units& u, size_t i) {
  // The loop tests j before lowering it, so it starts at i - 1 and does not run at all for a sigma
  // at index 0.
  size_t j = i;
  int32_t c = 0;
  bool found = false;
  while (j-- > 0) {
    c = u[j];
    if (!is_case_ignorable(c)) {
      found = true;
      break;
    }
  }
  // Without found, c could be the last ignorable skipped, and some of those, such as U+02B0, also
  // count as cased.
  if (!found || !is_cased(c)) return false;
  // The first unit that is not ignorable decides: the last letter of ΟΔΟΣ becomes ς, but a sigma
  // followed by Α becomes σ.
  for (size_t k = i + 1; k < u.size(); ++k)
    if (!is_case_ignorable(u[k])) return !is_cased(u[k]);
  // Only ignorables, or nothing, follow up to the end of the text, so the sigma closes its word.
  return true;
}

void lower_into(std::string& out, const Units& u, size_t i) {
  const int32_t c = u[i];
  if (c < 0) return append_unit(out, c);
  // utf8proc_tolower returns a single code point, so a mapping to two has to be written out here.
  if (c == 0x0130) {  // İ lowers to i with a combining dot
    out += 'i';
    append_utf8(out, 0x0307);
  } else if (c == 0x03A3) {
    append_utf8(out, final_sigma(u, i) ? 0x03C2 : 0x03C3);
  } else {
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(c)));
  }
}

void upper_into(std::string& out, int32_t c) {
  if (c < 0) return append_unit(out, c);
  // Finds the first entry not below c. It may be a larger code point or the end, hence the check
  // for equality before it is used.
  auto it = std::lower_bound(std::begin(kMultiUpper), std::end(kMultiUpper), c,
                             [](const MultiUpper& m, int32_t v) { return m.cp < v; });
  if (it != std::end(kMultiUpper) && it->cp == c) {
    for (int32_t t : it->to)
      if (t) append_utf8(out, static_cast<char32_t>(t));
    return;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_toupper(c)));
}

std::string lower_units(const Units& u) {
  std::string out;
  out.reserve(u.size());
  // Reads by index and leaves u unchanged, so final_sigma sees the source letters and not ones
  // already lowered.
  for (size_t i = 0; i < u.size(); ++i) lower_into(out, u, i);
  return out;
}

std::string upper_units(const Units& u) {
  std::string out;
  out.reserve(u.size());
  for (int32_t c : u) upper_into(out, c);
  return out;
}

bool is_py_space(int32_t c) {
  // A broken sequence is no white space, so strip stops at it.
  if (c < 0) return false;
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string casefold(std::string_view s) {
  const Units u = decode(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < u.size(); ++i) {
    const int32_t c = u[i];
    // Negative units also pass this test, which keeps them away from the utf8proc lookups below.
    if (c < 0x80) {  // ASCII and stray bytes
      if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + 32);
      else append_unit(out, c);
      continue;
    }
    if (utf8proc_get_property(c)->casefold_seqindex == UINT16_MAX) {
      // No folding entry: the code point folds to itself (upper-case Cherokee, for one).
      append_utf8(out, static_cast<char32_t>(c));
      continue;
    }
    utf8proc_int32_t buf[8];
    int boundclass = 0;
    // Only folding is asked for, not decomposition, so É becomes é and stays one code point. Each
    // character is folded without its context, so Σ and ς both give σ, unlike in to_lower.
    utf8proc_ssize_t n = utf8proc_decompose_char(c, buf, 8, UTF8PROC_CASEFOLD, &boundclass);
    // A negative result is an error code, and one above 8 means the buffer was too small to hold
    // the folding; either way the character is kept as it is.
    if (n < 0 || n > 8) {
      append_utf8(out, static_cast<char32_t>(c));
      continue;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k) append_utf8(out, static_cast<char32_t>(buf[k]));
  }
  return out;
}

// Bytes that are no UTF-8 survive: 0x41 0xFF becomes 0x61 0xFF.
std::string to_lower(std::string_view s) { return lower_units(decode(s)); }

std::string to_upper(std::string_view s) { return upper_units(decode(s)); }

std::string turkish_lower(std::string_view s) {
  Units u = decode(s);
  for (auto& c : u) {
    if (c == 'I') c = 0x0131;
    else if (c == 0x0130) c = 'i';
  }
  return lower_units(u);
}

std::string turkish_upper(std::string_view s) {
  Units u = decode(s);
  // The general mapping would turn both i and ı into I. The capitals put in here pass through
  // upper_units unchanged.
  for (auto& c : u) {
    if (c == 'i') c = 0x0130;
    else if (c == 0x0131) c = 'I';
  }
  return upper_units(u);
}

std::string fold_marks(std::string_view s) {
  // Declared outside the block because s may point into it until utf8proc_map has read the text.
  std::string valid;
  if (!is_valid_utf8(s)) {
    valid = to_utf8(to_u32(s));
    s = valid;
  }
  utf8proc_uint8_t* raw = nullptr;
  // The length is passed and no null-terminated option is set, so a zero byte inside the text does
  // not end it. Compatibility decomposition also splits ligatures: ﬁ becomes f and i.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                    static_cast<utf8proc_ssize_t>(s.size()), &raw,
                                    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                                                                   UTF8PROC_STABLE));
  if (n < 0) throw ValueError(std::string("cannot normalise text: ") + utf8proc_errmsg(n));
  // utf8proc allocates the result with malloc and leaves it to the caller; the holder frees it
  // even if building out throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> holder(raw, &std::free);
  std::string out;
  out.reserve(static_cast<size_t>(n));
  const utf8proc_uint8_t* p = raw;
  utf8proc_ssize_t left = n;
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    if (k <= 0) break;  // utf8proc wrote it, so it is valid
    // Drops only nonspacing marks: é was split into e and U+0301, and e remains. Spacing and
    // enclosing marks stay, as does ø, which has no decomposition.
    if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) out.append(reinterpret_cast<const char*>(p), k);
    p += k;
    left -= k;
  }
  return out;
}

std::string strip(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t begin = 0;
  while (begin < s.size()) {
    int32_t cp;
    size_t n = decode_one(p + begin, s.size() - begin, cp);
    if (!is_py_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  // Stopping at begin keeps the two ends from crossing; a text of white space alone gives an empty
  // string.
  while (end > begin) {
    // Step back to the start of the last sequence; stray continuation bytes count as themselves.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    int32_t cp;
    size_t n = decode_one(p + start, end - start, cp);
    // The sequence must reach exactly to end. For 'a', 0x20, 0xA0 the step back lands on the
    // space, which covers one byte of two; without this check the stray 0xA0 would be cut along
    // with it.
    if (start + n != end || !is_py_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t cp;
    i += decode_one(p + i, s.size() - i, cp);
    // Overlong forms, surrogates and cut-off sequences fail here too, since decode_one rejects
    // them. Empty text is valid.
    if (cp < 0) return false;
  }
  return true;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    i += decode_one(p + i, s.size() - i, cp);
    // One replacement stands for a whole broken sequence: E2 82 41 gives U+FFFD and 'A', where
    // decode would keep two separate stray bytes.
    out += cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  // An empty separator would be found at pos each time without moving it on, so the loop would not
  // end.
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  // The rest after the last separator is added even when empty, so there is one part more than
  // separators: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
  out.emplace_back(s.substr(pos));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first; an empty list gives an empty string.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  // Keeps s[i] within bounds below. An empty prefix matches every text.
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(prefix[i]);
    // Only ASCII letters are folded; other bytes must be equal, so É does not match é.
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace fmk
