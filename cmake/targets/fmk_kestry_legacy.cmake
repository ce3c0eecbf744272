# KESTRY's legacy role-profile scoring: the scorer and its results page (beside core), player
# similarity, and the score, shortlist, recommend and similar commands. The dispatcher's built-in
# branch table names the commands, so the command line library links this one back (as with the
# import commands).
fmk_library(fmk_kestry_legacy
  SOURCES
    src/fm_kestry/core_scoring.cpp
    src/fm_kestry/core_results_page.cpp
    src/fm_kestry/similar.cpp
    src/fm_kestry/cli/scoring_commands.cpp
  DEPS fmk_cli fmk_leagues fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_kestry_legacy)

if(FMK_BUILD_TESTS)
  fmk_test(test_kestry_legacy
    SOURCES
      tests/fm_kestry/test_core_scoring.cpp
      tests/fm_kestry/test_core_results_page.cpp
      tests/fm_kestry/test_similar.cpp
      tests/fm_kestry/cli/test_scoring_commands.cpp
    DEPS fmk_kestry_legacy fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_kestry_legacy SOURCES bench/bench_kestry_legacy.cpp DEPS fmk_kestry_legacy fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_kestry_legacy fmsave_fm27 fmk_install_data)
endif()
