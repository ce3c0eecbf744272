/*
 * Unpacks a match_stats_cfg section and re-encodes it as a column list, a row count and rows of
 * tagged values. decode_team_match_stats walks the input once, front to back, through a
 * bounds-checked Reader: signature, version, name table, then the records, which point at names by
 * index. KeyReader vets those indexes, and KeyLists replaces a repeated key list by a short
 * reference. Rows gather in a buffer of their own and are joined to the header last, so a failed
 * check throws before anything is returned.
 */
#include "match_stats.hpp"

#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "fmsave/encoding.hpp"
#include "layout.hpp"
#include "match_layout.hpp"

namespace fmsave {

namespace {

namespace M = match_layout;

// A cursor over borrowed bytes. The buffer must outlive the Reader and the views text() returns,
// and pos_ never passes n_ because each read calls need() before it moves.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint64_t fixed(int width) {
    need(static_cast<size_t>(width));
    uint64_t v = layout::get_le(p_ + pos_, width);
    pos_ += static_cast<size_t>(width);
    return v;
  }
  int64_t i64() { return static_cast<int64_t>(fixed(8)); }
  // Narrowing to 32 bits before turning signed restores the sign: -1 arrives as 4294967295, which
  // a direct step to 64 bits would keep as a large positive number.
  int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(fixed(4))); }
  // Reads a two-byte length and then that many bytes. The result points into the input and is not
  // a copy.
  std::string_view text() {
    size_t len = static_cast<size_t>(fixed(2));
    need(len);
    std::string_view s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    return s;
  }
  // Compares k with what is left instead of adding it to pos_, so a huge k cannot wrap around and
  // pass.
  void need(size_t k) const {
    if (k > n_ - pos_) throw enc::FormatError("match_stats_cfg: the section ends inside a record");
  }
  bool done() const { return pos_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Gives each distinct key list one definition in the output.
class KeyLists {
 public:
  // Writes the head of a record only; the caller must follow it with one value per key, in the
  // same order. Ids count definitions from 0 in output order, so a single KeyLists has to serve
  // all rows.
  void record(enc::Out& out, const std::vector<std::string>& keys) {
    auto it = ids_.find(keys);
    if (it != ids_.end()) {
      out.u8(enc::kRecord);
      out.varint(it->second);
      return;
    }
    // Only a new list is charged, at its length plus 2 per key: {"ab", "cde"} adds 4 + 5 = 9
    // bytes, and later uses add nothing.
    for (const auto& k : keys) bytes_ += k.size() + 2;
    if (bytes_ > M::kMaxKeyListBytes)
      throw enc::FormatError("match_stats_cfg: the records' key lists exceed " +
                             std::to_string(M::kMaxKeyListBytes >> 20) + " MiB");
    ids_.emplace(keys, ids_.size());
    out.u8(enc::kRecordDef);
    out.varint(keys.size());
    for (const auto& k : keys) out.bytes(k);
  }

 private:
  std::map<std::vector<std::string>, size_t> ids_;
  size_t bytes_ = 0;  // key text defined so far
};

// Reads one record's key list of `n` name indexes: bounded, each name at most once.
class KeyReader {
 public:
  explicit KeyReader(size_t nnames) : seen_(nnames, 0) {}
  // Must precede the take() calls of each list. Raising the round makes the marks of earlier lists
  // stale at once, so seen_ need not be cleared per record.
  void begin(size_t n, const char* what) {
    if (n > M::kMaxRecordKeys)
      throw enc::FormatError(std::string("match_stats_cfg: a record has more than ") +
                             std::to_string(M::kMaxRecordKeys) + " " + what);
    // Round 0 means "not named yet", so the first list runs as round 1. Two lists for each of at
    // most 65536 records stay far below the 32-bit limit.
    ++round_;
    what_ = what;
  }
  // In round 3, a first take(5) finds an older mark and stores 3; a second finds 3 and throws.
  // After the next begin(), 5 may be named again.
  size_t take(uint64_t idx) {
    if (idx >= seen_.size()) throw enc::FormatError("match_stats_cfg: statistic index out of range");
    if (seen_[idx] == round_)
      throw enc::FormatError(std::string("match_stats_cfg: a record names a statistic twice in its ") + what_);
    seen_[idx] = round_;
    return static_cast<size_t>(idx);
  }

 private:
  std::vector<uint32_t> seen_;  // the round that last named each statistic
  uint32_t round_ = 0;
  const char* what_ = "";
};

}  // namespace

