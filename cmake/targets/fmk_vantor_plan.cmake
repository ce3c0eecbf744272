# The match plan's change proposals: the template change plan and the coach's call groundwork.
fmk_library(fmk_vantor_plan
  SOURCES
    src/fm_kestry/diagnosis/change_plan.cpp
    src/fm_kestry/diagnosis/vantor_plan.cpp
    src/fm_kestry/diagnosis/vantor_plan_units.cpp
    src/fm_kestry/diagnosis/vantor_plan_options.cpp
    src/fm_kestry/diagnosis/vantor_plan_call.cpp
    src/fm_kestry/diagnosis/vantor_plan_history.cpp
    src/fm_kestry/diagnosis/vantor_plan_lanes.cpp
    src/fm_kestry/diagnosis/vantor_plan_decision.cpp
    src/fm_kestry/diagnosis/vantor_plan_report.cpp
  DEPS fmk_squad fmk_vantor_plan_base fmk_diagnosis fmk_tactic_intent fmk_foundation fmk_common
    nlohmann_json::nlohmann_json)

# The vantor-plan command.
fmk_library(fmk_vantorplancmd
  SOURCES src/fm_kestry/cli/vantor_plan_command.cpp
  DEPS fmk_vantor_plan fmk_cli fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_vantorplancmd)

# The diagnose command's change step lives here.
cmake_language(DEFER CALL target_link_libraries fmk_diagnosecmd PUBLIC fmk_vantor_plan)

if(FMK_BUILD_TESTS)
  fmk_test(test_vantor_plan
    SOURCES
      tests/fm_kestry/diagnosis/test_change_plan.cpp
      tests/fm_kestry/diagnosis/test_vantor_plan.cpp
      tests/fm_kestry/diagnosis/test_vantor_plan_options.cpp
      tests/fm_kestry/diagnosis/test_vantor_plan_history.cpp
      tests/fm_kestry/diagnosis/test_vantor_plan_lanes.cpp
      tests/fm_kestry/diagnosis/test_vantor_plan_decision.cpp
    DEPS fmk_vantor_plan fmk_testsupport_install)
  fmk_test(test_vantor_plan_command
    SOURCES tests/fm_kestry/cli/test_vantor_plan_command.cpp
    DEPS fmk_vantorplancmd fmk_cli fmk_tactic_intent fmsave_generator fmk_testsupport_install)
  target_compile_definitions(test_vantor_plan_command PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_vantor_plan_command fmsave_fm27_faults fmk_install_data)
  fmk_test(test_damaged_inputs
    SOURCES tests/fm_kestry/cli/test_damaged_inputs.cpp
    DEPS fmk_vantorplancmd fmk_cli fmk_tactic_intent fmsave_generator fmk_testsupport_install)
  target_compile_definitions(test_damaged_inputs PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_damaged_inputs fmsave_fm27_faults fmk_install_data)
endif()
if(FMK_BUILD_BENCH)
  fmk_bench(bench_vantor_plan SOURCES bench/bench_vantor_plan.cpp DEPS fmk_vantor_plan fmk_import fmsave_generator)
  add_dependencies(bench_vantor_plan fmsave_fm27 fmk_install_data)
endif()
