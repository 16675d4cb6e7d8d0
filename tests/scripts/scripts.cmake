# The layer check's link rules, on this build's own edges and on edges that cross the floors.
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS)
  add_test(NAME checklayers_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/checklayers_test.py
            ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
