#pragma once
// Runs a piece of code in a forked child under hard limits on address space and CPU time, so that
// a test can show that hostile input ends in a result or a clear error within fixed memory and
// time without asserting any duration: a child past its limit dies or fails to allocate.
#include <cstdint>
#include <functional>
#include <string>

namespace fmk::testing {

struct Limits {
  uint64_t address_space = uint64_t{2} << 30;  // bytes (RLIMIT_AS)
  unsigned cpu_seconds = 60;                   // RLIMIT_CPU
};

struct ChildOutcome {
  enum class End { Returned, Error, Crashed } end = End::Crashed;
  std::string text;  // what the body returned, the fmk error's text, or what ended the child
  uint64_t peak_rss = 0;  // the child's peak resident memory, bytes
  bool ok() const { return end == End::Returned; }
  bool clear_error() const { return end == End::Error; }
};

// `body` runs in the child; its return ends the child with Returned (the text handed back), an
// fmk::Error with Error (its message handed back), anything else (another exception, a signal, a
// spent limit) with Crashed.
ChildOutcome run_limited(const std::function<std::string()>& body, const Limits& limits = {});

}  // namespace fmk::testing
