#pragma once
// Ordered (pattern, builder) rows shared by the sentence patterns and the sentence templates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/regex.hpp"

namespace fmk::i18n::tr_detail {

inline constexpr int kMaxDepth = 50;

class Groups {
 public:
  explicit Groups(const Regex::Match& m) : m_(m) {}
  std::string_view operator[](size_t n) const {
    return n < m_.groups.size() && m_.groups[n] ? std::string_view(*m_.groups[n]) : std::string_view();
  }
  bool has(size_t n) const { return n < m_.groups.size() && m_.groups[n].has_value(); }
  const std::string& text() const { return *m_.groups[0]; }

 private:
  const Regex::Match& m_;
};

// A builder gives the Turkish, or nothing when it declines.
using Builder = std::optional<std::string> (*)(const Groups& g, int depth);

struct Rule {
  std::string_view pattern;
  Builder build;
};

// The possessive suffix (accusative too when asked) that follows a number as it is read aloud in Turkish:
// 60 -> "ı" / "ını", 75 -> "i" / "ini", 20 -> "si" / "sini", 30 -> "u" / "unu", 100 -> "ü" / "ünü".
std::string number_suffix(std::string_view number, bool accusative);

class RuleSet {
 public:
  // `prefix_only`: rule numbers (1-based) matched from the start without reaching the end. `order`:
  // the rule numbers in the order they are tried (default: as listed).
  RuleSet(const Rule* rules, size_t count, std::vector<int> prefix_only = {}, std::vector<int> order = {});
  size_t size() const { return rows_.size(); }
  int number(size_t i) const { return rows_[i].number; }
  // Match of row i (0-based) on the text, or none; a match that hits the engine's limits is none.
  std::optional<Regex::Match> match(size_t i, std::string_view text) const;
  Builder builder(size_t i) const { return rows_[i].build; }

 private:
  struct Row {
    Regex re;
    std::string prefix;  // literal text every match starts with
    bool whole;
    Builder build;
    int number;
  };
  std::vector<Row> rows_;
};

}  // namespace fmk::i18n::tr_detail
