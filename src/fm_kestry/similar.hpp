#pragma once
// Player similarity over legacy-scored rows: a standardised distance that uses only the evidence both
// players have.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::similar {

// At most `top` SimilarResult records (none for a negative `top`), nearest first. ValueError when the
// player is not in the pool or no feature has a number.
std::vector<Json> find_similar(const CompactTable& pool, std::string_view player_id,
                               const std::vector<std::string>& metrics, int64_t top = 10);

}  // namespace fmk::similar
