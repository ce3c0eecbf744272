# The season diagnosis (VANTOR): diagnose_rows with its personnel signals, the decision log it reads,
# and the diagnose command. The command library joins fmk_cli the way the import commands do.
fmk_library(fmk_diagnosis
  SOURCES
    src/fm_kestry/diagnosis/engine.cpp
    src/fm_kestry/diagnosis/engine_personnel.cpp
    src/fm_kestry/diagnosis/engine_tables.cpp
    src/fm_kestry/diagnosis/slot_join.cpp
    src/fm_kestry/diagnosis/role_execution.cpp
    src/fm_kestry/diagnosis/set_pieces.cpp
    src/fm_kestry/diagnosis/league_table.cpp
    src/fm_kestry/diagnosis/vantor_handoff.cpp
    src/fm_kestry/diagnosis/gate_hook.cpp
    src/fm_kestry/diagnosis/vantor_gate_inputs.cpp
    src/fm_kestry/diagnosis/vantor_calibration.cpp
    src/fm_kestry/diagnosis/vantor_areas.cpp
    src/fm_kestry/diagnosis/stat_findings.cpp
    src/fm_kestry/diagnosis/stat_families.cpp
    src/fm_kestry/diagnosis/stat_audit.cpp
    src/fm_kestry/diagnosis/stat_gate_steps.cpp
    src/fm_kestry/diagnosis/player_evidence.cpp
    src/fm_kestry/diagnosis/findings_report.cpp
    src/fm_kestry/diagnosis/gate_assembly.cpp
    src/fm_kestry/diagnosis/vantor_context.cpp
    src/fm_kestry/diagnosis/context_layers.cpp
    src/fm_kestry/opposition/decision_log.cpp
  DEPS fmk_matchstats fmk_codes fmk_foundation fmk_common nlohmann_json::nlohmann_json)

fmk_library(fmk_diagnosecmd
  SOURCES src/fm_kestry/cli/diagnose_command.cpp
  DEPS fmk_diagnosis fmk_leagues fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_diagnosecmd)
# The command's guarded set-piece and join blocks; the join reads the import's tactic-usage resolver.
fmk_library(fmk_diagnoseblocks
  SOURCES src/fm_kestry/diagnosis/command_blocks.cpp
  DEPS fmk_diagnosis fmk_import fmk_common nlohmann_json::nlohmann_json)
target_link_libraries(fmk_diagnosecmd PUBLIC fmk_diagnoseblocks)

if(FMK_BUILD_TESTS)
  # A run directory of a few small leagues for the diagnosis tests of this and later components.
  add_library(fmk_testsupport_diagnosis STATIC tests/fm_kestry/diagnosis/run_builder.cpp)
  target_link_libraries(fmk_testsupport_diagnosis PUBLIC fmk_testsupport fmk_diagnosis fmk_common)

  fmk_test(test_diagnosis
    SOURCES
      tests/fm_kestry/diagnosis/test_engine.cpp
      tests/fm_kestry/diagnosis/test_engine_personnel.cpp
      tests/fm_kestry/diagnosis/test_vantor_gate.cpp
      tests/fm_kestry/diagnosis/test_stat_findings.cpp
      tests/fm_kestry/opposition/test_decision_log.cpp
      tests/fm_kestry/cli/test_diagnose_command.cpp
      tests/fm_kestry/diagnosis/test_slot_join.cpp
      tests/fm_kestry/diagnosis/test_role_execution.cpp
      tests/fm_kestry/diagnosis/test_set_pieces.cpp
      tests/fm_kestry/diagnosis/test_vantor_handoff.cpp
      tests/fm_kestry/diagnosis/test_command_blocks.cpp
      tests/fm_kestry/diagnosis/test_player_evidence.cpp
      tests/fm_kestry/diagnosis/test_findings_report.cpp
      tests/fm_kestry/diagnosis/test_vantor_context.cpp
      tests/fm_kestry/diagnosis/test_context_layers.cpp
    DEPS fmk_diagnosecmd fmk_diagnosis fmk_cli fmk_testsupport_diagnosis fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_diagnosis SOURCES bench/bench_diagnosis.cpp DEPS fmk_diagnosecmd fmk_cli fmk_import fmk_reader fmsave_generator)
  add_dependencies(bench_diagnosis fmk_install_data)
endif()
