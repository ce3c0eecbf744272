# The import commands (import-save behind its cache, import, map). The dispatcher's built-in branch
# table names them, so the command line library (defined after this file) links this one back: a cycle
# of static libraries, which CMake resolves. The fm-kestry executable gets it through fmk_cli.
fmk_library(fmk_importcmd
  SOURCES src/fm_kestry/cli/import_commands.cpp
  DEPS fmk_import fmk_cli fmk_reader fmk_foundation fmk_common OpenSSL::Crypto nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_importcmd)

if(FMK_BUILD_TESTS)
  fmk_test(test_import_commands
    SOURCES tests/fm_kestry/cli/test_import_commands.cpp
    DEPS fmk_importcmd fmk_cli fmsave_generator fmk_testsupport_install PkgConfig::ZSTD)
  target_compile_definitions(test_import_commands PRIVATE
    FMSAVE_FAULTS_LIBRARY="${FMSAVE_FAULTS_DIR}/libfmsave_fm27.so")
  add_dependencies(test_import_commands fmsave_fm27_faults)
endif()
