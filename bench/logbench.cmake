qs_program(logbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logbench.cpp
  LIBS mv_log)
