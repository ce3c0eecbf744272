# Localisation: the game language-file reader, the UI-text catalogue with its lookups and the cache
# trigger, and the i18n-build / i18n-find commands. The dispatcher's built-in branch table names the
# commands, so the command line library links this one back (as with the import commands).
fmk_library(fmk_i18n
  SOURCES
    src/fm_kestry/i18n/fm27_game_text.cpp
    src/fm_kestry/i18n/catalogue.cpp
    src/fm_kestry/i18n/tr_tables.cpp
    src/fm_kestry/i18n/tr_glossary.cpp
    src/fm_kestry/i18n/tr_phrases.cpp
    src/fm_kestry/i18n/tr_sentences.cpp
    src/fm_kestry/i18n/tr_page_texts.cpp
    src/fm_kestry/cli/i18n_commands.cpp
  DEPS fmk_cli fmk_foundation fmk_common PkgConfig::ZSTD PkgConfig::UTF8PROC nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_i18n)

if(FMK_BUILD_TESTS)
  fmk_test(test_i18n
    SOURCES
      tests/fm_kestry/i18n/test_fm27_game_text.cpp
      tests/fm_kestry/i18n/test_catalogue.cpp
      tests/fm_kestry/i18n/test_turkish.cpp
    DEPS fmk_i18n fmk_cli fmsave_gamefiles fmsave_generator fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_i18n SOURCES bench/bench_i18n.cpp DEPS fmk_i18n fmsave_gamefiles)
  fmk_bench(bench_turkish SOURCES bench/bench_turkish.cpp DEPS fmk_i18n)
endif()
