#pragma once
// The weekly squad report: the risk register, horizons and health index over this analysis's squad
// files, the other lenses' answers mapped onto the slots, the requests sent out again, and the
// manager's weekly Markdown.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;

// (rewritten squad report, weekly Markdown). Writes squad_risks.json, squad_report.json,
// squad_weekly.json, squad_weekly.md, search_requests.json and handoff/orrel_to_vantor.json.
std::pair<Json, std::string> build_report(const fs::path& data_dir, const std::optional<fs::path>& config_path = std::nullopt,
                                          const std::optional<fs::path>& health_config_path = std::nullopt);

// What the report says of recruitment's answers to its requests.
inline constexpr const char* KESTRY_ANSWERS_ATTACHED = "candidate profiles attached; order preserved";
inline constexpr const char* KESTRY_NO_ANSWERS = "no KESTRY answers yet";
inline constexpr const char* KESTRY_ANSWERS_FOLLOW =
    "KESTRY answers these requests later in this analysis: handoff/kestry_to_orrel.json and the KESTRY page";

// "Requests sent to KESTRY: n (the needs by name)" and where recruitment's answers are.
std::string kestry_requests_line(const Json& report);

std::string render_weekly(const Json& report);
// How many lines the weekly report lists under its decisions (the health change, the KESTRY requests,
// loan recalls, the absent starters' stand-ins, renewals due and at most three personnel checks), for
// pages that point to them.
size_t weekly_decision_count(const Json& report);

}  // namespace fmk::squad
