#pragma once
// A small argument parser with the semantics the command line promises its callers: unique-prefix long
// options (an exact name wins, an ambiguous prefix is an error), --opt=value, negative numbers as values,
// optional and one-or-more positionals, negatable flags, nested subcommands, help at every level and usage
// errors with status 2. No parser ever exits the process: help and usage errors throw ExitSignal.
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fmk::cli {

// Ends one parse: status 0 after help, 2 after a usage error (already written to the error stream).
// Deliberately not an fmk::Error, so the dispatcher's error handling never swallows it.
class ExitSignal : public std::exception {
 public:
  explicit ExitSignal(int status);
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int status_;
  std::string what_;
};

// No value, a flag, an int, a float, a text or path, or the texts of a one-or-more positional.
using ArgValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<std::string>>;

enum class ValueType { Text, Path, Int, Float };
enum class Nargs { One, Optional, OneOrMore };
enum class ActionKind { Store, StoreTrue, Negatable, Help };

// One option or positional. Setters chain so the command table reads like a table.
struct Argument {
  std::vector<std::string> flags;  // empty for a positional; a negatable flag holds both spellings
  std::string dest;
  ActionKind action = ActionKind::Store;
  ValueType type = ValueType::Text;
  Nargs nargs = Nargs::One;
  ArgValue default_value;
  std::vector<std::string> choices;
  std::optional<std::pair<double, double>> bounds;  // of a number: the least and the greatest accepted
  bool required = false;
  bool hidden = false;  // accepted but left out of usage and help
  std::string help;

  Argument& path() { type = ValueType::Path; return *this; }
  Argument& integer() { type = ValueType::Int; return *this; }
  Argument& number() { type = ValueType::Float; return *this; }
  Argument& def(ArgValue v) { default_value = std::move(v); return *this; }
  Argument& def_path(const std::filesystem::path& p) { default_value = p.string(); return *this; }
  Argument& pick(std::vector<std::string> c) { choices = std::move(c); return *this; }
  Argument& within(double least, double greatest) { bounds.emplace(least, greatest); return *this; }
  Argument& require() { required = true; return *this; }
  Argument& optional() { nargs = Nargs::Optional; return *this; }
  Argument& one_or_more() { nargs = Nargs::OneOrMore; return *this; }
  Argument& hide() { hidden = true; return *this; }
  Argument& says(std::string h) { help = std::move(h); return *this; }
  Argument& into(std::string d) { dest = std::move(d); return *this; }

  bool positional() const { return flags.empty(); }
  std::string name() const;  // how errors name it: "-o/--output", "input"
};

// The parsed record: members in the order they were first set, each with a value or no value.
class ParsedArgs {
 public:
  bool contains(std::string_view member) const;
  // A member the parser never defined is a programming error (std::logic_error).
  const ArgValue& get(std::string_view member) const;
  void set(std::string_view member, ArgValue value);

  bool has_value(std::string_view member) const;
  // Whether the command line gave the option, rather than its default standing.
  bool given(std::string_view member) const;
  void mark_given(std::string_view member);
  std::optional<std::string> text(std::string_view member) const;
  std::optional<std::filesystem::path> path(std::string_view member) const;
  std::optional<int64_t> integer(std::string_view member) const;
  std::optional<double> number(std::string_view member) const;
  bool flag(std::string_view member) const;
  std::optional<bool> tristate(std::string_view member) const;
  std::vector<std::string> list(std::string_view member) const;

  std::string command() const { return text("command").value_or(""); }
  const std::vector<std::pair<std::string, ArgValue>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, ArgValue>> items_;
  std::vector<std::string> given_;
};

class Parser {
 public:
  Parser(std::string prog, std::string description = {}, std::string epilog = {});
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Long and short spellings, e.g. opt({"-o", "--output"}); dest from the first long spelling.
  Argument& opt(std::vector<std::string> flags);
  Argument& opt(const char* flag) { return opt(std::vector<std::string>{flag}); }
  Argument& flag(std::string flag);          // takes no value, defaults to false
  Argument& negatable(std::string flag);     // --x / --no-x: true, false, or no value
  Argument& pos(std::string dest);

  // Subcommands: the chosen name is stored in `dest`; one is always required.
  void subcommands(std::string dest);
  Parser& add_command(const std::string& name, std::string help);

  const std::string& prog() const { return prog_; }
  const std::string& description() const { return description_; }
  std::string format_usage() const;  // "usage: ...\n"
  std::string format_help() const;
  const Parser* find_command(std::string_view name) const;
  std::vector<std::string> command_names() const;

  // Parses a whole argument list. Help goes to `out`, usage errors to `err`; both end in ExitSignal.
  ParsedArgs parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const;

 private:
  struct Command {
    std::string name;
    std::string help;
    std::unique_ptr<Parser> parser;
  };
  struct Match {
    const Argument* arg = nullptr;
    std::string spelling;
    std::optional<std::string> explicit_value;
  };
  enum class Kind { Positional, Option, Unknown };

  [[noreturn]] void fail(std::ostream& err, const std::string& message) const;
  Kind classify(const std::string& s, Match& match, std::ostream& err) const;
  void parse_level(const std::vector<std::string>& args, size_t begin, ParsedArgs& result,
                   std::vector<std::string>& extras, std::ostream& out, std::ostream& err) const;
  ArgValue convert(const Argument& a, const std::string& raw, std::ostream& err) const;
  std::vector<std::string> usage_parts(bool positionals) const;
  std::string invocation(const Argument& a) const;
  std::string command_metavar() const;

  std::string prog_;
  std::string description_;
  std::string epilog_;
  std::deque<Argument> args_;  // a deque keeps references handed out by the setters valid
  std::string command_dest_;
  std::vector<Command> commands_;
  bool negative_number_options_ = false;
};

}  // namespace fmk::cli
