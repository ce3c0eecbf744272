# The pipeline driver, the save-folder watcher, the language-cache step, the developer checks, the least
# of the dashboard's analysis runs, and the programs: tamsel, run-real-pipeline and the two checks.
fmk_library(fmk_pipeline
  SOURCES
    src/fm_kestry/scripts/run_real_pipeline.cpp
    src/fm_kestry/scripts/build_i18n.cpp
    src/fm_kestry/scripts/match_stats_evidence.cpp
    src/fm_kestry/scripts/staff_block_evidence.cpp
    src/fm_kestry/watch.cpp
    src/fm_kestry/ui/settings.cpp
    src/fm_kestry/ui/autorefresh.cpp
  DEPS fmk_cli fmk_i18n fmk_matchstats fmk_foundation fmk_common nlohmann_json::nlohmann_json Threads::Threads)

# `watch` sits above the dispatcher's library; this object registers it at start-up in every program
# that runs the command line.
add_library(fmk_watch_command OBJECT src/fm_kestry/watch_command.cpp)
target_link_libraries(fmk_watch_command PUBLIC fmk_pipeline)

function(fmk_app name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE fmk_watch_command fmk_pipeline)
  add_dependencies(${name} fmk_install_data)
endfunction()

fmk_app(tamsel src/tamsel_entry.cpp)
fmk_app(run-real-pipeline src/fm_kestry/scripts/run_real_pipeline_main.cpp)
fmk_app(match-stats-evidence src/fm_kestry/scripts/match_stats_evidence_main.cpp)
fmk_app(staff-block-evidence src/fm_kestry/scripts/staff_block_evidence_main.cpp)

if(TARGET fm-kestry)
  target_link_libraries(fm-kestry PRIVATE fmk_watch_command fmk_pipeline)
endif()

if(FMK_BUILD_TESTS)
  fmk_test(test_pipeline
    SOURCES
      tests/fm_kestry/scripts/test_run_real_pipeline.cpp
      tests/fm_kestry/scripts/test_build_i18n.cpp
      tests/fm_kestry/test_watch.cpp
      tests/fm_kestry/ui/test_autorefresh.cpp
    DEPS fmk_watch_command fmk_pipeline fmsave_gamefiles fmk_testsupport_install)
  target_compile_definitions(test_pipeline PRIVATE FMK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  fmk_test(test_evidence_checks
    SOURCES
      tests/fm_kestry/scripts/test_match_stats_evidence.cpp
      tests/fm_kestry/scripts/test_staff_block_evidence.cpp
    DEPS fmk_pipeline fmk_testsupport_install)
endif()
if(FMK_BUILD_BENCH)
  fmk_bench(bench_pipeline SOURCES bench/bench_pipeline.cpp DEPS fmk_watch_command fmk_pipeline fmsave_generator)
  add_dependencies(bench_pipeline fmsave_fm27 fmk_install_data)
endif()
