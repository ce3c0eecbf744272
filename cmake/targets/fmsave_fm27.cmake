# The stand-in save reader: the writer library (used by the generator and tests), the reader library
# that the program loads at run time from <install root>/third_party/fmsave_fm27/fmsave/, and its
# test build with fault hooks.
set(FMSAVE_DIR ${PROJECT_SOURCE_DIR}/third_party/fmsave_fm27)

fmk_library(fmsave_writer
  SOURCES third_party/fmsave_fm27/src/writer.cpp
  DEPS fmk_common PkgConfig::ZSTD)
target_include_directories(fmsave_writer PUBLIC ${FMSAVE_DIR}/include)

# Self-contained: only the C entry points are visible, so nothing clashes with the program's symbols.
function(fmsave_reader_library name outdir)
  add_library(${name} MODULE
    third_party/fmsave_fm27/src/library.cpp
    third_party/fmsave_fm27/src/match_stats.cpp)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME fmsave_fm27
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${FMSAVE_DIR}/include ${FMSAVE_DIR}/src)
  target_link_libraries(${name} PRIVATE PkgConfig::ZSTD)
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--version-script=${FMSAVE_DIR}/src/exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${FMSAVE_DIR}/src/exports.map)
endfunction()

fmsave_reader_library(fmsave_fm27 ${FMK_ROOT}/third_party/fmsave_fm27/fmsave)

if(FMK_BUILD_TESTS)
  # Same sources with the fault hooks compiled in; tests copy it into a scratch install root.
  set(FMSAVE_FAULTS_DIR ${CMAKE_BINARY_DIR}/fmsave-test-build)
  fmsave_reader_library(fmsave_fm27_faults ${FMSAVE_FAULTS_DIR})
  target_compile_definitions(fmsave_fm27_faults PRIVATE FMSAVE_FAULT_HOOKS)
endif()

# Writers of stand-in game installation files (language file, database-name file).
fmk_library(fmsave_gamefiles
  SOURCES third_party/fmsave_fm27/src/game_files.cpp
  DEPS PkgConfig::ZSTD)
target_include_directories(fmsave_gamefiles PUBLIC ${FMSAVE_DIR}/include PRIVATE ${FMSAVE_DIR}/src)
