qs_program(QuiloraWebRender WINDOWS
  OUTPUT_DIR ${PROJECT_BINARY_DIR}/deliverables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
