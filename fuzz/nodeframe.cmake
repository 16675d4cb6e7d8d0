qs_fuzz(nodeframe_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodeframe_fuzz.cpp LIBS talvik_neutral)
