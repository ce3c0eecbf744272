# KESTRY's audited scout pipeline: status gates, performance with shrinkage, attributes and quality,
# value, transfer realism, research recommendation, the scout page and history, and the scout
# command. The dispatcher's built-in branch table names the command, so the command line library
# links this one back (as with the import commands).
fmk_library(fmk_recruitment
  SOURCES
    src/fm_kestry/recruitment/status.cpp
    src/fm_kestry/recruitment/shrinkage.cpp
    src/fm_kestry/recruitment/performance.cpp
    src/fm_kestry/recruitment/attributes.cpp
    src/fm_kestry/recruitment/value.cpp
    src/fm_kestry/recruitment/realism_label.cpp
    src/fm_kestry/recruitment/recommendation.cpp
    src/fm_kestry/recruitment/render.cpp
    src/fm_kestry/recruitment/history.cpp
    src/fm_kestry/recruitment/pipeline.cpp
    src/fm_kestry/cli/scout_command.cpp
    src/fm_kestry/recruitment/role_model.cpp
    src/fm_kestry/recruitment/role_impact.cpp
    src/fm_kestry/recruitment/role_search.cpp
    src/fm_kestry/recruitment/role_search_runner.cpp
    src/fm_kestry/recruitment/search_modes.cpp
    src/fm_kestry/cli/role_search_command.cpp
    src/fm_kestry/recruitment/needs.cpp
    src/fm_kestry/recruitment/handoff.cpp
    src/fm_kestry/recruitment/review.cpp
    src/fm_kestry/cli/recruitment_commands.cpp
  DEPS fmk_squad OpenSSL::Crypto fmk_kestry_legacy fmk_cli fmk_import fmk_codes fmk_leagues fmk_foundation fmk_common nlohmann_json::nlohmann_json)
cmake_language(DEFER CALL target_link_libraries fmk_cli PUBLIC fmk_recruitment)

if(FMK_BUILD_TESTS)
  fmk_test(test_recruitment
    SOURCES
      tests/fm_kestry/recruitment/test_scores.cpp
      tests/fm_kestry/recruitment/test_value_realism.cpp
      tests/fm_kestry/recruitment/test_pipeline.cpp
      tests/fm_kestry/common/test_table_cache.cpp
      tests/fm_kestry/recruitment/test_role_search.cpp
      tests/fm_kestry/recruitment/test_search_modes.cpp
      tests/fm_kestry/recruitment/test_needs_handoff.cpp
      tests/fm_kestry/recruitment/test_review.cpp
    DEPS fmk_recruitment fmk_cli fmk_testsupport_install)
endif()

if(FMK_BUILD_BENCH)
  fmk_bench(bench_recruitment SOURCES bench/bench_recruitment.cpp DEPS fmk_recruitment fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_recruitment fmsave_fm27 fmk_install_data)
  fmk_bench(bench_role_search SOURCES bench/bench_role_search.cpp DEPS fmk_recruitment fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_role_search fmsave_fm27 fmk_install_data)
  fmk_bench(bench_recruitment_handoff SOURCES bench/bench_recruitment_handoff.cpp
            DEPS fmk_recruitment fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_recruitment_handoff fmsave_fm27 fmk_install_data)
endif()
