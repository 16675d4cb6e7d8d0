# No built program or library holds the path of the source tree.
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS)
  add_test(NAME source_paths_test
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-source-paths ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
