qs_program(jsonbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jsonbench.cpp
  LIBS mv_json)
