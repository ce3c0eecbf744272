# Team match records and their fixture join, the plausibility guard, the managed team's matches,
# team season statistics and the starter benchmarks.
fmk_library(fmk_matchstats
  SOURCES
    src/fm_kestry/diagnosis/team_matches.cpp
    src/fm_kestry/diagnosis/match_stats_plausibility.cpp
    src/fm_kestry/diagnosis/team_season_stats.cpp
    src/fm_kestry/diagnosis/player_benchmarks.cpp
    src/fm_kestry/adapters/fm27_match_stats.cpp
  DEPS fmk_codes fmk_foundation fmk_common)

if(FMK_BUILD_TESTS)
  fmk_test(test_matchstats
    SOURCES
      tests/fm_kestry/adapters/test_fm27_match_stats.cpp
      tests/fm_kestry/diagnosis/test_match_stats_plausibility.cpp
      tests/fm_kestry/diagnosis/test_team_matches.cpp
      tests/fm_kestry/diagnosis/test_team_season_stats.cpp
      tests/fm_kestry/diagnosis/test_player_benchmarks.cpp
    DEPS fmk_matchstats fmk_foundation)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_matchstats SOURCES bench/bench_matchstats.cpp DEPS fmk_matchstats)
  add_dependencies(bench_matchstats fmk_install_data)
endif()
