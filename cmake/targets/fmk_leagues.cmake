# League memberships, the league hierarchy and pools, the player rows and the player competition rows.
fmk_library(fmk_leagues
  SOURCES
    src/fm_kestry/adapters/fm27_conversions.cpp
    src/fm_kestry/adapters/fm27_leagues.cpp
    src/fm_kestry/leagues.cpp
    src/fm_kestry/core_pools.cpp
    src/fm_kestry/adapters/fm27_player_rows.cpp
    src/fm_kestry/adapters/fm27_competition_rows.cpp
  DEPS fmk_codes fmk_reader fmk_foundation fmk_common)

if(FMK_BUILD_TESTS)
  fmk_test(test_leagues
    SOURCES
      tests/fm_kestry/adapters/test_fm27_leagues.cpp
      tests/fm_kestry/test_leagues.cpp
      tests/fm_kestry/test_core_pools.cpp
      tests/fm_kestry/adapters/test_fm27_player_rows.cpp
      tests/fm_kestry/adapters/test_fm27_competition_rows.cpp
    DEPS fmk_leagues fmk_testsupport_install)
endif()

if(FMK_BUILD_TESTS)
  # On a generated world read through the reader library of the build root.
  fmk_test(test_leagues_world
    SOURCES tests/fm_kestry/adapters/test_leagues_world.cpp
    DEPS fmk_leagues fmsave_generator)
  add_dependencies(test_leagues_world fmsave_fm27)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_player_rows SOURCES bench/bench_player_rows.cpp DEPS fmk_leagues fmsave_generator)
  add_dependencies(bench_player_rows fmsave_fm27 fmk_install_data)
endif()
