# Tests of the render process: its classes in-process against the browser-runtime layer's test
# support, and the program itself run by the stand-in runtime. They run under wine64 only.
if(QS_CAN_RUN_TESTS AND NOT QS_HOST)
  qs_test(clientapprenderer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clientapprenderer_test.cpp LIBS render_core)
  qs_test(htmleventhandler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmleventhandler_test.cpp LIBS render_core)
  qs_test(crashdump_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crashdump_test.cpp LIBS render_core)
endif()

# The program run by the stand-in runtime, from a directory of each test's own.
if(QS_CAN_RUN_TESTS AND NOT QS_HOST)
  qs_test(webrender_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/webrender_test.cpp ${CMAKE_CURRENT_LIST_DIR}/webrender_fixture.cpp
    LIBS dbghelp)
  # No test target when the build has its tests switched off.
  if(TARGET webrender_test)
    add_dependencies(webrender_test QuiloraWebRender libcef cef_foreign_runtime)
  endif()
endif()
