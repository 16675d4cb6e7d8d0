qs_fuzz(braceformat_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/braceformat_fuzz.cpp LIBS mv_text)
