# The LSP side's caller stand-in, beside the tests.
qs_program(lsp_caller CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/lsp_caller.cpp LIBS mv_rpc)
