# The acceleration sequences through the real engine and its stand-ins (the end-to-end harness).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(seqbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/seqbench.cpp
    LIBS talvik_e2e)
endif()
