# The world generator: a library (used by tests and benchmarks) and the fmsave-generate tool.
fmk_library(fmsave_generator
  SOURCES
    third_party/fmsave_fm27/generator/rng.cpp
    third_party/fmsave_fm27/generator/codes.cpp
    third_party/fmsave_fm27/generator/names.cpp
    third_party/fmsave_fm27/generator/structure.cpp
    third_party/fmsave_fm27/generator/people.cpp
    third_party/fmsave_fm27/generator/season.cpp
    third_party/fmsave_fm27/generator/plants_squad.cpp
    third_party/fmsave_fm27/generator/earlier.cpp
    third_party/fmsave_fm27/generator/tables.cpp
    third_party/fmsave_fm27/generator/plants_diagnosis.cpp
    third_party/fmsave_fm27/generator/plants_gate.cpp
    third_party/fmsave_fm27/generator/plants_setpieces.cpp
    third_party/fmsave_fm27/generator/generator.cpp
    third_party/fmsave_fm27/generator/game_dir.cpp
    third_party/fmsave_fm27/generator/staff_tags.cpp
  DEPS fmsave_writer fmsave_gamefiles fmk_common nlohmann_json::nlohmann_json)
target_include_directories(fmsave_generator PUBLIC ${PROJECT_SOURCE_DIR}/third_party/fmsave_fm27/generator)

add_executable(fmsave-generate third_party/fmsave_fm27/generator/main.cpp)
target_link_libraries(fmsave-generate PRIVATE fmsave_generator)
add_dependencies(fmsave-generate fmk_install_data)

if(FMK_BUILD_TESTS)
  fmk_test(test_fmsave_generator
    SOURCES
      tests/third_party/fmsave_fm27/generator/test_generator.cpp
      tests/third_party/fmsave_fm27/generator/test_earlier.cpp
    DEPS fmsave_generator)
endif()
if(FMK_BUILD_BENCH)
  fmk_bench(bench_generator SOURCES bench/bench_generator.cpp DEPS fmsave_generator)
endif()
