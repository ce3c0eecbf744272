#pragma once
// The squad scan: what changed between two archived snapshots of the managed career, player by
// player, and how each slot of the current tactic fares when both squads are re-scored. Also the
// shared Explanation record builder of the squad lens's reports.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;

// {what, why, evidence, confidence {level, reason = why}, risk, next_step}.
Json explanation(const std::string& what, const std::string& why, const Json& evidence = Json::array(),
                 const std::string& level = "low", const std::string& risk = "unknown",
                 const std::string& next_step = "Review source data.");

struct VerdictFlags {
  bool starter_left = false, starter_injured = false, starter_loaned = false, newly_vulnerable = false;
};
// A SlotVerdict without the slot's figures; `causes` is the evidence list.
Json slot_verdict(const std::optional<double>& before, const std::optional<double>& after,
                  const std::optional<double>& threshold, const VerdictFlags& flags = {},
                  const Json& causes = Json::array());

// The ArchivedSlotScore list of one snapshot under one tactic, in the engine's best-eleven order.
Json recompute_snapshot_slots(const Json& snapshot, const Json& tactic, const Json& managed_club_uid,
                              const std::optional<fs::path>& data_dir = std::nullopt);

// The SquadScan of two snapshots (without tactic_basis and tactic_name). Without a configuration
// record the installed squad_scan.json is read; without an answers path the run directory's
// handoff/vantor_to_orrel.json. Answers are copied only when they carry `save_sha256` (when given).
Json diff(const Json& earlier, const Json& later, const Json* config = nullptr,
          const std::optional<fs::path>& vantor_path = std::nullopt,
          const std::optional<std::string>& save_sha256 = std::nullopt);

// The scan as Markdown; its players are named with what `roster` says of them now.
std::string render_scan_markdown(const Json& scan, const availability::Roster& roster = {});

struct ScanOptions {
  std::optional<std::string> from_date, to_date, career_id;
  std::optional<fs::path> snapshots_root;  // default: the run directory's, else the work folder's
};
// Selects the snapshots of the career and compares them. Writes nothing.
Json scan_archives(const fs::path& data_dir, const ScanOptions& options = {});

// The installed squad_scan.json (read on every call: a ValueError or file error when unreadable).
Json load_scan_config();

}  // namespace fmk::squad
