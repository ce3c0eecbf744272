# The game's code tables: field statuses, position and tactic decoders, role helpers and the
# slot assignment solver.
fmk_library(fmk_codes
  SOURCES
    src/fm_kestry/adapters/fm27_positions.cpp
    src/fm_kestry/adapters/fm27_tactic_codes.cpp
    src/fm_kestry/adapters/fm27_field_status.cpp
    src/fm_kestry/diagnosis/role_fit.cpp
    src/fm_kestry/diagnosis/tactic_intent.cpp
    src/fm_kestry/diagnosis/tactic_roles.cpp
    src/fm_kestry/squad/assignment.cpp
  DEPS fmk_foundation fmk_common)

if(FMK_BUILD_TESTS)
  fmk_test(test_codes
    SOURCES
      tests/fm_kestry/adapters/test_fm27_positions.cpp
      tests/fm_kestry/adapters/test_fm27_tactic_codes.cpp
      tests/fm_kestry/adapters/test_fm27_field_status.cpp
      tests/fm_kestry/diagnosis/test_role_fit.cpp
      tests/fm_kestry/diagnosis/test_tactic_intent.cpp
      tests/fm_kestry/diagnosis/test_tactic_roles.cpp
      tests/fm_kestry/squad/test_assignment.cpp
    DEPS fmk_codes fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_assignment SOURCES bench/bench_assignment.cpp DEPS fmk_codes)
endif()
