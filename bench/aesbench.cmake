qs_program(aesbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aesbench.cpp
  LIBS mv_safe_cipher bcrypt)

# The debug presets build without optimisation, which hides what the table cipher does in a
# release build: a second copy of the benchmark and of the cipher sources at -O2.
if(NOT QS_HOST)
  add_library(aesbench_cipher_o2 STATIC
    ${PROJECT_SOURCE_DIR}/mvcommon/src/safe/aes.cpp
    ${PROJECT_SOURCE_DIR}/mvcommon/src/safe/aescts.cpp)
  target_include_directories(aesbench_cipher_o2 PUBLIC ${PROJECT_SOURCE_DIR}/mvcommon/src)
  target_link_libraries(aesbench_cipher_o2 PUBLIC qs_common)
  target_compile_options(aesbench_cipher_o2 PRIVATE -O2)
  qs_program(aesbench_o2 CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/aesbench.cpp
    LIBS aesbench_cipher_o2 bcrypt)
  target_compile_options(aesbench_o2 PRIVATE -O2)
  target_compile_definitions(aesbench_o2 PRIVATE AESBENCH_SUFFIX="_o2")
endif()
