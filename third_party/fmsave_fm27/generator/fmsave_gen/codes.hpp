#pragma once
// The game's code tables as the generator encodes with them: read from the shipped config folder
// at generation time, so positions, tactic roles and instructions decode with the same tables.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fmsave::gen {

struct RolePattern {
  int position_bit = 0;
  uint64_t role_bits = 0;
  uint64_t trail_bits = 0;
  std::optional<std::string> label;  // none: a pattern seen with several roles
};

struct EnumMember {
  std::string name;
  uint64_t value = 0;
  std::vector<std::string> duties;  // member names of the duties the role takes
};

struct TeamInstructionPart {
  int byte = 0;
  uint64_t mask = 0;
  int shift = 0;
};

struct TeamInstructionField {
  std::string key;
  std::vector<TeamInstructionPart> parts;
  std::vector<uint64_t> codes;
  std::map<std::string, uint64_t> option_code;  // option key -> code
};

struct CodeTables {
  std::map<std::string, int> position_bit;   // position code -> bit
  std::map<std::string, int> side_bit;       // side code (L, C, R) -> bit
  int unnamed_bit = -1;                      // a bit below 16 that neither map names
  std::vector<RolePattern> ip_patterns, oop_patterns;
  std::vector<EnumMember> ip_roles, oop_roles;
  std::map<std::string, uint64_t> ip_duties, oop_duties;
  std::vector<int> ip_instruction_ids, oop_instruction_ids;  // player-instruction option ids by phase
  std::map<int, int> instruction_group;                      // option id -> its group's index in the layout
  std::vector<int> unknown_instruction_ids;                 // bits below 31 that no option names
  std::vector<TeamInstructionField> team_instruction_fields;
  std::vector<int> set_piece_lists;  // configured list indexes
  int extras_from_substitute_slot = 20;
  std::vector<std::string> attributes;  // attribute.<name> records of the field-status file
  // Plausibility limits (our normal values stay well below them; planted ones go well above).
  double shots_max = 40, shots_on_target_max = 20, goals_max = 15;
  int staff_group_min = 10;  // least rows per job group of the staff-block evidence

  int bit_of(const std::string& code) const;  // -1 when unnamed
  uint64_t mask_of(const std::string& code) const;
};

// Reads the tables from a config folder; a missing required file or key is an fmk error.
CodeTables load_code_tables(const std::filesystem::path& config_dir);

// A number given as JSON number or text (decimal, 0x, 0o, 0b).
uint64_t parse_code_number(const std::string& text);

}  // namespace fmsave::gen
