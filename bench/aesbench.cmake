qs_program(aesbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aesbench.cpp
  LIBS mv_safe_cipher bcrypt)

# Its CBC chaining loop over our blocks is part of what is measured: optimised like the cipher.
if(TARGET aesbench)
  target_compile_options(aesbench PRIVATE -O2)
endif()
