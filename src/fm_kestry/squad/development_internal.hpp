#pragma once
// Shared by the development and succession builders.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fm_kestry/common/table.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::squad::dev {

namespace fs = std::filesystem;

// A number from a JSON number or a numeric text; none for anything else (NaN included).
std::optional<double> num_text(std::string_view s);
std::optional<double> num_json(const Json& v);
Json num_or_null(const std::optional<double>& v);
// A snapshot's wage is in the save's currency: converted as the import converts it (unknown where the
// import leaves it unknown).
Json euro_wage(const Json& wage);

// development_rules.json with dotted lookups; a required key that a rule reaches raises.
class Rules {
 public:
  explicit Rules(const fs::path& path);
  const Json* find(std::string_view dotted) const;
  double need(std::string_view dotted) const;                  // plain (or wrapped) number, required
  std::optional<double> wrapped(std::string_view dotted) const;  // optional; a record's `value`
  const Json& raw() const { return cfg_; }

 private:
  fs::path path_;
  Json cfg_;
};

// GK, DC, DL_DR_WB, DM_MC, AM_ML_MR, ST.
std::string position_group(const std::string& position);

// Loan-return congestion rows per position group of the best eleven, in first-seen order; the
// succession variant carries its own texts and no evidence list.
// `players` (the development players, when given) tell whose contract ends before his loan: he does not
// come back.
Json loan_congestion(const Json& squad_report, double capacity_per_slot, bool succession, const Json& players = Json());

// One field of a CSV record by position (quotes removed for a plain quoted value); empty when absent.
std::string_view field_at(std::string_view rec, int index);
// Reads a CSV file keeping only the records `keep` accepts (it sees the record's text and the
// position of each named column, -1 when absent) and only the named columns, cells as text.
CompactTable read_selected(const fs::path& path, const std::vector<std::string>& columns,
                           const std::function<bool(std::string_view record, const std::map<std::string, int>& at)>& keep);

}  // namespace fmk::squad::dev
