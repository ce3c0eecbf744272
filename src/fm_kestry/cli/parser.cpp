/*
 * Defines command lines and parses them into named, typed values, with usage and help text drawn
 * from the same definitions. Options, positionals and subcommands are registered first; each
 * subcommand owns a nested parser. Parsing then walks the strings, classifies each one, converts
 * its value, and hands everything after a subcommand's name to that nested parser. All levels
 * write into one shared result and one shared list of unrecognized strings. Help and errors print
 * their text and leave by throwing ExitSignal, with status 0 and 2.
 */
#include "fm_kestry/cli/parser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <stdexcept>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::cli {

namespace {

// Layout of help and usage: an 80-column console less the margin the usual formatters keep.
constexpr size_t kWidth = 78;
// The help column starts no further right than this; an invocation too long for it gets its help
// on the following lines.
constexpr size_t kMaxHelpPosition = 24;

// Strips the leading dashes and turns the rest into underscores: "--min-fit" becomes "min_fit".
// The flag needs a character besides dashes, or substr throws.
std::string dest_of(const std::string& flag) {
  std::string d = flag.substr(flag.find_first_not_of('-'));
  std::replace(d.begin(), d.end(), '-', '_');
  return d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-5" and "-.5" / "-0.5" read as values, never as options.
bool negative_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  std::string_view rest = s.substr(1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::all_of(rest.begin(), rest.end(), is_digit);
  std::string_view whole = rest.substr(0, dot), frac = rest.substr(dot + 1);
  // An empty whole part passes all_of, which lets "-.5" through. "-5." fails for want of digits
  // after the dot, and "-1e3" fails on the letter.
  return !frac.empty() && std::all_of(whole.begin(), whole.end(), is_digit) &&
         std::all_of(frac.begin(), frac.end(), is_digit);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Whole numbers as int() reads them: optional sign, digits, single underscores between digits.
std::optional<int64_t> to_int(const std::string& raw) {
  std::string s = trim_ascii(raw);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  // Collects the digits without underscores, since strtoll would stop at one: "1_000" gives 1000,
  // while "_1", "1_" and "1__0" are refused.
  std::string digits;
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    if (is_digit(c)) {
      digits += c;
    } else if (c == '_' && j > i && j + 1 < s.size() && is_digit(s[j - 1]) && is_digit(s[j + 1])) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  // The sign is part of the parsed text because the lowest int64 has no positive counterpart to
  // negate.
  long long v = std::strtoll((neg ? "-" + digits : digits).c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Decimal numbers as float() reads them ("1e3", "inf", "nan" too); hexadecimal forms are not numbers here.
std::optional<double> to_float(const std::string& raw) {
  std::string s = trim_ascii(raw);
  // strtod itself would accept hexadecimal and the "nan(...)" form, so both are refused before it
  // runs.
  if (s.empty() || s.find_first_of("xX(") != std::string::npos) return std::nullopt;
  std::string cleaned;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '_') {
      if (j == 0 || j + 1 >= s.size() || !is_digit(s[j - 1]) || !is_digit(s[j + 1])) return std::nullopt;
      continue;
    }
    cleaned += s[j];
  }
  char* end = nullptr;
  double v = std::strtod(cleaned.c_str(), &end);
  // The whole text must be consumed; "1.5abc" stops early and is no number.
  if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
  return v;  // an overflowing literal such as 1e999 is infinity, as float() gives
}

// Greedy word wrap; words longer than the width stay whole.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  // Blank text gives no lines at all, which format_help uses to recognize an entry without help.
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j == i) break;
    std::string word = text.substr(i, j - i);
    // The extra 1 is the space that would join the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    i = j;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The placeholder shown for a value: the choices in braces if there are any, a positional's own
// name, or an option's name in capitals, as min_fit gives MIN_FIT.
std::string metavar(const Argument& a) {
  if (!a.choices.empty()) return "{" + join(a.choices, ",") + "}";
  if (a.positional()) return a.dest;
  std::string m = a.dest;
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return m;
}

}  // namespace

ExitSignal::ExitSignal(int status) : status_(status), what_("exit status " + std::to_string(status)) {}

// Options read as "-o/--output" in error messages. parse_level also compares these names to find
// the positionals that got no value.
std::string Argument::name() const { return positional() ? dest : join(flags, "/"); }

// ---------------------------------------------------------------------------------------------
// ParsedArgs

bool ParsedArgs::contains(std::string_view member) const {
  // Tests only that the name is registered; it may still hold no value, which is what has_value
  // tells.
  return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return kv.first == member; });
}

