#pragma once
// The constant English -> Turkish tables of the Turkish pass (tr_tables.cpp), in lookup order.
#include <span>
#include <string_view>

namespace fmk::i18n::tr_data {

struct Row {
  std::string_view en, tr;
};

// Glossary sources and the position codes.
extern const std::span<const Row> POSITION_CODES, DUTIES, POSITIONS, SET_PIECES, STAFF_JOBS, ATTRIBUTES, ROLES,
    INSTRUCTIONS, WORDS, METRICS;
// Whole texts that always read the same.
extern const std::span<const Row> SENTENCES;

}  // namespace fmk::i18n::tr_data
