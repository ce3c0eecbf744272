# The fm-kestry command line: command table and parser, dispatcher, field-status gates, save choice.
fmk_library(fmk_cli
  SOURCES
    src/fm_kestry/cli/parser.cpp
    src/fm_kestry/cli/command_table.cpp
    src/fm_kestry/cli/dispatcher.cpp
    src/fm_kestry/cli/branches.cpp
    src/fm_kestry/save_config.cpp
  DEPS fmk_foundation fmk_common nlohmann_json::nlohmann_json)

add_executable(fm-kestry src/fm_kestry/cli/fm_kestry_main.cpp)
target_link_libraries(fm-kestry PRIVATE fmk_cli)
add_dependencies(fm-kestry fmk_install_data)

if(FMK_BUILD_TESTS)
  fmk_test(test_cli
    SOURCES
      tests/fm_kestry/cli/test_parser.cpp
      tests/fm_kestry/cli/test_dispatcher.cpp
      tests/fm_kestry/cli/test_gates.cpp
    DEPS fmk_cli fmk_testsupport_install)
  fmk_test(test_save_config
    SOURCES tests/fm_kestry/test_save_config.cpp
    DEPS fmk_cli fmk_testsupport_install)
endif()