const ArgValue& ParsedArgs::get(std::string_view member) const {
  for (const auto& [k, v] : items_)
    if (k == member) return v;
  // Parsing registers the arguments of the levels it passes through, so asking for one that
  // belongs to a subcommand not chosen ends here too.
  throw std::logic_error("no parsed argument named " + std::string(member));
}

void ParsedArgs::set(std::string_view member, ArgValue value) {
  // Overwrites in place, so a name occurs once and a later or inner value replaces the earlier
  // one.
  for (auto& [k, v] : items_) {
    if (k == member) {
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::string(member), std::move(value));
}

bool ParsedArgs::given(std::string_view member) const {
  return std::find(given_.begin(), given_.end(), member) != given_.end();
}

void ParsedArgs::mark_given(std::string_view member) {
  if (!given(member)) given_.emplace_back(member);
}

bool ParsedArgs::has_value(std::string_view member) const {
  return !std::holds_alternative<std::monostate>(get(member));
}

// A value of another type gives none, just like an unset one; the typed getters below follow the
// same pattern.
std::optional<std::string> ParsedArgs::text(std::string_view member) const {
  const ArgValue& v = get(member);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::optional<std::filesystem::path> ParsedArgs::path(std::string_view member) const {
  auto t = text(member);
  if (!t) return std::nullopt;
  return std::filesystem::path(*t);
}

std::optional<int64_t> ParsedArgs::integer(std::string_view member) const {
  const ArgValue& v = get(member);
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  return std::nullopt;
}

std::optional<double> ParsedArgs::number(std::string_view member) const {
  const ArgValue& v = get(member);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Whole numbers are widened, so callers can read an integer argument as a number; integer() does
  // not convert the other way.
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

// Unset and false look alike here; tristate keeps them apart.
bool ParsedArgs::flag(std::string_view member) const { return tristate(member).value_or(false); }

std::optional<bool> ParsedArgs::tristate(std::string_view member) const {
  const ArgValue& v = get(member);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::vector<std::string> ParsedArgs::list(std::string_view member) const {
  const ArgValue& v = get(member);
  if (const auto* l = std::get_if<std::vector<std::string>>(&v)) return *l;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Parser: building

Parser::Parser(std::string prog, std::string description, std::string epilog)
    : prog_(std::move(prog)), description_(std::move(description)), epilog_(std::move(epilog)) {
  // Each parser starts with its own help option, so it works after a subcommand's name as well and
  // comes first in usage.
  Argument help;
  help.flags = {"-h", "--help"};
  help.dest = "help";
  help.action = ActionKind::Help;
  help.help = "show this help message and exit";
  args_.push_back(std::move(help));
}

Argument& Parser::opt(std::vector<std::string> flags) {
  Argument a;
  std::string long_flag;
  for (const auto& f : flags) {
    // Once an option itself looks like a negative number, classify stops reading unmatched strings
    // such as "-5" as values.
    if (negative_number(f)) negative_number_options_ = true;
    if (long_flag.empty() && f.rfind("--", 0) == 0) long_flag = f;
  }
  // The first long spelling names the result, so "-o" with "--output" is stored as "output";
  // without a long one the first flag is used. The list must not be empty.
  a.dest = dest_of(long_flag.empty() ? flags.front() : long_flag);
  a.flags = std::move(flags);
  args_.push_back(std::move(a));
  return args_.back();
}

Argument& Parser::flag(std::string flag) {
  Argument& a = opt(std::vector<std::string>{std::move(flag)});
  a.action = ActionKind::StoreTrue;
  // With this default an absent flag reads as false instead of unset.
  a.default_value = false;
  return a;
}

Argument& Parser::negatable(std::string flag) {
  // The flag must begin with two dashes: "--realistic-only" gives "--no-realistic-only". This is
  // built first because the flag is moved from on the next line.
  std::string negated = "--no-" + flag.substr(2);
  // The positive spelling goes first so that opt names the result after it.
  Argument& a = opt(std::vector<std::string>{std::move(flag), std::move(negated)});
  a.action = ActionKind::Negatable;
  return a;
}

Argument& Parser::pos(std::string dest) {
  Argument a;
  a.dest = std::move(dest);
  args_.push_back(std::move(a));
  return args_.back();
}

// Sets the name under which the chosen subcommand is stored; it also appears in errors and in
// place of a long command list.
void Parser::subcommands(std::string dest) { command_dest_ = std::move(dest); }

Parser& Parser::add_command(const std::string& name, std::string help) {
  // The help text serves as the nested parser's description too, and is copied before it is moved.
  // The unique_ptr keeps the returned reference valid as more commands are added.
  std::string description = help;
  commands_.push_back(Command{name, std::move(help), std::make_unique<Parser>(prog_ + " " + name, description)});
  return *commands_.back().parser;
}

const Parser* Parser::find_command(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return c.parser.get();
  return nullptr;
}

std::vector<std::string> Parser::command_names() const {
  std::vector<std::string> names;
  for (const auto& c : commands_) names.push_back(c.name);
  return names;
}

// ---------------------------------------------------------------------------------------------
// Parser: help and usage

// A short list of subcommands reads best spelled out; a long one would fill the usage line.
std::string Parser::command_metavar() const {
  std::string listed = "{" + join(command_names(), ",") + "}";
  // "{search,compare}" has 16 characters and is spelled out.
  return listed.size() <= 40 ? listed : command_dest_;
}

std::vector<std::string> Parser::usage_parts(bool positionals) const {
  std::vector<std::string> parts;
  for (const auto& a : args_) {
    // Hidden arguments stay out of usage and help but are still parsed.
    if (a.hidden || a.positional() != positionals) continue;
    if (a.positional()) {
      std::string m = metavar(a);
      if (a.nargs == Nargs::Optional) parts.push_back("[" + m + "]");
      else if (a.nargs == Nargs::OneOrMore) parts.push_back(m + " [" + m + " ...]");
      else parts.push_back(m);
      continue;
    }
    // An option and its placeholder form one part, so wrapping the usage never separates them.
    std::string part;
    switch (a.action) {
      case ActionKind::Help:
      case ActionKind::StoreTrue: part = a.flags.front(); break;
      case ActionKind::Negatable: part = join(a.flags, " | "); break;
      case ActionKind::Store: part = a.flags.front() + " " + metavar(a); break;
    }
    parts.push_back(a.required ? part : "[" + part + "]");
  }
  if (positionals && !commands_.empty()) {
    parts.push_back(command_metavar());
    parts.push_back("...");
  }
  return parts;
}

// Joins everything on one line if it fits within kWidth, prefix included; otherwise breaks between
// parts.
std::string Parser::format_usage() const {
  const std::string prefix = "usage: ";
  std::vector<std::string> opt_parts = usage_parts(false), pos_parts = usage_parts(true);
  std::vector<std::string> all{prog_};
  all.insert(all.end(), opt_parts.begin(), opt_parts.end());
  all.insert(all.end(), pos_parts.begin(), pos_parts.end());
  std::string usage = join(all, " ");
  if (prefix.size() + usage.size() > kWidth) {
    auto get_lines = [](const std::vector<std::string>& parts, const std::string& indent, bool first) {
      std::vector<std::string> lines, line;
      // Each part adds its length plus one space, so a continuation line starts one short of its
      // indent to offset the first part's space.
      size_t line_len = first ? 6 : indent.size() - 1;  // "usage:" stands before the first line
      for (const auto& part : parts) {
        if (line_len + 1 + part.size() > kWidth && !line.empty()) {
          lines.push_back(indent + join(line, " "));
          line.clear();
          line_len = indent.size() - 1;
        }
        line.push_back(part);
        line_len += part.size() + 1;
      }
      if (!line.empty()) lines.push_back(indent + join(line, " "));
      // The first line loses its indent because the "usage: " prefix is put there at the end.
      if (first && !lines.empty()) lines[0] = lines[0].substr(indent.size());
      return lines;
    };
    std::vector<std::string> lines;
    // The limit works out at 58 columns, a program name of up to 51 characters. Continuation lines
    // then align under the first argument, and positionals start on a line of their own when there
    // are options.
    if (prefix.size() + prog_.size() <= kWidth * 3 / 4) {
      std::string indent(prefix.size() + prog_.size() + 1, ' ');
      std::vector<std::string> head{prog_};
      if (!opt_parts.empty()) {
        head.insert(head.end(), opt_parts.begin(), opt_parts.end());
        lines = get_lines(head, indent, true);
        auto rest = get_lines(pos_parts, indent, false);
        lines.insert(lines.end(), rest.begin(), rest.end());
      } else {
        head.insert(head.end(), pos_parts.begin(), pos_parts.end());
        lines = get_lines(head, indent, true);
      }
    } else {
      // A longer program name stands alone on the first line, and all parts flow together beneath
      // it, indented by 7.
      std::string indent(prefix.size(), ' ');
      std::vector<std::string> parts = opt_parts;
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = get_lines(parts, indent, false);
      lines.insert(lines.begin(), prog_);
    }
    usage = join(lines, "\n");
  }
  return prefix + usage + "\n";
}

std::string Parser::invocation(const Argument& a) const {
  if (a.positional()) return metavar(a);
  if (a.action != ActionKind::Store) return join(a.flags, ", ");
  std::vector<std::string> parts;
  // The placeholder is repeated for each spelling: "-o OUTPUT, --output OUTPUT".
  for (const auto& f : a.flags) parts.push_back(f + " " + metavar(a));
  return join(parts, ", ");
}

std::string Parser::format_help() const {
  struct Item {
    size_t indent;
    std::string invocation;
    std::string help;
  };
  std::vector<Item> positionals, options;
  for (const auto& a : args_) {
    if (a.hidden) continue;
    (a.positional() ? positionals : options).push_back(Item{2, invocation(a), a.help});
  }
  if (!commands_.empty()) {
    // The command list gets a heading entry without help, and the commands follow it indented two
    // further.
    positionals.push_back(Item{2, command_metavar(), ""});
    for (const auto& c : commands_) positionals.push_back(Item{4, c.name, c.help});
  }
  size_t max_len = 0;
  for (const auto* group : {&positionals, &options})
    for (const auto& it : *group) max_len = std::max(max_len, it.invocation.size() + 2);
  // A longest invocation of 10 characters puts the help at column 14; from 20 characters on, the
  // cap of 24 holds and leaves 54 columns for the text.
  const size_t help_position = std::min(max_len + 2, kMaxHelpPosition);
  const size_t help_width = std::max<size_t>(kWidth - help_position, 11);

  auto section = [&](const std::string& title, const std::vector<Item>& items) {
    std::string s = title + ":\n";
    for (const auto& it : items) {
      std::string pad(it.indent, ' ');
      // The room left after the indent and a two-space gap, 20 characters at the cap. The 10
      // characters of "-h, --help" keep help_position at 14 or more, so this subtraction cannot
      // wrap around.
      const size_t action_width = help_position - it.indent - 2;
      std::vector<std::string> lines = wrap(it.help, help_width);
      if (lines.empty()) {
        s += pad + it.invocation + "\n";
        continue;
      }
      size_t first = 0;
      if (it.invocation.size() <= action_width) {
        s += pad + it.invocation + std::string(action_width - it.invocation.size() + 2, ' ') + lines[0] + "\n";
        first = 1;
      } else {
        s += pad + it.invocation + "\n";
      }
      for (size_t i = first; i < lines.size(); ++i) s += std::string(help_position, ' ') + lines[i] + "\n";
    }
    return s;
  };

  std::string out = format_usage();
  if (!description_.empty()) out += "\n" + description_ + "\n";
  if (!positionals.empty()) out += "\n" + section("positional arguments", positionals);
  if (!options.empty()) out += "\n" + section("options", options);
  if (!epilog_.empty()) out += "\n" + epilog_ + "\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parser: parsing

void Parser::fail(std::ostream& err, const std::string& message) const {
  err << format_usage() << prog_ << ": error: " << message << "\n";
  err.flush();
  // Callers count on this never returning: convert dereferences its optional right after a failed
  // check.
  throw ExitSignal(2);
}

// Decides what one string is and fills match only for an option. It can also end the program
// through fail, on an ambiguous abbreviation.
Parser::Kind Parser::classify(const std::string& s, Match& match, std::ostream& err) const {
  if (s.empty() || s[0] != '-') return Kind::Positional;
  auto exact = [&](std::string_view spelling) -> const Argument* {
    for (const auto& a : args_)
      for (const auto& f : a.flags)
        if (f == spelling) return &a;
    return nullptr;
  };
  // An exact spelling wins before abbreviations are tried, so an option whose name begins
  // another's can still be given.
  if (const Argument* a = exact(s)) {
    match = Match{a, s, std::nullopt};
    return Kind::Option;
  }
  if (s.size() == 1) return Kind::Positional;
  // Splits at the first equals sign, so "--output=a=b" carries the value "a=b".
  const size_t eq = s.find('=');
  if (eq != std::string::npos) {
    if (const Argument* a = exact(std::string_view(s).substr(0, eq))) {
      match = Match{a, s.substr(0, eq), s.substr(eq + 1)};
      return Kind::Option;
    }
  }
  // Candidates are counted by spelling, so an abbreviation that fits two spellings of the same
  // option is ambiguous as well.
  std::vector<Match> found;
  if (s.rfind("--", 0) == 0) {
    const std::string prefix = eq == std::string::npos ? s : s.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = s.substr(eq + 1);
    for (const auto& a : args_)
      for (const auto& f : a.flags)
        if (f.rfind(prefix, 0) == 0) found.push_back(Match{&a, f, value});
  } else {
    // "-ovalue": a short option with its value attached.
    const std::string short_prefix = s.substr(0, 2);
    for (const auto& a : args_) {
      for (const auto& f : a.flags) {
        // With "-n" defined, "-n5" gives it the value "5". The other branch lets a single-dash
        // string abbreviate a longer single-dash flag.
        if (f == short_prefix) found.push_back(Match{&a, f, s.substr(2)});
        else if (f.rfind(s, 0) == 0) found.push_back(Match{&a, f, std::nullopt});
      }
    }
  }
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const auto& m : found) names.push_back(m.spelling);
    fail(err, "ambiguous option: " + s + " could match " + join(names, ", "));
  }
  if (found.size() == 1) {
    match = found.front();
    return Kind::Option;
  }
  // Reached only when no option matched.
  if (negative_number(s) && !negative_number_options_) return Kind::Positional;
  // Text with a space in it is taken as a value even though it starts with a dash.
  if (s.find(' ') != std::string::npos) return Kind::Positional;
  return Kind::Unknown;
}

// Checks in the order type, bounds, choices, and stops at the first failure. Messages quote the
// text as typed.
ArgValue Parser::convert(const Argument& a, const std::string& raw, std::ostream& err) const {
  ArgValue v;
  switch (a.type) {
    case ValueType::Int: {
      auto i = to_int(raw);
      if (!i) fail(err, "argument " + a.name() + ": invalid int value: " + py_repr(raw));
      v = *i;
      break;
    }
    case ValueType::Float: {
      auto d = to_float(raw);
      // nan and the infinities are no limit, count or time: a search given one would run without it.
      if (!d || !std::isfinite(*d)) fail(err, "argument " + a.name() + ": invalid float value: " + py_repr(raw));
      v = *d;
      break;
    }
    case ValueType::Text:
    // Paths are kept as text; ParsedArgs::path builds the path object when asked.
    case ValueType::Path: v = raw; break;
  }
  if (a.bounds && (a.type == ValueType::Int || a.type == ValueType::Float)) {
    const double x = a.type == ValueType::Int ? static_cast<double>(std::get<int64_t>(v)) : std::get<double>(v);
    // Both ends are allowed values.
    const auto [least, greatest] = *a.bounds;
    if (x < least || x > greatest)
      fail(err, "argument " + a.name() + ": " + py_repr(raw) + " is out of range (" +
                    (a.type == ValueType::Int ? "a whole number" : "a number") + " from " + format_g(least, 15) +
                    " to " + format_g(greatest, 15) + ")");
  }
  // Compares the typed text, not the converted value: a choice of "10" does not accept "010".
  if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), raw) == a.choices.end()) {
    std::vector<std::string> quoted;
    for (const auto& c : a.choices) quoted.push_back(py_repr(c));
    fail(err, "argument " + a.name() + ": invalid choice: " + py_repr(raw) + " (choose from " + join(quoted, ", ") + ")");
  }
  return v;
}

ParsedArgs Parser::parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const {
  ParsedArgs result;
  std::vector<std::string> extras;
  parse_level(args, 0, result, extras, out, err);
  // Leftovers from all levels are reported here, with this outermost parser's usage. Missing
  // required arguments are reported earlier, inside parse_level.
  if (!extras.empty()) fail(err, "unrecognized arguments: " + join(extras, " "));
  return result;
}

void Parser::parse_level(const std::vector<std::string>& args, size_t begin, ParsedArgs& result,
                         std::vector<std::string>& extras, std::ostream& out, std::ostream& err) const {
  // Defaults first. A member that an outer level already set explicitly keeps that value (the global
  // --mode stands unless the subcommand's own --mode is given).
  for (const auto& a : args_) {
    // Help stores no value, so it has no entry in the result.
    if (a.action == ActionKind::Help) continue;
    // The test is for a value, so an outer level's non-empty default also stands against this
    // level's default.
    if (!result.contains(a.dest) || !result.has_value(a.dest)) result.set(a.dest, a.default_value);
  }
  // Registers the name even if no subcommand follows, so that get does not throw on it.
  if (!command_dest_.empty() && !result.contains(command_dest_)) result.set(command_dest_, std::monostate{});

  std::set<const Argument*> seen;
  std::vector<std::string> positionals;
  bool only_positionals = false;
  bool command_taken = false;
  for (size_t i = begin; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (!only_positionals && s == "--") {
      // The marker itself is dropped, and a second one counts as a positional. A subcommand's
      // level starts again with this off.
      only_positionals = true;
      continue;
    }
    Match m;
    Kind kind = only_positionals ? Kind::Positional : classify(s, m, err);
    if (kind == Kind::Unknown) {
      // Only this string is set aside; what follows it is classified on its own, as a positional
      // or a subcommand for instance.
      extras.push_back(s);
      continue;
    }
    if (kind == Kind::Positional) {
      if (commands_.empty()) {
        positionals.push_back(s);
        continue;
      }
      // The subcommand takes every argument after its name.
      const Parser* sub = find_command(s);
      if (!sub) {
        std::vector<std::string> quoted;
        for (const auto& c : commands_) quoted.push_back(py_repr(c.name));
        fail(err, "argument " + command_dest_ + ": invalid choice: " + py_repr(s) + " (choose from " +
                      join(quoted, ", ") + ")");
      }
      result.set(command_dest_, s);
      command_taken = true;
      // The nested level consumes the rest, so options of this level must come before the
      // subcommand's name. Its missing arguments are also reported before this level's.
      sub->parse_level(args, i + 1, result, extras, out, err);
      break;
    }
    const Argument& a = *m.arg;
    switch (a.action) {
      case ActionKind::Help:
        if (m.explicit_value) fail(err, "argument " + a.name() + ": ignored explicit argument " + py_repr(*m.explicit_value));
        out << format_help();
        out.flush();
        // Leaves at once, so missing required arguments do not stand in the way of help.
        throw ExitSignal(0);
      case ActionKind::StoreTrue:
      case ActionKind::Negatable:
        if (m.explicit_value) fail(err, "argument " + a.name() + ": ignored explicit argument " + py_repr(*m.explicit_value));
        // The spelling is the full flag even if an abbreviation was typed, so a shortened "--no-"
        // form still gives false. A plain flag gives true even if its own name starts that way.
        result.set(a.dest, m.spelling.rfind("--no-", 0) != 0 || a.action == ActionKind::StoreTrue);
        break;
      case ActionKind::Store: {
        std::string raw;
        if (m.explicit_value) {
          raw = *m.explicit_value;
        } else {
          Match next;
          // The next string must read as a value. One that begins with a dash and looks like an
          // option has to be attached with an equals sign.
          if (i + 1 >= args.size() || args[i + 1] == "--" || classify(args[i + 1], next, err) != Kind::Positional)
            fail(err, "argument " + a.name() + ": expected one argument");
          // Moves past the value so that the loop does not read it again as a positional.
          raw = args[++i];
        }
        // A repeated option overwrites its earlier value.
        result.set(a.dest, convert(a, raw, err));
        result.mark_given(a.dest);
        break;
      }
    }
    seen.insert(&a);
  }

  // Positionals in order: each optional one takes a value only when the ones after it still get theirs.
  std::vector<std::string> missing;
  size_t next = 0;
  std::vector<const Argument*> pos_args;
  for (const auto& a : args_)
    if (a.positional()) pos_args.push_back(&a);
  for (size_t k = 0; k < pos_args.size(); ++k) {
    const Argument& a = *pos_args[k];
    // Counts the later positionals that need at least one value. With an optional one before a
    // single one and one string given, available is 1 and needed_after is 1, so the optional one
    // is skipped.
    size_t needed_after = 0;
    for (size_t j = k + 1; j < pos_args.size(); ++j)
      if (pos_args[j]->nargs != Nargs::Optional) ++needed_after;
    const size_t available = positionals.size() - next;
    switch (a.nargs) {
      case Nargs::One:
        if (available < 1) {
          missing.push_back(a.name());
        } else {
          result.set(a.dest, convert(a, positionals[next++], err));
        }
        break;
      case Nargs::Optional:
        if (available > needed_after) result.set(a.dest, convert(a, positionals[next++], err));
        break;
      case Nargs::OneOrMore: {
        if (available < 1) {
          missing.push_back(a.name());
          break;
        }
        // With three strings and one more positional to serve, this takes 2. It takes at least 1,
        // even if a later positional then goes missing.
        const size_t take = available > needed_after ? available - needed_after : 1;
        std::vector<std::string> values;
        for (size_t t = 0; t < take; ++t) {
          // Called only for its checks; the list keeps the texts as typed.
          convert(a, positionals[next], err);
          values.push_back(positionals[next++]);
        }
        result.set(a.dest, std::move(values));
        break;
      }
    }
  }
  // Values beyond what the positionals can take end up as unrecognized arguments.
  for (; next < positionals.size(); ++next) extras.push_back(positionals[next]);

  // Required options and the subcommand, in the order they were defined.
  std::vector<std::string> required;
  // Walks the definitions again so that missing positionals and options are listed in one order. A
  // default does not satisfy a required option; it must have been seen on the command line.
  for (const auto& a : args_) {
    if (a.positional()) {
      if (std::find(missing.begin(), missing.end(), a.name()) != missing.end()) required.push_back(a.name());
    } else if (a.required && !seen.count(&a)) {
      required.push_back(a.name());
    }
  }
  // A parser that has subcommands insists on one.
  if (!commands_.empty() && !command_taken) required.push_back(command_dest_);
  if (!required.empty()) fail(err, "the following arguments are required: " + join(required, ", "));
}

}  // namespace fmk::cli
