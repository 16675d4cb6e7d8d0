qs_program(timerbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timerbench.cpp
  LIBS mv_thread)
