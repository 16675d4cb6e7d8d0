qs_program(enginebench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginebench.cpp
  LIBS mv_rpc mv_log talvik_neutral qs_test_support shell32)
if(TARGET enginebench)
  add_dependencies(enginebench QuiloraSpeed Quilora lsp_caller rpcrecv Talvik_lsp)
endif()
