# Foundations every subsystem builds on: data locations, shipped configuration, visibility mode,
# the canonical player schema and the table-file toolkit.
fmk_library(fmk_foundation
  SOURCES
    src/fm_kestry/platform/system.cpp
    src/fm_kestry/paths.cpp
    src/fm_kestry/output_check.cpp
    src/fm_kestry/knowledge/core.cpp
    src/fm_kestry/realism.cpp
    src/fm_kestry/availability.cpp
    src/fm_kestry/core.cpp
    src/fm_kestry/core_gates.cpp
  DEPS fmk_common PkgConfig::GUMBO)

if(FMK_BUILD_TESTS)
  # Test helpers that set the install root through the foundation's seam.
  add_library(fmk_testsupport_install STATIC tests/support/install.cpp)
  target_link_libraries(fmk_testsupport_install PUBLIC fmk_testsupport fmk_foundation)

  fmk_test(test_foundation
    SOURCES
      tests/fm_kestry/test_paths.cpp
      tests/fm_kestry/knowledge/test_knowledge_core.cpp
      tests/fm_kestry/test_realism.cpp
      tests/fm_kestry/test_availability.cpp
      tests/fm_kestry/test_core.cpp
    DEPS fmk_foundation)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_foundation SOURCES bench/bench_foundation.cpp DEPS fmk_foundation)
endif()