std::string decode_team_match_stats(const uint8_t* data, size_t size) {
  Reader in(data, size);
  if (in.fixed(4) != M::kMagic) throw enc::FormatError("match_stats_cfg: unknown signature");
  uint32_t version = static_cast<uint32_t>(in.fixed(4));
  if (version != M::kVersion)
    throw enc::FormatError("match_stats_cfg: layout version " + std::to_string(version) + " is not supported");
  uint32_t nnames = static_cast<uint32_t>(in.fixed(4));
  if (nnames > M::kMaxNames)
    throw enc::FormatError("match_stats_cfg: more than " + std::to_string(M::kMaxNames) + " statistic names");
  // A name takes at least its two length bytes, so a count of 4000 needs 8000 bytes left. This
  // turns away a short section before memory is reserved for the count.
  in.need(static_cast<size_t>(nnames) * 2);
  std::vector<std::string> names;
  names.reserve(nnames);
  // The views refer to the input bytes, not to the strings in names.
  std::set<std::string_view> distinct;
  for (uint32_t i = 0; i < nnames; ++i) {
    std::string_view name = in.text();
    if (name.empty() || name.size() > M::kMaxNameLength)
      throw enc::FormatError("match_stats_cfg: a statistic name is empty or longer than " +
                             std::to_string(M::kMaxNameLength) + " bytes");
    if (!distinct.insert(name).second) throw enc::FormatError("match_stats_cfg: a statistic is named twice");
    names.emplace_back(name);
  }
  uint32_t nrecords = static_cast<uint32_t>(in.fixed(4));
  if (nrecords > M::kMaxRecords)
    throw enc::FormatError("match_stats_cfg: " + std::to_string(nrecords) + " team match records, more than the " +
                           std::to_string(M::kMaxRecords) + " this reader reads");
  KeyReader key_reader(names.size());
  size_t player_entries = 0;
  size_t key_text = 0;

  std::string rows;
  enc::Out out(rows);
  KeyLists keylists;
  std::vector<std::string> keys;
  // Resolves an index once take() has accepted it. The total counts repeats: 1000 records naming a
  // 20-byte statistic add 20,000 bytes, even if KeyLists defines their list once.
  auto name_at = [&](uint64_t idx) -> const std::string& {
    const std::string& name = names[key_reader.take(idx)];
    key_text += name.size();
    if (key_text > M::kMaxKeyTextBytes)
      throw enc::FormatError("match_stats_cfg: the records name more than " +
                             std::to_string(M::kMaxKeyTextBytes >> 20) + " MiB of statistic names in all");
    return name;
  };
  // Fields come in the order of columns(), which is also the order the encoder writes. There are
  // no field tags in the input, so a read of the wrong width would shift everything after it.
  for (uint32_t r = 0; r < nrecords; ++r) {
    out.text(in.text());  // record_key
    out.text(in.text());  // competition_name
    // home_team_id and away_team_id, followed by the two goal counts.
    out.integer(in.i64());
    out.integer(in.i64());
    out.integer(in.i32());
    out.integer(in.i32());
    // side is an unsigned byte, 0 to 255; team_id, opponent_team_id and players_recorded follow.
    out.integer(static_cast<int64_t>(in.fixed(1)));
    out.integer(in.i64());
    out.integer(in.i64());
    out.integer(in.i32());

    size_t ntotals = static_cast<size_t>(in.fixed(2));
    key_reader.begin(ntotals, "totals");
    keys.clear();
    // The input alternates names and values, but the output needs the whole key list first, so the
    // values wait here until the list has been written.
    std::string values;
    enc::Out vals(values);
    for (size_t k = 0; k < ntotals; ++k) {
      keys.push_back(name_at(in.fixed(2)));
      uint8_t kind = static_cast<uint8_t>(in.fixed(1));
      if (kind == M::kNumNull) vals.null();
      else if (kind == M::kNumInt) vals.integer(in.i64());
      else if (kind == M::kNumFloat) {
        // The bits are copied, not converted, so the double comes out exactly as it was stored.
        uint64_t bits = in.fixed(8);
        double d;
        std::memcpy(&d, &bits, 8);
        vals.real(d);
      } else {
        throw enc::FormatError("match_stats_cfg: unknown number kind");
      }
    }
    keylists.record(out, keys);
    rows += values;

    size_t nmissing = static_cast<size_t>(in.fixed(2));
    key_reader.begin(nmissing, "missing_counts");
    keys.clear();
    // vals keeps writing into this string, so emptying it is enough to reuse both.
    values.clear();
    for (size_t k = 0; k < nmissing; ++k) {
      keys.push_back(name_at(in.fixed(2)));
      vals.integer(in.i32());
    }
    keylists.record(out, keys);
    rows += values;

    size_t nplayers = static_cast<size_t>(in.fixed(2));
    if (nplayers > M::kMaxRecordPlayers)
      throw enc::FormatError("match_stats_cfg: a record names more than " + std::to_string(M::kMaxRecordPlayers) +
                             " players");
    player_entries += nplayers;
    if (player_entries > M::kMaxPlayerEntries)
      throw enc::FormatError("match_stats_cfg: the records name more than " + std::to_string(M::kMaxPlayerEntries) +
                             " players in all");
    // An entry is 1 + 8 + 8 + 4 = 21 bytes, so 16 players need 336 bytes left.
    in.need(nplayers * M::kPlayerEntrySize);
    out.u8(enc::kList);
    out.varint(nplayers);
    for (size_t k = 0; k < nplayers; ++k) {
      uint8_t flags = static_cast<uint8_t>(in.fixed(1));
      // The mask bytes are there even when the flag says there is no mask; they must be read to
      // reach the next field.
      int64_t mask = in.i64();
      // The same three keys serve each player, so they are spelled out at most once and then named
      // by id.
      keylists.record(out, M::player_keys());
      if (flags & M::kMaskPresent) out.integer(mask);
      else out.null();
      out.integer(in.i64());
      out.integer(in.i32());
    }
  }
  if (!in.done()) throw enc::FormatError("match_stats_cfg: bytes left after the last record");

  // The header holds no key lists, so putting it in front leaves the ids used in the rows valid.
  std::string result;
  enc::Out head(result);
  head.u8(enc::kList);
  head.varint(M::columns().size());
  for (const auto& c : M::columns()) head.text(c);
  head.varint(nrecords);
  result += rows;
  return result;
}

}  // namespace fmsave
