# Tests of the render process: its classes in-process against the browser-runtime layer's test
# support, and the program itself run by the stand-in runtime. They run under wine64 only.
if(QS_CAN_RUN_TESTS AND NOT QS_HOST)
  qs_test(clientapprenderer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clientapprenderer_test.cpp LIBS render_core)
  qs_test(htmleventhandler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmleventhandler_test.cpp LIBS render_core)
  qs_test(crashdump_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crashdump_test.cpp LIBS render_core)
endif()
