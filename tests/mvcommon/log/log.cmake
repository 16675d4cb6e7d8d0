qs_test(lognames_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/lognames_test.cpp LIBS mv_lognames)
