/*
 * Turns position text and position bit masks into short codes for players, tactic slots and match
 * records. Text runs through one normaliser that trims, upper-cases, drops brackets and folds
 * variants together; lists of codes lose duplicates and keep first-seen order, and split texts are
 * remembered in a mutex-guarded memo shared by the process. Masks run through a PositionBits table
 * built from the JSON configuration, and the statuses of the decoded entries are merged into one
 * per slot phase or match position. The overloads taking a configuration rebuild that table on
 * each call, so code with many masks should build one PositionBits and pass it.
 */
#include "fm_kestry/adapters/fm27_positions.hpp"

#include <bit>
#include <charconv>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

// Expects upper-case text without brackets. A code with no alias comes back as the caller's own
// view, valid only as long as the argument's storage, so normalize_text copies it at once.
std::string_view alias_of(std::string_view code) {
  static const std::unordered_map<std::string_view, std::string_view> aliases = {
      {"STC", "ST"},  {"STL", "ST"},  {"STR", "ST"},   {"DCL", "DC"},   {"DCR", "DC"},   {"DRC", "DC"},
      {"DLC", "DC"},  {"MCL", "MC"},  {"MCR", "MC"},   {"DMCL", "DM"},  {"DMCR", "DM"},  {"AMCL", "AMC"},
      {"AMCR", "AMC"}, {"AML", "AML"}, {"AMR", "AMR"},
  };
  auto it = aliases.find(code);
  return it == aliases.end() ? code : it->second;
}

// " am (c) " becomes "AM (C)", then "AMC"; "stc" becomes "ST" through the alias table. Inner
// spaces go only when a bracket is present. The alias lookup must come last, as it matches
// finished codes only.
std::string normalize_text(std::string_view text) {
  std::string code = to_upper(strip(text));
  // The game writes a side in brackets ("AM (C)", "AM(C)"): the code is the letters alone.
  if (code.find('(') != std::string::npos)
    std::erase_if(code, [](char c) { return c == '(' || c == ')' || c == ' '; });
  return std::string(alias_of(code));
}

// Splitting position text is memoised: the same few hundred texts recur for every player row.
class SplitMemo {
 public:
  // The split runs between two locked sections, so a slow text does not hold up other threads. The
  // result is a copy, which a later eviction cannot touch.
  std::vector<std::string> get(std::string_view text) {
    std::string key(text);
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = index_.find(key);
      if (it != index_.end()) {
        // Splicing moves the node to the front without invalidating the iterator that index_
        // holds.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    std::vector<std::string> codes = compute(text);
    std::lock_guard<std::mutex> lock(mu_);
    // Another thread may have stored this text since the first lookup. A second list node for it
    // would have no index entry of its own, and its eviction would erase the live one's.
    if (index_.find(key) == index_.end()) {
      order_.emplace_front(key, codes);
      index_.emplace(std::move(key), order_.begin());
      if (index_.size() > kCapacity) {
        // The key is read from the last list node, so the index entry must go before that node is
        // destroyed.
        index_.erase(order_.back().first);
        order_.pop_back();
      }
    }
    return codes;
  }

 private:
  static constexpr size_t kCapacity = 8192;

  static std::vector<std::string> compute(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    size_t start = 0;
    // "ST/STC, DL" gives pieces ST, ST and DL, hence {"ST", "DL"}. Empty text or a trailing
    // separator yields an empty piece, which is dropped.
    while (start <= text.size()) {
      size_t end = text.find_first_of("/,", start);
      if (end == std::string_view::npos) end = text.size();
      std::string code = normalize_text(text.substr(start, end - start));
      if (!code.empty() && seen.insert(code).second) out.push_back(std::move(code));
      start = end + 1;
    }
    return out;
  }

  std::mutex mu_;
  // Most recently used first. index_ points into this list, so both change together under mu_.
  std::list<std::pair<std::string, std::vector<std::string>>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::vector<std::string>>>::iterator> index_;
};

SplitMemo& split_memo() {
  static SplitMemo memo;
  return memo;
}

// A bit number written as canonical decimal text, below 64.
std::optional<int> bit_key(const std::string& key) {
  // A leading zero is refused so that "7" and "07" cannot both fill the same bit; "0" itself
  // passes.
  if (key.empty() || key.size() > 2 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  int bit = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), bit);
  if (ec != std::errc() || p != key.data() + key.size() || bit >= 64) return std::nullopt;
  return bit;
}

std::string required_text(const Json& record, const char* key) {
  const Json* v = jfind(record, key);
  if (!v) throw KeyError(key);
  return v->is_string() ? v->get<std::string>() : value_text(*v);
}

// Callers pass either a single bit number (decode) or a whole mask (decode_match_position).
std::string unknown_code(uint64_t bit) { return "UNKNOWN(" + std::to_string(bit) + ")"; }

