qs_test(safemap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/safemap_test.cpp LIBS mv_thread)
qs_test(event_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_test.cpp LIBS mv_thread)
qs_test(taskthread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/taskthread_test.cpp LIBS mv_thread)
qs_test(timerthread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/timerthread_test.cpp LIBS mv_thread)
qs_test(threadstart_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/threadstart_test.cpp LIBS mv_thread
  PROPERTIES RUN_SERIAL TRUE)
