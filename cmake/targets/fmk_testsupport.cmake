if(FMK_BUILD_TESTS)
  add_library(fmk_testsupport STATIC tests/support/scratch.cpp tests/support/tables.cpp tests/support/limited.cpp
    tests/support/readable_text.cpp)
  target_include_directories(fmk_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fmk_testsupport PUBLIC fmk_common GTest::gtest)
  target_compile_definitions(fmk_testsupport PRIVATE
    FMK_BUILD_ROOT_DIR="${FMK_ROOT}" FMK_SOURCE_ROOT_DIR="${PROJECT_SOURCE_DIR}")
endif()
