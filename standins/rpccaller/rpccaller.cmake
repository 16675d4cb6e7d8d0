qs_program(rpccaller CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpccaller.cpp LIBS mv_rpc qs_rpc_bounded)
