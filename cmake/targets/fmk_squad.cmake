# The squad lens: the squad engine and its handoff writer, and the squad commands. The dispatcher's
# built-in branch table names the commands, so the command line library links this one back (a cycle
# of static libraries, which CMake resolves).
include(${CMAKE_CURRENT_LIST_DIR}/fmk_vantor_plan_base.cmake)
fmk_library(fmk_squad
  SOURCES
    src/fm_kestry/squad/engine.cpp
    src/fm_kestry/squad/engine_analysis.cpp
    src/fm_kestry/squad/engine_risks.cpp
    src/fm_kestry/squad/engine_report.cpp
    src/fm_kestry/squad/handoff.cpp
    src/fm_kestry/squad/snapshots.cpp
    src/fm_kestry/squad/development.cpp
    src/fm_kestry/squad/development_succession.cpp
    src/fm_kestry/squad/formation_fit.cpp
    src/fm_kestry/squad/tactic_plan.cpp
    src/fm_kestry/squad/tactic_builder.cpp
    src/fm_kestry/squad/scan.cpp
    src/fm_kestry/squad/risk.cpp
    src/fm_kestry/squad/horizons.cpp
    src/fm_kestry/squad/health.cpp
    src/fm_kestry/squad/report.cpp
    src/fm_kestry/squad/registration.cpp
  DEPS fmk_vantor_plan_base fmk_import fmk_matchstats fmk_leagues fmk_codes fmk_foundation fmk_common nlohmann_json::nlohmann_json
    PkgConfig::ZSTD)

fmk_library(fmk_squadcmd
  SOURCES src/fm_kestry/cli/squad_commands.cpp src/fm_kestry/cli/squad_history_commands.cpp
    src/fm_kestry/cli/squad_weekly_commands.cpp
  DEPS fmk_squad fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_squadcmd)

if(FMK_BUILD_TESTS)
  fmk_test(test_squad
    SOURCES
      tests/fm_kestry/squad/test_engine.cpp
      tests/fm_kestry/squad/test_handoff.cpp
      tests/fm_kestry/squad/test_formation_fit.cpp
      tests/fm_kestry/squad/test_tactic_plan.cpp
      tests/fm_kestry/squad/test_tactic_builder.cpp
    DEPS fmk_squad fmk_squadcmd fmk_cli fmk_testsupport_install)
  fmk_test(test_squad_snapshots
    SOURCES tests/fm_kestry/squad/test_snapshots.cpp
    DEPS fmk_squad fmk_recruitment fmsave_generator fmk_testsupport_install)
  target_compile_definitions(test_squad_snapshots PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_squad_snapshots fmsave_fm27_faults)
  fmk_test(test_squad_weekly
    SOURCES tests/fm_kestry/squad/test_weekly.cpp
    DEPS fmk_squadcmd fmk_cli fmk_testsupport_install)
  fmk_test(test_squad_development
    SOURCES tests/fm_kestry/squad/test_development.cpp
    DEPS fmk_squad fmk_diagnosis fmk_testsupport_install)
  fmk_test(test_squad_command
    SOURCES tests/fm_kestry/cli/test_squad_commands.cpp tests/fm_kestry/cli/test_squad_history_commands.cpp
    DEPS fmk_squadcmd fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_squad SOURCES bench/bench_squad.cpp DEPS fmk_squadcmd fmk_import fmsave_generator)
  add_dependencies(bench_squad fmsave_fm27 fmk_install_data)
  fmk_bench(bench_snapshots SOURCES bench/bench_snapshots.cpp DEPS fmk_squadcmd fmk_import fmsave_generator)
  add_dependencies(bench_snapshots fmsave_fm27 fmk_install_data)
  fmk_bench(bench_tactic_builder SOURCES bench/bench_tactic_builder.cpp DEPS fmk_squadcmd fmk_import fmsave_generator)
  add_dependencies(bench_tactic_builder fmsave_fm27 fmk_install_data)
endif()
