# Conventions shared by every module: JSON, CSV, numbers, text, regex, random, files, dates, tables.
fmk_library(fmk_common
  SOURCES
    src/fm_kestry/common/errors.cpp
    src/fm_kestry/common/json.cpp
    src/fm_kestry/common/config_ranges.cpp
    src/fm_kestry/common/json_view.cpp
    src/fm_kestry/common/json_shape.cpp
    src/fm_kestry/common/numfmt.cpp
    src/fm_kestry/common/readable.cpp
    src/fm_kestry/common/text.cpp
    src/fm_kestry/common/html.cpp
    src/fm_kestry/common/regex.cpp
    src/fm_kestry/common/random.cpp
    src/fm_kestry/common/quantiles.cpp
    src/fm_kestry/common/similarity.cpp
    src/fm_kestry/common/files.cpp
    src/fm_kestry/common/generation.cpp
    src/fm_kestry/common/dates.cpp
    src/fm_kestry/common/table.cpp
    src/fm_kestry/common/csv.cpp
    src/fm_kestry/common/table_cache.cpp
    src/fm_kestry/common/read_record.cpp
    src/fm_kestry/common/chunks.cpp
    src/fm_kestry/common/allocator.cpp
    src/fm_kestry/common/lowered.cpp
    src/fm_kestry/common/packed_text.cpp
  DEPS nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::PCRE2 PkgConfig::UTF8PROC PkgConfig::ZSTD
    Threads::Threads)

if(FMK_BUILD_TESTS)
  # Two executables so the data half and the text half can be worked on apart.
  fmk_test(test_common_data
    SOURCES
      tests/fm_kestry/common/test_json.cpp
      tests/fm_kestry/common/test_config_ranges.cpp
      tests/fm_kestry/common/test_json_view.cpp
      tests/fm_kestry/common/test_numfmt.cpp
      tests/fm_kestry/common/test_readable.cpp
      tests/fm_kestry/common/test_table.cpp
      tests/fm_kestry/common/test_csv.cpp
      tests/fm_kestry/common/test_chunks.cpp
    DEPS fmk_common)
  fmk_test(test_common_text
    SOURCES
      tests/fm_kestry/common/test_errors.cpp
      tests/fm_kestry/common/test_text.cpp
      tests/fm_kestry/common/test_regex.cpp
      tests/fm_kestry/common/test_random.cpp
      tests/fm_kestry/common/test_quantiles.cpp
      tests/fm_kestry/common/test_similarity.cpp
      tests/fm_kestry/common/test_files.cpp
      tests/fm_kestry/common/test_generation.cpp
      tests/fm_kestry/common/test_dates.cpp
      tests/fm_kestry/common/test_shared_builds.cpp
      tests/fm_kestry/common/test_lowered.cpp
    DEPS fmk_common)
endif()
if(FMK_BUILD_BENCH)
  fmk_bench(bench_common SOURCES bench/bench_common.cpp DEPS fmk_common)
endif()
