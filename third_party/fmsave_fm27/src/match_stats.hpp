#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fmsave {

// Decodes the match_stats_cfg bytes into the interface's form: an encoded list of column names, a
// varint row count and the rows. Malformed bytes raise enc::FormatError.
std::string decode_team_match_stats(const uint8_t* data, size_t size);

}  // namespace fmsave
