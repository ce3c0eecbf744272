#pragma once
// PCRE2 patterns, compiled once, matched from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmk {

class Regex {
 public:
  enum Flags : unsigned { kNone = 0, kIgnoreCase = 1, kUnicode = 2 /* UTF + UCP word classes */ };
  explicit Regex(std::string_view pattern, unsigned flags = kUnicode);  // bad pattern: ValueError
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  struct Match {
    std::vector<std::optional<std::string>> groups;  // [0] is the whole match
    size_t start = 0, end = 0;                       // byte offsets of the whole match
  };
  std::optional<Match> search(std::string_view subject, size_t from = 0) const;
  std::optional<Match> fullmatch(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  std::vector<Match> find_all(std::string_view subject) const;
  // Replace every match; "\1".."\9" in the replacement stand for groups.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Replace every match by what `with` makes of it.
  std::string replace_each(std::string_view subject, const std::function<std::string(const Match&)>& with) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fmk
