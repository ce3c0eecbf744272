# The stand-in save reader: the writer library (used by the generator and tests), the reader shared
# library loaded at run time from <install root>/third_party/fmsave_fm27/fmsave/, its fault-hook test
# build, and the dump tool.
fmk_library(fmsave_writer
  SOURCES third_party/fmsave_fm27/src/writer.cpp
  DEPS fmk_common PkgConfig::ZSTD)
target_include_directories(fmsave_writer PUBLIC ${PROJECT_SOURCE_DIR}/third_party/fmsave_fm27/include)
