# The save import: every run-directory file of one import, and the tactic-usage resolver over them.
fmk_library(fmk_import
  SOURCES
    src/fm_kestry/adapters/fm27_import.cpp
    src/fm_kestry/adapters/fm27_import_files.cpp
    src/fm_kestry/adapters/fm27_import_players.cpp
    src/fm_kestry/adapters/fm27_import_staff.cpp
    src/fm_kestry/adapters/fm27_import_squad.cpp
    src/fm_kestry/adapters/fm27_import_matches.cpp
    src/fm_kestry/diagnosis/tactic_usage.cpp
  DEPS fmk_matchstats fmk_leagues fmk_reader fmk_codes fmk_foundation fmk_common PkgConfig::ZSTD)

if(FMK_BUILD_TESTS)
  fmk_test(test_fm27_import
    SOURCES
      tests/fm_kestry/adapters/test_fm27_import.cpp
      tests/fm_kestry/adapters/test_fm27_import_club.cpp
      tests/fm_kestry/adapters/test_fm27_import_matches.cpp
    DEPS fmk_import fmsave_writer fmsave_generator fmk_testsupport_install)
  target_compile_definitions(test_fm27_import PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_fm27_import fmsave_fm27_faults fmsave_fm27)
  fmk_test(test_tactic_usage
    SOURCES tests/fm_kestry/diagnosis/test_tactic_usage.cpp
    DEPS fmk_import)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_import SOURCES bench/bench_import.cpp DEPS fmk_import fmsave_generator)
  add_dependencies(bench_import fmsave_fm27 fmk_install_data)
  fmk_bench(bench_hostile SOURCES bench/bench_hostile.cpp DEPS fmk_import fmsave_generator)
  add_dependencies(bench_hostile fmsave_fm27 fmk_install_data)
endif()
