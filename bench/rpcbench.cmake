qs_program(rpcbench CONSOLE OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpcbench.cpp LIBS mv_rpc mv_log qs_test_support)
if(TARGET rpcbench)
  add_dependencies(rpcbench rpccaller rpcrecv)
endif()
