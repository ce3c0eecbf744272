#include "fm_kestry/ui/record_text.hpp"

#include <cmath>
#include <cstdint>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/ui/page_data.hpp"

namespace fmk::ui {

std::string plain_text(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

std::string id_text(const Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return std::to_string(static_cast<int64_t>(d));
  }
  return plain_text(v);
}

Json read_record(const std::filesystem::path& path) {
  auto doc = _read_json(path);
  return doc && doc->is_object() ? std::move(*doc) : Json::object();
}

std::string whole_text(double v) { return format_fixed(round_half_even(v, 0), 0); }

}  // namespace fmk::ui
