# Support shared by the Windows tests: child processes (start, ready line, output, exit, end), and
# the Python stand-in servers driven over a control connection; the marker by which winerun knows
# that a test program's code began to run.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  add_library(qs_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/childprocess.cpp
              ${CMAKE_CURRENT_LIST_DIR}/standinserver.cpp)
  target_include_directories(qs_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/mvcommon/src)
  target_link_libraries(qs_test_support PUBLIC qs_common ws2_32)
  # The start marker of every test program (scripts/winerun --retry-unstarted).
  add_library(qs_start_marker OBJECT ${CMAKE_CURRENT_LIST_DIR}/startmarker.cpp)
  target_include_directories(qs_start_marker PRIVATE ${PROJECT_SOURCE_DIR}/mvcommon/src)
  target_link_libraries(qs_start_marker PRIVATE qs_common)

  qs_program(childprocess_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/childprocess_probe.cpp)
  qs_test(childprocess_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/childprocess_test.cpp)
  add_dependencies(childprocess_test childprocess_probe)
endif()
