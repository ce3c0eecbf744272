#pragma once
// The error kinds the command line catches and reports as "Error: {e}".
#include <stdexcept>
#include <string>

namespace fmk {

enum class ErrorKind { OS, FileNotFound, Value, Key, Runtime, Type };

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }
  // The type name as the messages of the system print it: OSError, FileNotFoundError, ValueError, ...
  const char* type_name() const noexcept;
  // What "{e}" shows: the message, except a key error, which shows its key quoted ('key').
  std::string text() const;

 private:
  ErrorKind kind_;
};

struct OSError : Error {
  explicit OSError(const std::string& m, ErrorKind k = ErrorKind::OS) : Error(k, m) {}
};
struct FileNotFoundError : OSError {
  explicit FileNotFoundError(const std::string& m) : OSError(m, ErrorKind::FileNotFound) {}
};
struct ValueError : Error {
  explicit ValueError(const std::string& m) : Error(ErrorKind::Value, m) {}
};
struct KeyError : Error {
  explicit KeyError(const std::string& key) : Error(ErrorKind::Key, key) {}
};
struct RuntimeError : Error {
  explicit RuntimeError(const std::string& m) : Error(ErrorKind::Runtime, m) {}
};
struct TypeError : Error {
  explicit TypeError(const std::string& m) : Error(ErrorKind::Type, m) {}
};

// Python's repr of a text: single quotes unless the text holds one and no double quote.
std::string py_repr(const std::string& s);

}  // namespace fmk
