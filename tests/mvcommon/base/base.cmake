qs_test(bytes_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes_test.cpp LIBS mv_base)
qs_test(fileexists_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileexists_test.cpp LIBS mv_base)
qs_test(uniqueany_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/uniqueany_test.cpp LIBS mv_base)
