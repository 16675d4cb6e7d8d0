qs_program(enginebench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enginebench.cpp
  LIBS mv_rpc mv_log talvik_neutral qs_test_support shell32)
# The idle engine's peer, beside the stand-ins (not in bench/: scripts/bench runs what is there).
qs_program(idle_peer CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/idle_peer.cpp LIBS mv_process)
if(TARGET enginebench)
  add_dependencies(enginebench QuiloraSpeed Quilora lsp_caller rpcrecv Talvik_lsp idle_peer)
endif()
