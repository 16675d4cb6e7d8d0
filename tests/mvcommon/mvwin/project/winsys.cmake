qs_test(sysinfo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysinfo_test.cpp LIBS mv_winsys)
qs_test(pathutil_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathutil_test.cpp LIBS mv_winsys)
qs_test(fileutil_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileutil_test.cpp LIBS mv_winsys)
qs_test(winsockinit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/winsockinit_test.cpp LIBS mv_winsys)

# A program with a version resource, placed beside the tests.
if(WIN32 AND QS_BUILD_TESTS)
  enable_language(RC)
  qs_program(winsys_versioned CONSOLE SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/winsys_versioned.cpp
    ${CMAKE_CURRENT_LIST_DIR}/winsys_versioned.rc)
  add_dependencies(fileutil_test winsys_versioned)
endif()
