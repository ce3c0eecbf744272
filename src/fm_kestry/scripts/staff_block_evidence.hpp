#pragma once
// A developer check over the save's undecoded 26-value staff block: per-position distributions, per-job
// means, where each expected job stands out, rank correlations between positions and a proposed label
// per position with a confidence, so that a person can judge what each position holds. It decodes
// nothing and assigns no field status.
#include <array>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::scripts::staff_block_evidence {

namespace fs = std::filesystem;

inline constexpr int BLOCK_VALUES = 26;

struct ExpectedLink {
  std::string_view job;
  std::vector<std::string_view> patterns;
  std::vector<std::string_view> candidate_labels;
};
const std::vector<ExpectedLink>& expected_links();

// The parsed staff.json and the check's configuration give the evidence record. A configuration key
// that a step needs and lacks is a KeyError.
Json analyze(const Json& staff_doc, const Json& config);
std::string render_markdown(const Json& record);

// Reads both inputs (a missing or invalid file is an error), writes the JSON and the Markdown, prints
// the reason or the status, and returns 3 when blocked, else 0.
int run(const fs::path& staff, const fs::path& output_json, const fs::path& output_markdown, const fs::path& config,
        std::ostream& console);

}  // namespace fmk::scripts::staff_block_evidence
