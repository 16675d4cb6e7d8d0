qs_program(rpcrecv CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpcrecv.cpp LIBS mv_rpc)
