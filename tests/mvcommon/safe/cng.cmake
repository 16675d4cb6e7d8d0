qs_test(cngaes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cngaes_test.cpp LIBS mv_safe_cng)