// Status of a set of decoded entries: any unconfirmed wins, then any unavailable.
std::string combined_status(const std::vector<std::string>& statuses) {
  // "unavailable" is only remembered, because a later "unconfirmed" still wins. An empty list
  // would give "save_consistent", so callers deal with that case before calling.
  bool unavailable = false;
  for (const auto& s : statuses) {
    if (s == "unconfirmed") return "unconfirmed";
    if (s == "unavailable") unavailable = true;
  }
  return unavailable ? "unavailable" : "save_consistent";
}

const Json& empty_object() {
  static const Json obj = Json::object();
  return obj;
}

}  // namespace

// The unsigned test comes first to keep masks with bit 63 set, which do not fit int64_t. Negative
// numbers, floats, strings and null give no mask.
std::optional<uint64_t> valid_mask(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

std::string normalize_position_code(std::string_view text) { return normalize_text(text); }

std::string normalize_position_code(const Json& value) {
  if (!truthy(value)) return "";
  if (value.is_string()) return normalize_text(value.get_ref<const std::string&>());
  return normalize_text(value_text(value));
}

std::vector<std::string> normalize_position_codes(std::string_view text) { return split_memo().get(text); }

// Only a plain string is split at separators: an array element "ST/DC" stays one code. An object
// contributes its keys, and its values are ignored.
std::vector<std::string> normalize_position_codes(const Json& values) {
  if (values.is_null()) return {};
  if (values.is_string()) return normalize_position_codes(std::string_view(values.get_ref<const std::string&>()));
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string code) {
    if (!code.empty() && seen.insert(code).second) out.push_back(std::move(code));
  };
  if (values.is_array()) {
    for (const auto& v : values) add(normalize_position_code(v));
  } else if (values.is_object()) {
    for (const auto& item : values.items()) add(normalize_text(item.key()));
  } else {
    add(normalize_position_code(values));
  }
  return out;
}

// "AM (L)" becomes "AML" and then "AM"; codes outside the two families, such as "DC", are their
// own group.
std::string normalize_position_group(std::string_view text) {
  std::string code = normalize_text(text);
  if (code == "AMC" || code == "AML" || code == "AMR") return "AM";
  if (code == "WBL" || code == "WBR") return "WB";
  return code;
}

std::string normalize_position_group(const Json& value) {
  return normalize_position_group(std::string_view(normalize_position_code(value)));
}

Json load_position_bits(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path file = path ? *path : paths::project_root() / "config" / "fm27_position_bits.json";
  Json config = load_json_file(file);
  // The table built here is thrown away; building it makes a bad record fail at load rather than
  // at a later decode.
  check_config_content(file, [&] { (void)PositionBits(config); });  // its faults name the file
  return config;
}

PositionBits::PositionBits(const Json& config) {
  if (const Json* positions = jfind(config, "position_bits"); positions && positions->is_object()) {
    for (const auto& [key, record] : positions->items()) {
      auto bit = bit_key(key);
      // A skipped record leaves its bit unset, so decode reports it as unknown unless it is a side
      // bit.
      if (!bit || !truthy(record)) continue;
      if (!record.is_object()) throw ValueError("position bit " + key + ": record must be a map");
      Entry& e = bits_[static_cast<size_t>(*bit)];
      e.position = true;
      e.code = required_text(record, "position_code");
      e.status = required_text(record, "status");
    }
  }
  if (const Json* sides = jfind(config, "tactic_sub_side_bits"); sides && sides->is_object()) {
    for (const auto& [key, record] : sides->items()) {
      auto bit = bit_key(key);
      if (!bit) continue;
      // The flag keeps decode from calling this bit unknown, while side_order_ fixes the order in
      // which sides() reports. One bit may be both position and side.
      bits_[static_cast<size_t>(*bit)].side = true;
      DecodedSide side{*bit, required_text(record, "side_code"), required_text(record, "status")};
      side_order_.emplace_back(*bit, std::move(side));
    }
  }
}

std::vector<DecodedPosition> PositionBits::decode(uint64_t mask) const {
  std::vector<DecodedPosition> out;
  while (mask) {
    int bit = std::countr_zero(mask);
    // Clears the lowest set bit: 12 & 11 leaves 8. Entries therefore come out in rising bit order,
    // and a zero mask gives none.
    mask &= mask - 1;
    const Entry& e = bits_[static_cast<size_t>(bit)];
    // A bit that is only a side is left to sides(); one that is neither still yields an entry, so
    // unmapped bits stay visible.
    if (e.position) {
      out.push_back({bit, e.code, e.status});
    } else if (!e.side) {
      out.push_back({bit, unknown_code(static_cast<uint64_t>(bit)), "unavailable"});
    }
  }
  return out;
}

std::vector<DecodedSide> PositionBits::sides(uint64_t mask) const {
  std::vector<DecodedSide> out;
  for (const auto& [bit, side] : side_order_) {
    if (mask >> bit & 1U) out.push_back(side);
  }
  return out;
}

