# The recruitment lens's staff search and its ky-staff command. The dispatcher's built-in branch table
# names the command, so the command line library (defined after this file) links this one back.
fmk_library(fmk_recruitment_staff
  SOURCES
    src/fm_kestry/recruitment/staff/value.cpp
    src/fm_kestry/recruitment/staff/search.cpp
    src/fm_kestry/recruitment/staff/command.cpp
    src/fm_kestry/cli/ky_staff_command.cpp
  DEPS fmk_leagues fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_recruitment_staff)

if(FMK_BUILD_TESTS)
  fmk_test(test_recruitment_staff
    SOURCES
      tests/fm_kestry/recruitment/staff/test_value.cpp
      tests/fm_kestry/recruitment/staff/test_search.cpp
      tests/fm_kestry/recruitment/staff/test_command.cpp
    DEPS fmk_recruitment_staff fmk_pipeline fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_ky_staff SOURCES bench/bench_ky_staff.cpp DEPS fmk_recruitment_staff fmk_import fmsave_generator)
  add_dependencies(bench_ky_staff fmsave_fm27 fmk_install_data)
endif()

if(FMK_BUILD_TESTS)
  # The shipped staff configuration on an imported generated world.
  fmk_test(test_recruitment_staff_world
    SOURCES tests/fm_kestry/recruitment/staff/test_staff_world.cpp
    DEPS fmk_recruitment_staff fmk_pipeline fmk_import fmsave_generator fmk_testsupport_install)
  add_dependencies(test_recruitment_staff_world fmsave_fm27)
endif()
