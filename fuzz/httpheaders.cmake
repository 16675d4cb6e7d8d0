qs_fuzz(httpheaders_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpheaders_fuzz.cpp LIBS mv_httpheaders)
