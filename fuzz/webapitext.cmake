qs_fuzz(webapitext_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/webapitext_fuzz.cpp LIBS talvik_neutral)
