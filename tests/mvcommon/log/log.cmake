qs_test(lognames_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/lognames_test.cpp LIBS mv_lognames)
qs_test(logmanager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logmanager_test.cpp LIBS mv_log)
# One process-wide life of the module (its stop is final).
qs_test(log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS mv_log)
