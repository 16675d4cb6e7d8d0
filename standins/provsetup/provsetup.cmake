# Stand-in for the LSP installer, beside the tests as provsetup64.exe.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(provsetup64 CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/provsetup.cpp LIBS advapi32 standin_scriptrecord)
endif()
