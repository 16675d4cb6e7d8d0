qs_fuzz(startparam_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/startparam_fuzz.cpp LIBS talvik_neutral)
