qs_test(lognames_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/lognames_test.cpp LIBS mv_lognames)
qs_test(logmanager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logmanager_test.cpp LIBS mv_log)
# One process-wide life of the module (its stop is final).
qs_test(log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS mv_log)
# Threads that log and make bounded calls end without touching freed memory (Wine's heap checks).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(threadexit_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/threadexit_probe.cpp LIBS mv_log mv_rpc qs_rpc_bounded)
  if(QS_CAN_RUN_TESTS)
    add_test(NAME log.thread_exit_under_heap_checks
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/threadexit_check.sh ${PROJECT_SOURCE_DIR}/scripts/winerun
              ${QS_WINEPREFIX} $<TARGET_FILE:threadexit_probe>)
    set_tests_properties(log.thread_exit_under_heap_checks PROPERTIES TIMEOUT 120)
  endif()
endif()
# Replaces the allocation functions of its process (allocations that fail on demand).
qs_test(logalloc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logalloc_test.cpp LIBS mv_log)
