/*
 * Compiles a pattern once with PCRE2 and then searches, matches or rewrites text with the result.
 * The constructor builds the code and records its group count; later calls only read both. A match
 * call makes its own match data, lets `run` fill it, and has `take` copy the groups out into
 * strings that outlive it. Both replace methods work from the list `find_all` returns, copying the
 * text between matches unchanged.
 */
#include "fm_kestry/common/regex.hpp"

// Must come before the include: it makes the unsuffixed PCRE2 names mean the 8-bit functions,
// which take offsets in bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;  // capture groups, not counting the whole match
  ~Impl() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

// Match data belongs to one call, so a compiled pattern can be shared by threads.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!md) throw RuntimeError("out of memory for a regular expression match");
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

// Returns 0 for no match and a positive count otherwise. The match data is sized from the pattern,
// so PCRE2's own 0, meaning too few offset pairs, does not arise.
int run(const pcre2_code* code, std::string_view subject, size_t from, uint32_t options, pcre2_match_data* md) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, md,
                       nullptr);
  // A deep pattern can outgrow the JIT stack; the interpreter has more room.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                     options | PCRE2_NO_JIT, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) throw ValueError("regular expression match failed: " + pcre2_message(rc));
  return rc;
}

Regex::Match take(std::string_view subject, pcre2_match_data* md, uint32_t groups) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Regex::Match m;
  m.groups.reserve(groups + 1);
  for (uint32_t g = 0; g <= groups; ++g) {
    // An unset group stays distinct from one that matched empty text: (a)|b on "b" gives nullopt
    // for group 1.
    if (ov[2 * g] == PCRE2_UNSET) m.groups.emplace_back(std::nullopt);
    else m.groups.emplace_back(std::string(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
  }
  m.start = ov[0];
  m.end = ov[1];
  return m;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t options = 0;
  // With the invalid-UTF option, broken bytes in a subject match nothing instead of making the
  // whole match fail.
  if (flags & kUnicode) options |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset,
                              nullptr);
  if (!impl_->code)
    throw ValueError(pcre2_message(err) + " at position " + std::to_string(offset) + " in pattern " +
                     py_repr(std::string(pattern)));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // without JIT support the interpreter runs
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

// Defaulted here, where Impl is complete; unique_ptr could not delete it from the header.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::search(std::string_view subject, size_t from) const {
  // PCRE2 reports a start beyond the end as an error, which `run` would throw. A start equal to
  // the size is valid and can still match empty text.
  if (from > subject.size()) return std::nullopt;
  MatchData md(impl_->code);
  if (!run(impl_->code, subject, from, 0, md.md)) return std::nullopt;
  return take(subject, md.md, impl_->groups);
}

std::optional<Regex::Match> Regex::fullmatch(std::string_view subject) const {
  MatchData md(impl_->code);
  // Anchoring inside the matcher lets it backtrack until the whole subject fits: a|ab on "ab"
  // succeeds through the second branch, where checking the end of an ordinary search would see
  // only "a".
  if (!run(impl_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.md)) return std::nullopt;
  return take(subject, md.md, impl_->groups);
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  MatchData md(impl_->code);
  size_t pos = 0;
  bool last_empty = false;
  // An empty match may follow a non-empty one at the same place, but two matches never start at one
  // place with the second empty: the rule of Python's finditer.
  while (pos <= subject.size()) {
    // Barring an empty match at `pos` after an empty one keeps the loop moving. For a* on "baac"
    // the matches are 0-0, 1-3, 3-3 and 4-4; the next try, at 4, finds nothing and ends the loop.
    if (!run(impl_->code, subject, pos, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0, md.md)) break;
    out.push_back(take(subject, md.md, impl_->groups));
    last_empty = out.back().start == out.back().end;
    pos = out.back().end;
  }
  return out;
}

std::string Regex::replace_each(std::string_view subject,
                                const std::function<std::string(const Match&)>& with) const {
  std::string out;
  size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start - copied));
    out += with(m);
    copied = m.end;
  }
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  // Check the group references once, before any work.
  for (size_t i = 0; i + 1 < replacement.size(); ++i) {
    // This check also runs when nothing matches, so a bad reference throws whatever the subject
    // is.
    if (replacement[i] != '\\') continue;
    const char c = replacement[i + 1];
    if (c >= '1' && c <= '9' && static_cast<uint32_t>(c - '0') > impl_->groups)
      throw ValueError("invalid group reference " + std::string(1, c) + " at position " + std::to_string(i));
    // Steps over the escaped character, so the second backslash of an escaped pair is not taken as
    // the start of a reference.
    ++i;
  }
  std::string out;
  size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start - copied));
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c == '\\' && i + 1 < replacement.size()) {
        const char n = replacement[i + 1];
        // One digit only: "\12" is group 1 followed by a literal 2. The check above keeps the
        // index within `m.groups`.
        if (n >= '1' && n <= '9') {
          const auto& g = m.groups[static_cast<size_t>(n - '0')];
          if (g) out += *g;  // a group that took no part gives nothing
          ++i;
          continue;
        }
        if (n == '\\') {
          out += '\\';
          ++i;
          continue;
        }
      }
      // Other escapes, such as "\0" or "\n", and a lone final backslash come out as written.
      out += c;
    }
    copied = m.end;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace fmk
