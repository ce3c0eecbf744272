# The dashboard's server: routes, page pipeline, form actions, the announce file and the `ui` command.
fmk_library(fmk_ui
  SOURCES
    src/fm_kestry/ui/server.cpp
    src/fm_kestry/ui/routes.cpp
    src/fm_kestry/ui/render.cpp
    src/fm_kestry/ui/forms.cpp
    src/fm_kestry/ui/http_front.cpp
    src/fm_kestry/ui/live_api.cpp
    src/fm_kestry/ui/live_routes.cpp
    src/fm_kestry/ui/page_helpers.cpp
    src/fm_kestry/ui/our_players.cpp
    src/fm_kestry/ui/frame.cpp
    src/fm_kestry/ui/frame_css.cpp
    src/fm_kestry/ui/page_data.cpp
    src/fm_kestry/ui/football_texts.cpp
    src/fm_kestry/ui/board.cpp
    src/fm_kestry/ui/tactics_page.cpp
    src/fm_kestry/ui/charts.cpp
    src/fm_kestry/ui/vantor_page.cpp
    src/fm_kestry/ui/plan_decision.cpp
    src/fm_kestry/ui/role_lines.cpp
    src/fm_kestry/ui/charts_dashboards.cpp
    src/fm_kestry/ui/record_text.cpp
    src/fm_kestry/ui/vantor_cards.cpp
    src/fm_kestry/ui/opponent_page.cpp
    src/fm_kestry/ui/share.cpp
    src/fm_kestry/ui/sortable.cpp
    src/fm_kestry/ui/live_player.cpp
    src/fm_kestry/ui/screens.cpp
    src/fm_kestry/ui/office.cpp
    src/fm_kestry/ui/club_pages.cpp
    src/fm_kestry/ui/club_data.cpp
    src/fm_kestry/ui/seasons.cpp
    src/fm_kestry/ui/kestry_page.cpp
    src/fm_kestry/ui/orrel_page.cpp
    src/fm_kestry/ui/orrel_subpages.cpp
    src/fm_kestry/ui/role_search_page.cpp
    src/fm_kestry/ui/compare.cpp
    src/fm_kestry/ui/staff_search.cpp
    src/fm_kestry/ui/page_cache.cpp
  DEPS fmk_opposition fmk_pipeline fmk_cli fmk_kestry_legacy fmk_i18n fmk_common PkgConfig::HTTPLIB nlohmann_json::nlohmann_json Threads::Threads fmk_staff fmk_recruitment fmk_diagnosis fmk_recruitment_staff)

add_library(fmk_ui_command OBJECT src/fm_kestry/ui/ui_command.cpp)
target_link_libraries(fmk_ui_command PUBLIC fmk_ui)

target_link_libraries(tamsel PRIVATE fmk_ui)
if(TARGET fm-kestry)
  target_link_libraries(fm-kestry PRIVATE fmk_ui_command)
endif()

if(FMK_BUILD_TESTS)
  fmk_test(test_ui_server
    SOURCES
      tests/fm_kestry/ui/test_server.cpp
    DEPS fmk_ui fmk_watch_command fmk_testsupport_install PkgConfig::HTTPLIB)
  # Starts the programs themselves: a second app on a served folder, a server under a file limit.
  add_dependencies(test_ui_server tamsel)
  if(TARGET fm-kestry)
    add_dependencies(test_ui_server fm-kestry)
  endif()
  fmk_test(test_ui_charts
    SOURCES
      tests/fm_kestry/ui/test_charts.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_vantor_page
    SOURCES
      tests/fm_kestry/ui/test_vantor_page.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_vantor_cards
    SOURCES
      tests/fm_kestry/ui/test_vantor_cards.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_frame
    SOURCES
      tests/fm_kestry/ui/test_frame.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_orrel
    SOURCES
      tests/fm_kestry/ui/test_orrel.cpp
    DEPS fmk_ui fmk_staff fmk_testsupport_install)
  fmk_test(test_ui_kestry
    SOURCES
      tests/fm_kestry/ui/test_kestry_pages.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_tactics
    SOURCES
      tests/fm_kestry/ui/test_board.cpp
      tests/fm_kestry/ui/test_tactics_page.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_live_api
    SOURCES
      tests/fm_kestry/ui/test_live_api.cpp
      tests/fm_kestry/ui/test_live_player.cpp
      tests/fm_kestry/ui/test_live_staff.cpp
      tests/fm_kestry/ui/test_our_players.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_office
    SOURCES
      tests/fm_kestry/ui/test_office.cpp
      tests/fm_kestry/ui/test_club_pages.cpp
      tests/fm_kestry/ui/test_share.cpp
      tests/fm_kestry/ui/test_seasons.cpp
    DEPS fmk_ui fmk_testsupport_install)
  fmk_test(test_ui_browser
    SOURCES
      tests/fm_kestry/ui/test_browser.cpp
      tests/fm_kestry/ui/browser.cpp
      tests/fm_kestry/ui/demo_fixture.cpp
    DEPS fmk_ui fmk_testsupport_install PkgConfig::HTTPLIB
    # Each case drives a browser through whole analyses: minutes on a loaded 2-core machine.
    TIMEOUT 1800)
  fmk_test(test_ui_page_cache
    SOURCES
      tests/fm_kestry/ui/test_page_cache.cpp
      tests/fm_kestry/ui/demo_fixture.cpp
    DEPS fmk_ui fmk_testsupport_install PkgConfig::HTTPLIB
    TIMEOUT 900)
endif()
if(FMK_BUILD_BENCH)
  fmk_bench(bench_ui_server SOURCES bench/bench_ui_server.cpp DEPS fmk_ui fmk_watch_command PkgConfig::HTTPLIB)
  target_compile_definitions(bench_ui_server PRIVATE FMK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  fmk_bench(bench_analysis_memory SOURCES bench/bench_analysis_memory.cpp DEPS fmk_ui fmk_watch_command fmk_pipeline)
  target_compile_definitions(bench_analysis_memory PRIVATE FMK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  fmk_bench(bench_ui_frame SOURCES bench/bench_ui_frame.cpp DEPS fmk_ui)
  fmk_bench(bench_kestry_page SOURCES bench/bench_kestry_page.cpp DEPS fmk_ui fmk_cli fmk_import fmsave_generator)
  add_dependencies(bench_kestry_page fmsave_fm27 fmk_install_data)
  fmk_bench(bench_tactics_board SOURCES bench/bench_tactics_board.cpp DEPS fmk_ui)
  target_compile_definitions(bench_tactics_board PRIVATE FMK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  fmk_bench(bench_live_api SOURCES bench/bench_live_api.cpp DEPS fmk_ui fmk_import fmsave_generator)
  add_dependencies(bench_live_api fmsave_fm27 fmk_install_data)
  fmk_bench(bench_ui_office SOURCES bench/bench_ui_office.cpp DEPS fmk_ui)
endif()
