qs_test(jsonwrapper_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonwrapper_test.cpp LIBS mv_json)
