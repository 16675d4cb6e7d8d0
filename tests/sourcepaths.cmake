# No deliverable holds the path of the source tree. (Test programs link GoogleTest, whose objects
# keep the build directory; the host preset's sanitizer metadata keeps full paths.)
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND NOT QS_HOST)
  add_test(NAME source_paths_test
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-source-paths ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR}/deliverables)
endif()
