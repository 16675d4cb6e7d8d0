qs_program(cngaesbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cngaesbench.cpp
  LIBS mv_safe_cng bcrypt)
