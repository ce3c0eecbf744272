/*
 * Words errors the way Python does and tells whether a failure came from running out of open files
 * or threads. Error::text relies on py_repr for key errors, and shortage_of falls back on
 * shortage_in when an exception's code does not settle the matter.
 */
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/shortage.hpp"

#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace fmk {

const char* Error::type_name() const noexcept {
  switch (kind_) {
    case ErrorKind::OS: return "OSError";
    case ErrorKind::FileNotFound: return "FileNotFoundError";
    case ErrorKind::Value: return "ValueError";
    case ErrorKind::Key: return "KeyError";
    case ErrorKind::Runtime: return "RuntimeError";
    case ErrorKind::Type: return "TypeError";
  }
  // Reached only by a kind without a case above.
  return "Error";
}

std::string Error::text() const {
  // Python shows a KeyError's message as the repr of the key, so a key named id reads 'id', quotes
  // included.
  if (kind_ == ErrorKind::Key) return py_repr(what());
  return what();
}

// Looks for the system's own wording anywhere in the text, so a shortage is still found once only
// a message is left of it. Files win when both wordings occur.
Shortage shortage_in(std::string_view text) {
  // ENFILE's words begin with EMFILE's.
  if (text.find(std::strerror(EMFILE)) != std::string_view::npos) return Shortage::Files;
  if (text.find(std::strerror(EAGAIN)) != std::string_view::npos) return Shortage::Threads;
  return Shortage::None;
}

Shortage shortage_of(const std::exception& e) {
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    const int code = sys->code().value();
    // The numbers mean errno values only in these two categories; another category may use the
    // same number for something else.
    if (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category()) {
      if (code == EMFILE || code == ENFILE) return Shortage::Files;
      if (code == EAGAIN) return Shortage::Threads;
    }
  }
  return shortage_in(e.what());
}

namespace {

// Python's str.isprintable for one code point: everything but the C* and Z* categories, space excepted.
bool printable(int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

void escape_code_point(std::string& out, int32_t cp) {
  char buf[16];
  if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string py_repr(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", while text holding
  // both kinds stays in single quotes with its single quotes escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // A byte that is no UTF-8: show it as Python shows an escaped byte.
      escape_code_point(out, *p);
      // Moving on by one byte lets a valid sequence right after the bad byte still be decoded.
      ++p;
      --left;
      continue;
    }
    if (cp == quote || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x80 ? (cp < 0x20 || cp == 0x7f) : !printable(cp)) {
      escape_code_point(out, cp);
    } else {
      // Printable characters keep their original bytes, so accented letters stay readable.
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    p += n;
    left -= n;
  }
  out += quote;
  return out;
}

}  // namespace fmk
