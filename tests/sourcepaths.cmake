# No built Windows program or library holds the path of the source tree. (The host preset's
# sanitizer metadata names sources and types by their full paths; those programs never ship.)
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND NOT QS_HOST)
  add_test(NAME source_paths_test
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-source-paths ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
