qs_fuzz(strutil_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/strutil_fuzz.cpp LIBS mv_text)
