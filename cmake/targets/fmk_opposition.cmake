# The opposition analysis of the match lens, and the decide command that writes its decision log.
fmk_library(fmk_opposition
  SOURCES
    src/fm_kestry/opposition/decision_record.cpp
    src/fm_kestry/opposition/engine.cpp
    src/fm_kestry/opposition/engine_styles.cpp
    src/fm_kestry/opposition/engine_matrix.cpp
    src/fm_kestry/opposition/engine_plan.cpp
    src/fm_kestry/opposition/engine_card.cpp
    src/fm_kestry/opposition/engine_analysis.cpp
    src/fm_kestry/opposition/formation.cpp
    src/fm_kestry/opposition/clusters.cpp
    src/fm_kestry/opposition/vantor.cpp
    src/fm_kestry/opposition/catalogues.cpp
    src/fm_kestry/opposition/match_plan.cpp
    src/fm_kestry/opposition/briefing.cpp
    src/fm_kestry/opposition/plans.cpp
  DEPS fmk_diagnosis fmk_codes fmk_foundation fmk_common nlohmann_json::nlohmann_json)

fmk_library(fmk_decidecmd
  SOURCES src/fm_kestry/cli/decide_command.cpp src/fm_kestry/cli/opponent_command.cpp
  DEPS fmk_opposition fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_decidecmd)

if(FMK_BUILD_BENCH)
  fmk_bench(bench_opposition SOURCES bench/bench_opposition.cpp DEPS fmk_decidecmd fmk_opposition fmk_cli fmk_import fmk_reader fmsave_generator)
  add_dependencies(bench_opposition fmk_install_data)
endif()

if(FMK_BUILD_TESTS)
  fmk_test(test_opposition
    SOURCES
      tests/fm_kestry/opposition/test_decision_record.cpp
      tests/fm_kestry/opposition/test_engine.cpp
      tests/fm_kestry/opposition/test_profile.cpp
      tests/fm_kestry/opposition/test_styles.cpp
      tests/fm_kestry/opposition/test_catalogues.cpp
      tests/fm_kestry/opposition/test_matrix.cpp
      tests/fm_kestry/opposition/test_plan_items.cpp
      tests/fm_kestry/opposition/test_card.cpp
      tests/fm_kestry/opposition/test_formation.cpp
      tests/fm_kestry/opposition/test_clusters.cpp
      tests/fm_kestry/opposition/test_analysis.cpp
      tests/fm_kestry/opposition/test_match_plan.cpp
      tests/fm_kestry/cli/test_decide_command.cpp
      tests/fm_kestry/cli/test_opponent_command.cpp
    DEPS fmk_decidecmd fmk_opposition fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_TESTS)
  fmk_test(test_opposition_briefing
    SOURCES
      tests/fm_kestry/opposition/test_briefing.cpp
      tests/fm_kestry/opposition/test_plans.cpp
    DEPS fmk_opposition)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_match_plans SOURCES bench/bench_match_plans.cpp DEPS fmk_opposition fmk_import fmsave_generator)
  add_dependencies(bench_match_plans fmsave_fm27 fmk_install_data)
endif()
