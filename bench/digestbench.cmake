qs_program(digestbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/digestbench.cpp
  LIBS mv_safe_digest z bcrypt)
