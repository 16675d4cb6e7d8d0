# talvik_e2e is declared with the tests, after this file: named here, resolved at generation.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(exitbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/exitbench.cpp
    LIBS talvik_e2e)
endif()
