# The save-reader bridge (loads the reader library at run time) and the reader's dump tool.
fmk_library(fmk_reader
  SOURCES src/fm_kestry/adapters/fm27_save.cpp
  DEPS fmk_foundation fmk_common ${CMAKE_DL_LIBS})
target_include_directories(fmk_reader PRIVATE ${FMSAVE_DIR}/include)
add_dependencies(fmk_reader fmsave_fm27)

add_executable(fmsave-dump third_party/fmsave_fm27/tools/fmsave_dump.cpp)
target_link_libraries(fmsave-dump PRIVATE fmk_reader)

if(FMK_BUILD_TESTS)
  fmk_test(test_fm27_save
    SOURCES
      tests/fm_kestry/adapters/test_fm27_save.cpp
      tests/fm_kestry/adapters/test_fm27_save_faults.cpp
    DEPS fmk_reader fmsave_writer)
  target_compile_definitions(test_fm27_save PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_fm27_save fmsave_fm27_faults fmsave-dump)

  fmk_test(test_fmsave_container
    SOURCES tests/third_party/fmsave_fm27/test_container.cpp
    DEPS fmk_reader fmsave_writer PkgConfig::ZSTD)
  target_include_directories(test_fmsave_container PRIVATE ${FMSAVE_DIR}/src)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_reader SOURCES bench/bench_reader.cpp DEPS fmk_reader fmsave_writer)
endif()
