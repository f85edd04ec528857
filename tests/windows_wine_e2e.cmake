# zarn.exe under Wine in a private tmux server, compared with the Linux zarn.
# Labelled "wine" (a list of labels would not survive test discovery); the
# tests skip when wine, tmux or the Windows build is missing.
set(ZARN_WINDOWS_EXE ${CMAKE_SOURCE_DIR}/build/windows/zarn.exe CACHE FILEPATH "zarn.exe for the Wine end-to-end tests")
set(ZARN_WINDOWS_CONSOLE_TEST ${CMAKE_SOURCE_DIR}/build/windows/src/console/console_test.exe
    CACHE FILEPATH "The Windows console unit tests, run under Wine in a terminal")

add_executable(windows_wine_e2e_test ${CMAKE_CURRENT_LIST_DIR}/windows_wine_e2e_test.cpp)
target_link_libraries(windows_wine_e2e_test PRIVATE zarn_tmux_harness GTest::gtest_main zarn_options)
target_compile_definitions(windows_wine_e2e_test PRIVATE
  ZARN_WINDOWS_EXE="${ZARN_WINDOWS_EXE}"
  ZARN_WINDOWS_CONSOLE_TEST="${ZARN_WINDOWS_CONSOLE_TEST}"
  ZARN_LINUX_EXE="$<TARGET_FILE:zarn>"
  ZARN_SAMPLE_BOARD="${CMAKE_SOURCE_DIR}/examples/sample-board")
add_dependencies(windows_wine_e2e_test zarn)
gtest_discover_tests(windows_wine_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS wine TIMEOUT 300)
