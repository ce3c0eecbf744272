#pragma once
// The value encoding that rows, info and reports cross the reader's interface in (FORMAT.md,
// "Value encoding"). Header-only so the writer, the reader library and the program's bridge share
// one definition. Every read is bounds-checked: malformed bytes raise FormatError, never overrun.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fmsave::enc {

enum Tag : uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,        // zigzag varint
  kFloat = 4,      // 8 bytes, IEEE 754 little-endian
  kText = 5,       // varint length, UTF-8 bytes
  kList = 6,       // varint count, values
  kRecordDef = 7,  // varint key count, keys (varint length, bytes), values; defines the next key list id
  kRecord = 8,     // varint key list id, values
  kEnum = 9,       // zigzag varint raw, varint length, label bytes
};

// Deep nesting is refused rather than recursed into.
inline constexpr int kMaxDepth = 64;

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Out {
 public:
  explicit Out(std::string& buf) : b_(buf) {}
  void u8(uint8_t v) { b_.push_back(static_cast<char>(v)); }
  void varint(uint64_t v) {
    while (v >= 0x80) {
      b_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    b_.push_back(static_cast<char>(v));
  }
  void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  }
  void bytes(std::string_view s) {
    varint(s.size());
    b_.append(s);
  }
  // Whole values.
  void null() { u8(kNull); }
  void boolean(bool v) { u8(v ? kTrue : kFalse); }
  void integer(int64_t v) { u8(kInt); zigzag(v); }
  void real(double v) { u8(kFloat); f64(v); }
  void text(std::string_view s) { u8(kText); bytes(s); }
  void enumeration(int64_t raw, std::string_view label) { u8(kEnum); zigzag(raw); bytes(label); }
  std::string& buffer() { return b_; }

 private:
  std::string& b_;
};

class In {
 public:
  In(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), end_(static_cast<const uint8_t*>(data) + size) {}
  bool done() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* pos() const { return p_; }
  uint8_t u8() {
    need(1);
    return *p_++;
  }
  uint64_t varint() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;  // most values fit one byte
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t c = u8();
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return v;
    }
    throw FormatError("varint too long");
  }
  int64_t zigzag() {
    uint64_t u = varint();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  double f64() {
    need(8);
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  std::string_view bytes() {
    uint64_t n = varint();
    need(n);
    std::string_view s(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return s;
  }
  // A count of items that each take at least one byte: larger than what is left is malformed.
  size_t count() {
    uint64_t n = varint();
    need(n);
    return static_cast<size_t>(n);
  }

 private:
  void need(uint64_t n) const {
    if (n > static_cast<uint64_t>(end_ - p_)) throw FormatError("value runs past the end of its data");
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// Walks one value without building it, checking its structure. `keysets` counts the key lists
// defined so far in the current batch; `widths` (optional) records each list's key count.
template <class Widths>
void skip_value(In& in, Widths& widths, int depth = 0) {
  if (depth > kMaxDepth) throw FormatError("values nested too deeply");
  uint8_t tag = in.u8();
  switch (tag) {
    case kNull:
    case kFalse:
    case kTrue:
      return;
    case kInt:
      in.varint();
      return;
    case kFloat:
      in.f64();
      return;
    case kText:
      in.bytes();
      return;
    case kList: {
      size_t n = in.count();
      for (size_t i = 0; i < n; ++i) skip_value(in, widths, depth + 1);
      return;
    }
    case kRecordDef: {
      size_t n = in.count();
      for (size_t i = 0; i < n; ++i) in.bytes();
      widths.push_back(n);
      for (size_t i = 0; i < n; ++i) skip_value(in, widths, depth + 1);
      return;
    }
    case kRecord: {
      uint64_t id = in.varint();
      if (id >= widths.size()) throw FormatError("record refers to an undefined key list");
      size_t n = widths[static_cast<size_t>(id)];
      for (size_t i = 0; i < n; ++i) skip_value(in, widths, depth + 1);
      return;
    }
    case kEnum:
      in.zigzag();
      in.bytes();
      return;
    default:
      throw FormatError("unknown value tag " + std::to_string(tag));
  }
}

}  // namespace fmsave::enc
