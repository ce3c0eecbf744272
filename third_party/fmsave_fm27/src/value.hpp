/*
 * Holds a whole value in memory as a tree and converts it to and from the tagged byte encoding.
 * encode and decode mirror each other tag by tag and recurse through lists and records. They
 * differ in key lists: encode spells out the keys of each record, while decode also accepts
 * references to earlier lists, which it looks up in a keysets vector owned by the caller.
 */
#pragma once
// A small value tree for the few whole values the library builds or edits itself (info, the
// validation report, match records). Rows are never built as trees: they pass through as bytes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fmsave/encoding.hpp"

namespace fmsave {

// type tells which fields count; the others keep their defaults. In a Record keys[k] names
// items[k], so the two vectors must grow together. An Enum keeps its number in i and its label in
// s.
struct Value {
  enum class Type : uint8_t { Null, Bool, Int, Float, Text, List, Record, Enum } type = Type::Null;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;  // Text, or Enum label
  std::vector<std::string> keys;
  std::vector<Value> items;  // List items or Record values

  static Value text(std::string v) { Value x; x.type = Type::Text; x.s = std::move(v); return x; }
  static Value integer(int64_t v) { Value x; x.type = Type::Int; x.i = v; return x; }
  static Value list() { Value x; x.type = Type::List; return x; }
  static Value record() { Value x; x.type = Type::Record; return x; }
  // Overwrites in place or appends, so keys stay unique and in order of first use. It leaves type
  // alone: start from record().
  void set(const std::string& key, Value v) {
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k] == key) {
        items[k] = std::move(v);
        return;
      }
    keys.push_back(key);
    items.push_back(std::move(v));
  }
  // Returns null for an absent key. The pointer leads into items, so a later set() that appends
  // may invalidate it.
  const Value* get(const std::string& key) const {
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k] == key) return &items[k];
    return nullptr;
  }
};

inline void encode(enc::Out& out, const Value& v) {
  switch (v.type) {
    case Value::Type::Null: out.null(); break;
    case Value::Type::Bool: out.boolean(v.b); break;
    case Value::Type::Int: out.integer(v.i); break;
    case Value::Type::Float: out.real(v.f); break;
    case Value::Type::Text: out.text(v.s); break;
    case Value::Type::Enum: out.enumeration(v.i, v.s); break;
    case Value::Type::List:
      out.u8(enc::kList);
      out.varint(v.items.size());
      for (const auto& x : v.items) encode(out, x);
      break;
    case Value::Type::Record:
      out.u8(enc::kRecordDef);
      out.varint(v.keys.size());
      for (const auto& k : v.keys) out.bytes(k);
      for (const auto& x : v.items) encode(out, x);
      break;
  }
}

inline Value decode(enc::In& in, std::vector<std::vector<std::string>>& keysets, int depth = 0) {
  // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted stack.
  if (depth > enc::kMaxDepth) throw enc::FormatError("values nested too deeply");
  Value v;
  uint8_t tag = in.u8();
  switch (tag) {
    case enc::kNull: return v;
    case enc::kFalse:
    case enc::kTrue: v.type = Value::Type::Bool; v.b = tag == enc::kTrue; return v;
    case enc::kInt: v.type = Value::Type::Int; v.i = in.zigzag(); return v;
    case enc::kFloat: v.type = Value::Type::Float; v.f = in.f64(); return v;
    case enc::kText: v.type = Value::Type::Text; v.s = std::string(in.bytes()); return v;
    case enc::kEnum: v.type = Value::Type::Enum; v.i = in.zigzag(); v.s = std::string(in.bytes()); return v;
    case enc::kList: {
      v.type = Value::Type::List;
      size_t n = in.count();
      for (size_t k = 0; k < n; ++k) v.items.push_back(decode(in, keysets, depth + 1));
      return v;
    }
    case enc::kRecordDef: {
      size_t n = in.count();
      std::vector<std::string> keys;
      for (size_t k = 0; k < n; ++k) keys.emplace_back(in.bytes());
      // Registered before the values are decoded, so an outer record gets id 0 and the first
      // record inside it id 1. An encoder must number them the same way.
      keysets.push_back(keys);
      v.type = Value::Type::Record;
      v.keys = std::move(keys);
      for (size_t k = 0; k < n; ++k) v.items.push_back(decode(in, keysets, depth + 1));
      return v;
    }
    case enc::kRecord: {
      uint64_t id = in.varint();
      if (id >= keysets.size()) throw enc::FormatError("record refers to an undefined key list");
      v.type = Value::Type::Record;
      // A copy is needed: decoding the items may add to keysets and move its storage.
      v.keys = keysets[static_cast<size_t>(id)];
      for (size_t k = 0; k < v.keys.size(); ++k) v.items.push_back(decode(in, keysets, depth + 1));
      return v;
    }
    default:
      throw enc::FormatError("unknown value tag " + std::to_string(tag));
  }
}

}  // namespace fmsave
