# The staff component of the squad lens (staff report and job tags), the staff training planner and
# their commands. The dispatcher's built-in branch table names the commands, so the command line
# library links the commands' library back (a cycle of static libraries, which CMake resolves).
fmk_library(fmk_staff
  SOURCES
    src/fm_kestry/staff/config.cpp
    src/fm_kestry/staff/tags.cpp
    src/fm_kestry/staff/report.cpp
    src/fm_kestry/staff/staff_file.cpp
    src/fm_kestry/squad/staff_planner.cpp
  DEPS fmk_leagues fmk_codes fmk_foundation fmk_common nlohmann_json::nlohmann_json)

fmk_library(fmk_staffcmd
  SOURCES src/fm_kestry/cli/staff_commands.cpp
  DEPS fmk_staff fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_staffcmd)

if(FMK_BUILD_TESTS)
  fmk_test(test_staff
    SOURCES
      tests/fm_kestry/staff/test_staff_report.cpp
      tests/fm_kestry/staff/test_tags.cpp
      tests/fm_kestry/squad/test_staff_planner.cpp
      tests/fm_kestry/cli/test_staff_commands.cpp
    DEPS fmk_staffcmd fmk_cli fmk_testsupport_install)
  fmk_test(test_staff_generated SOURCES tests/fm_kestry/staff/test_generated_tags.cpp DEPS fmk_staff fmsave_generator)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_staff SOURCES bench/bench_staff.cpp DEPS fmk_staffcmd fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_staff fmsave_fm27 fmk_install_data)
endif()
