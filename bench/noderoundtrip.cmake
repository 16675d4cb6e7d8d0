# Node session round trips against the stand-in node, beside a bare asio echo of the same frames.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(noderoundtrip CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/noderoundtrip.cpp ${PROJECT_SOURCE_DIR}/tests/src/acc/talvik/node_standin.cpp
    LIBS talvik_engine qs_test_support ws2_32)
  target_include_directories(noderoundtrip PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(noderoundtrip node_standin)
endif()
