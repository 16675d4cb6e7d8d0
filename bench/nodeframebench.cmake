qs_program(nodeframebench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodeframebench.cpp
  LIBS talvik_neutral mv_safe_cng mv_safe_digest)
