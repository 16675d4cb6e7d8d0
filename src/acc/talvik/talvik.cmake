# QuiloraSpeed: a console-subsystem program (started by the client without a window).
qs_program(QuiloraSpeed CONSOLE
  OUTPUT_DIR ${PROJECT_BINARY_DIR}/deliverables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
