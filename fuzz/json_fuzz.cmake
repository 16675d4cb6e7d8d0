qs_fuzz(json_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp LIBS mv_json)
