# The save import: every run-directory file of one import, and the tactic-usage resolver over them.
fmk_library(fmk_import
  SOURCES
    src/fm_kestry/diagnosis/tactic_usage.cpp
  DEPS fmk_codes fmk_foundation fmk_common)

if(FMK_BUILD_TESTS)
  fmk_test(test_tactic_usage
    SOURCES tests/fm_kestry/diagnosis/test_tactic_usage.cpp
    DEPS fmk_import)
endif()
