# Declared team instructions and their intent check, and the team-instructions command.
fmk_library(fmk_tactic_intent
  SOURCES src/fm_kestry/diagnosis/tactic_declarations.cpp
  DEPS fmk_codes fmk_foundation fmk_common nlohmann_json::nlohmann_json)

fmk_library(fmk_teaminstructionscmd
  SOURCES src/fm_kestry/cli/team_instructions_command.cpp
  DEPS fmk_tactic_intent fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_teaminstructionscmd)

if(FMK_BUILD_TESTS)
  fmk_test(test_tactic_declarations
    SOURCES
      tests/fm_kestry/diagnosis/test_tactic_declarations.cpp
      tests/fm_kestry/cli/test_team_instructions_command.cpp
    DEPS fmk_teaminstructionscmd fmk_tactic_intent fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_tactic_intent SOURCES bench/bench_tactic_intent.cpp
    DEPS fmk_tactic_intent fmk_diagnosecmd fmk_cli fmk_import fmk_reader fmsave_generator)
  add_dependencies(bench_tactic_intent fmk_install_data)
endif()
