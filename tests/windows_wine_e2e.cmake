# zarn.exe under Wine in a private tmux server, compared with the Linux zarn:
# the 64-bit build (build/windows) and the 32-bit one (build/windows32, under
# 32-bit Wine), each by a test program of its own. Labelled "wine" (a list of
# labels would not survive test discovery); where wine, tmux or the Windows
# build is missing the tests skip, and fail under CI=true.
# The sanitizer build leaves these comparisons to the ci build.
if(ZARN_SANITIZE)
  return()
endif()
foreach(windows_build windows windows32)
  string(TOUPPER ${windows_build} build_variable)
  set(ZARN_${build_variable}_EXE ${CMAKE_SOURCE_DIR}/build/${windows_build}/zarn.exe
      CACHE FILEPATH "zarn.exe of the ${windows_build} preset for the Wine end-to-end tests")
  set(ZARN_${build_variable}_CONSOLE_TEST ${CMAKE_SOURCE_DIR}/build/${windows_build}/src/console/console_test.exe
      CACHE FILEPATH "The ${windows_build} preset's console unit tests, run under Wine in a terminal")

  set(test_program ${windows_build}_wine_e2e_test)
  # The 64-bit build's tests keep their plain names.
  set(test_prefix "")
  if(windows_build STREQUAL "windows32")
    set(test_prefix "Win32.")
  endif()
  add_executable(${test_program} ${CMAKE_CURRENT_LIST_DIR}/windows_wine_e2e_test.cpp)
  target_link_libraries(${test_program} PRIVATE zarn_tmux_harness GTest::gtest_main zarn_options)
  target_compile_definitions(${test_program} PRIVATE
    ZARN_WINDOWS_EXE="${ZARN_${build_variable}_EXE}"
    ZARN_WINDOWS_CONSOLE_TEST="${ZARN_${build_variable}_CONSOLE_TEST}"
    ZARN_LINUX_EXE="$<TARGET_FILE:zarn>"
    ZARN_SAMPLE_BOARD="${CMAKE_SOURCE_DIR}/examples/sample-board")
  add_dependencies(${test_program} zarn)
  gtest_discover_tests(${test_program} TEST_PREFIX "${test_prefix}" DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS wine TIMEOUT 300 FIXTURES_REQUIRED build_${windows_build})
endforeach()

# zarn.exe under Wine while another Windows program cuts or packs MSGHDR.BBS
# (tests/windows/board_writer.exe of the 64-bit build).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME wine_writer_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/reliability/wine_writer_test.py)
set_tests_properties(wine_writer_test PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED build_windows
  ENVIRONMENT "ZARN=$<TARGET_FILE:zarn>;ZARN_BOARD_MAKER=$<TARGET_FILE:make_big_board>;ZARN_WINDOWS_EXE=${ZARN_WINDOWS_EXE};ZARN_BOARD_WRITER=${CMAKE_SOURCE_DIR}/build/windows/tests/windows/board_writer.exe")
