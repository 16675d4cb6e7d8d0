qs_program(cef_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/cef_probe.cpp LIBS cef_layer)
