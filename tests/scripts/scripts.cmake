# The layer check's link rules, on this build's own edges and on edges that cross the floors.
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS)
  add_test(NAME checklayers_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/checklayers_test.py
            ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()

# winerun's retry of test runs that Wine failed before the program's code ran.
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND NOT QS_HOST)
  add_test(NAME winerun.retries_only_runs_that_never_started
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/winerun_retry_test.sh ${PROJECT_SOURCE_DIR}/scripts/winerun
            ${QS_WINEPREFIX} $<TARGET_FILE:hex_test> $<TARGET_FILE:childprocess_probe>)
endif()
