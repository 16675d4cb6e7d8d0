qs_test(mvsafealgo_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/mvsafealgo_test.cpp LIBS mv_safe)
