# The client program stand-in: Quilora.exe beside the tests.
qs_program(Quilora CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/quilora_client.cpp LIBS mv_rpc)