std::vector<DecodedPosition> decode_position_mask(const Json& mask, const PositionBits& bits) {
  auto m = valid_mask(mask);
  // An invalid mask and a zero mask both end as an empty list, so the caller cannot tell them
  // apart here.
  if (!m) return {};
  return bits.decode(*m);
}

Json decode_position_mask(const Json& mask, const Json& config) {
  return to_json(decode_position_mask(mask, PositionBits(config)));
}

Json to_json(const DecodedPosition& p) {
  Json j = Json::object();
  j["bit"] = p.bit;
  j["code"] = p.code;
  j["status"] = p.status;
  return j;
}

Json to_json(const DecodedSide& s) {
  Json j = Json::object();
  j["bit"] = s.bit;
  j["side"] = s.side;
  j["status"] = s.status;
  return j;
}

namespace {
// Serves both list overloads, with to_json chosen by element type. An empty list becomes an empty
// array, not null.
template <class Decoded>
Json list_json(const std::vector<Decoded>& list) {
  Json out = Json::array();
  for (const auto& d : list) out.push_back(to_json(d));
  return out;
}
}  // namespace

Json to_json(const std::vector<DecodedPosition>& list) { return list_json(list); }
Json to_json(const std::vector<DecodedSide>& list) { return list_json(list); }

Json decode_tactic_slot(const Json& slot, const PositionBits& bits) {
  const Json& unknown_raw = jget(slot, "unknown");
  const Json& unknown = unknown_raw.is_object() ? unknown_raw : empty_object();

  struct Phase {
    Json codes, sides, status, role_index, raw_role_bits;
  };
  auto phase = [&](const char* mask_key, const char* role_key) {
    Phase p;
    std::vector<DecodedPosition> positions;
    std::vector<DecodedSide> sides;
    // An invalid mask leaves both lists empty, which ends in the same "unavailable" status as a
    // zero mask.
    if (auto m = valid_mask(jget(slot, mask_key))) {
      positions = bits.decode(*m);
      sides = bits.sides(*m);
    }
    std::vector<std::string> statuses;
    for (const auto& x : positions) statuses.push_back(x.status);
    for (const auto& x : sides) statuses.push_back(x.status);
    p.status = statuses.empty() ? "unavailable" : combined_status(statuses);
    p.codes = to_json(positions);
    p.sides = to_json(sides);
    p.raw_role_bits = jget(unknown, role_key);
    auto role_bits = valid_mask(p.raw_role_bits);
    // An index exists only when exactly one bit is set: 8 gives 3, while 0 or 12 leaves it null.
    // The raw bits are passed on in either case.
    if (role_bits && std::popcount(*role_bits) == 1) p.role_index = std::countr_zero(*role_bits);
    return p;
  };
  Phase ip = phase("in_possession_mask", "in_possession_role_bits");
  Phase oop = phase("out_of_possession_mask", "out_of_possession_role_bits");

  Json out = Json::object();
  out["slot_number"] = jget(slot, "number");
  out["in_possession_position_codes"] = std::move(ip.codes);
  out["in_possession_sides"] = std::move(ip.sides);
  out["in_possession_position_status"] = std::move(ip.status);
  out["out_of_possession_position_codes"] = std::move(oop.codes);
  out["out_of_possession_sides"] = std::move(oop.sides);
  out["out_of_possession_position_status"] = std::move(oop.status);
  out["in_possession_role_index"] = std::move(ip.role_index);
  // Fixed for both phases, whether or not an index was found.
  out["in_possession_role_status"] = "unconfirmed";
  out["out_of_possession_role_index"] = std::move(oop.role_index);
  out["out_of_possession_role_status"] = "unconfirmed";
  out["raw_in_possession_role_bits"] = std::move(ip.raw_role_bits);
  out["raw_out_of_possession_role_bits"] = std::move(oop.raw_role_bits);
  return out;
}

Json decode_tactic_slot(const Json& slot, const Json& config) { return decode_tactic_slot(slot, PositionBits(config)); }

std::pair<std::string, std::string> decode_match_position(const Json& raw_mask, const PositionBits& bits) {
  auto m = valid_mask(raw_mask);
  if (!m) return {"UNKNOWN", "unavailable"};
  auto decoded = bits.decode(*m);
  // Reached by a zero mask or one holding only side bits. The number shown is the whole mask: side
  // bits 3 and 5 give "UNKNOWN(40)".
  if (decoded.empty()) return {unknown_code(*m), "unavailable"};
  std::string text;
  std::vector<std::string> statuses;
  for (const auto& d : decoded) {
    if (!text.empty()) text += '/';
    text += d.code;
    statuses.push_back(d.status);
  }
  return {text, combined_status(statuses)};
}

std::pair<std::string, std::string> decode_match_position(const Json& raw_mask, const Json& config) {
  return decode_match_position(raw_mask, PositionBits(config));
}

}  // namespace fmk::adapters
